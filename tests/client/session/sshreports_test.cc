// The connection's boxes and prompts, driven through a recording sink: the
// box for each disconnection reason and connect error, one failure box per
// connection, the protocol-1 policy, the prompts and what their answers do
// to the report switch, the identity list and the key-source order.
#include "client/session/sshreports.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "client/settings/sshkeyfile.h"
#include "client/settings/sshuser.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpk.h"
#include "tests/client/session/userdir_test_support.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using kvtest::TempDir;
using kvtest::WriteTextFile;

TempDir& UserDir() { return TestUserDir(); }

// One record serves three kinds of prompt, so fields a kind doesn't carry keep a neutral value: a
// password entry has only its kind, a PAM entry has no comment, and echo can be true only for PAM.
struct Prompt {
  std::string kind;  // "password", "passphrase", "pam"
  std::string prompt;
  std::string comment;
  bool echo = false;
};

// Records every box and prompt and answers from scripts (OK and empty
// answers when a script runs out).
class RecordingSink : public SshReportSink {
 public:
  // The box is recorded before the hook runs, so anything the hook triggers lands behind it in the
  // list and a test can tell which came first. The scripted answer is taken after the hook, so a
  // box opened from inside the hook would use up the front answer before the outer box gets one.
  int ShowBox(const SshReportBox& box) override {
    boxes.push_back(box);
    if (inside_box) inside_box();
    if (box_answers.empty()) return kSshAnswerOk;
    int answer = box_answers.front();
    box_answers.pop_front();
    return answer;
  }
  void ShowBanner(const std::string& text) override { banners.push_back(text); }
  bool AskPassword(std::string* password) override {
    prompts.push_back({"password", "", "", false});
    return Answer(password);
  }
  bool AskPassphrase(const std::string& prompt, const std::string& comment,
                     std::string* passphrase) override {
    // Checked on every try: a retry must not arrive with the previously typed text still in the
    // string.
    EXPECT_TRUE(passphrase->empty());
    prompts.push_back({"passphrase", prompt, comment, false});
    return Answer(passphrase);
  }
  bool AskPam(const std::string& prompt, bool echo, std::string* answer) override {
    prompts.push_back({"pam", prompt, "", echo});
    return Answer(answer);
  }

  std::vector<SshReportBox> boxes;
  std::vector<std::string> banners;
  std::vector<Prompt> prompts;
  std::deque<int> box_answers;
  // Answers of the prompts: a text, or none for Cancel.
  std::deque<const char*> typed;
  // Runs while a box is open (the library's loop inside a modal box).
  std::function<void()> inside_box;

 private:
  // A null entry means Cancel: it is used up, false is returned and the output stays untouched. An
  // exhausted script is not a Cancel but an empty answer with true. With typed = {"a", nullptr}
  // the calls give "a", then Cancel, then "" for each later prompt.
  bool Answer(std::string* out) {
    const char* text = "";
    if (!typed.empty()) {
      text = typed.front();
      typed.pop_front();
    }
    if (!text) return false;
    *out = text;
    return true;
  }
};

// The defaults are FIPS mode off, warning level 1 and a fixed key-source order. A reports object
// carries the state of one connection, such as its report switch, so tests that walk a table build
// a fresh object and sink for each row instead of using the members.
class ReportsTest : public ::testing::Test {
 protected:
  ReportsTest() : reports_(&sink_, &settings_) {
    settings_.AddBool(1, setting::kFIPSMode, false, true);
    settings_.AddInt(1, setting::kSsh1WarningLevel, 1, false);
    settings_.AddString(1, setting::kPubKeyMethods, "0213456", false);
    reports_.SetHost("gw.example");
  }
  ~ReportsTest() override { ssh_event_loop_uninitialize(); }

  // Runs the zero-delay timeouts that are due.
  static void RunLoop() { ssh_event_loop_run(); }

  // The settings and the sink are declared before reports_ because its constructor takes their
  // addresses. Members are built in declaration order and destroyed in reverse, so both outlive
  // the object that uses them.
  CConfig settings_;
  RecordingSink sink_;
  SshConnectionReports reports_;
};

// Expected texts come from the same resource strings as the boxes, so most checks pin the id and
// the composition, not the wording.
std::string Text(unsigned int id) { return LoadResString(id); }

