// The certificate manager's external databases against real servers on
// 127.0.0.1: CRLs from Python's HTTP server and from slapd (distribution
// points and the LDAP server list), OCSP answers from `openssl ocsp`,
// listeners that never answer, and searches aborted or ended by freeing
// the manager while a fetch hangs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/crypto/sshcm.h"
#include "tests/fixtures/loopback_listener.h"
#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/test_slapd.h"
#include "tests/fixtures/text_file.h"
#include "tests/qsh32/crypto/sshcm_test_support.h"
#include "tests/qsh32/net/net_test_support.h"

namespace {

using cmtest::Manager;
using cmtest::SearchResult;
using kvtest::TestPki;

// The SSH_CM_SSTATE_ names are bit numbers, so each constant shifts 1 into a mask. A search can
// set several bits, and the tests compare the whole state word: a missing or an additional bit
// fails them.
constexpr uint32_t kRevoked = 1u << SSH_CM_SSTATE_CERT_REVOKED;
constexpr uint32_t kNoCrl = 1u << SSH_CM_SSTATE_CRL_NOT_FOUND;
constexpr uint32_t kTimedOut = 1u << SSH_CM_SSTATE_DB_METHOD_TIMEOUT;
constexpr uint32_t kFetchFailed = 1u << SSH_CM_SSTATE_DB_METHOD_FAILED;

// Waits until the responder says that it listens.  (A connection made
// only to see whether it is up would hold it: it serves one at a time.)
bool WaitForResponder(nettest::Child* child) {
  // Poll() returning true ends the wait early and then turns the result to false, so a responder
  // that exits at startup, for instance because its port is taken, is reported at once instead of
  // after 15 seconds.
  return nettest::RunUntil(
             [&] {
               return child->Poll() ||
                      child->output().find("waiting for OCSP client connections") !=
                          std::string::npos;
             },
             15000) &&
         !child->Poll();
}

// "V" or "R" line of an openssl ca database for a certificate.
std::string IndexLine(const TestPki::Issued& cert, bool revoked) {
  // The fields are separated by tabs: status, expiry, revocation time, serial, file name, subject.
  // A valid certificate has no revocation time but keeps its tab, so "V" lines carry two tabs in a
  // row before the serial. Without that tab every later field would move one place and the
  // responder would not find the serial.
  return std::string(revoked ? "R" : "V") + "\t391231235959Z\t" +
         (revoked ? "240101000000Z" : "") + "\t" + cert.serial + "\tunknown\t/CN=localhost/O=Acme/C=FI\n";
}

// All tests share one Env with its servers and certificates, because starting them is slow.
// Managers are not shared: each test, and each row of a table, makes its own with Make(), so a CRL
// cached by one search cannot decide the next.
class SshCmPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (getenv("KV_CM_DEBUG")) ssh_debug_set_level_string(getenv("KV_CM_DEBUG"));
    // Env's constructor cannot use ASSERT macros, so it records what went wrong and SetUp() turns
    // that into a failure of each test.
    env_ = new Env;
  }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }

  // The constructor works in stages that depend on each other: ports, then certificates that name
  // the ports, then CRLs and the OCSP index that name the certificates, then the responders that
  // read the index. A stage that fails sets failure and returns, which leaves ok false.
  struct Env {
    Env() {
      if (!pki.ok()) {
        failure = pki.error();
        return;
      }
      // The servers first: the certificates name their ports.
      http = std::make_unique<nettest::Child>(
          std::vector<std::string>{"python3", "-c", nettest::kHttpServerScript, www.path()});
      // The server prints its port and a newline. The port is taken only once the newline has
      // arrived, so a half-read number is never used: "81" keeps waiting, "8123\n" gives "8123".
      if (!nettest::RunUntil(
              [&] {
                http->Poll();
                size_t nl = http->output().find('\n');
                if (nl != std::string::npos) http_port = http->output().substr(0, nl);
                return !http_port.empty();
              },
              15000)) {
        failure = "no HTTP server: " + http->output();
        return;
      }
      // Nothing accepts connections on this socket. The kernel still completes them, so a client
      // connects, sends its request and then waits for an answer that does not come.
      hang_fd = kvtest::ListenOnLoopback(&hang_port, 64);
      if (!slapd.Start()) {
        failure = "no slapd: " + slapd.log();
        return;
      }
      // The OCSP ports are picked before anything listens on them: the certificates must carry the
      // responders' URLs, and the responders need the finished certificates' serials. No server is
      // ever started on closed_port, which makes it the responder, or the LDAP server, that is
      // down.
      ocsp_port = kvtest::FreeLoopbackPort();
      foreign_ocsp_port = kvtest::FreeLoopbackPort();
      closed_port = kvtest::FreeLoopbackPort();
      const std::string web = "http://127.0.0.1:" + http_port;
      const std::string hang = "http://127.0.0.1:" + std::to_string(hang_port) + "/root.crl";
      // The commas and spaces of the issuer's name are percent-encoded (%2C, %20). A bare comma
      // would end the value in an openssl extension line and cut the URL after "c=FI".
      const std::string ldap_dp = slapd.url() +
                                  "/c=FI%2Co=Acme%2Ccn=KV%20Test%20Root?certificateRevocationList;binary";
      auto ocsp = [](int port) {
        return "authorityInfoAccess=OCSP;URI:http://127.0.0.1:" + std::to_string(port) + "/";
      };
      auto dp = [](const std::string& url) { return "crlDistributionPoints=URI:" + url; };
      // The name is also the key in certs, by which the tests ask for a certificate. A certificate
      // with both a responder and a distribution point has the two extension lines joined by a
      // newline.
      struct Make {
        const char* name;
        std::string extensions;
        TestPki::Issuer issuer;
      } made[] = {
          {"web-good", dp(web + "/root.crl"), TestPki::kRoot},
          {"web-revoked", dp(web + "/root.crl"), TestPki::kRoot},
          {"web-missing", dp(web + "/none.crl"), TestPki::kRoot},
          {"web-foreign", dp(web + "/foreign.crl"), TestPki::kRoot},
          {"web-hang", dp(hang), TestPki::kRoot},
          {"ocsp-good", ocsp(ocsp_port), TestPki::kRoot},
          {"ocsp-revoked", ocsp(ocsp_port), TestPki::kRoot},
          {"ocsp-foreign", ocsp(foreign_ocsp_port), TestPki::kRoot},
          {"ocsp-down-crl", ocsp(closed_port) + "\n" + dp(web + "/root.crl"), TestPki::kRoot},
          {"ocsp-down-only", ocsp(closed_port), TestPki::kRoot},
          {"ocsp-revoked-crl-good", ocsp(ocsp_port) + "\n" + dp(web + "/root.crl"),
           TestPki::kRoot},
          {"ldap-dp", dp(ldap_dp), TestPki::kRoot},
          {"plain", "", TestPki::kRoot},
          {"plain-revoked", "", TestPki::kRoot},
          {"inner", "", TestPki::kIntermediate},
      };
      // certs[m.name] creates the entry that Issue() fills, so the later stages can read serials
      // and file names from the map.
      for (const Make& m : made) {
        TestPki::IssueOptions o;
        o.extensions = m.extensions;
        o.issuer = m.issuer;
        if (!pki.Issue(m.name, o, &certs[m.name])) {
          failure = pki.error();
          return;
        }
      }
      std::string crl, crl_der;
      // The second MakeCrl() overwrites crl but not crl_der. Afterwards crl names the foreign CRL
      // in PEM, while crl_der still names the root's CRL in DER, which revokes web-revoked and
      // plain-revoked only.
      if (!pki.OpenSsl({"x509", "-in", pki.RootCert(), "-outform", "DER", "-out",
                        pki.file("root.der")}) ||
          !pki.MakeCrl(TestPki::kRoot,
                       {certs["web-revoked"].cert, certs["plain-revoked"].cert}, "root-revoking",
                       &crl, &crl_der) ||
          !other.ok() || !other.MakeCrl(TestPki::kRoot, {}, "foreign", &crl)) {
        // Either PKI may have failed, so both error texts are joined.
        failure = pki.error() + other.error();
        return;
      }
      // root.crl is served as DER and foreign.crl as PEM. No none.crl is written, which is why the
      // point of web-missing gets a 404.
      kvtest::WriteTextFile(www.file("root.crl"), kvtest::ReadTextFile(crl_der), 0644);
      kvtest::WriteTextFile(www.file("foreign.crl"), kvtest::ReadTextFile(crl), 0644);
      // The issuer entry of the root: its name printed as LDAP text is
      // "C=FI,O=Acme,CN=KV Test Root" (openssl's -subj lists the RDNs the
      // other way round).
      if (!slapd.Add("dn: o=Acme,cn=KV Test Root\nobjectClass: organization\no: Acme\n\n"
                     "dn: c=FI,o=Acme,cn=KV Test Root\nobjectClass: country\n"
                     "objectClass: certificationAuthority\nc: FI\n"
                     "cACertificate;binary:< file://" + pki.file("root.der") + "\n"
                     "authorityRevocationList;binary:< file://" + crl_der + "\n"
                     "certificateRevocationList;binary:< file://" + crl_der + "\n")) {
        failure = slapd.log();
        return;
      }
      // The responder's database: ocsp-good is valid, ocsp-revoked and
      // ocsp-revoked-crl-good are revoked, the rest unknown to it.
      kvtest::WriteTextFile(pki.file("ocsp.index"),
                            IndexLine(certs["ocsp-good"], false) +
                                IndexLine(certs["ocsp-revoked"], true) +
                                IndexLine(certs["ocsp-revoked-crl-good"], true) +
                                IndexLine(certs["ocsp-foreign"], false));
      // The certificates share one subject.
      kvtest::WriteTextFile(pki.file("ocsp.index.attr"), "unique_subject = no\n");
      // Both responders read the same index and answer for the same CA (-CA is always pki's root).
      // Only the signer differs, so the foreign one says "good" for ocsp-foreign under a key that
      // the manager has no reason to accept. With -nmin the answers carry a next update ten
      // minutes ahead.
      auto responder = [&](int port, TestPki& signer) {
        return std::make_unique<nettest::Child>(std::vector<std::string>{
            "openssl", "ocsp", "-index", pki.file("ocsp.index"), "-port", std::to_string(port),
            "-rsigner", signer.RootCert(), "-rkey", signer.RootKey(), "-CA", pki.RootCert(),
            "-nmin", "10"});
      };
      ocsp_server = responder(ocsp_port, pki);
      foreign_ocsp_server = responder(foreign_ocsp_port, other);
      if (!WaitForResponder(ocsp_server.get()) || !WaitForResponder(foreign_ocsp_server.get())) {
        failure = "no OCSP responder: " + ocsp_server->output() + foreign_ocsp_server->output();
        return;
      }
      // These are the DER bytes that Make() adds to each manager. ok is set last, so it is true
      // only when every stage above has succeeded.
      root = kvtest::ReadTextFile(pki.file("root.der"));
      intermediate = pki.CertDer(pki.IntermediateCert());
      ok = true;
    }
    ~Env() {
      // hang_fd starts at -1, so an Env that gave up before opening the listener closes nothing.
      if (hang_fd >= 0) close(hang_fd);
    }

    // Members are destroyed in reverse order. The server processes are declared after pki and www,
    // so their Child objects go before the directories they serve from.
    TestPki pki, other;
    kvtest::TempDir www;
    kvtest::TestSlapd slapd{"cn=KV Test Root"};
    std::unique_ptr<nettest::Child> http, ocsp_server, foreign_ocsp_server;
    std::string http_port;
    int hang_fd = -1, hang_port = 0, ocsp_port = 0, foreign_ocsp_port = 0, closed_port = 0;
    std::map<std::string, TestPki::Issued> certs;
    std::string root, intermediate;
    bool ok = false;
    std::string failure;
  };

  // The assertion ends the test here, before its body could use ports or certificates that were
  // never made.
  void SetUp() override { ASSERT_TRUE(env_->ok) << env_->failure; }

  // A manager that trusts the root (and the intermediate), both CRL
  // issuers, with the databases asked for.
  static std::unique_ptr<Manager> Make(const std::string& databases,
                                       const std::string& ldap_servers = "",
                                       unsigned timeout_ms = 0) {
    // Both CAs are added as trusted and with the last argument false, so they stay CRL issuers: a
    // search succeeds only with revocation information for the certificate. That is what forces
    // the managers of these tests to fetch.
    auto m = std::make_unique<Manager>();
    EXPECT_EQ(m->Add(env_->root, true, false), SSH_CM_STATUS_OK);
    EXPECT_EQ(m->Add(env_->intermediate, true, false), SSH_CM_STATUS_OK);
    ssh_cm_edb_set_local_network(m->cm, nullptr, nullptr, timeout_ms);
    // The databases are found as substrings, so "ocsp http" registers both and leaves LDAP out.
    if (databases.find("ocsp") != std::string::npos) {
      EXPECT_TRUE(ssh_cm_edb_ocsp_init(m->cm));
    }
    if (databases.find("http") != std::string::npos) {
      EXPECT_TRUE(ssh_cm_edb_http_init(m->cm));
    }
    if (databases.find("ldap") != std::string::npos) {
      EXPECT_TRUE(ssh_cm_edb_ldap_init(m->cm, ldap_servers.c_str()));
    }
    return m;
  }

  // The lookup uses operator[], so a misspelt name does not fail here: it inserts an empty entry
  // and the test goes on with empty DER bytes.
  static std::string Der(const char* name) { return env_->certs[name].der; }
  static std::string HangingLdap() { return "127.0.0.1:" + std::to_string(env_->hang_port); }

  static Env* env_;
};

