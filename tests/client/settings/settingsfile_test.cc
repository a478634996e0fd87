// Settings files: what "global.dat" and a profile hold after a save, what a
// load takes from them, the qualified sections of -C, window and tunnel
// entries, lists, and saves that fail part way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingscatalogue.h"
#include "platform/atomicfile.h"
#include "platform/winprofile.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/crypto/sshcipher_defaults.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using namespace setting;
using namespace setting_section;
using kvtest::ReadTextFile;
using kvtest::WriteTextFile;

// The file is read again at every call, so each check sees what is on disk at that moment and not
// an earlier state.
platform::IniDocument Parse(const std::string& path) {
  platform::IniDocument doc;
  doc.Parse(ReadTextFile(path));
  return doc;
}

bool Find(const std::string& path, const std::string& section, const std::string& key,
          std::string* value) {
  return Parse(path).Find(section, key, value);
}

// A missing key is recorded as a failure and the test goes on with an empty string. EXPECT is used
// because the ASSERT macros return without a value and cannot stand in a function that returns
// one.
std::string Value(const std::string& path, const std::string& section, const std::string& key) {
  std::string v;
  EXPECT_TRUE(Find(path, section, key, &v)) << path << " [" << section << "] " << key;
  return v;
}

int CountKeys(const std::string& path) {
  int n = 0;
  // The document is kept in a variable because, before C++23, a range-for does not keep a
  // temporary inside its range expression alive for the whole loop.
  platform::IniDocument doc = Parse(path);
  for (const std::string& line : doc.lines()) {
    // A key with nothing after the equals sign counts too; section headers and comment lines do
    // not, even if they contain one.
    if (!line.empty() && line[0] != '[' && line[0] != ';' && line.find('=') != std::string::npos)
      n++;
  }
  return n;
}

// As a set, the result ignores the order of sections and hides repeated headers, so comparisons
// are only about which names occur.
std::set<std::string> Sections(const std::string& path) {
  std::vector<std::string> names = Parse(path).SectionNames();
  return std::set<std::string>(names.begin(), names.end());
}

// Each test has its own store and its own temporary directory, and the shared store of the
// catalogue helpers is not involved. Save() and Reload() use the same two paths, so a test can
// save, change the files by hand and load again.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterDefaultSettings(&store_); }
  // The hook outlives the test that sets it. Resetting it here also covers a test that an ASSERT
  // ends early; otherwise saves in later tests would go on failing.
  void TearDown() override { platform::SetAtomicWriteHookForTesting(nullptr); }

  std::string Global() const { return dir_.file("global.dat"); }
  std::string Profile() const { return dir_.file("p.ssh"); }
  // The second argument is the directory that holds global.dat, not the path of that file. The
  // result is 0 when everything was saved.
  int Save() { return store_.Save(Profile(), dir_.path()); }
  // A fresh store with the catalogue, loaded from the files.
  std::unique_ptr<CConfigStorage> Reload(const std::string& qualifier = "") {
    auto s = std::make_unique<CConfigStorage>();
    RegisterDefaultSettings(s.get());
    // The qualifier decides which sections a load reads, so it has to be set before Load().
    s->SetSectionQualifier(qualifier);
    EXPECT_EQ(s->Load(Profile(), dir_.path()), 0);
    return s;
  }

  kvtest::TempDir dir_;
  CConfigStorage store_;
};

// Names the file that must hold the key; the test also checks that the other file lacks it.
struct FileValue {
  bool global_file;
  const char* section;
  const char* key;
  const char* value;
};

