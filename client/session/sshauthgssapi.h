// The client's "gssapi-with-mic" method (RFC 4462 section 3) for the
// authentication layer's method table, over the GSS-API library that
// sshgssapi.h loads.  client is the connection's SshConfig: the allowed
// mechanisms (GSSAPI.AllowedMethods), GSSAPI.DelegateToken and Host, whose
// "host@Host" is the target.  Credentials come from the user's default
// cache; nothing is asked.
//
// Each attempt is a state machine: it offers the allowed mechanisms, takes
// the server's choice, exchanges tokens until the context is established
// and sends the MIC over the session identifier, the user and the service.
// Once the MIC has gone the attempt frees itself (context, credentials and
// state) from a zero-delay timeout and never reports again.  Every failure
// gives a warning and result 1, so the next method runs.
#pragma once

#include "qsh32/ssh2/sshauth.h"

void ssh_client_auth_gssapi(AuthMethodOp op, const char* user, unsigned int reply_type,
                            SshBuffer reply, const unsigned char* session_id,
                            size_t session_id_len, void** state_slot,
                            SshAuthCompletionProc completion, void* completion_ctx, void* client);
