// Download and upload of one 200 MB file through the copy engine (the
// headless copy driver, `kv_copy_driver`) beside OpenSSH's `sftp -b`,
// both logging in to the same fixture sshd, which runs OpenSSH's
// sftp-server, in the same run.
//
// Both sides do the same work, as a user would run them:
// - the same login: an RSA 2048 key without passphrase (ours in our key
//   folder, sftp's given with -i), the host key already known;
// - the same algorithms: a first login of our connection driver says what
//   we negotiate (its TRANSPORT line: key exchange, host key, cipher and
//   MAC); sftp is given exactly those (-o KexAlgorithms, HostKeyAlgorithms,
//   Ciphers, MACs, no compression) and every sftp run checks them in its
//   -v output;
// - both write to disk: the file lands in a scratch folder (TMPDIR), the
//   destination is removed before each run and its size checked after.
// Cases, each ours then sftp's: the same request size and depth (32 KiB x
// 10 against -B 32768 -R 10), and each at its best (ours 64 KiB x 16: the
// buffers hold both the reads and the writes in flight, and larger requests
// only wait longer for the channel's window; sftp without -B/-R, which asks
// the server's limits).
// The time is the whole client run, login included; the counters are the
// client process's own CPU time (cpu_ms) and the server's for that login
// (server_cpu_ms: the login's sshd processes and its sftp-server, counted
// when they have ended).  Both clients' standard
// output goes to /dev/null and their standard error to a file: the bench
// reads neither while it times (our driver's PROGRESS line per file costs
// no more than sftp's output does), only the error file after a failure.
//
// The tree cases copy a folder of KV_BENCH_FILES files of 4 KiB (default
// 2000, in folders of 100) up and down, each client at its defaults (no
// request size or depth given to either); the destination folder is
// emptied before each run and its files counted after.  With many small
// files the time goes to the requests each file needs and to waiting for
// their answers, not to the bytes.
//
// After building the targets client_filecopy_copy_bench, kv_copy_driver
// and kv_connect_driver:
//   BUILD/tests/client/filecopy/bench/client_filecopy_copy_bench
// KV_BENCH_MB=50 moves 50 MB instead of 200; KV_BENCH_ITERATIONS=1 runs
// each case once (default 3).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ftw.h>

#include <algorithm>
#include <fstream>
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

const char kSftpServer[] = "/usr/lib/openssh/sftp-server";

uint64_t BenchBytes() { return kvtest::BenchBytes(200); }

constexpr int kTreeFileSize = 4096;
constexpr int kTreeFolderFiles = 100;

int TreeFiles() {
  const char* v = getenv("KV_BENCH_FILES");
  int n = v ? atoi(v) : 0;
  return n > 0 ? n : 2000;
}
int BenchIterations() { return kvtest::BenchIterations(3); }

std::string Tool(const std::string& name) {
  return kvtest::ProgramFolder() + "/../../../tools/" + name;
}

using kvtest::LineStarting;

off_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// What our client negotiated: kex, host key, cipher and MAC.
struct Algorithms {
  std::string kex, host_key, cipher, mac;
};

// The sshd with both client keys authorised, our drivers' home with the
// key and the server's host key, the server's folder (the test account's)
// and ours, with the file to move on each side; made once per run.
struct Peer {
  kvtest::TempDir dir;
  kvtest::TestSshd sshd;
  std::string openssh_key, local_dir, remote_dir, errors;
  Algorithms ours;
  bool ok = false;
  std::string why;

  // The tree to upload (local) and the one to download (remote), made on
  // the first tree case.
  bool MakeTrees() {
    if (trees_made) return why.empty();
    trees_made = true;
    std::ifstream random("/dev/urandom", std::ios::binary);
    for (const std::string& top : {local_dir + "/tree", remote_dir + "/tree"}) {
      mkdir(top.c_str(), 0755);
      for (int i = 0; i < TreeFiles() && why.empty(); i++) {
        std::string folder = top + "/d" + std::to_string(i / kTreeFolderFiles);
        if (i % kTreeFolderFiles == 0) mkdir(folder.c_str(), 0755);
        std::string data(kTreeFileSize, '\0');
        if (!random.read(&data[0], kTreeFileSize)) why = "/dev/urandom cannot be read";
        kvtest::WriteTextFile(folder + "/f" + std::to_string(i), data, 0644);
      }
    }
    if (why.empty() && !kvtest::GiveToTestUser(remote_dir)) why = "chown of the remote folder";
    return why.empty();
  }
  bool trees_made = false;

