// The profile import without a window: the list lines of address-book
// entries, the file names keys give, the copy rule of profile files, and
// what an imported profile carries and how the client reads it back.
#include "client/settings/profileimport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/legacysettings.h"
#include "client/settings/settingscatalogue.h"
#include "client/settings/userdirs.h"
#include "platform/winprofile.h"
#include "qsh32/core/sshdebug.h"
#include "tests/client/settings/legacy_fixture.h"
#include "tests/fixtures/private_home.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/text_file.h"

namespace {

using kvtest::LegacyDword;
using kvtest::LegacyText;
using kvtest::LegacyTree;
using kvtest::LegacyValue;
using kvtest::ReadTextFile;
using kvtest::TempDir;
using kvtest::WriteTextFile;

// The default "\x01missing" comes back when the section or the key is absent, so a check can tell
// a line that is not there from one that is there and empty, as Window1 is in an imported profile.
std::string IniValue(const std::string& path, const char* section, const char* key) {
  char buffer[512];
  platform::GetPrivateProfileStringA(section, key, "\x01missing", buffer, sizeof buffer,
                                     path.c_str());
  return buffer;
}

// Gives the permission bits with setuid, setgid and sticky, without the file type. A file that
// cannot be examined gives 0, which fails a comparison with 0600 instead of passing unnoticed.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// ---- List lines ---------------------------------------------------------------

TEST(ProfileImportListLine, ShowsProtocolUserHostPortAndTheChangeToCome) {
  // An entry is written as key, host, user, anonymous flag, port, SecurityType and auth method.
  // Type 3 shows as sftp2 and gets no note; types 0, 1 and 2 show as ftp and are marked for the
  // change. The note names a host and port only when port 21 becomes 22: "old" on 21 ends in
  // ftp.example.net:22, while "odd" keeps 2121 and its note stops after sftp2.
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
  // Separators become underscores before the name is judged, so "../x" passes as ".._x" and "/" as
  // "_", while a bare "." or ".." is refused. 30 bytes is the longest key taken. The key with a
  // NUL needs its explicit length of 5: built from the plain literal it would end at "nul" and be
  // a valid name.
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

// ImportFreeProfilePath only picks a name and creates nothing: the symlink call below can take
// ftp(1).ssh right after that name was returned, and it would fail had the file been made.
TEST(ProfileImportNaming, TheNameMovesOnPastAnythingThatExists) {
  TempDir dir;
  EXPECT_EQ(ImportFreeProfilePath(dir.path(), "web"), dir.file("web.ssh"));
  WriteTextFile(dir.file("web.ssh"), "");
  EXPECT_EQ(ImportFreeProfilePath(dir.path(), "web"), dir.file("web(1).ssh"));

  // A folder, and a link that leads nowhere, are taken too.
  ASSERT_EQ(mkdir(dir.file("ftp.ssh").c_str(), 0700), 0);
  EXPECT_EQ(ImportFreeProfilePath(dir.path(), "ftp"), dir.file("ftp(1).ssh"));
  // The link's target does not exist, so a check that follows links would call the name free. The
  // name itself has to be looked at for the search to go on to ftp(2).ssh.
  ASSERT_EQ(symlink(dir.file("gone").c_str(), dir.file("ftp(1).ssh").c_str()), 0);
  EXPECT_EQ(ImportFreeProfilePath(dir.path(), "ftp"), dir.file("ftp(2).ssh"));
}

// ---- Copying profile files --------------------------------------------------------

class ProfileCopyTest : public ::testing::Test {
 protected:
  // Writes a source file in a folder of its own below from_ and returns its path. The result of
  // mkdir is ignored so that one folder can be used for several files. Mode 0644 is wider than the
  // 0600 expected of a copy, which shows that the copy does not take over its source's mode.
  std::string Source(const std::string& folder, const std::string& name, const std::string& text) {
    mkdir(from_.file(folder).c_str(), 0700);
    std::string path = from_.file(folder) + "/" + name;
    WriteTextFile(path, text, 0644);
    return path;
  }
  // Sources lie in from_ and copies go to user_, so a name is taken in the target only when a test
  // or an earlier copy put it there.
  TempDir from_, user_;
};

// Both sources are called a.ssh, so the second copy has to move on to a(1).ssh. Reading both files
// afterwards shows that neither the order nor the clash mixed up their contents.
TEST_F(ProfileCopyTest, SameNamesFromTwoFoldersBothArriveAndKeepTheirBytes) {
  std::string first =
      ImportCopyProfileFile(Source("one", "a.ssh", "[Connection]\nHostName=one\n"), user_.path());
  std::string second =
      ImportCopyProfileFile(Source("two", "a.ssh", "[Connection]\nHostName=two\n"), user_.path());
  EXPECT_EQ(first, user_.file("a.ssh"));
  EXPECT_EQ(second, user_.file("a(1).ssh"));
  EXPECT_EQ(ReadTextFile(first), "[Connection]\nHostName=one\n");
  EXPECT_EQ(ReadTextFile(second), "[Connection]\nHostName=two\n");
  EXPECT_EQ(ModeOf(first), 0600u);
  EXPECT_EQ(ModeOf(second), 0600u);
}

TEST_F(ProfileCopyTest, TakesTheNextNumberAndGivesAnExtensionlessFileOne) {
  for (const char* taken : {"a.ssh", "a(1).ssh", "a(2).ssh"})
    WriteTextFile(user_.file(taken), "old");
  // ImportCopyTarget works on the names alone: /x/y/a.ssh is never created by the test. It
  // reserves nothing either, since the real copy on the next line gets the same a(3).ssh.
  EXPECT_EQ(ImportCopyTarget(user_.path(), "/x/y/a.ssh"), user_.file("a(3).ssh"));
  EXPECT_EQ(ImportCopyProfileFile(Source("f", "a.ssh", "new"), user_.path()),
            user_.file("a(3).ssh"));
  // The copy must pass by the files already there, not write over them.
  EXPECT_EQ(ReadTextFile(user_.file("a.ssh")), "old");

  EXPECT_EQ(ImportCopyProfileFile(Source("f", "host", "h"), user_.path()), user_.file("host.ssh"));
  // Only the last dot ends the name; a folder in the way is passed by.
  ASSERT_EQ(mkdir(user_.file("my.site.ssh").c_str(), 0700), 0);
  // The stem of my.site.conf is "my.site"; its extension is replaced by .ssh, not kept. That gives
  // my.site.ssh, which the folder holds, so the number goes between stem and extension.
  EXPECT_EQ(ImportCopyTarget(user_.path(), "/p/my.site.conf"), user_.file("my.site(1).ssh"));
}

// The limit is inclusive: 64 << 20 is 67108864 bytes and is copied, one byte more is refused. A
// FIFO without a writer blocks a plain open for reading, so a copy that did not look at the file
// type in time would hang here instead of failing.
TEST_F(ProfileCopyTest, OnlyRegularFilesOfAtMost64MiBAreCopied) {
  std::string fifo = from_.file("pipe.ssh");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string folder = from_.file("dir.ssh");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::string huge = from_.file("huge.ssh");
  int fd = open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // ftruncate sets the length without writing data, so on file systems with sparse files the big
  // sources take up hardly any space.
  ASSERT_EQ(ftruncate(fd, (64 << 20) + 1), 0);
  close(fd);
  std::string limit = from_.file("limit.ssh");
  fd = open(limit.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 64 << 20), 0);
  close(fd);

  // A refusal is an empty path, the same for a wrong file type, a file over the limit and a
  // missing one.
  for (const std::string& refused : {fifo, folder, huge, from_.file("missing.ssh")}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(ImportCopyProfileFile(refused, user_.path()), "");
  }
  // A refused source must not leave an empty or partial file under the name it would have had.
  EXPECT_FALSE(FileExists(user_.file("pipe.ssh")));
  EXPECT_FALSE(FileExists(user_.file("dir.ssh")));
  EXPECT_FALSE(FileExists(user_.file("huge.ssh")));
  std::string copied = ImportCopyProfileFile(limit, user_.path());
  EXPECT_EQ(copied, user_.file("limit.ssh"));
  struct stat st;
  ASSERT_EQ(stat(copied.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 64 << 20);
}

// Links are followed, so the answer is that of the target: "l" leads to a file and counts, "ld"
// leads to a folder and does not. A FIFO counts here although ImportCopyProfileFile refuses it. A
// missing path and an empty one are both false.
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
  // Registration comes first, because Save below writes what is registered: nothing of the host is
  // registered here, and no HostName turns up in the file.
  RegisterImportSettings(&store);
  // Values other than the defaults, to see them come back.
  store.SetBool(setting::kEnableTerminal, false);
  store.SetInt(setting::kScrollBackBufferSize, 777);
  const std::string profile = user.file("p.ssh");
  // Save returns 0 on success. It is given the user folder as well, and the next check makes sure
  // that no global.dat appears there.
  ASSERT_EQ(store.Save(profile, user.path()), 0);
  EXPECT_FALSE(FileExists(user.file("global.dat")));

  // The same key is looked up in two sections: it must stand under Terminal and be missing under
  // Connection, or the client, which goes by the catalogue's sections, would not find it.
  EXPECT_EQ(IniValue(profile, "Terminal", "EnableTerminal"), "No");
  EXPECT_EQ(IniValue(profile, "Connection", "EnableTerminal"), "\x01missing");
  EXPECT_EQ(IniValue(profile, "FileTransfer", "CloseProgressDlgOnSuccess"), "Yes");
  EXPECT_EQ(IniValue(profile, "FileTransfer", "PreserveTime"), "Yes");
  // The C++ literal is one backslash, the root folder as the profile stores it.
  EXPECT_EQ(IniValue(profile, "FileTransfer", "UploadDirectory"), "\\");
  EXPECT_EQ(IniValue(profile, "Colors", "LinuxColorCompat"), "Yes");
  EXPECT_EQ(IniValue(profile, "Window", "Window1"), "");
  const std::string text = ReadTextFile(profile);
  // The "=" makes the search match key lines only. Colour keys must be absent altogether, not
  // merely empty, while LinuxColorCompat from the same section is kept.
  for (const char* colour :
       {"TextColor", "BackgroundColor", "DisconnectedColor", "DisconnectedBacgroundColor",
        "SelectionTextColor", "SelectionBackgroundColor"}) {
    EXPECT_EQ(text.find(std::string(colour) + "="), std::string::npos) << colour;
  }
  // Nothing of the connection is registered yet.
  EXPECT_EQ(text.find("HostName"), std::string::npos);

  // The client's store reads the profile back by the catalogue's sections.
  CConfigStorage client;
  // The settings have to be registered before ReadFile, since the registration tells the store
  // which section each key belongs to.
  RegisterDefaultSettings(&client);
  client.ReadFile(profile, false);
  EXPECT_FALSE(client.GetBool(setting::kEnableTerminal));
  EXPECT_EQ(client.GetInt(setting::kScrollBackBufferSize), 777);
  // The test never set these two, so their Yes in the file comes from RegisterImportSettings.
  EXPECT_TRUE(client.GetBool(setting::kCloseProgressDlgOnSuccess));
  EXPECT_TRUE(client.GetBool(setting::kPreserveTime));
}

// ---- The address book listed and imported ------------------------------------------

const char kBookPassword[] = "Ab-Secret-88";
// The clear text and the form in which it lies in the registry. The no-password test searches for
// both, since copying the stored form into a profile would be a leak too.
const char kFirewallPassword[] = "Fw-Secret-77";
const char kFirewallPasswordScrambled[] = "Gy0Wjiym}7BC";

// An entry as the old client stored it: its Index line and its record
// (with a password and an account, which no profile may receive).
struct BookEntry {
  // The numbers are stored as decimal text. In the tests below, security 3 lists as sftp2 and 1 as
  // ftp; auth 0 gives the method list "password" and auth 1 gives "publickey,password".
  std::string key, host, user;
  int anonymous, port, security, auth;
};

std::string RecordKey(const std::string& key) { return "AddressBook\\" + key; }

// Gives both halves of an entry: the Index line, whose value must be "#" for the key to be listed,
// and the record under the key's own name. Password and Account carry the same text, so one search
// finds a leak of either.
std::vector<LegacyValue> EntryValues(const BookEntry& e) {
  const std::string record = RecordKey(e.key);
  return {LegacyText("AddressBook\\Index", e.key, "#"),
          LegacyText(record, "HostAddress", e.host),
          LegacyText(record, "UserID", e.user),
          LegacyText(record, "Password", kBookPassword),
          LegacyText(record, "Account", kBookPassword),
          LegacyText(record, "Note", "a note"),
          LegacyText(record, "LoginAnonymous", std::to_string(e.anonymous)),
          LegacyText(record, "Port", std::to_string(e.port)),
          LegacyText(record, "SecurityType", std::to_string(e.security)),
          LegacyText(record, "SSHAuthMethod", std::to_string(e.auth))};
}

// The address book's Defaults with its entry count.
LegacyValue EntryCount(int n) {
  return LegacyText("AddressBook\\Defaults", "_Entries", std::to_string(n));
}

// A plain SFTP entry on port 22 that needs no conversion. The tests of bad input put it beside
// each fault to see whether it is still listed and imported.
const BookEntry kGood = {"good", "good.example.net", "gina", 0, 22, 3, 0};

// Returns the raw digest bytes, not hex, so the result is good for comparing and not for printing.
std::string Sha256(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(md), len);
}

