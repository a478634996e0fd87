// The connection protocol: a table of channels by local id, each moving
// data between its stream and the peer under both windows; global and
// channel requests with their answer queues; cross-layer packets to and
// from the layers below.  Work that may call the owner back (finishing
// channels, reporting a local disconnect, failing opens on a dead
// connection) runs from a zero-delay timeout, never inside an API call.
#include "qsh32/ssh2/sshconn.h"

#include <string.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshreentry.h"
#include "qsh32/net/sshpacketwrapper.h"
#include "qsh32/ssh2/sshcross.h"
#include "qsh32/util/sshwire.h"

// The tag under which the SSH_DEBUG lines of this file are logged.
#define SSH_DEBUG_MODULE "Ssh2Connection"

namespace {

using sshwire::Reader;
using sshwire::Writer;

// Upper limit of a single stream read, and so of the payload of one data message, however large
// the peer's window and packet size are.
constexpr size_t kReadChunk = 32768;
// Received data waits for the end of the burst of packets that brought it
// and goes to the channel's stream in one write, unless this much waits.
constexpr size_t kWriteBatch = 256 * 1024;
constexpr int kDisconnectProtocolError = 2;
// Reported when the layer below ends without a disconnect packet and no disconnect of our own is
// waiting to be reported.
constexpr int kDisconnectConnectionLost = 10;
// Disconnect and debug messages may also arrive as ordinary packets, not only as cross packets of
// their own type; Message sorts them out by these numbers.
constexpr unsigned int kMsgDisconnect = 1;
constexpr unsigned int kMsgDebug = 4;

// A channel leaves the two opening states once, when the open is answered: for kOpen, or for
// kFinished when our own open fails. A refused open of the peer's is deleted straight away
// instead. kOpen turns into kFinished after CLOSE has gone both ways, and the record then stays in
// the table until Work finalises it.
enum class State {
  kOpeningOut,  // we sent the open
  kOpeningIn,   // the peer's open waits for the type's handler
  kOpen,
  kFinished     // gone on the wire; destroy handler pending
};

struct Channel;

// One extra stream of a channel, for extended data of one type code. It has its own buffer and end
// flags but shares the channel's windows, so its bytes count against the same peer_window and
// granted as the main stream's.
struct Extended {
  Channel* channel;
  uint32_t type;
  SshStream stream;
  // Whether the peer's EOF also ends this stream's output; the main stream's output ends at that
  // point in any case.
  bool close_on_eof;
  bool auto_close;
  SshBufferStruct incoming;
  bool output_ended = false;
  bool input_ended = false;
  bool idle = false;  // the last read found nothing waiting
  bool write_failed = false;
};

// The handler for one request sent with a reply wanted. Answers carry no request number and come
// in the order of the requests, so these wait in a queue and the oldest takes the next answer.
struct Reply {
  SshConnChannelReplyProc proc;
  void* context;
};

struct GlobalReply {
  SshConnGlobalReplyProc proc;
  void* context;
};

// The state of one channel. Every byte of our window is in one of three places: granted, lying in
// an incoming buffer, or unadjusted, and together they make up window_size. With a window of 1000,
// after 300 bytes arrive and 200 are written out, granted is 700, the buffer holds 100 and
// unadjusted is 200. Code that drops received data must therefore add it to unadjusted, or the
// window shrinks for good.
struct Channel {
  SshConn conn;
  int id;
  // The peer's number for the channel, which goes into each message we send about it; id is our
  // own number, which the peer uses.
  uint32_t peer_id = 0;
  std::string type;
  State state;
  SshStream stream = nullptr;
  bool auto_close = false;
  bool close_on_eof = false;
  uint32_t window_size = 0;      // our window as offered
  uint32_t max_packet = 0;       // our maximum packet
  uint32_t granted = 0;          // what the peer may still send
  uint32_t unadjusted = 0;       // consumed, not yet given back
  // What we may still send, for main and extended data together. ReadIn lowers it and
  // WINDOW_ADJUST raises it.
  uint32_t peer_window = 0;
  uint32_t peer_max_packet = 0;
  SshBufferStruct incoming;      // received, not yet taken by the stream
  bool peer_eof = false;
  bool output_ended = false;     // the stream's output was ended
  bool input_ended = false;      // the stream's input ended
  bool eof_sent = false;
  bool close_sent = false;
  bool close_received = false;
  bool close_requested = false;  // closed by the owner while opening
  bool write_failed = false;     // the stream takes nothing any more
  // Set while the type's handler owes its answer. OpenCompletion clears it and ignores a call that
  // finds it clear.
  bool awaiting_completion = false;
  bool fail_open = false;        // opened on a dead connection
  std::deque<Reply> replies;
  SshConnChannelRequestProc request = nullptr;
  SshConnChannelDestroyProc destroy = nullptr;
  void* context = nullptr;
  SshConnOpenDoneProc done = nullptr;
  void* done_context = nullptr;
  // Held by pointer, since each stream's callback keeps the address of its Extended and that must
  // not move when the vector grows.
  std::vector<std::unique_ptr<Extended>> extended;
  uint64_t received = 0;
  uint64_t sent = 0;
  bool pumping = false;     // Pump is running for this channel
  bool pump_again = false;  // a stream's event came while it ran
  bool stream_event = false;   // a stream's event waits for PumpStreams
  bool write_pending = false;  // received data waits for the end of the burst
  SshConnEofProc eof_notify = nullptr;
  void* eof_context = nullptr;

  Channel() { ssh_buffer_init(&incoming); }
  ~Channel() {
    ssh_buffer_uninit(&incoming);
    // Extended has no destructor of its own, so its buffer is released here.
    for (auto& e : extended) ssh_buffer_uninit(&e->incoming);
  }
};

// A channel type the peer may open. A null open means the type is known but refused; a null
// context stands for the connection's own.
struct TypeEntry {
  std::string type;
  SshConnOpenProc open;
  void* context;
};

struct RequestEntry {
  std::string name;
  SshConnGlobalRequestProc handler;
  void* context;
};

}  // namespace

// The connection record. Handlers may destroy the connection while its own code is on the stack,
// so destroying only sets dead at first, and code that has called a handler checks dead before it
// goes on.
struct SshConnRec {
  SshPacketWrapper wrapper = nullptr;
  // Called once the connection is gone (its channels finalised).
  void (*gone)(void*) = nullptr;
  void* gone_context = nullptr;
  std::string service;
  std::vector<RequestEntry> requests;
  std::vector<TypeEntry> types;
  SshConnDisconnectProc disconnect = nullptr;
  SshConnDebugProc debug = nullptr;
  SshConnSpecialProc special = nullptr;
  const void* compat = nullptr;
  void* context = nullptr;
  // A null entry is a free id, which NewChannel hands out again. Handlers can open channels and so
  // grow the vector, which is why the loops over it go by index.
  std::vector<Channel*> channels;  // by local id
  std::deque<GlobalReply> global_replies;
  // Read buffer shared by all channels; ReadIn copies its bytes into a message before the next
  // read overwrites them.
  std::vector<unsigned char> scratch;
  int depth = 0;
  // Set by ssh_conn_destroy_then; the record itself may live on until the calls in progress have
  // returned.
  bool dead = false;
  // Set once Free has begun: no timeout is registered and no channel opened from then on.
  bool freeing = false;
  bool work_scheduled = false;
  bool streams_scheduled = false;  // PumpStreams is registered
  // Lets FlushWrites return at once, without a walk over the channels, when nothing is waiting.
  bool writes_pending = false;     // some channel's write_pending is set
  bool disconnected = false;       // the owner heard of the end
  bool disconnect_sent = false;
  // A disconnect sent by the owner has still to be reported back to it; Work does that, or
  // BelowEnded if the layer below ends first.
  bool local_report_pending = false;
  int local_reason = 0;
  std::string local_text;
};

