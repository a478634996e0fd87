// The pam-1 method against the server role's scripted conversations over
// the fake transport: the response bytes, the texts on standard error, the
// prompts, and the attempt ending while a prompt is open.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/session/sshauthpam.h"
#include "client/settings/configstorage.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/client/session/sshauth_test_support.h"

namespace {

using ssh2test::Bool;
using ssh2test::Byte;
using ssh2test::Str;
using ssh2test::U32;

// The PAM dialog: records each question, answers from a list (an empty
// optional, or none left, is Cancel).
class PamSink : public SshReportSink {
 public:
  struct Call {
    std::string prompt;
    bool echo;
    // Lets the tests compare whole lists of calls with EXPECT_EQ.
    bool operator==(const Call& o) const { return prompt == o.prompt && echo == o.echo; }
  };
  std::vector<Call> calls;
  // Goes by position: answers[i] belongs to calls[i].
  std::vector<std::optional<std::string>> answers;
  std::function<void()> during_prompt;

  bool AskPam(const std::string& prompt, bool echo, std::string* answer) override {
    // Recorded before the hook runs, so the question is counted even when the hook closes the
    // connection.
    calls.push_back({prompt, echo});
    if (during_prompt) during_prompt();
    // The question just recorded sits at calls.size() - 1. With two answers, a third question
    // finds 3 > 2 and is cancelled, and the size test comes first so that the index is never out
    // of range.
    if (calls.size() > answers.size() || !answers[calls.size() - 1]) return false;
    *answer = *answers[calls.size() - 1];
    return true;
  }
  int ShowBox(const SshReportBox&) override { return kSshAnswerOk; }
  void ShowBanner(const std::string&) override {}
  // Refused here because the password method asks through the ScriptedPrompter, not through this
  // sink.
  bool AskPassword(std::string*) override { return false; }
  bool AskPassphrase(const std::string&, const std::string&, std::string*) override {
    return false;
  }
};

// What the table's entries hand the methods, as the connection does.
struct Clients {
  SshAuthClientContext auth;
  SshAuthPamClient pam;
};

// The connection hands one client pointer to each entry of the table. This picks the PAM part out
// of it, so the pointer given to Join must be a Clients object, or the cast is invalid.
void PamMethod(AuthMethodOp op, const char* user, unsigned int reply_type, SshBuffer reply,
               const unsigned char* session_id, size_t session_id_len, void** state_slot,
               SshAuthCompletionProc completion, void* completion_ctx, void* client) {
  ssh_client_auth_pam(op, user, reply_type, reply, session_id, session_id_len, state_slot,
                      completion, completion_ctx, &static_cast<Clients*>(client)->pam);
}
// The counterpart for passwords, which passes on the general context instead of the PAM one.
void PasswordMethod(AuthMethodOp op, const char* user, unsigned int reply_type, SshBuffer reply,
                    const unsigned char* session_id, size_t session_id_len, void** state_slot,
                    SshAuthCompletionProc completion, void* completion_ctx, void* client) {
  ssh_client_auth_password(op, user, reply_type, reply, session_id, session_id_len, state_slot,
                           completion, completion_ctx, &static_cast<Clients*>(client)->auth);
}
const AuthMethodEntry kPam = {SSH_AUTH_METHOD_PAM, PamMethod};
const AuthMethodEntry kPassword = {"password", PasswordMethod};

struct Message {
  unsigned int style;
  std::string text;
  const char* expected;  // for prompts; NULL: any answer
};
using Round = std::vector<Message>;

// Turns the rounds into the C structs of the script. These hold bare pointers into rounds and into
// the local vectors, all of which may be gone once the caller's statement ends, so nothing in e
// may go on pointing there.
SshAuthServerMethodStruct PamServer(const std::vector<Round>& rounds) {
  // Given its full size at once. If the outer vector grew later, the rounds already in script
  // could point at moved storage.
  std::vector<std::vector<SshAuthScriptPamMessageStruct>> messages(rounds.size());
  std::vector<SshAuthScriptPamRoundStruct> script;
  for (size_t r = 0; r < rounds.size(); r++) {
    for (const Message& m : rounds[r])
      messages[r].push_back({m.style, m.text.c_str(), m.expected});
    // The round's messages are complete by now, so data() stays valid.
    script.push_back({messages[r].data(), messages[r].size()});
  }
  SshAuthScriptPamStruct s = {"alice", script.data(), script.size(), nullptr};
  SshAuthServerMethodStruct e;
  ssh_auth_script_pam(&s, &e);
  return e;
}

SshAuthServerMethodStruct PasswordServer() {
  SshAuthScriptPasswordStruct ps = {"alice", "secret", nullptr, nullptr, nullptr};
  SshAuthServerMethodStruct e;
  ssh_auth_script_password(&ps, &e);
  return e;
}

// The method data the client sent with each pam-1 request.
std::vector<std::string> PamRequests(const ssh2test::FakeTransport& t) {
  std::vector<std::string> out;
  // Everything before the method data: message number, user, service and method name. What is left
  // after cutting it off is the single FALSE of the first request, or a response.
  const std::string head =
      Byte(SSH_MSG_USERAUTH_REQUEST) + Str("alice") + Str("ssh-connection") + Str(SSH_AUTH_METHOD_PAM);
  // compare() takes at most the bytes that are there, so a message shorter than head simply does
  // not match.
  for (const std::string& m : t.from_client)
    if (m.compare(0, head.size(), head) == 0) out.push_back(m.substr(head.size()));
  return out;
}

// The response to one conversation: TRUE, the count, a zero byte and the
// answer per message.
std::string Response(const std::vector<std::string>& answers) {
  // Response({"", "pw1"}) is 18 bytes: 1 for TRUE, 4 for the count 2, 5 for the empty answer with
  // its zero byte and length, and 8 for "pw1". Without answers only TRUE and a zero count remain,
  // 5 bytes.
  std::string s = Bool(true) + U32(static_cast<uint32_t>(answers.size()));
  for (const std::string& a : answers) s += Byte(0) + Str(a);
  return s;
}

// The connection's side, with the real PAM prompt callback over the sink.
class PamPair : public ssh2test::BareConnPair {
 public:
  // The body runs after the members have been initialised, so config is already allocated when its
  // pointer is copied. reports takes the addresses of sink and settings, which are declared before
  // it.
  PamPair() : reports(&sink, &settings) {
    clients.auth.prompter = &prompter;
    clients.pam.ask_pam = CBPamPrompt;
    clients.pam.callback_context = &reports;
    clients.pam.config = config;
  }
  ~PamPair() {
    // Must come before the free: until the connection is closed, the PAM method can still reach
    // config through clients.
    Close();
    ssh_config_free(config);
  }

