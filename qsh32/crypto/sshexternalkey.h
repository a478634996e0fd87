// External keys: keys the client does not keep in files (token keys, the
// authentication agent's keys).  A provider offers keys of one kind; the
// layer holds the providers by type and is itself seen as one provider by
// public-key authentication.
//
// Usage:
//   ssh_client_ek_register_type("cadrelle", MakeAgentProvider, true);
//   ssh_client_ek_initialize(AddProviders, Notify, AskPin, context, 0);
//     -> AddProviders(layer, context) runs inside the call; it keeps the
//        layer and calls ssh_client_ek_add_provider(layer, "cadrelle", NULL)
//   SshExternalKeyProvider* keys = ssh_client_ek_provider(layer);
//   ...
//   ssh_client_ek_destroy(layer);
//
// Everything runs on the event loop's thread.  Keys handed out by a
// provider stay valid until the layer is destroyed, also after the key
// itself has gone away (PrivateKeyAvailable then says so).
#pragma once

#include <stddef.h>

#include <string>

#include "qsh32/core/sshoperation.h"
#include "qsh32/crypto/sshpk.h"

// What the pages show of one key of a provider.
struct SshEkKeyInfo {
  std::string key_path;
  std::string label;
  unsigned int usage = 0;    // 1 authentication, 2 encryption, 4 signatures
  std::string certificate;   // DER; empty without one
};

// One source of external keys as public-key authentication uses it.  Keys
// and certificates belong to the provider; callers never free them.
class SshExternalKeyProvider {
 public:
  virtual ~SshExternalKeyProvider() = default;
  // True while providers are still loading their keys.
  virtual bool WaitingForKeys() = 0;
  // The index-th key pair; false past the end.
  virtual bool GetKeyPair(unsigned int index, SshPublicKey* public_key,
                          SshPrivateKey* private_key) = 0;
  // The index-th certificate (DER) with its private key and key path;
  // false past the end.
  virtual bool GetCertificate(unsigned int index, std::string* certificate,
                              SshPrivateKey* private_key, std::string* key_path) = 0;
  // The key path of a private key of the provider ("" when unknown).
  virtual std::string KeyPathOf(SshPrivateKey private_key) = 0;
  // True when the key path belongs to the authentication agent.
  virtual bool IsAgentKeyPath(const std::string& key_path) = 0;
  // The key's label for messages ("" when it has none).
  virtual std::string LabelOf(SshPrivateKey private_key) = 0;
  // False once the key has gone (token removed, key deleted from the agent).
  virtual bool PrivateKeyAvailable(const std::string& key_path) = 0;
  // Whether an RSA key of the provider can sign with SHA-2 (RFC 8332);
  // false keeps the key at "ssh-rsa" with SHA-1 (or MD5).
  virtual bool CanSignRsaSha2(SshPrivateKey private_key) {
    (void)private_key;
    return true;
  }
  // Signs with the provider's key in the scheme selected on it; the
  // callback comes later from the event loop, never inside the call.
  // Aborting the handle means it never comes.
  virtual SshOperationHandle SignAsync(SshPrivateKey private_key, const unsigned char* data,
                                       size_t len, SshPrivateKeySignCB callback, void* context) {
    return ssh_private_key_sign_async(private_key, data, len, callback, context);
  }

  // The index-th key the provider knows, also while it is disabled; false
  // past the end.  By default: the key pairs, each with the certificate
  // whose key path is the key's.
  virtual bool GetKeyInfo(unsigned int index, SshEkKeyInfo* info);
  // A disabled provider offers no key to log in with (the layer stops
  // asking it) and gives up what it holds (a token provider logs out).
  virtual void SetEnabled(bool enabled) { (void)enabled; }
  // The label of the provider part that holds a key (a token's label);
  // "" when it has none.
  virtual std::string ProviderLabelOf(const std::string& key_path) {
    (void)key_path;
    return "";
  }
  // A new copy of a key's public key (freed with ssh_public_key_free);
  // NULL when the provider does not know the key path.  By default: from
  // the key pairs.
  virtual SshPublicKey PublicKeyOf(const std::string& key_path);
};

// The layer: the providers added to it, in the order they were added.
typedef struct SshExternalKeysRec* SshExternalKeys;

// Events passed to the notify callback.
enum {
  SSH_EK_EVENT_TOKEN_INSERTED = 1,
  SSH_EK_EVENT_TOKEN_REMOVED = 2,
  SSH_EK_EVENT_KEY_AVAILABLE = 3,
  SSH_EK_EVENT_KEY_UNAVAILABLE = 4,
  SSH_EK_EVENT_PROVIDER_FAILED = 5,
  SSH_EK_EVENT_PROVIDER_ADDED = 6,
  // Not a provider event: the agent came or went (or was first looked
  // for); only whether it runs and how many keys it offers changed.
  SSH_EK_EVENT_AGENT_CHANGED = 7
};

