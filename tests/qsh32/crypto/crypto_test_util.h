// Small helpers for the crypto tests: hex strings, owners for the library's
// records, and the policy switch restored after a test.
#pragma once

#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcrypto.h"
#include "qsh32/crypto/sshpk.h"
#include "qsh32/util/sshbase64.h"
#include "tests/qsh32/util/util_test_support.h"

namespace cryptotest {

inline std::vector<unsigned char> Hex(const std::string& hex) {
  std::vector<unsigned char> out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

using utiltest::ToHex;

inline std::string ToHex(const std::vector<unsigned char>& v) { return ToHex(v.data(), v.size()); }

inline std::vector<unsigned char> Bytes(const std::string& s) {
  return std::vector<unsigned char>(s.begin(), s.end());
}

// Takes over a heap buffer of the library and frees it.
inline std::vector<unsigned char> Take(unsigned char* p, size_t n) {
  std::vector<unsigned char> v(p, p + n);
  ssh_xfree(p);
  return v;
}

inline std::string TakeText(char* p) {
  std::string s = p ? p : "";
  ssh_xfree(p);
  return s;
}

inline std::string Base64Of(const std::string& bytes) {
  return TakeText(
      ssh_buf_to_base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

struct PrivateKey {
  SshPrivateKey key = nullptr;
  PrivateKey() = default;
  explicit PrivateKey(SshPrivateKey k) : key(k) {}
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;
  ~PrivateKey() { ssh_private_key_free(key); }
  SshPrivateKey* out() {
    ssh_private_key_free(key);
    key = nullptr;
    return &key;
  }
};

struct PublicKey {
  SshPublicKey key = nullptr;
  PublicKey() = default;
  explicit PublicKey(SshPublicKey k) : key(k) {}
  PublicKey(const PublicKey&) = delete;
  PublicKey& operator=(const PublicKey&) = delete;
  ~PublicKey() { ssh_public_key_free(key); }
  SshPublicKey* out() {
    ssh_public_key_free(key);
    key = nullptr;
    return &key;
  }
};

// Turns the policy switch on for a scope.
class FipsScope {
 public:
  explicit FipsScope(bool on) : old_(ssh_pytra_get_fips_mode()) { ssh_pytra_set_fips_mode(on); }
  ~FipsScope() { ssh_pytra_set_fips_mode(old_); }

 private:
  int old_;
};

constexpr char kRsaType[] =
    "if-modn{sign{rsa-pkcs1-sha1,rsa-pkcs1-md5,rsa-pkcs1-none},"
    "encrypt{rsa-pkcs1v2-oaep,rsa-pkcs1-none,rsa-none-none}}";
constexpr char kDsaType[] = "dl-modp{sign{dsa-nist-sha1},dh{plain}}";

// Keys made once per test program (generation takes a while); owned by
// the program for its whole run.
inline SshPrivateKey SharedRsaKey() {
  static SshPrivateKey key = [] {
    SshPrivateKey k = nullptr;
    ssh_private_key_generate(&k, kRsaType, SSH_PKF_SIZE, 1024u, SSH_PKF_END);
    return k;
  }();
  return key;
}

inline SshPrivateKey SharedDsaKey() {
  static SshPrivateKey key = [] {
    SshPrivateKey k = nullptr;
    ssh_private_key_generate(&k, kDsaType, SSH_PKF_SIZE, 1024u, SSH_PKF_END);
    return k;
  }();
  return key;
}

}  // namespace cryptotest
