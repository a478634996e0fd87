// X.509 host keys over TCP: the headless driver connects to "localhost"
// where kv_ssh2_server shows a host certificate (x509v3-sign-rsa or
// x509v3-sign-dss), with the CA certificates and CRL files of the test in
// the user's CACertificates folder.  A certificate that verifies and names
// the host is accepted without a question and without a host-key file;
// one that does not verify gives box 33376 and the reason in the debug
// output (CRL files, CRLs over HTTP and LDAP, OCSP); one that verifies without
// naming the host gives box 33377.  A connection that goes while a fetch
// hangs is never answered.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/settings/userdirs.h"
#include "tests/fixtures/loopback_listener.h"
#include "tests/fixtures/ssh2_server_process.h"
#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/test_slapd.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/net/net_test_support.h"
#include "tests/tools/driver_output.h"

namespace {

using kvdriver::Lines;
using kvtest::CommandResult;
using kvtest::Ssh2ServerProcess;
using kvtest::TestPki;

const char kAccepted[] = "Host certificate valid and signed by a trusted CA, accepting";

class HostCertificatePeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new TestPki;
    ASSERT_TRUE(pki_->ok()) << pki_->error();
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  void SetUp() override {
    driver_ = kvtest::AgentToolPath("kv_connect_driver");
    ASSERT_FALSE(driver_.empty()) << "build kv_connect_driver";
  }

  // A host certificate of the test's PKI (SAN DNS:localhost unless
  // extensions say otherwise).
  static TestPki::Issued Issue(const std::string& name, const std::string& extensions,
                               TestPki::Issuer issuer = TestPki::kRoot, int days = 365,
                               const std::string& key_type = "rsa") {
    TestPki::IssueOptions o;
    o.extensions = extensions;
    o.issuer = issuer;
    o.days = days;
    o.key_type = key_type;
    TestPki::Issued issued;
    EXPECT_TRUE(pki_->Issue(name, o, &issued)) << pki_->error();
    return issued;
  }

  // A fresh user directory whose CACertificates folder holds the files
  // (copied under their given names).
  void UserFiles(const std::vector<std::pair<std::string, std::string>>& files) {
    user_ = std::make_unique<kvtest::TempDir>();
    std::string folder = user_->file("CACertificates");
    mkdir(folder.c_str(), 0700);
    for (const auto& f : files)
      kvtest::WriteTextFile(folder + "/" + f.first, kvtest::ReadTextFile(f.second));
  }

  // The driver against a server showing the certificate, with --debug 4.
  CommandResult Drive(const TestPki::Issued& host, const std::vector<std::string>& args = {},
                      double timeout = 30) {
    Ssh2ServerProcess server;
    EXPECT_TRUE(server.Start("password pw\n", {"--host-key", host.key, "--host-cert", host.cert}))
        << server.error();
    std::vector<std::string> argv = {driver_, "--host", "localhost", "--port",
                                     server.port_text(), "--user", "tester", "--methods",
                                     "password", "--preset-password", "pw",
                                     "--disconnect-after", "0", "--timeout",
                                     std::to_string(timeout), "--debug", "4"};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult r = kvtest::RunCommand(
        argv,
        {"SSHUSERDIR=" + user_->path(), "HOME=" + user_->path(),
         "XDG_CONFIG_HOME=" + user_->file("config"), "LC_ALL=C", "TZ=UTC"},
        "", static_cast<int>(timeout) + 20);
    EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.DebugText().find("Sanitizer"), std::string::npos) << server.DebugText();
    return r;
  }

  // The files in the driver's host-key folder.
  int HostKeyFiles() {
    std::vector<std::string> files;
    ListDirectoryFiles(&files, user_->file("HostKeys"), "*");
    return static_cast<int>(files.size());
  }

  static TestPki* pki_;
  std::string driver_;
  std::unique_ptr<kvtest::TempDir> user_;
};
TestPki* HostCertificatePeerTest::pki_ = nullptr;

struct Expected {
  int status;
  std::string box;    // "" none, else the BOX line's start
  std::string debug;  // a text the debug output holds
};

void ExpectOutcome(const CommandResult& r, const Expected& e) {
  EXPECT_EQ(r.status, e.status) << r.output;
  EXPECT_EQ(Lines(r.output, "HOSTKEY ").size(), 0u) << r.output;
  std::vector<std::string> boxes = Lines(r.output, "BOX ");
  if (e.box.empty()) {
    EXPECT_TRUE(boxes.empty()) << r.output;
  } else {
    ASSERT_EQ(boxes.size(), 1u) << r.output;
    EXPECT_EQ(boxes[0], e.box) << r.output;
  }
  EXPECT_NE(r.output.find(e.debug), std::string::npos) << "wanted: " << e.debug << "\n"
                                                        << r.output;
}

const Expected kOk = {0, "", kAccepted};
Expected Invalid(const std::string& state) {
  return {5, "BOX 33376 hostkey |  -> ok", "  " + state + "\n"};
}
const Expected kWrongName = {5, "BOX 33377 hostkey | localhost -> ok",
                             "Checking certificate validity"};