// Called inside ssh_client_ek_initialize with the new layer: the caller
// keeps it and adds its providers.
typedef void (*SshEkAddProvidersCB)(SshExternalKeys layer, void* context);
// A provider's event: provider is the provider's name, key_path the key's
// (either may be "").
typedef void (*SshEkNotifyCB)(int event, const char* provider, const char* key_path, void* context);
// A PIN for key_path (prompt may be NULL): a new ssh_xstrdup copy, or NULL
// when the user cancelled.
typedef char* (*SshEkAskPinCB)(const char* key_path, const char* prompt, void* context);

// What a provider type gets when it makes a provider.
struct SshEkProviderSite {
  SshExternalKeys layer;
  std::string name;  // the provider's name; its key paths begin with it
  std::string text;  // set by the make function: what the user sees
};
// Makes a provider of one type from its initialization string (NULL for
// none); NULL when the string is refused.
typedef SshExternalKeyProvider* (*SshEkProviderMake)(const char* init_string,
                                                     SshEkProviderSite* site);

// Registers a provider type ("cadrelle" for the agent, "pkcs11" for token
// libraries); is_agent marks the agent's keys.  Registering a type again
// replaces it.
void ssh_client_ek_register_type(const char* type, SshEkProviderMake make, bool is_agent);

// Makes a layer and hands it to add_providers (inside the call).  The
// notify and PIN callbacks may be NULL.  Returns 0; flags must be 0.
int ssh_client_ek_initialize(SshEkAddProvidersCB add_providers, SshEkNotifyCB notify,
                             SshEkAskPinCB ask_pin, void* context, unsigned int flags);
// Destroys the layer, its providers and every key they handed out.
void ssh_client_ek_destroy(SshExternalKeys layer);

// Adds a provider of a registered type: 0 on success, non-zero when the
// type is unknown or the provider refuses the initialization string.
int ssh_client_ek_add_provider(SshExternalKeys layer, const char* type, const char* init_string);

// The layer as one provider (NULL for NULL).
SshExternalKeyProvider* ssh_client_ek_provider(SshExternalKeys layer);

// The index-th provider's name and text; false past the end.
bool ssh_client_ek_get_provider(SshExternalKeys layer, unsigned int index, std::string* name,
                                std::string* text);
// Whether a provider text or a key path is the agent's.
bool ssh_client_ek_is_gafp_provider(SshExternalKeys layer, const char* provider_text);
bool ssh_client_ek_is_gafp_key(SshExternalKeys layer, const char* key_path);
// Keys offered now, all of them and the agent's.
unsigned int ssh_client_ek_get_available_key_count(SshExternalKeys layer);
unsigned int ssh_client_ek_get_available_gafp_key_count(SshExternalKeys layer);

// Enables or disables every token provider (the agent's provider is not
// switched); 0 on success.
int ssh_client_ek_enable_providers(SshExternalKeys layer, bool enable);
// Enables or disables one provider by its name; non-zero when no provider
// has the name.
int ssh_client_ek_enable_provider(SshExternalKeys layer, const char* name, bool enable);
// false for an unknown name or a NULL layer.
bool ssh_client_ek_provider_enabled(SshExternalKeys layer, const char* name);

// The index-th key of all providers in order, disabled ones included: its
// key path, label and usage (any output may be NULL); false past the end.
bool ssh_client_ek_get_key(SshExternalKeys layer, unsigned int index, std::string* key_path,
                           std::string* label, unsigned int* usage);
// The certificate of the index-th key (the same numbering): the DER bytes,
// which the layer owns and keeps until it is destroyed, and the key path.
// false past the end or for a key without a certificate.
bool ssh_client_ek_get_certificate(SshExternalKeys layer, unsigned int index,
                                   const unsigned char** certificate, size_t* length,
                                   std::string* key_path);
// Labels for a key path: the provider part's (a token's label), the
// provider's text and the key's own.  Any output may be NULL; false when no
// provider owns the key path.
bool ssh_client_ek_get_labels(SshExternalKeys layer, const char* key_path,
                              std::string* provider_label, std::string* provider_text,
                              std::string* key_label);
// A new copy of a key's public key (ssh_public_key_free); false when no
// provider knows the key path.
bool ssh_client_ek_get_pubkey(SshExternalKeys layer, const char* key_path, SshPublicKey* key);

// For providers: asks the layer's PIN callback on the event loop's thread.
// Returns its ssh_xstrdup copy (the caller wipes and frees it) or NULL.
char* ssh_client_ek_ask_pin(SshExternalKeys layer, const char* key_path, const char* prompt);

// For providers: reports an event to the layer's notify callback.
void ssh_client_ek_notify(SshExternalKeys layer, int event, const char* provider,
                          const char* key_path);

// For providers: a private-key handle that carries only the public half of
// `public_key` (for the schemes selected on it and the key's family); it
// cannot sign by itself.  NULL for a key of another family.
SshPrivateKey ssh_ek_private_key_handle(SshPublicKey public_key);
