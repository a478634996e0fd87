// Ciphers by SSH name: known answers for every cipher the library offers
// (SSH-1's three-chain 3DES too), chaining per context, and the name lists
// of the settings and the connection.
#include "qsh32/crypto/sshcipher.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "qsh32/crypto/sshcipher_defaults.h"
#include "qsh32/crypto/sshnamelist.h"
#include "qsh32/crypto/sshssh1key.h"
#include "tests/qsh32/crypto/crypto_test_util.h"

namespace {

using cryptotest::Hex;
using cryptotest::TakeText;
using cryptotest::ToHex;

// Checks the ciphers by SSH name against fixed hex vectors, then the name lists that choose among
// them. Each row of the table becomes a parameterised test, in which Transform makes a fresh
// context, sets the IV if the row has one and passes the input in two calls, so that chaining is
// checked along with the bytes. Further tests cover separate contexts, the SSH-1 triple DES built
// from single DES and in one call, and refused input. The last ones compare whole name lists as
// text, so order and spelling count as part of the result.
struct CipherVector {
  const char* name;
  const char* key;
  const char* iv;  // "" for no IV
  const char* plain;
  const char* cipher;
};

// AES: NIST SP 800-38A F.2 (CBC) and F.5 (CTR); DES: FIPS 81 CBC example; 3DES: SP 800-67
// keys with a non-zero IV; Blowfish: Eric Young's CBC vector; CAST-128:
// RFC 2144 B.1 (one block, zero IV); arcfour: RFC 6229 128-bit key.
const CipherVector kVectors[] = {
    {"aes128-cbc", "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"aes192-cbc", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"aes256-cbc", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"aes128-ctr", "2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
     "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    {"aes192-ctr", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
     "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
     "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
    {"aes256-ctr", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
     "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
     "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
    {"3des-cbc", "0123456789abcdef23456789abcdef01456789abcdef0123", "0001020304050607",
     "54686520717566636b2062726f776e20666f78206a756d70",
     "f368d06f3bbd614e60f2d0245cad3f818d5c69f2cb3fd5c7"},
    {"blowfish-cbc", "0123456789abcdeff0e1d2c3b4a59687", "fedcba9876543210",
     "37363534333231204e6f77206973207468652074696d6520666f722000000000",
     "6b77b4d63006dee605b156e27403979358deb9e7154616d959f1652bd5ff92cc"},
    {"cast128-cbc", "0123456712345678234567893456789a", "0000000000000000", "0123456789abcdef",
     "238b4fe5847e44b2"},
    {"arcfour", "0102030405060708090a0b0c0d0e0f10", "",
     "0000000000000000000000000000000000000000000000000000000000000000",
     "9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c"},
    {"des-cbc", "0123456789abcdef", "1234567890abcdef",
     "4e6f77206973207468652074696d6520666f7220616c6c20",
     "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
};

// Returns a reference into the static table. A name that is not there gives the first row, so the
// reference is valid in either case.
const CipherVector& VectorNamed(const std::string& name) {
  for (const CipherVector& v : kVectors)
    if (name == v.name) return v;
  return kVectors[0];
}

// Test names show the case, not its bytes.
void PrintTo(const CipherVector& v, std::ostream* os) { *os << v.name; }

// Frees the context when the scope ends, also when an ASSERT leaves the test early. It must not be
// copied, as both copies would free the same context.
struct Cipher {
  SshCipher c = nullptr;
  ~Cipher() { ssh_cipher_free(c); }
};

// split is the length of the first call and must not exceed in.size(); for a block cipher it must
// be a whole number of blocks. With 24 bytes of DES input and a split of 8, the calls take 8 and
// 16 bytes. The output is as long as the input, since nothing is padded.
std::vector<unsigned char> Transform(const CipherVector& v, bool encrypt,
                               const std::vector<unsigned char>& in, size_t split) {
  std::vector<unsigned char> key = Hex(v.key), iv = Hex(v.iv);
  Cipher c;
  // EXPECT is used because ASSERT's bare return does not compile in a function that returns a
  // value. After a failed allocation the empty result also fails the caller's comparison.
  EXPECT_EQ(SSH_CRYPTO_OK, ssh_cipher_allocate(v.name, key.data(), key.size(), encrypt, &c.c));
  if (!c.c) return {};
  // The arcfour row has no IV, so the call is left out for it.
  if (!iv.empty()) {
    EXPECT_EQ(SSH_CRYPTO_OK, ssh_cipher_set_iv(c.c, iv.data()));
  }
  std::vector<unsigned char> out(in.size());
  // Two calls on one context continue the chain.
  EXPECT_EQ(SSH_CRYPTO_OK, ssh_cipher_transform(c.c, out.data(), in.data(), split));
  EXPECT_EQ(SSH_CRYPTO_OK,
            ssh_cipher_transform(c.c, out.data() + split, in.data() + split, in.size() - split));
  return out;
}

class CipherKnownAnswer : public ::testing::TestWithParam<CipherVector> {};

TEST_P(CipherKnownAnswer, EncryptsAndDecryptsTheVectorAlsoWhenSplitAcrossCalls) {
  const CipherVector& v = GetParam();
  ASSERT_TRUE(ssh_cipher_supported(v.name)) << v.name;
  std::vector<unsigned char> plain = Hex(v.plain), cipher = Hex(v.cipher);
  size_t block = ssh_cipher_get_block_length(v.name);
  // Whole input, one block first, and one block last: 64, 16 and 48 for the AES-CBC rows. The
  // CAST-128 row is a single 8-byte block, so its splits are 8, 8 and 0, and an empty first or
  // second call has to succeed without disturbing the chain.
  for (size_t split : {plain.size(), block, plain.size() - block}) {
    EXPECT_EQ(v.cipher, ToHex(Transform(v, true, plain, split))) << v.name << " split " << split;
    // Decryption runs with the same splits from a fresh context, so it has to carry the chain over
    // from ciphertext rather than from its own output.
    EXPECT_EQ(v.plain, ToHex(Transform(v, false, cipher, split))) << v.name << " split " << split;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCipher, CipherKnownAnswer, ::testing::ValuesIn(kVectors),
                         [](const ::testing::TestParamInfo<CipherVector>& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "aes128-cbc" becomes "aes128_cbc". The names must also differ from
                           // each other, so a second row for the same cipher would need a
                           // distinguishing suffix.
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

TEST(CipherContexts, EachContextKeepsItsOwnChain) {
  std::vector<unsigned char> key = Hex("0123456789abcdef");
  std::vector<unsigned char> block = Hex("4e6f772069732074");
  Cipher a, b;
  // Neither context is given an IV; the comparison of first blocks relies on both starting from
  // the same default.
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_cipher_allocate("des-cbc", key.data(), 8, true, &a.c));
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_cipher_allocate("des-cbc", key.data(), 8, true, &b.c));
  unsigned char a1[8], a2[8], b1[8];
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_cipher_transform(a.c, a1, block.data(), 8));
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_cipher_transform(a.c, a2, block.data(), 8));
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_cipher_transform(b.c, b1, block.data(), 8));
  // b starts its own chain: its first block equals a's first, not a's second.
  EXPECT_EQ(ToHex(a1, 8), ToHex(b1, 8));
  // The same plaintext block encrypts differently the second time because a1 is mixed into it;
  // without chaining the two would be equal.
  EXPECT_NE(ToHex(a1, 8), ToHex(a2, 8));
  unsigned char iv[8];
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_cipher_get_iv(a.c, iv));
  EXPECT_EQ(ToHex(a2, 8), ToHex(iv, 8));  // CBC: the IV is the last ciphertext
}

// SSH-1 "3DES": three separate DES-CBC chains with zero IVs, encrypt k1,
// decrypt k2, encrypt k3.  Reference computed with three independent
// `openssl enc -des-cbc` runs; the first block equals DES-EDE3 ECB
// (SP 800-67), later blocks differ from outer-CBC 3DES.
const char kSsh1Keys[] = "0123456789abcdef23456789abcdef01456789abcdef0123";
// The keys and plaintext are those of the 3des-cbc row above, yet the ciphertext differs, so
// mixing up the two constructions shows at once.
const char kSsh1Plain[] = "54686520717566636b2062726f776e20666f78206a756d70";
const char kSsh1Cipher[] = "a826fd8ce53b855fda9a1ebdebb9a9907e08d8c53ac72a0f";

TEST(Ssh1TripleDes, ThreeDesCbcContextsGiveTheKnownAnswer) {
  std::vector<unsigned char> k = Hex(kSsh1Keys), data = Hex(kSsh1Plain);
  // The array order is the order of the stages. Every transform below works in place, so c[1]
  // reads what c[0] wrote and c[2] reads what c[1] wrote; the three blocks take nine calls.
  Cipher c[3];
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_cipher_allocate("des-cbc", k.data(), 8, true, &c[0].c));
  // The middle stage is set up for decryption, with bytes 8 to 15 of the key material.
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_cipher_allocate("des-cbc", k.data() + 8, 8, false, &c[1].c));
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_cipher_allocate("des-cbc", k.data() + 16, 8, true, &c[2].c));
  // Block by block, as packets arrive: each chain continues on its own.
  for (size_t off = 0; off < data.size(); off += 8)
    for (Cipher& each : c)
      ASSERT_EQ(SSH_CRYPTO_OK, ssh_cipher_transform(each.c, data.data() + off, data.data() + off, 8));
  EXPECT_EQ(kSsh1Cipher, ToHex(data));
}

