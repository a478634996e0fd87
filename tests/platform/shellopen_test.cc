// Opening a target with the desktop's handler: one argument, no shell.
#include "platform/shellopen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "tests/fixtures/test_sshd.h"

namespace {

using kvtest::ReadTextFile;
using kvtest::TempDir;
using kvtest::WriteTextFile;

// A stand-in handler that records its argument count and arguments, each
// ended by a NUL, and exits with the status given when it was made.
class RecordingHandler {
 public:
  // The script writes the argument count and then the arguments to a ".part" file and renames it
  // when complete. Whoever sees the record under its final name therefore never reads half of it.
  // The mode 0700 makes the script executable, and the program setting applies to the whole
  // process.
  explicit RecordingHandler(int exit_status = 0) {
    WriteTextFile(dir_.file("handler"),
                  "#!/bin/sh\nprintf '%s\\0' \"$#\" \"$@\" > '" + record() + ".part'\nmv '" +
                      record() + ".part' '" + record() + "'\nexit " +
                      std::to_string(exit_status) + "\n",
                  0700);
    platform::SetShellOpenProgram(dir_.file("handler"));
  }
  // Runs before dir_ is destroyed, so the setting changes while the script still exists.
  ~RecordingHandler() { platform::SetShellOpenProgram(""); }

  std::string record() const { return dir_.file("argv"); }
  const TempDir& dir() const { return dir_; }

  // The recorded arguments after the count, or {"<none>"}.
  std::vector<std::string> Arguments() const {
    std::string bytes = ReadTextFile(record());
    std::vector<std::string> fields;
    size_t start = 0;
    // Splits at each NUL and so keeps empty arguments and those with newlines. The bytes "1", NUL,
    // "/tmp/x", NUL give the fields "1" and "/tmp/x".
    for (size_t nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1) {
      fields.push_back(bytes.substr(start, nul - start));
    }
    // The recorded count must match the number of fields after it. The test for no fields comes
    // first, because without a record there is no first field to look at.
    if (fields.empty() || fields[0] != std::to_string(fields.size() - 1)) return {"<none>"};
    return std::vector<std::string>(fields.begin() + 1, fields.end());
  }

 private:
  TempDir dir_;
};

struct TargetCase {
  const char* what;
  std::string target;
  std::string argument;  // what the handler must get
};

// Prints as its description in test names and failures.
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.what; }

class ShellOpenTargets : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ShellOpenTargets, TargetArrivesAsOneLiteralArgument) {
  const TargetCase& c = GetParam();
  RecordingHandler handler;
  // Lies in the handler's own temporary folder and does not exist at the start; it appears only if
  // something runs the touch command inside a target.
  const std::string canary = handler.dir().file("pwned");
  std::string target = c.target;
  // Puts the real path in place of the marker. The search starts from the beginning each time, so
  // the path itself must not contain the marker.
  for (size_t at; (at = target.find("CANARY")) != std::string::npos;) {
    target.replace(at, 6, canary);
  }
  std::string argument = c.argument;
  for (size_t at; (at = argument.find("CANARY")) != std::string::npos;) {
    argument.replace(at, 6, canary);
  }
  EXPECT_EQ(platform::ShellOpenAndWait(target), 0) << c.what;
  // The call above waited for the handler to end, so the record is complete and needs no polling.
  EXPECT_EQ(handler.Arguments(), std::vector<std::string>{argument}) << c.what;
  EXPECT_NE(access(canary.c_str(), F_OK), 0) << c.what << ": a shell ran the target";
}

// Apart from the last case, the argument equals the target byte for byte. "--help" gains a leading
// "./", which still names the same file in the current folder but can no longer be read as an
// option.
INSTANTIATE_TEST_SUITE_P(
    Targets, ShellOpenTargets,
    ::testing::Values(
        TargetCase{"URL with & and ;", "https://example.org/?a=1&b=2;touch CANARY",
                   "https://example.org/?a=1&b=2;touch CANARY"},
        TargetCase{"command substitution", "$(touch CANARY)", "$(touch CANARY)"},
        TargetCase{"back quotes", "`touch CANARY`", "`touch CANARY`"},
        TargetCase{"pipe and redirection", "x | touch CANARY > y", "x | touch CANARY > y"},
        TargetCase{"quotes, blanks and a newline", "/tmp/a 'b' \"c\"\nd", "/tmp/a 'b' \"c\"\nd"},
        TargetCase{"wildcards", "/*", "/*"},
        TargetCase{"a file name that looks like an option", "--help", "./--help"}));

TEST(ShellOpen, ReportsTheHandlersFailure) {
  RecordingHandler handler(4);
  // The handler's exit status is passed on as it is, which keeps it apart from the -1 for a
  // handler that could not be started.
  EXPECT_EQ(platform::ShellOpenAndWait("https://example.org/"), 4);
  EXPECT_EQ(handler.Arguments(), std::vector<std::string>{"https://example.org/"});
}

TEST(ShellOpen, MissingHandlerOrEmptyTargetFails) {
  TempDir dir;
  platform::SetShellOpenProgram(dir.file("no-such-handler"));
  // A handler that does not exist is reported by ShellOpen itself, even though it does not wait
  // for handlers to end.
  EXPECT_FALSE(platform::ShellOpen("https://example.org/"));
  EXPECT_EQ(platform::ShellOpenAndWait("https://example.org/"), -1);
  platform::SetShellOpenProgram("");
  EXPECT_FALSE(platform::ShellOpen(""));
  EXPECT_EQ(platform::ShellOpenAndWait(""), -1);
}

TEST(ShellOpen, ReturnsBeforeTheHandlerEnds) {
  RecordingHandler handler;
  // The handler waits for a file that only appears after ShellOpen returned.
  const std::string go = handler.dir().file("go");
  // Overwrites the recording script under the same path, so the program setting made by the
  // constructor still holds. The new script loops until the "go" file exists and only then records
  // its arguments.
  WriteTextFile(handler.dir().file("handler"),
                "#!/bin/sh\nwhile [ ! -e '" + go + "' ]; do sleep 0.05; done\nprintf '%s\\0' "
                "\"$#\" \"$@\" > '" + handler.record() + ".part'\nmv '" + handler.record() +
                    ".part' '" + handler.record() + "'\n",
                0700);
  // If this call waited for the handler it would never return, because "go" is created only
  // afterwards.
  ASSERT_TRUE(platform::ShellOpen("/tmp/file.txt"));
  WriteTextFile(go, "");
  // Waits at most 200 times 25 ms, five seconds, for the renamed record to appear.
  for (int i = 0; i < 200 && access(handler.record().c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(handler.Arguments(), std::vector<std::string>{"/tmp/file.txt"});
}

// The children of this thread that are still there, zombies included.
std::string OurChildren() {
  return ReadTextFile("/proc/self/task/" + std::to_string(gettid()) + "/children");
}

TEST(ShellOpen, NoHandlerIsLeftUnreaped) {
  RecordingHandler handler;
  ASSERT_TRUE(platform::ShellOpen("/tmp/file.txt"));
  // Holds even if the handler has already ended, as a zombie stays listed until its parent
  // collects it. The main context has not been run yet at this point.
  ASSERT_NE(OurChildren(), "") << "the handler is our child until it is reaped";
  for (int i = 0; i < 400 && !OurChildren().empty(); ++i) {
    // Runs pending main loop work without blocking, which gives the collection of the ended child
    // a chance to happen. The loop gives up after 400 rounds of 25 ms, about ten seconds.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(OurChildren(), "");
  EXPECT_EQ(handler.Arguments(), std::vector<std::string>{"/tmp/file.txt"});
}

}  // namespace