  Peer() {
    sshd.set_sftp_subsystem(kSftpServer);
    chmod(dir.path().c_str(), 0755);
    openssh_key = dir.file("id_rsa");
    local_dir = dir.file("local");
    remote_dir = dir.file("remote");
    errors = dir.file("errors.txt");
    mkdir(local_dir.c_str(), 0755);
    mkdir(remote_dir.c_str(), 0755);
    if (!kvtest::MakeOpenSshKey(openssh_key, &why)) return;
    sshd.AuthorizeKey(kvtest::ReadTextFile(openssh_key + ".pub"));
    if (!sshd.Start()) {
      why = sshd.log();
      return;
    }
    ok = MakeOurKey() && LearnAlgorithms() &&
         kvtest::MakeBenchFile(local_dir + "/up.bin", BenchBytes(), "/dev/urandom", &why) &&
         kvtest::MakeBenchFile(remote_dir + "/down.bin", BenchBytes(), "/dev/urandom", &why) &&
         kvtest::GiveToTestUser(remote_dir);
  }

  std::vector<std::string> DriverEnv() const {
    return {"XDG_CONFIG_HOME=" + dir.file("home"), "HOME=" + dir.file("home")};
  }
  std::vector<std::string> Login(const std::string& driver, const char* methods) const {
    return {Tool(driver), "--host",  "127.0.0.1", "--port",    std::to_string(sshd.port()),
            "--user",     kvtest::TestUser(),     "--methods", methods, "--timeout", "600"};
  }

 private:
  bool MakeOurKey() {
    std::vector<std::string> argv = Login("kv_connect_driver", "password");
    argv.insert(argv.end(), {"--preset-password", kvtest::TestPassword(), "--hostkey", "yes",
                             "--disconnect-after", "0"});
    return kvtest::MakeDriverKeyLogin(sshd, argv, DriverEnv(), &why);
  }

  // "TRANSPORT kex host-key cipher mac cipher mac" of a key login.
  bool LearnAlgorithms() {
    std::vector<std::string> argv = Login("kv_connect_driver", "publickey");
    argv.insert(argv.end(), {"--passphrase", "", "--disconnect-after", "0"});
    kvtest::CommandResult r = kvtest::RunCommand(argv, DriverEnv());
    std::istringstream line(LineStarting(r.output, "TRANSPORT "));
    std::string word;
    line >> word >> ours.kex >> ours.host_key >> ours.cipher >> ours.mac;
    if (r.status != 0 || ours.mac.empty()) why = "no TRANSPORT line: " + r.output;
    return why.empty();
  }
};

std::unique_ptr<Peer> g_peer;

Peer& ThePeer() {
  if (!g_peer) g_peer = std::make_unique<Peer>();
  return *g_peer;
}

// Request size and depth; 0 for sftp's own choice.  A tree case moves the
// tree instead of the one file, each client at its defaults.
struct Settings {
  int size, depth;
  bool tree = false;
};

std::string Destination(const Peer& peer, bool upload) {
  return upload ? peer.remote_dir + "/up.bin" : peer.local_dir + "/down.bin";
}

// The folder a tree is copied into; the tree lands in it as "tree".
std::string TreeDestination(const Peer& peer, bool upload) {
  return upload ? peer.remote_dir + "/in" : peer.local_dir + "/in";
}

// Files and bytes below a folder.
struct Count {
  long files = 0;
  long long bytes = 0;
};
Count g_count;

int CountEntry(const char*, const struct stat* st, int type, struct FTW*) {
  if (type == FTW_F) {
    g_count.files++;
    g_count.bytes += st->st_size;
  }
  return 0;
}

// CPU seconds of the reaped children of `pid` (cutime and cstime, fields
// 16 and 17 of /proc/PID/stat).
double ReapedChildrenCpu(int pid) {
  std::string stat = kvtest::ReadTextFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 17 && fields >> field; i++)
    if (i >= 16) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::vector<int> ChildrenOf(int pid) {
  std::istringstream list(kvtest::ReadTextFile("/proc/" + std::to_string(pid) + "/task/" +
                                               std::to_string(pid) + "/children"));
  std::vector<int> children;
  for (int child; list >> child;) children.push_back(child);
  return children;
}

