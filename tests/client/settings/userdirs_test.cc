// The user's folders: every directory kind with and without SSHUSERDIR and
// SFTPTEMP (each environment in a process of its own, since the base is
// fixed at its first use), the temporary work directories and the listings.
#include "client/settings/userdirs.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/client/settings/own_process.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using kvtest::RunInOwnProcess;
using kvtest::TempDir;
using kvtest::WriteTextFile;

// st_mode bits of path without following a link, or -1.
int ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// A link to a directory does not count as one here, so a lookup that returned a link would fail
// the check.
bool IsDir(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ProgramFolder() {
  char buf[PATH_MAX];
  // readlink does not terminate the text, so the string is built from the returned length. On
  // failure it is empty, and the function then returns an empty string too.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string path(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/'));
}

// "@" at the start stands for the scratch folder.
std::string At(const TempDir& scratch, const char* text) {
  // Null and "" both give an empty string. A caller that has to tell unset from empty must look at
  // the original pointer, as the first test does when it fills the environment.
  std::string s = text ? text : "";
  return !s.empty() && s[0] == '@' ? scratch.path() + s.substr(1) : s;
}

void MakeDir(const std::string& path, int mode = 0700) {
  ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
}

struct EnvCase {
  const char* name;
  const char* sshuserdir;  // null: unset
  const char* sftptemp;    // null: unset
  const char* base;        // the expected user base directory
  const char* temp;        // the expected temporary base
};

TEST(UserDirsTest, EveryKindResolvesWithAndWithoutSshUserDir) {
  const EnvCase envs[] = {
      {"SSHUSERDIR, missing and nested", "@/home/me/ssh", nullptr, "@/home/me/ssh",
       "@/home/me/ssh/temp"},
      {"SSHUSERDIR with a trailing /", "@/mine/", nullptr, "@/mine", "@/mine/temp"},
      {"no SSHUSERDIR: the application-data folder", nullptr, nullptr, "@/cfg/Kelvarin SSH",
       "@/cfg/Kelvarin SSH/temp"},
      {"SFTPTEMP that does not exist yet", "@/mine", "@/shared/tmp", "@/mine", "@/shared/tmp"},
      {"SFTPTEMP with a trailing /", nullptr, "@/t/", "@/cfg/Kelvarin SSH", "@/t"},
      {"an empty SFTPTEMP counts as unset", "@/mine", "", "@/mine", "@/mine/temp"},
  };
  const std::string program = ProgramFolder();
  // Noted before the first lookup, so that the check at the end can tell a folder that was there
  // already from one made by GetUserDirectory.
  const bool had_docs = IsDir(program + "/Documentation");
  for (const EnvCase& e : envs) {
    SCOPED_TRACE(e.name);
    TempDir scratch;
    const std::string cfg = scratch.file("cfg");
    // These strings are named variables because the environment table holds pointers into them
    // during the run.
    const std::string sshuserdir = At(scratch, e.sshuserdir);
    const std::string sftptemp = At(scratch, e.sftptemp);
    RunInOwnProcess(
        {{"SSHUSERDIR", e.sshuserdir ? sshuserdir.c_str() : nullptr},
         {"SFTPTEMP", e.sftptemp ? sftptemp.c_str() : nullptr},
         {"XDG_CONFIG_HOME", cfg.c_str()}},
        [&] {
          const std::string base = At(scratch, e.base), temp = At(scratch, e.temp);
          // Each environment is checked against the full table. Folders below the user base and
          // the temporary base are made when missing; the program and documentation folders are
          // only named. The numbers 12 and -1 lie outside the known kinds and give ".".
          struct Kind {
            UserDirectoryKind kind;
            std::string expected;  // "" for the new work directory
            bool made;             // made private when missing
          } kinds[] = {
              {kUserDirBase, base, true},
              {kUserDirHostKeys, base + "/HostKeys", true},
              {kUserDirUserKeys, base + "/UserKeys", true},
              {kUserDirProgram, program, false},
              {kUserDirNewTempWork, "", true},
              {kUserDirDocumentation, program + "/Documentation", false},
              {kUserDirExternalKeys, base + "/ExternalKeys", true},
              {kUserDirCACertificates, base + "/CACertificates", true},
              {kUserDirUserCertificates, base + "/UserCertificates", true},
              {kUserDirTransferLists, base + "/TransferLists", true},
              {kUserDirSsh1HostKeys, base + "/ssh1keys", true},
              {kUserDirTempBase, temp, true},
              {static_cast<UserDirectoryKind>(12), ".", false},
              {static_cast<UserDirectoryKind>(-1), ".", false},
          };
          for (const Kind& k : kinds) {
            SCOPED_TRACE("kind " + std::to_string(static_cast<int>(k.kind)));
            // The lookup itself makes the folder, so the checks for existence and mode have to
            // follow it. For a nested base such as "@/home/me/ssh" it makes the missing parents as
            // well.
            const std::string dir = GetUserDirectory(k.kind);
            if (k.kind == kUserDirNewTempWork) {
              std::string name = dir.substr(dir.rfind('/') + 1);
              EXPECT_EQ(dir.substr(0, dir.rfind('/')), temp);
              // The prefix "kv.ssh.temp." is 12 characters long. The rest is searched from
              // position 12 for anything but lower-case hex digits, and the size check makes sure
              // that at least one digit follows.
              EXPECT_EQ(name.rfind("kv.ssh.temp.", 0), 0u) << dir;
              EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 12), std::string::npos) << dir;
              EXPECT_GT(name.size(), 12u) << dir;
            } else {
              EXPECT_EQ(dir, k.expected);
            }
            if (k.made) {
              EXPECT_TRUE(IsDir(dir));
              EXPECT_EQ(ModeOf(dir), 0700) << dir;
            }
          }
          EXPECT_EQ(IsDir(program + "/Documentation"), had_docs) << "never made";
          // Each call makes another work directory, so asking twice never gives the same path,
          // even if the clock has not moved between the calls.
          EXPECT_NE(GetUserDirectory(kUserDirNewTempWork), GetUserDirectory(kUserDirNewTempWork));
        });
  }
}

