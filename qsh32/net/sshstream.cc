// The stream object: forwards the owner's calls to the implementation and
// the implementation's events to the owner, and keeps a stream that is
// destroyed from its own callback alive until that callback has returned.
#include "qsh32/net/sshstream.h"

#include <climits>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshreentry.h"

#define SSH_DEBUG_MODULE "SshStream"

struct SshStreamRec {
  SshStreamMethodsStruct methods;
  void* context;
  SshStreamCallback callback;
  void* callback_context;
  int depth;        // callbacks of this stream now running
  bool destroyed;   // the owner destroyed it; the methods are not called again
  SshStream read_through;  // the owned stream its reads are reads of, if any
};

namespace {

void FinishDestroy(void* context) {
  SshStream stream = static_cast<SshStream>(context);
  stream->methods.destroy(stream->context);
  ssh_memzero(stream, sizeof *stream);
  ssh_xfree(stream);
}

// A stream destroyed from its callback: the implementation's code is
// still on the stack below us, so the record goes from a timeout.
void FinishDestroyLater(SshStream stream) {
  ssh_register_timeout(0, 0, FinishDestroy, stream);
}

using Entry = SshReentry<SshStreamRec, SshFreeIfDead<SshStreamRec, FinishDestroyLater,
                                                     &SshStreamRec::destroyed>>;

// Every event of an implementation passes here.
void Deliver(SshStreamNotification notification, void* context) {
  SshStream stream = static_cast<SshStream>(context);
  if (stream->destroyed || !stream->callback) return;
  Entry entry(stream);
  stream->callback(notification, stream->callback_context);
}

size_t CutSize(size_t size) { return size > INT_MAX ? static_cast<size_t>(INT_MAX) : size; }

}  // namespace

extern "C" {

SshStream ssh_stream_create(const SshStreamMethodsStruct* methods, void* context) {
  if (!methods || !methods->read || !methods->write || !methods->output_eof ||
      !methods->set_callback || !methods->destroy)
    return nullptr;
  SshStream stream = static_cast<SshStream>(ssh_xcalloc(1, sizeof(SshStreamRec)));
  stream->methods = *methods;
  stream->context = context;
  return stream;
}

int ssh_stream_read(SshStream stream, unsigned char* buffer, size_t size) {
  if (stream->destroyed) return 0;
  return stream->methods.read(stream->context, buffer, CutSize(size));
}

int ssh_stream_write(SshStream stream, const unsigned char* data, size_t size) {
  if (stream->destroyed) return 0;
  return stream->methods.write(stream->context, data, CutSize(size));
}

void ssh_stream_output_eof(SshStream stream) {
  if (stream->destroyed) return;
  stream->methods.output_eof(stream->context);
}

void ssh_stream_set_callback(SshStream stream, SshStreamCallback callback, void* context) {
  if (stream->destroyed) return;
  stream->callback = callback;
  stream->callback_context = context;
  stream->methods.set_callback(stream->context, callback ? Deliver : nullptr,
                               callback ? stream : nullptr);
}

void ssh_stream_destroy(SshStream stream) {
  if (!stream || stream->destroyed) return;
  stream->destroyed = true;
  stream->callback = nullptr;
  if (!Entry::Idle(stream)) {
    SSH_DEBUG(8, ("stream destroyed from its callback; released later"));
    return;  // Deliver finishes it once the callback has returned
  }
  FinishDestroy(stream);
}

void* ssh_stream_get_context_if(SshStream stream,
                                int (*read)(void* context, unsigned char* buffer, size_t size)) {
  if (!stream || stream->destroyed || stream->methods.read != read) return nullptr;
  return stream->context;
}

void ssh_stream_set_read_through(SshStream outer, SshStream inner) {
  if (outer) outer->read_through = inner;
}

SshStream ssh_stream_get_read_through(SshStream outer) {
  return outer && !outer->destroyed ? outer->read_through : nullptr;
}

}  // extern "C"
