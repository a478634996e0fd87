// The client's "securid-1@kelvarin.com" method for the authentication
// layer's method table.  client is the connection's SshAuthPromptCount;
// the prompts are those of sshsecuriddlg.h.
//
// The first request carries the passcode (FALSE, passcode).  Each server
// request then gets a state machine of its own that answers it and ends:
// 60 asks for the next token code (sent with result 3: TRUE, code), 61
// puts the token into new-PIN mode (uint32 minimum and maximum length,
// byte mode, boolean alphanumeric, string server PIN; answered with
// result 6: TRUE, PIN, where an empty PIN leaves the token in new-PIN
// mode).  Cancelling any prompt fails the method and silences the
// connection's error boxes.
#pragma once

#include "qsh32/ssh2/sshauth.h"

#ifdef __cplusplus
extern "C" {
#endif

void ssh_client_auth_securid(AuthMethodOp op, const char* user, unsigned int reply_type,
                             SshBuffer reply, const unsigned char* session_id,
                             size_t session_id_len, void** state_slot,
                             SshAuthCompletionProc completion, void* completion_ctx,
                             void* client);

#ifdef __cplusplus
}
#endif
