// The buffered write stream of SSH1 channels: unbounded write buffer in
// front of a peer's stream, drained on the peer's can-write events.
#include "client/ssh1/ssh1serialstream.h"

#include <stdint.h>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshreentry.h"
#include "qsh32/util/sshbuffer.h"

#define SSH_DEBUG_MODULE "SshSerialStream"

namespace {

struct Serial {
  SshStream inner;          // owned
  SshBufferStruct pending;  // accepted, not yet delivered
  SshStreamCallback callback;
  void* callback_context;
  SshSerialStreamNotify notify;
  void* notify_context;
  bool write_failed;
  bool eof_wanted;  // the owner ended its output; passed on once drained
  bool eof_sent;
  bool dead;  // destroyed while a call of ours was running
  int depth;  // our calls running (events, writes, notifications)
};

void Free(Serial* s) {
  ssh_stream_destroy(s->inner);
  ssh_buffer_uninit(&s->pending);
  ssh_memzero(s, sizeof *s);
  ssh_xfree(s);
}

// Every entry into a wrapper holds one; a wrapper destroyed inside is freed
// as the outermost entry returns.  After a call out (owner callback,
// notification) the caller looks at s->dead before touching more.
using Entry = SshReentry<Serial, SshFreeIfDead<Serial, Free>>;

// Calls and forgets the notification.
void Notify(Serial* s, int ok) {
  SshSerialStreamNotify notify = s->notify;
  if (!notify) return;
  s->notify = nullptr;
  notify(ok, s->notify_context);
}

void Fail(Serial* s) {
  if (!s->write_failed) SSH_DEBUG(5, ("write failed, %zu bytes dropped", ssh_buffer_len(&s->pending)));
  s->write_failed = true;
  Notify(s, 0);
}

// Writes what is waiting until the peer takes no more.  The caller holds an
// Entry and checks s->dead afterwards.
void Flush(Serial* s) {
  while (!s->write_failed && ssh_buffer_len(&s->pending) > 0) {
    int n = ssh_stream_write(s->inner, ssh_buffer_ptr(&s->pending), ssh_buffer_len(&s->pending));
    if (n < 0) return;  // the next can-write event goes on
    if (n == 0) {
      Fail(s);
      return;
    }
    ssh_buffer_consume(&s->pending, static_cast<size_t>(n));
    if (ssh_buffer_len(&s->pending) == 0) {
      ssh_buffer_clear(&s->pending);
      if (s->eof_wanted && !s->eof_sent) {
        s->eof_sent = true;
        ssh_stream_output_eof(s->inner);
      }
      Notify(s, 1);
      return;
    }
  }
}

void InnerEvent(SshStreamNotification event, void* context) {
  Serial* s = static_cast<Serial*>(context);
  if (s->dead) return;
  Entry entry(s);
  switch (event) {
    case SSH_STREAM_CAN_OUTPUT:
      Flush(s);
      return;
    case SSH_STREAM_DISCONNECTED:
      s->write_failed = true;
      if (s->callback) s->callback(event, s->callback_context);
      // Nothing more will be delivered: a waiting owner hears so.
      if (!s->dead && ssh_buffer_len(&s->pending) > 0) Notify(s, 0);
      return;
    default:
      if (s->callback) s->callback(event, s->callback_context);
      return;
  }
}

int Read(void* context, unsigned char* buffer, size_t size) {
  return ssh_stream_read(static_cast<Serial*>(context)->inner, buffer, size);
}

int Write(void* context, const unsigned char* data, size_t size) {
  Serial* s = static_cast<Serial*>(context);
  // After a failure, or after the owner ended its output, nothing goes.
  if (s->write_failed || s->eof_wanted) return 0;
  Entry entry(s);
  if (ssh_buffer_append(&s->pending, data, size) != SSH_BUFFER_OK) {
    Fail(s);
    return 0;
  }
  Flush(s);
  return static_cast<int>(size);  // size is at most INT_MAX (the stream cuts it)
}

void OutputEof(void* context) {
  Serial* s = static_cast<Serial*>(context);
  if (s->eof_wanted) return;
  s->eof_wanted = true;
  if (ssh_buffer_len(&s->pending) > 0 && !s->write_failed) return;  // after the flush
  s->eof_sent = true;
  ssh_stream_output_eof(s->inner);
}

void SetCallback(void* context, SshStreamCallback callback, void* callback_context) {
  Serial* s = static_cast<Serial*>(context);
  s->callback = callback;
  s->callback_context = callback_context;
  // Installing again makes the peer report what is already there.
  if (callback) ssh_stream_set_callback(s->inner, InnerEvent, s);
}

void Destroy(void* context) {
  Serial* s = static_cast<Serial*>(context);
  s->callback = nullptr;
  s->notify = nullptr;
  s->dead = true;
  if (Entry::Idle(s)) Free(s);
}

const SshStreamMethodsStruct kMethods = {Read, Write, OutputEof, SetCallback, Destroy};

Serial* SerialOf(SshStream stream) {
  return static_cast<Serial*>(ssh_stream_get_context_if(stream, Read));
}

}  // namespace

SshStream ssh_serial_stream_wrap(SshStream stream) {
  Serial* s = static_cast<Serial*>(ssh_xcalloc(1, sizeof(Serial)));
  s->inner = stream;
  ssh_buffer_init(&s->pending);
  ssh_buffer_set_max_size(&s->pending, SIZE_MAX);
  SshStream outer = ssh_stream_create(&kMethods, s);
  ssh_stream_set_callback(stream, InnerEvent, s);
  return outer;
}

void ssh_serial_stream_params(SshStream stream, SshSerialStreamNotify notify, void* context) {
  Serial* s = SerialOf(stream);
  if (!s) ssh_fatal("ssh_serial_stream_params: not a buffer stream");
  s->notify = notify;
  s->notify_context = context;
  if (s->dead || !notify) return;
  Entry entry(s);
  if (ssh_buffer_len(&s->pending) == 0)
    Notify(s, 1);
  else if (s->write_failed)
    Notify(s, 0);
}

size_t ssh_serial_stream_buffered(SshStream stream) {
  Serial* s = SerialOf(stream);
  return s ? ssh_buffer_len(&s->pending) : 0;
}
