// Helpers for the Keys page's tests: a private agent environment with a
// real application object over a scripted user interface, and key pair
// files written by the client's key writer.
#pragma once

#include <sys/stat.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/core/agentapp.h"
#include "agent/core/agentkey.h"
#include "agent/core/agentsettings.h"
#include "agent/core/keystore.h"
#include "client/settings/sshkeyfile.h"
#include "platform/registry.h"
#include "pytra/pytra_testing.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/crypto/sshpkexport.h"
#include "tests/agent/ui/dlg_test_support.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/pytra/pytra_test_util.h"

namespace keystest {

// The agent passphrase of the stores the tests make.
inline const char kAgentPassphrase[] = "agent secret";

struct Prompt {
  std::string kind;  // "unlock", "new"
  std::string text;  // the reason or the explanation
};

// Answers message boxes as the dialogs' tests do (dlgtest::ScriptedUi) and
// the agent's passphrase prompts from a script, recording what the user saw.
class ScriptedUi : public dlgtest::ScriptedUi {
 public:
  std::deque<std::optional<std::string>> passphrases;  // nullopt: Cancel
  std::vector<Prompt> prompts;
  int refreshes = 0;

  bool PromptUnlock(const std::string& reason, std::string* passphrase) override {
    return Answer("unlock", reason, passphrase);
  }
  bool PromptNewPassphrase(const std::string& explanation, bool, const std::string&,
                           std::string* passphrase) override {
    return Answer("new", explanation, passphrase);
  }
  void RefreshMainWindow() override { ++refreshes; }

  std::vector<unsigned int> BoxIds() const {
    std::vector<unsigned int> ids;
    for (const dlgtest::Box& box : boxes) ids.push_back(box.id);
    return ids;
  }

 private:
  bool Answer(const char* kind, const std::string& text, std::string* passphrase) {
    prompts.push_back({kind, text});
    if (passphrases.empty()) return false;
    std::optional<std::string> answer = passphrases.front();
    passphrases.pop_front();
    if (!answer) return false;
    *passphrase = *answer;
    return true;
  }
};

// A private HOME, configuration and runtime folder and registry, and an
// application object over them whose store has kAgentPassphrase.
class AgentWorld {
 public:
  AgentWorld()
      : env_({{"HOME", Folder("home").c_str()},
              {"XDG_CONFIG_HOME", Folder("config").c_str()},
              {"XDG_RUNTIME_DIR", Folder("runtime").c_str()},
              {"SSHUSERDIR", Folder("sshuser").c_str()},
              {"LC_ALL", "C"}}) {
    platform::SetRegistryRoot(dir_.file("registry"));
    // The real verifier costs a quarter second per unlock.
    pytra_SetVerifierRoundsForTesting(1000);
    app_.reset(new CAgentApp(ui));
    app_->InitSettings();
    ui.passphrases = {std::string(kAgentPassphrase)};
    unlocked_ = app_->RequestUnlock("-", false);
    ui.prompts.clear();
    ui.log.clear();
  }
  ~AgentWorld() {
    app_.reset();
    pytra_SetVerifierRoundsForTesting(0);
    platform::SetRegistryRoot("");
  }

  CAgentApp& app() { return *app_; }
  CKeyStore& store() { return app_->Store(); }
  bool unlocked() const { return unlocked_; }
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string home() const { return dir_.file("home"); }
  // True when the event log has an entry of `level` with `text`.
  bool Logged(int level, const std::string& text) const {
    for (const auto& entry : ui.log)
      if (entry.level == level && entry.text == text) return true;
    return false;
  }

  ScriptedUi ui;

 private:
  std::string Folder(const std::string& name) {
    std::string path = dir_.file(name);
    mkdir(path.c_str(), 0700);
    return path;
  }

  kvtest::TempDir dir_;
  kvtest::EnvScope env_;
  std::unique_ptr<CAgentApp> app_;
  bool unlocked_ = false;
};

struct LibPrivateFree {
  void operator()(SshPrivateKeyRec* k) const { ssh_private_key_free(k); }
};
struct LibPublicFree {
  void operator()(SshPublicKeyRec* k) const { ssh_public_key_free(k); }
};
struct UserFree {
  void operator()(SshUserRec* u) const { ssh_user_free(u, false); }
};
using LibPrivate = std::unique_ptr<SshPrivateKeyRec, LibPrivateFree>;
using LibPublic = std::unique_ptr<SshPublicKeyRec, LibPublicFree>;

// The SSH library's key of a crypto-module key, through its PKCS #8 body.
inline LibPrivate LibraryKey(PytraPrivateKey handle) {
  std::vector<unsigned char> p8 = pytratest::PrivateBlob(handle, "");
  SshPrivateKey key = nullptr;
  ssh_private_key_import(p8.data(), p8.size(), nullptr, 0, &key);
  return LibPrivate(key);
}

// The public key blob of a crypto-module key as the agent stores it.
inline std::vector<unsigned char> AgentBlob(PytraPrivateKey handle) {
  return pytratest::PublicBlob(handle);
}

// Writes a key pair as the client does: `public_path` and `private_path`,
// the private file under `passphrase` ("" too), both with `comment`.
inline bool WriteClientKeyPair(PytraPrivateKey handle, const std::string& public_path,
                               const std::string& private_path, const std::string& passphrase,
                               const std::string& comment) {
  std::unique_ptr<SshUserRec, UserFree> user(ssh_user_initialize("keys", false));
  LibPrivate key = LibraryKey(handle);
  if (!key) return false;
  LibPublic pub(ssh_private_key_derive_public_key(key.get()));
  return ssh_pubkey_write(user.get(), public_path.c_str(), comment.c_str(), pub.get(), 0) == 0 &&
         ssh_privkey_write(user.get(), private_path.c_str(), passphrase.c_str(), comment.c_str(),
                           key.get(), 0) == 0;
}

inline int FileMode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

}  // namespace keystest
