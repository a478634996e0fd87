// The entry points of the SSH1 client that takes over a protocol-1 server.
// The client lives in a library above this one: the program's start-up
// registers its table of entries here (ssh1_protocol_set_entries), and
// without a table a stand-in answers.
#pragma once

#include "client/session/sshreports.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/ssh2/sshtransport.h"

struct SshClient;
// The SSH1 client's callbacks.
typedef void (*Ssh1ProtocolDoneCB)(int status, void* context);
typedef int (*Ssh1AskPasswordCB)(char** out, void* context);
typedef int (*Ssh1AskPassphraseCB)(char** out, const char* key_path, const char* comment,
                                   void* context);

// Takes over stream for SSH protocol 1 (see the SSH1 client).  The key
// list (may be NULL) is taken over too.  Returns the operation handle, or
// NULL.  The registered SSH1 client's wrap serves the call; without one,
// the stand-in ssh1_protocol_unserved does.
SshOperationHandle ssh1_protocol_wrap(SshStream stream, const char* version, SshClient* client,
                                      Ssh1ProtocolDoneCB done, UserKeyFileEntry* key_files,
                                      SshKeyCheckCB key_check, Ssh1AskPasswordCB ask_password,
                                      Ssh1AskPassphraseCB ask_passphrase, void* context);

// A function that serves ssh1_protocol_wrap, with its arguments.
typedef SshOperationHandle (*Ssh1ProtocolWrapFunc)(
    SshStream stream, const char* version, SshClient* client, Ssh1ProtocolDoneCB done,
    UserKeyFileEntry* key_files, SshKeyCheckCB key_check, Ssh1AskPasswordCB ask_password,
    Ssh1AskPassphraseCB ask_passphrase, void* context);

// What the SSH1 client serves besides the take-over: the transport's
// statistics (the SSH2 transport's block, filled alike) and the terminal's
// size.  Both do nothing without a registered client.
typedef void (*Ssh1ProtocolGetInfoFunc)(SshOperationHandle handle,
                                        SshTransportStatisticsStruct* block);
typedef void (*Ssh1ProtocolWindowChangeFunc)(SshOperationHandle handle, int columns, int rows,
                                             int width_pixels, int height_pixels);
struct Ssh1ProtocolEntries {
  Ssh1ProtocolWrapFunc wrap;
  Ssh1ProtocolGetInfoFunc get_info;
  Ssh1ProtocolWindowChangeFunc window_change;
};
// Registers the SSH1 client's entries (NULL: none, and the stand-in serves
// the take-over); returns the table registered before.  The table must
// outlive its registration.
const Ssh1ProtocolEntries* ssh1_protocol_set_entries(const Ssh1ProtocolEntries* entries);
void ssh1_protocol_get_info(SshOperationHandle handle, SshTransportStatisticsStruct* block);
void ssh1_protocol_window_change(SshOperationHandle handle, int columns, int rows,
                                 int width_pixels, int height_pixels);

// The stand-in while no SSH1 client exists: it releases the stream and the
// list and reports done(-1) from the event loop (never inside the call);
// aborting the handle stops that report.
SshOperationHandle ssh1_protocol_unserved(SshStream stream, const char* version,
                                          SshClient* client, Ssh1ProtocolDoneCB done,
                                          UserKeyFileEntry* key_files, SshKeyCheckCB key_check,
                                          Ssh1AskPasswordCB ask_password,
                                          Ssh1AskPassphraseCB ask_passphrase, void* context);
