// Whole-file reading with its size limit, atomic writing that keeps the old
// file when anything fails, and directory creation.
#include "qsh32/util/sshfileio.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include "platform/atomicfile.h"
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using kvtest::ReadTextFile;
using kvtest::TempDir;
using kvtest::WriteTextFile;

// Exercises the whole-file helpers against real files, with a fresh temporary directory for each
// test, and compares them with the fixture's own text reader and writer. The Read wrapper checks
// what a limited read promises on success and on refusal, so its table only states which is
// expected. ModeOf and Entries inspect the directory afterwards for permission bits and stray
// temporary files. Two tests change state shared by the whole process, the file size limit with
// its signal and the atomic write hook, and put it back before they look at the files.
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

int ModeOf(const std::string& path) {
  struct stat st;
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. A
  // failed stat gives -1, which no masked mode can equal, so a missing file never passes for one
  // with mode 0.
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  // An unopenable directory gives an empty list. Just the two dot entries are skipped, so a
  // leftover temporary file with a leading dot would still show up. The order is that of readdir,
  // which is why callers compare against a single name.
  while (dirent* e = d ? readdir(d) : nullptr)
    if (e->d_name[0] != '.' || (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")))
      names.push_back(e->d_name);
  if (d) closedir(d);
  return names;
}

// Reads with a limit; returns false when refused.
bool Read(const std::string& path, size_t limit, std::string* out) {
  // Both outputs start with values the refusal branch rejects, so a failing read that leaves them
  // untouched is caught: it has to set null and 0 itself.
  unsigned char* buf = reinterpret_cast<unsigned char*>(1);
  size_t len = 77;
  if (!ssh_read_file_with_limit(path.c_str(), limit, &buf, &len)) {
    EXPECT_EQ(nullptr, buf);
    EXPECT_EQ(0u, len);
    return false;
  }
  out->assign(reinterpret_cast<char*>(buf), len);
  // The buffer carries a zero byte just past the data that len does not count.
  EXPECT_EQ(0, buf[len]);
  ssh_xfree(buf);
  return true;
}

TEST(ReadFile, LimitsAndFailures) {
  TempDir dir;
  std::string ten = dir.file("ten");
  WriteTextFile(ten, "0123456789");
  WriteTextFile(dir.file("empty"), "");
  // Opening a pipe for reading normally blocks until a writer appears, so a reader that opened it
  // like a plain file would hang the last case.
  ASSERT_EQ(0, mkfifo(dir.file("fifo").c_str(), 0600));
  struct Case {
    const char* name;
    std::string path;
    // Largest size accepted, inclusive: ten bytes pass with a limit of 10, while a limit of 9
    // refuses the file as a whole instead of returning the first nine.
    size_t limit;
    bool ok;
  } cases[] = {
      {"under the limit", ten, 100, true},
      {"exactly the limit", ten, 10, true},
      {"one byte over the limit", ten, 9, false},
      {"empty file", dir.file("empty"), 10, true},
      {"missing file", dir.file("none"), 100, false},
      {"a directory", dir.path(), 100, false},
      {"a named pipe nobody writes to does not hang", dir.file("fifo"), 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    EXPECT_EQ(c.ok, Read(c.path, c.limit, &got));
    if (c.ok) {
      EXPECT_EQ(ReadTextFile(c.path), got);
    }
  }
}

TEST(ReadFile, DefaultReadAndGenericRead) {
  TempDir dir;
  // The length is given because the constructor would otherwise stop at the zero after the a. The
  // zero and the 0xff byte show that the data is not treated as text.
  std::string bin("a\0b\xff", 4);
  WriteTextFile(dir.file("bin"), bin);
  for (auto* read : {&ssh_read_file, &ssh_read_gen_file}) {
    unsigned char* buf = nullptr;
    size_t len = 0;
    ASSERT_TRUE(read(dir.file("bin").c_str(), &buf, &len));
    EXPECT_EQ(bin, std::string(reinterpret_cast<char*>(buf), len));
    ssh_xfree(buf);
  }
}

TEST(ReadFile, Base64WithAndWithoutArmour) {
  TempDir dir;
  // The armoured body is split over two lines and the plain one is not, yet both must decode to
  // the same foobar, so neither the armour nor the line breaks may reach the decoded data.
  WriteTextFile(dir.file("pem"), "-----BEGIN CERTIFICATE-----\nZm9v\nYmFy\n-----END CERTIFICATE-----\n");
  WriteTextFile(dir.file("plain"), "Zm9vYmFy\n");
  WriteTextFile(dir.file("der"), std::string("\x30\x82\x01\x0a", 4));
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {{"pem", true}, {"plain", true}, {"der", false}, {"missing", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to start as null, because it is freed below even when the read was refused.
    unsigned char* buf = nullptr;
    size_t len = 0;
    EXPECT_EQ(c.ok ? 1 : 0, ssh_read_file_base64(dir.file(c.name).c_str(), &buf, &len));
    if (c.ok) {
      EXPECT_EQ("foobar", std::string(reinterpret_cast<char*>(buf), len));
    }
    ssh_xfree(buf);
  }
}

TEST(WriteGenFile, Base64ArmourThatOpensslAndOurReaderReadBack) {
  TempDir dir;
  // A certificate of openssl's making, written back under ":b:".
  const std::string key = dir.file("k.pem"), pem = dir.file("c.pem"), der = dir.file("c.der");
  ASSERT_EQ(kvtest::RunCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-subj",
                                "/CN=Gen File", "-days", "2", "-out", pem})
                .status,
            0);
  ASSERT_EQ(kvtest::RunCommand({"openssl", "x509", "-in", pem, "-outform", "DER", "-out", der})
                .status,
            0);
  const std::string bytes = ReadTextFile(der);
  // The wrapping check needs more than one line of output: 65 bytes already take 88 base64
  // characters, which cannot fit in 64.
  ASSERT_GT(bytes.size(), 64u);
  const std::string out = dir.file("MyKey1.crt");
  // The prefix selects the armoured form and is not part of the name, so the file is then found at
  // out itself.
  ASSERT_EQ(1, ssh_write_gen_file((":b:" + out).c_str(), U(bytes.c_str()), bytes.size()));
  const std::string text = ReadTextFile(out);
  EXPECT_EQ(0u, text.find("-----BEGIN X509 CERTIFICATE-----\n"));
  // The newline in front of the END text requires that line to start on its own, not directly
  // after the last data.
  EXPECT_NE(std::string::npos, text.find("\n-----END X509 CERTIFICATE-----\n"));
  // Lines of at most 64 characters.
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    EXPECT_LE(nl - start, 64u);
  unsigned char* buf = nullptr;
  size_t len = 0;
  ASSERT_EQ(1, ssh_read_file_base64(out.c_str(), &buf, &len));
  EXPECT_EQ(bytes, std::string(reinterpret_cast<char*>(buf), len));
  ssh_xfree(buf);
  // An independent reader: a mistake shared by our writer and our reader would pass the comparison
  // above but not this one.
  kvtest::CommandResult read_back =
      kvtest::RunCommand({"openssl", "x509", "-in", out, "-noout", "-subject"});
  EXPECT_EQ(read_back.status, 0) << read_back.output;
  EXPECT_NE(std::string::npos, read_back.output.find("Gen File")) << read_back.output;

  // Without the prefix the bytes go as they are; an empty name fails.
  ASSERT_EQ(1, ssh_write_gen_file(dir.file("raw").c_str(), U(bytes.c_str()), bytes.size()));
  EXPECT_EQ(bytes, ReadTextFile(dir.file("raw")));
  EXPECT_EQ(0, ssh_write_gen_file(":b:", U(bytes.c_str()), bytes.size()));
  EXPECT_EQ(0, ssh_write_gen_file((":b:" + dir.file("no/such/dir/x.crt")).c_str(),
                                  U(bytes.c_str()), bytes.size()));
}

TEST(WriteFile, CreatesReplacesAndSetsModes) {
  TempDir dir;
  std::string path = dir.file("out");
  ASSERT_TRUE(ssh_write_file(path.c_str(), U("first"), 5));
  EXPECT_EQ("first", ReadTextFile(path));
  EXPECT_EQ(0600, ModeOf(path));
  // Replacing keeps the permission bits of the old file.
  ASSERT_EQ(0, chmod(path.c_str(), 0640));
  ASSERT_TRUE(ssh_write_file(path.c_str(), U("second"), 6));
  EXPECT_EQ("second", ReadTextFile(path));
  EXPECT_EQ(0640, ModeOf(path));
  // An explicit mode wins, and no data makes an empty file.
  ASSERT_TRUE(ssh_write_file_with_mode(path.c_str(), nullptr, 0, 0644));
  EXPECT_EQ("", ReadTextFile(path));
  EXPECT_EQ(0644, ModeOf(path));
  // After three writes the target is the one entry left, so no write left its temporary file
  // behind.
  EXPECT_EQ(std::vector<std::string>{"out"}, Entries(dir.path()));
}

TEST(WriteFile, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  std::string path = dir.file("settings");
  WriteTextFile(path, "old contents");
  // Files may not grow past 64 bytes for a moment: the write of the new
  // contents fails half way.
  struct rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  struct rlimit small = saved;
  // Just the soft limit is lowered. With the hard limit unchanged, the process may raise it again
  // without privileges.
  small.rlim_cur = 64;
  // Growing a file past the limit raises SIGXFSZ, which kills the process by default. Once it is
  // ignored, the write returns an error that the code under test can handle.
  sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  std::string big(4096, 'n');
  // The result is kept and checked later, since a failure report going to a redirected log could
  // run into the same limit.
  int ok = ssh_write_file(path.c_str(), U(big.c_str()), big.size());
  // The limit is lifted before the handler returns, so no write can meet the small limit with the
  // signal active again.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(0, ok);
  EXPECT_EQ("old contents", ReadTextFile(path));
  EXPECT_EQ(std::vector<std::string>{"settings"}, Entries(dir.path()));
}

TEST(WriteFile, MissingDirectoryOrFailedReplaceKeepsOldFile) {
  TempDir dir;
  EXPECT_EQ(0, ssh_write_file(dir.file("no/such/dir/f").c_str(), U("x"), 1));
  // A parent that is a plain file fails for root too.
  WriteTextFile(dir.file("plain"), "p");
  EXPECT_EQ(0, ssh_write_file(dir.file("plain/f").c_str(), U("x"), 1));

  // The replacement fails after the temporary file is complete: the old
  // contents stay and no temporary file is left behind.
  std::string target = dir.file("f");
  WriteTextFile(target, "old");
  platform::SetAtomicWriteHookForTesting([](const std::string&, const std::string&) { return false; });
  EXPECT_EQ(0, ssh_write_file(target.c_str(), U("new"), 3));
  // The hook is global and would make later atomic writes fail too, so it is cleared before the
  // results are examined.
  platform::SetAtomicWriteHookForTesting(nullptr);
  EXPECT_EQ("old", ReadTextFile(target));
  std::vector<std::string> left;
  if (DIR* d = opendir(dir.path().c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != ".." && n != "f" && n != "plain") left.push_back(n);
    }
    closedir(d);
  }
  // The streamed text is evaluated when the expectation fails, and then left has an entry, so
  // front() is never called on an empty vector.
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST(DirectoryCreate, NestedExistingAndBlocked) {
  TempDir dir;
  std::string nested = dir.file("a/b/c");
  EXPECT_EQ(0, ssh_directory_create(nested.c_str()));
  // The wider mask keeps the file type: 040000 marks a directory and 0700 is its mode, so one
  // comparison checks both.
  EXPECT_EQ(040700, [&] {
    struct stat st;
    stat(nested.c_str(), &st);
    return static_cast<int>(st.st_mode & 0177777);
  }());
  // Parents created on the way get the same private mode as the last component.
  EXPECT_EQ(0700, ModeOf(dir.file("a")));
  // A directory that already exists counts as success, with or without a trailing slash, whereas a
  // plain file of that name is an error.
  EXPECT_EQ(0, ssh_directory_create(nested.c_str()));
  EXPECT_EQ(0, ssh_directory_create((nested + "/").c_str()));
  WriteTextFile(dir.file("file"), "x");
  EXPECT_EQ(-1, ssh_directory_create(dir.file("file").c_str()));
  EXPECT_EQ(-1, ssh_directory_create(dir.file("file/sub").c_str()));
  EXPECT_EQ(-1, ssh_directory_create(""));
}

}  // namespace
