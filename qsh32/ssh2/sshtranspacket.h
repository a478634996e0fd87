// The binary packet protocol of the SSH2 transport: framing, padding,
// encryption, MAC and zlib compression of one connection, per direction,
// with the sequence numbers.  The transport feeds it bytes and payloads;
// nothing here does I/O.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qsh32/ssh2/sshtransport.h"
#include "qsh32/util/sshbuffer.h"

// Longest payload accepted or produced (after decompression), and the
// longest packet_length field accepted.  The payload limit leaves room for
// the cross-packet framing above the transport.
#define SSH_TRANSPACKET_MAX_PAYLOAD ((size_t)256 * 1024 - 64)
#define SSH_TRANSPACKET_MAX_PACKET_LENGTH ((size_t)256 * 1024)

typedef enum {
  SSH_TRANSPACKET_OK = 0,
  SSH_TRANSPACKET_NEED_MORE = 1,       // not a whole packet yet
  SSH_TRANSPACKET_BAD_LENGTH = 2,      // packet_length out of range or misaligned
  SSH_TRANSPACKET_BAD_PADDING = 3,     // padding shorter than 4 or longer than the packet
  SSH_TRANSPACKET_BAD_MAC = 4,         // the MAC does not match
  SSH_TRANSPACKET_BAD_COMPRESSION = 5  // the payload does not decompress (or too long)
} SshTransPacketStatus;

typedef struct SshTransPacketCodecRec* SshTransPacketCodec;

// A codec without keys (cipher, MAC and compression "none").  statistics,
// when not NULL, gets the byte and packet counts (words 0 to 5); it must
// outlive the codec.
SshTransPacketCodec ssh_transpacket_create(SshTransportStatisticsStruct* statistics);
void ssh_transpacket_destroy(SshTransPacketCodec codec);

// Takes new keys for one direction (after NEWKEYS): the cipher with its key
// and IV, the MAC with its key, and the compression ("none" or "zlib" at
// level, 1..9).  The key material is copied into the contexts.  false for
// an unknown name or a key that does not suit; the direction is then
// unchanged.
bool ssh_transpacket_set_keys(SshTransPacketCodec codec, bool outgoing, const char* cipher,
                              const unsigned char* key, size_t key_len,
                              const unsigned char* iv, size_t iv_len, const char* mac,
                              const unsigned char* mac_key, size_t mac_key_len,
                              const char* compression, int level);

// Appends one packet of the payload to out.  false when the payload is
// empty or longer than SSH_TRANSPACKET_MAX_PAYLOAD (nothing appended).
bool ssh_transpacket_encode(SshTransPacketCodec codec, const unsigned char* payload,
                            size_t len, SshBuffer out);

// Takes the next packet from the front of in.  On SSH_TRANSPACKET_OK the
// payload replaces the contents of payload (whose memory may be swapped
// with the codec's: pointers into it last until the next call) and the
// packet's bytes are consumed; on NEED_MORE the bytes taken so far are kept inside the codec
// (call again when in has grown).  Every other status is final: the codec
// must not be used for input again.
SshTransPacketStatus ssh_transpacket_decode(SshTransPacketCodec codec, SshBuffer in,
                                            SshBuffer payload);

// The sequence number the next packet of the direction gets.
uint32_t ssh_transpacket_sequence(SshTransPacketCodec codec, bool outgoing);