TEST(UserDirsTest, BaseIsFixedAtItsFirstUse) {
  TempDir scratch;
  const std::string first = scratch.file("first"), second = scratch.file("second");
  RunInOwnProcess({{"SSHUSERDIR", first.c_str()}, {"SFTPTEMP", nullptr}}, [&] {
    EXPECT_EQ(GetUserDirectory(kUserDirBase), first);
    // The base was taken from the variable by the lookup above and is kept for the life of the
    // process. A later change neither moves the base or its sub-folders nor creates the second
    // folder.
    setenv("SSHUSERDIR", second.c_str(), 1);
    EXPECT_EQ(GetUserBaseDirectory(), first);
    EXPECT_EQ(GetUserDirectory(kUserDirHostKeys), first + "/HostKeys");
    EXPECT_FALSE(FileExists(second));
  });
}

TEST(UserDirsTest, TempBaseFallsBackToTheBaseWhenTempCannotBeMade) {
  TempDir scratch;
  const std::string base = scratch.file("u");
  MakeDir(base);
  // A plain file holds the name "temp", so the folder cannot be made and the user base takes its
  // place, for the temporary base and for the work directories in it.
  WriteTextFile(base + "/temp", "not a folder");
  RunInOwnProcess({{"SSHUSERDIR", base.c_str()}, {"SFTPTEMP", nullptr}}, [&] {
    EXPECT_EQ(GetUserDirectory(kUserDirTempBase), base);
    const std::string work = GetUserDirectory(kUserDirNewTempWork);
    // 13 characters beyond the base: the separator and the 12 of "kv.ssh.temp.".
    EXPECT_EQ(work.substr(0, base.size() + 13), base + "/kv.ssh.temp.");
    EXPECT_TRUE(IsDir(work));
  });
}

// A clock that stands still. The value becomes the hex digits of the name, so the first name tried
// is "kv.ssh.temp.ffe"; the next ones, fff, 1000 and 1001, cross over to four digits.
unsigned long FixedClock() { return 0xffe; }

