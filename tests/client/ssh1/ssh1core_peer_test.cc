// The SSH1 client's key exchange and packet layer against the test
// server role (its own packet code and state machine), in process over a
// stream pair: every cipher both ways, old versions, weak and odd keys, and
// the faults the server injects right after the session key.
#include <gtest/gtest.h>

#include <memory>

#include "tests/client/ssh1/ssh1_core_test_util.h"
#include "tests/client/ssh1/ssh1_parts_for_core.h"
#include "tests/fixtures/ssh1d/ssh1d_keys.h"
#include "tests/fixtures/ssh1d/ssh1d_server.h"

using namespace ssh1test;

namespace {

std::shared_ptr<ssh1d::RsaKey> Key(const char* file) {
  std::string error;
  std::shared_ptr<ssh1d::RsaKey> key =
      ssh1d::RsaKey::LoadPem(std::string(KV_TESTDATA_DIR) + "/ssh1/" + file, &error);
  EXPECT_TRUE(key) << error;
  return key;
}

// The client over a stream pair to the server role.
class Peer {
 public:
  Peer() {
    config.user = "alice";
    config.password = "pw";
    config.host_key = Key("host_key.pem");
    config.server_key = Key("server_key.pem");
    config.scripted = true;
  }
  ~Peer() {
    h.reset();  // aborts a client still running
    Pump([&] { return served; }, 2000);
  }
  // Starts both sides; the client reads cipher list ciphers.
  void Start(const char* ciphers) {
    h = std::make_unique<Harness>();
    h->SetCiphers(ciphers);
    // The harness's own far end is not used: the server takes a new pair.
    SshStream client_end = nullptr, server_end = nullptr;
    ssh_stream_pair_create(&client_end, &server_end);
    ssh_stream_destroy(h->client_end);
    h->client_end = client_end;
    ssh1d::Serve(
        server_end, config,
        [this](const ssh1d::Outcome&) { served = true; },
        [this](const std::string& e) { events.push_back(e); });
    // As the transport hands the stream over: just after the server's line.
    std::string line;
    Pump([&] {
      unsigned char ch;
      while (ssh_stream_read(client_end, &ch, 1) == 1) {
        if (ch == '\n') return true;
        if (ch != '\r') line += static_cast<char>(ch);
      }
      return false;
    });
    EXPECT_EQ(config.version, line);
    h->Start(line.c_str());
  }
  bool HasEvent(const std::string& e) const {
    return std::find(events.begin(), events.end(), e) != events.end();
  }
  std::string Events() const {
    std::string all;
    for (const std::string& e : events) all += "[" + e + "]";
    return all;
  }

  ssh1d::Config config;
  std::unique_ptr<Harness> h;
  std::vector<std::string> events;
  bool served = false;
};

class Ssh1CorePeerTest : public ::testing::Test {
 protected:
  void SetUp() override { Calls().Clear(); }
  void TearDown() override { PumpPending(); }
};

// Every cipher: the server confirms the session key (SUCCESS in state 2)
// and reads the client's USER; the statistics name the cipher.
TEST_F(Ssh1CorePeerTest, EveryCipherAgreesWithTheServerRole) {
  struct Row {
    const char* version;
    const char* list;
    const char* server_name;
    const char* statistics;
  } rows[] = {
      {"SSH-1.5-KvTest", "none", "none", "none"},
      {"SSH-1.5-KvTest", "des", "des", "des-cbc"},
      {"SSH-1.5-KvTest", "3des-cbc", "3des", "3des-icbc"},
      {"SSH-1.5-KvTest", "blowfish-cbc", "blowfish", "blowfish-cbc"},
      {"SSH-1.3-KvTest", "3des", "3des", "3des-icbc"},
      {"SSH-1.0-KvTest", "3des", "3des", "3des-icbc"},
      {"SSH-1.0-KvTest", "blowfish", "blowfish", "blowfish-cbc"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.version) + " " + r.list);
    Calls().Clear();
    Peer p;
    p.config.version = r.version;
    p.config.cipher_mask |= 1u;  // none too
    p.Start(r.list);
    ASSERT_TRUE(Pump([&] { return Calls().Count("auth") == 1; })) << p.Events();
    EXPECT_EQ(SSH1_SMSG_SUCCESS, Calls().calls[0].type);
    EXPECT_EQ(SSH1_STATE_SESSION_KEY_SENT, Calls().calls[0].state);
    EXPECT_TRUE(p.HasEvent(std::string("CIPHER ") + r.server_name)) << p.Events();
    EXPECT_STREQ(r.statistics, p.h->record()->statistics.cipher_c_to_s);
    ASSERT_EQ(1, SendMsg(p.h->record(), Msg(SSH1_CMSG_USER).String("alice").bytes()));
    EXPECT_TRUE(Pump([&] { return p.HasEvent("USER alice"); })) << p.Events();
    EXPECT_FALSE(p.h->done_called);
  }
}

