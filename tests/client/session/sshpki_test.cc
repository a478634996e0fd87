// The PKI object with certificates made by openssl: adding CA certificates
// (the same one twice, bad input), the search-state dump, and the CA set-up
// of a connect from the user's CACertificates folder, the system bundle and
// the HostCa keyword.
#include "client/session/sshpki.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "client/session/sshconfig.h"
#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "tests/client/session/userdir_test_support.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using kvtest::CommandResult;
using kvtest::ReadTextFile;
using kvtest::RunCommand;
using kvtest::TempDir;
using kvtest::WriteTextFile;

TempDir& UserDir() { return TestUserDir(); }

using Bytes = std::vector<unsigned char>;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A self-signed CA certificate made by openssl: its PEM and DER files.
struct Ca {
  std::string pem_path;
  std::string der_path;
  // The contents of der_path, kept in memory because ssh_pki_add_ca_certificate takes a buffer and
  // a length, not a path.
  Bytes der;
};

// Runs openssl twice: once for a new key with its self-signed PEM certificate, once to convert
// that certificate to DER. The name is both the file stem and the CN, so two CAs in one directory
// need different names. Failures are reported with EXPECT, since a gtest ASSERT cannot be used in
// a function that returns a value.
Ca MakeCa(const TempDir& dir, const std::string& name, const std::string& key_type) {
  Ca ca;
  ca.pem_path = dir.file(name + ".pem");
  ca.der_path = dir.file(name + ".der");
  // -nodes leaves the key file unencrypted, so openssl does not stop to ask for a passphrase.
  CommandResult made = RunCommand({"openssl", "req", "-x509", "-newkey", key_type, "-nodes",
                                   "-keyout", dir.file(name + ".key"), "-out", ca.pem_path,
                                   "-days", "30", "-subj", "/CN=" + name});
  EXPECT_EQ(made.status, 0) << made.output;
  CommandResult der = RunCommand(
      {"openssl", "x509", "-in", ca.pem_path, "-outform", "DER", "-out", ca.der_path});
  EXPECT_EQ(der.status, 0) << der.output;
  ca.der = ToBytes(ReadTextFile(ca.der_path));
  return ca;
}

// The CA certificates are made once per suite and shared, because each one costs several openssl
// runs; pki_ is new for each test, so CAs added in one do not show up in another. A fixture
// derived from this one is a suite of its own and runs the suite set-up again.
class PkiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory comes first: Params and MakeCa both write their files into it.
    dir_ = new TempDir;
    ca1_ = new Ca(MakeCa(*dir_, "Test CA One", "ec:" + Params()));
    ca2_ = new Ca(MakeCa(*dir_, "Test CA Two", "ec:" + Params()));
    rsa_ca_ = new Ca(MakeCa(*dir_, "Test RSA CA", "rsa:1024"));
  }
  static void TearDownTestSuite() {
    delete rsa_ca_;
    delete ca2_;
    delete ca1_;
    delete dir_;
    // Null again after the suite, so that the suite of a derived fixture starts from cleared
    // pointers before its own set-up fills them.
    rsa_ca_ = ca2_ = ca1_ = nullptr;
    dir_ = nullptr;
  }
  // The "ec:" form of -newkey takes a parameter file, so the curve is written to one and its path
  // returned. A second call just writes the same file again. A failure here shows up in MakeCa,
  // where openssl req then has no usable parameters.
  static std::string Params() {
    std::string path = dir_->file("p256.pem");
    RunCommand({"openssl", "ecparam", "-name", "prime256v1", "-out", path});
    return path;
  }

  void SetUp() override { ASSERT_EQ(ssh_pki_create(&pki_), 0); }
  void TearDown() override { ssh_pki_free(pki_); }

  // Hands back the status unchanged so that tests can compare it: 0 for an accepted certificate,
  // -11 for the refused inputs below.
  int Add(const Bytes& der, int no_crl = 0) {
    return ssh_pki_add_ca_certificate(pki_, der.data(), der.size(), no_crl);
  }

  static TempDir* dir_;
  static Ca* ca1_;
  static Ca* ca2_;
  static Ca* rsa_ca_;
  SshPki pki_ = nullptr;
};
TempDir* PkiTest::dir_ = nullptr;
Ca* PkiTest::ca1_ = nullptr;
Ca* PkiTest::ca2_ = nullptr;
Ca* PkiTest::rsa_ca_ = nullptr;

