// Fuzz target for the SSH2 binary packet decoder.  The first byte picks a
// direction setup (bits 0-1: no keys, a block cipher with a MAC, zlib in
// the clear, a stream cipher with zlib) and what the rest is (bit 2):
// - clear: the bytes as they come off the wire, fed to the decoder in two
//   parts;
// - set: plaintext packets (packet_length, padding_length, payload,
//   padding, each cut by its own packet_length), which are MACed and
//   encrypted with the setup's keys as a peer would, so that the decoder
//   gets past the MAC to the padding, decompression and payload.  Every
//   MAC is right, so the decoder must never report a bad one, and a
//   payload it returns from a setup without compression must be the one
//   that was sealed.
// Every payload that decodes is encoded again by a twin setup and must
// decode to the same bytes.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcipher.h"
#include "qsh32/crypto/sshmac.h"
#include "qsh32/ssh2/sshtranspacket.h"
#include "qsh32/util/sshbuffer.h"
#include "qsh32/util/sshencode.h"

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

// The sending side of a setup, done by hand: MAC over the sequence number
// and the plaintext packet, then encryption of the packet.
class Sealer {
 public:
  explicit Sealer(const Setup& s) {
    if (!s.cipher) return;
    ssh_cipher_allocate(s.cipher, kKey, 16, true, &cipher_);
    if (ssh_cipher_get_iv_length(s.cipher) > 0) ssh_cipher_set_iv(cipher_, kKey);
    size_t b = ssh_cipher_get_block_length(s.cipher);
    block_ = b > 8 ? b : 8;
    if (strcmp(s.mac, "none") != 0) ssh_mac_allocate(s.mac, kKey, 20, &mac_);
  }
  ~Sealer() {
    if (cipher_) ssh_cipher_free(cipher_);
    if (mac_) ssh_mac_free(mac_);
  }
  Sealer(const Sealer&) = delete;
  Sealer& operator=(const Sealer&) = delete;

  size_t block() const { return block_; }

  // Appends one packet (whole blocks) to wire.
  void Seal(std::string packet, uint32_t sequence, SshBuffer wire) {
    unsigned char* p = reinterpret_cast<unsigned char*>(&packet[0]);
    unsigned char tag[64];
    size_t tag_len = 0;
    if (mac_) {
      unsigned char seq[4];
      ssh_put_uint32(seq, sequence);
      ssh_mac_start(mac_);
      ssh_mac_update(mac_, seq, 4);
      ssh_mac_update(mac_, p, packet.size());
      ssh_mac_final(mac_, tag);
      tag_len = ssh_mac_length(mac_);
    }
    if (cipher_) ssh_cipher_transform(cipher_, p, p, packet.size());
    ssh_buffer_append(wire, p, packet.size());
    ssh_buffer_append(wire, tag, tag_len);
  }

 private:
  SshCipher cipher_ = nullptr;
  SshMac mac_ = nullptr;
  size_t block_ = 8;
};

// Cuts data into plaintext packets by their packet_length fields, fills
// each with zeros to whole blocks and seals it; expected gets each
// packet's payload as its fields describe it (empty when they describe
// none).
void SealAll(const Setup& s, const uint8_t* data, size_t size, SshBuffer wire,
             std::vector<std::string>* expected) {
  Sealer sealer(s);
  uint32_t sequence = 0;
  for (size_t pos = 0; size - pos >= 5; sequence++) {
    size_t packet_length = ssh_get_uint32(data + pos);
    size_t n = size - pos - 4 < packet_length ? size - pos : 4 + packet_length;
    std::string packet(reinterpret_cast<const char*>(data + pos), n);
    packet.resize((n + sealer.block() - 1) / sealer.block() * sealer.block(), '\0');
    size_t padding = data[pos + 4];
    expected->push_back(padding + 1 < packet_length && packet.size() == 4 + packet_length
                            ? packet.substr(5, packet_length - 1 - padding)
                            : std::string());
    sealer.Seal(packet, sequence, wire);
    pos += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Setup& setup = kSetups[data[0] & 3];
  const bool sealed = (data[0] & 4) != 0;
  data++;
  size--;
  SshTransPacketCodec codec = ssh_transpacket_create(nullptr);
  Key(codec, false, setup);
  SshBuffer in = ssh_xbuffer_allocate();
  SshBuffer payload = ssh_xbuffer_allocate();
  std::vector<std::string> expected;
  size_t first = size / 2;
  if (sealed) {
    SealAll(setup, data, size, in, &expected);
    first = ssh_buffer_len(in);
  } else {
    // The input arrives in two parts, as a socket may deliver it.
    ssh_buffer_append(in, data, first);
  }
  bool more = !sealed;
  const bool compressed = setup.compression && strcmp(setup.compression, "zlib") == 0;
  for (size_t index = 0;; index++) {
    SshTransPacketStatus st = ssh_transpacket_decode(codec, in, payload);
    if (sealed && st == SSH_TRANSPACKET_BAD_MAC) __builtin_trap();
    if (st == SSH_TRANSPACKET_OK) {
      std::string copy(reinterpret_cast<const char*>(ssh_buffer_ptr(payload)),
                       ssh_buffer_len(payload));
      if (sealed && !compressed && (index >= expected.size() || copy != expected[index]))
        __builtin_trap();
      // Compression may grow the largest payloads past what one packet
      // carries; the layers above never send more than 64 KiB at once.
      if (copy.size() <= 65536)
        CheckRoundTrip(setup, reinterpret_cast<const unsigned char*>(copy.data()), copy.size());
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
