// The agent's external-key provider: a key list refreshed when the agent
// signals a change, and signatures asked of the agent, each over its own
// connection through the agent transport (version request first).
#include "qsh32/agent/sshagentkeys.h"

#include <gio/gio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/msgwindow.h"
#include "platform/pathutil.h"
#include "qsh32/agent/sshagentconnect.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/crypto/sshhash.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/net/sshpacketwrapper.h"
#include "qsh32/util/sshencode.h"
#include "qsh32/util/sshwire.h"

#define SSH_DEBUG_MODULE "SshAgentKeys"

namespace {

const char kClientName[] = "Kelvarin SSH Windows Client 5.4 Build 34";
const char kTriggerFile[] = KV_AGENT_TRIGGER_FILE;
const long kRequestSeconds = 30;

enum : unsigned int {
  kVersionRequest = 1,
  kFailure = 102,
  kVersionResponse = 103,
  kKeyList = 104,
  kOpComplete = 105,
  kListKeys = 204,
  kPrivateKeyOp = 205
};

class AgentKeys;

// One exchange with the agent: connect, version, then one request.  It
// outlives its provider when the provider goes first (the transport's
// answer still arrives): `owner` is then NULL and the answer is dropped.
struct Exchange {
  AgentKeys* owner = nullptr;
  SshPacketWrapper packets = nullptr;
  bool versioned = false;
  unsigned int request = 0;  // kListKeys or kPrivateKeyOp
  std::string payload;       // the request's payload
  // A signature's caller.
  SshPrivateKeySignCB sign_done = nullptr;
  void* sign_context = nullptr;
  SshOperationHandle handle = nullptr;

  ~Exchange() {
    if (!payload.empty()) ssh_memzero(&payload[0], payload.size());
  }
};

struct Key {
  std::string blob;
  std::string comment;
  std::string path;
  bool rsa = false;
  unsigned int bits = 0;  // the modulus's (RSA) or p's (DSA)
  bool present = true;
  SshPublicKey public_key = nullptr;
  SshPrivateKey handle = nullptr;
  ~Key() {
    if (public_key) ssh_public_key_free(public_key);
    if (handle) ssh_private_key_free(handle);
  }
};

// The smallest RSA modulus that holds a PKCS #1 v1.5 signature over
// SHA-512: its 83-byte DigestInfo and 11 bytes of padding.
const unsigned int kMinRsaSha2Bits = (83 + 11) * 8;

// The agent's operation for the signature scheme selected on an RSA key:
// SHA-1 unless SHA-2 or MD5 was selected.
const char* RsaOperation(SshPrivateKey key) {
  static const struct {
    const char* scheme;
    const char* operation;
  } kOperations[] = {{"rsa-pkcs1-sha512", "hash-and-sign[pkcs1,sha512]"},
                     {"rsa-pkcs1-sha256", "hash-and-sign[pkcs1,sha256]"},
                     {"rsa-pkcs1-md5", "hash-and-sign[pkcs1,md5]"}};
  const char* scheme = nullptr;
  ssh_private_key_get_info(key, SSH_PKF_SIGN, &scheme, SSH_PKF_END);
  for (const auto& o : kOperations)
    if (scheme && strcmp(scheme, o.scheme) == 0) return o.operation;
  return "hash-and-sign[pkcs1,sha1]";
}

std::string Sha1Hex(const std::string& blob) {
  unsigned char digest[20];
  if (ssh_hash_of_buffer("sha1", blob.data(), blob.size(), digest) != SSH_CRYPTO_OK) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : digest) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

void ExchangeConnected(SshStream stream, void* context);
void ExchangeReceived(unsigned int type, const unsigned char* data, size_t len, void* context);
void ExchangeEof(void* context);
void ExchangeTimeout(void* context);
void ExchangeAbort(void* context);

class AgentKeys : public SshExternalKeyProvider {
 public:
  explicit AgentKeys(const SshEkProviderSite& site) : site_(site) {
    WatchAgentFolder();
    List();
  }

  ~AgentKeys() override {
    if (monitor_) {
      g_signal_handlers_disconnect_by_data(monitor_, this);
      g_object_unref(monitor_);
    }
    for (Exchange* e : exchanges_) Orphan(e);
  }

  bool WaitingForKeys() override { return waiting_; }

  bool GetKeyPair(unsigned int index, SshPublicKey* public_key,
                  SshPrivateKey* private_key) override {
    for (const auto& k : keys_) {
      if (!k->present) continue;
      if (index-- == 0) {
        *public_key = k->public_key;
        *private_key = k->handle;
        return true;
      }
    }
    return false;
  }

