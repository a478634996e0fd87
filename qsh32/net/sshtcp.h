// TCP connections: connecting (directly or through a SOCKS 4 or 5 server),
// listening, and what a TCP stream can tell about its two ends.
//
// How a refusal by the SOCKS server is reported (the server's reply code
// -> the code of the connect callback):
//   SOCKS 4:  91, 92, 93                         -> SSH_TCP_REFUSED
//   SOCKS 5:  2 not allowed, 5 refused           -> SSH_TCP_REFUSED
//             3 network, 4 host unreachable      -> SSH_TCP_UNREACHABLE
//             6 TTL expired                      -> SSH_TCP_TIMEOUT
//             1, 7, 8 and any other code         -> SSH_TCP_FAILURE
// A SOCKS server that cannot be found or reached, that closes the
// connection or answers something that is no SOCKS reply gives
// SSH_TCP_FAILURE (the codes above name the target host, not the server),
// except that the time-out gives SSH_TCP_TIMEOUT.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "qsh32/core/sshoperation.h"
#include "qsh32/net/sshresolver.h"
#include "qsh32/net/sshstream.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  SSH_TCP_OK = 0,
  SSH_TCP_NEW_CONNECTION = 1,  // a listener's event
  SSH_TCP_NO_ADDRESS = 2,      // unknown host: the resolver knows no such name
  SSH_TCP_UNREACHABLE = 4,     // no route to the host or its network
  SSH_TCP_REFUSED = 5,         // the host refused the connection
  SSH_TCP_TIMEOUT = 6,         // the connection time-out expired
  SSH_TCP_FAILURE = 7          // anything else
} SshTcpError;

// The result of a connect: stream is the new connection for SSH_TCP_OK and
// NULL otherwise; for a listener, SSH_TCP_NEW_CONNECTION and the accepted
// connection.  The receiver owns the stream.
typedef void (*SshTcpCallback)(SshTcpError error, SshStream stream, void* context);

typedef struct {
  // "socks://host[:port]" (port 1080 when not given), or NULL/"" for a
  // direct connection.
  const char* socks_server_url;
  // 5 selects SOCKS 5 (the target's name goes to the server); any other
  // value SOCKS 4 (the name is resolved here; IPv4 only).
  unsigned int socks_type;
  // Attempts before giving up (0 counts as 1); each tries every address.
  unsigned int connection_attempts;
  // Seconds for each attempt, including the SOCKS exchange; 0 leaves the
  // time-out to the system.
  unsigned int connection_timeout;
  // SSH_IP_TYPE_MASK_IP4 | SSH_IP_TYPE_MASK_IP6; 0 means both.
  unsigned int protocol_mask;
} SshTcpConnectParamsStruct, *SshTcpConnectParams;

// Connects to host (a name or an address) on port (decimal, or a service
// name for direct connections).  params may be NULL: direct, one attempt,
// the system's time-out, both address families.  The callback always comes
// later from the event loop, exactly once unless the returned handle is
// aborted first.
SshOperationHandle ssh_tcp_connect(const char* host, const char* port,
                                   const SshTcpConnectParamsStruct* params,
                                   SshTcpCallback callback, void* context);

// What a TCP stream (one made by this module, or any descriptor stream of
// a socket) tells about its ends, as text: addresses in numeric form,
// ports in decimal.  On failure, or when the text does not fit, the buffer
// gets "UNKNOWN" (as much of it as fits) and the result is false.
bool ssh_tcp_get_remote_address(SshStream stream, char* buffer, size_t size);
bool ssh_tcp_get_remote_port(SshStream stream, char* buffer, size_t size);
bool ssh_tcp_get_local_address(SshStream stream, char* buffer, size_t size);
bool ssh_tcp_get_local_port(SshStream stream, char* buffer, size_t size);
// This machine's host name.
bool ssh_tcp_get_host_name(char* buffer, size_t size);

typedef struct SshTcpListenerRec* SshTcpListener;

typedef struct {
  int listen_backlog;  // 0 for the system's maximum
} SshTcpListenerParamsStruct, *SshTcpListenerParams;

// Listens on local_address ("0.0.0.0", "::", "127.0.0.1", a local name;
// NULL or "" for every IPv4 address) and port ("0" picks a free one).  A
// name with several addresses is listened on at each of them (those of a
// family this machine lacks are skipped).  Every accepted connection goes
// to callback with SSH_TCP_NEW_CONNECTION.  NULL when the port cannot be
// had, with errno saying why (EADDRINUSE for a port another program holds;
// EADDRNOTAVAIL for an address that is not this machine's).  params may be
// NULL.
SshTcpListener ssh_tcp_make_listener(const char* local_address, const char* port,
                                     const SshTcpListenerParamsStruct* params,
                                     SshTcpCallback callback, void* context);
// Stops listening; also from the listener's own callback.
void ssh_tcp_destroy_listener(SshTcpListener listener);
// The port listened on, in decimal.
bool ssh_tcp_listener_get_local_port(SshTcpListener listener, char* buffer, size_t size);

#ifdef __cplusplus
}
#endif
