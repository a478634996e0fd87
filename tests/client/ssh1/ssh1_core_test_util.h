// A scripted SSH-1 server for the client's own tests: it sits on the far
// end of an in-process stream pair, reads the client's version line and
// packets, and sends packets it builds with the protocol's encodings and
// checksum, encrypted with its own cipher contexts once the session key is
// known (derived with its own private keys).
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "client/session/sshconfig.h"
#include "client/session/sshprotocolclient.h"
#include "client/ssh1/ssh1conn.h"
#include "client/ssh1/ssh1protocol.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcipher.h"
#include "qsh32/crypto/sshhash.h"
#include "qsh32/crypto/sshpk.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/util/ssh1encode.h"
#include "qsh32/util/sshbuffer.h"
#include "qsh32/util/sshzlib.h"

namespace ssh1test {

using Bytes = std::vector<unsigned char>;

// Turns the library's loop until done() holds or ms have passed.
inline bool Pump(const std::function<bool()>& done, int ms = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(500);
  }
  return true;
}

// Runs what is ready now (zero-delay timeouts, stream events), a few
// rounds, so that nothing pending is left behind.
inline void PumpPending() {
  for (int round = 0; round < 20; round++)
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Collects the warnings the library reports while it lives.
class Warnings {
 public:
  Warnings() { ssh_debug_register_callbacks(nullptr, &Warnings::On, nullptr, this); }
  ~Warnings() { ssh_debug_register_callbacks(nullptr, nullptr, nullptr, nullptr); }
  bool Has(const std::string& text) const {
    for (const std::string& t : texts) {
      if (t == text) return true;
    }
    return false;
  }
  std::string All() const {
    std::string all;
    for (const std::string& t : texts) all += "[" + t + "]";
    return all;
  }
  std::vector<std::string> texts;

 private:
  static void On(const char* text, void* context) {
    static_cast<Warnings*>(context)->texts.push_back(text ? text : "");
  }
};

// A message: its fields in the protocol's encodings.
class Msg {
 public:
  explicit Msg(unsigned type) : buf_(ssh_xbuffer_allocate()) { ssh1_encode_byte(buf_, type); }
  ~Msg() { ssh_buffer_free(buf_); }
  Msg(const Msg&) = delete;
  Msg& operator=(const Msg&) = delete;
  Msg& Byte(unsigned v) { return Check(ssh1_encode_byte(buf_, v)); }
  Msg& Int(uint32_t v) { return Check(ssh1_encode_int(buf_, v)); }
  Msg& String(const std::string& s) { return Check(ssh1_encode_string(buf_, s.data(), s.size())); }
  Msg& Data(const Bytes& b) { return Check(ssh1_encode_data(buf_, b.data(), b.size())); }
  Msg& Mp(const Bytes& magnitude) {
    return Check(ssh1_encode_mp(buf_, magnitude.data(), magnitude.size()));
  }
  Bytes bytes() const {
    const unsigned char* p = ssh_buffer_ptr(buf_);
    return Bytes(p, p + ssh_buffer_len(buf_));
  }

 private:
  Msg& Check(bool ok) {
    EXPECT_TRUE(ok);
    return *this;
  }
  SshBuffer buf_;
};

inline uint32_t Get32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void Put32(Bytes* out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<unsigned char>(v >> s));
}

// An RSA key pair of the server, made once per size.
struct RsaPair {
  SshPrivateKey priv = nullptr;
  Bytes e, n;  // magnitudes
};

inline bool Magnitudes(SshPublicKey pub, Bytes* e, Bytes* n) {
  unsigned char* blob = nullptr;
  size_t len = ssh_encode_pubkeyblob(pub, &blob);
  sshwire::Reader r(blob, len);
  bool ok = r.String(nullptr) && r.MpInt(e) && r.MpInt(n) && r.AtEnd();
  ssh_xfree(blob);
  return ok;
}

inline const RsaPair& Rsa(unsigned bits) {
  static std::vector<std::pair<unsigned, RsaPair*>> made;
  for (auto& m : made) {
    if (m.first == bits) return *m.second;
  }
  RsaPair* pair = new RsaPair;
  EXPECT_EQ(SSH_CRYPTO_OK, ssh_private_key_generate(&pair->priv, "if-modn{encrypt{rsa-pkcs1-none}}",
                                                    SSH_PKF_SIZE, bits, SSH_PKF_END));
  SshPublicKey pub = ssh_private_key_derive_public_key(pair->priv);
  EXPECT_TRUE(Magnitudes(pub, &pair->e, &pair->n));
  ssh_public_key_free(pub);
  made.push_back({bits, pair});
  return *pair;
}

