// The command line: what each form of arguments records, what start-up
// makes of the modes, the overrides written into the settings, and the
// debug lines the parser leaves.
#include "client/shell/cmdline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/session/externalkeys.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "qsh32/core/sshdebug.h"
#include "tests/fixtures/test_sshd.h"

namespace {

// Follows command-line arguments from raw words to the decision to connect. Parse turns a word
// list into a CommandLine by calling ParseCommandLine and then SettleStartupModes, and the tests
// work from that record. The table compares its fields, the store fixture carries it on into a
// CConfigStorage and DecideStartupConnect, and the debug fixture collects the lines written while
// Parse runs. Bare profile names are expected under kBase, those with a folder part under the
// current directory.
const char kBase[] = "/home/someone/.kv";

// Gives an empty string when getcwd fails, for instance because the path does not fit in the
// buffer; the relative-path case would then expect "/sub/work.ssh".
std::string CurrentDirectory() {
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) ? cwd : "";
}

// Parses argv (the program name is put in front) and settles the modes as
// start-up does.
CommandLine Parse(const std::vector<std::string>& args, int* parsed_count = nullptr) {
  // The strings must outlive both calls below, because argv only points into them. The vector is
  // filled before the first pointer is taken, since growing it later could move the strings.
  std::vector<std::string> words = {"tarnwick"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  // Ends the vector as the C convention for argv asks; words.size() does not count it.
  argv.push_back(nullptr);
  CommandLine result;
  int count = ParseCommandLine(static_cast<int>(words.size()), argv.data(), kBase, &result);
  if (parsed_count) *parsed_count = count;
  // Needs the record already filled, and the word count with the program name in it. The table
  // shows the effect: "/F" as the only argument means file-transfer mode, while after "-r" it
  // stays a profile path.
  SettleStartupModes(static_cast<int>(words.size()), &result);
  return result;
}

// One row of the table: the arguments after the program name, then what the settled record must
// hold. Rows are filled by position, so a new field has to be added to each row in the same place.
struct Case {
  const char* name;
  std::vector<std::string> args;
  // Counts options, not words: "-h a" is 1, the cluster "-fr" is 2, and a profile or a "/f" adds
  // nothing.
  int count;
  std::string host, user;
  // 0 stands both for no port given and for a rejected one: 65535 is kept, while 65536, "22x" and
  // "-5" all give 0.
  int port;
  bool file_transfer, tunnel, reset;
  std::string qualifier;  // "-" for none
  std::string profile;
  // True in the table as soon as there is an option, even an unknown or incomplete one, or a
  // profile path; false for no arguments and for a lone "/f" or "/t".
  bool names_connection;
};
// Prints as its name in failures.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Must stay above kCases, as must kCwd: these objects are initialised in the order they stand in,
// and the table copies both strings.
const std::string kNone = "-";
// Taken once before the tests run, so the relative-path case holds only while no test changes the
// working directory.
const std::string kCwd = CurrentDirectory();

// In these rows a mode survives only beside at most one option. "-f /t" counts 1 and keeps both
// modes, "-fr" counts 2 and keeps neither, and in "-h a -u b /f" the two options cancel the "/f".
const Case kCases[] = {
    {"no arguments", {}, 0, "", "", 0, false, false, false, kNone, "", false},
    {"host", {"-h", "example.org"}, 1, "example.org", "", 0, false, false, false, kNone, "", true},
    {"host glued to its letter", {"-hexample.org"}, 1, "example.org", "", 0, false, false, false,
     kNone, "", true},
    {"host without argument", {"-h"}, 1, "", "", 0, false, false, false, kNone, "", true},
    {"user without argument", {"-u"}, 1, "", "", 0, false, false, false, kNone, "", true},
    {"port without argument", {"-p"}, 1, "", "", 0, false, false, false, kNone, "", true},
    {"unknown letter", {"-x"}, 1, "", "", 0, false, false, false, kNone, "", true},
    {"colon is no option", {"-:"}, 1, "", "", 0, false, false, false, kNone, "", true},
    {"last of two hosts", {"-h", "a", "-h", "b"}, 2, "b", "", 0, false, false, false, kNone, "",
     true},
    {"all connection options and a profile",
     {"-u", "alice", "-h", "host", "-p", "2200", "prof.ssh"}, 3, "host", "alice", 2200, false,
     false, false, kNone, std::string(kBase) + "/prof.ssh", true},
    {"port number", {"-p", "2222"}, 1, "", "", 2222, false, false, false, kNone, "", true},
    {"port not a number", {"-p", "ssh"}, 1, "", "", 0, false, false, false, kNone, "", true},
    {"port with trailing text", {"-p", "22x"}, 1, "", "", 0, false, false, false, kNone, "", true},
    {"port negative", {"-p", "-5"}, 1, "", "", 0, false, false, false, kNone, "", true},
    {"port too large", {"-p", "65536"}, 1, "", "", 0, false, false, false, kNone, "", true},
    {"port far too large", {"-p", "99999999999999999999"}, 1, "", "", 0, false, false, false,
     kNone, "", true},
    {"highest port", {"-p", "65535"}, 1, "", "", 65535, false, false, false, kNone, "", true},
    {"file-transfer option alone", {"-f"}, 1, "", "", 0, true, false, false, kNone, "", true},
    {"tunnel option alone", {"-t"}, 1, "", "", 0, false, true, false, kNone, "", true},
    {"reset option", {"-r"}, 1, "", "", 0, false, false, true, kNone, "", true},
    {"f and r cancel the mode", {"-f", "-r"}, 2, "", "", 0, false, false, true, kNone, "", true},
    {"f and r clustered cancel the mode", {"-fr"}, 2, "", "", 0, false, false, true, kNone, "",
     true},
    {"f and u cancel the mode", {"-f", "-u", "bob"}, 2, "", "bob", 0, false, false, false, kNone,
     "", true},
    {"two options cancel a trailing /f", {"-h", "a", "-u", "b", "/f"}, 2, "a", "b", 0, false,
     false, false, kNone, "", true},
    {"/f alone", {"/f"}, 0, "", "", 0, true, false, false, kNone, "", false},
    {"/t alone", {"/t"}, 0, "", "", 0, false, true, false, kNone, "", false},
    {"/F alone, by start-up's test", {"/F"}, 0, "", "", 0, true, false, false, kNone, "", false},
    {"/T alone, by start-up's test", {"/T"}, 0, "", "", 0, false, true, false, kNone, "", false},
    {"/F after an option is a profile path", {"-r", "/F"}, 1, "", "", 0, false, false, true, kNone,
     "/F", true},
    {"option f with /t keeps both", {"-f", "/t"}, 1, "", "", 0, true, true, false, kNone, "", true},
    {"bare profile name", {"work.ssh"}, 0, "", "", 0, false, false, false, kNone,
     std::string(kBase) + "/work.ssh", true},
    {"absolute profile path", {"/srv/profiles/work.ssh"}, 0, "", "", 0, false, false, false, kNone,
     "/srv/profiles/work.ssh", true},
    {"relative profile path with a folder", {"sub/work.ssh"}, 0, "", "", 0, false, false, false,
     kNone, kCwd + "/sub/work.ssh", true},
    {"only the first of two profiles", {"a.ssh", "b.ssh"}, 0, "", "", 0, false, false, false,
     kNone, std::string(kBase) + "/a.ssh", true},
    {"double dash ends the options", {"--", "-h"}, 0, "", "", 0, false, false, false, kNone,
     std::string(kBase) + "/-h", true},
    {"options stop at the profile", {"p.ssh", "-h", "x"}, 0, "", "", 0, false, false, false, kNone,
     std::string(kBase) + "/p.ssh", true},
    {"section qualifier", {"-C", "work"}, 1, "", "", 0, false, false, false, "work", "", true},
    {"section qualifier without argument", {"-C"}, 1, "", "", 0, false, false, false, kNone, "",
     true},
    {"empty host is recorded as none", {"-h", ""}, 1, "", "", 0, false, false, false, kNone, "",
     true},
};

class CommandLineCases : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineCases, RecordsWhatTheArgumentsSay) {
  const Case& c = GetParam();
  // Starts at a value no row expects, so a count that was not written cannot pass for 0.
  int count = -1;
  CommandLine cl = Parse(c.args, &count);
  EXPECT_EQ(count, c.count);
  // The returned count and the one kept in the record must agree.
  EXPECT_EQ(cl.option_count, c.count);
  EXPECT_EQ(cl.host, c.host);
  EXPECT_EQ(cl.user, c.user);
  EXPECT_EQ(cl.port, c.port);
  EXPECT_EQ(cl.file_transfer_mode, c.file_transfer);
  EXPECT_EQ(cl.tunnel_mode, c.tunnel);
  EXPECT_EQ(cl.reset_toolbars, c.reset);
  // The flag is separate from the text: "-C" without an argument has to leave it off.
  EXPECT_EQ(cl.has_section_qualifier, c.qualifier != kNone);
  if (c.qualifier != kNone) {
    EXPECT_EQ(cl.section_qualifier, c.qualifier);
  }
  EXPECT_EQ(cl.profile_path, c.profile);
  EXPECT_EQ(CommandLineNamesConnection(cl), c.names_connection);
}

