// TCP forwarding over the SSH2 connection: local forwards (a listener here,
// each accepted connection a "direct-tcpip" channel), remote forwards
// ("tcpip-forward" on the server, each connection there a "forwarded-tcpip"
// channel connected to a target from here), and the records of live
// forwarded connections whose byte counts feed the tunnel statistics.
//
// Every forward carries a protocol name, compared without regard to case:
// "tcp" (plain), "http" (plain, with a warning), "ftp" (the FTP filter
// rewrites the control connection), "ftp-data" (a one-shot forward for one
// FTP data connection) and, for local forwards, "socks" (the SOCKS filter
// learns the target from the application).  Any other name is plain TCP
// with a warning.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "client/session/sshcommon.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/net/sshtcp.h"
#include "qsh32/ssh2/sshconn.h"

// Channel parameters of forwarded connections.
#define SSH_FORWARD_WINDOW_SIZE 30000
#define SSH_FORWARD_DTCP_MAX_PACKET 4096

// One live forwarded connection (kind 0 local, 1 remote, 2 X11).  Kept in
// the SshCommon's active list of its kind; released by
// ssh_forward_active_destroy, which reports the channel's byte counters to
// the statistics callback first.
typedef struct ActiveForwardRec {
  struct SshActiveForwardHead head;  // common, kind, destroy
  char* originatorAddress;           // "UNKNOWN" when unavailable
  char* originatorPort;              // decimal text ("0" when unknown)
  char* listenPort;                  // the forward's listen/bind port; "" for X11
  char* targetHost;                  // "" for X11
  char* targetPort;                  // "" for X11
  int channelId;                     // -1 until the channel exists
  SshConn conn;                      // the connection carrying the channel, or NULL
  SshCommonTrafficCallback statistics;  // NULL for none
  void* statisticsContext;
  // An operation to abort when the record dies (the SOCKS negotiation).
  SshOperationHandle pending;
  void* pendingToken;  // what the pending operation's end reports to
  int handedOver;      // the SOCKS filter gave the connection to a channel
} ActiveForwardRecord;

// One local listener.
typedef struct LocalForwardRecordRec {
  struct LocalForwardRecordRec* next;
  SshCommon common;
  char* targetHost;
  char* targetPort;
  char* listenPort;  // as given
  char* protocol;    // "tcp" when none was given
  SshTcpListener listener;  // NULL once an "ftp-data" forward took its connection
  SshCommonTrafficCallback statistics;
  void* statisticsContext;
} LocalForwardRecordStruct, *LocalForwardRecord;

// One requested remote forward.
typedef struct RemoteForwardRecordRec {
  struct RemoteForwardRecordRec* next;
  SshCommon common;
  char* bindAddress;  // matched as text against incoming opens
  char* bindPort;
  char* targetHost;
  char* targetPort;
  char* protocol;  // "tcp" when none was given
  SshCommonTrafficCallback statistics;
  void* statisticsContext;
} RemoteForwardRecordStruct, *RemoteForwardRecord;

// Installs the "forwarded-tcpip" and "direct-tcpip" handlers in the common
// layer's channel-type table; connection layers created afterwards use
// them.  Called before a connection layer is made (repeating it is
// harmless).
void ssh_forward_install(void);

// The type contexts: the forwards of one connection, newest first.
LocalForwardRecord ssh_forward_local_list(SshCommon common);
RemoteForwardRecord ssh_forward_remote_list(SshCommon common);

// Starts a listener on listen_address:listen_port whose connections are
// forwarded to target_host:target_port from the server.  protocol may be
// NULL ("tcp").  true when the listener is up; false for a port above
// 65535 (errno EINVAL) or when the port cannot be had (errno as the
// listener left it).
bool ssh_channel_start_local_forward(SshCommon common, const char* listen_address,
                                     const char* listen_port, const char* target_host,
                                     const char* target_port, const char* protocol,
                                     SshCommonTrafficCallback statistics,
                                     void* statistics_context);

// The listener's callback (context: the LocalForwardRecord).  Events other
// than a new connection are logged and otherwise ignored.
void ssh_channel_dtcp_incoming_connection(SshTcpError event, SshStream stream, void* context);

// Opens the "direct-tcpip" channel of one accepted connection, which the
// channel owns from now on together with forward.  Also the SOCKS filter's
// hand-over: target_host and target_port become the forward's target.
void ssh_channel_dtcp_open(SshCommon common, SshStream stream, const char* target_host,
                           const char* target_port, const char* originator_address,
                           const char* originator_port, ActiveForward forward);

// Asks the server to listen on bind_address:bind_port ("tcpip-forward");
// its connections are connected to target_host:target_port.  The record is
// kept whatever the answer, which goes to result (may be NULL).
void ssh_channel_start_remote_forward(SshCommon common, const char* bind_address,
                                      const char* bind_port, const char* target_host,
                                      const char* target_port, const char* protocol,
                                      SshConnGlobalReplyProc result, void* result_context,
                                      SshCommonTrafficCallback statistics,
                                      void* statistics_context);
// "cancel-tcpip-forward"; the record stays in the list.
void ssh_channel_cancel_remote_forward(SshCommon common, const char* bind_address,
                                       const char* bind_port, SshConnGlobalReplyProc result,
                                       void* result_context);

// The open handler of "forwarded-tcpip" (context: the SshCommon).
// Refusals: malformed data 4, no such forward 1, target unreachable 2.
void ssh_channel_ftcp_open(SshConn conn, const char* type, int channel_id,
                           const unsigned char* data, size_t len,
                           SshConnOpenCompletionProc completion, void* completion_context,
                           void* context);
// The target's connect result of an incoming "forwarded-tcpip".
void ssh_channel_ftcp_connected(SshTcpError error, SshStream stream, void* context);

// A new active forward with copies of the strings (NULL counts as "");
// channel id -1 and no connection until set.  Not yet in any list.
ActiveForward ssh_forward_active_create(SshCommon common, int kind,
                                        const char* originator_address,
                                        const char* originator_port, const char* listen_port,
                                        const char* target_host, const char* target_port,
                                        SshCommonTrafficCallback statistics,
                                        void* statistics_context);
// Reports the channel's counters as (second, first) when there is a
// statistics callback, aborts a pending operation and frees the record.
void ssh_forward_active_destroy(ActiveForward forward);
