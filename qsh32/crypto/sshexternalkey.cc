// The external-key layer: providers held by type, offered to public-key
// authentication as one provider.
#include "qsh32/crypto/sshexternalkey.h"

#include <openssl/evp.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpk_internal.h"

namespace {

// Keeps a list of external-key providers and answers for them as if they were one. A global table
// maps type names to make functions, so a type must be registered before
// ssh_client_ek_add_provider can create, name and append a provider of it. Later calls find their
// provider by an index running through the list, by asking who knows a private-key handle, or by
// matching names against the start of a key path. Disabling a provider hides its keys from login
// and from the counts, but not from the listing calls.
struct ProviderType {
  SshEkProviderMake make = nullptr;
  bool is_agent = false;
};

// The table is created on first use, so types can be registered during static initialization in
// any order. All layers share it.
std::map<std::string, ProviderType>& Types() {
  static std::map<std::string, ProviderType> types;
  return types;
}

struct Provider {
  std::string type;
  std::string name;
  // What the make function left in the site's text; ssh_client_ek_is_gafp_provider compares it
  // exactly.
  std::string text;
  bool is_agent = false;
  // Starts true without a SetEnabled call, so a provider has to begin in its enabled state.
  bool enabled = true;
  std::unique_ptr<SshExternalKeyProvider> keys;
};

}  // namespace

bool SshExternalKeyProvider::GetKeyInfo(unsigned int index, SshEkKeyInfo* info) {
  SshPublicKey pub = nullptr;
  SshPrivateKey prv = nullptr;
  if (!GetKeyPair(index, &pub, &prv)) return false;
  info->key_path = KeyPathOf(prv);
  info->label = LabelOf(prv);
  info->usage = 0;
  // KeyInfoAt passes the same info for one key after another, so a certificate from the previous
  // key must not remain.
  info->certificate.clear();
  std::string cert, path;
  SshPrivateKey cert_key = nullptr;
  for (unsigned int i = 0; GetCertificate(i, &cert, &cert_key, &path); ++i) {
    // Without the empty test, a key with no path would take the first certificate that has no path
    // either.
    if (!info->key_path.empty() && path == info->key_path) {
      info->certificate = cert;
      break;
    }
  }
  return true;
}

SshPublicKey SshExternalKeyProvider::PublicKeyOf(const std::string& key_path) {
  SshPublicKey pub = nullptr;
  SshPrivateKey prv = nullptr;
  for (unsigned int i = 0; GetKeyPair(i, &pub, &prv); ++i) {
    if (KeyPathOf(prv) != key_path) continue;
    SshPublicKey copy = nullptr;
    // The pair's public key belongs to the provider, so the caller gets a copy. A failed copy
    // looks the same as an unknown path.
    return ssh_public_key_copy(pub, &copy) == SSH_CRYPTO_OK ? copy : nullptr;
  }
  return nullptr;
}

struct SshExternalKeysRec : SshExternalKeyProvider {
  std::vector<Provider> providers;
  SshEkNotifyCB notify = nullptr;
  SshEkAskPinCB ask_pin = nullptr;
  void* context = nullptr;
  // Certificate bytes handed out by ssh_client_ek_get_certificate: they
  // stay where they are until the layer goes.
  std::set<std::string> certificates;

  // The provider whose key this is (NULL when none claims it).
  Provider* Owner(SshPrivateKey key) {
    // A provider claims a handle by returning a non-empty path, so it must return "" for handles
    // that are not its own; the first claim wins. Disabled providers are asked too, so keys handed
    // out earlier still resolve.
    for (Provider& p : providers)
      if (!p.keys->KeyPathOf(key).empty()) return &p;
    return nullptr;
  }
  // The provider whose name begins the key path; when several do ("pkcs11"
  // and "pkcs11.1:"), the longest name.
  Provider* OwnerOfPath(const std::string& key_path) {
    // The compare is a prefix test. For "pkcs11.1:abc" both "pkcs11" (6 characters) and
    // "pkcs11.1:" (9) match, and the 9 wins regardless of list order. An empty name is skipped
    // because it would match every path.
    Provider* owner = nullptr;
    for (Provider& p : providers)
      if (!p.name.empty() && key_path.compare(0, p.name.size(), p.name) == 0 &&
          (!owner || p.name.size() > owner->name.size()))
        owner = &p;
    return owner;
  }
  Provider* Named(const char* name) {
    if (!name) return nullptr;
    for (Provider& p : providers)
      if (p.name == name) return &p;
    return nullptr;
  }

