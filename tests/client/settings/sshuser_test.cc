// The user object: where the user's SSH directory is, the name for paths,
// finding and creating the directory, and joining names to it.
#include "client/settings/sshuser.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/userinfo.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using kvtest::TempDir;
using kvtest::WriteTextFile;

// Hooks ssh_user_free into unique_ptr, so a failed ASSERT that leaves a test early still releases
// the user. unique_ptr skips the deleter for a null pointer, which is why the null case of
// ssh_user_free is checked separately in NameForPathsAndIds.
struct UserDeleter {
  void operator()(SshUserRec* user) const { ssh_user_free(user, false); }
};
using UserPtr = std::unique_ptr<SshUserRec, UserDeleter>;

// A heap text of the library as a string ("<null>" for none), freed.
std::string Take(char* text) {
  // The text has to be copied before it is freed. Turning null into "<null>" lets a table expect
  // "no result" as an ordinary string and keeps it apart from an empty text.
  std::string s = text ? text : "<null>";
  ssh_xfree(text);
  return s;
}

// The mask keeps the permission, set-id and sticky bits and drops the file type, so a directory
// made with 0700 compares equal to 0700. No masked mode can be -1, which leaves that value free to
// mean that stat failed.
int ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Sets or removes (nullptr) one environment variable for one scope.
class EnvVar {
 public:
  // The old value is copied because the pointer from getenv may stop being valid once setenv or
  // unsetenv runs. had_ separates a variable that was unset from one that was set to an empty
  // text, since old_ is empty in both cases.
  EnvVar(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvVar() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // The pointer is kept, not a copy, and the destructor reads it again, so the name must outlive
  // the object. The tests pass string literals.
  const char* name_;
  bool had_;
  std::string old_;
};

// The folder above the program's folder, with "/Users/" and the login name.
std::string ProgramFallback() {
  // The first erase drops the program's file name and the second its folder:
  // "/opt/Apps/Client/client" becomes "/opt/Apps/Client", then "/opt/Apps". The path needs two
  // slashes, because erase throws when rfind finds none.
  std::string path = platform::ExecutablePath();
  path.erase(path.rfind('/'));
  path.erase(path.rfind('/'));
  return path + "/Users/" + platform::UserName();
}

struct DirCase {
  const char* name;
  const char* sshuserdir;  // nullptr: unset
  std::string app_data;    // "@" stands for a scratch folder
  std::string expected;    // "@" as above; "<program>" for the fallback
};

TEST(SshUserTest, DirectoryComesFromEnvironmentAppDataOrProgramFolder) {
  const DirCase cases[] = {
      {"SSHUSERDIR taken even when missing", "/srv/ssh/me", "@/cfg", "/srv/ssh/me"},
      {"SSHUSERDIR with backslashes", "/srv\\ssh\\me", "@/cfg", "/srv/ssh/me"},
      {"empty SSHUSERDIR counts as unset", "", "@/cfg", "@/cfg/Kelvarin SSH"},
      {"application-data folder, no per-user sub-folder", nullptr, "@/cfg",
       "@/cfg/Kelvarin SSH"},
      {"no application-data folder", nullptr, "/proc/kv-none/cfg", "<program>"},
  };
  for (const DirCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    // Replaces only a leading "@": with a scratch folder /tmp/x, "@/cfg" becomes "/tmp/x/cfg",
    // while "/srv/ssh/me" passes through unchanged. Each case has its own scratch folder, so the
    // texts can only be expanded inside the loop.
    auto expand = [&](std::string s) {
      if (s == "<program>") return ProgramFallback();
      if (!s.empty() && s[0] == '@') s = scratch.path() + s.substr(1);
      return s;
    };
    // Both variables must be in place before ssh_user_initialize, which picks the directory from
    // them. A null sshuserdir unsets the variable and "" sets it to an empty text. The table has a
    // row for each, and both lead to the application-data folder.
    EnvVar env("SSHUSERDIR", c.sshuserdir);
    EnvVar xdg("XDG_CONFIG_HOME", expand(c.app_data).c_str());
    UserPtr user(ssh_user_initialize("ann", true));
    ASSERT_NE(user, nullptr);
    EXPECT_STREQ(ssh_user_name(user.get()), "ann");
    EXPECT_EQ(ssh_user_dir(user.get()), expand(c.expected));
  }
}

TEST(SshUserTest, MissingApplicationDataFolderIsMadePrivate) {
  TempDir scratch;
  EnvVar env("SSHUSERDIR", nullptr);
  EnvVar xdg("XDG_CONFIG_HOME", scratch.file("cfg").c_str());
  UserPtr user(ssh_user_initialize(nullptr, true));
  ASSERT_NE(user, nullptr);
  // With a null name the user gets the login name of the running process.
  EXPECT_EQ(ssh_user_name(user.get()), platform::UserName());
  // Initializing makes the application-data folder itself, with access for the owner alone, but
  // not the sub-folder in it that becomes the SSH directory.
  EXPECT_EQ(ModeOf(scratch.file("cfg")), 0700);
  EXPECT_EQ(ModeOf(scratch.file("cfg/Kelvarin SSH")), -1) << "made only when asked for";
}

TEST(SshUserTest, FallbackDirectoryBesideTheProgram) {
  struct Case {
    const char* program;
    const char* logon;
    const char* expected;
  } cases[] = {
      {"/opt/Apps/Client/client", "ann", "/opt/Apps/Users/ann"},
      {"/opt/Apps/Client/client", "a/b", "/opt/Apps/Users/a.b"},
      {"/opt/Apps/Client/client", "", "/opt/Apps/Users/unknown"},
      {"/opt/Apps/Client/client", "*guest", "/opt/Apps/Users/unknown"},
      {"/client", "ann", "<null>"},
      {"client", "ann", "<null>"},
  };
  // A slash in the logon name becomes a dot, since "a/b" would otherwise add a directory level. An
  // empty name and one starting with "*" give "unknown". A program path with fewer than two
  // slashes has no folder above its own, so the result is null.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + std::string(" ") + c.logon);
    EXPECT_EQ(Take(ssh_user_default_dir_for(c.program, c.logon)), c.expected);
  }
  // The form without arguments works from the running program and login. ProgramFallback appends
  // the login name as it is, so the two agree for a name that needs no replacement.
  EXPECT_EQ(Take(ssh_user_default_dir()), ProgramFallback());
}