// The server's CPU seconds so far, counted once the processes of the last
// login have ended: what the listening sshd reaped (each login's first
// process) and what it left behind (the monitor does not wait for the
// session's user process, which waits for sftp-server), which ends as this
// program's child because this program is its subreaper.
double g_left_behind_cpu = 0;
double ServerCpuSoFar(int sshd_pid) {
  double& cpu = g_left_behind_cpu;
  for (int i = 0; i < 500; i++) {
    std::vector<int> ours = ChildrenOf(getpid());
    ours.erase(std::remove(ours.begin(), ours.end(), sshd_pid), ours.end());
    for (int orphan : ours) {
      rusage usage{};
      if (wait4(orphan, nullptr, 0, &usage) == orphan)
        cpu += benchtest::Seconds(usage.ru_utime) + benchtest::Seconds(usage.ru_stime);
    }
    if (ours.empty() && ChildrenOf(sshd_pid).empty()) break;
    usleep(10000);
  }
  return cpu + ReapedChildrenCpu(sshd_pid);
}

Count CountTree(const std::string& root) {
  g_count = Count();
  nftw(root.c_str(), CountEntry, 16, FTW_PHYS);
  return g_count;
}

// An empty destination folder for a tree, the account's on the server.
void EmptyTreeDestination(const Peer& peer, bool upload) {
  const std::string dest = TreeDestination(peer, upload);
  kvtest::RunCommand({"rm", "-rf", dest});
  mkdir(dest.c_str(), 0755);
  if (upload) kvtest::GiveToTestUser(dest);
}

std::vector<std::string> OurArgv(const Peer& peer, bool upload, Settings s) {
  std::vector<std::string> argv = peer.Login("kv_copy_driver", "publickey");
  if (s.tree) {
    argv.insert(argv.end(), {"--passphrase", "", upload ? "--upload" : "--download", "--dest",
                             TreeDestination(peer, upload),
                             (upload ? peer.local_dir : peer.remote_dir) + "/tree"});
    return argv;
  }
  argv.insert(argv.end(),
              {"--passphrase", "", upload ? "--upload" : "--download", "--dest",
               upload ? peer.remote_dir : peer.local_dir,
               upload ? peer.local_dir + "/up.bin" : peer.remote_dir + "/down.bin", "--buffers",
               std::to_string(s.depth), "--buffer-size", std::to_string(s.size)});
  return argv;
}

std::vector<std::string> SftpArgv(const Peer& peer, bool upload, Settings s,
                                  const std::string& batch) {
  const Algorithms& a = peer.ours;
  std::vector<std::string> argv = {
      "sftp", "-v", "-F", "/dev/null", "-i", peer.openssh_key, "-o", "BatchMode=yes", "-o",
      "IdentitiesOnly=yes", "-o", "UserKnownHostsFile=" + peer.sshd.KnownHostsFile(), "-o",
      "StrictHostKeyChecking=yes", "-o", "Compression=no", "-o", "KexAlgorithms=" + a.kex, "-o",
      "HostKeyAlgorithms=" + a.host_key, "-o", "Ciphers=" + a.cipher, "-o", "MACs=" + a.mac,
      "-P", std::to_string(peer.sshd.port()), "-b", batch};
  if (s.size > 0)
    argv.insert(argv.end(), {"-B", std::to_string(s.size), "-R", std::to_string(s.depth)});
  argv.push_back(kvtest::TestUser() + "@127.0.0.1");
  if (s.tree) {
    const std::string dest = TreeDestination(peer, upload) + "/";
    kvtest::WriteTextFile(batch,
                          upload ? "put -r " + peer.local_dir + "/tree " + dest + "\n"
                                 : "get -r " + peer.remote_dir + "/tree " + dest + "\n",
                          0644);
    return argv;
  }
  kvtest::WriteTextFile(batch,
                        upload ? "put " + peer.local_dir + "/up.bin " + peer.remote_dir + "/\n"
                               : "get " + peer.remote_dir + "/down.bin " + peer.local_dir + "/\n",
                        0644);
  return argv;
}

// Empty when sftp -v shows our algorithms both ways.
std::string CheckSftpAlgorithms(const std::string& report, const Algorithms& a) {
  if (LineStarting(report, "debug1: kex: algorithm: " + a.kex).empty())
    return "kex: " + LineStarting(report, "debug1: kex: algorithm: ");
  if (LineStarting(report, "debug1: kex: host key algorithm: " + a.host_key).empty())
    return "host key: " + LineStarting(report, "debug1: kex: host key algorithm: ");
  for (const char* way : {"client->server", "server->client"}) {
    std::string line = LineStarting(report, std::string("debug1: kex: ") + way + " cipher: ");
    if (line.find(a.cipher + " MAC: " + a.mac + " compression: none") == std::string::npos)
      return "negotiated: " + line;
  }
  return "";
}

