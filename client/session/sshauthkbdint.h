// The client's "keyboard-interactive" method for the authentication
// layer's method table.  client is an SshAuthClientContext.  Each
// information request is answered by a short state machine that shows all
// its prompts in one dialog; the response always carries one answer per
// prompt (prompts the dialog could not take are answered empty).
#pragma once

#include "qsh32/ssh2/sshauth.h"

#ifdef __cplusplus
extern "C" {
#endif

void ssh_client_auth_kbd_interactive(AuthMethodOp op, const char* user, unsigned int reply_type,
                                     SshBuffer reply, const unsigned char* session_id,
                                     size_t session_id_len, void** state_slot,
                                     SshAuthCompletionProc completion, void* completion_ctx,
                                     void* client);

#ifdef __cplusplus
}
#endif
