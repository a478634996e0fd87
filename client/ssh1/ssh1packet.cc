// The SSH1 client's packet layer: frames, checks, decrypts and inflates
// what the server sends and hands each message to the module that owns
// its type; builds, deflates and encrypts what the client sends and writes
// it to the server; stops reading while the terminal lags behind.
#include <string.h>

#include "client/ssh1/ssh1conn.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/ssh1encode.h"
#include "qsh32/util/sshrand.h"
#include "qsh32/util/sshzlib.h"

// Turns the server's byte stream into messages and the client's messages into frames. Stream
// events enter at ssh1_server_stream_callback; input runs through ssh1_read_packet, ReadUpTo,
// Receive and Dispatch, output through ssh1_send_packet into c->outgoing and on to
// ssh1_write_to_server. A frame is a clear 4-byte length, then 1 to 8 padding bytes, the type, the
// data and a CRC-32, encrypted together once ciphers exist. Handlers may destroy the connection,
// so callers stop on a 0 result or on the destroying state. Cipher and zlib contexts carry state
// between packets, so packets must pass through them once and in order.
#define SSH_DEBUG_MODULE "Ssh1Protocol"

namespace {

// The casts come before the shifts because a byte promoted to int could overflow when shifted by
// 24.
uint32_t GetUint32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void PutUint32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// Blowfish works on little-endian words here: each 32-bit word's bytes are
// reversed around every transform.
void SwapWords(unsigned char* p, size_t len) {
  // 01 02 03 04 becomes 04 03 02 01. A tail shorter than 4 bytes would stay as it is, but
  // encrypted data comes in multiples of 8.
  for (size_t i = 0; i + 4 <= len; i += 4) {
    unsigned char t = p[i];
    p[i] = p[i + 3];
    p[i + 3] = t;
    t = p[i + 1];
    p[i + 1] = p[i + 2];
    p[i + 2] = t;
  }
}

// Runs the contexts over data in place, in order.  false when one fails.
bool Transform(Ssh1Connection* c, SshCipher* contexts, unsigned char* data, size_t len,
               bool log) {
  bool swap = c->cipher_number == SSH1_CIPHER_BLOWFISH;
  // Stops at the first empty slot: one context for most ciphers, three for 3DES.
  for (int i = 0; i < 3 && contexts[i]; i++) {
    if (log) SSH_DEBUG(5, ("ssh_cipher_transform #%d for %d bytes", i + 1, static_cast<int>(len)));
    if (swap) SwapWords(data, len);
    SshCryptoStatus st = ssh_cipher_transform(contexts[i], data, data, len);
    // Swaps back before the status is tested, so the data returns to wire order in either case.
    if (swap) SwapWords(data, len);
    if (st != SSH_CRYPTO_OK) return false;
  }
  return true;
}

// Only picks the wording of the error in Dispatch; an unexpected type ends the connection either
// way.
bool IsClientType(unsigned type) {
  switch (type) {
    case 3: case 4: case 5: case 6: case 8: case 9: case 10: case 11: case 12: case 13:
    case 16: case 19: case 28: case 30: case 33: case 34: case 35: case 37: case 38:
    case 39: case 41: case 42: case 44:
      return true;
    default:
      return false;
  }
}

void ResumeReader(void* context) {
  Ssh1Connection* c = static_cast<Ssh1Connection*>(context);
  Ssh1Entry entry(c);
  // Cleared first, as ssh1_read_packet returns at once while it is set. If the terminal still
  // lags, the reader sets the flag again and starts a new timer. The connection record has to
  // outlive the timer.
  c->reader_paused = 0;
  ssh1_read_packet(c);
}

int HandleDisconnect(Ssh1Connection* c, const unsigned char* data, size_t len) {
  SSH_DEBUG(2, ("Remote server disconnected."));
  sshwire::Reader r(data, len);
  std::string reason;
  if (!ssh1_decode_string(r, &reason))
    return ssh1_protocol_error("Malformed disconnect packet.", c);
  ssh_warning("Server disconnected (%s).", reason.c_str());
  if (ssh1_decode_bytes_left(r) != 0)
    return ssh1_protocol_error("Trash in the tail of the packet.", c);
  c->exit_status = -1;
  // Destroys directly rather than through ssh1_protocol_error, because a well-formed disconnect is
  // no protocol violation.
  return ssh1_protocol_destroy(c, 0);
}

// The content is dropped, but the form still counts: a bad string or trailing bytes end the
// connection.
int HandleIgnore(Ssh1Connection* c, const unsigned char* data, size_t len) {
  sshwire::Reader r(data, len);
  if (!ssh1_decode_string(r, nullptr, nullptr))
    return ssh1_protocol_error("Malformed ignore packet.", c);
  if (ssh1_decode_bytes_left(r) != 0)
    return ssh1_protocol_error("Trash in the tail of the packet.", c);
  return 1;
}

// Returns 1 whatever the packet holds: text that can't be decoded is merely logged as empty, and
// trailing bytes are not looked at.
int HandleDebug(Ssh1Connection* c, const unsigned char* data, size_t len) {
  SSH_DEBUG(5, ("mode = %d", c->state));
  sshwire::Reader r(data, len);
  std::string text;
  if (ssh1_decode_string(r, &text))
    SSH_DEBUG(3, ("SERVER DEBUG: %s", text.c_str()));
  else
    SSH_DEBUG(3, ("Empty debug packet from the server."));
  return 1;
}

// Hands one message to the module that owns its type.
int Dispatch(Ssh1Connection* c, unsigned type, const unsigned char* data, size_t len) {
  SSH_DEBUG(5, ("packet type = %u, len = %d", type, static_cast<int>(len)));
  int state = c->state;
  switch (type) {
    case SSH1_MSG_NONE:
      return 1;
    case SSH1_MSG_DISCONNECT:
      return HandleDisconnect(c, data, len);
    case SSH1_SMSG_PUBLIC_KEY:
      return ssh1_handle_public_key(c, data, len);
    case SSH1_SMSG_AUTH_RSA_CHALLENGE:
      // Depends on the numeric order of the states: this range is the authentication phase. A new
      // state has to be placed so that the range tests here and below stay true.
      if (state >= SSH1_STATE_SESSION_KEY_SENT && state <= SSH1_STATE_RSA_RESPONSE_SENT)
        return ssh1_auth_dispatch(c, type, data, len);
      return ssh1_protocol_error("Unexpected rsa_challenge.", c);
    case SSH1_SMSG_SUCCESS:
    case SSH1_SMSG_FAILURE:
      // Success and failure carry no hint of what they answer, so the state decides whether the
      // authentication or the session module gets them.
      if (state >= SSH1_STATE_SESSION_KEY_SENT && state <= SSH1_STATE_RSA_RESPONSE_SENT)
        return ssh1_auth_dispatch(c, type, data, len);
      if (state >= SSH1_STATE_COMPRESSION && state <= SSH1_STATE_INTERACTIVE_EOF)
        return ssh1_session_dispatch(c, type, data, len);
      return ssh1_protocol_error(
          type == SSH1_SMSG_SUCCESS ? "Unexpected smsg_success." : "Unexpected smsg_failure.", c);
    case SSH1_SMSG_STDOUT_DATA:
    case SSH1_SMSG_STDERR_DATA:
    case SSH1_SMSG_EXITSTATUS:
      return ssh1_session_dispatch(c, type, data, len);
    case SSH1_MSG_CHANNEL_OPEN_CONFIRMATION:
    case SSH1_MSG_CHANNEL_OPEN_FAILURE:
    case SSH1_MSG_CHANNEL_DATA:
    case SSH1_MSG_CHANNEL_CLOSE:
    case SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION:
    case SSH1_SMSG_X11_OPEN:
    case SSH1_MSG_PORT_OPEN:
    case SSH1_SMSG_AGENT_OPEN:
      return ssh1_channel_dispatch(c, type, data, len);
    case SSH1_MSG_IGNORE:
      return HandleIgnore(c, data, len);
    case SSH1_MSG_DEBUG:
      return HandleDebug(c, data, len);
    case SSH1_SMSG_AUTH_TIS_CHALLENGE:
      return ssh1_protocol_error("Unexpected tis_challenge.", c);
    case SSH1_SMSG_AUTH_KERBEROS_RESPONSE:
      return ssh1_protocol_error("Unexpected kerberos_response.", c);
    default:
      if (IsClientType(type)) return ssh1_protocol_error("Server sent a client packet.", c);
      return ssh1_protocol_error("Unknown packet type.", c);
  }
}

// One whole packet: body of n bytes (padding, type, data, check) with the
// length field L.  Decrypted and checked in place.
int Receive(Ssh1Connection* c, unsigned char* body, size_t n, uint32_t length) {
  SSH_DEBUG(5, ("Received packet (dlen = %d plen = %d).", static_cast<int>(n),
                static_cast<int>(length)));
  if (length > SSH1_MAX_PACKET_LENGTH) return ssh1_protocol_error("Packet too long.", c);
  // The length counts the type, the data and the check, so the least is 1 + 4 bytes.
  if (length < 5) return ssh1_protocol_error("Packet too short.", c);
  if (n % 8 != 0) return ssh1_protocol_error("Packet size not multiple of 8.", c);

  // Empty until the key exchange has made the contexts, and for good with cipher none; such
  // packets go straight to the CRC test.
  if (c->in_cipher[0]) {
    unsigned char iv[8];
    const unsigned char* ivp = nullptr;
    if (c->cipher_number == SSH1_CIPHER_IDEA) {
      // Must be read before Transform, since decrypting moves the IV on to the next packet's
      // value.
      if (ssh_cipher_get_iv(c->in_cipher[0], iv) != SSH_CRYPTO_OK)
        return ssh1_protocol_error("Cipher IV retrieval failed.", c);
      ivp = iv;
    }
    // Looks at repeated cipher blocks, so it has to see the body before it is decrypted in place.
    if (ssh1_crc_attack_detect(&c->crc_detector, body, n, ivp))
      return ssh1_protocol_error("CRC compensation attack detected.", c);
    if (!Transform(c, c->in_cipher, body, n, true))
      return ssh1_protocol_error("Cipher failed.", c);
  }

  // The check is the last 4 bytes and covers the padding as well as the payload, so it can be
  // tested only after decryption.
  uint32_t sent = GetUint32(body + n - 4);
  uint32_t local = crc32_buffer(body, n - 4);
  if (sent != local) {
    SSH_DEBUG(5, ("crc mismatch (packet=0x%08lx, local=0x%08lx)", static_cast<unsigned long>(sent),
                  static_cast<unsigned long>(local)));
    return ssh1_protocol_error("CRC doesn't match.", c);
  }
  SSH_DEBUG(7, ("crc ok (crc=0x%08lx)", static_cast<unsigned long>(local)));

  c->statistics.compressed_incoming_bytes += length - 4;
  // Skips the padding. For a length of 5 the body is 8 bytes: 3 of padding, 1 of type and 4 of
  // check, so the payload is the single byte at offset 3.
  const unsigned char* payload = body + (n - length);
  size_t payload_len = length - 4;
  SshBuffer inflated = nullptr;
  // While the state is SSH1_STATE_COMPRESSION, packets are still taken as not deflated even if
  // in_zlib exists.
  if (c->in_zlib && c->state != SSH1_STATE_COMPRESSION) {
    // A small packet may not unfold beyond the largest message.
    inflated = ssh_xbuffer_allocate();
    SshZlibStatus zs =
        ssh_zlib_transform(c->in_zlib, payload, payload_len, SSH1_MAX_INFLATED, inflated);
    if (zs != SSH_ZLIB_OK) {
      ssh_buffer_free(inflated);
      return ssh1_protocol_error(
          zs == SSH_ZLIB_TOO_LONG ? "Packet too long." : "Decompression failed.", c);
    }
    payload = ssh_buffer_ptr(inflated);
    payload_len = ssh_buffer_len(inflated);
  }
  c->statistics.uncompressed_incoming_bytes += payload_len;
  c->statistics.incoming_packets++;
  int rc;
  if (payload_len == 0)
    rc = ssh1_protocol_error("No packet type in empty packet.", c);
  else
    rc = Dispatch(c, payload[0], payload + 1, payload_len - 1);
  // Not earlier: payload points into this buffer, and the handlers read from it.
  ssh_buffer_free(inflated);
  return rc;
}

// Reads into dest until it holds want bytes.  1: complete; -1: would
// block; 0: the connection was destroyed.
int ReadUpTo(Ssh1Connection* c, unsigned char* dest, size_t want) {
  // input_offset stays in the connection, so a read cut short resumes where it stopped. Asking for
  // no more than what is missing leaves the next packet's bytes in the stream.
  while (c->input_offset < want) {
    int got = ssh_stream_read(c->server_stream, dest + c->input_offset, want - c->input_offset);
    SSH_DEBUG(9, ("ssh_stream_read returns %d", got));
    // Zero is the end of the stream, while a negative result means no data for now.
    if (got == 0) return ssh1_protocol_error("Unexpected EOF from the server.", c);
    if (got < 0) return -1;
    c->input_offset += static_cast<size_t>(got);
  }
  return 1;
}

// Either terminal buffer above the mark, or one congested channel, is enough to stop reading from
// the server.
bool TerminalLags(const Ssh1Connection* c) {
  return ssh_buffer_len(c->stdout_buf) > SSH1_TERMINAL_HIGH_WATER ||
         ssh_buffer_len(c->stderr_buf) > SSH1_TERMINAL_HIGH_WATER || c->congested_channels > 0;
}

// Marks the reader running while it is on the stack.
class ReaderRunning {
 public:
  explicit ReaderRunning(Ssh1Connection* c) : c_(c) { c_->reader_running = 1; }
  // Clears the flag on every way out of the reader, even after a handler has destroyed the
  // connection, so the record must still be in memory then.
  ~ReaderRunning() { c_->reader_running = 0; }
  ReaderRunning(const ReaderRunning&) = delete;
  ReaderRunning& operator=(const ReaderRunning&) = delete;

