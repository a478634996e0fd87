// Bulk transfer through one session channel, and the login itself: our
// client (the headless connection driver, `kv_connect_driver --exec`)
// beside OpenSSH's ssh, against the same fixture sshd, in the same run.
//
// Both sides do the same work, as a user would run them:
// - the same login: an RSA 2048 key without passphrase (ours in our key
//   folder, ssh's given with -i), the host key already known;
// - the same algorithms: the cipher named by the case and hmac-sha1, no
//   compression (ours through the Ciphers/HmacAlgorithms settings, ssh
//   through -c/-m); for the bulk cases the key exchange is each side's own
//   first choice, for the connect cases ssh gets ours (curve25519-sha256
//   with the server's DSA host key, as our client negotiates them), so
//   that the login itself is compared on the same work.  Every run checks
//   what was negotiated (our TRANSPORT line, ssh -v's "kex:" lines) and
//   fails on a difference;
// - download: the host runs `head -c N /dev/zero` and the client writes
//   it to its standard output, /dev/null; the client's own count of the
//   bytes it received (our TRANSFERRED line, ssh -v's "Transferred:"
//   line) must cover N, so the data really crossed the channel.  The
//   "_pipe" case writes into a pipe instead, which this program reads
//   and counts to the byte;
// - upload: the client's standard input is a file of N bytes on disk; the
//   host runs `wc -c` and its answer must be N;
// - connect: key login, then `true` on the host; ours also to
//   authenticated only (--disconnect-after 0), which ssh cannot stop at.
// The time is the whole client run, login included; the counters are the
// client process's own CPU time (user + system).  Our session channel
// keeps its fixed window (100000) and packet size (8192); ssh uses its
// own (2 MiB, 32 KiB).
//
// After building the targets qsh32_ssh2_bulk_bench and kv_connect_driver:
//   BUILD/tests/qsh32/ssh2/bench/qsh32_ssh2_bulk_bench [--benchmark_filter=aes]
// KV_BENCH_MB=50 moves 50 MB instead of 200; KV_BENCH_ITERATIONS=1 runs
// each case once (default 3).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/bench_support.h"
#include "tests/fixtures/driver_key_login.h"
#include "tests/fixtures/program_path.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/ssh2/bench/timed_child.h"

namespace {

using benchtest::RunTimed;
using benchtest::TimedChild;

constexpr char kMac[] = "hmac-sha1";

uint64_t BenchBytes() { return kvtest::BenchBytes(200); }
int BenchIterations() { return kvtest::BenchIterations(3); }

std::string DriverPath() {
  return kvtest::ProgramFolder() + "/../../../tools/kv_connect_driver";
}

using kvtest::LineStarting;

// The sshd with both client keys authorised, our driver's home with its
// key and the server's host key stored, and the upload file; made once
// per run.
struct Peer {
  kvtest::TempDir dir;
  kvtest::TestSshd sshd;
  std::string openssh_key;
  std::string upload;
  std::string errors;  // the client's standard error in the last run
  bool ok = false;
  std::string why;

  Peer() {
    openssh_key = dir.file("id_rsa");
    upload = dir.file("upload.bin");
    errors = dir.file("errors.txt");
    if (!kvtest::MakeOpenSshKey(openssh_key, &why)) return;
    sshd.AuthorizeKey(kvtest::ReadTextFile(openssh_key + ".pub"));
    if (!sshd.Start()) {
      why = sshd.log();
      return;
    }
    ok = MakeOurKey() && MakeUpload();
  }

  std::vector<std::string> DriverEnv() const {
    return {"XDG_CONFIG_HOME=" + dir.file("home"), "HOME=" + dir.file("home")};
  }

  std::vector<std::string> DriverArgs(const char* methods) const {
    return {DriverPath(), "--host",    "127.0.0.1", "--port",       std::to_string(sshd.port()),
            "--user",     kvtest::TestUser(),       "--methods",    methods,
            "--timeout",  "600"};
  }

 private:
  bool MakeOurKey() {
    std::vector<std::string> argv = DriverArgs("password");
    argv.insert(argv.end(), {"--preset-password", kvtest::TestPassword(), "--hostkey", "yes",
                             "--disconnect-after", "0"});
    return kvtest::MakeDriverKeyLogin(sshd, argv, DriverEnv(), &why);
  }