TEST_F(SettingsFileTest, NewFilesHoldTheCatalogueDefaults) {
  ASSERT_EQ(Save(), 0);
  // Every single-valued setting writes one key; empty lists write none.
  EXPECT_EQ(CountKeys(Global()), 83);
  // The catalogue has 87 global and 63 profile settings. Against 83 and 60 keys that leaves 4 and
  // 3 settings that write nothing, which are the empty lists.
  EXPECT_EQ(CountKeys(Profile()), 60);

  // Booleans are written as Yes or No and colours as three decimal numbers. An empty string still
  // gets its key, as HostName and Window1 show.
  const FileValue samples[] = {
      {false, "Connection", "IncludeGlobalSettings", "No"},
      {false, "Connection", "PortNumber", "22"},
      {false, "Connection", "HostName", ""},
      {false, "Connection", "HmacAlgorithms", "hmac-md5,hmac-sha1"},
      {false, "Connection", "Ciphers", "aes,3des,blowfish,cast,twofish,arcfour"},
      {false, "Connection", "ForwardAgent", "Yes"},
      {false, "Connection", "NoOpInterval", "30"},
      {false, "Terminal", "Kanji-In", "^[$@"},
      {false, "Terminal", "SimpleKeyboardMapFile", "default.ssm"},
      {false, "Window", "NumberOfWindows", "1"},
      {false, "Window", "Window1", ""},
      {false, "FileTransfer", "FileTransferHostType", "2"},
      {false, "Local Tunneling", "NumberOfLocalTunnels", "0"},
      {false, "Remote Tunneling", "NumberOfRemoteTunnels", "0"},
      {false, "Authentication", "PubKeyMethods", "0213456"},
      {false, "Authentication", "AuthMethods",
       "publickey,keyboard-interactive,password,gssapi-with-mic"},
      {true, "Connection", "Strict", "No"},
      {true, "Connection", "Ssh1WarningLevel", "0"},
      {true, "Terminal", "Type", "vt100"},
      {true, "Terminal", "TypeList", "vt100,vt102,vt220,vt320,xterm,xterm-color,qnx"},
      {true, "Font", "CharSet", "0"},
      {true, "Font", "Name", "Courier New"},
      {true, "Printing", "CharSet", "0"},
      {true, "Printing", "PrinterFontSize", "9"},
      {true, "Printing", "RawPrintCommand", "lp -d {printer} -o raw -t {title}"},
      {true, "Colors", "SelectionBackgroundColor", "0,0,160"},
      {true, "Colors", "DisconnectedBacgroundColor", "255,255,255"},
      {true, "FileTransfer", "DefaultDirectoryPermission Mask", "755"},
      {true, "FileTransfer", "UploadDirectory", "\\"},
      {true, "FileTransfer", "TimeFormat", "%c"},
      {true, "External Keys", "InformAboutNewKeys", "Yes"},
      {true, "PKI", "ImportDirectory", "\\"},
      {true, "Debugging", "DebuggingLevel", "4"},
      {true, "Debugging", "Clear", "Yes"},
  };
  for (const FileValue& s : samples) {
    std::string path = s.global_file ? Global() : Profile();
    std::string other = s.global_file ? Profile() : Global();
    EXPECT_EQ(Value(path, s.section, s.key), s.value) << s.key;
    std::string v;
    // Connection, Terminal, Window and FileTransfer occur in both files, so finding the section is
    // not enough and the key itself must be absent.
    EXPECT_FALSE(Find(other, s.section, s.key, &v)) << s.key << " is in the wrong file";
  }
  EXPECT_EQ(Sections(Global()),
            (std::set<std::string>{"Connection", "Terminal", "Window", "Font", "Printing",
                                   "Appearance", "Security", "LogFile", "FileTransfer",
                                   "External Keys", "Colors", "PKI", "Debugging"}));
  EXPECT_EQ(Sections(Profile()),
            (std::set<std::string>{"Connection", "Terminal", "Window", "FileTransfer",
                                   "Local Tunneling", "Remote Tunneling", "Authentication"}));
}

TEST_F(SettingsFileTest, EverySettingComesBackFromItsFile) {
  // The edits touch a string, a number, a boolean, a colour and two lists, so every stored form
  // takes part with a value that is not the default.
  store_.SetString(kHostName, "example.org");
  store_.SetInt(kPortNumber, 2022);
  store_.SetBool(kStrict, true);
  store_.SetColor(kTextColor, 10, 20, 30);
  store_.ListAdd(kFolderHistory, "/srv");
  store_.ListAdd(kFolderHistory, "/home");
  // This value contains equals signs itself, so a load must split the line at the first one and
  // leave the rest alone.
  store_.ListAdd(kProviders, "PKCS #11=/usr/lib/p11.so=1");
  ASSERT_EQ(Save(), 0);

  std::unique_ptr<CConfigStorage> loaded = Reload();
  // The loop below walks the ids of the saved store and would not notice an extra setting in the
  // loaded one; comparing the counts does.
  ASSERT_EQ(loaded->GetSettingCount(), store_.GetSettingCount());
  for (uint16_t id : store_.GetIds()) {
    CConfigItem* item = loaded->FindItem(id);
    ASSERT_NE(item, nullptr) << id;
    EXPECT_EQ(item->Equals(*store_.FindItem(id)), 1) << "setting " << id;
  }
}

