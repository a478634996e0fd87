// The server-certificate check of the PKI object against certificates made
// by openssl: what verifies and with which names, the search state of what
// does not, trusted sets, the answer always from the event loop (or at
// once for input that cannot be searched), and abort.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/session/sshpki.h"
#include "client/session/sshpki_internal.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/crypto/sshmp.h"
#include "tests/fixtures/test_pki.h"
#include "tests/qsh32/net/net_test_support.h"

namespace {

using kvtest::TestPki;

// What a check delivered.
struct Answer {
  int calls = 0;
  // Filled in by Check, not by Record: true when the answer came before
  // ssh_pki_check_server_certificate returned. Tests that call that function directly leave it
  // false.
  bool inside_the_call = false;
  // Stays -1 until Record runs; then 1 for a verified certificate and 0 for a failed one.
  int ok = -1;
  std::vector<std::string> dns, emails;
};

// The context must be an Answer that is still alive when the answer arrives. Names are copied into
// strings, so the tests do not depend on how long the callback's arrays last. Calls are counted,
// not just flagged, so that a second answer for one check is noticed.
void Record(int ok, int reserved1, int reserved2, char** dns, size_t num_dns, char** emails,
            size_t num_emails, void* context) {
  Answer* a = static_cast<Answer*>(context);
  EXPECT_EQ(reserved1, 0);
  EXPECT_EQ(reserved2, 0);
  ++a->calls;
  a->ok = ok;
  for (size_t i = 0; i < num_dns; ++i) a->dns.push_back(dns[i]);
  for (size_t i = 0; i < num_emails; ++i) a->emails.push_back(emails[i]);
}

// The debug lines of module Ssh2Pki while it lives.
class PkiDebug {
 public:
  // The callback gets the address of text_, so the object must stay where it is while registered.
  // A message may come without a module name, which is why the pointer is tested before it is
  // compared.
  PkiDebug() {
    ssh_debug_set_level_string("Ssh2Pki=2");
    ssh_debug_register_callback(
        [](const SshDebugMessage* m, void* context) {
          if (m->module && std::string(m->module) == "Ssh2Pki")
            *static_cast<std::string*>(context) += std::string(m->text) + "\n";
        },
        &text_);
  }
  // Unregisters the callback before text_ is destroyed, since a later message would otherwise be
  // appended to a dead string. Callback and level are global, so two of these objects must not
  // overlap.
  ~PkiDebug() {
    ssh_debug_register_callback(nullptr, nullptr);
    ssh_debug_set_level_string("");
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

struct MpFree {
  void operator()(SshMPIntegerRec* mp) const { ssh_mprz_free(mp); }
};
using Mp = std::unique_ptr<SshMPIntegerRec, MpFree>;

// Trusted sets are bit masks: SetOf(0) is the number 1 and SetOf(1) is 2, with no bit in common.
// The caller must keep the result alive while a pointer from get() is in use.
Mp SetOf(int bit) {
  Mp mp(ssh_mprz_malloc());
  ssh_mprz_set_ui(mp.get(), 1ul << bit);
  return mp;
}

// Two similar names differ in role: the static pki_ is the openssl-made authority that issues
// certificates and CRLs once for the suite, while pki is the object under test, created and freed
// around each test.
class PkiCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ssh_event_loop_initialize();
    pki_ = new TestPki;
    ASSERT_TRUE(pki_->ok()) << pki_->error();
    TestPki::IssueOptions o;
    // The IP name is there to be left out: the expected answers list the DNS and email names only.
    o.extensions = "subjectAltName=DNS:localhost,DNS:alt.example,email:ops@example.com,IP:127.0.0.1";
    ASSERT_TRUE(pki_->Issue("host", o, &host_)) << pki_->error();
    ASSERT_TRUE(pki_->Issue("revoked", o, &revoked_)) << pki_->error();
    // A negative lifetime puts the end of validity in the past. The options are reused, so the
    // days are set back before the next certificate is issued.
    o.days = -1;
    ASSERT_TRUE(pki_->Issue("expired", o, &expired_)) << pki_->error();
    o.days = 365;
    o.issuer = TestPki::kIntermediate;
    ASSERT_TRUE(pki_->Issue("below-intermediate", o, &below_intermediate_)) << pki_->error();
    // Fresh options, because the earlier ones still carry the alternative names and the
    // intermediate as issuer.
    TestPki::IssueOptions plain;
    ASSERT_TRUE(pki_->Issue("no-names", plain, &no_names_)) << pki_->error();
    std::string pem;
    ASSERT_TRUE(pki_->MakeCrl(TestPki::kRoot, {}, "root-empty", &pem, &empty_crl_))
        << pki_->error();
    // The CRL names the certificate by its file, so the revoked certificate has to be issued
    // first.
    ASSERT_TRUE(pki_->MakeCrl(TestPki::kRoot, {revoked_.cert}, "root-revoked", &revoked_crl_))
        << pki_->error();
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  void SetUp() override { ASSERT_EQ(ssh_pki_create(&pki), 0); }
  void TearDown() override { ssh_pki_free(pki); }

  static std::string Der(const std::string& pem) { return pki_->CertDer(pem); }
  static const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
  }
  int AddCa(const std::string& pem, int no_crl) {
    std::string der = Der(pem);
    return ssh_pki_add_ca_certificate(pki, Bytes(der), der.size(), no_crl);
  }
  // Goes straight to the certificate manager inside the PKI object, which is what the internal
  // header is needed for. A failed ASSERT leaves only this helper; the calling test goes on.
  void AddCrl(const std::string& path) {
    std::string data = kvtest::ReadTextFile(path);
    ASSERT_EQ(ssh_cm_add_crl(pki->cm, Bytes(data), data.size()), SSH_CM_STATUS_OK);
  }

