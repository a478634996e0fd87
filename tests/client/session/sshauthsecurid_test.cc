// The SecurID method against the library's scripted server role over the
// fake transport: what the user is asked, which boxes show and what goes
// on the wire.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/session/sshauthsecurid.h"
#include "client/session/sshsecuriddlg.h"
#include "qsh32/util/sshwire.h"
#include "tests/client/session/sshauth_test_support.h"

namespace {

using authtest::AuthPair;
using authtest::PasswordEntry;

// Answers the SecurID prompts from lists (none left: Cancel, or No) and
// logs every prompt and box as one line.
class ScriptedSecurId : public SecurIdPrompter {
 public:
  // Installing the script hands back the prompter it replaces, and the destructor puts that one
  // back. Two scripts alive at once must therefore end in reverse order of creation, as scopes do.
  ScriptedSecurId() { previous_ = ssh_securid_dlg_set_prompter(this); }
  ~ScriptedSecurId() override { ssh_securid_dlg_set_prompter(previous_); }

  // One list serves both kinds of passcode prompt: the first passcode takes the front entry and a
  // next-code prompt takes the one after it.
  std::vector<std::string> passcodes;
  std::vector<std::pair<std::string, std::string>> pins;
  std::vector<bool> answers;
  // Runs inside an open prompt, after the log entry and before the answer is returned. A test can
  // thus look at log.back() to see which prompt is open, and abort, close or send a further
  // request from within it.
  std::function<void()> during_prompt;
  std::vector<std::string> log;

  bool AskPasscode(bool next_code, std::string* passcode) override {
    // The method has to pass in an empty string, so that nothing from an earlier prompt can be
    // taken for the new answer.
    EXPECT_TRUE(passcode->empty());
    log.push_back(next_code ? "251 wait" : "251");
    if (during_prompt) during_prompt();
    if (passcodes.empty()) return false;
    *passcode = passcodes.front();
    passcodes.erase(passcodes.begin());
    return true;
  }
  bool AskNewPin(const std::string& message, std::string* pin, std::string* confirm) override {
    EXPECT_TRUE(pin->empty() && confirm->empty());
    log.push_back("252 " + message);
    if (during_prompt) during_prompt();
    // The cancelled prompt leaves "typed" against an empty confirmation. A method that compared
    // the two before looking at the return value would show the mismatch box, which the cancel row
    // does not allow.
    if (pins.empty()) {
      // A dialog cancelled with text typed in.
      *pin = "typed";
      return false;
    }
    *pin = pins.front().first;
    *confirm = pins.front().second;
    pins.erase(pins.begin());
    return true;
  }
  void Warn(unsigned int id, const std::string& text, const std::string& caption) override {
    log.push_back("warn " + std::to_string(id) + " " + caption + ": " + text);
  }
  bool AskYesNo(unsigned int id, const std::string& text, const std::string& caption) override {
    // The answer is read before the erase, because the erase removes the very entry front() refers
    // to.
    bool yes = !answers.empty() && answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    log.push_back("ask " + std::to_string(id) + " " + caption + ": " + text +
                  (yes ? " -> yes" : " -> no"));
    return yes;
  }

 private:
  SecurIdPrompter* previous_;
};

// A pair with the SecurID method first (and the password method after it
// when asked), the connection's error-box switch registered.
class SecurIdPair : public AuthPair {
 public:
  // The object's own address is the key for the switch. The destructor clears it under the same
  // key, which it must do while report_errors still exists, since the lambda writes to it.
  SecurIdPair() {
    ssh_securid_dlg_set_report_flag(this, [this](int on) { report_errors.push_back(on); });
  }
  ~SecurIdPair() { ssh_securid_dlg_clear_report_flag(this); }

  // As a member of the pair, the script is installed for as long as the pair lives. It is
  // destroyed before the AuthPair base, so the previous prompter is already back when the base is
  // torn down.
  ScriptedSecurId securid;