inline Bytes Md5(const std::vector<const Bytes*>& parts) {
  SshHash h = nullptr;
  EXPECT_EQ(SSH_CRYPTO_OK, ssh_hash_allocate("md5", &h));
  for (const Bytes* p : parts) ssh_hash_update(h, p->data(), p->size());
  Bytes out(16);
  ssh_hash_final(h, out.data());
  ssh_hash_free(h);
  return out;
}

inline Bytes Cookie() { return Bytes{0xc0, 0x0c, 0x1e, 0x5a, 0x11, 0x22, 0x33, 0x44}; }
// Cipher bits the scripted server offers by default: none, des, 3des,
// arcfour and blowfish.
const uint32_t kAllCiphers = (1u << 0) | (1u << 2) | (1u << 3) | (1u << 5) | (1u << 6);
const uint32_t kPasswordAndRsa = (1u << 2) | (1u << 3);

// SSH_SMSG_PUBLIC_KEY's fields (after the type byte).
struct PublicKeyFields {
  Bytes cookie = Cookie();
  Bytes server_e, server_n, host_e, host_n;
  uint32_t flags = 3;
  uint32_t ciphers = kAllCiphers;
  uint32_t auths = kPasswordAndRsa;
  Bytes Encode() const {
    Msg m(SSH1_SMSG_PUBLIC_KEY);
    m.Data(cookie).Int(static_cast<uint32_t>(server_n.size() * 8)).Mp(server_e).Mp(server_n);
    m.Int(static_cast<uint32_t>(host_n.size() * 8)).Mp(host_e).Mp(host_n);
    m.Int(flags).Int(ciphers).Int(auths);
    Bytes b = m.bytes();
    return Bytes(b.begin() + 1, b.end());
  }
};

// The fields with the key pairs of the given sizes (generated once).
inline PublicKeyFields KeysOf(unsigned server_bits = 768, unsigned host_bits = 1024) {
  PublicKeyFields f;
  f.server_e = Rsa(server_bits).e;
  f.server_n = Rsa(server_bits).n;
  f.host_e = Rsa(host_bits).e;
  f.host_n = Rsa(host_bits).n;
  return f;
}

// The server's cipher contexts of one direction pair.
struct ServerCrypto {
  int number = -1;
  SshCipher out[3] = {};  // server to client
  SshCipher in[3] = {};   // client to server
  ~ServerCrypto() {
    for (int i = 0; i < 3; i++) {
      ssh_cipher_free(out[i]);
      ssh_cipher_free(in[i]);
    }
  }
  bool on() const { return out[0] != nullptr; }
  static void Swap(unsigned char* p, size_t len) {
    for (size_t i = 0; i + 4 <= len; i += 4) {
      std::swap(p[i], p[i + 3]);
      std::swap(p[i + 1], p[i + 2]);
    }
  }
  void Run(SshCipher* ctx, unsigned char* p, size_t len) {
    for (int i = 0; i < 3 && ctx[i]; i++) {
      if (number == SSH1_CIPHER_BLOWFISH) Swap(p, len);
      ASSERT_EQ(SSH_CRYPTO_OK, ssh_cipher_transform(ctx[i], p, p, len));
      if (number == SSH1_CIPHER_BLOWFISH) Swap(p, len);
    }
  }
  // Sets the contexts up as an SSH-1 server does for the key.
  void Start(int cipher, const unsigned char key[32]) {
    number = cipher;
    auto alloc = [&](SshCipher* slot, const char* name, size_t off, size_t len, bool enc) {
      ASSERT_EQ(SSH_CRYPTO_OK, ssh_cipher_allocate(name, key + off, len, enc, slot));
    };
    switch (cipher) {
      case SSH1_CIPHER_DES:
        alloc(&out[0], "des-cbc", 0, 8, true);
        alloc(&in[0], "des-cbc", 0, 8, false);
        break;
      case SSH1_CIPHER_3DES:
        alloc(&out[0], "des-cbc", 0, 8, true);
        alloc(&out[1], "des-cbc", 8, 8, false);
        alloc(&out[2], "des-cbc", 16, 8, true);
        alloc(&in[0], "des-cbc", 16, 8, false);
        alloc(&in[1], "des-cbc", 8, 8, true);
        alloc(&in[2], "des-cbc", 0, 8, false);
        break;
      case SSH1_CIPHER_BLOWFISH:
        alloc(&out[0], "blowfish-cbc", 0, 32, true);
        alloc(&in[0], "blowfish-cbc", 0, 32, false);
        break;
      default:
        break;
    }
  }
};