namespace {

// ---------------------------------------------------------------------------
// Lifetime

void Finalize(SshConn c, Channel* ch, bool answer_replies);

// Declared ahead because Entry names it: each callback holds an Entry while it runs, and the
// record of a dead connection is freed when the last one is left.
void Free(SshConn c);
using Entry = SshReentry<SshConnRec, SshFreeIfDead<SshConnRec, Free>>;

// Tears down in an order that lets handlers run against a record that is still whole: timeouts
// first, then the channels with their destroy handlers, then the wrapper and the record, and last
// the gone callback. Waiting reply handlers are not called.
void Free(SshConn c) {
  SSH_DEBUG(5, ("destroying the connection protocol"));
  // Set before any handler runs, so that a handler's calls can neither register a new timeout nor
  // add a channel to the table being emptied.
  c->freeing = true;
  // Destroy handlers may call back into the connection; the pin keeps the end of such a call from
  // starting Free a second time.
  Entry::Pin(c);
  // Work and PumpStreams are registered with the connection as their context, and would otherwise
  // run on a deleted record.
  ssh_cancel_timeouts(SSH_ALL_CALLBACKS, c);
  for (size_t i = 0; i < c->channels.size(); i++) {
    Channel* ch = c->channels[i];
    if (!ch) continue;
    if (ch->state == State::kOpeningIn) {
      // The type's handler still holds the completion: the record waits
      // for it, detached.
      ch->conn = nullptr;
      c->channels[i] = nullptr;
      continue;
    }
    Finalize(c, ch, false);
  }
  ssh_packet_wrapper_destroy(c->wrapper);
  // Copied out because the record is deleted before the callback runs.
  void (*gone)(void*) = c->gone;
  void* gone_context = c->gone_context;
  delete c;
  if (gone) gone(gone_context);
}

// ---------------------------------------------------------------------------
// Sending

bool CanSend(SshConn c) { return ssh_packet_wrapper_can_send(c->wrapper); }

// A failed send is only logged. ReadIn therefore asks CanSend before it takes data from a stream,
// as bytes already read could not be put back.
void SendDown(SshConn c, unsigned int type, const unsigned char* data, size_t len) {
  if (!ssh_packet_wrapper_send(c->wrapper, type, data, len))
    SSH_DEBUG(3, ("cross packet %u could not be sent", type));
}

// Drops a message that failed to encode, since a partial one would be misread by the peer.
void Send(SshConn c, const Writer& w) {
  if (!w.ok()) {
    SSH_DEBUG(1, ("message could not be encoded"));
    return;
  }
  SendDown(c, SSH_CROSS_PACKET, w.data(), w.size());
}

// The one place where the owner hears of the end, once at most: the flag is set before the handler
// runs, so whatever the handler triggers cannot report again. Channels are not finished here; they
// stay in the table.
void ReportDisconnect(SshConn c, int reason, bool local, const std::string& text) {
  if (c->disconnected) return;
  c->disconnected = true;
  c->local_report_pending = false;
  SSH_DEBUG(2, ("%s disconnect, reason %d: %s", local ? "local" : "remote", reason, text.c_str()));
  if (c->disconnect) c->disconnect(reason, local, text.c_str(), c->context);
}

// Marks the disconnect as sent before handing it down, so that neither ProtocolError nor
// ssh_conn_send_disconnect sends another.
void SendDisconnectDown(SshConn c, int reason, const char* text) {
  c->disconnect_sent = true;
  Writer w;
  w.Uint32(static_cast<uint32_t>(reason)).String(text);
  SendDown(c, SSH_CROSS_DISCONNECT, w.data(), w.size());
}

// Tells the peer, unless a disconnect has gone out already, and then the owner. The owner's
// handler runs inside this call and may destroy the connection, so callers return right after it.
// Later frames are dropped by FromBelow because disconnected is now set.
void ProtocolError(SshConn c, const char* text) {
  if (c->disconnected) return;
  SSH_DEBUG(1, ("protocol error: %s", text));
  if (!c->disconnect_sent) SendDisconnectDown(c, kDisconnectProtocolError, text);
  ReportDisconnect(c, kDisconnectProtocolError, true, text);
}

void Work(void* context);

// Asks for one run of Work from the event loop. Further calls before that run change nothing, so
// it can be called for each change of state.
void Kick(SshConn c) {
  if (c->work_scheduled || c->freeing) return;
  c->work_scheduled = true;
  ssh_register_timeout(0, 0, Work, c);
}

// ---------------------------------------------------------------------------
// Channels

Channel* Lookup(SshConn c, int id) {
  if (id < 0 || static_cast<size_t>(id) >= c->channels.size()) return nullptr;
  return c->channels[id];
}

// Takes the lowest free id. With ids 0 and 2 in use the new channel gets 1; only when no slot is
// free does the table grow.
Channel* NewChannel(SshConn c, State state, const std::string& type) {
  size_t id = 0;
  while (id < c->channels.size() && c->channels[id]) id++;
  if (id == c->channels.size()) c->channels.push_back(nullptr);
  Channel* ch = new Channel;
  ch->conn = c;
  ch->id = static_cast<int>(id);
  ch->state = state;
  ch->type = type;
  c->channels[id] = ch;
  return ch;
}

// Frees the record and its slot. The slot is cleared only if it still holds this channel, so
// another one's entry is never lost.
void ForgetChannel(SshConn c, Channel* ch) {
  if (c && Lookup(c, ch->id) == ch) c->channels[ch->id] = nullptr;
  delete ch;
}

// Fits a size into the 32 bits it has on the wire: 0 takes the fallback and anything above
// 0xffffffff is cut to that.
uint32_t WireSize(size_t value, uint32_t fallback) {
  if (value == 0) return fallback;
  return value > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(value);
}

// Our side of a channel, opened by either side: the stream it carries,
// our window and packet size (0: the defaults) and the handler.
void SetUpLocalSide(Channel* ch, SshStream stream, bool auto_close, bool close_on_eof,
                    size_t window_size, size_t max_packet_size,
                    SshConnChannelRequestProc request, SshConnChannelDestroyProc destroy,
                    void* context) {
  ch->stream = stream;
  ch->auto_close = auto_close;
  ch->close_on_eof = close_on_eof;
  ch->window_size = WireSize(window_size, SSH_CONN_DEFAULT_WINDOW_SIZE);
  ch->max_packet = WireSize(max_packet_size, SSH_CONN_DEFAULT_MAX_PACKET_SIZE);
  ch->granted = ch->window_size;
  ch->request = request;
  ch->destroy = destroy;
  ch->context = context;
}

// The peer's side, from its CHANNEL_OPEN or CHANNEL_OPEN_CONFIRMATION.
void SetUpPeerSide(Channel* ch, uint32_t sender, uint32_t window, uint32_t max_packet) {
  ch->peer_id = sender;
  ch->peer_window = window;
  ch->peer_max_packet = max_packet ? max_packet : SSH_CONN_DEFAULT_MAX_PACKET_SIZE;
}

// A channel lets go of a stream before its owner hears that the channel has
// gone (the owner may then free a stream left to it at once); a stream of
// its own it destroys after that.
void ReleaseStream(SshStream stream, bool auto_close, bool output_ended) {
  // The callback goes first because it points to the channel, which is about to be deleted. A
  // stream left to the owner gets its output ended here if that has not happened yet; one of the
  // channel's own is destroyed shortly after anyway.
  if (!stream) return;
  ssh_stream_set_callback(stream, nullptr, nullptr);
  if (!auto_close && !output_ended) ssh_stream_output_eof(stream);
}

void DestroyOwnStream(SshStream stream, bool auto_close) {
  if (stream && auto_close) ssh_stream_destroy(stream);
}

// Ends a channel for good. With answer_replies set, requests still waiting are answered with
// failure, so that their owners are not left waiting; Free passes false. It calls handlers, so it
// runs only from Work and Free, both of which keep the connection alive around it.
void Finalize(SshConn c, Channel* ch, bool answer_replies) {
  ch->state = State::kFinished;
  while (answer_replies && !ch->replies.empty()) {
    // Taken off the queue before the call, so each handler is answered once.
    Reply r = ch->replies.front();
    ch->replies.pop_front();
    r.proc(false, nullptr, 0, r.context);
  }
  SSH_DEBUG(4, ("channel %d (%s) destroyed: %llu bytes in, %llu out", ch->id, ch->type.c_str(),
                static_cast<unsigned long long>(ch->received),
                static_cast<unsigned long long>(ch->sent)));
  ReleaseStream(ch->stream, ch->auto_close, ch->output_ended);
  for (auto& e : ch->extended) ReleaseStream(e->stream, e->auto_close, e->output_ended);
  if (ch->destroy) ch->destroy(ch->id, ch->context);
  DestroyOwnStream(ch->stream, ch->auto_close);
  for (auto& e : ch->extended) DestroyOwnStream(e->stream, e->auto_close);
  ForgetChannel(c, ch);
}

// Only marks the channel and leaves the rest to Work, since the caller is usually in the middle of
// a pump that still uses the record.
void Finish(Channel* ch) {
  if (ch->state == State::kFinished) return;
  ch->state = State::kFinished;
  Kick(ch->conn);
}

// Sends CLOSE once, whichever side began. Afterwards the pump reads nothing more from the streams
// and sends no window adjustment, and data that still arrives is counted but not delivered.
void SendClose(Channel* ch) {
  if (ch->close_sent) return;
  ch->close_sent = true;
  Writer w;
  w.Byte(SSH_MSG_CHANNEL_CLOSE).Uint32(ch->peer_id);
  Send(ch->conn, w);
  SSH_DEBUG(5, ("channel %d: close sent", ch->id));
}

// Writes what was received to a stream; returns the bytes taken (a stream
// that takes nothing ever counts as having taken everything).
uint32_t WriteOut(SshStream stream, SshBuffer buffer, bool* failed) {
  size_t total = 0;
  while (ssh_buffer_len(buffer) > 0) {
    if (*failed) {
      total += ssh_buffer_len(buffer);
      ssh_buffer_clear(buffer);
      break;
    }
    // A negative result means the stream is full for now and the rest stays buffered until its
    // next event; 0 means it will never take more. If 1000 bytes wait, 600 are taken and the next
    // write gives 0, the other 400 are dropped and the result is 1000, so the peer's window is
    // given back in full.
    int n = ssh_stream_write(stream, ssh_buffer_ptr(buffer), ssh_buffer_len(buffer));
    if (n < 0) break;
    if (n == 0) {
      *failed = true;
      continue;
    }
    ssh_buffer_consume(buffer, static_cast<size_t>(n));
    total += static_cast<size_t>(n);
  }
  return static_cast<uint32_t>(total);
}

void Notify(Channel* ch, SshConnEofEvent event) {
  if (ch->eof_notify) ch->eof_notify(ch->conn, ch->id, event, ch->eof_context);
}

// Reads from a stream as the peer's window and the transport allow and
// sends what it gives; ext is NULL for the main stream.
void ReadIn(Channel* ch, Extended* ext) {
  // Each round reads no more than the smallest of the peer's window, its packet size and
  // kReadChunk. With a window of 50000 and a packet size of 32768 that gives at most 32768 bytes
  // and then, if the first read was full, 17232.
  SshConn c = ch->conn;
  SshStream stream = ext ? ext->stream : ch->stream;
  bool* ended = ext ? &ext->input_ended : &ch->input_ended;
  if (c->scratch.size() < kReadChunk) c->scratch.resize(kReadChunk);
  if (ext) ext->idle = false;
  while (!*ended && ch->peer_window > 0 && CanSend(c)) {
    size_t want = ch->peer_window;
    if (want > ch->peer_max_packet) want = ch->peer_max_packet;
    if (want > kReadChunk) want = kReadChunk;
    int n = ssh_stream_read(stream, c->scratch.data(), want);
    // Stays false when the loop stops for lack of window or because the transport is full: the
    // stream may then hold data not yet read, and PumpOnce must not send EOF.
    if (ext) ext->idle = n < 0;
    if (n < 0) break;
    if (n == 0) {
      *ended = true;
      break;
    }
    Writer w;
    if (ext)
      w.Byte(SSH_MSG_CHANNEL_EXTENDED_DATA).Uint32(ch->peer_id).Uint32(ext->type);
    else
      w.Byte(SSH_MSG_CHANNEL_DATA).Uint32(ch->peer_id);
    w.String(c->scratch.data(), static_cast<size_t>(n));
    Send(c, w);
    // Cannot wrap, since the read was limited to peer_window.
    ch->peer_window -= static_cast<uint32_t>(n);
    ch->sent += static_cast<uint64_t>(n);
  }
}

// One round of Pump.
void PumpOnce(Channel* ch) {
  // The order of the steps matters: received data goes out first, as that decides on the output's
  // end and the window adjustment; then the streams are read; and CLOSE is considered last, when
  // the flags for both directions are up to date.
  SshConn c = ch->conn;
  if (ch->state != State::kOpen || c->dead) return;

  // Towards the streams.
  ch->unadjusted += WriteOut(ch->stream, &ch->incoming, &ch->write_failed);
  for (auto& e : ch->extended) {
    ch->unadjusted += WriteOut(e->stream, &e->incoming, &e->write_failed);
    // The end of output waits for an empty buffer; otherwise data received before the EOF would be
    // cut off.
    if (ch->peer_eof && e->close_on_eof && !e->output_ended && ssh_buffer_len(&e->incoming) == 0) {
      e->output_ended = true;
      ssh_stream_output_eof(e->stream);
    }
  }
  // Sets the flag before the calls, so the stream is ended and the owner told once only.
  if (ch->peer_eof && !ch->output_ended && ssh_buffer_len(&ch->incoming) == 0) {
    ch->output_ended = true;
    ssh_stream_output_eof(ch->stream);
    Notify(ch, SSH_CONN_EOF_RECEIVED);
    // The EOF handler may have destroyed the connection.
    if (c->dead || ch->state != State::kOpen) return;
  }
  // The window is given back in pieces of at least half its size rather than after each write. For
  // a window of 65536, 20000 consumed bytes wait and 32768 are sent back. The test for more than 0
  // matters for a window of 1, whose half is 0. After the peer's EOF or our CLOSE an adjustment
  // has no use.
  if (!ch->close_sent && !ch->peer_eof && ch->unadjusted > 0 &&
      ch->unadjusted >= ch->window_size / 2) {
    Writer w;
    w.Byte(SSH_MSG_CHANNEL_WINDOW_ADJUST).Uint32(ch->peer_id).Uint32(ch->unadjusted);
    Send(c, w);
    ch->granted += ch->unadjusted;
    ch->unadjusted = 0;
  }

  // From the streams.
  if (!ch->close_sent && !ch->close_received && !ch->eof_sent) {
    ReadIn(ch, nullptr);
    // Extended data written before the end of the main stream still goes
    // out before the EOF.
    bool drained = true;
    for (auto& e : ch->extended) {
      ReadIn(ch, e.get());
      // A stream counts as drained when it has ended or its last read found nothing. One that was
      // cut short by the window or the transport holds back the EOF until a later pump.
      if (!e->input_ended && !e->idle) drained = false;
    }
    if (ch->input_ended && drained) {
      ch->eof_sent = true;
      Writer w;
      w.Byte(SSH_MSG_CHANNEL_EOF).Uint32(ch->peer_id);
      Send(c, w);
      SSH_DEBUG(5, ("channel %d: EOF sent", ch->id));
      Notify(ch, SSH_CONN_EOF_SENT);
      if (c->dead || ch->state != State::kOpen) return;
    }
  }

  // Three ways to close from our side: the main stream takes no more data, the owner closed the
  // channel before the open was answered, or close_on_eof is set and both directions have ended.
  if (!ch->close_sent &&
      (ch->write_failed || ch->close_requested ||
       (ch->close_on_eof && ch->eof_sent && ch->output_ended)))
    SendClose(ch);
  // With both CLOSE messages exchanged the channel is gone on the wire, but it lives on until the
  // main stream has taken what was received, unless that stream takes nothing any more.
  if (ch->close_sent && ch->close_received &&
      (ssh_buffer_len(&ch->incoming) == 0 || ch->write_failed))
    Finish(ch);
}

// Moves data both ways and takes the steps that follow from the state.
// May call the owner's EOF handler; the caller checks whether the
// connection died.  A stream may report an event from inside its own read
// or write (an answer written back while it takes host data): the pump
// then runs again once the running one is done, since the bytes being
// written are still in the buffer and would otherwise go out twice.
void Pump(Channel* ch) {
  if (ch->pumping) {
    ch->pump_again = true;
    return;
  }
  ch->pumping = true;
  do {
    ch->pump_again = false;
    PumpOnce(ch);
  } while (ch->pump_again && ch->state == State::kOpen && !ch->conn->dead);
  ch->pumping = false;
}

void PumpAll(SshConn c) {
  for (size_t i = 0; i < c->channels.size() && !c->dead; i++) {
    Channel* ch = c->channels[i];
    if (ch && ch->state == State::kOpen) Pump(ch);
  }
}

// Writes out what the burst of packets received so far brought to the
// channels (and adjusts their windows for it).
void FlushWrites(SshConn c) {
  // Besides the end of a burst, this runs ahead of each message other than channel data, so that a
  // request, EOF or CLOSE finds earlier data already offered to the streams.
  if (!c->writes_pending) return;
  c->writes_pending = false;
  for (size_t i = 0; i < c->channels.size() && !c->dead; i++) {
    Channel* ch = c->channels[i];
    if (!ch || !ch->write_pending) continue;
    // Cleared before the pump, so that a mark set while it runs is kept.
    ch->write_pending = false;
    if (ch->state == State::kOpen) Pump(ch);
  }
}

// The deferred part of the connection's work, run from a zero-delay timeout: the owner's own
// disconnect is reported, opens on a dead connection fail, finished channels are finalised and the
// open ones pumped.
void Work(void* context) {
  SshConn c = static_cast<SshConn>(context);
  // Cleared first, so that a channel finished during this run can ask for another.
  c->work_scheduled = false;
  Entry entry(c);
  if (c->local_report_pending)
    ReportDisconnect(c, c->local_reason, true, c->local_text);
  for (size_t i = 0; i < c->channels.size() && !c->dead; i++) {
    Channel* ch = c->channels[i];
    if (!ch) continue;
    // The open's done handler hears of the failure first; the channel is then finalised in the
    // same pass, which calls its destroy handler.
    if (ch->fail_open) {
      ch->fail_open = false;
      ch->state = State::kFinished;
      if (ch->done) ch->done(SSH_OPEN_CONNECT_FAILED, ch->id, nullptr, 0, ch->done_context);
      if (c->dead) break;
    }
    if (ch->state == State::kFinished) Finalize(c, ch, true);
  }
  // Serves what the API calls only prepared, such as data already waiting in a newly registered
  // extended stream.
  if (!c->dead) PumpAll(c);
}

// The channels whose streams had events are served once the work due now
// has run: what a stream's owner writes in several hand-overs one after the
// other (requests that each wait for a step inside the process) is read at
// once and leaves in one data message.
void PumpStreams(void* context) {
  SshConn c = static_cast<SshConn>(context);
  c->streams_scheduled = false;
  Entry entry(c);
  for (size_t i = 0; i < c->channels.size() && !c->dead; i++) {
    Channel* ch = c->channels[i];
    if (!ch || !ch->stream_event) continue;
    ch->stream_event = false;
    if (ch->state == State::kOpen) Pump(ch);
  }
}

// Only marks the channel, since a stream may report from within its own read or write. The first
// event registers PumpStreams and later ones ride along with it.
void NoteStreamEvent(Channel* ch) {
  SshConn c = ch->conn;
  ch->stream_event = true;
  if (c->streams_scheduled || c->freeing) return;
  c->streams_scheduled = true;
  ssh_register_timeout_after_due(PumpStreams, c);
}

void StreamEvent(SshStreamNotification, void* context) {
  NoteStreamEvent(static_cast<Channel*>(context));
}

void ExtendedStreamEvent(SshStreamNotification, void* context) {
  NoteStreamEvent(static_cast<Extended*>(context)->channel);
}

// Called once the channel is open, not before: until then there is no peer id to send data to.
// ReleaseStream takes the callbacks off again.
void StartStreams(Channel* ch) {
  ssh_stream_set_callback(ch->stream, StreamEvent, ch);
  for (auto& e : ch->extended) ssh_stream_set_callback(e->stream, ExtendedStreamEvent, e.get());
}

// ---------------------------------------------------------------------------
// Incoming channel messages

const char* OpenFailureText(int reason) {
  switch (reason) {
    case SSH_OPEN_ADMINISTRATIVELY_PROHIBITED: return "Administratively prohibited";
    case SSH_OPEN_CONNECT_FAILED: return "Connect failed";
    case SSH_OPEN_UNKNOWN_CHANNEL_TYPE: return "Unknown channel type";
    case SSH_OPEN_RESOURCE_SHORTAGE: return "Resource shortage";
    default: return "Open failed";
  }
}

void SendOpenFailure(SshConn c, uint32_t peer_id, int reason) {
  Writer w;
  // After the reason come a text for people to read and a language tag, left empty but still
  // required by the message's layout.
  w.Byte(SSH_MSG_CHANNEL_OPEN_FAILURE).Uint32(peer_id).Uint32(static_cast<uint32_t>(reason));
  w.String(OpenFailureText(reason)).String("");
  Send(c, w);
}

// The answer of a type's handler to the peer's open, given inside the handler's call or at any
// later time. The channel record serves as completion context and outlives even the connection for
// that purpose.
void OpenCompletion(int result, SshStream stream, bool auto_close, bool close_on_eof,
                    size_t window_size, size_t max_packet_size, const unsigned char* data,
                    size_t len, SshConnChannelRequestProc request,
                    SshConnChannelDestroyProc destroy, void* handler_context,
                    void* completion_context) {
  Channel* ch = static_cast<Channel*>(completion_context);
  if (!ch->awaiting_completion) {
    SSH_DEBUG(1, ("open completion called twice"));
    return;
  }
  ch->awaiting_completion = false;
  SshConn c = ch->conn;
  // Free detached the record, so there is no peer to answer and no table to clear. It is deleted
  // here, and with it a stream that the channel would have owned.
  if (!c) {
    // The connection went while the handler worked.
    if (result == SSH_OPEN_OK && stream && auto_close) ssh_stream_destroy(stream);
    delete ch;
    return;
  }
  Entry entry(c);
  // Success without a stream is treated as a failed connect, since an open channel needs a stream
  // to pump.
  if (result == SSH_OPEN_OK && !stream) result = SSH_OPEN_CONNECT_FAILED;
  if (result != SSH_OPEN_OK) {
    SSH_DEBUG(3, ("refusing %s channel: reason %d", ch->type.c_str(), result));
    SendOpenFailure(c, ch->peer_id, result);
    ForgetChannel(c, ch);
    return;
  }
  SetUpLocalSide(ch, stream, auto_close, close_on_eof, window_size, max_packet_size, request,
                 destroy, handler_context);
  ch->state = State::kOpen;
  Writer w;
  // First the peer's number for the channel, then ours, which the peer will put into its messages
  // from now on.
  w.Byte(SSH_MSG_CHANNEL_OPEN_CONFIRMATION).Uint32(ch->peer_id).Uint32(static_cast<uint32_t>(ch->id));
  w.Uint32(ch->window_size).Uint32(ch->max_packet).Raw(data, len);
  Send(c, w);
  SSH_DEBUG(3, ("accepted %s channel %d (window %u, packet %u)", ch->type.c_str(), ch->id,
                ch->window_size, ch->max_packet));
  // Comes after the confirmation has been sent, so that no channel data can overtake it.
  StartStreams(ch);
  Pump(ch);
}

// Creates the record before the handler is asked, so that the handler already knows the channel's
// id. If a type was registered twice, the last entry counts.
void ChannelOpen(SshConn c, Reader& r) {
  std::string type;
  uint32_t sender, window, max_packet;
  if (!r.String(&type) || !r.Uint32(&sender) || !r.Uint32(&window) || !r.Uint32(&max_packet)) {
    ProtocolError(c, "Malformed CHANNEL_OPEN message");
    return;
  }
  const unsigned char* data;
  size_t len;
  r.Rest(&data, &len);
  const TypeEntry* entry = nullptr;
  for (const TypeEntry& t : c->types)
    if (t.type == type) entry = &t;
  if (!entry || !entry->open) {
    // A type registered without a handler is reported as prohibited, one not registered as
    // unknown.
    int reason = entry ? SSH_OPEN_ADMINISTRATIVELY_PROHIBITED : SSH_OPEN_UNKNOWN_CHANNEL_TYPE;
    SSH_DEBUG(2, ("open of %s channel refused (%d)", type.c_str(), reason));
    SendOpenFailure(c, sender, reason);
    return;
  }
  Channel* ch = NewChannel(c, State::kOpeningIn, type);
  SetUpPeerSide(ch, sender, window, max_packet);
  // Must be set before the handler runs, because the handler may complete the open inside the
  // call.
  ch->awaiting_completion = true;
  SSH_DEBUG(3, ("open of %s channel as %d (peer window %u, packet %u)", type.c_str(), ch->id,
                window, max_packet));
  // The channel must not be used after this call: a refusal given inside it has already deleted
  // the record.
  entry->open(c, type.c_str(), ch->id, data, len, OpenCompletion, ch,
              entry->context ? entry->context : c->context);
}

// The channel a message names; NULL after a protocol error.
Channel* Recipient(SshConn c, Reader& r, bool opening) {
  uint32_t id;
  if (!r.Uint32(&id)) {
    ProtocolError(c, "Malformed channel message");
    return nullptr;
  }
  // Ids above 0x7fffffff are turned away before the cast, as they would not fit an int.
  Channel* ch = id <= 0x7fffffffu ? Lookup(c, static_cast<int>(id)) : nullptr;
  // An answer to an open fits only a channel we are opening, any other message only an open one.
  // After the peer's CLOSE nothing more may come for the channel, even while its record still
  // delivers data.
  State wanted = opening ? State::kOpeningOut : State::kOpen;
  if (!ch || ch->state != wanted || ch->close_received) {
    ProtocolError(c, "Message for an unknown channel");
    return nullptr;
  }
  return ch;
}

void OpenConfirmation(SshConn c, Reader& r) {
  Channel* ch = Recipient(c, r, true);
  if (!ch) return;
  uint32_t sender, window, max_packet;
  if (!r.Uint32(&sender) || !r.Uint32(&window) || !r.Uint32(&max_packet)) {
    ProtocolError(c, "Malformed CHANNEL_OPEN_CONFIRMATION message");
    return;
  }
  const unsigned char* data;
  size_t len;
  r.Rest(&data, &len);
  SetUpPeerSide(ch, sender, window, max_packet);
  // Set before the done handler runs, so that the handler can send channel requests right away.
  ch->state = State::kOpen;
  SSH_DEBUG(3, ("%s channel %d open (peer window %u, packet %u)", ch->type.c_str(), ch->id,
                window, max_packet));
  StartStreams(ch);
  if (ch->done) ch->done(SSH_OPEN_OK, ch->id, data, len, ch->done_context);
  if (c->dead || Lookup(c, ch->id) != ch) return;
  // Sends what the stream already holds, and the CLOSE if the owner closed the channel while it
  // was opening.
  Pump(ch);
}

void OpenFailure(SshConn c, Reader& r) {
  Channel* ch = Recipient(c, r, true);
  if (!ch) return;
  uint32_t reason;
  const unsigned char* text = nullptr;
  size_t text_len = 0;
  if (!r.Uint32(&reason) || !r.View(&text, &text_len)) {
    ProtocolError(c, "Malformed CHANNEL_OPEN_FAILURE message");
    return;
  }
  SSH_DEBUG(2, ("%s channel %d refused, reason %u", ch->type.c_str(), ch->id, reason));
  ch->state = State::kFinished;
  // A refusal that carries the code for success must not reach the owner as an opened channel, so
  // it becomes a failed connect.
  int result = reason == SSH_OPEN_OK ? SSH_OPEN_CONNECT_FAILED : static_cast<int>(reason);
  if (ch->done) ch->done(result, ch->id, text, text_len, ch->done_context);
  // Work then finalises the channel, so the destroy handler runs after a refused open as well.
  if (!c->dead) Kick(c);
}

void WindowAdjust(SshConn c, Reader& r) {
  Channel* ch = Recipient(c, r, false);
  if (!ch) return;
  uint32_t bytes;
  if (!r.Uint32(&bytes) || !r.AtEnd()) {
    ProtocolError(c, "Malformed CHANNEL_WINDOW_ADJUST message");
    return;
  }
  // Added in 64 bits and cut off at the largest window: 0xfffffff0 plus 0x20 would wrap to 0x10 in
  // 32 bits and all but stall the channel, whereas here it becomes 0xffffffff.
  uint64_t window = static_cast<uint64_t>(ch->peer_window) + bytes;
  ch->peer_window = window > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(window);
  Pump(ch);
}

// Takes main and extended data alike, charging both to the one window before deciding where the
// bytes go. Small amounts are only buffered and marked; FlushWrites hands them to the stream
// later.
void Data(SshConn c, Reader& r, bool extended) {
  Channel* ch = Recipient(c, r, false);
  if (!ch) return;
  uint32_t data_type = 0;
  const unsigned char* data;
  size_t len;
  if ((extended && !r.Uint32(&data_type)) || !r.View(&data, &len) || !r.AtEnd()) {
    ProtocolError(c, "Malformed channel data message");
    return;
  }
  // The peer may use exactly what was granted and not a byte more. The check also keeps the
  // subtraction below from wrapping.
  if (len > ch->granted) {
    ProtocolError(c, "Channel data beyond the window");
    return;
  }
  // Too large a packet is tolerated as long as the window covers it.
  if (len > ch->max_packet) SSH_DEBUG(2, ("channel %d: %zu bytes exceed the packet size", ch->id, len));
  ch->granted -= static_cast<uint32_t>(len);
  ch->received += len;
  SshBuffer target = nullptr;
  // Data after the peer's EOF or our CLOSE finds no target, nor does extended data of a type
  // without a stream. It is dropped below, but still counted as consumed.
  if (!ch->peer_eof && !ch->close_sent) {
    if (!extended) {
      target = &ch->incoming;
    } else {
      for (auto& e : ch->extended)
        if (e->type == data_type && !e->write_failed) target = &e->incoming;
    }
  }
  if (!target || ssh_buffer_append(target, data, len) != SSH_BUFFER_OK) {
    // Nobody takes it: consumed as it stands.
    ch->unadjusted += static_cast<uint32_t>(len);
  } else if (ssh_buffer_len(target) < kWriteBatch) {
    // One write per burst rather than one per packet.
    ch->write_pending = true;
    c->writes_pending = true;
    return;
  }
  Pump(ch);
}

void Eof(SshConn c, Reader& r) {
  Channel* ch = Recipient(c, r, false);
  if (!ch) return;
  SSH_DEBUG(5, ("channel %d: EOF received", ch->id));
  // The stream's output is not ended here but in PumpOnce, once the buffer is empty.
  ch->peer_eof = true;
  Pump(ch);
}

void CloseReceived(SshConn c, Reader& r) {
  Channel* ch = Recipient(c, r, false);
  if (!ch) return;
  SSH_DEBUG(5, ("channel %d: close received", ch->id));
  // CLOSE implies EOF, so data still buffered is delivered and the output ended in the usual way.
  // Our CLOSE is sent before the pump, which therefore reads no more from the streams.
  ch->close_received = true;
  ch->peer_eof = true;
  SendClose(ch);
  Pump(ch);
}

void ChannelRequest(SshConn c, Reader& r) {
  Channel* ch = Recipient(c, r, false);
  if (!ch) return;
  std::string name;
  bool want_reply = false;
  if (!r.String(&name) || !r.Boolean(&want_reply)) {
    ProtocolError(c, "Malformed CHANNEL_REQUEST message");
    return;
  }
  const unsigned char* data;
  size_t len;
  r.Rest(&data, &len);
  SSH_DEBUG(4, ("channel %d: request %s%s", ch->id, name.c_str(), want_reply ? " (reply)" : ""));
  // A channel without a request handler, or one we have closed, refuses every request.
  bool ok = ch->request && !ch->close_sent &&
            ch->request(c, ch->id, name.c_str(), data, len, ch->context);
  // The handler may have closed the channel or destroyed the connection, and nothing may be sent
  // on a channel after CLOSE.
  if (c->dead || !want_reply || ch->close_sent) return;
  Writer w;
  w.Byte(ok ? SSH_MSG_CHANNEL_SUCCESS : SSH_MSG_CHANNEL_FAILURE).Uint32(ch->peer_id);
  Send(c, w);
}

void ChannelAnswer(SshConn c, Reader& r, bool success) {
  Channel* ch = Recipient(c, r, false);
  if (!ch) return;
  const unsigned char* data;
  size_t len;
  r.Rest(&data, &len);
  // An answer nobody asked for is only logged; it does not end the connection.
  if (ch->replies.empty()) {
    SSH_DEBUG(2, ("channel %d: answer without a request", ch->id));
    return;
  }
  Reply reply = ch->replies.front();
  // Removed before the handler runs, so that a request sent by the handler queues behind the
  // others still waiting.
  ch->replies.pop_front();
  reply.proc(success, data, len, reply.context);
}

void GlobalRequest(SshConn c, Reader& r) {
  std::string name;
  bool want_reply = false;
  if (!r.String(&name) || !r.Boolean(&want_reply)) {
    ProtocolError(c, "Malformed GLOBAL_REQUEST message");
    return;
  }
  const unsigned char* data;
  size_t len;
  r.Rest(&data, &len);
  const RequestEntry* entry = nullptr;
  for (const RequestEntry& e : c->requests)
    if (e.name == name) entry = &e;
  SSH_DEBUG(3, ("global request %s%s%s", name.c_str(), want_reply ? " (reply)" : "",
                entry ? "" : " without a handler"));
  // The handler may write data for the reply into this buffer; it goes out only with a success.
  Writer reply_data;
  bool ok = entry && entry->handler &&
            entry->handler(c, name.c_str(), data, len, reply_data.buffer(),
                           entry->context ? entry->context : c->context);
  if (c->dead || !want_reply) return;
  Writer w;
  if (ok)
    w.Byte(SSH_MSG_REQUEST_SUCCESS).Raw(reply_data.data(), reply_data.size());
  else
    w.Byte(SSH_MSG_REQUEST_FAILURE);
  Send(c, w);
}

void GlobalAnswer(SshConn c, Reader& r, bool success) {
  const unsigned char* data;
  size_t len;
  r.Rest(&data, &len);
  if (c->global_replies.empty()) {
    SSH_DEBUG(2, ("global answer without a request"));
    return;
  }
  GlobalReply reply = c->global_replies.front();
  c->global_replies.pop_front();
  reply.proc(success, data, len, reply.context);
}

void RawDisconnect(SshConn c, Reader& r) {
  uint32_t reason = 0;
  std::string text;
  if (!r.Uint32(&reason) || !r.String(&text)) {
    ProtocolError(c, "Malformed DISCONNECT message");
    return;
  }
  ReportDisconnect(c, static_cast<int>(reason), false, text);
}

void Debug(SshConn c, Reader& r) {
  bool always = false;
  std::string text;
  if (!r.Boolean(&always) || !r.String(&text)) {
    SSH_DEBUG(2, ("malformed debug message ignored"));
    return;
  }
  // Malformed debug messages are ignored rather than answered with a disconnect, since nothing
  // depends on them.
  if (c->debug) c->debug(always, text.c_str(), c->context);
}

// Takes one packet, whose first byte is the message number, and hands the rest to the handler for
// that number. Unknown numbers are only logged.
void Message(SshConn c, const unsigned char* data, size_t len) {
  if (len == 0) {
    ProtocolError(c, "Empty message");
    return;
  }
  Reader r(data + 1, len - 1);
  // Whatever else the peer says comes after the data received before it.
  if (data[0] != SSH_MSG_CHANNEL_DATA && data[0] != SSH_MSG_CHANNEL_EXTENDED_DATA)
    FlushWrites(c);
  switch (data[0]) {
    case kMsgDisconnect: RawDisconnect(c, r); return;
    case kMsgDebug: Debug(c, r); return;
    case SSH_MSG_GLOBAL_REQUEST: GlobalRequest(c, r); return;
    case SSH_MSG_REQUEST_SUCCESS: GlobalAnswer(c, r, true); return;
    case SSH_MSG_REQUEST_FAILURE: GlobalAnswer(c, r, false); return;
    case SSH_MSG_CHANNEL_OPEN: ChannelOpen(c, r); return;
    case SSH_MSG_CHANNEL_OPEN_CONFIRMATION: OpenConfirmation(c, r); return;
    case SSH_MSG_CHANNEL_OPEN_FAILURE: OpenFailure(c, r); return;
    case SSH_MSG_CHANNEL_WINDOW_ADJUST: WindowAdjust(c, r); return;
    case SSH_MSG_CHANNEL_DATA: Data(c, r, false); return;
    case SSH_MSG_CHANNEL_EXTENDED_DATA: Data(c, r, true); return;
    case SSH_MSG_CHANNEL_EOF: Eof(c, r); return;
    case SSH_MSG_CHANNEL_CLOSE: CloseReceived(c, r); return;
    case SSH_MSG_CHANNEL_REQUEST: ChannelRequest(c, r); return;
    case SSH_MSG_CHANNEL_SUCCESS: ChannelAnswer(c, r, true); return;
    case SSH_MSG_CHANNEL_FAILURE: ChannelAnswer(c, r, false); return;
    default:
      SSH_DEBUG(2, ("message %u ignored", data[0]));
      return;
  }
}

// ---------------------------------------------------------------------------
// Frames from below

void FromBelow(unsigned int type, const unsigned char* data, size_t len, void* context) {
  SshConn c = static_cast<SshConn>(context);
  // Once the end has been reported the owner hears nothing more, even if frames are still on their
  // way up.
  if (c->disconnected) return;
  Entry entry(c);
  switch (type) {
    case SSH_CROSS_PACKET:
      Message(c, data, len);
      break;
    case SSH_CROSS_DISCONNECT: {
      // Data that came before the disconnect still reaches the streams before the owner hears of
      // the end.
      FlushWrites(c);
      Reader r(data, len);
      bool local = false;
      uint32_t reason = 0;
      std::string text;
      if (!r.Boolean(&local) || !r.Uint32(&reason) || !r.String(&text))
        SSH_DEBUG(1, ("malformed disconnect packet from below"));
      // Runs even when the packet was malformed: the connection is over all the same, and the
      // owner must hear of it.
      ReportDisconnect(c, static_cast<int>(reason), local, text);
      break;
    }
    case SSH_CROSS_DEBUG: {
      Reader r(data, len);
      Debug(c, r);
      break;
    }
    default:
      // Other frame types go to the owner as they are.
      if (c->special) c->special(static_cast<int>(type), data, len, c->context);
      break;
  }
}

void BelowEnded(void* context) {
  SshConn c = static_cast<SshConn>(context);
  Entry entry(c);
  FlushWrites(c);
  // The owner's own disconnect comes first: if Work has not reported it yet, the owner gets that
  // reason and not a lost connection.
  if (c->local_report_pending)
    ReportDisconnect(c, c->local_reason, true, c->local_text);
  else
    ReportDisconnect(c, kDisconnectConnectionLost, true, "Connection lost");
}

void BelowDrained(void* context) {
  SshConn c = static_cast<SshConn>(context);
  Entry entry(c);
  // The end of a burst: what its packets brought now goes to each stream in as few writes as it
  // allows.
  FlushWrites(c);
}

void BelowCanSend(void* context) {
  SshConn c = static_cast<SshConn>(context);
  Entry entry(c);
  // ReadIn stops when the transport is full, and those streams need not report again, so all open
  // channels are tried once more.
  PumpAll(c);
}

}  // namespace