// Test names may hold only letters, digits and underscores and must be unique, so "host without
// argument" becomes "host_without_argument". Two row names that differ only in punctuation would
// collide.
INSTANTIATE_TEST_SUITE_P(Table, CommandLineCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           // The cast matters because isalnum is undefined for negative char
                           // values.
                           for (const char* p = info.param.name; *p; ++p)
                             name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// The count is 0 here, so not even a program name is present and neither function may read argv[0]
// as a word.
TEST(CommandLine, EmptyArgumentVectorRecordsNothing) {
  char* argv[] = {nullptr};
  CommandLine cl;
  // An old value shows that the parser clears the record instead of adding to it.
  cl.host = "stale";
  EXPECT_EQ(ParseCommandLine(0, argv, kBase, &cl), 0);
  SettleStartupModes(0, &cl);
  EXPECT_EQ(cl.host, "");
  EXPECT_EQ(cl.profile_path, "");
}

// The overrides and the qualifier reach the store; the overrides make the
// settings count as modified.
class CommandLineStore : public ::testing::Test {
 protected:
  // Each test gets its own fixture and so a fresh store holding the defaults; the port 22 expected
  // below is one of them.
  void SetUp() override { RegisterDefaultSettings(&store_); }
  CConfigStorage store_;
};

TEST_F(CommandLineStore, OverridesAreWrittenAndCountAsModified) {
  CommandLine cl = Parse({"-h", "example.org", "-u", "alice", "-p", "2200"});
  // The return value tells whether anything was written.
  EXPECT_TRUE(ApplyCommandLineOverrides(cl, &store_));
  EXPECT_EQ(store_.GetCString(setting::kHostName), "example.org");
  EXPECT_EQ(store_.GetCString(setting::kUserName), "alice");
  EXPECT_EQ(store_.GetInt(setting::kPortNumber), 2200);
}

TEST_F(CommandLineStore, NoOverridesLeaveTheProfileAlone) {
  store_.SetString(setting::kHostName, "profile-host");
  // None of these gives a usable value: a host without text, a port of 0, a port that is no
  // number, and an option that overrides no setting. The store is shared by all rounds, so a stray
  // write would show up in the later ones too.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"-h"}, {"-p", "0"}, {"-p", "x"}, {"-r"}}) {
    CommandLine cl = Parse(args);
    EXPECT_FALSE(ApplyCommandLineOverrides(cl, &store_));
    EXPECT_EQ(store_.GetCString(setting::kHostName), "profile-host");
    // Still the default, so a rejected port must not be written as 0.
    EXPECT_EQ(store_.GetInt(setting::kPortNumber), 22);
  }
}

