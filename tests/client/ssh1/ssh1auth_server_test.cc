// The SSH1 client's user authentication through its real packet layer and
// key exchange against the test server role (kv_ssh1d) in process: the
// password with its ignore packets as the server saw them, a key file
// answering a challenge with a leading zero byte, and three refusals.
// The session module is not part of this program: after the login the
// connection is aborted.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/session/sshconfig.h"
#include "client/session/sshprotocolclient.h"
#include "client/settings/sshkeyfile.h"
#include "client/ssh1/ssh1conn.h"
#include "client/ssh1/ssh1protocol.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/util/sshuser.h"
#include "tests/client/ssh1/ssh1auth_padding.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/ssh1d/ssh1d_server.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "tests/qsh32/net/net_test_support.h"

// What this program needs of the session module, which it leaves out
// (weak: the real module wins where it is linked).
#define KV_WEAK __attribute__((weak))
namespace {
// Shared by all tests in this process, so each test whose login succeeds sets it back to 0 at its
// end. The refusal test depends on that, since it expects to read 0.
int g_session_started = 0;
}
KV_WEAK int ssh1_session_dispatch(Ssh1Connection*, unsigned, const unsigned char*, size_t) {
  return 1;
}
KV_WEAK int ssh1_channel_dispatch(Ssh1Connection*, unsigned, const unsigned char*, size_t) {
  return 1;
}
KV_WEAK int ssh1_session_start(Ssh1Connection*) {
  ++g_session_started;
  return 1;
}
KV_WEAK void ssh1_terminal_callback(SshStreamNotification, void*) {}
KV_WEAK void ssh1_stderr_callback(SshStreamNotification, void*) {}
KV_WEAK void ssh1_session_window_change(Ssh1Connection*, int, int, int, int) {}
KV_WEAK void ssh1_session_output_drained(Ssh1Connection*) {}
KV_WEAK void ssh1_channels_output_drained(Ssh1Connection*) {}
KV_WEAK void ssh1_close_listeners(Ssh1Connection*) {}
KV_WEAK void ssh1_channel_delete_all(Ssh1Connection*) {}
KV_WEAK bool ssh1_terminal_flushed(Ssh1Connection*) { return true; }

namespace {

using nettest::RunUntil;

// The path is built from KV_SOURCE_DIR, so the working directory does not matter. A failed load is
// recorded with the loader's message but does not stop the test; the caller then holds an empty
// pointer.
std::shared_ptr<ssh1d::RsaKey> FixtureKey(const char* name) {
  std::string error;
  std::shared_ptr<ssh1d::RsaKey> key =
      ssh1d::RsaKey::LoadPem(std::string(KV_SOURCE_DIR) + "/tests/fixtures/ssh1/" + name, &error);
  EXPECT_TRUE(key) << error;
  return key;
}

// One client connection to a served stream pair.
class Login {
 public:
  std::vector<const char*> passwords;  // the prompt's answers; nullptr = Cancel
  // Also the index of the next answer in passwords, so it goes up even when the prompt is
  // cancelled.
  int prompts = 0;
  int mask_setting = 0;  // the configuration's Ssh1MaskPasswordLength
  // How many warnings the debug callback had seen at each prompt.
  std::vector<size_t> warnings_at_prompt;
  // Optional. It must point to the list the debug callback fills, because AskPassword only reads
  // its current size.
  const std::vector<std::string>* warnings = nullptr;
  // One entry for each report from the client: 1 for a login, 0 for a refusal.
  std::vector<int> authenticated;
  bool done = false;
  int exit_status = 0;
  // Set by the server's callback just after outcome is stored, so outcome means nothing until this
  // is true.
  bool server_done = false;
  ssh1d::Outcome outcome;

