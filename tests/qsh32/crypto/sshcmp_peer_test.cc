// CMP exchanges against the openssl mock CA (TestCmpServer): the general
// message that fetches the CA's certificates, enrolment with the
// confirmation callback and the library's own checks, and aborts and dead
// peers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qsh32/core/ssheloop.h"
#include "qsh32/crypto/sshcmp.h"
#include "qsh32/crypto/sshpkexport.h"
#include "tests/fixtures/loopback_listener.h"
#include "tests/fixtures/test_cmp_server.h"
#include "tests/fixtures/text_file.h"
#include "tests/qsh32/net/net_test_support.h"

namespace {

using Bytes = std::string;

// Drives the PKI client against a CA on loopback and compares what its callbacks report with what
// the CA was told to issue. The fixture makes a key pair and loads the CA certificate; Params
// points an enrolment request at them, and Enroll starts it and turns the event loop until Outcome
// has been called. Confirm stands between the two: it sees the certificate first, and its answer
// decides whether the enrolment goes through. The CA must be given a certificate with IssueFor
// before Start, and both come before the exchange.
struct Outcome {
  int calls = 0;
  SshPkiStatus status = SSH_PKI_STATUS_OK;
  int body_type = -2;
  Bytes certificate;
  std::vector<Bytes> extra;
  std::string error;
  static void Callback(const SshPkiResponseStruct* r, void* context) {
    Outcome* o = static_cast<Outcome*>(context);
    o->calls++;
    o->status = r->status;
    o->body_type = r->body_type;
    if (r->certificate.der)
      o->certificate.assign(reinterpret_cast<const char*>(r->certificate.der), r->certificate.len);
    for (size_t i = 0; i < r->num_extra_certs; ++i)
      o->extra.emplace_back(reinterpret_cast<const char*>(r->extra_certs[i].der),
                            r->extra_certs[i].len);
    if (r->error_text) o->error = r->error_text;
  }
};

// What the confirmation callback saw and answers.
struct Confirm {
  int calls = 0;
  Bytes cert;
  // 0 accepts the certificate; the refusal case below answers 1.
  int answer = 0;
  static int Callback(const unsigned char* cert, size_t len, void* context) {
    Confirm* c = static_cast<Confirm*>(context);
    c->calls++;
    // Copied with its length, since DER may hold zero bytes and the pointer is not kept past the
    // callback.
    c->cert.assign(reinterpret_cast<const char*>(cert), len);
    return c->answer;
  }
};

class CmpPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ssh_event_loop_initialize();
    ASSERT_TRUE(ca_.ok()) << ca_.error();
    ASSERT_TRUE(ca_.MakeEnrollee("bob", &key_pem_, &key_der_, &pub_pem_)) << ca_.error();
    std::string der = kvtest::ReadTextFile(key_der_);
    ASSERT_EQ(ssh_private_key_import(reinterpret_cast<const unsigned char*>(der.data()),
                                     der.size(), nullptr, 0, &key_),
              SSH_CRYPTO_OK);
    ca_der_ = pki_.CertDer(ca_.CaCert());
    ASSERT_FALSE(ca_der_.empty());
  }
  void TearDown() override {
    // TearDown also runs when an ASSERT in SetUp stopped it early, and key_ is then still null.
    if (key_) ssh_private_key_free(key_);
    // Events still queued must run while the loop exists, so this comes before the uninitialize.
    nettest::RunPending();
    ssh_event_loop_uninitialize();
  }

  // The struct borrows what it points to: key_, subject_ and ca_der_ belong to the fixture and
  // confirm to the test, so they must outlive the exchange.
  SshPkiEnrollParamsStruct Params(Confirm* confirm) {
    SshPkiEnrollParamsStruct p{};
    p.body_type = SSH_CMP_BODY_IR;
    p.private_key = key_;
    p.subject = subject_;
    // Must match the length of subject_, as the struct gets only a pointer to its first entry.
    p.num_subject = 3;
    p.key_usage = 128;
    p.pop_signature = true;
    p.ca_cert = reinterpret_cast<const unsigned char*>(ca_der_.data());
    p.ca_cert_len = ca_der_.size();
    p.reference = reinterpret_cast<const unsigned char*>(ca_.reference().data());
    p.reference_len = ca_.reference().size();
    p.secret = reinterpret_cast<const unsigned char*>(ca_.secret().data());
    p.secret_len = ca_.secret().size();
    p.certconf = Confirm::Callback;
    p.certconf_context = confirm;
    return p;
  }

  // Returns a finished outcome, so tests can check it straight away. p may be a temporary of the
  // calling expression, because it lives until Enroll returns, after the wait.
  Outcome Enroll(const SshPkiEnrollParamsStruct& p, const std::string& url) {
    Outcome o;
    SshPkiSession s = ssh_pki_session_create(1, url.c_str(), nullptr, nullptr, 20, 60);
    EXPECT_NE(s, nullptr);
    ssh_pki_enroll(s, &p, Outcome::Callback, &o);
    // Freeing the session does not end the exchange, which goes on and still answers through the
    // callback.
    ssh_pki_session_free(s);
    EXPECT_TRUE(nettest::RunUntil([&] { return o.calls > 0; }, 30000));
    // The wait stops at the first answer. This extra turn lets a wrong second one arrive too,
    // which gives the tests' check for exactly one call its meaning.
    nettest::RunPending();
    return o;
  }

  kvtest::TestPki pki_;
  // Declared after pki_ because it takes its address: members are built in this order and
  // destroyed in reverse.
  kvtest::TestCmpServer ca_{&pki_};
  std::string key_pem_, key_der_, pub_pem_;
  SshPrivateKey key_ = nullptr;
  Bytes ca_der_;
  const SshPkiNameEntryStruct subject_[3] = {{"C", "FI"}, {"O", "Acme, Inc"}, {"CN", "Bob"}};
};