TEST(SshUserTest, NameForPathsAndIds) {
  struct Case {
    const char* name;
    const char* for_path;
  } cases[] = {{"dom\\ann", "dom.ann"}, {"a/b\\c", "a.b.c"}, {"ann", "ann"}};
  EnvVar env("SSHUSERDIR", "/srv/ssh");
  for (const Case& c : cases) {
    UserPtr user(ssh_user_initialize(c.name, false));
    ASSERT_NE(user, nullptr);
    EXPECT_STREQ(ssh_user_name_for_path(user.get()), c.for_path);
    // EXPECT_EQ on two char pointers compares addresses, not text. The second call must therefore
    // return the same buffer, which stays with the user object and is not freed here.
    EXPECT_EQ(ssh_user_name_for_path(user.get()), ssh_user_name_for_path(user.get()))
        << "made once and kept";
    // The ids are one fixed number whatever the name is, and a null user gets it too.
    EXPECT_EQ(ssh_user_uid(user.get()), 9009u);
    EXPECT_EQ(ssh_user_gid(user.get()), 9009u);
  }
  EXPECT_EQ(ssh_user_name(nullptr), nullptr);
  EXPECT_EQ(ssh_user_uid(nullptr), 9009u);
  EXPECT_EQ(ssh_user_free(nullptr, false), 1);
}

struct Recorder {
  // The context is the vector given at registration. The text is copied into it, so the message
  // need not outlive the call.
  static void Callback(const SshDebugMessage* m, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(m->text);
  }
};

