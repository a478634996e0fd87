// Helpers of the protocol modules: comma lists, absolute paths, message
// output, the one regex context and the program's folder.
#include "client/settings/sshappcommon.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "client/settings/sshwinapputil.h"
#include "platform/userinfo.h"
#include "qsh32/core/sshmalloc.h"

namespace {

// Calls small client helpers directly and compares the text, pointer or flag they give back.
// Strings returned by the helpers are heap blocks the test must release, so most go through this
// function, which copies the text before ssh_xfree and turns null into "<null>" to keep it apart
// from an empty string. The tests share no state of their own.
std::string Take(char* s) {
  std::string out = s ? s : "<null>";
  ssh_xfree(s);
  return out;
}

// The item keeps its backslashes: a\,b,c gives a\,b. In a\\,b the two backslashes pair up, so the
// comma is unescaped and ends the item.
TEST(AppCommon, FirstItemEndsAtTheFirstUnescapedComma) {
  const struct {
    const char* list;
    const char* item;
  } cases[] = {
      {"a\\,b,c", "a\\,b"},
      {"abc", "abc"},
      {",x", ""},
      {"a\\\\,b", "a\\\\"},
      {"", ""},
      {"a,b,c", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.item, Take(ssh_app_list_first_item(c.list))) << c.list;
  EXPECT_EQ("<null>", Take(ssh_app_list_first_item(nullptr)));
}

// A drive prefix alone is enough, so C:x counts as absolute. The one-character and empty paths
// check that short input is handled.
TEST(AppCommon, AbsolutePaths) {
  const struct {
    const char* path;
    bool absolute;
  } cases[] = {
      {"\\dir", true}, {"/dir", true},  {"C:x", true},  {"\\\\server\\share", true},
      {"dir\\x", false}, {"", false},   {"d", false},   {"dir/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.absolute, ssh_app_path_is_absolute(c.path)) << c.path;
  EXPECT_FALSE(ssh_app_path_is_absolute(nullptr));
}

TEST(AppCommon, MessagesGoToStandardErrorCutToTheBuffer) {
  testing::internal::CaptureStderr();
  // The result is the number of characters written: 20 for the name, 2 for ":7" and 2 for the line
  // end make 24.
  int short_length = ssh_app_emit_message("%s:%d\r\n", "Keyboard-interactive", 7);
  std::string long_text(5000, 'm');
  int long_length = ssh_app_emit_message("%s", long_text.c_str());
  std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(24, short_length);
  EXPECT_EQ(4095, long_length);
  EXPECT_EQ("Keyboard-interactive:7\r\n" + std::string(4095, 'm'), written);
}

// The context belongs to the process, so the test frees only the matcher it created.
TEST(AppCommon, OneRegexContextForTheProcess) {
  SshRegexContext context = ssh_app_get_global_regex_context();
  ASSERT_NE(nullptr, context);
  EXPECT_EQ(context, ssh_app_get_global_regex_context());
  SshRegexMatcher regex = ssh_regex_create(context, "*.txt", SSH_REGEX_SYNTAX_ZSH_FILEGLOB);
  ASSERT_NE(nullptr, regex);
  EXPECT_TRUE(ssh_regex_match_cstr(regex, "notes.txt"));
  ssh_regex_free(regex);
}

TEST(WinAppUtil, ProgramPathAndConfigurationFolder) {
  std::string program = platform::ExecutablePath();
  ASSERT_FALSE(program.empty());
  char* separator = nullptr;
  char* path = ssh_win_module_file_name(nullptr, &separator);
  ASSERT_NE(nullptr, path);
  EXPECT_EQ(program, path);
  ASSERT_NE(nullptr, separator);
  EXPECT_STREQ(program.substr(program.rfind('/')).c_str(), separator);
  ssh_xfree(path);

  std::string folder = program.substr(0, program.rfind('/'));
  EXPECT_EQ(folder, Take(ssh_win_config_dir()));
  EXPECT_EQ(folder, Take(ssh_win_config_dir()));  // a fresh copy each time
}

// Without a controlling terminal there is no line: the reader says so and
// the hidden reader still calls back, with the caller's context.
TEST(WinAppUtil, ConsoleReadersWithoutATerminalGiveNoLine) {
  pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    // A freshly forked child is no process group leader, which setsid requires; the test process
    // itself keeps its terminal.
    setsid();  // leaves the controlling terminal behind
    int calls = 0;
    bool got_line = false;
    struct Seen {
      int* calls;
      bool* got_line;
    } seen{&calls, &got_line};
    ssh_app_read_hidden_line(
        "Password: ",
        [](const char* line, void* context) {
          auto* s = static_cast<Seen*>(context);
          ++*s->calls;
          *s->got_line = line != nullptr;
        },
        &seen);
    char* line = ssh_app_read_line("Name: ");
    // Failed expectations in the child would not reach the parent, so the outcome travels as the
    // exit status. _exit skips the exit handlers inherited from the test program.
    _exit(calls == 1 && !got_line && line == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