  // Starts the server at once with the given config, so the config must be complete by now.
  // Passwords, mask setting and warnings list are read later and may be set until Run.
  Login(const ssh1d::Config& config, const std::vector<std::string>& key_files) {
    client_.config = ssh_config_allocate(1);
    ssh_xfree(client_.config->Ciphers);
    client_.config->Ciphers = ssh_xstrdup("3des-cbc");
    user_ = ssh_user_initialize("alice", false);
    client_.user_data = user_;
    client_.ssh1User = ssh_xstrdup("alice");
    client_.onAuthenticated = [](const char*, int result, void* context) {
      static_cast<Login*>(context)->authenticated.push_back(result);
    };
    // The callback above casts its context back to Login, so this object's address takes the place
    // of a client object. No CSshProtocolClient exists here, and nothing on this path may use the
    // pointer as one.
    client_.connection = reinterpret_cast<CSshProtocolClient*>(this);
    // One zeroed entry more than there are files: its null path ends the list, which is passed on
    // without a count. One key file gives two entries, and no files give just the end mark.
    key_files_ = static_cast<UserKeyFileEntry*>(
        ssh_xcalloc(key_files.size() + 1, sizeof(UserKeyFileEntry)));
    for (size_t i = 0; i < key_files.size(); ++i)
      key_files_[i].path = ssh_xstrdup(key_files[i].c_str());
    SshStream server_end = nullptr;
    ssh_stream_pair_create(&client_end_, &server_end);
    // The callback writes into this object, so a Login must stay where it is until server_done is
    // set.
    ssh1d::Serve(server_end, config, [this](const ssh1d::Outcome& o) {
      outcome = o;
      server_done = true;
    });
  }
  ~Login() {
    if (handle_ && !done) ssh_operation_abort(handle_);
    // The server's callback holds this pointer, so the loop runs until it has fired before the
    // members go away.
    RunUntil([this] { return server_done; }, 5000);
    // Null once Run has handed the list to the client; this frees it only when Run was not called
    // or got no version line.
    ssh_user_key_file_list_free(key_files_);
    ssh_xfree(client_.ssh1User);
    client_.ssh1User = nullptr;
    client_.user_data = nullptr;
    ssh_user_free(user_, false);
    ssh_config_free(client_.config);
    client_.config = nullptr;
  }

  // Reads the server's version line and hands the stream over; then runs
  // until the login was reported or the connection ended.
  bool Run() {
    std::string version;
    if (!RunUntil([&] {
          unsigned char ch;
          // One byte at a time, so that nothing after the newline is taken from the stream: what
          // follows belongs to the client's packet layer. When no byte is ready the predicate
          // returns false, and the next turn of the loop carries on with the part already in
          // version.
          while (ssh_stream_read(client_end_, &ch, 1) == 1) {
            if (ch == '\n') return true;
            version += static_cast<char>(ch);
          }
          return false;
        }))
      return false;
    // The line may end in CR LF. The loop above dropped the LF, and the client gets the text
    // without the CR.
    if (!version.empty() && version.back() == '\r') version.pop_back();
    client_.config->Ssh1MaskPasswordLength = mask_setting;
    UserKeyFileEntry* files = key_files_;
    // The list now belongs to the client, and clearing the member keeps the destructor from
    // freeing it a second time.
    key_files_ = nullptr;
    handle_ = ssh1_client_wrap(client_end_, version.c_str(), &client_, Done, files, KeyCheck,
                               AskPassword, nullptr, this);
    // Either event is enough, so after a refusal this can return with a 0 in authenticated while
    // done is still false. A test that needs exit_status must wait for done itself.
    return RunUntil([this] { return done || !authenticated.empty(); }, 20000);
  }
  // Compares whole event strings. The events arrive with outcome, so call EndServer first.
  bool HasEvent(const std::string& event) const {
    for (const std::string& e : outcome.events)
      if (e == event) return true;
    return false;
  }
  bool EndServer() {
    if (handle_ && !done) ssh_operation_abort(handle_);
    // Cleared by hand so that the destructor does not abort the same operation again.
    handle_ = nullptr;
    return RunUntil([this] { return server_done; }, 5000);
  }

 private:
  static void Done(int status, void* context) {
    Login* self = static_cast<Login*>(context);
    self->done = true;
    self->exit_status = status;
    // A finished operation must not be aborted; EndServer and the destructor both test this
    // handle.
    self->handle_ = nullptr;
  }
  static void KeyCheck(const char*, const unsigned char*, size_t, const char*,
                       SshKeyCheckResultCB result, void* result_context, void*) {
    // Accepts any host key, and does so before returning, so the key exchange never waits for a
    // user.
    result(1, result_context);
  }
  static int AskPassword(char** out, void* context) {
    Login* self = static_cast<Login*>(context);
    // Taken before the answer is given, so it counts only the warnings that came ahead of this
    // prompt.
    if (self->warnings) self->warnings_at_prompt.push_back(self->warnings->size());
    size_t i = static_cast<size_t>(self->prompts++);
    // Running out of answers is the same as Cancel: with one password listed, the second prompt
    // has i = 1, gets nullptr and returns 0.
    const char* answer = i < self->passwords.size() ? self->passwords[i] : nullptr;
    *out = answer ? ssh_xstrdup(answer) : nullptr;
    return answer ? 1 : 0;
  }

