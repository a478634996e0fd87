// Resident memory of the client beside xterm running OpenSSH's ssh (a
// Google Benchmark program, not a test).  Both log in with a key to the
// same fixture sshd and get a terminal 80x24 with the same scrollback
// length (our ScrollBackBufferSize in global.dat, xterm -sl).  The
// account's session is a script (the server's ForceCommand): it says it
// is ready, waits for a go file, writes 100,000 lines of 79 characters and
// marks the end, then sleeps.
//
// Counters, in MiB: rss_idle / pss_idle two seconds after the session is
// ready, rss_lines / pss_lines once the lines are out and the client has
// gone idle (no CPU time for half a second).  For xterm they are the sum of
// xterm and its ssh.  The iteration time is from go until idle.
//
// Needs an X display (with a window manager), xterm and the programs
// tarnwick and kv_connect_driver built beside this one:
//   DISPLAY=:55 BUILD/tests/client/session/bench/client_session_memory_bench
// KV_BENCH_LINES=10000 writes that many lines; KV_BENCH_SCROLLBACK=500
// sets the scrollback length (default 30000, our largest).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "tests/client/session/bench/client_process_bench.h"
#include "tests/fixtures/bench_support.h"
#include "tests/fixtures/program_path.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchclient::Exists;
using benchclient::NextRound;
using benchclient::WaitFor;

int Lines() {
  const char* n = getenv("KV_BENCH_LINES");
  return n && atoi(n) > 0 ? atoi(n) : 100000;
}

int Scrollback() {
  const char* n = getenv("KV_BENCH_SCROLLBACK");
  return n && atoi(n) > 0 ? atoi(n) : 30000;
}

// A "Name:   1234 kB" field of a /proc file, in kB (0 when absent).
long ProcField(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == name + ":" && in >> value) return value;
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

// utime + stime of a process, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = atol(f.c_str());
    if (i == 15) stime = atol(f.c_str());
  }
  return utime + stime;
}

struct Memory {
  double rss_mib = 0;
  double pss_mib = 0;
};

Memory MemoryOf(const std::vector<pid_t>& pids) {
  Memory m;
  for (pid_t p : pids) {
    std::string base = "/proc/" + std::to_string(p);
    m.rss_mib += ProcField(base + "/status", "VmRSS") / 1024.0;
    m.pss_mib += ProcField(base + "/smaps_rollup", "Pss") / 1024.0;
  }
  return m;
}

// Waits until the processes used no CPU for half a second.
bool WaitIdle(const std::vector<pid_t>& pids, int timeout_ms) {
  auto ticks = [&] {
    long sum = 0;
    for (pid_t p : pids) sum += CpuTicks(p);
    return sum;
  };
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  long last = ticks();
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long now = ticks();
    if (now == last) return true;
    last = now;
  }
  return false;
}

// The lines the session writes, 79 characters and a line end each.
void WriteLines(const std::string& scratch) {
  std::ofstream out(scratch + "/lines.txt");
  for (int i = 0; i < Lines(); ++i) {
    char line[96];
    snprintf(line, sizeof line, "%08d %070d\n", i, i);
    out << line;
  }
  chmod((scratch + "/lines.txt").c_str(), 0644);
}

std::string SessionScript(const std::string& d) {
  return "r=$(cat " + d + "/round)\n"
         "touch " + d + "/ready-$r\n"
         "while [ ! -e " + d + "/go-$r ]; do sleep 0.05; done\n"
         "cat " + d + "/lines.txt\n"
         "touch " + d + "/done-$r\n"
         "exec sleep 3600\n";
}

// The session: ready, then the lines once told to go; our scrollback
// length in global.dat.
struct Peer : benchclient::ScriptPeer {
  Peer()
      : ScriptPeer("kvmemory", SessionScript,
                   [](CConfigStorage* global) {
                     global->SetInt(setting::kScrollBackBufferSize, Scrollback());
                   },
                   WriteLines) {}
};

void Measure(benchmark::State& state, bool ours) {
  Peer& peer = benchclient::ThePeer<Peer>();
  if (!benchclient::PeerUp(state, peer)) return;
  if (!getenv("DISPLAY")) {
    state.SkipWithError("no DISPLAY");
    return;
  }
  Memory idle, lines;
  for (auto _ : state) {
    const int round = NextRound();
    peer.SetRound(round);
    benchclient::Client client(
        benchclient::ClientCommand(peer, ours, {"-sl", std::to_string(Scrollback())}));
    if (!benchclient::SessionReady(client, peer, round)) {
      state.SkipWithError("the session did not start");
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Memory at_idle = MemoryOf(client.pids());
    Clock::time_point go = Clock::now();
    kvtest::WriteTextFile(peer.Marker("go", round), "", 0644);
    if (!WaitFor([&] { return Exists(peer.Marker("done", round)); }, 300000) ||
        !WaitIdle(client.pids(), 300000)) {
      state.SkipWithError("the lines did not end");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - go).count());
    Memory after = MemoryOf(client.pids());
    idle.rss_mib += at_idle.rss_mib;
    idle.pss_mib += at_idle.pss_mib;
    lines.rss_mib += after.rss_mib;
    lines.pss_mib += after.pss_mib;
  }
  const double runs = std::max<double>(1, static_cast<double>(state.iterations()));
  state.counters["rss_idle_MiB"] = idle.rss_mib / runs;
  state.counters["pss_idle_MiB"] = idle.pss_mib / runs;
  state.counters["rss_lines_MiB"] = lines.rss_mib / runs;
  state.counters["pss_lines_MiB"] = lines.pss_mib / runs;
}

[[maybe_unused]] const bool registered =
    benchclient::RegisterBesideXterm("BM_OurClientMemory", "BM_XtermSshMemory", Measure);

}  // namespace

// The sshd stops and the scratch folder goes with the peer at exit.
BENCHMARK_MAIN();