TEST_F(CommandLineStore, PortAloneIsAnOverride) {
  EXPECT_TRUE(ApplyCommandLineOverrides(Parse({"-p", "2022"}), &store_));
  EXPECT_EQ(store_.GetInt(setting::kPortNumber), 2022);
}

TEST_F(CommandLineStore, QualifierNamesEverySectionOfTheProfile) {
  kvtest::TempDir dir;
  // Has to come before Save, because the qualifier becomes part of the section names in the file.
  ApplySectionQualifier(Parse({"-C", "work"}), &store_);
  store_.SetString(setting::kHostName, "qualified");
  ASSERT_EQ(store_.Save(dir.file("p.ssh"), dir.path()), 0);
  std::string text = kvtest::ReadTextFile(dir.file("p.ssh"));
  EXPECT_NE(text.find("[Connection work]"), std::string::npos) << text;
  // "[Connection work]" does not contain this text, as the bracket must follow the word directly;
  // finding it would mean a section was written without the qualifier.
  EXPECT_EQ(text.find("[Connection]"), std::string::npos) << text;

  // A second store without a qualifier reads the same file, finds no section of its own there and
  // keeps the empty default host.
  CConfigStorage unqualified;
  RegisterDefaultSettings(&unqualified);
  unqualified.Load(dir.file("p.ssh"), dir.path());
  EXPECT_EQ(unqualified.GetCString(setting::kHostName), "");
}