// Every byte of every file below a folder.
std::string AllFiles(const std::string& dir) {
  // ListDirectoryFiles gives whole paths, which can be read as they are. The line feed after each
  // file keeps a search from matching text that runs from the end of one file into the next.
  std::vector<std::string> names;
  ListDirectoryFiles(&names, dir, "*");
  std::string all;
  for (const std::string& path : names) all += ReadTextFile(path) + "\n";
  return all;
}

// Each test gets a private home, an empty legacy tree and an empty user folder, and everything the
// code logs is collected in debug_. The usual course is Book to fill the tree, a
// ProfileImportModel to list and import, then Load or IniValue to look at the profile.
class ProfileImportModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.Enter();
    // The callback gets the address of debug_ as its context. Level 99 lets detailed messages
    // through, so the searches for key names and passwords see more than the errors.
    ssh_debug_register_callback(RecordDebug, &debug_);
    ssh_debug_set_global_level(99);
  }
  void TearDown() override {
    // The callback is global and points into this fixture, so it has to go before debug_ does; a
    // later message would otherwise be written into a destroyed string.
    ssh_debug_set_global_level(0);
    ssh_debug_register_callback(nullptr, nullptr);
  }
  // Static, because the debug library calls it as a plain function and hands the string back
  // through context. A message without text adds an empty line.
  static void RecordDebug(const SshDebugMessage* m, void* context) {
    *static_cast<std::string*>(context) += std::string(m->text ? m->text : "") + "\n";
  }

  // A fresh tree (the old one gives the registry root back first).
  void NewTree() {
    // Without the reset, the assignment would build the new tree first and destroy the old one
    // after it. The old tree's destructor would then put back the former registry root while the
    // new tree is meant to be in use.
    tree_.reset();
    tree_ = std::make_unique<LegacyTree>();
  }

  // Writes the entry count, the entries and then the extra values in one go. The count is that of
  // the entries given, so a test that needs a stale count writes it on its own. It adds to tree_
  // and does not empty it; a loop over cases calls NewTree first.
  void Book(const std::vector<BookEntry>& entries, const std::vector<LegacyValue>& more = {}) {
    std::vector<LegacyValue> values = {EntryCount(static_cast<int>(entries.size()))};
    for (const BookEntry& e : entries) {
      std::vector<LegacyValue> v = EntryValues(e);
      values.insert(values.end(), v.begin(), v.end());
    }
    values.insert(values.end(), more.begin(), more.end());
    ASSERT_TRUE(tree_->Write(values));
  }

  // The profile as the client loads it.
  std::unique_ptr<CConfigStorage> Load(const std::string& path) {
    auto store = std::make_unique<CConfigStorage>();
    RegisterDefaultSettings(store.get());
    store->ReadFile(path, false);
    return store;
  }

  kvtest::PrivateHome home_;  // the real user's tree is never touched
  // Made before SetUp runs, so a test can write to it at once. As members go in reverse order, it
  // is destroyed before home_ and gives the registry root back while the private home still
  // exists.
  std::unique_ptr<LegacyTree> tree_ = std::make_unique<LegacyTree>();
  TempDir user_;
  std::string debug_;
};

