// The transport's client role against OpenSSH's sshd on loopback: every
// cipher and MAC both sides have with each key exchange method, a password
// login and a command over raw messages, rekeying from either side, a
// disconnect that sshd logs with our reason, and a current sshd with its
// stock configuration (no legacy algorithms) reached with the defaults.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "qsh32/crypto/sshkeyblob.h"
#include "qsh32/net/sshtcp.h"
#include "tests/fixtures/sshd_suite.h"
#include "tests/qsh32/ssh2/sshtransport_test_support.h"

namespace transtest {
namespace {

// Builds one SSH message.
class Msg {
 public:
  // Starts the message with its number; the other methods append fields in call order and return
  // the object, so a message is written as one chain ending in `.bytes`.
  explicit Msg(unsigned int number) { bytes.push_back(static_cast<unsigned char>(number)); }
  Msg& Str(const std::string& s) {
    // An SSH string is a four-byte length and then the raw bytes: "abc" becomes 00 00 00 03 61 62
    // 63, and an empty string is just four zero bytes.
    U32(static_cast<uint32_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  Msg& U32(uint32_t v) {
    // Most significant byte first, as SSH requires: 100000 (0x000186A0) is appended as 00 01 86
    // A0.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back((v >> shift) & 0xff);
    return *this;
  }
  Msg& Bool(bool b) {
    bytes.push_back(b ? 1 : 0);
    return *this;
  }
  Bytes bytes;
};

// The blobs of a sshd's host keys, from its OpenSSH one-line files.
Bytes PublicBlob(const std::string& path) {
  std::string line = kvtest::ReadTextFile(path);
  unsigned char* blob = nullptr;
  size_t len = 0;
  // Turns the text line into the binary key blob, the form in which KeyCheck receives the server's
  // key. The decoder allocates the blob, so it is copied into `out` and then released with
  // ssh_xfree.
  ssh2_key_blob_decode(reinterpret_cast<const unsigned char*>(line.data()), line.size(), 1,
                       nullptr, nullptr, &blob, &len);
  Bytes out(blob, blob + len);
  ssh_xfree(blob);
  return out;
}

// One client transport on a TCP connection to sshd.
class SshdClient {
 public:
  SshdClient(const kvtest::TestSshd& sshd, SshTransportParams params) {
    // Both host keys are loaded because the negotiated algorithm decides which one sshd shows.
    // They and params_ are set before the connect call, since the callbacks read them.
    known_ = {PublicBlob(sshd.rsa_host_key_pub()), PublicBlob(sshd.dsa_host_key_pub())};
    params_ = params;
    ssh_tcp_connect("127.0.0.1", std::to_string(sshd.port()).c_str(), nullptr, Connected, this);
  }
  ~SshdClient() {
    // Closing leaves events behind whose callbacks hold a pointer to this client; they have to run
    // before its members are destroyed.
    upper.Close();
    nettest::RunPending();
  }

  bool Ready() {
    // A refused connection or a disconnect ends the wait early rather than using up the 20
    // seconds. The count checked afterwards turns those cases, and a timeout, into false.
    return RunUntil([&] { return upper.Count(SSH_CROSS_SERVICE_ACCEPT) || upper.Disconnected() || failed; },
                    20000) &&
           upper.Count(SSH_CROSS_SERVICE_ACCEPT) == 1;
  }
  // Waits for the next message of one of the numbers; empty on failure.
  Bytes WaitFor(std::initializer_list<unsigned int> numbers, int limit_ms = 20000) {
    // Scans the received messages from seen_ onwards. Messages with other numbers are passed over
    // for good: with 80 and 52 queued, waiting for {51, 52} returns the 52 and a later wait can no
    // longer find the 80. List every number that matters in one call.
    Bytes found;
    RunUntil(
        [&] {
          auto msgs = upper.Messages();
          for (; seen_ < msgs.size(); seen_++) {
            for (unsigned int n : numbers)
              if (msgs[seen_][0] == n) {
                // Stepping past the match makes the next call start behind it; otherwise the same
                // message would be returned again.
                found = msgs[seen_++];
                return true;
              }
          }
          // Checked only after the queue has been scanned, so a message that arrived before the
          // disconnect is still found.
          return upper.Disconnected();
        },
        limit_ms);
    return found;
  }
  bool Login() {
    // The false before the password says that this is a plain login and not a password change.
    upper.SendMessage(Msg(50)
                          .Str(kvtest::TestUser())
                          .Str("ssh-connection")
                          .Str("password")
                          .Bool(false)
                          .Str(kvtest::TestPassword())
                          .bytes);
    Bytes reply = WaitFor({51, 52});
    // 52 is success and 51 failure; an empty reply means a disconnect or a timeout.
    return !reply.empty() && reply[0] == 52;
  }
  // Runs a command in a session channel; its output and exit status.
  bool Exec(const std::string& command, std::string* output, int* status) {
    // Opens our channel 7 with a window of 100000 bytes and packets of up to 8192. The window is
    // not enlarged later, so a command's output must stay below that size.
    upper.SendMessage(Msg(90).Str("session").U32(7).U32(100000).U32(8192).bytes);
    Bytes confirm = WaitFor({91, 92});
    if (confirm.empty() || confirm[0] != 91) return false;
    // In the confirmation, byte 0 is the number, bytes 1 to 4 our channel and bytes 5 to 8 sshd's
    // channel, which our further messages must address.
    uint32_t theirs = ssh_get_uint32(&confirm[5]);
    upper.SendMessage(Msg(98).U32(theirs).Str("exec").Bool(true).Str(command).bytes);
    *status = -1;
    for (;;) {
      // Success replies (99) and window adjustments (93) are not listed, so WaitFor skips them. A
      // 100 means the exec request was refused.
      Bytes m = WaitFor({94, 97, 98, 100});
      if (m.empty() || m[0] == 100) return false;
      // Channel data has the number at 0, the channel at 1, the length at 5 and the payload from
      // 9.
      if (m[0] == 94) output->append(reinterpret_cast<const char*>(&m[9]), ssh_get_uint32(&m[5]));
      // The request name starts at 9 and takes 11 bytes, the want-reply flag is byte 20 and the
      // status bytes 21 to 24, hence the minimum of 25 bytes. If the command dies from a signal,
      // no exit-status comes and *status stays -1.
      if (m[0] == 98 && m.size() >= 9 + 11 + 5 &&
          std::string(reinterpret_cast<const char*>(&m[9]), 11) == "exit-status")
        *status = static_cast<int>(ssh_get_uint32(&m[9 + 11 + 1]));
      if (m[0] == 97) break;
    }
    // Both sides must send a close before the channel is gone; after this answer the number 7 can
    // be used again by another Exec.
    upper.SendMessage(Msg(97).U32(theirs).bytes);
    return true;
  }

  // Shared by `upper` and the static callbacks, so it records the order of events across both. It
  // is declared before `upper`, which is given its address, and so outlives it.
  std::vector<std::string> log;
  Upper upper{"C", &log};
  bool failed = false;
  // The algorithm name from each host key check, in order; its size shows how many checks took
  // place.
  std::vector<std::string> checked;

 private:
  static void Connected(SshTcpError error, SshStream stream, void* context) {
    SshdClient* c = static_cast<SshdClient*>(context);
    if (error != SSH_TCP_OK) {
      // No transport exists in this case, so `upper` would never report a disconnect; this flag is
      // what ends the wait in Ready().
      c->failed = true;
      return;
    }
    // The client itself is the context of all three callbacks, so it must not move or go away
    // while the transport lives. The transport asks for "ssh-userauth", and Ready() waits for that
    // service to be accepted.
    c->upper.Attach(ssh_transport_client_wrap(stream, kClientVersion, "ssh-userauth", c->params_,
                                              "127.0.0.1", KeyCheck, c, VersionCheck, c, Notify,
                                              c, 1));
  }
  static void KeyCheck(const char*, const unsigned char* blob, size_t len, const char* algorithm,
                       SshKeyCheckResultCB cb, void* cb_context, void* context) {
    // Answers at once through `cb`, accepting only a blob equal to one of the host keys read from
    // sshd's files. The log entry lets the rekey tests compare the order of checks and
    // notifications.
    SshdClient* c = static_cast<SshdClient*>(context);
    c->log.push_back("C:check");
    c->checked.push_back(algorithm);
    Bytes got(blob, blob + len);
    cb(got == c->known_[0] || got == c->known_[1], cb_context);
  }
  static int VersionCheck(const char* version, void* context) {
    // The version is only recorded and any is let through; tests that care look at the log.
    static_cast<SshdClient*>(context)->log.push_back(std::string("C:version ") + version);
    return 1;
  }
  static void Notify(void* context) { static_cast<SshdClient*>(context)->log.push_back("C:notify"); }

  SshTransportParams params_;
  std::vector<Bytes> known_;
  // Index of the first message in upper.Messages() that WaitFor has not yet passed.
  size_t seen_ = 0;
};

// One sshd serves every test of the suite.
using SshdTest = kvtest::SshdSuite;

// ---------------------------------------------------------------------------

using AlgorithmCase = std::tuple<const char*, const char*, const char*>;

// The suite fixture is already a gtest Test, so only the parameter interface is added; all
// combinations talk to the same sshd.
class SshdAlgorithmTest : public SshdTest, public ::testing::WithParamInterface<AlgorithmCase> {};

TEST_P(SshdAlgorithmTest, KeyExchangeReachesServiceAcceptAndTrafficFlows) {
  const char* cipher = std::get<0>(GetParam());
  const char* mac = std::get<1>(GetParam());
  const char* kex = std::get<2>(GetParam());
  Params params;
  // With a single cipher, MAC and key exchange on offer there is nothing to fall back to: the
  // exchange uses exactly these or fails.
  params.Ciphers(cipher, cipher).Macs(mac, mac).Kex(kex).Compression("zlib,none", "zlib,none");
  // Alternate the host key kinds over the cases.
  const char* host_key = (strlen(cipher) + strlen(mac) + strlen(kex)) % 2 ? "ssh-rsa" : "ssh-dss";
  // The parity of the name lengths chooses the key, so each case gets the same one on every run.
  // For example aes128-cbc (10), hmac-sha1 (9) and diffie-hellman-group1-sha1 (26) add up to 45,
  // which is odd and gives ssh-rsa; with hmac-md5 the sum is 44 and gives ssh-dss.
  params.HostKeyAlgorithms(host_key);
  SshdClient client(*sshd_, params.get());
  ASSERT_TRUE(client.Ready()) << client.upper.Disconnect().text << "\n" << sshd_->log();
  ASSERT_EQ(client.checked.size(), 1u);
  EXPECT_EQ(client.checked[0], host_key);
  // sshd offers only its own delayed zlib, so "none" is what both agree on.
  std::vector<std::string> expected = {kex,    host_key, host_key, cipher, cipher,
                                       mac,    mac,      "none",   "none"};
  EXPECT_EQ(client.upper.Algorithms(), expected);
  // rfind with position 0 is a prefix test. Taking the front entry also shows that the version was
  // checked before the host key.
  EXPECT_EQ(client.log.front().rfind("C:version SSH-2.0-OpenSSH_", 0), 0u) << client.log.front();
  // An authentication request with the method "none" is answered.
  client.upper.SendMessage(
      Msg(50).Str(kvtest::TestUser()).Str("ssh-connection").Str("none").bytes);
  Bytes reply = client.WaitFor({51, 52});
  ASSERT_FALSE(reply.empty());
  // The refusal is expected, as this sshd does not let the user in with "none". That it arrives at
  // all shows the new keys working in both directions.
  EXPECT_EQ(reply[0], 51);
}

const char* const kSshdCiphers[] = {"aes128-cbc", "aes192-cbc", "aes256-cbc", "3des-cbc"};
const char* const kSshdMacs[] = {"hmac-sha1", "hmac-sha1-96", "hmac-md5", "hmac-md5-96"};
const char* const kSshdKex[] = {"diffie-hellman-group1-sha1", "diffie-hellman-group14-sha1",
                                "diffie-hellman-group-exchange-sha1"};

// Four ciphers, four MACs and three key exchanges give 48 tests.
INSTANTIATE_TEST_SUITE_P(CipherMacKex, SshdAlgorithmTest,
                         ::testing::Combine(::testing::ValuesIn(kSshdCiphers),
                                            ::testing::ValuesIn(kSshdMacs),
                                            ::testing::ValuesIn(kSshdKex)),
                         TripleName);

// The suite's sshd holds a DSA and an RSA key: the defaults keep showing
// the DSA key (stored by clients today), use Curve25519 now, and still
// take the legacy cipher and MAC when those are asked for.
TEST_F(SshdTest, DefaultsKeepTheDsaHostKeyUseCurve25519AndTakeLegacyCiphersWhenAsked) {
  Params params;
  // Only ciphers and MACs are set; key exchange, host key and compression come from the library's
  // defaults, which is what the expected list checks.
  params.Ciphers("3des-cbc", "3des-cbc").Macs("hmac-md5", "hmac-md5");
  SshdClient client(*sshd_, params.get());
  ASSERT_TRUE(client.Ready()) << client.upper.Disconnect().text << "\n" << sshd_->log();
  std::vector<std::string> expected = {"curve25519-sha256", "ssh-dss",  "ssh-dss",
                                       "3des-cbc",          "3des-cbc", "hmac-md5",
                                       "hmac-md5",          "none",     "none"};
  EXPECT_EQ(client.upper.Algorithms(), expected);
  ASSERT_EQ(client.checked.size(), 1u);
  EXPECT_EQ(client.checked[0], "ssh-dss");
  EXPECT_TRUE(client.Login());
}

TEST_F(SshdTest, PasswordLoginRunsACommandAndReturnsItsExitStatus) {
  Params params;
  SshdClient client(*sshd_, params.get());
  ASSERT_TRUE(client.Ready());
  ASSERT_TRUE(client.Login());
  std::string output;
  int status = 0;
  // Exec resets the status to -1 first, so the 3 can only have come from sshd's exit-status
  // message.
  ASSERT_TRUE(client.Exec("echo hello from sshd; exit 3", &output, &status));
  EXPECT_EQ(output, "hello from sshd\n");
  EXPECT_EQ(status, 3);
}

TEST_F(SshdTest, RekeyRequestedFromAboveNotifiesBeforeTheCheckAndKeepsTheSessionWorking) {
  Params params;
  // aes128-cbc stands first and is used at the start, so finding 3des-cbc after the rekey proves
  // that the new proposal took effect.
  params.Ciphers("aes128-cbc,3des-cbc", "aes128-cbc,3des-cbc").HostKeyAlgorithms("ssh-rsa");
  SshdClient client(*sshd_, params.get());
  ASSERT_TRUE(client.Ready());
  ASSERT_TRUE(client.Login());
  // Re-propose with the ciphers changed to 3des-cbc.
  client.upper.SendRekey({"3des-cbc", "3des-cbc", "hmac-sha1", "hmac-sha1", "none", "none",
                          "ssh-rsa"});
  // The initial exchange counts as one, so two means that the rekey has completed.
  ASSERT_TRUE(RunUntil([&] { return client.upper.Count(SSH_CROSS_ALGORITHMS) == 2; }, 20000));
  ExpectNotifiedBeforeEachRecheck(client.log, 1);
  EXPECT_EQ(client.upper.Algorithms()[3], "3des-cbc");
  std::string output;
  int status = -1;
  // Opens a fresh channel under the new keys; a mismatch on either side would break the connection
  // here.
  ASSERT_TRUE(client.Exec("echo still here", &output, &status));
  EXPECT_EQ(output, "still here\n");
  EXPECT_EQ(status, 0);
}

TEST(SshdRekeyLimitTest, RekeyStartedBySshdIsFollowedAndTheSessionKeepsWorking) {
  // A server of its own, because the limit has to be in its configuration. The eight IGNORE
  // messages below carry 8 * 16384 = 131072 bytes, twice the 64K limit, and call for no answer.
  kvtest::TestSshd sshd({"RekeyLimit 64K"});
  ASSERT_TRUE(sshd.Start()) << sshd.log();
  Params params;
  SshdClient client(sshd, params.get());
  ASSERT_TRUE(client.Ready());
  ASSERT_TRUE(client.Login());
  // Enough traffic for sshd's limit: IGNORE messages of 16 KiB.
  for (int i = 0; i < 8; i++) client.upper.SendMessage(Msg(2).Str(std::string(16384, 'i')).bytes);
  std::string output;
  int status = -1;
  ASSERT_TRUE(client.Exec("echo after rekey", &output, &status));
  EXPECT_EQ(output, "after rekey\n");
  // sshd may rekey more than once, so the count is a lower bound and the number of rechecks below
  // is derived from it.
  EXPECT_GE(client.upper.Count(SSH_CROSS_ALGORITHMS), 2);
  ExpectNotifiedBeforeEachRecheck(client.log, client.upper.Count(SSH_CROSS_ALGORITHMS) - 1);
}

TEST_F(SshdTest, DisconnectByApplicationAppearsInSshdsLog) {
  Params params;
  SshdClient client(*sshd_, params.get());
  ASSERT_TRUE(client.Ready());
  client.upper.SendDisconnect(11, "Disconnect requested by Windows SSH Client.");
  ASSERT_TRUE(RunUntil([&] { return client.upper.Disconnected(); }));
  DisconnectInfo info = client.upper.Disconnect();
  EXPECT_TRUE(info.local);
  EXPECT_EQ(info.reason, 11u);
  // sshd is a separate process and writes its log in its own time, so the text is polled for. The
  // search starts at the reason code, leaving out the varying part of the line before it.
  EXPECT_TRUE(RunUntil([&] {
    return sshd_->log().find(":11: Disconnect requested by Windows SSH Client.") !=
           std::string::npos;
  })) << sshd_->log();
}

// ---------------------------------------------------------------------------
// A current sshd as installed: the library's default lists must reach it.

class StockSshdTest : public kvtest::StockSshdSuite {
 protected:
  static bool LogShows(const std::string& text) {
    return RunUntil([&] { return sshd_->log().find(text) != std::string::npos; }, 5000);
  }
};

TEST_F(StockSshdTest, DefaultsNegotiateCurve25519RsaSha2AndCounterModeAndLogIn) {
  Params params;
  SshdClient client(*sshd_, params.get());
  ASSERT_TRUE(client.Ready()) << client.upper.Disconnect().text << "\n" << sshd_->log();
  // The host-key check sees the key's own type, as its stored file keeps it.
  ASSERT_EQ(client.checked.size(), 1u);
  EXPECT_EQ(client.checked[0], "ssh-rsa");
  std::vector<std::string> expected = {"curve25519-sha256", "rsa-sha2-512", "ssh-rsa",
                                       "aes128-ctr",        "aes128-ctr",   "hmac-sha1",
                                       "hmac-sha1",         "none",         "none"};
  // Entry 1 is the negotiated signature algorithm and entry 2 the key's type. They differ here
  // because an ssh-rsa key can sign with SHA-2; with the older algorithms both names are the same.
  EXPECT_EQ(client.upper.Algorithms(), expected);
  EXPECT_TRUE(LogShows("kex: algorithm: curve25519-sha256")) << sshd_->log();
  EXPECT_TRUE(LogShows("kex: host key algorithm: rsa-sha2-512")) << sshd_->log();
  EXPECT_TRUE(LogShows("kex: client->server cipher: aes128-ctr MAC: hmac-sha1")) << sshd_->log();
  ASSERT_TRUE(client.Login()) << sshd_->log();
  std::string output;
  int status = -1;
  ASSERT_TRUE(client.Exec("echo stock", &output, &status));
  EXPECT_EQ(output, "stock\n");
}

TEST_F(StockSshdTest, KeyboardInteractiveLoginOverTheNewForms) {
  Params params;
  SshdClient client(*sshd_, params.get());
  ASSERT_TRUE(client.Ready()) << sshd_->log();
  // The two empty strings are the language tag and the list of submethods, both left for the
  // server to choose.
  client.upper.SendMessage(Msg(50)
                               .Str(kvtest::TestUser())
                               .Str("ssh-connection")
                               .Str("keyboard-interactive")
                               .Str("")
                               .Str("")
                               .bytes);
  // PAM asks for the password; a round without prompts may follow.
  bool answered = false;
  // Four rounds bound the conversation. Success (52) leaves the loop, a request for answers (60)
  // is served, and a failure (51) stops the test at the ASSERT_EQ.
  for (int round = 0; round < 4; round++) {
    Bytes m = client.WaitFor({51, 52, 60});
    ASSERT_FALSE(m.empty()) << sshd_->log();
    if (m[0] == 52) break;
    ASSERT_EQ(m[0], 60) << sshd_->log();
    // name, instruction, language, then the prompt count.
    size_t off = 1;
    // Each string takes four length bytes plus its contents. With all three empty the offset goes
    // 1, 5, 9, 13, and the prompt count is read at 13.
    for (int i = 0; i < 3; i++) off += 4 + ssh_get_uint32(&m[off]);
    uint32_t prompts = ssh_get_uint32(&m[off]);
    Msg reply(61);
    // The response must give as many answers as there were prompts, and a round with none still
    // needs a reply with count 0 or the server keeps waiting.
    reply.U32(prompts);
    for (uint32_t i = 0; i < prompts; i++) reply.Str(kvtest::TestPassword());
    answered = answered || prompts > 0;
    client.upper.SendMessage(reply.bytes);
  }
  // Guards against a login that succeeded without a prompt, which would leave the password path
  // untested.
  EXPECT_TRUE(answered);
  std::string output;
  int status = -1;
  ASSERT_TRUE(client.Exec("exit 4", &output, &status)) << sshd_->log();
  EXPECT_EQ(status, 4);
  EXPECT_EQ(client.upper.Algorithms()[0], "curve25519-sha256");
}

// Each safe method against the stock server, with the RSA key's two
// SHA-2 forms and the three counter-mode ciphers spread over the cases.
TEST_F(StockSshdTest, EverySha2KeyExchangeAndCounterModeCipherWorks) {
  struct {
    const char* kex;
    const char* host_key;
    const char* cipher;
  } cases[] = {
      {"curve25519-sha256", "rsa-sha2-256", "aes256-ctr"},
      {"curve25519-sha256@libssh.org", "rsa-sha2-512", "aes192-ctr"},
      {"diffie-hellman-group16-sha512", "rsa-sha2-256", "aes128-ctr"},
      {"diffie-hellman-group14-sha256", "rsa-sha2-512", "aes256-ctr"},
      {"diffie-hellman-group-exchange-sha256", "rsa-sha2-256", "aes192-ctr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kex);
    Params params;
    params.Kex(c.kex).HostKeyAlgorithms(c.host_key).Ciphers(c.cipher, c.cipher);
    // A new connection for each case, so each method goes through a complete first exchange and
    // not a rekey.
    SshdClient client(*sshd_, params.get());
    ASSERT_TRUE(client.Ready()) << client.upper.Disconnect().text << "\n" << sshd_->log();
    std::vector<std::string> names = client.upper.Algorithms();
    // Must hold before the entries are indexed below, hence an ASSERT and not an EXPECT.
    ASSERT_EQ(names.size(), 9u);
    EXPECT_EQ(names[0], c.kex);
    EXPECT_EQ(names[1], c.host_key);
    EXPECT_EQ(names[3], c.cipher);
    EXPECT_TRUE(client.Login()) << sshd_->log();
  }
}

// The server refuses what the library offered before: SHA-1 key
// exchange, ssh-rsa host-key signatures and CBC.
TEST_F(StockSshdTest, TheOldListsAloneAreRefused) {
  // Each case makes one list old and leaves the others at values this server accepts, so a refusal
  // can be put down to that list alone.
  struct {
    const char* what;
    const char* kex;
    const char* host_key;
    const char* cipher;
  } cases[] = {
      {"SHA-1 key exchange", "diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha1",
       SSH_TRANSPORT_HOST_KEY_ALGORITHMS, "aes128-ctr"},
      {"SHA-1 host-key signatures", SSH_TRANSPORT_KEX_ALGORITHMS, "ssh-dss,ssh-rsa", "aes128-ctr"},
      {"CBC ciphers", SSH_TRANSPORT_KEX_ALGORITHMS, SSH_TRANSPORT_HOST_KEY_ALGORITHMS,
       "aes128-cbc,3des-cbc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Params params;
    params.Kex(c.kex).HostKeyAlgorithms(c.host_key).Ciphers(c.cipher, c.cipher);
    SshdClient client(*sshd_, params.get());
    // Ready() gives false as soon as the connection is dropped; only if neither side ended it
    // would this take the full 20 seconds.
    EXPECT_FALSE(client.Ready());
  }
}

}  // namespace
}  // namespace transtest
