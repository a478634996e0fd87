// Fuzz target for the SSH-1 message field decoders and the CRC attack
// detector.  The first byte gives the number of fields (0 to 8), the next
// bytes their kinds (byte, int, string, data of a given size, mp), the
// rest is the message.  Whatever decodes stays inside the message, is
// encoded again and must decode to the same values with nothing left; the
// detector's answer over the message's blocks must match the plain rule.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/ssh1/ssh1crcattack.h"
#include "qsh32/util/ssh1encode.h"

namespace {

enum Kind { kByte, kInt, kString, kData, kMp, kKinds };

struct Field {
  Kind kind = kByte;
  size_t data_len = 0;  // kData
  unsigned int byte = 0;
  uint32_t value = 0;
  std::string bytes;  // string, data or mp magnitude
};

bool Inside(const unsigned char* p, size_t n, const unsigned char* msg, size_t len) {
  return n == 0 || (p >= msg && p + n <= msg + len);
}

// Decodes the fields in order; false at the first failure.
bool DecodeAll(const unsigned char* msg, size_t len, std::vector<Field>* fields,
               size_t* decoded) {
  sshwire::Reader r(msg, len);
  *decoded = 0;
  for (Field& f : *fields) {
    size_t before = ssh1_decode_bytes_left(r);
    const unsigned char* p = nullptr;
    size_t n = 0;
    bool ok = false;
    switch (f.kind) {
      case kByte:
        ok = ssh1_decode_byte(r, &f.byte);
        if (ok && f.byte > 0xff) abort();
        break;
      case kInt:
        ok = ssh1_decode_int(r, &f.value);
        break;
      case kString:
        ok = ssh1_decode_string(r, &p, &n);
        break;
      case kData:
        n = f.data_len;
        ok = ssh1_decode_data(r, n, &p);
        break;
      case kMp:
        ok = ssh1_decode_mp(r, &p, &n);
        if (ok && n > 0 && p[0] == 0) abort();  // leading zeros are dropped
        break;
      case kKinds:
        abort();
    }
    if (!ok) {
      if (ssh1_decode_bytes_left(r) != 0 || ssh1_decode_done(r)) abort();
      return false;
    }
    if (ssh1_decode_bytes_left(r) >= before && f.kind != kData) abort();
    if (!Inside(p, n, msg, len)) abort();
    if (p) f.bytes.assign(reinterpret_cast<const char*>(p), n);
    ++*decoded;
  }
  if (ssh1_decode_done(r) != (ssh1_decode_bytes_left(r) == 0)) abort();
  return true;
}

bool EncodeAll(const std::vector<Field>& fields, size_t count, SshBuffer out) {
  for (size_t i = 0; i < count; ++i) {
    const Field& f = fields[i];
    const auto* p = reinterpret_cast<const unsigned char*>(f.bytes.data());
    bool ok = false;
    switch (f.kind) {
      case kByte: ok = ssh1_encode_byte(out, f.byte); break;
      case kInt: ok = ssh1_encode_int(out, f.value); break;
      case kString: ok = ssh1_encode_string(out, p, f.bytes.size()); break;
      case kData: ok = ssh1_encode_data(out, p, f.bytes.size()); break;
      case kMp: ok = ssh1_encode_mp(out, p, f.bytes.size()); break;
      case kKinds: break;
    }
    if (!ok) return false;
  }
  return true;
}

// The detector's rule written out plainly (see the detector's header).
bool Cancels(const unsigned char* s, const unsigned char* data, size_t blocks,
             const unsigned char* iv) {
  uint32_t c = 0;
  auto update = [&c](uint32_t b) {
    uint32_t v = b ^ c;
    unsigned char le[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                           static_cast<unsigned char>(v >> 16),
                           static_cast<unsigned char>(v >> 24)};
    c = crc32_buffer(le, 4);
  };
  if (iv && memcmp(s, iv, 8) == 0) {
    update(1);
    update(0);
  }
  for (size_t j = 0; j < blocks; ++j) {
    update(memcmp(s, data + 8 * j, 8) == 0 ? 1 : 0);
    update(0);
  }
  return c == 0;
}

int Model(const unsigned char* data, size_t blocks, const unsigned char* iv) {
  bool direct = blocks * 8 <= SSH1_CRC_ATTACK_DIRECT_MAX;
  for (size_t j = 0; j < blocks; ++j) {
    const unsigned char* b = data + 8 * j;
    if (iv && memcmp(b, iv, 8) == 0) {
      if (Cancels(b, data, blocks, iv)) return 1;
      if (direct) return 0;
      continue;
    }
    for (size_t k = 0; k < j; ++k) {
      if (memcmp(b, data + 8 * k, 8) == 0) {
        if (Cancels(b, data, blocks, iv)) return 1;
        break;
      }
    }
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t count = data[0] % 9;
  if (size < 1 + count) return 0;
  std::vector<Field> fields;
  for (size_t i = 0; i < count; ++i) {
    unsigned char k = data[1 + i];
    Field f;
    f.kind = static_cast<Kind>(k % kKinds);
    f.data_len = k / kKinds;
    fields.push_back(f);
  }
  const unsigned char* msg = data + 1 + count;
  size_t len = size - 1 - count;

  size_t decoded = 0;
  bool whole = DecodeAll(msg, len, &fields, &decoded);
  SshBufferStruct b;
  ssh_buffer_init(&b);
  // Values decoded once encode again (an mp of at most 65,535 bits).
  if (!EncodeAll(fields, decoded, &b)) abort();
  if (whole) {
    std::vector<Field> again = fields;
    size_t n = 0;
    if (!DecodeAll(ssh_buffer_ptr(&b), ssh_buffer_len(&b), &again, &n)) abort();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (again[i].byte != fields[i].byte || again[i].value != fields[i].value ||
          again[i].bytes != fields[i].bytes)
        abort();
    }
  }
  ssh_buffer_uninit(&b);

  // The detector, without and with the message's first block as the IV.
  size_t blocks = len / 8;
  if (blocks > 256) blocks = 256;  // the plain rule is quadratic
  Ssh1CrcDetector d;
  ssh1_crc_detector_init(&d);
  if (ssh1_crc_attack_detect(&d, msg, blocks * 8, nullptr) != Model(msg, blocks, nullptr))
    abort();
  if (blocks > 0 &&
      ssh1_crc_attack_detect(&d, msg + 8, blocks * 8 - 8, msg) != Model(msg + 8, blocks - 1, msg))
    abort();
  ssh1_crc_detector_free(&d);
  return 0;
}
