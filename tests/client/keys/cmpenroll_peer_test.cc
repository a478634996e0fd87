// CMP enrolment against the openssl mock CA (TestCmpServer): the
// certificate saved beside the key before it is confirmed, one report per
// enrolment with its id, the failures and the delayed answer, abort, and
// the same through a SOCKS server and an HTTP proxy.
#include "client/keys/cmpenroll.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "qsh32/core/ssheloop.h"
#include "qsh32/crypto/sshpkexport.h"
#include "tests/fixtures/ssh_dynamic_forward.h"
#include "tests/fixtures/test_cmp_server.h"
#include "tests/fixtures/test_tinyproxy.h"
#include "tests/fixtures/text_file.h"
#include "tests/qsh32/net/net_test_support.h"

namespace {

// Runs enrolments through the client API against a mock CA and judges each by the reports that
// arrive and by the .crt file on disk. The fixture prepares the key pair, the CA certificate, the
// request template and the certificate the CA will hand out. Start() then begins an enrolment, and
// serving the event loop lets OnDone add to g_reports. That vector is global, so a test that
// enrols again clears it before counting, and removes an earlier .crt before checking for a new
// one. The CA must be started before its url() is used.
struct Report {
  int status;
  SshCmpEnrollId id;
};

std::vector<Report> g_reports;

// The address of g_reports doubles as the context, which shows that the pointer given at
// registration comes back unchanged.
void OnDone(int status, SshCmpEnrollId id, void* context) {
  EXPECT_EQ(context, &g_reports);
  g_reports.push_back({status, id});
}

// Any stat failure counts as absent, so a path inside a missing folder also gives false.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class CmpEnrollPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ssh_event_loop_initialize();
    // The vector outlives each fixture, so reports of an earlier test would otherwise be counted
    // here.
    g_reports.clear();
    ssh_cmp_enroll_set_callback(OnDone, &g_reports);
    ASSERT_TRUE(ca_.ok()) << ca_.error();
    ASSERT_TRUE(ca_.MakeEnrollee("bob", &key_pem_, &key_der_, &pub_pem_)) << ca_.error();
    key_ = ImportKey(key_der_);
    ASSERT_NE(key_, nullptr);
    public_ = ssh_private_key_derive_public_key(key_);
    ASSERT_NE(public_, nullptr);
    const std::string ca_der = pki_.CertDer(ca_.CaCert());
    ca_cert_ = ssh_x509_cert_allocate(0);
    ASSERT_EQ(0, ssh_x509_cert_decode(reinterpret_cast<const unsigned char*>(ca_der.data()),
                                      ca_der.size(), ca_cert_));
    const char* emails[] = {"bob@example.com"};
    // The 3 and the 1 after the arrays are their lengths. The closing 0 and nullptr ask for no key
    // archival; WhatIsNotStarted passes 1 and a key there and is refused.
    templ_ = ssh_cmp_enroll_make_template(public_, key_, 128, kSubject, 3, emails, 1, 1, 0,
                                          nullptr);
    ASSERT_NE(templ_, nullptr);
    // The CA hands out this prepared certificate whatever subject is requested: O is "Acme" here
    // but "Acme, Inc" in the template. The tests therefore compare the saved file with the issued
    // one, not with kSubject.
    ASSERT_TRUE(ca_.IssueFor(pub_pem_, "/C=FI/O=Acme/CN=Bob")) << ca_.error();
    // This is only the base path, and nothing is created yet; a successful enrolment writes
    // MyKey1.crt.
    target_ = out_.file("MyKey1");
  }
  void TearDown() override {
    // The callback goes first, so an enrolment that ends while the remaining events are served
    // below cannot reach OnDone. The loop is taken down last for the same reason: those events
    // still need it.
    ssh_cmp_enroll_set_callback(nullptr, nullptr);
    ssh_cmp_enroll_free_template(templ_);
    if (ca_cert_) ssh_x509_cert_free(ca_cert_);
    if (public_) ssh_public_key_free(public_);
    if (key_) ssh_private_key_free(key_);
    nettest::RunPending();
    ssh_event_loop_uninitialize();
  }

  // Returns null when the import fails; otherwise the caller owns the key and must free it.
  static SshPrivateKey ImportKey(const std::string& der_path) {
    const std::string der = kvtest::ReadTextFile(der_path);
    SshPrivateKey key = nullptr;
    if (ssh_private_key_import(reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                               nullptr, 0, &key) != SSH_CRYPTO_OK)
      return nullptr;
    return key;
  }

  // Starts an enrolment against url with the CA's reference and secret
  // (or the given secret).
  SshCmpEnrollId Start(const std::string& url, const std::string& proxy = "",
                       const std::string& socks = "") {
    SshPkiSession session = ssh_pki_session_create(1, url.c_str(), proxy.c_str(),
                                                   socks.c_str(), 20, 86400);
    EXPECT_NE(session, nullptr);
    SshCmpEnrollTargetStruct target = {target_.c_str()};
    const std::string& ref = ca_.reference();
    const std::string& secret = ca_.secret();
    SshCmpEnrollId id = ssh_cmp_enroll_start(
        session, SSH_CMP_ENROLL_INITIALIZATION_REQUEST, templ_, key_, nullptr, ca_cert_, nullptr,
        reinterpret_cast<const unsigned char*>(ref.data()), ref.size(),
        reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), &target);
    // The session is freed and the local target struct goes out of scope while the enrolment is
    // still under way. The tests thus rely on ssh_cmp_enroll_start needing neither once it has
    // returned.
    ssh_pki_session_free(session);
    return id;
  }

  // Waits for the first report, then a little for any that should not come.
  void WaitForReports() {
    // A timeout is recorded but does not stop the test; the caller's check of g_reports.size()
    // does that.
    EXPECT_TRUE(nettest::RunUntil([] { return !g_reports.empty(); }, 30000));
    // The condition is never true, so the loop is served for the full 200 ms and a second report
    // would show in the count.
    nettest::RunUntil([] { return false; }, 200);
  }

  // The saved certificate is what the CA issued and holds our key.
  void ExpectSavedCertificateForOurKey() {
    const std::string crt = target_ + ".crt";
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(Exists(crt));
    // Position 0 means the file must begin with this header line, not merely contain it.
    EXPECT_EQ(0u, kvtest::ReadTextFile(crt).find("-----BEGIN X509 CERTIFICATE-----\n"));
    std::string saved_key, our_key;
    ASSERT_TRUE(pki_.OpenSsl({"x509", "-in", crt, "-noout", "-pubkey"}, &saved_key))
        << pki_.error();
    ASSERT_TRUE(pki_.OpenSsl({"pkey", "-in", key_pem_, "-pubout"}, &our_key)) << pki_.error();
    // Both commands print the public key in the same PEM form, so equal text means equal keys.
    EXPECT_EQ(saved_key, our_key);
    // Comparing DER leaves out the PEM label and line wrapping.
    EXPECT_EQ(pki_.CertDer(crt), ca_.issued().der);
  }

  // The comma in the organisation is plain data, because each name part is passed as its own pair.
  static constexpr SshPkiNameEntryStruct kSubject[3] = {
      {"C", "FI"}, {"O", "Acme, Inc"}, {"CN", "Bob"}};
  // Must stay declared before ca_, which keeps a pointer to it: members are built in this order
  // and destroyed in reverse.
  kvtest::TestPki pki_;
  kvtest::TestCmpServer ca_{&pki_};
  kvtest::TempDir out_;
  std::string key_pem_, key_der_, pub_pem_, target_;
  // The null defaults let TearDown tell what exists when SetUp stopped early.
  SshPrivateKey key_ = nullptr;
  SshPublicKey public_ = nullptr;
  SshX509Certificate ca_cert_ = nullptr;
  SshCmpEnrollTemplate templ_ = nullptr;
};