// Exponent 3 and a 512-bit server key are taken; exponent 2 and a 511-bit
// modulus are refused before anything is sent.
TEST_F(Ssh1CorePeerTest, OddKeysTakenWeakKeysRefused) {
  struct Row {
    const char* server_key;
    const char* host_key;
    const char* sent;  // "", "e2", "511"
    const char* error;
  } rows[] = {
      {"server_key_e3.pem", "host_key_e3.pem", "", nullptr},
      {"server_key_512.pem", "host_key.pem", "", nullptr},
      {"server_key.pem", "host_key.pem", "e2", "Server key exponent < 2.  Possible attack."},
      {"server_key.pem", "host_key.pem", "511", "Server key size < 512.  Possible attack."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.server_key + std::string(" ") + r.sent);
    Calls().Clear();
    Warnings w;
    Peer p;
    p.config.server_key = Key(r.server_key);
    p.config.host_key = Key(r.host_key);
    if (std::string(r.sent) == "e2") {
      p.config.sent_server_key = p.config.server_key->numbers();
      p.config.sent_server_key.e = Bytes{2};
    } else if (std::string(r.sent) == "511") {
      p.config.sent_server_key = p.config.server_key->numbers();
      p.config.sent_server_key.n.assign(64, 0xff);
      p.config.sent_server_key.n[0] = 0x7f;
    }
    p.Start("3des");
    if (r.error) {
      ASSERT_TRUE(p.h->WaitDone());
      EXPECT_EQ(-1, p.h->exit_status);
      EXPECT_TRUE(w.Has(std::string("SSH1 PROTOCOL ERROR: ") + r.error)) << w.All();
      EXPECT_FALSE(p.HasEvent("CIPHER 3des"));
    } else {
      ASSERT_TRUE(Pump([&] { return Calls().Count("auth") == 1; })) << p.Events();
      EXPECT_TRUE(p.HasEvent("CIPHER 3des")) << p.Events();
    }
  }
}

// Faults the server injects once the ciphers are on.
TEST_F(Ssh1CorePeerTest, InjectedFaultsEndOrContinueAsTheyShould) {
  struct Row {
    const char* fault;
    const char* error;  // nullptr: the connection goes on
  } rows[] = {
      {"session-key:bad-crc", "SSH1 PROTOCOL ERROR: CRC doesn't match."},
      {"session-key:crc-attack", "SSH1 PROTOCOL ERROR: CRC compensation attack detected."},
      {"session-key:crc-attack-no32", "SSH1 PROTOCOL ERROR: CRC doesn't match."},
      {"session-key:length-4", "SSH1 PROTOCOL ERROR: Packet too short."},
      {"session-key:length-262145", "SSH1 PROTOCOL ERROR: Packet too long."},
      {"session-key:type-26", "SSH1 PROTOCOL ERROR: Unknown packet type."},
      {"session-key:type-45", "SSH1 PROTOCOL ERROR: Unknown packet type."},
      {"session-key:type-9", "SSH1 PROTOCOL ERROR: Server sent a client packet."},
      {"session-key:tis-challenge", "SSH1 PROTOCOL ERROR: Unexpected tis_challenge."},
      {"session-key:kerberos-response", "SSH1 PROTOCOL ERROR: Unexpected kerberos_response."},
      {"session-key:disconnect", "Server disconnected (Injected disconnect.)."},
      {"session-key:eof", "SSH1 PROTOCOL ERROR: Unexpected EOF from the server."},
      {"public-key:malformed-public-key", "SSH1 PROTOCOL ERROR: Malformed public_key packet."},
      {"session-key:length-262144", nullptr},
      {"session-key:debug-no-string", nullptr},
      {"session-key:none", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fault);
    Calls().Clear();
    Warnings w;
    Peer p;
    p.config.faults = {r.fault};
    p.Start("3des");
    if (r.error) {
      ASSERT_TRUE(p.h->WaitDone()) << p.Events();
      EXPECT_EQ(-1, p.h->exit_status);
      EXPECT_TRUE(w.Has(r.error)) << w.All();
      EXPECT_EQ(0, Calls().Count("auth"));
    } else {
      // The server skipped its SUCCESS: the client waits, alive, and its
      // next packet reaches the server.
      ASSERT_TRUE(Pump([&] { return p.h->state() == 2; }));
      EXPECT_FALSE(Pump([&] { return p.h->done_called; }, 200));
      ASSERT_EQ(1, SendMsg(p.h->record(), Msg(SSH1_CMSG_USER).String("alice").bytes()));
      EXPECT_TRUE(Pump([&] { return p.HasEvent("USER alice"); })) << p.Events();
      EXPECT_EQ(1u, w.texts.size()) << w.All();
    }
  }
}

}  // namespace
