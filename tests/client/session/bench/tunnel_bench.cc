// Throughput of a local TCP forward (a Google Benchmark program, not a
// test): an application pushes a 200 MB stream into a local tunnel to a
// sink behind the fixture sshd and waits for the sink's byte count.  Our
// client (transport, authentication, common layer, "tcp" local forward)
// and OpenSSH's `ssh -N -L` run against the same sshd with the same
// algorithms (aes128-cbc, hmac-sha1, no compression), both in one run.
// The timing covers the transfer only; logins and tunnel set-up are not
// counted.
//
// One command (after building the target client_session_tunnel_bench):
//   BUILD/tests/client/session/bench/client_session_tunnel_bench
// KV_BENCH_MB=50 moves 50 MB instead; KV_BENCH_ITERATIONS=1 runs each
// side once (default 2).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/session/sshcommon.h"
#include "client/session/sshconfig.h"
#include "client/session/sshforward.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/net/sshtcp.h"
#include "qsh32/ssh2/sshauth.h"
#include "qsh32/ssh2/sshtransport.h"
#include "tests/fixtures/bench_support.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/net/net_test_support.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"
#include "tests/qsh32/ssh2/ssh2_test_methods.h"

namespace {

constexpr char kCipher[] = "aes128-cbc";
constexpr char kMac[] = "hmac-sha1";

uint64_t BenchBytes() {
  const char* mb = getenv("KV_BENCH_MB");
  return static_cast<uint64_t>(mb ? atoi(mb) : 200) * 1000 * 1000;
}

int LoopbackSocket(int port, bool listen_on_it) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int ok = listen_on_it ? bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa)
                        : connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (ok != 0 || (listen_on_it && listen(fd, 8) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The tunnels' target: reads each connection to its end and answers with
// the number of bytes it read (8 bytes, host order).
class Sink {
 public:
  Sink() {
    fd_ = LoopbackSocket(0, true);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Sink() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void Serve() {
    std::vector<char> buf(1 << 20);
    for (;;) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      uint64_t total = 0;
      ssize_t n;
      while ((n = read(c, buf.data(), buf.size())) > 0) total += static_cast<uint64_t>(n);
      ssize_t w = write(c, &total, sizeof total);
      (void)w;
      close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The application: on its own thread, sends `bytes` into the tunnel's port,
// ends its output and reads the sink's count.
class Application {
 public:
  Application(int port, uint64_t bytes) {
    thread_ = std::thread([this, port, bytes] {
      int fd = LoopbackSocket(port, false);
      if (fd >= 0) {
        std::vector<char> block(1 << 16, 'x');
        uint64_t sent = 0;
        while (sent < bytes) {
          size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), bytes - sent));
          ssize_t w = write(fd, block.data(), n);
          if (w <= 0) break;
          sent += static_cast<uint64_t>(w);
        }
        shutdown(fd, SHUT_WR);
        uint64_t count = 0;
        if (read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) counted_ = count;
        close(fd);
      }
      done_ = true;
    });
  }
  ~Application() { thread_.join(); }
  bool done() const { return done_; }
  uint64_t counted() const { return counted_; }

 private:
  std::atomic<bool> done_{false};
  std::atomic<uint64_t> counted_{0};
  std::thread thread_;
};

// The sshd and an OpenSSH client key it accepts, made once per run.
struct Peer {
  kvtest::TempDir dir;
  kvtest::TestSshd sshd;
  Sink sink;
  std::string key;
  bool ok = false;
  std::string why;

  Peer() {
    key = dir.file("id_rsa");
    kvtest::CommandResult gen = kvtest::RunCommand(
        {"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", "", "-f", key});
    if (gen.status != 0) {
      why = gen.output;
      return;
    }
    sshd.AuthorizeKey(kvtest::ReadTextFile(key + ".pub"));
    if (!sshd.Start()) {
      why = sshd.log();
      return;
    }
    ok = true;
  }
};

// Destroyed at exit, which stops the sshd and the sink.
Peer& ThePeer() {
  static Peer peer;
  return peer;
}

// Our client logged in to the sshd with a "tcp" local forward to the sink.
class OurTunnel {
 public:
  explicit OurTunnel(const Peer& peer) {
    config_ = ssh_config_allocate(1);
    config_->ForwardAgent = 0;
    ssh_tcp_connect("127.0.0.1", std::to_string(peer.sshd.port()).c_str(), nullptr, Connected,
                    this);
  }
  ~OurTunnel() {
    if (common_) {
      common_->onDestroyed = nullptr;
      ssh_common_destroy(common_);
    }
    ssh2test::Settle(50);
    ssh_config_free(config_);
  }
  OurTunnel(const OurTunnel&) = delete;
  OurTunnel& operator=(const OurTunnel&) = delete;

  // The tunnel's port, or 0 when the login or the listener failed.
  int Start(const Peer& peer) {
    if (!ssh2test::RunUntil([&] { return tcp_ || failed_; }, 10000) || !tcp_) return 0;
    SshTransportParams params = ssh_transport_create_params();
    for (char** list : {&params->ciphers_c_to_s, &params->ciphers_s_to_c}) {
      ssh_xfree(*list);
      *list = ssh_xstrdup(kCipher);
    }
    for (char** list : {&params->macs_c_to_s, &params->macs_s_to_c}) {
      ssh_xfree(*list);
      *list = ssh_xstrdup(kMac);
    }
    for (char** list : {&params->compressions_c_to_s, &params->compressions_s_to_c}) {
      ssh_xfree(*list);
      *list = ssh_xstrdup("none");
    }
    SshStream transport = ssh_transport_client_wrap(
        tcp_, "3.2.3 KELVARIN SSH for Windows", "ssh-userauth", params, "127.0.0.1", nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    ssh_transport_destroy_params(params);
    client_.passwords = {kvtest::TestPassword()};
    SshStream auth = ssh_auth_client_wrap(
        transport, kvtest::TestUser().c_str(), "ssh-connection",
        ssh2test::MethodTable({{"password", ssh2test::PasswordMethod}}), &client_, nullptr,
        nullptr, ssh2test::ReleaseTable, nullptr);
    common_ = ssh_common_wrap(nullptr, auth, 1, config_, "127.0.0.1", OnDisconnect, nullptr,
                              OnAuthenticated, OnDestroyed, nullptr, this);
    common_->keepOpen = 1;
    if (!ssh2test::RunUntil([&] { return authenticated_ || disconnected_; }, 20000) ||
        !authenticated_)
      return 0;
    int port = kvtest::FreeLoopbackPort();
    std::string target = std::to_string(peer.sink.port());
    if (!ssh_channel_start_local_forward(common_, "127.0.0.1", std::to_string(port).c_str(),
                                         "127.0.0.1", target.c_str(), "tcp", nullptr, nullptr))
      return 0;
    return port;
  }

 private:
  static void Connected(SshTcpError error, SshStream stream, void* context) {
    OurTunnel* self = static_cast<OurTunnel*>(context);
    self->tcp_ = error == SSH_TCP_OK ? stream : nullptr;
    self->failed_ = error != SSH_TCP_OK;
  }
  static void OnDisconnect(int, bool, const char*, void* context) {
    static_cast<OurTunnel*>(context)->disconnected_ = true;
  }
  static void OnAuthenticated(const char*, int success, void* context) {
    if (success) static_cast<OurTunnel*>(context)->authenticated_ = true;
  }
  static void OnDestroyed(void* context) { static_cast<OurTunnel*>(context)->common_ = nullptr; }

  SshConfig config_;
  ssh2test::TestClient client_;
  SshCommon common_ = nullptr;
  SshStream tcp_ = nullptr;
  bool failed_ = false;
  bool authenticated_ = false;
  bool disconnected_ = false;
};

// True when the sink counted every byte; our event loop turns meanwhile.
bool Transfer(int port) {
  Application app(port, BenchBytes());
  ssh2test::RunUntil([&] { return app.done(); }, 600000);
  while (!app.done()) usleep(1000);
  return app.counted() == BenchBytes();
}

// The shared peer, or null with the benchmark skipped; the event loop is
// up when a peer is returned.
Peer* PeerOrSkip(benchmark::State& state) {
  signal(SIGPIPE, SIG_IGN);
  Peer& peer = ThePeer();
  if (!peer.ok) {
    state.SkipWithError(peer.why.c_str());
    return nullptr;
  }
  ssh_event_loop_initialize();
  return &peer;
}

// Times the transfers through a tunnel on port (0: it never came up, why
// tells the reason).
void Measure(benchmark::State& state, int port, const std::string& why) {
  if (port == 0) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) {
    if (!Transfer(port)) {
      state.SkipWithError("transfer incomplete");
      break;
    }
  }
}

void Finish(benchmark::State& state) {
  ssh_event_loop_uninitialize();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BenchBytes()));
}

