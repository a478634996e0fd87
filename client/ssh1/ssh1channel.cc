// SSH1 channels: local forwards opened towards the server, the server's
// openings for accepted remote forwards, X11 (with the cookie swapped on
// the first packet) and agent connections, the data path both ways and the
// close handshake (see ssh1channel.h).
#include "client/ssh1/ssh1channel.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/session/sshchagent.h"
#include "client/session/sshchx11.h"
#include "client/session/sshcommon.h"
#include "client/session/sshprotocolclient.h"
#include "client/ssh1/ssh1serialstream.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/net/sshfilterstream.h"
#include "qsh32/util/ssh1encode.h"

#define SSH_DEBUG_MODULE "Ssh1Protocol"

// The agent transport's answer for one agent channel.  It has no handle to
// abort: a channel deleted meanwhile only forgets the record, which the
// answer then frees.
struct Ssh1AgentConnect {
  Ssh1Channel* channel;  // NULL once the channel is gone
};

namespace {

// The congestion watch: every 100 ms while a local peer's write buffer
// holds more than SSH1_CHANNEL_HIGH_WATER bytes.
const long kWatchMicroseconds = 100000L;

// ---------------------------------------------------------------------------
// Messages

// A message of one channel number.
int SendNumber(Ssh1Connection* c, unsigned type, uint32_t number) {
  // The buffer passes to ssh1_send_message, which frees it whether or not the connection survives,
  // so the senders here have nothing to clean up.
  SshBuffer msg = ssh1_new_message(type);
  ssh1_encode_int(msg, number);
  return ssh1_send_message(c, msg);
}

// The server's number alone identifies the refused opening. Ours is not sent, because a refusal
// goes out before any local number has been given.
int SendOpenFailure(Ssh1Connection* c, uint32_t remote) {
  return SendNumber(c, SSH1_MSG_CHANNEL_OPEN_FAILURE, remote);
}

// The server's own number comes first, then ours, which the server must put in its later messages.
// With remote 7 and local 3, its data arrives marked 3 and ours leaves marked 7.
int SendOpenConfirmation(Ssh1Connection* c, uint32_t remote, uint32_t local) {
  SshBuffer msg = ssh1_new_message(SSH1_MSG_CHANNEL_OPEN_CONFIRMATION);
  ssh1_encode_int(msg, remote);
  ssh1_encode_int(msg, local);
  return ssh1_send_message(c, msg);
}

// Several paths end up here: the end of the local peer's input, a rejected X11 connection and the
// server's close confirmation. The flag keeps it to one message per channel. A repeated call
// returns 1, which means that the connection lives, not that something was sent.
int SendClose(Ssh1Channel* ch) {
  if (ch->close_sent) return 1;
  ch->close_sent = 1;
  return SendNumber(ch->connection, SSH1_MSG_CHANNEL_CLOSE, ch->remote);
}

// HandleData comes here for each packet that a vanished peer cannot take, and HandleClose may
// follow, so the flag is set before sending and later calls send nothing.
int SendCloseConfirmation(Ssh1Channel* ch) {
  if (ch->close_confirmation_sent) return 1;
  ch->close_confirmation_sent = 1;
  return SendNumber(ch->connection, SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION, ch->remote);
}

// ---------------------------------------------------------------------------
// The channel list

Ssh1Channel* Find(Ssh1Connection* c, uint32_t local) {
  // Channels opened by the server keep local number 0 until their peer is joined, and several may
  // do so at once. A lookup of 0 must therefore find nothing, or a message from the server could
  // reach a half-made channel.
  if (local == 0) return nullptr;
  for (Ssh1Channel* ch = c->channels; ch != nullptr; ch = ch->next)
    if (ch->local == local) return ch;
  return nullptr;
}

// Counts on from the last number given instead of taking the lowest free one, so a number just
// released is not reused until the counter comes round. After 4294967295 the increment wraps to 0,
// which is reserved, and 1 is tried next; numbers still in the list are skipped.
uint32_t NewLocalNumber(Ssh1Connection* c) {
  uint32_t n = c->last_local_channel;
  do {
    n++;
    if (n == 0) n = 1;
  } while (Find(c, n) != nullptr);
  c->last_local_channel = n;
  return n;
}

// Links a zeroed record at the head of the list: no stream, no numbers, all close flags clear. The
// four strings are copied, so callers may pass text from local std::string objects;
// ssh1_channel_delete frees the copies. The caller still has to set the remote or the local
// number.
Ssh1Channel* NewChannel(Ssh1Connection* c, const char* target, const char* originator,
                        const char* port, const char* description) {
  Ssh1Channel* ch = static_cast<Ssh1Channel*>(ssh_xcalloc(1, sizeof(Ssh1Channel)));
  ch->connection = c;
  ch->target = ssh_xstrdup(target);
  ch->originator = ssh_xstrdup(originator);
  ch->port = ssh_xstrdup(port);
  ch->description = ssh_xstrdup(description);
  ch->next = c->channels;
  c->channels = ch;
  return ch;
}

// Local numbers of the open channels, so that a walk survives deletions.
std::vector<uint32_t> OpenChannelNumbers(Ssh1Connection* c) {
  // Channels without a local number could not be found again through Find, forming ones have no
  // server number to send to yet, and dying ones merely wait for their flush. None of these is
  // worth a read, so they are left out.
  std::vector<uint32_t> numbers;
  for (Ssh1Channel* ch = c->channels; ch != nullptr; ch = ch->next)
    if (ch->local != 0 && ch->stream != nullptr && !ch->forming && !ch->dying)
      numbers.push_back(ch->local);
  return numbers;
}

// ---------------------------------------------------------------------------
// Congestion of local peers

void CongestionWatch(void* context);

// Keeps the connection's count of congested channels in step with the flag of each channel. The
// early return makes repeated reports harmless: a channel is counted once however often it is
// checked. With two slow peers the count goes 0, 1, 2, 1, 0; the watch timer starts on the first
// step and is cancelled on the last.
void SetCongested(Ssh1Channel* ch, bool congested) {
  if (congested == (ch->congested != 0)) return;
  Ssh1Connection* c = ch->connection;
  ch->congested = congested;
  if (congested) {
    if (c->congested_channels++ == 0) {
      SSH_DEBUG(4, ("A local peer holds more than %u bytes; pausing the reader.",
                    SSH1_CHANNEL_HIGH_WATER));
      ssh_register_timeout(0, kWatchMicroseconds, CongestionWatch, c);
    }
  } else if (--c->congested_channels == 0) {
    ssh_cancel_timeouts(CongestionWatch, c);
  }
}

// The comparison is strict, so a buffer filled exactly to the mark does not count as congested. A
// channel with no stream has nothing buffered and keeps its state.
void CheckCongestion(Ssh1Channel* ch) {
  if (ch->stream == nullptr) return;
  SetCongested(ch, ssh_serial_stream_buffered(ch->stream) > SSH1_CHANNEL_HIGH_WATER);
}

// Polls the write buffers, since a timer rather than a stream event tells when a slow peer has
// drained. The timer fires once per registration, so it is registered again for as long as a
// channel stays over the mark.
void CongestionWatch(void* context) {
  Ssh1Connection* c = static_cast<Ssh1Connection*>(context);
  Ssh1Entry entry(c);
  if (c->state == SSH1_STATE_DESTROYING) return;
  // Checking changes only flags, the count and the timer; it deletes no channel, so following the
  // next pointers is sound here, unlike in ssh1_channels_output_drained.
  for (Ssh1Channel* ch = c->channels; ch != nullptr; ch = ch->next) CheckCongestion(ch);
  if (c->congested_channels > 0) {
    ssh_register_timeout(0, kWatchMicroseconds, CongestionWatch, c);
    return;
  }
  SSH_DEBUG(4, ("Local peers drained; reading from the server again."));
  // The reader was paused while the count was above zero, so it has to be started again from here;
  // the server's waiting packets cause no call of their own into this code.
  ssh1_read_packet(c);
}

// ---------------------------------------------------------------------------
// Deletion

void ChannelFlushed(int, void* context) {
  Ssh1Channel* ch = static_cast<Ssh1Channel*>(context);
  Ssh1Connection* c = ch->connection;
  Ssh1Entry entry(c);
  SSH_DEBUG(4, ("Channel flushed and will be deleted."));
  ssh1_channel_delete(ch);
}

// Schedules the deletion once all four close flags are set.  The channel
// may be gone when this returns.
void CheckDeletion(Ssh1Channel* ch) {
  // Each direction needs its own close and confirmation, so three flags out of four still leave a
  // message outstanding, and the server may yet name this channel. The dying test stops a second
  // scheduling when another handler gets here before the flush is done.
  if (ch->dying || !(ch->close_sent && ch->close_received && ch->close_confirmation_sent &&
                     ch->close_confirmation_received))
    return;
  SSH_DEBUG(4, ("Scheduling the deletion of the channel."));
  // Set before the flush starts, because ssh1_channel_read and HandleData test it: from now on
  // nothing more is read from the peer, and further data from the server is a protocol error.
  ch->dying = 1;
  if (ch->stream == nullptr) {
    ssh1_channel_delete(ch);
    return;
  }
  // Bytes the server sent before its close may still sit in the write buffer. Destroying the
  // stream now would lose them, so the deletion is left to ChannelFlushed.
  ssh_serial_stream_params(ch->stream, ChannelFlushed, ch);
}

// ---------------------------------------------------------------------------
// Joining a channel to its local peer

void ChannelStreamCallback(SshStreamNotification notification, void* context) {
  Ssh1Channel* ch = static_cast<Ssh1Channel*>(context);
  Ssh1Connection* c = ch->connection;
  Ssh1Entry entry(c);
  if (c->state == SSH1_STATE_DESTROYING) return;
  switch (notification) {
    // A disconnect takes the same path as input: the read loop first takes what is left, then sees
    // the end as a read of 0 bytes and sends the close.
    case SSH_STREAM_INPUT_AVAILABLE:
    case SSH_STREAM_DISCONNECTED:
      ssh1_channel_read(ch);
      break;
    default:
      break;
  }
}

// A connected local peer: the buffered write stream over it, our number,
// the confirmation, then the first read.  0 when the connection is gone.
int JoinPeer(Ssh1Channel* ch, SshStream peer, const unsigned char* notice, size_t notice_len) {
  Ssh1Connection* c = ch->connection;
  // From here on the channel holds the wrapped stream, and ssh1_channel_delete destroys it through
  // ch->stream.
  ch->stream = ssh_serial_stream_wrap(peer);
  // X11Connected has already given a number, because its filter needs one; the other callers
  // arrive with 0.
  if (ch->local == 0) ch->local = NewLocalNumber(c);
  // The confirmation has to go out before the read below, which may send channel data at once: the
  // server must learn that the channel is open before data for it arrives.
  if (!SendOpenConfirmation(c, ch->remote, ch->local)) return 0;
  // Written before control returns to the packet reader, so the notice precedes whatever the
  // server sends on this channel.
  if (notice != nullptr) ssh_stream_write(ch->stream, notice, notice_len);
  ssh_stream_set_callback(ch->stream, ChannelStreamCallback, ch);
  // The peer may have sent bytes before the callback was set, so one read is made now instead of
  // waiting for a notification.
  return ssh1_channel_read(ch);
}

// A channel the server opened whose local peer could not be reached.
int RefuseOpened(Ssh1Channel* ch) {
  Ssh1Connection* c = ch->connection;
  // Both values are copied out first, because the deletion overwrites and frees the record, and
  // the refusal still needs them.
  uint32_t remote = ch->remote;
  ssh1_channel_delete(ch);
  return SendOpenFailure(c, remote);
}

// ---------------------------------------------------------------------------
// Local forwards: connections accepted here, opened towards the server

void LocalForwardAccepted(SshTcpError error, SshStream stream, void* context) {
  Ssh1LocalForward* lf = static_cast<Ssh1LocalForward*>(context);
  Ssh1Connection* c = lf->connection;
  Ssh1Entry entry(c);
  // Anything but a new connection ends here. A stream that came along has no channel to own it
  // yet, so it is destroyed on the spot.
  if (error != SSH_TCP_NEW_CONNECTION || c->state == SSH1_STATE_DESTROYING) {
    if (stream != nullptr) ssh_stream_destroy(stream);
    return;
  }
  uint32_t port = 0;
  ssh1_forward_port(lf->entry->remote_port, &port);
  char address[256];
  char remote_port[20];
  ssh_tcp_get_remote_address(stream, address, sizeof address);
  if (!ssh_tcp_get_remote_port(stream, remote_port, sizeof remote_port))
    snprintf(remote_port, sizeof remote_port, "X");
  std::string description = "Local port " + std::string(lf->entry->local_port) +
                            ", connection from " + address + " port " + remote_port;
  Ssh1Channel* ch = NewChannel(c, lf->entry->remote_host, address, lf->entry->remote_port,
                               description.c_str());
  // The number is needed right away, unlike for channels the server opens, because the opening
  // message carries it and the server's reply is matched by it.
  ch->local = NewLocalNumber(c);
  ch->stream = ssh_serial_stream_wrap(stream);
  // While forming, the server's number is unknown, so ssh1_channel_read takes nothing from the
  // peer and no stream callback is set. HandleOpenReply clears the flag and makes the first read.
  ch->forming = 1;
  SSH_DEBUG(4, ("Opening channel %u to %s:%u (%s).", ch->local, ch->target,
                static_cast<unsigned>(port), ch->description));
  SshBuffer msg = ssh1_new_message(SSH1_MSG_PORT_OPEN);
  ssh1_encode_int(msg, ch->local);
  ssh1_encode_string(msg, ch->target, strlen(ch->target));
  ssh1_encode_int(msg, port);
  // The originator text belongs in the message only when this protocol flag is set; otherwise the
  // server would find extra bytes after the port. HandlePortOpen and HandleX11Open apply the same
  // rule when decoding.
  if (c->protocol_flags & SSH1_PROTOFLAG_HOST_IN_FWD_OPEN)
    ssh1_encode_string(msg, ch->description, strlen(ch->description));
  if (!ssh1_send_message(c, msg)) return;
  ssh1_read_packet(c);
}

// ---------------------------------------------------------------------------
// Remote forwards: the server's openings

void RemoteConnected(SshTcpError error, SshStream stream, void* context) {
  Ssh1Channel* ch = static_cast<Ssh1Channel*>(context);
  Ssh1Connection* c = ch->connection;
  Ssh1Entry entry(c);
  // The connect operation has ended with this call, so its handle is dropped first; otherwise the
  // deletion inside RefuseOpened would try to abort it.
  ch->pending_connect = nullptr;
  if (error != SSH_TCP_OK || stream == nullptr) {
    if (stream != nullptr) ssh_stream_destroy(stream);
    SSH_DEBUG(4, ("Unable to open channel"));
    if (RefuseOpened(ch)) ssh1_read_packet(c);
    return;
  }
  if (!JoinPeer(ch, stream, nullptr, 0)) return;
  SSH_DEBUG(4, ("Channel open"));
  ssh1_read_packet(c);
}

// ---------------------------------------------------------------------------
// X11

// The cookie filter of one X connection (owned by the filter stream).
struct X11Filter {
  // The channel is remembered by number and not by pointer, so the delayed close can look it up
  // and find nothing if it has been deleted meanwhile.
  Ssh1Connection* connection;
  uint32_t local;
  SshX11Credentials credentials;
  int passing;
  int rejected;
};

// Runs as soon as the first packet is accepted and again when the filter is destroyed. The final
// memset clears the pointers and lengths, so the second run finds nothing to free.
void X11FilterWipe(X11Filter* f) {
  SshX11Credentials* cr = &f->credentials;
  if (cr->protocol) ssh_xfree(cr->protocol);
  if (cr->fakeCookie) {
    ssh_memzero(cr->fakeCookie, cr->fakeCookieLen);
    ssh_xfree(cr->fakeCookie);
  }
  if (cr->realCookie) {
    ssh_memzero(cr->realCookie, cr->fakeCookieLen);
    ssh_xfree(cr->realCookie);
  }
  memset(cr, 0, sizeof *cr);
}

// Ends an X connection whose first packet was refused: the server is told
// that nothing more comes from the X server (and the filter drops what
// the X client sends); the close handshake ends the channel.
void X11CloseRejected(void* context) {
  X11Filter* f = static_cast<X11Filter*>(context);
  Ssh1Connection* c = f->connection;
  Ssh1Entry entry(c);
  if (c->state == SSH1_STATE_DESTROYING) return;
  Ssh1Channel* ch = Find(c, f->local);
  if (ch == nullptr || ch->dying) return;
  if (!SendClose(ch)) return;
  CheckDeletion(ch);
}

// The delayed close holds a pointer to this record, so it must be cancelled before the filter goes
// away.
void X11FilterDestroy(void* context) {
  X11Filter* f = static_cast<X11Filter*>(context);
  ssh_cancel_timeouts(X11CloseRejected, f);
  X11FilterWipe(f);
}

// Must run while the credentials are still held, since the protocol message prints the expected
// name from them. The offered name is cut to 100 bytes, because its length comes from the X
// client; both names are printed with explicit lengths, so they need no terminating NUL.
void X11ReportRefusal(const X11Filter* f, const SshX11CheckDetail& d) {
  const SshX11Credentials& cr = f->credentials;
  switch (d.failure) {
    case SSH_X11_FAILED_BYTE_ORDER:
      ssh_warning("Initial X11 packet contains bad byte order byte: 0x%x", d.byteOrder);
      break;
    case SSH_X11_FAILED_TOO_LONG:
      SSH_DEBUG(2, ("Initial X11 packet of %zu bytes is too long.", d.packetLen));
      break;
    case SSH_X11_FAILED_PROTOCOL:
      ssh_warning("X11 connection requests different authentication protocol: '%.*s' vs. '%.*s'.",
                  static_cast<int>(cr.protocolLen), reinterpret_cast<const char*>(cr.protocol),
                  static_cast<int>(d.nameLen > 100 ? 100 : d.nameLen),
                  reinterpret_cast<const char*>(d.name));
      break;
    case SSH_X11_FAILED_COOKIE:
      ssh_warning("X11 auth data does not match fake data.");
      break;
    case SSH_X11_FAILED_NONE:
      SSH_DEBUG(2, ("X11 connection ended inside its first packet."));
      break;
  }
}

// Judges the start of an X connection and then steps aside. Bytes up to offset are left alone; the
// rest is passed by giving completion its length, or kept back with HOLD. While the first packet
// is incomplete, its bytes stay in the buffer and are judged again together with what arrives
// next.
void X11CookieFilter(SshBuffer data, size_t offset, int eof, SshStreamFilterCompletion completion,
                     void* completion_context, void* context) {
  X11Filter* f = static_cast<X11Filter*>(context);
  size_t unjudged = ssh_buffer_len(data) - offset;
  SSH_DEBUG(6, ("filter: data len %d, offset %d", static_cast<int>(ssh_buffer_len(data)),
                static_cast<int>(offset)));
  if (f->passing) {
    completion(unjudged > 0 ? static_cast<int>(unjudged) : SSH_STREAM_FILTER_HOLD,
               completion_context);
    return;
  }
  SshX11CheckResult result = SSH_X11_CHECK_REJECT;
  SshX11CheckDetail detail = {};
  // After a rejection the packet is not judged again; result keeps its initial REJECT, so later
  // bytes are discarded without another report or another timer.
  if (!f->rejected) {
    result = ssh_channel_x11_judge_packet(&f->credentials, ssh_buffer_ptr(data) + offset,
                                          unjudged, &detail);
    // No more bytes can complete the packet after the end of input, so an unfinished first packet
    // is refused. The detail then may carry no failure, which X11ReportRefusal logs as a
    // connection that ended early.
    if (result == SSH_X11_CHECK_HOLD && eof) result = SSH_X11_CHECK_REJECT;
  }
  if (result == SSH_X11_CHECK_ACCEPT) {
    // The cookies have done their work once a packet is accepted, so they are wiped now instead of
    // staying in memory for the life of the connection. The later traffic takes the passing branch
    // above.
    f->passing = 1;
    X11FilterWipe(f);
    completion(static_cast<int>(unjudged), completion_context);
    return;
  }
  if (result == SSH_X11_CHECK_REJECT) {
    if (!f->rejected) {
      X11ReportRefusal(f, detail);
      f->rejected = 1;
      // The close is put off to the event loop because it can lead to the deletion of the channel,
      // and with it of the stream whose filter is running at this moment.
      ssh_register_timeout(0, 0, X11CloseRejected, f);
    }
    // Nothing of this connection reaches the X server.
    ssh_buffer_replace_range(data, offset, unjudged, nullptr, 0);
  }
  completion(SSH_STREAM_FILTER_HOLD, completion_context);
}

void X11Connected(SshStream xserver, void* context) {
  Ssh1Channel* ch = static_cast<Ssh1Channel*>(context);
  Ssh1Connection* c = ch->connection;
  Ssh1Entry entry(c);
  ch->pending_connect = nullptr;
  if (xserver == nullptr) {
    SSH_DEBUG(1, ("Unable to open channel to X11 server."));
    if (RefuseOpened(ch)) ssh1_read_packet(c);
    return;
  }
  // Taken before JoinPeer, since the filter created below stores the number for X11CloseRejected.
  ch->local = NewLocalNumber(c);
  X11Filter* f = static_cast<X11Filter*>(ssh_xcalloc(1, sizeof(X11Filter)));
  f->connection = c;
  f->local = ch->local;
  SshX11Credentials* cr = &f->credentials;
  // Each X connection gets copies of its own, because its filter wipes them after the first
  // packet, while the connection's set must remain for the next X client.
  cr->protocol = static_cast<unsigned char*>(ssh_xmemdup(c->x11_fake_proto, c->x11_fake_proto_len));
  cr->protocolLen = c->x11_fake_proto_len;
  cr->fakeCookie = static_cast<unsigned char*>(ssh_xmemdup(c->x11_fake_data, c->x11_fake_data_len));
  cr->fakeCookieLen = c->x11_fake_data_len;
  cr->realCookie = static_cast<unsigned char*>(ssh_xmemdup(c->x11_real_data, c->x11_real_data_len));
  SshStream filtered = ssh_stream_filter_create(xserver, SSH_X11_FILTER_BUFFER, X11CookieFilter,
                                                nullptr, X11FilterDestroy, f);
  if (!JoinPeer(ch, filtered, nullptr, 0)) return;
  SSH_DEBUG(2, ("X11 channel open"));
  ssh1_read_packet(c);
}

// ---------------------------------------------------------------------------
// Agent

// Host, address and port of the server, for the agent's notice.
void ServerIdentity(Ssh1Connection* c, std::string* host, std::string* address, uint32_t* port) {
  // The client's recorded address is preferred. Without one, the address and port are asked of the
  // server stream, and the texts UNKNOWN and 0 stand when there is no stream.
  SshCommon common = c->client != nullptr ? c->client->common : nullptr;
  if (common != nullptr && common->remoteAddress[0] != '\0') {
    *host = common->hostName ? common->hostName : "";
    *address = common->remoteAddress;
    *port = static_cast<uint32_t>(atol(common->remotePort));
    return;
  }
  *host = c->client != nullptr && c->client->ssh1Host ? c->client->ssh1Host : "";
  char buf[256] = "UNKNOWN";
  char port_text[20] = "0";
  if (c->server_stream != nullptr) {
    ssh_tcp_get_remote_address(c->server_stream, buf, sizeof buf);
    ssh_tcp_get_remote_port(c->server_stream, port_text, sizeof port_text);
  }
  *address = buf;
  *port = static_cast<uint32_t>(atol(port_text));
}

void AgentConnected(SshStream agent_stream, void* context) {
  Ssh1AgentConnect* a = static_cast<Ssh1AgentConnect*>(context);
  Ssh1Channel* ch = a->channel;
  // The record exists just to carry this one answer, so it is freed here on every path, including
  // the one where the channel was deleted while the agent was being reached.
  ssh_xfree(a);
  if (ch == nullptr) {
    if (agent_stream != nullptr) ssh_stream_destroy(agent_stream);
    return;
  }
  // Cleared before anything can delete the channel, because ssh1_channel_delete writes through
  // this pointer and the record is already freed.
  ch->agent_connect = nullptr;
  Ssh1Connection* c = ch->connection;
  Ssh1Entry entry(c);
  if (agent_stream == nullptr) {
    SSH_DEBUG(1, ("Unable to open agent channel"));
    RefuseOpened(ch);
    return;
  }
  std::string host, address;
  uint32_t port = 0;
  ServerIdentity(c, &host, &address, &port);
  size_t notice_len = 0;
  unsigned char* notice =
      ssh_channel_agent_make_notice(host.c_str(), address.c_str(), port, &notice_len);
  int live = JoinPeer(ch, agent_stream, notice, notice_len);
  ssh_xfree(notice);
  if (!live) return;
  SSH_DEBUG(2, ("Agent channel open"));
}

// ---------------------------------------------------------------------------
// Handlers of the server's messages

int Trash(Ssh1Connection* c) { return ssh1_protocol_error("Trash in the tail of the packet.", c); }

// Handles both replies to our own openings. They begin with our channel number; a confirmation
// adds the server's number, which is what later messages on the channel must carry.
int HandleOpenReply(Ssh1Connection* c, unsigned type, sshwire::Reader& r) {
  uint32_t local = 0, remote = 0;
  bool ok = ssh1_decode_int(r, &local);
  if (ok && type == SSH1_MSG_CHANNEL_OPEN_CONFIRMATION) ok = ssh1_decode_int(r, &remote);
  if (!ok) return ssh1_protocol_error("Malformed msg_channel_open_failure packet.", c);
  if (ssh1_decode_bytes_left(r) != 0) return Trash(c);
  Ssh1Channel* ch = Find(c, local);
  if (ch == nullptr) return ssh1_protocol_error("Server denied nonexistent channel.", c);
  // A second reply to the same opening ends up here, as does a reply for a channel the server
  // opened itself, since those are not marked as forming.
  if (!ch->forming) return ssh1_protocol_error("Server denied channel that is not forming.", c);
  if (type == SSH1_MSG_CHANNEL_OPEN_FAILURE) {
    SSH_DEBUG(4, ("Channel open failure from the server."));
    // The server has no channel in this case, so the record is dropped at once, without the close
    // handshake. Deleting it also destroys the accepted local connection.
    ssh1_channel_delete(ch);
    return 1;
  }
  ch->remote = remote;
  ch->forming = 0;
  // The accepted connection has been left unread until now, so its callback is set and the read
  // that follows collects whatever it sent in the meantime.
  ssh_stream_set_callback(ch->stream, ChannelStreamCallback, ch);
  SSH_DEBUG(4, ("Channel open confirmed by the server."));
  return ssh1_channel_read(ch);
}

int HandleData(Ssh1Connection* c, sshwire::Reader& r) {
  SSH_DEBUG(4, ("Channel data"));
  uint32_t local = 0;
  const unsigned char* data = nullptr;
  size_t len = 0;
  if (!ssh1_decode_int(r, &local) || !ssh1_decode_string(r, &data, &len))
    return ssh1_protocol_error("Malformed msg_channel_data packet.", c);
  if (ssh1_decode_bytes_left(r) != 0) return Trash(c);
  Ssh1Channel* ch = Find(c, local);
  if (ch == nullptr)
    return ssh1_protocol_error("Server sent channel_data to nonexistent channel.", c);
  if (ch->dying) return ssh1_protocol_error("Server sent channel_data to a dying channel.", c);
  if (ch->forming) return ssh1_protocol_error("Server sent channel_data to a forming channel.", c);
  if (len > 0 && ch->stream != nullptr) {
    if (ssh_stream_write(ch->stream, data, len) == 0) {
      // The local peer is gone: what the server sends is dropped.
      if (!SendCloseConfirmation(ch)) return 0;
    }
    // Checked right after the write, so the reader can be paused as soon as this packet takes the
    // buffer over the mark instead of at the next timer tick.
    CheckCongestion(ch);
  }
  CheckDeletion(ch);
  return 1;
}

// The server will send no more on this channel. Its close is confirmed at once, but our direction
// stays open: the local peer may go on sending until it ends or the server confirms a close.
int HandleClose(Ssh1Connection* c, sshwire::Reader& r) {
  SSH_DEBUG(4, ("packet received"));
  uint32_t local = 0;
  if (!ssh1_decode_int(r, &local))
    return ssh1_protocol_error("Malformed channel_input_eof packet.", c);
  if (ssh1_decode_bytes_left(r) != 0) return Trash(c);
  Ssh1Channel* ch = Find(c, local);
  if (ch == nullptr) return ssh1_protocol_error("Server sent eof to nonexistent channel.", c);
  // The buffered write stream passes the end on after the bytes before it.
  if (ch->stream != nullptr) ssh_stream_output_eof(ch->stream);
  ch->close_received = 1;
  if (!SendCloseConfirmation(ch)) return 0;
  CheckDeletion(ch);
  return 1;
}

// The server takes no more data for this channel. If we had not sent our close yet, it goes out
// now, because the channel cannot be deleted until all four flags are set.
int HandleCloseConfirmation(Ssh1Connection* c, sshwire::Reader& r) {
  SSH_DEBUG(4, ("packet received"));
  uint32_t local = 0;
  if (!ssh1_decode_int(r, &local)) return ssh1_protocol_error("Malformed output_closed packet.", c);
  if (ssh1_decode_bytes_left(r) != 0) return Trash(c);
  Ssh1Channel* ch = Find(c, local);
  if (ch == nullptr)
    return ssh1_protocol_error("Server sent output_closed to nonexistent channel.", c);
  ch->close_confirmation_received = 1;
  if (!SendClose(ch)) return 0;
  CheckDeletion(ch);
  return 1;
}

bool HostInForwardOpen(const Ssh1Connection* c) {
  return (c->protocol_flags & SSH1_PROTOFLAG_HOST_IN_FWD_OPEN) != 0;
}

// Opens a channel only to a target that matches a registered remote forward in both host and port.
// A request without a match is refused and the connection goes on, whereas a malformed packet is a
// protocol error.
int HandlePortOpen(Ssh1Connection* c, sshwire::Reader& r) {
  SSH_DEBUG(4, ("packet received"));
  uint32_t remote = 0, port = 0;
  std::string host, originator = "UNKNOWN";
  if (!ssh1_decode_int(r, &remote) || !ssh1_decode_string(r, &host) ||
      !ssh1_decode_int(r, &port) || (HostInForwardOpen(c) && !ssh1_decode_string(r, &originator)))
    return ssh1_protocol_error("Malformed msg_port_open packet.", c);
  if (ssh1_decode_bytes_left(r) != 0) return Trash(c);
  // Cuts the texts at their first NUL byte, so that the comparison, the log and the C strings kept
  // in the channel agree on the same text.
  host = host.c_str();
  originator = originator.c_str();
  Ssh1RemoteForward* found = nullptr;
  for (Ssh1RemoteForward* rf = c->remote_forwards; rf != nullptr; rf = rf->next) {
    uint32_t entry_port = 0;
    // The entry's port is text and goes through ssh1_forward_port, so an entry written as 0x16
    // matches a request for port 22. A requested port of 0 or above 65535 matches no entry.
    if (host == rf->entry->remote_host && ssh1_forward_port(rf->entry->remote_port, &entry_port) &&
        entry_port == port) {
      found = rf;
      break;
    }
  }
  if (found == nullptr) {
    ssh_warning("Server tried to open channel to %s:%u from %s.  Denied.", host.c_str(),
                static_cast<unsigned>(port), originator.c_str());
    return SendOpenFailure(c, remote);
  }
  Ssh1Channel* ch = NewChannel(c, found->entry->remote_host, host.c_str(),
                               found->entry->remote_port, originator.c_str());
  ch->remote = remote;
  std::string port_text = std::to_string(port);
  // No reply is sent yet. RemoteConnected confirms or refuses the opening later, and until then
  // the handle lets ssh1_channel_delete abort the attempt.
  ch->pending_connect =
      ssh_tcp_connect(ch->target, port_text.c_str(), nullptr, RemoteConnected, ch);
  return 1;
}

int HandleX11Open(Ssh1Connection* c, sshwire::Reader& r) {
  SSH_DEBUG(4, ("packet received"));
  uint32_t remote = 0;
  std::string originator = "UNKNOWN";
  if (!ssh1_decode_int(r, &remote) || (HostInForwardOpen(c) && !ssh1_decode_string(r, &originator)))
    return ssh1_protocol_error("Malformed msg_port_open packet.", c);
  if (ssh1_decode_bytes_left(r) != 0) return Trash(c);
  // Stricter than an unmatched port opening: an X11 opening while forwarding is off is treated as
  // a protocol error and not merely refused.
  if (!c->x11_forwarding_on) return ssh1_protocol_error("Unexpected x11_open.", c);
  originator = originator.c_str();
  int display = c->client != nullptr && c->client->config != nullptr
                    ? c->client->config->x11_display
                    : 0;
  // The port text is just kept in the channel record; the connection itself is made from the
  // display number. Display 2 gives the base port plus 2.
  std::string port_text = std::to_string(SSH_X11_BASE_PORT + display);
  Ssh1Channel* ch = NewChannel(c, "localhost", "X11 client", port_text.c_str(), originator.c_str());
  ch->remote = remote;
  ch->pending_connect = ssh_channel_x11_connect_display(display, X11Connected, ch);
  return 1;
}

int HandleAgentOpen(Ssh1Connection* c, sshwire::Reader& r) {
  SSH_DEBUG(4, ("packet received"));
  uint32_t remote = 0;
  if (!ssh1_decode_int(r, &remote))
    return ssh1_protocol_error("Malformed smsg_agent_open packet.", c);
  if (ssh1_decode_bytes_left(r) != 0) return Trash(c);
  if (!c->agent_forwarding_on) return ssh1_protocol_error("Unexpected agent_open.", c);
  SshConfig config = c->client != nullptr ? c->client->config : nullptr;
  if (config == nullptr || config->Ssh1AgentCompatibility != 2) {
    // The far side speaks the traditional agent protocol, which our agent
    // does not; only the SSH2 packets with the notice are served.
    SSH_DEBUG(1, ("Agent channel refused: agent compatibility %d is not served.",
                  config != nullptr ? config->Ssh1AgentCompatibility : 0));
    return SendOpenFailure(c, remote);
  }
  Ssh1Channel* ch = NewChannel(c, "Agent connection", "Agent client", "SSH_AUTH_SOCK", "UNKNOWN");
  ch->remote = remote;
  Ssh1AgentConnect* a = static_cast<Ssh1AgentConnect*>(ssh_xcalloc(1, sizeof(Ssh1AgentConnect)));
  a->channel = ch;
  // Linked before the connect call, so that a deletion of the channel can reach the record and
  // mark the channel as gone.
  ch->agent_connect = a;
  ssh_channel_agent_connect(SSH_AGENT_NAME_SSH1, AgentConnected, a);
  // Nothing of the channel is read after the connect call, since the answer may already have come
  // and deleted it. The state of the connection tells whether it is being destroyed.
  return c->state == SSH1_STATE_DESTROYING ? 0 : 1;
}

}  // namespace

