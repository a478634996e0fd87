// Helpers for tests of the agent's private-key operations: a recorder of
// what an operation asks of the application, key pairs stored under an
// agent passphrase, and PKCS #1 v1.5 encryption done by OpenSSL.
#pragma once

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/core/agentkey.h"
#include "agent/core/agentservices.h"
#include "agent/core/agentsettings.h"
#include "tests/pytra/pytra_test_util.h"

namespace agentkeytest {

// Records log lines and confirmations; answers confirmations as told.
class RecordingServices : public AgentServices {
 public:
  RecordingServices() { RegisterAgentSettings(&settings_); }

  void LogEvent(int level, const std::string& text, const AgentSourceChain*) override {
    logs.push_back(std::to_string(level) + ":" + text);
  }
  CAgentSettings& Settings() override { return settings_; }
  bool ConfirmPrivateKeyOp(const CAgentKey& key, const std::string& operation,
                           const std::string& source) override {
    confirmations.push_back(key.GetName() + "|" + operation + "|" + source);
    return allow;
  }
  void NotifyStoreChanged(int) override {}
  int MessageBoxText(const std::string&, unsigned) override { return kAgentIdOk; }
  int MessageBoxId(unsigned int, unsigned) override { return kAgentIdOk; }
  bool RequestUnlock(const std::string&, bool) override { return true; }

  bool allow = true;
  std::vector<std::string> logs;
  std::vector<std::string> confirmations;

 private:
  CAgentSettings settings_;
};

// A key pair stored under the agent passphrase.
struct StoredPair {
  CAgentKey key;
  std::unique_ptr<CAgentPrivateKey> priv;
  PytraPrivateKey handle = nullptr;  // not owned

  StoredPair(PytraPrivateKey h, const std::string& name, const std::string& passphrase)
      : handle(h) {
    std::vector<unsigned char> pub = pytratest::PublicBlob(h);
    key.SetBlob(pub.data(), pub.size());
    key.SetName(name);
    key.SetComment(name + " comment");
    priv.reset(new CAgentPrivateKey(&key));
    priv->SetFromHandle(h, passphrase);
  }
};

// The OpenSSL key of a module handle (freed by the caller).
inline EVP_PKEY* OpenSslKey(PytraPrivateKey handle) {
  std::vector<unsigned char> p8 = pytratest::PrivateBlob(handle, "");
  const unsigned char* p = p8.data();
  return d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(p8.size()));
}

// PKCS #1 v1.5 encryption with the key's public half.
inline std::vector<unsigned char> Encrypt(PytraPrivateKey handle,
                                          const std::vector<unsigned char>& plain) {
  EVP_PKEY* pkey = OpenSslKey(handle);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  std::vector<unsigned char> out(1024);
  size_t len = out.size();
  bool ok = ctx && EVP_PKEY_encrypt_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_encrypt(ctx, out.data(), &len, plain.data(), plain.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  out.resize(ok ? len : 0);
  return out;
}

inline std::vector<unsigned char> Md5(const std::vector<unsigned char>& data) {
  std::vector<unsigned char> d(16);
  pytra_HashOfBuffer(PYTRA_HASH_MD5, data.data(), data.size(), d.data(), 0);
  return d;
}

inline std::vector<unsigned char> Sha1(const std::vector<unsigned char>& data) {
  std::vector<unsigned char> d(20);
  pytra_HashOfBuffer(PYTRA_HASH_SHA1, data.data(), data.size(), d.data(), 0);
  return d;
}

}  // namespace agentkeytest
