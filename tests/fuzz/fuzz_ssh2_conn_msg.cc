// Fuzz target: connection-protocol messages and cross-layer packets from
// the layers below, decoded by the connection protocol with one channel
// of its own open and a table that accepts sessions and forwarding
// requests.  Input: frames of [cross type byte][uint16 length][bytes].
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "qsh32/core/ssheloop.h"
#include "qsh32/net/sshpacketwrapper.h"
#include "qsh32/ssh2/sshconn.h"
#include "qsh32/ssh2/sshcross.h"
#include "qsh32/util/sshencode.h"
#include "tests/fuzz/ssh2_fuzz_frames.h"
#include "tests/qsh32/core/run_loop.h"

namespace {

// State of one run, passed as context to Open and Done. It lives on the fuzz function's stack, so
// the connection has to be destroyed before that function returns.
struct World {
  SshConn conn = nullptr;
  std::vector<SshStream> far_ends;  // the other ends of the channels' streams
};

// Returns the end meant for the connection protocol and keeps the other in far_ends, where it
// stays untouched until teardown destroys it.
SshStream NewChannelStream(World* w) {
  SshStream near_end, far_end;
  ssh_stream_pair_create(&near_end, &far_end);
  w->far_ends.push_back(far_end);
  return near_end;
}

bool Request(SshConn conn, int channel_id, const char* name, const unsigned char*, size_t,
             void*) {
  // Answering may itself send: close on "close-me", a request on "ping".
  if (name[0] == 'c') ssh_conn_channel_close(conn, channel_id);
  if (name[0] == 'p')
    ssh_conn_send_channel_request(conn, channel_id, "pong", nullptr, 0, nullptr, nullptr);
  // Only the first letter counts: "close-me" closes the channel and still returns true, "pty-req"
  // sends a "pong" just as "ping" does, and a name starting with x is refused. An empty name does
  // nothing and returns true.
  return name[0] != 'x';
}

void Open(SshConn, const char* type, int, const unsigned char*, size_t len,
          SshConnOpenCompletionProc completion, void* completion_context, void* context) {
  World* w = static_cast<World*>(context);
  // Every "x11" open is refused, and so is any other type with more than 100 bytes of data. No
  // stream pair is made on this path, so far_ends does not grow.
  if (type[0] == 'x' || len > 100) {
    completion(SSH_OPEN_CONNECT_FAILED, nullptr, false, false, 0, 0, nullptr, 0, nullptr, nullptr,
               nullptr, completion_context);
    return;
  }
  completion(SSH_OPEN_OK, NewChannelStream(w), true, type[0] == 'f', 1000, 0, nullptr, 0, Request,
             nullptr, nullptr, completion_context);
}

// Echoes at most 8 bytes and lets the parity of the length decide the result: 11 bytes append 8
// and return false, while no bytes append nothing and return true. The reply is filled in even
// when the result is false.
bool Global(SshConn, const char*, const unsigned char* data, size_t len, SshBuffer reply, void*) {
  ssh_buffer_append(reply, data, len > 8 ? 8 : len);
  return len % 2 == 0;
}

// Outcome of the harness's own "session" open. Only the input frames can answer that open, so the
// request and the extended stream below are reached only when the input confirms it.
void Done(int result, int channel_id, const unsigned char*, size_t, void* context) {
  World* w = static_cast<World*>(context);
  if (result == SSH_OPEN_OK) {
    ssh_conn_send_channel_request(w->conn, channel_id, "exec", nullptr, 0,
                                  [](bool, const unsigned char*, size_t, void*) {}, nullptr);
    ssh_conn_channel_register_extended(w->conn, channel_id, 1, NewChannelStream(w), true, true);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World world;
  SshStream below, ours;
  ssh_stream_pair_create(&below, &ours);
  static const SshConnGlobalRequestStruct requests[] = {{"tcpip-forward", Global, nullptr},
                                                        {nullptr, nullptr, nullptr}};
  // Not static, unlike the request table, because its entries point to this run's world.
  const SshConnChannelTypeStruct types[] = {{"session", Open, &world},
                                            {"x11", Open, &world},
                                            {"forwarded-tcpip", Open, &world},
                                            {"direct-tcpip", nullptr, nullptr},
                                            {nullptr, nullptr, nullptr}};
  // world.conn must be set before the open below is sent, since Done uses it.
  world.conn = ssh_conn_wrap(below, "ssh-connection", requests, types, nullptr, nullptr, nullptr,
                             nullptr, &world);
  ssh_conn_send_channel_open(world.conn, "session", NewChannelStream(&world), true, false, 4096,
                             1024, nullptr, 0, Request, nullptr, nullptr, Done, &world);
  // Sent before the frames are fed, so that a reply in the input can meet a request that is still
  // pending.
  ssh_conn_send_global_request(world.conn, "g", nullptr, 0,
                               [](bool, const unsigned char*, size_t, void*) {}, nullptr);
  SshPacketWrapper peer = ssh_packet_wrap(ours, nullptr, nullptr, nullptr, nullptr);
  ssh2fuzz::FeedFrames(peer, data, size);
  kvtest::RunLoop(200);
  ssh_conn_destroy(world.conn);
  ssh_packet_wrapper_destroy(peer);
  // The far ends go last, after the connection and the peer, and the final loop run happens while
  // world still exists.
  for (SshStream s : world.far_ends) ssh_stream_destroy(s);
  kvtest::RunLoop(200);
  return 0;
}
