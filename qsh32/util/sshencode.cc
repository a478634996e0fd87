// SSH wire encoding and decoding of format-code lists.  Both directions
// walk the argument list twice: once to check and measure, once to write,
// so a failure never leaves a half-written result.
#include "qsh32/util/sshencode.h"

#include <string.h>

#include "qsh32/core/sshmalloc.h"

namespace {

// Translates between argument lists led by format codes and SSH wire bytes. The encoders measure
// the list on a copy, obtain room for the total in a buffer, a caller's array or a new array, and
// then run the same pass again to write. The decoders check the whole input on a copy of the list
// before a second pass stores the outputs. Both passes must therefore take the same arguments in
// the same order, and the input must not change between them. Sizes are checked before they are
// added, so hostile lengths cannot wrap.
const size_t kUint32Max = 0xffffffffu;

// Length of a magnitude without its leading zero bytes.
void strip_zeros(const unsigned char*& p, size_t& n) {
  while (n > 0 && *p == 0) {
    ++p;
    --n;
  }
}

// Expects a magnitude without leading zeros: the bytes 01 00 give 8 for the lower byte plus 1 for
// the top one, so 9.
size_t bit_length(const unsigned char* p, size_t n) {
  if (n == 0) return 0;
  size_t bits = (n - 1) * 8;
  for (unsigned int top = p[0]; top; top >>= 1) ++bits;
  return bits;
}

bool add_size(size_t& total, size_t more) {
  // On overflow total keeps its old value.
  if (more > SIZE_MAX - total) return false;
  total += more;
  return true;
}

// One pass over an encode list.  With out NULL only measures (into *total);
// otherwise writes, trusting a measuring pass that succeeded.
bool encode_pass(va_list ap, unsigned char* out, size_t* total) {
  size_t n = 0;
  for (;;) {
    // Each case must read exactly the argument types the caller passed, or all later items are
    // misread. Lengths are read as size_t, so a plain int constant in the list needs a cast.
    int format = va_arg(ap, int);
    switch (format) {
      case SSH_FORMAT_END:
        *total = n;
        return true;
      case SSH_FORMAT_UINT32_STR:
      case SSH_FORMAT_UINT32_STR_NOCOPY: {
        const unsigned char* data = va_arg(ap, const unsigned char*);
        size_t len = va_arg(ap, size_t);
        // The length must fit the 32-bit prefix. NULL with length 0 is a valid empty string.
        if (len > kUint32Max || (!data && len)) return false;
        if (out) {
          ssh_put_uint32(out + n, static_cast<uint32_t>(len));
          if (len) memcpy(out + n + 4, data, len);
        }
        if (!add_size(n, 4) || !add_size(n, len)) return false;
        break;
      }
      case SSH_FORMAT_UINT32: {
        uint32_t v = va_arg(ap, uint32_t);
        if (out) ssh_put_uint32(out + n, v);
        if (!add_size(n, 4)) return false;
        break;
      }
      case SSH_FORMAT_BOOLEAN: {
        int v = va_arg(ap, int);
        if (out) out[n] = v ? 1 : 0;
        if (!add_size(n, 1)) return false;
        break;
      }
      case SSH_FORMAT_UINT64: {
        uint64_t v = va_arg(ap, uint64_t);
        if (out) ssh_put_uint64(out + n, v);
        if (!add_size(n, 8)) return false;
        break;
      }
      case SSH_FORMAT_CHAR: {
        unsigned int v = va_arg(ap, unsigned int);
        if (out) out[n] = static_cast<unsigned char>(v & 0xff);
        if (!add_size(n, 1)) return false;
        break;
      }
      case SSH_FORMAT_DATA:
      case SSH_FORMAT_REST: {
        const unsigned char* data = va_arg(ap, const unsigned char*);
        size_t len = va_arg(ap, size_t);
        if (!data && len) return false;
        if (out && len) memcpy(out + n, data, len);
        if (!add_size(n, len)) return false;
        break;
      }
      case SSH_FORMAT_MP_INT: {
        const unsigned char* mag = va_arg(ap, const unsigned char*);
        size_t len = va_arg(ap, size_t);
        if (!mag && len) return false;
        strip_zeros(mag, len);
        if (len > SSH_MP_INT_MAX_BYTES) return false;
        // A leading zero byte keeps a number with its top bit set from reading as negative: 80
        // goes out as length 2 and bytes 00 80. The number 0 goes out as length 0 with no bytes.
        size_t pad = (len > 0 && (mag[0] & 0x80)) ? 1 : 0;
        if (out) {
          ssh_put_uint32(out + n, static_cast<uint32_t>(len + pad));
          if (pad) out[n + 4] = 0;
          if (len) memcpy(out + n + 4 + pad, mag, len);
        }
        if (!add_size(n, 4 + pad + len)) return false;
        break;
      }
      case SSH_FORMAT_MP_INT_SSH1: {
        const unsigned char* mag = va_arg(ap, const unsigned char*);
        size_t len = va_arg(ap, size_t);
        if (!mag && len) return false;
        strip_zeros(mag, len);
        size_t bits = bit_length(mag, len);
        // The bit count has only 16 bits on the wire. The magnitude 01 00 is written as 00 09 01
        // 00.
        if (bits > 0xffff) return false;
        if (out) {
          out[n] = static_cast<unsigned char>(bits >> 8);
          out[n + 1] = static_cast<unsigned char>(bits);
          if (len) memcpy(out + n + 2, mag, len);
        }
        if (!add_size(n, 2 + len)) return false;
        break;
      }
      default:
        // The arguments of an unknown code cannot be skipped, as their types are not known, so the
        // whole list fails.
        return false;
    }
  }
}

// Measures an encode list without using up the caller's argument list.
bool measure(va_list ap, size_t* total) {
  // A list that a called function has walked cannot be walked again, so the measuring pass gets
  // its own copy.
  va_list copy;
  va_copy(copy, ap);
  bool ok = encode_pass(copy, nullptr, total);
  va_end(copy);
  return ok;
}

// One pass over a decode list.  With store false only checks and measures;
// with store true writes the outputs, trusting a checking pass that
// succeeded.  *consumed gets the number of input bytes the items took.
bool decode_pass(const unsigned char* data, size_t len, va_list ap, bool store,
                 size_t* consumed) {
  size_t pos = 0;
  for (;;) {
    int format = va_arg(ap, int);
    // Cannot wrap: each case checks its size against left before it advances pos, so pos never
    // passes len.
    size_t left = len - pos;
    const unsigned char* p = data + pos;
    switch (format) {
      case SSH_FORMAT_END:
        *consumed = pos;
        return true;
      case SSH_FORMAT_UINT32_STR:
      case SSH_FORMAT_UINT32_STR_NOCOPY: {
        void* out_data = va_arg(ap, void*);
        size_t* out_len = va_arg(ap, size_t*);
        if (left < 4) return false;
        size_t n = ssh_get_uint32(p);
        // Comparing with left - 4 avoids the sum 4 + n, which could wrap where size_t has 32 bits.
        // A prefix of 4 followed by 3 bytes fails here.
        if (n > left - 4) return false;
        if (store) {
          // The copying format hands the caller a heap array of its own; the other points into the
          // input and is valid only as long as that is. A null output skips the copy, but the
          // length is still reported.
          if (out_data && format == SSH_FORMAT_UINT32_STR)
            *static_cast<unsigned char**>(out_data) =
                static_cast<unsigned char*>(ssh_xmemdup(p + 4, n));
          else if (out_data)
            *static_cast<const unsigned char**>(out_data) = p + 4;
          if (out_len) *out_len = n;
        }
        pos += 4 + n;
        break;
      }
      case SSH_FORMAT_UINT32: {
        uint32_t* out = va_arg(ap, uint32_t*);
        if (left < 4) return false;
        if (store && out) *out = ssh_get_uint32(p);
        pos += 4;
        break;
      }
      case SSH_FORMAT_BOOLEAN: {
        int* out = va_arg(ap, int*);
        if (left < 1) return false;
        if (store && out) *out = p[0] != 0;
        pos += 1;
        break;
      }
      case SSH_FORMAT_UINT64: {
        uint64_t* out = va_arg(ap, uint64_t*);
        if (left < 8) return false;
        if (store && out) *out = ssh_get_uint64(p);
        pos += 8;
        break;
      }
      case SSH_FORMAT_CHAR: {
        unsigned int* out = va_arg(ap, unsigned int*);
        if (left < 1) return false;
        if (store && out) *out = p[0];
        pos += 1;
        break;
      }
      case SSH_FORMAT_DATA: {
        // Here the caller passes the array itself and the size it expects, not a pointer to be
        // filled in. NULL skips n bytes.
        unsigned char* out = va_arg(ap, unsigned char*);
        size_t n = va_arg(ap, size_t);
        if (n > left) return false;
        if (store && out && n) memcpy(out, p, n);
        pos += n;
        break;
      }
      case SSH_FORMAT_REST: {
        const unsigned char** out = va_arg(ap, const unsigned char**);
        size_t* out_len = va_arg(ap, size_t*);
        if (store) {
          // Points into the input without copying. Items listed after this one find nothing left.
          if (out) *out = p;
          if (out_len) *out_len = left;
        }
        pos = len;
        break;
      }
      case SSH_FORMAT_MP_INT: {
        unsigned char** out = va_arg(ap, unsigned char**);
        size_t* out_len = va_arg(ap, size_t*);
        if (left < 4) return false;
        size_t n = ssh_get_uint32(p);
        // One byte above the limit is let through for a possible sign byte; the limit is tested
        // again once that byte is dropped.
        if (n > left - 4 || n > SSH_MP_INT_MAX_BYTES + 1) return false;
        const unsigned char* mag = p + 4;
        size_t mag_len = n;
        if (n > 0) {
          if (mag[0] & 0x80) return false;  // negative
          if (mag[0] == 0) {
            // One zero byte is allowed only to keep the sign bit clear.
            if (n == 1 || !(mag[1] & 0x80)) return false;
            ++mag;
            --mag_len;
          }
          if (mag_len > SSH_MP_INT_MAX_BYTES) return false;
        }
        if (store) {
          if (out) *out = static_cast<unsigned char*>(ssh_xmemdup(mag, mag_len));
          if (out_len) *out_len = mag_len;
        }
        pos += 4 + n;
        break;
      }
      case SSH_FORMAT_MP_INT_SSH1: {
        unsigned char** out = va_arg(ap, unsigned char**);
        size_t* out_len = va_arg(ap, size_t*);
        if (left < 2) return false;
        size_t bits = (static_cast<size_t>(p[0]) << 8) | p[1];
        // A count of 9 bits means (9 + 7) / 8 = 2 bytes.
        size_t n = (bits + 7) / 8;
        if (n > left - 2) return false;
        const unsigned char* mag = p + 2;
        size_t mag_len = n;
        strip_zeros(mag, mag_len);
        if (store) {
          if (out) *out = static_cast<unsigned char*>(ssh_xmemdup(mag, mag_len));
          if (out_len) *out_len = mag_len;
        }
        // Advances by the size on the wire, not by mag_len, which is smaller when leading zeros
        // were stripped.
        pos += 2 + n;
        break;
      }
      default:
        return false;
    }
  }
}

// Checks, then stores.  With exact set, input left after the last item is
// a failure.
bool decode_checked(const unsigned char* data, size_t len, va_list ap, bool exact,
                    size_t* consumed) {
  if (!data && len) return false;
  va_list check;
  va_copy(check, ap);
  bool ok = decode_pass(data, len, check, false, consumed);
  va_end(check);
  // Leftover input is judged before the storing pass, so a failure has allocated nothing and left
  // the caller's outputs untouched.
  if (!ok || (exact && *consumed != len)) return false;
  return decode_pass(data, len, ap, true, consumed);
}

}  // namespace