// The request carries no key, secret or CA certificate, so the client has nothing to check the
// answer against and hands over the certificates as they came.
TEST_F(CmpPeerTest, GeneralMessageGivesTheCasCertificatesUnchecked) {
  ASSERT_TRUE(ca_.IssueFor(pub_pem_, "/CN=Bob/O=Acme/C=FI")) << ca_.error();
  ASSERT_TRUE(ca_.Start()) << ca_.log();
  SshPkiSession s = ssh_pki_session_create(1, ca_.url().c_str(), nullptr, nullptr, 0, 0);
  Outcome o;
  ssh_pki_get_ca_certificates(s, Outcome::Callback, &o);
  ssh_pki_session_free(s);
  ASSERT_TRUE(nettest::RunUntil([&] { return o.calls > 0; }, 30000));
  nettest::RunPending();
  EXPECT_EQ(o.calls, 1);
  EXPECT_EQ(o.status, SSH_PKI_STATUS_OK) << o.error << "\n" << ca_.log();
  EXPECT_EQ(o.body_type, SSH_CMP_BODY_GENP) << o.error;
  // ASSERT, not EXPECT, because the next check indexes the first element.
  ASSERT_EQ(o.extra.size(), 1u) << ca_.log();
  EXPECT_TRUE(o.extra[0] == ca_der_);  // not the root: it is self-signed
}

// The certificate is issued for pub_pem_, the public half of key_, so the library's own check
// passes and the callback is asked.
TEST_F(CmpPeerTest, EnrolmentConfirmsTheCertificateForOurKey) {
  ASSERT_TRUE(ca_.IssueFor(pub_pem_, "/CN=Bob/O=Acme/C=FI")) << ca_.error();
  ASSERT_TRUE(ca_.Start()) << ca_.log();
  Confirm confirm;
  Outcome o = Enroll(Params(&confirm), ca_.url());
  EXPECT_EQ(o.calls, 1);
  ASSERT_EQ(o.status, SSH_PKI_STATUS_OK) << o.error << "\n" << ca_.log();
  EXPECT_EQ(o.certificate, ca_.issued().der);
  EXPECT_EQ(confirm.calls, 1);
  EXPECT_EQ(confirm.cert, ca_.issued().der);
  // The outcome tells of the last message. The order is ir, ip, certConf, pkiConf, so the type is
  // that of the final pkiConf although the certificate came in the ip.
  EXPECT_EQ(o.body_type, SSH_CMP_BODY_PKICONF);
}