TEST_F(CmpEnrollPeerTest, SuccessSavesTheCertificateAndReportsOnce) {
  ASSERT_TRUE(ca_.Start()) << ca_.log();
  SshCmpEnrollId id = Start(ca_.url());
  // An id of 0 means that nothing was started.
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(g_reports.empty());  // never inside the call
  WaitForReports();
  ASSERT_EQ(g_reports.size(), 1u) << ca_.log();
  EXPECT_EQ(g_reports[0].status, SSH_CMP_ENROLL_OK) << ca_.log();
  EXPECT_EQ(g_reports[0].id, id);
  ExpectSavedCertificateForOurKey();
}

TEST_F(CmpEnrollPeerTest, RefusalsAndDelayReportOnceAndSaveNothing) {
  struct Case {
    const char* name;
    // Filled by position, so reordering the fields of Options would silently change the cases. The
    // first value makes the CA send an error, the second makes it answer "waiting", and the last
    // says whether the secret is right.
    kvtest::TestCmpServer::Options options;
    int status;
  } cases[] = {
      {"error message", {true, 0, 1, true}, SSH_CMP_ENROLL_FAILED},
      {"wrong secret", {false, 0, 1, false}, SSH_CMP_ENROLL_FAILED},
      {"waiting", {false, 1, 1, true}, SSH_CMP_ENROLL_DELAYED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_reports.clear();
    ASSERT_TRUE(ca_.Start(c.options)) << ca_.log();
    SshCmpEnrollId id = Start(ca_.url());
    ASSERT_NE(id, 0u);
    WaitForReports();
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].status, c.status) << ca_.log();
    EXPECT_EQ(g_reports[0].id, id);
    EXPECT_FALSE(Exists(target_ + ".crt"));
  }
}

