// The SSH2 binary packet protocol: packet_length, padding_length, payload,
// random padding and MAC, encrypted per direction, with zlib compression
// kept across packets and flushed at the end of each.
#include "qsh32/ssh2/sshtranspacket.h"

#include <cstring>

#include "qsh32/core/sshdebug.h"
#include "qsh32/crypto/sshcipher.h"
#include "qsh32/crypto/sshmac.h"
#include "qsh32/util/sshencode.h"
#include "qsh32/util/sshrand.h"
#include "qsh32/util/sshzlib.h"

// Turns payloads into encrypted SSH2 packets and back, with separate state for each direction. A
// packet going out is compressed, padded, MACed in the clear and then encrypted in place. A packet
// coming in is decrypted in two steps, its length first and the rest later, and its MAC is checked
// before its padding or compressed data is used. Ciphers, zlib streams and sequence numbers carry
// over from packet to packet, so packets must pass through in the order of the wire. New keys
// replace one direction's contexts but keep its sequence number.
#define SSH_DEBUG_MODULE "Ssh2TransportPacket"

namespace {

// The protocol asks for at least four padding bytes; encoding adds a block to reach that and
// decoding refuses less.
constexpr size_t kMinPadding = 4;
constexpr size_t kMaxMacLength = 64;

// Owns its handles but has no destructor, so copying it shares them and just one of the copies may
// be cleared.
struct Direction {
  SshCipher cipher = nullptr;     // NULL: no encryption
  size_t block = 8;               // padding and framing unit
  SshMac mac = nullptr;           // NULL: no MAC
  size_t mac_len = 0;
  SshZlib zlib = nullptr;         // NULL: no compression
  // Goes into the MAC but is not sent, so both ends must count alike; it wraps to 0 after 2^32
  // packets.
  uint32_t sequence = 0;
};

// Leaves the sequence number alone, because that outlives the keys.
void ClearDirection(Direction* d) {
  if (d->cipher) ssh_cipher_free(d->cipher);
  if (d->mac) ssh_mac_free(d->mac);
  ssh_zlib_free(d->zlib);
  d->cipher = nullptr;
  d->mac = nullptr;
  d->zlib = nullptr;
  d->mac_len = 0;
  d->block = 8;
}

}  // namespace

struct SshTransPacketCodecRec {
  Direction in, out;
  SshTransportStatisticsStruct* statistics;
  // The packet being received: its first block is decrypted once its
  // bytes are there, the rest when all of it has arrived.
  SshBufferStruct packet;
  // Set while a packet is partly taken; it keeps a repeated call from decrypting the first block
  // again with a cipher that has already moved on.
  bool have_first_block;
  size_t packet_total;           // 4 + packet_length
  SshBufferStruct scratch;       // compression output
};

namespace {

// Adds to one counter of the statistics, when they are kept.
void Count(SshTransPacketCodec c, size_t SshTransportStatisticsStruct::*field, size_t amount) {
  if (c->statistics) c->statistics->*field += amount;
}

// Runs the direction's zlib stream over data into c->scratch (which it
// replaces).  false on a zlib error or when the result would pass limit.
bool Zlib(SshTransPacketCodec c, SshZlib z, const unsigned char* data, size_t len,
          size_t limit) {
  ssh_buffer_clear(&c->scratch);
  return ssh_zlib_transform(z, data, len, limit, &c->scratch) == SSH_ZLIB_OK;
}

}  // namespace

SshTransPacketCodec ssh_transpacket_create(SshTransportStatisticsStruct* statistics) {
  // The parentheses zero the members without initializers, so have_first_block starts out false.
  SshTransPacketCodec c = new SshTransPacketCodecRec();
  c->statistics = statistics;
  ssh_buffer_init(&c->packet);
  ssh_buffer_init(&c->scratch);
  return c;
}

void ssh_transpacket_destroy(SshTransPacketCodec codec) {
  if (!codec) return;
  ClearDirection(&codec->in);
  ClearDirection(&codec->out);
  ssh_buffer_uninit(&codec->packet);
  ssh_buffer_uninit(&codec->scratch);
  delete codec;
}