  SshClient client_;
  SshUser user_;
  SshStream client_end_ = nullptr;
  UserKeyFileEntry* key_files_ = nullptr;
  SshOperationHandle handle_ = nullptr;
};

class Ssh1AuthServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.reset(new kvtest::EnvScope(dirs_.EnvVars()));
    ssh_event_loop_initialize();
    config_.user = "alice";
    config_.host_key = FixtureKey("host_key.pem");
    config_.server_key = FixtureKey("server_key.pem");
    config_.transcript = dirs_.file("transcript.jsonl");
  }
  void TearDown() override {
    // The predicate is never true, so this simply runs the loop for 50 ms. Callbacks still pending
    // get their turn while the test's environment is in place.
    RunUntil([] { return false; }, 50);
    env_.reset();
  }

  // The lengths of the string in each SSH_MSG_IGNORE the server received,
  // and where the password packet stood among them.
  std::vector<size_t> IgnoresSeen(int* password_at) const {
    // Read the transcript only after EndServer, when the server has finished with the connection.
    std::ifstream in(config_.transcript);
    std::vector<size_t> lengths;
    *password_at = -1;
    for (std::string line; std::getline(in, line);) {
      if (line.find("\"dir\":\"in\"") == std::string::npos) continue;
      // Type 9 is the password message, and the comma keeps types such as 90 from matching. Only
      // the first one counts; its position is the number of ignore packets before it, so 0 means
      // none came first and -1 means no password arrived.
      if (line.find("\"type\":9,") != std::string::npos && *password_at < 0)
        *password_at = static_cast<int>(lengths.size());
      if (line.find("\"type\":32,") == std::string::npos) continue;
      // 8 is the length of the searched text "data":" with its quotes, so at is the first hex
      // digit.
      size_t at = line.find("\"data\":\"") + 8;
      std::string hex = line.substr(at, line.find('"', at) - at);
      // Two hex digits make a byte, and the string's 4-byte length field is taken off: 24 digits
      // are 12 bytes, a string of 8. An empty string has 8 digits and gives 0.
      lengths.push_back(hex.size() / 2 - 4);
    }
    return lengths;
  }

  kvtest::AgentDirs dirs_;
  std::unique_ptr<kvtest::EnvScope> env_;
  ssh1d::Config config_;
};

// Every debug line at the highest level, to look for the password.
void KeepDebugText(const SshDebugMessage* m, void* context) {
  *static_cast<std::string*>(context) += std::string(m->text) + "\n";
}

TEST_F(Ssh1AuthServerTest, PasswordLoginWithItsIgnorePacketsOverTripleDes) {
  config_.password = "8 chars!";
  Login login(config_, {});
  login.passwords = {"8 chars!"};
  std::string logged;
  ssh_debug_register_callback(KeepDebugText, &logged);
  ssh_debug_set_global_level(9);
  bool ran = login.Run();
  ssh_debug_set_global_level(0);
  // The callback's context is a local string, so it is unregistered before the assertion below can
  // leave the test.
  ssh_debug_register_callback(nullptr, nullptr);
  ASSERT_TRUE(ran);
  // Shows that debug text was really captured; without it the two searches for the password would
  // pass on an empty log.
  EXPECT_NE(logged.find("Sending 8 byte password packet"), std::string::npos);
  EXPECT_EQ(logged.find("8 chars!"), std::string::npos) << "the password was logged";
  // The same eight characters in hex, 38 for "8" up to 21 for "!", as a packet dump would show
  // them.
  EXPECT_EQ(logged.find("3820636861727321"), std::string::npos) << "the password was dumped";
  EXPECT_EQ(login.authenticated, std::vector<int>{1});
  EXPECT_EQ(g_session_started, 1);
  ASSERT_TRUE(login.EndServer());
  EXPECT_TRUE(login.HasEvent("LOGIN alice password"));
  int password_at = -1;
  std::vector<size_t> lengths = IgnoresSeen(&password_at);
  const size_t m = ssh1authtest::CheckPasswordPadding(lengths, password_at, 8);
  // The end of the padding varies from login to login, so a single run can check only its range.
  EXPECT_GE(m, 32u);
  EXPECT_LE(m, 47u);
  g_session_started = 0;
}

void KeepWarnings(const SshDebugMessage* m, void* context) {
  if (m->kind == SSH_DEBUG_KIND_WARNING)
    static_cast<std::vector<std::string>*>(context)->push_back(m->text);
}

