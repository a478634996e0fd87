// The public-key method against OpenSSH's sshd on loopback: key files
// written by our key writer, the query of a key sshd does not know, the
// passphrase prompt's wrong answers, skip and cancel, and the RSA
// signature form chosen from the server's "server-sig-algs", for a key file
// and for a key the agent (kv_agent_headless) holds.
#include "client/session/sshauthpubkey.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/session/sshagent.h"
#include "qsh32/agent/sshagentkeys.h"
#include "qsh32/net/sshtcp.h"
#include "qsh32/ssh2/sshconn.h"
#include "qsh32/ssh2/sshtransport.h"
#include "tests/client/session/agent_test_support.h"
#include "tests/client/session/sshauthpubkey_test_support.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "tests/qsh32/ssh2/ssh2_sshd_link.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"
#include "tests/qsh32/ssh2/ssh2_test_methods.h"

namespace {

using pubkeytest::BlobOf;
using pubkeytest::SecondRsaKey;
using ssh2test::RunUntil;

// Builds an authorized_keys entry: the type name, the key blob in Base64, then the comment. The
// type name is fixed, so the key has to be an RSA key, as both SharedRsaKey and SecondRsaKey are.
std::string OpenSshLine(SshPrivateKey key, const char* comment) {
  std::string blob = BlobOf(key);
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(blob.data()), blob.size());
  std::string line = std::string("ssh-rsa ") + b64 + " " + comment;
  g_free(b64);
  return line;
}

// The "SHA256:..." fingerprint sshd logs for the key.
std::string Fingerprint(SshPrivateKey key, const kvtest::TempDir& dir) {
  // ssh-keygen reads the key from a file, so the line goes to fp.pub in the caller's folder, and a
  // second call overwrites the first one's file. From output such as "2048 SHA256:abc fp (RSA)"
  // the part up to the next blank is kept, here "SHA256:abc".
  std::string file = dir.file("fp.pub");
  kvtest::WriteTextFile(file, OpenSshLine(key, "fp") + "\n", 0644);
  kvtest::CommandResult r = kvtest::RunCommand({"ssh-keygen", "-l", "-f", file});
  size_t at = r.output.find("SHA256:");
  // The placeholder does not occur in sshd's log, so a failed ssh-keygen makes the caller's search
  // fail. An empty string would be found in any log.
  if (at == std::string::npos) return "(no fingerprint)";
  return r.output.substr(at, r.output.find(' ', at) - at);
}

// sshd is a process of its own and writes its log at its own pace, so the log is fetched again on
// every round until the text is there or five seconds are over.
bool LogShows(const kvtest::TestSshd& sshd, const std::string& text) {
  return RunUntil([&] { return sshd.log().find(text) != std::string::npos; }, 5000);
}

// Our transport and authentication layer with the public-key method logging
// in to sshd as the test user.
class SshdPubKeyLogin {
 public:
  // user_ serves the key files alone; the name sent to sshd is kvtest::TestUser(), given in LogIn.
  explicit SshdPubKeyLogin(const kvtest::TestSshd& sshd)
      : user_(ssh_user_initialize("kv", false)), tcp_(sshd) {
    scripted.client.user_data = user_;
  }
  // Taken down from the top: the connection goes first, Settle leaves time for what its end set
  // off, and then the transport context is released. The user goes last because
  // scripted.client.user_data points to it while the method may still run.
  ~SshdPubKeyLogin() {
    if (conn) ssh_conn_destroy(conn);
    ssh2test::Settle(100);
    if (transport_) ssh_transport_context_release(transport_);
    ssh_user_free(user_, false);
  }
  // A copy would release the same user, transport context and connection a second time.
  SshdPubKeyLogin(const SshdPubKeyLogin&) = delete;
  SshdPubKeyLogin& operator=(const SshdPubKeyLogin&) = delete;

  // Writes the pair and lists it for the method; the 0 marks a plain key file, not the key of a
  // certificate. Each call appends an entry, even for a path that is listed already.
  std::string AddKeyFile(const std::string& path, SshPrivateKey key, const char* passphrase) {
    pubkeytest::WriteKeyPair(user_, path, key, passphrase, "peer key");
    scripted.key_files.emplace_back(path, 0);
    return path;
  }