  bool WaitingForKeys() override {
    // Disabled providers are not asked, so one that is still loading cannot hold up login.
    for (Provider& p : providers)
      if (p.enabled && p.keys->WaitingForKeys()) return true;
    return false;
  }
  // Index i runs through every enabled provider's keys in turn.
  bool GetKeyPair(unsigned int index, SshPublicKey* public_key,
                  SshPrivateKey* private_key) override {
    for (Provider& p : providers) {
      if (!p.enabled) continue;
      unsigned int n = 0;
      SshPublicKey pub = nullptr;
      SshPrivateKey prv = nullptr;
      while (p.keys->GetKeyPair(n, &pub, &prv)) {
        if (n == index) {
          *public_key = pub;
          *private_key = prv;
          return true;
        }
        ++n;
      }
      // n is now this provider's key count, and index becomes relative to the next one: after a
      // provider with 3 keys, index 4 becomes 1. It cannot wrap, since an index below the count
      // has already returned.
      index -= n;
    }
    return false;
  }
  bool GetCertificate(unsigned int index, std::string* certificate, SshPrivateKey* private_key,
                      std::string* key_path) override {
    for (Provider& p : providers) {
      if (!p.enabled) continue;
      // Certificates have their own numbering, so index i here need not belong to key pair i.
      unsigned int n = 0;
      std::string cert, path;
      SshPrivateKey prv = nullptr;
      while (p.keys->GetCertificate(n, &cert, &prv, &path)) {
        if (n == index) {
          *certificate = cert;
          *private_key = prv;
          *key_path = path;
          return true;
        }
        ++n;
      }
      index -= n;
    }
    return false;
  }
  std::string KeyPathOf(SshPrivateKey key) override {
    Provider* p = Owner(key);
    return p ? p->keys->KeyPathOf(key) : "";
  }
  bool IsAgentKeyPath(const std::string& key_path) override {
    // Decided by the path alone, so the answer holds for a disabled provider and for a key that
    // has gone.
    Provider* p = OwnerOfPath(key_path);
    return p && p->is_agent;
  }
  std::string LabelOf(SshPrivateKey key) override {
    Provider* p = Owner(key);
    return p ? p->keys->LabelOf(key) : "";
  }
  bool PrivateKeyAvailable(const std::string& key_path) override {
    Provider* p = OwnerOfPath(key_path);
    // Disabling a provider makes its keys unavailable at once, whatever the provider itself would
    // say.
    return p && p->enabled && p->keys->PrivateKeyAvailable(key_path);
  }
  bool CanSignRsaSha2(SshPrivateKey key) override {
    Provider* p = Owner(key);
    return p && p->keys->CanSignRsaSha2(key);
  }
  SshOperationHandle SignAsync(SshPrivateKey key, const unsigned char* data, size_t len,
                               SshPrivateKeySignCB callback, void* context) override {
    Provider* p = Owner(key);
    // A handle no provider claims goes to the base class, which passes it to
    // ssh_private_key_sign_async.
    if (!p) return SshExternalKeyProvider::SignAsync(key, data, len, callback, context);
    return p->keys->SignAsync(key, data, len, callback, context);
  }
};

void ssh_client_ek_register_type(const char* type, SshEkProviderMake make, bool is_agent) {
  // Replacing an entry affects only providers made later; existing ones keep their own copy of
  // is_agent.
  Types()[type] = ProviderType{make, is_agent};
}

int ssh_client_ek_initialize(SshEkAddProvidersCB add_providers, SshEkNotifyCB notify,
                             SshEkAskPinCB ask_pin, void* context, unsigned int flags) {
  (void)flags;
  SshExternalKeys layer = new SshExternalKeysRec;
  // The callbacks are set before add_providers runs, because a provider may notify or ask for a
  // PIN while it is being made.
  layer->notify = notify;
  layer->ask_pin = ask_pin;
  layer->context = context;
  if (add_providers) add_providers(layer, context);
  // A provider that could not be added does not show in this result; add_providers sees it from
  // ssh_client_ek_add_provider.
  return 0;
}

