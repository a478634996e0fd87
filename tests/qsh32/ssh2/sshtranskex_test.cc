// Key exchange pieces against known answers: the key derivation of every
// method hash (NIST CAVS SSH KDF vectors), X25519 (RFC 7748), and which
// methods and host-key forms the negotiation picks from real servers'
// lists.
#include "qsh32/ssh2/sshtranskex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qsh32/crypto/sshcurve25519.h"
#include "tests/qsh32/crypto/crypto_test_util.h"

namespace {

using cryptotest::Hex;
using cryptotest::ToHex;

struct KdfVector {
  const char* hash;
  // Without length or leading zero, so the derivation must form the mpint itself. The SHA-256
  // secret starts with b3, whose top bit is set, and is hashed as 00 b3 and so on; the SHA-1
  // secret starts with 55 and gets no extra byte.
  const char* k;           // the shared secret's magnitude
  const char* h;           // exchange hash
  const char* session_id;
  // Chooses the key, as in RFC 4253: A is the client's initial IV, C its encryption key and E its
  // integrity key; F is the server's integrity key.
  char letter;
  const char* output;
};

// NIST CAVS 14.1 SSH KDF vectors (K given there as an mpint).
const char kK1[] =
    "55bae931c07fd824bf10add1902b6fbc7c665347383498a686929ff5a25f8e40cb6645ea814fb1a5e0a11f852f"
    "86255641e5ed986e83a78bc8269480eac0b0dfd770cab92e7a28dd87ff452466d6ae867cead63b366b1c286e6c"
    "4811a9f14c27aea14c5171d49b78c06e3735d36e6a3be321dd5fc82308f34ee1cb17fba94a59";
// Also serves as the session id of the SHA-1 rows, as in the first exchange of a connection. The
// other hashes have a separate session id, which would show up the two being swapped.
const char kH1[] = "a4ebd45934f56792b5112dcd75a1075fdc889245";
const char kK256[] =
    "b3462ee942f026de0922ab88b6ebf5ee2c968a4e12cbf374593f3542c6eb619ea1ec29b958c65a83305c37008d"
    "e3b691ec020cc989e6c5393dae36bbb3bf0d1a29ed0bab6d23f60e63e277119b7a4c0a5fa96d9c043a5ace5803"
    "4052ffb71b8bf0eaea8a6bc9a9834c512d7470122c71908a44ef7f3227b512f6971c82436e96";
const char kH256[] = "3d5d7f742b08976755e2eb8457f1d9401d918bbf7e201fe0742f00ae799082df";
const char kS256[] = "50bcad2970e07c3ad3f14db05d451d77304fe70927ba26815fcaf1f3a723af91";
const char kK512[] =
    "c41430e9dfce9301082a4d034e0e1ffe73133e4c97afbd325d6bbe1f3a4f5a9103f57a05f66b1ac63a5f1724b3"
    "315daf7171f334e77eff356366daf4e23e55751422734d4d22e6dcac783bba0edc1be8fcc4c7c0d5a69d047291"
    "e33167057c774e46362dfb6f8432b427cf21c01304b23e2b49b664fd50dc463c17efffa146a0";
const char kH512[] =
    "04aeff766f08c065092fdd7be43531f83d73682601069477ee10407821a0f0e8bf614e775dfab6f889a8d5120c"
    "2e39d96e38de4cda6f673fb7cb343de1e17b9c";
const char kS512[] =
    "15f5653a107aee694bd1680d423c8da2dab8c1ec8e23c5208100ce3d8d4821b52bbb1d14791476253db4b07ebb"
    "715ae095b8b49e1545be3c92a3adcf39970be5";

// The lengths matter too. The SHA-1 row for C wants 24 bytes and one digest has 20, so the last 4
// come from a second round that hashes the first block again. The other rows fit into a single
// digest.
const KdfVector kKdfVectors[] = {
    {"sha1", kK1, kH1, kH1, 'A', "e2f627c0b43f1ac1"},
    {"sha1", kK1, kH1, kH1, 'C', "1ca9d310f86d51f6cb8e7007cb2b220d55c5281ce680b533"},
    {"sha1", kK1, kH1, kH1, 'E', "472eb8a26166ae6aa8e06868e45c3b26e6eeed06"},
    {"sha256", kK256, kH256, kS256, 'A', "1f9e7ad5592ac73d"},
    {"sha256", kK256, kH256, kS256, 'C', "88eadd5802e1a748284684438eb1b1bdc9b20ea30c59950d"},
    {"sha256", kK256, kH256, kS256, 'E',
     "090d2f273a690ed1d67dd9919c34385b18a661f8657b84bef6832f2396771979"},
    {"sha512", kK512, kH512, kS512, 'A', "19d6bc79713a4622"},
    {"sha512", kK512, kH512, kS512, 'C', "1d5391d658abb9ec1b8df32cbf1db9a302a1301984ab06d4"},
    {"sha512", kK512, kH512, kS512, 'F',
     "ce4bcf9cabe7ee7c0e216e64e5427ebd38cb41ba9e9a6d9ae441ca47d9278347a59afdf758ae7f7fd667ed38"
     "30bf9a33d7badfd40e2112580af514da9464a6d1"},
};

TEST(KeyDerivation, EveryMethodHashGivesTheNistAnswer) {
  for (const KdfVector& v : kKdfVectors) {
    std::vector<unsigned char> k = Hex(v.k), h = Hex(v.h), sid = Hex(v.session_id);
    // The length to ask for comes from the expected answer, so a new row needs no extra field.
    size_t need = Hex(v.output).size();
    std::vector<unsigned char> out = ssh2kex::DeriveKey(v.hash, k.data(), k.size(), h.data(),
                                                        h.size(), v.letter, sid.data(),
                                                        sid.size(), need);
    // Lets a result of whole digests be compared with a shorter answer. A result that is too short
    // would be filled with zeros and fail, as no expected answer ends in a zero byte.
    out.resize(need);
    EXPECT_EQ(v.output, ToHex(out)) << v.hash << " " << v.letter;
  }
}

TEST(KeyDerivation, EachMethodNamesItsHash) {
  struct {
    const char* name;
    const char* hash;
    ssh2kex::KexKind kind;
  } cases[] = {
      {"curve25519-sha256", "sha256", ssh2kex::KexKind::kCurve25519},
      {"curve25519-sha256@libssh.org", "sha256", ssh2kex::KexKind::kCurve25519},
      {"diffie-hellman-group16-sha512", "sha512", ssh2kex::KexKind::kFixedGroup},
      {"diffie-hellman-group14-sha256", "sha256", ssh2kex::KexKind::kFixedGroup},
      {"diffie-hellman-group-exchange-sha256", "sha256", ssh2kex::KexKind::kGroupExchange},
      {"diffie-hellman-group14-sha1", "sha1", ssh2kex::KexKind::kFixedGroup},
      {"diffie-hellman-group-exchange-sha1", "sha1", ssh2kex::KexKind::kGroupExchange},
      {"diffie-hellman-group1-sha1", "sha1", ssh2kex::KexKind::kFixedGroup},
  };
  for (const auto& c : cases) {
    const ssh2kex::KexMethod* m = ssh2kex::FindKexMethod(c.name);
    // The lookup returns null for an unknown name, so this must stop the test before m is used.
    ASSERT_NE(nullptr, m) << c.name;
    EXPECT_STREQ(c.hash, m->hash) << c.name;
    EXPECT_EQ(c.kind, m->kind) << c.name;
  }
  // The group number comes from the table and not just from the name, so it is checked apart from
  // the hash.
  EXPECT_EQ(14, ssh2kex::FindKexMethod("diffie-hellman-group14-sha256")->group);
  EXPECT_EQ(16, ssh2kex::FindKexMethod("diffie-hellman-group16-sha512")->group);
  // ext-info-c travels in the key exchange list but is only a signal. The second name is a real
  // method that this library does not have; servers offer it, so it must be unknown and not an
  // error.
  EXPECT_EQ(nullptr, ssh2kex::FindKexMethod("ext-info-c"));
  EXPECT_EQ(nullptr, ssh2kex::FindKexMethod("sntrup761x25519-sha512@openssh.com"));
}

// RFC 7748: section 5.2's first scalar-multiplication vector and the
// Diffie-Hellman example of section 6.1.
TEST(Curve25519, Rfc7748Vectors) {
  // The last two rows are the two sides of one exchange: each scalar meets the other side's public
  // value, and both must reach the same secret.
  struct {
    const char* scalar;
    const char* peer;
    const char* shared;
  } cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
  };
  const char* public_of_alice = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
  for (const auto& c : cases) {
    std::vector<unsigned char> scalar = Hex(c.scalar), peer = Hex(c.peer);
    SshX25519 x = nullptr;
    unsigned char pub[SSH_X25519_KEY_LENGTH], secret[SSH_X25519_KEY_LENGTH];
    ASSERT_EQ(SSH_CRYPTO_OK, ssh_x25519_from_private(scalar.data(), &x, pub));
    // Only the second row's scalar begins with 7707. Its public value is the peer value of the
    // third row, so this ties the two sides together.
    if (std::string(c.scalar).compare(0, 4, "7707") == 0) {
      EXPECT_EQ(public_of_alice, ToHex(pub, sizeof pub));
    }
    EXPECT_EQ(SSH_CRYPTO_OK, ssh_x25519_compute(x, peer.data(), peer.size(), secret));
    EXPECT_EQ(c.shared, ToHex(secret, sizeof secret));
    ssh_x25519_free(x);
  }
}

