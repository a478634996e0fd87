// OpenSSH's sftp client against our server (run on its standard input and
// output by the driver in tests/tools): a batch of everyday commands ends
// with exit 0 and leaves the files it should.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "tests/fixtures/test_sshd.h"

namespace {

using kvtest::ReadTextFile;
using kvtest::RunCommand;
using kvtest::TempDir;
using kvtest::WriteTextFile;

// The driver is built beside this test: <build>/tests/tools/.
std::string DriverPath() {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  // When the link cannot be read the empty path goes on to SetUp, whose access check then fails
  // and stops the test.
  if (n <= 0) return "";
  // readlink writes no terminating NUL; the size given to it leaves one byte free for this one.
  exe[n] = '\0';
  std::string dir(exe);
  // Drops the program's own name, so <build>/tests/qsh32/sftp/test becomes
  // <build>/tests/qsh32/sftp, and two steps up from there lead to <build>/tests/tools.
  dir.erase(dir.rfind('/'));
  return dir + "/../../tools/kv_sftp_server_stdio";
}

class OpenSshClientTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so a missing program shows up as one
  // clear message.
  void SetUp() override {
    driver_ = DriverPath();
    ASSERT_EQ(access(driver_.c_str(), X_OK), 0) << "build kv_sftp_server_stdio: " << driver_;
    ASSERT_EQ(access("/usr/bin/sftp", X_OK), 0) << "OpenSSH's sftp is missing: scripts/setup.sh installs it";
  }

  // Runs sftp on a batch file. With -D the client starts the driver itself and talks over its
  // pipes, so no ssh connection or host name is needed; -b makes it stop at the first failing
  // command.
  kvtest::CommandResult Batch(const std::string& commands,
                              const std::vector<std::string>& options = {}) {
    WriteTextFile(local_.file("batch"), commands);
    std::vector<std::string> argv = {"/usr/bin/sftp", "-D", driver_, "-b", local_.file("batch")};
    argv.insert(argv.end(), options.begin(), options.end());
    return RunCommand(argv, {}, "", 120);
  }

  std::string driver_;
  TempDir local_;
  TempDir remote_;
};

TEST_F(OpenSshClientTest, AnEverydayBatchSucceedsAndLeavesIdenticalFiles) {
  WriteTextFile(local_.file("long.txt"), "a longer first version of the file\n" +
                                             std::string(70000, 'L'));
  WriteTextFile(local_.file("short.txt"), "short\n");
  const std::string r = remote_.path() + "/rdir";
  // Each command relies on the ones before it. The "!cp" line runs in the local shell and copies
  // the stored file straight from disk, so it must come before rm.
  const std::string batch = "mkdir " + r + "\n" +
                            "put " + local_.file("long.txt") + " " + r + "/a.txt\n" +
                            "put " + local_.file("short.txt") + " " + r + "/a.txt\n" +
                            "rename " + r + "/a.txt " + r + "/b.txt\n" +
                            "chmod 600 " + r + "/b.txt\n" +
                            "ls -l " + r + "\n" +
                            "get " + r + "/b.txt " + local_.file("got.txt") + "\n" +
                            "!cp " + r + "/b.txt " + local_.file("remote-copy.txt") + "\n" +
                            "rm " + r + "/b.txt\n" +
                            "rmdir " + r + "\n";
  kvtest::CommandResult result = Batch(batch);
  ASSERT_EQ(result.status, 0) << result.output;
  // The shorter file replaced the longer one completely.
  EXPECT_EQ(ReadTextFile(local_.file("remote-copy.txt")), "short\n");
  EXPECT_EQ(ReadTextFile(local_.file("got.txt")), "short\n");
  EXPECT_NE(result.output.find("-rw-------"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("b.txt"), std::string::npos) << result.output;
  EXPECT_NE(access(r.c_str(), F_OK), 0);
}

TEST_F(OpenSshClientTest, LargeFilesMoveBothWaysWithPipelinedRequests) {
  std::string content;
  // The product outgrows 32 bits well before the last i; unsigned arithmetic makes that wrap
  // defined. For i = 1 the byte is 40503 >> 7 = 316, cut to 60.
  for (unsigned i = 0; i < 3000000; i++) content += static_cast<char>((i * 40503u) >> 7);
  WriteTextFile(local_.file("big"), content);
  const std::string batch = "put " + local_.file("big") + " " + remote_.file("big") + "\n" +
                            "get " + remote_.file("big") + " " + local_.file("back") + "\n";
  // 32768-byte requests, up to ten outstanding: 3000000 bytes take 92 of them, the last holding
  // 18112 bytes.
  kvtest::CommandResult result = Batch(batch, {"-B", "32768", "-R", "10"});
  ASSERT_EQ(result.status, 0) << result.output;
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes.
  EXPECT_TRUE(ReadTextFile(remote_.file("big")) == content);
  EXPECT_TRUE(ReadTextFile(local_.file("back")) == content);
}

TEST_F(OpenSshClientTest, AFailingCommandFailsTheBatch) {
  kvtest::CommandResult result = Batch("get " + remote_.file("missing") + " " +
                                       local_.file("x") + "\n");
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.output.find("not found"), std::string::npos) << result.output;
}

}  // namespace
