// Entry points into parts of the client that live elsewhere or come later:
// the external-key layer's handle, the SSH1 client that takes over a
// protocol-1 server, the fields of the troubleshooting report, and the
// check whether the authentication agent can be reached.
#pragma once

#include <string>
#include <vector>

#include "client/session/sshreports.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/ssh2/sshtransport.h"

struct SshClient;
class SshExternalKeyProvider;

// The process-wide external-key handle; NULL while the external-key layer
// has not been started (it does not exist in this build yet).
SshExternalKeyProvider* EkGetHandle();

// The SSH1 client's callbacks.
typedef void (*Ssh1ProtocolDoneCB)(int status, void* context);
typedef int (*Ssh1AskPasswordCB)(char** out, void* context);
typedef int (*Ssh1AskPassphraseCB)(char** out, const char* key_path, const char* comment,
                                   void* context);

// Takes over stream for SSH protocol 1 (see the SSH1 client).  The key
// list (may be NULL) is taken over too.  Returns the operation handle, or
// NULL.  Until the SSH1 client exists this entry records its arguments,
// releases the stream and the list, and reports done(-1) from the event
// loop (never inside the call); aborting the handle stops that report.
SshOperationHandle ssh1_protocol_wrap(SshStream stream, const char* version, SshClient* client,
                                      Ssh1ProtocolDoneCB done, UserKeyFileEntry* key_files,
                                      SshKeyCheckCB key_check, Ssh1AskPasswordCB ask_password,
                                      Ssh1AskPassphraseCB ask_passphrase, void* context);

// What the last ssh1_protocol_wrap call was given (for tests and the
// headless driver).
struct Ssh1WrapCall {
  int calls = 0;
  std::string version;
  SshClient* client = nullptr;
  bool had_stream = false;
  std::vector<std::string> key_files;
  bool had_key_check = false;
  bool had_ask_password = false;
  bool had_ask_passphrase = false;
  // The configuration's Ssh1MaskPasswordLength at the call (-1: none).
  int mask_password_length = -1;
  void* context = nullptr;
};
const Ssh1WrapCall& Ssh1LastWrapCall();
void Ssh1ResetWrapCalls();

// The troubleshooting report's fields that the connection writes.
void TroubleshootingSetRemoteHostType(const std::string& text);
void TroubleshootingSetRemoteVersion(const std::string& version);
std::string TroubleshootingRemoteHostType();
std::string TroubleshootingRemoteVersion();

// The agent's window title, and the socket its message window listens on:
// the message-window transport's folder under the per-user runtime folder,
// the title as the file name ("/" written "_").
#define SSH_AGENT_WINDOW_TITLE "Kelvarin SSH Authentication Agent"
std::string MessageWindowSocketPath(const std::string& title);

// Non-zero while the authentication agent can be reached: its socket
// exists, belongs to this user and accepts a connection.
int IsAgentAvailable();
