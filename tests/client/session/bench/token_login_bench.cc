// A login with a key that lives only on a token: our client (the headless
// connection driver with a PKCS #11 provider) beside OpenSSH's ssh with
// the same module (`ssh -I`), against the same fixture sshd, in the same
// run.
//
// Both sides do the same work, as a user would run them: a new process
// loads the SoftHSM2 module, finds the token's RSA 2048 key (made on the
// token), is asked for the PIN once (ours from --pin, ssh's through
// SSH_ASKPASS with SSH_ASKPASS_REQUIRE=force; the helper reads the PIN
// from its environment, so it is in no file), logs in with the key, runs
// `true` on the host and ends.  The host key is known to both.  Every run
// checks that the login used the token key.  An iteration is
// KV_BENCH_LOGINS logins (default 20) one after the other; its time is
// their median (KV_BENCH_ITERATIONS iterations, default 1).
//
// After building client_session_token_login_bench and kv_connect_driver:
//   BUILD/tests/client/session/bench/client_session_token_login_bench
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/bench_support.h"
#include "tests/fixtures/program_path.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/test_token.h"
#include "tests/fixtures/text_file.h"
#include "tests/qsh32/ssh2/bench/timed_child.h"

namespace {

using benchtest::RunTimed;
using benchtest::TimedChild;

int BenchIterations() { return kvtest::BenchIterations(1); }

int BenchLogins() {
  const char* n = getenv("KV_BENCH_LOGINS");
  return n && atoi(n) > 0 ? atoi(n) : 20;
}

std::string DriverPath() { return kvtest::ProgramFolder() + "/../../../tools/kv_connect_driver"; }

std::string ProviderEntry() {
  return std::string("PKCS #11=dll(") + kvtest::TestToken::Module() + ") slots(0) =1";
}

// The token with its key authorised on the sshd, our driver's home with
// the server's host key stored, and ssh's PIN helper; made once per run.
struct Peer {
  kvtest::TempDir dir;
  kvtest::TestToken token;
  kvtest::TestSshd sshd;
  std::string askpass;
  std::string errors;  // the client's standard error in the last run
  bool ok = false;
  std::string why;

  Peer() {
    errors = dir.file("errors.txt");
    askpass = dir.file("askpass.sh");
    mkdir(dir.file("home").c_str(), 0700);
    mkdir(dir.file("run").c_str(), 0700);
    if (!token.ok() || !token.AddRsaKey()) {
      why = "the token could not be made";
      return;
    }
    sshd.AuthorizeKey(token.AuthorizedKeyLine(1));
    if (!sshd.Start()) {
      why = sshd.log();
      return;
    }
    kvtest::WriteTextFile(askpass, "#!/bin/sh\nprintf '%s\\n' \"$KV_BENCH_TOKEN_PIN\"\n", 0700);
    // The first login stores the host key.
    std::vector<std::string> argv = DriverArgs();
    argv.insert(argv.end(), {"--hostkey", "yes", "--disconnect-after", "0"});
    kvtest::CommandResult first = kvtest::RunCommand(argv, DriverEnv());
    ok = first.status == 0;
    if (!ok) why = "first login failed: " + first.output;
  }

  std::vector<std::string> DriverEnv() const {
    std::vector<std::string> env = {"HOME=" + dir.file("home"), "XDG_CONFIG_HOME=" + dir.file("home"),
                                    "XDG_RUNTIME_DIR=" + dir.file("run")};
    for (const std::string& e : token.Env()) env.push_back(e);
    return env;
  }

  std::vector<std::string> DriverArgs() const {
    return {DriverPath(), "--host",     "127.0.0.1",     "--port",  std::to_string(sshd.port()),
            "--user",     kvtest::TestUser(), "--methods", "publickey", "--set", "PubKeyMethods=4",
            "--provider", ProviderEntry(), "--pin",       token.Pin(), "--timeout", "60"};
  }

  std::vector<std::string> SshEnv() const {
    std::vector<std::string> env = {"SSH_ASKPASS=" + askpass, "SSH_ASKPASS_REQUIRE=force",
                                    "KV_BENCH_TOKEN_PIN=" + token.Pin(), "DISPLAY="};
    for (const std::string& e : token.Env()) env.push_back(e);
    return env;
  }

  std::vector<std::string> SshArgs() const {
    return {"ssh", "-v", "-F", "/dev/null", "-I", kvtest::TestToken::Module(),
            "-o", "IdentityAgent=none", "-o", "PreferredAuthentications=publickey",
            "-o", "UserKnownHostsFile=" + sshd.KnownHostsFile(), "-o", "StrictHostKeyChecking=yes",
            "-p", std::to_string(sshd.port()), kvtest::TestUser() + "@127.0.0.1", "true"};
  }
};

std::unique_ptr<Peer> g_peer;

Peer& ThePeer() {
  if (!g_peer) g_peer = std::make_unique<Peer>();
  return *g_peer;
}

// Empty when the run logged in with the token key and ran the command;
// report is what the client wrote to its standard error.
std::string CheckRun(const TimedChild& run, const std::string& report, bool ours) {
  if (run.status != 0) return "exit status " + std::to_string(run.status) + ": " + report;
  if (ours) {
    if (kvtest::LineStarting(report, "PROMPT pin kvtest | PIN: -> ***").empty() ||
        kvtest::LineStarting(report, "EVENT authenticated 1").empty())
      return "no token login: " + report;
    return "";
  }
  if (report.find("Server accepts key: Card: key [1]") == std::string::npos ||
      report.find("Authenticated to 127.0.0.1") == std::string::npos)
    return "no token login: " + report;
  return "";
}

void Measure(benchmark::State& state, bool ours) {
  signal(SIGPIPE, SIG_IGN);
  Peer& peer = ThePeer();
  if (!peer.ok) {
    state.SkipWithError(peer.why.c_str());
    return;
  }
  std::vector<std::string> argv = ours ? peer.DriverArgs() : peer.SshArgs();
  if (ours) argv.insert(argv.end(), {"--exec", "true"});
  const std::vector<std::string> env = ours ? peer.DriverEnv() : peer.SshEnv();
  std::vector<double> medians;
  double cpu = 0;
  int logins = 0;
  for (auto _ : state) {
    std::vector<double> times;
    std::string why;
    for (int i = 0; i < BenchLogins() && why.empty(); i++) {
      TimedChild run = RunTimed(argv, "/dev/null", peer.errors, false, env);
      why = CheckRun(run, kvtest::ReadTextFile(peer.errors), ours);
      times.push_back(run.wall_s);
      cpu += run.cpu_s;
      logins++;
    }
    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      break;
    }
    medians.push_back(kvtest::Percentile(times, 0.5));
    state.SetIterationTime(medians.back());
  }
  state.counters["median_ms"] = kvtest::Percentile(medians, 0.5) * 1000;
  state.counters["cpu_ms"] = cpu * 1000 / std::max(logins, 1);
}

void BM_OurTokenLogin(benchmark::State& s) { Measure(s, true); }
void BM_OpenSshTokenLogin(benchmark::State& s) { Measure(s, false); }

BENCHMARK(BM_OurTokenLogin)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(BenchIterations());
BENCHMARK(BM_OpenSshTokenLogin)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(BenchIterations());

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_peer.reset();  // stops the sshd, removes the token
  return 0;
}