  bool GetCertificate(unsigned int, std::string*, SshPrivateKey*, std::string*) override {
    return false;  // the agent holds plain keys only
  }

  std::string KeyPathOf(SshPrivateKey private_key) override {
    const Key* k = ByHandle(private_key);
    return k ? k->path : "";
  }

  bool IsAgentKeyPath(const std::string& key_path) override {
    return key_path.compare(0, site_.name.size(), site_.name) == 0;
  }

  std::string LabelOf(SshPrivateKey private_key) override {
    const Key* k = ByHandle(private_key);
    return k ? k->comment : "";
  }

  bool PrivateKeyAvailable(const std::string& key_path) override {
    for (const auto& k : keys_)
      if (k->path == key_path) return k->present;
    return false;
  }

  // The agent signs an RSA key with SHA-256 and SHA-512 too, when the
  // modulus holds a PKCS #1 signature over SHA-512.
  bool CanSignRsaSha2(SshPrivateKey private_key) override {
    const Key* k = ByHandle(private_key);
    return k && k->rsa && k->bits >= kMinRsaSha2Bits;
  }

  SshOperationHandle SignAsync(SshPrivateKey private_key, const unsigned char* data, size_t len,
                               SshPrivateKeySignCB callback, void* context) override {
    const Key* k = ByHandle(private_key);
    Exchange* e = NewExchange(kPrivateKeyOp);
    e->sign_done = callback;
    e->sign_context = context;
    e->handle = ssh_operation_register(ExchangeAbort, e);
    const char* op = k && k->rsa ? RsaOperation(private_key) : "hash-and-sign";
    std::string blob = k ? k->blob : "";
    SshBuffer b = ssh_xbuffer_allocate();
    ssh_encode_buffer(b, SSH_FORMAT_UINT32_STR, reinterpret_cast<const unsigned char*>(op),
                      strlen(op), SSH_FORMAT_UINT32_STR,
                      reinterpret_cast<const unsigned char*>(blob.data()), blob.size(),
                      SSH_FORMAT_UINT32_STR, data, len, SSH_FORMAT_END);
    e->payload.assign(reinterpret_cast<const char*>(ssh_buffer_ptr(b)), ssh_buffer_len(b));
    ssh_memzero(ssh_buffer_ptr(b), ssh_buffer_len(b));
    ssh_buffer_free(b);
    SshOperationHandle handle = e->handle;
    Connect(e);
    return handle;
  }

  // The answers of an exchange.
  void Listed(Exchange* e, const unsigned char* data, size_t len) {
    Forget(e);
    waiting_ = false;
    std::vector<std::pair<std::string, std::string>> listed;
    sshwire::Reader r(data, len);
    uint32_t count = 0;
    bool ok = r.Uint32(&count);
    for (uint32_t i = 0; ok && i < count; ++i) {
      std::string blob, comment;
      ok = r.String(&blob) && r.String(&comment);
      if (ok) listed.emplace_back(blob, comment);
    }
    if (!ok || !r.AtEnd()) {
      SSH_DEBUG(2, ("agent key list: bad data"));
    } else {
      Update(listed);
    }
    ReportAgentIfChanged();
    ListAgainIfAsked();
  }

  // No agent (or no answer): none of its keys can be used now.
  void ListFailed(Exchange* e) {
    Forget(e);
    waiting_ = false;
    Update({});
    ReportAgentIfChanged();
    ListAgainIfAsked();
  }

  void Signed(Exchange* e, SshCryptoStatus status, const unsigned char* sig, size_t len) {
    Forget(e);
    if (e->handle) ssh_operation_unregister(e->handle);
    e->handle = nullptr;
    if (e->sign_done) e->sign_done(status, sig, len, e->sign_context);
  }

  void Forget(Exchange* e) {
    for (size_t i = 0; i < exchanges_.size(); ++i)
      if (exchanges_[i] == e) exchanges_.erase(exchanges_.begin() + i);
    if (e == listing_) listing_ = nullptr;
  }

  // The agent's folder changed: list again when it is the trigger or the
  // agent's socket.
  void FolderChanged(const char* name) {
    if (strcmp(name, kTriggerFile) != 0 && name != socket_name_) return;
    SSH_DEBUG(4, ("agent changed (%s): listing keys again", name));
    if (name == socket_name_) agent_changed_ = true;
    if (listing_)
      list_again_ = true;
    else
      List();
  }

