// Stream filters: a stream laid over another whose data, in each
// direction, passes through a filter function that may hold it, let it
// pass, or rewrite it first.
//
// Each direction keeps a buffer.  Its front part, up to `offset`, holds
// bytes already let through that the receiving side has not taken yet;
// the bytes after offset are the ones the filter has still to judge.  The
// filter is called with the buffer, offset and whether the sending side
// has ended (eof), and answers through the completion, at once or later:
// - n > 0: the n bytes from offset on pass.  Before answering, the filter
//   may replace ranges after offset (ssh_buffer_replace_range), so the
//   buffer grows or shrinks; n counts the bytes as they are after that.
//   When bytes remain after them, the filter is called again for those.
// - SSH_STREAM_FILTER_HOLD (-1) or 0: nothing passes now; the filter is
//   called again when more data has arrived or the sending side ends.
// Rules:
// - Per direction there is at most one outstanding call.  While it is
//   outstanding no further byte of that direction passes (bytes let
//   through before still reach the receiving side), its sending side is
//   not read (writes into the filter stream answer -1), and the filter is
//   not called again.
// - So answers are taken in the order of the calls.
// - The filter sees at most max_buffer_size bytes it has not judged (more
//   only when its own replacements grew them).  A hold answered when
//   those bytes fill the buffer lets them all pass unfiltered, since no
//   more can arrive.
// - At the end of input the filter is called with eof set (also with
//   nothing left to judge).  A hold answered then drops what is still held,
//   and the receiving side gets its end of input.
// - A completion that arrives after the filter stream was destroyed is
//   ignored.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "qsh32/net/sshstream.h"
#include "qsh32/util/sshbuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SSH_STREAM_FILTER_HOLD (-1)

typedef void (*SshStreamFilterCompletion)(int result, void* completion_context);
typedef void (*SshStreamFilterProc)(SshBuffer data, size_t offset, int eof,
                                    SshStreamFilterCompletion completion,
                                    void* completion_context, void* context);
// Called when the filter stream is destroyed: wipes whatever the context
// holds.  The filter stream then frees the context itself with ssh_xfree.
typedef void (*SshStreamFilterDestroy)(void* context);

// Lays a filter over stream, which the filter stream owns from now on.
// to_stream_filter judges what the owner writes into the filter stream on
// its way to stream; from_stream_filter judges what is read from stream on
// its way to the owner.  A NULL filter lets everything pass.  context must
// come from ssh_xmalloc/ssh_xcalloc (or be NULL): it belongs to the filter
// stream, which calls destroy(context) (when given) and frees it.  NULL,
// taking nothing over, when stream is NULL or max_buffer_size is 0.
SshStream ssh_stream_filter_create(SshStream stream, size_t max_buffer_size,
                                   SshStreamFilterProc to_stream_filter,
                                   SshStreamFilterProc from_stream_filter,
                                   SshStreamFilterDestroy destroy, void* context);

#ifdef __cplusplus
}
#endif
