// Fuzz target for the SSH1 client as a hostile server reaches it: the
// client has taken over a stream after the version line "SSH-1.5-Fuzz",
// has been offered two RSA keys with cipher none, and has sent its session
// key; the host key is accepted and a password is at hand.  The first byte
// picks what the rest is:
// - even: the server's bytes as they come (lengths, padding, checksums);
// - odd: frames of [uint16 length][message], each one message (type byte
//   first) that the harness puts into a packet with a right checksum, so
//   that authentication, session and channel messages are reached.
// The terminal takes everything; the connection is aborted at the end.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/session/sshconfig.h"
#include "client/session/sshprotocolclient.h"
#include "client/ssh1/ssh1protocol.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpk.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/util/ssh1encode.h"
#include "qsh32/util/sshwire.h"
#include "tests/fuzz/fuzz_loop.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The canned PUBLIC_KEY: two real keys (made once), cipher none only,
// password and RSA authentication, both flags.
const Bytes& PublicKeyMessage() {
  static const Bytes message = [] {
    auto numbers = [](unsigned bits, Bytes* e, Bytes* n) {
      SshPrivateKey key = nullptr;
      ssh_private_key_generate(&key, "if-modn", SSH_PKF_SIZE, bits, SSH_PKF_END);
      SshPublicKey pub = ssh_private_key_derive_public_key(key);
      unsigned char* blob = nullptr;
      size_t len = ssh_encode_pubkeyblob(pub, &blob);
      sshwire::Reader r(blob, len);
      r.String(nullptr);
      r.MpInt(e);
      r.MpInt(n);
      ssh_xfree(blob);
      ssh_public_key_free(pub);
      ssh_private_key_free(key);
    };
    Bytes se, sn, he, hn;
    numbers(768, &se, &sn);
    numbers(1024, &he, &hn);
    SshBuffer b = ssh_xbuffer_allocate();
    const unsigned char cookie[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ssh1_encode_byte(b, 2);
    ssh1_encode_data(b, cookie, 8);
    ssh1_encode_int(b, 768);
    ssh1_encode_mp(b, se.data(), se.size());
    ssh1_encode_mp(b, sn.data(), sn.size());
    ssh1_encode_int(b, 1024);
    ssh1_encode_mp(b, he.data(), he.size());
    ssh1_encode_mp(b, hn.data(), hn.size());
    ssh1_encode_int(b, 3);                      // flags
    ssh1_encode_int(b, 1);                      // cipher none
    ssh1_encode_int(b, (1u << 2) | (1u << 3));  // RSA, password
    Bytes m(ssh_buffer_ptr(b), ssh_buffer_ptr(b) + ssh_buffer_len(b));
    ssh_buffer_free(b);
    return m;
  }();
  return message;
}

// A packet of a message before any cipher: zero padding, right checksum.
Bytes Packet(const unsigned char* message, size_t len) {
  size_t length = len + 4;
  size_t pad = 8 - (length % 8);
  Bytes out(4 + pad);
  for (int i = 0; i < 4; i++) out[i] = static_cast<unsigned char>(length >> (24 - 8 * i));
  out.insert(out.end(), message, message + len);
  uint32_t crc = crc32_buffer(out.data() + 4, pad + len);
  for (int i = 0; i < 4; i++) out.push_back(static_cast<unsigned char>(crc >> (24 - 8 * i)));
  return out;
}

struct World {
  bool done = false;
};

void Done(int, void* context) { static_cast<World*>(context)->done = true; }

void KeyCheck(const char*, const unsigned char*, size_t, const char*, SshKeyCheckResultCB result,
              void* result_context, void*) {
  result(1, result_context);
}

int AskPassword(char** out, void*) {
  *out = ssh_xstrdup("fuzz-password");
  return 1;
}

// Writes everything, letting the client read between the pieces.
void Feed(SshStream server, World* world, const Bytes& bytes) {
  size_t off = 0;
  for (int rounds = 0; off < bytes.size() && !world->done && rounds < 10000; rounds++) {
    int n = ssh_stream_write(server, bytes.data() + off, bytes.size() - off);
    if (n == 0) return;
    if (n > 0) off += static_cast<size_t>(n);
    fuzzloop::Drain();
  }
  fuzzloop::Drain();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static SshConfig config = [] {
    SshConfig c = ssh_config_allocate(1);
    ssh_xfree(c->Ciphers);
    c->Ciphers = ssh_xstrdup("none");
    ssh_xfree(c->Host);
    c->Host = ssh_xstrdup("fuzz.example");
    return c;
  }();
  const Bytes& public_key = PublicKeyMessage();
  ssh_event_loop_initialize();
  World world;
  SshClient client;
  client.config = config;
  char user[] = "fuzzer";
  char term_type[] = "vt100";
  client.ssh1User = user;
  client.ssh1AllocatePty = 1;
  client.ssh1TerminalType = term_type;
  SshStream terminal_far = nullptr;
  ssh_stream_pair_create(&client.ssh1TerminalStream, &terminal_far);
  SshStream ours = nullptr, server = nullptr;
  ssh_stream_pair_create(&ours, &server);

  SshOperationHandle handle =
      ssh1_client_wrap(ours, "SSH-1.5-Fuzz", &client, Done, nullptr, KeyCheck, AskPassword,
                       nullptr, &world);
  fuzzloop::Drain();
  fuzzloop::ReadAvailable(server);  // the version line
  Feed(server, &world, Packet(public_key.data(), public_key.size()));
  fuzzloop::ReadAvailable(server);  // the session key

  if (data[0] % 2 == 0) {
    Feed(server, &world, Bytes(data + 1, data + size));
  } else {
    size_t off = 1;
    while (off + 2 <= size && !world.done) {
      size_t len = (size_t{data[off]} << 8) | data[off + 1];
      off += 2;
      if (len > size - off) len = size - off;
      Feed(server, &world, Packet(data + off, len));
      off += len;
      fuzzloop::ReadAvailable(server);
      fuzzloop::ReadAvailable(terminal_far);
    }
  }
  fuzzloop::ReadAvailable(terminal_far);
  if (!world.done) ssh_operation_abort(handle);
  ssh_stream_destroy(server);
  ssh_stream_destroy(terminal_far);
  fuzzloop::Drain();
  ssh_stream_destroy(client.ssh1TerminalStream);
  fuzzloop::Drain();
  // The record held none of these; the client record is the caller's.
  client.ssh1User = nullptr;
  client.ssh1TerminalType = nullptr;
  client.config = nullptr;
  ssh_event_loop_uninitialize();
  return 0;
}