TEST(Ssh1TripleDes, OneShotTransformMatchesAndInverts) {
  std::vector<unsigned char> k = Hex(kSsh1Keys), data = Hex(kSsh1Plain);
  ASSERT_EQ(SSH_CRYPTO_OK, ssh1_3des_transform(k.data(), 24, true, data.data(), data.size()));
  EXPECT_EQ(kSsh1Cipher, ToHex(data));
  // No context is passed in, so getting the plaintext back also shows that this call did not
  // continue the chains of the one before.
  ASSERT_EQ(SSH_CRYPTO_OK, ssh1_3des_transform(k.data(), 24, false, data.data(), data.size()));
  EXPECT_EQ(kSsh1Plain, ToHex(data));
  // A 16-byte key uses k1 again as k3 (the key-file form).
  std::vector<unsigned char> k16(k.begin(), k.begin() + 16), k24 = k16, d16 = Hex(kSsh1Plain),
                                                             d24 = Hex(kSsh1Plain);
  // Builds k1, k2, k1 by hand: the 16 bytes plus the first 8 again make 24.
  k24.insert(k24.end(), k.begin(), k.begin() + 8);
  ASSERT_EQ(SSH_CRYPTO_OK, ssh1_3des_transform(k16.data(), 16, true, d16.data(), d16.size()));
  ASSERT_EQ(SSH_CRYPTO_OK, ssh1_3des_transform(k24.data(), 24, true, d24.data(), d24.size()));
  EXPECT_EQ(ToHex(d24), ToHex(d16));
  // Seven bytes are less than one DES block. d16 only serves as a buffer here; its contents no
  // longer matter.
  EXPECT_EQ(SSH_CRYPTO_BLOCK_SIZE_ERROR, ssh1_3des_transform(k.data(), 24, true, d16.data(), 7));
}

