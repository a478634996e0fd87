// The certificate manager without external databases: the cache and its
// codes, trust anchors and trusted sets, CRL issuers, and searches that
// answer from the event loop, can be aborted and end when the manager goes.
#include "qsh32/crypto/sshcm.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcm_internal.h"
#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/text_file.h"
#include "tests/qsh32/crypto/sshcm_test_support.h"
#include "tests/qsh32/net/net_test_support.h"

namespace {

using cmtest::Bytes;
using cmtest::Manager;
using cmtest::SearchResult;
using kvtest::TestPki;

// The PKI and the CRLs are made once for the suite and only read afterwards. Each test has
// managers of its own, so trust, flags and cached CRLs do not carry over from one test to another.
class SshCmTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new TestPki;
    ASSERT_TRUE(pki_->ok()) << pki_->error();
    // One options object is changed step by step, so the order of the calls matters. "dsa" changes
    // the key type, which is set back before "inner"; "inner" changes the issuer, which is set
    // back before "expired"; the negative lifetime comes last because nothing resets it.
    TestPki::IssueOptions o;
    o.extensions = "subjectAltName=DNS:localhost";
    ASSERT_TRUE(pki_->Issue("host", o, &host_)) << pki_->error();
    ASSERT_TRUE(pki_->Issue("revoked", o, &revoked_)) << pki_->error();
    o.key_type = "dsa";
    ASSERT_TRUE(pki_->Issue("dsa", o, &dsa_)) << pki_->error();
    o.key_type = "rsa";
    o.issuer = TestPki::kIntermediate;
    ASSERT_TRUE(pki_->Issue("inner", o, &inner_)) << pki_->error();
    o.issuer = TestPki::kRoot;
    o.days = -1;
    ASSERT_TRUE(pki_->Issue("expired", o, &expired_)) << pki_->error();
    // Each MakeCrl() puts new file names into these variables, so every CRL is read before the
    // next one is made. The empty root CRL is kept as DER, the other two as PEM.
    std::string pem, der;
    ASSERT_TRUE(pki_->MakeCrl(TestPki::kRoot, {}, "root-empty", &pem, &der)) << pki_->error();
    root_empty_crl_ = new std::string(kvtest::ReadTextFile(der));
    // The expired certificate is revoked as well, so that one case can expect both state bits
    // together.
    ASSERT_TRUE(
        pki_->MakeCrl(TestPki::kRoot, {revoked_.cert, expired_.cert}, "root-revoking", &pem))
        << pki_->error();
    root_revoking_crl_ = new std::string(kvtest::ReadTextFile(pem));
    ASSERT_TRUE(pki_->MakeCrl(TestPki::kIntermediate, {}, "inter-empty", &pem)) << pki_->error();
    inter_empty_crl_ = new std::string(kvtest::ReadTextFile(pem));
    root_ = new std::string(pki_->CertDer(pki_->RootCert()));
    intermediate_ = new std::string(pki_->CertDer(pki_->IntermediateCert()));
    // A second, independent PKI: its root did not sign any of the certificates above.
    other_ = new TestPki;
    ASSERT_TRUE(other_->ok()) << other_->error();
    other_root_ = new std::string(other_->CertDer(other_->RootCert()));
  }
  // If the setup stopped at an assertion, the pointers not yet reached are still null, as statics
  // start out, and deleting null does nothing.
  static void TearDownTestSuite() {
    delete pki_;
    delete other_;
    delete root_empty_crl_;
    delete root_revoking_crl_;
    delete inter_empty_crl_;
    delete root_;
    delete intermediate_;
    delete other_root_;
  }

  static TestPki* pki_;
  static TestPki* other_;
  static TestPki::Issued host_, revoked_, dsa_, inner_, expired_;
  static std::string *root_empty_crl_, *root_revoking_crl_, *inter_empty_crl_;
  static std::string *root_, *intermediate_, *other_root_;
};

TestPki* SshCmTest::pki_;
TestPki* SshCmTest::other_;
TestPki::Issued SshCmTest::host_, SshCmTest::revoked_, SshCmTest::dsa_, SshCmTest::inner_,
    SshCmTest::expired_;
std::string *SshCmTest::root_empty_crl_, *SshCmTest::root_revoking_crl_,
    *SshCmTest::inter_empty_crl_;
std::string *SshCmTest::root_, *SshCmTest::intermediate_, *SshCmTest::other_root_;