extern "C" {

SshConn ssh_conn_wrap(SshStream auth_stream, const char* service,
                      const SshConnGlobalRequestStruct* requests,
                      const SshConnChannelTypeStruct* channel_types,
                      SshConnDisconnectProc disconnect, SshConnDebugProc debug,
                      SshConnSpecialProc special, const void* compat, void* context) {
  if (!auth_stream) return nullptr;
  SshConn c = new SshConnRec;
  c->service = service ? service : "ssh-connection";
  // Both tables end with an entry whose name or type is null, and a null table is an empty one.
  for (size_t i = 0; requests && requests[i].name; i++)
    c->requests.push_back(RequestEntry{requests[i].name, requests[i].handler, requests[i].context});
  for (size_t i = 0; channel_types && channel_types[i].type; i++)
    c->types.push_back(
        TypeEntry{channel_types[i].type, channel_types[i].open, channel_types[i].context});
  c->disconnect = disconnect;
  c->debug = debug;
  c->special = special;
  c->compat = compat;
  c->context = context;
  c->wrapper = ssh_packet_wrap(auth_stream, FromBelow, BelowEnded, BelowCanSend, c);
  ssh_packet_wrapper_set_drained(c->wrapper, BelowDrained);
  // Receiving is switched on last, when the tables and handlers that FromBelow uses are in place.
  ssh_packet_wrapper_can_receive(c->wrapper, true);
  SSH_DEBUG(4, ("connection protocol for %s with %zu channel types and %zu requests",
                c->service.c_str(), c->types.size(), c->requests.size()));
  return c;
}

void ssh_conn_destroy(SshConn conn) { ssh_conn_destroy_then(conn, nullptr, nullptr); }

// Frees at once when no callback of the connection is running, and otherwise when the last one
// returns. For a null connection, or one already being destroyed, gone is called straight away.
void ssh_conn_destroy_then(SshConn conn, void (*gone)(void* context), void* context) {
  if (!conn || conn->dead) {
    if (gone) gone(context);
    return;
  }
  conn->dead = true;
  conn->gone = gone;
  conn->gone_context = context;
  if (Entry::Idle(conn)) Free(conn);
}


// Sends the disconnect now but reports it to the owner from Work, so the disconnect handler never
// runs inside this call. Repeated calls do nothing.
void ssh_conn_send_disconnect(SshConn conn, int reason, const char* text) {
  if (conn->dead || conn->disconnected || conn->disconnect_sent) return;
  SSH_DEBUG(2, ("sending disconnect, reason %d", reason));
  SendDisconnectDown(conn, reason, text ? text : "");
  conn->local_report_pending = true;
  conn->local_reason = reason;
  conn->local_text = text ? text : "";
  Kick(conn);
}

bool ssh_conn_send_cross_packet(SshConn conn, int type, const unsigned char* data, size_t len) {
  // The type has to fit the range 0 to 255.
  if (conn->dead || type < 0 || type > 255) return false;
  return ssh_packet_wrapper_send(conn->wrapper, static_cast<unsigned int>(type), data, len);
}

bool ssh_conn_send_global_request(SshConn conn, const char* name, const unsigned char* data,
                                  size_t len, SshConnGlobalReplyProc reply, void* context) {
  if (conn->dead || !name) return false;
  Writer w;
  w.Byte(SSH_MSG_GLOBAL_REQUEST).String(name).Boolean(reply != nullptr).Raw(data, len);
  // Checked before the handler is queued: an entry for a request that was never sent would take
  // the answer meant for the next one.
  if (!w.ok()) return false;
  Send(conn, w);
  if (reply) conn->global_replies.push_back(GlobalReply{reply, context});
  return true;
}

int ssh_conn_send_channel_open(SshConn conn, const char* type, SshStream stream, bool auto_close,
                               bool close_on_eof, size_t window_size, size_t max_packet_size,
                               const unsigned char* data, size_t len,
                               SshConnChannelRequestProc request,
                               SshConnChannelDestroyProc destroy, void* context,
                               SshConnOpenDoneProc done, void* done_context) {
  // With -1 the stream is left untouched. A connection that has ended is not refused here but
  // handled below, so that the caller hears of it in the same way as of any failed open.
  if (!stream || !type || conn->freeing) return -1;
  Channel* ch = NewChannel(conn, State::kOpeningOut, type);
  SetUpLocalSide(ch, stream, auto_close, close_on_eof, window_size, max_packet_size, request,
                 destroy, context);
  ch->done = done;
  ch->done_context = done_context;
  if (conn->dead || conn->disconnected || conn->disconnect_sent) {
    // The caller gets a valid id, and Work later calls done with a failed connect, never from
    // inside this call.
    ch->fail_open = true;
    Kick(conn);
    return ch->id;
  }
  Writer w;
  w.Byte(SSH_MSG_CHANNEL_OPEN).String(type).Uint32(static_cast<uint32_t>(ch->id));
  w.Uint32(ch->window_size).Uint32(ch->max_packet).Raw(data, len);
  Send(conn, w);
  SSH_DEBUG(3, ("opening %s channel %d (window %u, packet %u)", type, ch->id, ch->window_size,
                ch->max_packet));
  return ch->id;
}

bool ssh_conn_channel_register_extended(SshConn conn, int channel_id, uint32_t data_type,
                                        SshStream stream, bool close_on_eof, bool auto_close) {
  Channel* ch = Lookup(conn, channel_id);
  if (conn->dead || !ch || ch->state == State::kFinished || !stream) return false;
  auto e = std::make_unique<Extended>();
  e->channel = ch;
  e->type = data_type;
  e->stream = stream;
  e->close_on_eof = close_on_eof;
  e->auto_close = auto_close;
  ssh_buffer_init(&e->incoming);
  // On a channel still opening, StartStreams sets the callback later.
  if (ch->state == State::kOpen) ssh_stream_set_callback(stream, ExtendedStreamEvent, e.get());
  ch->extended.push_back(std::move(e));
  // The stream may hold data already, for which no event will come; the pump at the end of Work
  // reads it.
  Kick(conn);
  return true;
}

void ssh_conn_channel_close(SshConn conn, int channel_id) {
  Channel* ch = Lookup(conn, channel_id);
  if (conn->dead || !ch) return;
  if (ch->state == State::kOpeningOut) {
    // CLOSE needs the peer's channel number, which is unknown until the confirmation arrives. The
    // wish is noted, and the first pump after the opening sends it.
    ch->close_requested = true;
    return;
  }
  if (ch->state != State::kOpen || ch->close_sent) return;
  SendClose(ch);
  Kick(conn);
}

bool ssh_conn_send_channel_request(SshConn conn, int channel_id, const char* name,
                                   const unsigned char* data, size_t len,
                                   SshConnChannelReplyProc reply, void* context) {
  Channel* ch = Lookup(conn, channel_id);
  // Refused after our CLOSE, since the peer could no longer be expected to answer.
  if (conn->dead || !ch || !name || ch->state != State::kOpen || ch->close_sent) return false;
  Writer w;
  w.Byte(SSH_MSG_CHANNEL_REQUEST).Uint32(ch->peer_id).String(name).Boolean(reply != nullptr);
  w.Raw(data, len);
  if (!w.ok()) return false;
  Send(conn, w);
  // Queued only when a reply was asked for in the message, so that the queue and the peer's
  // answers stay in step.
  if (reply) ch->replies.push_back(Reply{reply, context});
  return true;
}

bool ssh_conn_get_channel_statistic(SshConn conn, int channel_id, uint64_t* received,
                                    uint64_t* sent) {
  Channel* ch = Lookup(conn, channel_id);
  // Received bytes count on arrival, even if they are still buffered or were dropped; an unknown
  // channel gives zeros and false.
  if (received) *received = ch ? ch->received : 0;
  if (sent) *sent = ch ? ch->sent : 0;
  return ch != nullptr;
}

bool ssh_conn_channel_set_eof_notify(SshConn conn, int channel_id, SshConnEofProc notify,
                                     void* context) {
  Channel* ch = Lookup(conn, channel_id);
  if (conn->dead || !ch || ch->state == State::kFinished) return false;
  // Replaces an earlier handler, and null turns the notices off. An EOF that has already passed is
  // not reported afterwards.
  ch->eof_notify = notify;
  ch->eof_context = context;
  return true;
}

}  // extern "C"