TEST(Curve25519, PeerValuesOfSmallOrderOrWrongLengthAreRefused) {
  SshX25519 x = nullptr;
  unsigned char pub[SSH_X25519_KEY_LENGTH], secret[SSH_X25519_KEY_LENGTH];
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_x25519_generate(&x, pub));
  // Values are little-endian, so setting the first byte makes the number 1. The last vector is 31
  // bytes of the value 9, one byte short.
  std::vector<unsigned char> zero(32, 0), one(32, 0), short_value(31, 9);
  one[0] = 1;
  // With 0 or 1 as the peer's value the secret would be all zeros whatever our private key is, so
  // the peer could dictate it. Both must be refused.
  EXPECT_EQ(SSH_CRYPTO_CORRUPT_DATA, ssh_x25519_compute(x, zero.data(), zero.size(), secret));
  EXPECT_EQ(SSH_CRYPTO_CORRUPT_DATA, ssh_x25519_compute(x, one.data(), one.size(), secret));
  EXPECT_EQ(SSH_CRYPTO_CORRUPT_DATA,
            ssh_x25519_compute(x, short_value.data(), short_value.size(), secret));
  // Two fresh pairs agree.
  SshX25519 y = nullptr;
  unsigned char pub_y[SSH_X25519_KEY_LENGTH], s1[SSH_X25519_KEY_LENGTH], s2[SSH_X25519_KEY_LENGTH];
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_x25519_generate(&y, pub_y));
  // The same x as above: refused peer values must leave the key pair usable.
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_x25519_compute(x, pub_y, sizeof pub_y, s1));
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_x25519_compute(y, pub, sizeof pub, s2));
  EXPECT_EQ(ToHex(s1, 32), ToHex(s2, 32));
  ssh_x25519_free(x);
  ssh_x25519_free(y);
}

