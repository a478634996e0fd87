// The public-key method's connection side for tests: key files written by
// our key writer, an identity list, scripted passphrase answers and a
// recorder of the error boxes, all behind the method's client record.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/session/sshauthpubkey.h"
#include "client/settings/sshkeyfile.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpkblob.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "tests/qsh32/ssh2/ssh2_test_methods.h"

namespace pubkeytest {

using ssh2test::BlobOf;

// A second RSA key beside the shared one, made once per test program.
inline SshPrivateKey SecondRsaKey() {
  static SshPrivateKey key = [] {
    SshPrivateKey k = nullptr;
    ssh_private_key_generate(&k, cryptotest::kRsaType, SSH_PKF_SIZE, 2048u, SSH_PKF_END);
    return k;
  }();
  return key;
}

// Writes path (private, under passphrase) and path.pub with our writer.
inline void WriteKeyPair(SshUser user, const std::string& path, SshPrivateKey key,
                         const char* passphrase, const char* comment) {
  ASSERT_EQ(0, ssh_privkey_write(user, path.c_str(), passphrase, comment, key, 0));
  SshPublicKey pub = ssh_private_key_derive_public_key(key);
  ASSERT_EQ(0, ssh_pubkey_write(user, (path + ".pub").c_str(), comment, pub, 0));
  ssh_public_key_free(pub);
}

// The client record with scripted callbacks.
class ScriptedPubKeyClient {
 public:
  ScriptedPubKeyClient() {
    client.callback_context = this;
    client.get_pub_key_method = [](int index, void* ctx) {
      const std::string& digits = Self(ctx)->methods;
      return index < static_cast<int>(digits.size()) ? digits[index] - '0' : -1;
    };
    client.list_key_files = [](void* ctx) -> UserKeyFileEntry* {
      ScriptedPubKeyClient* self = Self(ctx);
      self->lists++;
      if (self->key_files.empty()) return nullptr;
      UserKeyFileEntry* list = static_cast<UserKeyFileEntry*>(
          ssh_xcalloc(self->key_files.size() + 1, sizeof(UserKeyFileEntry)));
      for (size_t i = 0; i < self->key_files.size(); ++i) {
        list[i].path = ssh_xstrdup(self->key_files[i].first.c_str());
        list[i].kind = self->key_files[i].second;
      }
      return list;
    };
    client.ask_passphrase = [](const char* path, const char* comment, char** out, void* ctx) {
      ScriptedPubKeyClient* self = Self(ctx);
      self->asked.emplace_back(path, comment);
      if (self->during_prompt) self->during_prompt();
      *out = nullptr;
      size_t n = self->asked.size();
      if (n <= self->answers.size() && self->answers[n - 1])
        *out = ssh_xstrdup(self->answers[n - 1]->c_str());
    };
    client.show_public_key_error = [](int code, const char* name, void* ctx) {
      Self(ctx)->errors.emplace_back(code, name);
    };
    client.set_report_errors = [this](int on) { report_errors.push_back(on); };
  }
  ScriptedPubKeyClient(const ScriptedPubKeyClient&) = delete;
  ScriptedPubKeyClient& operator=(const ScriptedPubKeyClient&) = delete;

  SshAuthPubKeyClient client;
  std::string methods = "0213456";
  std::vector<std::pair<std::string, int>> key_files;
  // One answer per prompt; nullopt (or none left) cancels.
  std::vector<std::optional<std::string>> answers;
  std::function<void()> during_prompt;

  std::vector<std::pair<std::string, std::string>> asked;  // path, comment
  std::vector<std::pair<int, std::string>> errors;         // code, name
  std::vector<int> report_errors;
  int lists = 0;

 private:
  static ScriptedPubKeyClient* Self(void* ctx) { return static_cast<ScriptedPubKeyClient*>(ctx); }
};

}  // namespace pubkeytest
