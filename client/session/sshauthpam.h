// The client's "pam-1" vendor method for the authentication layer's method
// table: the server relays a PAM conversation (prompts with and without
// echo, error and information texts, binary items) and every conversation
// packet is answered in one response by a short state machine of its own.
// client is an SshAuthPamClient.
//
// Prompts are modal and the event loop runs inside them.  While a machine
// runs, the state slot holds its attempt (an SshAuthOpenPrompt), so that an
// abort of the attempt reaches it: the machine then sends nothing, wipes
// what was typed and frees itself.  A conversation packet that arrives
// while another one is being answered fails the method.
#pragma once

#include "client/session/sshauthprompt.h"
#include "client/session/sshconfig.h"
#include "client/session/sshreports.h"
#include "qsh32/ssh2/sshauth.h"

// What the method reads of the connection.
struct SshAuthPamClient : SshAuthPromptCount {
  // The connection's PAM prompt (the PAM dialog); NULL answers nothing.
  SshClientPamPromptProc ask_pam = nullptr;
  void* callback_context = nullptr;  // of ask_pam
  // The connection's configuration record, for its Batchmode field (read
  // at each use); NULL: not in batch mode.
  SshConfig config = nullptr;
};

// Called by the echoing prompt once it has a line (NULL: none, answered
// with an empty string).  thread is the machine's thread; the line is
// copied.
void pam_echo_line_done(const char* line, void* thread);

void ssh_client_auth_pam(AuthMethodOp op, const char* user, unsigned int reply_type,
                         SshBuffer reply, const unsigned char* session_id, size_t session_id_len,
                         void** state_slot, SshAuthCompletionProc completion,
                         void* completion_ctx, void* client);
