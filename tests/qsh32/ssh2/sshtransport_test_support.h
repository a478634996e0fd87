// Helpers for the transport tests: host keys (plain and X.509), a recorder
// for the layer above a transport, and a client and a server transport
// joined in process (optionally through a filter that can spoil the
// server's bytes on their way to the client).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpk.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/crypto/sshpkexport.h"
#include "qsh32/net/sshfilterstream.h"
#include "qsh32/net/sshpacketwrapper.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/ssh2/sshcross.h"
#include "qsh32/ssh2/sshtransport.h"
#include "qsh32/util/sshencode.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/net/net_test_support.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"

namespace transtest {

using Bytes = std::vector<unsigned char>;
using nettest::RunUntil;
// Message bytes.
using ssh2test::Bool;
using ssh2test::Byte;
using ssh2test::Str;
using ssh2test::U32;

// Version text without its "SSH-2.0-" prefix. Link::Start and RawServerTest::Start hand it to the
// client transport, and kOurLine puts the prefix and CR LF around it to get the exact line
// expected on the wire.
constexpr char kClientVersion[] = "3.2.3 KELVARIN SSH for Windows";

inline Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A server host key: algorithm, private key and public blob.
struct TestHostKey {
  std::string algorithm;
  // A copy of the struct shares this handle with the original, since the struct has no copy
  // handling of its own.
  SshPrivateKey key = nullptr;
  Bytes blob;
  // The entry borrows the characters of algorithm and the bytes of blob. The TestHostKey therefore
  // has to stay in place, unchanged, for as long as a Params that holds the entry is in use.
  SshTransportHostKeyStruct Entry() const {
    return {algorithm.c_str(), key, blob.data(), blob.size()};
  }
};

inline TestHostKey GenerateKey(const char* algorithm, const char* type, unsigned int bits) {
  TestHostKey k;
  k.algorithm = algorithm;
  // ASSERT_EQ works only in functions returning void, so a failure here is recorded and the
  // function goes on.
  EXPECT_EQ(SSH_CRYPTO_OK,
            ssh_private_key_generate(&k.key, type, SSH_PKF_SIZE, bits, SSH_PKF_END));
  // The public key serves just to encode the blob. It and the encoder's buffer are released once
  // blob holds its own copy.
  SshPublicKey pub = ssh_private_key_derive_public_key(k.key);
  unsigned char* blob = nullptr;
  size_t len = ssh_encode_pubkeyblob(pub, &blob);
  k.blob.assign(blob, blob + len);
  ssh_xfree(blob);
  ssh_public_key_free(pub);
  return k;
}

// A key and a self-signed certificate made by openssl ("rsa" or "dsa").
inline TestHostKey CertificateKey(const char* algorithm, const std::string& kind) {
  // What openssl writes goes into this directory, and the key and certificate are read into k
  // before dir leaves scope.
  kvtest::TempDir dir;
  TestHostKey k;
  k.algorithm = algorithm;
  // openssl takes either "rsa:" with a bit count or "dsa:" with a parameter file, so DSA needs the
  // extra genpkey step first. A kind other than "dsa" gets the RSA default.
  std::string newkey = "rsa:2048";
  if (kind == "dsa") {
    // ssh-dss signatures need a 160-bit q.
    kvtest::RunCommand({"openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt",
                        "dsa_paramgen_bits:1024", "-pkeyopt", "dsa_paramgen_q_bits:160", "-out",
                        dir.file("p.pem")});
    newkey = "dsa:" + dir.file("p.pem");
  }
  auto made = kvtest::RunCommand({"openssl", "req", "-x509", "-newkey", newkey, "-nodes",
                                  "-keyout", dir.file("k.pem"), "-outform", "DER", "-out",
                                  dir.file("c.der"), "-subj", "/CN=testhost", "-days", "30"});
  EXPECT_EQ(made.status, 0) << made.output;
  // The import below is given DER, while req wrote the key as PEM; -nocrypt leaves the result
  // without a passphrase.
  kvtest::RunCommand({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", dir.file("k.pem"),
                      "-outform", "DER", "-out", dir.file("k.der")});
  // DER may contain zero bytes, so the string is used with data() and size(), not as a C string.
  std::string der = kvtest::ReadTextFile(dir.file("k.der"));
  EXPECT_EQ(SSH_CRYPTO_OK,
            ssh_private_key_import(reinterpret_cast<const unsigned char*>(der.data()),
                                   der.size(), nullptr, 0, &k.key));
  // For a certificate key the blob is the whole DER certificate, where GenerateKey stores the
  // encoded public key.
  k.blob = B(kvtest::ReadTextFile(dir.file("c.der")));
  return k;
}

// The host keys of the in-process servers, made once per program.
inline const TestHostKey& RsaKey() {
  // A function-local static is made on the first call and then kept, so key generation is paid for
  // once and the pointers that Entry takes from it stay valid between tests.
  static TestHostKey k = GenerateKey("ssh-rsa", "if-modn", 1024);
  return k;
}
inline const TestHostKey& DssKey() {
  static TestHostKey k = GenerateKey("ssh-dss", "dl-modp", 1024);
  return k;
}

// One frame seen on an upper stream.
struct Frame {
  unsigned int type;
  Bytes data;
};

// The defaults are also what Upper::Disconnect returns when no DISCONNECT frame has come, so a
// reason of 0 with an empty text can mean "none seen".
struct DisconnectInfo {
  bool local = false;
  uint32_t reason = 0;
  std::string text;
};

// The layer above a transport: records every frame, can send, and can
// echo every SSH message it gets.
class Upper {
 public:
  // log may be null, in which case Received records frames but writes no log entries. Otherwise it
  // has to outlive this object, and so does the text of side, which is kept as a pointer.
  Upper(const char* side, std::vector<std::string>* log) : side_(side), log_(log) {}
  // The wrapper goes first and the context is released after it. Close may already have run, as in
  // Link's destructor; it then does nothing here.
  ~Upper() {
    Close();
    if (context) ssh_transport_context_release(context);
  }
  Upper(const Upper&) = delete;
  Upper& operator=(const Upper&) = delete;

