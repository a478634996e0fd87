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
#include <dirent.h>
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
#include "client/settings/settingscatalogue.h"
#include "client/settings/sshkeyfile.h"
#include "client/settings/sshuser.h"
#include "platform/process.h"
#include "qsh32/util/sshprofile.h"
#include "tests/client/session/sshauthpubkey_test_support.h"
#include "tests/fixtures/bench_support.h"
#include "tests/fixtures/program_path.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using Clock = std::chrono::steady_clock;

int Lines() {
  const char* n = getenv("KV_BENCH_LINES");
  return n && atoi(n) > 0 ? atoi(n) : 100000;
}

int Scrollback() {
  const char* n = getenv("KV_BENCH_SCROLLBACK");
  return n && atoi(n) > 0 ? atoi(n) : 30000;
}

std::string BuildPath(const std::string& tail) {
  return kvtest::ProgramFolder() + "/../../../../" + tail;
}

bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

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

// The children of pid (read from /proc).
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> out;
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    pid_t p = atoi(e->d_name);
    if (p <= 0) continue;
    std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    int ppid = 0;
    char state;
    if (close != std::string::npos &&
        sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid)
      out.push_back(p);
  }
  closedir(dir);
  return out;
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

// The scratch folder the account writes its markers to, the session
// script, the sshd, the keys and both clients' user folders; made once.
struct Peer {
  kvtest::TempDir home;
  std::string scratch;  // open to the test account
  std::string openssh_key;
  std::unique_ptr<kvtest::TestSshd> sshd;
  bool ok = false;
  std::string why;

  Peer() {
    scratch = "/tmp/kvmemory-" + std::to_string(getpid());
    if (mkdir(scratch.c_str(), 0777) != 0 || chmod(scratch.c_str(), 0777) != 0) {
      why = "no scratch folder";
      return;
    }
    WriteLines();
    kvtest::WriteTextFile(scratch + "/session.sh", SessionScript(), 0755);
    openssh_key = home.file("id_openssh");
    if (!kvtest::MakeOpenSshKey(openssh_key, &why)) return;
    sshd = std::make_unique<kvtest::TestSshd>(
        std::vector<std::string>{"ForceCommand /bin/sh " + scratch + "/session.sh"});
    sshd->AuthorizeKey(kvtest::ReadTextFile(openssh_key + ".pub"));
    if (!sshd->Start()) {
      why = sshd->log();
      return;
    }
    ok = PrepareOurUser();
  }

  ~Peer() {
    if (!scratch.empty()) kvtest::RunCommand({"rm", "-rf", scratch});
  }

  std::string Marker(const char* name, int round) const {
    return scratch + "/" + name + "-" + std::to_string(round);
  }

 private:
  void WriteLines() {
    std::ofstream out(scratch + "/lines.txt");
    for (int i = 0; i < Lines(); ++i) {
      char line[96];
      snprintf(line, sizeof line, "%08d %070d\n", i, i);
      out << line;
    }
    chmod((scratch + "/lines.txt").c_str(), 0644);
  }

  // The round number comes from the "round" file, written before each
  // client starts.
  std::string SessionScript() const {
    const std::string d = scratch;
    return "r=$(cat " + d + "/round)\n"
           "touch " + d + "/ready-$r\n"
           "while [ ! -e " + d + "/go-$r ]; do sleep 0.05; done\n"
           "cat " + d + "/lines.txt\n"
           "touch " + d + "/done-$r\n"
           "exec sleep 3600\n";
  }

