// X11 forwarding with authentication spoofing: session channels ask for it
// ("x11-req") with a fake cookie; each "x11" channel the server opens is
// connected to the local X server, and the first packet of the X client is
// checked against the fake cookie, which is replaced by the real one.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "client/session/sshcommon.h"
#include "qsh32/net/sshfilterstream.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/ssh2/sshconn.h"
#include "qsh32/util/sshbuffer.h"

#define SSH_X11_COOKIE_PROTOCOL "MIT-MAGIC-COOKIE-1"
#define SSH_X11_COOKIE_LEN 16
// The largest first packet the cookie filter reads, and its buffer size.
#define SSH_X11_FILTER_BUFFER 10000
#define SSH_X11_BASE_PORT 6000

// Authentication data: the fake pair sent to the server and the real
// cookie given to the local X server in its place (as long as the fake
// one).  The protocol name is the same for both.
typedef struct {
  unsigned char* protocol;
  size_t protocolLen;
  unsigned char* fakeCookie;
  size_t fakeCookieLen;
  unsigned char* realCookie;
} SshX11Credentials;

// Credentials of one connection, shared by all its sessions (the type
// context of "x11").
typedef struct X11ForwardStateRec {
  SshCommon common;
  int requested;  // an "x11-req" went out on this connection
  SshX11Credentials credentials;
  struct X11OpenRec* pending;  // opens waiting for the X server
} X11ForwardStateStruct, *X11ForwardState;

// Installs the "x11" handlers in the common layer's channel-type table and
// the sender of "x11-req" in the session channel.  Called once at start-up.
void ssh_channel_x11_install(void);

// Makes the credentials when this connection has none yet and sends
// "x11-req" on the session channel (no reply asked).
void ssh_channel_x11_send_request(SshCommon common, int channel_id);

// The open handler of "x11" (context: the SshCommon).  Every refusal uses
// reason 2.
void x11_open(SshConn conn, const char* type, int channel_id, const unsigned char* data,
              size_t len, SshConnOpenCompletionProc completion, void* completion_context,
              void* context);

// The cookie filter on the data going to the X server (context: the open
// record).
void ssh_channel_x11_filter(SshBuffer data, size_t offset, int eof,
                            SshStreamFilterCompletion completion, void* completion_context,
                            void* context);

// What the cookie filter decides about the bytes it holds.
typedef enum {
  SSH_X11_CHECK_HOLD = 0,    // not yet a whole first packet
  SSH_X11_CHECK_ACCEPT = 1,  // the fake cookie matched; the real one is in place
  SSH_X11_CHECK_REJECT = 2   // the connection must be closed
} SshX11CheckResult;

// Checks the first X11 packet at data[0..len) against the fake credentials;
// on a match the real cookie is written over the fake one in place.
SshX11CheckResult ssh_channel_x11_check_packet(const SshX11Credentials* credentials,
                                               unsigned char* data, size_t len);
