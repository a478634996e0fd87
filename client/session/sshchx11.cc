// X11 channel: "x11-req" with spoofed credentials, "x11" opens connected to
// the local X server, and the cookie filter on each X connection's first
// packet (see sshchx11.h).
#include "client/session/sshchx11.h"

#include <errno.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "client/session/sshchsession.h"
#include "client/session/sshforward.h"
#include "platform/process.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/net/sshfdstream.h"
#include "qsh32/net/sshtcp.h"
#include "qsh32/util/sshwire.h"

// Lets remote programs reach the local X server without the real X cookie leaving this host. Each
// connection context holds one pair of cookies of equal length: the fake one goes to the server in
// the request, and the real one replaces it in the first packet of every X connection that shows
// it. A request has to come first, because it creates the pair and sets the flag without which
// x11_open refuses. An accepted open then waits in the state's pending list while the display is
// connected, leaves the list in OpenConnected, and from there on belongs to the stream filter,
// whose destructor releases its contents.
#define SSH_DEBUG_MODULE "Ssh2ChannelX11"

// One incoming "x11" channel, from the open until its filter is destroyed.
struct X11OpenRec {
  // Link in the state's pending list; meaningful until UnlinkOpen takes the record out.
  X11OpenRec* next;
  SshCommon common;
  X11ForwardState state;  // only while connecting
  SshConn conn;
  int channelId;
  // OpenConnected calls this once, with success or refusal. It is not called when StateDestroy
  // drops the open while it is still connecting.
  SshConnOpenCompletionProc completion;
  void* completionContext;
  char* originatorAddress;
  uint32_t originatorPort;
  char* originatorText;
  int display;
  // Handle of the running display connect, kept so that StateDestroy can abort it; NULL once the
  // answer has come.
  SshOperationHandle connect;
  // The filter's own copy of the credentials.
  SshX11Credentials credentials;
  int passing;   // the first packet was good: everything passes
  int rejected;  // the connection is being closed
};

