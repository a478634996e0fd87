// Public-key partial success followed by the password, against OpenSSH's
// sshd whose second test account needs both ("AuthenticationMethods
// publickey,password"): the key file is written by our key writer, the
// signature's partial success ends the public-key method as a success (no
// further key is tried) and the password completes the login.
#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/session/sshauthpubkey.h"
#include "qsh32/net/sshtcp.h"
#include "qsh32/ssh2/sshconn.h"
#include "qsh32/ssh2/sshtransport.h"
#include "tests/client/session/sshauthpubkey_test_support.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"
#include "tests/qsh32/ssh2/ssh2_test_methods.h"

namespace {

using ssh2test::RunUntil;

// The layer hands every method the same client record (the public-key
// method's); the password method of the test stack gets its own here.
ssh2test::TestClient* g_password_client = nullptr;

// Ignores the client record the layer passes (the unnamed last parameter) and hands PasswordMethod
// g_password_client instead; every other argument goes through unchanged. The pointer is set by
// TwoMethodLogin's constructor and cleared by its destructor, so this works only while such an
// object is alive, and for one login at a time.
void PasswordFromTestClient(AuthMethodOp op, const char* user, unsigned int reply_type,
                            SshBuffer reply, const unsigned char* session_id,
                            size_t session_id_len, void** slot, SshAuthCompletionProc completion,
                            void* context, void*) {
  ssh2test::PasswordMethod(op, user, reply_type, reply, session_id, session_id_len, slot,
                           completion, context, g_password_client);
}

// Joins key type, base64 of the public blob and a comment word into one line of sshd's
// authorized_keys format. The type is written as a constant, so the key must be an RSA key.
std::string OpenSshLine(SshPrivateKey key) {
  std::string blob = pubkeytest::BlobOf(key);
  // GLib allocates the encoded text, so it has to go back through g_free once it has been copied
  // into the line.
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(blob.data()), blob.size());
  std::string line = std::string("ssh-rsa ") + b64 + " partial";
  g_free(b64);
  return line;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character past each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Our transport and authentication layer with "publickey" then "password"
// logging in to sshd as the second test account.
class TwoMethodLogin {
 public:
  // Only starts the connection; LogIn waits for its outcome. The callback receives this object's
  // address, which is why copying is ruled out below.
  explicit TwoMethodLogin(const kvtest::TestSshd& sshd) : user_(ssh_user_initialize("kv", false)) {
    scripted.client.user_data = user_;
    passwords.passwords = {kvtest::SecondTestPassword()};
    g_password_client = &passwords;
    ssh_tcp_connect("127.0.0.1", std::to_string(sshd.port()).c_str(), nullptr, Connected, this);
  }
  // Tears down from the top: the connection goes first, then the event loop gets some time to
  // finish what that started, and only then is the transport context taken in LogIn released. The
  // user is freed last because scripted.client still points to it. Both checks matter when LogIn
  // gave up early and left the members null.
  ~TwoMethodLogin() {
    if (conn_) ssh_conn_destroy(conn_);
    ssh2test::Settle(100);
    if (transport_) ssh_transport_context_release(transport_);
    ssh_user_free(user_, false);
    g_password_client = nullptr;
  }
  TwoMethodLogin(const TwoMethodLogin&) = delete;
  TwoMethodLogin& operator=(const TwoMethodLogin&) = delete;

  // Writes the key pair and lists its path for the public-key method. Call it before LogIn, which
  // hands the scripted client to that method.
  void AddKeyFile(const std::string& path, SshPrivateKey key, const char* passphrase) {
    pubkeytest::WriteKeyPair(user_, path, key, passphrase, path.c_str());
    scripted.key_files.emplace_back(path, 0);
  }