// OCSP and HTTP lookups are off in a new object; they count as enabled after the init calls that
// DatabasesAndLocalNetwork makes.
TEST_F(PkiTest, NewObjectIsValidAndEmpty) {
  EXPECT_TRUE(ssh_pki_is_valid(pki_));
  EXPECT_EQ(ssh_pki_ca_count(pki_), 0u);
  EXPECT_FALSE(ssh_pki_ocsp_enabled(pki_));
  EXPECT_FALSE(ssh_pki_http_enabled(pki_));
}

TEST_F(PkiTest, SameCaTwiceSucceedsBothTimesAndIsStoredOnce) {
  ASSERT_FALSE(ca1_->der.empty());
  EXPECT_EQ(Add(ca1_->der), 0);
  EXPECT_EQ(Add(ca1_->der, 1), 0);
  EXPECT_EQ(ssh_pki_ca_count(pki_), 1u);
  // Starts at -1, which neither add passed, so the check for 0 holds only if the lookup really
  // wrote the flag.
  int no_crl = -1;
  ASSERT_TRUE(ssh_pki_has_ca_certificate(pki_, ca1_->der.data(), ca1_->der.size(), &no_crl));
  EXPECT_EQ(no_crl, 0);  // the first add decided
  EXPECT_FALSE(ssh_pki_has_ca_certificate(pki_, ca2_->der.data(), ca2_->der.size(), nullptr));

  EXPECT_EQ(Add(ca2_->der, 1), 0);
  EXPECT_EQ(ssh_pki_ca_count(pki_), 2u);
  ASSERT_TRUE(ssh_pki_has_ca_certificate(pki_, ca2_->der.data(), ca2_->der.size(), &no_crl));
  EXPECT_EQ(no_crl, 1);
}

TEST_F(PkiTest, InputThatIsNotOneCertificateIsRefused) {
  Bytes trailing = ca1_->der;
  trailing.push_back(0);
  // The outer DER length still promises the full certificate, so ten missing bytes leave it
  // incomplete. The certificate must have at least ten bytes for this iterator to be valid.
  Bytes truncated(ca1_->der.begin(), ca1_->der.end() - 10);
  const struct {
    const char* name;
    Bytes der;
  } cases[] = {
      {"empty", {}},
      {"garbage", ToBytes("not a certificate at all")},
      {"truncated", truncated},
      {"a byte after the certificate", trailing},
      {"PEM text instead of DER", ToBytes(ReadTextFile(ca1_->pem_path))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Add(c.der), -11);
  }
  // A null pointer with a nonzero length gets the same status as bad data. The count of 0
  // afterwards shows that no refused input was stored in part.
  EXPECT_EQ(ssh_pki_add_ca_certificate(pki_, nullptr, 5, 0), -11);
  EXPECT_EQ(ssh_pki_ca_count(pki_), 0u);
}

TEST_F(PkiTest, DatabasesAndLocalNetwork) {
  ssh_pki_set_socks(pki_, "socks://gw:1080", nullptr);
  EXPECT_EQ(ssh_pki_init_ocsp(pki_), 0);
  EXPECT_EQ(ssh_pki_init_http(pki_), 0);
  EXPECT_EQ(ssh_pki_init_ldap(pki_, "ldap://dir.example:389"), 0);
  EXPECT_TRUE(ssh_pki_ocsp_enabled(pki_));
  EXPECT_TRUE(ssh_pki_http_enabled(pki_));
  EXPECT_EQ(ssh_pki_ldap_servers(pki_), "ldap://dir.example:389");
  EXPECT_EQ(ssh_pki_socks_server(pki_), "socks://gw:1080");
  // No call here gives an HTTP proxy address, and the getter then answers with an empty string
  // instead of the SOCKS address.
  EXPECT_EQ(ssh_pki_http_proxy(pki_), "");
}