TEST(CipherErrors, RefusesShortKeysPartialBlocksAndUnknownNames) {
  unsigned char key[32] = {0};
  Cipher c;
  // One byte short of the 32 that AES-256 needs.
  EXPECT_EQ(SSH_CRYPTO_KEY_TOO_SHORT, ssh_cipher_allocate("aes256-cbc", key, 31, true, &c.c));
  // A refused call has to leave the handle null: c is used again below, and a context stored by a
  // failing call would be lost when the next one wrote over it.
  EXPECT_EQ(nullptr, c.c);
  // The key lengths here are ample, so the refusal comes from the name and not from the key.
  EXPECT_EQ(SSH_CRYPTO_UNSUPPORTED, ssh_cipher_allocate("twofish-cbc", key, 32, true, &c.c));
  EXPECT_EQ(SSH_CRYPTO_UNSUPPORTED, ssh_cipher_allocate("idea-cbc", key, 16, true, &c.c));
  EXPECT_EQ(SSH_CRYPTO_UNSUPPORTED, ssh_cipher_allocate("rot13", key, 16, true, &c.c));
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_cipher_allocate("aes128-cbc", key, 16, true, &c.c));
  unsigned char buf[17] = {0};
  // One full block and one byte over: the call reports the odd length instead of padding it.
  EXPECT_EQ(SSH_CRYPTO_BLOCK_SIZE_ERROR, ssh_cipher_transform(c.c, buf, buf, 17));
}