TEST_F(ProfileImportModelTest, ListsInIndexOrderAndWritesProfilesTheClientReadsBack) {
  // The list line and the profile can differ, so both are given. Only FTP on port 21 moves to 22:
  // ftp2121 keeps 2121, and anon-sftp stays on 21 because it is SFTP already. An anonymous FTP
  // entry logs in as "anonymous" in place of its stored "ignored", while anonymous SFTP shows
  // "anonymous" in the list but keeps "carol" in the profile.
  struct Case {
    BookEntry entry;
    const char* line;
    int port;
    const char* user;
    const char* methods;
  } cases[] = {
      // In the Index's (name) order.
      {{"anon-ftp", "pub.example.net", "ignored", 1, 21, 1, 0},
       "anon-ftp (ftp anonymous@pub.example.net:21) (will be changed to sftp2 pub.example.net:22)",
       22,
       "anonymous",
       "password"},
      {{"anon-sftp", "10.1.2.3", "carol", 1, 21, 3, 0},
       "anon-sftp (sftp2 anonymous@10.1.2.3:21)",
       21,
       "carol",
       "password"},
      {{"ftp21", "ftp.example.net", "bob", 0, 21, 1, 0},
       "ftp21 (ftp bob@ftp.example.net:21) (will be changed to sftp2 ftp.example.net:22)",
       22,
       "bob",
       "password"},
      {{"ftp2121", "ftp.example.net", "bob", 0, 2121, 1, 1},
       "ftp2121 (ftp bob@ftp.example.net:2121) (will be changed to sftp2)",
       2121,
       "bob",
       "publickey,password"},
      {{"web", "127.0.0.1", "kvtest", 0, 2222, 3, 1},
       "web (sftp2 kvtest@127.0.0.1:2222)",
       2222,
       "kvtest",
       "publickey,password"},
  };
  std::vector<BookEntry> entries;
  for (const Case& c : cases) entries.push_back(c.entry);
  Book(entries);
  // The user already has global settings here. Five imports into the same folder must leave this
  // file as it is, which the digest at the end confirms.
  const std::string global = "[Colors]\nTextColor=1,2,3\n[Font]\nName=Mono\n";
  WriteTextFile(user_.file("global.dat"), global);

  ProfileImportModel model;
  // List fills lines, keys and reported_keys, so it has to run before they are read or Import is
  // called.
  ASSERT_TRUE(model.List()) << debug_;
  EXPECT_TRUE(model.reported_keys().empty());
  // lines() and keys() run in parallel, and Import takes the same index; the loop depends on all
  // three agreeing.
  ASSERT_EQ(model.lines().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.entry.key);
    EXPECT_EQ(model.keys()[i], c.entry.key);
    EXPECT_EQ(model.lines()[i], c.line);
    const std::string path = model.Import(i, user_.path());
    ASSERT_EQ(path, user_.file(c.entry.key + ".ssh"));
    // The file is read once through the client's catalogue and once as plain INI text: the first
    // shows what the client will use, the second in which section the line stands.
    std::unique_ptr<CConfigStorage> client = Load(path);
    EXPECT_EQ(client->GetCString(setting::kHostName), c.entry.host);
    EXPECT_EQ(client->GetInt(setting::kPortNumber), c.port);
    EXPECT_EQ(client->GetCString(setting::kUserName), c.user);
    EXPECT_EQ(client->GetCString(setting::kAuthMethods), c.methods);
    // Where the lines are: the method list in its own section, no empty
    // cipher list, the old client's MAC default.
    EXPECT_EQ(IniValue(path, "Authentication", "AuthMethods"), c.methods);
    EXPECT_EQ(IniValue(path, "Connection", "AuthMethods"), "\x01missing");
    EXPECT_EQ(IniValue(path, "Connection", "Ciphers"), "\x01missing");
    EXPECT_EQ(IniValue(path, "Connection", "HmacAlgorithms"), "hmac-sha1,hmac-md5");
    EXPECT_EQ(IniValue(path, "Connection", "ConnectionTimeout"), "30");
    EXPECT_EQ(IniValue(path, "Connection", "SocksPortNumber"), "1080");
    EXPECT_EQ(IniValue(path, "Terminal", "EnableTerminal"), "Yes");
    EXPECT_EQ(IniValue(path, "FileTransfer", "ApplicationToExecute"), "Notepad.exe");
    EXPECT_EQ(ModeOf(path), 0600u);
  }
  EXPECT_EQ(Sha256(ReadTextFile(user_.file("global.dat"))), Sha256(global));
}

