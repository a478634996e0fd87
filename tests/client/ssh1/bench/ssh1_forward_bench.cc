// Throughput of an SSH-1 local forward with 3DES (a Google Benchmark
// program, not a test), beside what the cipher alone allows:
//   BM_Ssh1Forward/3des_down/  the target sends KV_BENCH_MB megabytes (200
//                              by default) through the forward to an
//                              application that reads them
//   BM_Ssh1Forward/3des_up/    the application sends them to the target
//   BM_Ssh1InnerCbc/3des/      our SSH-1 3DES alone: three "des-cbc"
//                              contexts (encrypt, decrypt, encrypt) in
//                              place over one 8 KiB buffer, for as many
//                              bytes, timed by this thread's CPU time
//   BM_OpenSslSpeed/des_ede3/  `openssl speed -seconds 3 -bytes 8192
//                              des-ede3`, its rate (bytes per second of
//                              its user CPU time) turned into the time for
//                              as many bytes
// The forward runs our SSH-1 server role (kv_ssh1_server, offering only
// 3des) in its own process and our client as a program of its own
// (kv_connect_driver --ssh1-stdio with the forward in its settings), both
// started afresh for every run; the time covers the transfer only, from
// the application's connect to its last byte (wall time: on a busy
// machine compare the CPU counters too).  Counters: MB_per_s,
// client_cpu_ms and server_cpu_ms (each process's user + system time
// during the transfer).  scripts/bench.sh shows the rows side by side.
//
// One command (after building client_ssh1_forward_bench, kv_ssh1_server
// and kv_connect_driver):
//   BUILD/tests/client/ssh1/bench/client_ssh1_forward_bench
// KV_BENCH_MB=20 moves 20 MB instead; KV_BENCH_ITERATIONS=1 runs each case
// once (default 2).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qsh32/crypto/sshcipher.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/bench_support.h"
#include "tests/fixtures/program_path.h"

namespace {

constexpr size_t kBlockBytes = 8192;  // as `openssl speed -bytes 8192`

uint64_t Bytes() { return kvtest::BenchBytes(200); }

double Clock(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
double Now() { return Clock(CLOCK_MONOTONIC); }
// This thread's CPU time: `openssl speed` divides by its CPU time too, so
// the two compare on a busy machine.
double ThreadCpu() { return Clock(CLOCK_THREAD_CPUTIME_ID); }

// A program built beside this one (the benchmark sits in
// tests/client/ssh1/bench of the build folder).
std::string BuildPath(const std::string& tail) {
  return kvtest::ProgramFolder() + "/../../../../" + tail;
}

// User + system CPU seconds a running process has used so far.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 3.. after the name; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int LoopbackSocket(int port, bool listen_on_it) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

int PortOf(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

// A port nobody listens on now (for the forward's listener).
int FreePort() {
  int fd = LoopbackSocket(0, true);
  int port = PortOf(fd);
  close(fd);
  return port;
}

// Moves `bytes` over one connection: writes them (and ends its output) or
// reads until it has that many; counts what it read.
uint64_t Pump(int fd, bool send, uint64_t bytes) {
  std::vector<char> buf(1 << 16, 'x');
  uint64_t moved = 0;
  while (moved < bytes) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), bytes - moved));
    ssize_t r = send ? write(fd, buf.data(), n) : read(fd, buf.data(), buf.size());
    if (r <= 0) break;
    moved += static_cast<uint64_t>(r);
  }
  if (send) shutdown(fd, SHUT_WR);
  return moved;
}

// The forward's target: takes one connection and sends or reads `bytes`.
class Target {
 public:
  Target(bool send, uint64_t bytes) {
    fd_ = LoopbackSocket(0, true);
    port_ = fd_ >= 0 ? PortOf(fd_) : 0;
    thread_ = std::thread([this, send, bytes] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      moved_ = Pump(c, send, bytes);
      // Keep the connection until the far side is done with it.
      char b;
      while (read(c, &b, 1) > 0) {
      }
      close(c);
    });
  }
  ~Target() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  uint64_t moved() const { return moved_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<uint64_t> moved_{0};
  std::thread thread_;
};

