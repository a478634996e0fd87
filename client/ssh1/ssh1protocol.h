// The SSH protocol 1.5 client: takes over the TCP stream of a server that
// speaks only protocol 1 and serves the one terminal session and the
// forwarded channels on it.  The rest of the client reaches it through the
// entries of client/session/sshseams.h, which ssh1_client_register fills.
//
// Lifetime: ssh1_client_wrap owns the stream from the call on.  done runs
// exactly once with the exit status (-1 for every failure), also inside the
// call when the start fails at once (the call then returns NULL), and never
// after the returned handle was aborted: aborting tears the connection
// down at once.
#pragma once

#include "client/session/sshreports.h"
#include "client/session/sshseams.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/ssh2/sshtransport.h"

struct SshClient;

// Serves ssh1_protocol_wrap (signature Ssh1ProtocolWrapFunc): stream
// positioned after the server's version line, version the server's line;
// key_files (may be NULL) is taken over; password and passphrase prompts
// may be NULL (the method is then not offered).  Returns the operation
// handle, or NULL when the connection ended during the call.
SshOperationHandle ssh1_client_wrap(SshStream stream, const char* version, SshClient* client,
                                    Ssh1ProtocolDoneCB done, UserKeyFileEntry* key_files,
                                    SshKeyCheckCB key_check, Ssh1AskPasswordCB ask_password,
                                    Ssh1AskPassphraseCB ask_passphrase, void* context);
// Copies the statistics (words 10 to 12: cipher, integrity and compression
// names) of the connection behind handle; nothing for a retired handle.
void ssh1_client_get_info(SshOperationHandle handle, SshTransportStatisticsStruct* block);
// The terminal's size changed; it is sent while the session is interactive.
void ssh1_client_window_change(SshOperationHandle handle, int columns, int rows,
                               int width_pixels, int height_pixels);

// Installs the three entries above as the SSH1 client of sshseams.
void ssh1_client_register();