  // Takes hold of a transport stream. Call it once per object, because a second call would
  // overwrite the context and wrapper that the destructor has to release.
  void Attach(SshStream stream) {
    context = ssh_transport_get_context(stream);
    wrapper_ = ssh_packet_wrap(stream, Received, Ended, nullptr, this);
    // Receiving is switched on last: Received may echo through wrapper_, which has to be set by
    // then.
    ssh_packet_wrapper_can_receive(wrapper_, true);
  }
  // Clearing wrapper_ makes a second Close harmless and turns later sends into a plain false. The
  // context is kept until destruction.
  void Close() {
    if (wrapper_) ssh_packet_wrapper_destroy(wrapper_);
    wrapper_ = nullptr;
  }
  bool Send(unsigned int type, const Bytes& data) {
    return wrapper_ && ssh_packet_wrapper_send(wrapper_, type, data.data(), data.size());
  }
  bool SendMessage(const Bytes& message) { return Send(SSH_CROSS_PACKET, message); }
  // The frame sent down is a reason and a text. The one that comes up has a boolean in front,
  // telling whether the disconnect was local, which is why Disconnect decodes a different layout.
  void SendDisconnect(uint32_t reason, const std::string& text) {
    unsigned char* p = nullptr;
    size_t n = ssh_encode_array_alloc(&p, SSH_FORMAT_UINT32, reason, SSH_FORMAT_UINT32_STR,
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      text.size(), SSH_FORMAT_END);
    Send(SSH_CROSS_DISCONNECT, Bytes(p, p + n));
    ssh_xfree(p);
  }
  // cipher c2s, s2c, mac c2s, s2c, compression c2s, s2c, host key.
  void SendRekey(const std::vector<std::string>& names) {
    SshBuffer b = ssh_xbuffer_allocate();
    for (const auto& n : names)
      ssh_encode_buffer(b, SSH_FORMAT_UINT32_STR,
                        reinterpret_cast<const unsigned char*>(n.data()), n.size(),
                        SSH_FORMAT_END);
    Send(SSH_CROSS_REKEY_REQUEST, Bytes(ssh_buffer_ptr(b), ssh_buffer_ptr(b) + ssh_buffer_len(b)));
    ssh_buffer_free(b);
  }

