// Fuzz target for what a hostile server sends the client's SSH2 transport
// above the packet codec: the identification exchange, KEXINIT, the key
// exchange replies, NEWKEYS, EXT_INFO, SERVICE_ACCEPT, DISCONNECT, DEBUG,
// IGNORE, UNIMPLEMENTED and the messages for the layers above, before and
// after keys are in use and across re-exchanges.  A real client transport
// runs in process on a stream pair; the target plays a server that holds
// a host key.  The input is
//   uint16 n, n raw bytes (the server's identification, with any lines
//   before it), then frames [kind][uint16 length][payload]:
//   kind 0 or 2 (mod 4): the payload as one server packet, sealed with the
//     server's keys once it has sent NEWKEYS after a reply of its own;
//   kind 1: a server KEXINIT with the lists of the client's latest one and
//     the host-key forms of the server's key, so that the exchange goes
//     on with whatever the client offers;
//   kind 3: the key exchange reply the client waits for (Curve25519): the
//     exchange hash of what was really sent, signed with the host key,
//     then NEWKEYS; the server's packets are sealed from then on and the
//     client's are read with its keys once its NEWKEYS came.
// The client reports the end of the connection at most once, and nothing
// after it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcipher.h"
#include "qsh32/crypto/sshcurve25519.h"
#include "qsh32/crypto/sshhash.h"
#include "qsh32/crypto/sshmac.h"
#include "qsh32/crypto/sshpk.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/net/sshpacketwrapper.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/ssh2/sshcross.h"
#include "qsh32/ssh2/sshtranskex.h"
#include "qsh32/ssh2/sshtranspacket.h"
#include "qsh32/ssh2/sshtransport.h"
#include "qsh32/util/sshbuffer.h"
#include "qsh32/util/sshwire.h"
#include "tests/fuzz/fuzz_loop.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The server's host key, made once per run: RSA, so that the client's
// rsa-sha2 forms and ssh-rsa are all served.
struct HostKey {
  SshPrivateKey key = nullptr;
  Bytes blob;
  HostKey() {
    ssh_private_key_generate(&key, "if-modn{sign{rsa-pkcs1-sha1,rsa-pkcs1-md5}}", SSH_PKF_SIZE,
                             1024u, SSH_PKF_END);
    SshPublicKey pub = ssh_private_key_derive_public_key(key);
    unsigned char* p = nullptr;
    size_t n = ssh_encode_pubkeyblob(pub, &p);
    blob.assign(p, p + n);
    ssh_xfree(p);
    ssh_public_key_free(pub);
  }
};

// One direction's keys as the key exchange derives them.
struct DirectionKeys {
  const char* cipher = nullptr;
  const char* mac = nullptr;
  const char* compression = nullptr;
  Bytes iv, key, mac_key;
  bool ready = false;
  void Install(SshTransPacketCodec codec, bool outgoing) {
    if (!ready) return;
    ssh_transpacket_set_keys(codec, outgoing, cipher, key.data(), key.size(), iv.data(),
                             iv.size(), mac, mac_key.data(), mac_key.size(), compression, 6);
    ready = false;
  }
};

// The first line of the server's identification bytes that the client
// takes as its version, without its line end.
std::string ServerVersion(const uint8_t* data, size_t len) {
  std::string text(reinterpret_cast<const char*>(data), len);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) return std::string();  // never ended: never read
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, 4, "SSH-") == 0) return line;
    start = end + 1;
  }
  return std::string();
}

// What came up from the transport.
struct Upper {
  int disconnects = 0;
  bool after_disconnect = false;
  bool eof = false;

  static void Received(unsigned int type, const unsigned char*, size_t, void* context) {
    Upper* u = static_cast<Upper*>(context);
    if (u->disconnects > 0 || u->eof) u->after_disconnect = true;
    if (type == SSH_CROSS_DISCONNECT) u->disconnects++;
  }
  static void Eof(void* context) { static_cast<Upper*>(context)->eof = true; }
};

// The server's end: reads what the client sends (its identification, its
// latest KEXINIT and key exchange init, its NEWKEYS), writes the server's
// packets and plays the server's half of a key exchange.
class ServerEnd {
 public:
  ServerEnd(SshStream stream, const HostKey& host_key, std::string version)
      : stream_(stream), host_key_(host_key), version_(std::move(version)) {
    reader_ = ssh_transpacket_create(nullptr);
    writer_ = ssh_transpacket_create(nullptr);
    ssh_buffer_init(&in_);
    ssh_buffer_init(&payload_);
  }
  ~ServerEnd() {
    ssh_stream_destroy(stream_);
    ssh_transpacket_destroy(reader_);
    ssh_transpacket_destroy(writer_);
    ssh_buffer_uninit(&in_);
    ssh_buffer_uninit(&payload_);
  }
  ServerEnd(const ServerEnd&) = delete;
  ServerEnd& operator=(const ServerEnd&) = delete;

