// zlib compression of a packet stream, one direction per context: the
// compressor of one side and the decompressor of the other keep their
// dictionaries across packets, and every packet is flushed with a sync
// flush so that the peer can take each packet apart as it arrives.
//
//   SshZlib out = ssh_zlib_allocate(SSH_ZLIB_COMPRESS, 6);
//   if (ssh_zlib_transform(out, payload, len, limit, packet) != SSH_ZLIB_OK)
//     ... nothing was appended to packet ...
//   ssh_zlib_free(out);
//
// zlib's windows hold plaintext (passwords typed into a session): every
// block zlib allocates is wiped before it is freed.
#pragma once

#include <stddef.h>

#include "qsh32/util/sshbuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  SSH_ZLIB_COMPRESS = 0,
  SSH_ZLIB_DECOMPRESS = 1
} SshZlibDirection;

typedef enum {
  SSH_ZLIB_OK = 0,
  SSH_ZLIB_TOO_LONG = 1,  // the result would pass the caller's limit
  SSH_ZLIB_FAILED = 2     // corrupt input, a zlib failure or a full buffer
} SshZlibStatus;

typedef struct SshZlibRec* SshZlib;

// A new context; level (1 to 9, otherwise 6) matters only when
// compressing.  NULL when zlib cannot set up the stream.
SshZlib ssh_zlib_allocate(SshZlibDirection direction, int level);
// Wipes and releases the context (NULL is ignored).
void ssh_zlib_free(SshZlib zlib);

// Compresses or decompresses one packet's bytes and appends the result to
// out.  At most limit bytes are produced: a result that would be longer is
// SSH_ZLIB_TOO_LONG, found before more than limit + 1 bytes were written
// (a small packet cannot make the decompressor fill memory).  On any
// failure out is as it was, and the stream is out of step with its peer:
// the caller ends the connection.  data may be NULL when len is 0.
SshZlibStatus ssh_zlib_transform(SshZlib zlib, const unsigned char* data, size_t len,
                                 size_t limit, SshBuffer out);

#ifdef __cplusplus
}
#endif
