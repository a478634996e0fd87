// SSH-1 fields over the library's checked reader and writer, and the
// SSH-1 packet checksum.

#include "qsh32/util/ssh1encode.h"

#include <zlib.h>

uint32_t crc32_buffer(const unsigned char* p, size_t n) {
  // zlib inverts the register on entry and on exit; starting from
  // 0xFFFFFFFF and inverting the result gives a register that starts at
  // zero and a result that is not inverted, as the SSH-1 packet wants.
  uLong crc = 0xFFFFFFFFul;
  static constexpr size_t kStep = 1u << 30;  // zlib counts in uInt
  while (n > 0) {
    size_t step = n < kStep ? n : kStep;
    crc = crc32(crc, p, static_cast<uInt>(step));
    p += step;
    n -= step;
  }
  return static_cast<uint32_t>(crc ^ 0xFFFFFFFFul);
}

namespace {

// Appends one field through a writer on the caller's buffer; the writer
// takes back a partly appended field.
template <typename Fill>
bool Append(SshBuffer buffer, Fill fill) {
  if (!buffer) return false;
  sshwire::Writer w(buffer);
  fill(w);
  return w.End();
}

}  // namespace

bool ssh1_encode_byte(SshBuffer buffer, unsigned int value) {
  return Append(buffer, [&](sshwire::Writer& w) { w.Byte(value & 0xffu); });
}

bool ssh1_encode_int(SshBuffer buffer, uint32_t value) {
  return Append(buffer, [&](sshwire::Writer& w) { w.Uint32(value); });
}

bool ssh1_encode_string(SshBuffer buffer, const void* data, size_t len) {
  if (!data && len) return false;
  return Append(buffer, [&](sshwire::Writer& w) { w.String(data, len); });
}

bool ssh1_encode_data(SshBuffer buffer, const void* data, size_t len) {
  if (!data && len) return false;
  return Append(buffer, [&](sshwire::Writer& w) { w.Raw(data, len); });
}

bool ssh1_encode_mp(SshBuffer buffer, const unsigned char* magnitude, size_t len) {
  if (!magnitude && len) return false;
  return Append(buffer, [&](sshwire::Writer& w) { w.MpIntSsh1(magnitude, len); });
}

bool ssh1_decode_byte(sshwire::Reader& r, unsigned int* value) { return r.Byte(value); }

bool ssh1_decode_int(sshwire::Reader& r, uint32_t* value) { return r.Uint32(value); }

bool ssh1_decode_string(sshwire::Reader& r, const unsigned char** data, size_t* len) {
  const unsigned char* p;
  size_t n;
  if (!r.View(&p, &n)) return false;
  if (data) *data = p;
  if (len) *len = n;
  return true;
}

bool ssh1_decode_string(sshwire::Reader& r, std::string* text) { return r.String(text); }

bool ssh1_decode_data(sshwire::Reader& r, size_t len, const unsigned char** data) {
  const unsigned char* p;
  if (!r.Bytes(len, &p)) return false;
  if (data) *data = p;
  return true;
}

bool ssh1_decode_mp(sshwire::Reader& r, const unsigned char** magnitude, size_t* len) {
  const unsigned char* p;
  size_t n;
  if (!r.MpIntSsh1(&p, &n)) return false;
  if (magnitude) *magnitude = p;
  if (len) *len = n;
  return true;
}

size_t ssh1_decode_bytes_left(const sshwire::Reader& r) { return r.remaining(); }

bool ssh1_decode_done(const sshwire::Reader& r) { return r.AtEnd(); }