TEST_F(ProfileImportModelTest, OldClientSettingsGoWithEveryProfileAndEmptyListsAreLeftOut) {
  struct Case {
    const char* name;
    std::vector<LegacyValue> ssh;
    const char* ciphers;  // in the file; null: no line
    const char* macs;
    const char* client_ciphers;  // what the client then uses
  } cases[] = {
      {"defaults", {}, nullptr, "hmac-sha1,hmac-md5", nullptr},
      {"3des, no MACs",
       {LegacyText("KVFTP.INI\\SSH", "SSHCiphers", "3des"),
        LegacyText("KVFTP.INI\\SSH", "SSHMacs", "")},
       "3des",
       nullptr,
       "3des"},
  };
  // Holds the client's own defaults. With no Ciphers line in the profile, the client must end up
  // with the value found here.
  CConfigStorage catalogue;
  RegisterDefaultSettings(&catalogue);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty tree, so the ciphers and MACs of one case cannot reach the
    // next.
    NewTree();
    std::vector<LegacyValue> more = c.ssh;
    for (const LegacyValue& v :
         {LegacyText("KVFTP.INI\\SSH", "SSHCompression", "Yes"),
          LegacyText("KVFTP.INI\\SSH", "SSHTimeout", "45"),
          LegacyText("KVFTP.INI\\SSH", "SSHSocksHostName", "socks.example.net"),
          LegacyText("KVFTP.INI\\SSH", "SSHSocksHostPortNo", "1081"),
          LegacyText("KVFTP.INI\\Firewall", "UseFirewall", "Yes"),
          LegacyText("KVFTP.INI\\Confirm", "ConfirmDeleteFile", "No"),
          LegacyText("KVFTP.INI\\Confirm", "ConfirmDownload", "No"),
          LegacyText("KVFTP.INI\\Directories", "TextViewer", "C:\\Tools\\view.exe")})
      more.push_back(v);
    Book({kGood}, more);
    ProfileImportModel model;
    ASSERT_TRUE(model.List());
    const std::string path = model.Import(0, user_.path());
    ASSERT_FALSE(path.empty());
    // A null expectation means that the line itself is missing. An empty line would be read as an
    // empty list, and the client would then have no algorithm to offer instead of its defaults.
    EXPECT_EQ(IniValue(path, "Connection", "Ciphers"), c.ciphers ? c.ciphers : "\x01missing");
    EXPECT_EQ(IniValue(path, "Connection", "HmacAlgorithms"), c.macs ? c.macs : "\x01missing");
    std::unique_ptr<CConfigStorage> client = Load(path);
    EXPECT_EQ(client->GetCString(setting::kCiphers),
              c.client_ciphers ? c.client_ciphers : catalogue.GetCString(setting::kCiphers));
    // Holds for the case with empty SSHMacs too: the line is left out, so the client falls back on
    // its registered list.
    EXPECT_FALSE(client->GetCString(setting::kHmacAlgorithms).empty());
    EXPECT_TRUE(client->GetBool(setting::kCompression));
    // Comes from UseFirewall in the Firewall section, not from a key beside the SOCKS host and
    // port.
    EXPECT_TRUE(client->GetBool(setting::kUseSocks));
    EXPECT_EQ(client->GetInt(setting::kConnectionTimeout), 45);
    EXPECT_EQ(client->GetCString(setting::kSocksHostName), "socks.example.net");
    EXPECT_EQ(client->GetInt(setting::kSocksPortNumber), 1081);
    // ConfirmDeleteFile feeds kConfirmDelete, and ConfirmDownload feeds kConfirmOverWrite. Both
    // were set to No, so a lost value would show as the default if that is Yes.
    EXPECT_FALSE(client->GetBool(setting::kConfirmDelete));
    EXPECT_FALSE(client->GetBool(setting::kConfirmOverWrite));
    EXPECT_EQ(client->GetCString(setting::kApplicationToExecute), "C:\\Tools\\view.exe");
    // Both cases import kGood into the same folder; removing the file leaves good.ssh free for the
    // next one.
    unlink(path.c_str());
  }
}