 private:
  Ssh1Connection* c_;
};

}  // namespace

// Handles packets until the stream runs dry, the terminal lags or the connection ends. It returns
// 1 in the first two cases, where reading resumes later, and 0 in the last.
int ssh1_read_packet(Ssh1Connection* c) {
  if (c->state == SSH1_STATE_DESTROYING || c->freed) return 0;
  // A handler that runs the event loop (a question to the user) must not
  // have the next packets handled before it has finished: the outer
  // reader goes on with them when it returns.
  if (c->reader_running) return 1;
  // Declared before running and therefore destroyed after it, so the reader flag is cleared while
  // this entry still exists.
  Ssh1Entry entry(c);
  ReaderRunning running(c);
  for (;;) {
    // A timer is already pending, and a second one must not be started.
    if (c->reader_paused) return 1;
    if (TerminalLags(c)) {
      c->reader_paused = 1;
      // The pause polls: ResumeReader tries again after the interval. Meanwhile unread data stays
      // in the stream, which in time holds the server back.
      ssh_register_timeout(0, SSH1_READER_PAUSE_USEC, ResumeReader, c);
      return 1;
    }
    // A null input means the header is still being read, and input_offset then counts header
    // bytes; otherwise it counts body bytes.
    if (c->input == nullptr) {
      SSH_DEBUG(9, ("Trying to read packet %d bytes of header.",
                    static_cast<int>(4 - c->input_offset)));
      int rc = ReadUpTo(c, c->header, 4);
      if (rc <= 0) return rc < 0 ? 1 : 0;
      c->packet_length = GetUint32(c->header);
      // Tested before the allocation, so the server can't make the client reserve more than the
      // largest packet.
      if (c->packet_length > SSH1_MAX_PACKET_LENGTH)
        return ssh1_protocol_error("Packet too long.", c);
      // Adds the 1 to 8 padding bytes the length field leaves out: 5 gives 8, 12 gives 16, and 8
      // gives 16, not 8.
      c->input_size = c->packet_length + 8 - (c->packet_length % 8);
      c->input = static_cast<unsigned char*>(ssh_xmalloc(c->input_size));
      c->input_offset = 0;
      SSH_DEBUG(4, ("packet header arrived for %d byte packet",
                    static_cast<int>(c->packet_length)));
    }
    SSH_DEBUG(9, ("Trying to read %d bytes %d byte packet to offset %d.",
                  static_cast<int>(c->input_size - c->input_offset),
                  static_cast<int>(c->input_size), static_cast<int>(c->input_offset)));
    int rc = ReadUpTo(c, c->input, c->input_size);
    if (rc <= 0) return rc < 0 ? 1 : 0;
    // The body leaves the record before it is handled: destruction inside
    // the handlers then has no partial packet to free.
    unsigned char* body = c->input;
    size_t size = c->input_size;
    c->input = nullptr;
    c->input_offset = 0;
    rc = Receive(c, body, size, c->packet_length);
    // The body was decrypted in place and may hold private session data.
    ssh_memzero(body, size);
    ssh_xfree(body);
    // A handler may report success although the connection is being destroyed, so the state is
    // tested as well.
    if (!rc || c->state == SSH1_STATE_DESTROYING) return 0;
  }
}