 private:
  Exchange* NewExchange(unsigned int request) {
    Exchange* e = new Exchange;
    e->owner = this;
    e->request = request;
    exchanges_.push_back(e);
    return e;
  }

  void List() {
    list_again_ = false;
    listing_ = NewExchange(kListKeys);
    Connect(listing_);
  }

  void ListAgainIfAsked() {
    if (list_again_ && !listing_) List();
  }

  // Once the list that follows the agent's coming or going is in (and no
  // other one is due), the agent's state is reported.
  void ReportAgentIfChanged() {
    if (!agent_changed_ || list_again_) return;
    agent_changed_ = false;
    ssh_client_ek_notify(site_.layer, SSH_EK_EVENT_AGENT_CHANGED, site_.name.c_str(), "");
  }

  void Connect(Exchange* e) { kv_pseudo_gafp_connect(KV_AGENT_WINDOW_TITLE, ExchangeConnected, e); }

  // An exchange whose provider is going: its callbacks come to nothing.
  static void Orphan(Exchange* e) {
    e->owner = nullptr;
    if (e->handle) ssh_operation_unregister(e->handle);
    e->handle = nullptr;
    if (e->packets) {
      ssh_cancel_timeouts(ExchangeTimeout, e);
      ssh_packet_wrapper_destroy(e->packets);
      delete e;
    }
    // Still connecting: ExchangeConnected frees it.
  }

  const Key* ByHandle(SshPrivateKey handle) const {
    for (const auto& k : keys_)
      if (k->handle == handle) return k.get();
    return nullptr;
  }

  // Takes a new list: keys that came are added (or marked present again),
  // keys that went are marked absent.  Records are never freed while the
  // provider lives, as callers may hold their handles.
  void Update(const std::vector<std::pair<std::string, std::string>>& listed) {
    for (auto& k : keys_) {
      bool still = false;
      for (const auto& l : listed) still = still || l.first == k->blob;
      if (k->present && !still) {
        k->present = false;
        ssh_client_ek_notify(site_.layer, SSH_EK_EVENT_KEY_UNAVAILABLE, site_.name.c_str(),
                             k->path.c_str());
      }
    }
    for (const auto& l : listed) {
      Key* found = nullptr;
      for (auto& k : keys_)
        if (k->blob == l.first) found = k.get();
      if (found) {
        found->comment = l.second;
        if (found->present) continue;
        found->present = true;
      } else {
        found = AddKey(l.first, l.second);
        if (!found) continue;
      }
      ssh_client_ek_notify(site_.layer, SSH_EK_EVENT_KEY_AVAILABLE, site_.name.c_str(),
                           found->path.c_str());
    }
  }

  Key* AddKey(const std::string& blob, const std::string& comment) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(blob.data());
    char* type = ssh_pubkeyblob_type(bytes, blob.size());
    std::unique_ptr<Key> k(new Key);
    k->rsa = type && strcmp(type, "ssh-rsa") == 0;
    bool plain = type && (k->rsa || strcmp(type, "ssh-dss") == 0);
    ssh_xfree(type);
    if (!plain) return nullptr;  // certificates and SSH-1 keys are not offered
    k->public_key = ssh_decode_pubkeyblob(bytes, blob.size());
    k->handle = k->public_key ? ssh_ek_private_key_handle(k->public_key) : nullptr;
    if (!k->handle || ssh_public_key_get_info(k->public_key, SSH_PKF_SIZE, &k->bits, SSH_PKF_END) !=
                          SSH_CRYPTO_OK)
      return nullptr;
    k->blob = blob;
    k->comment = comment;
    k->path = site_.name + Sha1Hex(blob);
    keys_.push_back(std::move(k));
    return keys_.back().get();
  }

  static void OnFolderChanged(GFileMonitor*, GFile* file, GFile*, GFileMonitorEvent,
                              gpointer self) {
    char* name = g_file_get_basename(file);
    if (name) static_cast<AgentKeys*>(self)->FolderChanged(name);
    g_free(name);
  }

  void WatchAgentFolder() {
    std::string dir = platform::MessageWindowDir();
    std::string socket_path = platform::MessageWindowSocketPath(SSH_AGENT_EK_TEXT);
    if (dir.empty()) return;
    socket_name_ = BaseName(socket_path);
    GFile* folder = g_file_new_for_path(dir.c_str());
    monitor_ = g_file_monitor_directory(folder, G_FILE_MONITOR_NONE, nullptr, nullptr);
    g_object_unref(folder);
    if (monitor_) g_signal_connect(monitor_, "changed", G_CALLBACK(OnFolderChanged), this);
  }