  bool MakeUpload() { return kvtest::MakeBenchFile(upload, BenchBytes(), "/dev/zero", &why); }
};

std::unique_ptr<Peer> g_peer;

Peer& ThePeer() {
  if (!g_peer) g_peer = std::make_unique<Peer>();
  return *g_peer;
}

enum class Work { kDownload, kDownloadToPipe, kUpload, kConnect, kConnectOnly };

bool Moves(Work work) { return work <= Work::kUpload; }
bool IntoPipe(Work work) { return work == Work::kDownloadToPipe || work == Work::kUpload; }

// The key exchange and host-key algorithm of the connect cases: what our
// client negotiates with the fixture's sshd, given to ssh as well.
constexpr char kConnectKex[] = "curve25519-sha256";
constexpr char kConnectHostKey[] = "ssh-dss";

std::string Command(Work work) {
  if (work == Work::kUpload) return "wc -c";
  if (Moves(work)) return "head -c " + std::to_string(BenchBytes()) + " /dev/zero";
  return "true";
}

// The settings name a cipher by its short name ("aes128" for
// aes128-cbc, "3des" for 3des-cbc).
std::string SettingsNameOf(const std::string& cipher) { return cipher.substr(0, cipher.find('-')); }

// The bytes the client says it received ("TRANSFERRED in N out M" from
// ours, "Transferred: sent M, received N bytes" from ssh -v); 0 when it
// said nothing.
unsigned long long ReceivedByClient(const std::string& report, bool ours) {
  unsigned long long in = 0, out = 0;
  if (ours) {
    sscanf(LineStarting(report, "TRANSFERRED ").c_str(), "TRANSFERRED in %llu out %llu", &in,
           &out);
  } else {
    sscanf(LineStarting(report, "Transferred: ").c_str(), "Transferred: sent %llu, received %llu",
           &out, &in);
  }
  return in;
}

// Empty when the run did what it should; otherwise why not.  report is
// what the client wrote besides the data.
std::string CheckRun(const TimedChild& run, Work work, const std::string& report, bool ours) {
  if (run.status != 0) return "exit status " + std::to_string(run.status) + ": " + report;
  if (work == Work::kDownload && ReceivedByClient(report, ours) < BenchBytes())
    return "the client received too little: " + report;
  if (work == Work::kDownloadToPipe && run.output_bytes != BenchBytes())
    return "received " + std::to_string(run.output_bytes) + " bytes";
  if (work == Work::kUpload &&
      std::atoll(run.output_head.c_str()) != static_cast<long long>(BenchBytes()))
    return "the host counted " + run.output_head;
  return "";
}

// Empty when both directions use cipher and the MAC and, in a connect
// case, the connect cases' key exchange and host-key algorithm.
std::string CheckAlgorithms(const std::string& report, const char* cipher, Work work,
                            bool ours) {
  const std::string pair = std::string(cipher) + (ours ? " " : " MAC: ") + kMac;
  const bool connect = !Moves(work);
  if (ours) {
    std::string line = LineStarting(report, "TRANSPORT ");
    const std::string methods = std::string("TRANSPORT ") + kConnectKex + " " + kConnectHostKey;
    if (connect && line.rfind(methods + " ", 0) != 0) return "negotiated: " + line;
    return line.find(pair + " " + pair) == std::string::npos ? "negotiated: " + line : "";
  }
  if (connect) {
    // ssh -v ends its lines with "\r\n".
    auto value = [&report](const std::string& prefix) {
      std::string line = LineStarting(report, prefix);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line.substr(std::min(line.size(), prefix.size()));
    };
    const std::string kex = value("debug1: kex: algorithm: ");
    const std::string host_key = value("debug1: kex: host key algorithm: ");
    if (kex != kConnectKex || host_key != kConnectHostKey)
      return "negotiated: " + kex + " / " + host_key;
  }
  for (const char* way : {"client->server", "server->client"}) {
    std::string line = LineStarting(report, std::string("debug1: kex: ") + way + " cipher: ");
    if (line.find(pair + " compression: none") == std::string::npos) return "negotiated: " + line;
  }
  return "";
}

std::vector<std::string> ClientArgv(const Peer& peer, const char* cipher, Work work, bool ours) {
  if (!ours) {
    std::vector<std::string> argv = {
        "ssh", "-v", "-F", "/dev/null", "-i", peer.openssh_key, "-o", "BatchMode=yes", "-o",
        "IdentitiesOnly=yes", "-o", "UserKnownHostsFile=" + peer.sshd.KnownHostsFile(), "-o",
        "StrictHostKeyChecking=yes", "-o", "Compression=no", "-c", cipher, "-m", kMac, "-p",
        std::to_string(peer.sshd.port())};
    if (!Moves(work))
      argv.insert(argv.end(), {"-o", std::string("KexAlgorithms=") + kConnectKex, "-o",
                               std::string("HostKeyAlgorithms=") + kConnectHostKey});
    argv.insert(argv.end(), {kvtest::TestUser() + "@127.0.0.1", Command(work)});
    return argv;
  }
  std::vector<std::string> argv = peer.DriverArgs("publickey");
  argv.insert(argv.end(), {"--passphrase", "", "--set", "Ciphers=" + SettingsNameOf(cipher),
                           "--set", std::string("HmacAlgorithms=") + kMac, "--set",
                           "Compression=No"});
  if (work == Work::kConnectOnly)
    argv.insert(argv.end(), {"--disconnect-after", "0"});
  else
    argv.insert(argv.end(), {"--exec", Command(work)});
  return argv;
}

void Measure(benchmark::State& state, const char* cipher, Work work, bool ours) {
  signal(SIGPIPE, SIG_IGN);
  Peer& peer = ThePeer();
  if (!peer.ok) {
    state.SkipWithError(peer.why.c_str());
    return;
  }
  const std::vector<std::string> argv = ClientArgv(peer, cipher, work, ours);
  const std::vector<std::string> env = ours ? peer.DriverEnv() : std::vector<std::string>();
  const std::string input = work == Work::kUpload ? peer.upload : "/dev/null";
  // Without --exec our driver reports on its standard output.
  const bool count_output = IntoPipe(work) || work == Work::kConnectOnly;
  double cpu = 0;
  for (auto _ : state) {
    TimedChild run = RunTimed(argv, input, peer.errors, count_output, env);
    std::string report = kvtest::ReadTextFile(peer.errors);
    if (work == Work::kConnectOnly) report += run.output_head;
    std::string why = CheckRun(run, work, report, ours);
    if (why.empty()) why = CheckAlgorithms(report, cipher, work, ours);
    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      break;
    }
    state.SetIterationTime(run.wall_s);
    cpu += run.cpu_s;
  }
  const double runs = std::max(static_cast<double>(state.iterations()), 1.0);
  const uint64_t moved = Moves(work) ? BenchBytes() : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * moved));
  state.counters["cpu_ms"] = cpu * 1000 / runs;
  if (moved > 0) state.counters["cpu_ms_per_MB"] = cpu * 1000 / runs / (moved / 1e6);
}

