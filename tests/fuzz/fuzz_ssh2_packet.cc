// Fuzz target for the SSH2 binary packet decoder: the first byte picks a
// direction setup (no keys, a block cipher with a MAC, zlib in the clear,
// a stream cipher with zlib), the rest is fed to the decoder in two parts.
// Every payload that decodes is encoded again by a twin setup and must
// decode to the same bytes.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/ssh2/sshtranspacket.h"
#include "qsh32/util/sshbuffer.h"

namespace {

struct Setup {
  const char* cipher;
  const char* mac;
  const char* compression;
};

const Setup kSetups[] = {
    {nullptr, nullptr, nullptr},
    {"aes128-cbc", "hmac-sha1", "none"},
    {"none", "none", "zlib"},
    {"arcfour", "hmac-md5-96", "zlib"},
};

const unsigned char kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

void Key(SshTransPacketCodec codec, bool outgoing, const Setup& s) {
  if (!s.cipher) return;
  ssh_transpacket_set_keys(codec, outgoing, s.cipher, kKey, 16, kKey, 16, s.mac, kKey, 20,
                           s.compression, 6);
}

// Encodes payload with a fresh sender and decodes it with a fresh receiver.
void CheckRoundTrip(const Setup& s, const unsigned char* payload, size_t len) {
  SshTransPacketCodec sender = ssh_transpacket_create(nullptr);
  SshTransPacketCodec receiver = ssh_transpacket_create(nullptr);
  Key(sender, true, s);
  Key(receiver, false, s);
  SshBuffer wire = ssh_xbuffer_allocate();
  SshBuffer again = ssh_xbuffer_allocate();
  if (!ssh_transpacket_encode(sender, payload, len, wire)) __builtin_trap();
  if (ssh_transpacket_decode(receiver, wire, again) != SSH_TRANSPACKET_OK) __builtin_trap();
  if (ssh_buffer_len(again) != len || memcmp(ssh_buffer_ptr(again), payload, len) != 0)
    __builtin_trap();
  ssh_buffer_free(wire);
  ssh_buffer_free(again);
  ssh_transpacket_destroy(sender);
  ssh_transpacket_destroy(receiver);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Setup& setup = kSetups[data[0] % 4];
  data++;
  size--;
  SshTransPacketCodec codec = ssh_transpacket_create(nullptr);
  Key(codec, false, setup);
  SshBuffer in = ssh_xbuffer_allocate();
  SshBuffer payload = ssh_xbuffer_allocate();
  // The input arrives in two parts, as a socket may deliver it.
  size_t first = size / 2;
  ssh_buffer_append(in, data, first);
  bool more = true;
  for (;;) {
    SshTransPacketStatus st = ssh_transpacket_decode(codec, in, payload);
    if (st == SSH_TRANSPACKET_OK) {
      std::vector<unsigned char> copy(ssh_buffer_ptr(payload),
                                      ssh_buffer_ptr(payload) + ssh_buffer_len(payload));
      // Compression may grow the largest payloads past what one packet
      // carries; the layers above never send more than 64 KiB at once.
      if (copy.size() <= 65536) CheckRoundTrip(setup, copy.data(), copy.size());
      continue;
    }
    if (st != SSH_TRANSPACKET_NEED_MORE || !more) break;
    ssh_buffer_append(in, data + first, size - first);
    more = false;
  }
  ssh_buffer_free(in);
  ssh_buffer_free(payload);
  ssh_transpacket_destroy(codec);
  return 0;
}
