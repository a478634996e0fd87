// The enrolment wizard's network steps without windows, against the
// openssl command's mock CMP server on 127.0.0.1: the CA certificates of a
// general message, an enrolment that leaves the certificate of our key
// beside it (also through a SOCKS firewall and an HTTP proxy), the CA's
// error and a wrong secret (status 1), "waiting" (status 2), and an abort
// that saves nothing and reports nothing.
#include "client/keys/enrollexchange.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/keys/keygen.h"
#include "client/settings/userdirs.h"
#include "tests/client/keys/key_ui_recorder.h"
#include "tests/client/keys/key_wizard_test_util.h"
#include "tests/client/keys/user_keys_suite.h"
#include "tests/fixtures/private_home.h"
#include "tests/fixtures/ssh_dynamic_forward.h"
#include "tests/fixtures/test_cmp_server.h"
#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/test_tinyproxy.h"
#include "tests/fixtures/text_file.h"

namespace {

const int kGenerateMs = 120000;
const int kExchangeMs = 30000;

bool Exists(const std::string& path) { return kvtest::FileThere(path); }

// Serves the event loop until done() or the time runs out.
bool PumpUntil(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

// Serves the event loop for a while (to see that nothing more comes).
void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

class EnrollExchangePeer : public ::testing::Test {
 protected:
  // One home for the suite: the program keeps the user folder it finds
  // first for the life of the process, so a home per case would leave the
  // later cases writing into the first case's folders.
  static void SetUpTestSuite() {
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC", 1);
    home_ = new kvtest::PrivateHome;
    home_->Enter();
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }
  void SetUp() override {
    keys_ = GetUserDirectory(kUserDirUserKeys);
    certs_ = GetUserDirectory(kUserDirUserCertificates);
    // Every case starts with no key and no certificate.
    for (const std::string& folder : {keys_, certs_}) {
      for (const std::string& name : kvtest::FolderNames(folder))
        ASSERT_EQ(0, unlink((folder + "/" + name).c_str())) << folder << "/" << name;
    }
    ASSERT_TRUE(pki_.ok()) << pki_.error();
    // The key pair to enrol: RSA in certificate mode, written as the
    // passphrase page writes it.
    KeygenNotice made = GenerateKeyAndWait(KeygenKeyType(true, true), 2048, kGenerateMs);
    ASSERT_EQ(made.kind, KeygenNotice::kDone);
    kvtest::RecordingKeyUi ui;
    ASSERT_TRUE(WriteGeneratedKey(keys_, "MyKey1", "enrol", "key pass", ui));
    // Its public key as PEM, for the certificate the CA hands out.
    public_pem_ = pki_.file("mykey.pub.pem");
    std::string error;
    ASSERT_TRUE(kvtest::PublicKeyPem(keys_ + "/MyKey1.pub", public_pem_, &error)) << error;
    ASSERT_TRUE(ca_.ok()) << ca_.error();
    ASSERT_TRUE(ca_.IssueFor(public_pem_, "/CN=Bob/O=Acme/C=FI")) << ca_.error();

    EnrollWizardState& s = state_;
    s.common_name = "Bob";
    s.organization = "Acme";
    s.country = "FI";
    s.email = "bob@example.com";
    s.reference = ca_.reference();
    s.SetKey(ca_.secret());
    SshX509Certificate cert = nullptr;
    std::vector<unsigned char> der;
    ASSERT_TRUE(ReadCaCertificateFile(ca_.CaCert(), &cert, &der));
    ASSERT_TRUE(s.TakeCaCertificate(cert, der));
  }
  void TearDown() override {
    GetKeygenState()->FreeKey();
    ShutdownKeyGeneration();
  }

  bool StartCa(const kvtest::TestCmpServer::Options& options) {
    if (!ca_.Start(options)) return false;
    state_.ca_url = NormalizeCaUrl("127.0.0.1:" + std::to_string(ca_.port()));
    return true;
  }

  // Runs one enrolment to its report; -1 when none came.
  int Enrol(EnrollExchange* exchange) {
    int status = -1;
    int reports = 0;
    bool started = exchange->Start(state_, GetKeygenState()->key, certs_, "MyKey1", [&](int s) {
      status = s;
      ++reports;
    });
    EXPECT_TRUE(started);
    if (!started) return -1;
    EXPECT_NE(exchange->Current(), 0u);
    PumpUntil([&] { return reports > 0; }, kExchangeMs);
    PumpFor(300);
    EXPECT_LE(reports, 1) << "more than one report";
    return status;
  }

  inline static kvtest::PrivateHome* home_ = nullptr;
  kvtest::TestPki pki_;
  kvtest::TestCmpServer ca_{&pki_};
  EnrollWizardState state_;
  std::string keys_, certs_, public_pem_;
};

TEST_F(EnrollExchangePeer, TheCaCertificatesComeFromAGeneralMessageAndDiscoveryFindsNone) {
  ASSERT_TRUE(StartCa({})) << ca_.log();
  EnrollRun run;
  EnrollCaFetch fetch(&run);
  bool done = false, ok = false;
  std::vector<EnrollCaFetch::Fetched> got;
  ASSERT_TRUE(fetch.Start("http://127.0.0.1:" + std::to_string(ca_.port()),
                          [&](bool k, std::vector<EnrollCaFetch::Fetched> certs) {
                            done = true;
                            ok = k;
                            got = std::move(certs);
                          }));
  EXPECT_FALSE(done) << "the answer must come from the event loop";
  ASSERT_TRUE(PumpUntil([&] { return done; }, kExchangeMs)) << ca_.log();
  ASSERT_TRUE(ok) << ca_.log();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "CA Certificate 1");
  std::string ca_der = pki_.CertDer(ca_.CaCert());
  EXPECT_EQ(
      got[0].fingerprint,
      MakeSha1Fingerprint(reinterpret_cast<const unsigned char*>(ca_der.data()), ca_der.size()));
  EXPECT_NE(got[0].cert, nullptr);
  ssh_x509_cert_free(got[0].cert);
  // The fetched file reads as the CA certificate.
  SshX509Certificate cert = nullptr;
  std::vector<unsigned char> der;
  ASSERT_TRUE(ReadCaCertificateFile(run.CaCertificatePath("CA Certificate 1"), &cert, &der));
  ssh_x509_cert_free(cert);
  EXPECT_EQ(std::string(der.begin(), der.end()), ca_der);
  run.DeleteFetchedFiles();

  // Nothing to send to: no start, no answer.
  EXPECT_FALSE(fetch.Start("", [&](bool, std::vector<EnrollCaFetch::Fetched>) { done = false; }));

  EnrollDiscovery discovery;
  bool found = false, found_ok = false;
  std::vector<std::string> urls = {"x"};
  ASSERT_TRUE(discovery.Start(500, [&](bool k, const std::vector<std::string>& u) {
    found = true;
    found_ok = k;
    urls = u;
  }));
  ASSERT_TRUE(PumpUntil([&] { return found; }, 5000));
  EXPECT_TRUE(found_ok);
  EXPECT_TRUE(urls.empty());
}

TEST_F(EnrollExchangePeer, SuccessLeavesTheCertificateOfOurKeyBesideIt) {
  ASSERT_TRUE(StartCa({})) << ca_.log();
  EnrollExchange exchange;
  ASSERT_EQ(Enrol(&exchange), 0) << ca_.log();
  const std::string crt = certs_ + "/MyKey1.crt";
  ASSERT_TRUE(Exists(crt));
  EXPECT_EQ(exchange.CertificatePath(), crt);
  EXPECT_FALSE(exchange.CertificateExistedBefore());
  // openssl reads it, and it holds our public key.
  std::string out;
  ASSERT_TRUE(pki_.OpenSsl({"x509", "-in", crt, "-noout", "-pubkey"}, &out)) << pki_.error();
  EXPECT_EQ(out, kvtest::ReadTextFile(public_pem_));
  ASSERT_TRUE(MoveEnrolledKey(keys_, certs_, "MyKey1"));
  EXPECT_TRUE(Exists(certs_ + "/MyKey1"));
  EXPECT_FALSE(Exists(keys_ + "/MyKey1"));
  EXPECT_FALSE(Exists(keys_ + "/MyKey1.pub"));
}

TEST_F(EnrollExchangePeer, SuccessThroughASocksFirewallAndThroughAnHttpProxy) {
  ASSERT_TRUE(StartCa({})) << ca_.log();
  kvtest::TestSshd sshd;
  ASSERT_TRUE(sshd.Start()) << sshd.log();
  kvtest::SshDynamicForward socks;
  ASSERT_TRUE(socks.Start(&sshd)) << socks.log();
  kvtest::TestTinyproxy proxy;
  ASSERT_TRUE(proxy.Start()) << proxy.log();
  const std::string crt = certs_ + "/MyKey1.crt";
  {
    SCOPED_TRACE("SOCKS");
    // As the firewall page stores a typed host and port.
    state_.firewall = NormalizeFirewall("127.0.0.1:" + std::to_string(socks.port()));
    EnrollExchange exchange;
    EXPECT_EQ(Enrol(&exchange), 0) << ca_.log() << socks.log();
    EXPECT_TRUE(Exists(crt));
    unlink(crt.c_str());
    // The way goes through the firewall: without it, no enrolment.
    socks.Stop();
    EnrollExchange again;
    EXPECT_EQ(Enrol(&again), SSH_CMP_ENROLL_FAILED);
    EXPECT_FALSE(Exists(crt));
    state_.firewall.clear();
  }
  {
    SCOPED_TRACE("HTTP proxy");
    state_.http_proxy = proxy.url();
    EnrollExchange exchange;
    EXPECT_EQ(Enrol(&exchange), 0) << ca_.log() << proxy.log();
    EXPECT_TRUE(Exists(crt));
    EXPECT_NE(proxy.log().find("POST http://127.0.0.1:" + std::to_string(ca_.port())),
              std::string::npos)
        << proxy.log();
  }
}

TEST_F(EnrollExchangePeer, RefusalsAndWaitingGiveTheirStatusesAndSaveNothing) {
  struct Case {
    const char* name;
    kvtest::TestCmpServer::Options options;
    int status;
  };
  kvtest::TestCmpServer::Options error, wrong_secret, waiting;
  error.send_error = true;
  wrong_secret.right_secret = false;
  waiting.poll_count = 1;
  const Case cases[] = {
      {"error message", error, SSH_CMP_ENROLL_FAILED},
      {"wrong secret", wrong_secret, SSH_CMP_ENROLL_FAILED},
      {"waiting", waiting, SSH_CMP_ENROLL_DELAYED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(StartCa(c.options)) << ca_.log();
    EnrollExchange exchange;
    EXPECT_EQ(Enrol(&exchange), c.status) << ca_.log();
    EXPECT_FALSE(Exists(certs_ + "/MyKey1.crt"));
  }
}

TEST_F(EnrollExchangePeer, AnAbortedEnrolmentReportsNothingAndANewOneIsHeard) {
  ASSERT_TRUE(StartCa({})) << ca_.log();
  EnrollExchange exchange;
  int reports = 0;
  ASSERT_TRUE(
      exchange.Start(state_, GetKeygenState()->key, certs_, "MyKey1", [&](int) { ++reports; }));
  SshCmpEnrollId first = exchange.Current();
  exchange.Abort();
  EXPECT_EQ(exchange.Current(), 0u);
  PumpFor(2000);
  EXPECT_EQ(reports, 0);
  EXPECT_FALSE(Exists(certs_ + "/MyKey1.crt"));
  // A second enrolment gets another id and its one report.
  EXPECT_EQ(Enrol(&exchange), 0) << ca_.log();
  EXPECT_NE(exchange.Current(), first);
  EXPECT_TRUE(Exists(certs_ + "/MyKey1.crt"));
}

TEST_F(EnrollExchangePeer, AnEnrolmentWithoutKeyOrCaCertificateDoesNotStart) {
  EnrollExchange exchange;
  auto never = [](int) { ADD_FAILURE() << "a report came"; };
  EXPECT_FALSE(exchange.Start(state_, nullptr, certs_, "MyKey1", never));
  EXPECT_FALSE(exchange.Start(state_, GetKeygenState()->key, certs_, "", never));
  state_.ca_url = "ftp://127.0.0.1/";
  EXPECT_FALSE(exchange.Start(state_, GetKeygenState()->key, certs_, "MyKey1", never));
  state_.ca_url = "http://127.0.0.1:9/";
  state_.FreeCaCertificate();
  EXPECT_FALSE(exchange.Start(state_, GetKeygenState()->key, certs_, "MyKey1", never));
  EXPECT_EQ(exchange.Current(), 0u);
  PumpFor(200);
}

}  // namespace