  // True once authenticated; false when the connection ended first.
  bool LogIn() {
    // The streams are stacked from the bottom up: TCP, transport, authentication, connection. Each
    // wrap takes the stream made before it, so the order is fixed.
    SshStream tcp = tcp_.Wait();
    if (!tcp) return false;
    SshStream transport = ssh2test::SshdClientTransport(tcp, "3.2.3 KELVARIN");
    // The context is kept beside the stream so that the compatibility flags can be read now and
    // the statistics after the login. The destructor releases it.
    transport_ = ssh_transport_get_context(transport);
    scripted.client.compat_flags = ssh_transport_get_compatibility_flags(transport_);
    // The method finds the server's signature algorithms through this transport. Leaving it out is
    // how the "no list" rows are made, while sshd itself behaves the same.
    if (use_server_sig_algs) scripted.client.transport = transport_;
    std::vector<AuthMethodEntry> methods = {{"publickey", ssh_client_auth_pubkey}};
    SshStream auth = ssh_auth_client_wrap(transport, kvtest::TestUser().c_str(), "ssh-connection",
                                          ssh2test::MethodTable(methods), &scripted.client,
                                          nullptr, nullptr, ssh2test::ReleaseTable, nullptr);
    // No channels and no global requests are served, so both tables consist of the null entry that
    // ends them.
    SshConnChannelTypeStruct none = {nullptr, nullptr, nullptr};
    SshConnGlobalRequestStruct no_requests = {nullptr, nullptr, nullptr};
    conn = ssh_conn_wrap(auth, "ssh-connection", &no_requests, &none,
                         ssh2test::ConnRecorder::OnDisconnect, ssh2test::ConnRecorder::OnDebug,
                         ssh2test::ConnRecorder::OnSpecial, nullptr, &rec);
    // A disconnect ends the wait too, hence the second look at the flag: a refused login returns
    // false at once and does not use up the 30 seconds.
    return RunUntil([&] { return rec.authenticated || !rec.disconnects.empty(); }, 30000) &&
           rec.authenticated;
  }

  // The transport's statistics after LogIn.
  SshTransportStatisticsStruct Statistics() const {
    // LogIn can return before there is a transport, when no TCP connection came about; the caller
    // then gets the zeroed struct.
    SshTransportStatisticsStruct st = {};
    if (transport_) ssh_transport_get_statistics(transport_, &st);
    return st;
  }

  // The authentication layer is given the address of scripted.client and the connection that of
  // rec, so this object must stay in place as long as conn exists.
  pubkeytest::ScriptedPubKeyClient scripted;
  ssh2test::ConnRecorder rec;
  SshConn conn = nullptr;
  // false: the method is not shown the server's signature algorithms.
  bool use_server_sig_algs = true;

 private:
  SshUser user_;
  ssh2test::SshdTcp tcp_;
  SshTransportContext transport_ = nullptr;
};

class PubKeyAgainstSshd : public ::testing::Test {
 protected:
  // One folder serves a whole test, so table rows that use the same file name overwrite the file
  // of the row before.
  kvtest::TempDir keys_;
};

TEST_F(PubKeyAgainstSshd, AnRsaKeyFileWrittenByOurWriterLogsInAfterItsPassphrase) {
  kvtest::TestSshd sshd;
  sshd.AuthorizeKey(OpenSshLine(cryptotest::SharedRsaKey(), "ours"));
  ASSERT_TRUE(sshd.Start()) << sshd.log();
  SshdPubKeyLogin login(sshd);
  std::string path = login.AddKeyFile(keys_.file("id_rsa"), cryptotest::SharedRsaKey(), "pass 1");
  login.scripted.answers = {std::string("pass 1")};
  ASSERT_TRUE(login.LogIn()) << sshd.log();
  EXPECT_EQ(kvtest::TestUser(), login.rec.authenticated_user);
  // An ASSERT, because the next lines index asked[0].
  ASSERT_EQ(1u, login.scripted.asked.size());
  EXPECT_EQ(path, login.scripted.asked[0].first);
  EXPECT_EQ("peer key", login.scripted.asked[0].second);
  EXPECT_TRUE(login.scripted.errors.empty());
  // sshd writes its log a moment after it answered.
  EXPECT_TRUE(LogShows(sshd, "Accepted publickey for " + kvtest::TestUser())) << sshd.log();
}

