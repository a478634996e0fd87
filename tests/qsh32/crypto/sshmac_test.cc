// MACs and hashes: RFC 2202 known answers for every MAC name (the -96
// forms are the first 12 bytes), verification that refuses any changed
// byte, and hashes by name.
#include "qsh32/crypto/sshmac.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "qsh32/crypto/sshhash.h"
#include "tests/qsh32/crypto/crypto_test_util.h"

namespace {

using cryptotest::Bytes;
using cryptotest::Hex;
using cryptotest::TakeText;
using cryptotest::ToHex;

// One row per known answer. The tests decode key, data and mac with Hex, and the decoded size of
// mac doubles as the expected MAC length, so a row for a -96 name must carry 24 hex digits and not
// the full digest.
struct MacVector {
  const char* name;
  const char* key;
  const char* data;  // hex
  // Also compared as text with what ToHex returns, so the letter case has to match too.
  const char* mac;
};

// RFC 2202 test cases 1 and 3 (HMAC-SHA-1) and 1 and 3 (HMAC-MD5).
const MacVector kMacVectors[] = {
    {"hmac-sha1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
     "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"hmac-sha1-96", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
     "b617318655057264e28bc0b6"},
    {"hmac-sha1", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
     "dddddddddddd",
     "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {"hmac-md5", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
     "9294727a3638bb1c13f48ef8158bfc9d"},
    {"hmac-md5-96", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
     "9294727a3638bb1c13f48ef8"},
    {"hmac-md5", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
     "dddddddddddd",
     "56be34521d144c88dbb8c733f0e8b3f6"},
};

// Test names show the case, not its bytes.
void PrintTo(const MacVector& v, std::ostream* os) { *os << v.name; }

// Owns one MAC context, so that an ASSERT that leaves the test early still frees it. The
// destructor has no null check and runs even if no allocation succeeded. Do not copy a Mac: both
// copies would free the same handle.
struct Mac {
  SshMac m = nullptr;
  ~Mac() { ssh_mac_free(m); }
};

class MacKnownAnswer : public ::testing::TestWithParam<MacVector> {};

// The length is asked both from the context and by name, because callers may need it before a
// context exists; both answers must match the vector.
TEST_P(MacKnownAnswer, ComputesTheVectorAndVerifiesItAgain) {
  const MacVector& v = GetParam();
  std::vector<unsigned char> key = Hex(v.key), data = Hex(v.data), expected = Hex(v.mac);
  Mac mac;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_mac_allocate(v.name, key.data(), key.size(), &mac.m));
  ASSERT_EQ(expected.size(), ssh_mac_length(mac.m));
  ASSERT_EQ(expected.size(), ssh_mac_get_length(v.name));
  // Twice on one context: start forgets the previous message, keeps the key.
  for (int round = 0; round < 2; ++round) {
    ssh_mac_start(mac.m);
    // Cutting the message after three bytes shows that the pieces hash like the whole. The
    // shortest message in the table has 8 bytes, giving 3 + 5, so the subtraction cannot wrap
    // below zero.
    ssh_mac_update(mac.m, data.data(), 3);
    ssh_mac_update(mac.m, data.data() + 3, data.size() - 3);
    std::vector<unsigned char> out(ssh_mac_length(mac.m));
    ASSERT_EQ(SSH_CRYPTO_OK, ssh_mac_final(mac.m, out.data()));
    EXPECT_EQ(v.mac, ToHex(out)) << v.name << " round " << round;
  }
  // Verification works on the message fed since the last start, so the context is restarted here
  // before the data goes in, this time in one piece.
  ssh_mac_start(mac.m);
  ssh_mac_update(mac.m, data.data(), data.size());
  EXPECT_TRUE(ssh_mac_verify(mac.m, expected.data(), expected.size()));
}