TEST(CipherErrors, NoneCopiesAndArcfourTakesAnyLength) {
  Cipher none, rc4;
  // "none" takes no key, so a null pointer with length 0 is accepted.
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_cipher_allocate("none", nullptr, 0, true, &none.c));
  unsigned char in[5] = {1, 2, 3, 4, 5}, out[5] = {0};
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_cipher_transform(none.c, out, in, 5));
  EXPECT_EQ(ToHex(in, 5), ToHex(out, 5));
  std::vector<unsigned char> key = Hex(VectorNamed("arcfour").key);
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_cipher_allocate("arcfour", key.data(), key.size(), true, &rc4.c));
  // Encrypting zeros yields the bare keystream, so five bytes must match the first five of the
  // arcfour row.
  unsigned char zeros[5] = {0};
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_cipher_transform(rc4.c, out, zeros, 5));
  EXPECT_EQ("9ac7cc9a60", ToHex(out, 5));
}

TEST(CipherNames, SupportedListsDropTwofishAndIdea) {
  EXPECT_EQ("aes128-ctr,aes192-ctr,aes256-ctr,"
            "aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc,blowfish-cbc,cast128-cbc,arcfour,des-cbc,none",
            TakeText(ssh_cipher_get_supported()));
  EXPECT_EQ("aes,aes128,aes192,aes256,3des,blowfish,cast,arcfour,des,none",
            TakeText(ssh_cipher_get_supported_short_form()));
  // Compared with SSH_CIPHER_DEFAULT_LIST, checked further down, this list lacks twofish, which
  // has an SSH name but is not supported.
  EXPECT_EQ("aes,3des,blowfish,cast,arcfour", TakeText(ssh_cipher_get_default_cipher_list()));
}

TEST(CipherNames, ShortNamesMapToSshNames) {
  // Mapping a name and supporting it are separate questions: "twofish" still maps to
  // "twofish-cbc", though ssh_cipher_supported turns it down below. "AES256" shows that case is
  // ignored, and a full SSH name maps to itself.
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"aes", "aes128-cbc"},     {"AES256", "aes256-cbc"},   {"3des", "3des-cbc"},
               {"blowfish", "blowfish-cbc"}, {"cast", "cast128-cbc"}, {"arcfour", "arcfour"},
               {"des", "des-cbc"},        {"3des-cbc", "3des-cbc"},   {"none", "none"},
               {"twofish", "twofish-cbc"}, {"rot13", nullptr}};
  for (const auto& c : cases) {
    const char* got = ssh_cipher_get_native_name(c.in);
    // STREQ accepts null pointers, so the rot13 case passes when both sides are null, and an
    // unexpected null is a failure rather than a crash.
    EXPECT_STREQ(c.out, got) << c.in;
  }
  EXPECT_TRUE(ssh_cipher_supported("des"));
  EXPECT_FALSE(ssh_cipher_supported("twofish"));
  EXPECT_FALSE(ssh_cipher_supported("idea-cfb"));
}