TEST_F(ReportsTest, DisconnectionBoxByReasonOldNumberingAndServerMessage) {
  struct Case {
    int reason;
    bool old_numbering;
    const char* message;
    unsigned int text_id;  // 0: no box
  };
  // Reasons 4 and 12 have separate texts for the old and the new numbering. Reason 13 gives no
  // box, with or without a server message, and values outside the known range (0, 16, -3) share
  // the general text 33031. The empty message in the row for reason 3 must count as no message.
  // The last row holds format characters that have to reach the box as plain text.
  const Case cases[] = {
      {1, true, nullptr, 33019},  {2, false, nullptr, 33020},  {3, false, "", 33021},
      {4, true, nullptr, 33022},  {4, false, nullptr, 33317},  {5, false, nullptr, 33023},
      {6, false, nullptr, 33024}, {7, false, nullptr, 33025},  {8, false, nullptr, 33026},
      {9, false, nullptr, 33027}, {10, false, nullptr, 33028}, {11, false, nullptr, 33029},
      {12, true, nullptr, 33030}, {12, false, nullptr, 33313}, {13, false, nullptr, 0},
      {13, true, "bye", 0},       {14, false, nullptr, 33315}, {15, false, nullptr, 33316},
      {0, false, nullptr, 33031}, {16, false, nullptr, 33031}, {-3, true, nullptr, 33031},
      {2, false, "Too many authentication failures", 33020},
      {11, true, "%s%n\"", 33029},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "reason " << c.reason << " old " << c.old_numbering
                                    << " message " << (c.message ? c.message : "(none)"));
    RecordingSink sink;
    SshConnectionReports reports(&sink, &settings_);
    reports.ReportDisconnect(c.reason, c.message, c.old_numbering);
    // The switch goes to 0 even for reason 13, which shows nothing, so a silent disconnection also
    // keeps later failure boxes away.
    EXPECT_EQ(reports.report_errors(), 0);
    if (c.text_id == 0) {
      EXPECT_TRUE(sink.boxes.empty());
      continue;
    }
    ASSERT_EQ(sink.boxes.size(), 1u);
    const SshReportBox& box = sink.boxes[0];
    EXPECT_EQ(box.text_id, c.text_id);
    // Without this check a missing resource string could go unnoticed, since an empty text on both
    // sides would compare equal below.
    ASSERT_FALSE(Text(c.text_id).empty());
    // A server message is put in front of the reason text through wrapper 33278. For reason 2 the
    // box reads: Server responded "Too many authentication failures". Then come an empty line and
    // text 33020.
    if (c.message && *c.message) {
      EXPECT_EQ(box.wrapper_id, 33278u);
      EXPECT_EQ(box.text, "Server responded \"" + std::string(c.message) + "\".\n\n" +
                              Text(c.text_id));
    } else {
      EXPECT_EQ(box.wrapper_id, 0u);
      EXPECT_EQ(box.text, Text(c.text_id));
    }
    EXPECT_EQ(box.caption, "Disconnection");
    EXPECT_EQ(box.help_context, 5003);
    EXPECT_EQ(box.buttons, kSshBoxOk);
    EXPECT_EQ(box.icon, kSshBoxIconStop);
    // One connection, one disconnection box.
    reports.ReportDisconnect(c.reason, c.message, c.old_numbering);
    EXPECT_EQ(sink.boxes.size(), 1u);
  }
}

TEST_F(ReportsTest, ReportTextsEndAsTheUserSeesThem) {
  EXPECT_EQ(Text(33029), "The application on the remote host requested to disconnect.");
  const std::string tail = "the problem) to support@kelvarin.com.";
  // Compares only the last tail.size() characters. The text must be at least as long as the tail,
  // otherwise the start position wraps round and compare throws instead of reporting a difference.
  EXPECT_EQ(Text(33020).compare(Text(33020).size() - tail.size(), tail.size(), tail), 0);
  EXPECT_NE(Text(33019).find("hosts's administrator"), std::string::npos);
  EXPECT_NE(Text(33320).find("be adviced that there are\nknown"), std::string::npos);
  EXPECT_NE(Text(3220).find("FIPS-certified"), std::string::npos);
}

