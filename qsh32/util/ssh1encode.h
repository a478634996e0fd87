// SSH protocol 1 message fields and the protocol's packet checksum.
//
//   SshBuffer msg = ssh_xbuffer_allocate();
//   if (!ssh1_encode_byte(msg, 4) || !ssh1_encode_string(msg, user, strlen(user)))
//     ... buffer full: nothing of the failed field was appended ...
//
//   sshwire::Reader r(data, len);     // the message after its type byte
//   const unsigned char* text;
//   size_t text_len;
//   if (!ssh1_decode_string(r, &text, &text_len) || ssh1_decode_bytes_left(r) != 0)
//     ... short, malformed or trailing input ...
//
// The fields: a byte; a 32-bit big-endian integer; a string (32-bit length,
// then the bytes); raw data of a size both sides know; a multi-precision
// integer (16-bit big-endian bit count, then (bits + 7) / 8 bytes of
// big-endian magnitude).  Encoders append to the caller's buffer and either
// append the whole field or nothing; decoders read through the library's
// checked reader, whose first failure is kept.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "qsh32/util/sshbuffer.h"
#include "qsh32/util/sshwire.h"

// The checksum of the SSH-1 binary packet: CRC-32 with the register
// started at all ones and the result inverted once more, i.e.
// crc32(0xFFFFFFFF, p, n) ^ 0xFFFFFFFF of zlib.  (zlib's own CRC-32 of the
// same bytes differs; it is not what the protocol sends.)  p may be NULL
// when n is 0.
uint32_t crc32_buffer(const unsigned char* p, size_t n);

// Encoders: true when the field was appended, false (buffer unchanged) when
// the buffer's maximum size would be passed or the value cannot be encoded.
bool ssh1_encode_byte(SshBuffer buffer, unsigned int value);  // the low 8 bits
bool ssh1_encode_int(SshBuffer buffer, uint32_t value);
bool ssh1_encode_string(SshBuffer buffer, const void* data, size_t len);
bool ssh1_encode_data(SshBuffer buffer, const void* data, size_t len);
// magnitude: big-endian, leading zeros ignored, len 0 is the number 0;
// numbers wider than 65,535 bits fail.
bool ssh1_encode_mp(SshBuffer buffer, const unsigned char* magnitude, size_t len);

// Decoders: false on short input or after an earlier failure on the same
// reader (outputs then unchanged).  Pointer outputs point into the
// reader's message and are not copied; every output may be null to skip.
bool ssh1_decode_byte(sshwire::Reader& r, unsigned int* value);
bool ssh1_decode_int(sshwire::Reader& r, uint32_t* value);
bool ssh1_decode_string(sshwire::Reader& r, const unsigned char** data, size_t* len);
bool ssh1_decode_string(sshwire::Reader& r, std::string* text);
// Exactly len bytes.
bool ssh1_decode_data(sshwire::Reader& r, size_t len, const unsigned char** data);
// The magnitude without leading zeros (len 0 for the number 0).
bool ssh1_decode_mp(sshwire::Reader& r, const unsigned char** magnitude, size_t* len);

// Bytes not yet read (0 after a failure); a message whose handler read all
// its fields must have none left.
size_t ssh1_decode_bytes_left(const sshwire::Reader& r);
// True when every read succeeded and nothing is left.
bool ssh1_decode_done(const sshwire::Reader& r);