TEST(CipherNames, CanonicalizeKeepsOrderDropsUnknownAndDuplicates) {
  // Traced: 3des gives 3des-cbc; AES gives the three counter modes and aes128-cbc; twofish is
  // dropped; blowfish gives blowfish-cbc; the later aes128-cbc is already in the list; bogus is
  // dropped.
  EXPECT_EQ("3des-cbc,aes128-ctr,aes192-ctr,aes256-ctr,aes128-cbc,blowfish-cbc",
            TakeText(ssh_cipher_list_canonicalize("3des,AES,twofish,blowfish,aes128-cbc,bogus")));
  // When no name survives, the result is null, not an empty string. It is compared directly
  // because TakeText would turn null into "" and hide the difference.
  EXPECT_EQ(nullptr, ssh_cipher_list_canonicalize("twofish,idea,bogus"));
  // "aes" brings counter mode in its place, before its CBC form; the
  // key-size names stay CBC, and a counter-mode name stands for itself.
  struct {
    const char* setting;
    const char* offered;
  } cases[] = {
      {"aes", "aes128-ctr,aes192-ctr,aes256-ctr,aes128-cbc"},
      {"aes256,aes,3des", "aes256-cbc,aes128-ctr,aes192-ctr,aes256-ctr,aes128-cbc,3des-cbc"},
      {"aes192,aes", "aes192-cbc,aes128-ctr,aes192-ctr,aes256-ctr,aes128-cbc"},
      {"aes128,aes192,aes256", "aes128-cbc,aes192-cbc,aes256-cbc"},
      {"aes256-ctr,aes", "aes256-ctr,aes128-ctr,aes192-ctr,aes128-cbc"},
      {"blowfish,aes", "blowfish-cbc,aes128-ctr,aes192-ctr,aes256-ctr,aes128-cbc"},
  };
  // A name already placed keeps its place. For "aes256-ctr,aes" the first entry stays in front,
  // and expanding aes adds only aes128-ctr, aes192-ctr and aes128-cbc after it.
  for (const auto& c : cases)
    EXPECT_EQ(c.offered, TakeText(ssh_cipher_list_canonicalize(c.setting))) << c.setting;
  EXPECT_EQ(nullptr, ssh_cipher_list_canonicalize(""));
}

// The settings' default list keeps its text and names the table's ciphers.
TEST(CipherNames, DefaultListKeepsItsTextAndNamesTheTablesCiphers) {
  // The exact text is pinned, so changing the default setting means changing this line too.
  EXPECT_STREQ("aes,3des,blowfish,cast,twofish,arcfour", SSH_CIPHER_DEFAULT_LIST);
  // Only a known SSH name is asked for, not support, which is why twofish may stand in the list.
  for (const std::string& name : ssh_name_list_split(SSH_CIPHER_DEFAULT_LIST))
    EXPECT_NE(nullptr, ssh_cipher_get_native_name(name.c_str())) << name;
}

TEST(NameLists, IntersectionsAndExclusion) {
  // The connection's road: setting order, the library's spelling.
  EXPECT_EQ("3des,aes", TakeText(ssh_name_list_intersection("3DES,twofish,aes", "aes,3des,none")));
  // TakeText reads null as "", so this check and the last one in this test accept either a null or
  // an empty result.
  EXPECT_EQ("", TakeText(ssh_name_list_intersection("x,y", "a,b")));
  // The order is that of the first list, although the second puts 3des-cbc first, and the trailing
  // AES128-CBC adds no second entry.
  EXPECT_EQ("aes128-cbc,3des-cbc",
            TakeText(ssh_snlist_intersection("aes128-cbc,twofish-cbc,3des-cbc,AES128-CBC",
                                              "3des-cbc,aes128-cbc,arcfour")));
  // Every occurrence of the excluded name goes, not just the first.
  EXPECT_EQ("aes,3des", TakeText(ssh_cipher_list_exclude("aes,none,3des,none", "none")));
  // A null list counts as one without names.
  EXPECT_EQ("", TakeText(ssh_snlist_intersection(nullptr, "a")));
}

}  // namespace