SshCmPeerTest::Env* SshCmPeerTest::env_;

struct FetchCase {
  const char* name;
  const char* cert;
  const char* databases;  // "ocsp", "http", "ldap" as words
  // As the cases show, 0 uses CRLs only, 1 uses OCSP only, and 2 asks OCSP first and falls back to
  // CRLs when no usable answer comes.
  int mode;               // OCSP versus CRL
  std::string ldap_servers;
  bool ok;
  uint32_t state;
};

// The failing rows separate two situations. When no registered database can serve the certificate,
// nothing is fetched and the state is kNoCrl alone, as for web-good with "ocsp ldap". When a fetch
// was tried and gave nothing usable, kFetchFailed is added, as for the 404 or the foreign
// signature.
TEST_F(SshCmPeerTest, RevocationIsFetchedFromTheDatabasesOfTheManager) {
  const std::string slapd = env_->slapd.url();
  const std::string slapd_hostport = slapd.substr(strlen("ldap://"));
  // ocsp-revoked-crl-good appears twice on purpose. The index revokes it but the CRL does not list
  // it, so mode 2 fails with kRevoked while mode 0 accepts it, which proves that the responder was
  // not asked. The row for inner fails because slapd holds an entry for the root only, not for the
  // intermediate that issued it.
  const FetchCase cases[] = {
      {"CRL over HTTP", "web-good", "http", 2, "", true, 0},
      {"revoked in the CRL over HTTP", "web-revoked", "http", 2, "", false, kRevoked},
      {"HTTP point without the HTTP database", "web-good", "ocsp ldap", 2, "", false, kNoCrl},
      {"HTTP point answers 404", "web-missing", "http", 2, "", false, kNoCrl | kFetchFailed},
      {"CRL of a foreign CA of the same name", "web-foreign", "http", 2, "", false,
       kNoCrl | kFetchFailed},
      {"OCSP good, no CRL anywhere", "ocsp-good", "ocsp http", 2, "", true, 0},
      {"OCSP only, good", "ocsp-good", "ocsp", 1, "", true, 0},
      {"OCSP revoked", "ocsp-revoked", "ocsp http", 2, "", false, kRevoked},
      {"OCSP revoked although the CRL is good", "ocsp-revoked-crl-good", "ocsp http", 2, "",
       false, kRevoked},
      {"CRLs only: the responder is not asked", "ocsp-revoked-crl-good", "ocsp http", 0, "",
       true, 0},
      {"CRLs only without a point", "ocsp-good", "ocsp http", 0, "", false, kNoCrl},
      {"OCSP without the OCSP database", "ocsp-good", "http", 2, "", false, kNoCrl},
      {"responder down, CRL over HTTP", "ocsp-down-crl", "ocsp http", 2, "", true, 0},
      {"responder down, no CRL", "ocsp-down-only", "ocsp http", 2, "", false,
       kNoCrl | kFetchFailed},
      {"answer signed by a foreign key", "ocsp-foreign", "ocsp http", 2, "", false,
       kNoCrl | kFetchFailed},
      {"LDAP point", "ldap-dp", "ldap", 2, "", true, 0},
      {"LDAP server list", "plain", "ldap", 2, slapd_hostport, true, 0},
      {"LDAP server list as URL, revoked", "plain-revoked", "ldap", 2, slapd + "/", false,
       kRevoked},
      {"second LDAP server answers", "plain-revoked", "ldap", 2,
       "127.0.0.1:" + std::to_string(env_->closed_port) + ", " + slapd_hostport, false,
       kRevoked},
      {"LDAP database without servers", "plain", "ldap", 2, "", false, kNoCrl},
      {"no issuer entry on the LDAP server", "inner", "ldap", 2, slapd_hostport, false,
       kNoCrl | kFetchFailed},
  };
  for (const FetchCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Make(c.databases, c.ldap_servers);
    SearchResult r = m->Search(Der(c.cert), c.mode);
    ASSERT_TRUE(r.called);
    EXPECT_EQ(r.status == SSH_CM_STATUS_OK, c.ok);
    // Equality is meant: a revoked certificate must report kRevoked without traces of a failed
    // fetch.
    EXPECT_EQ(r.state, c.state);
  }
}

