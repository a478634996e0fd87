// Key exchange of the SSH1 client against a scripted server: cipher names
// and choice, the key checks, the host-key question, the session key under
// both RSA keys and the ciphers both sides then share.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/client/ssh1/ssh1_core_test_util.h"
#include "tests/client/ssh1/ssh1_parts_for_core.h"

using namespace ssh1test;

namespace {

Bytes Hex(const char* hex) {
  Bytes out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  }
  return out;
}

Bytes Cat(const Bytes& a, const Bytes& b) {
  Bytes out(a);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<unsigned char>(i);
  return b;
}

class Ssh1KexTest : public ::testing::Test {
 protected:
  void SetUp() override { Calls().Clear(); }
  void TearDown() override { PumpPending(); }
};

TEST(Ssh1CipherNames, NamesMapToNumbersOnlyExactlyOrBeforeAHyphen) {
  struct Row {
    const char* name;
    int number;
  } rows[] = {
      {"none", 0},         {"des", 2},          {"des-cbc", 2},    {"3des", 3},
      {"3des-cbc", 3},     {"blowfish", 6},     {"blowfish-cbc", 6},
      {"idea", -1},        {"idea-cbc", -1},    {"aes128-ctr", -1}, {"none-x", -1},
      {"desx", -1},        {"3descbc", -1},     {"arcfour128", -1}, {"blowfishy", -1},
      {"", -1},            {"NONE", -1},        {"3des-", 3},
  };
  for (const Row& r : rows) EXPECT_EQ(r.number, ssh1_cipher_name_to_number(r.name)) << r.name;
  EXPECT_EQ(-1, ssh1_cipher_name_to_number(nullptr));
  EXPECT_EQ(ssh_cipher_supported("arcfour") ? 5 : -1, ssh1_cipher_name_to_number("arcfour"));
}

TEST(Ssh1CipherChoice, FirstListedNameTheServerOffersWins) {
  const uint32_t des = 1u << 2, tdes = 1u << 3, bf = 1u << 6, none = 1u;
  struct Row {
    const char* list;
    uint32_t mask;
    int chosen;
  } rows[] = {
      {"3des-cbc,blowfish-cbc", tdes | bf, 3},
      {"blowfish-cbc,3des-cbc", tdes | bf, 6},
      {"blowfish,3des", tdes, 3},
      {"des,3des", tdes, 3},
      {"idea,des", (1u << 1) | des, 2},
      {"none", none, 0},
      {"none", tdes, -1},
      {"aes128-ctr,aes256-cbc", des | tdes | bf | none, -1},
      {"", des | tdes, -1},
      {"3des-cbc,,des", des, 2},
  };
  for (const Row& r : rows) EXPECT_EQ(r.chosen, ssh1_choose_cipher(r.mask, r.list)) << r.list;
  EXPECT_EQ(-1, ssh1_choose_cipher(des, nullptr));
}

TEST(Ssh1CipherChoice, ArcfourIsPassedOverWithAWarning) {
  ASSERT_TRUE(ssh_cipher_supported("arcfour")) << "no arcfour in this OpenSSL (legacy provider)";
  Warnings w;
  EXPECT_EQ(3, ssh1_choose_cipher((1u << 3) | (1u << 5), "aes128-cbc,arcfour,3des-cbc"));
  EXPECT_TRUE(w.Has("Arcfour cipher is not allowed in ssh1 emulation.")) << w.All();
  EXPECT_EQ(-1, ssh1_choose_cipher(1u << 5, "arcfour"));
}

// The protocol's "3DES" is three DES-CBC chains; with key bytes 00..1f
// it turns 16 zero bytes into the published value.
TEST(Ssh1CipherVectors, TripleDesOfZerosUnderCountingKey) {
  Bytes key = Counting(24);
  Bytes data(16, 0);
  ASSERT_EQ(SSH_CRYPTO_OK, ssh1_3des_transform(key.data(), key.size(), true, data.data(), 16));
  EXPECT_EQ(Hex("894bc3085426a441d92810333cef37be"), data);
}

// Blowfish with the protocol's word order: the bytes of every 32-bit word
// reversed around the CBC transform.
TEST(Ssh1CipherVectors, BlowfishOfCountingBytesUnderCountingKey) {
  Bytes key = Counting(32);
  Bytes data = Counting(16);
  SshCipher bf = nullptr;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_cipher_allocate("blowfish-cbc", key.data(), 32, true, &bf));
  ServerCrypto::Swap(data.data(), 16);
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_cipher_transform(bf, data.data(), data.data(), 16));
  ServerCrypto::Swap(data.data(), 16);
  ssh_cipher_free(bf);
  EXPECT_EQ(Hex("6104728732e5cfdd4f5cb003fe0d45f3"), data);
}

