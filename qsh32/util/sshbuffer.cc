// Growing byte buffers with a maximum size; memory that held data is wiped
// before it is released.  `used` marks how far data ever reached since the
// last wipe, so that a clear wipes what was used, not the allocation.
#include "qsh32/util/sshbuffer.h"

#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include <utility>

#include "qsh32/core/sshmalloc.h"

namespace {

// Keeps each buffer's data in buf[offset, end), with used at or beyond end. An append first checks
// the maximum, then makes room at the tail, then moves end and raises used. Consuming only moves
// offset or end, so the removed bytes stay in memory below used until a clear, a reallocation or a
// release wipes them. Making room may move the data or replace the block, so pointers into a
// buffer must be taken again after it grows.
size_t effective_max(const SshBufferStruct* b) {
  return b->max_size ? b->max_size : SSH_BUFFER_DEFAULT_MAX_SIZE;
}

// Wipes what the buffer ever held since the last wipe.
void wipe_used(SshBuffer b) {
  if (b->buf) ssh_memzero(b->buf, b->used);
  b->used = 0;
}

void note_end(SshBuffer b) {
  if (b->end > b->used) b->used = b->end;
}

// Makes room for `extra` more bytes at the end (extra <= max - len checked
// by the caller).  Moves the data to the front when that is enough (what it
// leaves behind stays below `used`), else reallocates into fresh memory and
// wipes the old block.
void reserve_tail(SshBuffer b, size_t extra) {
  size_t len = b->end - b->offset;
  if (b->alloc - b->end >= extra) return;
  // With alloc 64, offset 40 and end 60, a request for 30 finds 4 bytes at the tail but 44 in all,
  // so the 20 data bytes move to the front.
  if (b->alloc - len >= extra && b->offset > 0) {
    memmove(b->buf, b->buf + b->offset, len);
    b->offset = 0;
    b->end = len;
    return;
  }
  size_t want = len + extra;
  // Sizes double from 64, so 160 wanted bytes get 256. Near the top of size_t the exact size is
  // taken, as doubling would wrap.
  size_t size = b->alloc ? b->alloc : 64;
  while (size < want) size = size > SIZE_MAX / 2 ? want : size * 2;
  unsigned char* fresh = static_cast<unsigned char*>(ssh_xmalloc(size));
  if (len) memcpy(fresh, b->buf + b->offset, len);
  if (b->buf) {
    // Must follow the copy above, since it wipes the old block, including bytes already consumed.
    wipe_used(b);
    ssh_xfree(b->buf);
  }
  b->buf = fresh;
  b->alloc = size;
  b->offset = 0;
  b->end = len;
  b->used = len;
}

bool fits(const SshBufferStruct* b, size_t extra) {
  size_t len = b->end - b->offset;
  size_t max = effective_max(b);
  // The data can be larger than the maximum after the maximum was lowered or the buffer swapped;
  // testing len first keeps max - len from wrapping.
  return len <= max && extra <= max - len;
}

}  // namespace