// A whole binary packet of a message (type byte first), with padding and
// checksum; encrypted when crypto is on.  length_override replaces the
// length field (its padding follows the real length).
inline Bytes Packet(const Bytes& message, ServerCrypto* crypto = nullptr,
                    bool corrupt_crc = false) {
  size_t length = message.size() + 4;
  size_t pad = 8 - (length % 8);
  Bytes out;
  Put32(&out, static_cast<uint32_t>(length));
  for (size_t i = 0; i < pad; i++)
    out.push_back(crypto && crypto->on() ? static_cast<unsigned char>(0x5a + i) : 0);
  out.insert(out.end(), message.begin(), message.end());
  uint32_t crc = crc32_buffer(out.data() + 4, out.size() - 4);
  if (corrupt_crc) crc ^= 1;
  Put32(&out, crc);
  if (crypto && crypto->on()) crypto->Run(crypto->out, out.data() + 4, out.size() - 4);
  return out;
}

// The far end of the client's server stream.
class ScriptedServer {
 public:
  explicit ScriptedServer(SshStream end) : end_(end) {}
  ~ScriptedServer() {
    Close();
    ssh_zlib_free(deflate);
    ssh_zlib_free(inflate);
  }
  void Close() {
    if (end_) ssh_stream_destroy(end_);
    end_ = nullptr;
  }
  SshStream end() const { return end_; }

  // Writes all bytes, turning the loop while the pair is full.
  bool Send(const Bytes& bytes) {
    size_t off = 0;
    return Pump([&] {
      while (off < bytes.size()) {
        int n = ssh_stream_write(end_, bytes.data() + off, bytes.size() - off);
        if (n <= 0) return n == 0;  // 0: the client end is gone
        off += static_cast<size_t>(n);
      }
      return true;
    });
  }
  void SendMessage(const Bytes& message) { Send(Packet(Compressed(message), &crypto)); }
  // The message as the server's compressor turns it (unchanged while
  // compression is off).
  Bytes Compressed(const Bytes& message) {
    if (!deflate) return message;
    SshBuffer out = ssh_xbuffer_allocate();
    EXPECT_EQ(SSH_ZLIB_OK, ssh_zlib_transform(deflate, message.data(), message.size(),
                                              message.size() + 4096, out));
    Bytes b(ssh_buffer_ptr(out), ssh_buffer_ptr(out) + ssh_buffer_len(out));
    ssh_buffer_free(out);
    return b;
  }
  // Turns compression on both ways, as after an accepted request.
  void StartCompression() {
    deflate = ssh_zlib_allocate(SSH_ZLIB_COMPRESS, 6);
    inflate = ssh_zlib_allocate(SSH_ZLIB_DECOMPRESS, 6);
  }

  // Takes what the client wrote so far.
  void Drain() {
    unsigned char buf[4096];
    for (;;) {
      int n = ssh_stream_read(end_, buf, sizeof buf);
      if (n == 0) eof_ = true;
      if (n <= 0) break;
      inbox_.insert(inbox_.end(), buf, buf + n);
    }
  }
  bool eof() {
    Drain();
    return eof_;
  }
  std::string ReadLine() {
    std::string line;
    Pump([&] {
      Drain();
      for (size_t i = 0; i < inbox_.size(); i++) {
        if (inbox_[i] == '\n') {
          line.assign(inbox_.begin(), inbox_.begin() + i + 1);
          inbox_.erase(inbox_.begin(), inbox_.begin() + i + 1);
          return true;
        }
      }
      return eof_;
    });
    return line;
  }
  // The next whole packet's message (type byte first), decrypted; empty
  // when none came in time.  *raw gets the packet as sent.
  Bytes NextMessage(Bytes* raw = nullptr, int ms = 5000) {
    Bytes message;
    Pump(
        [&] {
          Drain();
          if (inbox_.size() < 4) return eof_;
          uint32_t length = Get32(inbox_.data());
          size_t size = 4 + length + 8 - (length % 8);
          if (inbox_.size() < size) return eof_;
          Bytes packet(inbox_.begin(), inbox_.begin() + size);
          inbox_.erase(inbox_.begin(), inbox_.begin() + size);
          if (raw) *raw = packet;
          if (crypto.on()) crypto.Run(crypto.in, packet.data() + 4, packet.size() - 4);
          size_t pad = size - 4 - length;
          uint32_t crc = Get32(packet.data() + size - 4);
          EXPECT_EQ(crc32_buffer(packet.data() + 4, size - 8), crc);
          message.assign(packet.begin() + 4 + pad, packet.end() - 4);
          if (inflate) {
            SshBuffer out = ssh_xbuffer_allocate();
            EXPECT_EQ(SSH_ZLIB_OK, ssh_zlib_transform(inflate, message.data(), message.size(),
                                                      1 << 20, out));
            message.assign(ssh_buffer_ptr(out), ssh_buffer_ptr(out) + ssh_buffer_len(out));
            ssh_buffer_free(out);
          }
          return true;
        },
        ms);
    return message;
  }