TEST_F(CmpEnrollPeerTest, NoCaGivesOneFailure) {
  // No CA is started, so the connection has no listener. The start still succeeds with an id, and
  // the failure arrives as a report.
  SshCmpEnrollId id = Start("http://127.0.0.1:" + std::to_string(kvtest::FreeLoopbackPort()) + "/");
  ASSERT_NE(id, 0u);
  WaitForReports();
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].status, SSH_CMP_ENROLL_FAILED);
}

TEST_F(CmpEnrollPeerTest, AbortedEnrolmentSavesNothingAndNeverReports) {
  ASSERT_TRUE(ca_.Start()) << ca_.log();
  SshCmpEnrollId aborted = Start(ca_.url());
  // Both enrolments write to the same target_, so the file cannot tell which one finished; only
  // the reported id can.
  SshCmpEnrollId other = Start(ca_.url());
  ASSERT_NE(aborted, 0u);
  ASSERT_NE(other, aborted);
  ssh_cmp_enroll_abort(aborted);
  ssh_cmp_enroll_abort(aborted);  // twice does nothing
  WaitForReports();
  // Only the other one reports; it saved its certificate.
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].id, other);
  EXPECT_EQ(g_reports[0].status, SSH_CMP_ENROLL_OK);

  // Abort before the certificate has come: nothing is saved.
  unlink((target_ + ".crt").c_str());
  g_reports.clear();
  ssh_cmp_enroll_abort(Start(ca_.url()));
  // With no report to wait for, the loop gets a longer fixed time in which a surviving enrolment
  // could show itself.
  nettest::RunUntil([] { return false; }, 1500);
  EXPECT_TRUE(g_reports.empty());
  EXPECT_FALSE(Exists(target_ + ".crt"));
}

TEST_F(CmpEnrollPeerTest, WithoutACallbackTheCertificateIsStillSavedAndConfirmed) {
  ASSERT_TRUE(ca_.Start()) << ca_.log();
  ASSERT_NE(Start(ca_.url()), 0u);
  // Removed after the start but before the loop is served, so a callback remembered from the start
  // would still fill g_reports and fail the test.
  ssh_cmp_enroll_set_callback(nullptr, nullptr);
  // Without a report, the file is the only sign of progress.
  ASSERT_TRUE(nettest::RunUntil([&] { return Exists(target_ + ".crt"); }, 30000));
  nettest::RunUntil([] { return false; }, 1000);
  EXPECT_TRUE(g_reports.empty());
  ExpectSavedCertificateForOurKey();
}

TEST_F(CmpEnrollPeerTest, AFileThatCannotBeWrittenStillConfirms) {
  ASSERT_TRUE(ca_.Start()) << ca_.log();
  target_ = out_.file("no-such-folder/MyKey1");
  SshCmpEnrollId id = Start(ca_.url());
  WaitForReports();
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].id, id);
  // The status tells how the exchange with the CA went, so a failed local write does not turn it
  // into a failure.
  EXPECT_EQ(g_reports[0].status, SSH_CMP_ENROLL_OK) << ca_.log();
  EXPECT_FALSE(Exists(target_ + ".crt"));
}

