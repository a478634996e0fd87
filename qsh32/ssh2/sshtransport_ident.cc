// The SSH2 transport's identification exchange: our version line, the
// peer's read byte by byte up to its version line, the protocol version
// and compatibility flags it shows, the version check, and handing the
// stream over to a protocol 1 client; then the key exchange starts.
#include <string>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/ssh2/sshtransport_internal.h"
#include "qsh32/util/sshbuffer.h"

#define SSH_DEBUG_MODULE "Ssh2Transport"

namespace ssh2transport {

namespace {

// Identification lines: at most this long, and this many other lines
// before a server's version line.
constexpr size_t kMaxLineLength = 1024;
constexpr unsigned int kMaxPreVersionLines = 1024;

}  // namespace

void SendIdent(Transport* t) {
  ssh_buffer_append_cstrs(&t->out, t->our_version.c_str(), "\r\n", nullptr);
  t->ident_sent = true;
  FlushOut(t);
}

namespace {

std::string ProtocolVersion(const std::string& line) {
  size_t dash = line.find('-', 4);
  return dash == std::string::npos ? std::string() : line.substr(4, dash - 4);
}

void HandOver(Transport* t) {
  SSH_DEBUG(2, ("the stream was handed over after the server's version line"));
  t->ctx->handed_over = true;
  t->phase = Phase::kHandedOver;
  t->tcp = nullptr;  // the SSH1 client owns it now
  ssh_cancel_timeouts(SSH_ALL_CALLBACKS, t);
  t->input_scheduled = false;
  t->flush_scheduled = false;
  MaybeFree(t);
}

void OnRemoteVersion(Transport* t) {
  t->ident_received = true;
  t->ctx->remote_version = t->line;
  t->ctx->have_remote_version = true;
  SSH_DEBUG(2, ("remote version '%s'", t->line.c_str()));
  std::string proto = ProtocolVersion(t->line);
  SshTransportCompatFlagsStruct flags;
  ssh_transport_compat_flags_from_version(t->line.c_str(), &flags);
  if (t->server) {
    // A server also shows the quirks of the version it claims.
    SshTransportCompatFlagsStruct own;
    ssh_transport_compat_flags_from_version(t->our_version.c_str(), &own);
    int* a = &flags.old_disconnect_codes;
    const int* b = &own.old_disconnect_codes;
    for (size_t i = 0; i < sizeof flags / sizeof(int); i++) a[i] |= b[i];
  }
  t->ctx->compat = flags;
  bool ssh2 = proto == "2.0" || proto == "1.99";
  bool ssh1 = !ssh2 && proto.compare(0, 2, "1.") == 0;
  if (Client(t)) {
    // The check may hand the stream to a new owner, which then installs
    // its own callback: ours is off meanwhile.
    ssh_stream_set_callback(t->tcp, nullptr, nullptr);
    int go_on = t->version_check ? t->version_check(t->line.c_str(), t->version_check_context) : 1;
    if (!go_on) return HandOver(t);
    if (t->dead || t->phase != Phase::kIdent) return;
    ssh_stream_set_callback(t->tcp, OnTcpEvent, t);
    if (ssh1 && t->refuse_protocol_1) {
      Disconnect(t, SSH_DISCONNECT_PROTOCOL_VERSION_NOT_SUPPORTED,
                 "The server speaks only protocol version 1, which is refused.", false);
      return;
    }
    SendIdent(t);
    if (!ssh2) {
      Disconnect(t, SSH_DISCONNECT_PROTOCOL_VERSION_NOT_SUPPORTED,
                 "The server does not speak protocol version 2.", false);
      return;
    }
  } else {
    if (!ssh2) {
      Disconnect(t, SSH_DISCONNECT_PROTOCOL_VERSION_NOT_SUPPORTED,
                 "The client does not speak protocol version 2.", false);
      return;
    }
    int go_on = t->version_check ? t->version_check(t->line.c_str(), t->version_check_context) : 1;
    if (t->dead || t->phase != Phase::kIdent) return;
    if (!go_on) {
      Disconnect(t, SSH_DISCONNECT_PROTOCOL_VERSION_NOT_SUPPORTED, "Client version refused.",
                 true);
      return;
    }
  }
  t->phase = Phase::kOpen;
  StartKex(t, t->proposal);
}

}  // namespace

// Reads the identification byte by byte, so that nothing after the
// peer's version line is taken from the stream.  true once the version
// line was handled.
bool ReadIdent(Transport* t) {
  while (t->phase == Phase::kIdent && !t->dead) {
    unsigned char c;
    int n = ssh_stream_read(t->tcp, &c, 1);
    if (n < 0) return false;
    if (n == 0) {
      Disconnect(t, SSH_DISCONNECT_CONNECTION_LOST,
                 "Connection closed before the version was exchanged.", false);
      return false;
    }
    if (c != '\n') {
      if (t->line.size() >= kMaxLineLength) {
        Disconnect(t, SSH_DISCONNECT_PROTOCOL_ERROR, "Identification line too long.", false);
        return false;
      }
      t->line.push_back(static_cast<char>(c));
      continue;
    }
    if (!t->line.empty() && t->line.back() == '\r') t->line.pop_back();
    if (t->line.compare(0, 4, "SSH-") == 0) {
      if (t->line.find('\0') != std::string::npos || ProtocolVersion(t->line).empty()) {
        Disconnect(t, SSH_DISCONNECT_PROTOCOL_ERROR, "Bad identification line.", false);
        return false;
      }
      OnRemoteVersion(t);
      return true;
    }
    // Servers may say other things before their version; clients may not.
    if (t->server || ++t->lines_seen > kMaxPreVersionLines) {
      Disconnect(t, SSH_DISCONNECT_PROTOCOL_ERROR, "No identification line.", false);
      return false;
    }
    t->line.clear();
  }
  return false;
}

}  // namespace ssh2transport