SshBuffer ssh1_new_message(unsigned type) {
  SshBuffer msg = ssh_xbuffer_allocate();
  ssh1_encode_byte(msg, type);
  return msg;
}

int ssh1_send_message(Ssh1Connection* c, SshBuffer msg) {
  int live = ssh1_send_packet(msg, c);
  // Freed after sending in either outcome, so callers must not use the buffer again.
  ssh_buffer_free(msg);
  return live;
}

// Accepts a whole number from 1 to 65535 and leaves *port untouched otherwise. Base 0 lets strtoul
// read prefixes: 0x16 gives 22 and 010 gives 8. Text after the digits, as in 22a, is refused by
// the check on end.
bool ssh1_forward_port(const char* text, uint32_t* port) {
  if (text == nullptr || *text == '\0' || *text == '-' || *text == '+' || *text == ' ')
    return false;
  char* end = nullptr;
  // strtoul sets errno on overflow but does not clear it on success, so an old value would make a
  // good port look bad.
  errno = 0;
  unsigned long value = strtoul(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 65535) return false;
  *port = static_cast<uint32_t>(value);
  return true;
}

// The entry is kept by pointer, not copied, so it must outlive the forward: LocalForwardAccepted
// reads its host and ports for each connection.
bool ssh1_local_forward_start(Ssh1Connection* c, SshForward entry, const char* listen_address) {
  uint32_t port = 0;
  if (!ssh1_forward_port(entry->local_port, &port)) return false;
  Ssh1LocalForward* lf = static_cast<Ssh1LocalForward*>(ssh_xcalloc(1, sizeof(Ssh1LocalForward)));
  lf->connection = c;
  lf->entry = entry;
  std::string port_text = std::to_string(port);
  // The record is the listener's callback context, so it has to live as long as the listener;
  // ssh1_close_listeners destroys the listener first and then frees it.
  lf->listener =
      ssh_tcp_make_listener(listen_address, port_text.c_str(), nullptr, LocalForwardAccepted, lf);
  if (lf->listener == nullptr) {
    ssh_xfree(lf);
    return false;
  }
  lf->next = c->local_forwards;
  c->local_forwards = lf;
  return true;
}