// Our client as a program: its standard input a pipe we hold open (the
// session's terminal input), its output to files in the folder.
class Client {
 public:
  Client(const kvtest::AgentDirs& dirs, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {BuildPath("tests/tools/kv_connect_driver")};
    argv.insert(argv.end(), args.begin(), args.end());
    out_path_ = dirs.file("client.out");
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    for (const std::string& e : dirs.EnvEntries()) env.push_back(e);
    std::vector<char*> cargv, cenv;
    for (std::string& a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    for (std::string& e : env) cenv.push_back(&e[0]);
    cenv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(in[0], 0);
      dup2(out, 1);
      dup2(out, 2);
      execve(cargv[0], cargv.data(), cenv.data());
      _exit(127);
    }
    close(in[0]);
    close(out);
    input_ = in[1];
  }
  ~Client() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(20000);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // Whether it is still running.
  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  std::string Output() const {
    std::ifstream in(out_path_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string out_path_;
};

void BM_Ssh1Forward(benchmark::State& state, bool down) {
  const uint64_t bytes = Bytes();
  double cpu_client = 0, cpu_server = 0, seconds = 0;
  for (auto _ : state) {
    kvtest::AgentDirs dirs;
    kvtest::AgentProcess server(dirs,
                                {"--user", "bench", "--password", "bench-pw", "--ciphers", "3des",
                                 "--scratch", dirs.runtime()},
                                BuildPath("tests/tools/kv_ssh1_server"));
    std::string ready;
    if (!server.started() || !server.WaitForLine("READY ", 15000, &ready)) {
      state.SkipWithError("kv_ssh1_server did not start (build it)");
      return;
    }
    const std::string server_port = ready.substr(6, ready.find(' ', 6) - 6);
    Target target(down, bytes);
    const int listen_port = FreePort();
    Client client(dirs, {"--ssh1-stdio", "--host", "127.0.0.1", "--port", server_port, "--user",
                         "bench", "--password", "bench-pw", "--hostkey", "yes", "--timeout", "60",
                         "--set", "NumberOfLocalTunnels=1", "--set",
                         "Forward1=[v2]:tcp:" + std::to_string(listen_port) +
                             ":127.0.0.1:" + std::to_string(target.port()) + "::bench"});
    // The forward is there once its port takes a connection.
    int fd = -1;
    for (int waited = 0; fd < 0 && waited < 20000 && client.Running(); waited += 20) {
      fd = LoopbackSocket(listen_port, false);
      if (fd < 0) usleep(20000);
    }
    if (fd < 0) {
      std::string why = client.Output();
      if (why.size() > 300) why = why.substr(why.size() - 300);
      state.SkipWithError(("no local forward came up: " + why).c_str());
      return;
    }
    const double client_before = CpuSeconds(client.pid());
    const double server_before = CpuSeconds(server.pid());
    const double start = Now();
    uint64_t app_moved = Pump(fd, !down, bytes);
    // Up: done when the target has read everything.
    while (!down && target.moved() < bytes && Now() - start < 600) usleep(1000);
    const double elapsed = Now() - start;
    cpu_client += CpuSeconds(client.pid()) - client_before;
    cpu_server += CpuSeconds(server.pid()) - server_before;
    close(fd);
    uint64_t arrived = down ? app_moved : target.moved();
    if (arrived != bytes) {
      state.SkipWithError(("only " + std::to_string(arrived) + " of " + std::to_string(bytes) +
                           " bytes arrived")
                              .c_str());
      return;
    }
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    server.Stop(5000);
  }
  const double runs = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["MB_per_s"] = static_cast<double>(bytes) * runs / seconds / 1e6;
  state.counters["client_cpu_ms"] = cpu_client * 1000 / runs;
  state.counters["server_cpu_ms"] = cpu_server * 1000 / runs;
}

// SSH-1's 3DES as the packet layer runs it outbound: three separate CBC
// chains, in place.
void BM_Ssh1InnerCbc(benchmark::State& state, const char* cipher) {
  const uint64_t bytes = Bytes();
  unsigned char key[24];
  for (int i = 0; i < 24; ++i) key[i] = static_cast<unsigned char>(i * 37 + 1);
  SshCipher c[3] = {nullptr, nullptr, nullptr};
  const bool encrypt[3] = {true, false, true};
  for (int i = 0; i < 3; ++i) {
    if (ssh_cipher_allocate(cipher, key + 8 * i, 8, encrypt[i], &c[i]) != SSH_CRYPTO_OK) {
      state.SkipWithError("des-cbc is not available");
      for (SshCipher x : c)
        if (x) ssh_cipher_free(x);
      return;
    }
  }
  std::vector<unsigned char> buf(kBlockBytes, 0x5a);
  double seconds = 0;
  for (auto _ : state) {
    const double start = ThreadCpu();
    for (uint64_t done = 0; done < bytes; done += kBlockBytes)
      for (SshCipher x : c) ssh_cipher_transform(x, buf.data(), buf.data(), buf.size());
    benchmark::DoNotOptimize(buf.data());
    const double elapsed = ThreadCpu() - start;
    state.SetIterationTime(elapsed);
    seconds += elapsed;
  }
  for (SshCipher x : c) ssh_cipher_free(x);
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["MB_per_s"] = static_cast<double>(bytes * state.iterations()) / seconds / 1e6;
}

// `openssl speed` prints "des-ede3  <rate>k" in thousands of bytes per
// second for the 8192-byte column.
void BM_OpenSslSpeed(benchmark::State& state, const char* algorithm) {
  const uint64_t bytes = Bytes();
  double rates = 0;
  for (auto _ : state) {
    kvtest::CommandResult r = kvtest::RunCommand(
        {"openssl", "speed", "-seconds", "3", "-bytes", "8192", algorithm}, {}, "", 120);
    double rate = 0;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
      const std::string name = std::string(algorithm) + " ";
      if (line.rfind(name, 0) != 0) continue;
      std::istringstream words(line.substr(name.size()));
      std::string value;
      if (words >> value && !value.empty() && value.back() == 'k')
        rate = std::stod(value.substr(0, value.size() - 1)) * 1000;
    }
    if (r.status != 0 || rate <= 0) {
      state.SkipWithError("openssl speed gave no rate");
      return;
    }
    state.SetIterationTime(static_cast<double>(bytes) / rate);
    rates += rate;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["MB_per_s"] = rates / static_cast<double>(state.iterations()) / 1e6;
}

int Iterations() { return kvtest::BenchIterations(2); }

BENCHMARK_CAPTURE(BM_Ssh1Forward, 3des_down, true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(Iterations());
BENCHMARK_CAPTURE(BM_Ssh1Forward, 3des_up, false)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(Iterations());
BENCHMARK_CAPTURE(BM_Ssh1InnerCbc, 3des, "des-cbc")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(Iterations());
BENCHMARK_CAPTURE(BM_OpenSslSpeed, des_ede3, "des-ede3")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(Iterations());

}  // namespace

BENCHMARK_MAIN();