void ssh_client_ek_destroy(SshExternalKeys layer) { delete layer; }

int ssh_client_ek_add_provider(SshExternalKeys layer, const char* type, const char* init_string) {
  if (!layer || !type) return 1;
  auto found = Types().find(type);
  if (found == Types().end() || !found->second.make) return 1;
  // The first provider of a type takes the type's name, later ones a number.
  unsigned int same = 0;
  // Three providers of type "pkcs11" become "pkcs11", "pkcs11.1:" and "pkcs11.2:". The colon keeps
  // number 1 from being a prefix of number 10. Providers leave the list only with the layer, so a
  // number is not used twice.
  for (const Provider& p : layer->providers) same += p.type == type;
  std::string name = same ? std::string(type) + "." + std::to_string(same) + ":" : type;
  SshEkProviderSite site{layer, name, type};
  // The provider is not in the list yet, so layer calls made from inside the make function do not
  // find it.
  SshExternalKeyProvider* keys = found->second.make(init_string, &site);
  if (!keys) return 1;
  Provider p;
  p.type = type;
  p.name = name;
  // Read only after the make call, which is what fills it in.
  p.text = site.text;
  p.is_agent = found->second.is_agent;
  p.keys.reset(keys);
  // Growing the vector moves the Provider records, so a Provider pointer must not be kept across
  // an add. The objects behind keys stay where they are.
  layer->providers.push_back(std::move(p));
  return 0;
}

// This is the layer itself seen through its base class, so it lives exactly as long as the layer.
SshExternalKeyProvider* ssh_client_ek_provider(SshExternalKeys layer) { return layer; }

bool ssh_client_ek_get_provider(SshExternalKeys layer, unsigned int index, std::string* name,
                                std::string* text) {
  if (!layer || index >= layer->providers.size()) return false;
  const Provider& p = layer->providers[index];
  if (name) *name = p.name;
  if (text) *text = p.text;
  return true;
}

bool ssh_client_ek_is_gafp_provider(SshExternalKeys layer, const char* provider_text) {
  if (!layer || !provider_text) return false;
  for (const Provider& p : layer->providers)
    if (p.is_agent && p.text == provider_text) return true;
  return false;
}

bool ssh_client_ek_is_gafp_key(SshExternalKeys layer, const char* key_path) {
  return layer && key_path && layer->IsAgentKeyPath(key_path);
}

namespace {

unsigned int CountKeys(SshExternalKeys layer, bool agent_only) {
  if (!layer) return 0;
  unsigned int count = 0;
  for (Provider& p : layer->providers) {
    if (!p.enabled || (agent_only && !p.is_agent)) continue;
    SshPublicKey pub = nullptr;
    SshPrivateKey prv = nullptr;
    // The interface has no count, so the keys are walked until GetKeyPair returns false.
    for (unsigned int i = 0; p.keys->GetKeyPair(i, &pub, &prv); ++i) ++count;
  }
  return count;
}

}  // namespace

unsigned int ssh_client_ek_get_available_key_count(SshExternalKeys layer) {
  return CountKeys(layer, false);
}

unsigned int ssh_client_ek_get_available_gafp_key_count(SshExternalKeys layer) {
  return CountKeys(layer, true);
}

int ssh_client_ek_enable_providers(SshExternalKeys layer, bool enable) {
  if (!layer) return 1;
  // Going through the single-provider call means SetEnabled reaches only providers whose state
  // changes.
  for (Provider& p : layer->providers)
    if (!p.is_agent) ssh_client_ek_enable_provider(layer, p.name.c_str(), enable);
  return 0;
}

int ssh_client_ek_enable_provider(SshExternalKeys layer, const char* name, bool enable) {
  Provider* p = layer ? layer->Named(name) : nullptr;
  if (!p) return 1;
  // A repeated call stops here, so a provider is not told twice to give up what it holds.
  if (p->enabled == enable) return 0;
  // Set before SetEnabled, so that a callback the provider triggers meanwhile already sees the new
  // state.
  p->enabled = enable;
  p->keys->SetEnabled(enable);
  return 0;
}

bool ssh_client_ek_provider_enabled(SshExternalKeys layer, const char* name) {
  Provider* p = layer ? layer->Named(name) : nullptr;
  return p && p->enabled;
}