TEST_F(ReportsTest, ConnectErrorBoxByCodeNamesTheHost) {
  const struct {
    int code;
    unsigned int text_id;
    const char* begins;
  } cases[] = {
      {2, 33013, "The host 'gw.example' is unknown."},
      {4, 33015, "The host 'gw.example' is unreachable.\n"},
      {5, 33016, "The connection to host 'gw.example' was refused.\n"},
      {6, 33017, "The connection to host 'gw.example' timed out."},
      {1, 33018, "Connecting to the host 'gw.example' failed."},
      {3, 33018, "Connecting to the host 'gw.example' failed."},
      {-1, 33018, "Connecting to the host 'gw.example' failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    RecordingSink sink;
    SshConnectionReports reports(&sink, &settings_);
    // The fixture's SetHost reached only reports_, so each local object needs the name before its
    // texts can contain it.
    reports.SetHost("gw.example");
    reports.ReportConnectError(c.code);
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].text_id, c.text_id);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. It leaves room for the advice that follows the first line in some of the texts.
    EXPECT_EQ(sink.boxes[0].text.rfind(c.begins, 0), 0u) << sink.boxes[0].text;
    EXPECT_EQ(sink.boxes[0].caption, "Connection Failure");
    EXPECT_EQ(sink.boxes[0].help_context, 4004);
    EXPECT_EQ(sink.boxes[0].icon, kSshBoxIconStop);
  }
}

TEST_F(ReportsTest, NoFailureBoxWhileTheSwitchIsOff) {
  // The switch is still on here, so this line shows that code 0 by itself opens no box. The calls
  // after SetReportErrors(0) use values that would otherwise bring one up.
  reports_.ReportConnectError(0);
  reports_.SetReportErrors(0);
  reports_.ReportConnectError(5);
  reports_.ReportDisconnect(11, "bye", false);
  reports_.ReportSsh1ExitStatus(-1, "lost");
  reports_.ReportAuthenticationFailure(0);
  // The authentication failure box comes from a timeout, so the loop has to run before an empty
  // list proves anything about it.
  RunLoop();
  EXPECT_TRUE(sink_.boxes.empty());
}

TEST_F(ReportsTest, Ssh1ExitStatusBoxOnlyForNegativeStatus) {
  reports_.ReportSsh1ExitStatus(0, "fine");
  reports_.ReportSsh1ExitStatus(3, "fine");
  EXPECT_TRUE(sink_.boxes.empty());
  reports_.ReportSsh1ExitStatus(-2, "connection lost");
  ASSERT_EQ(sink_.boxes.size(), 1u);
  EXPECT_EQ(sink_.boxes[0].text, "SSH1 returned exit status -2.\n\n(connection lost)");
  EXPECT_EQ(sink_.boxes[0].caption, "Disconnection");
  sink_.boxes.clear();
  // With a null message the box quotes the library warning instead. The arguments 1 and 9 make it
  // "Protocol version 1.9 is not supported.", which is the text expected in the parentheses below.
  // That this second box appears also shows that the first exit status box left the switch on.
  ssh_warning("Protocol version %d.%d is not supported.", 1, 9);
  reports_.ReportSsh1ExitStatus(-1, nullptr);
  ASSERT_EQ(sink_.boxes.size(), 1u);
  EXPECT_EQ(sink_.boxes[0].text,
            "SSH1 returned exit status -1.\n\n(Protocol version 1.9 is not supported.)");
}

TEST_F(ReportsTest, AuthenticationFailureBoxComesLaterAndOncePerConnection) {
  // The argument 1 stands for success and brings no box. The two calls with 0, one before and one
  // after the check for an empty list, must end in a single box once the loop runs.
  reports_.ReportAuthenticationFailure(1);
  reports_.ReportAuthenticationFailure(0);
  EXPECT_TRUE(sink_.boxes.empty());  // not inside the library's call
  reports_.ReportAuthenticationFailure(0);
  RunLoop();
  ASSERT_EQ(sink_.boxes.size(), 1u);
  EXPECT_EQ(sink_.boxes[0].text_id, 33030u);
  EXPECT_EQ(sink_.boxes[0].caption, "Authentication Failure");
  EXPECT_EQ(sink_.boxes[0].help_context, 4005);
  // Turning the switch back on does not bring the box a second time, so the limit of one per
  // connection does not rest on the switch alone.
  reports_.SetReportErrors(1);
  reports_.ReportAuthenticationFailure(0);
  RunLoop();
  EXPECT_EQ(sink_.boxes.size(), 1u);
}

