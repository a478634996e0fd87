// Fuzz target for the server's messages to the client's authentication
// methods: the real password, publickey and keyboard-interactive methods
// of the client, with scripted prompts, two key files (one under a
// passphrase, asked for with wrong, right, empty and cancelled answers in
// turn) and one key of the external-key layer, under the library's
// authentication layer.  Input: frames of
// [ignored byte][uint16 length][bytes], each one SSH message as the
// transport passes it up (failures naming methods, password change
// requests, information requests, PK_OK, banners, success).  Every
// information response the client sends carries one well-formed answer
// per count it states.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/session/sshauthkbdint.h"
#include "client/session/sshauthpassword.h"
#include "client/session/sshauthprompt.h"
#include "client/session/sshauthpubkey.h"
#include "client/session/sshreports.h"
#include "client/settings/sshkeyfile.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshkeyblob.h"
#include "qsh32/crypto/sshpk.h"
#include "qsh32/crypto/sshpkexport.h"
#include "qsh32/net/sshpacketwrapper.h"
#include "qsh32/ssh2/sshauth.h"
#include "qsh32/ssh2/sshcross.h"
#include "qsh32/util/sshencode.h"
#include "tests/fuzz/fuzz_loop.h"
#include "tests/fuzz/fuzz_scratch.h"
#include "tests/fuzz/ssh2_fuzz_frames.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Answers every prompt; every third password change is retyped wrong.
class Prompter : public SshAuthPrompter {
 public:
  bool AskPassword(const std::string&, std::string* password) override {
    *password = "pw";
    return ++asked_ % 5 != 0;
  }
  bool AskPasswordChange(const std::string&, std::string* old_password,
                         std::string* new_password, std::string* retyped) override {
    *old_password = "pw";
    *new_password = "new";
    *retyped = ++changes_ % 3 == 0 ? "other" : "new";
    return true;
  }
  void ShowPasswordMismatch() override {}
  bool AskKbdInteractive(const std::string&, const std::string&,
                         const std::vector<SshAuthKbdPrompt>& prompts,
                         std::vector<std::string>* answers) override {
    // Sometimes fewer answers than prompts, as a small dialog gives.
    answers->assign(prompts.size() > 2 ? 2 : prompts.size(), "a");
    return ++asked_ % 7 != 0;
  }

 private:
  int asked_ = 0;
  int changes_ = 0;
};

// One RSA key, made once per run.
class OneKey : public SshExternalKeyProvider {
 public:
  OneKey() {
    ssh_private_key_generate(&private_,
                             "if-modn{sign{rsa-pkcs1-sha1,rsa-pkcs1-md5,rsa-pkcs1-none},"
                             "encrypt{rsa-pkcs1v2-oaep,rsa-pkcs1-none,rsa-none-none}}",
                             SSH_PKF_SIZE, 1024u, SSH_PKF_END);
    public_ = ssh_private_key_derive_public_key(private_);
  }
  bool WaitingForKeys() override { return false; }
  bool GetKeyPair(unsigned int index, SshPublicKey* public_key,
                  SshPrivateKey* private_key) override {
    if (index > 0 || !private_) return false;
    *public_key = public_;
    *private_key = private_;
    return true;
  }
  bool GetCertificate(unsigned int, std::string*, SshPrivateKey*, std::string*) override {
    return false;
  }
  std::string KeyPathOf(SshPrivateKey) override { return "fuzz-key"; }
  bool IsAgentKeyPath(const std::string&) override { return false; }
  std::string LabelOf(SshPrivateKey) override { return ""; }
  bool PrivateKeyAvailable(const std::string&) override { return true; }

 private:
  SshPrivateKey private_ = nullptr;
  SshPublicKey public_ = nullptr;
};

// The key files of the identity list, written once per run into the
// run's scratch folder and removed at exit: a plain key and one under
// kPassphrase.  The locked body is PBES2 as the program writes it, with
// one PBKDF2 round instead of its ten thousand, so that every passphrase
// tried costs little.
constexpr char kPassphrase[] = "file secret";

