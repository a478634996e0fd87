// The SSH2 transport layer, client and server role: the context, the
// stream given to the layer above, output to the peer, ending the
// connection, incoming messages, input from the peer, the cross-layer
// packets to and from the layer above, the record's life and the public
// calls.  Both roles share one record (sshtransport_internal.h) and one
// state table; the role flag picks the side of each step.  The key
// exchange is in sshtransport_kex.cc, the identification exchange in
// sshtransport_ident.cc.
#include "qsh32/ssh2/sshtransport.h"

#include <cstring>
#include <string>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshreentry.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/crypto/sshcipher.h"
#include "qsh32/net/sshpacketwrapper.h"
#include "qsh32/ssh2/sshcross.h"
#include "qsh32/ssh2/sshtranskex.h"
#include "qsh32/ssh2/sshtranspacket.h"
#include "qsh32/ssh2/sshtransport_internal.h"
#include "qsh32/util/sshencode.h"
#include "qsh32/util/sshwire.h"

// Carries SSH2 between the peer's stream and a stream pair given to the layer above. Bytes from
// the peer pass through ProcessInput and the codec to HandlePacket, which deals with transport
// messages and hands the rest up. Packets from above go to the codec, or wait in `held` while a
// key exchange or the service request is pending, and leave through FlushOut. Full queues pause
// reading on either side. Ending the connection moves the phase through kClosing to kClosed, and
// the record is freed once the upper end is gone too.
#define SSH_DEBUG_MODULE "Ssh2Transport"

using namespace ssh2kex;
using namespace ssh2transport;

// Makes the build fail when a member is added or changes size, since the structure is treated as a
// row of words.
static_assert(sizeof(SshTransportStatisticsStruct) == 16 * sizeof(void*),
              "the statistics are sixteen pointer-sized words");