extern "C" {

SshBuffer ssh_buffer_allocate(void) {
  return ssh_xbuffer_allocate();
}

SshBuffer ssh_xbuffer_allocate(void) {
  SshBuffer b = static_cast<SshBuffer>(ssh_xcalloc(1, sizeof(SshBufferStruct)));
  ssh_buffer_init(b);
  // Set after the init call, which clears it; without it ssh_buffer_free would not release the
  // record.
  b->dynamic = 1;
  return b;
}

void ssh_buffer_free(SshBuffer buffer) {
  if (!buffer) return;
  ssh_buffer_uninit(buffer);
  // A record embedded in another is only emptied; its owner releases it.
  if (buffer->dynamic) ssh_xfree(buffer);
}

void ssh_buffer_init(SshBuffer buffer) {
  buffer->buf = nullptr;
  buffer->alloc = 0;
  buffer->offset = 0;
  buffer->end = 0;
  buffer->used = 0;
  buffer->max_size = 0;
  buffer->dynamic = 0;
}

void ssh_buffer_uninit(SshBuffer buffer) {
  if (buffer->buf) {
    wipe_used(buffer);
    ssh_xfree(buffer->buf);
  }
  buffer->buf = nullptr;
  buffer->alloc = 0;
  buffer->offset = 0;
  buffer->end = 0;
}

void ssh_buffer_set_max_size(SshBuffer buffer, size_t max_size) {
  buffer->max_size = max_size;
}

size_t ssh_buffer_get_max_size(const SshBufferStruct* buffer) {
  return effective_max(buffer);
}

size_t ssh_buffer_len(const SshBufferStruct* buffer) {
  return buffer->end - buffer->offset;
}

unsigned char* ssh_buffer_ptr(const SshBufferStruct* buffer) {
  return buffer->buf ? buffer->buf + buffer->offset : nullptr;
}

SshBufferStatus ssh_buffer_append_space(SshBuffer buffer, unsigned char** space, size_t len) {
  if (!fits(buffer, len)) return SSH_BUFFER_ERROR;
  // A request for 0 bytes still reserves one, so that *space points into a real allocation.
  reserve_tail(buffer, len ? len : 1);
  *space = buffer->buf + buffer->end;
  buffer->end += len;
  note_end(buffer);
  return SSH_BUFFER_OK;
}

SshBufferStatus ssh_buffer_append(SshBuffer buffer, const unsigned char* data, size_t len) {
  unsigned char* space;
  if (len == 0) return fits(buffer, 0) ? SSH_BUFFER_OK : SSH_BUFFER_ERROR;
  if (ssh_buffer_append_space(buffer, &space, len) != SSH_BUFFER_OK) return SSH_BUFFER_ERROR;
  memcpy(space, data, len);
  return SSH_BUFFER_OK;
}

// The list is walked once to add up the lengths and again to copy. The strings must not lie in
// this buffer, because making room between the walks can move its bytes.
SshBufferStatus ssh_buffer_append_cstrs(SshBuffer buffer, ...) {
  va_list ap;
  size_t total = 0;
  bool overflow = false;
  va_start(ap, buffer);
  for (const char* s; (s = va_arg(ap, const char*)) != nullptr;) {
    size_t n = strlen(s);
    if (n > SIZE_MAX - total) overflow = true;
    total += n;
  }
  va_end(ap);
  unsigned char* space;
  if (overflow || ssh_buffer_append_space(buffer, &space, total) != SSH_BUFFER_OK)
    return SSH_BUFFER_ERROR;
  va_start(ap, buffer);
  for (const char* s; (s = va_arg(ap, const char*)) != nullptr;) {
    size_t n = strlen(s);
    memcpy(space, s, n);
    space += n;
  }
  va_end(ap);
  return SSH_BUFFER_OK;
}

SshBufferStatus ssh_buffer_prepend(SshBuffer buffer, const unsigned char* data, size_t len) {
  if (!fits(buffer, len)) return SSH_BUFFER_ERROR;
  if (len == 0) return SSH_BUFFER_OK;
  // With offset 10 and 4 new bytes, the data now starts at 6. The end does not move, so used stays
  // right.
  if (buffer->buf && buffer->offset >= len) {
    buffer->offset -= len;
    memcpy(buffer->buf + buffer->offset, data, len);
    return SSH_BUFFER_OK;
  }
  return ssh_buffer_replace_range(buffer, 0, 0, data, len);
}

void ssh_buffer_swap(SshBuffer a, SshBuffer b) {
  std::swap(a->buf, b->buf);
  std::swap(a->alloc, b->alloc);
  std::swap(a->offset, b->offset);
  std::swap(a->end, b->end);
  // used must travel with its memory, or a later wipe would cover the wrong length.
  std::swap(a->used, b->used);
}

SshBufferStatus ssh_buffer_consume(SshBuffer buffer, size_t len) {
  if (len > ssh_buffer_len(buffer)) return SSH_BUFFER_ERROR;
  buffer->offset += len;
  // An emptied buffer starts again at 0, which gives the next append the whole allocation without
  // a move.
  if (buffer->offset == buffer->end) buffer->offset = buffer->end = 0;
  return SSH_BUFFER_OK;
}

SshBufferStatus ssh_buffer_consume_end(SshBuffer buffer, size_t len) {
  if (len > ssh_buffer_len(buffer)) return SSH_BUFFER_ERROR;
  buffer->end -= len;
  if (buffer->offset == buffer->end) buffer->offset = buffer->end = 0;
  return SSH_BUFFER_OK;
}

void ssh_buffer_clear(SshBuffer buffer) {
  wipe_used(buffer);
  buffer->offset = buffer->end = 0;
}

SshBufferStatus ssh_buffer_replace_range(SshBuffer buffer, size_t offset, size_t len,
                                         const unsigned char* new_data, size_t new_len) {
  size_t cur = ssh_buffer_len(buffer);
  // Compared in two steps because offset + len could wrap.
  if (offset > cur || len > cur - offset) return SSH_BUFFER_ERROR;
  if (new_len > len) {
    size_t grow = new_len - len;
    if (!fits(buffer, grow)) return SSH_BUFFER_ERROR;
    reserve_tail(buffer, grow);
    // Taken only after room was made, since that can change both buf and offset.
    unsigned char* base = buffer->buf + buffer->offset;
    memmove(base + offset + new_len, base + offset + len, cur - offset - len);
    buffer->end += grow;
    note_end(buffer);
  } else if (new_len < len) {
    unsigned char* base = buffer->buf + buffer->offset;
    memmove(base + offset + new_len, base + offset + len, cur - offset - len);
    // The bytes vacated at the end are wiped at once: cutting 6 bytes to 4 clears the last 2.
    ssh_memzero(base + cur - (len - new_len), len - new_len);
    buffer->end -= len - new_len;
  }
  if (new_len) memcpy(buffer->buf + buffer->offset + offset, new_data, new_len);
  if (buffer->offset == buffer->end) buffer->offset = buffer->end = 0;
  return SSH_BUFFER_OK;
}

}  // extern "C"