// A connection that ends before authentication reports the failure and
// the disconnection in one call of the library; the disconnection box runs
// the loop, so the scheduled failure box would come up on top of it.
TEST_F(ReportsTest, DisconnectionBeforeAuthenticationShowsOnlyTheDisconnectionBox) {
  sink_.inside_box = [] { ssh_event_loop_run(); };
  reports_.ReportAuthenticationFailure(0);
  reports_.ReportDisconnect(14, nullptr, false);
  // Runs the loop once more after the box has closed: a failure timeout that was merely delayed,
  // not dropped, would now add a second box.
  RunLoop();
  ASSERT_EQ(sink_.boxes.size(), 1u);
  EXPECT_EQ(sink_.boxes[0].text_id, 33315u);
}

// The reverse order of the test before: the failure box is on the screen first and the
// disconnection arrives from within it, so 33030 must stay the only box.
TEST_F(ReportsTest, DisconnectionWhileTheFailureBoxIsOpenShowsNothingMore) {
  sink_.inside_box = [this] {
    sink_.inside_box = nullptr;
    reports_.ReportDisconnect(2, "Too many authentication failures", false);
  };
  reports_.ReportAuthenticationFailure(0);
  RunLoop();
  ASSERT_EQ(sink_.boxes.size(), 1u);
  EXPECT_EQ(sink_.boxes[0].text_id, 33030u);
}

TEST_F(ReportsTest, CancelledPromptSilencesTheFollowingDisconnection) {
  sink_.typed = {nullptr};
  // Starts as a non-null dummy, so the null seen afterwards proves that a cancelled prompt writes
  // the output and does not just leave it alone.
  char* answer = reinterpret_cast<char*>(1);
  reports_.PamPrompt("Password:", 0, &answer);
  EXPECT_EQ(answer, nullptr);
  EXPECT_EQ(reports_.report_errors(), 0);
  // Without the cancelled prompt this pair of calls would show box 33315, as in the test for a
  // disconnection before authentication. The cleared switch suppresses both.
  reports_.ReportAuthenticationFailure(0);
  reports_.ReportDisconnect(14, nullptr, false);
  RunLoop();
  EXPECT_TRUE(sink_.boxes.empty());
}

TEST_F(ReportsTest, ScheduledFailureBoxDiesWithTheConnection) {
  RecordingSink sink;
  // Allocated on the heap so that it can go away while its failure timeout is still pending. If
  // the destructor left that timeout in place, RunLoop would call into freed memory. The sink
  // outlives the object, so a late box would be recorded and noticed.
  auto* reports = new SshConnectionReports(&sink, &settings_);
  reports->ReportAuthenticationFailure(0);
  delete reports;
  RunLoop();
  EXPECT_TRUE(sink.boxes.empty());
}

TEST_F(ReportsTest, PromptOpenHoldsWhileABoxRuns) {
  bool open_inside = false;
  // The hook runs before ShowBox returns, which is the only moment at which the flag can be seen
  // set; once the report call is over it must be false again.
  sink_.inside_box = [&] { open_inside = reports_.PromptOpen(); };
  reports_.ReportConnectError(5);
  EXPECT_TRUE(open_inside);
  EXPECT_FALSE(reports_.PromptOpen());
}

TEST_F(ReportsTest, ProtocolOnePolicy) {
  // FIPS mode refuses whatever the level is and shows 3220. Otherwise level 0 allows without
  // asking, level 2 refuses with a plain notice, and the other levels tried ask and follow the
  // answer. Level 7 therefore acts like level 1: box 33320, and OK allows the connection.
  const struct {
    bool fips;
    int level;
    int answer;
    bool allowed;
    unsigned int text_id;  // 0: no box
  } cases[] = {
      {false, 0, kSshAnswerOk, true, 0},
      {false, 1, kSshAnswerOk, true, 33320},
      {false, 1, kSshAnswerCancel, false, 33320},
      {false, 7, kSshAnswerOk, true, 33320},
      {false, 2, kSshAnswerOk, false, 33319},
      {true, 0, kSshAnswerOk, false, 3220},
      {true, 1, kSshAnswerOk, false, 3220},
      {true, 2, kSshAnswerOk, false, 3220},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "fips " << c.fips << " level " << c.level);
    settings_.SetBool(setting::kFIPSMode, c.fips);
    settings_.SetInt(setting::kSsh1WarningLevel, c.level);
    RecordingSink sink;
    sink.box_answers = {c.answer};
    SshConnectionReports reports(&sink, &settings_);
    EXPECT_EQ(reports.CheckSsh1Allowed("SSH-1.5-old"), c.allowed);
    if (!c.text_id) {
      EXPECT_TRUE(sink.boxes.empty());
      continue;
    }
    ASSERT_EQ(sink.boxes.size(), 1u);
    const SshReportBox& box = sink.boxes[0];
    EXPECT_EQ(box.text_id, c.text_id);
    EXPECT_EQ(box.caption, "SSH1 Protocol");
    EXPECT_EQ(box.icon, kSshBoxIconWarning);
    // Only 33320 is a question, so only it offers Cancel; the two refusals have nothing to decide.
    EXPECT_EQ(box.buttons, c.text_id == 33320 ? kSshBoxOkCancel : kSshBoxOk);
    EXPECT_EQ(box.help_context, c.text_id == 3220 ? 0 : 4009);
  }
}

