// Starting another program: what the child gets from us (its arguments,
// standard streams, descriptors and signal state) and what it must not.
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/child_fds.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using kvtest::ReadTextFile;
using kvtest::TempDir;
using kvtest::WriteTextFile;

// Runs `command` in a child started by SpawnProcess, with its standard
// output in a file, and returns that output.
std::string ChildOutput(const TempDir& dir, const std::string& command) {
  std::string out = dir.file("out");
  pid_t pid = platform::SpawnProcess({"/bin/sh", "-c", "exec " + command + " > '" + out + "'"});
  EXPECT_GT(pid, 0);
  if (pid <= 0) return "";
  EXPECT_EQ(platform::WaitProcess(pid), 0) << command;
  return ReadTextFile(out);
}

// The signal mask of a /proc/<pid>/status line ("SigIgn:\t0000...").
unsigned long long StatusMask(const std::string& status, const std::string& field) {
  size_t at = status.find(field + ":");
  if (at == std::string::npos) return ~0ULL;
  return std::stoull(status.substr(at + field.size() + 1), nullptr, 16);
}

bool HasSignal(unsigned long long mask, int signal) { return (mask >> (signal - 1)) & 1; }

// What a descriptor shows in /proc/<pid>/fd: "pipe:[inode]" and the like.
std::string DescriptorTarget(int fd) {
  char target[256];
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

TEST(SpawnProcess, ChildGetsNoneOfOurDescriptors) {
  TempDir dir;
  // Descriptors as a careless caller leaves them: inheritable, and one of
  // them far above the standard three.
  int pipe_fds[2];
  ASSERT_EQ(0, pipe(pipe_fds));
  int socket_fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket_fd, 0);
  ASSERT_EQ(dup2(pipe_fds[1], 57), 57);
  std::vector<std::string> ours = {DescriptorTarget(pipe_fds[0]), DescriptorTarget(pipe_fds[1]),
                                   DescriptorTarget(socket_fd)};

  std::string listing = ChildOutput(dir, "/bin/ls -l /proc/self/fd");
  EXPECT_NE(listing.find("0 -> /dev/null"), std::string::npos) << listing;
  for (const std::string& target : ours) {
    ASSERT_FALSE(target.empty());
    EXPECT_EQ(listing.find(target), std::string::npos) << target << " leaked:\n" << listing;
  }
  EXPECT_EQ(listing.find(" 57 -> "), std::string::npos) << listing;

  for (int fd : {pipe_fds[0], pipe_fds[1], socket_fd, 57}) close(fd);
}

TEST(SpawnProcess, ChildStartsWithDefaultSignals) {
  TempDir dir;
  struct sigaction ignore = {}, old_pipe = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(0, sigaction(SIGPIPE, &ignore, &old_pipe));
  sigset_t usr2, old_mask;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &usr2, &old_mask));

  std::string status = ChildOutput(dir, "/bin/cat /proc/self/status");

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  EXPECT_FALSE(HasSignal(StatusMask(status, "SigIgn"), SIGPIPE)) << status;
  EXPECT_FALSE(HasSignal(StatusMask(status, "SigBlk"), SIGUSR2)) << status;
}

struct StreamCase {
  const char* what;
  bool output_to_pipe;
  bool errors_to_null;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.what; }

class ChildDescriptors : public ::testing::TestWithParam<StreamCase> {};

// Seen from outside while the child runs: it holds its three standard
// streams and nothing else, though we hold descriptors it could inherit.
TEST_P(ChildDescriptors, OnlyTheStandardThree) {
  const StreamCase& c = GetParam();
  platform::UniqueFd inheritable(open("/dev/null", O_RDONLY));
  ASSERT_TRUE(inheritable.valid());
  ASSERT_EQ(dup2(inheritable.get(), 57), 57);
  platform::UniqueFd high(57);

  platform::ChildStreams streams;
  streams.output_to_pipe = c.output_to_pipe;
  streams.errors_to_null = c.errors_to_null;
  pid_t pid = platform::SpawnProcess({"sleep", "30"}, &streams);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(streams.output.valid(), c.output_to_pipe);
  std::map<int, std::string> fds = kvtest::SettledDescriptorsOf(pid);
  kill(pid, SIGKILL);
  platform::WaitProcess(pid);

  ASSERT_EQ(kvtest::DescriptorNumbers(fds), "0 1 2") << kvtest::DescriptorListing(fds);
  EXPECT_EQ(fds[0], "/dev/null");
  if (c.output_to_pipe) {
    EXPECT_EQ(fds[1].compare(0, 5, "pipe:"), 0) << fds[1];
  } else {
    EXPECT_EQ(fds[1], DescriptorTarget(1));
  }
  EXPECT_EQ(fds[2], c.errors_to_null ? "/dev/null" : DescriptorTarget(2));
}

INSTANTIATE_TEST_SUITE_P(Streams, ChildDescriptors,
                         ::testing::Values(StreamCase{"Ours", false, false},
                                           StreamCase{"OutputPiped", true, false},
                                           StreamCase{"OutputPipedErrorsDiscarded", true, true}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                           return info.param.what;
                         });

