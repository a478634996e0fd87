// In-process stream pairs: each end buffers what its partner wrote; events
// go out from a zero-delay timeout per end, so a write never calls the
// partner's callback from inside itself.  Whole buffers handed over by the
// partner queue behind the input as they are, storage and all.
#include <cstring>
#include <deque>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/util/sshbuffer.h"

#define SSH_DEBUG_MODULE "SshStreamPair"

namespace {

struct Pair;

struct PairEnd {
  Pair* pair;
  PairEnd* partner;
  SshBufferStruct input;  // written by the partner, read here
  // Buffers the partner handed over after `input`, oldest first; writes
  // go to the last of them while there is one.
  std::deque<SshBufferStruct> handed;
  // Emptied records whose storage goes back to the next hand-over.
  std::vector<SshBufferStruct> spare;
  SshStreamCallback callback;
  void* callback_context;
  bool read_blocked;      // the last read found nothing
  bool write_blocked;     // the last write found the partner's buffer full
  bool input_ended;       // the partner ended its output or is gone
  bool output_ended;      // this end ended its output
  bool destroyed;
  unsigned int pending;   // events waiting for the timeout, as bits
  bool timer_set;
};

struct Pair {
  PairEnd ends[2];
  int alive;
};

constexpr unsigned int kInputBit = 1u << SSH_STREAM_INPUT_AVAILABLE;
constexpr unsigned int kOutputBit = 1u << SSH_STREAM_CAN_OUTPUT;
// Emptied storages an end keeps for hand-overs; more are released.
constexpr size_t kSpareLimit = 4;

size_t Held(const PairEnd* end) {
  size_t held = ssh_buffer_len(&end->input);
  for (const SshBufferStruct& b : end->handed) held += ssh_buffer_len(&b);
  return held;
}

// Keeps an emptied record's storage for a later hand-over, or wipes and
// releases it.
void KeepSpare(PairEnd* end, SshBufferStruct* b) {
  if (end->spare.size() < kSpareLimit && b->buf) {
    end->spare.push_back(*b);
  } else {
    ssh_buffer_uninit(b);
  }
  ssh_buffer_init(b);
}

// Moves the oldest handed buffer into the empty input.
void NextHanded(PairEnd* end) {
  if (ssh_buffer_len(&end->input) != 0 || end->handed.empty()) return;
  ssh_buffer_swap(&end->input, &end->handed.front());
  KeepSpare(end, &end->handed.front());
  end->handed.pop_front();
}

void ReleaseAll(PairEnd* end) {
  ssh_buffer_uninit(&end->input);
  for (SshBufferStruct& b : end->handed) ssh_buffer_uninit(&b);
  for (SshBufferStruct& b : end->spare) ssh_buffer_uninit(&b);
  end->handed.clear();
  end->spare.clear();
}

void DeliverPending(void* context) {
  PairEnd* end = static_cast<PairEnd*>(context);
  end->timer_set = false;
  unsigned int pending = end->pending;
  end->pending = 0;
  // The stream layer keeps this end alive while its callback runs.
  if ((pending & kInputBit) && end->callback && !end->destroyed)
    end->callback(SSH_STREAM_INPUT_AVAILABLE, end->callback_context);
  if ((pending & kOutputBit) && end->callback && !end->destroyed)
    end->callback(SSH_STREAM_CAN_OUTPUT, end->callback_context);
}

void Notify(PairEnd* end, unsigned int bit) {
  if (end->destroyed || !end->callback) return;
  end->pending |= bit;
  if (!end->timer_set) {
    end->timer_set = true;
    ssh_register_timeout(0, 0, DeliverPending, end);
  }
}

// The reader learns of new input or of the end of input once per read that
// found nothing.
void WakeReader(PairEnd* end) {
  if (end->read_blocked) {
    end->read_blocked = false;
    Notify(end, kInputBit);
  }
}

void WakeWriter(PairEnd* end) {
  if (end->write_blocked) {
    end->write_blocked = false;
    Notify(end, kOutputBit);
  }
}

int PairRead(void* context, unsigned char* buffer, size_t size) {
  PairEnd* end = static_cast<PairEnd*>(context);
  NextHanded(end);
  size_t have = ssh_buffer_len(&end->input);
  if (have == 0) {
    if (end->input_ended) return 0;
    end->read_blocked = true;
    return -1;
  }
  size_t n = have < size ? have : size;
  memcpy(buffer, ssh_buffer_ptr(&end->input), n);
  ssh_buffer_consume(&end->input, n);
  if (!end->partner->destroyed) WakeWriter(end->partner);
  return static_cast<int>(n);
}

int PairWrite(void* context, const unsigned char* data, size_t size) {
  PairEnd* end = static_cast<PairEnd*>(context);
  PairEnd* partner = end->partner;
  if (partner->destroyed || end->output_ended) return 0;
  size_t held = Held(partner);
  size_t room = held < SSH_STREAM_PAIR_BUFFER ? SSH_STREAM_PAIR_BUFFER - held : 0;
  if (room == 0) {
    end->write_blocked = true;
    return -1;
  }
  size_t n = size < room ? size : room;
  SshBuffer tail = partner->handed.empty() ? &partner->input : &partner->handed.back();
  if (ssh_buffer_append(tail, data, n) != SSH_BUFFER_OK) {
    end->write_blocked = true;
    return -1;
  }
  WakeReader(partner);
  return static_cast<int>(n);
}

void PairOutputEof(void* context) {
  PairEnd* end = static_cast<PairEnd*>(context);
  if (end->output_ended) return;
  end->output_ended = true;
  if (!end->partner->destroyed) {
    end->partner->input_ended = true;
    WakeReader(end->partner);
  }
}

void PairSetCallback(void* context, SshStreamCallback callback, void* callback_context) {
  PairEnd* end = static_cast<PairEnd*>(context);
  end->callback = callback;
  end->callback_context = callback_context;
  end->read_blocked = true;
  if (callback && (Held(end) > 0 || end->input_ended)) WakeReader(end);
}

void PairDestroy(void* context) {
  PairEnd* end = static_cast<PairEnd*>(context);
  Pair* pair = end->pair;
  end->destroyed = true;
  end->callback = nullptr;
  ssh_cancel_timeouts(DeliverPending, end);
  ReleaseAll(end);
  PairEnd* partner = end->partner;
  if (!partner->destroyed) {
    partner->input_ended = true;
    WakeReader(partner);
    WakeWriter(partner);  // its next write learns that nobody reads
  }
  if (--pair->alive == 0) delete pair;
}

const SshStreamMethodsStruct kPairMethods = {PairRead, PairWrite, PairOutputEof, PairSetCallback,
                                             PairDestroy};

}  // namespace