  // Starts a check and waits for its answer.
  Answer Check(const std::string& der, SshMPInteger set = nullptr) {
    Answer a;
    SshOperationHandle handle =
        ssh_pki_check_server_certificate(pki, Bytes(der), der.size(), set, Record, &a);
    // Read before the event loop runs again, so it separates an answer given within the call from
    // one delivered later.
    a.inside_the_call = a.calls > 0;
    if (!a.inside_the_call) {
      EXPECT_NE(handle, nullptr);
      EXPECT_TRUE(nettest::RunUntil([&] { return a.calls > 0; }, 10000));
      // Runs what is still queued after the answer, so that an unwanted second callback would
      // raise the call count before the result is returned.
      nettest::RunPending();
    }
    return a;
  }

  SshPki pki = nullptr;
  static TestPki* pki_;
  static TestPki::Issued host_, revoked_, expired_, below_intermediate_, no_names_;
  static std::string empty_crl_, revoked_crl_;
};
TestPki* PkiCheckTest::pki_ = nullptr;
TestPki::Issued PkiCheckTest::host_, PkiCheckTest::revoked_, PkiCheckTest::expired_,
    PkiCheckTest::below_intermediate_, PkiCheckTest::no_names_;
std::string PkiCheckTest::empty_crl_, PkiCheckTest::revoked_crl_;

TEST_F(PkiCheckTest, OutcomesAndTheSearchStateOfFailures) {
  enum Ca { kRootNoCrl, kRootWithCrls, kIntermediateOnly, kNone };
  const struct {
    const char* what;
    Ca ca;
    const char* crl;  // a CRL file added to the manager, or none
    const TestPki::Issued* cert;
    int ok;
    std::vector<std::string> dns, emails;
    const char* state;  // the name the dump must hold ("" for success)
  } cases[] = {
      {"chain to the root, CRLs off", kRootNoCrl, nullptr, &host_, 1,
       {"localhost", "alt.example"}, {"ops@example.com"}, ""},
      {"chain to the root, its empty CRL", kRootWithCrls, "empty", &host_, 1,
       {"localhost", "alt.example"}, {"ops@example.com"}, ""},
      {"a trusted intermediate only", kIntermediateOnly, nullptr, &below_intermediate_, 1,
       {"localhost", "alt.example"}, {"ops@example.com"}, ""},
      {"no alternative names", kRootNoCrl, nullptr, &no_names_, 1, {}, {}, ""},
      {"expired", kRootNoCrl, nullptr, &expired_, 0, {}, {}, "certificate-not-in-time-interval"},
      {"revoked in the CRL", kRootWithCrls, "revoked", &revoked_, 0, {}, {},
       "certificate-was-revoked"},
      {"the CA's CRL missing", kRootWithCrls, nullptr, &host_, 0, {}, {}, "crl-was-not-found"},
      {"no trusted CA", kNone, nullptr, &host_, 0, {}, {}, "path-was-not-verified"},
      {"the root's certificate under the intermediate only", kIntermediateOnly, nullptr, &host_,
       0, {}, {}, "path-was-not-verified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each row, so that CAs, CRLs and cached certificates of one row cannot
    // change the result of the next. TearDown frees the last one.
    ssh_pki_free(pki);
    ASSERT_EQ(ssh_pki_create(&pki), 0);
    if (c.ca == kRootNoCrl || c.ca == kRootWithCrls) {
      // The no_crl argument decides whether revocation counts. The same host certificate passes
      // with 1 and no CRL in the first row, but fails with 0 and no CRL in the row where the CA's
      // CRL is missing.
      ASSERT_EQ(AddCa(pki_->RootCert(), c.ca == kRootNoCrl ? 1 : 0), 0);
    }
    if (c.ca == kIntermediateOnly) {
      // The root is not added here, so a path has to end at the intermediate. That suffices for
      // the certificate issued below it, but not for the one issued by the root.
      ASSERT_EQ(AddCa(pki_->IntermediateCert(), 1), 0);
    }
    if (c.crl) AddCrl(std::string(c.crl) == "empty" ? empty_crl_ : revoked_crl_);
    // Created after the CAs and CRL are in place, so the text collected is that of the check
    // alone.
    PkiDebug debug;
    Answer a = Check(c.cert->der);
    EXPECT_FALSE(a.inside_the_call);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.dns, c.dns);
    EXPECT_EQ(a.emails, c.emails);
    if (c.ok) {
      // The message is matched letter by letter, spelling included. If the logged text changes,
      // this line must follow, or it would pass without testing anything.
      EXPECT_EQ(debug.text().find("Certificate vefification failed."), std::string::npos);
    } else {
      // The blank line appears because the message ends its line and the dump opens with a newline
      // of its own.
      EXPECT_NE(debug.text().find("Certificate vefification failed.\n\nsearch-state = \n{\n"),
                std::string::npos)
          << debug.text();
      // Looks for one name as a whole line, indent and newline included, so other states may be
      // reported beside it.
      EXPECT_NE(debug.text().find(std::string("  ") + c.state + "\n"), std::string::npos)
          << debug.text();
    }
  }
}

TEST_F(PkiCheckTest, ASearchLimitedToATrustedSetUsesOnlyItsCAs) {
  // The root in set 1 (as a second mapping block would put it).
  std::string root = Der(pki_->RootCert());
  // Built by hand because ssh_pki_add_ca_certificate has no argument for a trusted set. Trust, the
  // CRL exemption and the set are all given before ssh_cm_add puts the certificate into the
  // manager.
  SshCMCertificate ca = ssh_cm_cert_allocate(pki->cm);
  ASSERT_EQ(ssh_cm_cert_set_ber(ca, Bytes(root), root.size()), SSH_CM_STATUS_OK);
  ASSERT_EQ(ssh_cm_cert_force_trusted(ca), SSH_CM_STATUS_OK);
  ssh_cm_cert_non_crl_issuer(ca);
  Mp set1 = SetOf(1);
  ssh_cm_cert_set_trusted_set(ca, set1.get());
  ASSERT_EQ(ssh_cm_add(ca), SSH_CM_STATUS_OK);

  Mp set0 = SetOf(0);
  // The root carries mask 2. A search limited to mask 1 shares no bit with it and finds no trusted
  // CA, mask 2 matches, and a null set means no limit. The first failure does not spoil the later
  // checks of the same certificate.
  EXPECT_EQ(Check(host_.der, set0.get()).ok, 0);
  EXPECT_EQ(Check(host_.der, set1.get()).ok, 1);
  EXPECT_EQ(Check(host_.der).ok, 1);
}

TEST_F(PkiCheckTest, InputThatCannotBeSearchedIsAnsweredInsideTheCall) {
  // With the root trusted, the refusals below are due to the input and not to a missing CA.
  ASSERT_EQ(AddCa(pki_->RootCert(), 1), 0);
  std::string truncated = host_.der.substr(0, host_.der.size() - 7);
  for (const std::string& der : {std::string(), std::string("not a certificate"), truncated}) {
    Answer a;
    EXPECT_EQ(ssh_pki_check_server_certificate(pki, Bytes(der), der.size(), nullptr, Record, &a),
              nullptr);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.ok, 0);
    // Gives the loop a chance to deliver a second answer; the count must still be 1 after it.
    nettest::RunPending();
    EXPECT_EQ(a.calls, 1);
  }
  // The same certificate checked twice (the second time it is in the
  // cache already) verifies both times.
  EXPECT_EQ(Check(host_.der).ok, 1);
  EXPECT_EQ(Check(host_.der).ok, 1);
}

TEST_F(PkiCheckTest, AnAbortedCheckDeliversNothing) {
  ASSERT_EQ(AddCa(pki_->RootCert(), 1), 0);
  Answer a;
  SshOperationHandle handle = ssh_pki_check_server_certificate(
      pki, Bytes(host_.der), host_.der.size(), nullptr, Record, &a);
  ASSERT_NE(handle, nullptr);
  ssh_operation_abort(handle);
  // The condition is never true, so the loop runs for the whole limit and a late callback would
  // have time to show up in the count.
  nettest::RunUntil([] { return false; }, 300);
  EXPECT_EQ(a.calls, 0);
  // A check that has answered is no longer aborted by its old handle.
  Answer done;
  SshOperationHandle answered = ssh_pki_check_server_certificate(
      pki, Bytes(host_.der), host_.der.size(), nullptr, Record, &done);
  ASSERT_TRUE(nettest::RunUntil([&] { return done.calls > 0; }));
  ssh_operation_abort(answered);
  EXPECT_EQ(done.calls, 1);
  EXPECT_EQ(done.ok, 1);
}

}  // namespace