  // Opens the exchange: the client's version line, then PUBLIC_KEY.
  void Offer(const PublicKeyFields& fields) {
    version_line = ReadLine();
    Bytes message{SSH1_SMSG_PUBLIC_KEY};
    Bytes body = fields.Encode();
    message.insert(message.end(), body.begin(), body.end());
    SendMessage(message);
  }

  // Reads SSH_CMSG_SESSION_KEY and derives the session key with the
  // private keys (the larger modulus decrypts first); version 10 reverses
  // it instead of mixing in the session id.
  bool TakeSessionKey(const RsaPair& server, const RsaPair& host, int version = 15,
                      const Bytes& cookie = Cookie()) {
    Bytes m = NextMessage();
    if (m.empty() || m[0] != SSH1_CMSG_SESSION_KEY) return false;
    sshwire::Reader r(m.data() + 1, m.size() - 1);
    unsigned number = 0;
    const unsigned char* ck = nullptr;
    const unsigned char* mp = nullptr;
    size_t mp_len = 0;
    uint32_t flags = 0;
    if (!ssh1_decode_byte(r, &number) || !ssh1_decode_data(r, 8, &ck) ||
        !ssh1_decode_mp(r, &mp, &mp_len) || !ssh1_decode_int(r, &flags) ||
        ssh1_decode_bytes_left(r) != 0)
      return false;
    cipher = static_cast<int>(number);
    echoed_flags = flags;
    if (memcmp(ck, cookie.data(), 8) != 0) return false;
    bool host_larger = host.n.size() > server.n.size() ||
                       (host.n.size() == server.n.size() && host.n > server.n);
    const RsaPair& outer = host_larger ? host : server;
    const RsaPair& inner = host_larger ? server : host;
    Bytes first;
    if (!Decrypt(outer, mp, mp_len, &first)) return false;
    Bytes key;
    if (!Decrypt(inner, first.data(), first.size(), &key) || key.size() > 32) return false;
    key.insert(key.begin(), 32 - key.size(), 0);
    if (version == 10) {
      std::reverse(key.begin(), key.end());
    } else {
      Bytes ck8(cookie);
      session_id = Md5({&host.n, &server.n, &ck8});
      for (int i = 0; i < 16; i++) key[i] ^= session_id[i];
    }
    memcpy(session_key, key.data(), 32);
    crypto.Start(cipher, session_key);
    return true;
  }

  ServerCrypto crypto;
  SshZlib deflate = nullptr;
  SshZlib inflate = nullptr;
  std::string version_line;
  int cipher = -1;
  uint32_t echoed_flags = 0;
  Bytes session_id;
  unsigned char session_key[32] = {};
  Bytes inbox_;

 private:
  static bool Decrypt(const RsaPair& pair, const unsigned char* data, size_t len, Bytes* out) {
    ssh_private_key_select_scheme(pair.priv, "rsa-pkcs1-none");
    unsigned char* plain = nullptr;
    size_t plain_len = 0;
    if (ssh_private_key_decrypt(pair.priv, data, len, &plain, &plain_len) != SSH_CRYPTO_OK)
      return false;
    size_t skip = 0;
    while (skip < plain_len && plain[skip] == 0) skip++;
    out->assign(plain + skip, plain + plain_len);
    ssh_xfree(plain);
    return true;
  }

