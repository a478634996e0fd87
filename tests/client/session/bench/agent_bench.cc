// Latency of an RSA-2048 "hash-and-sign[pkcs1,sha1]" by the agent (a
// Google Benchmark program, not a test), four ways:
//   BM_AgentClientOp   the client's agent connection (ssh_agent_op), the
//                      transport's bridge and the socket to a running
//                      kv_agent_headless
//   BM_RawFrames       the agent's request frames written straight to its
//                      socket
//   BM_InProcess       the same per-use work in one process: the private
//                      half read from a copy of the agent's store, then the
//                      operation (import under the store's KDF, sign)
//   openssl_rsa2048_sign_us   `openssl speed -seconds 2 rsa2048`, one run,
//                      reported as a counter of BM_InProcess
// Run by hand: BUILD/tests/client/session/bench/client_session_agent_bench
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agent/core/agentkey.h"
#include "agent/core/agentservices.h"
#include "agent/core/agentsettings.h"
#include "agent/core/keystore.h"
#include "client/session/sshagent.h"
#include "platform/msgwindow.h"
#include "platform/registry.h"
#include "qsh32/agent/sshagentbridge.h"
#include "qsh32/agent/sshagentconnect.h"
#include "qsh32/crypto/sshpk.h"
#include "tests/client/session/agent_test_support.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/env_scope.h"

namespace {

const char kPassphrase[] = "bench pass";
const char kOperation[] = "hash-and-sign[pkcs1,sha1]";
const std::string kData(256, 'd');

// One agent with one RSA-2048 key for the whole run.
struct Agent {
  kvtest::AgentDirs dirs;
  std::unique_ptr<kvtest::EnvScope> env;
  std::unique_ptr<kvtest::AgentProcess> process;
  std::string blob;
  bool ok = false;

  Agent() {
    env.reset(new kvtest::EnvScope(dirs.EnvVars()));
    ssh_event_loop_initialize();
    // Operations unlogged: nobody reads the agent's lines while it runs.
    process.reset(new kvtest::AgentProcess(
        dirs, {"--passphrase", kPassphrase, "--set", "LogOps=0", "--set", "LogError=0"}));
    if (!process->WaitForLine("READY", 20000)) return;
    SshPrivateKey key = nullptr;
    if (ssh_private_key_generate(&key, "if-modn{sign{rsa-pkcs1-sha1}}", SSH_PKF_SIZE, 2048u,
                                 SSH_PKF_END) != SSH_CRYPTO_OK)
      return;
    blob = agenttest::PublicBlob(key);
    SshAgent a = agenttest::Open();
    ok = a && agenttest::Add(a, key, "bench: rsa 2048") == SSH_AGENT_ERROR_OK;
    if (a) ssh_agent_close(a);
    ssh_private_key_free(key);
  }
};

Agent& TheAgent() {
  static Agent* agent = new Agent;
  return *agent;
}

void BM_AgentClientOp(benchmark::State& state) {
  Agent& agent = TheAgent();
  if (!agent.ok) return state.SkipWithError("no agent");
  SshAgent a = agenttest::Open();
  if (!a) return state.SkipWithError("no connection");
  for (auto _ : state) {
    agenttest::OpResult r = agenttest::Op(a, SSH_AGENT_OP_HASH_AND_SIGN_SHA1, agent.blob, kData);
    if (r.code != 0) {
      state.SkipWithError(("operation failed: " + std::to_string(r.code)).c_str());
      break;
    }
  }
  ssh_agent_close(a);
}
BENCHMARK(BM_AgentClientOp)->Unit(benchmark::kMicrosecond);

// Writes all of data to a non-blocking descriptor.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p = {fd, POLLOUT, 0};
      poll(&p, 1, 1000);
    } else {
      return false;
    }
  }
  return true;
}

void BM_RawFrames(benchmark::State& state) {
  Agent& agent = TheAgent();
  if (!agent.ok) return state.SkipWithError("no agent");
  int fd = platform::MessageWindowConnect(KV_AGENT_WINDOW_TITLE);
  if (fd < 0) return state.SkipWithError("no connection");
  platform::MsgFrameReader reader;
  int32_t id = 0;
  for (auto _ : state) {
    sshagent::FieldWriter body;
    body.Int(++id).Int(0).Bytes(std::string(kOperation)).Bytes(agent.blob).Bytes(kData);
    if (!WriteAll(fd, platform::EncodeMsgFrame(sshagent::kFrameOp, platform::kMsgFrameHasSender,
                                               body.data()))) {
      state.SkipWithError("write failed");
      break;
    }
    platform::MsgFrame frame;
    bool got = false;
    while (!got) {
      if (reader.Next(&frame) == platform::MsgFrameReader::kFrame) {
        got = true;
        break;
      }
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      reader.Feed(buf, static_cast<size_t>(n));
    }
    if (!got || frame.code != sshagent::kFrameOpReply) {
      state.SkipWithError("no reply");
      break;
    }
  }
  close(fd);
}
BENCHMARK(BM_RawFrames)->Unit(benchmark::kMicrosecond);

// The services the store and the operation use, with nothing shown.
class QuietServices : public AgentServices {
 public:
  QuietServices() { RegisterAgentSettings(&settings_); }
  void LogEvent(int, const std::string&, const AgentSourceChain*) override {}
  CAgentSettings& Settings() override { return settings_; }
  bool ConfirmPrivateKeyOp(const CAgentKey&, const std::string&, const std::string&) override {
    return true;
  }
  void NotifyStoreChanged(int) override {}
  int MessageBoxText(const std::string&, unsigned) override { return 1; }
  int MessageBoxId(unsigned int, unsigned) override { return 1; }
  bool RequestUnlock(const std::string&, bool) override { return false; }

 private:
  CAgentSettings settings_;
};

// `openssl speed -seconds 2 rsa2048`: microseconds per signature.
double OpensslSignMicroseconds() {
  kvtest::CommandResult r = kvtest::RunCommand({"openssl", "speed", "-seconds", "2", "rsa2048"});
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("rsa 2048 bits", 0) != 0) continue;
    std::istringstream fields(line.substr(13));
    double sign_s = 0;
    fields >> sign_s;
    return sign_s * 1e6;
  }
  return 0;
}

void BM_InProcess(benchmark::State& state) {
  Agent& agent = TheAgent();
  if (!agent.ok) return state.SkipWithError("no agent");
  // A copy of the agent's store.
  kvtest::TempDir copy;
  std::string registry = agent.dirs.config() + "/kelvarin/registry";
  if (kvtest::RunCommand({"cp", "-a", registry, copy.path() + "/registry"}).status != 0)
    return state.SkipWithError("no store to copy");
  platform::SetRegistryRoot(copy.path() + "/registry");
  QuietServices services;
  services.Settings().Load();
  CKeyStore store(services);
  const CAgentKey* key = store.KeyAt(0);
  if (!key || !store.UnlockStore(kPassphrase)) return state.SkipWithError("store not usable");
  int index = key->GetIndex();
  for (auto _ : state) {
    std::unique_ptr<CAgentPrivateKey> prv;
    std::vector<unsigned char> result;
    if (!store.ReadPrivateKey(index, &prv) ||
        !prv->PerformPrivateKeyOp(services, kOperation, "local client", kPassphrase,
                                  reinterpret_cast<const unsigned char*>(kData.data()),
                                  kData.size(), &result)) {
      state.SkipWithError("operation failed");
      break;
    }
  }
  state.counters["openssl_rsa2048_sign_us"] = OpensslSignMicroseconds();
  platform::SetRegistryRoot("");
}
BENCHMARK(BM_InProcess)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
