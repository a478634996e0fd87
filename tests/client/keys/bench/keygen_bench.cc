// RSA-3072 key generation through the key wizard's worker (the worker
// thread, KeygenProgress posting to this thread, the end handled here)
// beside `openssl genpkey` and `ssh-keygen`.  Each benchmark makes
// KV_BENCH_KEYS keys (default 20) and reports the median generation time.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/keys/keygen.h"
#include "tests/fixtures/test_sshd.h"

namespace {

int Keys() {
  const char* text = getenv("KV_BENCH_KEYS");
  int n = text ? atoi(text) : 0;
  return n > 0 ? n : 20;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Times `one` Keys() times; the iteration's time is the median.
template <typename One>
void MedianOf(benchmark::State& state, One one) {
  for (auto _ : state) {
    std::vector<double> times;
    for (int i = 0; i < Keys(); ++i) {
      auto start = std::chrono::steady_clock::now();
      if (!one()) {
        state.SkipWithError("a generation failed");
        return;
      }
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetIterationTime(Median(times));
    state.counters["keys"] = static_cast<double>(times.size());
  }
}

void BM_OurKeygen(benchmark::State& state) {
  int progress = 0;
  MedianOf(state, [&] {
    KeygenNotice notice = GenerateKeyAndWait(KeygenKeyType(true, false), 3072, 600000, &progress);
    GetKeygenState()->FreeKey();
    return notice.kind == KeygenNotice::kDone;
  });
  state.counters["progress_notices"] = progress;
  ShutdownKeyGeneration();
}
BENCHMARK(BM_OurKeygen)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OpenSslGenpkey(benchmark::State& state) {
  MedianOf(state, [] {
    return kvtest::RunCommand({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                               "rsa_keygen_bits:3072", "-out", "/dev/null"})
               .status == 0;
  });
}
BENCHMARK(BM_OpenSslGenpkey)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SshKeygen(benchmark::State& state) {
  kvtest::TempDir dir;
  std::string key = dir.file("id_rsa");
  MedianOf(state, [&] {
    unlink(key.c_str());
    unlink((key + ".pub").c_str());
    return kvtest::RunCommand({"ssh-keygen", "-q", "-t", "rsa", "-b", "3072", "-N", "", "-f", key})
               .status == 0;
  });
}
BENCHMARK(BM_SshKeygen)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