  // Counts over the whole life of the object, since nothing in this class clears frames. After a
  // rekey the frames of the first key exchange are still included.
  int Count(unsigned int type) const {
    int n = 0;
    for (const auto& f : frames)
      if (f.type == type) n++;
    return n;
  }
  // The SSH messages received, in order.
  std::vector<Bytes> Messages() const {
    std::vector<Bytes> out;
    for (const auto& f : frames)
      if (f.type == SSH_CROSS_PACKET) out.push_back(f.data);
    return out;
  }
  // The names of the last ALGORITHMS frame (nine), or none.
  std::vector<std::string> Algorithms() const {
    std::vector<std::string> names;
    for (const auto& f : frames) {
      if (f.type != SSH_CROSS_ALGORITHMS) continue;
      // Starting afresh for each ALGORITHMS frame leaves the names of the latest one, such as
      // those agreed in a rekey.
      names.clear();
      size_t off = 0;
      for (int i = 0; i < 9; i++) {
        const unsigned char* s;
        size_t len;
        // The decoder returns the bytes it used, which moves off to the next string, or 0 on
        // failure. With NOCOPY, s points into the frame, so there is nothing to free and the name
        // is copied out below.
        size_t used = ssh_decode_array(f.data.data() + off, f.data.size() - off,
                                       SSH_FORMAT_UINT32_STR_NOCOPY, &s, &len, SSH_FORMAT_END);
        // One bad string gives an empty result, even if an earlier frame decoded well.
        if (!used) return {};
        names.emplace_back(reinterpret_cast<const char*>(s), len);
        off += used;
      }
    }
    return names;
  }
  bool Disconnected() const { return Count(SSH_CROSS_DISCONNECT) > 0; }
  // A later DISCONNECT frame overwrites the values of an earlier one; tests that care about
  // duplicates check Count as well.
  DisconnectInfo Disconnect() const {
    DisconnectInfo info;
    for (const auto& f : frames) {
      if (f.type != SSH_CROSS_DISCONNECT) continue;
      int local = 0;
      const unsigned char* text;
      size_t len;
      ssh_decode_array(f.data.data(), f.data.size(), SSH_FORMAT_BOOLEAN, &local,
                       SSH_FORMAT_UINT32, &info.reason, SSH_FORMAT_UINT32_STR_NOCOPY, &text,
                       &len, SSH_FORMAT_END);
      info.local = local != 0;
      info.text.assign(reinterpret_cast<const char*>(text), len);
    }
    return info;
  }

  // Needs a context, so call it after Attach.
  SshTransportStatisticsStruct Statistics() const {
    SshTransportStatisticsStruct s{};
    ssh_transport_get_statistics(context, &s);
    return s;
  }

  SshTransportContext context = nullptr;
  std::vector<Frame> frames;
  bool ended = false;
  // Set this on one side of a Link at most: with both echoing, a message of number 50 or above
  // would bounce back and forth without end.
  bool echo = false;