// Everything is built in a local Direction and swapped in at the end, so a failure halfway leaves
// the running keys in place.
bool ssh_transpacket_set_keys(SshTransPacketCodec codec, bool outgoing, const char* cipher,
                              const unsigned char* key, size_t key_len,
                              const unsigned char* iv, size_t iv_len, const char* mac,
                              const unsigned char* mac_key, size_t mac_key_len,
                              const char* compression, int level) {
  Direction d;
  bool zlib = strcmp(compression, "zlib") == 0;
  if (!zlib && strcmp(compression, "none") != 0) return false;
  if (ssh_cipher_allocate(cipher, key, key_len, !!outgoing, &d.cipher) != SSH_CRYPTO_OK)
    return false;
  size_t want_iv = ssh_cipher_get_iv_length(cipher);
  // An IV longer than the cipher needs is accepted; a shorter one fails before it is read.
  if (want_iv > 0 && (iv_len < want_iv || ssh_cipher_set_iv(d.cipher, iv) != SSH_CRYPTO_OK)) {
    ssh_cipher_free(d.cipher);
    return false;
  }
  size_t block = ssh_cipher_get_block_length(cipher);
  // Framing uses at least 8 bytes: a 16-byte block cipher gives 16, a cipher with a smaller block
  // still gives 8.
  d.block = block > 8 ? block : 8;
  if (strcmp(mac, "none") != 0) {
    if (ssh_mac_allocate(mac, mac_key, mac_key_len, &d.mac) != SSH_CRYPTO_OK ||
        ssh_mac_length(d.mac) > kMaxMacLength) {
      // The handle may be set here, when the MAC was allocated but turned out too long.
      if (d.mac) ssh_mac_free(d.mac);
      ssh_cipher_free(d.cipher);
      return false;
    }
    d.mac_len = ssh_mac_length(d.mac);
  }
  if (zlib) {
    d.zlib = ssh_zlib_allocate(outgoing ? SSH_ZLIB_COMPRESS : SSH_ZLIB_DECOMPRESS, level);
    if (!d.zlib) {
      ClearDirection(&d);
      return false;
    }
  }
  Direction* target = outgoing ? &codec->out : &codec->in;
  d.sequence = target->sequence;  // sequence numbers run on across key changes
  ClearDirection(target);
  *target = d;
  return true;
}

bool ssh_transpacket_encode(SshTransPacketCodec c, const unsigned char* payload, size_t len,
                            SshBuffer out) {
  if (len == 0 || len > SSH_TRANSPACKET_MAX_PAYLOAD) return false;
  Direction* d = &c->out;
  const unsigned char* body = payload;
  size_t body_len = len;
  if (d->zlib) {
    // Compressed data of an incompressible payload grows only a little.
    if (!Zlib(c, d->zlib, payload, len, SSH_TRANSPACKET_MAX_PACKET_LENGTH - 512))
      return false;
    body = ssh_buffer_ptr(&c->scratch);
    body_len = ssh_buffer_len(&c->scratch);
  }
  // The whole packet without its MAC must be a multiple of the block. With block 8 and a 10-byte
  // body, 15 % 8 is 7 and padding starts as 1; that is under 4, so it becomes 9, packet_length 20
  // and the total 24.
  size_t padding = d->block - (5 + body_len) % d->block;
  if (padding < kMinPadding) padding += d->block;
  size_t packet_length = 1 + body_len + padding;
  unsigned char* p;
  if (ssh_buffer_append_space(out, &p, 4 + packet_length + d->mac_len) != SSH_BUFFER_OK)
    return false;
  ssh_put_uint32(p, static_cast<uint32_t>(packet_length));
  p[4] = static_cast<unsigned char>(padding);
  memcpy(p + 5, body, body_len);
  ssh_random_get_bytes(p + 5 + body_len, padding);
  // The MAC covers the sequence number and the unencrypted packet, so it must be computed before
  // the cipher overwrites that packet.
  if (d->mac) {
    unsigned char seq[4];
    ssh_put_uint32(seq, d->sequence);
    ssh_mac_start(d->mac);
    ssh_mac_update(d->mac, seq, 4);
    ssh_mac_update(d->mac, p, 4 + packet_length);
    ssh_mac_final(d->mac, p + 4 + packet_length);
  }
  // The length field is encrypted too, while the MAC behind it goes out as it is.
  if (d->cipher) ssh_cipher_transform(d->cipher, p, p, 4 + packet_length);
  d->sequence++;
  Count(c, &SshTransportStatisticsStruct::outgoing_packets, 1);
  Count(c, &SshTransportStatisticsStruct::uncompressed_outgoing_bytes, len);
  Count(c, &SshTransportStatisticsStruct::compressed_outgoing_bytes, body_len);
  if (d->zlib) ssh_buffer_clear(&c->scratch);
  return true;
}