TEST_F(SshCmPeerTest, AFetchedCrlIsCachedForLaterSearches) {
  auto m = Make("http");
  ASSERT_EQ(m->Add(Der("web-good"), false, false), SSH_CM_STATUS_OK);
  SearchResult first, second, revoked;
  // SEARCHING means that the answer depends on a fetch still to be made. The later calls return OK
  // instead, which shows that they needed none.
  EXPECT_EQ(m->Find({m->last_id}, 2, nullptr, &first), SSH_CM_STATUS_SEARCHING);
  ASSERT_TRUE(nettest::RunUntil([&] { return first.called; }));
  EXPECT_EQ(first.status, SSH_CM_STATUS_OK);
  // Decided at once from the cache; the revoked one too.
  EXPECT_EQ(m->Find({m->last_id}, 2, nullptr, &second), SSH_CM_STATUS_OK);
  ASSERT_EQ(m->Add(Der("web-revoked"), false, false), SSH_CM_STATUS_OK);
  // OK here says only that the search could be decided at once. The verdict, revoked, arrives in
  // the result.
  EXPECT_EQ(m->Find({m->last_id}, 2, nullptr, &revoked), SSH_CM_STATUS_OK);
  // Even searches decided from the cache deliver their results through the event loop, so it must
  // run before they are read.
  ASSERT_TRUE(nettest::RunUntil([&] { return second.called && revoked.called; }));
  EXPECT_EQ(second.status, SSH_CM_STATUS_OK);
  EXPECT_EQ(revoked.state, kRevoked);
}

