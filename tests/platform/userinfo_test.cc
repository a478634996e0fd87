// The user's name and folders as the environment gives them.
#include "platform/userinfo.h"

#include <errno.h>  // program_invocation_short_name
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/fixtures/env_scope.h"

namespace {

using kvtest::EnvScope;

// For xdg_config a null pointer means that the variable is unset, which is a different case from
// one that is set but empty.
struct FolderCase {
  const char* what;
  const char* home;
  const char* xdg_config;
  std::string home_dir;
  std::string app_data;
};

// Prints as its description in test names and failures.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.what; }

class UserFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(UserFolders, FollowTheEnvironment) {
  const FolderCase& c = GetParam();
  // Both variables are fixed together, so the settings of the machine running the test cannot
  // decide the result.
  EnvScope env({{"HOME", c.home}, {"XDG_CONFIG_HOME", c.xdg_config}});
  EXPECT_EQ(platform::HomeDir(), c.home_dir) << c.what;
  EXPECT_EQ(platform::AppDataDir(), c.app_data) << c.what;
}

// An XDG folder counts only if it is an absolute path; otherwise the result is ".config" below the
// home folder. Trailing slashes are dropped, but a home of "/" keeps its only one and gives
// "/.config", not "//.config".
INSTANTIATE_TEST_SUITE_P(
    Cases, UserFolders,
    ::testing::Values(
        FolderCase{"XDG folder set", "/home/ann", "/data/cfg", "/home/ann", "/data/cfg"},
        FolderCase{"XDG folder unset", "/home/ann", nullptr, "/home/ann", "/home/ann/.config"},
        FolderCase{"XDG folder empty", "/home/ann", "", "/home/ann", "/home/ann/.config"},
        FolderCase{"a relative XDG folder is ignored", "/home/ann", "cfg", "/home/ann",
                   "/home/ann/.config"},
        FolderCase{"trailing slashes go", "/home/ann//", "/data/cfg/", "/home/ann", "/data/cfg"},
        FolderCase{"home at the root", "/", nullptr, "/", "/.config"}));

TEST(UserFolders, WithoutHomeThePasswordEntryCounts) {
  struct passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  // Copied because a later password lookup may reuse the storage behind pw. The loop below trims
  // trailing slashes the way HomeDir does, but leaves a lone "/".
  std::string expected = pw->pw_dir;
  while (expected.size() > 1 && expected.back() == '/') expected.pop_back();
  EnvScope env("HOME", nullptr);
  EXPECT_EQ(platform::HomeDir(), expected);
  EXPECT_EQ(platform::UserName(), pw->pw_name);
}

TEST(UserFolders, RuntimeFolder) {
  {
    // The folder is returned as the variable names it. The inner block ends this setting before
    // the next one starts.
    EnvScope env("XDG_RUNTIME_DIR", "/run/user/77");
    EXPECT_EQ(platform::RuntimeDir(), "/run/user/77");
  }
  EnvScope env("XDG_RUNTIME_DIR", nullptr);
  std::string dir = platform::RuntimeDir();
  // Without the variable the folder lies in the shared /tmp, so its name carries the effective
  // user id to keep users apart.
  ASSERT_EQ(dir, "/tmp/kelvarin-" + std::to_string(geteuid()));
  struct stat st;
  // Uses lstat so that a symbolic link at this path is seen as a link and fails the folder check
  // below.
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The mode alone is not enough: a 0700 folder owned by another user would shut this one out.
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST(UserFolders, ExecutablePathNamesThisProgram) {
  std::string path = platform::ExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  // The name the program was started by (argv[0]), whatever the build
  // calls the test program that holds this case.
  const std::string name = program_invocation_short_name;
  ASSERT_FALSE(name.empty());
  // Only the last path component is compared, as the folder depends on where the program was
  // built.
  EXPECT_EQ(path.substr(path.rfind('/') + 1), name);
}

}  // namespace