  SshStream end_;
  bool eof_ = false;
};

// How the harness's host-key check answers.
enum class KeyVerdict { kAccept, kRefuse, kLate };

// Sends one message (type byte first) through the client's packet layer.
inline int SendMsg(Ssh1Connection* c, const Bytes& message) {
  SshBuffer b = ssh_xbuffer_allocate();
  ssh_buffer_append(b, message.data(), message.size());
  int rc = ssh1_send_packet(b, c);
  ssh_buffer_free(b);
  return rc;
}

// One client connection over a stream pair, with its client record and
// configuration, recording what the client reports.
class Harness {
 public:
  Harness() {
    client.config = ssh_config_allocate(1);
    ssh_xfree(client.config->Ciphers);
    client.config->Ciphers = ssh_xstrdup("3des-cbc,blowfish-cbc,des-cbc,none");
    ssh_xfree(client.config->Host);
    client.config->Host = ssh_xstrdup("ssh1.example");
    SshStream ours = nullptr, theirs = nullptr;
    ssh_stream_pair_create(&ours, &theirs);
    client_end = ours;
    server = new ScriptedServer(theirs);
  }
  ~Harness() {
    if (handle && !done_called) ssh_operation_abort(handle);
    PumpPending();
    delete server;
    PumpPending();
    ssh_config_free(client.config);
    client.config = nullptr;
  }

  // Starts the client on a server version line.
  SshOperationHandle Start(const char* version) {
    handle = ssh1_client_wrap(client_end, version, &client, &Harness::Done, nullptr,
                              &Harness::KeyCheck, nullptr, nullptr, this);
    return handle;
  }
  Ssh1Connection* record() const {
    return handle ? static_cast<Ssh1Connection*>(ssh_operation_get_context(handle)) : nullptr;
  }
  int state() const {
    Ssh1Connection* c = record();
    return c ? c->state : -1;
  }
  bool WaitDone(int ms = 5000) {
    return Pump([&] { return done_called; }, ms);
  }

  void SetCiphers(const char* ciphers) {
    ssh_xfree(client.config->Ciphers);
    client.config->Ciphers = ssh_xstrdup(ciphers);
  }
  // Runs the exchange up to state 2 with the given cipher list.
  bool KeyExchange(const char* ciphers, unsigned server_bits = 768, unsigned host_bits = 1024) {
    SetCiphers(ciphers);
    if (!Start("SSH-1.5-Test")) return false;
    server->Offer(KeysOf(server_bits, host_bits));
    return server->TakeSessionKey(Rsa(server_bits), Rsa(host_bits)) &&
           Pump([&] { return state() == 2; });
  }

  SshClient client;
  SshStream client_end = nullptr;
  ScriptedServer* server = nullptr;
  SshOperationHandle handle = nullptr;
  KeyVerdict verdict = KeyVerdict::kAccept;
  bool pump_in_check = false;
  int key_checks = 0;
  std::string checked_host, checked_type;
  Bytes checked_blob;
  void* checked_context = nullptr;
  bool done_called = false;
  int done_count = 0;
  int exit_status = 0;
  SshKeyCheckResultCB late_cb = nullptr;
  void* late_context = nullptr;

 private:
  static void Done(int status, void* context) {
    Harness* h = static_cast<Harness*>(context);
    h->done_called = true;
    h->done_count++;
    h->exit_status = status;
    h->handle = nullptr;
  }
  static void KeyCheck(const char* host, const unsigned char* blob, size_t len, const char* type,
                       SshKeyCheckResultCB result, void* result_context, void* context) {
    Harness* h = static_cast<Harness*>(context);
    h->key_checks++;
    h->checked_host = host ? host : "";
    h->checked_type = type ? type : "";
    h->checked_blob.assign(blob, blob + len);
    h->checked_context = context;
    // A question to the user runs the loop before it answers; meanwhile
    // the terminal drains, and the session module resumes reading.
    if (h->pump_in_check) {
      PumpPending();
      ssh1_read_packet(h->record());
    }
    if (h->verdict == KeyVerdict::kLate) {
      h->late_cb = result;
      h->late_context = result_context;
      return;
    }
    result(h->verdict == KeyVerdict::kAccept ? 1 : 0, result_context);
  }
};

}  // namespace ssh1test
