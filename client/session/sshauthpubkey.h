// The client's "publickey" method for the authentication layer's method
// table: it collects key candidates from the sources that "PubKeyMethods"
// lists, offers each to the server in a query and signs with the first
// key the server accepts.  Key files are read with a passphrase prompt of
// three tries; external keys (tokens, the agent) come through the
// external-key provider interface below.  client is an SshAuthPubKeyClient.
#pragma once

#include <stddef.h>

#include <functional>
#include <string>

#include "client/session/sshauthprompt.h"
#include "client/session/sshreports.h"
#include "client/settings/sshuser.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/crypto/sshpk.h"
#include "qsh32/ssh2/sshauth.h"
#include "qsh32/ssh2/sshtransport.h"

// The external-key layer as the method uses it: keys and certificates of
// PKCS #11 tokens and of the authentication agent.  Keys and certificates
// belong to the layer; the method never frees them.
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
  // The key path of a private key of the layer ("" when unknown).
  virtual std::string KeyPathOf(SshPrivateKey private_key) = 0;
  // True when the key path belongs to the authentication agent.
  virtual bool IsAgentKeyPath(const std::string& key_path) = 0;
  // The key's label for messages ("" when it has none).
  virtual std::string LabelOf(SshPrivateKey private_key) = 0;
  // False once the key's token has been removed.
  virtual bool PrivateKeyAvailable(const std::string& key_path) = 0;
  // Signs with the layer's key; the callback comes later from the event
  // loop, never inside the call.  Aborting the handle means it never comes.
  virtual SshOperationHandle SignAsync(SshPrivateKey private_key, const unsigned char* data,
                                       size_t len, SshPrivateKeySignCB callback,
                                       void* context) {
    return ssh_private_key_sign_async(private_key, data, len, callback, context);
  }
};

// What the method needs of the connection (the connection's SshClient
// fills it); the prompt bookkeeping is SshAuthPromptCount's.  The callbacks take callback_context; each may be NULL except
// get_pub_key_method (NULL counts as an empty "PubKeyMethods").
struct SshAuthPubKeyClient : SshAuthPromptCount {
  SshUser user_data = nullptr;
  // The transport's compatibility flags, read at each use; NULL: none.
  const SshTransportCompatFlagsStruct* compat_flags = nullptr;
  // The transport, for the server's "server-sig-algs" (read at each use):
  // a plain RSA key goes as rsa-sha2-512 or rsa-sha2-256 when the server
  // names one, else as ssh-rsa.  NULL: as ssh-rsa.
  SshTransportContext transport = nullptr;
  // The external-key layer; NULL while it has no handle.
  SshExternalKeyProvider* ek_handle = nullptr;
  // The key path of the external key that signed the successful request;
  // cleared whenever the method starts trying its candidates.
  std::string auth_key_path;

  SshClientPubKeyMethodProc get_pub_key_method = nullptr;
  SshClientListKeyFilesProc list_key_files = nullptr;
  SshClientAskPassphraseProc ask_passphrase = nullptr;
  SshClientPublicKeyErrorProc show_public_key_error = nullptr;
  void* callback_context = nullptr;
  // The connection's SetReportErrors; may be empty.
  std::function<void(int)> set_report_errors;
};

// Codes of show_public_key_error.
enum {
  kPubKeyErrorReadPublic = 0,     // the ".pub" file is no SSH2 public key
  kPubKeyErrorUsePublic = 1,      // the ".pub" blob has no key type
  kPubKeyErrorWrongPassphrase = 2,
  kPubKeyErrorSigningFailed = 3
};

#ifdef __cplusplus
extern "C" {
#endif

void ssh_client_auth_pubkey(AuthMethodOp op, const char* user, unsigned int reply_type,
                            SshBuffer reply, const unsigned char* session_id,
                            size_t session_id_len, void** state_slot,
                            SshAuthCompletionProc completion, void* completion_ctx, void* client);

#ifdef __cplusplus
}
#endif