  // false once the client reads no more.
  bool Write(const unsigned char* p, size_t n) {
    while (n > 0) {
      int w = ssh_stream_write(stream_, p, n);
      if (w < 0) {
        fuzzloop::Drain();
        Read();
        w = ssh_stream_write(stream_, p, n);
      }
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  bool Send(const unsigned char* payload, size_t n) {
    SshBufferStruct wire;
    ssh_buffer_init(&wire);
    bool ok = !ssh_transpacket_encode(writer_, payload, n, &wire) ||
              Write(ssh_buffer_ptr(&wire), ssh_buffer_len(&wire));
    ssh_buffer_uninit(&wire);
    if (n > 0 && payload[0] == ssh2kex::kMsgKexInit) server_kexinit_.assign(payload, payload + n);
    // Our NEWKEYS after our own reply: our packets are sealed from here on.
    if (n > 0 && payload[0] == ssh2kex::kMsgNewKeys) out_.Install(writer_, true);
    return ok;
  }

  // A server KEXINIT on the client's latest lists, with our key's forms.
  bool SendKexInit() {
    ssh2kex::KexInit kexinit;
    if (client_kexinit_.empty() ||
        !ssh2kex::ParseKexInit(client_kexinit_.data(), client_kexinit_.size(), &kexinit))
      return true;
    kexinit.lists[ssh2kex::kHostKey] = "rsa-sha2-512,rsa-sha2-256,ssh-rsa";
    kexinit.first_kex_packet_follows = false;
    Bytes payload = ssh2kex::EncodeKexInit(kexinit);
    return Send(payload.data(), payload.size());
  }

  // The Curve25519 reply to the client's init, signed with the host key,
  // and NEWKEYS.  Nothing when the exchange is not at that point.
  bool SendKexReply() {
    ssh2kex::KexInit c, sv;
    ssh2kex::Algorithms chosen;
    std::string failure;
    if (client_value_.empty() || client_version_.empty() || version_.empty() ||
        !ssh2kex::ParseKexInit(client_kexinit_.data(), client_kexinit_.size(), &c) ||
        !ssh2kex::ParseKexInit(server_kexinit_.data(), server_kexinit_.size(), &sv) ||
        !ssh2kex::Negotiate(c, sv, &chosen, &failure))
      return true;
    const ssh2kex::KexMethod* method = ssh2kex::FindKexMethod(chosen.kex);
    if (!method || method->kind != ssh2kex::KexKind::kCurve25519) return true;
    SshX25519 x = nullptr;
    unsigned char ours[SSH_X25519_KEY_LENGTH], secret[SSH_X25519_KEY_LENGTH];
    bool ok = ssh_x25519_generate(&x, ours) == SSH_CRYPTO_OK &&
              ssh_x25519_compute(x, client_value_.data(), client_value_.size(), secret) ==
                  SSH_CRYPTO_OK;
    ssh_x25519_free(x);
    client_value_.clear();
    if (!ok) return true;
    sshwire::Writer input;
    input.String(client_version_).String(version_);
    input.String(client_kexinit_.data(), client_kexinit_.size());
    input.String(server_kexinit_.data(), server_kexinit_.size());
    input.String(host_key_.blob.data(), host_key_.blob.size());
    input.String(client_sent_value_.data(), client_sent_value_.size());
    input.String(ours, sizeof ours).MpInt(secret, sizeof secret);
    unsigned char digest[SSH_MAX_HASH_DIGEST_LENGTH];
    ssh_hash_of_buffer(method->hash, input.data(), input.size(), digest);
    Bytes h(digest, digest + ssh_hash_digest_length(method->hash));
    if (session_id_.empty()) session_id_ = h;
    SshTransportCompatFlagsStruct compat = {};
    Bytes sig = ssh2kex::SignExchangeHash(host_key_.key, chosen.host_key, h.data(), h.size(),
                                          compat);
    Derive(method->hash, secret, h, chosen);
    sshwire::Writer reply;
    reply.Byte(ssh2kex::kMsgKexEcdhReply)
        .String(host_key_.blob.data(), host_key_.blob.size())
        .String(ours, sizeof ours)
        .String(sig.data(), sig.size());
    const unsigned char newkeys = ssh2kex::kMsgNewKeys;
    return Send(reply.data(), reply.size()) && Send(&newkeys, 1);
  }
  // Takes in what the client wrote: its identification line, then packets.
  void Read() {
    unsigned char buf[8192];
    int n;
    while ((n = ssh_stream_read(stream_, buf, sizeof buf)) > 0) ssh_buffer_append(&in_, buf, n);
    if (!ident_done_) {
      if (ssh_buffer_len(&in_) == 0) return;
      const unsigned char* p = ssh_buffer_ptr(&in_);
      const void* nl = memchr(p, '\n', ssh_buffer_len(&in_));
      if (!nl) return;
      size_t line = static_cast<const unsigned char*>(nl) - p;
      client_version_.assign(reinterpret_cast<const char*>(p), line);
      if (!client_version_.empty() && client_version_.back() == '\r') client_version_.pop_back();
      ssh_buffer_consume(&in_, line + 1);
      ident_done_ = true;
    }
    while (!broken_) {
      SshTransPacketStatus st = ssh_transpacket_decode(reader_, &in_, &payload_);
      if (st == SSH_TRANSPACKET_NEED_MORE) return;
      if (st != SSH_TRANSPACKET_OK) {
        broken_ = true;  // the client's keys are in use: nothing more to learn
        return;
      }
      const unsigned char* p = ssh_buffer_ptr(&payload_);
      const size_t n = ssh_buffer_len(&payload_);
      if (n == 0) continue;
      if (p[0] == ssh2kex::kMsgKexInit) client_kexinit_.assign(p, p + n);
      if (p[0] == ssh2kex::kMsgKexEcdhInit) {
        sshwire::Reader r(p + 1, n - 1);
        const unsigned char* value;
        size_t value_len;
        if (r.View(&value, &value_len) && r.AtEnd()) {
          client_value_.assign(value, value + value_len);
          client_sent_value_ = client_value_;
        }
      }
      // The client's NEWKEYS: what it sends next is sealed with its keys.
      if (p[0] == ssh2kex::kMsgNewKeys) in_keys_.Install(reader_, false);
    }
  }

 private:
  // Both directions' keys from K and H, as the RFC derives them.
  void Derive(const char* hash, const unsigned char* secret, const Bytes& h,
              const ssh2kex::Algorithms& chosen) {
    struct Want {
      DirectionKeys* keys;
      int names;  // the direction's first name: 0 client to server, 1 back
      char iv, key, mac;
    } wants[] = {{&in_keys_, 0, 'A', 'C', 'E'}, {&out_, 1, 'B', 'D', 'F'}};
    // K is the point's bytes read as a number, as the client takes it.
    const size_t k_len = SSH_X25519_KEY_LENGTH;
    for (const Want& w : wants) {
      DirectionKeys* d = w.keys;
      d->cipher = chosen.names[w.names];
      d->mac = chosen.names[2 + w.names];
      d->compression = chosen.names[4 + w.names];
      auto derive = [&](char letter, size_t need) {
        return ssh2kex::DeriveKey(hash, secret, k_len, h.data(), h.size(), letter, session_id_.data(),
                                  session_id_.size(), need);
      };
      d->iv = derive(w.iv, ssh_cipher_get_iv_length(d->cipher));
      d->key = derive(w.key, ssh_cipher_get_key_length(d->cipher));
      d->mac_key = derive(w.mac, ssh_mac_get_key_length(d->mac));
      d->key.resize(ssh_cipher_get_key_length(d->cipher));
      d->mac_key.resize(ssh_mac_get_key_length(d->mac));
      d->ready = true;
    }
  }

  SshStream stream_;
  const HostKey& host_key_;
  std::string version_;         // ours, as the client read it
  std::string client_version_;  // the client's identification line
  SshTransPacketCodec reader_, writer_;
  SshBufferStruct in_, payload_;
  bool ident_done_ = false;
  bool broken_ = false;
  Bytes client_kexinit_, server_kexinit_;
  Bytes client_value_;       // the client's public value, until answered
  Bytes client_sent_value_;  // the same, for the exchange hash
  Bytes session_id_;
  DirectionKeys in_keys_, out_;
};

void AcceptKey(const char*, const unsigned char*, size_t, const char*, SshKeyCheckResultCB result,
               void* result_context, void*) {
  result(1, result_context);
}

int GoOn(const char*, void*) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HostKey host_key;
  if (size < 2 || size > 100000) return 0;
  size_t ident_len = (static_cast<size_t>(data[0]) << 8 | data[1]) % 1024;
  data += 2;
  size -= 2;
  if (ident_len > size) ident_len = size;
  ssh_event_loop_initialize();
  SshStream client_end, server_stream;
  ssh_stream_pair_create(&client_end, &server_stream);
  SshStream upper = ssh_transport_client_wrap(client_end, "3.2.3 fuzz", "ssh-userauth", nullptr,
                                              "server.example", AcceptKey, nullptr, GoOn,
                                              nullptr, nullptr, nullptr, 1);
  Upper up;
  SshPacketWrapper above = ssh_packet_wrap(upper, Upper::Received, Upper::Eof, nullptr, &up);
  ssh_packet_wrapper_can_receive(above, true);
  {
    ServerEnd server(server_stream, host_key, ServerVersion(data, ident_len));
    fuzzloop::Drain();
    server.Read();
    bool open = server.Write(data, ident_len);
    size_t pos = ident_len;
    while (open && size - pos >= 3) {
      const uint8_t kind = data[pos];
      size_t len = static_cast<size_t>(data[pos + 1]) << 8 | data[pos + 2];
      pos += 3;
      if (len > size - pos) len = size - pos;
      fuzzloop::Drain();
      server.Read();
      if (kind % 4 == 1)
        open = server.SendKexInit();
      else if (kind % 4 == 3)
        open = server.SendKexReply();
      else
        open = server.Send(data + pos, len);
      pos += len;
    }
    fuzzloop::Drain();
    server.Read();
  }  // the server hangs up
  fuzzloop::Drain();
  if (up.disconnects > 1 || up.after_disconnect) abort();
  ssh_packet_wrapper_destroy(above);
  fuzzloop::Drain();
  ssh_event_loop_uninitialize();
  return 0;
}
