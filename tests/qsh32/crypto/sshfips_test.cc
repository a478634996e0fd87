// The FIPS policy switch: which algorithms remain while it is on, what the
// lists then hold, and which key operations are refused.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "qsh32/crypto/sshcipher.h"
#include "qsh32/crypto/sshhash.h"
#include "qsh32/crypto/sshmac.h"
#include "qsh32/crypto/sshpkexport.h"
#include "qsh32/crypto/sshssh1key.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "tests/qsh32/crypto/openssl_util.h"

namespace {

using namespace cryptotest;

enum class Kind { kCipher, kMac, kHash };

struct PolicyRow {
  Kind kind;
  const char* name;
  bool in_fips;
};

const PolicyRow kPolicy[] = {
    {Kind::kCipher, "aes128-cbc", true},   {Kind::kCipher, "aes192-cbc", true},
    {Kind::kCipher, "aes256-cbc", true},   {Kind::kCipher, "3des-cbc", true},
    {Kind::kCipher, "blowfish-cbc", false}, {Kind::kCipher, "cast128-cbc", false},
    {Kind::kCipher, "arcfour", false},     {Kind::kCipher, "des-cbc", false},
    {Kind::kMac, "hmac-sha1", true},       {Kind::kMac, "hmac-sha1-96", true},
    {Kind::kMac, "hmac-md5", false},       {Kind::kMac, "hmac-md5-96", false},
    {Kind::kHash, "sha1", true},           {Kind::kHash, "sha256", true},
    {Kind::kHash, "md5", false},
};

// Test names show the case, not its bytes.
void PrintTo(const PolicyRow& v, std::ostream* os) { *os << v.name; }

bool Supported(const PolicyRow& r) {
  switch (r.kind) {
    case Kind::kCipher:
      return ssh_cipher_supported(r.name);
    case Kind::kMac:
      return ssh_mac_supported(r.name);
    case Kind::kHash:
      return ssh_hash_supported(r.name);
  }
  return false;
}

SshCryptoStatus Allocate(const PolicyRow& r) {
  unsigned char key[64] = {1};
  SshCryptoStatus st = SSH_CRYPTO_UNSUPPORTED;
  switch (r.kind) {
    case Kind::kCipher: {
      SshCipher c = nullptr;
      st = ssh_cipher_allocate(r.name, key, sizeof key, true, &c);
      ssh_cipher_free(c);
      break;
    }
    case Kind::kMac: {
      SshMac m = nullptr;
      st = ssh_mac_allocate(r.name, key, sizeof key, &m);
      ssh_mac_free(m);
      break;
    }
    case Kind::kHash: {
      SshHash h = nullptr;
      st = ssh_hash_allocate(r.name, &h);
      ssh_hash_free(h);
      break;
    }
  }
  return st;
}

class FipsPolicy : public ::testing::TestWithParam<PolicyRow> {};

TEST_P(FipsPolicy, AlgorithmFollowsTheSwitch) {
  const PolicyRow& r = GetParam();
  {
    FipsScope off(false);
    EXPECT_TRUE(Supported(r));
    EXPECT_EQ(SSH_CRYPTO_OK, Allocate(r));
  }
  FipsScope on(true);
  EXPECT_EQ(r.in_fips, Supported(r));
  EXPECT_EQ(r.in_fips ? SSH_CRYPTO_OK : SSH_CRYPTO_REFUSED_BY_POLICY, Allocate(r));
}

INSTANTIATE_TEST_SUITE_P(Table, FipsPolicy, ::testing::ValuesIn(kPolicy),
                         [](const ::testing::TestParamInfo<PolicyRow>& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

TEST(FipsLists, ListsFollowTheSwitchAtOnce) {
  FipsScope on(true);
  EXPECT_EQ("aes128-ctr,aes192-ctr,aes256-ctr,aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc,none",
            TakeText(ssh_cipher_get_supported()));
  EXPECT_EQ("aes,aes128,aes192,aes256,3des,none",
            TakeText(ssh_cipher_get_supported_short_form()));
  EXPECT_EQ("aes,3des", TakeText(ssh_cipher_get_default_cipher_list()));
  EXPECT_EQ("hmac-sha1,hmac-sha1-96,none", TakeText(ssh_mac_get_supported()));
  EXPECT_EQ("3des-cbc", TakeText(ssh_cipher_list_canonicalize("blowfish,3des,arcfour")));
  EXPECT_EQ(nullptr, ssh_hash_list_canonicalize("hmac-md5"));
  EXPECT_NE(std::string::npos, TakeText(ssh_pytra_get_module_info_string()).find("FIPS mode: on"));
  ssh_pytra_set_fips_mode(0);
  EXPECT_EQ("hmac-md5,hmac-sha1", TakeText(ssh_hash_list_canonicalize("hmac-md5,hmac-sha1")));
  EXPECT_NE(std::string::npos, TakeText(ssh_pytra_get_module_info_string()).find("FIPS mode: off"));
}

TEST(FipsKeys, Md5SignaturesAndTheOldKeyFormatAreRefused) {
  PrivateKey md5key;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_copy(SharedRsaKey(), md5key.out()));
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_compat_rsa_private_key_change_scheme(md5key.key, 0));
  unsigned char* p8 = nullptr;
  size_t p8_len = 0;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_export(SharedRsaKey(), "none", nullptr, 0, &p8, &p8_len));
  std::vector<unsigned char> plain8 = Take(p8, p8_len);
  std::vector<unsigned char> old_plain = OldPlainFromPkcs8(plain8);
  std::vector<unsigned char> old_enc = OldEncryptedFromPkcs8(plain8, "pw");

  FipsScope on(true);
  unsigned char* sig = nullptr;
  size_t sig_len = 0;
  EXPECT_EQ(SSH_CRYPTO_REFUSED_BY_POLICY, ssh_private_key_sign(md5key.key, plain8.data(), 10, &sig, &sig_len));
  EXPECT_EQ(SSH_CRYPTO_REFUSED_BY_POLICY, ssh_compat_rsa_private_key_change_scheme(md5key.key, 0));
  EXPECT_EQ(SSH_CRYPTO_OK, ssh_compat_rsa_private_key_change_scheme(md5key.key, 1));
  for (const auto* body : {&old_plain, &old_enc}) {
    PrivateKey key;
    int format = 0;
    EXPECT_EQ(SSH_CRYPTO_REFUSED_BY_POLICY, ssh_pytra_private_key_import_with_passphrase(
                                                body->data(), body->size(), "pw", key.out(), &format));
    EXPECT_EQ(SSH_PK_FORMAT_OLD, format);  // still told, so the conversion can be offered
  }
  PrivateKey key;
  int format = 0;
  EXPECT_EQ(SSH_CRYPTO_OK, ssh_pytra_private_key_import_with_passphrase(
                               plain8.data(), plain8.size(), "", key.out(), &format));
  EXPECT_EQ(SSH_PK_FORMAT_PKCS8, format);
  // SSH-1 key files under a passphrase need MD5 and DES.
  unsigned char* file = nullptr;
  size_t file_len = 0;
  {
    FipsScope off(false);
    ASSERT_EQ(SSH_CRYPTO_OK, ssh1_encode_privkeyblob(SharedRsaKey(), "pw", "c", &file, &file_len));
  }
  std::vector<unsigned char> ssh1 = Take(file, file_len);
  EXPECT_EQ(SSH_CRYPTO_REFUSED_BY_POLICY,
            ssh1_decode_privkeyblob(ssh1.data(), ssh1.size(), "pw", nullptr, key.out()));
}

}  // namespace