// The state is a bit mask. Each set bit in these cases adds an indent of two spaces, but a name
// and a newline follow only for bits that have one. Bit 3 therefore leaves a bare indent, and bits
// 13 and 14 together give two indents before a single name, which makes the four spaces. A state
// of 0 prints nil.
TEST(PkiSearchState, DumpText) {
  const struct {
    uint32_t state;
    const char* body;
  } cases[] = {
      {0, "  nil\n"},
      {1u << 0, "  certificate-algorithm-mismatch\n"},
      {(1u << 2) | (1u << 17), "  certificate-not-in-time-interval\n  crl-was-not-found\n"},
      {1u << 3, "  "},
      {(1u << 13) | (1u << 14), "    crl-was-too-old\n"},
      {1u << 27, "  maximum-path-length-reached\n"},
      {1u << 31, "  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(ssh_pki_search_state_text(c.state),
              std::string("\nsearch-state = \n{\n") + c.body + "}");
  }
}

// --- the CA set-up of a connect ---------------------------------------------

class LoadTrustedCAsTest : public PkiTest {
 protected:
  // Both switches start as false: CRLs stay in use and the system bundle is left out until a test
  // turns them over. The checks here look at config_->host_pki, not at the pki_ of the base
  // fixture.
  LoadTrustedCAsTest() {
    settings_.AddBool(1, setting::kDisableCRLs, false, true);
    settings_.AddBool(1, setting::kPKIIncludeSystemCAs, false, true);
    settings_.AddString(1, setting::kPkiLdapServers, "ldap://dir.example", true);
    config_ = ssh_client_config_allocate();
  }
  ~LoadTrustedCAsTest() override {
    ssh_config_release_pkis(config_);
    ssh_config_free(config_);
    // The override belongs to no object and would outlast the test. Null puts the normal bundle
    // back, which TheSystemBundleOfThisMachine depends on.
    ssh_pki_set_system_bundle_for_testing(nullptr);
  }
  // Valid only between LoadTrustedCAs and the release of the PKI objects, as host_pki is null
  // outside that span.
  bool Holds(const Ca& ca, int* no_crl = nullptr) {
    return ssh_pki_has_ca_certificate(config_->host_pki, ca.der.data(), ca.der.size(), no_crl);
  }

  CConfig settings_;
  SshConfig config_ = nullptr;
};