 private:
  static const char* Name(unsigned int type) {
    // Indexed by the frame type, so the order has to follow the numeric values of the SSH_CROSS_
    // constants: type 0 prints as PACKET. A new entry also needs the limit of 9 below raised.
    static const char* const kNames[] = {"PACKET",  "DISCONNECT", "DEBUG",
                                         "STARTUP", "ALGORITHMS", "REKEY",
                                         "AUTHENTICATED", "SERVICE_ACCEPT", "SESSION_ID"};
    return type < 9 ? kNames[type] : "?";
  }
  // Callback of the packet wrapper; context is the Upper that Attach passed.
  static void Received(unsigned int type, const unsigned char* data, size_t len, void* context) {
    Upper* u = static_cast<Upper*>(context);
    u->frames.push_back({type, Bytes(data, data + len)});
    // Entries look like "C:PACKET". In a Link both sides write to the same log, so it also shows
    // the order of events between client and server.
    if (u->log_) u->log_->push_back(std::string(u->side_) + ":" + Name(type));
    // SSH message numbers below 50 belong to the transport protocol itself, so only those of the
    // layers above, user authentication and connection, are sent back.
    if (u->echo && type == SSH_CROSS_PACKET && len > 0 && data[0] >= 50)
      ssh_packet_wrapper_send(u->wrapper_, type, data, len);
  }
  static void Ended(void* context) { static_cast<Upper*>(context)->ended = true; }

  const char* side_;
  std::vector<std::string>* log_;
  SshPacketWrapper wrapper_ = nullptr;
};

// Parameters of one side, with every list set.
class Params {
 public:
  // Owns the parameter struct, which the destructor destroys; copying is disabled because two
  // owners would destroy it twice.
  Params() : p_(ssh_transport_create_params()) {}
  ~Params() { ssh_transport_destroy_params(p_); }
  Params(const Params&) = delete;
  Params& operator=(const Params&) = delete;
  SshTransportParams get() { return p_; }
  static void Set(char** field, const std::string& value) {
    // The old string is released with ssh_xfree, so a field has to hold memory from the ssh
    // allocator. That is why the value is duplicated and a literal is never stored directly.
    ssh_xfree(*field);
    *field = ssh_xstrdup(value.c_str());
  }
  Params& Ciphers(const std::string& c2s, const std::string& s2c) {
    Set(&p_->ciphers_c_to_s, c2s);
    Set(&p_->ciphers_s_to_c, s2c);
    return *this;
  }
  Params& Macs(const std::string& c2s, const std::string& s2c) {
    Set(&p_->macs_c_to_s, c2s);
    Set(&p_->macs_s_to_c, s2c);
    return *this;
  }
  Params& Compression(const std::string& c2s, const std::string& s2c) {
    Set(&p_->compressions_c_to_s, c2s);
    Set(&p_->compressions_s_to_c, s2c);
    return *this;
  }
  Params& HostKeyAlgorithms(const std::string& list) {
    Set(&p_->host_key_algorithms, list);
    return *this;
  }
  Params& Kex(const std::string& list) {
    Set(&p_->kex_algorithms, list);
    return *this;
  }
  Params& HostKeys(const std::vector<const TestHostKey*>& keys) {
    // Replaces any earlier keys. The entries borrow from the TestHostKey objects, which therefore
    // have to outlive the use of these parameters.
    entries_.clear();
    for (const TestHostKey* k : keys) entries_.push_back(k->Entry());
    // The address is taken after the last push_back, since growing the vector may move its
    // elements.
    p_->host_keys = entries_.data();
    p_->num_host_keys = entries_.size();
    return *this;
  }