  // Keeps the client's and the server's method lists in the same order. With password_after, a
  // failed SecurID still ends in a login through the password, and PasswordRan then tells which
  // way it went. Callers declare the script before the pair, so the strings it points to outlive
  // the connection.
  void Build(const SshAuthScriptSecurIdStruct& script, bool password_after) {
    SshAuthServerMethodStruct server;
    ssh_auth_script_securid(&script, &server);
    std::vector<AuthMethodEntry> methods = {{SSH_AUTH_METHOD_SECURID, ssh_client_auth_securid}};
    std::vector<SshAuthServerMethodStruct> server_methods = {server};
    if (password_after) {
      methods.push_back(PasswordEntry());
      server_methods.push_back(ssh2test::ServerPassword("pw"));
      prompter.passwords = {"pw"};
    }
    AuthPair::Build(methods, server_methods);
  }
};

// The method data of every SecurID request the client sent: "F <passcode>"
// for the first, "T <value>" for the later ones; "?" for a malformed one.
std::vector<std::string> SecurIdRequests(const ssh2test::FakeTransport& t) {
  // Works on the recorded messages, so it shows what was really sent and not what the method meant
  // to send. Requests for other methods are skipped.
  std::vector<std::string> out;
  for (const std::string& m : t.from_client) {
    if (m.empty() || static_cast<unsigned char>(m[0]) != SSH_MSG_USERAUTH_REQUEST) continue;
    // The reader starts behind the message number. User, service and method come next, and then
    // the method's own data.
    sshwire::Reader r(reinterpret_cast<const unsigned char*>(m.data()) + 1, m.size() - 1);
    std::string user, service, method, value;
    bool follow_up = false;
    if (!r.String(&user) || !r.String(&service) || !r.String(&method)) continue;
    if (method != SSH_AUTH_METHOD_SECURID) continue;
    // Bytes left over after the value count as malformed too. A request with true and "Nc-2" is
    // logged as "T Nc-2"; one with false and "Pc-1" as "F Pc-1".
    if (!r.Boolean(&follow_up) || !r.String(&value) || !r.AtEnd()) {
      out.push_back("?");
      continue;
    }
    out.push_back((follow_up ? "T " : "F ") + value);
  }
  return out;
}

// Whether the password method ran after SecurID (its request went out).
bool PasswordRan(const ssh2test::FakeTransport& t) {
  for (const std::string& m : t.from_client) {
    if (m.empty() || static_cast<unsigned char>(m[0]) != SSH_MSG_USERAUTH_REQUEST) continue;
    sshwire::Reader r(reinterpret_cast<const unsigned char*>(m.data()) + 1, m.size() - 1);
    std::string method;
    // The null arguments step over user and service, which do not matter here.
    if (r.String(nullptr) && r.String(nullptr) && r.String(&method) && method == "password")
      return true;
  }
  return false;
}

const std::string kDigits48 =
    "Enter your new PIN containing 4 to 8 digits or leave the fields empty to leave your token "
    "in NEW PIN mode.";
const std::string kAlnum612 =
    "Enter your new PIN containing 6 to 12 digits or characters or leave the fields empty to "
    "leave your token in NEW PIN mode.";
const std::string kModeBox = "warn 61301 New PIN Mode: Your token is in new PIN mode.";
const std::string kAcceptYes =
    "ask 61299 Accept PIN: Would you like to accept the server assigned PIN? -> yes";
const std::string kAcceptNo =
    "ask 61299 Accept PIN: Would you like to accept the server assigned PIN? -> no";
// Ends before the answer because the rows need both: each adds " -> yes" or " -> no", as AskYesNo
// logs it.
const std::string kCreate =
    "ask 61302 Create PIN: You may create your own PIN or accept a server assigned PIN.\n"
    "Would you like to create your own new PIN?";
const std::string kMismatch = "warn 61298 No Match: The PIN codes entered do not match. Try again.";

struct Row {
  const char* what;
  // Server: passcode, new-PIN mode (-1: none), alphanumeric, system PIN,
  // expected PIN, next code.
  const char* passcode;
  // Doubles as a switch: -1 leaves new_pin false and the server asks for no PIN, while 0, 1 and 2
  // go to pin_mode unchanged.
  int mode;
  bool alphanumeric;
  const char* system_pin;
  const char* expected_pin;
  const char* next_code;
  // User.
  std::vector<std::string> passcodes;
  std::vector<std::pair<std::string, std::string>> pins;
  std::vector<bool> answers;
  // Outcome: logged in by SecurID; prompts and boxes; requests; switch.
  bool securid_logs_in;
  std::vector<std::string> log;
  std::vector<std::string> sent;
  // What the connection's switch received. The rows expect a single 0 where the user cancelled a
  // prompt and nothing where the server accepted or refused.
  std::vector<int> report_errors;
};

TEST(AuthSecurId, PromptsBoxesAndRequestsFollowTheServer) {
  const std::string long_passcode(120, 'x');
  // In the mode 2 row with the server's PIN, the two answers are taken in turn: false declines an
  // own PIN, so no 252 prompt appears, and true accepts srv1, which is shown in warning 61300 and
  // sent as "T srv1".
  const Row rows[] = {
      {"right passcode", "Pc-1", -1, false, "", nullptr, nullptr, {"Pc-1"}, {}, {}, true,
       {"251"}, {"F Pc-1"}, {}},
      {"wrong passcode: the next method runs", "Pc-1", -1, false, "", nullptr, nullptr,
       {"bad"}, {}, {}, false, {"251"}, {"F bad"}, {}},
      {"next token code", "Pc-1", -1, false, "", nullptr, "Nc-2", {"Pc-1", "Nc-2"}, {}, {}, true,
       {"251", "251 wait"}, {"F Pc-1", "T Nc-2"}, {}},
      {"mode 0, the server's PIN accepted", "Pc-1", 0, false, "7731", "7731", nullptr, {"Pc-1"},
       {}, {true}, true,
       {"251", kModeBox, kAcceptYes, "warn 61300 New PIN: Your new PIN is 7731"},
       {"F Pc-1", "T 7731"}, {}},
      {"mode 0, the server's PIN refused: empty PIN", "Pc-1", 0, false, "7731", nullptr, nullptr,
       {"Pc-1"}, {}, {false}, false, {"251", kModeBox, kAcceptNo}, {"F Pc-1", "T "}, {}},
      {"mode 1, digits 4 to 8: a mismatch, then a match, then the next code", "Pc-1", 1, false,
       "", "2468", "Nc-2", {"Pc-1", "Nc-2"}, {{"1234", "1235"}, {"2468", "2468"}}, {}, true,
       {"251", kModeBox, "252 " + kDigits48, kMismatch, "252 " + kDigits48, "251 wait"},
       {"F Pc-1", "T 2468", "T Nc-2"}, {}},
      {"mode 2, alphanumeric, own PIN", "Pc-1", 2, true, "srv1", "abc123", nullptr, {"Pc-1"},
       {{"abc123", "abc123"}}, {true}, true,
       {"251", kModeBox, kCreate + " -> yes", "252 " + kAlnum612}, {"F Pc-1", "T abc123"}, {}},
      {"mode 2, alphanumeric, the server's PIN", "Pc-1", 2, true, "srv1", "srv1", nullptr,
       {"Pc-1"}, {}, {false, true}, true,
       {"251", kModeBox, kCreate + " -> no", kAcceptYes,
        "warn 61300 New PIN: Your new PIN is srv1"},
       {"F Pc-1", "T srv1"}, {}},
      {"a passcode of 120 characters goes out cut to 99", "", -1, false, "", nullptr, nullptr,
       {long_passcode}, {}, {}, true, {"251"}, {"F " + long_passcode.substr(0, 99)}, {}},
      {"Cancel at the passcode", "Pc-1", -1, false, "", nullptr, nullptr, {}, {}, {}, false,
       {"251"}, {}, {0}},
      {"Cancel at the next code", "Pc-1", -1, false, "", nullptr, "Nc-2", {"Pc-1"}, {}, {},
       false, {"251", "251 wait"}, {"F Pc-1"}, {0}},
      {"Cancel at the new PIN: no mismatch box", "Pc-1", 1, false, "", nullptr, nullptr,
       {"Pc-1"}, {}, {}, false, {"251", kModeBox, "252 " + kDigits48}, {"F Pc-1"}, {0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SshAuthScriptSecurIdStruct s = {};
    s.user = "alice";
    // A named local, because s.passcode keeps pointing into it until the login is over. The 99 x's
    // are what remains of the 120 typed in the long-passcode row.
    std::string passcode = row.passcode[0] ? row.passcode : std::string(99, 'x');
    s.passcode = passcode.c_str();
    s.new_pin = row.mode >= 0;
    // These limits appear in the prompt text: 6 and 12 give kAlnum612, 4 and 8 give kDigits48.
    s.min_pin_length = row.alphanumeric ? 6 : 4;
    s.max_pin_length = row.alphanumeric ? 12 : 8;
    s.pin_mode = row.mode >= 0 ? static_cast<unsigned int>(row.mode) : 0;
    s.alphanumeric = row.alphanumeric;
    s.system_pin = row.system_pin;
    s.expected_pin = row.expected_pin;
    s.next_code = row.next_code;

    SecurIdPair pair;
    pair.securid.passcodes = row.passcodes;
    pair.securid.pins = row.pins;
    pair.securid.answers = row.answers;
    pair.Build(s, true);
    // Holds for the failing rows as well, since the password method stands behind SecurID. Which
    // of the two logged in is decided by the PasswordRan check below.
    ASSERT_TRUE(pair.Authenticated());
    EXPECT_EQ(row.log, pair.securid.log);
    EXPECT_EQ(row.sent, SecurIdRequests(pair.transport));
    EXPECT_EQ(!row.securid_logs_in, PasswordRan(pair.transport));
    EXPECT_EQ(row.report_errors, pair.report_errors);
    // Every prompt that was opened must have been counted closed again, whichever way it ended.
    EXPECT_FALSE(pair.context.PromptOpen());
  }
}

TEST(AuthSecurId, OnlyMethodRejectedOrCancelledEndsTheLogin) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "rejected");
    SshAuthScriptSecurIdStruct s = {};
    s.passcode = "Pc-1";
    SecurIdPair pair;
    // With the list left empty, the first prompt returns false, which is the cancelled case.
    if (!cancel) pair.securid.passcodes = {"bad"};
    // No password method follows here, so both endings must run out of methods and disconnect.
    // They differ in what was sent: "F bad" when rejected, nothing when cancelled.
    pair.Build(s, false);
    EXPECT_EQ(SSH_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE, pair.DisconnectReason());
    EXPECT_EQ(cancel ? std::vector<std::string>{} : std::vector<std::string>{"F bad"},
              SecurIdRequests(pair.transport));
  }
}

