// Fuzz target for the client's channel handlers, as a hostile server
// reaches them: a real client connection layer (with the X11, agent and
// forwarding handlers installed) that has opened a shell session asking
// for agent forwarding and a remote forward on 127.0.0.1:8080.  The first
// byte picks what the rest is:
// - even: frames of [ignored byte][uint16 length][bytes], each one SSH
//   message from the server as the transport passes it up (channel
//   confirmations, requests such as exit-status and exit-signal, the
//   "auth-agent", "x11" and "forwarded-tcpip" opens and their data);
// - odd: the first packet of an X client on a forwarded X11 connection,
//   arriving in pieces, judged by the cookie check.
// The agent sees the forwarding notice before anything of the server's.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/session/sshchagent.h"
#include "client/session/sshchsession.h"
#include "client/session/sshchx11.h"
#include "client/session/sshcommon.h"
#include "client/session/sshconfig.h"
#include "client/session/sshforward.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/net/sshpacketwrapper.h"
#include "qsh32/net/sshstream.h"
#include "tests/fuzz/fuzz_loop.h"
#include "tests/fuzz/ssh2_fuzz_frames.h"

namespace {

struct World {
  SshCommon common = nullptr;
  std::vector<SshStream> agents;  // the agent's ends of forwarded agent connections
  SshStream shell = nullptr;      // the application's end of the session
  int closes = 0;
};
World* g_world = nullptr;

void AgentConnect(const char*, SshAgentConnectResultProc result, void* context) {
  SshStream near_end, far_end;
  ssh_stream_pair_create(&near_end, &far_end);
  g_world->agents.push_back(far_end);
  result(near_end, context);
}

void OnDisconnect(int, bool, const char*, void*) {}
void OnDestroyed(void* context) { static_cast<World*>(context)->common = nullptr; }
void OnOpen(int, SessionChannel, void*) {}
void OnClose(uint32_t, void* context) { static_cast<World*>(context)->closes++; }

void RunConnection(const uint8_t* data, size_t size) {
  static SshConfig config = [] {
    ssh_forward_install();
    ssh_channel_agent_install();
    ssh_channel_x11_install();
    ssh_channel_agent_set_connect_proc(AgentConnect);
    SshConfig c = ssh_config_allocate(1);
    c->ForwardAgent = 1;
    return c;
  }();
  ssh_event_loop_initialize();
  World world;
  g_world = &world;
  SshStream below, ours;
  ssh_stream_pair_create(&below, &ours);
  world.common = ssh_common_wrap(nullptr, below, 1, config, "h", OnDisconnect, nullptr, nullptr,
                                 OnDestroyed, nullptr, &world);
  world.common->keepOpen = 1;
  SshStream channel_end;
  ssh_stream_pair_create(&channel_end, &world.shell);
  ssh_channel_session_start(80, 24, world.common, channel_end, nullptr, true, false, nullptr,
                            true, "vt100", nullptr, false, OnOpen, OnClose, &world);
  ssh_channel_start_remote_forward(world.common, "127.0.0.1", "8080", "127.0.0.1", "1", "tcp",
                                   nullptr, nullptr, nullptr, nullptr);
  size_t notice_len = 0;
  unsigned char* notice = ssh_channel_agent_make_notice("h", world.common->remoteAddress, 0,
                                                        &notice_len);
  SshPacketWrapper peer = ssh_packet_wrap(ours, nullptr, nullptr, nullptr, nullptr);
  fuzzloop::Drain();
  ssh2fuzz::FeedFrames(peer, data, size, true);
  fuzzloop::Drain();
  fuzzloop::ReadAvailable(world.shell);
  for (SshStream agent : world.agents) {
    std::string got = fuzzloop::ReadAvailable(agent);
    if (!got.empty() &&
        (got.size() < notice_len || memcmp(got.data(), notice, notice_len) != 0))
      abort();
  }
  if (world.closes > 1) abort();
  ssh_xfree(notice);
  if (world.common) {
    world.common->onDestroyed = nullptr;
    ssh_common_destroy(world.common);
  }
  ssh_packet_wrapper_destroy(peer);
  for (SshStream s : world.agents) ssh_stream_destroy(s);
  ssh_stream_destroy(world.shell);
  fuzzloop::Drain();
  ssh_event_loop_uninitialize();
  g_world = nullptr;
}

// The cookie check on a first packet growing piece by piece: once it
// decides, more bytes do not change the decision, and an accepted packet
// held the fake cookie, which now reads as the real one.
void CheckX11Packet(const uint8_t* data, size_t size) {
  static const unsigned char kFake[SSH_X11_COOKIE_LEN] = {'f', 'a', 'k', 'e'};
  static const unsigned char kReal[SSH_X11_COOKIE_LEN] = {'r', 'e', 'a', 'l'};
  SshX11Credentials c = {};
  c.protocol = reinterpret_cast<unsigned char*>(const_cast<char*>(SSH_X11_COOKIE_PROTOCOL));
  c.protocolLen = strlen(SSH_X11_COOKIE_PROTOCOL);
  c.fakeCookie = const_cast<unsigned char*>(kFake);
  c.fakeCookieLen = sizeof kFake;
  c.realCookie = const_cast<unsigned char*>(kReal);
  SshX11CheckResult decided = SSH_X11_CHECK_HOLD;
  for (size_t len = 0; len <= size; len += 1 + len / 4) {
    std::vector<unsigned char> packet(data, data + len);
    SshX11CheckResult r = ssh_channel_x11_check_packet(&c, packet.data(), packet.size());
    if (decided != SSH_X11_CHECK_HOLD && r != decided) abort();
    decided = r;
    if (r == SSH_X11_CHECK_ACCEPT) {
      const size_t cookie_at = 12 + ((c.protocolLen + 3) & ~size_t{3});
      if (memcmp(data + cookie_at, kFake, sizeof kFake) != 0 ||
          memcmp(packet.data() + cookie_at, kReal, sizeof kReal) != 0)
        abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    CheckX11Packet(data + 1, size - 1);
  else
    RunConnection(data + 1, size - 1);
  return 0;
}