void Measure(benchmark::State& state, bool ours, bool upload, Settings s) {
  signal(SIGPIPE, SIG_IGN);
  Peer& peer = ThePeer();
  if (!peer.ok || (s.tree && !peer.MakeTrees())) {
    state.SkipWithError(peer.why.c_str());
    return;
  }
  const std::string dest = Destination(peer, upload);
  const std::vector<std::string> argv =
      ours ? OurArgv(peer, upload, s) : SftpArgv(peer, upload, s, peer.dir.file("batch"));
  const std::vector<std::string> env = ours ? peer.DriverEnv() : std::vector<std::string>();
  double cpu = 0, server_cpu = 0;
  for (auto _ : state) {
    if (s.tree)
      EmptyTreeDestination(peer, upload);
    else
      unlink(dest.c_str());
    const double server_before = ServerCpuSoFar(peer.sshd.pid());
    TimedChild run = RunTimed(argv, "/dev/null", peer.errors, false, env);
    server_cpu += ServerCpuSoFar(peer.sshd.pid()) - server_before;
    std::string report = kvtest::ReadTextFile(peer.errors);
    std::string why;
    if (run.status != 0)
      why = "exit status " + std::to_string(run.status) + ": " + report;
    else if (s.tree) {
      Count c = CountTree(TreeDestination(peer, upload) + "/tree");
      if (c.files != TreeFiles() || c.bytes != 1LL * TreeFiles() * kTreeFileSize)
        why = "the destination holds " + std::to_string(c.files) + " files, " +
              std::to_string(c.bytes) + " bytes: " + report;
    } else if (SizeOf(dest) != static_cast<off_t>(BenchBytes()))
      why = "the destination holds " + std::to_string(SizeOf(dest)) + " bytes: " + report;
    else if (!ours)
      why = CheckSftpAlgorithms(report, peer.ours);
    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      break;
    }
    state.SetIterationTime(run.wall_s);
    cpu += run.cpu_s;
  }
  if (s.tree)
    EmptyTreeDestination(peer, upload);
  else
    unlink(dest.c_str());
  const double runs = std::max(static_cast<double>(state.iterations()), 1.0);
  const uint64_t bytes = s.tree ? 1ull * TreeFiles() * kTreeFileSize : BenchBytes();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["cpu_ms"] = cpu * 1000 / runs;
  state.counters["server_cpu_ms"] = server_cpu * 1000 / runs;
}

void BM_OurCopy(benchmark::State& st, bool upload, Settings s) { Measure(st, true, upload, s); }
void BM_OpenSshSftp(benchmark::State& st, bool upload, Settings s) {
  Measure(st, false, upload, s);
}

#define KV_CASE(fn, name, upload, size, depth)        \
  BENCHMARK_CAPTURE(fn, name, upload, Settings{size, depth}) \
      ->Unit(benchmark::kMillisecond)                 \
      ->UseManualTime()                               \
      ->Iterations(BenchIterations())

// Ours then sftp's, case by case, so that the two alternate.
KV_CASE(BM_OurCopy, down_32k_x10, false, 32768, 10);
KV_CASE(BM_OpenSshSftp, down_32k_x10, false, 32768, 10);
KV_CASE(BM_OurCopy, up_32k_x10, true, 32768, 10);
KV_CASE(BM_OpenSshSftp, up_32k_x10, true, 32768, 10);
KV_CASE(BM_OurCopy, down_best, false, 65536, 16);
KV_CASE(BM_OpenSshSftp, down_best, false, 0, 0);
KV_CASE(BM_OurCopy, up_best, true, 65536, 16);
KV_CASE(BM_OpenSshSftp, up_best, true, 0, 0);

#define KV_TREE_CASE(fn, name, upload)                           \
  BENCHMARK_CAPTURE(fn, name, upload, Settings{0, 0, true})      \
      ->Unit(benchmark::kMillisecond)                            \
      ->UseManualTime()                                          \
      ->Iterations(BenchIterations())

KV_TREE_CASE(BM_OurCopy, tree_up, true);
KV_TREE_CASE(BM_OpenSshSftp, tree_up, true);
KV_TREE_CASE(BM_OurCopy, tree_down, false);
KV_TREE_CASE(BM_OpenSshSftp, tree_down, false);

}  // namespace

int main(int argc, char** argv) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);  // the server's left-behind processes end here
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_peer.reset();  // stops the sshd
  return 0;
}