TEST(AuthSecurId, MalformedNewPinRequestFailsTheMethod) {
  // Cut inside the server's PIN, inside the mode byte, and no fields.
  for (size_t keep : {size_t{12}, size_t{9}, size_t{1}}) {
    SCOPED_TRACE(keep);
    SshAuthScriptSecurIdStruct s = {};
    s.passcode = "Pc-1";
    s.new_pin = true;
    s.pin_mode = 1;
    s.min_pin_length = 4;
    s.max_pin_length = 8;
    s.system_pin = "7731";
    SecurIdPair pair;
    pair.securid.passcodes = {"Pc-1"};
    // A matching pair lies ready on purpose: if the method prompted in spite of the cut request,
    // the log would show a 252 line and the wire a "T 1234".
    pair.securid.pins = {{"1234", "1234"}};
    // Shortens message 61 on its way to the client and leaves the others as they are. keep counts
    // the message number as well, so 1 leaves that byte alone.
    pair.transport.tap = [keep](bool from_client, std::string* m) {
      if (!from_client && !m->empty() && static_cast<unsigned char>((*m)[0]) == 61)
        m->resize(keep);
      return true;
    };
    pair.Build(s, true);
    ASSERT_TRUE(pair.Authenticated());
    // Not even the mode box may show, so nothing is put before the user until the whole request
    // has been read.
    EXPECT_EQ(std::vector<std::string>{"251"}, pair.securid.log);
    EXPECT_EQ(std::vector<std::string>{"F Pc-1"}, SecurIdRequests(pair.transport));
    EXPECT_TRUE(PasswordRan(pair.transport));
  }
}

