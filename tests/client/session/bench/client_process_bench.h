// Our client as a program of its own, for the benchmarks that run it beside
// xterm with OpenSSH's ssh: the user folder it logs in with and the
// process with its children.
//
//   benchclient::PrepareOurUser(home, sshd, [](CConfigStorage* global) {...}, &why);
//   benchclient::Client ours({benchclient::BuildPath("client/tarnwick"), "-h", ...});
//   benchclient::RegisterBesideXterm("BM_Ours", "BM_Xterm", Measure);
//
// PrepareOurUser sets HOME and the user folders in this process's
// environment, so the client started afterwards finds them.
#pragma once

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <glib.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingscatalogue.h"
#include "client/settings/sshuser.h"
#include "platform/process.h"
#include "qsh32/util/sshprofile.h"
#include "tests/client/session/sshauthpubkey_test_support.h"
#include "tests/fixtures/bench_support.h"
#include "tests/fixtures/poll_until.h"
#include "tests/fixtures/program_path.h"
#include "tests/fixtures/test_sshd.h"

namespace benchclient {

// A path below the build folder (the benchmark sits four folders down).
inline std::string BuildPath(const std::string& tail) {
  return kvtest::ProgramFolder() + "/../../../../" + tail;
}

// Waits (20 ms at a time) until done() holds; false after timeout_ms.
inline bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
  return kvtest::PollUntil(done, timeout_ms, 20);
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// xterm 80x24 running OpenSSH's ssh to the fixture sshd with its own key
// (batch mode, the host key checked), then `extra` options before "-e".
inline std::vector<std::string> XtermSsh(const kvtest::TestSshd& sshd, const std::string& key,
                                         const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {"xterm", "-geometry", "80x24"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  std::vector<std::string> ssh = {
      "-e", "ssh", "-F", "/dev/null", "-i", key, "-o", "BatchMode=yes", "-o",
      "IdentitiesOnly=yes", "-o", "UserKnownHostsFile=" + sshd.KnownHostsFile(), "-o",
      "StrictHostKeyChecking=yes", "-p", std::to_string(sshd.port()),
      kvtest::TestUser() + "@127.0.0.1"};
  argv.insert(argv.end(), ssh.begin(), ssh.end());
  return argv;
}

// The children of pid (read from /proc).
inline std::vector<pid_t> ChildrenOf(pid_t pid) {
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

// Our user folder under home: the key (no passphrase) that sshd is told to
// accept, a seed, the global settings as `settings` leaves them, no
// splash screen, and the host key stored by a login of the connection
// driver.  False with *why when a step failed.
inline bool PrepareOurUser(const kvtest::TempDir& home, kvtest::TestSshd* sshd,
                           const std::function<void(CConfigStorage*)>& settings,
                           std::string* why) {
  const std::string user_dir = home.file("user");
  setenv("HOME", home.path().c_str(), 1);
  setenv("SSHUSERDIR", user_dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", home.file("config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", home.file("run").c_str(), 1);
  unsetenv("SSH_AUTH_SOCK");
  mkdir(home.file("run").c_str(), 0700);
  if (mkdir(user_dir.c_str(), 0700) != 0 || mkdir((user_dir + "/UserKeys").c_str(), 0700) != 0) {
    *why = "cannot make the user folder";
    return false;
  }
  SshUser user = ssh_user_initialize(nullptr, false);
  pubkeytest::WriteKeyPair(user, user_dir + "/UserKeys/id_rsa", cryptotest::SharedRsaKey(),
                           nullptr, "bench");
  ssh_user_free(user, false);
  // sshd learns our public key file through ssh-keygen's import.
  kvtest::CommandResult imported = kvtest::RunCommand(
      {"ssh-keygen", "-i", "-m", "RFC4716", "-f", user_dir + "/UserKeys/id_rsa.pub"});
  if (imported.status != 0) {
    *why = "cannot import our public key: " + imported.output;
    return false;
  }
  sshd->AuthorizeKey(imported.output);
  kvtest::WriteTextFile(user_dir + "/RandomSeed", std::string(256, 'x'), 0600);
  CConfigStorage global;
  RegisterDefaultSettings(&global);
  if (settings) settings(&global);
  if (global.WriteScope(user_dir + "/global.dat", true) != 1 ||
      !ProfileInitialize(1, PROFILE_HKEY_CURRENT_USER,
                         "Software\\Kelvarin\\Kelvarin SSH Client\\", 1) ||
      !ProfileSetBool("Settings", "ShowSplash", false)) {
    *why = "cannot write the settings";
    return false;
  }
  kvtest::CommandResult stored = kvtest::RunCommand(
      {BuildPath("tests/tools/kv_connect_driver"), "--host", "127.0.0.1", "--port",
       std::to_string(sshd->port()), "--user", kvtest::TestUser(), "--methods", "publickey",
       "--hostkey", "yes", "--disconnect-after", "0"});
  if (stored.status != 0) *why = "the driver's login failed: " + stored.output;
  return stored.status == 0;
}

// The fixture sshd whose account runs a session script (the server's
// ForceCommand), the scratch folder /tmp/<name>-<pid> the account writes
// its markers to, OpenSSH's key and our user folder; ok is false, with
// why, when a step failed.  The script reads the round number from the
// "round" file, which SetRound writes before each client starts.
struct ScriptPeer {
  kvtest::TempDir home;
  std::string scratch;  // open to the test account
  std::string openssh_key;
  std::unique_ptr<kvtest::TestSshd> sshd;
  bool ok = false;
  std::string why;

  // `script` gives the session script for the scratch folder, `fill`
  // writes what it reads there, `settings` our global settings.
  ScriptPeer(const std::string& name, const std::function<std::string(const std::string&)>& script,
             const std::function<void(CConfigStorage*)>& settings,
             const std::function<void(const std::string&)>& fill = nullptr) {
    scratch = "/tmp/" + name + "-" + std::to_string(getpid());
    if (mkdir(scratch.c_str(), 0777) != 0 || chmod(scratch.c_str(), 0777) != 0) {
      why = "no scratch folder";
      return;
    }
    if (fill) fill(scratch);
    kvtest::WriteTextFile(scratch + "/session.sh", script(scratch), 0755);
    openssh_key = home.file("id_openssh");
    if (!kvtest::MakeOpenSshKey(openssh_key, &why)) return;
    sshd = std::make_unique<kvtest::TestSshd>(
        std::vector<std::string>{"ForceCommand /bin/sh " + scratch + "/session.sh"});
    sshd->AuthorizeKey(kvtest::ReadTextFile(openssh_key + ".pub"));
    if (!sshd->Start()) {
      why = sshd->log();
      return;
    }
    ok = PrepareOurUser(home, sshd.get(), settings, &why);
  }
  ~ScriptPeer() {
    if (!scratch.empty()) kvtest::RunCommand({"rm", "-rf", scratch});
  }
  ScriptPeer(const ScriptPeer&) = delete;
  ScriptPeer& operator=(const ScriptPeer&) = delete;

  std::string Marker(const char* name, int round) const {
    return scratch + "/" + name + "-" + std::to_string(round);
  }
  void SetRound(int round) const {
    kvtest::WriteTextFile(scratch + "/round", std::to_string(round), 0644);
  }
};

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
  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// The program's one peer of type P, made at its first use; it stops its
// sshd and removes its scratch folder at exit.
template <typename P>
P& ThePeer() {
  static std::unique_ptr<P> peer;
  if (!peer) peer = std::make_unique<P>();
  return *peer;
}

// 1, 2, 3, ...: the number of the session about to start.
inline int NextRound() {
  static int round = 0;
  return ++round;
}

// True when the peer is up; otherwise the run is skipped with the reason.
// A client that goes away leaves no SIGPIPE behind.
inline bool PeerUp(benchmark::State& state, const ScriptPeer& peer) {
  signal(SIGPIPE, SIG_IGN);
  if (!peer.ok) state.SkipWithError(peer.why.c_str());
  return peer.ok;
}

// The command line of our client logging in to the peer's sshd, or of
// xterm running ssh there with `xterm_extra` options.
inline std::vector<std::string> ClientCommand(const ScriptPeer& peer, bool ours,
                                              const std::vector<std::string>& xterm_extra = {}) {
  if (ours)
    return {BuildPath("client/tarnwick"), "-h", "127.0.0.1", "-p",
            std::to_string(peer.sshd->port()), "-u", kvtest::TestUser()};
  return XtermSsh(*peer.sshd, peer.openssh_key, xterm_extra);
}

// True once the client has started and its session has said it is ready
// for this round (within 30 s).
inline bool SessionReady(const Client& client, const ScriptPeer& peer, int round) {
  return client.started() && WaitFor([&] { return Exists(peer.Marker("ready", round)); }, 30000);
}

// Registers measure(state, true) under ours_name and measure(state, false)
// under xterm_name, each timed by the program and run KV_BENCH_ITERATIONS
// times (default once).  Returns true, for a namespace-scope initialiser.
inline bool RegisterBesideXterm(const char* ours_name, const char* xterm_name,
                                void (*measure)(benchmark::State&, bool)) {
  for (bool ours : {true, false})
    benchmark::RegisterBenchmark(ours ? ours_name : xterm_name, measure, ours)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(kvtest::BenchIterations(1));
  return true;
}

}  // namespace benchclient