TEST_F(PubKeyAgainstSshd, OfTwoKeysTheUnknownOneIsOnlyQueriedAndTheSecondIsSigned) {
  kvtest::TestSshd sshd;
  sshd.AuthorizeKey(OpenSshLine(SecondRsaKey(), "second"));
  ASSERT_TRUE(sshd.Start()) << sshd.log();
  SshdPubKeyLogin login(sshd);
  login.AddKeyFile(keys_.file("a_first"), cryptotest::SharedRsaKey(), "one");
  std::string second = login.AddKeyFile(keys_.file("b_second"), SecondRsaKey(), "two");
  // One answer, meant for the second key. A prompt for the first key would take it, fail against
  // the passphrase "one", and show up as an extra entry in asked.
  login.scripted.answers = {std::string("two")};
  ASSERT_TRUE(login.LogIn()) << sshd.log();
  ASSERT_EQ(1u, login.scripted.asked.size()) << "no prompt for the first key";
  EXPECT_EQ(second, login.scripted.asked[0].first);
  ASSERT_TRUE(LogShows(sshd, "Accepted publickey")) << sshd.log();
  // The log is copied after the wait for the acceptance, so the copy also holds the earlier lines
  // about the queries.
  std::string log = sshd.log();
  std::string first_fp = Fingerprint(cryptotest::SharedRsaKey(), keys_);
  std::string second_fp = Fingerprint(SecondRsaKey(), keys_);
  EXPECT_NE(std::string::npos, log.find(first_fp)) << "sshd saw the query:\n" << log;
  size_t accepted = log.find("Accepted publickey");
  ASSERT_NE(std::string::npos, accepted) << log;
  // Searching from the acceptance onwards ties the fingerprint to that line; a line about the
  // query before it could name the same key.
  EXPECT_NE(std::string::npos, log.find(second_fp, accepted));
}

