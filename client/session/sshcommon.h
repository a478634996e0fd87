// The SSH2 connection layer of one client connection: runs the library's
// connection protocol on the user-authentication stream, owns the table of
// channel types we accept, counts channels and holds, keeps the lists of
// active forwarded connections, times rekeying and keep-alive packets and
// ends the connection when the last channel (and hold) is gone.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "client/session/sshconfig.h"
#include "qsh32/core/sshadt.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/ssh2/sshconn.h"
#include "qsh32/ssh2/sshtransport.h"

struct SshCommonRec;
typedef struct SshCommonRec* SshCommon;

// Kinds of active forwarded connections.
enum { SSH_FORWARD_KIND_LOCAL = 0, SSH_FORWARD_KIND_REMOTE = 1, SSH_FORWARD_KIND_X11 = 2 };

// The head of every active forwarded-connection record: the forwarding
// module's records begin with it.  The common layer releases a record that
// leaves one of its lists through destroy.
struct SshActiveForwardHead {
  SshCommon common;
  int kind;  // 0 local, 1 remote, 2 X11
  void (*destroy)(struct SshActiveForwardHead*);
};
typedef struct SshActiveForwardHead* ActiveForward;

// Traffic of one forwarded connection when it ends (two 64-bit amounts).
typedef void (*SshCommonTrafficCallback)(uint64_t a, uint64_t b, void* context);

typedef void (*SshCommonDisconnectProc)(int reason, bool locally_generated, const char* message,
                                        void* context);
typedef void (*SshCommonDebugProc)(bool always_display, const char* message, void* context);
// user is NULL with success 0 (a connection that ended before
// authentication).
typedef void (*SshCommonAuthenticatedProc)(const char* user, int success, void* context);
typedef void (*SshCommonDestroyedProc)(void* context);
typedef void (*SshCommonCleanupHook)(SshCommon common, void* context);

// Handlers of one channel type.  open serves incoming opens (its context
// is the SshCommon); NULL refuses them (reason 1).  init makes the type's
// context when a connection layer is created, destroy releases it.
typedef void* (*SshCommonTypeInitProc)(SshCommon common);
typedef void (*SshCommonTypeDestroyProc)(void* type_context);

#define SSH_COMMON_ADDRESS_LEN 100
#define SSH_COMMON_HOST_NAME_LEN 256
#define SSH_COMMON_SCRATCH_LEN 100

struct SshCommonRec {
  int client;
  SshConn conn;
  SshConfig config;  // not owned
  int32_t numChannels;
  SshADTContainer localForwards;   // of ActiveForward, kind 0
  SshADTContainer remoteForwards;  // kind 1
  SshADTContainer x11Forwards;     // kind 2
  int forwardCount;
  char** forwardNames;
  char** forwardValues;
  SshADTContainer cleanupHooks;
  SshCommonDisconnectProc onDisconnect;
  SshCommonDebugProc onDebug;
  SshCommonAuthenticatedProc onAuthenticated;
  SshCommonDestroyedProc onDestroyed;
  void* context;
  char* hostName;
  int keepOpen;
  char* authenticatedUser;
  void* user;  // server role only; never set by the client
  char remoteAddress[SSH_COMMON_ADDRESS_LEN];
  char remotePort[SSH_COMMON_ADDRESS_LEN];
  char* remoteHost;
  SshStream authStream;
  // The transport's compatibility flags: the caller's record (which must
  // outlive the layer; the transport fills it once the peer's version is
  // known) or compatStorage, all zero, when none was given.
  const SshTransportCompatFlagsStruct* compatFlags;
  SshTransportCompatFlagsStruct compatStorage;
  char localHostName[SSH_COMMON_HOST_NAME_LEN];
  char localAddress[SSH_COMMON_ADDRESS_LEN];
  char localPort[SSH_COMMON_ADDRESS_LEN];
  unsigned char* scratch;
  size_t scratchSize;
  int authenticated;
  int rekeyInProgress;
  char* hostKeyAlg;
  char* cipherCtoS;
  char* cipherStoC;
  char* macCtoS;
  char* macStoC;
  char* compressionCtoS;
  char* compressionStoC;
  void** typeContexts;
  SshConnGlobalRequestStruct* requestTable;
  SshConnChannelTypeStruct* channelTable;
  int destroying;
  int32_t holdCount;
  long noopInterval;
  void* x11TrafficContext;
  SshCommonTrafficCallback x11TrafficCallback;
  // Bookkeeping of remote forwards, owned by the forwarding module and
  // released through remoteForwardListsFree at destruction.
  void* remoteForwardLists;
  void (*remoteForwardListsFree)(void* lists);
};