TEST_F(CmpEnrollPeerTest, ThroughSocksAndThroughAnHttpProxy) {
  ASSERT_TRUE(ca_.Start()) << ca_.log();
  {
    SCOPED_TRACE("SOCKS");
    kvtest::TestSshd sshd;
    ASSERT_TRUE(sshd.Start()) << sshd.log();
    kvtest::SshDynamicForward socks;
    ASSERT_TRUE(socks.Start(&sshd)) << socks.log();
    SshCmpEnrollId id = Start(ca_.url(), "", socks.url());
    WaitForReports();
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].id, id);
    EXPECT_EQ(g_reports[0].status, SSH_CMP_ENROLL_OK) << socks.log() << ca_.log();
    ExpectSavedCertificateForOurKey();
  }
  {
    SCOPED_TRACE("HTTP proxy");
    // Without this, the file left by the SOCKS run would satisfy the check below.
    unlink((target_ + ".crt").c_str());
    g_reports.clear();
    kvtest::TestTinyproxy proxy;
    ASSERT_TRUE(proxy.Start()) << proxy.log();
    SshCmpEnrollId id = Start(ca_.url(), proxy.url());
    WaitForReports();
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].id, id);
    EXPECT_EQ(g_reports[0].status, SSH_CMP_ENROLL_OK) << proxy.log() << ca_.log();
    ExpectSavedCertificateForOurKey();
    // The requests went through the proxy, with the absolute URL.
    EXPECT_NE(proxy.log().find("POST " + ca_.url()), std::string::npos) << proxy.log();
  }
}

TEST_F(CmpEnrollPeerTest, WhatIsNotStarted) {
  std::string other_pem, other_der, other_pub;
  ASSERT_TRUE(ca_.MakeEnrollee("other", &other_pem, &other_der, &other_pub)) << ca_.error();
  SshPrivateKey other = ImportKey(other_der);
  ASSERT_NE(other, nullptr);
  // Templates: keys that are not one pair, key archival, an empty value.
  EXPECT_EQ(ssh_cmp_enroll_make_template(public_, other, 128, kSubject, 3, nullptr, 0, 1, 0,
                                         nullptr),
            nullptr);
  EXPECT_EQ(ssh_cmp_enroll_make_template(public_, key_, 128, kSubject, 3, nullptr, 0, 1, 1,
                                         public_),
            nullptr);
  const SshPkiNameEntryStruct empty[] = {{"CN", ""}};
  EXPECT_EQ(ssh_cmp_enroll_make_template(public_, key_, 128, empty, 1, nullptr, 0, 1, 0, nullptr),
            nullptr);

  // No CA runs in this test, since every start below must be refused before anything is sent.
  SshPkiSession session = ssh_pki_session_create(1, "http://127.0.0.1:1/", nullptr, nullptr, 5, 0);
  SshCmpEnrollTargetStruct target = {target_.c_str()};
  // The array also holds a terminating NUL; the length of 1 passed below leaves it out.
  const unsigned char ref[] = "1";
  struct Case {
    const char* name;
    int type;
    SshPrivateKey key, other_key;
    const char* ra;
    const SshCmpEnrollTargetStruct* target;
  } cases[] = {
      {"revocation request", SSH_CMP_ENROLL_REVOCATION_REQUEST, key_, nullptr, nullptr, &target},
      {"another signing key", 0, key_, other, nullptr, &target},
      {"an RA name", 2, key_, nullptr, "CN=RA", &target},
      {"not the template's key", 0, other, nullptr, nullptr, &target},
      {"no target", 0, key_, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0u, ssh_cmp_enroll_start(session, c.type, templ_, c.key, c.other_key, ca_cert_,
                                       c.ra, ref, 1, ref, 1, c.target));
  }
  // Tested apart from the table, whose rows all use the live session.
  EXPECT_EQ(0u, ssh_cmp_enroll_start(nullptr, 0, templ_, key_, nullptr, ca_cert_, nullptr, ref,
                                     1, ref, 1, &target));
  ssh_pki_session_free(session);
  ssh_private_key_free(other);
  // A refused start is told by the 0 alone; serving the loop shows that no report follows as well.
  nettest::RunUntil([] { return false; }, 200);
  EXPECT_TRUE(g_reports.empty());
}

}  // namespace
