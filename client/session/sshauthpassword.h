// The client's "password" method (with the server's password change
// request) for the authentication layer's method table.  client is an
// SshAuthClientContext.
#pragma once

#include "qsh32/ssh2/sshauth.h"

#ifdef __cplusplus
extern "C" {
#endif

void ssh_client_auth_password(AuthMethodOp op, const char* user, unsigned int reply_type,
                              SshBuffer reply, const unsigned char* session_id,
                              size_t session_id_len, void** state_slot,
                              SshAuthCompletionProc completion, void* completion_ctx,
                              void* client);

#ifdef __cplusplus
}
#endif