// msg holds the type byte and the data; it is only read here and stays the caller's to free.
// Returns 0 once the connection has ended.
int ssh1_send_packet(SshBuffer msg, Ssh1Connection* c) {
  if (c->state == SSH1_STATE_DESTROYING || c->freed) return 0;
  Ssh1Entry entry(c);
  const unsigned char* m = ssh_buffer_ptr(msg);
  size_t mlen = ssh_buffer_len(msg);
  // The password message is never shown, whatever the debug level.
  bool secret = mlen > 0 && m[0] == SSH1_CMSG_AUTH_PASSWORD;
  if (secret)
    SSH_DEBUG(9, ("packet payload (%d bytes): type %u, not shown", static_cast<int>(mlen), m[0]));
  else
    SSH_DEBUG_HEXDUMP(9, ("packet payload (%d bytes)", static_cast<int>(mlen)), m, mlen);

  c->statistics.uncompressed_outgoing_bytes += mlen;
  SshBuffer deflated = nullptr;
  if (c->out_zlib) {
    // Deflate adds at most a few bytes per 16 KiB block.
    deflated = ssh_xbuffer_allocate();
    // The fourth argument caps the output: for 8000 bytes it is 8000 + 1000 + 1024 = 10024.
    if (ssh_zlib_transform(c->out_zlib, m, mlen, mlen + mlen / 8 + 1024, deflated) !=
        SSH_ZLIB_OK) {
      ssh_buffer_free(deflated);
      return ssh1_protocol_error("Compression failed.", c);
    }
    // From here on m points into deflated, which must live until the memcpy below.
    m = ssh_buffer_ptr(deflated);
    mlen = ssh_buffer_len(deflated);
  }
  c->statistics.compressed_outgoing_bytes += mlen;
  c->statistics.outgoing_packets++;

  size_t length = mlen + 4;
  // Gives 1 to 8 bytes, so there is padding even when the length is a multiple of 8. A 1-byte
  // message has length 5, pad 3 and total 12: 4 clear bytes and one block of 8.
  size_t pad = 8 - (length % 8);
  size_t total = 4 + pad + mlen + 4;
  unsigned char* p = nullptr;
  size_t start = ssh_buffer_len(c->outgoing);
  // The length has to fit its 32-bit field. This is tested first, so an oversized message adds
  // nothing to the outgoing buffer.
  if (length > 0xffffffffu ||
      ssh_buffer_append_space(c->outgoing, &p, total) != SSH_BUFFER_OK) {
    ssh_buffer_free(deflated);
    return ssh1_protocol_error("Packet too long.", c);
  }
  PutUint32(p, static_cast<uint32_t>(length));
  if (c->out_cipher[0])
    ssh_random_get_bytes(p + 4, pad);
  else
    memset(p + 4, 0, pad);
  memcpy(p + 4 + pad, m, mlen);
  ssh_buffer_free(deflated);  // wiped: it may hold a password
  // Computed over the padding and the message before encryption, just as Receive tests it after
  // decryption. The length field is not covered.
  PutUint32(p + 4 + pad + mlen, crc32_buffer(p + 4, pad + mlen));
  if (c->out_cipher[0] && !Transform(c, c->out_cipher, p + 4, total - 4, false)) {
    // Takes the whole packet back off the end, so that a partly transformed one is not written
    // out.
    ssh_buffer_consume_end(c->outgoing, total);
    return ssh1_protocol_error("Cipher failed.", c);
  }
  if (secret)
    SSH_DEBUG(9, ("complete packet data (%d bytes), not shown", static_cast<int>(total)));
  else
    SSH_DEBUG_HEXDUMP(9, ("complete packet data (%d bytes)", static_cast<int>(total)),
                      ssh_buffer_ptr(c->outgoing) + start, total);
  // Set before writing: if ssh1_write_to_server gets the buffer down to the mark, it clears the
  // flag and tells the senders.
  if (ssh_buffer_len(c->outgoing) > SSH1_OUTPUT_HIGH_WATER) c->output_congested = 1;
  return ssh1_write_to_server(c);
}