// One test fills the CACertificates folder, since the program keeps one
// user directory.
TEST_F(LoadTrustedCAsTest, UserFolderSystemBundleAndHostCaKeyword) {
  // Nothing in the folder: host_pki is made and prepared all the same.
  EXPECT_EQ(LoadTrustedCAs(config_, settings_), 0);
  ASSERT_NE(config_->host_pki, nullptr);
  EXPECT_TRUE(ssh_pki_ocsp_enabled(config_->host_pki));
  EXPECT_TRUE(ssh_pki_http_enabled(config_->host_pki));
  EXPECT_EQ(ssh_pki_ldap_servers(config_->host_pki), "ldap://dir.example");
  // Each step ends with a release, so the CAs of one load are not counted in the next.
  ssh_config_release_pkis(config_);
  EXPECT_EQ(config_->host_pki, nullptr);

  // A PEM file as .crt (Base64 read), a DER file as .cer (raw read), and a
  // file that is no certificate.
  std::string folder = UserDir().file("CACertificates");
  mkdir(folder.c_str(), 0700);
  WriteTextFile(folder + "/one.crt", ReadTextFile(ca1_->pem_path));
  WriteTextFile(folder + "/two.cer", ReadTextFile(ca2_->der_path));
  WriteTextFile(folder + "/junk.crt", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  settings_.SetBool(setting::kDisableCRLs, true);
  // Three files are read but two are counted: junk.crt has the PEM frame but no certificate
  // inside, and it does not stop the others from loading.
  EXPECT_EQ(LoadTrustedCAs(config_, settings_), 2);
  int no_crl = 0;
  EXPECT_TRUE(Holds(*ca1_, &no_crl));
  EXPECT_EQ(no_crl, 1);
  EXPECT_TRUE(Holds(*ca2_));
  EXPECT_EQ(ssh_pki_ca_count(config_->host_pki), 2u);
  ssh_config_release_pkis(config_);

  // The system bundle: one certificate already in the folder (accepted
  // again, stored once) and one new.
  std::string bundle = dir_->file("bundle.pem");
  WriteTextFile(bundle, ReadTextFile(ca1_->pem_path) + ReadTextFile(rsa_ca_->pem_path));
  ssh_pki_set_system_bundle_for_testing(bundle.c_str());
  settings_.SetBool(setting::kPKIIncludeSystemCAs, true);
  settings_.SetBool(setting::kDisableCRLs, false);
  // The return value counts accepted certificates, the store counts different ones: two from the
  // folder and two from the bundle make 4, while the first CA is in both, so 3 are stored.
  EXPECT_EQ(LoadTrustedCAs(config_, settings_), 4);
  EXPECT_EQ(ssh_pki_ca_count(config_->host_pki), 3u);
  EXPECT_TRUE(Holds(*rsa_ca_, &no_crl));
  // The variable still held 1 from the folder step, so this 0 comes from the new load with CRLs
  // switched on again.
  EXPECT_EQ(no_crl, 0);
  ssh_config_release_pkis(config_);

  // A HostCa keyword read before the connect ends up in host_pki.
  ssh_pki_set_system_bundle_for_testing(dir_->file("missing.pem").c_str());
  ssh_config_free(config_);
  config_ = ssh_client_config_allocate();
  char name[] = "HostCaNoCRLs";
  const SshMetaConfig meta{1, 0, SSH_CONFIG_SYNTAX_EGREP};
  ASSERT_EQ(ssh_config_set_parameter(config_, &meta, name, rsa_ca_->pem_path.c_str(),
                                     SSH_CONFIG_TYPE_CLIENT),
            0);
  // Only the two folder files are counted in the result. The keyword's CA was added earlier, by
  // ssh_config_set_parameter, and appears just in the store count of 3. Its flag is 1 although
  // kDisableCRLs is false, so it comes from the keyword and not from the setting.
  EXPECT_EQ(LoadTrustedCAs(config_, settings_), 2);
  EXPECT_TRUE(Holds(*rsa_ca_, &no_crl));
  EXPECT_EQ(no_crl, 1);
  EXPECT_EQ(ssh_pki_ca_count(config_->host_pki), 3u);
}

TEST_F(LoadTrustedCAsTest, TheSystemBundleOfThisMachine) {
  struct stat st;
  // The set-up installs ca-certificates, which writes the bundle.
  ASSERT_EQ(stat("/etc/ssl/certs/ca-certificates.crt", &st), 0) << "no system CA bundle";
  settings_.SetBool(setting::kPKIIncludeSystemCAs, true);
  int with_system = LoadTrustedCAs(config_, settings_);
  ssh_config_release_pkis(config_);
  settings_.SetBool(setting::kPKIIncludeSystemCAs, false);
  int without = LoadTrustedCAs(config_, settings_);
  // Compares two loads instead of expecting a fixed number, because the user folder may or may not
  // hold the files of the test above and bundles differ in size. With 2 from the folder, the first
  // load must reach at least 13.
  EXPECT_GT(with_system, without + 10);
}

}  // namespace