// Builds one side's proposal. MAC and compression are the same for every caller and always match,
// so key exchange, host key and cipher alone decide the outcome. Both directions get the same
// ciphers.
ssh2kex::KexInit Lists(const std::string& kex, const std::string& host_keys,
                       const std::string& ciphers) {
  ssh2kex::KexInit k;
  k.lists[ssh2kex::kKex] = kex;
  k.lists[ssh2kex::kHostKey] = host_keys;
  k.lists[ssh2kex::kCipherCtoS] = k.lists[ssh2kex::kCipherStoC] = ciphers;
  k.lists[ssh2kex::kMacCtoS] = k.lists[ssh2kex::kMacStoC] = "hmac-sha1";
  k.lists[ssh2kex::kCompCtoS] = k.lists[ssh2kex::kCompStoC] = "none";
  return k;
}

// The client's defaults against what servers offer.
TEST(Negotiation, DefaultListsPickTheSafeFormsAndKeepTheOldOnes) {
  // The indicator is added as a client sends it, so the cases also show that it does not get in
  // the way of a real method.
  const std::string ours_kex = std::string(SSH_TRANSPORT_KEX_ALGORITHMS) + ",ext-info-c";
  const std::string ours_ciphers = "aes128-ctr,aes192-ctr,aes256-ctr,aes128-cbc,3des-cbc";
  // OpenSSH 9.2's stock lists.
  const std::string stock_kex =
      "sntrup761x25519-sha512@openssh.com,curve25519-sha256,curve25519-sha256@libssh.org,"
      "ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
      "diffie-hellman-group-exchange-sha256,diffie-hellman-group16-sha512,"
      "diffie-hellman-group18-sha512,diffie-hellman-group14-sha256,ext-info-s";
  const std::string stock_host = "rsa-sha2-512,rsa-sha2-256,ecdsa-sha2-nistp256,ssh-ed25519";
  const std::string stock_ciphers =
      "chacha20-poly1305@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr,"
      "aes128-gcm@openssh.com,aes256-gcm@openssh.com";
  // The client's order decides. With the SHA-2 groups the server names group14 first and group16
  // still wins; the legacy server puts 3des-cbc first and gets aes128-cbc. ssh-dss is chosen there
  // before the RSA forms for the same reason.
  struct {
    const char* what;
    std::string kex, host, ciphers;
    const char *want_kex, *want_host, *want_cipher;
  } cases[] = {
      {"stock OpenSSH", stock_kex, stock_host, stock_ciphers, "curve25519-sha256",
       "rsa-sha2-512", "aes128-ctr"},
      {"only the alias", "curve25519-sha256@libssh.org", "rsa-sha2-256", "aes256-ctr",
       "curve25519-sha256@libssh.org", "rsa-sha2-256", "aes256-ctr"},
      {"SHA-2 groups only", "diffie-hellman-group14-sha256,diffie-hellman-group16-sha512",
       "rsa-sha2-512", "aes192-ctr", "diffie-hellman-group16-sha512", "rsa-sha2-512",
       "aes192-ctr"},
      {"legacy server with DSA and RSA keys",
       "diffie-hellman-group1-sha1,diffie-hellman-group14-sha1,curve25519-sha256",
       "rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-dss", "3des-cbc,aes128-cbc", "curve25519-sha256",
       "ssh-dss", "aes128-cbc"},
      {"old server", "diffie-hellman-group-exchange-sha1,diffie-hellman-group1-sha1", "ssh-rsa",
       "3des-cbc", "diffie-hellman-group-exchange-sha1", "ssh-rsa", "3des-cbc"},
  };
  for (const auto& c : cases) {
    ssh2kex::Algorithms chosen;
    std::string failure;
    ASSERT_TRUE(ssh2kex::Negotiate(Lists(ours_kex, SSH_TRANSPORT_HOST_KEY_ALGORITHMS, ours_ciphers),
                                   Lists(c.kex, c.host, c.ciphers), &chosen, &failure))
        << c.what << ": " << failure;
    EXPECT_STREQ(c.want_kex, chosen.kex) << c.what;
    EXPECT_STREQ(c.want_host, chosen.host_key) << c.what;
    // The first name is a cipher. Both directions were given the same list, so checking one is
    // enough.
    EXPECT_STREQ(c.want_cipher, chosen.names[0]) << c.what;
  }
  // An extension indicator is never a method, even when both list it.
  ssh2kex::Algorithms chosen;
  std::string failure;
  // Host key, cipher and the rest all match here, so only the key exchange can fail, and the
  // message must say so.
  EXPECT_FALSE(ssh2kex::Negotiate(Lists("ext-info-c", "ssh-rsa", "aes128-ctr"),
                                  Lists("ext-info-c", "ssh-rsa", "aes128-ctr"), &chosen, &failure));
  EXPECT_EQ("No matching key exchange method", failure);
}