extern "C" {

uint32_t ssh_get_uint32(const unsigned char* p) {
  // The casts matter: a top byte of 0x80 or more shifted by 24 as a signed int would overflow.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void ssh_put_uint32(unsigned char* p, uint32_t value) {
  p[0] = static_cast<unsigned char>(value >> 24);
  p[1] = static_cast<unsigned char>(value >> 16);
  p[2] = static_cast<unsigned char>(value >> 8);
  p[3] = static_cast<unsigned char>(value);
}

uint64_t ssh_get_uint64(const unsigned char* p) {
  return (static_cast<uint64_t>(ssh_get_uint32(p)) << 32) | ssh_get_uint32(p + 4);
}

void ssh_put_uint64(unsigned char* p, uint64_t value) {
  ssh_put_uint32(p, static_cast<uint32_t>(value >> 32));
  ssh_put_uint32(p + 4, static_cast<uint32_t>(value));
}

// Returns 0 both on failure and for a list that encodes to nothing. Data arguments must not point
// into this buffer, since making room can move its bytes after they were measured.
size_t ssh_encode_buffer_va(SshBuffer buffer, va_list ap) {
  size_t total;
  bool ok = measure(ap, &total);
  unsigned char* space;
  if (!ok || total == 0 || ssh_buffer_append_space(buffer, &space, total) != SSH_BUFFER_OK)
    return 0;
  encode_pass(ap, space, &total);
  return total;
}

size_t ssh_encode_buffer(SshBuffer buffer, ...) {
  va_list ap;
  va_start(ap, buffer);
  size_t n = ssh_encode_buffer_va(buffer, ap);
  va_end(ap);
  return n;
}

size_t ssh_encode_array_va(unsigned char* out, size_t out_len, va_list ap) {
  size_t total;
  bool ok = measure(ap, &total);
  // A result of 0 does not tell a list without bytes from one that failed or did not fit.
  if (!ok || total > out_len || !out) return 0;
  encode_pass(ap, out, &total);
  return total;
}

size_t ssh_encode_array(unsigned char* out, size_t out_len, ...) {
  va_list ap;
  va_start(ap, out_len);
  size_t n = ssh_encode_array_va(out, out_len, ap);
  va_end(ap);
  return n;
}

size_t ssh_encode_array_alloc_va(unsigned char** out, va_list ap) {
  size_t total;
  bool ok = measure(ap, &total);
  *out = nullptr;
  // Refuses the one total for which adding the final NUL would wrap to 0. An empty list also
  // returns 0 but leaves *out pointing to an array, while a failure leaves it NULL.
  if (!ok || total == SIZE_MAX) return 0;
  unsigned char* array = static_cast<unsigned char*>(ssh_xmalloc(total + 1));
  encode_pass(ap, array, &total);
  array[total] = 0;
  *out = array;
  return total;
}

size_t ssh_encode_array_alloc(unsigned char** out, ...) {
  va_list ap;
  va_start(ap, out);
  size_t n = ssh_encode_array_alloc_va(out, ap);
  va_end(ap);
  return n;
}

size_t ssh_decode_array_va(const unsigned char* data, size_t len, va_list ap) {
  size_t consumed = 0;
  // Also 0 when the items succeeded without taking input, such as a rest item on empty data; its
  // outputs are stored all the same.
  return decode_checked(data, len, ap, false, &consumed) ? consumed : 0;
}

size_t ssh_decode_array(const unsigned char* data, size_t len, ...) {
  va_list ap;
  va_start(ap, len);
  size_t n = ssh_decode_array_va(data, len, ap);
  va_end(ap);
  return n;
}

int ssh_decode_array_exact_va(const unsigned char* data, size_t len, va_list ap) {
  size_t consumed = 0;
  // Reports success apart from the size, so empty input with a matching list gives 1.
  return decode_checked(data, len, ap, true, &consumed) ? 1 : 0;
}

int ssh_decode_array_exact(const unsigned char* data, size_t len, ...) {
  va_list ap;
  va_start(ap, len);
  int ok = ssh_decode_array_exact_va(data, len, ap);
  va_end(ap);
  return ok;
}

size_t ssh_decode_buffer_va(SshBuffer buffer, va_list ap) {
  size_t n = ssh_decode_array_va(ssh_buffer_ptr(buffer), ssh_buffer_len(buffer), ap);
  // Consuming only moves offsets, so outputs that point into the buffer stay readable until it is
  // next appended to, cleared or released. On failure nothing is consumed, and the same bytes can
  // be decoded again once more have arrived.
  if (n) ssh_buffer_consume(buffer, n);
  return n;
}

size_t ssh_decode_buffer(SshBuffer buffer, ...) {
  va_list ap;
  va_start(ap, buffer);
  size_t n = ssh_decode_buffer_va(buffer, ap);
  va_end(ap);
  return n;
}

}  // extern "C"
