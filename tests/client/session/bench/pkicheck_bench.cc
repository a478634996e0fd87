// One host-certificate check (a certificate of the root, the root's CRL of
// 10,000 entries) three ways (a Google Benchmark program, not a test):
//   BM_PkiCheck          ssh_pki_check_server_certificate through the
//                        certificate manager, from the call to the answer
//                        on the event loop (the certificate cached and
//                        decoded for its names on every check)
//   BM_X509VerifyCert/same_checks
//                        OpenSSL's X509_verify_cert with the root and the
//                        CRL and the checks the manager asks for: the root
//                        as a trusted anchor (partial chains allowed) and
//                        CRLs checked for the whole chain
//   BM_X509VerifyCert/leaf_crl_only
//                        the same with the CRL checked for the host
//                        certificate only (OpenSSL's plain CRL check)
//   openssl_verify_ms    `openssl verify -crl_check` of the same files,
//                        one run, a counter of the X509_verify_cert rows
// Run by hand: BUILD/tests/client/session/bench/client_session_pkicheck_bench
#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "client/session/sshpki.h"
#include "client/session/sshpki_internal.h"
#include "qsh32/core/ssheloop.h"
#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/text_file.h"
#include "tests/qsh32/net/net_test_support.h"

namespace {

constexpr int kRevoked = 10000;

// The PKI, the host certificate and the root's CRL (PEM) of 10,000
// revoked serials, written as index lines and signed by `openssl ca`.
struct Setup {
  kvtest::TestPki pki;
  kvtest::TestPki::Issued host;
  std::string crl;
  bool ok = false;

  Setup() {
    ssh_event_loop_initialize();
    kvtest::TestPki::IssueOptions o;
    o.extensions = "subjectAltName=DNS:localhost";
    if (!pki.ok() || !pki.Issue("host", o, &host)) return;
    std::string index;
    for (int i = 0; i < kRevoked; ++i) {
      char line[160];
      snprintf(line, sizeof line, "R\t301231235959Z\t240101000000Z\t%08X%08X\tunknown\t/CN=r%d\n",
               0x7E000000u + static_cast<unsigned>(i), 0x1234u, i);
      index += line;
    }
    kvtest::WriteTextFile(pki.file("big.index"), index);
    kvtest::WriteTextFile(pki.file("big.crlnumber"), "1000\n");
    kvtest::WriteTextFile(pki.file("big.cnf"),
                          "[ca]\ndefault_ca = c\n[c]\ndatabase = " + pki.file("big.index") +
                              "\ncrlnumber = " + pki.file("big.crlnumber") +
                              "\ndefault_md = sha256\ndefault_crl_days = 30\n");
    crl = pki.file("big.crl");
    ok = pki.OpenSsl({"ca", "-config", pki.file("big.cnf"), "-keyfile", pki.RootKey(), "-cert",
                      pki.RootCert(), "-gencrl", "-out", crl});
  }
};

Setup& TheSetup() {
  static Setup* setup = new Setup;
  return *setup;
}

const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

void OnAnswer(int ok, int, int, char**, size_t, char**, size_t, void* context) {
  *static_cast<int*>(context) = ok;
}

void BM_PkiCheck(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.ok) return state.SkipWithError(s.pki.error().c_str());
  SshPki pki = nullptr;
  ssh_pki_create(&pki);
  std::string root = s.pki.CertDer(s.pki.RootCert());
  std::string crl = kvtest::ReadTextFile(s.crl);
  if (ssh_pki_add_ca_certificate(pki, Bytes(root), root.size(), 0) != 0 ||
      ssh_cm_add_crl(pki->cm, Bytes(crl), crl.size()) != SSH_CM_STATUS_OK) {
    ssh_pki_free(pki);
    return state.SkipWithError("the manager refused the root or the CRL");
  }
  for (auto _ : state) {
    int answer = -1;
    ssh_pki_check_server_certificate(pki, Bytes(s.host.der), s.host.der.size(), nullptr,
                                     OnAnswer, &answer);
    while (answer < 0) g_main_context_iteration(nullptr, TRUE);
    if (answer != 1) {
      state.SkipWithError("the certificate did not verify");
      break;
    }
  }
  ssh_pki_free(pki);
}
BENCHMARK(BM_PkiCheck)->Unit(benchmark::kMicrosecond);

template <typename T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};

void BM_X509VerifyCert(benchmark::State& state, bool same_checks) {
  Setup& s = TheSetup();
  if (!s.ok) return state.SkipWithError(s.pki.error().c_str());
  std::unique_ptr<X509_STORE, Free<X509_STORE, X509_STORE_free>> store(X509_STORE_new());
  std::unique_ptr<BIO, Free<BIO, BIO_free_all>> root_bio(
      BIO_new_file(s.pki.RootCert().c_str(), "r"));
  std::unique_ptr<X509, Free<X509, X509_free>> root(
      PEM_read_bio_X509(root_bio.get(), nullptr, nullptr, nullptr));
  std::unique_ptr<BIO, Free<BIO, BIO_free_all>> crl_bio(BIO_new_file(s.crl.c_str(), "r"));
  std::unique_ptr<X509_CRL, Free<X509_CRL, X509_CRL_free>> crl(
      PEM_read_bio_X509_CRL(crl_bio.get(), nullptr, nullptr, nullptr));
  const unsigned char* p = Bytes(s.host.der);
  std::unique_ptr<X509, Free<X509, X509_free>> host(
      d2i_X509(nullptr, &p, static_cast<long>(s.host.der.size())));
  if (!root || !crl || !host || X509_STORE_add_cert(store.get(), root.get()) != 1 ||
      X509_STORE_add_crl(store.get(), crl.get()) != 1)
    return state.SkipWithError("openssl could not read the files");
  X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK |
                                        (same_checks ? X509_V_FLAG_CRL_CHECK_ALL |
                                                           X509_V_FLAG_PARTIAL_CHAIN
                                                     : 0));
  for (auto _ : state) {
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store.get(), host.get(), nullptr);
    int ok = X509_verify_cert(ctx);
    X509_STORE_CTX_free(ctx);
    if (ok != 1) {
      state.SkipWithError("the certificate did not verify");
      break;
    }
  }
  // The command line's figure, for the table (process start included).
  auto start = std::chrono::steady_clock::now();
  kvtest::CommandResult r =
      kvtest::RunCommand({"openssl", "verify", "-crl_check", "-CAfile", s.pki.RootCert(),
                          "-CRLfile", s.crl, s.host.cert});
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
  state.counters["openssl_verify_ms"] = r.status == 0 ? ms.count() : -1;
}
BENCHMARK_CAPTURE(BM_X509VerifyCert, same_checks, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_X509VerifyCert, leaf_crl_only, false)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