namespace ssh2transport {

namespace {

// The space offered to one read from the peer; the unused part is cut off again after the read.
constexpr size_t kReadChunk = 256 * 1024;
// Output from the layer above is sent once the turn has queued all it
// had, in one write, unless this much is queued already.
constexpr size_t kFlushBatch = 256 * 1024;
// Output to the peer above which the upper layer is not read, and below
// which it is read again.
constexpr size_t kOutputHigh = 1024 * 1024;
// The wide gap to kOutputHigh keeps the upper layer from being paused and resumed with each small
// write.
constexpr size_t kOutputLow = 256 * 1024;
// Seconds a closing connection waits for its last output to drain.
constexpr long kDrainSeconds = 10;

// ---------------------------------------------------------------------------
// Context

SshTransportContext NewContext() {
  // The context is counted separately from the transport because the upper stream and callers of
  // ssh_transport_get_context may hold it after the transport is freed. The first reference
  // belongs to the transport.
  SshTransportContext c = new SshTransportContextRec();
  c->refs = 1;
  c->statistics.cipher_c_to_s = c->statistics.cipher_s_to_c = "none";
  c->statistics.mac_c_to_s = c->statistics.mac_s_to_c = "none";
  c->statistics.compression_c_to_s = c->statistics.compression_s_to_c = "none";
  return c;
}

// Drops one reference and deletes the context with the last one, wiping the session identifier
// first. NULL is ignored.
void ReleaseContext(SshTransportContext c) {
  if (!c || --c->refs > 0) return;
  ssh_wipe_vector(&c->session_id);
  delete c;
}

// ---------------------------------------------------------------------------
// The upper stream: a stream-pair end of our own kind, so that the layers
// above can find the context from it.

struct UpperStream {
  SshStream inner;
  SshTransportContext ctx;
};

// Besides reading, this function's address marks our kind of stream: ssh_transport_get_context
// looks for it.
int UpperRead(void* context, unsigned char* buffer, size_t size) {
  return ssh_stream_read(static_cast<UpperStream*>(context)->inner, buffer, size);
}
int UpperWrite(void* context, const unsigned char* data, size_t size) {
  return ssh_stream_write(static_cast<UpperStream*>(context)->inner, data, size);
}
void UpperOutputEof(void* context) {
  ssh_stream_output_eof(static_cast<UpperStream*>(context)->inner);
}
void UpperSetCallback(void* context, SshStreamCallback callback, void* callback_context) {
  ssh_stream_set_callback(static_cast<UpperStream*>(context)->inner, callback, callback_context);
}
// Destroying the inner end comes first; the stream's reference to the context goes with it, and
// the transport still has its own until Free.
void UpperDestroy(void* context) {
  UpperStream* u = static_cast<UpperStream*>(context);
  ssh_stream_destroy(u->inner);
  ReleaseContext(u->ctx);
  delete u;
}

const SshStreamMethodsStruct kUpperMethods = {UpperRead, UpperWrite, UpperOutputEof,
                                              UpperSetCallback, UpperDestroy};

}  // namespace

// ---------------------------------------------------------------------------
// Output

namespace {

void ProcessInput(Transport* t);
void CheckUpperPause(Transport* t);

void FinishClose(Transport* t);

}  // namespace

// Writes until the buffer is empty or the stream takes no more. A negative result means blocked,
// and output_blocked then holds back further writes until OnTcpEvent sees CAN_OUTPUT. Zero means
// the stream is gone. This call can close the connection, so callers must not assume that the
// phase or t->tcp is unchanged afterwards.
void FlushOut(Transport* t) {
  while (t->tcp && ssh_buffer_len(&t->out) > 0 && !t->output_blocked) {
    int n = ssh_stream_write(t->tcp, ssh_buffer_ptr(&t->out), ssh_buffer_len(&t->out));
    if (n < 0) {
      t->output_blocked = true;
    } else if (n == 0) {
      // Unsendable output is dropped first; otherwise the close would wait for it to drain.
      ssh_buffer_clear(&t->out);
      // Disconnect does nothing outside these two phases, so a connection that is already closing
      // is finished directly.
      if (t->phase == Phase::kOpen || t->phase == Phase::kIdent)
        Disconnect(t, SSH_DISCONNECT_CONNECTION_LOST, "Connection lost.", false);
      else
        FinishClose(t);
      return;
    } else {
      ssh_buffer_consume(&t->out, static_cast<size_t>(n));
    }
  }
  // The last byte, normally the DISCONNECT, has left, so there is no need to wait for the drain
  // timeout.
  if (t->phase == Phase::kClosing && ssh_buffer_len(&t->out) == 0) FinishClose(t);
}

// Sends one SSH message now (the caller has decided it may go out).
// Once the connection is closing only its DISCONNECT goes out.
void SendPayload(Transport* t, const unsigned char* payload, size_t len) {
  // Disconnect sets kClosing before it sends its message, which is why that one message number is
  // let through here.
  bool open = t->phase == Phase::kIdent || t->phase == Phase::kOpen ||
              (t->phase == Phase::kClosing && len > 0 && payload[0] == kMsgDisconnect);
  if (!t->tcp || !open || !ssh_transpacket_encode(t->codec, payload, len, &t->out)) {
    SSH_DEBUG(1, ("message %u of %zu bytes cannot be sent", len ? payload[0] : 0u, len));
    return;
  }
  SSH_DEBUG(6, ("sent message %u (%zu bytes)", payload[0], len));
  // While a packet from above is being handled, the write is put off to the end of the turn so
  // that several packets share it. Once 256 KB are queued it is written at once, which bounds the
  // wait and the buffer.
  if (t->batching_upper && ssh_buffer_len(&t->out) < kFlushBatch)
    ScheduleFlush(t);
  else
    FlushOut(t);
}

void SendFields(Transport* t, sshwire::Writer& fields) {
  // Sends nothing when End reports that the fields could not be completed.
  if (fields.End()) SendPayload(t, fields.data(), fields.size());
}

namespace {

// The phase counts here, so a last report to the layer above must be sent before the phase leaves
// kOpen or kIdent.
bool UpperTakes(const Transport* t) {
  return t->upper && !t->upper_gone && (t->phase == Phase::kIdent || t->phase == Phase::kOpen);
}

}  // namespace

void SendUp(Transport* t, unsigned int type, const unsigned char* data, size_t len) {
  if (UpperTakes(t)) ssh_packet_wrapper_send(t->upper, type, data, len);
}

void SendUp(Transport* t, unsigned int type, SshBuffer b) {
  SendUp(t, type, ssh_buffer_ptr(b), ssh_buffer_len(b));
}

// ---------------------------------------------------------------------------
// Ending the connection

namespace {

void DrainTimeout(void* context) {
  Transport* t = static_cast<Transport*>(context);
  // The Entry marks the record as in use while this handler runs; MaybeFree asks Entry::Idle
  // before it frees anything.
  Entry entry(t);
  SSH_DEBUG(2, ("output did not drain in %ld seconds; closing", kDrainSeconds));
  FinishClose(t);
}

}  // namespace

// Frees the record when both sides are done: the peer side closed or handed over, and the upper
// end gone. Whichever happens last triggers it. When a call is still using the record, only the
// dead flag is set, and handlers that find it set return early.
void MaybeFree(Transport* t) {
  if (t->dead || !t->upper_gone) return;
  if (t->phase == Phase::kClosed || t->phase == Phase::kHandedOver) {
    t->dead = true;
    if (Entry::Idle(t)) Free(t);
  }
}

namespace {

// Ends the kClosing phase; a second call returns at the phase check. It may free t through
// MaybeFree when no Entry is active, so callers must not touch t afterwards unless they hold one.
void FinishClose(Transport* t) {
  if (t->phase != Phase::kClosing) return;
  t->phase = Phase::kClosed;
  ssh_cancel_timeouts(DrainTimeout, t);
  if (t->tcp) {
    // The callback is removed before the stream is destroyed, so no late notification can reach
    // this transport.
    ssh_stream_set_callback(t->tcp, nullptr, nullptr);
    ssh_stream_destroy(t->tcp);
    t->tcp = nullptr;
  }
  // The layer above sees the end of its stream after the reports already queued for it.
  if (t->upper && !t->upper_gone) ssh_packet_wrapper_send_eof(t->upper);
  MaybeFree(t);
}

// Starts the wait for the remaining output. With nothing queued or no stream it closes at once;
// otherwise the rest is written as the stream allows, for at most kDrainSeconds.
void BeginClose(Transport* t) {
  if (t->phase == Phase::kClosed) return;  // the stream went while we said goodbye
  t->phase = Phase::kClosing;
  // Packets held for the end of a key exchange can no longer be sent, as SendPayload would refuse
  // them in this phase.
  ssh_buffer_clear(&t->held);
  if (t->check) {
    // The host-key check may still be answered later; clearing its pointer keeps that answer from
    // reaching this transport.
    t->check->transport = nullptr;
    t->check = nullptr;
  }
  if (!t->tcp || ssh_buffer_len(&t->out) == 0) {
    FinishClose(t);
    return;
  }
  // Registered before the flush, because the flush may finish the close, and FinishClose cancels
  // the timer.
  ssh_register_timeout(kDrainSeconds, 0, DrainTimeout, t);
  FlushOut(t);
}

void ReportDisconnectUp(Transport* t, bool local, uint32_t reason, const char* text,
                        const char* language) {
  sshwire::Writer w;
  w.Boolean(local).Uint32(reason).String(text).String(language);
  SendUp(t, SSH_CROSS_DISCONNECT, w.buffer());
}

}  // namespace

// Ends the connection from this side: tells the peer (when it can hear
// SSH packets and tell_peer is set) and the layer above.
void Disconnect(Transport* t, uint32_t reason, const char* text, bool tell_peer) {
  // Makes repeated calls harmless: the first reason is the one reported, and errors met while
  // closing do not start another close.
  if (t->phase != Phase::kIdent && t->phase != Phase::kOpen) return;
  // Some older peers use another number for this failure; both the peer and the layer above get
  // the replaced code.
  if (reason == SSH_DISCONNECT_HOST_KEY_NOT_VERIFIABLE && t->ctx->compat.old_disconnect_codes)
    reason = SSH_DISCONNECT_OLD_HOST_AUTHENTICATION_FAILED;
  SSH_DEBUG(2, ("disconnecting: reason %lu, %s", static_cast<unsigned long>(reason), text));
  // Must come before the phase changes, since SendUp drops everything once the connection is
  // closing.
  ReportDisconnectUp(t, true, reason, text, "");
  t->phase = Phase::kClosing;
  // A peer that has not finished the identification exchange cannot parse packets yet, so it gets
  // no message.
  if (tell_peer && t->ident_sent && t->ident_received)
    SendFields(t, sshwire::Writer().Byte(kMsgDisconnect).Uint32(reason).String(text).String(""));
  BeginClose(t);
}

void ProtocolError(Transport* t, const char* text) {
  Disconnect(t, SSH_DISCONNECT_PROTOCOL_ERROR, text, true);
}

void KexFailed(Transport* t, const char* text) {
  Disconnect(t, SSH_DISCONNECT_KEY_EXCHANGE_FAILED, text, true);
}

// ---------------------------------------------------------------------------
// Incoming messages

namespace {

void SendUnimplemented(Transport* t) {
  // The codec counts a packet before handing it over, so the packet being answered is one lower:
  // after packet 7 the counter reads 8 and 7 is sent back.
  uint32_t seq = ssh_transpacket_sequence(t->codec, false) - 1;
  SSH_DEBUG(3, ("answering UNIMPLEMENTED for packet %lu", static_cast<unsigned long>(seq)));
  SendFields(t, sshwire::Writer().Byte(kMsgUnimplemented).Uint32(seq));
}

void OnPeerDisconnect(Transport* t, const unsigned char* payload, size_t len) {
  uint32_t reason = 0;
  std::string description, lang;
  sshwire::Reader r(payload + 1, len - 1);
  if (!r.Uint32(&reason) || !r.String(&description)) {
    // The peer is leaving anyway, so it is not told about the malformed message.
    Disconnect(t, SSH_DISCONNECT_PROTOCOL_ERROR, "Malformed DISCONNECT", false);
    return;
  }
  // The language tag is optional in practice.
  r.String(&lang);
  SSH_DEBUG(2, ("peer disconnected: reason %lu, %s", static_cast<unsigned long>(reason),
                description.c_str()));
  // Reported while the phase still lets SendUp through; BeginClose ends that.
  ReportDisconnectUp(t, false, reason, description.c_str(), lang.c_str());
  // Nothing more is sent to a peer that has said goodbye.
  ssh_buffer_clear(&t->out);
  // With the output just emptied, this closes at once instead of draining.
  BeginClose(t);
}

void OnPeerDebug(Transport* t, const unsigned char* payload, size_t len) {
  bool always = false;
  const unsigned char *text, *language = nullptr;
  size_t text_len, language_len = 0;
  sshwire::Reader r(payload + 1, len - 1);
  // The flag and the text are required; a missing language tag is tolerated, as in DISCONNECT.
  if (!r.Boolean(&always) || !r.View(&text, &text_len)) {
    ProtocolError(t, "Malformed DEBUG message");
    return;
  }
  r.View(&language, &language_len);
  sshwire::Writer w;
  w.Boolean(always).String(text, text_len).String(language, language_len);
  SendUp(t, SSH_CROSS_DEBUG, w.buffer());
}

void SendServiceAcceptUp(Transport* t) {
  sshwire::Writer w;
  SendUp(t, SSH_CROSS_SERVICE_ACCEPT, w.String(t->service).buffer());
}

// Handles the one service message of a connection: a server takes a request and answers it, a
// client takes the answer. A message for the wrong role, or a second one, ends the connection.
void OnService(Transport* t, const unsigned char* payload, size_t len) {
  const unsigned char* name;
  size_t name_len;
  sshwire::Reader r(payload + 1, len - 1);
  if (!r.View(&name, &name_len) || !r.AtEnd()) {
    ProtocolError(t, "Malformed service message");
    return;
  }
  std::string requested(reinterpret_cast<const char*>(name), name_len);
  bool expected = payload[0] == (Client(t) ? kMsgServiceAccept : kMsgServiceRequest);
  if (!expected || t->service_accepted) {
    ProtocolError(t, "Unexpected service message");
    return;
  }
  // The name must match exactly. On a client a different name breaks the protocol; on a server it
  // is an ordinary refusal with its own reason code.
  if (requested != t->service) {
    if (Client(t))
      ProtocolError(t, "The server accepted a service that was not requested");
    else
      Disconnect(t, SSH_DISCONNECT_SERVICE_NOT_AVAILABLE, "Service not available.", true);
    return;
  }
  if (t->server) SendFields(t, sshwire::Writer().Byte(kMsgServiceAccept).String(name, name_len));
  // Opens the gate for packets from above, so it must be set before ReleaseHeld; the accept itself
  // is already queued ahead of them.
  t->service_accepted = true;
  SSH_DEBUG(3, ("service %s accepted", t->service.c_str()));
  // The layer above learns of the acceptance before its waiting packets are released.
  SendServiceAcceptUp(t);
  ReleaseHeld(t);
}

// The peer's extensions; a client keeps the server's signature
// algorithms for user keys, anything else is not used.
void OnExtInfo(Transport* t, const unsigned char* payload, size_t len) {
  std::vector<Extension> extensions;
  if (!ParseExtInfo(payload, len, &extensions)) {
    ProtocolError(t, "Malformed EXT_INFO");
    return;
  }
  for (const auto& e : extensions) {
    SSH_DEBUG(3, ("peer extension %s", e.name.c_str()));
    if (Client(t) && e.name == "server-sig-algs") {
      // A later EXT_INFO replaces the value, and with it the string that
      // ssh_transport_get_server_sig_algs returned.
      t->ctx->server_sig_algs = e.value;
      t->ctx->have_server_sig_algs = true;
    }
  }
}

// The payload is in `packet`, which may lose its bytes and storage to the
// layer above.
void HandlePacket(Transport* t, SshBuffer packet) {
  const unsigned char* payload = ssh_buffer_ptr(packet);
  size_t len = ssh_buffer_len(packet);
  unsigned int msg = payload[0];
  SSH_DEBUG(6, ("received message %u (%zu bytes)", msg, len));
  // Follows the peer's side of the exchange, not ours: between its KEXINIT and its NEWKEYS the
  // peer may not send ordinary messages.
  bool peer_in_kex = t->got_kexinit;  // until its NEWKEYS
  switch (msg) {
    case kMsgDisconnect:
      return OnPeerDisconnect(t, payload, len);
    case kMsgIgnore:
      return;
    case kMsgUnimplemented: {
      uint32_t seq = 0;
      sshwire::Reader(payload + 1, len - 1).Uint32(&seq);
      SSH_DEBUG(2, ("peer did not implement our packet %lu", static_cast<unsigned long>(seq)));
      return;
    }
    case kMsgDebug:
      return OnPeerDebug(t, payload, len);
    default:
      break;
  }
  if (msg == kMsgKexInit) {
    if (!t->ident_received || t->phase != Phase::kOpen) return;
    return OnKexInit(t, payload, len);
  }
  if (msg == kMsgNewKeys) {
    // Without a running exchange there are no new keys to switch to, so this cannot be ignored
    // like an unknown message.
    if (!peer_in_kex) return ProtocolError(t, "NEWKEYS outside a key exchange");
    return OnNewKeys(t);
  }
  if (msg >= kMsgKexDhInit && msg <= kMsgKexGexRequest && peer_in_kex)
    return OnKexMessage(t, payload, len);
  if (msg == kMsgExtInfo && t->first_kex_done && !peer_in_kex) return OnExtInfo(t, payload, len);
  // Key exchange numbers outside an exchange and an EXT_INFO at the wrong time also end up here
  // and are answered, not treated as fatal.
  if (msg < kMsgFirstUpper && (msg < kMsgServiceRequest || msg > kMsgServiceAccept))
    return SendUnimplemented(t);
  if (peer_in_kex) return ProtocolError(t, "Unexpected message during key exchange");
  if (!t->first_kex_done) return ProtocolError(t, "Message before the first key exchange");
  // Without a configured service these messages are not handled here and go up like other packets.
  if (msg == kMsgServiceRequest || msg == kMsgServiceAccept) {
    if (t->has_service) return OnService(t, payload, len);
  } else if (t->server && t->has_service && !t->service_accepted) {
    return ProtocolError(t, "Message before the service request");
  }
  // The decrypted packet goes up as it lies, without a copy.
  if (UpperTakes(t)) ssh_packet_wrapper_send_buffer(t->upper, SSH_CROSS_PACKET, packet);
}

}  // namespace

// ---------------------------------------------------------------------------
// Input from the peer

namespace {

void ResumeInput(void* context) {
  Transport* t = static_cast<Transport*>(context);
  Entry entry(t);
  // Cleared before the work, so that a pause and resume during ProcessInput can schedule another
  // round.
  t->input_scheduled = false;
  ProcessInput(t);
}

}  // namespace

namespace {

void FlushLater(void* context) {
  Transport* t = static_cast<Transport*>(context);
  Entry entry(t);
  t->flush_scheduled = false;
  // The record may have been given up between scheduling and this call.
  if (t->dead) return;
  FlushOut(t);
  // Writing may have brought the queue below kOutputLow, and here is the chance to let the layer
  // above continue.
  CheckUpperPause(t);
}

}  // namespace

// The packets from above go out once the work due now has run: requests
// that reach this layer through several hand-overs one after the other (a
// file's permissions and then its data, behind a read inside the process)
// leave together in one write.
void ScheduleFlush(Transport* t) {
  if (t->flush_scheduled || t->dead) return;
  // One pending call is enough, as FlushOut writes whatever has been queued by then.
  t->flush_scheduled = true;
  ssh_register_timeout_after_due(FlushLater, t);
}

// Continues input from the event loop instead of inside the caller, so handlers do not nest;
// repeated requests before it runs collapse into one.
void ScheduleInput(Transport* t) {
  if (t->input_scheduled || t->dead) return;
  t->input_scheduled = true;
  ssh_register_timeout(0, 0, ResumeInput, t);
}

namespace {

// Input stops while the host key awaits its verdict, since later packets depend on it, and while
// the layer above cannot take more. Unread bytes then stay in the stream, which slows the peer
// down. Whoever ends the pause must restart input, as OnUpperCanSend does.
bool InputPaused(const Transport* t) {
  return t->step == KexStep::kClientCheckHostKey ||
         (t->upper && !t->upper_gone && !ssh_packet_wrapper_can_send(t->upper));
}

// Decodes what is already buffered before reading more, so input left over from a pause is handled
// without a new notification. The loop conditions are checked after each packet, because handling
// one may close the connection, pause input or mark the record dead.
void ProcessInput(Transport* t) {
  if (t->phase == Phase::kIdent && !ReadIdent(t)) return;
  while (t->phase == Phase::kOpen && !t->dead && !InputPaused(t)) {
    SshTransPacketStatus st = ssh_transpacket_decode(t->codec, &t->in, &t->payload);
    if (st == SSH_TRANSPACKET_OK) {
      HandlePacket(t, &t->payload);
      // Wipes the packet before the next one is decoded, including what a handler did not take.
      ssh_buffer_clear(&t->payload);
      continue;
    }
    switch (st) {
      case SSH_TRANSPACKET_BAD_LENGTH:
        return ProtocolError(t, "Bad packet length.");
      case SSH_TRANSPACKET_BAD_PADDING:
        return ProtocolError(t, "Bad padding length.");
      case SSH_TRANSPACKET_BAD_MAC:
        return Disconnect(t, SSH_DISCONNECT_MAC_ERROR, "Message authentication code incorrect.",
                          true);
      case SSH_TRANSPACKET_BAD_COMPRESSION:
        return Disconnect(t, SSH_DISCONNECT_COMPRESSION_ERROR, "Bad compressed data.", true);
      // What is left is NEED_MORE, so more bytes are read below.
      default:
        break;
    }
    unsigned char* space;
    if (ssh_buffer_append_space(&t->in, &space, kReadChunk) != SSH_BUFFER_OK)
      return ProtocolError(t, "Input buffer full.");
    int n = ssh_stream_read(t->tcp, space, kReadChunk);
    // Gives back the space the read did not fill. A read of 1000 bytes returns 261144 of the
    // 262144; an error or the end returns the whole chunk, so no unwritten bytes pass for input.
    ssh_buffer_consume_end(&t->in, n > 0 ? kReadChunk - static_cast<size_t>(n) : kReadChunk);
    // Nothing to read for now; INPUT_AVAILABLE starts the next round.
    if (n < 0) return;
    if (n == 0) {
      Disconnect(t, SSH_DISCONNECT_CONNECTION_LOST, "Connection lost.", false);
      return;
    }
  }
}

}  // namespace

void OnTcpEvent(SshStreamNotification notification, void* context) {
  Transport* t = static_cast<Transport*>(context);
  Entry entry(t);
  if (t->dead) return;
  switch (notification) {
    case SSH_STREAM_INPUT_AVAILABLE:
    // Handled like input: data that arrived before the end is still read, and the read that
    // returns zero then closes the connection.
    case SSH_STREAM_DISCONNECTED:
      if (t->phase == Phase::kIdent || t->phase == Phase::kOpen) ProcessInput(t);
      break;
    case SSH_STREAM_CAN_OUTPUT:
      // Must be cleared first, or FlushOut would return without writing.
      t->output_blocked = false;
      FlushOut(t);
      CheckUpperPause(t);
      break;
  }
}

// ---------------------------------------------------------------------------
// The layer above

namespace {

// Says whether packets from above may go out now: the first key exchange is done, none is under
// way on our sending side, and the service, if there is one, has been accepted.
bool UpperGateOpen(const Transport* t) {
  return t->phase == Phase::kOpen && t->first_kex_done && !t->kex_sending &&
         (!t->has_service || t->service_accepted);
}

void CheckUpperPause(Transport* t) {
  if (!t->upper || t->upper_gone || t->dead) return;
  // Held packets count too; otherwise the layer above could fill memory during a long key
  // exchange.
  size_t queued = ssh_buffer_len(&t->out) + ssh_buffer_len(&t->held);
  // Between the two limits nothing changes. With 500000 bytes queued, a running upper layer keeps
  // running and a paused one stays paused.
  if (!t->upper_paused && queued > kOutputHigh) {
    t->upper_paused = true;
    ssh_packet_wrapper_can_receive(t->upper, false);
  } else if (t->upper_paused && queued < kOutputLow) {
    t->upper_paused = false;
    ssh_packet_wrapper_can_receive(t->upper, true);
  }
}

}  // namespace

void ReleaseHeld(Transport* t) {
  // Held packets lie one after another, each behind a 4-byte length, so a 10-byte message takes 14
  // bytes. The gate is asked again for each one, as sending can end the connection.
  while (UpperGateOpen(t) && ssh_buffer_len(&t->held) >= 4 && t->phase == Phase::kOpen) {
    uint32_t len = ssh_get_uint32(ssh_buffer_ptr(&t->held));
    SendPayload(t, ssh_buffer_ptr(&t->held) + 4, len);
    ssh_buffer_consume(&t->held, 4 + static_cast<size_t>(len));
  }
  CheckUpperPause(t);
}

namespace {

void UpperPacket(Transport* t, const unsigned char* data, size_t len) {
  if (len == 0) return;
  unsigned int msg = data[0];
  // The layer above may send its own messages and three harmless ones; the rest belong to this
  // layer and would upset the key exchange or the connection state.
  if (!(msg == kMsgIgnore || msg == kMsgUnimplemented || msg == kMsgDebug ||
        msg >= kMsgFirstUpper)) {
    SSH_DEBUG(0, ("the layer above may not send message %u; dropped", msg));
    return;
  }
  if (msg == kMsgIgnore && t->ctx->compat.ignore_bug) {
    SSH_DEBUG(4, ("peer cannot take IGNORE; dropped"));
    return;
  }
  // An open gate is not enough: with older packets still held, a direct send would overtake them
  // and change their order.
  if (UpperGateOpen(t) && ssh_buffer_len(&t->held) == 0) {
    SendPayload(t, data, len);
  } else {
    unsigned char header[4];
    ssh_put_uint32(header, static_cast<uint32_t>(len));
    ssh_buffer_append(&t->held, header, 4);
    ssh_buffer_append(&t->held, data, len);
    ReleaseHeld(t);
  }
  CheckUpperPause(t);
}

void UpperRekey(Transport* t, const unsigned char* data, size_t len) {
  std::string names[7];
  sshwire::Reader r(data, len);
  // The order is fixed: ciphers, MACs and compression, client to server before server to client in
  // each pair, then the host key. It must match the slots table below.
  for (std::string& name : names) r.String(&name);
  if (!r.AtEnd()) {
    SSH_DEBUG(0, ("malformed rekey request from the layer above"));
    return;
  }
  // A rekey replaces keys that exist, and two exchanges cannot run at once; the request is
  // dropped, not queued.
  if (!t->first_kex_done || t->step != KexStep::kIdle || t->phase != Phase::kOpen) {
    SSH_DEBUG(3, ("rekey request ignored: a key exchange runs or none has completed"));
    return;
  }
  if (t->ctx->compat.rekey_bug) {
    SSH_DEBUG(3, ("rekey request ignored: the peer cannot rekey"));
    return;
  }
  // Works on a copy, so the names requested apply to this exchange and t->proposal is not changed
  // here. Lists not named in the request, such as the key exchange methods, keep their configured
  // values.
  KexInit proposal = t->proposal;
  const int slots[] = {kCipherCtoS, kCipherStoC, kMacCtoS, kMacStoC, kCompCtoS, kCompStoC,
                       kHostKey};
  for (int i = 0; i < 7; i++) proposal.lists[slots[i]] = names[i];
  SSH_DEBUG(3, ("rekey requested by the layer above"));
  StartKex(t, proposal);
}

void OnUpperReceived(unsigned int type, const unsigned char* data, size_t len, void* context) {
  Transport* t = static_cast<Transport*>(context);
  Entry entry(t);
  // Once the connection is ending, requests from above have no effect.
  if (t->dead || (t->phase != Phase::kIdent && t->phase != Phase::kOpen)) return;
  switch (type) {
    case SSH_CROSS_PACKET:
      // Marks output produced by this packet for the shared write at the end of the turn; see
      // SendPayload. It is reset right after, so that messages of the transport itself go out
      // without that delay.
      t->batching_upper = true;
      UpperPacket(t, data, len);
      t->batching_upper = false;
      break;
    case SSH_CROSS_DISCONNECT: {
      uint32_t reason;
      std::string description;
      sshwire::Reader r(data, len);
      if (!r.Uint32(&reason) || !r.String(&description)) {
        SSH_DEBUG(0, ("malformed disconnect request from the layer above"));
        break;
      }
      Disconnect(t, reason, description.c_str(), true);
      break;
    }
    case SSH_CROSS_REKEY_REQUEST:
      UpperRekey(t, data, len);
      break;
    default:
      SSH_DEBUG(1, ("cross-layer packet %u from above ignored", type));
      break;
  }
}

void OnUpperEof(void* context) {
  Transport* t = static_cast<Transport*>(context);
  Entry entry(t);
  // Set before Disconnect, so that nothing more is sent to an end that is gone and the close can
  // free the record.
  t->upper_gone = true;
  if (t->phase == Phase::kIdent || t->phase == Phase::kOpen)
    Disconnect(t, SSH_DISCONNECT_BY_APPLICATION, "Disconnected by application.", true);
  // Needed when the peer side was finished earlier, as Disconnect then does nothing.
  MaybeFree(t);
}

void OnUpperCanSend(void* context) {
  Transport* t = static_cast<Transport*>(context);
  Entry entry(t);
  // The layer above has room again, so input stopped by InputPaused is resumed.
  if (t->phase == Phase::kOpen) ScheduleInput(t);
}

}  // namespace

// ---------------------------------------------------------------------------
// Life

void Free(Transport* t) {
  // Comes first, because the drain, flush and input callbacks carry this pointer.
  ssh_cancel_timeouts(SSH_ALL_CALLBACKS, t);
  // A host-key check still waiting for its answer outlives the record and must not find it.
  if (t->check) t->check->transport = nullptr;
  if (t->tcp) {
    ssh_stream_set_callback(t->tcp, nullptr, nullptr);
    ssh_stream_destroy(t->tcp);
  }
  if (t->upper) ssh_packet_wrapper_destroy(t->upper);
  ResetKex(t);
  for (auto& k : t->host_keys) ssh_private_key_free(k.key);
  ssh_transpacket_destroy(t->codec);
  ssh_buffer_uninit(&t->in);
  ssh_buffer_uninit(&t->out);
  ssh_buffer_uninit(&t->held);
  ssh_buffer_uninit(&t->payload);
  // Gives up the transport's reference only; holders of the context can still read versions and
  // statistics.
  ReleaseContext(t->ctx);
  delete t;
}

namespace {

std::string Text(const char* s) { return s ? s : ""; }

// The host-key algorithms a server proposes: every signature form of its
// keys (the rsa-sha2 forms of an RSA key only when the server's version
// is not one of the old ones it imitates), cut to `wanted` when given.
std::string ServerHostKeyList(const Transport* t, const char* wanted_list) {
  // Commas around the list and around each name make the search match whole names: ",ssh-rsa," is
  // not found inside ",x-ssh-rsa,". A given list with no usable name leaves nothing to match, so
  // the result is empty, whereas no list means no restriction.
  std::string wanted = wanted_list ? "," + UsableHostKeys(wanted_list) + "," : std::string();
  SshTransportCompatFlagsStruct own;
  ssh_transport_compat_flags_from_version(t->our_version.c_str(), &own);
  bool old_version = own.rsa_md5 || own.bare_signature || own.pk_draft;
  std::string offered;
  for (const auto& k : t->host_keys) {
    for (const std::string& form : HostKeySignatureForms(k.algorithm)) {
      // For an old version just the key's own algorithm name is offered, not its other signature
      // forms.
      if (old_version && form != k.algorithm) continue;
      bool named = !wanted_list || wanted.find("," + form + ",") != std::string::npos;
      // Two keys of the same algorithm would give the same name twice; it is offered once, at the
      // position of the first key.
      if (named && ("," + offered + ",").find("," + form + ",") == std::string::npos)
        offered += (offered.empty() ? "" : ",") + form;
    }
  }
  return offered;
}

// Builds the record shared by both roles, connects it to the peer's stream and returns the stream
// for the layer above. Parameters are copied, so they may be destroyed afterwards; NULL means
// defaults, made and freed here. A missing stream returns nullptr and leaves `out` untouched.
SshStream Wrap(bool server, SshStream stream, const char* version, const char* service,
               SshTransportParams params, int statistics, Transport** out) {
  if (!stream) return nullptr;
  SshTransportParams defaults = nullptr;
  if (!params) params = defaults = ssh_transport_create_params();
  Transport* t = new Transport();
  t->server = server;
  t->tcp = stream;
  t->ctx = NewContext();
  std::string v = Text(version);
  // A version that already starts with "SSH-" is used as it is; otherwise "2.4" becomes
  // "SSH-2.0-2.4".
  t->our_version = v.compare(0, 4, "SSH-") == 0 ? v : "SSH-2.0-" + v;
  // NULL and an empty name differ: NULL means no service exchange is expected, an empty name is
  // still a service to agree on.
  t->has_service = service != nullptr;
  t->service = Text(service);
  t->compression_level = params->compression_level;
  t->refuse_protocol_1 = params->refuse_protocol_1 != 0;
  // Zero keeps the value the record was created with.
  if (params->gex_min_bits) t->gex_min = params->gex_min_bits;
  if (params->gex_preferred_bits) t->gex_n = params->gex_preferred_bits;
  if (params->gex_max_bits) t->gex_max = params->gex_max_bits;
  for (size_t i = 0; server && i < params->num_host_keys; i++) {
    const SshTransportHostKeyStruct& k = params->host_keys[i];
    HostKey copy;
    copy.algorithm = Text(k.algorithm);
    // Keys of unknown algorithms, without a private part or that fail to copy are skipped, so a
    // server can start with fewer keys than it was given.
    if (!StaticName(copy.algorithm) || !k.private_key ||
        ssh_private_key_copy(k.private_key, &copy.key) != SSH_CRYPTO_OK)
      continue;
    copy.blob.assign(k.blob, k.blob + k.blob_len);
    t->host_keys.push_back(std::move(copy));
  }
  KexInit& p = t->proposal;
  p.lists[kKex] = UsableKex(params->kex_algorithms);
  if (server) {
    // Depends on the copied keys and on our_version, so both must be set before this point.
    p.lists[kHostKey] = ServerHostKeyList(t, params->host_key_algorithms);
  } else {
    p.lists[kHostKey] = UsableHostKeys(params->host_key_algorithms);
  }
  p.lists[kCipherCtoS] = UsableCiphers(params->ciphers_c_to_s);
  p.lists[kCipherStoC] = UsableCiphers(params->ciphers_s_to_c);
  p.lists[kMacCtoS] = UsableMacs(params->macs_c_to_s);
  p.lists[kMacStoC] = UsableMacs(params->macs_s_to_c);
  p.lists[kCompCtoS] = UsableCompressions(params->compressions_c_to_s);
  p.lists[kCompStoC] = UsableCompressions(params->compressions_s_to_c);
  if (defaults) ssh_transport_destroy_params(defaults);

  // The counters live in the context, which the transport holds until after the codec is destroyed
  // in Free.
  t->codec = ssh_transpacket_create(statistics ? &t->ctx->statistics : nullptr);
  ssh_buffer_init(&t->in);
  ssh_buffer_init(&t->out);
  ssh_buffer_init(&t->held);
  ssh_buffer_init(&t->payload);

  SshStream mine, theirs;
  // One end is wrapped here for packets; the other goes into the stream handed to the layer above.
  ssh_stream_pair_create(&mine, &theirs);
  t->upper = ssh_packet_wrap(mine, OnUpperReceived, OnUpperEof, OnUpperCanSend, t);
  ssh_packet_wrapper_can_receive(t->upper, true);
  UpperStream* u = new UpperStream{theirs, t->ctx};
  // The second reference belongs to the upper stream and is dropped in UpperDestroy.
  t->ctx->refs++;
  SshStream upper = ssh_stream_create(&kUpperMethods, u);
  ssh_stream_set_read_through(upper, theirs);

  SSH_DEBUG(2, ("%s transport, version '%s'", server ? "server" : "client",
                t->our_version.c_str()));
  // Registered after the buffers, codec and upper side exist, since OnTcpEvent uses them.
  ssh_stream_set_callback(t->tcp, OnTcpEvent, t);
  // A server sends its identification without waiting for the client's.
  if (server) SendIdent(t);
  *out = t;
  return upper;
}

}  // namespace

}  // namespace ssh2transport

