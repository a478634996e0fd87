// Bulk transfer through one session channel, with the session's window
// (100000) and packet size (8192): our client stack (transport, user
// authentication, connection) logs in to the fixture sshd with a password
// and moves 200 MB through an exec channel, up ("cat > /dev/null") and down
// ("head -c 200000000 /dev/zero"), with aes128-cbc and 3des-cbc, both with
// hmac-sha1.  Beside it, in the same run, OpenSSH's ssh does the same
// against the same sshd ("-c aes128-cbc -m hmac-sha1", key login).  Each
// measurement includes the login.
//
// One command (after building the target qsh32_ssh2_bulk_bench):
//   BUILD/tests/qsh32/ssh2/bench/qsh32_ssh2_bulk_bench
// KV_BENCH_MB=50 moves 50 MB instead; --benchmark_filter=aes picks cases.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/net/sshtcp.h"
#include "qsh32/ssh2/sshauth.h"
#include "qsh32/ssh2/sshconn.h"
#include "qsh32/ssh2/sshtransport.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"
#include "tests/qsh32/ssh2/ssh2_test_methods.h"

namespace {

constexpr char kClientVersion[] = "3.2.3 KELVARIN SSH for Windows";
constexpr size_t kSessionWindow = 100000;
constexpr size_t kSessionPacket = 8192;

uint64_t BenchBytes() {
  const char* mb = getenv("KV_BENCH_MB");
  return static_cast<uint64_t>(mb ? atoi(mb) : 200) * 1000 * 1000;
}

// The sshd, an OpenSSH client key it accepts, and the upload payload for
// OpenSSH's ssh, made once per run.
struct Peer {
  kvtest::TempDir dir;
  kvtest::TestSshd sshd;
  std::string key;
  std::string payload;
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
    payload.assign(BenchBytes(), 'x');
    ok = true;
  }
};

std::unique_ptr<Peer> g_peer;

Peer& ThePeer() {
  if (!g_peer) g_peer = std::make_unique<Peer>();
  return *g_peer;
}

// Our end of the channel: sends `to_send` bytes then ends its output, and
// counts what it receives.
class BulkEnd {
 public:
  BulkEnd(SshStream stream, uint64_t to_send) : stream_(stream), to_send_(to_send) {
    block_.assign(65536, 'x');
    ssh_stream_set_callback(stream_, Event, this);
  }
  ~BulkEnd() {
    if (stream_) ssh_stream_destroy(stream_);
  }
  BulkEnd(const BulkEnd&) = delete;
  BulkEnd& operator=(const BulkEnd&) = delete;

  // Starts sending (once the command runs).
  void Start() {
    started_ = true;
    Write();
  }

  uint64_t received = 0;
  uint64_t sent = 0;
  bool input_ended = false;

 private:
  static void Event(SshStreamNotification, void* context) {
    BulkEnd* e = static_cast<BulkEnd*>(context);
    e->Read();
    e->Write();
  }
  void Read() {
    unsigned char buffer[65536];
    while (stream_ && !input_ended) {
      int n = ssh_stream_read(stream_, buffer, sizeof buffer);
      if (n < 0) return;
      if (n == 0) {
        input_ended = true;
        return;
      }
      received += static_cast<uint64_t>(n);
    }
  }
  void Write() {
    while (started_ && stream_ && sent < to_send_) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(block_.size(), to_send_ - sent));
      int w = ssh_stream_write(stream_, reinterpret_cast<const unsigned char*>(block_.data()), n);
      if (w <= 0) return;
      sent += static_cast<uint64_t>(w);
    }
    if (started_ && stream_ && sent == to_send_ && !eof_sent_) {
      eof_sent_ = true;
      ssh_stream_output_eof(stream_);
    }
  }
  SshStream stream_;
  uint64_t to_send_;
  std::string block_;
  bool eof_sent_ = false;
  bool started_ = false;
};