// Each cipher: the session key the server derives with its private keys
// carries packets both ways, twice (the chains go on across packets), and
// the statistics name the cipher.
TEST_F(Ssh1KexTest, EachCipherCarriesPacketsBothWays) {
  struct Row {
    const char* list;
    int number;
    const char* name;
  } rows[] = {
      {"none", 0, "none"},
      {"des-cbc", 2, "des-cbc"},
      {"3des-cbc", 3, "3des-icbc"},
      {"blowfish-cbc", 6, "blowfish-cbc"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.list);
    Calls().Clear();
    Harness h;
    ASSERT_TRUE(h.KeyExchange(r.list));
    EXPECT_EQ(r.number, h.server->cipher);
    EXPECT_EQ(3u, h.server->echoed_flags);
    Ssh1Connection* c = h.record();
    EXPECT_STREQ(r.name, c->statistics.cipher_c_to_s);
    EXPECT_STREQ(r.name, c->statistics.cipher_s_to_c);
    EXPECT_STREQ("crc32", c->statistics.mac_c_to_s);
    EXPECT_EQ(0, memcmp(c->session_key, h.server->session_key, 32));

    for (int round = 0; round < 2; round++) {
      h.server->SendMessage(Msg(SSH1_SMSG_SUCCESS).bytes());
      ASSERT_TRUE(Pump([&] { return Calls().Count("auth") == round + 1; }));
      EXPECT_EQ(SSH1_SMSG_SUCCESS, Calls().calls.back().type);
      EXPECT_EQ(2, Calls().calls.back().state);

      Bytes ub = Msg(SSH1_CMSG_USER).String("alice" + std::to_string(round)).bytes();
      ASSERT_EQ(1, SendMsg(c, ub));
      EXPECT_EQ(ub, h.server->NextMessage());
    }
    EXPECT_FALSE(h.done_called);
  }
}

// With key bytes 00..1f after the session id is mixed in, the client's
// first encrypted packet opens with the key-file module's stand-alone
// 3DES (zero IVs), and the server's first packet made that way is read.
TEST_F(Ssh1KexTest, TripleDesKeyLayoutMatchesTheStandAloneTransform) {
  Harness h;
  h.SetCiphers("3des");
  ASSERT_TRUE(h.Start("SSH-1.5-Test"));
  const RsaPair& s = Rsa(768);
  const RsaPair& hk = Rsa(1024);
  Bytes cookie = Cookie();
  Bytes sid = Md5({&hk.n, &s.n, &cookie});
  Ssh1Connection* c = h.record();
  for (int i = 0; i < 32; i++) c->session_key[i] = static_cast<unsigned char>(i < 16 ? i ^ sid[i] : i);
  h.server->Offer(KeysOf());
  ASSERT_TRUE(h.server->TakeSessionKey(s, hk));
  EXPECT_EQ(Counting(32), Bytes(h.server->session_key, h.server->session_key + 32));
  ASSERT_TRUE(Pump([&] { return h.state() == 2; }));

  Bytes ub = Msg(SSH1_CMSG_USER).String("alice").bytes();
  ASSERT_EQ(1, SendMsg(c, ub));
  Pump([&] {
    h.server->Drain();
    return h.server->inbox_.size() >= 20;
  });
  // Length 14: two bytes of padding, the message, the checksum.
  Bytes packet = h.server->inbox_;
  ASSERT_EQ(20u, packet.size());
  Bytes key = Counting(24);
  ASSERT_EQ(SSH_CRYPTO_OK, ssh1_3des_transform(key.data(), 24, false, packet.data() + 4, 16));
  EXPECT_EQ(crc32_buffer(packet.data() + 4, 12), Get32(packet.data() + 16));
  EXPECT_EQ(ub, Bytes(packet.begin() + 6, packet.begin() + 16));

  // The server's first packet, made with the stand-alone transform.
  Bytes reply = Packet(Msg(SSH1_SMSG_SUCCESS).bytes());
  ASSERT_EQ(SSH_CRYPTO_OK,
            ssh1_3des_transform(key.data(), 24, true, reply.data() + 4, reply.size() - 4));
  h.server->Send(reply);
  EXPECT_TRUE(Pump([&] { return Calls().Count("auth") == 1; }));
}

