// SSH wire encoding: values are written and read as a list of
// (format code, arguments...) items ending with SSH_FORMAT_END.
//
//   ssh_encode_buffer(buf, SSH_FORMAT_CHAR, (unsigned int)50,
//                     SSH_FORMAT_UINT32_STR, name, strlen(name),
//                     SSH_FORMAT_BOOLEAN, 1, SSH_FORMAT_END);
//   if (ssh_decode_array(data, len, SSH_FORMAT_UINT32, &count,
//                        SSH_FORMAT_UINT32_STR, &blob, &blob_len,
//                        SSH_FORMAT_END) == 0) ... bad packet ...
//
// Every read checks the remaining length; a decode either succeeds as a
// whole or changes none of its outputs and allocates nothing.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "qsh32/util/sshbuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

// Format codes and the arguments each takes.  The types must be passed
// exactly as listed (the calls are variadic): lengths are size_t, 64-bit
// values uint64_t.  In a decode every output pointer may be NULL to skip
// the value.
typedef enum {
  // String: 32-bit big-endian length, then the bytes.
  //   encode: const unsigned char* data, size_t len  (data NULL when len 0)
  //   decode: unsigned char** data, size_t* len -> a heap copy with a NUL
  //           after the bytes, freed with ssh_xfree (wipe it first when it
  //           holds a secret)
  SSH_FORMAT_UINT32_STR = 0,
  // String, not copied.
  //   encode: as SSH_FORMAT_UINT32_STR
  //   decode: const unsigned char** data, size_t* len -> points into the
  //           input (no NUL after it)
  SSH_FORMAT_UINT32_STR_NOCOPY = 1,
  // 32-bit big-endian unsigned.
  //   encode: uint32_t value     decode: uint32_t* value
  SSH_FORMAT_UINT32 = 2,
  // Boolean byte: encodes 1 for any non-zero value; decodes any non-zero
  // byte as 1.
  //   encode: int value          decode: int* value
  SSH_FORMAT_BOOLEAN = 3,
  // 64-bit big-endian unsigned.
  //   encode: uint64_t value     decode: uint64_t* value
  SSH_FORMAT_UINT64 = 4,
  // One byte (a message type, a flag).
  //   encode: unsigned int value (the low 8 bits)
  //   decode: unsigned int* value
  SSH_FORMAT_CHAR = 5,
  // Raw bytes of a length the caller knows, without a length field.
  //   encode: const unsigned char* data, size_t len
  //   decode: unsigned char* out, size_t len -> copies exactly len bytes
  //           into the caller's out (NULL skips them)
  SSH_FORMAT_DATA = 6,
  // Multiple-precision integer of SSH2 (a string holding a two's-complement
  // big-endian number).  Only non-negative numbers are handled; the value
  // is given and returned as its unsigned big-endian magnitude.
  //   encode: const unsigned char* magnitude, size_t len (leading zero
  //           bytes are ignored; len 0 is the number 0)
  //   decode: unsigned char** magnitude, size_t* len -> heap copy without
  //           leading zeros (len 0 for the number 0; the pointer is then
  //           still a valid allocation), freed with ssh_xfree.
  //           Negative numbers, needless leading zero bytes and numbers
  //           longer than SSH_MP_INT_MAX_BYTES are refused.
  SSH_FORMAT_MP_INT = 7,
  // Multiple-precision integer of SSH protocol 1: 16-bit big-endian bit
  // count, then (bits + 7) / 8 bytes.  Arguments as SSH_FORMAT_MP_INT;
  // encoding a number wider than 65535 bits fails.
  SSH_FORMAT_MP_INT_SSH1 = 8,
  // All remaining bytes (a raw tail such as the constraints of an agent
  // request), without a length field.
  //   encode: const unsigned char* data, size_t len
  //   decode: const unsigned char** data, size_t* len -> points into the
  //           input; may be empty
  SSH_FORMAT_REST = 9,
  // Ends every list.
  SSH_FORMAT_END = 0x0d0e0a0d
} SshEncodingFormat;

// Largest SSH2 multiple-precision integer accepted (16384 bits).
#define SSH_MP_INT_MAX_BYTES 2048

// Appends the encoded items to buffer.  Returns the number of bytes
// appended, or 0 when the buffer's maximum size would be exceeded, a value
// cannot be encoded, or the list is malformed; the buffer then stays as it
// was.  The arguments must not point into the buffer itself.
size_t ssh_encode_buffer(SshBuffer buffer, ...);
size_t ssh_encode_buffer_va(SshBuffer buffer, va_list ap);

// Encodes into the caller's array of out_len bytes.  Returns the encoded
// length, or 0 when it does not fit (or on the failures above).
size_t ssh_encode_array(unsigned char* out, size_t out_len, ...);
size_t ssh_encode_array_va(unsigned char* out, size_t out_len, va_list ap);

// Encodes into a new heap array (*out, freed with ssh_xfree; a NUL follows
// the bytes).  Returns the length; on failure 0 with *out NULL.
size_t ssh_encode_array_alloc(unsigned char** out, ...);
size_t ssh_encode_array_alloc_va(unsigned char** out, va_list ap);

// Decodes the items from the front of data.  Returns the number of bytes
// consumed, or 0 when the input is too short or malformed (outputs then
// unchanged, nothing allocated).  Bytes after the last item are allowed:
// compare the result with len, or use ssh_decode_array_exact.
size_t ssh_decode_array(const unsigned char* data, size_t len, ...);
size_t ssh_decode_array_va(const unsigned char* data, size_t len, va_list ap);

// As ssh_decode_array, but nothing may follow the last item.  Returns 1
// when the items took exactly the whole input, else 0 (outputs unchanged).
int ssh_decode_array_exact(const unsigned char* data, size_t len, ...);
int ssh_decode_array_exact_va(const unsigned char* data, size_t len, va_list ap);

// Decodes from the front of the buffer and, on success, consumes the bytes
// decoded.  SSH_FORMAT_UINT32_STR_NOCOPY and SSH_FORMAT_REST outputs point
// into the buffer and stay valid until the buffer next changes (the
// consumed bytes are not overwritten by the consume itself).  Returns the
// number of bytes consumed, 0 on failure (buffer unchanged).
size_t ssh_decode_buffer(SshBuffer buffer, ...);
size_t ssh_decode_buffer_va(SshBuffer buffer, va_list ap);

// Single big-endian numbers at a pointer the caller has checked.
uint32_t ssh_get_uint32(const unsigned char* p);
void ssh_put_uint32(unsigned char* p, uint32_t value);
uint64_t ssh_get_uint64(const unsigned char* p);
void ssh_put_uint64(unsigned char* p, uint64_t value);

#ifdef __cplusplus
}
#endif