// Both cases end at the hanging listener, HTTP through the distribution point of web-hang and LDAP
// through the server list, since plain has no point. The state must say kTimedOut and not
// kFetchFailed.
TEST_F(SshCmPeerTest, ServersThatNeverAnswerTimeOut) {
  struct Case {
    const char* name;
    const char* cert;
    const char* databases;
    std::string ldap_servers;
  } cases[] = {
      {"HTTP", "web-hang", "http", ""},
      {"LDAP", "plain", "ldap", HangingLdap()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Make(c.databases, c.ldap_servers, 700);
    // The manager's limit of 700 ms has to end the search long before the 10000 ms given here run
    // out. Otherwise called stays false and the assertion below fails.
    SearchResult r = m->Search(Der(c.cert), 2, nullptr, 10000);
    ASSERT_TRUE(r.called);
    EXPECT_EQ(r.status, SSH_CM_STATUS_FAILURE);
    EXPECT_EQ(r.state, kNoCrl | kTimedOut);
  }
}

TEST_F(SshCmPeerTest, AnAbortedSearchDropsItsHangingFetch) {
  for (const char* databases : {"http", "ldap"}) {
    SCOPED_TRACE(databases);
    // The 60 second timeout lies far beyond the length of the test, so whatever ends a search here
    // is the abort or the end of the manager, not the clock.
    auto m = Make(databases, HangingLdap(), 60000);
    ASSERT_EQ(m->Add(Der(databases == std::string("http") ? "web-hang" : "plain"), false, false),
              SSH_CM_STATUS_OK);
    SearchResult aborted, kept;
    ASSERT_EQ(m->Find({m->last_id}, 2, nullptr, &aborted), SSH_CM_STATUS_SEARCHING);
    // Both searches want the same certificate and use the same callback. Only the context pointer
    // tells them apart, and aborting one must not take away the fetch the other waits for.
    ASSERT_EQ(m->Find({m->last_id}, 2, nullptr, &kept), SSH_CM_STATUS_SEARCHING);
    // The condition is never true, so this just turns the event loop for 300 ms and lets the fetch
    // reach the listener.
    nettest::RunUntil([] { return false; }, 300);
    ssh_cm_find_abort(m->cm, cmtest::OnResult, &aborted);
    nettest::RunUntil([] { return false; }, 300);
    EXPECT_FALSE(aborted.called);
    EXPECT_FALSE(kept.called);
    // The manager goes: the search still running ends with it, the aborted
    // one stays silent.
    m.reset();
    EXPECT_FALSE(aborted.called);
    // The answer came from inside m.reset(), since the loop has not run in between.
    EXPECT_EQ(kept.calls, 1);
    EXPECT_EQ(kept.status, SSH_CM_STATUS_FAILURE);
    EXPECT_EQ(kept.state, kFetchFailed);
    // A late event from the dropped connection would show up here as a second call or a use of
    // freed memory.
    nettest::RunUntil([] { return false; }, 300);
    EXPECT_EQ(kept.calls, 1);
  }
}

}  // namespace
