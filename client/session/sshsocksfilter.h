// The SOCKS server of "socks" tunnels: on each accepted connection it
// speaks SOCKS 4 or 5 with the local application until the CONNECT request
// names the target, then hands the stream to a "direct-tcpip" channel to
// that target.  Other commands are refused.
#pragma once

#include "client/session/sshcommon.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/net/sshstream.h"

// Opens the "direct-tcpip" channel for the negotiated stream (the
// forwarding module's ssh_channel_dtcp_open); the stream and the forward
// belong to the channel from then on.  target_host and target_port come
// from the request: the forwarding code records them as the forward's
// target.
typedef void (*SshSocksFilterOpenProc)(SshCommon common, SshStream stream,
                                       const char* target_host, const char* target_port,
                                       const char* originator_address,
                                       const char* originator_port, ActiveForward forward);

// What the filter needs of the forwarding code for one connection.
typedef struct {
  const char* originatorAddress;  // the forward's originator address and port
  const char* originatorPort;
  const char* listenPort;  // the tunnel's listen port
  // Puts the forward into the local active list (ssh_common_add_active_forward).
  void (*addActiveForward)(ActiveForward forward);
  SshSocksFilterOpenProc open;
} SshSocksFilterForward;

typedef void (*SshSocksFilterDoneProc)(void* context);

// Starts the SOCKS exchange on an accepted stream, which the filter owns
// until it hands it over or destroys it.  The strings of info are copied.
// Aborting the handle ends the filter (without calling on_done); on_done
// runs when the filter ends by itself.  NULL when an argument is missing
// (stream, forward, info or its open call), with the stream destroyed.
SshOperationHandle ssh_socks_filter_create(SshStream stream, SshCommon common,
                                           ActiveForward forward,
                                           SshSocksFilterDoneProc on_done, void* done_context,
                                           const SshSocksFilterForward* info);

// Seconds a refusal is given to reach the application before the
// connection is closed.
#define SSH_SOCKS_FILTER_REFUSAL_DELAY 3