// Ownership depends on the result of ssh_cm_add(). After OK the object belongs to the manager, so
// first and third are not freed here. After ALREADY_EXISTS the caller keeps its object and must
// free it.
TEST_F(SshCmTest, AddCachesOnceAndTheSecondAddKeepsTheCallersObject) {
  Manager m;
  SshCMCertificate first = ssh_cm_cert_allocate(m.cm);
  ASSERT_EQ(ssh_cm_cert_set_ber(first, Bytes(host_.der), host_.der.size()), SSH_CM_STATUS_OK);
  // Cache id 0 means that the object is not in the cache. Adding gives it another value.
  EXPECT_EQ(ssh_cm_cert_get_cache_id(first), 0u);
  ASSERT_EQ(ssh_cm_add(first), SSH_CM_STATUS_OK);
  const unsigned int id = ssh_cm_cert_get_cache_id(first);
  EXPECT_NE(id, 0u);
  size_t len = 0;
  const unsigned char* der = ssh_cm_cert_get_ber(first, &len);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(der), len), host_.der);

  SshCMCertificate second = ssh_cm_cert_allocate(m.cm);
  ASSERT_EQ(ssh_cm_cert_set_ber(second, Bytes(host_.der), host_.der.size()), SSH_CM_STATUS_OK);
  EXPECT_EQ(ssh_cm_add(second), SSH_CM_STATUS_ALREADY_EXISTS);
  // The rejected object still learns the id of the certificate that is already cached, so a caller
  // can search by it without caring which of the two happened.
  EXPECT_EQ(ssh_cm_cert_get_cache_id(second), id);
  ssh_cm_cert_free(second);  // still the caller's (ASan sees a leak or a double free)

  SshCMCertificate third = ssh_cm_cert_allocate(m.cm);
  ASSERT_EQ(ssh_cm_cert_set_ber(third, Bytes(*root_), root_->size()), SSH_CM_STATUS_OK);
  ASSERT_EQ(ssh_cm_add(third), SSH_CM_STATUS_OK);
  EXPECT_NE(ssh_cm_cert_get_cache_id(third), id);
}

// ssh_cm_cert_set_ber() looks for the bytes in the cache first and, if they are there, takes a
// reference to the decoded X509 instead of decoding again. The test compares the pointers to see
// this, then checks that sharing does not mix up ownership, flags or lifetimes.
TEST_F(SshCmTest, BytesTheCacheHoldsShareItsDecodedCertificateWithTheCallersObject) {
  // The manager is held by pointer so that it can be destroyed in the middle of the test.
  auto m = std::make_unique<Manager>();
  ASSERT_EQ(m->Add(*root_, true, true), SSH_CM_STATUS_OK);
  SshCMCertificate cached = ssh_cm_cert_allocate(m->cm);
  ASSERT_EQ(ssh_cm_cert_set_ber(cached, Bytes(host_.der), host_.der.size()), SSH_CM_STATUS_OK);
  ASSERT_EQ(ssh_cm_add(cached), SSH_CM_STATUS_OK);
  const unsigned int id = ssh_cm_cert_get_cache_id(cached);

  // The same bytes again: the cached decoding, one more reference to it.
  SshCMCertificate again = ssh_cm_cert_allocate(m->cm);
  ASSERT_EQ(ssh_cm_cert_set_ber(again, Bytes(host_.der), host_.der.size()), SSH_CM_STATUS_OK);
  EXPECT_EQ(again->x509.get(), cached->x509.get());
  // Other bytes, and bytes the cache does not hold, are decoded anew.
  SshCMCertificate other = ssh_cm_cert_allocate(m->cm);
  ASSERT_EQ(ssh_cm_cert_set_ber(other, Bytes(dsa_.der), dsa_.der.size()), SSH_CM_STATUS_OK);
  EXPECT_NE(other->x509.get(), cached->x509.get());
  // The object already holds the DSA certificate. Setting new bytes replaces its contents, this
  // time by the shared decoding.
  ASSERT_EQ(ssh_cm_cert_set_ber(other, Bytes(host_.der), host_.der.size()), SSH_CM_STATUS_OK);
  EXPECT_EQ(other->x509.get(), cached->x509.get());
  // One additional zero byte makes this differ from the cached bytes, and as a certificate with
  // trailing data it is refused. The refusal leaves the earlier contents in place: other is still
  // read as the host certificate further down.
  const std::string trailing = host_.der + '\0';
  EXPECT_EQ(ssh_cm_cert_set_ber(other, Bytes(trailing), trailing.size()), SSH_CM_STATUS_FAILURE);

  // Adding the shared one finds the cached one; freeing the caller's
  // object leaves the cache's certificate whole.
  EXPECT_EQ(ssh_cm_add(again), SSH_CM_STATUS_ALREADY_EXISTS);
  EXPECT_EQ(ssh_cm_cert_get_cache_id(again), id);
  ssh_cm_cert_free(again);
  // The root was added as no CRL issuer, so the search needs no CRL yet. The same search is
  // repeated below, after that has changed.
  EXPECT_EQ(m->SearchIds({id}).status, SSH_CM_STATUS_OK);
  // What is set on a sharing object still goes to the cached one when it
  // is added: the root becomes a CRL issuer.
  const unsigned int root_id = ssh_cm_cert_get_cache_id(m->cm->by_id.begin()->second);
  SshCMCertificate root = ssh_cm_cert_allocate(m->cm);
  ASSERT_EQ(ssh_cm_cert_set_ber(root, Bytes(*root_), root_->size()), SSH_CM_STATUS_OK);
  EXPECT_EQ(root->x509.get(), m->cm->by_id.begin()->second->x509.get());
  ssh_cm_cert_make_crl_issuer(root);
  EXPECT_EQ(ssh_cm_add(root), SSH_CM_STATUS_ALREADY_EXISTS);
  EXPECT_EQ(ssh_cm_cert_get_cache_id(root), root_id);
  ssh_cm_cert_free(root);
  // No CRL was ever added, so the search that succeeded a moment ago now fails. This shows that
  // the flag went from the freed object to the cached root.
  EXPECT_EQ(m->SearchIds({id}).state, 1u << SSH_CM_SSTATE_CRL_NOT_FOUND);

  // A caller's object may outlive its manager: the certificate it shares
  // stays readable until the object goes (ASan sees a use after free).
  m.reset();
  // The manager has freed cached by now, but other holds its own reference to the decoding and can
  // still give its bytes.
  size_t len = 0;
  const unsigned char* der = ssh_cm_cert_get_ber(other, &len);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(der), len), host_.der);
  unsigned char* encoded = nullptr;
  // With a null output pointer i2d_X509() allocates the buffer itself, which therefore has to be
  // released with OPENSSL_free(). Encoding again proves that the X509 itself is intact, not only
  // the stored bytes.
  const int n = i2d_X509(other->x509.get(), &encoded);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(encoded), static_cast<size_t>(n)), host_.der);
  OPENSSL_free(encoded);
  // Its contents as an X.509 object share the decoding too and outlive it.
  SshX509Certificate contents = ssh_cm_cert_get_x509(other);
  ASSERT_NE(contents, nullptr);
  // other goes before contents is used, so the subject below can only come from a reference that
  // contents holds itself.
  ssh_cm_cert_free(other);
  char* subject = nullptr;
  ASSERT_TRUE(ssh_x509_cert_get_subject_name(contents, &subject));
  EXPECT_NE(std::string(subject).find("CN="), std::string::npos) << subject;
  // The name is returned as a string that the caller owns.
  ssh_xfree(subject);
  ssh_x509_cert_free(contents);
  EXPECT_EQ(ssh_cm_cert_get_x509(nullptr), nullptr);
}