// One login and one exec channel; true when the transfer completed.
class OurTransfer {
 public:
  bool Run(const Peer& peer, const char* cipher, const std::string& command, uint64_t upload,
           uint64_t* moved) {
    ssh_tcp_connect("127.0.0.1", std::to_string(peer.sshd.port()).c_str(), nullptr, Connected,
                    this);
    if (!ssh2test::RunUntil([&] { return tcp_ || failed_; }, 10000) || !tcp_) return false;
    SshTransportParams params = ssh_transport_create_params();
    for (char** list : {&params->ciphers_c_to_s, &params->ciphers_s_to_c}) {
      ssh_xfree(*list);
      *list = ssh_xstrdup(cipher);
    }
    for (char** list : {&params->macs_c_to_s, &params->macs_s_to_c}) {
      ssh_xfree(*list);
      *list = ssh_xstrdup("hmac-sha1");
    }
    for (char** list : {&params->compressions_c_to_s, &params->compressions_s_to_c}) {
      ssh_xfree(*list);
      *list = ssh_xstrdup("none");
    }
    SshStream transport =
        ssh_transport_client_wrap(tcp_, kClientVersion, "ssh-userauth", params, "127.0.0.1",
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    ssh_transport_destroy_params(params);
    client_.passwords = {kvtest::TestPassword()};
    SshStream auth = ssh_auth_client_wrap(
        transport, kvtest::TestUser().c_str(), "ssh-connection",
        ssh2test::MethodTable({{"password", ssh2test::PasswordMethod}}), &client_, nullptr,
        nullptr, ssh2test::ReleaseTable, nullptr);
    SshConnChannelTypeStruct none = {nullptr, nullptr, nullptr};
    SshConnGlobalRequestStruct no_requests = {nullptr, nullptr, nullptr};
    conn_ = ssh_conn_wrap(auth, "ssh-connection", &no_requests, &none,
                          ssh2test::ConnRecorder::OnDisconnect, ssh2test::ConnRecorder::OnDebug,
                          ssh2test::ConnRecorder::OnSpecial, nullptr, &rec_);
    if (!ssh2test::RunUntil([&] { return rec_.authenticated || !rec_.disconnects.empty(); },
                            20000) ||
        !rec_.authenticated)
      return false;

    SshStream channel_end, app_end;
    ssh_stream_pair_create(&channel_end, &app_end);
    end_ = std::make_unique<BulkEnd>(app_end, upload);
    id_ = ssh_conn_send_channel_open(conn_, "session", channel_end, true, false, kSessionWindow,
                                     kSessionPacket, nullptr, 0, Request, Destroy, this, Opened,
                                     this);
    if (id_ < 0 || !ssh2test::RunUntil([&] { return open_result_ >= 0; }, 10000) ||
        open_result_ != SSH_OPEN_OK)
      return false;
    std::string data = ssh2test::Str(command);
    ssh_conn_send_channel_request(conn_, id_, "exec",
                                  reinterpret_cast<const unsigned char*>(data.data()),
                                  data.size(), ExecReply, this);
    if (!ssh2test::RunUntil([&] { return exec_reply_ >= 0; }, 10000) || exec_reply_ != 1)
      return false;
    end_->Start();
    if (!ssh2test::RunUntil([&] { return destroyed_ || !rec_.disconnects.empty(); }, 600000))
      return false;
    *moved = upload > 0 ? end_->sent : end_->received;
    return destroyed_ && exit_status_ == 0;
  }
  ~OurTransfer() {
    end_.reset();
    if (conn_) ssh_conn_destroy(conn_);
    ssh2test::Settle(50);
  }

 private:
  static void Connected(SshTcpError error, SshStream stream, void* context) {
    OurTransfer* self = static_cast<OurTransfer*>(context);
    self->tcp_ = error == SSH_TCP_OK ? stream : nullptr;
    self->failed_ = error != SSH_TCP_OK;
  }
  static void Opened(int result, int, const unsigned char*, size_t, void* context) {
    static_cast<OurTransfer*>(context)->open_result_ = result;
  }
  static bool Request(SshConn, int, const char* name, const unsigned char* data, size_t len,
                      void* context) {
    uint32_t status;
    if (std::string(name) != "exit-status" ||
        !ssh_decode_array_exact(data, len, SSH_FORMAT_UINT32, &status, SSH_FORMAT_END))
      return false;
    static_cast<OurTransfer*>(context)->exit_status_ = static_cast<int>(status);
    return true;
  }
  static void ExecReply(bool success, const unsigned char*, size_t, void* context) {
    static_cast<OurTransfer*>(context)->exec_reply_ = success ? 1 : 0;
  }
  static void Destroy(int, void* context) { static_cast<OurTransfer*>(context)->destroyed_ = true; }

  SshStream tcp_ = nullptr;
  bool failed_ = false;
  ssh2test::TestClient client_;
  ssh2test::ConnRecorder rec_;
  SshConn conn_ = nullptr;
  std::unique_ptr<BulkEnd> end_;
  int id_ = -1;
  int open_result_ = -1;
  int exec_reply_ = -1;
  int exit_status_ = -1;
  bool destroyed_ = false;
};

std::string Command(bool download) {
  return download ? "head -c " + std::to_string(BenchBytes()) + " /dev/zero" : "cat > /dev/null";
}

void BM_OurClient(benchmark::State& state, const char* cipher, bool download) {
  signal(SIGPIPE, SIG_IGN);
  Peer& peer = ThePeer();
  if (!peer.ok) {
    state.SkipWithError(peer.why.c_str());
    return;
  }
  ssh_event_loop_initialize();
  for (auto _ : state) {
    uint64_t moved = 0;
    OurTransfer transfer;
    if (!transfer.Run(peer, cipher, Command(download), download ? 0 : BenchBytes(), &moved) ||
        moved != BenchBytes()) {
      state.SkipWithError("transfer failed");
      break;
    }
  }
  ssh_event_loop_uninitialize();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BenchBytes()));
}