TEST_F(ProfileImportModelTest, ProfileNamesMovePastWhatExistsAndSeparatorsBecomeUnderscores) {
  Book({{"web", "h", "u", 0, 22, 3, 0},
        {"ftp", "h", "u", 0, 22, 3, 0},
        {"a/b", "h", "u", 0, 22, 3, 0}});
  ASSERT_EQ(mkdir(user_.file("ftp.ssh").c_str(), 0700), 0);
  ProfileImportModel model;
  ASSERT_TRUE(model.List());
  CIniDatabase* db = model.database();
  // Goes by key straight to the database, where Import goes by list index. The same key may be
  // imported again: the second call does not write over web.ssh but makes web(1).ssh.
  EXPECT_EQ(ImportFtpAddressBookEntry(db, "web", user_.path()), user_.file("web.ssh"));
  EXPECT_EQ(ImportFtpAddressBookEntry(db, "web", user_.path()), user_.file("web(1).ssh"));
  EXPECT_EQ(ImportFtpAddressBookEntry(db, "ftp", user_.path()), user_.file("ftp(1).ssh"));
  EXPECT_EQ(ImportFtpAddressBookEntry(db, "a/b", user_.path()), user_.file("a_b.ssh"));
  // An entry that is not in the Index writes nothing.
  EXPECT_EQ(ImportFtpAddressBookEntry(db, "gone", user_.path()), "");
  std::vector<std::string> files;
  ListDirectoryFiles(&files, user_.path(), "*");
  // The names come sorted by byte, and "(" sorts before ".", so ftp(1).ssh stands ahead of
  // ftp.ssh. The folder made above is in the list as well. Comparing the whole list shows that the
  // failed import of "gone" left nothing behind.
  EXPECT_EQ(files, (std::vector<std::string>{user_.file("a_b.ssh"), user_.file("ftp(1).ssh"),
                                             user_.file("ftp.ssh"), user_.file("web(1).ssh"),
                                             user_.file("web.ssh")}));
}