// An object without a certificate can be neither trusted nor added, and it has no bytes to give.
// As the add failed, the object is still the caller's and is used again below.
TEST_F(SshCmTest, OnlyOneWholeCertificateIsTakenAndOnlyACertificateCanBeTrusted) {
  Manager m;
  SshCMCertificate cert = ssh_cm_cert_allocate(m.cm);
  EXPECT_EQ(ssh_cm_cert_force_trusted(cert), SSH_CM_STATUS_FAILURE);
  EXPECT_EQ(ssh_cm_add(cert), SSH_CM_STATUS_FAILURE);
  EXPECT_EQ(ssh_cm_cert_get_ber(cert, nullptr), nullptr);
  const std::string trailing = host_.der + '\0';
  // One byte short, so the outer DER length points past the end of the data.
  const std::string cut = host_.der.substr(0, host_.der.size() - 1);
  EXPECT_EQ(ssh_cm_cert_set_ber(cert, Bytes(trailing), trailing.size()), SSH_CM_STATUS_FAILURE);
  EXPECT_EQ(ssh_cm_cert_set_ber(cert, Bytes(cut), cut.size()), SSH_CM_STATUS_FAILURE);
  // A CRL is well-formed DER but not a certificate, so a plain check of the encoding would not be
  // enough.
  EXPECT_EQ(ssh_cm_cert_set_ber(cert, Bytes(*root_empty_crl_), root_empty_crl_->size()),
            SSH_CM_STATUS_FAILURE);
  // The refusals before it have not spoiled the object: it still takes a good certificate and can
  // then be trusted.
  EXPECT_EQ(ssh_cm_cert_set_ber(cert, Bytes(host_.der), host_.der.size()), SSH_CM_STATUS_OK);
  EXPECT_EQ(ssh_cm_cert_force_trusted(cert), SSH_CM_STATUS_OK);
  ssh_cm_cert_free(cert);
}

// CRLs are compared by content and not by the bytes handed in. The PEM text of a CRL that was
// cached from DER counts as already there.
TEST_F(SshCmTest, CrlsAreTakenInPemOrDerOnce) {
  Manager m;
  EXPECT_EQ(ssh_cm_add_crl(m.cm, Bytes(*root_empty_crl_), root_empty_crl_->size()),
            SSH_CM_STATUS_OK);
  EXPECT_EQ(ssh_cm_add_crl(m.cm, Bytes(*root_empty_crl_), root_empty_crl_->size()),
            SSH_CM_STATUS_ALREADY_EXISTS);
  std::string pem = kvtest::ReadTextFile(pki_->file("root-empty.crl"));
  EXPECT_EQ(ssh_cm_add_crl(m.cm, Bytes(pem), pem.size()), SSH_CM_STATUS_ALREADY_EXISTS);
  // This CRL has the same issuer as the first but other contents, so it is cached beside it and is
  // no duplicate.
  EXPECT_EQ(ssh_cm_add_crl(m.cm, Bytes(*root_revoking_crl_), root_revoking_crl_->size()),
            SSH_CM_STATUS_OK);
  EXPECT_EQ(ssh_cm_add_crl(m.cm, Bytes(host_.der), host_.der.size()), SSH_CM_STATUS_FAILURE);
  // Empty input is an error, not a successful add of nothing.
  EXPECT_EQ(ssh_cm_add_crl(m.cm, nullptr, 0), SSH_CM_STATUS_FAILURE);
}

// How a case sets the manager up.
enum CaKind { kNone, kAnchorNoCrl, kAnchorCrl, kCached };

// One row describes a whole manager: the roles of the two CAs, the CRLs it gets, and the result
// expected for one certificate.
struct PathCase {
  const char* name;
  // The certificate and CRL names are file names without their endings. The loop reads them from
  // the PKI's directory as .der and .crl.
  const char* cert;               // host, revoked, dsa, inner, expired
  CaKind root;                    // the root's role
  CaKind intermediate;            // the intermediate's role
  std::vector<const char*> crls;  // root-empty, root-revoking, inter-empty
  bool ok;
  uint32_t state;
};

// The state collects all the reasons found, not just the first: the expired certificate with no
// CRL gives kExpired | kNoCrl. Without a path to an anchor, however, only kNoPath is reported.
// CRLs count only for CAs that are CRL issuers, so the revoked certificate passes under a root
// with kAnchorNoCrl although the revoking CRL is cached.
TEST_F(SshCmTest, PathsVerifyAsTheirAnchorsAndCrlsSay) {
  const uint32_t kExpired = 1u << SSH_CM_SSTATE_CERT_NOT_IN_INTERVAL;
  const uint32_t kRevoked = 1u << SSH_CM_SSTATE_CERT_REVOKED;
  const uint32_t kNoCrl = 1u << SSH_CM_SSTATE_CRL_NOT_FOUND;
  const uint32_t kNoPath = 1u << SSH_CM_SSTATE_PATH_NOT_VERIFIED;
  // clang-format off
  const PathCase cases[] = {
      {"root without CRLs", "host", kAnchorNoCrl, kNone, {}, true, 0},
      {"root with its empty CRL", "host", kAnchorCrl, kNone, {"root-empty"}, true, 0},
      {"DSA certificate", "dsa", kAnchorCrl, kNone, {"root-empty"}, true, 0},
      {"root's CRL missing", "host", kAnchorCrl, kNone, {}, false, kNoCrl},
      {"revoked", "revoked", kAnchorCrl, kNone, {"root-revoking"}, false, kRevoked},
      {"revoking CRL of a non-CRL issuer", "revoked", kAnchorNoCrl, kNone, {"root-revoking"},
       true, 0},
      {"not revoked by the revoking CRL", "host", kAnchorCrl, kNone, {"root-revoking"}, true, 0},
      {"expired", "expired", kAnchorNoCrl, kNone, {}, false, kExpired},
      {"expired and its CRL missing", "expired", kAnchorCrl, kNone, {}, false, kExpired | kNoCrl},
      {"expired and revoked", "expired", kAnchorCrl, kNone, {"root-revoking"}, false,
       kExpired | kRevoked},
      {"root cached but not trusted", "host", kCached, kNone, {"root-empty"}, false, kNoPath},
      {"nothing cached", "host", kNone, kNone, {}, false, kNoPath},
      {"intermediate as the only anchor", "inner", kNone, kAnchorNoCrl, {}, true, 0},
      {"intermediate anchor with its CRL", "inner", kNone, kAnchorCrl, {"inter-empty"}, true, 0},
      {"intermediate anchor without its CRL", "inner", kNone, kAnchorCrl, {}, false, kNoCrl},
      {"chain through a cached intermediate", "inner", kAnchorCrl, kCached,
       {"root-empty", "inter-empty"}, true, 0},
      {"cached intermediate's CRL missing", "inner", kAnchorCrl, kCached, {"root-empty"}, false,
       kNoCrl},
      {"root's CRL missing above an intermediate", "inner", kAnchorCrl, kCached, {"inter-empty"},
       false, kNoCrl},
      {"chain without the intermediate", "inner", kAnchorNoCrl, kNone, {}, false, kNoPath},
  };
  // clang-format on
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    Manager m;
    // The role becomes the two flags of Add(), trusted and no CRLs: kAnchorNoCrl gives true, true;
    // kAnchorCrl gives true, false; kCached gives false, false. The ASSERT returns from the lambda
    // only, so after a failed add the row still runs on.
    auto role = [&](CaKind kind, const std::string& der) {
      if (kind == kNone) return;
      ASSERT_EQ(m.Add(der, kind != kCached, kind == kAnchorNoCrl), SSH_CM_STATUS_OK);
    };
    role(c.root, *root_);
    role(c.intermediate, *intermediate_);
    for (const char* crl : c.crls) {
      std::string text = kvtest::ReadTextFile(pki_->file(std::string(crl) + ".crl"));
      ASSERT_EQ(ssh_cm_add_crl(m.cm, Bytes(text), text.size()), SSH_CM_STATUS_OK);
    }
    std::string der = kvtest::ReadTextFile(pki_->file(std::string(c.cert) + ".der"));
    SearchResult r = m.Search(der);
    ASSERT_TRUE(r.called);
    EXPECT_EQ(r.status == SSH_CM_STATUS_OK, c.ok);
    EXPECT_EQ(r.state, c.state);
    if (c.ok) {
      // A successful search returns the certificate asked for and nothing of its chain, even when
      // the path went through the intermediate. A failed one returns no certificate.
      ASSERT_EQ(r.ders.size(), 1u);
      EXPECT_EQ(r.ders[0], der);
    } else {
      EXPECT_TRUE(r.ders.empty());
    }
  }
}

// An anchor is present here, but it did not sign the host certificate. The outcome must be the
// same as with no anchor at all.
TEST_F(SshCmTest, AForeignRootDoesNotVerify) {
  Manager m;
  ASSERT_EQ(m.Add(*other_root_, true, true), SSH_CM_STATUS_OK);
  SearchResult r = m.Search(host_.der);
  EXPECT_EQ(r.status, SSH_CM_STATUS_FAILURE);
  EXPECT_EQ(r.state, 1u << SSH_CM_SSTATE_PATH_NOT_VERIFIED);
}

// An anchor serves a search when their sets have a bit in common. For anchor {0, 2}, binary 101,
// the search {2}, binary 100, meets it, while {1}, binary 010, does not. A side without a set puts
// no limit on the other. Bits 70 and 69 check sets that are wider than 64 bits.
TEST_F(SshCmTest, TrustedSetsLimitWhichAnchorsServeASearch) {
  // clang-format off
  struct Case {
    std::vector<unsigned> anchor_bits, search_bits;
    bool ok;
  } cases[] = {
      {{1}, {0}, false}, {{1}, {1}, true},  {{1}, {}, true},       {{}, {0}, true},
      {{0, 2}, {2}, true}, {{0, 2}, {1}, false}, {{70}, {70}, true}, {{70}, {69}, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.anchor_bits) + " for " +
                 ::testing::PrintToString(c.search_bits));
    Manager m;
    cmtest::Bits anchor(c.anchor_bits), search(c.search_bits);
    // An empty list is passed as a null pointer, meaning no set was given. That is not the same as
    // a set without bits, which could not meet any other.
    ASSERT_EQ(m.Add(*root_, true, true, c.anchor_bits.empty() ? nullptr : anchor.mp),
              SSH_CM_STATUS_OK);
    SearchResult r = m.Search(host_.der, 2, c.search_bits.empty() ? nullptr : search.mp);
    EXPECT_EQ(r.status == SSH_CM_STATUS_OK, c.ok);
    EXPECT_EQ(r.state, c.ok ? 0u : 1u << SSH_CM_SSTATE_PATH_NOT_VERIFIED);
  }
}

// Adding a certificate again merges into the cached one: trust is taken over, sets are united, and
// a CRL setting changes only if the new object states one. Nothing is withdrawn by an add that
// leaves it out.
TEST_F(SshCmTest, ASecondAddExtendsTrustSetsAndCrlFlagOfTheCachedCertificate) {
  Manager m;
  cmtest::Bits one({1}), zero({0});
  // Cached untrusted first (as a certificate of a path would be).
  ASSERT_EQ(m.Add(*root_, false, false), SSH_CM_STATUS_OK);
  EXPECT_EQ(m.Search(host_.der).status, SSH_CM_STATUS_FAILURE);
  // Trusted in set 1, without CRLs: the cached one takes it over.
  EXPECT_EQ(m.Add(*root_, true, true, one.mp), SSH_CM_STATUS_ALREADY_EXISTS);
  EXPECT_EQ(m.Search(host_.der, 2, one.mp).status, SSH_CM_STATUS_OK);
  // The cached root is trusted by now, but for set 1 only, so a search limited to set 0 must not
  // use it.
  EXPECT_EQ(m.Search(host_.der, 2, zero.mp).status, SSH_CM_STATUS_FAILURE);
  // Set 0 is added to set 1.
  EXPECT_EQ(m.Add(*root_, true, true, zero.mp), SSH_CM_STATUS_ALREADY_EXISTS);
  EXPECT_EQ(m.Search(host_.der, 2, zero.mp).status, SSH_CM_STATUS_OK);
  EXPECT_EQ(m.Search(host_.der, 2, one.mp).status, SSH_CM_STATUS_OK);
  // A later add that says nothing of CRLs leaves the flag; one that makes
  // it a CRL issuer requires the CRL from then on.
  EXPECT_EQ(m.Add(*root_, false, false), SSH_CM_STATUS_ALREADY_EXISTS);
  // Still fine after an untrusted add: neither the trust nor the "no CRLs" setting was lost.
  EXPECT_EQ(m.Search(host_.der).status, SSH_CM_STATUS_OK);
  // Done by hand, because passing false to Add() leaves the CRL flag unstated, as the add just
  // before has shown. Here the object must ask for CRLs explicitly.
  SshCMCertificate again = ssh_cm_cert_allocate(m.cm);
  ASSERT_EQ(ssh_cm_cert_set_ber(again, Bytes(*root_), root_->size()), SSH_CM_STATUS_OK);
  ssh_cm_cert_make_crl_issuer(again);
  EXPECT_EQ(ssh_cm_add(again), SSH_CM_STATUS_ALREADY_EXISTS);
  ssh_cm_cert_free(again);
  SearchResult r = m.Search(host_.der);
  EXPECT_EQ(r.status, SSH_CM_STATUS_FAILURE);
  EXPECT_EQ(r.state, 1u << SSH_CM_SSTATE_CRL_NOT_FOUND);
}

TEST_F(SshCmTest, TheFlagsOfACachedAnchorCanChangeBetweenSearches) {
  // The mapping marks a block's CAs before each of its searches.
  Manager m;
  // After the add the manager owns root, but the pointer stays valid as long as the manager lives.
  // The calls below change the cached certificate itself through it, without another add.
  SshCMCertificate root = ssh_cm_cert_allocate(m.cm);
  ASSERT_EQ(ssh_cm_cert_set_ber(root, Bytes(*root_), root_->size()), SSH_CM_STATUS_OK);
  ASSERT_EQ(ssh_cm_add(root), SSH_CM_STATUS_OK);
  EXPECT_EQ(m.Search(host_.der).status, SSH_CM_STATUS_FAILURE);
  ASSERT_EQ(ssh_cm_cert_force_trusted(root), SSH_CM_STATUS_OK);
  // Trust alone changes the failure from a missing path to a missing CRL: a certificate is a CRL
  // issuer until it is told otherwise.
  EXPECT_EQ(m.Search(host_.der).state, 1u << SSH_CM_SSTATE_CRL_NOT_FOUND);
  ssh_cm_cert_non_crl_issuer(root);
  EXPECT_EQ(m.Search(host_.der).status, SSH_CM_STATUS_OK);
  ssh_cm_cert_make_crl_issuer(root);
  EXPECT_EQ(m.Search(host_.der).status, SSH_CM_STATUS_FAILURE);
  cmtest::Bits one({1}), zero({0});
  // Needed before the set checks: as a CRL issuer without a CRL the root would fail every search,
  // whatever its set.
  ssh_cm_cert_non_crl_issuer(root);
  // Until now the root had no set and served every search. The first set narrows it to set 1.
  ssh_cm_cert_set_trusted_set(root, one.mp);
  EXPECT_EQ(m.Search(host_.der, 2, zero.mp).status, SSH_CM_STATUS_FAILURE);
  EXPECT_EQ(m.Search(host_.der, 2, one.mp).status, SSH_CM_STATUS_OK);
  // A second set is added to the first.
  ssh_cm_cert_set_trusted_set(root, zero.mp);
  EXPECT_EQ(m.Search(host_.der, 2, zero.mp).status, SSH_CM_STATUS_OK);
  EXPECT_EQ(m.Search(host_.der, 2, one.mp).status, SSH_CM_STATUS_OK);
  // The root now has sets 0 and 1. A search for set 2 shows that adding sets has not turned it
  // back into an anchor without limits.
  cmtest::Bits two({2});
  EXPECT_EQ(m.Search(host_.der, 2, two.mp).status, SSH_CM_STATUS_FAILURE);
}

// No server at all is a valid list. Spaces around an entry, a missing port and a single slash
// after the host are accepted. A URL without a host, with another scheme or with a path is
// refused, and one bad entry refuses the whole list even if the others are good.
TEST_F(SshCmTest, LdapServerListsTakeHostsAndPlainLdapUrlsOnly) {
  struct Case {
    const char* servers;
    bool ok;
  } cases[] = {
      {nullptr, true},
      {"", true},
      {"ldap.example:389", true},
      {"a.example:389, ldap://b.example:1389/ ,c.example", true},
      {"ldap://", false},
      {"ldaps://a.example:636", false},
      {"ldapi://%2Frun%2Fslapd", false},
      {"ldap://a.example:389/dc=example", false},
      {"a.example:389,http://b.example/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.servers ? c.servers : "NULL");
    Manager m;
    EXPECT_EQ(ssh_cm_edb_ldap_init(m.cm, c.servers), c.ok);
  }
}

// The host certificate names no responder. Modes 0 and 2 both succeed with the cached CRL, but
// mode 1 must fail although that CRL is at hand. The state uses the CRL bit for this too: it
// stands for missing revocation information in general.
TEST_F(SshCmTest, OcspOnlyWithoutAResponderDoesNotFallBackToCrls) {
  Manager m;
  ASSERT_EQ(m.Add(*root_, true, false), SSH_CM_STATUS_OK);
  ASSERT_EQ(ssh_cm_add_crl(m.cm, Bytes(*root_empty_crl_), root_empty_crl_->size()),
            SSH_CM_STATUS_OK);
  EXPECT_EQ(m.Search(host_.der, 0).status, SSH_CM_STATUS_OK);
  EXPECT_EQ(m.Search(host_.der, 2).status, SSH_CM_STATUS_OK);
  SearchResult r = m.Search(host_.der, 1);
  EXPECT_EQ(r.status, SSH_CM_STATUS_FAILURE);
  EXPECT_EQ(r.state, 1u << SSH_CM_SSTATE_CRL_NOT_FOUND);
}

TEST_F(SshCmTest, UnknownCacheIdsAreNotFound) {
  Manager m;
  ASSERT_EQ(m.Add(*root_, true, true), SSH_CM_STATUS_OK);
  // The only certificate in the cache is the root, which has a much smaller id.
  SearchResult r = m.SearchIds({999});
  EXPECT_EQ(r.status, SSH_CM_STATUS_FAILURE);
  EXPECT_EQ(r.state, 1u << SSH_CM_SSTATE_CERT_NOT_FOUND);
  // Every key must match: two different certificates match nothing.
  unsigned int root_id = m.last_id;
  ASSERT_EQ(m.Add(host_.der, false, false), SSH_CM_STATUS_OK);
  EXPECT_EQ(m.SearchIds({m.last_id}).status, SSH_CM_STATUS_OK);
  // Giving the same id twice is no contradiction, since one certificate satisfies both keys.
  EXPECT_EQ(m.SearchIds({m.last_id, m.last_id}).status, SSH_CM_STATUS_OK);
  EXPECT_EQ(m.SearchIds({m.last_id, root_id}).state, 1u << SSH_CM_SSTATE_CERT_NOT_FOUND);
}

TEST_F(SshCmTest, ResultsComeFromTheEventLoopOnlyAndOnce) {
  Manager m;
  ASSERT_EQ(m.Add(*root_, true, true), SSH_CM_STATUS_OK);
  ASSERT_EQ(m.Add(host_.der, false, false), SSH_CM_STATUS_OK);
  SearchResult r;
  // Find() already returns OK, yet the callback must not have run: callers can rely on it not
  // being entered from inside the call that starts the search.
  EXPECT_EQ(m.Find({m.last_id}, 2, nullptr, &r), SSH_CM_STATUS_OK);
  EXPECT_FALSE(r.called);
  nettest::RunPending();
  EXPECT_TRUE(r.called);
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.status, SSH_CM_STATUS_OK);
  // A second turn of the loop must not deliver the answer again.
  nettest::RunPending();
  EXPECT_EQ(r.calls, 1);
}

// A search without keys is refused by the return value alone. A caller that gets FAILURE must not
// wait for a callback, as none will come.
TEST_F(SshCmTest, ConstraintsWithoutKeysFailWithoutACallback) {
  Manager m;
  SearchResult r;
  SshCMSearchConstraints search = ssh_cm_search_allocate();
  EXPECT_EQ(ssh_cm_find(m.cm, search, cmtest::OnResult, &r), SSH_CM_STATUS_FAILURE);
  nettest::RunPending();
  EXPECT_FALSE(r.called);
}

// Searches are identified by callback and context together. The callback is the same for all of
// them, so only the context decides what an abort removes.
TEST_F(SshCmTest, AnAbortedSearchNeverAnswersAndOthersStillDo) {
  Manager m;
  ASSERT_EQ(m.Add(*root_, true, true), SSH_CM_STATUS_OK);
  ASSERT_EQ(m.Add(host_.der, false, false), SSH_CM_STATUS_OK);
  SearchResult aborted, twice_aborted, kept;
  m.Find({m.last_id}, 2, nullptr, &aborted);
  m.Find({m.last_id}, 2, nullptr, &twice_aborted);
  // The same context a second time: the single abort below has to remove both searches.
  m.Find({m.last_id}, 2, nullptr, &twice_aborted);
  m.Find({m.last_id}, 2, nullptr, &kept);
  ssh_cm_find_abort(m.cm, cmtest::OnResult, &aborted);
  ssh_cm_find_abort(m.cm, cmtest::OnResult, &twice_aborted);
  // Its search is gone already. Aborting again must do nothing, and in particular must not hit the
  // one that is kept.
  ssh_cm_find_abort(m.cm, cmtest::OnResult, &aborted);
  nettest::RunPending();
  EXPECT_FALSE(aborted.called);
  EXPECT_FALSE(twice_aborted.called);
  EXPECT_EQ(kept.calls, 1);
  EXPECT_EQ(kept.status, SSH_CM_STATUS_OK);
}

