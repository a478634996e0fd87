// Byte streams: one object type for sockets, pipes, in-process pairs,
// filters and the channel ends of the protocol layers.  A stream is made
// from five methods and a context; its owner reads, writes, ends its output
// and installs one callback that hears of the stream's events.
//
// Rules every stream keeps:
// - read gives the number of bytes read, 0 at end of input, or -1 when no
//   byte is there now; write gives the number of bytes taken (possibly
//   fewer than offered), 0 when the stream can take no more ever (closed),
//   or -1 when it cannot take any now.
// - After read or write answered -1, the callback hears
//   SSH_STREAM_INPUT_AVAILABLE or SSH_STREAM_CAN_OUTPUT once the call is
//   worth making again.  Installing a callback counts as a read that would
//   block: input (or the end of input) that is already there is reported.
// - SSH_STREAM_DISCONNECTED says the stream is gone as a whole (both
//   directions); reads then give 0.
// - The callback may destroy the stream.  The implementation's destroy
//   method then runs from a zero-delay timeout, after the callback and the
//   code that called it have returned; nothing more reaches the owner.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SshStreamRec* SshStream;

typedef enum {
  SSH_STREAM_INPUT_AVAILABLE = 0,
  SSH_STREAM_CAN_OUTPUT = 1,
  SSH_STREAM_DISCONNECTED = 2
} SshStreamNotification;

typedef void (*SshStreamCallback)(SshStreamNotification notification, void* context);

// The five methods of an implementation, called with its context.  The
// set_callback method receives the callback that the implementation calls
// for its events (it may be NULL: then nothing is to be reported).
typedef struct {
  int (*read)(void* context, unsigned char* buffer, size_t size);
  int (*write)(void* context, const unsigned char* data, size_t size);
  void (*output_eof)(void* context);
  void (*set_callback)(void* context, SshStreamCallback callback, void* callback_context);
  void (*destroy)(void* context);
} SshStreamMethodsStruct;

// A stream over an implementation (the table is copied).  NULL when a
// method is missing.
SshStream ssh_stream_create(const SshStreamMethodsStruct* methods, void* context);

// size must be at least 1; sizes above INT_MAX are cut to INT_MAX.
int ssh_stream_read(SshStream stream, unsigned char* buffer, size_t size);
int ssh_stream_write(SshStream stream, const unsigned char* data, size_t size);
// No more data will be written; the other side reads the end of input.
void ssh_stream_output_eof(SshStream stream);
void ssh_stream_set_callback(SshStream stream, SshStreamCallback callback, void* context);
// Closes the stream and releases it (see the rule about callbacks above).
void ssh_stream_destroy(SshStream stream);

// For implementations layered over another stream: the context given to
// ssh_stream_create, when the stream was made with exactly these methods'
// read function; otherwise NULL.
void* ssh_stream_get_context_if(SshStream stream,
                                int (*read)(void* context, unsigned char* buffer, size_t size));

// For a layer whose reads are plain reads of a stream it owns: lets
// ssh_stream_pair_take_input reach a pair under the layer.  NULL clears it;
// ssh_stream_get_read_through gives it (NULL once `outer` is destroyed).
void ssh_stream_set_read_through(SshStream outer, SshStream inner);
SshStream ssh_stream_get_read_through(SshStream outer);

// Two connected in-process streams: what one end writes the other reads.
// Ending the output of one end, or destroying it, gives the other end the
// end of input; writes to an end whose partner is gone give 0.  Events are
// always delivered from zero-delay timeouts, never inside the call that
// caused them.  Each direction buffers up to SSH_STREAM_PAIR_BUFFER bytes.
#define SSH_STREAM_PAIR_BUFFER ((size_t)128 * 1024)
void ssh_stream_pair_create(SshStream* first, SshStream* second);

// Reads everything waiting at a pair end into an EMPTY buffer without
// copying it: the pair's buffer and `into` trade storage (both are wiped
// when cleared or released, as ever).  Returns what ssh_stream_read would
// (the count moved, 0 at the end of input, -1 with the callback to follow),
// or -2 when `stream` is no pair end (nor reads through to one) or `into`
// holds data; then read with ssh_stream_read.
struct SshBufferRec;
int ssh_stream_pair_take_input(SshStream stream, struct SshBufferRec* into);

// Writes everything in `from` to a pair end without copying it: the whole
// buffer joins the partner's input as it is, and `from` is left empty
// (with storage the partner no longer needs, or none).  Returns the count
// moved, 0 when the partner is gone or this end's output has ended (then
// `from` is unchanged and, as with a write, nothing will be read), or -2
// when `stream` is no pair end, `from` is empty or the partner's buffer
// has no room for all of it; then write with ssh_stream_write.
int ssh_stream_pair_give_output(SshStream stream, struct SshBufferRec* from);

#ifdef __cplusplus
}
#endif