// The key's PKCS #8 body, plain or (passphrase given) under PBES2 with
// one round; empty on failure.
Bytes KeyBody(SshPrivateKey key, const char* passphrase) {
  unsigned char* plain = nullptr;
  size_t plain_len = 0;
  Bytes body;
  if (ssh_private_key_export(key, "none", nullptr, 0, &plain, &plain_len) != SSH_CRYPTO_OK)
    return body;
  if (!passphrase) {
    body.assign(plain, plain + plain_len);
  } else {
    const unsigned char* p = plain;
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(plain_len));
    X509_SIG* sealed = info ? PKCS8_encrypt(-1, EVP_des_ede3_cbc(), passphrase,
                                            static_cast<int>(strlen(passphrase)), nullptr, 0, 1,
                                            info)
                            : nullptr;
    unsigned char* der = nullptr;
    int der_len = sealed ? i2d_X509_SIG(sealed, &der) : 0;
    if (der_len > 0) body.assign(der, der + der_len);
    OPENSSL_free(der);
    X509_SIG_free(sealed);
    PKCS8_PRIV_KEY_INFO_free(info);
  }
  ssh_memzero(plain, plain_len);
  ssh_xfree(plain);
  return body;
}

class KeyFiles {
 public:
  KeyFiles() {
    SshPrivateKey key = nullptr;
    ssh_private_key_generate(&key, "if-modn{sign{rsa-pkcs1-sha1,rsa-pkcs1-md5}}", SSH_PKF_SIZE,
                             1024u, SSH_PKF_END);
    SshPublicKey pub = ssh_private_key_derive_public_key(key);
    const std::string& dir = fuzzscratch::Dir("auth");
    paths_ = {dir + "/plain", dir + "/locked"};
    const char* passphrases[] = {nullptr, kPassphrase};
    for (size_t i = 0; i < paths_.size(); i++) {
      Bytes body = KeyBody(key, passphrases[i]);
      ssh_key_blob_write(nullptr, paths_[i].c_str(), 0600,
                         passphrases[i] ? SSH_KEY_MAGIC_PRIVATE_ENCRYPTED : SSH_KEY_MAGIC_PRIVATE,
                         "fuzz", body.data(), body.size(), 0);
      ssh_pubkey_write(nullptr, (paths_[i] + ".pub").c_str(), "fuzz", pub, 0);
    }
    ssh_public_key_free(pub);
    ssh_private_key_free(key);
    atexit([] { Remove(); });
  }
  // A fresh list for the method (it frees it).
  UserKeyFileEntry* List() const {
    auto* list = static_cast<UserKeyFileEntry*>(
        ssh_xcalloc(paths_.size() + 1, sizeof(UserKeyFileEntry)));
    for (size_t i = 0; i < paths_.size(); i++) list[i].path = ssh_xstrdup(paths_[i].c_str());
    return list;
  }

 private:
  static void Remove() {
    const std::string& dir = fuzzscratch::Dir("auth");
    for (const char* name : {"plain", "plain.pub", "locked", "locked.pub"})
      unlink((dir + "/" + name).c_str());
  }
  std::vector<std::string> paths_;
};

struct Client {
  Prompter prompter;
  SshAuthClientContext auth;
  SshAuthPubKeyClient pubkey;
  const KeyFiles* files = nullptr;
  int passphrases_asked = 0;
};

UserKeyFileEntry* ListKeyFiles(void* client) { return static_cast<Client*>(client)->files->List(); }

// Wrong, right, empty (the key is skipped) and cancelled, in turn.
void AskPassphrase(const char*, const char*, char** out, void* client) {
  switch (static_cast<Client*>(client)->passphrases_asked++ % 4) {
    case 0: *out = ssh_xstrdup("wrong"); break;
    case 1: *out = ssh_xstrdup(kPassphrase); break;
    case 2: *out = ssh_xstrdup(""); break;
    default: *out = nullptr; break;
  }
}

// The identity list's key files, then the external keys.
int KeyFilesThenExternalKeys(int index, void*) {
  static const int kSources[] = {1, 4};
  return index < 2 ? kSources[index] : -1;
}

void PublicKeyEntry(AuthMethodOp op, const char* user, unsigned int reply_type, SshBuffer reply,
                    const unsigned char* session_id, size_t session_id_len, void** state_slot,
                    SshAuthCompletionProc completion, void* completion_ctx, void* client) {
  ssh_client_auth_pubkey(op, user, reply_type, reply, session_id, session_id_len, state_slot,
                         completion, completion_ctx, &static_cast<Client*>(client)->pubkey);
}

