// X11 forwarding with authentication spoofing: session channels ask for it
// ("x11-req") with a fake cookie; each "x11" channel the server opens is
// connected to the local X server, and the first packet of the X client is
// checked against the fake cookie, which is replaced by the real one.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "client/session/sshcommon.h"
#include "qsh32/core/sshoperation.h"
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
// the sender of "x11-req" in the session channel.  Called before a
// connection layer is made (repeating it is harmless).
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

// Which check refused a first packet.
typedef enum {
  SSH_X11_FAILED_NONE = 0,
  SSH_X11_FAILED_BYTE_ORDER = 1,  // byte 0 is neither 'B' nor 'l'
  SSH_X11_FAILED_TOO_LONG = 2,    // the packet would not fit SSH_X11_FILTER_BUFFER
  SSH_X11_FAILED_PROTOCOL = 3,    // another authorisation protocol name
  SSH_X11_FAILED_COOKIE = 4       // other authorisation data
} SshX11CheckFailure;

// What a refused first packet showed: the byte-order byte, the whole
// packet's length as announced, and the name the X client presented (it
// points into the checked bytes).
typedef struct {
  SshX11CheckFailure failure;
  unsigned int byteOrder;
  size_t packetLen;
  const unsigned char* name;
  size_t nameLen;
} SshX11CheckDetail;

// Checks the first X11 packet at data[0..len) against the fake credentials
// and reports nothing: *detail (which may be NULL) says which check failed.
// The two lengths are compared before any byte, and no byte past the
// announced packet (nor past len) is read.  On a match the real cookie is
// written over the fake one in place.
SshX11CheckResult ssh_channel_x11_judge_packet(const SshX11Credentials* credentials,
                                               unsigned char* data, size_t len,
                                               SshX11CheckDetail* detail);

// The same, reporting a refusal with the SSH2 channel's texts.
SshX11CheckResult ssh_channel_x11_check_packet(const SshX11Credentials* credentials,
                                               unsigned char* data, size_t len);

// The answer of ssh_channel_x11_connect_display: a stream to the X server,
// or NULL when neither way reached it.
typedef void (*SshX11ConnectCB)(SshStream xserver, void* context);

// Connects to the local X server of display number `display`: TCP on
// localhost, port 6000 + display, and when that fails its Unix-domain
// socket /tmp/.X11-unix/X<display>.  The callback comes later from the
// event loop, exactly once unless the returned handle is aborted first.
SshOperationHandle ssh_channel_x11_connect_display(int display, SshX11ConnectCB callback,
                                                   void* context);
