// Fuzz target for the wire decoder: the first byte picks a format list,
// the rest is decoded with it.  Whatever decodes is encoded again; the
// encoding must decode to the same values, and for lists whose wire form
// is canonical it must equal the bytes that were consumed.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshbuffer.h"
#include "qsh32/util/sshencode.h"

namespace {

struct Values {
  unsigned char* str1 = nullptr;
  size_t str1_len = 0;
  unsigned char* str2 = nullptr;
  size_t str2_len = 0;
  const unsigned char* ref = nullptr;
  size_t ref_len = 0;
  const unsigned char* rest = nullptr;
  size_t rest_len = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  int flag = 0;
  unsigned int byte = 0;
  unsigned char data[8] = {0};
  Values() = default;
  Values(const Values&) = delete;
  Values& operator=(const Values&) = delete;
  ~Values() {
    ssh_xfree(str1);
    ssh_xfree(str2);
  }
};

// One format list: decode into v (bytes consumed, 0 on failure) and encode
// v into a buffer.
struct FormatList {
  size_t (*decode)(const unsigned char* p, size_t n, Values* v);
  size_t (*encode)(SshBuffer b, const Values& v);
  bool canonical;
};

const FormatList kLists[] = {
    // Strings, a number and a boolean (any non-zero byte decodes as 1).
    {[](const unsigned char* p, size_t n, Values* v) {
       return ssh_decode_array(p, n, SSH_FORMAT_UINT32_STR, &v->str1, &v->str1_len,
                               SSH_FORMAT_UINT32, &v->u32, SSH_FORMAT_BOOLEAN, &v->flag,
                               SSH_FORMAT_END);
     },
     [](SshBuffer b, const Values& v) {
       return ssh_encode_buffer(b, SSH_FORMAT_UINT32_STR, v.str1, v.str1_len, SSH_FORMAT_UINT32,
                                v.u32, SSH_FORMAT_BOOLEAN, v.flag, SSH_FORMAT_END);
     },
     false},
    // A message type, an uncopied string, a 64-bit number, a cookie, a tail.
    {[](const unsigned char* p, size_t n, Values* v) {
       return ssh_decode_array(p, n, SSH_FORMAT_CHAR, &v->byte, SSH_FORMAT_UINT32_STR_NOCOPY,
                               &v->ref, &v->ref_len, SSH_FORMAT_UINT64, &v->u64, SSH_FORMAT_DATA,
                               v->data, sizeof v->data, SSH_FORMAT_REST, &v->rest, &v->rest_len,
                               SSH_FORMAT_END);
     },
     [](SshBuffer b, const Values& v) {
       return ssh_encode_buffer(b, SSH_FORMAT_CHAR, v.byte, SSH_FORMAT_UINT32_STR_NOCOPY, v.ref,
                                v.ref_len, SSH_FORMAT_UINT64, v.u64, SSH_FORMAT_DATA, v.data,
                                sizeof v.data, SSH_FORMAT_REST, v.rest, v.rest_len,
                                SSH_FORMAT_END);
     },
     true},
    // Two SSH2 integers.
    {[](const unsigned char* p, size_t n, Values* v) {
       return ssh_decode_array(p, n, SSH_FORMAT_MP_INT, &v->str1, &v->str1_len,
                               SSH_FORMAT_MP_INT, &v->str2, &v->str2_len, SSH_FORMAT_END);
     },
     [](SshBuffer b, const Values& v) {
       return ssh_encode_buffer(b, SSH_FORMAT_MP_INT, v.str1, v.str1_len, SSH_FORMAT_MP_INT,
                                v.str2, v.str2_len, SSH_FORMAT_END);
     },
     true},
    // An SSH1 integer (its bit count need not be exact) and a number.
    {[](const unsigned char* p, size_t n, Values* v) {
       return ssh_decode_array(p, n, SSH_FORMAT_MP_INT_SSH1, &v->str1, &v->str1_len,
                               SSH_FORMAT_UINT32, &v->u32, SSH_FORMAT_END);
     },
     [](SshBuffer b, const Values& v) {
       return ssh_encode_buffer(b, SSH_FORMAT_MP_INT_SSH1, v.str1, v.str1_len, SSH_FORMAT_UINT32,
                                v.u32, SSH_FORMAT_END);
     },
     false},
    // A key list entry with nothing after it.
    {[](const unsigned char* p, size_t n, Values* v) {
       return ssh_decode_array_exact(p, n, SSH_FORMAT_UINT32, &v->u32, SSH_FORMAT_UINT32_STR,
                                     &v->str1, &v->str1_len, SSH_FORMAT_UINT32_STR, &v->str2,
                                     &v->str2_len, SSH_FORMAT_END)
                  ? n
                  : 0;
     },
     [](SshBuffer b, const Values& v) {
       return ssh_encode_buffer(b, SSH_FORMAT_UINT32, v.u32, SSH_FORMAT_UINT32_STR, v.str1,
                                v.str1_len, SSH_FORMAT_UINT32_STR, v.str2, v.str2_len,
                                SSH_FORMAT_END);
     },
     true},
};

bool SameBytes(const unsigned char* a, size_t an, const unsigned char* b, size_t bn) {
  return an == bn && (an == 0 || memcmp(a, b, an) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const FormatList& list = kLists[data[0] % (sizeof kLists / sizeof kLists[0])];
  const unsigned char* in = data + 1;
  size_t in_len = size - 1;

  Values first;
  size_t used = list.decode(in, in_len, &first);
  if (used == 0) return 0;
  if (used > in_len) abort();

  SshBuffer once = ssh_xbuffer_allocate();
  SshBuffer twice = ssh_xbuffer_allocate();
  if (list.encode(once, first) != ssh_buffer_len(once)) abort();
  // The encoding decodes whole, to values that encode the same way.
  Values second;
  if (list.decode(ssh_buffer_ptr(once), ssh_buffer_len(once), &second) != ssh_buffer_len(once))
    abort();
  list.encode(twice, second);
  if (!SameBytes(ssh_buffer_ptr(once), ssh_buffer_len(once), ssh_buffer_ptr(twice),
                 ssh_buffer_len(twice)))
    abort();
  if (list.canonical && !SameBytes(in, used, ssh_buffer_ptr(once), ssh_buffer_len(once)))
    abort();
  ssh_buffer_free(once);
  ssh_buffer_free(twice);
  return 0;
}