  // Our user folder: the key (no passphrase), a seed, the scrollback
  // length in global.dat, no splash screen, and the host key stored by a
  // login of the connection driver.
  bool PrepareOurUser() {
    const std::string user_dir = home.file("user");
    setenv("HOME", home.path().c_str(), 1);
    setenv("SSHUSERDIR", user_dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.file("config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.file("run").c_str(), 1);
    unsetenv("SSH_AUTH_SOCK");
    mkdir(home.file("run").c_str(), 0700);
    if (mkdir(user_dir.c_str(), 0700) != 0 || mkdir((user_dir + "/UserKeys").c_str(), 0700) != 0) {
      why = "cannot make the user folder";
      return false;
    }
    SshUser user = ssh_user_initialize(nullptr, false);
    pubkeytest::WriteKeyPair(user, user_dir + "/UserKeys/id_rsa", cryptotest::SharedRsaKey(),
                             nullptr, "memory");
    ssh_user_free(user, false);
    // sshd learns our public key file through ssh-keygen's import.
    kvtest::CommandResult imported = kvtest::RunCommand(
        {"ssh-keygen", "-i", "-m", "RFC4716", "-f", user_dir + "/UserKeys/id_rsa.pub"});
    if (imported.status != 0) {
      why = "cannot import our public key: " + imported.output;
      return false;
    }
    sshd->AuthorizeKey(imported.output);
    kvtest::WriteTextFile(user_dir + "/RandomSeed", std::string(256, 'x'), 0600);
    CConfigStorage global;
    RegisterDefaultSettings(&global);
    global.SetInt(setting::kScrollBackBufferSize, Scrollback());
    if (global.WriteScope(user_dir + "/global.dat", true) != 1 ||
        !ProfileInitialize(1, PROFILE_HKEY_CURRENT_USER,
                           "Software\\Kelvarin\\Kelvarin SSH Client\\", 1) ||
        !ProfileSetBool("Settings", "ShowSplash", false)) {
      why = "cannot write the settings";
      return false;
    }
    kvtest::CommandResult stored = kvtest::RunCommand(
        {BuildPath("tests/tools/kv_connect_driver"), "--host", "127.0.0.1", "--port",
         std::to_string(sshd->port()), "--user", kvtest::TestUser(), "--methods", "publickey",
         "--hostkey", "yes", "--disconnect-after", "0"});
    if (stored.status != 0) why = "the driver's login failed: " + stored.output;
    return stored.status == 0;
  }
};

std::unique_ptr<Peer> g_peer;

Peer& ThePeer() {
  if (!g_peer) g_peer = std::make_unique<Peer>();
  return *g_peer;
}

int NextRound() {
  static int round = 0;
  return ++round;
}

// One client from its start to its end; pids()[0] is the program.
class Client {
 public:
  explicit Client(const std::vector<std::string>& argv) { pid_ = platform::SpawnProcess(argv); }
  ~Client() {
    for (pid_t p : ChildrenOf(pid_)) kill(p, SIGKILL);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      platform::WaitProcess(pid_);
    }
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::vector<pid_t> pids() const {
    std::vector<pid_t> all = {pid_};
    for (pid_t p : ChildrenOf(pid_)) all.push_back(p);
    return all;
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

void Measure(benchmark::State& state, bool ours) {
  signal(SIGPIPE, SIG_IGN);
  Peer& peer = ThePeer();
  if (!peer.ok) {
    state.SkipWithError(peer.why.c_str());
    return;
  }
  if (!getenv("DISPLAY")) {
    state.SkipWithError("no DISPLAY");
    return;
  }
  const std::string port = std::to_string(peer.sshd->port());
  Memory idle, lines;
  for (auto _ : state) {
    const int round = NextRound();
    kvtest::WriteTextFile(peer.scratch + "/round", std::to_string(round), 0644);
    std::vector<std::string> argv;
    if (ours)
      argv = {BuildPath("client/tarnwick"), "-h", "127.0.0.1", "-p", port, "-u",
              kvtest::TestUser()};
    else
      argv = {"xterm", "-geometry", "80x24", "-sl", std::to_string(Scrollback()), "-e", "ssh",
              "-F", "/dev/null", "-i", peer.openssh_key, "-o", "BatchMode=yes", "-o",
              "IdentitiesOnly=yes", "-o", "UserKnownHostsFile=" + peer.sshd->KnownHostsFile(),
              "-o", "StrictHostKeyChecking=yes", "-p", port, kvtest::TestUser() + "@127.0.0.1"};
    Client client(argv);
    if (!client.started() || !WaitFor([&] { return Exists(peer.Marker("ready", round)); }, 30000)) {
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

void BM_OurClientMemory(benchmark::State& s) { Measure(s, true); }
void BM_XtermSshMemory(benchmark::State& s) { Measure(s, false); }

BENCHMARK(BM_OurClientMemory)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kvtest::BenchIterations(1));
BENCHMARK(BM_XtermSshMemory)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kvtest::BenchIterations(1));

}  // namespace

// The sshd stops and the scratch folder goes with g_peer at exit.
BENCHMARK_MAIN();