// A stock sshd takes RSA keys only with SHA-2 signatures; it names them in
// its "server-sig-algs", and the method signs in the strongest named form.
// Without that list the method falls back to ssh-rsa, which only the
// legacy configuration accepts.
TEST_F(PubKeyAgainstSshd, TheRsaSignatureFormFollowsTheServersSignatureAlgorithms) {
  struct Case {
    const char* label;
    kvtest::SshdConfig config;
    bool server_sig_algs_known;
    bool logged_in;
  };
  const Case cases[] = {
      {"stock server, list known: rsa-sha2-512", kvtest::SshdConfig::kStock, true, true},
      {"stock server, no list: ssh-rsa is refused", kvtest::SshdConfig::kStock, false, false},
      {"legacy server, list known: rsa-sha2-512", kvtest::SshdConfig::kLegacy, true, true},
      {"legacy server, no list: ssh-rsa", kvtest::SshdConfig::kLegacy, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The first argument takes additional configuration lines, of which this test needs none. Each
    // row starts its own sshd, since the configuration is fixed at the start.
    kvtest::TestSshd sshd({}, c.config);
    sshd.AuthorizeKey(OpenSshLine(cryptotest::SharedRsaKey(), "ours"));
    ASSERT_TRUE(sshd.Start()) << sshd.log();
    SshdPubKeyLogin login(sshd);
    login.use_server_sig_algs = c.server_sig_algs_known;
    login.AddKeyFile(keys_.file("id_rsa"), cryptotest::SharedRsaKey(), "pass 1");
    login.scripted.answers = {std::string("pass 1")};
    EXPECT_EQ(c.logged_in, login.LogIn()) << sshd.log();
    // A refused login leaves neither an "Accepted" line nor anything more to compare.
    if (!c.logged_in) continue;
    EXPECT_TRUE(LogShows(sshd, "Accepted publickey for " + kvtest::TestUser())) << sshd.log();
    SshTransportStatisticsStruct st = login.Statistics();
    EXPECT_STREQ("curve25519-sha256", st.kex_name);
    // This is the host key's algorithm, which depends on the server's configuration and not on the
    // form of the user's signature: both stock and legacy rows sign with rsa-sha2-512 when the
    // list is known.
    EXPECT_STREQ(c.config == kvtest::SshdConfig::kStock ? "rsa-sha2-512" : "ssh-dss",
                 st.host_key_algorithm);
    EXPECT_STREQ("aes128-ctr", st.cipher_c_to_s);
  }
}

// The same for a key only the agent holds, offered through the external-key
// layer: with the list the agent signs over SHA-512; without it (an old
// server) the key goes as ssh-rsa and the agent signs over SHA-1 as before.
// sshd's log names the algorithm of the request.
TEST_F(PubKeyAgainstSshd, AnAgentKeysSignatureFormFollowsTheServersSignatureAlgorithms) {
  ASSERT_FALSE(kvtest::AgentToolPath("kv_agent_headless").empty()) << "build kv_agent_headless";
  kvtest::AgentDirs dirs;
  // Set before the agent is started and kept to the end of the test, so that the agent and the
  // client code in this process agree on the scratch folders.
  kvtest::EnvScope env(dirs.EnvVars());
  kvtest::AgentProcess agent(dirs, {"--passphrase", "agent pass"});
  ASSERT_TRUE(agent.WaitForLine("READY", 20000)) << agent.DebugText();
  SshAgent a = agenttest::Open();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(agenttest::Add(a, cryptotest::SharedRsaKey(), "login: agent key"), SSH_AGENT_ERROR_OK);
  // The key stays with the agent after this connection is closed; the external-key layer finds it
  // there below.
  ssh_agent_close(a);
  ssh_agent_ek_register();
  SshExternalKeys layer = nullptr;
  // The callback stores the new layer through the context pointer, here &layer. The next statement
  // already uses the variable, so the callback has to have run by the time the call returns.
  ASSERT_EQ(0, ssh_client_ek_initialize(
                   [](SshExternalKeys l, void* c) { *static_cast<SshExternalKeys*>(c) = l; },
                   nullptr, nullptr, &layer, 0));
  ASSERT_EQ(0, ssh_client_ek_add_provider(layer, SSH_AGENT_EK_TYPE, nullptr));
  SshExternalKeyProvider* keys = ssh_client_ek_provider(layer);
  // The provider gets the agent's keys while the event loop runs. Waiting until at least one is
  // counted means the logins below start with the key at hand.
  ASSERT_TRUE(RunUntil(
      [&] { return !keys->WaitingForKeys() && ssh_client_ek_get_available_gafp_key_count(layer); },
      10000));

  struct Case {
    const char* label;
    kvtest::SshdConfig config;
    bool server_sig_algs_known;
    bool logged_in;
    const char* sshd_log;   // what sshd logs of the request's algorithm
    const char* operation;  // in the agent's log
  };
  // The blank at the end of each pkalg text keeps it from matching a longer algorithm name that
  // begins the same way. The refused row has no operation, and the loop leaves that row before it
  // would read the null pointer.
  const Case cases[] = {
      {"stock server, list known", kvtest::SshdConfig::kStock, true, true, "pkalg rsa-sha2-512 ",
       "(hash-and-sign[pkcs1,sha512])"},
      {"stock server, no list: ssh-rsa is refused", kvtest::SshdConfig::kStock, false, false,
       "signature algorithm ssh-rsa not in PubkeyAcceptedAlgorithms", nullptr},
      {"legacy server, list known", kvtest::SshdConfig::kLegacy, true, true, "pkalg rsa-sha2-512 ",
       "(hash-and-sign[pkcs1,sha512])"},
      {"legacy server, no list", kvtest::SshdConfig::kLegacy, false, true, "pkalg ssh-rsa ",
       "(hash-and-sign[pkcs1,sha1])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> debug_log;
    // The legacy rows need these lines for sshd to log the pkalg text; the stock rows look for
    // theirs without any addition.
    if (c.config == kvtest::SshdConfig::kLegacy)
      debug_log = {"Match User " + kvtest::TestUser(), "  LogLevel DEBUG1"};
    kvtest::TestSshd sshd(debug_log, c.config);
    sshd.AuthorizeKey(OpenSshLine(cryptotest::SharedRsaKey(), "agent key"));
    ASSERT_TRUE(sshd.Start()) << sshd.log();
    size_t ops_before = agent.LinesWith("LOG").size();
    SshdPubKeyLogin login(sshd);
    login.use_server_sig_algs = c.server_sig_algs_known;
    // Digit 0 takes the agent's keys alone, and no key file is listed, so a login can only come
    // from the agent.
    login.scripted.methods = "0";
    login.scripted.client.ek_handle = keys;
    EXPECT_EQ(c.logged_in, login.LogIn()) << sshd.log();
    // Checked before the refused row is left: the log shows that the algorithm was the reason for
    // the refusal and not the key.
    EXPECT_TRUE(LogShows(sshd, c.sshd_log)) << sshd.log();
    if (!c.logged_in) continue;
    EXPECT_TRUE(LogShows(sshd, "Accepted publickey for " + kvtest::TestUser())) << sshd.log();
    std::vector<std::string> ops = agent.LinesWith("LOG");
    ASSERT_GT(ops.size(), ops_before);
    bool asked = false;
    for (size_t i = ops_before; i < ops.size(); ++i)
      asked = asked || ops[i].find(c.operation) != std::string::npos;
    EXPECT_TRUE(asked) << ops.back();
  }
  // The layer goes before the agent it talks to. The logins that pointed to its provider ended
  // with their rows.
  ssh_client_ek_destroy(layer);
  EXPECT_EQ(agent.Stop(), 0);
}

// A key file decoded ahead (while the key exchange runs) signs the login
// without a prompt and without being decoded again; a file replaced after
// the read-ahead started is read anew, so the signature is the new key's.
TEST_F(PubKeyAgainstSshd, AKeyDecodedAheadSignsOnlyWhileTheFileIsUnchanged) {
  struct Case {
    const char* label;
    bool replaced;
    size_t taken;
  };
  const Case cases[] = {
      {"the decoded key signs", false, 1},
      {"the file was replaced: its new key signs", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // sshd is given the one key whose file is in place at login: the second key where the file is
    // replaced, otherwise the first.
    SshPrivateKey login_key = c.replaced ? SecondRsaKey() : cryptotest::SharedRsaKey();
    kvtest::TestSshd sshd;
    sshd.AuthorizeKey(OpenSshLine(login_key, "login"));
    ASSERT_TRUE(sshd.Start()) << sshd.log();
    SshdPubKeyLogin login(sshd);
    std::string path = login.AddKeyFile(keys_.file(c.replaced ? "replaced" : "kept"),
                                        cryptotest::SharedRsaKey(), "");
    // Started while the first key's file is in place. Replacing the file before this point would
    // give the read-ahead the new key, and nothing would be out of date.
    auto ahead = std::make_shared<PrivateKeyReadAhead>(login.scripted.client.user_data,
                                                       std::vector<std::string>{path});
    login.scripted.client.read_ahead = ahead;
    if (c.replaced) login.AddKeyFile(path, SecondRsaKey(), "");
    // In the replaced row the second AddKeyFile listed the same path again. Cut back to one entry,
    // the key is offered once in both rows.
    login.scripted.key_files.resize(1);
    ASSERT_TRUE(login.LogIn()) << sshd.log();
    EXPECT_TRUE(login.scripted.asked.empty());
    EXPECT_TRUE(login.scripted.errors.empty());
    // Counts how often the method used the key decoded ahead: 1 for the unchanged file, 0 when the
    // file had to be read anew.
    EXPECT_EQ(c.taken, ahead->taken());
    EXPECT_TRUE(LogShows(sshd, "Accepted publickey for " + kvtest::TestUser() + " from"))
        << sshd.log();
    EXPECT_NE(std::string::npos, sshd.log().find(Fingerprint(login_key, keys_))) << sshd.log();
  }
}

TEST_F(PubKeyAgainstSshd, PassphraseAnswersAsATable) {
  struct Case {
    const char* label;
    std::vector<std::optional<std::string>> answers;
    bool logged_in;
    size_t wrong_boxes;
    size_t prompts;
  };
  // Row one in numbers: w1, w2 and w3 use up the three tries for the first key and bring three
  // boxes, then "two" opens the second key, so 4 prompts. No value in place of an answer stands
  // for cancel, an empty string for skip.
  const Case cases[] = {
      {"three wrong answers, then the next key",
       {std::string("w1"), std::string("w2"), std::string("w3"), std::string("two")}, true, 3, 4},
      {"an empty answer skips the key", {std::string(""), std::string("two")}, true, 0, 2},
      {"cancel ends the method", {std::nullopt}, false, 0, 1},
  };
  kvtest::TestSshd sshd;
  sshd.AuthorizeKey(OpenSshLine(cryptotest::SharedRsaKey(), "first"));
  sshd.AuthorizeKey(OpenSshLine(SecondRsaKey(), "second"));
  ASSERT_TRUE(sshd.Start()) << sshd.log();
  // One sshd serves all rows with a new connection for each. Its log mixes the rows, so the checks
  // use what the client side recorded.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SshdPubKeyLogin login(sshd);
    std::string first = login.AddKeyFile(keys_.file("a"), cryptotest::SharedRsaKey(), "one");
    login.AddKeyFile(keys_.file("b"), SecondRsaKey(), "two");
    login.scripted.answers = c.answers;
    EXPECT_EQ(c.logged_in, login.LogIn()) << sshd.log();
    EXPECT_EQ(c.prompts, login.scripted.asked.size());
    // As many copies of the pair as there are wrong answers: code 2 with the first key's path.
    // With a count of 0 the list is empty, and no box at all may have appeared.
    std::vector<std::pair<int, std::string>> boxes(c.wrong_boxes, {2, first});
    EXPECT_EQ(boxes, login.scripted.errors);
    if (!c.logged_in) {
      ASSERT_FALSE(login.rec.disconnects.empty());
      EXPECT_EQ(SSH_DISCONNECT_AUTH_CANCELLED_BY_USER, login.rec.disconnects[0].reason);
      EXPECT_EQ(std::vector<int>{0}, login.scripted.report_errors);
    }
  }
}

}  // namespace