// A server whose version names Cisco, a 1.3 server and the setting that
// turns the length masking off: no ignore packet, and the two warnings
// before the prompt.
TEST_F(Ssh1AuthServerTest, UnmaskedPasswordsGoWithoutIgnorePackets) {
  // The comparison is exact, and the text ends in a space when no reason follows. Only the 1.3
  // case adds one.
  const std::string unmasked =
      "Not sending ignore packets during authentication in ssh1-emulation. ";
  struct Case {
    const char* what;
    const char* version;
    int mask_setting;
    std::string first_warning;
  };
  const Case cases[] = {
      {"Cisco", "SSH-1.5-Cisco-1.25", 0, unmasked},
      {"1.3", "SSH-1.3-KvTestServer_1.0", 0, unmasked + "(remote protocol version too old)"},
      {"setting", "SSH-1.5-KvTestServer_1.0", 1, unmasked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one transcript path, so the packets of the case before must not be counted
    // again.
    unlink(config_.transcript.c_str());
    config_.version = c.version;
    config_.password = "8 chars!";
    Login login(config_, {});
    login.passwords = {"8 chars!"};
    login.mask_setting = c.mask_setting;
    std::vector<std::string> warnings;
    login.warnings = &warnings;
    ssh_debug_register_callback(KeepWarnings, &warnings);
    bool ran = login.Run();
    ssh_debug_register_callback(nullptr, nullptr);
    ASSERT_TRUE(ran);
    EXPECT_EQ(login.authenticated, std::vector<int>{1});
    ASSERT_TRUE(login.EndServer());
    int password_at = -1;
    EXPECT_TRUE(IgnoresSeen(&password_at).empty());
    // With no ignore packets, 0 shows that the password did arrive; -1 would mean it was never
    // seen.
    EXPECT_EQ(password_at, 0);
    ASSERT_EQ(login.warnings_at_prompt.size(), 1u);
    // The number of warnings at the prompt, so the last two before it are at - 2 and at - 1. With
    // 3 warnings these are entries 1 and 2; earlier or later ones do not matter.
    const size_t at = login.warnings_at_prompt[0];
    ASSERT_GE(at, 2u);
    EXPECT_EQ(warnings[at - 2], c.first_warning);
    EXPECT_EQ(warnings[at - 1], "Password length can be deduced from packets!");
  }
  g_session_started = 0;
}

TEST_F(Ssh1AuthServerTest, KeyFileAnswersAChallengeWithALeadingZero) {
  SshPrivateKey rsa = cryptotest::SharedRsaKey();
  SshUser user = ssh_user_initialize("alice", false);
  const std::string path = dirs_.file("id_rsa");
  ASSERT_EQ(0, ssh_privkey_write(user, path.c_str(), "", "key", rsa, 0));
  SshPublicKey pub = ssh_private_key_derive_public_key(rsa);
  ASSERT_EQ(0, ssh_pubkey_write(user, (path + ".pub").c_str(), "key", pub, 0));
  ssh1d::RsaNumbers numbers;
  ASSERT_TRUE(ssh1d::NumbersOf(pub, &numbers));
  ssh_public_key_free(pub);
  ssh_user_free(user, false);
  config_.authorized_keys = {numbers};
  // The challenge is a 32-byte number. With a zero first byte the decrypted value has at most 31
  // significant bytes, and the client must fill it up to 32 again before hashing or its response
  // will not match.
  config_.challenge_leading_zero = true;
  Login login(config_, {path});
  ASSERT_TRUE(login.Run());
  EXPECT_EQ(login.authenticated, std::vector<int>{1});
  // No passwords are listed either, so the key alone must have brought the login.
  EXPECT_EQ(login.prompts, 0);
  ASSERT_TRUE(login.EndServer());
  EXPECT_TRUE(login.HasEvent("LOGIN alice publickey")) << ::testing::PrintToString(login.outcome.events);
  g_session_started = 0;
}

TEST_F(Ssh1AuthServerTest, ThreeRefusedPasswordsEndWithMinusOne) {
  config_.password = "right";
  Login login(config_, {});
  // The fourth answer is there to be left over: a client that asked once more would use it and
  // make prompts 4.
  login.passwords = {"one", "two", "three", "four"};
  ASSERT_TRUE(login.Run());
  // Run may have returned on the refusal report, before Done stored the exit status.
  ASSERT_TRUE(RunUntil([&] { return login.done; }, 10000));
  EXPECT_EQ(login.exit_status, -1);
  EXPECT_EQ(login.prompts, 3);
  // One report for the whole login, not one for each refused password.
  EXPECT_EQ(login.authenticated, std::vector<int>{0});
  ASSERT_TRUE(login.EndServer());
  int failed = 0;
  for (const std::string& e : login.outcome.events) failed += e == "FAILED alice password";
  EXPECT_EQ(failed, 3);
  EXPECT_EQ(g_session_started, 0);
}

}  // namespace