extern "C" int ssh_stream_pair_take_input(SshStream stream, SshBuffer into) {
  PairEnd* end = nullptr;
  for (SshStream s = stream; s && !end; s = ssh_stream_get_read_through(s))
    end = static_cast<PairEnd*>(ssh_stream_get_context_if(s, PairRead));
  if (!end || ssh_buffer_len(into) != 0) return -2;
  NextHanded(end);
  if (ssh_buffer_len(&end->input) == 0) return PairRead(end, nullptr, 0);
  ssh_buffer_swap(&end->input, into);
  if (!end->partner->destroyed) WakeWriter(end->partner);
  return static_cast<int>(ssh_buffer_len(into));
}

extern "C" int ssh_stream_pair_give_output(SshStream stream, SshBuffer from) {
  PairEnd* end = static_cast<PairEnd*>(ssh_stream_get_context_if(stream, PairRead));
  if (!end) return -2;
  PairEnd* partner = end->partner;
  if (partner->destroyed || end->output_ended) return 0;
  size_t len = ssh_buffer_len(from);
  size_t held = Held(partner);
  if (len == 0 || held > SSH_STREAM_PAIR_BUFFER || len > SSH_STREAM_PAIR_BUFFER - held)
    return -2;
  if (held == 0) {
    // Nothing waits there: the partner's emptied input storage comes back
    // to the caller.
    ssh_buffer_swap(&partner->input, from);
    WakeReader(partner);
    return static_cast<int>(len);
  }
  SshBufferStruct record;
  ssh_buffer_init(&record);
  if (!partner->spare.empty()) {
    record = partner->spare.back();
    partner->spare.pop_back();
  }
  ssh_buffer_swap(&record, from);
  partner->handed.push_back(record);
  WakeReader(partner);
  return static_cast<int>(len);
}

extern "C" void ssh_stream_pair_create(SshStream* first, SshStream* second) {
  Pair* pair = new Pair();
  pair->alive = 2;
  for (int i = 0; i < 2; i++) {
    PairEnd* end = &pair->ends[i];
    end->pair = pair;
    end->partner = &pair->ends[1 - i];
    ssh_buffer_init(&end->input);
    end->read_blocked = true;
  }
  *first = ssh_stream_create(&kPairMethods, &pair->ends[0]);
  *second = ssh_stream_create(&kPairMethods, &pair->ends[1]);
}