struct GetCase {
  const char* name;
  const char* existing;  // "dir", "file" or nullptr
  bool create;
  bool found;
  int mode;  // of the directory afterwards, -1 none
};

TEST(SshUserTest, DirectoryIsFoundOrMadePrivate) {
  const GetCase cases[] = {
      {"existing directory", "dir", false, true, 0755},
      {"missing, not asked to create", nullptr, false, false, -1},
      {"missing, created private", nullptr, true, true, 0700},
      {"a file in its place", "file", false, false, -1},
      {"a file in its place cannot be replaced", "file", true, false, -1},
  };
  std::vector<std::string> lines;
  ssh_debug_set_level_string("SshUserFiles=2");
  // The callback keeps a pointer to lines, so it has to be unregistered before this test returns
  // and the vector is gone.
  ssh_debug_register_callback(&Recorder::Callback, &lines);
  for (const GetCase& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    TempDir scratch;
    std::string dir = scratch.file("ssh");
    const std::string existing = c.existing ? c.existing : "";
    if (existing == "dir") {
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
      // The umask can take bits away from the mode given to mkdir, chmod sets it exactly. The
      // first case relies on 0755 to show that an existing directory keeps its mode.
      ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    }
    if (existing == "file") WriteTextFile(dir, "x");
    EnvVar env("SSHUSERDIR", dir.c_str());
    UserPtr user(ssh_user_initialize("ann", false));
    // With an empty mask, a result of 0700 can only come from the mode the library asks for, not
    // from the mask of the process. The old mask comes back straight after the call.
    mode_t old_mask = umask(0);
    std::string got = Take(ssh_userdir_get(user.get(), nullptr, c.create));
    umask(old_mask);
    EXPECT_EQ(got, c.found ? dir : "<null>");
    if (existing != "file") {
      EXPECT_EQ(ModeOf(dir), c.mode);
    }
    std::vector<std::string> expected_lines;
    // A message is due only when creation was asked for and failed. A missing directory without
    // the create flag gives null silently.
    if (c.create && !c.found) {
      expected_lines.push_back("could not create user's ssh directory " + dir);
    }
    EXPECT_EQ(lines, expected_lines);
  }
  ssh_debug_register_callback(nullptr, nullptr);
  ssh_debug_set_level_string("");
  EXPECT_EQ(ssh_userdir_get(nullptr, nullptr, true), nullptr);
}

struct JoinCase {
  const char* name;
  const char* file;
  bool dir_exists;
  const char* fallback;
  std::string expected;  // "@" stands for the user directory
};

TEST(SshUserTest, NamesAreJoinedToTheUserDirectoryOrTheFallback) {
  const JoinCase cases[] = {
      {"absolute path unchanged", "/keys/id", true, "/fb", "/keys/id"},
      {"drive path unchanged", "C:\\keys\\id", false, nullptr, "C:\\keys\\id"},
      {"in the existing directory", "id_rsa", true, "/fb", "@/id_rsa"},
      {"fallback when the directory is missing", "id_rsa", false, "/fb", "/fb/id_rsa"},
      {"nothing without either", "id_rsa", false, nullptr, "<null>"},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    std::string dir = scratch.file("ssh");
    if (c.dir_exists) mkdir(dir.c_str(), 0700);
    EnvVar env("SSHUSERDIR", dir.c_str());
    UserPtr user(ssh_user_initialize("ann", false));
    // An absolute path or a drive path comes back as given. Other names go to the user directory
    // if it exists, then to the fallback, and without either the result is null.
    std::string expected = c.expected[0] == '@' ? dir + c.expected.substr(1) : c.expected;
    EXPECT_EQ(Take(ssh_userdir_path_join(user.get(), nullptr, c.file, c.fallback)), expected);
    EXPECT_EQ(ModeOf(dir), c.dir_exists ? 0700 : -1) << "joining creates nothing";
  }
  // Without a user there is no directory to try, so the name goes straight to the fallback.
  EXPECT_EQ(Take(ssh_userdir_path_join(nullptr, nullptr, "id", "/fb")), "/fb/id");
}

}  // namespace
