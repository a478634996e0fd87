// Every scripted method, client layer against server layer in process:
// the wire exchanges of password (and its change), keyboard-interactive,
// pam-1, securid-1, publickey in every signature form and gssapi-with-mic
// with its error paths.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/ssh2/sshauthscript.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "tests/qsh32/ssh2/ssh2_test_stack.h"

namespace ssh2test {
namespace {

// The length is given beside the bytes, so the string holds exactly 11 of them here and 12 in the
// constant below. When a literal is edited its count must follow: a smaller count cuts the
// identifier short, and a larger one reads past the literal.
const std::string kKerberos("\x06\x09\x2a\x86\x48\x86\xf7\x12\x01\x02\x02", 11);
const std::string kNtlm("\x06\x0a\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a", 12);

// Gives a view of the string's bytes, not a copy. The pointer holds only while the string lives
// unchanged, which is why the callers pass namespace constants or the blobs of an argument that
// lasts for the whole call.
const unsigned char* U(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Pairs a private key with the public blob derived from it. Nothing here takes over or frees the
// key, so the same shared key can be wrapped again for each case.
TestClient::Key MakeKey(SshPrivateKey key, const char* algorithm) {
  return TestClient::Key{key, BlobOf(key), algorithm};
}

// The cases call this for both sides: the client gets the whole entry, while the server script
// gets only its blob. Both come from the same shared key, so they match without a stored test
// vector.
TestClient::Key RsaKey() { return MakeKey(cryptotest::SharedRsaKey(), "ssh-rsa"); }
TestClient::Key DsaKey() { return MakeKey(cryptotest::SharedDsaKey(), "ssh-dss"); }

// Builds a publickey entry for alice that knows the given blobs. The script struct and the two
// arrays end with this call while the entry is used later, so this relies on the entry keeping no
// pointer to them. The stats object is different: it has to outlive the login, because the counts
// are read afterwards.
SshAuthServerMethodStruct ServerPublicKey(const std::vector<std::string>& blobs,
                                          const std::function<void(SshAuthScriptPublicKeyStruct&)>&
                                              forms = nullptr,
                                          SshAuthScriptStats* stats = nullptr) {
  std::vector<const unsigned char*> keys;
  std::vector<size_t> lens;
  // The two arrays run in parallel: keys[i] and lens[i] describe the same blob, so they must be
  // filled in the same pass and stay the same length as num_keys.
  for (const std::string& b : blobs) {
    keys.push_back(U(b));
    lens.push_back(b.size());
  }
  SshAuthScriptPublicKeyStruct s = {};
  s.user = "alice";
  s.keys = keys.data();
  s.key_lens = lens.data();
  s.num_keys = keys.size();
  s.stats = stats;
  // The callback runs last, after the defaults are set and before the entry is made, so it can
  // change any field of the script. The default nullptr gives an empty function, which tests false
  // and leaves all the form flags at zero.
  if (forms) forms(s);
  SshAuthServerMethodStruct e;
  ssh_auth_script_publickey(&s, &e);
  return e;
}

// One login to play. The loop at the end of the test runs setup, server and check in that order
// around Build, and it makes a fresh Stack for each case, so no case sees the answers or the log
// of another.
struct MethodCase {
  const char* name;
  std::vector<AuthMethodEntry> methods;
  std::function<void(TestClient&)> setup;
  // A function instead of a ready list, so the entries are made when the case runs and not when
  // the table is built. The case with two keys needs this, as it clears its counters at that
  // moment.
  std::function<std::vector<SshAuthServerMethodStruct>()> server;
  // May be null when a successful login says enough; the loop tests it before the call.
  std::function<void(const Stack&)> check;
};

// Shared by the server and check functions of one case, which have no other common object. It must
// be cleared in the server function, or the counts would include an earlier run of the test in the
// same process.
SshAuthScriptStats g_stats;

TEST(AuthMethods, EveryMethodScriptAuthenticatesTheUser) {
  const std::vector<MethodCase> cases = {
      {"password",
       {{"password", PasswordMethod}},
       [](TestClient& c) { c.passwords = {"s3cret"}; },
       [] { return std::vector<SshAuthServerMethodStruct>{ServerPassword("s3cret")}; },
       [](const Stack& s) { EXPECT_TRUE(s.client.change_prompts.empty()); }},
      {"password change on request of the server",
       {{"password", PasswordMethod}},
       [](TestClient& c) {
         // The first answer has to be the right current password, since the server script is to
         // ask for a change and not to refuse. The change then carries the old password again
         // together with the new one, and both must match the script.
         c.passwords = {"old-pw"};
         c.change_old = "old-pw";
         c.change_new = "new-pw";
       },
       [] {
         return std::vector<SshAuthServerMethodStruct>{
             ServerPassword("old-pw", "Password expired", "new-pw")};
       },
       [](const Stack& s) {
         EXPECT_EQ(std::vector<std::string>{"Password expired"}, s.client.change_prompts);
       }},
      {"keyboard-interactive in two rounds",
       {{"keyboard-interactive", KbdMethod}},
       [](TestClient& c) { c.kbd_answers = {{"alice", "1234"}, {"9"}}; },
       [] {
         // The script struct only points at the rounds, and the rounds point at the prompts. The
         // login runs after this function has returned, so those arrays are static; the struct
         // itself is needed only for the call that makes the entry.
         static const SshAuthScriptPromptStruct first[] = {{"Name: ", true, "alice"},
                                                           {"Code: ", false, "1234"}};
         static const SshAuthScriptPromptStruct second[] = {{"PIN: ", false, "9"}};
         static const SshAuthScriptKbdRoundStruct rounds[] = {{"Login", "Answer", first, 2},
                                                              {"", "", second, 1}};
         SshAuthScriptKbdStruct s = {"alice", rounds, 2, nullptr};
         SshAuthServerMethodStruct e;
         ssh_auth_script_kbd_interactive(&s, &e);
         return std::vector<SshAuthServerMethodStruct>{e};
       },
       [](const Stack& s) {
         // One string for each round: name, instruction, then every prompt with its echo flag. The
         // first round gives "Login|Answer|" followed by "Name: ,1;" for the echoed prompt and
         // "Code: ,0;" for the hidden one. The second has no name or instruction, hence the two
         // leading bars.
         EXPECT_EQ((std::vector<std::string>{"Login|Answer|Name: ,1;Code: ,0;", "||PIN: ,0;"}),
                   s.client.kbd_prompts);
       }},
      {"keyboard-interactive without prompts",
       {{"keyboard-interactive", KbdMethod}},
       [](TestClient& c) { c.kbd_answers = {{}}; },
       [] {
         // A round may carry text and no prompt at all: the array is null and its count 0. The
         // client must still show the text and answer the round, or the login would stall here.
         static const SshAuthScriptKbdRoundStruct rounds[] = {{"", "Welcome", nullptr, 0}};
         SshAuthScriptKbdStruct s = {"alice", rounds, 1, nullptr};
         SshAuthServerMethodStruct e;
         ssh_auth_script_kbd_interactive(&s, &e);
         return std::vector<SshAuthServerMethodStruct>{e};
       },
       [](const Stack& s) { EXPECT_EQ(std::vector<std::string>{"|Welcome|"}, s.client.kbd_prompts); }},
      {"pam conversation with prompts, information and error texts",
       {{SSH_AUTH_METHOD_PAM, PamMethod}},
       [](TestClient& c) { c.pam_answers = {{"pam-pw", "alice"}, {}}; },
       [] {
         // Only the entries 0x41 and 0x42 have an expected answer; 0x43 and 0x44 just show text.
         // So four messages need two answers, and the client gives them in the order of the
         // questions, "pam-pw" before "alice".
         static const SshAuthScriptPamMessageStruct first[] = {{0x44, "Hello", nullptr},
                                                               {0x41, "Password: ", "pam-pw"},
                                                               {0x43, "Careful", nullptr},
                                                               {0x42, "Login: ", "alice"}};
         // This round asks nothing, so the client's second row of answers is empty. The round
         // still has to be displayed and replied to before the login can finish.
         static const SshAuthScriptPamMessageStruct second[] = {{0x44, "Last notice", nullptr}};
         static const SshAuthScriptPamRoundStruct rounds[] = {{first, 4}, {second, 1}};
         SshAuthScriptPamStruct s = {"alice", rounds, 2, nullptr};
         SshAuthServerMethodStruct e;
         ssh_auth_script_pam(&s, &e);
         return std::vector<SshAuthServerMethodStruct>{e};
       },
       [](const Stack& s) {
         EXPECT_EQ((std::vector<std::string>{"Hello", "Password: ", "Careful", "Login: ",
                                             "Last notice"}),
                   s.client.pam_texts);
       }},
      {"securid passcode",
       {{SSH_AUTH_METHOD_SECURID, SecurIdMethod}},
       [](TestClient& c) { c.passcode = "123456"; },
       [] {
         // The empty braces set every field to zero, null or false, so each securid case names
         // only the steps it wants. Without new_pin and next_code the passcode alone decides.
         SshAuthScriptSecurIdStruct s = {};
         s.user = "alice";
         s.passcode = "123456";
         SshAuthServerMethodStruct e;
         ssh_auth_script_securid(&s, &e);
         return std::vector<SshAuthServerMethodStruct>{e};
       },
       nullptr},
      {"securid next token code",
       {{SSH_AUTH_METHOD_SECURID, SecurIdMethod}},
       [](TestClient& c) {
         c.passcode = "123456";
         c.next_code = "654321";
       },
       [] {
         SshAuthScriptSecurIdStruct s = {};
         s.user = "alice";
         s.passcode = "123456";
         s.next_code = "654321";
         SshAuthServerMethodStruct e;
         ssh_auth_script_securid(&s, &e);
         return std::vector<SshAuthServerMethodStruct>{e};
       },
       [](const Stack& s) {
         // The method is started once and asked for the next code within that same start. A second
         // "securid" in the log would mean that the first attempt had failed and the method had
         // begun again.
         EXPECT_EQ((std::vector<std::string>{"securid", "next-code"}), s.client.log);
       }},
      {"securid new PIN chosen by the user, then the next code",
       {{SSH_AUTH_METHOD_SECURID, SecurIdMethod}},
       [](TestClient& c) {
         c.passcode = "123456";
         c.pin = "4321";
         c.next_code = "777777";
       },
       [] {
         SshAuthScriptSecurIdStruct s = {};
         s.user = "alice";
         s.passcode = "123456";
         s.new_pin = true;
         s.min_pin_length = 4;
         s.max_pin_length = 8;
         s.pin_mode = 1;
         s.expected_pin = "4321";
         s.next_code = "777777";
         SshAuthServerMethodStruct e;
         ssh_auth_script_securid(&s, &e);
         return std::vector<SshAuthServerMethodStruct>{e};
       },
       [](const Stack& s) { EXPECT_EQ("4-8/1/0/", s.client.pin_rules); }},
      {"securid PIN assigned by the server",
       {{SSH_AUTH_METHOD_SECURID, SecurIdMethod}},
       [](TestClient& c) {
         c.passcode = "123456";
         c.take_system_pin = true;
       },
       [] {
         SshAuthScriptSecurIdStruct s = {};
         s.user = "alice";
         s.passcode = "123456";
         s.new_pin = true;
         s.min_pin_length = 4;
         s.max_pin_length = 6;
         s.pin_mode = 0;
         s.alphanumeric = true;
         // The client is told to take the PIN it is given, so the assigned and the expected PIN
         // must be the same text. It also appears at the end of the recorded rules,
         // "4-6/0/1/2468", which shows that it reached the client.
         s.system_pin = "2468";
         s.expected_pin = "2468";
         SshAuthServerMethodStruct e;
         ssh_auth_script_securid(&s, &e);
         return std::vector<SshAuthServerMethodStruct>{e};
       },
       [](const Stack& s) { EXPECT_EQ("4-6/0/1/2468", s.client.pin_rules); }},
      {"publickey with an RSA key",
       {{"publickey", PublicKeyMethod}},
       [](TestClient& c) { c.keys = {RsaKey()}; },
       [] { return std::vector<SshAuthServerMethodStruct>{ServerPublicKey({RsaKey().blob})}; },
       [](const Stack& s) {
         // One PK_OK means that the client asked about the key before it signed. The session
         // identifier is checked too because the signature covers it: it has to travel from the
         // transport through the layer to the method.
         EXPECT_EQ(1, s.client.pk_ok);
         EXPECT_EQ("fake-session-identifier-0123", s.client.session_id);
       }},
      {"publickey with a DSA key",
       {{"publickey", PublicKeyMethod}},
       [](TestClient& c) { c.keys = {DsaKey()}; },
       [] { return std::vector<SshAuthServerMethodStruct>{ServerPublicKey({DsaKey().blob})}; },
       [](const Stack& s) { EXPECT_EQ(1, s.client.pk_ok); }},
      {"publickey: the second key is the one the server knows",
       {{"publickey", PublicKeyMethod}},
       [](TestClient& c) { c.keys = {DsaKey(), RsaKey()}; },
       [] {
         // Cleared just before the login, so the counts in the check belong to this case alone.
         // The client's opening "none" request is not among the three, as the script counts only
         // requests for its own method.
         g_stats = SshAuthScriptStats{};
         return std::vector<SshAuthServerMethodStruct>{
             ServerPublicKey({RsaKey().blob}, nullptr, &g_stats)};
       },
       [](const Stack& s) {
         EXPECT_EQ(1, s.client.pk_ok);
         EXPECT_EQ(3u, g_stats.requests);  // query, query, signed request
         EXPECT_EQ(1u, g_stats.packets);   // one PK_OK
       }},
      {"gssapi-with-mic with two tokens and a MIC",
       {{"gssapi-with-mic", GssapiMethod}},
       [](TestClient& c) {
         // The mechanism the server script wants stands second, so the login succeeds only if the
         // client follows the server's selection and does not simply take its own first offer.
         c.gss_offered = {kNtlm, kKerberos};
         c.gss_tokens = {"token-1", "token-2"};
       },
       [] {
         // Each step holds the token expected from the client and the reply to it. The lengths
         // leave out the terminating zero: 7 for "token-1", 8 for "server-1", and likewise 9 for
         // the MIC below. The last step has no reply, so the client records one server token from
         // two exchanges.
         static const SshAuthScriptTokenStruct tokens[] = {
             {reinterpret_cast<const unsigned char*>("token-1"), 7,
              reinterpret_cast<const unsigned char*>("server-1"), 8},
             {reinterpret_cast<const unsigned char*>("token-2"), 7, nullptr, 0}};
         SshAuthScriptGssapiStruct s = {};
         s.user = "alice";
         s.mechanism = U(kKerberos);
         s.mechanism_len = kKerberos.size();
         s.tokens = tokens;
         s.num_tokens = 2;
         s.mic = reinterpret_cast<const unsigned char*>("mic-bytes");
         s.mic_len = 9;
         SshAuthServerMethodStruct e;
         ssh_auth_script_gssapi(&s, &e);
         return std::vector<SshAuthServerMethodStruct>{e};
       },
       [](const Stack& s) {
         EXPECT_EQ(std::vector<std::string>{"server-1"}, s.client.gss_server_tokens);
       }},
      {"gssapi-with-mic ended by exchange complete",
       {{"gssapi-with-mic", GssapiMethod}},
       [](TestClient& c) {
         c.gss_offered = {kKerberos};
         c.gss_tokens = {"only"};
         c.gss_exchange_complete = true;
       },
       [] {
         SshAuthScriptGssapiStruct s = {};
         s.user = "alice";
         s.mechanism = U(kKerberos);
         s.mechanism_len = kKerberos.size();
         s.accept_exchange_complete = true;
         // A null token of length 0 sets no expectation, so the client's "only" passes here. No
         // MIC is scripted either: the client ends with exchange complete, and the server takes
         // that only because accept_exchange_complete is set.
         static const SshAuthScriptTokenStruct tokens[] = {{nullptr, 0, nullptr, 0}};
         s.tokens = tokens;
         s.num_tokens = 1;
         SshAuthServerMethodStruct e;
         ssh_auth_script_gssapi(&s, &e);
         return std::vector<SshAuthServerMethodStruct>{e};
       },
       nullptr},
  };
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(c.name);
    Stack stack;
    // The client's answers must be in place before Build, because Build starts the transport and
    // the methods take their answers from this object as soon as they run.
    c.setup(stack.client);
    stack.Build(c.methods, c.server());
    // The wait also ends when the client is disconnected and then returns false, so a refused
    // login fails at once instead of using up the time limit. ASSERT leaves the whole test, so the
    // cases after a failed one do not run.
    ASSERT_TRUE(stack.RunUntilAuthenticated());
    EXPECT_EQ("alice", stack.client_rec.authenticated_user);
    EXPECT_EQ("alice", stack.server_rec.authenticated_user);
    EXPECT_TRUE(stack.client_rec.disconnects.empty());
    EXPECT_EQ(1u, stack.transport.CountFromServer(SSH_MSG_USERAUTH_SUCCESS));
    if (c.check) c.check(stack);
  }
}

TEST(AuthMethods, WrongAnswersAreRejected) {
  struct Case {
    const char* name;
    std::vector<AuthMethodEntry> methods;
    std::function<void(TestClient&)> setup;
    std::function<SshAuthServerMethodStruct()> server;
  };
  const std::vector<Case> cases = {
      {"password change with a wrong old password",
       {{"password", PasswordMethod}},
       [](TestClient& c) {
         // The password method can be started three times, so the right password is there three
         // times. Every attempt then gets as far as the change, and the refusal comes from the
         // wrong old password in it.
         c.passwords = {"old-pw", "old-pw", "old-pw"};
         c.change_old = "not-old";
         c.change_new = "new-pw";
       },
       [] { return ServerPassword("old-pw", "Expired", nullptr); }},
      {"keyboard-interactive with a wrong second answer",
       {{"keyboard-interactive", KbdMethod}},
       [](TestClient& c) { c.kbd_answers = {{"a", "wrong"}}; },
       [] {
         // The first answer matches and the second does not. This shows that a round counts as a
         // whole: one wrong answer spoils it, wherever it stands.
         static const SshAuthScriptPromptStruct p[] = {{"A", true, "a"}, {"B", false, "b"}};
         static const SshAuthScriptKbdRoundStruct rounds[] = {{"", "", p, 2}};
         SshAuthScriptKbdStruct s = {"alice", rounds, 1, nullptr};
         SshAuthServerMethodStruct e;
         ssh_auth_script_kbd_interactive(&s, &e);
         return e;
       }},
      {"securid with the empty PIN (token stays in new-PIN mode)",
       {{SSH_AUTH_METHOD_SECURID, SecurIdMethod}},
       [](TestClient& c) {
         c.passcode = "1";
         c.pin = "";
       },
       [] {
         // The passcode is right and no user is set, which does not keep alice out, as the policy
         // tests log her in with such an entry. What remains as the cause of the failure is the
         // empty PIN.
         SshAuthScriptSecurIdStruct s = {};
         s.passcode = "1";
         s.new_pin = true;
         s.pin_mode = 1;
         SshAuthServerMethodStruct e;
         ssh_auth_script_securid(&s, &e);
         return e;
       }},
      {"publickey with a key the server does not know",
       {{"publickey", PublicKeyMethod}},
       [](TestClient& c) { c.keys = {DsaKey()}; },
       [] { return ServerPublicKey({RsaKey().blob}); }},
      {"a user the script does not know",
       {{"password", PasswordMethod}},
       [](TestClient& c) { c.passwords = {"pw", "pw", "pw"}; },
       [] {
         // The password is the right one, so only the user name can cause the refusal: the stack
         // logs in as alice and the script knows bob.
         SshAuthScriptPasswordStruct s = {"bob", "pw", nullptr, nullptr, nullptr};
         SshAuthServerMethodStruct e;
         ssh_auth_script_password(&s, &e);
         return e;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stack stack;
    c.setup(stack.client);
    stack.Build(c.methods, {c.server()});
    // The wait returns true only when a disconnect has been recorded, which is what makes the
    // index 0 below valid. The missing SUCCESS message shows that the server refused, and not just
    // that the client gave up.
    ASSERT_TRUE(stack.RunUntilClientDisconnect());
    EXPECT_FALSE(stack.client_rec.authenticated);
    EXPECT_FALSE(stack.server_rec.authenticated);
    EXPECT_EQ(0u, stack.transport.CountFromServer(SSH_MSG_USERAUTH_SUCCESS));
    EXPECT_EQ(SSH_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE, stack.client_rec.disconnects[0].reason);
  }
}

// The signed data and signature forms of old peers: each form works when
// both sides use it and fails when only one does.
TEST(AuthMethods, PublicKeySignatureFormsMustMatchOnBothSides) {
  // Each row ties the client's switch to the server's switch for the same form through pointers to
  // members, so one loop can set either side without a branch for each form.
  struct Form {
    const char* name;
    bool TestClient::*client_flag;
    bool SshAuthScriptPublicKeyStruct::*server_flag;
  };
  const Form forms[] = {
      {"pk draft", &TestClient::pk_draft, &SshAuthScriptPublicKeyStruct::pk_draft},
      {"userauth service signed", &TestClient::sign_userauth_service,
       &SshAuthScriptPublicKeyStruct::sign_userauth_service},
      {"raw session id", &TestClient::raw_session_id,
       &SshAuthScriptPublicKeyStruct::raw_session_id},
      {"bare signature", &TestClient::bare_signature,
       &SshAuthScriptPublicKeyStruct::bare_signature},
      {"rsa with md5", &TestClient::rsa_md5, &SshAuthScriptPublicKeyStruct::rsa_md5},
  };
  for (const Form& f : forms) {
    for (bool server_too : {true, false}) {
      SCOPED_TRACE(std::string(f.name) + (server_too ? " on both sides" : " on the client only"));
      Stack stack;
      stack.client.keys = {RsaKey()};
      // The member access binds tighter than the pointer-to-member operator, so this reads
      // f.client_flag first and then sets that flag of the client.
      stack.client.*f.client_flag = true;
      // Both sides use the same RSA key in every round, so a failed login can only come from the
      // differing form. The lambda may capture by reference because ServerPublicKey calls it
      // before it returns.
      stack.Build({{"publickey", PublicKeyMethod}},
                  {ServerPublicKey({RsaKey().blob}, [&](SshAuthScriptPublicKeyStruct& s) {
                    s.*f.server_flag = server_too;
                  })});
      if (server_too) {
        EXPECT_TRUE(stack.RunUntilAuthenticated());
      } else {
        ASSERT_TRUE(stack.RunUntilClientDisconnect());
        EXPECT_FALSE(stack.client_rec.authenticated);
      }
    }
  }
}

// GSSAPI failures end the method; the layer goes on with the next one.
TEST(AuthMethods, GssapiErrorPathsFallBackToTheNextMethod) {
  struct Case {
    const char* name;
    SshAuthScriptGssapiFault fault;
    // Either 2 or 1, and it sets both sides: how many tokens the client has and how many steps the
    // server script has. With 1 the client has nothing left to wait for after its token and goes
    // straight on to the MIC.
    size_t client_tokens;
    std::vector<unsigned int> errors_seen;
    bool unknown_mechanism;
  };
  // The error message fault appears twice on purpose. With two tokens the client is waiting for a
  // reply and records the error; with one it has already moved on to the MIC, so the same error
  // leaves no record and the list is empty.
  const Case cases[] = {
      {"server supports none of the mechanisms", SSH_AUTH_SCRIPT_GSSAPI_NO_MECHANISM, 2, {}, false},
      {"server selects a mechanism not offered", SSH_AUTH_SCRIPT_GSSAPI_UNOFFERED_MECHANISM, 2, {},
       true},
      {"server selects a truncated identifier", SSH_AUTH_SCRIPT_GSSAPI_TRUNCATED_MECHANISM, 2, {},
       true},
      {"server answers a token with an error message", SSH_AUTH_SCRIPT_GSSAPI_ERROR_MESSAGE, 2,
       {SSH_MSG_USERAUTH_GSSAPI_ERROR}, false},
      {"server answers a token with an error token", SSH_AUTH_SCRIPT_GSSAPI_ERROR_TOKEN, 2,
       {SSH_MSG_USERAUTH_GSSAPI_ERRTOK}, false},
      {"error on the last token while the MIC is on its way",
       SSH_AUTH_SCRIPT_GSSAPI_ERROR_MESSAGE, 1, {}, false},
      {"server rejects the MIC", SSH_AUTH_SCRIPT_GSSAPI_BAD_MIC, 1, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stack stack;
    stack.client.gss_offered = {kKerberos};
    stack.client.gss_tokens.assign(c.client_tokens, "tok");
    stack.client.passwords = {"pw"};
    SshAuthScriptGssapiStruct s = {};
    s.user = "alice";
    // The client offers only kKerberos, so naming kNtlm is what makes the selection an unoffered
    // one. Both choices are namespace constants, so the reference makes no temporary and the
    // pointer taken from it stays valid during the login.
    const std::string& mechanism =
        c.fault == SSH_AUTH_SCRIPT_GSSAPI_UNOFFERED_MECHANISM ? kNtlm : kKerberos;
    s.mechanism = U(mechanism);
    s.mechanism_len = mechanism.size();
    static const SshAuthScriptTokenStruct tokens[] = {
        {nullptr, 0, reinterpret_cast<const unsigned char*>("srv"), 3}, {nullptr, 0, nullptr, 0}};
    // With two tokens the script replies "srv" to the first and nothing to the second. With one,
    // the pointer skips the first step, so the single token meets the final step without a reply.
    s.tokens = c.client_tokens == 2 ? tokens : tokens + 1;
    s.num_tokens = c.client_tokens;
    s.fault = c.fault;
    s.major_status = 851968;
    s.minor_status = 7;
    s.error_message = "No credentials";
    SshAuthServerMethodStruct gss;
    ssh_auth_script_gssapi(&s, &gss);
    stack.Build({{"gssapi-with-mic", GssapiMethod}, {"password", PasswordMethod}},
                {gss, ServerPassword("pw")});
    ASSERT_TRUE(stack.RunUntilAuthenticated());
    // Only the ends of the log are fixed: gssapi is tried first and password finishes the login.
    // Between them may stand the entry about an unknown mechanism, which is looked for separately.
    EXPECT_EQ("gssapi", stack.client.log.front());
    EXPECT_EQ("password", stack.client.log.back());
    EXPECT_EQ(c.errors_seen, stack.client.gss_errors);
    bool unknown = false;
    for (const std::string& l : stack.client.log)
      if (l == "gssapi unknown mechanism") unknown = true;
    // Compared both ways, so the entry must be present in the two cases that expect it and absent
    // in all the others.
    EXPECT_EQ(c.unknown_mechanism, unknown);
  }
}

}  // namespace
}  // namespace ssh2test
