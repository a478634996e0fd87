// Stream filters.  Each direction is a small pump: take bytes from the
// sending side while there is room and no answer is outstanding, ask the
// filter about the bytes it has not judged, move what passed on to the
// receiving side, and end the receiving side's input after the last
// answer.  Owner events go out from a zero-delay timeout.
#include "qsh32/net/sshfilterstream.h"

#include <cstring>
#include <initializer_list>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/core/sshreentry.h"

#define SSH_DEBUG_MODULE "SshFilterStream"

namespace {

struct Filter;

struct Direction {
  Filter* filter;
  bool towards_stream;  // the owner's writes on their way into the stream
  SshStreamFilterProc proc;
  SshBufferStruct buf;
  size_t offset;            // bytes before it have passed
  SshOperationHandle call;  // the outstanding call, or NULL
  bool call_eof;            // it was made with eof set
  bool need_call;           // unjudged bytes or the end of input arrived
  bool held;                // the last answer held the current bytes
  bool input_ended;         // the sending side has ended
  bool eof_judged;          // the filter's last word after the end of input
  bool finished;            // the receiving side has its end of input
  bool sink_blocked;        // the stream took nothing (towards the stream)
  bool sink_closed;         // the stream takes nothing ever
  bool source_blocked;      // the stream had nothing to read (from it)
  bool owner_blocked;       // the owner's last read or write got -1
  bool pumping;
  bool kick;                // something changed while pumping
};

struct Filter {
  SshStream stream;  // the filtered stream, owned
  size_t max_size;
  Direction to;
  Direction from;
  SshStreamFilterDestroy destroy;
  void* context;
  SshStreamCallback callback;
  void* callback_context;
  unsigned int pending;  // owner events waiting for the timeout, as bits
  bool timer_set;
  int busy;              // pumps running
  bool dead;             // destroyed while busy: freed when the last pump ends
};

size_t Unjudged(const Direction* d) { return ssh_buffer_len(&d->buf) - d->offset; }

void NotifyOwnerNow(void* context) {
  Filter* f = static_cast<Filter*>(context);
  f->timer_set = false;
  unsigned int pending = f->pending;
  f->pending = 0;
  for (SshStreamNotification n :
       {SSH_STREAM_INPUT_AVAILABLE, SSH_STREAM_CAN_OUTPUT, SSH_STREAM_DISCONNECTED}) {
    // A destroy from the callback is deferred by the stream layer.
    if ((pending & (1u << n)) && f->callback && !f->dead) f->callback(n, f->callback_context);
  }
}

void NotifyOwner(Filter* f, SshStreamNotification n) {
  if (!f->callback || f->dead) return;
  f->pending |= 1u << n;
  if (!f->timer_set) {
    f->timer_set = true;
    ssh_register_timeout(0, 0, NotifyOwnerNow, f);
  }
}

void FreeFilter(Filter* f) {
  ssh_stream_destroy(f->stream);
  if (f->context) {
    if (f->destroy) f->destroy(f->context);
    ssh_xfree(f->context);
  }
  ssh_buffer_uninit(&f->to.buf);
  ssh_buffer_uninit(&f->from.buf);
  ssh_memzero(f, sizeof *f);
  ssh_xfree(f);
}

// A pump holds the filter; one destroyed meanwhile goes when the last ends.
using Entry = SshReentry<Filter, SshFreeIfDead<Filter, FreeFilter>, &Filter::busy>;

// Takes in the filter's answer to the call made on the current bytes.
void TakeAnswer(Direction* d, int result, bool eof) {
  size_t unjudged = Unjudged(d);
  if (result > 0) {
    size_t n = static_cast<size_t>(result);
    if (n > unjudged) {
      SSH_DEBUG(2, ("filter passed %zu bytes of %zu", n, unjudged));
      n = unjudged;
    }
    d->offset += n;
    d->held = false;
    if (Unjudged(d) > 0)
      d->need_call = true;  // the rest is judged on its own
    else if (eof)
      d->eof_judged = true;
  } else {
    d->held = true;
    if (eof) d->eof_judged = true;
  }
}

void Pump(Direction* d);

void Completion(int result, void* completion_context) {
  SshOperationHandle handle = static_cast<SshOperationHandle>(completion_context);
  Direction* d = static_cast<Direction*>(ssh_operation_get_context(handle));
  if (!d || d->call != handle) {
    SSH_DEBUG(6, ("answer for a filter that is gone"));
    return;
  }
  ssh_operation_unregister(handle);
  d->call = nullptr;
  TakeAnswer(d, result, d->call_eof);
  Pump(d);
}

// Moves passed bytes into the stream (towards it only).
bool Deliver(Direction* d) {
  Filter* f = d->filter;
  if (!d->towards_stream || d->offset == 0 || d->sink_blocked || d->sink_closed) return false;
  int n = ssh_stream_write(f->stream, ssh_buffer_ptr(&d->buf), d->offset);
  if (n < 0) {
    d->sink_blocked = true;
    return false;
  }
  if (n == 0) {
    SSH_DEBUG(5, ("stream closed for writing; dropping %zu bytes", ssh_buffer_len(&d->buf)));
    d->sink_closed = true;
    ssh_buffer_clear(&d->buf);
    d->offset = 0;
    d->held = false;
    return true;
  }
  ssh_buffer_consume(&d->buf, static_cast<size_t>(n));
  d->offset -= static_cast<size_t>(n);
  return true;
}

// Reads from the stream while there is room and no answer is outstanding.
bool Fill(Direction* d) {
  Filter* f = d->filter;
  size_t len = ssh_buffer_len(&d->buf);
  if (d->towards_stream || d->call || d->input_ended || d->source_blocked || len >= f->max_size)
    return false;
  size_t room = f->max_size - len;
  unsigned char* space;
  if (ssh_buffer_append_space(&d->buf, &space, room) != SSH_BUFFER_OK) return false;
  int n = ssh_stream_read(f->stream, space, room);
  ssh_buffer_consume_end(&d->buf, n > 0 ? room - static_cast<size_t>(n) : room);
  if (n < 0) {
    d->source_blocked = true;
    return false;
  }
  if (n == 0) d->input_ended = true;
  d->need_call = true;
  d->held = false;
  return true;
}

bool CallFilter(Direction* d) {
  Filter* f = d->filter;
  if (d->call || !d->need_call || f->dead) return false;
  d->need_call = false;
  size_t unjudged = Unjudged(d);
  bool eof = d->input_ended;
  if (unjudged == 0 && !(eof && !d->eof_judged)) return false;
  if (!d->proc) {
    TakeAnswer(d, unjudged > 0 ? static_cast<int>(unjudged) : SSH_STREAM_FILTER_HOLD, eof);
    return true;
  }
  d->call_eof = eof;
  d->call = ssh_operation_register(nullptr, d);
  SshOperationHandle handle = d->call;
  d->proc(&d->buf, d->offset, eof ? 1 : 0, Completion, handle, f->context);
  return true;
}

bool PassFullHold(Direction* d) {
  if (d->call || !d->held || d->input_ended || Unjudged(d) < d->filter->max_size) return false;
  SSH_DEBUG(6, ("buffer full and held: %zu bytes pass", Unjudged(d)));
  d->offset = ssh_buffer_len(&d->buf);
  d->held = false;
  return true;
}

bool Finish(Direction* d) {
  if (!d->input_ended || !d->eof_judged || d->call || d->need_call || d->finished) return false;
  if (Unjudged(d) > 0) {
    SSH_DEBUG(6, ("dropping %zu bytes held at the end of input", Unjudged(d)));
    ssh_buffer_consume_end(&d->buf, Unjudged(d));
  }
  if (d->towards_stream) {
    if (d->offset > 0 && !d->sink_closed) return false;  // once the rest is in
    d->finished = true;
    if (!d->sink_closed) ssh_stream_output_eof(d->filter->stream);
  } else {
    d->finished = true;
  }
  return true;
}

void WakeOwner(Direction* d) {
  Filter* f = d->filter;
  if (!d->owner_blocked) return;
  if (d->towards_stream) {
    if (d->call || (ssh_buffer_len(&d->buf) >= f->max_size && !d->sink_closed)) return;
    d->owner_blocked = false;
    NotifyOwner(f, SSH_STREAM_CAN_OUTPUT);
  } else if (d->offset > 0 || d->finished) {
    d->owner_blocked = false;
    NotifyOwner(f, SSH_STREAM_INPUT_AVAILABLE);
  }
}

void Pump(Direction* d) {
  Filter* f = d->filter;
  if (d->pumping) {
    d->kick = true;
    return;
  }
  d->pumping = true;
  Entry entry(f);
  bool again = true;
  while (again && !f->dead) {
    d->kick = false;
    bool progress = Deliver(d);
    progress |= Fill(d);
    if (!f->dead) progress |= CallFilter(d);
    if (!f->dead) progress |= PassFullHold(d);
    if (!f->dead) progress |= Finish(d);
    again = progress || d->kick;
  }
  if (!f->dead) WakeOwner(d);
  d->pumping = false;
}

void OnStreamEvent(SshStreamNotification n, void* context) {
  Filter* f = static_cast<Filter*>(context);
  switch (n) {
    case SSH_STREAM_INPUT_AVAILABLE:
      f->from.source_blocked = false;
      Pump(&f->from);
      break;
    case SSH_STREAM_CAN_OUTPUT:
      f->to.sink_blocked = false;
      Pump(&f->to);
      break;
    case SSH_STREAM_DISCONNECTED:
      NotifyOwner(f, SSH_STREAM_DISCONNECTED);
      f->from.source_blocked = false;  // the next read gives the end
      Pump(&f->from);
      break;
  }
}

void Kick(void* context) {
  Filter* f = static_cast<Filter*>(context);
  Pump(&f->from);
}

int FilterRead(void* context, unsigned char* buffer, size_t size) {
  Filter* f = static_cast<Filter*>(context);
  Direction* d = &f->from;
  if (d->offset > 0) {
    size_t n = d->offset < size ? d->offset : size;
    memcpy(buffer, ssh_buffer_ptr(&d->buf), n);
    ssh_buffer_consume(&d->buf, n);
    d->offset -= n;
    Pump(d);  // room for more
    return static_cast<int>(n);
  }
  if (d->finished) return 0;
  d->owner_blocked = true;
  return -1;
}

int FilterWrite(void* context, const unsigned char* data, size_t size) {
  Filter* f = static_cast<Filter*>(context);
  Direction* d = &f->to;
  if (d->sink_closed || d->input_ended) return 0;
  size_t len = ssh_buffer_len(&d->buf);
  if (d->call || len >= f->max_size) {
    d->owner_blocked = true;
    return -1;
  }
  size_t n = f->max_size - len < size ? f->max_size - len : size;
  if (ssh_buffer_append(&d->buf, data, n) != SSH_BUFFER_OK) {
    d->owner_blocked = true;
    return -1;
  }
  d->need_call = true;
  d->held = false;
  Pump(d);
  return static_cast<int>(n);
}

void FilterOutputEof(void* context) {
  Filter* f = static_cast<Filter*>(context);
  Direction* d = &f->to;
  if (d->input_ended) return;
  d->input_ended = true;
  d->need_call = true;
  Pump(d);
}

void FilterSetCallback(void* context, SshStreamCallback callback, void* callback_context) {
  Filter* f = static_cast<Filter*>(context);
  f->callback = callback;
  f->callback_context = callback_context;
  if (callback) {
    f->from.owner_blocked = true;
    WakeOwner(&f->from);
  }
}

void FilterDestroy(void* context) {
  Filter* f = static_cast<Filter*>(context);
  f->dead = true;
  f->callback = nullptr;
  ssh_cancel_timeouts(SSH_ALL_CALLBACKS, f);
  // Late answers find no call any more.
  ssh_operation_unregister(f->to.call);
  ssh_operation_unregister(f->from.call);
  f->to.call = f->from.call = nullptr;
  if (Entry::Idle(f)) FreeFilter(f);
}

const SshStreamMethodsStruct kFilterMethods = {FilterRead, FilterWrite, FilterOutputEof,
                                               FilterSetCallback, FilterDestroy};

void InitDirection(Direction* d, Filter* f, bool towards_stream, SshStreamFilterProc proc) {
  d->filter = f;
  d->towards_stream = towards_stream;
  d->proc = proc;
  ssh_buffer_init(&d->buf);
}

}  // namespace

extern "C" SshStream ssh_stream_filter_create(SshStream stream, size_t max_buffer_size,
                                              SshStreamFilterProc to_stream_filter,
                                              SshStreamFilterProc from_stream_filter,
                                              SshStreamFilterDestroy destroy, void* context) {
  if (!stream || max_buffer_size == 0) return nullptr;
  Filter* f = static_cast<Filter*>(ssh_xcalloc(1, sizeof(Filter)));
  f->stream = stream;
  f->max_size = max_buffer_size;
  f->destroy = destroy;
  f->context = context;
  InitDirection(&f->to, f, true, to_stream_filter);
  InitDirection(&f->from, f, false, from_stream_filter);
  SshStream self = ssh_stream_create(&kFilterMethods, f);
  ssh_stream_set_callback(stream, OnStreamEvent, f);
  // Input that the stream already holds is looked at from the loop.
  ssh_register_timeout(0, 0, Kick, f);
  return self;
}
