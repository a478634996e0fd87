// The packet wrapper: frames outgoing packets into one output buffer and
// cuts the input into packets, checking each length field before it
// waits for or keeps any payload.
#include "qsh32/net/sshpacketwrapper.h"

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshreentry.h"
#include "qsh32/util/sshbuffer.h"
#include "qsh32/util/sshencode.h"
#include "qsh32/util/sshwire.h"

#define SSH_DEBUG_MODULE "SshPacketWrapper"

struct SshPacketWrapperRec {
  SshStream stream;
  SshPacketReceiveProc received;
  SshPacketEofProc eof;
  SshPacketCanSendProc can_send;
  SshPacketDrainedProc drained;
  void* context;
  SshBufferStruct in;
  SshBufferStruct out;
  bool receiving;
  bool input_ended;
  bool eof_reported;
  bool out_blocked;    // the stream took nothing; waiting for it
  bool out_closed;     // the stream takes nothing ever
  bool eof_requested;
  bool eof_sent;
  bool in_handed_on;   // the packet being delivered left with `in`'s bytes
  int depth;           // entries from the loop now running
  bool dead;           // destroyed while depth > 0
};

namespace {

constexpr size_t kReadChunk = 16384;

void Free(SshPacketWrapper w) {
  ssh_stream_destroy(w->stream);
  ssh_buffer_uninit(&w->in);
  ssh_buffer_uninit(&w->out);
  ssh_memzero(w, sizeof *w);
  ssh_xfree(w);
}

using Entry = SshReentry<SshPacketWrapperRec, SshFreeIfDead<SshPacketWrapperRec, Free>>;

// Writes queued output; true when all of it is out.
bool WriteOut(SshPacketWrapper w) {
  while (ssh_buffer_len(&w->out) > 0 && !w->out_blocked && !w->out_closed) {
    int n = ssh_stream_write(w->stream, ssh_buffer_ptr(&w->out), ssh_buffer_len(&w->out));
    if (n < 0) {
      w->out_blocked = true;
    } else if (n == 0) {
      SSH_DEBUG(4, ("stream closed; %zu bytes of output lost", ssh_buffer_len(&w->out)));
      w->out_closed = true;
      ssh_buffer_clear(&w->out);
    } else {
      ssh_buffer_consume(&w->out, static_cast<size_t>(n));
    }
  }
  if (ssh_buffer_len(&w->out) > 0) return false;
  if (w->eof_requested && !w->eof_sent && !w->out_closed) {
    w->eof_sent = true;
    ssh_stream_output_eof(w->stream);
  }
  return true;
}

enum class Handed { kNo, kYes, kLost };

// Hands a framed packet that nothing queued precedes to the stream whole,
// without a copy, when the stream is a pair end with room for it.  kLost
// when the stream is closed: the packet is lost with it, `framed` stays.
Handed HandOver(SshPacketWrapper w, SshBuffer framed) {
  if (ssh_buffer_len(&w->out) != 0 || w->out_blocked) return Handed::kNo;
  int n = ssh_stream_pair_give_output(w->stream, framed);
  if (n == -2) return Handed::kNo;
  if (n == 0) {
    SSH_DEBUG(4, ("stream closed; a packet of %zu bytes lost", ssh_buffer_len(framed)));
    w->out_closed = true;
    return Handed::kLost;
  }
  return Handed::kYes;
}

bool CanQueue(SshPacketWrapper w, size_t len) {
  return !w->out_closed && !w->eof_requested && len < SSH_PACKET_WRAPPER_MAX_PACKET;
}

// Writes bytes of a packet that nothing queued precedes; the count the
// stream took (all of them when it is closed: they are lost with it).
size_t WriteDirect(SshPacketWrapper w, const unsigned char* data, size_t len) {
  size_t taken = 0;
  while (taken < len) {
    int n = ssh_stream_write(w->stream, data + taken, len - taken);
    if (n < 0) {
      w->out_blocked = true;
      break;
    }
    if (n == 0) {
      SSH_DEBUG(4, ("stream closed; a packet of %zu bytes lost", len));
      w->out_closed = true;
      return len;
    }
    taken += static_cast<size_t>(n);
  }
  return taken;
}

void ReportEof(SshPacketWrapper w) {
  w->eof_reported = true;
  if (w->eof) w->eof(w->context);
}

// Delivers every whole packet while receiving is on, reading more as
// needed.  Called inside an Entry.
void ProcessInput(SshPacketWrapper w) {
  while (w->receiving && !w->dead && !w->eof_reported) {
    const unsigned char* p = ssh_buffer_ptr(&w->in);
    size_t have = ssh_buffer_len(&w->in);
    size_t need = 4;
    if (have >= 4) {
      uint32_t len = ssh_get_uint32(p);
      if (len == 0 || len > SSH_PACKET_WRAPPER_MAX_PACKET) {
        SSH_DEBUG(2, ("bad packet length %lu", static_cast<unsigned long>(len)));
        ReportEof(w);
        return;
      }
      need = 4 + static_cast<size_t>(len);
      if (have >= need) {
        w->in_handed_on = false;
        if (w->received) w->received(p[4], p + 5, len - 1, w->context);
        if (w->dead) return;
        if (!w->in_handed_on) ssh_buffer_consume(&w->in, need);
        w->in_handed_on = false;
        continue;
      }
    }
    if (w->input_ended) {
      if (have > 0) SSH_DEBUG(4, ("input ended inside a packet (%zu bytes)", have));
      ReportEof(w);
      return;
    }
    // Over an in-process pair the waiting packets are taken without a copy.
    int n = ssh_stream_pair_take_input(w->stream, &w->in);
    if (n == -2) {
      size_t want = need - have > kReadChunk ? need - have : kReadChunk;
      unsigned char* space;
      if (ssh_buffer_append_space(&w->in, &space, want) != SSH_BUFFER_OK) {
        ReportEof(w);
        return;
      }
      n = ssh_stream_read(w->stream, space, want);
      ssh_buffer_consume_end(&w->in, n > 0 ? want - static_cast<size_t>(n) : want);
    }
    if (n < 0) {
      // The stream tells when there is more.
      if (w->drained) w->drained(w->context);
      return;
    }
    if (n == 0) w->input_ended = true;
  }
}

void OnStreamEvent(SshStreamNotification notification, void* context) {
  SshPacketWrapper w = static_cast<SshPacketWrapper>(context);
  Entry entry(w);
  switch (notification) {
    case SSH_STREAM_INPUT_AVAILABLE:
      ProcessInput(w);
      break;
    case SSH_STREAM_CAN_OUTPUT:
      if (w->out_blocked) {
        w->out_blocked = false;
        if (WriteOut(w) && w->can_send) w->can_send(w->context);
      }
      break;
    case SSH_STREAM_DISCONNECTED:
      w->input_ended = true;
      ProcessInput(w);
      break;
  }
}

void ResumeInput(void* context) {
  SshPacketWrapper w = static_cast<SshPacketWrapper>(context);
  Entry entry(w);
  ProcessInput(w);
}

}  // namespace