// What start-up decides about connecting, from its own reading of the
// command line and of the loaded profile (host "h", user "u").
TEST_F(CommandLineStore, StartupConnectsAsTheCommandLineAndProfileSay) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool auto_connect;
    std::string profile;  // the profile start-up loads, in kBase
    bool post_now, dialog, pending;
  };
  // With a named profile AutoConnect changes only the pending flag, as the connect is posted
  // either way. File-transfer mode loads another default profile and opens the dialog even with
  // AutoConnect on.
  const Case cases[] = {
      {"no arguments", {}, false, "default.ssh", false, true, false},
      {"no arguments, AutoConnect on", {}, true, "default.ssh", true, true, true},
      {"a profile, AutoConnect on", {"work.ssh"}, true, "work.ssh", true, false, true},
      {"a profile, AutoConnect off", {"work.ssh"}, false, "work.ssh", true, false, false},
      {"a host", {"-h", "example.org"}, false, "default.ssh", true, false, false},
      {"file-transfer mode", {"/f"}, true, "defaultsftp.ssh", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLine cl = Parse(c.args);
    std::string profile = StartupProfilePath(cl, kBase);
    EXPECT_EQ(profile, std::string(kBase) + "/" + c.profile);
    // Set again in each round, because the "-h example.org" row overwrites the host in the shared
    // store.
    store_.SetString(setting::kHostName, "h");
    store_.SetString(setting::kUserName, "u");
    store_.SetBool(setting::kAutoConnect, c.auto_connect);
    // Applied after the profile's values so that the command line wins, and before the input is
    // built, which reads the store.
    ApplyCommandLineOverrides(cl, &store_);
    StartupConnectInput in = StartupConnectInputFor(cl, profile, store_);
    EXPECT_EQ(in.profile_path, profile);
    StartupConnectDecision d = DecideStartupConnect(in);
    EXPECT_EQ(d.post_connect_now, c.post_now);
    EXPECT_FALSE(d.post_connect_after_2s);
    EXPECT_EQ(d.show_connect_dialog, c.dialog);
    EXPECT_EQ(d.auto_connect_pending, c.pending);
  }
}

// A token provider of a test type: it makes the automatic Connect wait;
// the agent alone does not.
class NoKeys : public SshExternalKeyProvider {
 public:
  // The provider reports no waiting and offers no keys, so the delay tested below comes from its
  // being configured.
  bool WaitingForKeys() override { return false; }
  bool GetKeyPair(unsigned int, SshPublicKey*, SshPrivateKey*) override { return false; }
  bool GetCertificate(unsigned int, std::string*, SshPrivateKey*, std::string*) override {
    return false;
  }
  std::string KeyPathOf(SshPrivateKey) override { return ""; }
  bool IsAgentKeyPath(const std::string&) override { return false; }
  std::string LabelOf(SshPrivateKey) override { return ""; }
  bool PrivateKeyAvailable(const std::string&) override { return false; }
};

TEST_F(CommandLineStore, AConfiguredTokenProviderDelaysTheStartupConnect) {
  // Done only when there are no settings yet, so those left by an earlier test in the process stay
  // in place.
  if (!GetSettings()) InitDefaultSettings();
  EkSetTokenProviderTypeForTesting("testtoken");
  // The type is registered before EkInitialize runs, so that the provider added below can be
  // created from it.
  ssh_client_ek_register_type(
      "testtoken",
      [](const char*, SshEkProviderSite* site) -> SshExternalKeyProvider* {
        site->text = "Test token";
        return new NoKeys;
      },
      false);
  // Each round is a full cycle: clear the list, add the provider if wanted, initialise, decide,
  // destroy. The first round is the control without a token provider.
  for (bool provider : {false, true}) {
    SCOPED_TRACE(provider ? "a token provider" : "the agent alone");
    ClearProviders();
    if (provider) AddProvider("PKCS #11", "dll(/x.so) slots(0) ", true);
    EkInitialize();
    store_.SetString(setting::kHostName, "h");
    store_.SetString(setting::kUserName, "u");
    CommandLine cl = Parse({"work.ssh"});
    StartupConnectInput in = StartupConnectInputFor(cl, StartupProfilePath(cl, kBase), store_);
    EXPECT_EQ(in.has_key_providers, provider);
    StartupConnectDecision d = DecideStartupConnect(in);
    // Exactly one of the two posts is set: at once without a token provider, after two seconds
    // with one.
    EXPECT_EQ(d.post_connect_now, !provider);
    EXPECT_EQ(d.post_connect_after_2s, provider);
    EkDestroy();
  }
  // The provider list, the type and its name are process-wide, so they are undone here to keep
  // them out of later tests.
  ClearProviders();
  ssh_client_ek_register_type("testtoken", nullptr, false);
  EkSetTokenProviderTypeForTesting(nullptr);
}