 private:
  SshTransportParams p_;
  std::vector<SshTransportHostKeyStruct> entries_;
};

// How the client's host-key check answers.
enum class CheckAnswer { kAccept, kReject, kLater };

// A client and a server transport over a stream pair.
class Link {
 public:
  Link() = default;
  // Both ends are closed and the loop is run while the log, spoiler and parameters still exist.
  // Callbacks left for later carry this object as their context and would otherwise find it gone.
  ~Link() {
    client.Close();
    server.Close();
    nettest::RunPending();
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  Params client_params, server_params;
  std::string server_version = "4.0.0 test server";
  // Read anew at each host-key check, so a test may change it between the first key exchange and a
  // rekey.
  CheckAnswer answer = CheckAnswer::kAccept;
  const char* client_service = "ssh-userauth";
  const char* server_service = "ssh-userauth";
  bool spoil_filter = false;  // put the spoiling filter on the client's side
  // The two ends to use instead of an in-process stream pair (both or none).
  SshStream client_end = nullptr, server_end = nullptr;

  // Sets up both transports. Parameters, version, services, spoil_filter and the stream ends are
  // read here and have to be set before the call; answer, spoiler.mode and the echo flags also
  // take effect later.
  void Start() {
    if (server_params.get()->num_host_keys == 0) server_params.HostKeys({&RsaKey()});
    SshStream a = client_end, b = server_end;
    if (!a || !b) ssh_stream_pair_create(&a, &b);
    if (spoil_filter) {
      // The filter's context is a small heap cell that points to spoiler. Spoil looks through it
      // on each call, so a test can arm spoiler.mode long after Start.
      Spoiler** slot = static_cast<Spoiler**>(ssh_xmalloc(sizeof(Spoiler*)));
      *slot = &spoiler;
      // The filter sits below the client transport, so Spoil sees the bytes as they are on the
      // wire, encrypted once keys are in use.
      a = ssh_stream_filter_create(a, 1 << 20, nullptr, Spoil, nullptr, slot);
    }
    client.Attach(ssh_transport_client_wrap(a, kClientVersion, client_service,
                                            client_params.get(), "testhost", KeyCheck, this,
                                            nullptr, nullptr, ClientRekey, this, 1));
    server.Attach(ssh_transport_server_wrap(b, server_version.c_str(), server_service,
                                            server_params.get(), nullptr, nullptr,
                                            ServerRekey, this, 1));
  }
  bool Ready(int limit_ms = 10000) {
    // A disconnect on either side also ends the wait, so a failed handshake returns at once
    // instead of using up limit_ms. The acceptance of both sides is therefore tested again after
    // the wait.
    return RunUntil(
        [&] {
          return (client.Count(SSH_CROSS_SERVICE_ACCEPT) && server.Count(SSH_CROSS_SERVICE_ACCEPT)) ||
                 client.Disconnected() || server.Disconnected();
        },
        limit_ms) &&
           client.Count(SSH_CROSS_SERVICE_ACCEPT) && server.Count(SSH_CROSS_SERVICE_ACCEPT);
  }
  // Gives the answer that KeyCheck put off under kLater: 1 accepts and 0 rejects, as in KeyCheck.
  // Without a pending check it does nothing.
  void AnswerCheck(int result) {
    SshKeyCheckResultCB cb = pending_cb_;
    // Cleared before the call, because cb may lead to another KeyCheck that stores a new callback;
    // clearing afterwards would lose it.
    pending_cb_ = nullptr;
    if (cb) cb(result, pending_context_);
  }
  bool CheckPending() const { return pending_cb_ != nullptr; }

  // The spoiler changes the server's bytes on their way to the client once
  // armed: `last` flips the last byte of the next chunk, `body` fills the
  // next packet's body (cleartext packets only) with 0xff.
  struct Spoiler {
    // Spoil sets the mode back to kOff after one change, so arming it once spoils a single chunk.
    enum Mode { kOff, kLast, kBody } mode = kOff;
  } spoiler;

  // Declared before client and server, which keep its address, so it is built before them and
  // destroyed after them.
  std::vector<std::string> log;
  Upper client{"C", &log};
  Upper server{"S", &log};
  // Gets one entry per host-key check, at the same index as the blob in checked_blobs.
  std::vector<std::string> checked_algorithms;
  std::vector<Bytes> checked_blobs;

 private:
  static void KeyCheck(const char* host, const unsigned char* blob, size_t len,
                       const char* algorithm, SshKeyCheckResultCB cb, void* cb_context,
                       void* context) {
    Link* l = static_cast<Link*>(context);
    EXPECT_STREQ(host, "testhost");
    l->log.push_back("C:check");
    l->checked_algorithms.push_back(algorithm);
    l->checked_blobs.emplace_back(blob, blob + len);
    // There is room for one postponed check; it waits until the test calls AnswerCheck.
    if (l->answer == CheckAnswer::kLater) {
      l->pending_cb_ = cb;
      l->pending_context_ = cb_context;
      return;
    }
    cb(l->answer == CheckAnswer::kAccept ? 1 : 0, cb_context);
  }
  // The notify entries of the client are what ExpectNotifiedBeforeEachRecheck pairs with the
  // "C:check" entries.
  static void ClientRekey(void* context) { static_cast<Link*>(context)->log.push_back("C:notify"); }
  static void ServerRekey(void* context) { static_cast<Link*>(context)->log.push_back("S:notify"); }
  static void Spoil(SshBuffer data, size_t offset, int, SshStreamFilterCompletion completion,
                    void* completion_context, void* context) {
    Spoiler* s = *static_cast<Spoiler**>(context);
    // The bytes before offset are not part of this chunk, so length and start both skip them.
    size_t len = ssh_buffer_len(data) - offset;
    unsigned char* p = ssh_buffer_ptr(data) + offset;
    if (len > 0 && s->mode == Spoiler::kLast) {
      // Flipping one bit, say 0x3a to 0x3b, damages the content without changing how many bytes
      // arrive.
      p[len - 1] ^= 0x01;
      s->mode = Spoiler::kOff;
    } else if (len > 6 && s->mode == Spoiler::kBody) {
      // The chunk has to start at a packet boundary. A length field of 20 with 6 bytes of padding
      // gives 20 - 1 - 6 = 13 body bytes, p[5] to p[17]. Length, padding count and padding stay
      // intact, so the framing holds while the message number and its contents become 0xff.
      size_t body = ssh_get_uint32(p) - 1 - p[4];
      memset(p + 5, 0xff, body);
      s->mode = Spoiler::kOff;
    }
    // The whole chunk is passed on, spoiled or not; with no bytes to pass, the filter holds until
    // more arrive.
    completion(len > 0 ? static_cast<int>(len) : SSH_STREAM_FILTER_HOLD, completion_context);
  }

  SshKeyCheckResultCB pending_cb_ = nullptr;
  void* pending_context_ = nullptr;
};

// A message of the number with a body of the bytes.
inline Bytes Message(unsigned int number, const Bytes& body = {}) {
  // Message(50, {1, 2}) gives the three bytes 50, 1, 2. A number above 255 would keep just its low
  // eight bits.
  Bytes m(1 + body.size());
  m[0] = static_cast<unsigned char>(number);
  std::copy(body.begin(), body.end(), m.begin() + 1);
  return m;
}

// Test names from three algorithm names ("aes128-cbc" -> "aes128_cbc").
inline std::string TripleName(
    const ::testing::TestParamInfo<std::tuple<const char*, const char*, const char*>>& info) {
  // gtest accepts only letters, digits and underscores here, so "aes128-cbc", "hmac-sha1", "none"
  // becomes "aes128_cbc_hmac_sha1_none". Names also have to be unique, so two triples must not
  // differ in punctuation alone.
  std::string name = std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param) + "_" +
                     std::get<2>(info.param);
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// Between one client host-key check and the next there is exactly one
// rekey notification ("C:notify" before "C:check" in the log), and none
// before the first check.
inline void ExpectNotifiedBeforeEachRecheck(const std::vector<std::string>& log, int rekeys) {
  // For one rekey the client's entries have to be check, notify, check: two checks and one
  // notification. since_check counts the notifications since the latest check.
  int checks = 0, notifies = 0, since_check = 0;
  for (const auto& entry : log) {
    if (entry == "C:notify") {
      notifies++;
      since_check++;
    }
    if (entry == "C:check") {
      EXPECT_EQ(since_check, checks == 0 ? 0 : 1) << ::testing::PrintToString(log);
      checks++;
      since_check = 0;
    }
  }
  // The totals catch what the loop can't, such as a notification after the last check or a rekey
  // that never came to a check.
  EXPECT_EQ(checks, rekeys + 1) << ::testing::PrintToString(log);
  EXPECT_EQ(notifies, rekeys) << ::testing::PrintToString(log);
}

}  // namespace transtest