TEST_F(SettingsFileTest, QualifiedStoreUsesQualifiedSections) {
  // The qualifier is added to each section name after a blank, giving "Connection work", in
  // global.dat as well as in the profile.
  store_.SetSectionQualifier("work");
  ASSERT_EQ(Save(), 0);
  EXPECT_EQ(Sections(Profile()).count("Connection work"), 1u);
  EXPECT_EQ(Sections(Profile()).count("Connection"), 0u);
  EXPECT_EQ(Value(Global(), "Colors work", "TextColor"), "0,0,0");

  // Both forms of the section carry a port, so the value read shows which one was used: 3022 with
  // the qualifier and 2022 without it.
  WriteTextFile(Profile(),
                "[Connection]\r\nPortNumber=2022\r\n"
                "[Connection work]\r\nPortNumber=3022\r\n"
                "[Local Tunneling work]\r\nNumberOfLocalTunnels=1\r\n"
                "Forward1=[v2]:tcp:8080:db:5432::\r\n");
  std::unique_ptr<CConfigStorage> work = Reload("work");
  EXPECT_EQ(work->GetInt(kPortNumber), 3022);
  std::string host;
  // The tunnel entries and their count come from the qualified section too, not just the plain
  // settings.
  EXPECT_EQ(work->ReadTunnelSetting(true, 0, nullptr, nullptr, &host, nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(host, "db");
  EXPECT_EQ(Reload()->GetInt(kPortNumber), 2022);

  WriteTextFile(Profile(), "[Connection]\r\nPortNumber=2022\r\n");
  // The store falls back to the catalogue default of 22 and not to the 2022 in the file.
  EXPECT_EQ(Reload("work")->GetInt(kPortNumber), 22) << "the unqualified section is not read";
}

TEST_F(SettingsFileTest, LoadingKeepsWhatTheFilesLack) {
  const std::string a = dir_.file("a.ssh"), b = dir_.file("b.ssh");
  WriteTextFile(a, "[Connection]\r\nHostName=a.example\r\nUserName=ann\r\nPortNumber=1\r\n");
  WriteTextFile(b, "[Connection]\r\nHostName=\r\nPortNumber=2\r\nStrict=Yes\r\n");
  WriteTextFile(Global(), "[Connection]\r\nStrict=No\r\n");
  // Set to true so that the last check on this flag means something: neither profile contains the
  // key, yet it ends up false. Unlike UserName, this flag is not carried over a load.
  store_.SetBool(kIncludeGlobalSettings, true);
  store_.Load(a, dir_.path());
  // The second load goes on top of the first. UserName is absent from b.ssh and stays "ann", while
  // the port changes from 1 to 2.
  store_.Load(b, dir_.path());
  EXPECT_EQ(store_.GetCString(kHostName), "a.example") << "an empty value counts as absent";
  EXPECT_EQ(store_.GetCString(kUserName), "ann");
  EXPECT_EQ(store_.GetInt(kPortNumber), 2);
  EXPECT_TRUE(store_.GetBool(kStrict)) << "a profile overrides global.dat";
  EXPECT_FALSE(store_.GetBool(kIncludeGlobalSettings));
  // A profile that does not exist takes nothing away; the port from the previous load is still
  // there.
  store_.Load(dir_.file("missing.ssh"), dir_.path());
  EXPECT_EQ(store_.GetInt(kPortNumber), 2);
}

struct WindowCountCase {
  const char* count_line;
  int entries;
  int expected;
};

TEST_F(SettingsFileTest, WindowCountFollowsTheEntriesPresent) {
  // The result is the smaller of the stated count and the entries found, but at least 1: a count
  // of 3 with two entries gives 2, and with none gives 1. Without a count line the result is 1
  // however many entries follow. The same store serves all rows, so the fourth one also shows that
  // the 2 of the row before does not linger.
  const WindowCountCase cases[] = {
      {"NumberOfWindows=3\r\n", 2, 2}, {"NumberOfWindows=3\r\n", 0, 1},
      {"NumberOfWindows=2\r\n", 3, 2}, {"", 3, 1},
      {"NumberOfWindows=3\r\n", 3, 3},
  };
  for (const WindowCountCase& c : cases) {
    std::string text = std::string("[Window]\r\n") + c.count_line;
    for (int i = 1; i <= c.entries; i++) {
      // Entry i has i as its left position, so the value read back tells which entry it came from.
      text += "Window" + std::to_string(i) + "=T " + std::to_string(i) + " 0 80 25\r\n";
    }
    WriteTextFile(Profile(), text);
    store_.Load(Profile(), dir_.path());
    EXPECT_EQ(store_.GetInt(kNumberOfWindows), c.expected) << text;
    // This is the id right after the last entry kept; with an expected count of 2 it belongs to
    // Window3.
    EXPECT_EQ(store_.HasSetting(kFirstWindowEntry + c.expected), false)
        << "entries beyond the count are gone: " << text;
    int kind = -1, left = -1;
    // With no entries the count is still 1, but there is no text to parse, so nothing is read.
    if (c.entries > 0) {
      EXPECT_EQ(store_.ReadWindowEntry(c.expected - 1, &kind, &left, nullptr, nullptr, nullptr),
                1);
      EXPECT_EQ(left, c.expected);
    }
  }
}

TEST_F(SettingsFileTest, AtMost44TunnelsOfADirectionAreLoaded) {
  std::string text = "[Local Tunneling]\r\nNumberOfLocalTunnels=50\r\n";
  for (int i = 1; i <= 50; i++) {
    // The listening port is 1000 plus the entry number, so 1044 at index 43 below proves that the
    // first 44 entries were kept in order.
    text += "Forward" + std::to_string(i) + "=" + std::to_string(1000 + i) + ":h:22\r\n";
  }
  text += "[Remote Tunneling]\r\nNumberOfRemoteTunnels=2\r\nForward1=2222:localhost:22\r\n";
  WriteTextFile(Profile(), text);
  store_.Load(Profile(), dir_.path());
  EXPECT_EQ(store_.GetInt(kNumberOfLocalTunnels), 44);
  EXPECT_FALSE(store_.HasSetting(kFirstLocalTunnel + 44));
  EXPECT_EQ(store_.GetInt(kNumberOfRemoteTunnels), 1) << "Forward2 is missing";
  std::string listen;
  EXPECT_EQ(store_.ReadTunnelSetting(true, 43, nullptr, &listen, nullptr, nullptr, nullptr,
                                     nullptr),
            1);
  EXPECT_EQ(listen, "1044");
  // Index 44 would be the 45th tunnel and lies past the reduced count, although the file had a
  // line for it.
  EXPECT_EQ(store_.ReadTunnelSetting(true, 44, nullptr, &listen, nullptr, nullptr, nullptr,
                                     nullptr),
            0);

  // Reading a file without tunnels drops them all.
  WriteTextFile(Profile(), "[Connection]\r\nPortNumber=22\r\n");
  store_.Load(Profile(), dir_.path());
  // Tunnels differ from plain settings here, which keep their old value when a profile lacks them.
  EXPECT_EQ(store_.GetInt(kNumberOfLocalTunnels), 0);
  EXPECT_FALSE(store_.HasSetting(kFirstLocalTunnel));
}

TEST_F(SettingsFileTest, ListEntriesAreNumberedAndEndAtTheFirstGap) {
  WriteTextFile(Profile(),
                "[FileTransfer]\r\nFolderHistory_0=/old0\r\nFolderHistory_3=/old3\r\n"
                "FolderHistory_5=/stale\r\n");
  for (const char* f : {"/a", "/b", "/c"}) store_.ListAdd(kFolderHistory, f);
  // Saving three entries writes numbers 0 to 2 and removes number 3, the first one past the end.
  // That one removal is enough to end the list, because a load stops at the first missing number;
  // "FolderHistory_5" may stay in the file without being read.
  ASSERT_EQ(Save(), 0);
  EXPECT_EQ(Value(Profile(), "FileTransfer", "FolderHistory_0"), "/a");
  EXPECT_EQ(Value(Profile(), "FileTransfer", "FolderHistory_2"), "/c");
  std::string v;
  EXPECT_FALSE(Find(Profile(), "FileTransfer", "FolderHistory_3", &v)) << "one past the end goes";
  EXPECT_EQ(Value(Profile(), "FileTransfer", "FolderHistory_5"), "/stale");
  std::unique_ptr<CConfigStorage> loaded = Reload();
  EXPECT_EQ(loaded->ListGetCount(kFolderHistory), 3) << "the stale entry is not read back";

  // A profile without entries leaves a list as it was; reading the global
  // file empties every list first.
  CConfigStorage s;
  RegisterDefaultSettings(&s);
  s.ListAdd(kFileTransferLocalHistory, "/x");
  s.ListAdd(kFolderHistory, "/y");
  WriteTextFile(Profile(), "[Connection]\r\nPortNumber=22\r\n");
  // ReadFile() handles one file, and its second argument says whether that is the global one.
  // Load() would not do here: global.dat exists since the save above, and reading it would empty
  // the lists before the profile is looked at.
  s.ReadFile(Profile(), false);
  EXPECT_EQ(s.ListGetCount(kFileTransferLocalHistory), 1);
  EXPECT_EQ(s.ListGetCount(kFolderHistory), 1);
  WriteTextFile(Global(), "[Connection]\r\nStrict=No\r\n");
  s.ReadFile(Global(), true);
  EXPECT_EQ(s.ListGetCount(kFileTransferLocalHistory), 0);
  // The folder history is stored in the profile, yet reading global.dat empties it as well. The
  // order therefore matters: the global file has to be read first, or it would wipe the entries
  // just taken from the profile.
  EXPECT_EQ(s.ListGetCount(kFolderHistory), 0);
}

TEST_F(SettingsFileTest, TunnelAndWindowEntriesRoundTripWithEscaping) {
  ASSERT_EQ(store_.WriteTunnelSetting(true, "tcp", "8080", "host", "80", "C:\\a:b", "x\\y"), 1);
  // A remote tunnel has no application field. The text "ignored" is accepted but not stored, and
  // it reads back as empty below.
  ASSERT_EQ(store_.WriteTunnelSetting(false, "ftp", "2121", "files", "21", "ignored", "my:name"),
            1);
  // Window entries are added by id, so the count has to be set by hand as well; entries beyond the
  // count are not readable.
  store_.AddString(kWindow, kFirstWindowEntry, "T 1 2 640 480", false);
  store_.AddString(kWindow, kFirstWindowEntry + 1, "U 10 20 300 200", false);
  store_.SetInt(kNumberOfWindows, 2);
  ASSERT_EQ(Save(), 0);
  // In the local form a backslash is put before each colon and backslash of the last two fields:
  // C:\a:b is stored as C\:\\a\:b. The remote form has another order, with the protocol after the
  // port, and its name is written as it is, since the last field takes the rest of the line,
  // colons included.
  EXPECT_EQ(Value(Profile(), "Local Tunneling", "Forward1"),
            "[v2]:tcp:8080:host:80:C\\:\\\\a\\:b:x\\\\y");
  EXPECT_EQ(Value(Profile(), "Remote Tunneling", "Forward1"), "[v2]:2121:files:21:ftp:my:name");
  EXPECT_EQ(Value(Profile(), "Window", "Window2"), "U 10 20 300 200");

  std::unique_ptr<CConfigStorage> loaded = Reload();
  std::string proto, listen, host, port, app, name;
  ASSERT_EQ(loaded->ReadTunnelSetting(true, 0, &proto, &listen, &host, &port, &app, &name), 1);
  EXPECT_EQ(std::vector<std::string>({proto, listen, host, port, app, name}),
            std::vector<std::string>({"tcp", "8080", "host", "80", "C:\\a:b", "x\\y"}));
  ASSERT_EQ(loaded->ReadTunnelSetting(false, 0, &proto, &listen, &host, &port, &app, &name), 1);
  EXPECT_EQ(std::vector<std::string>({proto, listen, host, port, app, name}),
            std::vector<std::string>({"ftp", "2121", "files", "21", "", "my:name"}));
  int kind, left, top, width, height;
  ASSERT_EQ(loaded->ReadWindowEntry(1, &kind, &left, &top, &width, &height), 1);
  EXPECT_EQ(std::vector<int>({kind, left, top, width, height}),
            std::vector<int>({2, 10, 20, 300, 200}));
  // Two windows were saved, so index 2 is the first one past the count.
  EXPECT_EQ(loaded->ReadWindowEntry(2, &kind, &left, &top, &width, &height), 0);
}

// The tunnel dialog takes 256 characters of host, application and name;
// a tunnel that long (escaped, in characters of several bytes) comes back
// whole, in the store and from the file.
TEST_F(SettingsFileTest, TunnelsAsLongAsTheDialogAllowsComeBackWhole) {
  std::string host(256, 'h');
  // Each text has 256 characters but needs more bytes in the file: the host 256, the application
  // 64 * 7 = 448 with its escapes, and the name 256 * 3 = 768. That is 1472 bytes before the ports
  // and separators, so a buffer sized by characters would cut the entry.
  std::string app, name;
  for (int i = 0; i < 64; ++i) app += "\xc3\xa9:\\/";    // 4 characters, 2 of them escaped
  for (int i = 0; i < 256; ++i) name += "\xe2\x82\xac";  // three bytes each
  for (bool local : {true, false}) {
    SCOPED_TRACE(local ? "local" : "remote");
    CConfigStorage store;
    RegisterDefaultSettings(&store);
    ASSERT_EQ(store.WriteTunnelSetting(local, "tcp", "65535", host.c_str(), "65535", app.c_str(),
                                       name.c_str()),
              1);
    std::string proto, listen, h, port, a, n;
    // Read once before saving and once after loading, so a failure shows whether the entry was
    // damaged in the store or on the way through the file.
    ASSERT_EQ(store.ReadTunnelSetting(local, 0, &proto, &listen, &h, &port, &a, &n), 1);
    EXPECT_EQ(h, host);
    EXPECT_EQ(a, local ? app : "");
    EXPECT_EQ(n, name);
    ASSERT_EQ(store.Save(Profile(), dir_.path()), 0);
    std::unique_ptr<CConfigStorage> loaded = Reload();
    ASSERT_EQ(loaded->ReadTunnelSetting(local, 0, &proto, &listen, &h, &port, &a, &n), 1);
    EXPECT_EQ(std::vector<std::string>({proto, listen, h, port, a, n}),
              std::vector<std::string>({"tcp", "65535", host, "65535", local ? app : "", name}));
  }
}

// The limit of 44 holds for tunnels added in memory as well as for those loaded. The refused call
// returns 0 and leaves the count alone, so the file never announces more entries than can be read.
TEST_F(SettingsFileTest, AFortyFifthTunnelIsRefused) {
  for (int i = 0; i < 44; i++) {
    ASSERT_EQ(store_.WriteTunnelSetting(false, "tcp", "2000", "h", "22", "", ""), 1) << i;
  }
  EXPECT_EQ(store_.WriteTunnelSetting(false, "tcp", "2000", "h", "22", "", ""), 0);
  EXPECT_EQ(store_.GetInt(kNumberOfRemoteTunnels), 44);
  ASSERT_EQ(Save(), 0);
  EXPECT_EQ(Reload()->GetInt(kNumberOfRemoteTunnels), 44);
}

TEST_F(SettingsFileTest, ProfileKeepsForeignLinesGlobalFileDoesNot) {
  // A save merges into an existing profile but builds global.dat anew from the store, so only the
  // profile can keep comments, unknown keys and unknown sections.
  WriteTextFile(Profile(),
                "; my notes\r\n[Connection]\r\nCustomKey=1\r\nPortNumber=1\r\n"
                "; about Other\r\n[Other]\r\nx=y\r\n");
  WriteTextFile(Global(), "; old\r\n[Connection]\r\nUnknownKey=1\r\n[Gone]\r\nz=1\r\n");
  ASSERT_EQ(Save(), 0);

  std::string profile = ReadTextFile(Profile());
  size_t notes = profile.find("; my notes\r\n[Connection]\r\n");
  // CustomKey is still directly followed by PortNumber, now 22: a known key is changed where it
  // stands instead of being moved or added at the end.
  size_t custom = profile.find("CustomKey=1\r\nPortNumber=22\r\n");
  size_t other = profile.find("; about Other\r\n[Other]\r\nx=y\r\n");
  EXPECT_NE(notes, std::string::npos) << profile;
  EXPECT_NE(custom, std::string::npos) << profile;
  EXPECT_NE(other, std::string::npos) << profile;
  EXPECT_LT(notes, custom);
  EXPECT_LT(custom, other);

  std::string global = ReadTextFile(Global());
  EXPECT_EQ(global.find("; old"), std::string::npos);
  EXPECT_EQ(global.find("UnknownKey"), std::string::npos);
  EXPECT_EQ(Sections(Global()).count("Gone"), 0u);
  // The same count as for a brand-new global.dat, so nothing of the old content is left.
  EXPECT_EQ(CountKeys(Global()), 83);
}

TEST_F(SettingsFileTest, AFailedReplacementLeavesTheOldFilesAndReportsFailure) {
  const std::string old_profile = "[Connection]\r\nPortNumber=1\r\n; note\r\n";
  const std::string old_global = "[Connection]\r\nStrict=Yes\r\n";
  WriteTextFile(Profile(), old_profile);
  WriteTextFile(Global(), old_global);
  // Differs from the port in the old profile, so an unwanted replacement would change the text,
  // and the successful save at the end can be recognised.
  store_.SetInt(kPortNumber, 2);

  // Returning false makes the replacement of the target fail, here for both files.
  platform::SetAtomicWriteHookForTesting([](const std::string&, const std::string&) {
    return false;
  });
  std::vector<std::string> lines;
  // The callback has no captures, so the vector reaches it through the context pointer. The module
  // may be null, which is checked before it is turned into a string.
  ssh_debug_register_callback(
      [](const SshDebugMessage* m, void* context) {
        if (m->module && std::string(m->module) == "winConfigStorage")
          static_cast<std::vector<std::string>*>(context)->push_back(m->text);
      },
      &lines);
  EXPECT_NE(Save(), 0);
  // The callback holds a pointer to the local vector, so it has to be removed before that goes out
  // of scope. The save above is checked with EXPECT and not ASSERT so that this line is reached
  // even on a wrong result.
  ssh_debug_register_callback(nullptr, nullptr);
  EXPECT_EQ(ReadTextFile(Profile()), old_profile);
  EXPECT_EQ(ReadTextFile(Global()), old_global);
  // An ASSERT, since the next checks index the lines. They also fix the order: global.dat is tried
  // first, and its failure does not stop the attempt on the profile.
  ASSERT_EQ(lines.size(), 2u) << "one line per file that was not saved";
  EXPECT_NE(lines[0].find("global.dat"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(Profile()), std::string::npos) << lines[1];

  // Only the profile fails: global.dat is replaced, the save still fails.
  platform::SetAtomicWriteHookForTesting([](const std::string&, const std::string& target) {
    // Fails only for targets that end in ".ssh": "p.ssh" gives false and "global.dat" gives true.
    // The length test comes first because size() - 4 would wrap around for a shorter path.
    return target.size() < 5 || target.compare(target.size() - 4, 4, ".ssh") != 0;
  });
  EXPECT_NE(Save(), 0);
  EXPECT_EQ(ReadTextFile(Profile()), old_profile);
  // The old file said Yes and the store holds the default No, so this shows that global.dat really
  // was replaced.
  EXPECT_EQ(Value(Global(), "Connection", "Strict"), "No");

  platform::SetAtomicWriteHookForTesting(nullptr);
  // A failed save loses nothing in the store; once the hook is gone, the same values are written.
  EXPECT_EQ(Save(), 0);
  EXPECT_EQ(Value(Profile(), "Connection", "PortNumber"), "2");
}

TEST_F(SettingsFileTest, NewFilesArePrivateAndLinkedProfilesStayLinked) {
  const std::string real = dir_.file("real.ssh");
  WriteTextFile(real, "[Connection]\r\nPortNumber=1\r\n", 0644);
  ASSERT_EQ(symlink(real.c_str(), Profile().c_str()), 0);
  ASSERT_EQ(Save(), 0);
  struct stat st;
  // lstat() looks at the link itself, while stat() below follows it to the real file.
  ASSERT_EQ(lstat(Profile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is kept and its target rewritten";
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "an existing file keeps its mode";
  EXPECT_EQ(Value(real, "Connection", "PortNumber"), "22");
  ASSERT_EQ(stat(Global().c_str(), &st), 0);
  // There was no global.dat before this save, so this is the mode given to a new file, readable
  // and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsFileTest, OnlyAbsoluteProfilePathsAreWritten) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Working inside the temporary directory means that a relative path, if it were written after
  // all, would land where the access() check looks for it.
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  EXPECT_NE(store_.Save("relative.ssh", dir_.path()), 0);
  EXPECT_NE(access(dir_.file("relative.ssh").c_str(), F_OK), 0);
  EXPECT_EQ(access(Global().c_str(), F_OK), 0) << "global.dat is still written";
  // The working directory belongs to the whole process, so it must be put back for the tests that
  // follow. The checks in between are EXPECTs, so a failure there does not skip this step.
  ASSERT_EQ(chdir(cwd), 0);
  // An absolute path is not sufficient: missing parent directories are not created, and the save
  // reports failure.
  EXPECT_NE(store_.Save(dir_.file("no/such/dir.ssh"), dir_.path()), 0);
}

TEST_F(SettingsFileTest, IncludedGlobalSettingsGoToTheProfileOnly) {
  // Strict is Yes here and No in the store, so any write to global.dat would change its text.
  const std::string old_global = "[Connection]\r\nStrict=Yes\r\n";
  WriteTextFile(Global(), old_global);
  store_.SetBool(kIncludeGlobalSettings, true);
  ASSERT_EQ(Save(), 0);
  EXPECT_EQ(ReadTextFile(Global()), old_global);
  EXPECT_EQ(Value(Profile(), "Connection", "Strict"), "No");
  EXPECT_EQ(Value(Profile(), "Connection", "IncludeGlobalSettings"), "Yes");
  // All keys are now in one file: 60 of the profile and 83 of global.dat make 143.
  EXPECT_EQ(CountKeys(Profile()), 143);
}

TEST_F(SettingsFileTest, AStoreWithoutTheIncludeFlagNeverTouchesGlobalDat) {
  // This store is not filled from the catalogue, so it has no include setting at all, neither true
  // nor false.
  CConfigStorage import;
  import.AddInt(kConnection, kPortNumber, 2200, false);
  import.AddColor(kColors, kTextColor, 1, 2, 3, true);
  ASSERT_EQ(import.Save(Profile(), dir_.path()), 0);
  EXPECT_NE(access(Global().c_str(), F_OK), 0);
  EXPECT_EQ(Value(Profile(), "Connection", "PortNumber"), "2200");
  // Just the port is written. The colour is marked as global and goes to neither file.
  EXPECT_EQ(CountKeys(Profile()), 1);
}

TEST_F(SettingsFileTest, SavingAndLoadingClearTheModifiedMark) {
  CConfig edited(store_);
  edited.SetInt(kPortNumber, 2);
  // Assigning a changed copy is what raises the mark. The ASSERT after it makes sure the mark was
  // set, so that finding it cleared later proves something.
  store_.AssignFrom(&edited);
  ASSERT_TRUE(store_.IsModified());
  ASSERT_EQ(Save(), 0);
  EXPECT_FALSE(store_.IsModified());

  CConfig edited2(store_);
  edited2.SetInt(kPortNumber, 3);
  store_.AssignFrom(&edited2);
  ASSERT_TRUE(store_.IsModified());
  // The load replaces the edited port 3 by the 2 in the file, and the store counts as unmodified
  // again.
  store_.Load(Profile(), dir_.path());
  EXPECT_FALSE(store_.IsModified());
}

TEST_F(SettingsFileTest, LineBreaksInValuesCannotAddKeys) {
  // Written as it stands, this value would spread over three lines and bring its own section and
  // port. The reload must still give 22, and the host must come back without line breaks; what
  // takes their place is left open.
  store_.SetString(kHostName, "evil\r\n[Connection]\r\nPortNumber=1");
  ASSERT_EQ(Save(), 0);
  std::unique_ptr<CConfigStorage> loaded = Reload();
  EXPECT_EQ(loaded->GetInt(kPortNumber), 22);
  std::string host = loaded->GetCString(kHostName);
  EXPECT_EQ(host.find_first_of("\r\n"), std::string::npos) << host;
}

// ---------------------------------------------------------------- entry forms

struct TunnelCase {
  // Picks the grammar as well as the id range: local entries put the protocol first and have an
  // application, while remote entries put it after the port and have none.
  bool local;
  const char* entry;
  // The expected result of the read; when it is 0 the fields are not compared.
  int valid;
  const char* fields[6];  // protocol, listen, host, port, application, name
};

TEST(TunnelEntryTest, StoredFormsParse) {
  // Without "[v2]" the protocol may be missing and is then tcp. In "8080:host:80:C:\tools\app.exe"
  // the colon after the drive letter stays in the application, while in "app:My tunnel" the colon
  // starts the name. With "[v2]" the local form undoes the escapes, and a single backslash at the
  // end is dropped. Ports of zero, with letters or left empty make the entry invalid. A remote
  // name keeps its colons, as in "Files: all".
  const TunnelCase cases[] = {
      {true, "8080:host:80:C:\\tools\\app.exe", 1,
       {"tcp", "8080", "host", "80", "C:\\tools\\app.exe", ""}},
      {true, "8080:host:80:app:My tunnel", 1, {"tcp", "8080", "host", "80", "app", "My tunnel"}},
      {true, "8080:host:80", 1, {"tcp", "8080", "host", "80", "", ""}},
      {true, "ftp:21:files:21:run", 1, {"ftp", "21", "files", "21", "run", ""}},
      {true, "[v2]:tcp:8080:host:80:C\\:\\\\a\\:b:x\\\\y", 1,
       {"tcp", "8080", "host", "80", "C:\\a:b", "x\\y"}},
      {true, "[v2]:socks:1080:any:1:ab\\", 1, {"socks", "1080", "any", "1", "ab", ""}},
      {true, "0:host:80", 0, {}},
      {true, "8080:host:http", 0, {}},
      {true, "8080:host:0", 0, {}},
      {true, ":host:80", 0, {}},
      {true, "", 0, {}},
      {false, "2222:localhost:22", 1, {"tcp", "2222", "localhost", "22", "", ""}},
      {false, "2222:localhost:22:ftp:Files: all", 1,
       {"ftp", "2222", "localhost", "22", "", "Files: all"}},
      {false, "[v2]:2222:localhost:22:tcp:my:name", 1,
       {"tcp", "2222", "localhost", "22", "", "my:name"}},
      {false, "abc:localhost:22", 0, {}},
      {false, "2222:localhost:", 0, {}},
  };
  for (const TunnelCase& c : cases) {
    CConfig store;
    int count_id = c.local ? kNumberOfLocalTunnels : kNumberOfRemoteTunnels;
    // A read needs both the count and the entry, since the index is checked against the count. The
    // section given here is not the one used in files, which makes no difference to a read that
    // goes by id.
    store.AddInt(kConnection, count_id, 1, false);
    store.AddString(kConnection, c.local ? kFirstLocalTunnel : kFirstRemoteTunnel, c.entry, false);
    std::string f[6];
    ASSERT_EQ(store.ReadTunnelSetting(c.local, 0, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]),
              c.valid)
        << c.entry;
    if (!c.valid) continue;
    for (int i = 0; i < 6; i++) EXPECT_EQ(f[i], c.fields[i]) << c.entry << " field " << i;
    EXPECT_EQ(store.ReadTunnelSetting(c.local, 1, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]), 0)
        << "past the count";
  }
}

// The kind is stored as a letter and read as a number; the four numbers after it are position and
// size.
struct WindowCase {
  const char* entry;
  int valid;
  int values[5];  // kind, left, top, width, height
};

TEST(WindowEntryTest, StoredFormsParse) {
  // T gives 0, F gives 1 and U gives 2. An entry without a letter counts as 0 and an unknown
  // letter as 1. All four numbers are required. A negative left position is accepted, as is a
  // height of 0, but a height of -1 makes the entry invalid.
  const WindowCase cases[] = {
      {"U 10 20 300 200", 1, {2, 10, 20, 300, 200}},
      {"10 20 300 200", 1, {0, 10, 20, 300, 200}},
      {"F -4 0 800 600", 1, {1, -4, 0, 800, 600}},
      {"X 1 2 3 4", 1, {1, 1, 2, 3, 4}},
      {"T 1 2 3 0", 1, {0, 1, 2, 3, 0}},
      {"F 10 20 300", 0, {}},
      {"T 1 2 3 -1", 0, {}},
      {"", 0, {}},
      {"U", 0, {}},
  };
  for (const WindowCase& c : cases) {
    CConfig store;
    store.AddInt(kWindow, kNumberOfWindows, 1, false);
    store.AddString(kWindow, kFirstWindowEntry, c.entry, false);
    // No case expects -9, so a value that was not written stands out.
    int v[5] = {-9, -9, -9, -9, -9};
    ASSERT_EQ(store.ReadWindowEntry(0, &v[0], &v[1], &v[2], &v[3], &v[4]), c.valid) << c.entry;
    if (c.valid) {
      EXPECT_EQ(std::vector<int>(v, v + 5), std::vector<int>(c.values, c.values + 5)) << c.entry;
    }
    // The count is 1, so index 1 is refused whether or not the entry itself was valid.
    EXPECT_EQ(store.ReadWindowEntry(1, &v[0], &v[1], &v[2], &v[3], &v[4]), 0);
  }
}

}  // namespace
