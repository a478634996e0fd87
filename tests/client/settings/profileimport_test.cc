// The profile import without a window: the list lines of address-book
// entries, the file names keys give, the copy rule of profile files, and
// what an imported profile carries and how the client reads it back.
#include "client/settings/profileimport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingscatalogue.h"
#include "client/settings/userdirs.h"
#include "platform/winprofile.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/text_file.h"

namespace {

using kvtest::ReadTextFile;
using kvtest::TempDir;
using kvtest::WriteTextFile;

std::string IniValue(const std::string& path, const char* section, const char* key) {
  char buffer[512];
  platform::GetPrivateProfileStringA(section, key, "\x01missing", buffer, sizeof buffer,
                                     path.c_str());
  return buffer;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// ---- List lines ---------------------------------------------------------------

TEST(ProfileImportListLine, ShowsProtocolUserHostPortAndTheChangeToCome) {
  struct Case {
    AddressBookEntry entry;
    const char* line;
  } cases[] = {
      {{"web", "127.0.0.1", "kvtest", 0, 2222, 3, 0}, "web (sftp2 kvtest@127.0.0.1:2222)"},
      {{"old", "ftp.example.net", "bob", 0, 21, 1, 0},
       "old (ftp bob@ftp.example.net:21) (will be changed to sftp2 ftp.example.net:22)"},
      {{"odd", "ftp.example.net", "bob", 0, 2121, 1, 0},
       "odd (ftp bob@ftp.example.net:2121) (will be changed to sftp2)"},
      // SecurityType 3 keeps its user, but the line still says anonymous.
      {{"anon", "10.0.0.1", "carol", 1, 21, 3, 1}, "anon (sftp2 anonymous@10.0.0.1:21)"},
      {{"pub", "h", "", 1, 21, 0, 0}, "pub (ftp anonymous@h:21) (will be changed to sftp2 h:22)"},
      // A percent sign in the data is text, never a conversion.
      {{"p%s%d", "h%n", "u%s", 0, 7, 2, 0}, "p%s%d (ftp u%s@h%n:7) (will be changed to sftp2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.key);
    EXPECT_EQ(ImportListLine(c.entry), c.line);
  }
}

TEST(ProfileImportListLine, StructureBoxNamesTheKeyWithTwoBlanksAndALineFeed) {
  EXPECT_EQ(ImportStructureErrorText("x"), "  Error in database structure : key 'x'\n");
}

// ---- File names -----------------------------------------------------------------

TEST(ProfileImportNaming, KeysThatCannotNameAFileHereAreRefused) {
  struct Case {
    std::string key;
    std::string name;  // "" refused
  } cases[] = {
      {"web", "web"},
      {"a/b", "a_b"},
      {"a\\b", "a_b"},
      {"../x", ".._x"},
      {"..\\..\\etc", ".._.._etc"},
      {"/", "_"},
      {"...", "..."},
      {std::string(30, 'k'), std::string(30, 'k')},
      {"my host (old)", "my host (old)"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {std::string(31, 'k'), ""},
      {"tab\there", ""},
      {"line\nfeed", ""},
      {"del\x7f", ""},
      {std::string("nul\0x", 5), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ImportFileNameOfKey(c.key), c.name);
  }
}

TEST(ProfileImportNaming, TheNameMovesOnPastAnythingThatExists) {
  TempDir dir;
  EXPECT_EQ(ImportFreeProfilePath(dir.path(), "web"), dir.file("web.ssh"));
  WriteTextFile(dir.file("web.ssh"), "");
  EXPECT_EQ(ImportFreeProfilePath(dir.path(), "web"), dir.file("web(1).ssh"));

  // A folder, and a link that leads nowhere, are taken too.
  ASSERT_EQ(mkdir(dir.file("ftp.ssh").c_str(), 0700), 0);
  EXPECT_EQ(ImportFreeProfilePath(dir.path(), "ftp"), dir.file("ftp(1).ssh"));
  ASSERT_EQ(symlink(dir.file("gone").c_str(), dir.file("ftp(1).ssh").c_str()), 0);
  EXPECT_EQ(ImportFreeProfilePath(dir.path(), "ftp"), dir.file("ftp(2).ssh"));
}

// ---- Copying profile files --------------------------------------------------------

class ProfileCopyTest : public ::testing::Test {
 protected:
  std::string Source(const std::string& folder, const std::string& name,
                     const std::string& text) {
    mkdir(from_.file(folder).c_str(), 0700);
    std::string path = from_.file(folder) + "/" + name;
    WriteTextFile(path, text, 0644);
    return path;
  }
  TempDir from_, user_;
};

TEST_F(ProfileCopyTest, SameNamesFromTwoFoldersBothArriveAndKeepTheirBytes) {
  std::string first = ImportCopyProfileFile(Source("one", "a.ssh", "[Connection]\nHostName=one\n"),
                                            user_.path());
  std::string second = ImportCopyProfileFile(
      Source("two", "a.ssh", "[Connection]\nHostName=two\n"), user_.path());
  EXPECT_EQ(first, user_.file("a.ssh"));
  EXPECT_EQ(second, user_.file("a(1).ssh"));
  EXPECT_EQ(ReadTextFile(first), "[Connection]\nHostName=one\n");
  EXPECT_EQ(ReadTextFile(second), "[Connection]\nHostName=two\n");
  EXPECT_EQ(ModeOf(first), 0600u);
  EXPECT_EQ(ModeOf(second), 0600u);
}

TEST_F(ProfileCopyTest, TakesTheNextNumberAndGivesAnExtensionlessFileOne) {
  for (const char* taken : {"a.ssh", "a(1).ssh", "a(2).ssh"}) WriteTextFile(user_.file(taken), "old");
  EXPECT_EQ(ImportCopyTarget(user_.path(), "/x/y/a.ssh"), user_.file("a(3).ssh"));
  EXPECT_EQ(ImportCopyProfileFile(Source("f", "a.ssh", "new"), user_.path()),
            user_.file("a(3).ssh"));
  EXPECT_EQ(ReadTextFile(user_.file("a.ssh")), "old");

  EXPECT_EQ(ImportCopyProfileFile(Source("f", "host", "h"), user_.path()), user_.file("host.ssh"));
  // Only the last dot ends the name; a folder in the way is passed by.
  ASSERT_EQ(mkdir(user_.file("my.site.ssh").c_str(), 0700), 0);
  EXPECT_EQ(ImportCopyTarget(user_.path(), "/p/my.site.conf"), user_.file("my.site(1).ssh"));
}

TEST_F(ProfileCopyTest, OnlyRegularFilesOfAtMost64MiBAreCopied) {
  std::string fifo = from_.file("pipe.ssh");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string folder = from_.file("dir.ssh");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::string huge = from_.file("huge.ssh");
  int fd = open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, (64 << 20) + 1), 0);
  close(fd);
  std::string limit = from_.file("limit.ssh");
  fd = open(limit.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 64 << 20), 0);
  close(fd);

  for (const std::string& refused : {fifo, folder, huge, from_.file("missing.ssh")}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(ImportCopyProfileFile(refused, user_.path()), "");
  }
  EXPECT_FALSE(FileExists(user_.file("pipe.ssh")));
  EXPECT_FALSE(FileExists(user_.file("dir.ssh")));
  EXPECT_FALSE(FileExists(user_.file("huge.ssh")));
  std::string copied = ImportCopyProfileFile(limit, user_.path());
  EXPECT_EQ(copied, user_.file("limit.ssh"));
  struct stat st;
  ASSERT_EQ(stat(copied.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 64 << 20);
}

TEST(ProfileImportPathIsFile, AnythingButAFolderThatExists) {
  TempDir dir;
  WriteTextFile(dir.file("f"), "x");
  ASSERT_EQ(mkfifo(dir.file("p").c_str(), 0600), 0);
  ASSERT_EQ(symlink(dir.file("f").c_str(), dir.file("l").c_str()), 0);
  ASSERT_EQ(symlink(dir.path().c_str(), dir.file("ld").c_str()), 0);
  EXPECT_TRUE(PathIsFile(dir.file("f")));
  EXPECT_TRUE(PathIsFile(dir.file("p")));
  EXPECT_TRUE(PathIsFile(dir.file("l")));
  EXPECT_FALSE(PathIsFile(dir.file("ld")));
  EXPECT_FALSE(PathIsFile(dir.path()));
  EXPECT_FALSE(PathIsFile(dir.file("missing")));
  EXPECT_FALSE(PathIsFile(""));
}

// ---- What an imported profile carries -----------------------------------------------

TEST(ProfileImportSettings, SavedUnderTheCatalogueSectionsWithoutColoursOrGlobalFile) {
  TempDir user;
  CConfigStorage store;
  RegisterImportSettings(&store);
  // Values other than the defaults, to see them come back.
  store.SetBool(setting::kEnableTerminal, false);
  store.SetInt(setting::kScrollBackBufferSize, 777);
  const std::string profile = user.file("p.ssh");
  ASSERT_EQ(store.Save(profile, user.path()), 0);
  EXPECT_FALSE(FileExists(user.file("global.dat")));

  EXPECT_EQ(IniValue(profile, "Terminal", "EnableTerminal"), "No");
  EXPECT_EQ(IniValue(profile, "Connection", "EnableTerminal"), "\x01missing");
  EXPECT_EQ(IniValue(profile, "FileTransfer", "CloseProgressDlgOnSuccess"), "Yes");
  EXPECT_EQ(IniValue(profile, "FileTransfer", "PreserveTime"), "Yes");
  EXPECT_EQ(IniValue(profile, "FileTransfer", "UploadDirectory"), "\\");
  EXPECT_EQ(IniValue(profile, "Colors", "LinuxColorCompat"), "Yes");
  EXPECT_EQ(IniValue(profile, "Window", "Window1"), "");
  const std::string text = ReadTextFile(profile);
  for (const char* colour : {"TextColor", "BackgroundColor", "DisconnectedColor",
                             "DisconnectedBacgroundColor", "SelectionTextColor",
                             "SelectionBackgroundColor"}) {
    EXPECT_EQ(text.find(std::string(colour) + "="), std::string::npos) << colour;
  }
  // Nothing of the connection is registered yet.
  EXPECT_EQ(text.find("HostName"), std::string::npos);

  // The client's store reads the profile back by the catalogue's sections.
  CConfigStorage client;
  RegisterDefaultSettings(&client);
  client.ReadFile(profile, false);
  EXPECT_FALSE(client.GetBool(setting::kEnableTerminal));
  EXPECT_EQ(client.GetInt(setting::kScrollBackBufferSize), 777);
  EXPECT_TRUE(client.GetBool(setting::kCloseProgressDlgOnSuccess));
  EXPECT_TRUE(client.GetBool(setting::kPreserveTime));
}

}  // namespace
