// Growing byte buffers: bytes are appended at the end and consumed from the
// front.  Every buffer has a maximum size; growing past it fails cleanly.
// The memory a buffer used is wiped before it is released and when it is
// cleared, so buffers may carry secrets.  Only the bytes that ever held data
// are wiped (the allocation's used front), not the whole allocation.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Default maximum size of a buffer (256 MiB).
#define SSH_BUFFER_DEFAULT_MAX_SIZE ((size_t)256 * 1024 * 1024)

typedef enum {
  SSH_BUFFER_OK = 0,
  SSH_BUFFER_ERROR = 1  // the maximum size would be exceeded, or bad range
} SshBufferStatus;

// The record is public so that a buffer can live inside another record
// (ssh_buffer_init/ssh_buffer_uninit); its fields are private to this module.
typedef struct SshBufferRec {
  unsigned char* buf;  // allocation, or NULL while empty
  size_t alloc;        // bytes allocated
  size_t offset;       // start of the data in buf
  size_t end;          // end of the data in buf
  size_t used;         // buf[0, used) may hold data: wiped on clear and release
  size_t max_size;     // the data never grows beyond this
  int dynamic;         // allocated by ssh_buffer_allocate
} SshBufferStruct;

typedef SshBufferStruct* SshBuffer;

// A new empty buffer (never NULL: running out of memory ends the program,
// as for every allocation).  Release with ssh_buffer_free.
SshBuffer ssh_buffer_allocate(void);
SshBuffer ssh_xbuffer_allocate(void);
// Wipes and releases the buffer (NULL is ignored).  On a record set up
// with ssh_buffer_init it acts as ssh_buffer_uninit.
void ssh_buffer_free(SshBuffer buffer);

// For a record embedded in another: init makes it empty, uninit wipes and
// releases its memory (the record itself stays).
void ssh_buffer_init(SshBuffer buffer);
void ssh_buffer_uninit(SshBuffer buffer);

// Sets the maximum size (0 restores the default).  Data already held is
// kept even when it is larger.
void ssh_buffer_set_max_size(SshBuffer buffer, size_t max_size);
size_t ssh_buffer_get_max_size(const SshBufferStruct* buffer);

// Number of bytes held, and a pointer to the first of them.  The pointer is
// valid until the next call that changes the buffer; it may be NULL when
// the buffer is empty.
size_t ssh_buffer_len(const SshBufferStruct* buffer);
unsigned char* ssh_buffer_ptr(const SshBufferStruct* buffer);

// Appends len bytes (data may be NULL when len is 0).
SshBufferStatus ssh_buffer_append(SshBuffer buffer, const unsigned char* data, size_t len);
// Appends C strings (without their NULs); the list ends with NULL.  Either
// all or nothing is appended.
SshBufferStatus ssh_buffer_append_cstrs(SshBuffer buffer, ...);
// Appends len uninitialised bytes and points *space at them.
SshBufferStatus ssh_buffer_append_space(SshBuffer buffer, unsigned char** space, size_t len);

// Puts len bytes in front of the data (data must not point into the
// buffer): into the room that consumed bytes left there when it is large
// enough, without moving the data; otherwise the data moves up.
SshBufferStatus ssh_buffer_prepend(SshBuffer buffer, const unsigned char* data, size_t len);

// Trades the bytes and the memory of two buffers without copying them;
// each keeps its own maximum size and its kind (embedded or allocated).
void ssh_buffer_swap(SshBuffer a, SshBuffer b);

// Removes len bytes from the front, or from the end.  Removing more than
// the buffer holds fails and leaves the buffer as it was.
SshBufferStatus ssh_buffer_consume(SshBuffer buffer, size_t len);
SshBufferStatus ssh_buffer_consume_end(SshBuffer buffer, size_t len);

// Empties the buffer: every byte it held since the last clear is wiped,
// also bytes consumed earlier; the allocation is kept.
void ssh_buffer_clear(SshBuffer buffer);

// Replaces the bytes [offset, offset + len) with new_len bytes of new_data:
// the buffer grows or shrinks by the difference and the bytes after the
// range move.  offset + len must lie within the data; new_data may be NULL
// only when new_len is 0 and must not point into the buffer.  On failure
// nothing changes.
SshBufferStatus ssh_buffer_replace_range(SshBuffer buffer, size_t offset, size_t len,
                                         const unsigned char* new_data, size_t new_len);

#ifdef __cplusplus
}
#endif