TEST_F(ReportsTest, KeySourceDigitsFollowPubKeyMethods) {
  // Each index picks one character of the setting "0213456" and returns it as a number. Index 1
  // holds '2' and gives 2, index 2 holds '1' and gives 1, and indexes 7 and 8 lie past the seven
  // characters and give -1, as a negative index does.
  const int expected[] = {0, 2, 1, 3, 4, 5, 6, -1, -1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(CBPubKeyMethodDigit(i, &reports_), expected[i]) << i;
  EXPECT_EQ(reports_.PubKeyMethodDigit(-1), -1);
  // Changed after reports_ was built, so the order must be read from the settings at each call and
  // not kept from construction. With "31" index 2 is already past the end.
  settings_.SetString(setting::kPubKeyMethods, "31");
  EXPECT_EQ(reports_.PubKeyMethodDigit(0), 3);
  EXPECT_EQ(reports_.PubKeyMethodDigit(1), 1);
  EXPECT_EQ(reports_.PubKeyMethodDigit(2), -1);
}

TEST_F(ReportsTest, PublicKeyErrorBoxes) {
  const struct {
    int kind;
    unsigned int text_id;
    const char* caption;
    int help;
    const char* text;
  } cases[] = {
      {0, 33300, "Public Key Authentication", 0, "Failed to read your public key file \"k1\"."},
      {1, 33301, "Public Key Authentication", 0, "Failed to use your public key file \"k1\"."},
      {2, 33252, "Wrong Passphrase", 4012,
       "Error reading the private key.\nMost likely the passphrase was incorrect."},
      {3, 33372, "Signing Failed", 0, "Signing with the private key 'k1' failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    RecordingSink sink;
    SshConnectionReports reports(&sink, &settings_);
    CBPublicKeyError(c.kind, "k1", &reports);
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].text_id, c.text_id);
    EXPECT_EQ(sink.boxes[0].text, c.text);
    EXPECT_EQ(sink.boxes[0].caption, c.caption);
    EXPECT_EQ(sink.boxes[0].help_context, c.help);
    EXPECT_EQ(sink.boxes[0].icon, kSshBoxIconWarning);
    // With the switch cleared (the user cancelled a prompt) the key-file
    // boxes still come; a failed signature is a failure report and does
    // not.
    RecordingSink quiet_sink;
    SshConnectionReports quiet(&quiet_sink, &settings_);
    quiet.SetReportErrors(0);
    CBPublicKeyError(c.kind, "k1", &quiet);
    EXPECT_EQ(quiet_sink.boxes.size(), c.kind == 3 ? 0u : 1u);
  }
  RecordingSink sink;
  SshConnectionReports reports(&sink, &settings_);
  // Kinds 0 to 3 have boxes; an unknown kind is ignored even though the switch is on.
  reports.PublicKeyError(4, "k1");
  EXPECT_TRUE(sink.boxes.empty());
}