// Moves bytes from the local peer to the server until the peer has none ready, its input ends or
// the server's side is congested. Returns 0 when the connection is being destroyed. A return of 1
// does not promise that the channel still exists, since CheckDeletion may have deleted it.
int ssh1_channel_read(Ssh1Channel* ch) {
  Ssh1Connection* c = ch->connection;
  unsigned char buf[SSH1_CHANNEL_READ_SIZE];
  for (;;) {
    // Tested on each round, not just on entry, because sending a packet can change the state of
    // the channel.
    if (ch->dying || ch->forming || ch->stream == nullptr) return 1;
    // The server's side is congested: read again once it drained.
    if (ssh1_output_congested(c)) return 1;
    int n = ssh_stream_read(ch->stream, buf, sizeof buf);
    if (n > 0) {
      // The server takes no more data on this channel, but the peer is still read to its end; its
      // bytes are dropped here.
      if (ch->close_confirmation_received) continue;
      SshBuffer msg = ssh1_new_message(SSH1_MSG_CHANNEL_DATA);
      ssh1_encode_int(msg, ch->remote);
      ssh1_encode_string(msg, buf, static_cast<size_t>(n));
      if (!ssh1_send_message(c, msg)) return 0;
      continue;
    }
    // A read of 0 is the end of the peer's input and starts our half of the close. A negative
    // result means that nothing is ready now, so no close is sent and the stream callback brings
    // the next read.
    if (n == 0 && !SendClose(ch)) return 0;
    CheckDeletion(ch);
    return 1;
  }
}