// Writes until the buffer is empty or the stream would block; what is left goes out on the next
// can-output event. Returns 0 once the connection has ended.
int ssh1_write_to_server(Ssh1Connection* c) {
  if (c->state == SSH1_STATE_DESTROYING || c->freed) return 0;
  Ssh1Entry entry(c);
  while (ssh_buffer_len(c->outgoing) > 0) {
    size_t left = ssh_buffer_len(c->outgoing);
    int n = ssh_stream_write(c->server_stream, ssh_buffer_ptr(c->outgoing), left);
    // Zero is a permanent failure, a negative result means try later.
    if (n == 0) {
      SSH_DEBUG(3, ("write permanently failed, %d bytes left.", static_cast<int>(left)));
      return ssh1_protocol_error("Write failed because of the remote server.", c);
    }
    if (n < 0) {
      SSH_DEBUG(7, ("write would block, %d bytes pending.", static_cast<int>(left)));
      break;
    }
    ssh_buffer_consume(c->outgoing, static_cast<size_t>(n));
    SSH_DEBUG(7, ("write (%d bytes) completed, %d bytes pending.", n,
                  static_cast<int>(ssh_buffer_len(c->outgoing))));
  }
  // Wipes what was sent (a password travels unencrypted with cipher none).
  if (ssh_buffer_len(c->outgoing) == 0) ssh_buffer_clear(c->outgoing);
  if (c->output_congested && !ssh1_output_congested(c)) {
    // Cleared before the two calls: they may send packets and so come back into this function,
    // which must not announce the same drain twice.
    c->output_congested = 0;
    ssh1_session_output_drained(c);
    // The call above may have destroyed the connection, so the channels are told only if it is
    // still alive.
    if (c->state == SSH1_STATE_DESTROYING || c->freed) return 0;
    ssh1_channels_output_drained(c);
    if (c->state == SSH1_STATE_DESTROYING || c->freed) return 0;
  }
  return 1;
}

