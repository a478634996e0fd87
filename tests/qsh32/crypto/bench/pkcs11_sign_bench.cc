// One RSA-2048 signature on a software token through the "pkcs11"
// provider (its worker thread, the eventfd back to the event loop, the
// DigestInfo built here) beside the bare module: C_SignInit and C_Sign in
// a loop on this thread.  Each benchmark signs KV_BENCH_ITERATIONS times
// (default 20) after one untimed login and reports the median.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <glib.h>
#include <p11-kit/pkcs11.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshexternalkey.h"
#include "qsh32/crypto/sshpkcs11.h"
#include "tests/fixtures/bench_support.h"
#include "tests/fixtures/test_token.h"

namespace {

// Times an RSA signature by two roads: through the key provider, driven by the event loop, and by
// direct PKCS #11 calls on the calling thread. Both make a test token with an RSA key, log in
// before timing starts, time each signature on its own and report the median as manual time. On
// the provider road a callback fills an Answer while the main context is run until it is done; the
// PIN is handed over through a global that must be set before the provider asks.
int Signatures() { return kvtest::BenchIterations(20); }

double Median(const std::vector<double>& values) { return kvtest::Percentile(values, 0.5); }

using Clock = std::chrono::steady_clock;

const std::string kData(100, 'd');  // about what public-key authentication signs

// done is kept apart from ok so that a failed signature ends the wait as well.
struct Answer {
  bool done = false;
  bool ok = false;
};

void Signed(SshCryptoStatus status, const unsigned char*, size_t, void* context) {
  Answer* a = static_cast<Answer*>(context);
  a->done = true;
  a->ok = status == SSH_CRYPTO_OK;
}

// Borrowed from the running benchmark's token, so it may be used only while that token lives.
const std::string* g_pin = nullptr;

char* AnswerPin(const char*, const char*, void*) { return ssh_xstrdup(g_pin->c_str()); }

// Signed writes to the Answer on this stack frame, so the function must not return before done is
// set. The TRUE makes each pass sleep until the loop has something to dispatch.
bool SignThroughProvider(SshExternalKeyProvider* keys, SshPrivateKey key) {
  Answer a;
  keys->SignAsync(key, reinterpret_cast<const unsigned char*>(kData.data()), kData.size(), Signed,
                  &a);
  while (!a.done) g_main_context_iteration(nullptr, TRUE);
  return a.ok;
}

void BM_ProviderSign(benchmark::State& state) {
  kvtest::TestToken token;
  if (!token.ok() || !token.AddRsaKey()) {
    state.SkipWithError("no token");
    return;
  }
  g_pin = &token.Pin();
  ssh_event_loop_initialize();
  ssh_pkcs11_ek_register();
  SshExternalKeys layer = nullptr;
  // The layer arrives through the first lambda, which writes it to the address given as context;
  // the lines below use it at once, so that call must have happened by then.
  ssh_client_ek_initialize(
      [](SshExternalKeys l, void* out) { *static_cast<SshExternalKeys*>(out) = l; }, nullptr,
      AnswerPin, &layer, 0);
  std::string init = std::string("dll(") + kvtest::TestToken::Module() + ") slots(0) ";
  SshExternalKeyProvider* keys = ssh_client_ek_provider(layer);
  SshPublicKey pub = nullptr;
  SshPrivateKey key = nullptr;
  if (ssh_client_ek_add_provider(layer, SSH_PKCS11_EK_TYPE, init.c_str()) != 0) {
    state.SkipWithError("the provider did not load");
  } else {
    while (keys->WaitingForKeys()) g_main_context_iteration(nullptr, TRUE);
    // This untimed signature takes the login out of the samples.
    if (!keys->GetKeyPair(0, &pub, &key) || !SignThroughProvider(keys, key))  // logs in
      state.SkipWithError("no first signature");
  }
  for (auto _ : state) {
    if (!key) break;
    std::vector<double> times;
    for (int i = 0; i < Signatures(); ++i) {
      auto start = Clock::now();
      if (!SignThroughProvider(keys, key)) {
        state.SkipWithError("a signature failed");
        break;
      }
      times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    // A median keeps one slow signature from moving the result: 1.0, 1.2 and 5.0 ms give 1.2,
    // where the mean would be 2.4.
    if (!times.empty()) state.SetIterationTime(Median(times));
  }
  ssh_client_ek_destroy(layer);
  ssh_event_loop_uninitialize();
}
BENCHMARK(BM_ProviderSign)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_DirectCSign(benchmark::State& state) {
  kvtest::TestToken token;
  if (!token.ok() || !token.AddRsaKey()) {
    state.SkipWithError("no token");
    return;
  }
  void* lib = dlopen(kvtest::TestToken::Module(), RTLD_NOW | RTLD_LOCAL);
  CK_C_GetFunctionList get_list =
      lib ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib, "C_GetFunctionList")) : nullptr;
  CK_FUNCTION_LIST* f = nullptr;
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  CK_SLOT_ID slots[4];
  // Goes in as the room in slots and comes back as the number of slots filled.
  CK_ULONG count = 4;
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE pattern[] = {{CKA_CLASS, &cls, sizeof(cls)}};
  CK_ULONG found = 0;
  std::string pin = token.Pin();
  // The order matters: each call needs what the one before it set up, and && stops at the first
  // failure, so f is not used while null and slots[0] is not read when count is 0.
  bool ready = get_list && get_list(&f) == CKR_OK && f->C_Initialize(&args) == CKR_OK &&
               f->C_GetSlotList(CK_TRUE, slots, &count) == CKR_OK && count > 0 &&
               f->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &session) ==
                   CKR_OK &&
               f->C_Login(session, CKU_USER, reinterpret_cast<unsigned char*>(&pin[0]),
                          pin.size()) == CKR_OK &&
               f->C_FindObjectsInit(session, pattern, 1) == CKR_OK &&
               f->C_FindObjects(session, &object, 1, &found) == CKR_OK && found == 1;
  // Ends the search, which would otherwise stay active in the session.
  if (f && session != CK_INVALID_HANDLE) f->C_FindObjectsFinal(session);
  if (!ready) state.SkipWithError("the module did not sign");
  // The SHA-256 DigestInfo of a digest, as the provider builds it.
  std::vector<unsigned char> input = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                      0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  input.resize(input.size() + 32, 0x5a);
  for (auto _ : state) {
    if (!ready) break;
    std::vector<double> times;
    for (int i = 0; i < Signatures(); ++i) {
      unsigned char sig[512];
      // Set again for every signature, because C_Sign overwrites it with the length it wrote. An
      // RSA-2048 signature takes 256 of the 512 bytes.
      CK_ULONG len = sizeof(sig);
      CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
      auto start = Clock::now();
      // C_Sign ends the operation that C_SignInit began, so each signature needs both, and both
      // are timed.
      if (f->C_SignInit(session, &m, object) != CKR_OK ||
          f->C_Sign(session, input.data(), input.size(), sig, &len) != CKR_OK) {
        state.SkipWithError("a signature failed");
        break;
      }
      times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (!times.empty()) state.SetIterationTime(Median(times));
  }
  // The module is finalized before dlclose below, since f points into the loaded library.
  if (f) {
    if (session != CK_INVALID_HANDLE) f->C_Logout(session);
    f->C_Finalize(nullptr);
  }
  if (!pin.empty()) ssh_memzero(&pin[0], pin.size());
  if (lib) dlclose(lib);
}
BENCHMARK(BM_DirectCSign)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
