// Fuzz target for the packet framing.  The input (after a first byte that
// sets the size of the pieces it is written in) goes through a stream pair
// into a packet wrapper.  The packets received must be exactly those a
// plain reading of the framing finds, the end is reported once, and each
// packet sent back frames to the very bytes it came from.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qsh32/core/ssheloop.h"
#include "qsh32/net/sshpacketwrapper.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/util/sshencode.h"
#include "tests/fuzz/fuzz_loop.h"

namespace {

struct Packet {
  unsigned int type;
  std::string payload;
  bool operator==(const Packet& o) const { return type == o.type && payload == o.payload; }
};

struct Got {
  std::vector<Packet> packets;
  int eofs = 0;
};

// The framing read by hand: packets up to the first broken or incomplete one.
std::vector<Packet> Expected(const uint8_t* p, size_t n) {
  std::vector<Packet> out;
  size_t pos = 0;
  while (n - pos >= 4) {
    uint32_t len = ssh_get_uint32(p + pos);
    if (len == 0 || len > SSH_PACKET_WRAPPER_MAX_PACKET || n - pos - 4 < len) break;
    out.push_back({p[pos + 4], std::string(reinterpret_cast<const char*>(p + pos + 5), len - 1)});
    pos += 4 + len;
  }
  return out;
}

// Serves what is ready; a fixed number of turns per piece would poll the
// loop again and again with nothing to do.
void Turn() { fuzzloop::Drain(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = 1 + data[0] % 64;
  const uint8_t* in = data + 1;
  size_t n = size - 1;
  ssh_event_loop_initialize();

  SshStream wrapped, raw;
  ssh_stream_pair_create(&wrapped, &raw);
  Got got;
  SshPacketWrapper w = ssh_packet_wrap(
      wrapped,
      [](unsigned int type, const unsigned char* d, size_t len, void* c) {
        static_cast<Got*>(c)->packets.push_back({type, std::string(reinterpret_cast<const char*>(d), len)});
      },
      [](void* c) { static_cast<Got*>(c)->eofs++; }, nullptr, &got);
  ssh_packet_wrapper_can_receive(w, true);
  for (size_t pos = 0; pos < n;) {
    size_t len = n - pos < piece ? n - pos : piece;
    int written = ssh_stream_write(raw, in + pos, len);
    if (written < 0) {
      Turn();
      written = ssh_stream_write(raw, in + pos, len);
    }
    if (written <= 0) break;  // the wrapper reads no more (a broken length ended it)
    pos += written;
    Turn();
  }
  ssh_stream_output_eof(raw);
  Turn();

  if (!(got.packets == Expected(in, n))) abort();
  if (got.eofs != 1) abort();

  // Each packet sent back is framed exactly as it arrived.
  std::string framed;
  for (const Packet& p : got.packets) {
    if (!ssh_packet_wrapper_send(w, p.type, reinterpret_cast<const unsigned char*>(p.payload.data()),
                                 p.payload.size()))
      abort();
  }
  for (bool any = true; any;) {
    Turn();
    any = false;
    unsigned char buf[4096];
    int r;
    while ((r = ssh_stream_read(raw, buf, sizeof buf)) > 0) {
      framed.append(reinterpret_cast<char*>(buf), r);
      any = true;
    }
  }
  size_t consumed = 0;
  for (const Packet& p : got.packets) consumed += 5 + p.payload.size();
  if (framed.size() != consumed) abort();
  if (framed.size() > n || memcmp(framed.data(), in, framed.size()) != 0) abort();

  ssh_packet_wrapper_destroy(w);
  ssh_stream_destroy(raw);
  Turn();
  ssh_event_loop_uninitialize();
  return 0;
}