TEST_F(Ssh1KexTest, SessionIdIsMd5OfHostModulusServerModulusAndCookie) {
  Harness h;
  ASSERT_TRUE(h.KeyExchange("3des"));
  const RsaPair& s = Rsa(768);
  const RsaPair& hk = Rsa(1024);
  Bytes cookie = Cookie();
  Bytes expect = Md5({&hk.n, &s.n, &cookie});
  unsigned char sid[16];
  ASSERT_EQ(1, ssh1_compute_session_id(h.record(), sid));
  EXPECT_EQ(expect, Bytes(sid, sid + 16));
  EXPECT_EQ(expect, Bytes(h.record()->session_id, h.record()->session_id + 16));
}

// A 1.0 server: no session id; the key is used reversed.
TEST_F(Ssh1KexTest, VersionOneZeroReversesTheKeyWithoutSessionId) {
  Harness h;
  h.SetCiphers("3des");
  ASSERT_TRUE(h.Start("SSH-1.0-Old"));
  const RsaPair& s = Rsa(768);
  const RsaPair& hk = Rsa(1024);
  Ssh1Connection* c = h.record();
  unsigned char original[32];
  memcpy(original, c->session_key, 32);
  h.server->Offer(KeysOf());
  ASSERT_TRUE(h.server->TakeSessionKey(s, hk, 10));
  ASSERT_TRUE(Pump([&] { return h.state() == 2; }));
  for (int i = 0; i < 32; i++) EXPECT_EQ(original[31 - i], c->session_key[i]) << i;
  EXPECT_EQ(Bytes(16, 0), Bytes(c->session_id, c->session_id + 16));
  h.server->SendMessage(Msg(SSH1_SMSG_SUCCESS).bytes());
  EXPECT_TRUE(Pump([&] { return Calls().Count("auth") == 1; }));
}

// Equal moduli: the host key encrypts first.  The server here holds one
// key pair for both; the exchange still yields the key.
TEST_F(Ssh1KexTest, SmallerModulusEncryptsFirstWhicheverKeyItIs) {
  for (bool host_smaller : {false, true}) {
    SCOPED_TRACE(host_smaller);
    Harness h;
    h.SetCiphers("blowfish");
    ASSERT_TRUE(h.Start("SSH-1.5-Test"));
    const RsaPair& small = Rsa(768);
    const RsaPair& large = Rsa(1024);
    const RsaPair& s = host_smaller ? large : small;
    const RsaPair& hk = host_smaller ? small : large;
    h.server->Offer(KeysOf(host_smaller ? 1024 : 768, host_smaller ? 768 : 1024));
    ASSERT_TRUE(h.server->TakeSessionKey(s, hk));
    EXPECT_EQ(0, memcmp(h.record()->session_key, h.server->session_key, 32));
  }
}

// The host key reaches the check as an ssh-rsa blob of the host key, with
// the host name of the configuration.
TEST_F(Ssh1KexTest, HostKeyGoesToTheCheckAsSshRsaBlob) {
  Harness h;
  ASSERT_TRUE(h.KeyExchange("3des"));
  EXPECT_EQ(1, h.key_checks);
  EXPECT_EQ("ssh1.example", h.checked_host);
  EXPECT_EQ("ssh-rsa", h.checked_type);
  EXPECT_EQ(&h, h.checked_context);
  SshPublicKey key = ssh_decode_pubkeyblob(h.checked_blob.data(), h.checked_blob.size());
  ASSERT_NE(nullptr, key);
  Bytes e, n;
  ASSERT_TRUE(Magnitudes(key, &e, &n));
  ssh_public_key_free(key);
  EXPECT_EQ(Rsa(1024).n, n);
  EXPECT_EQ(Rsa(1024).e, e);
}

// Refused now, or not answered before the check returned: the connection
// ends with -1 and the text without the protocol-error prefix; nothing is
// sent.  A late answer afterwards does no harm.
TEST_F(Ssh1KexTest, RefusedOrLateHostKeyVerdictEndsTheConnection) {
  for (KeyVerdict v : {KeyVerdict::kRefuse, KeyVerdict::kLate}) {
    Warnings w;
    Harness h;
    h.verdict = v;
    h.SetCiphers("3des");
    ASSERT_TRUE(h.Start("SSH-1.5-Test"));
    h.server->Offer(KeysOf());
    ASSERT_TRUE(h.WaitDone());
    EXPECT_EQ(-1, h.exit_status);
    EXPECT_TRUE(w.Has("Host key check failed.")) << w.All();
    EXPECT_FALSE(w.Has("SSH1 PROTOCOL ERROR: Host key check failed."));
    EXPECT_TRUE(h.server->NextMessage(nullptr, 200).empty());
    EXPECT_TRUE(h.server->eof());
    if (v == KeyVerdict::kLate) h.late_cb(1, h.late_context);
  }
}