bool ssh1_output_congested(const Ssh1Connection* c) {
  return c->outgoing != nullptr && ssh_buffer_len(c->outgoing) > SSH1_OUTPUT_HIGH_WATER;
}

// Warns, then ends the connection with exit status -1. During destruction it only warns and
// returns 0, so nested failures do not start a second teardown.
int ssh1_protocol_error(const char* text, Ssh1Connection* c) {
  ssh_warning("SSH1 PROTOCOL ERROR: %s", text);
  if (c->state == SSH1_STATE_DESTROYING || c->freed) return 0;
  c->exit_status = -1;
  return ssh1_protocol_destroy(c, 0);
}

void ssh1_server_stream_callback(SshStreamNotification notification, void* context) {
  Ssh1Connection* c = static_cast<Ssh1Connection*>(context);
  // Events that arrive after the teardown has begun are dropped.
  if (c->state == SSH1_STATE_DESTROYING || c->freed) return;
  Ssh1Entry entry(c);
  switch (notification) {
    case SSH_STREAM_INPUT_AVAILABLE:
      ssh1_read_packet(c);
      break;
    case SSH_STREAM_CAN_OUTPUT:
      ssh1_write_to_server(c);
      break;
    case SSH_STREAM_DISCONNECTED:
      ssh1_protocol_error("Unexpected EOF from the server.", c);
      break;
    // An unknown event is only reported; the connection goes on.
    default:
      ssh_warning("Unexpected stream event (%d).", static_cast<int>(notification));
      break;
  }
}