// The layer hands a method no packet while it waits for the method's
// answer; these drive the method directly as a layer out of step would.
struct DirectCall {
  SshAuthPromptCount count;
  // The method's state between calls. Each Op passes the same slot, which ties the operations into
  // one run, and the tests take a null slot at the end as proof that the method keeps nothing.
  void* slot = nullptr;
  std::vector<std::string> results;  // "<result> <data as in SecurIdRequests>"

  // A plain function that finds its object through context. A result without data is logged as the
  // bare number, as in "1" for a failure; with data it reads "6 F Pc-1" or "3 T Nc-2".
  static void Completion(AuthMethodResult result, const char*, SshBuffer data, void* context) {
    std::string line = std::to_string(static_cast<int>(result));
    if (data) {
      // This buffer holds only the method's own part, so reading starts at the boolean with no
      // message number or names to skip.
      sshwire::Reader r(ssh_buffer_ptr(data), ssh_buffer_len(data));
      bool follow_up = false;
      std::string value;
      line += r.Boolean(&follow_up) && r.String(&value) ? (follow_up ? " T " : " F ") + value
                                                          : std::string(" ?");
    }
    static_cast<DirectCall*>(context)->results.push_back(line);
  }
  // type is the server's message number and matters for CONTINUE, where 60 asks for the next code.
  // START and ABORT leave it at 0.
  void Op(AuthMethodOp op, unsigned int type = 0) {
    ssh_client_auth_securid(op, "alice", type, nullptr, nullptr, 0, &slot, Completion, this,
                            &count);
  }
};