// Installs the handlers of one of the table's channel types ("x11",
// "auth-agent", "auth-ssh1-agent", "forwarded-tcpip", "direct-tcpip").
// Connection layers created afterwards use them.  false for a type that is
// not in the table.
bool ssh_common_set_type_handlers(const char* type, SshConnOpenProc open,
                                  SshCommonTypeInitProc init, SshCommonTypeDestroyProc destroy);
// A copy of the handlers installed for every type of the table, and
// putting such a copy back (which frees it): what is installed for a while
// can be taken out again.  A layer releases its type contexts through the
// handlers installed when it ends, so a copy is put back only after the
// layers made since it was taken are gone.
typedef struct SshCommonTypeHandlersRec* SshCommonTypeHandlers;
SshCommonTypeHandlers ssh_common_save_type_handlers(void);
void ssh_common_restore_type_handlers(SshCommonTypeHandlers saved);

// tcp_stream: the TCP stream under the transport (for the addresses; may be
// NULL); auth_stream: the authentication layer's upper stream (owned by the
// connection protocol from now on).  on_disconnect is required.  compat may
// be NULL (zero flags); otherwise it must stay valid while the layer lives.
SshCommon ssh_common_wrap(SshStream tcp_stream, SshStream auth_stream, int client,
                          SshConfig config, const char* host_name,
                          SshCommonDisconnectProc on_disconnect, SshCommonDebugProc on_debug,
                          SshCommonAuthenticatedProc on_authenticated,
                          SshCommonDestroyedProc on_destroyed,
                          const SshTransportCompatFlagsStruct* compat, void* context);
void ssh_common_destroy(SshCommon common);

void* ssh_common_get_type_context(SshCommon common, const char* type);

void ssh_common_channel_opened(SshCommon common);
void ssh_common_channel_closed(SshCommon common);

// Connection holds (a tunnel window, KeepConnectionOpen): the connection
// stays while a hold exists.  Releasing the last hold with no channel open
// ends the connection like the last channel's close.
void ssh_common_hold(SshCommon common);
void ssh_common_release_hold(SshCommon common);

void ssh_common_add_active_forward(ActiveForward forward);
void ssh_common_remove_active_forward(ActiveForward forward);
// The same as a channel destroy handler (context: the ActiveForward).
void ssh_common_active_forward_channel_destroy(int channel_id, void* context);

void ssh_common_set_noop_interval(SshCommon common, int enabled, long seconds);

// Rekey notification for the transport: context is the address of the
// SshCommon field of the connection record (SshCommon*).
void ssh_common_rekey_notify(void* context);

// Handlers given to the connection protocol (context: the SshCommon).
void ssh_common_special(int type, const unsigned char* data, size_t len, void* context);
void ssh_common_disconnect(int reason, bool locally_generated, const char* message,
                           void* context);
void ssh_common_debug(bool always_display, const char* message, void* context);

void ssh_common_add_cleanup_hook(SshCommon common, SshCommonCleanupHook hook, void* context);

// ssh_free_name_value_arrays (two parallel string arrays) is declared with
// the configuration file reader.
#include "client/session/sshconfigfile.h"