// Unlinks and frees the channel without sending anything; the close handshake or the refusal is
// the caller's business. Every pointer to the channel is invalid afterwards.
void ssh1_channel_delete(Ssh1Channel* ch) {
  Ssh1Connection* c = ch->connection;
  for (Ssh1Channel** link = &c->channels; *link != nullptr; link = &(*link)->next) {
    if (*link == ch) {
      *link = ch->next;
      break;
    }
  }
  // Must come while the record is intact, since it reads ch->connection. It takes a congested
  // channel out of the count, which would otherwise stay above zero with no channel left to lower
  // it.
  SetCongested(ch, false);
  ssh_xfree(ch->target);
  ssh_xfree(ch->originator);
  ssh_xfree(ch->port);
  ssh_xfree(ch->description);
  // Without the abort, the connect callback would later run with a pointer to the freed channel.
  // The agent's answer cannot be aborted, so its record is told instead that the channel is gone.
  if (ch->pending_connect != nullptr) ssh_operation_abort(ch->pending_connect);
  if (ch->agent_connect != nullptr) ch->agent_connect->channel = nullptr;
  if (ch->stream != nullptr) ssh_stream_destroy(ch->stream);
  // Fills the record with the byte 0x46 before freeing it, so that use of a stale pointer shows up
  // in a debugger instead of looking like a valid channel.
  memset(ch, 'F', sizeof *ch);
  ssh_xfree(ch);
}

