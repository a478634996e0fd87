// Throughput of every cipher and MAC the library offers, over 8192-byte
// buffers (the size `openssl speed -bytes 8192` uses for its comparison).
#include <benchmark/benchmark.h>

#include <vector>

#include "qsh32/crypto/sshcipher.h"
#include "qsh32/crypto/sshmac.h"

namespace {

// Measures how many bytes per second ciphers and MACs process, each picked by its SSH name. A run
// sets up one context from a fixed key before the timed loop, pushes the same buffer through it on
// every pass, then reports passes times buffer size and frees the context.
const size_t kBufferSize = 8192;

void BM_Cipher(benchmark::State& state, const char* name) {
  // The 64 key bytes only need to cover the key length the library reports for the name.
  std::vector<unsigned char> key(64, 0x42), buf(kBufferSize, 0x17);
  SshCipher cipher = nullptr;
  if (ssh_cipher_allocate(name, key.data(), ssh_cipher_get_key_length(name), true, &cipher) !=
      SSH_CRYPTO_OK) {
    state.SkipWithError("cipher not available");
    return;
  }
  for (auto _ : state) {
    // Working in place feeds each pass the output of the one before it.
    ssh_cipher_transform(cipher, buf.data(), buf.data(), buf.size());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
  ssh_cipher_free(cipher);
}

void BM_Mac(benchmark::State& state, const char* name) {
  std::vector<unsigned char> key(64, 0x42), buf(kBufferSize, 0x17), out(64);
  SshMac mac = nullptr;
  if (ssh_mac_allocate(name, key.data(), ssh_mac_get_key_length(name), &mac) != SSH_CRYPTO_OK) {
    state.SkipWithError("mac not available");
    return;
  }
  for (auto _ : state) {
    // Starting anew on each pass makes it a whole MAC of one buffer, so start and final are timed
    // too.
    ssh_mac_start(mac);
    ssh_mac_update(mac, buf.data(), buf.size());
    ssh_mac_final(mac, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
  ssh_mac_free(mac);
}

}  // namespace

// The second argument is only turned into text for the benchmark's label, so hyphens and a leading
// digit are fine there.
BENCHMARK_CAPTURE(BM_Cipher, aes128-cbc, "aes128-cbc");
BENCHMARK_CAPTURE(BM_Cipher, aes192-cbc, "aes192-cbc");
BENCHMARK_CAPTURE(BM_Cipher, aes256-cbc, "aes256-cbc");
BENCHMARK_CAPTURE(BM_Cipher, 3des-cbc, "3des-cbc");
BENCHMARK_CAPTURE(BM_Cipher, blowfish-cbc, "blowfish-cbc");
BENCHMARK_CAPTURE(BM_Cipher, cast128-cbc, "cast128-cbc");
BENCHMARK_CAPTURE(BM_Cipher, arcfour, "arcfour");
BENCHMARK_CAPTURE(BM_Cipher, des-cbc, "des-cbc");
BENCHMARK_CAPTURE(BM_Mac, hmac-sha1, "hmac-sha1");
BENCHMARK_CAPTURE(BM_Mac, hmac-sha1-96, "hmac-sha1-96");
BENCHMARK_CAPTURE(BM_Mac, hmac-md5, "hmac-md5");
BENCHMARK_CAPTURE(BM_Mac, hmac-md5-96, "hmac-md5-96");

BENCHMARK_MAIN();