TEST(SpawnProcess, OutputPipeEndsWhenTheChildEnds) {
  platform::ChildStreams streams;
  streams.output_to_pipe = true;
  streams.errors_to_null = true;
  pid_t pid = platform::SpawnProcess({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, &streams);
  ASSERT_GT(pid, 0);
  std::string output;
  char buf[64];
  struct pollfd wait_for = {streams.output.get(), POLLIN, 0};
  // No copy of the writing end may stay with us, or this never ends.
  while (poll(&wait_for, 1, 10000) == 1) {
    ssize_t n = read(streams.output.get(), buf, sizeof buf);
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(output, "out\n");
  EXPECT_EQ(platform::WaitProcess(pid), 3);
}

// Reads a descriptor to its end (at most ten seconds of silence).
std::string ReadToEnd(int fd) {
  std::string got;
  char buf[4096];
  struct pollfd wait_for = {fd, POLLIN, 0};
  while (poll(&wait_for, 1, 10000) == 1) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(SpawnProcess, InputAndErrorPipesCarryEveryByte) {
  platform::ChildStreams streams;
  streams.input_from_pipe = true;
  streams.errors_to_pipe = true;
  streams.output_to_errors = true;
  // The child copies its standard input to its standard error, then
  // writes to its standard output, which goes the same way.
  pid_t pid = platform::SpawnProcess({"/bin/sh", "-c", "cat >&2; echo done"}, &streams);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(streams.input.valid());
  ASSERT_TRUE(streams.errors.valid());
  std::string bytes;
  for (int i = 0; i < 256; i++) bytes += static_cast<char>(i);
  ASSERT_TRUE(platform::WriteToChild(streams.input.get(), bytes.data(), bytes.size()));
  // Our end closed is the child's end of file.
  streams.input.Reset();
  EXPECT_EQ(ReadToEnd(streams.errors.get()), bytes + "done\n");
  EXPECT_EQ(platform::WaitProcess(pid), 0);
}

TEST(SpawnProcess, WritingToAChildThatStoppedReadingFailsWithoutASignal) {
  platform::ChildStreams streams;
  streams.input_from_pipe = true;
  pid_t pid = platform::SpawnProcess({"true"}, &streams);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(platform::WaitProcess(pid), 0);
  // More than any socket buffer holds: the write must meet the closed end.
  std::string lots(4 << 20, 'x');
  errno = 0;
  EXPECT_FALSE(platform::WriteToChild(streams.input.get(), lots.data(), lots.size()));
  EXPECT_EQ(errno, EPIPE);  // and this process is still here to see it
}

TEST(ReadProcessOutput, GivesTheOutputAndStatusOrGivesUpOnAHangingProgram) {
  std::string out;
  EXPECT_EQ(platform::ReadProcessOutput({"/bin/sh", "-c", "echo one; echo two >&2; exit 4"}, &out),
            4);
  EXPECT_EQ(out, "one\n");
  EXPECT_EQ(platform::ReadProcessOutput({"/bin/sh", "-c", "printf abcdef"}, &out, 10000, 4), 0);
  EXPECT_EQ(out, "abcd");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::ReadProcessOutput({"sleep", "30"}, &out, 300), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  TempDir dir;
  EXPECT_EQ(platform::ReadProcessOutput({dir.file("no-such-program")}, &out), -1);
}

TEST(SpawnProcess, EmptyVectorOrMissingProgramFails) {
  TempDir dir;
  EXPECT_EQ(platform::SpawnProcess({}), -1);
  EXPECT_EQ(platform::SpawnProcess({""}), -1);
  EXPECT_EQ(platform::SpawnProcess({dir.file("no-such-program")}), -1);
  platform::ChildStreams streams;
  streams.output_to_pipe = true;
  EXPECT_EQ(platform::SpawnProcess({dir.file("no-such-program")}, &streams), -1);
  EXPECT_FALSE(streams.output.valid());
}

TEST(ProgramExists, FoundInPathOrAtItsPathWhenExecutable) {
  TempDir dir;
  WriteTextFile(dir.file("tool"), "#!/bin/sh\n", 0755);
  WriteTextFile(dir.file("plain"), "text\n", 0644);
  ASSERT_EQ(0, mkdir(dir.file("folder").c_str(), 0755));
  const std::string path = "/usr/bin:" + dir.path() + ":/bin";
  const char* old_path = getenv("PATH");
  std::string saved = old_path ? old_path : "";
  setenv("PATH", path.c_str(), 1);
  struct Case {
    std::string program;
    bool exists;
  };
  const Case cases[] = {
      {"sh", true},
      {"tool", true},                 // in a later folder of PATH
      {"notepad.exe", false},         // a program of another system
      {"plain", false},               // not executable
      {"folder", false},              // a folder
      {dir.file("tool"), true},       // a path is taken as it is
      {dir.file("missing"), false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.exists, platform::ProgramExists(c.program)) << c.program;
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace
