// The certificate files of the certificates page: the names shown for a
// distinguished name, the expiration text, the records of both folders,
// and the imports of X.509, PKCS #7 and PKCS #12 files made by openssl
// (names taken, keys beside certificates, passwords right and wrong, the
// n-th key paired with the n-th user certificate).
#include "client/keys/certstore.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <set>
#include <string>
#include <vector>

#include "client/settings/sshkeyfile.h"
#include "client/settings/userdirs.h"
#include "platform/pathutil.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/client/keys/cert_import_recorder.h"
#include "tests/fixtures/key_file_checks.h"
#include "tests/fixtures/program_home.h"
#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/text_file.h"

namespace {

// These texts are compared whole, line breaks included, so a change of wording or wrapping in the
// import code has to be made here as well. Which one is expected depends on the kind of file: a
// single certificate, a PKCS #7 bundle or a PKCS #12 package.
const char kNoKey[] =
    "The corresponding private key was not found which\nmakes the certificate unusable in "
    "authentication.";
const char kPkcs7NoKeys[] =
    "PKCS #7 file included user certificate(s) but found no\ncorresponding private key(s) which "
    "makes the certificate(s)\nunusable in authentication.";
const char kPkcs12NoKeys[] =
    "PKCS #12 file included user certificate(s) but found no\ncorresponding private key(s) which "
    "makes the certificate(s)\nunusable in authentication.";
// Asked when both passphrase fields are left empty. Answering IDNO brings the passphrase prompt
// back instead of ending the import.
const char kEmptyPassphrase[] =
    "You have entered an empty passphrase. Please note that this is not recommended.\nA private "
    "key without a passphrase can be used by anyone who can get access to the key.\n\nAre you "
    "sure that you want an empty passphrase?";

// Issue options: a subject, extension lines and a lifetime in days.
kvtest::TestPki::IssueOptions Options(const char* subject, const char* extensions = "",
                                      int days = 365) {
  kvtest::TestPki::IssueOptions options;
  options.subject = subject;
  options.extensions = extensions;
  options.days = days;
  return options;
}

using Names = std::set<std::string>;
using Texts = std::vector<std::string>;

using kvtest::FolderNames;
using kvtest::ReadsWith;

// The place of an attribute in the name does not matter, nor does the case of its type: cn=lower
// gives lower, and a CN at the end still wins over the O before it. A name with none of the four
// types, such as L=Espoo, gives an empty text.
TEST(CertificateDisplayName, TakesCnElseTheLastOuElseOElseC) {
  struct Case {
    const char* dn;
    const char* shown;
  } cases[] = {
      {"CN=Bob,O=Acme,C=FI", "Bob"},
      {"C=FI,O=Acme,CN=Bob Smith", "Bob Smith"},
      {"cn=lower,O=Acme", "lower"},
      {"C=FI,O=Acme,OU=Sales,OU=Dev", "Dev"},
      {"OU=Only", "Only"},
      {"C=FI,O=Acme", "Acme"},
      {"C=FI", "FI"},
      {"L=Espoo", ""},
      {"", ""},
      // The value ends at the next comma; its case is kept.
      {"O=Acme,CN=MiXeD,C=FI", "MiXeD"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, CertificateDisplayName(c.dn)) << c.dn;
}

TEST(CertificateExpirationText, IsTheLocalDateUpTo2038AndAfterThatAFixedText) {
  // The text depends on the time zone of the process, so it is fixed before the first call. tzset
  // makes the C library take up the changed variable.
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    SshX509Time when;
    const char* text;
  } cases[] = {
      {{2026, 12, 17, 10, 0, 0}, "12/17/26"},
      {{2038, 12, 31, 23, 59, 59}, "12/31/38"},
      {{2039, 1, 1, 0, 0, 0}, "After year 2038"},
      {{2049, 6, 1, 0, 0, 0}, "After year 2038"},
  };
  // The limit lies between the second and third rows: the last second of 2038 is still shown as a
  // date, the first second of 2039 is not.
  for (const Case& c : cases) EXPECT_EQ(c.text, CertificateExpirationText(c.when)) << c.text;
  // Local time: a day later east of Greenwich.
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  // Tokyo is nine hours ahead of UTC, so 20:00 on 31 December 2026 is 05:00 on 1 January 2027
  // there.
  EXPECT_EQ("01/01/27", CertificateExpirationText({2026, 12, 31, 20, 0, 0}));
  // The environment belongs to the whole process, so the zone is put back for the tests that run
  // after this one.
  setenv("TZ", "UTC", 1);
  tzset();
}

// One PKI for the suite: the root, a user certificate "bob" with its key,
// and files made from them.
class CertStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The expected expiry dates are worked out with gmtime, so the code under test has to see UTC
    // as its local zone.
    setenv("TZ", "UTC", 1);
    tzset();
    pki_ = new kvtest::TestPki;
    ASSERT_TRUE(pki_->ok()) << pki_->error();
    ASSERT_TRUE(pki_->Issue("bob", Options("/CN=Bob/O=Acme/C=FI"), &bob_)) << pki_->error();
    ASSERT_TRUE(pki_->Issue("carol", Options("/CN=Carol/O=Acme/C=FI"), &carol_)) << pki_->error();
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  // Tests that loop over cases also call this by hand, because a file left by one case would
  // change the names given in the next: with t.cer still there, the first import would write
  // t_1.cer. It empties the two folders only; ui_ and source_ keep what they hold.
  void SetUp() override {
    // The program's home (tests/fixtures/program_home.h), whose user folder
    // the program keeps: every case starts with both certificate folders
    // empty.
    to_.user = GetUserDirectory(kUserDirUserCertificates);
    to_.ca = GetUserDirectory(kUserDirCACertificates);
    // UserFiles returns a set of its own, so removing files while walking it is no problem.
    for (const std::string& f : UserFiles()) unlink(User(f).c_str());
    for (const std::string& f : CaFiles()) unlink(Ca(f).c_str());
  }

  // A file of the source folder with the bytes of `from`.
  std::string Source(const std::string& name, const std::string& from) {
    // The name matters as much as the bytes: the import derives the names it writes from it, and
    // looks for a private key under the same name without the extension.
    std::string path = source_.file(name);
    kvtest::WriteTextFile(path, kvtest::ReadTextFile(from));
    return path;
  }
  Names UserFiles() const { return FolderNames(to_.user); }
  Names CaFiles() const { return FolderNames(to_.ca); }
  std::string User(const std::string& name) const { return to_.user + "/" + name; }
  std::string Ca(const std::string& name) const { return to_.ca + "/" + name; }

  // openssl pkcs12 -export with these extra arguments, password "pw".
  std::string Pkcs12(const std::string& name, std::vector<std::string> args) {
    // A failed export is recorded with EXPECT, since ASSERT cannot be used in a function that
    // returns a value. The path is returned all the same and the test goes on.
    std::string out = source_.file(name);
    std::vector<std::string> all = {"pkcs12", "-export", "-passout", "pass:pw", "-out", out};
    all.insert(all.end(), args.begin(), args.end());
    EXPECT_TRUE(pki_->OpenSsl(all)) << pki_->error();
    return out;
  }

  kvtest::TempDir source_;
  CertificateFolders to_;
  // Answers left in the queues and boxes already recorded stay until they are cleared, so a test
  // with several imports resets this between them, in whole or in part.
  kvtest::RecordingCertImportUi ui_;
  inline static kvtest::TestPki* pki_ = nullptr;
  inline static kvtest::TestPki::Issued bob_, carol_;
};

TEST_F(CertStoreTest, RecordsShowSubjectIssuerAndExpiryAndLeaveOutWhatDoesNotDecode) {
  kvtest::TestPki::Issued units, mail, late;
  // Of the two units the record shows First, the one that stands first in the subject given here,
  // although CertificateDisplayName takes the last OU of the string it gets. The order of the
  // parts therefore matters when this subject is changed.
  ASSERT_TRUE(pki_->Issue("units", Options("/OU=First/OU=Second/O=Acme/C=FI"), &units));
  ASSERT_TRUE(
      pki_->Issue("mail", Options("/L=Espoo", "subjectAltName=email:mail@example.com"), &mail));
  // 6000 days are more than sixteen years, which takes the expiry past 2038 and so to the fixed
  // text. The mail certificate above has only an L in its subject, which gives no name, so its
  // record falls back to the e-mail address in the extension.
  ASSERT_TRUE(pki_->Issue("late", Options("/CN=localhost/O=Acme/C=FI", "", 6000), &late));
  // PEM and DER files, ".crt" and ".cer"; a broken one.
  kvtest::WriteTextFile(User("bob.crt"), kvtest::ReadTextFile(bob_.cert));
  kvtest::WriteTextFile(User("units.cer"), units.der);
  kvtest::WriteTextFile(User("mail.crt"), kvtest::ReadTextFile(mail.cert));
  kvtest::WriteTextFile(User("late.crt"), late.der);
  // The PEM text breaks off without an END line. Such a file must be missing from the rows
  // altogether, not appear as a row with empty columns.
  kvtest::WriteTextFile(User("junk.crt"), "-----BEGIN CERTIFICATE-----\nAAAA\n");
  kvtest::WriteTextFile(Ca("root.crt"), kvtest::ReadTextFile(pki_->RootCert()));

  std::vector<std::vector<std::string>> rows;
  for (const CertificateRecord& r : ListCertificateRecords(kPersonalCertificates))
    rows.push_back({BaseName(r.path), r.issued_to, r.issued_by, r.expiration});
  // 365 days is the default lifetime in Options, which bob, units and mail are issued with.
  time_t in_a_year = time(nullptr) + 365 * 24 * 3600;
  char expiry[32];
  strftime(expiry, sizeof expiry, "%x", gmtime(&in_a_year));
  // The ".crt" files are listed before the ".cer" ones, each group by name.
  using Row = std::vector<std::string>;
  EXPECT_EQ((std::vector<Row>{{"bob.crt", "Bob", "KV Test Root", expiry},
                              {"late.crt", "localhost", "KV Test Root", "After year 2038"},
                              {"mail.crt", "mail@example.com", "KV Test Root", expiry},
                              {"units.cer", "First", "KV Test Root", expiry}}),
            rows);
  std::vector<CertificateRecord> cas = ListCertificateRecords(kTrustedCaCertificates);
  ASSERT_EQ(1u, cas.size());
  EXPECT_EQ(Ca("root.crt"), cas[0].path);
  // The root signed itself, so subject and issuer are the same.
  EXPECT_EQ("KV Test Root", cas[0].issued_to);
  EXPECT_EQ("KV Test Root", cas[0].issued_by);
}

// A base is free only if neither the bare name, used for the key, nor the name with .crt exists.
// Here id.crt alone rules out id, and the bare id_1 alone rules out id_1, so the third call gives
// id_2. That way a key and its certificate can always share one base.
TEST_F(CertStoreTest, FreeBaseNamesSkipBothTheKeyAndTheCertificateName) {
  EXPECT_EQ(User("id"), FreeCertificateBase(to_.user, "id"));
  kvtest::WriteTextFile(User("id.crt"), "x");
  EXPECT_EQ(User("id_1"), FreeCertificateBase(to_.user, "id"));
  kvtest::WriteTextFile(User("id_1"), "x");
  EXPECT_EQ(User("id_2"), FreeCertificateBase(to_.user, "id"));
  // For a single file the number goes before the extension: t.cer is followed by t_1.cer.
  EXPECT_EQ(User("t.cer"), FreeCertificateName(to_.user, "t", "cer"));
  kvtest::WriteTextFile(User("t.cer"), "x");
  EXPECT_EQ(User("t_1.cer"), FreeCertificateName(to_.user, "t", "cer"));
}

TEST_F(CertStoreTest, ACertificateWithItsKeyBesideItIsImportedUnderAFreeNameEachTime) {
  std::string cert = Source("x.crt", bob_.cert);
  // The key counts as belonging to x.crt because it is called x and lies in the same folder. In
  // the second round both names are taken, and the two files move on to x_1 together.
  Source("x", bob_.key);
  for (int round = 0; round < 2; ++round) ImportCertificatesFile(cert, to_, ui_);
  EXPECT_EQ((Names{"x", "x.crt", "x_1", "x_1.crt"}), UserFiles());
  // The key arrives with the very bytes of its source, so it keeps whatever protection it had.
  EXPECT_EQ(kvtest::ReadTextFile(bob_.key), kvtest::ReadTextFile(User("x_1")));
  EXPECT_EQ(kvtest::ReadTextFile(bob_.cert), kvtest::ReadTextFile(User("x_1.crt")));
  EXPECT_EQ((Texts{"Certificate and private key imported successfully.",
                   "Certificate and private key imported successfully."}),
            ui_.Texts());
  EXPECT_EQ("Success", ui_.boxes.shown[0].caption);
  EXPECT_TRUE(CaFiles().empty());
}

TEST_F(CertStoreTest, CaCertificatesAndCertificatesWithoutKeysGoToTheirFolders) {
  struct Case {
    const char* name;  // the source file
    // Null stands for the root certificate, which the loop fills in.
    const std::string* from;
    const char* shown;
    Names user, ca;  // after importing it twice
  } cases[] = {
      {"root.crt",
       nullptr,
       "Certificate(s) imported successfully.",
       {},
       {"root.crt", "root_1.crt"}},
      {"t.cer", &bob_.der_file, kNoKey, {"t.cer", "t_1.cer"}, {}},
      {"t.pem", &bob_.cert, kNoKey, {"t.pem", "t_1.crt"}, {}},
  };
  // No key file lies beside any of these sources, so the user certificates bring up kNoKey but are
  // stored all the same. The second import shows how a taken name is replaced: t.cer keeps its
  // extension as t_1.cer, whereas t.pem becomes t_1.crt.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ui_.boxes.shown.clear();
    std::string path = Source(c.name, c.from ? *c.from : pki_->RootCert());
    ImportCertificatesFile(path, to_, ui_);
    ImportCertificatesFile(path, to_, ui_);
    EXPECT_EQ(c.user, UserFiles());
    EXPECT_EQ(c.ca, CaFiles());
    EXPECT_EQ((Texts{c.shown, c.shown}), ui_.Texts());
  }
}

TEST_F(CertStoreTest, AFileThatIsNoCertificateIsNotImported) {
  std::string path = source_.file("junk.crt");
  kvtest::WriteTextFile(path, "not a certificate");
  ImportCertificatesFile(path, to_, ui_);
  EXPECT_EQ((Texts{"Could not import certificate."}), ui_.Texts());
  EXPECT_EQ("Error", ui_.boxes.shown[0].caption);
  EXPECT_TRUE(UserFiles().empty());
}

TEST_F(CertStoreTest, Pkcs7BundlesInDerAndPemAreSplitIntoTheFolders) {
  struct Case {
    const char* form;
    bool with_user;
    const char* shown;
  } cases[] = {{"DER", true, kPkcs7NoKeys},
               {"PEM", true, kPkcs7NoKeys},
               {"DER", false, "Certificate(s) imported successfully."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.form) + (c.with_user ? " user" : " ca"));
    std::string out = source_.file("b.p7b");
    std::vector<std::string> args = {"crl2pkcs7", "-nocrl", "-certfile", pki_->RootCert(),
                                     "-outform",  c.form,   "-out",      out};
    // The position just after -nocrl puts Bob's certificate before the root in the bundle. openssl
    // accepts -certfile more than once.
    if (c.with_user) args.insert(args.begin() + 2, {"-certfile", bob_.cert});
    ASSERT_TRUE(pki_->OpenSsl(args)) << pki_->error();
    SetUp();
    ui_.boxes.shown.clear();
    ImportCertificatesFile(out, to_, ui_);
    // Both certificates take their name from the bundle, b.p7b. They do not collide, because the
    // user certificate and the CA certificate go to different folders.
    EXPECT_EQ(c.with_user ? Names{"b.crt"} : Names{}, UserFiles());
    EXPECT_EQ(Names{"b.crt"}, CaFiles());
    EXPECT_EQ(Texts{c.shown}, ui_.Texts());
    if (c.with_user) {
      // The file holds DER for the PEM bundle too: the certificate is written out from its decoded
      // form, whatever form the bundle had.
      EXPECT_EQ(bob_.der, kvtest::ReadTextFile(User("b.crt")));
    }
  }
  // The message shows that .spc is taken as PKCS #7 by its extension: junk named .crt is answered
  // with "Could not import certificate." instead.
  std::string junk = source_.file("junk.spc");
  kvtest::WriteTextFile(junk, "no bundle");
  ui_.boxes.shown.clear();
  ImportCertificatesFile(junk, to_, ui_);
  EXPECT_EQ(Texts{"Decoding of PKCS #7 file failed."}, ui_.Texts());
}

TEST_F(CertStoreTest, Pkcs12WithTheRightPasswordWritesKeyAndCertificates) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "current");
    std::vector<std::string> args = {"-inkey",  bob_.key,    "-in",
                                     bob_.cert, "-certfile", pki_->RootCert()};
    // With -legacy openssl encrypts the package with its older algorithms instead of its current
    // defaults. The two rounds also cover both extensions, .pfx and .p12.
    if (legacy) args.push_back("-legacy");
    std::string pfx = Pkcs12(legacy ? "id.pfx" : "id.p12", args);
    SetUp();
    ui_ = {};
    ui_.passwords = {"pw"};
    // The two pairs answer two rounds of the same prompt. The empty pair brings up the
    // kEmptyPassphrase box, IDNO sends the import back to the prompt, and the second pair is
    // accepted. Hence two prompts but only one key, and one question before the summary.
    ui_.fields = {std::pair{"", ""}, std::pair{"key secret", "key secret"}};
    ui_.boxes.answers = {IDNO};  // the empty passphrase is refused once
    ImportCertificatesFile(pfx, to_, ui_);
    EXPECT_EQ((Names{"id", "id.crt"}), UserFiles());
    EXPECT_EQ((Names{"id.crt"}), CaFiles());
    EXPECT_EQ((Texts{kEmptyPassphrase, "PKCS #12 file imported successfully."}), ui_.Texts());
    EXPECT_EQ((std::vector<std::string>{"Password needed for PFX integrity check"}),
              ui_.password_titles);
    ASSERT_EQ(2u, ui_.prompts.size());
    EXPECT_EQ("Enter Passhphrase", ui_.prompts[0].title);
    EXPECT_EQ("Please enter passphrase to protect private key id.", ui_.prompts[0].message);
    EXPECT_TRUE(ui_.prompts[0].masked);
    EXPECT_TRUE(ui_.prompts[0].match_required);
    // The passphrase of the second round must open the key, for which an empty result is expected;
    // the refused empty one must not, which is marked by "!".
    EXPECT_EQ("", ReadsWith(User("id"), "key secret"));
    EXPECT_EQ("!", ReadsWith(User("id"), ""));
    EXPECT_EQ(bob_.der, kvtest::ReadTextFile(User("id.crt")));
    EXPECT_EQ(pki_->CertDer(pki_->RootCert()), kvtest::ReadTextFile(Ca("id.crt")));
  }
}

TEST_F(CertStoreTest, Pkcs12WithAWrongPasswordOrCancelWritesNothing) {
  std::string pfx = Pkcs12("id.pfx", {"-inkey", bob_.key, "-in", bob_.cert});
  ui_.passwords = {"wrong"};
  ImportCertificatesFile(pfx, to_, ui_);
  EXPECT_EQ(Texts{"PFX Integrity check failed."}, ui_.Texts());
  ui_ = {};
  // A queued nullopt makes the recorder cancel the password prompt. A cancel ends the import
  // without a box, unlike the wrong password before it. The folders are looked at once, after both
  // attempts, as neither may leave a file.
  ui_.passwords = {std::nullopt};
  ImportCertificatesFile(pfx, to_, ui_);
  EXPECT_EQ(Texts{}, ui_.Texts());
  EXPECT_TRUE(UserFiles().empty());
  EXPECT_TRUE(CaFiles().empty());
}