TEST(Negotiation, RsaSignatureFormsShareTheKeyAndTheStoredType) {
  // The two lookups differ for certificates: x509v3-sign-rsa stays its own key algorithm but is
  // stored under the type ssh-rsa. The SHA-2 names change only the signature, so both lookups lead
  // them back to ssh-rsa.
  struct {
    const char* algorithm;
    const char* key;
    const char* type;
  } cases[] = {{"rsa-sha2-512", "ssh-rsa", "ssh-rsa"},
               {"rsa-sha2-256", "ssh-rsa", "ssh-rsa"},
               {"ssh-rsa", "ssh-rsa", "ssh-rsa"},
               {"ssh-dss", "ssh-dss", "ssh-dss"},
               {"x509v3-sign-rsa", "x509v3-sign-rsa", "ssh-rsa"}};
  for (const auto& c : cases) {
    EXPECT_STREQ(c.key, ssh2kex::HostKeyAlgorithmOfKey(c.algorithm)) << c.algorithm;
    EXPECT_STREQ(c.type, ssh2kex::HostKeyType(c.algorithm)) << c.algorithm;
  }
  // The order is part of the result: the SHA-2 forms come before the old one.
  EXPECT_EQ((std::vector<std::string>{"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"}),
            ssh2kex::HostKeySignatureForms("ssh-rsa"));
  EXPECT_EQ(std::vector<std::string>{"ssh-dss"}, ssh2kex::HostKeySignatureForms("ssh-dss"));
}

// The names the transport knows are the crypto tables' and its own
// host-key list's, spelt exactly as there: short names, other letter case
// and names of other programs are nobody's.
TEST(AlgorithmNames, KnownNamesAreTheTablesSpeltExactly) {
  struct {
    // A std::string, so that a name can hold a zero byte. The last case is six bytes long; a
    // comparison that stopped at the zero would take it for "none".
    std::string name;
    const char* known;
  } cases[] = {{"aes128-ctr", "aes128-ctr"},
               {"twofish256-cbc", "twofish256-cbc"},
               {"none", "none"},
               {"hmac-md5-96", "hmac-md5-96"},
               {"x509v3-sign-rsa", "x509v3-sign-rsa"},
               {"rsa-sha2-256", "rsa-sha2-256"},
               {"diffie-hellman-group14-sha1", "diffie-hellman-group14-sha1"},
               {"zlib", "zlib"},
               {"aes", nullptr},
               {"3des", nullptr},
               {"AES128-CTR", nullptr},
               {"HMAC-SHA1", nullptr},
               {"ssh-ed25519", nullptr},
               {"aes128-gcm@openssh.com", nullptr},
               {"", nullptr},
               {std::string("none\0x", 6), nullptr}};
  // EXPECT_STREQ counts two null pointers as equal, so the same check covers the unknown names.
  for (const auto& c : cases) EXPECT_STREQ(c.known, ssh2kex::StaticName(c.name)) << c.name;
}

TEST(AlgorithmNames, ProposalsKeepTheUsableNamesOnceInTheirOrder) {
  // Ciphers are matched loosely, unlike in StaticName: "aes" becomes aes128-cbc and the capitals
  // are turned into the table's spelling. twofish-cbc and bogus drop out, and the final 3des adds
  // nothing to the 3des-cbc already there.
  EXPECT_EQ("aes128-cbc,aes256-cbc,3des-cbc",
            ssh2kex::UsableCiphers("aes,AES256-CBC,twofish-cbc,bogus,3des-cbc,3des"));
  // MACs must be spelt exactly, so HMAC-MD5 is dropped and not converted, and the second hmac-sha1
  // goes as a repeat. Host keys follow the same rule below, where SSH-DSS is lost.
  EXPECT_EQ("hmac-sha1,none", ssh2kex::UsableMacs("hmac-sha1,HMAC-MD5,bogus,hmac-sha1,none"));
  EXPECT_EQ("ssh-rsa,x509v3-sign-dss",
            ssh2kex::UsableHostKeys("ssh-ed25519,ssh-rsa,SSH-DSS,x509v3-sign-dss,ssh-rsa"));
  // A missing list gives an empty one and is not an error.
  EXPECT_EQ("", ssh2kex::UsableMacs(nullptr));
  // The library's own default lists hold only table names.
  SshTransportParams p = ssh_transport_create_params();
  // A list that comes back unchanged has no unknown name, no repeat and no odd spelling. A default
  // added with a typing error would be dropped from proposals, and shows up here.
  EXPECT_EQ(p->ciphers_c_to_s, ssh2kex::UsableCiphers(p->ciphers_c_to_s));
  EXPECT_EQ(p->macs_c_to_s, ssh2kex::UsableMacs(p->macs_c_to_s));
  EXPECT_EQ(p->host_key_algorithms, ssh2kex::UsableHostKeys(p->host_key_algorithms));
  EXPECT_EQ(p->kex_algorithms, ssh2kex::UsableKex(p->kex_algorithms));
  ssh_transport_destroy_params(p);
}

TEST(ExtInfo, RoundTripAndMalformedPayloads) {
  // The second extension has an empty value, which is still written with its length.
  std::vector<unsigned char> p =
      ssh2kex::EncodeExtInfo({{"server-sig-algs", "rsa-sha2-512,ssh-rsa"}, {"x", ""}});
  std::vector<ssh2kex::Extension> got;
  ASSERT_TRUE(ssh2kex::ParseExtInfo(p.data(), p.size(), &got));
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("server-sig-algs", got[0].name);
  EXPECT_EQ("rsa-sha2-512,ssh-rsa", got[0].value);
  // The payload takes 57 bytes: type 1, count 4, then 19 and 24 for the first pair and 5 and 4 for
  // the second. The cuts from 1 to 56 must all fail, even the one between the two pairs, because
  // the count already promises two.
  for (size_t cut = 1; cut < p.size(); cut++)
    EXPECT_FALSE(ssh2kex::ParseExtInfo(p.data(), cut, &got)) << cut;
  std::vector<unsigned char> longer = p;
  // Bytes left over after the last pair make the payload malformed as well.
  longer.push_back(0);
  EXPECT_FALSE(ssh2kex::ParseExtInfo(longer.data(), longer.size(), &got));
  // A count larger than what follows.
  std::vector<unsigned char> lying = {7, 0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(ssh2kex::ParseExtInfo(lying.data(), lying.size(), &got));
}

}  // namespace