void BM_OpenSsh(benchmark::State& state, const char* cipher, bool download) {
  Peer& peer = ThePeer();
  if (!peer.ok) {
    state.SkipWithError(peer.why.c_str());
    return;
  }
  // The download's output is counted by wc so that it is really read.
  const std::string command = download ? Command(true) + " | wc -c" : Command(false);
  for (auto _ : state) {
    kvtest::CommandResult r = kvtest::RunCommand(
        {"ssh", "-F", "/dev/null", "-i", peer.key, "-o", "BatchMode=yes", "-o",
         "IdentitiesOnly=yes", "-o", "UserKnownHostsFile=" + peer.sshd.KnownHostsFile(), "-o",
         "StrictHostKeyChecking=yes", "-o", "Compression=no", "-c", cipher, "-m", "hmac-sha1",
         "-p", std::to_string(peer.sshd.port()), kvtest::TestUser() + "@127.0.0.1", command},
        {}, download ? std::string() : peer.payload, 600);
    if (r.status != 0 || (download && r.output.find(std::to_string(BenchBytes())) ==
                                          std::string::npos)) {
      state.SkipWithError(r.output.c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BenchBytes()));
}

#define KV_BULK(fn, name, cipher, download) \
  BENCHMARK_CAPTURE(fn, name, cipher, download)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)

KV_BULK(BM_OurClient, aes128_cbc_up, "aes128-cbc", false);
KV_BULK(BM_OpenSsh, aes128_cbc_up, "aes128-cbc", false);
KV_BULK(BM_OurClient, aes128_cbc_down, "aes128-cbc", true);
KV_BULK(BM_OpenSsh, aes128_cbc_down, "aes128-cbc", true);
KV_BULK(BM_OurClient, 3des_cbc_up, "3des-cbc", false);
KV_BULK(BM_OpenSsh, 3des_cbc_up, "3des-cbc", false);
KV_BULK(BM_OurClient, 3des_cbc_down, "3des-cbc", true);
KV_BULK(BM_OpenSsh, 3des_cbc_down, "3des-cbc", true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_peer.reset();  // stops the sshd
  return 0;
}