void BM_OurTunnel(benchmark::State& state) {
  Peer* peer = PeerOrSkip(state);
  if (!peer) return;
  ssh_forward_install();
  {
    OurTunnel tunnel(*peer);
    Measure(state, tunnel.Start(*peer), "our login or tunnel failed");
  }
  Finish(state);
}

void BM_OpenSshTunnel(benchmark::State& state) {
  Peer* peer = PeerOrSkip(state);
  if (!peer) return;
  int port = kvtest::FreeLoopbackPort();
  {
    nettest::Child ssh(
        {"ssh", "-F", "/dev/null", "-N", "-i", peer->key, "-o", "BatchMode=yes", "-o",
         "IdentitiesOnly=yes", "-o", "UserKnownHostsFile=" + peer->sshd.KnownHostsFile(), "-o",
         "StrictHostKeyChecking=yes", "-o", "Compression=no", "-o", "ExitOnForwardFailure=yes",
         "-c", kCipher, "-m", kMac, "-L",
         "127.0.0.1:" + std::to_string(port) + ":127.0.0.1:" + std::to_string(peer->sink.port()),
         "-p", std::to_string(peer->sshd.port()), kvtest::TestUser() + "@127.0.0.1"});
    bool up = false;
    for (int i = 0; i < 200 && !up && !ssh.Poll(); i++) {
      int fd = LoopbackSocket(port, false);
      up = fd >= 0;
      if (fd >= 0) close(fd);
      if (!up) usleep(50000);
    }
    ssh.Poll();
    Measure(state, up ? port : 0, "ssh -L did not come up: " + ssh.output());
  }
  Finish(state);
}

BENCHMARK(BM_OurTunnel)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kvtest::BenchIterations(2));
BENCHMARK(BM_OpenSshTunnel)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kvtest::BenchIterations(2));

}  // namespace

BENCHMARK_MAIN();