  SshEkProviderSite site_;
  std::vector<std::unique_ptr<Key>> keys_;
  std::vector<Exchange*> exchanges_;
  Exchange* listing_ = nullptr;
  bool list_again_ = false;
  bool waiting_ = true;
  bool agent_changed_ = true;  // the first list reports the agent's state
  GFileMonitor* monitor_ = nullptr;
  std::string socket_name_;
};

// Ends an exchange with a failure reported to its owner.
void ExchangeFailed(Exchange* e) {
  ssh_cancel_timeouts(ExchangeTimeout, e);
  AgentKeys* owner = e->owner;
  if (e->packets) ssh_packet_wrapper_destroy(e->packets);
  e->packets = nullptr;
  if (owner) {
    if (e->request == kListKeys)
      owner->ListFailed(e);
    else
      owner->Signed(e, SSH_CRYPTO_OPERATION_FAILED, nullptr, 0);
  }
  delete e;
}

void ExchangeConnected(SshStream stream, void* context) {
  Exchange* e = static_cast<Exchange*>(context);
  if (!e->owner) {  // the provider or the caller went meanwhile
    if (stream) ssh_stream_destroy(stream);
    delete e;
    return;
  }
  if (!stream) {
    ExchangeFailed(e);
    return;
  }
  e->packets = ssh_packet_wrap(stream, ExchangeReceived, ExchangeEof, nullptr, e);
  ssh_packet_wrapper_can_receive(e->packets, true);
  ssh_register_timeout(kRequestSeconds, 0, ExchangeTimeout, e);
  sshwire::Writer payload;
  ssh_packet_wrapper_send_fields(e->packets, kVersionRequest, payload.String(kClientName));
}

void ExchangeReceived(unsigned int type, const unsigned char* data, size_t len, void* context) {
  Exchange* e = static_cast<Exchange*>(context);
  if (!e->versioned) {
    if (type != kVersionResponse) {
      ExchangeFailed(e);
      return;
    }
    e->versioned = true;
    ssh_packet_wrapper_send(e->packets, e->request,
                            reinterpret_cast<const unsigned char*>(e->payload.data()),
                            e->payload.size());
    return;
  }
  if (e->request == kListKeys && type == kKeyList) {
    ssh_cancel_timeouts(ExchangeTimeout, e);
    ssh_packet_wrapper_destroy(e->packets);
    e->packets = nullptr;
    e->owner->Listed(e, data, len);
    delete e;
    return;
  }
  const unsigned char* sig = nullptr;
  size_t sig_len = 0;
  if (e->request == kPrivateKeyOp && type == kOpComplete &&
      ssh_decode_array_exact(data, len, SSH_FORMAT_UINT32_STR_NOCOPY, &sig, &sig_len,
                             SSH_FORMAT_END)) {
    ssh_cancel_timeouts(ExchangeTimeout, e);
    std::string signature(reinterpret_cast<const char*>(sig), sig_len);
    ssh_packet_wrapper_destroy(e->packets);
    e->packets = nullptr;
    e->owner->Signed(e, SSH_CRYPTO_OK, reinterpret_cast<const unsigned char*>(signature.data()),
                     signature.size());
    delete e;
    return;
  }
  if (type == kFailure) SSH_DEBUG(3, ("the agent refused the request"));
  ExchangeFailed(e);
}

void ExchangeEof(void* context) { ExchangeFailed(static_cast<Exchange*>(context)); }

void ExchangeTimeout(void* context) {
  SSH_DEBUG(2, ("the agent did not answer in time"));
  ExchangeFailed(static_cast<Exchange*>(context));
}

// The caller gave up a signature: it never hears of it again.
void ExchangeAbort(void* context) {
  Exchange* e = static_cast<Exchange*>(context);
  e->handle = nullptr;
  e->sign_done = nullptr;
}

}  // namespace

void ssh_agent_ek_register(void) {
  ssh_client_ek_register_type(SSH_AGENT_EK_TYPE, ssh_agent_ek_make, true);
}

SshExternalKeyProvider* ssh_agent_ek_make(const char* init_string, SshEkProviderSite* site) {
  if (init_string && *init_string) return nullptr;
  site->text = SSH_AGENT_EK_TEXT;
  return new AgentKeys(*site);
}