TEST(UserDirsTest, WorkDirectoryNeverTakesOverANameThatExists) {
  TempDir scratch;
  const std::string temp = scratch.file("tmp"), outside = scratch.file("outside");
  MakeDir(temp, 0777);  // as a shared temporary folder would be
  MakeDir(outside);
  // Names taken by someone else before us: a folder with a file planted in
  // it, a file, a dangling link and a link to a folder elsewhere.
  MakeDir(temp + "/kv.ssh.temp.ffe", 0777);
  WriteTextFile(temp + "/kv.ssh.temp.ffe/planted", "x");
  WriteTextFile(temp + "/kv.ssh.temp.fff", "x");
  // A check that follows links would report this name as free, because the target is missing. The
  // name must still count as taken, or the work directory could end up wherever the link points.
  ASSERT_EQ(symlink((scratch.file("nowhere")).c_str(), (temp + "/kv.ssh.temp.1000").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (temp + "/kv.ssh.temp.1001").c_str()), 0);
  RunInOwnProcess({{"SSHUSERDIR", scratch.file("u").c_str()}, {"SFTPTEMP", temp.c_str()}}, [&] {
    // Set in the separate process, so the fixed clock does not reach other tests. It has to come
    // before the first work directory is asked for.
    SetTempWorkClockForTesting(FixedClock);
    // Two calls in the same clock tick give two fresh private folders.
    EXPECT_EQ(GetUserDirectory(kUserDirNewTempWork), temp + "/kv.ssh.temp.1002");
    // The clock still gives ffe, but 1002 now belongs to the first call, so the search ends one
    // further on.
    EXPECT_EQ(GetUserDirectory(kUserDirNewTempWork), temp + "/kv.ssh.temp.1003");
    EXPECT_EQ(ModeOf(temp + "/kv.ssh.temp.1002"), 0700);
    // Nothing was made through the dangling link, and the listing below shows that the folder
    // behind the other link has stayed empty.
    EXPECT_FALSE(FileExists(scratch.file("nowhere")));
    std::vector<std::string> left;
    // The result is the number of files found, so 0 means an empty folder; an error would be -1.
    EXPECT_EQ(ListDirectoryFiles(&left, outside, "*"), 0);
  });
}

TEST(UserDirsTest, WorkDirectoryThatCannotBeMadeGivesTheTempBase) {
  TempDir scratch;
  const std::string temp = scratch.file("tmp");
  // Without write permission no entry can be made in the folder. Root would not be held back by
  // that, hence the change of owner below.
  MakeDir(temp, 0500);
  const uid_t owner = kvtest::HandToUnprivilegedOwner(scratch.path());
  if (geteuid() == 0) {
    ASSERT_NE(owner, 0u) << "no unprivileged user (nobody) to run as";
  }
  RunInOwnProcess({{"SSHUSERDIR", scratch.file("u").c_str()}, {"SFTPTEMP", temp.c_str()}}, [&] {
    kvtest::BecomeOwner(owner);
    // When no work directory can be made, the caller gets the temporary base itself. The result is
    // then an existing shared folder and not a new private one, which matters to code that deletes
    // its work directory afterwards.
    EXPECT_EQ(GetUserDirectory(kUserDirNewTempWork), temp);
  });
  chmod(temp.c_str(), 0700);
}