TEST_P(MacKnownAnswer, VerifyRefusesEveryChangedByteAndWrongLengths) {
  const MacVector& v = GetParam();
  std::vector<unsigned char> key = Hex(v.key), data = Hex(v.data), expected = Hex(v.mac);
  Mac mac;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_mac_allocate(v.name, key.data(), key.size(), &mac.m));
  // Each pass flips the lowest bit of one tag byte and leaves the rest right, so a comparison that
  // skipped a position would accept one of the tags.
  for (size_t i = 0; i < expected.size(); ++i) {
    std::vector<unsigned char> bad = expected;
    bad[i] ^= 0x01;
    ssh_mac_start(mac.m);
    ssh_mac_update(mac.m, data.data(), data.size());
    EXPECT_FALSE(ssh_mac_verify(mac.m, bad.data(), bad.size())) << "byte " << i;
  }
  ssh_mac_start(mac.m);
  ssh_mac_update(mac.m, data.data(), data.size());
  // The bytes passed are all correct but one is left off, 11 of 12 for hmac-sha1-96: a matching
  // prefix is not enough.
  EXPECT_FALSE(ssh_mac_verify(mac.m, expected.data(), expected.size() - 1));
}

INSTANTIATE_TEST_SUITE_P(EveryMac, MacKnownAnswer, ::testing::ValuesIn(kMacVectors));

TEST(MacNames, SupportedAndCanonicalLists) {
  // Compared as one text, which fixes the order of the names as well as the set.
  EXPECT_EQ("hmac-sha1,hmac-sha1-96,hmac-md5,hmac-md5-96,none", TakeText(ssh_mac_get_supported()));
  // Names are lowered in case, unknown ones dropped and repeats removed, with the first appearance
  // deciding the place. The last hmac-md5 therefore vanishes behind the HMAC-MD5 at the front.
  EXPECT_EQ("hmac-md5,hmac-sha1",
            TakeText(ssh_hash_list_canonicalize("HMAC-MD5,bogus,hmac-sha1,hmac-md5")));
  // When no name survives the result is null, not an empty string.
  EXPECT_EQ(nullptr, ssh_hash_list_canonicalize("hmac-ripemd160,bogus"));
  Mac mac;
  unsigned char key[20] = {0};
  // One byte short of the 20 that hmac-sha1 asks for. The next call passes all 20, and there the
  // unknown name decides the status.
  EXPECT_EQ(SSH_CRYPTO_KEY_TOO_SHORT, ssh_mac_allocate("hmac-sha1", key, 19, &mac.m));
  EXPECT_EQ(SSH_CRYPTO_UNSUPPORTED, ssh_mac_allocate("hmac-sha512", key, 20, &mac.m));
}

TEST(Hashes, KnownDigestsByName) {
  struct {
    const char* name;
    const char* digest;
  } cases[] = {{"sha1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
               {"md5", "900150983cd24fb0d6963f7d28e17f72"},
               {"sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}};
  std::vector<unsigned char> abc = Bytes("abc");
  for (const auto& c : cases) {
    // Sized for the longest digest. A shorter one fills only the front, 16 bytes for md5, so the
    // length by name goes to ToHex with it.
    unsigned char out[SSH_MAX_HASH_DIGEST_LENGTH];
    ASSERT_EQ(SSH_CRYPTO_OK, ssh_hash_of_buffer(c.name, abc.data(), abc.size(), out));
    EXPECT_EQ(c.digest, ToHex(out, ssh_hash_digest_length(c.name))) << c.name;
    // Incremental, and reusable after final.
    SshHash h = nullptr;
    ASSERT_EQ(SSH_CRYPTO_OK, ssh_hash_allocate(c.name, &h));
    // "a" and then "bc" must hash like "abc". Nothing resets the context between rounds, so the
    // second round passes only if final leaves it ready for a new message.
    for (int round = 0; round < 2; ++round) {
      ssh_hash_update(h, abc.data(), 1);
      ssh_hash_update(h, abc.data() + 1, 2);
      ASSERT_EQ(SSH_CRYPTO_OK, ssh_hash_final(h, out));
      EXPECT_EQ(c.digest, ToHex(out, ssh_hash_digest_length(c.name)));
    }
    ssh_hash_free(h);
  }
  unsigned char out[SSH_MAX_HASH_DIGEST_LENGTH];
  EXPECT_EQ(SSH_CRYPTO_UNSUPPORTED, ssh_hash_of_buffer("whirlpool", "x", 1, out));
}

}  // namespace
