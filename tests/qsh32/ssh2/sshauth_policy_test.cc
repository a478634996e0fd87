// The client layer's policy (method order, retries, partial success,
// cancel and exhaustion), banners, the service hand-over from the
// transport, malformed messages in both roles and the secrecy of
// passwords in the debug output.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/ssh2/sshauthscript.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "tests/qsh32/ssh2/ssh2_test_stack.h"

namespace ssh2test {
namespace {

// Requests of one method that the client sent.
size_t Requests(const FakeTransport& t, const std::string& method) {
  size_t n = 0;
  // The method name comes right after the service name in a request. Searching for the two encoded
  // strings together keeps a user name or a password with the same text from being counted as a
  // method.
  std::string needle = Str("ssh-connection") + Str(method);
  for (const std::string& m : t.from_client)
    if (!m.empty() && m[0] == SSH_MSG_USERAUTH_REQUEST && m.find(needle) != std::string::npos) n++;
  return n;
}

// The prompt and the round are static because the entry is used after this call returns. There is
// one set for all calls, so a second call changes what an earlier entry may still point at: use
// one such entry at a time.
SshAuthServerMethodStruct ServerKbd(const char* expected, SshAuthScriptStats* stats = nullptr) {
  static SshAuthScriptPromptStruct prompt;
  // Assigned on every call and not given as an initializer, since a static is initialized only
  // once and would keep the answer of the first caller.
  prompt = {"Code: ", false, expected};
  static SshAuthScriptKbdRoundStruct round;
  round = {"", "", &prompt, 1};
  SshAuthScriptKbdStruct s = {"alice", &round, 1, stats};
  SshAuthServerMethodStruct e;
  ssh_auth_script_kbd_interactive(&s, &e);
  return e;
}

// Works like ServerKbd, with the same single set of statics. Only the pointer to the expected text
// is stored, so callers pass text that outlives the login, such as a literal.
SshAuthServerMethodStruct ServerPam(const char* expected, SshAuthScriptStats* stats) {
  static SshAuthScriptPamMessageStruct message;
  message = {0x41, "Password: ", expected};
  static SshAuthScriptPamRoundStruct round;
  round = {&message, 1};
  SshAuthScriptPamStruct s = {"alice", &round, 1, stats};
  SshAuthServerMethodStruct e;
  ssh_auth_script_pam(&s, &e);
  return e;
}

// The server's answer to the client's first request ("none") lists
// `methods` instead of the server's own methods: a server whose list
// changes as authentication goes on.
void ListOnFirstReply(Stack& stack, const std::string& methods) {
  // The flag is needed after this function has returned, and the tap may be copied. Through the
  // shared pointer all copies see the same flag, so exactly one reply is replaced.
  auto first = std::make_shared<bool>(true);
  stack.transport.tap = [first, methods](bool from_client, std::string* message) {
    if (!from_client && *first && !message->empty() &&
        (*message)[0] == SSH_MSG_USERAUTH_FAILURE) {
      *first = false;
      *message = Byte(SSH_MSG_USERAUTH_FAILURE) + Str(methods) + Bool(false);
    }
    // True lets the message pass, here possibly rewritten; other taps in these tests return false
    // to drop it. Only the first FAILURE is touched, so later replies carry the server's real
    // list.
    return true;
  };
}

// Checks an end that the client itself decided on. Callers wait for the client's disconnect first.
// A failed ASSERT leaves only this function, not the calling test.
void ExpectLocalEnd(Stack& stack, int reason) {
  ASSERT_FALSE(stack.client_rec.disconnects.empty());
  // The client records its disconnect before the transport has necessarily been told, so the
  // reason for the peer gets a wait of its own; reading it at once could find it still unset.
  ASSERT_TRUE(RunUntil([&] { return stack.transport.disconnect_reason >= 0; }));
  EXPECT_EQ(reason, stack.client_rec.disconnects[0].reason);
  EXPECT_TRUE(stack.client_rec.disconnects[0].local);
  EXPECT_EQ(1u, stack.client_rec.disconnects.size());
  EXPECT_EQ(reason, stack.transport.disconnect_reason);  // the peer is told
  EXPECT_FALSE(stack.client_rec.authenticated);
}

// password and keyboard-interactive are started again while the server
// lists them, three times in all; other methods once.
TEST(AuthPolicy, FailingMethodsAreRetriedAsOftenAsTheirKindAllows) {
  struct Case {
    const char* name;
    AuthMethodEntry method;
    int starts;
  };
  const Case cases[] = {
      {"password", {"password", PasswordMethod}, 3},
      {"keyboard-interactive", {"keyboard-interactive", KbdMethod}, 3},
      {"pam-1", {SSH_AUTH_METHOD_PAM, PamMethod}, 1},
      {"securid-1", {SSH_AUTH_METHOD_SECURID, SecurIdMethod}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stack stack;
    // There are more answers than allowed starts, four for three here and two for one with pam-1.
    // The number of starts is then set by the layer's limit and not by a lack of answers.
    stack.client.passwords = {"w1", "w2", "w3", "w4"};
    stack.client.kbd_answers = {{"w1"}, {"w2"}, {"w3"}, {"w4"}};
    stack.client.pam_answers = {{"w1"}, {"w2"}};
    stack.client.passcode = "w1";
    // All four server entries count into this one object. That is clear enough because each case
    // gives the client a single method, and the opening "none" request does not count as a
    // rejection.
    SshAuthScriptStats stats = {};
    SshAuthScriptSecurIdStruct securid = {};
    securid.passcode = "right";
    securid.stats = &stats;
    SshAuthServerMethodStruct securid_entry;
    ssh_auth_script_securid(&securid, &securid_entry);
    stack.Build({c.method}, {ServerPassword("right", nullptr, nullptr, &stats),
                             ServerKbd("right", &stats), ServerPam("right", &stats),
                             securid_entry});
    ASSERT_TRUE(stack.RunUntilClientDisconnect());
    ExpectLocalEnd(stack, SSH_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE);
    // The two counts are compared separately: the log shows how often the client began the method,
    // and the statistics show that every start really reached the server and was refused there.
    EXPECT_EQ(static_cast<size_t>(c.starts), stack.client.log.size());
    EXPECT_EQ(static_cast<unsigned>(c.starts), stats.rejected);
  }
}

TEST(AuthPolicy, MethodsRunInTableOrderAndOnlyWhileTheServerListsThem) {
  Stack stack;
  stack.client.passwords = {"pw"};
  stack.client.kbd_answers = {{"code"}};
  // The server lists all three at first but knows keyboard-interactive
  // only: the password request is answered with a list without it, so
  // password is not retried.
  ListOnFirstReply(stack, "idle,password,keyboard-interactive");
  // The idle method sends nothing, so the layer must go on without waiting for a reply. The
  // password request then draws the server's real list, and only keyboard-interactive is left to
  // try.
  stack.Build({{"idle", IdleMethod},
               {"password", PasswordMethod},
               {"keyboard-interactive", KbdMethod}},
              {ServerKbd("code")});
  ASSERT_TRUE(stack.RunUntilAuthenticated());
  EXPECT_EQ((std::vector<std::string>{"idle", "password", "keyboard-interactive"}),
            stack.client.log);
  EXPECT_EQ(0u, Requests(stack.transport, "idle"));  // result 0 sends nothing
  EXPECT_EQ(1u, Requests(stack.transport, "password"));
}

TEST(AuthPolicy, CancelEndsWithReason13AndNoFurtherMethod) {
  struct Case {
    const char* name;
    std::vector<AuthMethodEntry> methods;
    bool change_cancel;
  };
  const Case cases[] = {
      {"a method cancels", {{"cancel", CancelMethod}, {"password", PasswordMethod}}, false},
      {"the password change prompt is cancelled", {{"password", PasswordMethod}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stack stack;
    stack.client.passwords = {"pw", "pw"};
    stack.client.change_cancel = c.change_cancel;
    // The client starts only methods that the server lists, and this server knows password alone.
    // Without the changed first reply the cancel method would never begin.
    ListOnFirstReply(stack, "cancel,password");
    stack.Build(c.methods, {ServerPassword("pw", "Change it")});
    ASSERT_TRUE(stack.RunUntilClientDisconnect());
    ExpectLocalEnd(stack, SSH_DISCONNECT_AUTH_CANCELLED_BY_USER);
    // One entry means nothing was started after the cancel: not the password method that follows
    // in the first case, and not a second try of password in the other, though a second "pw" is
    // ready.
    EXPECT_EQ(1u, stack.client.log.size());
    // The server learns of the end through the transport, later than the client, so it needs its
    // own wait. There the disconnect is not local, because the other side caused it.
    ASSERT_TRUE(RunUntil([&] { return !stack.server_rec.disconnects.empty(); }));
    EXPECT_EQ(SSH_DISCONNECT_AUTH_CANCELLED_BY_USER, stack.server_rec.disconnects[0].reason);
    EXPECT_FALSE(stack.server_rec.disconnects[0].local);
  }
}

TEST(AuthPolicy, NoMethodsLeftEndsWithReason14) {
  struct Case {
    const char* name;
    std::vector<AuthMethodEntry> methods;
  };
  const Case cases[] = {
      {"empty table", {}},
      {"the server lists none of the client's methods", {{"keyboard-interactive", KbdMethod}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stack stack;
    stack.client.kbd_answers = {{"x"}, {"x"}, {"x"}};
    stack.Build(c.methods, {ServerPassword("pw")});
    ASSERT_TRUE(stack.RunUntilClientDisconnect());
    ExpectLocalEnd(stack, SSH_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE);
    // At most the opening "none" request goes out. The bound also allows zero, so the test does
    // not depend on whether an empty table sends that request.
    EXPECT_LE(stack.transport.CountFromClient(SSH_MSG_USERAUTH_REQUEST), 1u);
  }
}

TEST(AuthPolicy, PartialSuccessGoesOnWithTheRemainingMethods) {
  struct Case {
    const char* name;
    std::vector<AuthMethodEntry> methods;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"password first", {{"password", PasswordMethod}, {"securid", SecurIdMethod}},
       {"password", "securid"}},
      // publickey sees the partial success itself (result 7) and stays
      // silent; the layer moves on.
      {"publickey first", {{"publickey", PublicKeyMethod}, {"password", PasswordMethod}},
       {"publickey", "publickey partial", "password"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stack stack;
    stack.client.passwords = {"pw"};
    stack.client.passcode = "42";
    // A copy, because the table of cases is const and its "securid" is only a short label. The
    // loop below puts the real method name in its place, while the expected log keeps the short
    // form.
    std::vector<AuthMethodEntry> methods = c.methods;
    for (AuthMethodEntry& m : methods)
      if (std::string(m.name) == "securid") m.name = SSH_AUTH_METHOD_SECURID;
    SshAuthScriptSecurIdStruct securid = {};
    securid.passcode = "42";
    SshAuthServerMethodStruct securid_entry;
    ssh_auth_script_securid(&securid, &securid_entry);
    SshPublicKey pub = ssh_private_key_derive_public_key(cryptotest::SharedRsaKey());
    unsigned char* blob = nullptr;
    // The encoder allocates the blob and the test owns it; the public key is needed only for this
    // step and is freed at once. The client entry below makes its own copy in a string.
    size_t blob_len = ssh_encode_pubkeyblob(pub, &blob);
    ssh_public_key_free(pub);
    stack.client.keys = {{cryptotest::SharedRsaKey(),
                          std::string(reinterpret_cast<char*>(blob), blob_len), "ssh-rsa"}};
    const unsigned char* keys[] = {blob};
    SshAuthScriptPublicKeyStruct pk = {};
    pk.keys = keys;
    // One key needs no array of lengths: the address of the single length serves as an array of
    // one, in step with num_keys.
    pk.key_lens = &blob_len;
    pk.num_keys = 1;
    SshAuthServerMethodStruct pk_entry;
    ssh_auth_script_publickey(&pk, &pk_entry);
    // Freed before the login starts, so the script entry must not depend on this memory any more.
    // Moving the call above the one that makes the entry would hand over a dangling pointer.
    ssh_xfree(blob);
    // The comparison goes through std::string because two equal literals need not share an
    // address. The list names both methods of the case; the server also offers the third one,
    // which is not needed for the login.
    const char* required = methods[0].name == std::string("publickey")
                               ? "publickey,password"
                               : "password," SSH_AUTH_METHOD_SECURID;
    stack.Build(methods, {ServerPassword("pw"), securid_entry, pk_entry}, required);
    ASSERT_TRUE(stack.RunUntilAuthenticated());
    EXPECT_EQ(c.log, stack.client.log);
    // One failure with partial success, then the success.
    size_t partial = 0;
    // The last byte of a FAILURE is its partial success flag. The reply to "none" has it as 0 and
    // is not counted; with two required methods the first success gives 1, and the second ends in
    // SUCCESS instead.
    for (const std::string& m : stack.transport.from_server)
      if (m[0] == SSH_MSG_USERAUTH_FAILURE && m.back() == 1) partial++;
    EXPECT_EQ(1u, partial);
  }
}

TEST(AuthPolicy, BannerReachesTheClientBeforeTheResult) {
  Stack stack;
  stack.client.passwords = {"pw"};
  stack.Build({{"password", PasswordMethod}}, {ServerPassword("pw")}, nullptr,
              "Authorised use only.\nAll access is logged.");
  ASSERT_TRUE(stack.RunUntilAuthenticated());
  EXPECT_EQ(std::vector<std::string>{"Authorised use only.\nAll access is logged."},
            stack.banners);
  // Guards the index below and asks for at least the banner and one more message. The banner has
  // to be the very first thing the server sends.
  ASSERT_GE(stack.transport.from_server.size(), 2u);
  EXPECT_EQ(SSH_MSG_USERAUTH_BANNER, stack.transport.from_server[0][0]);
}

// The first request names no method: its reply brings the banner and the
// server's list before any method runs, so a method the server does not
// list never starts (and never prompts).
TEST(AuthPolicy, TheFirstRequestIsNoneAndItsListChoosesTheFirstMethod) {
  Stack stack;
  stack.client.passwords = {"pw"};
  stack.client.kbd_answers = {{"pw"}};
  stack.Build({{"keyboard-interactive", KbdMethod}, {"password", PasswordMethod}},
              {ServerPassword("pw")}, nullptr, "Authorised use only.");
  ASSERT_TRUE(stack.RunUntilAuthenticated());
  ASSERT_FALSE(stack.transport.from_client.empty());
  // Compared as a whole message, so the request must also end after the method name: "none" has no
  // fields of its own.
  EXPECT_EQ(Byte(SSH_MSG_USERAUTH_REQUEST) + Str("alice") + Str("ssh-connection") + Str("none"),
            stack.transport.from_client[0]);
  EXPECT_EQ(std::vector<std::string>{"password"}, stack.client.log);
  EXPECT_EQ(std::vector<std::string>{"Authorised use only."}, stack.banners);
}

TEST(AuthPolicy, NothingIsSentBeforeTheTransportAcceptedTheService) {
  // Build is told not to start the transport. The test then hands over its packets one by one and
  // can look at the client between them.
  Stack stack;
  stack.client.passwords = {"pw"};
  stack.Build({{"password", PasswordMethod}}, {ServerPassword("pw")}, nullptr, nullptr, false);
  // Everything but the service acceptance.
  stack.transport.CrossToClient(SSH_CROSS_SESSION_ID, Str("id"));
  stack.transport.CrossToClient(SSH_CROSS_STARTUP, "");
  // An acceptance for another service must not open the gate. The layer has to compare the name
  // and not only the type of the packet.
  stack.transport.CrossToClient(SSH_CROSS_SERVICE_ACCEPT, Str("ssh-other"));
  // Nothing can be waited for when the point is that nothing happens, so the event loop simply
  // runs for a while. Without this the check would pass before the client had a chance to send.
  Settle(50);
  EXPECT_TRUE(stack.transport.from_client.empty());
  EXPECT_EQ(1u, stack.client_rec.CountSpecial(SSH_CROSS_STARTUP));  // passed up
  stack.transport.CrossToClient(SSH_CROSS_SERVICE_ACCEPT, Str("ssh-userauth"));
  ASSERT_TRUE(stack.RunUntilAuthenticated());
  // The layer keeps the transport's packets of its own.
  EXPECT_EQ(0u, stack.client_rec.CountSpecial(SSH_CROSS_SESSION_ID));
  EXPECT_EQ(0u, stack.client_rec.CountSpecial(SSH_CROSS_SERVICE_ACCEPT));
  EXPECT_EQ(1u, stack.client_rec.CountSpecial(SSH_CROSS_AUTHENTICATED));
}

TEST(AuthPolicy, TheMethodTableIsReleasedOnceWhenTheLayerGoes) {
  int released = 0;
  {
    Stack stack;
    stack.client.passwords = {"pw"};
    stack.Build({{"password", PasswordMethod}}, {ServerPassword("pw")});
    ASSERT_TRUE(stack.RunUntilAuthenticated());
    EXPECT_EQ(0, stack.released);
    // Destroyed by hand while the Stack still exists, since the counter lives in the Stack and has
    // to be read after the layer is gone. The pointer is cleared so that the destructor does not
    // destroy the connection again.
    ssh_conn_destroy(stack.client_conn);
    stack.client_conn = nullptr;
    // The release may come from the event loop after the destroy call, so the loop runs before the
    // counter is read.
    Settle();
    released = stack.released;
  }
  EXPECT_EQ(1, released);
}

// Malformed or misplaced messages end the connection with a protocol
// error, sent to the peer and reported locally; late method packets are
// ignored.
TEST(AuthPolicy, MalformedMessagesToTheClientEndTheConnectionCleanly) {
  struct Case {
    const char* name;
    std::string message;
  };
  // A well-formed FAILURE is the byte 51, the list and one flag byte. The first rows each break
  // one part of that: no flag, one byte too many, and a length of 100 with only a few bytes behind
  // it.
  const Case cases[] = {
      {"failure without its flag", Byte(51) + Str("password")},
      {"failure with a trailing byte", Byte(51) + Str("password") + Bool(false) + "x"},
      {"failure with a list longer than the message", Byte(51) + U32(100) + "pass" + Bool(false)},
      {"truncated banner", Byte(53) + U32(10) + "abc"},
      {"request sent to a client", Byte(50) + Str("a") + Str("b") + Str("none")},
      {"channel data before authentication", Byte(94) + U32(0) + Str("x")},
      {"empty message", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stack stack;
    stack.client.passwords = {"pw"};
    // Drops what the server says and lets the client's messages through. The client is left
    // waiting for a reply, and the injected message is the only one it gets.
    stack.transport.tap = [](bool from_client, std::string*) { return from_client; };
    stack.Build({{"password", PasswordMethod}}, {ServerPassword("pw")});
    // The opening request must be out first, so that each message meets the client in the same
    // state, waiting for an answer before authentication.
    ASSERT_TRUE(RunUntil([&] { return stack.transport.from_client.size() == 1; }));
    stack.transport.ToClient(c.message);
    ASSERT_TRUE(stack.RunUntilClientDisconnect());
    ExpectLocalEnd(stack, SSH_DISCONNECT_PROTOCOL_ERROR);
  }
}

TEST(AuthPolicy, MalformedMessagesToTheServerEndTheConnectionCleanly) {
  struct Case {
    const char* name;
    std::string message;
    int reason;
  };
  // A correct start of a request, up to the place of the method name. Each row adds its own
  // ending, and the first adds none, so the name itself is missing.
  const std::string head = Byte(50) + Str("alice") + Str("ssh-connection");
  const Case cases[] = {
      {"request without a method name", head, SSH_DISCONNECT_PROTOCOL_ERROR},
      {"password request without the password", head + Str("password") + Bool(false),
       SSH_DISCONNECT_PROTOCOL_ERROR},
      {"password request with trailing bytes",
       head + Str("password") + Bool(false) + Str("pw") + "zz", SSH_DISCONNECT_PROTOCOL_ERROR},
      {"keyboard-interactive request without submethods",
       head + Str("keyboard-interactive") + Str("en"), SSH_DISCONNECT_PROTOCOL_ERROR},
      {"an unknown service", Byte(50) + Str("alice") + Str("ssh-other") + Str("none"),
       SSH_DISCONNECT_SERVICE_NOT_AVAILABLE},
      {"channel open before authentication",
       Byte(90) + Str("session") + U32(0) + U32(100) + U32(100), SSH_DISCONNECT_PROTOCOL_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stack stack;
    // Cuts both directions, and the transport is not started either. The server therefore sees
    // only the injected message, and its own recorder is the place to look for the result.
    stack.transport.tap = [](bool, std::string*) { return false; };
    stack.Build({}, {ServerPassword("pw"), ServerKbd("x")}, nullptr, nullptr, false);
    Settle(20);
    stack.transport.ToServer(c.message);
    ASSERT_TRUE(RunUntil([&] { return !stack.server_rec.disconnects.empty(); }));
    EXPECT_EQ(c.reason, stack.server_rec.disconnects[0].reason);
    EXPECT_TRUE(stack.server_rec.disconnects[0].local);
    EXPECT_FALSE(stack.server_rec.authenticated);
  }
}

// A method that waits (a prompt is open) and never answers.
void HangMethod(AuthMethodOp op, const char*, unsigned int, SshBuffer, const unsigned char*,
                size_t, void** slot, SshAuthCompletionProc, void*, void* client) {
  // The start is logged and the completion is never called, so the layer stays in this method as
  // it would with an open prompt. Abort only clears the slot, as there is no state to free.
  if (op == SSH_AUTH_OP_START) Client(client)->log.push_back("hang");
  if (op == SSH_AUTH_OP_ABORT) *slot = nullptr;
}

TEST(AuthPolicy, LateMethodPacketsAreIgnored) {
  Stack stack;
  stack.client.passwords = {"pw"};
  stack.transport.tap = [](bool from_client, std::string*) { return from_client; };
  stack.Build({{"password", PasswordMethod}, {"hang", HangMethod}}, {ServerPassword("other")});
  // The server's answers are dropped, so its failures are injected: to the
  // first request ("none"), then to the password, after which the client
  // waits in a prompt.
  ASSERT_TRUE(RunUntil([&] { return stack.transport.from_client.size() == 1; }));
  // Both methods are listed, so the client goes on to the password and sends its second request.
  // The next failure leaves password out, which keeps it from being retried and brings up the
  // waiting method.
  stack.transport.ToClient(Byte(51) + Str("password,hang") + Bool(false));
  ASSERT_TRUE(RunUntil([&] { return stack.transport.from_client.size() == 2; }));
  stack.transport.ToClient(Byte(51) + Str("hang") + Bool(false));
  ASSERT_TRUE(RunUntil([&] { return stack.client.log.size() == 2; }));
  // Neither side waits for a method packet now.
  stack.transport.ToServer(Byte(66) + Str("mic"));
  stack.transport.ToClient(Byte(61) + Str("token"));
  // Both sides need time to handle the stray packets. After that, no disconnect and an unchanged
  // log show that the packets neither ended the connection nor moved the client out of its prompt.
  Settle(50);
  EXPECT_TRUE(stack.client_rec.disconnects.empty());
  EXPECT_TRUE(stack.server_rec.disconnects.empty());
  EXPECT_EQ((std::vector<std::string>{"password", "hang"}), stack.client.log);
}

// A password method whose answers come 50 ms late and are not kept in the
// state slot (as the real keyboard-interactive and pam state machines).
struct LateAnswer {
  SshAuthCompletionProc completion;
  void* context;
  std::string password;
  static void Fire(void* p) {
    LateAnswer* l = static_cast<LateAnswer*>(p);
    // What follows the method name in a password request: false for "no change", then the
    // password.
    std::string data = Bool(false) + Str(l->password);
    Complete(l->completion, l->context, SSH_AUTH_RESULT_SEND_REQUEST, "alice", &data);
    delete l;
  }
};

void LatePasswordMethod(AuthMethodOp op, const char*, unsigned int, SshBuffer,
                        const unsigned char*, size_t, void** slot,
                        SshAuthCompletionProc completion, void* context, void* client) {
  TestClient* c = Client(client);
  // Abort clears the slot but leaves the timeout running. That is the point of this method: the
  // completion of an aborted start still arrives, and the layer has to recognise it as old.
  if (op == SSH_AUTH_OP_ABORT) *slot = nullptr;
  if (op != SSH_AUTH_OP_START) return;
  c->log.push_back("late");
  // The log length numbers the starts, so the first start takes "first" and the second "second";
  // beyond the list an empty password is used. This holds only while nothing else writes to the
  // log.
  size_t start = c->log.size() - 1;
  ssh_register_timeout(
      0, 50000, LateAnswer::Fire,
      new LateAnswer{completion, context, start < c->passwords.size() ? c->passwords[start] : ""});
}

TEST(AuthPolicy, ALateCompletionOfAnEarlierStartIsIgnored) {
  Stack stack;
  stack.client.passwords = {"first", "second"};
  SshAuthScriptStats stats = {};
  stack.Build({{"password", LatePasswordMethod}},
              {ServerPassword("second", nullptr, nullptr, &stats)});
  ASSERT_TRUE(RunUntil([&] { return stack.client.log.size() == 1; }));
  // The server gives up on the first start before it has answered.
  stack.transport.ToClient(Byte(51) + Str("password") + Bool(false));
  ASSERT_TRUE(stack.RunUntilAuthenticated());
  EXPECT_EQ(2u, stack.client.log.size());
  // The injected failure makes the client start again while the first answer is still 50 ms away.
  // If that late answer were sent, the server would count a rejected request for "first"; one
  // request and no rejection show that only "second" went out.
  EXPECT_EQ(1u, stats.requests);
  EXPECT_EQ(1u, stats.accepted);
  EXPECT_EQ(0u, stats.rejected);
}

// Every secret of every method stays out of the debug output at the
// highest level, as text and as hex.
TEST(AuthPolicy, SecretsNeverReachTheDebugOutput) {
  // Set up before the first stack and read after the second is gone, so it also catches what is
  // written while the connections are built and torn down.
  DebugCapture capture;
  {
    Stack stack;
    stack.client.passwords = {"Pw-Alpha-1"};
    stack.client.change_old = "Pw-Alpha-1";
    stack.client.change_new = "Pw-Bravo-2";
    stack.Build({{"password", PasswordMethod}},
                {ServerPassword("Pw-Alpha-1", "Expired", "Pw-Bravo-2")});
    ASSERT_TRUE(stack.RunUntilAuthenticated());
  }
  {
    Stack stack;
    stack.client.kbd_answers = {{"Kbd-Charlie-3"}};
    stack.client.pam_answers = {{"Pam-Delta-4"}};
    stack.client.passcode = "Sid-Echo-5";
    stack.client.pin = "Pin-Foxtrot-6";
    SshAuthScriptSecurIdStruct securid = {};
    securid.passcode = "Sid-Echo-5";
    securid.new_pin = true;
    securid.pin_mode = 1;
    SshAuthServerMethodStruct securid_entry;
    ssh_auth_script_securid(&securid, &securid_entry);
    SshAuthScriptStats unused = {};
    // All three methods are required, so the login succeeds only after each has sent its secret.
    // With a single required method the other secrets would never be used and their absence would
    // prove nothing.
    stack.Build({{"keyboard-interactive", KbdMethod},
                 {SSH_AUTH_METHOD_PAM, PamMethod},
                 {SSH_AUTH_METHOD_SECURID, SecurIdMethod}},
                {ServerKbd("Kbd-Charlie-3"), ServerPam("Pam-Delta-4", &unused), securid_entry},
                "keyboard-interactive," SSH_AUTH_METHOD_PAM "," SSH_AUTH_METHOD_SECURID);
    ASSERT_TRUE(stack.RunUntilAuthenticated());
  }
  // With no output at all every search below would succeed without testing anything, so some text
  // must have been captured first.
  ASSERT_FALSE(capture.text().empty());
  // Hex dumps group their digits; compare without blanks.
  std::string compact;
  for (char ch : capture.text())
    if (ch != ' ') compact += ch;
  for (const char* secret : {"Pw-Alpha-1", "Pw-Bravo-2", "Kbd-Charlie-3", "Pam-Delta-4",
                             "Sid-Echo-5", "Pin-Foxtrot-6"}) {
    SCOPED_TRACE(secret);
    // Two searches for each secret: the plain one in the text as written, and the hex one in the
    // copy without blanks, where digits that a dump put into groups stand together again.
    EXPECT_EQ(std::string::npos, capture.text().find(secret));
    EXPECT_EQ(std::string::npos, compact.find(HexOf(secret)));
  }
}

}  // namespace
}  // namespace ssh2test