void PasswordEntry(AuthMethodOp op, const char* user, unsigned int reply_type, SshBuffer reply,
                   const unsigned char* session_id, size_t session_id_len, void** state_slot,
                   SshAuthCompletionProc completion, void* completion_ctx, void* client) {
  ssh_client_auth_password(op, user, reply_type, reply, session_id, session_id_len, state_slot,
                           completion, completion_ctx, &static_cast<Client*>(client)->auth);
}

void KbdEntry(AuthMethodOp op, const char* user, unsigned int reply_type, SshBuffer reply,
              const unsigned char* session_id, size_t session_id_len, void** state_slot,
              SshAuthCompletionProc completion, void* completion_ctx, void* client) {
  ssh_client_auth_kbd_interactive(op, user, reply_type, reply, session_id, session_id_len,
                                  state_slot, completion, completion_ctx,
                                  &static_cast<Client*>(client)->auth);
}

void Release(AuthMethodEntry*, void*) {}

// What the client sends down: information responses are checked.
void Sent(unsigned int type, const unsigned char* data, size_t len, void*) {
  if (type != SSH_CROSS_PACKET || len < 1 || data[0] != SSH_MSG_USERAUTH_INFO_RESPONSE) return;
  uint32_t count = 0;
  size_t used = ssh_decode_array(data + 1, len - 1, SSH_FORMAT_UINT32, &count, SSH_FORMAT_END);
  if (used != 4 || count > 1000) abort();
  size_t pos = 1 + used;
  for (uint32_t i = 0; i < count; i++) {
    const unsigned char* text;
    size_t text_len;
    size_t n = ssh_decode_array(data + pos, len - pos, SSH_FORMAT_UINT32_STR_NOCOPY, &text,
                                &text_len, SSH_FORMAT_END);
    if (n == 0) abort();
    pos += n;
  }
  if (pos != len) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static OneKey key;
  static KeyFiles files;
  static AuthMethodEntry methods[] = {{"publickey", PublicKeyEntry},
                                      {"keyboard-interactive", KbdEntry},
                                      {"password", PasswordEntry},
                                      {nullptr, nullptr}};
  ssh_event_loop_initialize();
  Client client;
  client.auth.prompter = &client.prompter;
  client.pubkey.ek_handle = &key;
  client.pubkey.get_pub_key_method = KeyFilesThenExternalKeys;
  client.pubkey.list_key_files = ListKeyFiles;
  client.pubkey.ask_passphrase = AskPassphrase;
  client.files = &files;
  client.pubkey.callback_context = &client;
  SshStream below, ours;
  ssh_stream_pair_create(&below, &ours);
  SshStream above = ssh_auth_client_wrap(below, "user", "ssh-connection", methods, &client,
                                         nullptr, nullptr, Release, nullptr);
  SshPacketWrapper peer = ssh_packet_wrap(ours, Sent, nullptr, nullptr, nullptr);
  ssh_packet_wrapper_can_receive(peer, true);
  static const unsigned char kSessionId[] = {0, 0, 0, 2, 'i', 'd'};
  ssh_packet_wrapper_send(peer, SSH_CROSS_SESSION_ID, kSessionId, sizeof kSessionId);
  static const unsigned char kService[] = {0, 0, 0, 12, 's', 's', 'h', '-', 'u', 's',
                                           'e', 'r', 'a', 'u', 't', 'h'};
  ssh_packet_wrapper_send(peer, SSH_CROSS_SERVICE_ACCEPT, kService, sizeof kService);
  fuzzloop::Drain();
  // One frame at a time, so that each reply meets the method it answers.
  while (size >= 3) {
    size_t len = static_cast<size_t>(data[1]) << 8 | data[2];
    if (len > size - 3) len = size - 3;
    ssh2fuzz::FeedFrames(peer, data, 3 + len, true);
    fuzzloop::Drain();
    data += 3 + len;
    size -= 3 + len;
  }
  ssh_stream_destroy(above);
  fuzzloop::Drain();
  ssh_packet_wrapper_destroy(peer);
  fuzzloop::Drain();
  ssh_event_loop_uninitialize();
  return 0;
}
