// Per-direction zlib streams for packet compression, with wiped windows
// and a cap on what one packet may expand to.
#include "qsh32/util/sshzlib.h"

#include <limits.h>
#include <zlib.h>

#include "qsh32/core/sshmalloc.h"

struct SshZlibRec {
  z_stream z;
  SshZlibDirection direction;
};

namespace {

constexpr size_t kChunk = 16384;

// Every block remembers its size in front, so that it can be wiped.
voidpf Alloc(voidpf, uInt items, uInt size) {
  size_t len = static_cast<size_t>(items) * size;
  size_t* p = static_cast<size_t*>(ssh_xmalloc(len + sizeof(size_t)));
  *p = len;
  return p + 1;
}

void Free(voidpf, voidpf address) {
  if (!address) return;
  size_t* p = static_cast<size_t*>(address) - 1;
  ssh_memzero(p, *p + sizeof(size_t));
  ssh_xfree(p);
}

}  // namespace

SshZlib ssh_zlib_allocate(SshZlibDirection direction, int level) {
  SshZlib c = static_cast<SshZlib>(ssh_xcalloc(1, sizeof(SshZlibRec)));
  c->direction = direction;
  c->z.zalloc = Alloc;
  c->z.zfree = Free;
  int status = direction == SSH_ZLIB_COMPRESS
                   ? deflateInit(&c->z, level >= 1 && level <= 9 ? level : 6)
                   : inflateInit(&c->z);
  if (status != Z_OK) {
    ssh_xfree(c);
    return nullptr;
  }
  return c;
}

void ssh_zlib_free(SshZlib c) {
  if (!c) return;
  if (c->direction == SSH_ZLIB_COMPRESS)
    deflateEnd(&c->z);
  else
    inflateEnd(&c->z);
  ssh_memzero(c, sizeof *c);
  ssh_xfree(c);
}

SshZlibStatus ssh_zlib_transform(SshZlib c, const unsigned char* data, size_t len, size_t limit,
                                 SshBuffer out) {
  if (!c || (!data && len) || len > UINT_MAX) return SSH_ZLIB_FAILED;
  const size_t start = ssh_buffer_len(out);
  auto fail = [&](SshZlibStatus status) {
    ssh_buffer_consume_end(out, ssh_buffer_len(out) - start);
    return status;
  };
  z_stream* z = &c->z;
  z->next_in = const_cast<Bytef*>(data);
  z->avail_in = static_cast<uInt>(len);
  size_t produced = 0;
  for (;;) {
    // Room for one byte past the limit at most: that byte tells a result
    // of exactly limit bytes from a longer one.
    size_t room = limit - produced + 1;
    if (room == 0 || room > kChunk) room = kChunk;  // room wraps when limit is SIZE_MAX
    unsigned char* space;
    if (ssh_buffer_append_space(out, &space, room) != SSH_BUFFER_OK)
      return fail(SSH_ZLIB_FAILED);
    z->next_out = space;
    z->avail_out = static_cast<uInt>(room);
    int status = c->direction == SSH_ZLIB_COMPRESS ? deflate(z, Z_SYNC_FLUSH)
                                                   : inflate(z, Z_SYNC_FLUSH);
    size_t got = room - z->avail_out;
    ssh_buffer_consume_end(out, z->avail_out);
    produced += got;
    if (produced > limit) return fail(SSH_ZLIB_TOO_LONG);
    // No progress possible: everything was taken and flushed.
    if (status == Z_BUF_ERROR && z->avail_in == 0) return SSH_ZLIB_OK;
    if (status != Z_OK) return fail(SSH_ZLIB_FAILED);
    if (z->avail_in == 0 && z->avail_out != 0) return SSH_ZLIB_OK;
  }
}