// No passphrase fields are queued, since a package without keys has nothing to protect. A root
// alone is a plain success, while a user certificate is stored but brings the warning that its key
// is absent.
TEST_F(CertStoreTest, Pkcs12WithoutKeysStoresTheCertificates) {
  struct Case {
    const std::string* cert;
    const char* shown;
    Names user, ca;
  } cases[] = {
      {nullptr, "PKCS #12 file imported successfully.", {}, {"ca.crt"}},
      {&bob_.cert, kPkcs12NoKeys, {"ca.crt"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    std::string pfx = Pkcs12("ca.p12", {"-nokeys", "-in", c.cert ? *c.cert : pki_->RootCert()});
    SetUp();
    ui_ = {};
    ui_.passwords = {"pw"};
    ImportCertificatesFile(pfx, to_, ui_);
    EXPECT_EQ(c.user, UserFiles());
    EXPECT_EQ(c.ca, CaFiles());
    EXPECT_EQ(Texts{c.shown}, ui_.Texts());
  }
}

// A certificate that cannot be written (its folder is gone) is not counted:
// the import ends as incomplete, or as nothing imported, never as a success.
TEST_F(CertStoreTest, Pkcs12CertificatesThatCannotBeWrittenAreNotReportedAsImported) {
  std::string pfx_with_key = Pkcs12("id.pfx", {"-inkey", bob_.key, "-in", bob_.cert,
                                               "-certfile", pki_->RootCert()});
  std::string pfx_ca_only = Pkcs12("ca.p12", {"-nokeys", "-in", pki_->RootCert()});
  struct Case {
    const std::string* pfx;
    // One pair for each private key in the package, so none for the package that holds only a CA
    // certificate.
    std::vector<std::pair<std::string, std::string>> fields;
    const char* shown;
    Names user;
  } cases[] = {
      {&pfx_with_key, {{"s", "s"}}, "Could not successfully complete importing of PKCS#12 package. "
                                    "Some of the imported certificates may be missing or unusable.",
       {"id", "id.crt"}},
      {&pfx_ca_only, {}, "Nothing imported.", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.pfx);
    SetUp();
    CertificateFolders to = to_;
    // Only the CA folder is moved to a path that does not exist; the user folder stays usable. The
    // first package therefore still leaves its key and user certificate behind and ends as
    // incomplete, while the second has nothing else to write.
    to.ca = source_.file("gone/CACertificates");
    ui_ = {};
    ui_.passwords = {"pw"};
    for (const auto& f : c.fields) ui_.fields.push_back(f);
    ImportCertificatesFile(*c.pfx, to, ui_);
    EXPECT_EQ(c.user, UserFiles());
    EXPECT_EQ(Texts{c.shown}, ui_.Texts());
  }
}

// A package of two safes, each a key bag (the first shrouded, the second
// plain) followed by its user certificate, built with OpenSSL's PKCS #12
// calls (the command line writes one key only).
std::string TwoPairPackage(const std::string& path, const kvtest::TestPki::Issued& first,
                           const kvtest::TestPki::Issued& second) {
  // Both stacks start as null: the PKCS12_add functions create them with the first element.
  STACK_OF(PKCS7)* safes = nullptr;
  bool shrouded = true;
  for (const kvtest::TestPki::Issued* pair : {&first, &second}) {
    FILE* kf = fopen(pair->key.c_str(), "r");
    FILE* cf = fopen(pair->cert.c_str(), "r");
    EVP_PKEY* key = kf ? PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr) : nullptr;
    X509* cert = cf ? PEM_read_X509(cf, nullptr, nullptr, nullptr) : nullptr;
    if (kf) fclose(kf);
    if (cf) fclose(cf);
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    // A NID of -1 makes PKCS12_add_key store the key in a plain bag, without encryption; with the
    // triple DES NID the bag is encrypted under the password.
    PKCS12_add_key(&bags, key, 0, PKCS12_DEFAULT_ITER,
                   shrouded ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : -1, "pw");
    PKCS12_add_cert(&bags, cert);
    // Here -1 leaves the safe itself unencrypted, so the only encryption in the package is that of
    // the first key bag.
    PKCS12_add_safe(&safes, bags, -1, 0, nullptr);
    // The safe holds an encoded copy of the bags, and the bags hold their own copies of key and
    // certificate, so all three can be freed in each round.
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    EVP_PKEY_free(key);
    X509_free(cert);
    shrouded = false;
  }
  PKCS12* p12 = PKCS12_add_safes(safes, 0);
  sk_PKCS7_pop_free(safes, PKCS7_free);
  // The MAC covers the finished contents, so it has to be set after the safes are added. It is
  // what the import checks the typed password against, even though most of this package is not
  // encrypted. The length -1 means that the password ends at its null character.
  PKCS12_set_mac(p12, "pw", -1, nullptr, 0, PKCS12_DEFAULT_ITER, nullptr);
  FILE* out = fopen(path.c_str(), "wb");
  i2d_PKCS12_fp(out, p12);
  fclose(out);
  PKCS12_free(p12);
  return path;
}

TEST_F(CertStoreTest, Pkcs12KeysPairWithTheUserCertificatesInTheirOrder) {
  std::string pfx = TwoPairPackage(source_.file("id.pfx"), bob_, carol_);
  ui_.passwords = {"pw"};
  // The two passphrases differ so that a mix-up would show: id must open with the first and stand
  // beside Bob's certificate, id_1 with the second and beside Carol's.
  ui_.fields = {std::pair{"one", "one"}, std::pair{"two", "two"}};
  ImportCertificatesFile(pfx, to_, ui_);
  EXPECT_EQ((Names{"id", "id.crt", "id_1", "id_1.crt"}), UserFiles());
  EXPECT_EQ(Texts{"PKCS #12 file imported successfully."}, ui_.Texts());
  EXPECT_EQ("", ReadsWith(User("id"), "one"));
  EXPECT_EQ("", ReadsWith(User("id_1"), "two"));
  EXPECT_EQ(bob_.der, kvtest::ReadTextFile(User("id.crt")));
  EXPECT_EQ(carol_.der, kvtest::ReadTextFile(User("id_1.crt")));
  ASSERT_EQ(2u, ui_.prompts.size());
  EXPECT_EQ("Please enter passphrase to protect private key id_1.", ui_.prompts[1].message);
}

TEST_F(CertStoreTest, OlderPagesPkcs12ImportNamesFilesAfterTheTypedBases) {
  std::string pfx = TwoPairPackage(source_.file("two.pfx"), bob_, carol_);
  ui_.passwords = {"pw"};
  // The first pair answers the question for the two base names, for user files and for CA files.
  // Then come the passphrases: a and b differ and are refused, one is taken for the first key and
  // two for the second, which makes four prompts.
  ui_.fields = {std::pair{"mine", "authority"}, std::pair{"a", "b"}, std::pair{"one", "one"},
                std::pair{"two", "two"}};
  EXPECT_TRUE(ImportPkcs12Named(pfx, to_, ui_));
  // The second pair is numbered _2 here, not _1 as in the other import. The base authority leaves
  // no trace, as the package holds no CA certificate.
  EXPECT_EQ((Names{"mine", "mine.crt", "mine_2", "mine_2.crt"}), UserFiles());
  // Two entries that differ are refused and asked again; no summary.
  EXPECT_EQ((Texts{"Passphrases did not match"}), ui_.Texts());
  EXPECT_EQ("No match", ui_.boxes.shown[0].caption);
  ASSERT_EQ(4u, ui_.prompts.size());
  EXPECT_EQ("Import PKCS #12", ui_.prompts[0].title);
  EXPECT_EQ("&Certificate/Private Key File Name:", ui_.prompts[0].labels[0]);
  EXPECT_EQ("Select passphrase for private key mine.", ui_.prompts[1].message);
  EXPECT_EQ("", ReadsWith(User("mine"), "one"));
  EXPECT_EQ("", ReadsWith(User("mine_2"), "two"));

  // The CA base names the CA certificates; a base is a name, not a path.
  std::string cas = Pkcs12(
      "cas.p12", {"-nokeys", "-in", pki_->RootCert(), "-certfile", pki_->IntermediateCert()});
  ui_ = {};
  ui_.passwords = {"pw"};
  // Only the last part of the typed CA base is kept, so the files end up inside the CA folder as
  // escape.crt and escape_2.crt. The base k goes unused, because the package has neither keys nor
  // user certificates.
  ui_.fields = {std::pair{"k", "../../escape"}};
  EXPECT_TRUE(ImportPkcs12Named(cas, to_, ui_));
  EXPECT_EQ((Names{"escape.crt", "escape_2.crt"}), CaFiles());
  // Cancel of the names ends the import.
  ui_ = {};
  ui_.passwords = {"pw"};
  // No fields are queued, so the recorder cancels the first two-field prompt. The count of one
  // shows that the password was accepted before it and that nothing more was asked after it.
  EXPECT_FALSE(ImportPkcs12Named(cas, to_, ui_));
  EXPECT_EQ(1u, ui_.prompts.size());
}

}  // namespace