extern "C" {

SshPacketWrapper ssh_packet_wrap(SshStream stream, SshPacketReceiveProc received,
                                 SshPacketEofProc eof, SshPacketCanSendProc can_send,
                                 void* context) {
  if (!stream) return nullptr;
  SshPacketWrapper w = static_cast<SshPacketWrapper>(ssh_xcalloc(1, sizeof *w));
  w->stream = stream;
  w->received = received;
  w->eof = eof;
  w->can_send = can_send;
  w->context = context;
  ssh_buffer_init(&w->in);
  ssh_buffer_init(&w->out);
  ssh_stream_set_callback(stream, OnStreamEvent, w);
  return w;
}

void ssh_packet_wrapper_set_drained(SshPacketWrapper wrapper, SshPacketDrainedProc drained) {
  wrapper->drained = drained;
}

void ssh_packet_wrapper_destroy(SshPacketWrapper wrapper) {
  if (!wrapper || wrapper->dead) return;
  wrapper->dead = true;
  ssh_cancel_timeouts(SSH_ALL_CALLBACKS, wrapper);
  if (Entry::Idle(wrapper)) Free(wrapper);
}

bool ssh_packet_wrapper_send(SshPacketWrapper wrapper, unsigned int packet_type,
                             const unsigned char* data, size_t len) {
  if (!CanQueue(wrapper, len)) return false;
  unsigned char header[5];
  ssh_put_uint32(header, static_cast<uint32_t>(len + 1));
  header[4] = static_cast<unsigned char>(packet_type);
  SshBuffer out = &wrapper->out;
  size_t before = ssh_buffer_len(out);
  if (len + sizeof header > ssh_buffer_get_max_size(out) - before) return false;
  // With nothing queued the packet goes straight to the stream; only what
  // the stream does not take now is queued.
  size_t header_taken = 0, data_taken = 0;
  if (before == 0 && !wrapper->out_blocked) {
    header_taken = WriteDirect(wrapper, header, sizeof header);
    if (header_taken == sizeof header && len > 0) data_taken = WriteDirect(wrapper, data, len);
    if (wrapper->out_closed) return true;
  }
  if (ssh_buffer_append(out, header + header_taken, sizeof header - header_taken) !=
          SSH_BUFFER_OK ||
      ssh_buffer_append(out, data + data_taken, len - data_taken) != SSH_BUFFER_OK) {
    ssh_buffer_consume_end(out, ssh_buffer_len(out) - before);
    return false;
  }
  WriteOut(wrapper);
  return true;
}

bool ssh_packet_wrapper_send_buffer(SshPacketWrapper wrapper, unsigned int packet_type,
                                    SshBuffer payload) {
  size_t len = ssh_buffer_len(payload);
  if (!CanQueue(wrapper, len)) return false;
  unsigned char header[5];
  ssh_put_uint32(header, static_cast<uint32_t>(len + 1));
  header[4] = static_cast<unsigned char>(packet_type);
  if (ssh_buffer_len(&wrapper->out) == 0 && !wrapper->out_blocked &&
      ssh_buffer_prepend(payload, header, sizeof header) == SSH_BUFFER_OK) {
    Handed handed = HandOver(wrapper, payload);
    if (handed == Handed::kLost) ssh_buffer_clear(payload);
    if (handed != Handed::kNo) return true;
    ssh_buffer_consume(payload, sizeof header);
  }
  return ssh_packet_wrapper_send(wrapper, packet_type, ssh_buffer_ptr(payload), len);
}

bool ssh_packet_wrapper_pass_on(SshPacketWrapper from, SshPacketWrapper to) {
  SshBuffer in = &from->in;
  const unsigned char* p = ssh_buffer_ptr(in);
  size_t need = 4 + static_cast<size_t>(ssh_get_uint32(p));
  if (!CanQueue(to, need - 5)) return false;
  // Alone in the input, the packet leaves with the input's storage.
  if (ssh_buffer_len(in) == need) {
    Handed handed = HandOver(to, in);
    from->in_handed_on = handed == Handed::kYes;
    if (handed != Handed::kNo) return true;
  }
  return ssh_packet_wrapper_send(to, p[4], p + 5, need - 5);
}

bool ssh_packet_wrapper_can_send(SshPacketWrapper wrapper) {
  return !wrapper->out_closed && ssh_buffer_len(&wrapper->out) == 0;
}

void ssh_packet_wrapper_can_receive(SshPacketWrapper wrapper, bool status) {
  wrapper->receiving = status;
  if (status) {
    ssh_cancel_timeouts(ResumeInput, wrapper);
    ssh_register_timeout(0, 0, ResumeInput, wrapper);
  }
}

void ssh_packet_wrapper_send_eof(SshPacketWrapper wrapper) {
  wrapper->eof_requested = true;
  WriteOut(wrapper);
}

}  // extern "C"

bool ssh_packet_wrapper_send_fields(SshPacketWrapper wrapper, unsigned int packet_type,
                                    sshwire::Writer& payload) {
  return payload.End() &&
         ssh_packet_wrapper_send(wrapper, packet_type, payload.data(), payload.size());
}