namespace {

// Rounds up to a multiple of 4, as the X11 setup packet pads its strings: 5 becomes 8, 16 stays
// 16, 0 stays 0.
size_t Pad4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

void FreeSecret(unsigned char* data, size_t len) {
  if (data == nullptr) return;
  ssh_memzero(data, len);
  ssh_xfree(data);
}

// Wipes and frees all three buffers. The real cookie has no length field of its own and shares
// fakeCookieLen, so both cookies must have the same length. The closing memset leaves NULL
// pointers and zero lengths, which makes a second call harmless; FreeOpen relies on that after the
// filter has already cleared its copy.
void ClearCredentials(SshX11Credentials* c) {
  FreeSecret(c->protocol, c->protocolLen);
  FreeSecret(c->fakeCookie, c->fakeCookieLen);
  FreeSecret(c->realCookie, c->fakeCookieLen);
  memset(c, 0, sizeof *c);
}

// Deep copy into an empty target: whatever the target pointed to before is not freed.
void CopyCredentials(const SshX11Credentials* from, SshX11Credentials* to) {
  to->protocol = static_cast<unsigned char*>(ssh_xmemdup(from->protocol, from->protocolLen));
  to->protocolLen = from->protocolLen;
  to->fakeCookie = static_cast<unsigned char*>(ssh_xmemdup(from->fakeCookie, from->fakeCookieLen));
  to->fakeCookieLen = from->fakeCookieLen;
  to->realCookie = static_cast<unsigned char*>(ssh_xmemdup(from->realCookie, from->fakeCookieLen));
}

// A zero length counts as success without asking the generator.
bool RandomBytes(unsigned char* out, size_t len) {
  return len == 0 || RAND_bytes(out, static_cast<int>(len)) == 1;
}

// Two lower-case digits per byte, high half first: 0x3f becomes "3f".
std::string Hex(const unsigned char* data, size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (size_t i = 0; i < len; i++) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads hex text two digits at a time; false on any pair that is no
// number or an odd length.
bool Unhex(const std::string& text, std::string* out) {
  // Empty text is refused as well, so a successful result holds at least one byte.
  if (text.empty() || text.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // "3f" gives 3 * 16 + 15 = 63. On a later bad pair the bytes decoded so far stay in the
    // output, so callers must look at the return value first.
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// The first line of `xauth list DISPLAY`, run without a shell; the output
// is read until the program ends.  "" when anything fails.  The output
// holds the cookie: what is read is wiped.
std::string XauthFirstLine(const char* xauth, const char* display) {
  platform::ChildStreams streams;
  streams.output_to_pipe = true;
  streams.errors_to_null = true;
  pid_t pid = platform::SpawnProcess({xauth, "list", display}, &streams);
  if (pid < 0) return "";
  std::string output;
  char buf[512];
  for (;;) {
    ssize_t n = read(streams.output.get(), buf, sizeof buf);
    // A signal may interrupt the read; that is neither an error nor the end of the output.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past the limit the output is still read but dropped, so the child does not block on a full
    // pipe and can end. The size is tested before appending, so the text can reach 65535 + 512 =
    // 66047 bytes.
    if (output.size() < 65536) output.append(buf, static_cast<size_t>(n));
  }
  // Reaps the child, which would otherwise stay behind as a zombie.
  platform::WaitProcess(pid);
  // Without a newline find returns npos, and substr then takes the whole output.
  std::string line = output.substr(0, output.find('\n'));
  ssh_memzero(buf, sizeof buf);
  ssh_memzero(&output[0], output.size());
  return line;
}

// Protocol name and hex cookie from "display name cookie".
bool ParseXauthLine(const std::string& line, std::string* name, std::string* hex) {
  char display[256], n[256], h[1024];
  // Keeps the line below the size of h, so the last field, the cookie, cannot be cut short by the
  // %1023s limit.
  if (line.size() >= 1024) return false;
  if (sscanf(line.c_str(), "%255s %255s %1023s", display, n, h) != 3) return false;
  *name = n;
  *hex = h;
  return true;
}

// The credentials of a connection: the local xauth data when XauthPath is
// set and answers, otherwise a random cookie; a fresh fake cookie of the
// same length.
bool MakeCredentials(SshCommon common, SshX11Credentials* out) {
  std::string name = SSH_X11_COOKIE_PROTOCOL;
  std::string real;
  bool have_real = false;
  SshConfig config = common->config;
  if (config != nullptr && config->XauthPath != nullptr && config->XauthPath[0] != '\0') {
    const char* display = getenv("DISPLAY");
    std::string hex;
    if (display != nullptr &&
        ParseXauthLine(XauthFirstLine(config->XauthPath, display), &name, &hex)) {
      // A cookie that xauth delivered but that is not valid hex fails the whole request. The
      // random fallback is for the case that xauth gives no usable line.
      if (!Unhex(hex, &real)) {
        ssh_warning("ssh_channel_x11_send_request: bad data: %s", "(xauth cookie)");
        memset(&hex[0], 0, hex.size());
        return false;
      }
      memset(&hex[0], 0, hex.size());
      have_real = true;
    } else {
      SSH_DEBUG(2, ("Failed to get local xauth data."));
      name = SSH_X11_COOKIE_PROTOCOL;
    }
  }
  if (!have_real) {
    // Without xauth data the "real" cookie is random too. The X server then sees a cookie it does
    // not know and decides by its other access rules.
    real.assign(SSH_X11_COOKIE_LEN, '\0');
    if (!RandomBytes(reinterpret_cast<unsigned char*>(&real[0]), real.size())) return false;
  }
  out->protocol = static_cast<unsigned char*>(ssh_xmemdup(name.data(), name.size()));
  out->protocolLen = name.size();
  out->fakeCookieLen = real.size();
  out->realCookie = static_cast<unsigned char*>(ssh_xmemdup(real.data(), real.size()));
  // Sized from the real cookie, because the filter later overwrites one with the other in place
  // inside the packet.
  out->fakeCookie = static_cast<unsigned char*>(ssh_xcalloc(1, real.size() + 1));
  memset(&real[0], 0, real.size());
  // From here the buffers hang on the output structure, so a failure has to clear it; the earlier
  // failure returns leave it untouched.
  if (!RandomBytes(out->fakeCookie, out->fakeCookieLen)) {
    ClearCredentials(out);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Type context

void FreeOpen(X11OpenRec* rec) {
  if (rec->originatorAddress) ssh_xfree(rec->originatorAddress);
  if (rec->originatorText) ssh_xfree(rec->originatorText);
  ClearCredentials(&rec->credentials);
  memset(rec, 'F', sizeof *rec);
}

// Takes the record out of the pending list and cuts its tie to the state, so StateDestroy will not
// free it. Walking the links rather than the records lets the head be removed like any other
// entry. A second call finds state NULL and does nothing.
void UnlinkOpen(X11OpenRec* rec) {
  if (rec->state == nullptr) return;
  for (X11OpenRec** link = &rec->state->pending; *link != nullptr; link = &(*link)->next) {
    if (*link == rec) {
      *link = rec->next;
      break;
    }
  }
  rec->state = nullptr;
}

// The zeroed state starts with no request made, no pending opens and empty credentials; the
// credentials are made by the first ssh_channel_x11_send_request.
void* StateInit(SshCommon common) {
  X11ForwardState state = static_cast<X11ForwardState>(ssh_xcalloc(1, sizeof *state));
  state->common = common;
  return state;
}

void StateDestroy(void* context) {
  X11ForwardState state = static_cast<X11ForwardState>(context);
  while (state->pending != nullptr) {
    X11OpenRec* rec = state->pending;
    state->pending = rec->next;
    // The connect must be aborted before the record goes, since its callback would otherwise run
    // with a freed record. The open's completion is not called on this path.
    if (rec->connect != nullptr) ssh_operation_abort(rec->connect);
    FreeOpen(rec);
    ssh_xfree(rec);
  }
  // Channels that are already connected are unaffected: they left the list and carry their own
  // copy of the credentials.
  ClearCredentials(&state->credentials);
  memset(state, 'F', sizeof *state);
  ssh_xfree(state);
}

// ---------------------------------------------------------------------------
// Opens

void Refuse(SshConnOpenCompletionProc completion, void* completion_context) {
  completion(SSH_OPEN_CONNECT_FAILED, nullptr, false, false, 0, 0, nullptr, 0, nullptr, nullptr,
             nullptr, completion_context);
}

// Ends an X connection whose first packet failed the check.
void CloseRejected(void* context) {
  X11OpenRec* rec = static_cast<X11OpenRec*>(context);
  ssh_conn_channel_close(rec->conn, rec->channelId);
}

void FilterDestroy(void* context) {
  X11OpenRec* rec = static_cast<X11OpenRec*>(context);
  // A rejected connection may still have its close scheduled with this record as context; the
  // timer must go before the record does.
  ssh_cancel_timeouts(CloseRejected, rec);
  FreeOpen(rec);  // the filter stream frees the record itself
}

// Finishes an open once the display connect has answered; a NULL stream means that both ways of
// reaching the display failed. The record is freed here on failure and handed to the filter on
// success.
void OpenConnected(SshStream xserver, X11OpenRec* rec) {
  UnlinkOpen(rec);
  rec->connect = nullptr;
  if (xserver == nullptr) {
    ssh_warning("Connecting to the real X server failed.");
    Refuse(rec->completion, rec->completionContext);
    FreeOpen(rec);
    ssh_xfree(rec);
    return;
  }
  SSH_DEBUG(6, ("open_connected: %s", rec->originatorText));
  SshCommon common = rec->common;
  ssh_common_channel_opened(common);
  std::string port = std::to_string(rec->originatorPort);
  ActiveForward af = ssh_forward_active_create(
      common, SSH_FORWARD_KIND_X11, rec->originatorAddress, port.c_str(), "", "", "",
      common->x11TrafficCallback, common->x11TrafficContext);
  ActiveForwardRecord* f = reinterpret_cast<ActiveForwardRecord*>(af);
  // The channel and connection are filled in before the forward joins the list of active ones, so
  // no entry is listed without them.
  f->channelId = rec->channelId;
  f->conn = rec->conn;
  ssh_common_add_active_forward(af);
  // Copied out first because the filter stream owns the record once it is created.
  SshConnOpenCompletionProc completion = rec->completion;
  void* completion_context = rec->completionContext;
  // The check filter is given for one direction and NULL for the other. The buffer size is the
  // same limit that ssh_channel_x11_judge_packet applies, so a first packet that could not be held
  // completely is rejected instead of awaited.
  SshStream filtered = ssh_stream_filter_create(xserver, SSH_X11_FILTER_BUFFER,
                                                ssh_channel_x11_filter, nullptr, FilterDestroy,
                                                rec);
  // The forward record travels as context of the channel's destroy callback, which ties its end to
  // that of the channel.
  completion(SSH_OPEN_OK, filtered, true, true, SSH_FORWARD_WINDOW_SIZE, 0, nullptr, 0, nullptr,
             ssh_common_active_forward_channel_destroy, af, completion_context);
}

// The X server's Unix-domain socket, for servers that do not listen on TCP.
SshStream ConnectUnixSocket(int display) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // Display 2 gives /tmp/.X11-unix/X2.
  snprintf(addr.sun_path, sizeof addr.sun_path, "/tmp/.X11-unix/X%d", display);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    // Until the descriptor is wrapped in a stream it belongs to this function, so each failure
    // path closes it.
    close(fd);
    return nullptr;
  }
  SshStream stream = ssh_stream_fd_wrap(fd, true);
  if (stream == nullptr) close(fd);
  return stream;
}

// One connect to a display, from the call until its answer or abort.
struct DisplayConnect {
  int display;
  SshX11ConnectCB callback;
  void* context;
  SshOperationHandle tcp;
  SshOperationHandle handle;
};

// Runs when the caller aborts the outer handle: it stops the TCP attempt underneath and frees the
// record, and the callback is not called.
void DisplayConnectAbort(void* context) {
  DisplayConnect* c = static_cast<DisplayConnect*>(context);
  ssh_operation_abort(c->tcp);
  ssh_xfree(c);
}

// TCP is tried first and the Unix socket is the fallback. The callback is called in either case,
// with NULL when neither worked.
void DisplayTcpConnected(SshTcpError error, SshStream stream, void* context) {
  DisplayConnect* c = static_cast<DisplayConnect*>(context);
  c->tcp = nullptr;
  if (error != SSH_TCP_OK || stream == nullptr) {
    if (stream != nullptr) ssh_stream_destroy(stream);
    SSH_DEBUG(3, ("localhost:%d.0 does not answer on TCP", c->display));
    stream = ConnectUnixSocket(c->display);
  }
  SshX11ConnectCB callback = c->callback;
  void* callback_context = c->context;
  // The handle is retired and the record freed before the callback runs, so the callback may tear
  // down its own side freely. The callback's owner must forget the handle, as XServerConnected
  // does.
  ssh_operation_unregister(c->handle);
  ssh_xfree(c);
  callback(stream, callback_context);
}

void XServerConnected(SshStream xserver, void* context) {
  X11OpenRec* rec = static_cast<X11OpenRec*>(context);
  rec->connect = nullptr;
  OpenConnected(xserver, rec);
}

}  // namespace

// Registers the "x11" open handler together with the pair that makes and destroys its state, and
// gives the session module its sender of "x11-req". The type name must match the one used in the
// ssh_common_get_type_context calls.
void ssh_channel_x11_install(void) {
  ssh_common_set_type_handlers("x11", x11_open, StateInit, StateDestroy);
  ssh_channel_session_set_x11_request_proc(ssh_channel_x11_send_request);
}

void ssh_channel_x11_send_request(SshCommon common, int channel_id) {
  SSH_DEBUG(2, ("Requesting X11 forwarding with authentication spoofing."));
  X11ForwardState state =
      static_cast<X11ForwardState>(ssh_common_get_type_context(common, "x11"));
  if (state == nullptr || common->conn == nullptr) return;
  // The credentials are made once per state. Later sessions send the same fake cookie, so an X
  // connection passes the filter whichever session's request it stems from.
  if (!state->requested && !MakeCredentials(common, &state->credentials)) return;
  const SshX11Credentials& c = state->credentials;
  std::string hex = Hex(c.fakeCookie, c.fakeCookieLen);
  sshwire::Writer payload;
  // Not single-connection; the fake cookie as hex; screen 0.
  payload.Boolean(false).String(c.protocol, c.protocolLen).String(hex).Uint32(0);
  // No reply handler is given, so a refusal by the server is not noticed here.
  if (payload.End())
    ssh_conn_send_channel_request(common->conn, channel_id, "x11-req", payload.data(),
                                  payload.size(), nullptr, nullptr);
  // From now on x11_open accepts channels, and further requests keep the existing credentials.
  state->requested = 1;
}

void x11_open(SshConn conn, const char*, int channel_id, const unsigned char* data, size_t len,
              SshConnOpenCompletionProc completion, void* completion_context, void* context) {
  SshCommon common = static_cast<SshCommon>(context);
  SSH_DEBUG(6, ("X11 channel open received"));
  const unsigned char* address = nullptr;
  size_t address_len = 0;
  uint32_t port = 0;
  bool old_form = false;
  sshwire::Reader r(data, len);
  // The usual form is a string and a port with nothing after them. The older form is a single
  // string filling the whole payload, and it is tried only when the compatibility flags allow it.
  if (!(r.View(&address, &address_len) && r.Uint32(&port) && r.AtEnd())) {
    // Servers of the 2.0 series send the originator as one message.
    sshwire::Reader message(data, len);
    old_form = common->compatFlags != nullptr && common->compatFlags->old_disconnect_codes &&
               message.View(&address, &address_len) && message.AtEnd();
    if (!old_form) {
      SSH_DEBUG(0, ("x11_open: bad data"));
      Refuse(completion, completion_context);
      return;
    }
  }
  std::string originator(reinterpret_cast<const char*>(address), address_len);
  originator = originator.c_str();  // text up to an embedded NUL
  X11ForwardState state =
      static_cast<X11ForwardState>(ssh_common_get_type_context(common, "x11"));
  // The server may open X11 channels only after this client has asked for forwarding; until then
  // there is no fake cookie to check against either.
  if (state == nullptr || !state->requested) {
    ssh_warning("Received X11 connection without requesting forwarding!");
    if (old_form)
      ssh_warning("Originator message: '%s'", originator.c_str());
    else
      ssh_warning("Originator: %s port %ld", originator.c_str(), static_cast<long>(port));
    Refuse(completion, completion_context);
    return;
  }
  X11OpenRec* rec = static_cast<X11OpenRec*>(ssh_xcalloc(1, sizeof(X11OpenRec)));
  rec->common = common;
  rec->state = state;
  rec->conn = conn;
  rec->channelId = channel_id;
  rec->completion = completion;
  rec->completionContext = completion_context;
  rec->originatorAddress = ssh_xstrdup(originator.c_str());
  rec->originatorPort = port;
  rec->originatorText =
      old_form ? ssh_xstrdup(originator.c_str())
               : ssh_xstrdup((originator + ":" + std::to_string(port)).c_str());
  rec->display = common->config != nullptr ? common->config->x11_display : 0;
  // Each connection gets its own copy: it may outlive the state, and the filter wipes its copy
  // after the first packet while other connections still need theirs.
  CopyCredentials(&state->credentials, &rec->credentials);
  // The record is complete and in the list before the connect starts, so teardown of the state can
  // find it.
  rec->next = state->pending;
  state->pending = rec;
  SSH_DEBUG(6, ("connecting to localhost:%d.0", rec->display));
  rec->connect = ssh_channel_x11_connect_display(rec->display, XServerConnected, rec);
}

// Starts a connect to localhost on the base port plus the display number. The returned handle
// covers the whole attempt and is valid until the callback runs or the caller aborts it.
SshOperationHandle ssh_channel_x11_connect_display(int display, SshX11ConnectCB callback,
                                                   void* context) {
  DisplayConnect* c = static_cast<DisplayConnect*>(ssh_xcalloc(1, sizeof(DisplayConnect)));
  c->display = display;
  c->callback = callback;
  c->context = context;
  c->handle = ssh_operation_register(DisplayConnectAbort, c);
  std::string tcp_port = std::to_string(SSH_X11_BASE_PORT + display);
  c->tcp = ssh_tcp_connect("localhost", tcp_port.c_str(), nullptr, DisplayTcpConnected, c);
  return c->handle;
}

// Judges the first packet of an X connection without logging. HOLD means that more bytes are
// needed. The data is changed on ACCEPT alone, where the fake cookie becomes the real one. The
// optional detail says how far the check came and what failed; its name points into data and is
// valid no longer than that buffer.
SshX11CheckResult ssh_channel_x11_judge_packet(const SshX11Credentials* c, unsigned char* data,
                                               size_t len, SshX11CheckDetail* detail) {
  SshX11CheckDetail scratch;
  if (detail == nullptr) detail = &scratch;
  memset(detail, 0, sizeof *detail);
  // The fixed header takes 12 bytes; the length fields read below lie inside it.
  if (len < 12) return SSH_X11_CHECK_HOLD;
  detail->byteOrder = data[0];
  bool msb_first;
  if (data[0] == 0x42) {
    msb_first = true;
  } else if (data[0] == 0x6c) {
    msb_first = false;
  } else {
    detail->failure = SSH_X11_FAILED_BYTE_ORDER;
    return SSH_X11_CHECK_REJECT;
  }
  // The client's first byte sets the order of the length fields: 18 arrives as 00 12 with the high
  // byte first and as 12 00 with the low byte first.
  auto u16 = [&](size_t at) -> size_t {
    return msb_first ? (static_cast<size_t>(data[at]) << 8) | data[at + 1]
                     : (static_cast<size_t>(data[at + 1]) << 8) | data[at];
  };
  size_t name_len = u16(6), data_len = u16(8);
  // Both strings are padded separately. A name of 18 bytes and a cookie of 16 give 12 + 20 + 16 =
  // 48. The lengths are 16-bit, so the sum cannot overflow.
  size_t packet_len = 12 + Pad4(name_len) + Pad4(data_len);
  detail->packetLen = packet_len;
  // Tested before waiting for more data: a packet larger than the filter's buffer could not be
  // collected in full.
  if (packet_len > SSH_X11_FILTER_BUFFER) {
    detail->failure = SSH_X11_FAILED_TOO_LONG;
    return SSH_X11_CHECK_REJECT;
  }
  if (len < packet_len) return SSH_X11_CHECK_HOLD;
  const unsigned char* name = data + 12;
  detail->name = name;
  detail->nameLen = name_len;
  // The lengths are compared first, so memcmp stays within both buffers.
  if (name_len != c->protocolLen || memcmp(name, c->protocol, name_len) != 0) {
    detail->failure = SSH_X11_FAILED_PROTOCOL;
    return SSH_X11_CHECK_REJECT;
  }
  unsigned char* cookie = data + 12 + Pad4(name_len);
  // The cookie comparison takes the same time wherever the first difference lies, so timing does
  // not show how many bytes were right.
  if (data_len != c->fakeCookieLen || CRYPTO_memcmp(cookie, c->fakeCookie, data_len) != 0) {
    detail->failure = SSH_X11_FAILED_COOKIE;
    return SSH_X11_CHECK_REJECT;
  }
  // Equal lengths allow the swap in place: no length field, padding or later byte moves.
  memcpy(cookie, c->realCookie, data_len);
  return SSH_X11_CHECK_ACCEPT;
}

// The same verdict as ssh_channel_x11_judge_packet, with the reason for a rejection logged;
// neither cookie is written to the log.
SshX11CheckResult ssh_channel_x11_check_packet(const SshX11Credentials* c, unsigned char* data,
                                               size_t len) {
  SshX11CheckDetail d;
  SshX11CheckResult result = ssh_channel_x11_judge_packet(c, data, len, &d);
  switch (d.failure) {
    case SSH_X11_FAILED_NONE:
      break;
    case SSH_X11_FAILED_BYTE_ORDER:
      ssh_warning("Initial X11 packet contains bad byte order byte: 0x%x", d.byteOrder);
      break;
    case SSH_X11_FAILED_TOO_LONG:
      SSH_DEBUG(2, ("initial X11 packet too long: %zu", d.packetLen));
      break;
    case SSH_X11_FAILED_PROTOCOL: {
      // The name comes from the remote side and may be long, so at most 100 bytes of it are shown.
      int shown = static_cast<int>(d.nameLen > 100 ? 100 : d.nameLen);
      ssh_warning("X11 connection requests different authentication protocol: '%.*s' vs. '%.*s'.",
                  static_cast<int>(c->protocolLen), reinterpret_cast<const char*>(c->protocol),
                  shown, reinterpret_cast<const char*>(d.name));
      break;
    }
    case SSH_X11_FAILED_COOKIE:
      ssh_warning("X11 auth data does not match fake data.");
      break;
  }
  return result;
}

// Runs on data bound for the X server. Until the first packet is accepted nothing is let through;
// afterwards everything passes unchecked.
void ssh_channel_x11_filter(SshBuffer data, size_t offset, int eof,
                            SshStreamFilterCompletion completion, void* completion_context,
                            void* context) {
  X11OpenRec* rec = static_cast<X11OpenRec*>(context);
  // Bytes before the offset have been dealt with already; the checks look at the rest.
  size_t unjudged = ssh_buffer_len(data) - offset;
  SSH_DEBUG(6, ("filter: data len %d, offset %d", static_cast<int>(ssh_buffer_len(data)),
                static_cast<int>(offset)));
  if (rec->passing) {
    completion(unjudged > 0 ? static_cast<int>(unjudged) : SSH_STREAM_FILTER_HOLD,
               completion_context);
    return;
  }
  SshX11CheckResult result = SSH_X11_CHECK_REJECT;
  if (!rec->rejected) {
    result = ssh_channel_x11_check_packet(&rec->credentials, ssh_buffer_ptr(data) + offset,
                                          unjudged);
    // No more bytes can complete the packet after the end of the stream, so holding would wait
    // forever.
    if (result == SSH_X11_CHECK_HOLD && eof) {
      SSH_DEBUG(2, ("X11 connection ended inside its first packet"));
      result = SSH_X11_CHECK_REJECT;
    }
  }
  if (result == SSH_X11_CHECK_ACCEPT) {
    rec->passing = 1;
    // The cookies are of no further use to this connection, so they do not stay in memory for its
    // lifetime.
    ClearCredentials(&rec->credentials);
    // Passes all unjudged bytes, including any that followed the first packet in the same buffer.
    completion(static_cast<int>(unjudged), completion_context);
    return;
  }
  if (result == SSH_X11_CHECK_REJECT) {
    // Nothing of this connection reaches the X server: drop what is held
    // (a full buffer of held bytes would otherwise pass) and close.
    ssh_buffer_replace_range(data, offset, unjudged, nullptr, 0);
    if (!rec->rejected) {
      rec->rejected = 1;
      // The close is put off to the event loop, because closing the channel here could destroy the
      // filter while it is still running. The rejected flag keeps later data from scheduling it
      // again.
      ssh_register_timeout(0, 0, CloseRejected, rec);
    }
  }
  completion(SSH_STREAM_FILTER_HOLD, completion_context);
}