// One row of the bad-input table: what the tree holds besides the good
// entry, and what the listing then gives.
struct BadInput {
  const char* name;
  // Runs after the good entry has been written, so it may add to the tree, replace parts of it or
  // delete them.
  std::function<void(const LegacyTree&)> write;
  std::vector<std::string> reported;  // boxes, in order
  std::vector<std::string> listed;    // keys, in order
  const char* probe_line;             // the list line of "probe", when listed
};

std::function<void(const LegacyTree&)> Values(std::vector<LegacyValue> values) {
  // The values are captured by copy, because the function runs long after the arguments of the
  // table row are gone.
  return [values](const LegacyTree& tree) { ASSERT_TRUE(tree.Write(values)); };
}

std::function<void(const LegacyTree&)> IndexOnly(const std::string& key) {
  // Writes no record for the key. When such a key is accepted, as "x/y" is, the entry is still
  // listed, with its fields taken from the defaults.
  return Values({LegacyText("AddressBook\\Index", key, "#")});
}

std::function<void(const LegacyTree&)> DamagedRecord(const std::string& bytes) {
  return [bytes](const LegacyTree& tree) {
    // The sound entry is written first so that the Index names the probe; the raw bytes then
    // replace only its record. The fault is thus met on reading the record, not on reading the
    // Index.
    ASSERT_TRUE(tree.Write(EntryValues({"probe", "h", "u", 0, 22, 3, 0})));
    ASSERT_TRUE(tree.WriteRawValues(RecordKey("probe"), bytes));
  };
}

// A probe entry whose record holds one field as given.
std::function<void(const LegacyTree&)> ProbeWith(const LegacyValue& field) {
  return [field](const LegacyTree& tree) {
    // The second write replaces one field of a complete entry, so whatever else the list line
    // shows is known: user u, host h, port 22 and sftp2.
    ASSERT_TRUE(tree.Write(EntryValues({"probe", "h", "u", 0, 22, 3, 0})));
    ASSERT_TRUE(tree.Write({field}));
  };
}

const char kDefaults[] = "AddressBook\\Defaults";

TEST_F(ProfileImportModelTest, BadInputIsReportedOrDefaultedAndTheOtherEntriesStay) {
  const std::string record = RecordKey("probe");
  const std::string long31(31, 'k');
  // In the raw rows, the second and third numbers before a value are the lengths of its name and
  // its data. "1 11 6" announces the 11 bytes of HostAddress, but the file ends after HostAdd; 99
  // runs past the end of the file; 16777217 is one byte over 16 MiB. Each of these costs the entry
  // its place in the list, while a field that merely has a wrong value is replaced and the entry
  // stays.
  BadInput rows[] = {
      {"Index value not #",
       Values({LegacyText("AddressBook\\Index", "probe", "x")}),
       {"probe"},
       {"good"},
       nullptr},
      {"key of 31 bytes", IndexOnly(long31), {long31}, {"good"}, nullptr},
      {"key .", IndexOnly("."), {"."}, {"good"}, nullptr},
      {"key ..", IndexOnly(".."), {".."}, {"good"}, nullptr},
      {"key with a control character", IndexOnly("a\tb"), {"a\tb"}, {"good"}, nullptr},
      {"key with /", IndexOnly("x/y"), {}, {"good", "x/y"}, nullptr},
      {"key with \\", IndexOnly("x\\y"), {}, {"good", "x\\y"}, nullptr},
      {"record truncated", DamagedRecord("KVREG1\n1 11 6\nHostAdd"), {"probe"}, {"good"}, nullptr},
      {"record length past the end",
       DamagedRecord("KVREG1\n1 11 99\nHostAddress\nh\n"),
       {"probe"},
       {"good"},
       nullptr},
      {"record value over 16 MiB",
       DamagedRecord("KVREG1\n1 4 16777217\nPort\n22\n"),
       {"probe"},
       {"good"},
       nullptr},
      {"Index damaged",
       [](const LegacyTree& tree) {
         // The bytes break off inside the KVREG1 header. Without a readable Index no key is known,
         // so even the good entry is not listed and the box names "Index" itself.
         ASSERT_TRUE(tree.WriteRawValues("AddressBook\\Index", "KVREG"));
       },
       {"Index"},
       {},
       nullptr},
      {"Defaults missing",
       [](const LegacyTree& tree) {
         platform::RegKey book;
         ASSERT_EQ(platform::RegKey::OpenRootAt(tree.KeyFolder("AddressBook"), &book),
                   platform::kRegOk);
         // A missing Defaults key is normal and gives no box; the next row shows that a damaged
         // one is reported. The entries are listed in both cases.
         ASSERT_EQ(book.DeleteSubKeyTree("Defaults"), platform::kRegOk);
       },
       {},
       {"good"},
       nullptr},
      {"Defaults damaged",
       [](const LegacyTree& tree) { ASSERT_TRUE(tree.WriteRawValues(kDefaults, "KVREG1\n9")); },
       {"Defaults"},
       {"good"},
       nullptr},
      {"text longer than its field: the default",
       [](const LegacyTree& tree) {
         // The host field holds 50 bytes, so 51 do not fit. The text is not cut: the value from
         // Defaults takes its place, and a distinct host there makes the source visible.
         ASSERT_TRUE(tree.Write({LegacyText(kDefaults, "HostAddress", "default.host")}));
         ProbeWith(LegacyText(RecordKey("probe"), "HostAddress", std::string(51, 'h')))(tree);
       },
       {},
       {"good", "probe"},
       "probe (sftp2 u@default.host:22)"},
      {"integer without digits: 0",
       ProbeWith(LegacyText(record, "Port", "abc")),
       {},
       {"good", "probe"},
       "probe (sftp2 u@h:0)"},
      {"integer out of range: the default",
       [](const LegacyTree& tree) {
         // 4294967318 is 2^32 + 22, so a reader that wrapped at 32 bits would come to 22, a
         // believable port. With 2200 in Defaults the line tells the two apart.
         ASSERT_TRUE(tree.Write({LegacyText(kDefaults, "Port", "2200")}));
         ProbeWith(LegacyText(RecordKey("probe"), "Port", "4294967318"))(tree);
       },
       {},
       {"good", "probe"},
       "probe (sftp2 u@h:2200)"},
      {"number where text is expected",
       ProbeWith(LegacyDword(record, "HostAddress", 0x00333231)),
       {},
       {"good", "probe"},
       "probe (sftp2 u@123:22)"},
      {"binary where text is expected",
       ProbeWith({record, "UserID", platform::kRegBinary, std::string("bin\0ary", 7)}),
       {},
       {"good", "probe"},
       "probe (sftp2 bin@h:22)"},
  };
  // In the last two rows the stored bytes are read as text up to the first NUL: 0x00333231 lies in
  // memory as 31 32 33 00 on a little-endian machine and reads "123", and the 7 bytes of
  // "bin\0ary" read "bin".
  for (const BadInput& row : rows) {
    SCOPED_TRACE(row.name);
    NewTree();
    Book({kGood});
    row.write(*tree_);
    // Drops what earlier rows and the writing of this tree logged, so a key name found below must
    // come from this listing.
    debug_.clear();
    ProfileImportModel model;
    // The result is not checked, since the rows include a damaged Index; what counts is which keys
    // are reported and listed.
    model.List();
    EXPECT_EQ(model.reported_keys(), row.reported);
    EXPECT_EQ(model.keys(), row.listed);
    for (size_t i = 0; i < model.keys().size(); i++) {
      if (model.keys()[i] == "probe" && row.probe_line) {
        EXPECT_EQ(model.lines()[i], row.probe_line);
      }
      TempDir user;
      // Whatever is listed must also be importable, with defaulted fields or a separator in the
      // key. Each import gets a new folder, so names cannot clash.
      EXPECT_FALSE(model.Import(i, user.path()).empty()) << model.keys()[i];
    }
    // The debug output names a refused or damaged key (a control
    // character as \xNN).
    for (std::string key : row.reported) {
      // Puts the four characters \x09 in place of each tab, as the debug output shows it. The loop
      // ends because the replacement contains no tab; key is a copy, so the row stays as it was.
      for (size_t tab; (tab = key.find('\t')) != std::string::npos;) key.replace(tab, 1, "\\x09");
      EXPECT_NE(debug_.find("'" + key + "'"), std::string::npos) << debug_;
    }
  }
}