TEST_F(CommandLineStore, NoQualifierOptionKeepsTheStoresQualifier) {
  store_.SetSectionQualifier("kept");
  // "-C" lacks its argument, so no qualifier is recorded and the store's own must not be replaced
  // by an empty one.
  ApplySectionQualifier(Parse({"-C"}), &store_);
  EXPECT_EQ(store_.GetSectionQualifier(), "kept");
}

// Debug lines of the parser, module "winApp".
class CommandLineDebug : public ::testing::Test {
 protected:
  struct Line {
    int level;
    std::string text;
  };
  void SetUp() override {
    // Level 5 lets through both the option lines at 5 and the ignored ones at 4.
    ASSERT_TRUE(ssh_debug_set_level_string("winApp=5"));
    // The callback gets the address of lines_, which is valid only while the fixture lives.
    ssh_debug_register_callback(&Record, &lines_);
  }
  void TearDown() override {
    // Unregistered before lines_ is destroyed; a later message would otherwise be written into a
    // dead vector.
    ssh_debug_register_callback(nullptr, nullptr);
    ssh_debug_set_level_string("");
  }
  static void Record(const SshDebugMessage* m, void* context) {
    // The module is tested for null first, because building a std::string from a null pointer is
    // undefined.
    if (m->kind == SSH_DEBUG_KIND_DEBUG && m->module && std::string(m->module) == "winApp")
      static_cast<std::vector<Line>*>(context)->push_back({m->level, m->text});
  }
  std::vector<Line> lines_;
};

TEST_F(CommandLineDebug, EachOptionLeavesItsLine) {
  // "abc" is logged as '0', the port after conversion and not the text given. The final "/t"
  // leaves no line, since "x" has already ended the options.
  Parse({"-h", "example.org", "-u", "bob", "-p", "abc", "-f", "-t", "-r", "-q", "-h", "-C", "x",
         "/t"});
  std::vector<std::pair<int, std::string>> expected = {
      {5, "Command Line Option h (Host) - 'example.org'"},
      {5, "Command Line Option u (User) - 'bob'"},
      {5, "Command Line Option p (Port) - '0'"},
      {5, "Command Line Option f (File Transfer Mode)"},
      {5, "Command Line Option t (Tunnel Mode)"},
      {5, "Command Line Option r (Reset Menus)"},
      {4, "Unknown Command Line Option q - Ignoring"},
      // "-h" takes "-C" as its host; "x" then ends the options.
      {5, "Command Line Option h (Host) - '-C'"},
      {5, "Profile in command line - 'x'"},
  };
  // Stops the test on a wrong count, so that the loop does not index past the end of lines_.
  ASSERT_EQ(lines_.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lines_[i].level, expected[i].first) << i;
    EXPECT_EQ(lines_[i].text, expected[i].second) << i;
  }
}

TEST_F(CommandLineDebug, MissingArgumentsAndTrailingModes) {
  // All three calls append to the same lines_, so the indexes below follow the order of the calls.
  Parse({"-u"});
  Parse({"/t"});
  Parse({"/f"});
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[0].level, 4);
  EXPECT_EQ(lines_[0].text, "Command Line Option u (User) without argument - Ignoring");
  // The wording differs from that of the "-t" option, which is logged as "Tunnel Mode".
  EXPECT_EQ(lines_[1].text, "Command Line Option t (Tunneling Mode)");
  EXPECT_EQ(lines_[2].text, "Command Line Option f (File Transfer Mode)");
}

TEST_F(CommandLineDebug, ValuesWithLineBreaksStayOnOneLine) {
  // The second word is an option whose letter is the escape character, which is unknown and
  // unprintable.
  CommandLine cl = Parse({"-h", "evil\nInjected line", "-\x1b"});
  EXPECT_EQ(cl.host, "evil\nInjected line");  // recorded as given
  ASSERT_EQ(lines_.size(), 2u);
  // The logged text holds the four characters \x0a in place of the line break; a raw one would
  // make a single value look like two log entries.
  EXPECT_EQ(lines_[0].text, "Command Line Option h (Host) - 'evil\\x0aInjected line'");
  EXPECT_EQ(lines_[1].text, "Unknown Command Line Option \\x1b - Ignoring");
}

}  // namespace