// Can be called again after NEED_MORE: the first block stays in c->packet and packet_total
// remembers how much is still due.
SshTransPacketStatus ssh_transpacket_decode(SshTransPacketCodec c, SshBuffer in,
                                            SshBuffer payload) {
  Direction* d = &c->in;
  if (!c->have_first_block) {
    if (ssh_buffer_len(in) < d->block) return SSH_TRANSPACKET_NEED_MORE;
    ssh_buffer_clear(&c->packet);
    unsigned char* p;
    if (ssh_buffer_append_space(&c->packet, &p, d->block) != SSH_BUFFER_OK)
      return SSH_TRANSPACKET_BAD_LENGTH;
    if (d->cipher)
      ssh_cipher_transform(d->cipher, p, ssh_buffer_ptr(in), d->block);
    else
      memcpy(p, ssh_buffer_ptr(in), d->block);
    ssh_buffer_consume(in, d->block);
    size_t packet_length = ssh_get_uint32(p);
    size_t total = 4 + packet_length;
    // Total must be a multiple of the block and at least 16, so it covers the first block and the
    // subtraction below cannot wrap. With block 16, a packet_length of 28 gives 32 and passes; 30
    // gives 34 and fails.
    if (packet_length > SSH_TRANSPACKET_MAX_PACKET_LENGTH || total < 16 ||
        total % d->block != 0) {
      SSH_DEBUG(2, ("bad packet length %zu (block %zu)", packet_length, d->block));
      return SSH_TRANSPACKET_BAD_LENGTH;
    }
    c->packet_total = total;
    c->have_first_block = true;
  }
  size_t rest = c->packet_total - d->block;
  // Waits for the MAC as well, so that the rest is decrypted once and checked at once.
  if (ssh_buffer_len(in) < rest + d->mac_len) return SSH_TRANSPACKET_NEED_MORE;
  unsigned char* p;
  if (ssh_buffer_append_space(&c->packet, &p, rest) != SSH_BUFFER_OK)
    return SSH_TRANSPACKET_BAD_LENGTH;
  if (d->cipher)
    ssh_cipher_transform(d->cipher, p, ssh_buffer_ptr(in), rest);
  else
    memcpy(p, ssh_buffer_ptr(in), rest);
  // Taken after the append, which may have moved the buffer's storage.
  const unsigned char* packet = ssh_buffer_ptr(&c->packet);
  if (d->mac) {
    unsigned char seq[4];
    ssh_put_uint32(seq, d->sequence);
    ssh_mac_start(d->mac);
    ssh_mac_update(d->mac, seq, 4);
    ssh_mac_update(d->mac, packet, c->packet_total);
    if (!ssh_mac_verify(d->mac, ssh_buffer_ptr(in) + rest, d->mac_len)) {
      SSH_DEBUG(2, ("MAC mismatch on packet %lu", static_cast<unsigned long>(d->sequence)));
      return SSH_TRANSPACKET_BAD_MAC;
    }
  }
  ssh_buffer_consume(in, rest + d->mac_len);
  c->have_first_block = false;
  size_t padding = packet[4];
  // At least one payload byte must remain, and callers read that byte as the message number. In a
  // packet of 16 bytes in total, padding 10 leaves one byte and padding 11 is refused.
  if (padding < kMinPadding || padding + 1 >= c->packet_total - 4) {
    SSH_DEBUG(2, ("bad padding length %zu in a packet of %zu", padding, c->packet_total - 4));
    return SSH_TRANSPACKET_BAD_PADDING;
  }
  const unsigned char* body = packet + 5;
  size_t body_len = c->packet_total - 5 - padding;
  Count(c, &SshTransportStatisticsStruct::incoming_packets, 1);
  Count(c, &SshTransportStatisticsStruct::compressed_incoming_bytes, body_len);
  // From here the counter names the next packet, hence the minus one when this packet is reported.
  d->sequence++;
  ssh_buffer_clear(payload);
  if (!d->zlib) {
    // The decrypted packet itself becomes the payload, cut to its body:
    // no copy, and the caller's clear wipes it once.  The payload's old
    // storage, wiped by that clear, takes the next packet.
    if (body_len > ssh_buffer_get_max_size(payload)) return SSH_TRANSPACKET_BAD_LENGTH;
    ssh_buffer_swap(&c->packet, payload);
    ssh_buffer_consume(payload, 5);
    ssh_buffer_consume_end(payload, padding);
    Count(c, &SshTransportStatisticsStruct::uncompressed_incoming_bytes, body_len);
    return SSH_TRANSPACKET_OK;
  }
  // The limit bounds what a small compressed packet can expand to; an empty result is refused
  // because it has no message number.
  if (!Zlib(c, d->zlib, body, body_len, SSH_TRANSPACKET_MAX_PAYLOAD) ||
      ssh_buffer_len(&c->scratch) == 0) {
    SSH_DEBUG(2, ("payload of packet %lu does not decompress",
                  static_cast<unsigned long>(d->sequence - 1)));
    return SSH_TRANSPACKET_BAD_COMPRESSION;
  }
  body = ssh_buffer_ptr(&c->scratch);
  body_len = ssh_buffer_len(&c->scratch);
  if (ssh_buffer_append(payload, body, body_len) != SSH_BUFFER_OK)
    return SSH_TRANSPACKET_BAD_LENGTH;
  Count(c, &SshTransportStatisticsStruct::uncompressed_incoming_bytes, body_len);
  ssh_buffer_clear(&c->scratch);
  ssh_buffer_clear(&c->packet);
  return SSH_TRANSPACKET_OK;
}

uint32_t ssh_transpacket_sequence(SshTransPacketCodec codec, bool outgoing) {
  return outgoing ? codec->out.sequence : codec->in.sequence;
}