// The host-key question runs the loop while packets wait behind
// PUBLIC_KEY: they are handled after the key exchange, in order.
TEST_F(Ssh1KexTest, PacketsWaitingBehindTheHostKeyQuestionComeAfterIt) {
  Warnings w;
  Harness h;
  h.pump_in_check = true;
  h.SetCiphers("none");
  ASSERT_TRUE(h.Start("SSH-1.5-Test"));
  h.server->ReadLine();
  Bytes both = Packet(Cat(Bytes{SSH1_SMSG_PUBLIC_KEY}, KeysOf().Encode()));
  Bytes success = Packet(Msg(SSH1_SMSG_SUCCESS).String("after").bytes());
  both.insert(both.end(), success.begin(), success.end());
  h.server->Send(both);
  ASSERT_TRUE(Pump([&] { return Calls().Count("auth") == 1 || h.done_called; }));
  EXPECT_FALSE(h.done_called) << w.All();
  EXPECT_EQ(SSH1_STATE_SESSION_KEY_SENT, Calls().calls[0].state);
}

TEST_F(Ssh1KexTest, KeyChecksRefuseWeakKeysInOrder) {
  Bytes two{2}, three{3};
  Bytes n511(64, 0xff);
  n511[0] = 0x7f;
  struct Row {
    const char* what;
    bool server_e2, server_e3, server_511, host_e2, host_511, server_512;
    const char* error;  // nullptr: accepted
  } rows[] = {
      {"server e 2", true, false, false, false, false, false,
       "Server key exponent < 2.  Possible attack."},
      {"server e 2 and 511 bits", true, false, true, false, false, false,
       "Server key exponent < 2.  Possible attack."},
      {"server 511 bits", false, false, true, false, false, false,
       "Server key size < 512.  Possible attack."},
      {"host e 2", false, false, false, true, false, false,
       "Host key exponent < 2.  Possible attack."},
      {"host 511 bits", false, false, false, false, true, false,
       "Host key size < 512.  Possible attack."},
      {"server e 3", false, true, false, false, false, false, nullptr},
      {"server 512 bits", false, false, false, false, false, true, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Warnings w;
    Harness h;
    ASSERT_TRUE(h.Start("SSH-1.5-Test"));
    PublicKeyFields f;
    const RsaPair& s = r.server_512 ? Rsa(512) : Rsa(768);
    f.server_e = r.server_e2 ? two : (r.server_e3 ? three : s.e);
    f.server_n = r.server_511 ? n511 : s.n;
    f.host_e = r.host_e2 ? two : Rsa(1024).e;
    f.host_n = r.host_511 ? n511 : Rsa(1024).n;
    h.server->Offer(f);
    if (r.error) {
      ASSERT_TRUE(h.WaitDone());
      EXPECT_EQ(-1, h.exit_status);
      EXPECT_TRUE(w.Has(std::string("SSH1 PROTOCOL ERROR: ") + r.error)) << w.All();
      EXPECT_EQ(0, h.key_checks);
    } else {
      Bytes m = h.server->NextMessage();
      ASSERT_FALSE(m.empty());
      EXPECT_EQ(SSH1_CMSG_SESSION_KEY, m[0]);
      EXPECT_FALSE(h.done_called);
    }
  }
}

TEST_F(Ssh1KexTest, NoCommonCipherEndsTheConnection) {
  Warnings w;
  Harness h;
  h.SetCiphers("aes128-ctr,blowfish");
  ASSERT_TRUE(h.Start("SSH-1.5-Test"));
  PublicKeyFields f = KeysOf();
  f.ciphers = 1u << 3;
  h.server->Offer(f);
  ASSERT_TRUE(h.WaitDone());
  EXPECT_EQ(-1, h.exit_status);
  EXPECT_TRUE(w.Has("SSH1 PROTOCOL ERROR: Can't select cipher type.")) << w.All();
}

}  // namespace