TEST_F(ProfileImportModelTest, OldClientSettingsThatCannotBeReadGiveTheReadersDefaults) {
  struct Case {
    const char* name;
    std::function<void(const LegacyTree&)> write;
  } cases[] = {
      {"missing", [](const LegacyTree&) {}},
      {"too long", Values({LegacyText("KVFTP.INI\\SSH", "SSHMacs", std::string(256, 'm')),
                           LegacyText("KVFTP.INI\\SSH", "SSHTimeout", "1234567")})},
      {"damaged",
       [](const LegacyTree& tree) {
         // The third number promises 3 bytes of data and only "ab" follows. The damage costs the
         // old client's SSH settings, not the import: the entry is still written, with the
         // reader's defaults.
         ASSERT_TRUE(tree.WriteRawValues("KVFTP.INI\\SSH", "KVREG1\n1 7 3\nSSHMacs\nab"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewTree();
    Book({kGood});
    c.write(*tree_);
    ProfileImportModel model;
    ASSERT_TRUE(model.List());
    TempDir user;
    const std::string path = model.Import(0, user.path());
    // The same three values are expected whether the key is missing, has texts too long for their
    // fields or cannot be read, so a bad value never reaches the profile cut short.
    EXPECT_EQ(IniValue(path, "Connection", "HmacAlgorithms"), "hmac-sha1,hmac-md5");
    EXPECT_EQ(IniValue(path, "Connection", "ConnectionTimeout"), "30");
    EXPECT_EQ(IniValue(path, "Connection", "SocksPortNumber"), "1080");
  }
}

TEST_F(ProfileImportModelTest, BothStoreModesListTheSameBookButCutOverlongTextsDifferently) {
  for (int mode : {kLegacyModeRegistry, kLegacyModeIni}) {
    // Sets up a store of the given mode for this round only; the texts below are the same for
    // both, so any difference in the listing comes from the mode.
    kvtest::LegacyStoreTree tree(mode);
    SCOPED_TRACE(tree.mode_name());
    ASSERT_TRUE(tree.WriteTexts({
        {"AddressBook", "Defaults", "_Entries", "2"},
        {"AddressBook", "Defaults", "HostAddress", "default.host"},
        {"AddressBook", "Index", "long", "#"},
        {"AddressBook", "Index", "web", "#"},
        {"AddressBook", "long", "HostAddress", std::string(51, 'h')},
        {"AddressBook", "long", "Port", "22"},
        {"AddressBook", "long", "SecurityType", "3"},
        {"AddressBook", "web", "HostAddress", "127.0.0.1"},
        {"AddressBook", "web", "UserID", "kvtest"},
        {"AddressBook", "web", "Password", kBookPassword},
        {"AddressBook", "web", "Port", "2222"},
        {"AddressBook", "web", "SecurityType", "3"},
        {"KVFTP.INI", "SSH", "SSHCiphers", "3des"},
    }));
    ProfileImportModel model;
    ASSERT_TRUE(model.List());
    ASSERT_EQ(model.keys(), (std::vector<std::string>{"long", "web"}));
    // The registry turns a text that does not fit away; the INI files cut it.
    EXPECT_EQ(model.lines()[0],
              "long (sftp2 @" + (tree.registry() ? "default.host" : std::string(50, 'h')) + ":22)");
    EXPECT_EQ(model.lines()[1], "web (sftp2 kvtest@127.0.0.1:2222)");
    TempDir user;
    // Index 1 is "web", the entry that reads the same in both modes.
    const std::string path = model.Import(1, user.path());
    EXPECT_EQ(IniValue(path, "Connection", "HostName"), "127.0.0.1");
    EXPECT_EQ(IniValue(path, "Connection", "Ciphers"), "3des");
    EXPECT_EQ(ReadTextFile(path).find(kBookPassword), std::string::npos);
  }
}

// Beyond the old client's 999 records (each record's read loads the whole
// Index again, so the size is kept to what shows that).
TEST_F(ProfileImportModelTest, AnIndexBeyondTheOldLimitIsListedWhole) {
  // A stale count, and one values file with every name (written at once).
  ASSERT_TRUE(tree_->Write({EntryCount(12)}));
  // The file is put together by hand: each value is a 5-byte name and 2 bytes of data, "#" and its
  // NUL. Counting from 1000 keeps the names at 5 bytes, as the lengths demand, and makes their
  // text order the numeric one. The NUL is added as a character, since inside a literal it would
  // end the string.
  std::string index = "KVREG1\n";
  for (int i = 0; i < 1000; i++)
    index += "1 5 2\ne" + std::to_string(1000 + i) + "\n#" + '\0' + "\n";
  ASSERT_TRUE(tree_->WriteRawValues("AddressBook\\Index", index));
  // Nothing below reads debug_, and a thousand records would fill it for nothing. SetUp raises the
  // level again for the next test.
  ssh_debug_set_global_level(0);
  ProfileImportModel model;
  ASSERT_TRUE(model.List());
  // The stored count says 12; the listing goes by the Index and not by that number.
  ASSERT_EQ(model.keys().size(), 1000u);
  EXPECT_EQ(model.keys().front(), "e1000");
  EXPECT_EQ(model.keys().back(), "e1999");
  // No records: each reads as the defaults.
  EXPECT_EQ(model.lines().back(), "e1999 (ftp @:0) (will be changed to sftp2)");
}

TEST_F(ProfileImportModelTest, NoPasswordReachesAProfileTheGlobalFileTheListOrTheDebugOutput) {
  // The password is placed in the records and in Defaults, from which missing fields are filled,
  // and the firewall's is stored scrambled. The second entry takes the conversion path: anonymous
  // FTP on port 21, with publickey in its method list.
  Book({kGood, {"web", "127.0.0.1", "kvtest", 1, 21, 1, 1}},
       {LegacyText("KVFTP.INI\\Firewall", "Password", kFirewallPasswordScrambled),
        LegacyText("KVFTP.INI\\Firewall", "UserID", "fwuser"),
        LegacyText("AddressBook\\Defaults", "Password", kBookPassword)});
  const std::string global = "[Connection]\nIncludeGlobalSettings=No\n";
  WriteTextFile(user_.file("global.dat"), global);
  {
    // The block ends the model's life before the check that the firewall password is gone from
    // LegacySettings.
    ProfileImportModel model;
    ASSERT_TRUE(model.List());
    // The old client's firewall password was read (and unscrambled).
    EXPECT_EQ(LegacySettings().firewall_password, kFirewallPassword);
    for (size_t i = 0; i < model.keys().size(); i++)
      ASSERT_FALSE(model.Import(i, user_.path()).empty());
    // The second round finds its names taken and writes numbered files, so that path is searched
    // for passwords too.
    for (size_t i = 0; i < model.keys().size(); i++)
      ASSERT_FALSE(model.Import(i, user_.path()).empty());
    std::string shown;
    for (const std::string& line : model.lines()) shown += line + "\n";
    for (const std::string& key : model.reported_keys()) shown += ImportStructureErrorText(key);
    std::string scrambled_book = kBookPassword;
    // Works in place, hence the copy of the constant. The scrambled form is searched for as well,
    // since it would give the password away just as the clear text does.
    ScramblePassword(&scrambled_book[0]);
    const std::string places[] = {AllFiles(user_.path()), shown, debug_};
    for (const std::string& text : places) {
      for (const std::string& secret :
           {std::string(kFirewallPassword), std::string(kFirewallPasswordScrambled),
            std::string(kBookPassword), scrambled_book}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
      }
    }
    // Shows that the debug output really was recorded; with an empty string the searches above
    // would pass without proving anything.
    EXPECT_NE(debug_.find("'web'"), std::string::npos);
  }
  // Gone with the model.
  EXPECT_TRUE(LegacySettings().firewall_password.empty());
  EXPECT_EQ(Sha256(ReadTextFile(user_.file("global.dat"))), Sha256(global));
}

}  // namespace
