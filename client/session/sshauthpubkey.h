// The client's "publickey" method for the authentication layer's method
// table: it collects key candidates from the sources that "PubKeyMethods"
// lists, offers each to the server in a query and signs with the first
// key the server accepts.  Key files are read with a passphrase prompt of
// three tries; external keys (tokens, the agent) come through the
// external-key provider interface below.  client is an SshAuthPubKeyClient.
#pragma once

#include <stddef.h>

#include <functional>
#include <memory>
#include <string>

#include "client/session/sshauthprompt.h"
#include "client/session/sshkeyreadahead.h"
#include "client/session/sshreports.h"
#include "client/settings/sshuser.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/crypto/sshexternalkey.h"
#include "qsh32/crypto/sshpk.h"
#include "qsh32/ssh2/sshauth.h"
#include "qsh32/ssh2/sshtransport.h"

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
  // The key files decoded ahead with the empty passphrase; NULL: none.
  // Taken from before the file is read for a signature.
  std::shared_ptr<PrivateKeyReadAhead> read_ahead;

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