TEST(AuthSecurId, ServerRequestWhileOneRunsFailsTheMethodAndSendsNothing) {
  {
    SCOPED_TRACE("two requests back to back");
    ScriptedSecurId securid;
    securid.passcodes = {"Nc-2"};
    DirectCall call;
    call.Op(SSH_AUTH_OP_CONTINUE, 60);
    // The second request comes before the event loop has run, so the first one's dialog is not
    // open yet.
    call.Op(SSH_AUTH_OP_CONTINUE, 60);
    EXPECT_EQ(std::vector<std::string>{"1"}, call.results);
    EXPECT_EQ(nullptr, call.slot);
    // Lets work still queued from the first request run. It must find its request gone: no dialog
    // opens and no second result is reported.
    ssh2test::Settle();
    EXPECT_TRUE(securid.log.empty());
    EXPECT_EQ(std::vector<std::string>{"1"}, call.results);
  }
  {
    SCOPED_TRACE("a request during the next-code dialog");
    ScriptedSecurId securid;
    securid.passcodes = {"Nc-2"};
    DirectCall call;
    // Enters the method again from inside its own dialog. The inner call fails the method and
    // releases the state, so when the dialog then returns "Nc-2" the outer call must drop it and
    // touch nothing released.
    securid.during_prompt = [&] { call.Op(SSH_AUTH_OP_CONTINUE, 60); };
    call.Op(SSH_AUTH_OP_CONTINUE, 60);
    // A next-code dialog opens from the event loop and not within Op, so the test has to run the
    // loop until the prompt is logged.
    ssh2test::RunUntil([&] { return !securid.log.empty(); }, 2000);
    ssh2test::Settle();
    EXPECT_EQ(std::vector<std::string>{"251 wait"}, securid.log);
    EXPECT_EQ(std::vector<std::string>{"1"}, call.results);
    EXPECT_EQ(nullptr, call.slot);
    EXPECT_FALSE(call.count.PromptOpen());
  }
  {
    SCOPED_TRACE("a request during the first passcode dialog");
    ScriptedSecurId securid;
    securid.passcodes = {"Pc-1"};
    DirectCall call;
    securid.during_prompt = [&] { call.Op(SSH_AUTH_OP_CONTINUE, 60); };
    // START asks within the call itself, which is why the checks follow without running the loop.
    call.Op(SSH_AUTH_OP_START);
    EXPECT_EQ(std::vector<std::string>{"251"}, securid.log);
    EXPECT_EQ(std::vector<std::string>{"1"}, call.results);
    EXPECT_EQ(nullptr, call.slot);
  }
  {
    SCOPED_TRACE("the answer goes out without a request in between");
    ScriptedSecurId securid;
    securid.passcodes = {"Pc-1", "Nc-2"};
    DirectCall call;
    // The orderly sequence, for contrast with the blocks above: START reports the passcode with
    // result 6, and a single request 60 after it reports the code with result 3. The slot is null
    // afterwards here too.
    call.Op(SSH_AUTH_OP_START);
    call.Op(SSH_AUTH_OP_CONTINUE, 60);
    ssh2test::RunUntil([&] { return call.results.size() == 2; }, 2000);
    ssh2test::Settle();
    EXPECT_EQ((std::vector<std::string>{"6 F Pc-1", "3 T Nc-2"}), call.results);
    EXPECT_EQ(nullptr, call.slot);
  }
}

TEST(AuthSecurId, AbortDuringAPromptSendsNothing) {
  for (bool start : {true, false}) {
    SCOPED_TRACE(start ? "first passcode" : "next code");
    ScriptedSecurId securid;
    securid.passcodes = {"Pc-1", "Nc-2"};
    DirectCall call;
    // After an abort the method may not call its completion at all, unlike the failures above,
    // which report "1". The passcode the open prompt still returns has to be discarded.
    securid.during_prompt = [&] { call.Op(SSH_AUTH_OP_ABORT); };
    if (start) {
      call.Op(SSH_AUTH_OP_START);
    } else {
      call.Op(SSH_AUTH_OP_CONTINUE, 60);
      // Only the next-code prompt needs the loop; the first passcode was already asked inside Op.
      ssh2test::RunUntil([&] { return !securid.log.empty(); }, 2000);
    }
    ssh2test::Settle();
    EXPECT_EQ(1u, securid.log.size());
    EXPECT_TRUE(call.results.empty());
    EXPECT_EQ(nullptr, call.slot);
    EXPECT_FALSE(call.count.PromptOpen());
  }
}