  CConfig settings;
  PamSink sink;
  SshConnectionReports reports;
  authtest::ScriptedPrompter prompter;
  SshConfig config = ssh_client_config_allocate();
  Clients clients;

  // Starts from the state the test has set up. The address of clients goes to Join as the shared
  // client pointer that the two wrappers cast back.
  void Build(const std::vector<AuthMethodEntry>& methods,
             const std::vector<SshAuthServerMethodStruct>& server_methods) {
    Join(methods, &clients, server_methods);
  }
  // True only when the login settled within the limit and both ends regard it as done. A timeout
  // also gives false.
  bool Authenticated(int limit_ms = 5000) {
    return RunUntilLoginSettled(limit_ms) && client_rec.authenticated &&
           server_rec.authenticated;
  }
};

TEST(AuthPam, AnswersEachConversationInOneResponse) {
  struct Case {
    const char* what;
    std::vector<Round> rounds;
    std::vector<std::optional<std::string>> typed;
    std::vector<PamSink::Call> asked;
    std::vector<std::string> responses;  // method data after the first FALSE
    std::string stderr_text;
    std::vector<std::string> debug_lines;
  };
  // The rows fix what each style does. 0x44 and 0x43 print to standard error, 0x42 asks with echo,
  // 0x41 asks without, and 0x45 and 0x46 only leave a debug message. Every message takes a place
  // in the response, asked or not: Welcome, Expired, Login and Password give four answers, of
  // which the first two are empty.
  const Case cases[] = {
      {"texts and both prompts",
       {{{0x44, "Welcome", nullptr},
         {0x43, "Expired", nullptr},
         {0x42, "Login:", "alice-login"},
         {0x41, "Password:", "pw1"}}},
       {std::string("alice-login"), std::string("pw1")},
       {{"Login:", true}, {"Password:", false}},
       {Response({"", "", "alice-login", "pw1"})},
       "pam-info: Welcome\npam-error: Expired\n",
       {}},
      {"zero messages", {{}}, {}, {}, {Response({})}, "", {}},
      {"binary items",
       {{{0x45, "\x01\x02", nullptr}, {0x46, "bin", nullptr}}},
       {},
       {},
       {Response({"", ""})},
       "",
       {"Received binary prompt or message. (msg_style: 69) Currently, these are not handled.",
        "Received binary prompt or message. (msg_style: 70) Currently, these are not handled.",
        "Hexdump of received packet:"}},
      {"two rounds, a machine each",
       {{{0x41, "Password:", "pw1"}}, {{0x44, "Token next", nullptr}, {0x41, "Code:", "42"}}},
       {std::string("pw1"), std::string("42")},
       {{"Password:", false}, {"Code:", false}},
       {Response({"pw1"}), Response({"", "42"})},
       "pam-info: Token next\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the pair and therefore destroyed after it, so it is still in place while the
    // pair is taken down.
    ssh2test::DebugCapture debug;
    PamPair pair;
    pair.sink.answers = c.typed;
    pair.Build({kPam}, {PamServer(c.rounds)});
    // gtest allows one capture of standard error at a time. The result is kept in a variable and
    // checked after the capture has ended, because leaving the loop early would keep it open.
    testing::internal::CaptureStderr();
    bool in = pair.Authenticated();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(in);
    EXPECT_EQ(c.asked, pair.sink.calls);
    // The first request carries FALSE, then comes one response for each conversation. The row with
    // two rounds therefore expects three requests.
    std::vector<std::string> expected = {Bool(false)};
    expected.insert(expected.end(), c.responses.begin(), c.responses.end());
    EXPECT_EQ(expected, PamRequests(pair.transport));
    EXPECT_EQ(c.stderr_text, err);
    for (const std::string& line : c.debug_lines)
      EXPECT_NE(std::string::npos, debug.text().find(line + "\n")) << line;
    // Dereferences each entry, so the rows of this table must not contain an empty optional.
    for (const auto& typed : c.typed)
      EXPECT_EQ(std::string::npos, debug.text().find(*typed)) << "answer in the debug output";
    // Still 1 after a normal login; the Cancel test expects 0.
    EXPECT_EQ(1, pair.reports.report_errors());
    EXPECT_FALSE(pair.clients.pam.PromptOpen());
  }
}

TEST(AuthPam, MalformedConversationDisablesTheMethodAndTheNextOneRuns) {
  struct Case {
    const char* what;
    Round round;
    // Rewrites the server's conversation packet (the whole message).
    std::function<void(std::string*)> edit;
    std::string debug_line;
  };
  const Round two = {{0x44, "one", nullptr}, {0x41, "Password:", nullptr}};
  // The edits work on the whole message: byte 0 is the message number and bytes 1 to 4 are the
  // count. Cutting 3 bytes off the end leaves "Password:" with a length of 9 but only 6 bytes of
  // text, and resize(3) leaves two of the four count bytes.
  const Case cases[] = {
      {"unknown style", {{0x44, "hi", nullptr}, {0x47, "odd", nullptr}}, nullptr,
       "Invalid msg_style 71."},
      {"cut inside a text", two, [](std::string* m) { m->resize(m->size() - 3); },
       "Invalid packet."},
      {"cut inside the count", two, [](std::string* m) { m->resize(3); }, "Invalid packet."},
      {"count 3 with two messages", two, [](std::string* m) { m->replace(1, 4, U32(3)); },
       "Invalid packet."},
      {"count far beyond the packet", two,
       [](std::string* m) { m->replace(1, 4, U32(0xffffffffu)); }, "Invalid packet."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ssh2test::DebugCapture debug;
    PamPair pair;
    // An answer is ready, so the lack of a response below is not due to a missing one.
    pair.sink.answers = {std::string("typed")};
    pair.prompter.passwords = {"secret"};
    pair.transport.tap = [&](bool from_client, std::string* m) {
      // The row with the unknown style has no edit, and calling an empty std::function would
      // throw, hence the test before the call.
      if (!from_client && c.edit && !m->empty() && static_cast<unsigned char>((*m)[0]) == 60)
        c.edit(m);
      return true;
    };
    pair.Build({kPam, kPassword}, {PamServer({c.round}), PasswordServer()});
    testing::internal::CaptureStderr();
    bool in = pair.Authenticated();
    // The texts are not checked here. The capture only keeps them out of the test's own output.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(in);
    // Just the opening FALSE: one bad message voids the conversation, and the good ones before it
    // get no answer either.
    EXPECT_EQ(std::vector<std::string>{Bool(false)}, PamRequests(pair.transport));
    EXPECT_EQ(1u, pair.prompter.captions.size()) << "the password method ran";
    EXPECT_NE(std::string::npos, debug.text().find(c.debug_line + "\n"));
  }
}

TEST(AuthPam, CancelledPromptSendsAnEmptyAnswerAndSilencesErrorBoxes) {
  // Both kinds of prompt are run, because the echoing one opens from a timeout of its own.
  for (bool masked : {true, false}) {
    SCOPED_TRACE(masked ? "masked" : "unmasked");
    PamPair pair;
    pair.sink.answers = {std::nullopt};
    // The text after the prompt shows whether the conversation continues past a Cancel. The server
    // wants "pw1", so the empty answer is refused, and with no other method left the login ends.
    Round round = {{masked ? 0x41u : 0x42u, "Password:", "pw1"}, {0x44, "after", nullptr}};
    pair.Build({kPam}, {PamServer({round})});
    testing::internal::CaptureStderr();
    int reason = pair.DisconnectReason(5000);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(SSH_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE, reason);
    EXPECT_EQ((std::vector<PamSink::Call>{{"Password:", !masked}}), pair.sink.calls);
    // Two empty answers: one for the cancelled prompt, one for the text that followed it.
    EXPECT_EQ((std::vector<std::string>{Bool(false), Response({"", ""})}),
              PamRequests(pair.transport));
    EXPECT_EQ("pam-info: after\n", err) << "the method went on after the Cancel";
    // The Cancel has switched the error boxes off.
    EXPECT_EQ(0, pair.reports.report_errors());
  }
}

TEST(AuthPam, BatchmodeAnswersPromptsEmptyWithoutAsking) {
  ssh2test::DebugCapture debug;
  PamPair pair;
  // clients.pam.config is the same pointer, so the method sees this value.
  pair.config->Batchmode = 1;
  // Would be sent if the dialog opened after all, and the server would then refuse it.
  pair.sink.answers = {std::string("never")};
  // The server expects empty answers here, so the login succeeds only if both prompts were
  // answered with nothing.
  Round round = {{0x41, "Password:", ""}, {0x42, "Login:", ""}};
  pair.Build({kPam}, {PamServer({round})});
  EXPECT_TRUE(pair.Authenticated());
  EXPECT_TRUE(pair.sink.calls.empty());
  EXPECT_EQ((std::vector<std::string>{Bool(false), Response({"", ""})}),
            PamRequests(pair.transport));
  for (const char* p : {"Password:", "Login:"})
    EXPECT_NE(std::string::npos,
              debug.text().find(
                  std::string("In Batchmode, so we're not asking the user anything. (prompt: ") +
                  p + ")\n"))
        << p;
}

TEST(AuthPam, DisconnectDuringAPromptSendsNothing) {
  // Four runs: each kind of prompt with each way of ending the attempt.
  for (unsigned int style : {0x41u, 0x42u}) {
    for (bool mark : {false, true}) {
      SCOPED_TRACE(std::to_string(style) + (mark ? " owner marks the record" : " layer aborts"));
      PamPair pair;
      pair.sink.answers = {std::string("pw1")};
      pair.sink.during_prompt = [&] {
        // Checked inside the callback, the one moment at which the flag must be set. After the
        // loop has settled it must be clear again.
        EXPECT_TRUE(pair.clients.pam.PromptOpen());
        // Has to come before Close, so that the record is already marked when the prompt returns
        // its answer.
        if (mark) pair.clients.pam.MarkDisconnected();
        pair.Close(false);
      };
      Round round = {{style, "Password:", "pw1"}};
      pair.Build({kPam}, {PamServer({round})});
      // Closing from inside the callback takes effect later, so the loop runs until the connection
      // is gone.
      ssh2test::RunUntil([&] { return !pair.client_conn; }, 2000);
      ssh2test::Settle();
      EXPECT_EQ(1u, pair.sink.calls.size());
      EXPECT_FALSE(pair.clients.pam.PromptOpen());
      // A marked record sends nothing; otherwise the layer, whose end is
      // deferred, may still take the response.
      if (mark) {
        EXPECT_EQ(std::vector<std::string>{Bool(false)}, PamRequests(pair.transport));
      }
    }
  }
}

// The method driven directly, as the layer would, with a slot and a
// completion of the test's own.
struct Driver {
  Clients clients;
  CConfig settings;
  PamSink sink;
  // Declared after sink and settings, whose addresses it takes, as members are initialised in the
  // order of declaration.
  SshConnectionReports reports{&sink, &settings};
  // The attempt's state between calls. It stays null as long as no conversation is under way, and
  // the tests use it to see whether an attempt is alive.
  void* slot = nullptr;
  // Grows by one for each completion, together with data, so the same index in both belongs to the
  // same call.
  std::vector<int> results;
  std::vector<std::string> data;

  Driver() {
    clients.pam.ask_pam = CBPamPrompt;
    clients.pam.callback_context = &reports;
  }
  // A plain function pointer, so the object comes in through context. The bytes are copied into a
  // string because the buffer belongs to the method, and a null buffer is recorded as an empty
  // string.
  static void Completion(AuthMethodResult result, const char*, SshBuffer d, void* context) {
    Driver* self = static_cast<Driver*>(context);
    self->results.push_back(result);
    self->data.push_back(d ? std::string(reinterpret_cast<const char*>(ssh_buffer_ptr(d)),
                                         ssh_buffer_len(d))
                           : std::string());
  }
  // Hands one operation to the method. The packet buffer is freed as soon as the call returns,
  // while the conversation is worked off later from the event loop, so the method may not hold on
  // to the buffer.
  void Call(AuthMethodOp op, unsigned int type = 0, const std::string& packet = "") {
    SshBuffer b = ssh_xbuffer_allocate();
    ssh_buffer_append(b, reinterpret_cast<const unsigned char*>(packet.data()), packet.size());
    ssh_client_auth_pam(op, "alice", type, b, nullptr, 0, &slot, Completion, this,
                        &clients.pam);
    ssh_buffer_free(b);
  }
};

// The body of a conversation with a single message. The message number is missing because Call()
// passes it separately as type.
std::string Conversation(unsigned int style, const std::string& text) {
  return U32(1) + Byte(style) + Str(text);
}

TEST(AuthPam, SecondConversationDuringAPromptFailsTheMethodAndSendsNothing) {
  Driver d;
  d.sink.answers = {std::string("pw1")};
  // Feeds in the second conversation through the same slot while the first one's dialog is still
  // waiting.
  d.sink.during_prompt = [&] {
    d.Call(SSH_AUTH_OP_CONTINUE, 60, Conversation(0x41, "Again:"));
  };
  d.Call(SSH_AUTH_OP_CONTINUE, 60, Conversation(0x41, "Password:"));
  // The call above only sets the attempt up. The prompt, and with it the hook, comes when the loop
  // runs.
  ssh2test::Settle();
  // Exactly one result. The dialog of the first conversation still returns "pw1" afterwards, but
  // that must not lead to a second completion.
  EXPECT_EQ(std::vector<int>{SSH_AUTH_RESULT_DISABLE}, d.results);
  EXPECT_EQ(1u, d.sink.calls.size()) << "the second conversation asked nothing";
  EXPECT_EQ(nullptr, d.slot);
  EXPECT_FALSE(d.clients.pam.PromptOpen());
}

TEST(AuthPam, AbortBeforeTheMachineRunsEndsItSilently) {
  // Both prompts and a plain text, since each of them would leave a different trace if the machine
  // ran after all.
  for (unsigned int style : {0x41u, 0x42u, 0x44u}) {
    SCOPED_TRACE(style);
    Driver d;
    d.sink.answers = {std::string("pw1")};
    d.Call(SSH_AUTH_OP_CONTINUE, 60, Conversation(style, "Password:"));
    EXPECT_NE(nullptr, d.slot) << "the attempt is reachable while the machine runs";
    // Clears the slot at once, before the loop has had a turn.
    d.Call(SSH_AUTH_OP_ABORT);
    EXPECT_EQ(nullptr, d.slot);
    testing::internal::CaptureStderr();
    ssh2test::Settle();
    testing::internal::GetCapturedStderr();
    // An abort reports nothing: the caller asked for the end and gets no completion for it.
    EXPECT_TRUE(d.results.empty());
    EXPECT_TRUE(d.sink.calls.empty());
  }
}

TEST(AuthPam, EchoPromptAbortedWhileWaitingAsksNothing) {
  // The echoing prompt opens from a zero-delay timeout; an abort that
  // comes before it runs must keep it shut.  Timeouts due at once run in
  // the order registered, so ours comes between the machine's step and
  // the prompt.
  ssh2test::DebugCapture debug;
  Driver d;
  d.sink.answers = {std::string("pw1")};
  d.Call(SSH_AUTH_OP_CONTINUE, 60, Conversation(0x42, "Login:"));
  // The timeout takes a plain function pointer, so the lambda cannot capture and gets its data
  // through this struct. The struct must live until Settle() returns.
  struct Abort {
    Driver* d;
    ssh2test::DebugCapture* debug;
    std::string seen;
  } abort{&d, &debug, ""};
  ssh_register_timeout(
      0, 0,
      [](void* context) {
        Abort* a = static_cast<Abort*>(context);
        // Copied before the abort, as the checks below need the log as it stood at that moment.
        a->seen = a->debug->text();
        a->d->Call(SSH_AUTH_OP_ABORT);
      },
      &abort);
  ssh2test::Settle();
  // The two function names come from the debug trace. The first being there and the second missing
  // places the abort after the machine took up the message and before it had an answer.
  EXPECT_NE(std::string::npos, abort.seen.find("`ssh_pamc_process_next_msg'"));
  EXPECT_EQ(std::string::npos, abort.seen.find("`ssh_pamc_append_response'"))
      << "the machine waits for the line when the abort comes";
  EXPECT_TRUE(d.sink.calls.empty());
  EXPECT_TRUE(d.results.empty());
  EXPECT_EQ(nullptr, d.slot);
}

TEST(AuthPam, StartSendsFalseAndOtherPacketsAreNotItsOwn) {
  Driver d;
  d.Call(SSH_AUTH_OP_START);
  // The conversation is message 60. A 61 is passed over with NO_ACTION and does not create an
  // attempt, so the slot stays null.
  d.Call(SSH_AUTH_OP_CONTINUE, 61, U32(0));
  EXPECT_EQ((std::vector<int>{SSH_AUTH_RESULT_SEND_REQUEST, SSH_AUTH_RESULT_NO_ACTION}),
            d.results);
  EXPECT_EQ(Bool(false), d.data[0]);
  EXPECT_EQ(nullptr, d.slot);
}

}  // namespace