TEST_F(CmpPeerTest, WhatFailsTheExchange) {
  struct Case {
    const char* name;
    // Set by position: the first true makes the CA send an error, the second value 1 makes it
    // answer "waiting", and the last false gives the wrong secret. An empty {} keeps the defaults.
    kvtest::TestCmpServer::Options options;
    bool other_key;      // the CA hands out a certificate for another key
    int confirm_answer;  // what our confirmation callback says
    SshPkiStatus status;
    // Shows how far the exchange got. A certificate for another key gives 0: the library refuses
    // it before asking the callback. Only the last case reaches the callback, which then refuses.
    int confirm_calls;
  } cases[] = {
      {"error message", {true, 0, 1, true}, false, 0, SSH_PKI_STATUS_FAILED, 0},
      {"wrong secret", {false, 0, 1, false}, false, 0, SSH_PKI_STATUS_FAILED, 0},
      {"waiting", {false, 1, 1, true}, false, 0, SSH_PKI_STATUS_DELAYED, 0},
      {"certificate for another key", {}, true, 0, SSH_PKI_STATUS_FAILED, 0},
      {"our callback refuses", {}, false, 1, SSH_PKI_STATUS_FAILED, 1},
  };
  std::string other_pem, other_der, other_pub;
  ASSERT_TRUE(ca_.MakeEnrollee("other", &other_pem, &other_der, &other_pub)) << ca_.error();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ca_.IssueFor(c.other_key ? other_pub : pub_pem_, "/CN=Bob")) << ca_.error();
    ASSERT_TRUE(ca_.Start(c.options)) << ca_.log();
    Confirm confirm;
    confirm.answer = c.confirm_answer;
    Outcome o = Enroll(Params(&confirm), ca_.url());
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.status, c.status) << o.error << "\n" << ca_.log();
    EXPECT_EQ(confirm.calls, c.confirm_calls);
    // Holds for the last case too, where a certificate did arrive and the callback saw it: a
    // refused certificate is not handed out.
    EXPECT_TRUE(o.certificate.empty());
  }
}

// ca_ is never started here and only supplies the reference, secret and certificate. An absent
// peer must be told apart from a CA that refuses, hence NO_ANSWER and not FAILED.
TEST_F(CmpPeerTest, NoCaListeningGivesNoAnswer) {
  int port = kvtest::FreeLoopbackPort();
  Confirm confirm;
  Outcome o = Enroll(Params(&confirm), "http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_EQ(o.calls, 1);
  EXPECT_EQ(o.status, SSH_PKI_STATUS_NO_ANSWER) << o.error;
}

TEST_F(CmpPeerTest, AbortEndsAnExchangeThatWaitsForAnAnswer) {
  int port = 0;
  int listener = kvtest::ListenOnLoopback(&port);
  ASSERT_GE(listener, 0);
  // The accept below runs inside the loop's predicate; on a blocking listener it would stop the
  // loop that has to make the connection.
  fcntl(listener, F_SETFL, O_NONBLOCK);
  Confirm confirm;
  SshPkiEnrollParamsStruct p = Params(&confirm);
  SshPkiSession s = ssh_pki_session_create(
      1, ("http://127.0.0.1:" + std::to_string(port) + "/").c_str(), nullptr, nullptr, 60, 0);
  Outcome o;
  SshOperationHandle op = ssh_pki_enroll(s, &p, Outcome::Callback, &o);
  ssh_pki_session_free(s);
  // The request reaches the listener, which never answers.
  int peer = -1;
  ASSERT_TRUE(nettest::RunUntil(
      [&] {
        // Accepts once; later turns keep the same peer and only look for data.
        if (peer < 0) peer = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
        char byte;
        // Peeking one byte proves that the request has begun to arrive and leaves it in the
        // socket, so the abort hits an exchange that is under way.
        return peer >= 0 && recv(peer, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
      },
      20000));
  ssh_operation_abort(op);
  // The stream is closed at once...
  char buffer[4096];
  bool closed = false;
  // Early reads drain the request, so n > 0 keeps waiting, as does EAGAIN. n == 0 is an orderly
  // close. Another error, such as a reset, ends the wait with closed still false, and the check
  // after it fails.
  ASSERT_TRUE(nettest::RunUntil([&] {
    ssize_t n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
    closed = n == 0;
    return closed || (n < 0 && errno != EAGAIN);
  }, 5000));
  EXPECT_TRUE(closed);
  // ...and nothing is reported afterwards.
  nettest::RunUntil([] { return false; }, 300);
  // The predicate above is never true, so the loop ran for the whole 300 ms and a late callback
  // would have been counted.
  EXPECT_EQ(o.calls, 0);
  EXPECT_EQ(confirm.calls, 0);
  close(peer);
  close(listener);
}

}  // namespace