  // Waits for the TCP connection, then stacks transport, authentication and connection layers,
  // each built on the stream of the one below. True only if the authentication was reported within
  // the last wait; a failed connect, a disconnect or a timeout gives false.
  bool LogIn() {
    if (!RunUntil([&] { return tcp_ || failed_; }, 10000) || !tcp_) return false;
    SshTransportParams params = ssh_transport_create_params();
    SshStream transport =
        ssh_transport_client_wrap(tcp_, "3.2.3 KELVARIN", "ssh-userauth", params, "127.0.0.1",
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    ssh_transport_destroy_params(params);
    transport_ = ssh_transport_get_context(transport);
    // The public-key method sees only the client record, so the flags must be in it before the
    // authentication layer that calls the method is created.
    scripted.client.compat_flags = ssh_transport_get_compatibility_flags(transport_);
    std::vector<AuthMethodEntry> methods = {{"publickey", ssh_client_auth_pubkey},
                                            {"password", PasswordFromTestClient}};
    SshStream auth = ssh_auth_client_wrap(
        transport, kvtest::SecondTestUser().c_str(), "ssh-connection",
        ssh2test::MethodTable(methods), &scripted.client, nullptr, nullptr,
        ssh2test::ReleaseTable, nullptr);
    // Entries of null pointers alone leave both tables empty: this login serves no channel types
    // and no global requests.
    SshConnChannelTypeStruct none = {nullptr, nullptr, nullptr};
    SshConnGlobalRequestStruct no_requests = {nullptr, nullptr, nullptr};
    conn_ = ssh_conn_wrap(auth, "ssh-connection", &no_requests, &none,
                          ssh2test::ConnRecorder::OnDisconnect, ssh2test::ConnRecorder::OnDebug,
                          ssh2test::ConnRecorder::OnSpecial, nullptr, &rec);
    // A disconnect ends the wait early, so the flag is tested again to tell a login from a
    // refusal.
    return RunUntil([&] { return rec.authenticated || !rec.disconnects.empty(); }, 30000) &&
           rec.authenticated;
  }

  pubkeytest::ScriptedPubKeyClient scripted;
  ssh2test::TestClient passwords;
  ssh2test::ConnRecorder rec;

 private:
  // Sets exactly one of tcp_ and failed_ for a usable stream, so LogIn's first wait ends on
  // success and on error alike.
  static void Connected(SshTcpError error, SshStream stream, void* context) {
    TwoMethodLogin* self = static_cast<TwoMethodLogin*>(context);
    self->tcp_ = error == SSH_TCP_OK ? stream : nullptr;
    self->failed_ = error != SSH_TCP_OK;
  }
  SshUser user_;
  SshStream tcp_ = nullptr;
  bool failed_ = false;
  SshTransportContext transport_ = nullptr;
  SshConn conn_ = nullptr;
};

TEST(PartialSuccessAgainstSshd, KeyThenPasswordLogsInToTheSecondAccount) {
  // prompts counts the passphrases asked for, and password_starts is what the password client's
  // log must hold, so an empty list means that method never began.
  struct Case {
    const char* label;
    bool authorized;
    bool logged_in;
    size_t prompts;
    std::vector<std::string> password_starts;
  };
  // Both keys are authorized in the first case: a partial success taken
  // for a rejection would sign the second key as well.
  const Case cases[] = {
      {"keys authorized: one signature, then the password", true, true, 1, {"password"}},
      {"no key authorized: the password alone is not offered", false, false, 0, {}},
  };
  kvtest::TempDir keys;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new server for each case keeps the authorized keys and the log of one case out of the
    // next.
    kvtest::TestSshd sshd;
    if (c.authorized) {
      sshd.AuthorizeKeyFor(kvtest::SecondTestUser(), OpenSshLine(cryptotest::SharedRsaKey()));
      sshd.AuthorizeKeyFor(kvtest::SecondTestUser(), OpenSshLine(pubkeytest::SecondRsaKey()));
    }
    ASSERT_TRUE(sshd.Start()) << sshd.log();
    TwoMethodLogin login(sshd);
    login.AddKeyFile(keys.file("a_key"), cryptotest::SharedRsaKey(), "first phrase");
    login.AddKeyFile(keys.file("b_key"), pubkeytest::SecondRsaKey(), "second phrase");
    // One answer per key file, in the order the files were added. The first case must use only the
    // first; with no key authorized none is used, as a passphrase is needed only to sign with a
    // key the server has accepted.
    login.scripted.answers = {std::string("first phrase"), std::string("second phrase")};
    EXPECT_EQ(c.logged_in, login.LogIn()) << sshd.log();
    EXPECT_EQ(c.prompts, login.scripted.asked.size());
    EXPECT_TRUE(login.scripted.errors.empty());
    EXPECT_EQ(c.password_starts, login.passwords.log);
    if (!c.logged_in) {
      EXPECT_EQ(std::string::npos, sshd.log().find("Accepted password")) << sshd.log();
      continue;
    }
    EXPECT_EQ(kvtest::SecondTestUser(), login.rec.authenticated_user);
    const std::string user = kvtest::SecondTestUser();
    // sshd is a separate process whose log can lag behind our side of the login, so the line is
    // waited for before the log is copied and examined.
    ASSERT_TRUE(RunUntil(
        [&] { return sshd.log().find("Accepted password for " + user) != std::string::npos; },
        5000))
        << sshd.log();
    const std::string log = sshd.log();
    EXPECT_EQ(1u, Count(log, "Partial publickey for " + user)) << log;
    // After the partial success the second key is not even queried.
    const size_t partial = log.find("Partial publickey for " + user);
    // Searches only from the partial success onwards, since the first key's own lines come
    // earlier. The count above makes sure that partial is a real position; from npos this search
    // would find nothing and pass.
    EXPECT_EQ(std::string::npos, log.find("method publickey", partial)) << log;
    EXPECT_LT(log.find("Partial publickey for " + user), log.find("Accepted password for " + user));
  }
}

}  // namespace