// All three searches could be answered from the cache, but the loop has not run yet. Destroying
// the manager answers them at once with a failure, so no caller is left waiting.
TEST_F(SshCmTest, FreeingTheManagerEndsItsSearchesFirst) {
  auto m = std::make_unique<Manager>();
  ASSERT_EQ(m->Add(*root_, true, true), SSH_CM_STATUS_OK);
  ASSERT_EQ(m->Add(host_.der, false, false), SSH_CM_STATUS_OK);
  SearchResult first, second, third;
  m->Find({m->last_id}, 2, nullptr, &first);
  m->Find({m->last_id}, 2, nullptr, &second);
  m->Find({m->last_id}, 2, nullptr, &third);
  // The first answer aborts the second search while the manager goes.
  SshCMContext cm = m->cm;
  // This removes a waiting search while the manager is going through them, so it must not rely on
  // an entry still being there after a callback has returned.
  first.on_result = [cm, &second] { ssh_cm_find_abort(cm, cmtest::OnResult, &second); };
  m.reset();
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(first.status, SSH_CM_STATUS_FAILURE);
  EXPECT_EQ(first.state, 1u << SSH_CM_SSTATE_DB_METHOD_FAILED);
  EXPECT_FALSE(second.called);
  EXPECT_EQ(third.calls, 1);
  EXPECT_EQ(third.state, 1u << SSH_CM_SSTATE_DB_METHOD_FAILED);
  // Nothing that was queued in the loop for these searches may still fire once the manager is
  // gone.
  nettest::RunPending();
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(third.calls, 1);
}

TEST_F(SshCmTest, ACallbackMayFreeTheManager) {
  // A plain pointer, so that the callback can delete the manager and clear the variable. The null
  // check further down then proves that the callback did it.
  Manager* m = new Manager;
  ASSERT_EQ(m->Add(*root_, true, true), SSH_CM_STATUS_OK);
  ASSERT_EQ(m->Add(host_.der, false, false), SSH_CM_STATUS_OK);
  SearchResult done, pending;
  m->Find({m->last_id}, 2, nullptr, &done);
  m->Find({m->last_id}, 2, nullptr, &pending);
  // This runs inside the manager's own delivery of results. After the callback returns, the
  // delivery must not touch the manager any more, nor go on to the second search.
  done.on_result = [&m] {
    delete m;
    m = nullptr;
  };
  nettest::RunPending();
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(done.status, SSH_CM_STATUS_OK);
  // The other search was still waiting for its turn: it ended with the
  // manager.
  EXPECT_EQ(pending.calls, 1);
  // Its answer came from the delete inside the first callback and counts as a failure, although
  // the cache could have verified the certificate.
  EXPECT_EQ(pending.state, 1u << SSH_CM_SSTATE_DB_METHOD_FAILED);
}

// These are the operations behind the trusted sets. Two sets meet when their AND is not zero: a
// and b share bit 5, a and c share none, and the empty set meets nothing.
TEST(SshMpBitsTest, BitsSetTestAndMeet) {
  cmtest::Bits a({0, 5, 100}), b({5}), c({1, 99}), none({});
  EXPECT_EQ(ssh_mprz_test_bit(a.mp, 0), 1);
  EXPECT_EQ(ssh_mprz_test_bit(a.mp, 100), 1);
  EXPECT_EQ(ssh_mprz_test_bit(a.mp, 99), 0);
  // A bit beyond the highest one reads as 0 and is not an error.
  EXPECT_EQ(ssh_mprz_test_bit(a.mp, 1000), 0);
  // The size is the highest set bit plus one, here 100 + 1.
  EXPECT_EQ(ssh_mprz_bit_size(a.mp), 101u);
  EXPECT_FALSE(ssh_mprz_and_is_zero(a.mp, b.mp));
  EXPECT_FALSE(ssh_mprz_and_is_zero(b.mp, a.mp));
  EXPECT_TRUE(ssh_mprz_and_is_zero(a.mp, c.mp));
  EXPECT_TRUE(ssh_mprz_and_is_zero(a.mp, none.mp));
  // The result goes into the first argument: c becomes {1, 5, 99} and now meets a in bit 5.
  ssh_mprz_or(c.mp, b.mp);
  EXPECT_EQ(ssh_mprz_test_bit(c.mp, 5), 1);
  EXPECT_EQ(ssh_mprz_test_bit(c.mp, 99), 1);
  EXPECT_FALSE(ssh_mprz_and_is_zero(a.mp, c.mp));
}

}  // namespace