namespace {

// The index-th key of all providers in order, disabled ones included.
bool KeyInfoAt(SshExternalKeys layer, unsigned int index, SshEkKeyInfo* info) {
  if (!layer) return false;
  for (Provider& p : layer->providers) {
    unsigned int n = 0;
    // info doubles as scratch space: each step overwrites it, and after a false result it may hold
    // some other key's data.
    while (p.keys->GetKeyInfo(n, info)) {
      if (n == index) return true;
      ++n;
    }
    // The same arithmetic as in GetKeyPair, but over disabled providers too, so the two numberings
    // differ once one is disabled.
    index -= n;
  }
  return false;
}

}  // namespace

bool ssh_client_ek_get_key(SshExternalKeys layer, unsigned int index, std::string* key_path,
                           std::string* label, unsigned int* usage) {
  SshEkKeyInfo info;
  if (!KeyInfoAt(layer, index, &info)) return false;
  if (key_path) *key_path = info.key_path;
  if (label) *label = info.label;
  if (usage) *usage = info.usage;
  return true;
}

bool ssh_client_ek_get_certificate(SshExternalKeys layer, unsigned int index,
                                   const unsigned char** certificate, size_t* length,
                                   std::string* key_path) {
  SshEkKeyInfo info;
  // A key without a certificate also gives false, so a loop over the indexes should take its end
  // from ssh_client_ek_get_key.
  if (!KeyInfoAt(layer, index, &info) || info.certificate.empty()) return false;
  // Elements of a std::set do not move when others are inserted. Inserting equal bytes returns the
  // element already there, so repeated calls give the same pointer and take no more memory.
  const std::string& kept = *layer->certificates.insert(info.certificate).first;
  if (certificate) *certificate = reinterpret_cast<const unsigned char*>(kept.data());
  if (length) *length = kept.size();
  if (key_path) *key_path = info.key_path;
  return true;
}

bool ssh_client_ek_get_labels(SshExternalKeys layer, const char* key_path,
                              std::string* provider_label, std::string* provider_text,
                              std::string* key_label) {
  Provider* p = layer && key_path ? layer->OwnerOfPath(key_path) : nullptr;
  if (!p) return false;
  if (provider_label) *provider_label = p->keys->ProviderLabelOf(key_path);
  if (provider_text) *provider_text = p->text;
  if (key_label) {
    key_label->clear();
    SshEkKeyInfo info;
    // If the owner does not list the key, its label stays empty and the call still succeeds, since
    // only an owner is required.
    for (unsigned int i = 0; p->keys->GetKeyInfo(i, &info); ++i)
      if (info.key_path == key_path) {
        *key_label = info.label;
        break;
      }
  }
  return true;
}

bool ssh_client_ek_get_pubkey(SshExternalKeys layer, const char* key_path, SshPublicKey* key) {
  Provider* p = layer && key_path ? layer->OwnerOfPath(key_path) : nullptr;
  SshPublicKey found = p ? p->keys->PublicKeyOf(key_path) : nullptr;
  if (!found) return false;
  // PublicKeyOf made a new copy, so without an output it is freed here; a null key thus serves to
  // test whether the path is known.
  if (key)
    *key = found;
  else
    ssh_public_key_free(found);
  return true;
}

char* ssh_client_ek_ask_pin(SshExternalKeys layer, const char* key_path, const char* prompt) {
  if (!layer || !layer->ask_pin) return nullptr;
  // The callback gets "" for a missing key path, while a null prompt is passed on as it is.
  return layer->ask_pin(key_path ? key_path : "", prompt, layer->context);
}

void ssh_client_ek_notify(SshExternalKeys layer, int event, const char* provider,
                          const char* key_path) {
  if (layer && layer->notify)
    layer->notify(event, provider ? provider : "", key_path ? key_path : "", layer->context);
}

SshPrivateKey ssh_ek_private_key_handle(SshPublicKey public_key) {
  EVP_PKEY* pkey = sshcrypto::public_key_pkey(public_key);
  // UniquePkey drops one reference when it is destroyed, so one is added first; the public key and
  // the new handle can then be freed in either order.
  if (!pkey || EVP_PKEY_up_ref(pkey) != 1) return nullptr;
  return sshcrypto::wrap_private_key(sshcrypto::UniquePkey(pkey));
}