TEST_F(ReportsTest, PassphrasePromptAnswersAndTheReportSwitch) {
  sink_.typed = {"secret", nullptr};
  // Turned off first, so the 1 found after the prompt shows that an answered prompt switches
  // reports back on.
  reports_.SetReportErrors(0);
  char* out = nullptr;
  CBAskPassphrase("/keys/UserKeys/id_rsa_2048", "my key", &out, &reports_);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "secret");
  // The returned text belongs to the caller, who releases it with ssh_xfree_secret.
  ssh_xfree_secret(out);
  EXPECT_EQ(reports_.report_errors(), 1);
  ASSERT_EQ(sink_.prompts.size(), 1u);
  EXPECT_EQ(sink_.prompts[0].prompt, "Enter Passphrase for Private Key \"id_rsa_2048\"");
  EXPECT_EQ(sink_.prompts[0].comment, "my key");

  // The variable still holds the old pointer value after the release, so the null check below
  // proves that Cancel resets it.
  CBAskPassphrase("/keys/UserKeys/id_rsa_2048", "my key", &out, &reports_);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(reports_.report_errors(), 0);
}

TEST_F(ReportsTest, PamAndSsh1PasswordPrompts) {
  // The three kinds of prompt draw on one queue: the PAM prompt takes "answer", the first password
  // prompt "pw", and the second password prompt the Cancel.
  sink_.typed = {"answer", "pw", nullptr};
  char* out = nullptr;
  CBPamPrompt("Token:", 1, &out, &reports_);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "answer");
  ssh_xfree_secret(out);
  EXPECT_TRUE(sink_.prompts[0].echo);
  EXPECT_EQ(sink_.prompts[0].prompt, "Token:");
  EXPECT_EQ(reports_.report_errors(), 1);

  EXPECT_EQ(CBSSH1AskPassword(&out, &reports_), 1);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "pw");
  ssh_xfree_secret(out);
  EXPECT_EQ(reports_.report_errors(), 1);

  EXPECT_EQ(CBSSH1AskPassword(&out, &reports_), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(reports_.report_errors(), 0);
}

TEST_F(ReportsTest, BannerGoesToTheDebugTextAndTheBannerDialog) {
  std::vector<std::pair<int, std::string>> debug;
  // The banner must reach both the debug callback, with the always flag set to 1, and the sink,
  // with its line breaks unchanged, and it must not open a report box.
  reports_.SetDebugCallback([&](int always, const std::string& t) { debug.emplace_back(always, t); });
  CBAuthBanner("Welcome\nto the host\n", &reports_);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0].first, 1);
  EXPECT_EQ(debug[0].second, "Welcome\nto the host\n");
  ASSERT_EQ(sink_.banners.size(), 1u);
  EXPECT_EQ(sink_.banners[0], "Welcome\nto the host\n");
  EXPECT_TRUE(sink_.boxes.empty());
}

// --- what needs files in the user directory ---------------------------------

std::string UserPath(const std::string& relative) { return UserDir().file(relative); }

// Creates just the last folder level, so the user directory itself must exist. The result of mkdir
// is ignored because later files in the same folder find it already there. The content is a mere
// "x", which shows that the listing does not need a readable key.
void Touch(const std::string& relative) {
  std::string path = UserPath(relative);
  mkdir(path.substr(0, path.rfind('/')).c_str(), 0700);
  WriteTextFile(path, "x");
}

// The list ends at the entry whose path is null, and a null list gives an empty vector.
std::vector<std::pair<std::string, int>> Entries(UserKeyFileEntry* list) {
  std::vector<std::pair<std::string, int>> out;
  for (UserKeyFileEntry* e = list; e && e->path; ++e) out.emplace_back(e->path, e->kind);
  return out;
}

// One test builds the folder step by step, since the program keeps one
// user directory.
TEST_F(ReportsTest, IdentityListOfKeysAndCertificateKeys) {
  // With nothing to offer the result is a null pointer. This relies on no earlier test having put
  // key files into these folders of the shared user directory.
  EXPECT_EQ(ListUserKeyFiles(&reports_), nullptr);

  Touch("UserKeys/alpha");
  Touch("UserKeys/alpha.pub");
  Touch("UserKeys/beta.pub");  // no private key beside it
  Touch("UserCertificates/gamma.crt");
  Touch("UserCertificates/gamma");
  Touch("UserCertificates/delta.cer");  // its key file is missing
  Touch("UserCertificates/epsilon.cer");
  Touch("UserCertificates/epsilon");

  UserKeyFileEntry* list = ListUserKeyFiles(&reports_);
  using E = std::vector<std::pair<std::string, int>>;
  // User keys come first with kind 0, then certificate keys with kind 1, each given by the path of
  // the private key and not of the .pub, .crt or .cer file. beta and delta drop out because that
  // key is missing. The order is checked too, and gamma stands before epsilon.
  EXPECT_EQ(Entries(list), (E{{UserPath("UserKeys/alpha"), 0},
                              {UserPath("UserCertificates/gamma"), 1},
                              {UserPath("UserCertificates/epsilon"), 1}}));
  ssh_user_key_file_list_free(list);

  // For protocol 1 the certificate keys are left out, and the same folder yields alpha alone.
  reports_.SetSsh2(false);
  list = ListUserKeyFiles(&reports_);
  EXPECT_EQ(Entries(list), (E{{UserPath("UserKeys/alpha"), 0}}));
  ssh_user_key_file_list_free(list);
}