TEST(AuthSecurId, DisconnectDuringAPromptSendsNothing) {
  struct Case {
    const char* what;
    const char* open;  // the prompt during which the connection goes
    // When set, MarkDisconnected runs before Close, so the method can learn from the context that
    // the connection is gone. Otherwise it has to learn it from the layer's abort.
    bool mark;         // the owner marks the context first
  };
  const Case cases[] = {
      {"passcode, layer aborts", "251", false},
      {"passcode, owner marks", "251", true},
      {"new PIN, layer aborts", "252", false},
      {"new PIN, owner marks", "252", true},
      {"next code, owner marks", "251 wait", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SshAuthScriptSecurIdStruct s = {};
    s.passcode = "Pc-1";
    s.new_pin = std::string(c.open) == "252";
    s.pin_mode = 1;
    s.min_pin_length = 4;
    s.max_pin_length = 8;
    s.system_pin = "";
    s.next_code = std::string(c.open) == "251 wait" ? "Nc-2" : nullptr;
    SecurIdPair pair;
    pair.securid.passcodes = {"Pc-1", "Nc-2"};
    pair.securid.pins = {{"2468", "2468"}};
    pair.securid.during_prompt = [&] {
      // Compares just the start of the entry, because a 252 line carries the whole message behind
      // the number.
      if (pair.securid.log.back().compare(0, strlen(c.open), c.open) != 0) return;
      // "251" is also the start of "251 wait", so the first passcode needs an exact match.
      if (std::string(c.open) == "251" && pair.securid.log.back() != "251") return;
      if (c.mark) pair.context.MarkDisconnected();
      pair.Close(false);
    };
    pair.Build(s, false);
    ssh2test::RunUntil([&] { return !pair.client_conn; }, 2000);
    ssh2test::Settle();
    EXPECT_EQ(nullptr, pair.client_conn);
    EXPECT_FALSE(pair.context.PromptOpen());
    // Closing at the first passcode leaves no request sent. The later prompts come only after "F
    // Pc-1" has gone out, so there the count is one.
    size_t sent_before = std::string(c.open) == "251" ? 0 : 1;
    std::vector<std::string> sent = SecurIdRequests(pair.transport);
    if (c.mark) {
      EXPECT_EQ(sent_before, sent.size());
    }
    // A lost connection is not a cancel by the user, so the switch that a cancel sets to 0 must
    // stay untouched.
    EXPECT_TRUE(pair.report_errors.empty());
  }
}

TEST(AuthSecurId, TextsAreCutToTheirBuffers) {
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  };
  // The limit counts bytes. In the third case 98 letters and a two-byte character make 100 bytes
  // before the "b"; a cut at 99 would split the character, so the result stops at 98.
  const Case cases[] = {
      {"short", 99, "short"},
      {std::string(100, 'a'), 99, std::string(99, 'a')},
      // A two-byte character across the cut goes whole.
      {std::string(98, 'a') + "\xc3\xa9" + "b", 99, std::string(98, 'a')},
      {std::string(300, 'z'), 254, std::string(254, 'z')},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    ssh_securid_dlg_cut(&text, c.max);
    EXPECT_EQ(c.out, text);
  }
  EXPECT_EQ("No Match", ssh_securid_dlg_load_string(kStrSecurIdMismatchCaption));
}

TEST(AuthSecurId, ReportSwitchBelongsToTheRegisteredConnection) {
  std::vector<std::pair<int, int>> calls;
  // Only the addresses are used, as keys for two connections.
  int first = 0, second = 0;
  ssh_securid_dlg_set_report_flag(&first, [&](int v) { calls.push_back({1, v}); });
  ssh_securid_dlg_report_errors(0);
  ssh_securid_dlg_set_report_flag(&second, [&](int v) { calls.push_back({2, v}); });
  // The first connection goes after the second registered: the second's
  // switch stays.
  ssh_securid_dlg_clear_report_flag(&first);
  // Reaches the second connection and adds {2, 0}. Had the clear above removed whatever was
  // registered without comparing keys, this entry would be missing.
  ssh_securid_dlg_report_errors(0);
  ssh_securid_dlg_clear_report_flag(&second);
  // With no switch registered the call must do nothing, so the list still has two entries.
  ssh_securid_dlg_report_errors(0);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 0}, {2, 0}}), calls);
}

}  // namespace