TEST(UserDirsTest, FileExistsForAnythingAtThePath) {
  TempDir scratch;
  WriteTextFile(scratch.file("file"), "x");
  // The path itself is tested and not what it leads to, so a link to a missing file exists. A
  // folder counts as well, and an empty path does not.
  ASSERT_EQ(symlink(scratch.file("missing").c_str(), scratch.file("dangling").c_str()), 0);
  struct Case {
    std::string path;
    bool exists;
  } cases[] = {
      {scratch.file("file"), true},
      {scratch.path(), true},
      {scratch.file("dangling"), true},
      {scratch.file("missing"), false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
}

TEST(UserDirsTest, KeyAndCertificateListings) {
  TempDir scratch;
  const std::string base = scratch.file("u");
  RunInOwnProcess({{"SSHUSERDIR", base.c_str()}, {"SFTPTEMP", nullptr}}, [&] {
    // Names are written out of order and with mixed endings to exercise sorting and filtering.
    // b.pub has no private key beside it and e has no public one, so the private key listing must
    // leave out both.
    const char* files[] = {
        "HostKeys/b.pub",       "HostKeys/a.PUB",       "HostKeys/notes.txt",
        "ssh1keys/h.pub",       "UserKeys/a.pub",       "UserKeys/a",
        "UserKeys/b.pub",       "UserKeys/c.d.pub",     "UserKeys/c.d",
        "UserKeys/e",           "CACertificates/z.crt", "CACertificates/y.cer",
        "CACertificates/a.crt", "ExternalKeys/x.pub",   "ExternalKeys/x",
    };
    // Called only to make the folders, since the files below are written into them.
    // UserCertificates is left out, yet its listing must give 0 and not the -1 of a missing
    // folder.
    for (UserDirectoryKind k : {kUserDirHostKeys, kUserDirSsh1HostKeys, kUserDirUserKeys,
                                kUserDirCACertificates, kUserDirExternalKeys})
      GetUserDirectory(k);
    for (const char* f : files) WriteTextFile(base + "/" + f, "x");

    // A private key is listed by the name without ".pub": c.d.pub leads to c.d, so only the last
    // ending is cut. External keys are listed by the public file instead. The certificates are
    // sorted within each ending, which puts z.crt before y.cer.
    struct Case {
      const char* name;
      int (*list)(std::vector<std::string>*);
      std::vector<std::string> expected;  // below the base
    } cases[] = {
        {"host keys, letter case ignored", ListHostKeyFiles, {"HostKeys/a.PUB", "HostKeys/b.pub"}},
        {"SSH1 host keys", ListSsh1KeyFiles, {"ssh1keys/h.pub"}},
        {"private keys with a public key beside them",
         ListUserPrivateKeyFiles,
         {"UserKeys/a", "UserKeys/c.d"}},
        {"CA certificates: .crt first, then .cer",
         ListCACertificateFiles,
         {"CACertificates/a.crt", "CACertificates/z.crt", "CACertificates/y.cer"}},
        {"no user certificates", ListUserCertificateFiles, {}},
        {"external keys", ListExternalKeyFiles, {"ExternalKeys/x.pub"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Filled beforehand to show that a listing replaces the contents and does not append to
      // them.
      std::vector<std::string> got = {"left over from before"};
      std::vector<std::string> expected;
      for (const std::string& e : c.expected) expected.push_back(base + "/" + e);
      EXPECT_EQ(c.list(&got), static_cast<int>(expected.size()));
      EXPECT_EQ(got, expected);
    }

    std::vector<std::string> got = {"left over"};
    // A missing folder gives -1, and the list is emptied on this path too, so no old entries can
    // be taken for results.
    EXPECT_EQ(ListDirectoryFiles(&got, base + "/missing", "*"), -1);
    EXPECT_TRUE(got.empty());
  });
}

TEST(UserDirsTest, ListingAFolderThatCannotBeReadFails) {
  TempDir scratch;
  const std::string base = scratch.file("u");
  MakeDir(base);
  // With mode 0 the folder exists but cannot be read by its owner. The lookup must leave the mode
  // of an existing folder alone, or the listing would succeed.
  MakeDir(base + "/HostKeys", 0);
  const uid_t owner = kvtest::HandToUnprivilegedOwner(scratch.path());
  if (geteuid() == 0) {
    ASSERT_NE(owner, 0u) << "no unprivileged user (nobody) to run as";
  }
  RunInOwnProcess({{"SSHUSERDIR", base.c_str()}, {"SFTPTEMP", nullptr}}, [&] {
    kvtest::BecomeOwner(owner);
    std::vector<std::string> got = {"left over"};
    // -1 keeps an unreadable folder apart from one without keys, which would give 0. The list is
    // empty in both cases, so a caller has to look at the result.
    EXPECT_EQ(ListHostKeyFiles(&got), -1);
    EXPECT_TRUE(got.empty());
  });
}

}  // namespace