class Ssh1PassphraseTest : public ReportsTest {
 protected:
  // Writes one key file for the whole suite, protected with "right one"; the rows below succeed or
  // fail by comparing their typed texts with that passphrase.
  static void SetUpTestSuite() {
    SshPrivateKey key = nullptr;
    ASSERT_EQ(ssh_private_key_generate(&key,
                                       "if-modn{sign{rsa-pkcs1-sha1},encrypt{rsa-pkcs1v2-oaep}}",
                                       SSH_PKF_SIZE, 1024u, SSH_PKF_END),
              SSH_CRYPTO_OK);
    key_path_ = new std::string(UserPath("ssh1test_key"));
    SshUser user = ssh_user_initialize(nullptr, false);
    ASSERT_EQ(ssh_privkey_write(user, key_path_->c_str(), "right one", "test key", key, 0), 0);
    ssh_user_free(user, false);
    ssh_private_key_free(key);
  }
  static void TearDownTestSuite() {
    delete key_path_;
    key_path_ = nullptr;
  }
  static std::string* key_path_;
};
std::string* Ssh1PassphraseTest::key_path_ = nullptr;

TEST_F(Ssh1PassphraseTest, ThreeTriesThenTheWrongPassphraseBox) {
  const struct {
    const char* name;
    std::vector<const char*> typed;
    int result;
    const char* out;  // nullptr: none
    size_t prompts;
    // The last column says whether the wrong passphrase box follows. After three wrong tries the
    // result is still 1 and the last text "c" is handed back along with the box. An empty
    // passphrase ends the prompting at once with result 1, no text and no box. Cancel gives 0 at
    // whatever try it comes: {"a", nullptr} makes two prompts and then stops.
    bool wrong_box;
  } cases[] = {
      {"right at once", {"right one"}, 1, "right one", 1, false},
      {"right at the third try", {"a", "b", "right one"}, 1, "right one", 3, false},
      {"three wrong", {"a", "b", "c"}, 1, "c", 3, true},
      {"empty passphrase", {""}, 1, nullptr, 1, false},
      {"cancel after a wrong one", {"a", nullptr}, 0, nullptr, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    sink.typed.assign(c.typed.begin(), c.typed.end());
    SshConnectionReports reports(&sink, &settings_);
    char* out = nullptr;
    EXPECT_EQ(CBSSH1AskPassphrase(&out, key_path_->c_str(), "test key", &reports), c.result);
    if (c.out) {
      ASSERT_NE(out, nullptr);
      EXPECT_STREQ(out, c.out);
      ssh_xfree_secret(out);
    } else {
      EXPECT_EQ(out, nullptr);
    }
    ASSERT_EQ(sink.prompts.size(), c.prompts);
    EXPECT_EQ(sink.prompts[0].prompt, "Enter Passphrase for SSH1 Private Key \"ssh1test_key\"");
    EXPECT_EQ(sink.prompts[0].comment, "test key");
    // The switch matches the result: an answered prompt leaves it at 1, and a cancelled one clears
    // it so that the failure which follows stays silent.
    EXPECT_EQ(reports.report_errors(), c.result);
    if (c.wrong_box) {
      ASSERT_EQ(sink.boxes.size(), 1u);
      EXPECT_EQ(sink.boxes[0].text_id, 33252u);
      EXPECT_EQ(sink.boxes[0].caption, "Wrong Passphrase");
      EXPECT_EQ(sink.boxes[0].help_context, 4012);
    } else {
      EXPECT_TRUE(sink.boxes.empty());
    }
  }
}

}  // namespace