int ssh1_channel_dispatch(Ssh1Connection* c, unsigned type, const unsigned char* data,
                          size_t len) {
  // The data starts after the type byte, so the first field each handler decodes is a channel
  // number. Each handler also checks that the message is fully used up before it acts on it.
  sshwire::Reader r(data, len);
  switch (type) {
    case SSH1_MSG_CHANNEL_OPEN_CONFIRMATION:
    case SSH1_MSG_CHANNEL_OPEN_FAILURE:
      return HandleOpenReply(c, type, r);
    case SSH1_MSG_CHANNEL_DATA:
      return HandleData(c, r);
    case SSH1_MSG_CHANNEL_CLOSE:
      return HandleClose(c, r);
    case SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION:
      return HandleCloseConfirmation(c, r);
    case SSH1_MSG_PORT_OPEN:
      return HandlePortOpen(c, r);
    case SSH1_SMSG_X11_OPEN:
      return HandleX11Open(c, r);
    case SSH1_SMSG_AGENT_OPEN:
      return HandleAgentOpen(c, r);
    default:
      return ssh1_protocol_error("Unknown packet type.", c);
  }
}

void ssh1_channels_output_drained(Ssh1Connection* c) {
  Ssh1Entry entry(c);
  // A read may delete its channel and so break a walk along the list. The numbers are collected
  // beforehand, and each is looked up again just before use; one that has gone is skipped.
  for (uint32_t local : OpenChannelNumbers(c)) {
    if (c->state == SSH1_STATE_DESTROYING) return;
    Ssh1Channel* ch = Find(c, local);
    if (ch != nullptr && !ssh1_channel_read(ch)) return;
  }
}

// Stops new local connections and the timers while leaving open channels in place. Each forward is
// unlinked before its listener is destroyed, so the list never holds a freed record.
void ssh1_close_listeners(Ssh1Connection* c) {
  while (c->local_forwards != nullptr) {
    Ssh1LocalForward* lf = c->local_forwards;
    c->local_forwards = lf->next;
    ssh_tcp_destroy_listener(lf->listener);
    ssh_xfree(lf);
  }
  ssh_cancel_timeouts(CongestionWatch, c);
  ssh1_session_cancel_timeouts(c);
}

void ssh1_channel_delete_all(Ssh1Connection* c) {
  // Listeners go first, so that no new local connection can add a channel while the list is being
  // emptied.
  ssh1_close_listeners(c);
  while (c->channels != nullptr) ssh1_channel_delete(c->channels);
  // Only the list records are freed; the forward entries they point to are left alone.
  while (c->remote_forwards != nullptr) {
    Ssh1RemoteForward* rf = c->remote_forwards;
    c->remote_forwards = rf->next;
    ssh_xfree(rf);
  }
  c->congested_channels = 0;
  ssh_cancel_timeouts(CongestionWatch, c);
}