void BM_OurClient(benchmark::State& s, const char* cipher, Work work) {
  Measure(s, cipher, work, true);
}
void BM_OpenSsh(benchmark::State& s, const char* cipher, Work work) {
  Measure(s, cipher, work, false);
}

#define KV_CASE(fn, name, cipher, work)                                             \
  BENCHMARK_CAPTURE(fn, name, cipher, work)                                         \
      ->Unit(benchmark::kMillisecond)                                               \
      ->UseManualTime()                                                             \
      ->Iterations(BenchIterations())

// Ours then OpenSSH's, case by case, so that the two alternate.
#define KV_PAIR(name, cipher, work)        \
  KV_CASE(BM_OurClient, name, cipher, work); \
  KV_CASE(BM_OpenSsh, name, cipher, work)

KV_PAIR(aes128_cbc_down, "aes128-cbc", Work::kDownload);
KV_PAIR(aes128_cbc_up, "aes128-cbc", Work::kUpload);
KV_PAIR(3des_cbc_down, "3des-cbc", Work::kDownload);
KV_PAIR(3des_cbc_up, "3des-cbc", Work::kUpload);
KV_PAIR(aes128_cbc_down_pipe, "aes128-cbc", Work::kDownloadToPipe);
KV_PAIR(connect_true, "aes128-cbc", Work::kConnect);
KV_CASE(BM_OurClient, connect_only, "aes128-cbc", Work::kConnectOnly);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_peer.reset();  // stops the sshd
  return 0;
}