TEST_F(HostCertificatePeerTest, CertificatesFromFilesDecideWithoutAQuestionOrAKeyFile) {
  std::string root_crl, root_revoked_crl, intermediate_crl;
  TestPki::Issued revoked = Issue("revoked", "subjectAltName=DNS:localhost");
  ASSERT_TRUE(pki_->MakeCrl(TestPki::kRoot, {}, "root-empty", &root_crl)) << pki_->error();
  ASSERT_TRUE(pki_->MakeCrl(TestPki::kRoot, {revoked.cert}, "root-revoked", &root_revoked_crl))
      << pki_->error();
  ASSERT_TRUE(pki_->MakeCrl(TestPki::kIntermediate, {}, "intermediate-empty", &intermediate_crl))
      << pki_->error();
  std::string root_crl_der = pki_->file("root-empty.crl.der");
  const std::pair<std::string, std::string> root = {"root.crt", pki_->RootCert()};

  const struct {
    const char* what;
    TestPki::Issued host;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;
    Expected expected;
  } cases[] = {
      {"chain to the CA, its empty CRL beside it", Issue("rsa", "subjectAltName=DNS:localhost"),
       {root, {"root.crl", root_crl}}, {}, kOk},
      {"the same over x509v3-sign-dss, the CRL in DER",
       Issue("dss", "subjectAltName=DNS:localhost", TestPki::kRoot, 365, "dsa"),
       {root, {"root.crl", root_crl_der}}, {}, kOk},
      {"a trusted intermediate only",
       Issue("below-intermediate", "subjectAltName=DNS:localhost", TestPki::kIntermediate),
       {{"intermediate.cer", pki_->IntermediateCert()}, {"i.crl", intermediate_crl}}, {}, kOk},
      {"expired", Issue("expired", "subjectAltName=DNS:localhost", TestPki::kRoot, -1),
       {root, {"root.crl", root_crl}}, {}, Invalid("certificate-not-in-time-interval")},
      {"another DNS name", Issue("other", "subjectAltName=DNS:other.example"),
       {root, {"root.crl", root_crl}}, {}, kWrongName},
      {"only an IP name", Issue("ip", "subjectAltName=IP:127.0.0.1,IP:::1"),
       {root, {"root.crl", root_crl}}, {}, kWrongName},
      {"no alternative names", Issue("no-san", ""), {root, {"root.crl", root_crl}}, {},
       kWrongName},
      {"revoked in the CRL file", revoked, {root, {"root.crl", root_revoked_crl}}, {},
       Invalid("certificate-was-revoked")},
      {"no CRL", Issue("no-crl", "subjectAltName=DNS:localhost"), {root}, {},
       Invalid("crl-was-not-found")},
      {"no CRL, DisableCRLs on", Issue("no-crl-disabled", "subjectAltName=DNS:localhost"),
       {root}, {"--set", "DisableCRLs=1"}, kOk},
      {"untrusted CA", Issue("untrusted", "subjectAltName=DNS:localhost"), {}, {},
       Invalid("path-was-not-verified")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UserFiles(c.files);
    CommandResult r = Drive(c.host, c.args);
    ExpectOutcome(r, c.expected);
    EXPECT_EQ(HostKeyFiles(), 0) << r.output;
  }
}

// The index line of a certificate for `openssl ocsp` (the responder knows
// a certificate only by its line).
std::string IndexLine(const TestPki::Issued& cert, bool revoked) {
  return std::string(revoked ? "R\t391231235959Z\t240101000000Z\t" : "V\t391231235959Z\t\t") +
         cert.serial + "\tunknown\t/CN=localhost/O=Acme/C=FI\n";
}

TEST_F(HostCertificatePeerTest, RevocationFetchedOverHttpOcspAndLdap) {
  // A CRL over HTTP, from the distribution point of the certificate.
  kvtest::TempDir served;
  nettest::Child http({"python3", "-c", nettest::kHttpServerScript, served.path()});
  ASSERT_TRUE(nettest::RunUntil(
      [&] {
        http.Poll();
        return http.output().find('\n') != std::string::npos;
      },
      15000));
  const std::string http_port = http.output().substr(0, http.output().find('\n'));
  const std::string dp = "crlDistributionPoints=URI:http://127.0.0.1:" + http_port + "/root.crl";
  const TestPki::Issued revoked_http = Issue("http-revoked", "subjectAltName=DNS:localhost\n" + dp);
  const TestPki::Issued good_http = Issue("http-good", "subjectAltName=DNS:localhost\n" + dp);

  // An OCSP responder on a port of its own.
  const int ocsp_port = kvtest::FreeLoopbackPort();
  const std::string aia =
      "authorityInfoAccess=OCSP;URI:http://127.0.0.1:" + std::to_string(ocsp_port) + "/";
  const TestPki::Issued revoked_ocsp = Issue("ocsp-revoked", "subjectAltName=DNS:localhost\n" + aia);
  const TestPki::Issued good_ocsp = Issue("ocsp-good", "subjectAltName=DNS:localhost\n" + aia);

  // The root's entry on an LDAP server with the CRL (PkiLdapServers).
  const TestPki::Issued revoked_ldap = Issue("ldap-revoked", "subjectAltName=DNS:localhost");
  const TestPki::Issued good_ldap = Issue("ldap-good", "subjectAltName=DNS:localhost");

  std::string pem, der;
  ASSERT_TRUE(pki_->MakeCrl(TestPki::kRoot, {revoked_http.cert, revoked_ldap.cert}, "fetched",
                            &pem, &der))
      << pki_->error();
  kvtest::WriteTextFile(served.file("root.crl"), kvtest::ReadTextFile(der), 0644);
  kvtest::WriteTextFile(pki_->file("ocsp.index"),
                        IndexLine(revoked_ocsp, true) + IndexLine(good_ocsp, false));
  kvtest::WriteTextFile(pki_->file("ocsp.index.attr"), "unique_subject = no\n");
  nettest::Child ocsp({"openssl", "ocsp", "-index", pki_->file("ocsp.index"), "-port",
                       std::to_string(ocsp_port), "-rsigner", pki_->RootCert(), "-rkey",
                       pki_->RootKey(), "-CA", pki_->RootCert(), "-nmin", "10"});
  // Up once it says so (a probing connection would hold up its one
  // connection at a time).
  ASSERT_TRUE(nettest::RunUntil(
      [&] {
        return ocsp.Poll() ||
               ocsp.output().find("waiting for OCSP client connections") != std::string::npos;
      },
      15000))
      << ocsp.output();

  kvtest::TestSlapd slapd{"cn=KV Test Root"};
  ASSERT_TRUE(slapd.Start()) << slapd.log();
  const std::string root_der = pki_->file("root.der");
  kvtest::WriteTextFile(root_der, pki_->CertDer(pki_->RootCert()));
  // The root's name as LDAP text is "C=FI,O=Acme,CN=KV Test Root".
  ASSERT_TRUE(slapd.Add("dn: o=Acme,cn=KV Test Root\nobjectClass: organization\no: Acme\n\n"
                        "dn: c=FI,o=Acme,cn=KV Test Root\nobjectClass: country\n"
                        "objectClass: certificationAuthority\nc: FI\n"
                        "cACertificate;binary:< file://" + root_der + "\n"
                        "authorityRevocationList;binary:< file://" + der + "\n"
                        "certificateRevocationList;binary:< file://" + der + "\n"))
      << slapd.log();
  const std::vector<std::string> ldap = {"--set",
                                         "PkiLdapServers=127.0.0.1:" + std::to_string(slapd.port())};

  const struct {
    const char* what;
    const TestPki::Issued* host;
    std::vector<std::string> args;
    Expected expected;
  } cases[] = {
      {"revoked in the CRL served over HTTP", &revoked_http, {}, Invalid("certificate-was-revoked")},
      {"not in the CRL served over HTTP", &good_http, {}, kOk},
      {"revoked per the OCSP responder", &revoked_ocsp, {}, Invalid("certificate-was-revoked")},
      {"good per the OCSP responder", &good_ocsp, {}, kOk},
      {"revoked in the CRL on the LDAP server", &revoked_ldap, ldap,
       Invalid("certificate-was-revoked")},
      {"not in the CRL on the LDAP server", &good_ldap, ldap, kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UserFiles({{"root.crt", pki_->RootCert()}});
    ExpectOutcome(Drive(*c.host, c.args), c.expected);
    EXPECT_EQ(HostKeyFiles(), 0);
  }
}

// The distribution point never answers: the driver's time-out destroys
// the connection while the fetch hangs, and nothing answers it later.
TEST_F(HostCertificatePeerTest, AConnectionThatGoesWhileAFetchHangsIsNeverAnswered) {
  int silent_port = 0;
  const int silent = kvtest::ListenOnLoopback(&silent_port, 16);
  ASSERT_GE(silent, 0);
  TestPki::Issued host = Issue(
      "hanging", "subjectAltName=DNS:localhost\ncrlDistributionPoints=URI:http://127.0.0.1:" +
                     std::to_string(silent_port) + "/root.crl");
  UserFiles({{"root.crt", pki_->RootCert()}});
  CommandResult r = Drive(host, {}, 3);
  close(silent);
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_EQ(Lines(r.output, "EVENT timeout").size(), 1u) << r.output;
  EXPECT_NE(r.output.find("Checking certificate validity"), std::string::npos) << r.output;
  EXPECT_TRUE(Lines(r.output, "BOX ").empty()) << r.output;
  EXPECT_TRUE(Lines(r.output, "EVENT authenticated").empty()) << r.output;
  EXPECT_EQ(r.output.find(kAccepted), std::string::npos) << r.output;
}

}  // namespace