// ---------------------------------------------------------------------------

extern "C" {

// Makes a parameter set with its own copy of each list, so a caller can replace a single one;
// replacements must come from the same allocator, because ssh_transport_destroy_params frees them
// with ssh_xfree.
SshTransportParams ssh_transport_create_params(void) {
  SshTransportParams p = static_cast<SshTransportParams>(ssh_xcalloc(1, sizeof *p));
  p->kex_algorithms = ssh_xstrdup(SSH_TRANSPORT_KEX_ALGORITHMS);
  p->host_key_algorithms = ssh_xstrdup(SSH_TRANSPORT_HOST_KEY_ALGORITHMS);
  char* ciphers = ssh_cipher_get_default_cipher_list();
  char* canonical = ssh_cipher_list_canonicalize(ciphers);
  ssh_xfree(ciphers);
  // Falls back to one cipher when the default list cannot be brought into canonical form.
  p->ciphers_c_to_s = ssh_xstrdup(canonical ? canonical : "3des-cbc");
  p->ciphers_s_to_c = ssh_xstrdup(p->ciphers_c_to_s);
  ssh_xfree(canonical);
  p->macs_c_to_s = ssh_xstrdup("hmac-sha1,hmac-md5,hmac-sha1-96,hmac-md5-96");
  p->macs_s_to_c = ssh_xstrdup(p->macs_c_to_s);
  // In SSH2 the client's first match wins, so naming "none" first leaves compression off unless
  // one side's list is changed.
  p->compressions_c_to_s = ssh_xstrdup("none,zlib");
  p->compressions_s_to_c = ssh_xstrdup("none,zlib");
  p->compression_level = 6;
  p->gex_min_bits = 1024;
  p->gex_preferred_bits = 2048;
  p->gex_max_bits = 8192;
  return p;
}

void ssh_transport_destroy_params(SshTransportParams params) {
  if (!params) return;
  char** fields[] = {&params->kex_algorithms,      &params->host_key_algorithms,
                     &params->ciphers_c_to_s,      &params->ciphers_s_to_c,
                     &params->macs_c_to_s,         &params->macs_s_to_c,
                     &params->compressions_c_to_s, &params->compressions_s_to_c};
  for (char** f : fields) ssh_xfree(*f);
  ssh_xfree(params);
}

SshStream ssh_transport_client_wrap(SshStream stream, const char* version, const char* service,
                                    SshTransportParams params, const char* server_host_name,
                                    SshKeyCheckCB key_check, void* key_check_context,
                                    SshVersionCallback version_check,
                                    void* version_check_context,
                                    SshRekeyNotifyCallback rekey_notify,
                                    void* rekey_notify_context, int statistics) {
  // Stays null when Wrap fails, which is why the result is checked before t is used.
  Transport* t = nullptr;
  SshStream upper = Wrap(false, stream, version, service, params, statistics, &t);
  if (!upper) return nullptr;
  // The remaining fields belong to the client role or are callbacks, and are filled in after the
  // common setup.
  t->host = Text(server_host_name);
  t->key_check = key_check;
  t->key_check_context = key_check_context;
  t->version_check = version_check;
  t->version_check_context = version_check_context;
  t->rekey_notify = rekey_notify;
  t->rekey_notify_context = rekey_notify_context;
  return upper;
}

SshStream ssh_transport_server_wrap(SshStream stream, const char* version, const char* service,
                                    SshTransportParams params,
                                    SshVersionCallback version_check,
                                    void* version_check_context,
                                    SshRekeyNotifyCallback rekey_notify,
                                    void* rekey_notify_context, int statistics) {
  Transport* t = nullptr;
  SshStream upper = Wrap(true, stream, version, service, params, statistics, &t);
  if (!upper) return nullptr;
  t->version_check = version_check;
  t->version_check_context = version_check_context;
  t->rekey_notify = rekey_notify;
  t->rekey_notify_context = rekey_notify_context;
  return upper;
}

SshTransportContext ssh_transport_get_context(SshStream upper_stream) {
  // Recognizes our stream by its read method and yields NULL for other kinds, so the cast is not
  // applied to a foreign context.
  UpperStream* u = static_cast<UpperStream*>(ssh_stream_get_context_if(upper_stream, UpperRead));
  if (!u) return nullptr;
  // The caller gets its own reference and must return it with ssh_transport_context_release.
  u->ctx->refs++;
  return u->ctx;
}

void ssh_transport_context_release(SshTransportContext context) { ReleaseContext(context); }

void ssh_transport_get_statistics(SshTransportContext context,
                                  SshTransportStatisticsStruct* statistics) {
  *statistics = context->statistics;
}

const SshTransportCompatFlagsStruct* ssh_transport_get_compatibility_flags(
    SshTransportContext context) {
  // Points into the context, so it is valid as long as the caller holds a reference.
  return &context->compat;
}

const char* ssh_transport_get_remote_version(SshTransportContext context) {
  // NULL until the peer's identification is known; the string belongs to the context.
  return context->have_remote_version ? context->remote_version.c_str() : nullptr;
}

bool ssh_transport_handed_over(SshTransportContext context) { return context->handed_over; }

const char* ssh_transport_get_server_sig_algs(SshTransportContext context) {
  // NULL means the server sent no such extension, which differs from an empty list.
  return context->have_server_sig_algs ? context->server_sig_algs.c_str() : nullptr;
}

}  // extern "C"
