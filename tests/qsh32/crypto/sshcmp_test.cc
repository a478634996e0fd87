// The raw PKIMessage reader (body type and extraCerts, nothing checked),
// the empty service discovery, and what the PKI session refuses.
#include "qsh32/crypto/sshcmp.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/qsh32/net/net_test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A DER item with a definite length (short or long form).
Bytes Tlv(unsigned char tag, const Bytes& content) {
  // Picks the shortest length form, as DER demands: 5 bytes of content give 05, 200 give 81 c8,
  // 300 give 82 01 2c. Content must stay below 65536 bytes, the most that two length bytes can
  // express.
  Bytes out = {tag};
  size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Joins finished items without a tag or length of its own; the caller wraps the result in Tlv.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Encodes as 30 03 02 01 02. A real header has more fields; this one passes because the reader
// does not look inside it.
const Bytes kHeader = Tlv(0x30, {0x02, 0x01, 0x02});             // pvno 2
// Not a real certificate, just a SEQUENCE, which is all that the reader asks of an entry.
const Bytes kCertA = Tlv(0x30, {0x02, 0x01, 0x0a});
const Bytes kCertB = Tlv(0x30, Bytes(200, 0x04));                 // long-form length
// Context tag 0 around a BIT STRING, whose first content byte 0 says that no bits are unused.
const Bytes kProtection = Tlv(0xa0, Tlv(0x03, {0x00, 0x01, 0x02}));
// The body type is the context tag number: 22 gives b6 and 23 gives b7. It must stay below 31,
// because bf opens the multi-byte tag form.
Bytes Body(int type) { return Tlv(static_cast<unsigned char>(0xa0 | type), Tlv(0x30, {})); }
// Context tag 1 around a SEQUENCE of the certificates, in the order given.
Bytes Extra(std::initializer_list<Bytes> certs) { return Tlv(0xa1, Tlv(0x30, Cat(certs))); }

TEST(CmpReadMessage, BodyTypeAndExtraCertsAsTheyCame) {
  struct Case {
    const char* name;
    Bytes der;
    int body_type;
    std::vector<Bytes> certs;
  } cases[] = {
      {"ir, nothing else", Tlv(0x30, Cat({kHeader, Body(0)})), 0, {}},
      {"genp with one certificate", Tlv(0x30, Cat({kHeader, Body(22), Extra({kCertA})})), 22,
       {kCertA}},
      {"ip, protected, two certificates",
       Tlv(0x30, Cat({kHeader, Body(1), kProtection, Extra({kCertA, kCertB})})), 1,
       {kCertA, kCertB}},
      {"error, protected", Tlv(0x30, Cat({kHeader, Body(23), kProtection})), 23, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int body = -1;
    SshCmpBlob* certs = nullptr;
    // Starts at a wrong value, so the cases without certificates prove that the reader writes 0.
    size_t n = 99;
    ASSERT_TRUE(ssh_cmp_read_message(c.der.data(), c.der.size(), &body, &certs, &n));
    EXPECT_EQ(body, c.body_type);
    ASSERT_EQ(n, c.certs.size());
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(Bytes(certs[i].der, certs[i].der + certs[i].len), c.certs[i]) << i;
      // Views into the message, not copies.
      EXPECT_GE(certs[i].der, c.der.data());
      // The end may equal the end of the message, since extraCerts is its last field.
      EXPECT_LE(certs[i].der + certs[i].len, c.der.data() + c.der.size());
    }
    // Frees the array alone; the bytes that its entries point to belong to c.der.
    ssh_xfree(certs);
  }
}

TEST(CmpReadMessage, RefusesWhatIsNotOneWholePkiMessage) {
  // Header 5, body 4 and extraCerts 9 bytes make 18 bytes of content, so the message starts 30 12.
  // The first broken variants each change one thing in it.
  Bytes good = Tlv(0x30, Cat({kHeader, Body(22), Extra({kCertA})}));
  Bytes cut(good.begin(), good.end() - 1);
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes overlong = good;  // the outer length says one byte more than there is
  // Byte 1 is the whole length here, as the content is under 128 bytes: 12 becomes 13.
  overlong[1]++;
  // Some cases are wrong in form only. In 30 81 09 the length 9 is right (header 5, body 4), but
  // DER wants it as the single byte 09. The tag bf 1f is number 31 in the multi-byte form, and 80
  // leaves the length open until two zero bytes.
  struct Case {
    const char* name;
    Bytes der;
  } cases[] = {
      {"empty", {}},
      {"cut short", cut},
      {"a byte after the message", trailing},
      {"length past the end", overlong},
      {"not a SEQUENCE", Tlv(0x31, Cat({kHeader, Body(0)}))},
      {"no body", Tlv(0x30, kHeader)},
      {"body not context-tagged", Tlv(0x30, Cat({kHeader, Tlv(0x30, {})}))},
      {"empty extraCerts", Tlv(0x30, Cat({kHeader, Body(22), Tlv(0xa1, Tlv(0x30, {}))}))},
      {"a certificate that is not a SEQUENCE",
       Tlv(0x30, Cat({kHeader, Body(22), Extra({Tlv(0x04, {1})})}))},
      {"extraCerts before protection",
       Tlv(0x30, Cat({kHeader, Body(1), Extra({kCertA}), kProtection}))},
      {"two extraCerts", Tlv(0x30, Cat({kHeader, Body(1), Extra({kCertA}), Extra({kCertA})}))},
      {"an unknown field", Tlv(0x30, Cat({kHeader, Body(1), Tlv(0xa2, {})}))},
      {"indefinite length", {0x30, 0x80, 0x30, 0x00, 0xa0, 0x00, 0x00, 0x00}},
      {"long form for a short length", Cat({{0x30, 0x81, 0x09}, kHeader, Body(0)})},
      {"high tag number", Tlv(0x30, Cat({kHeader, {0xbf, 0x1f, 0x00}}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int body = -1;
    SshCmpBlob* certs = nullptr;
    size_t n = 0;
    EXPECT_FALSE(ssh_cmp_read_message(c.der.data(), c.der.size(), &body, &certs, &n));
    // After a refusal there is no array, so the caller has nothing to free.
    EXPECT_EQ(certs, nullptr);
    EXPECT_EQ(n, 0u);
  }
}

class CmpLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { ssh_event_loop_initialize(); }
  void TearDown() override {
    // Runs what is still queued before the loop goes away.
    nettest::RunPending();
    ssh_event_loop_uninitialize();
  }
};

struct Found {
  int calls = 0;
  bool had_list = false;
  // 99 tells "never counted" from an empty list, which gives 0.
  size_t count = 99;
  static void Callback(SshADTContainer services, void* context) {
    Found* f = static_cast<Found*>(context);
    f->calls++;
    f->had_list = services != nullptr;
    if (services) f->count = ssh_adt_num_objects(services);
  }
};

TEST_F(CmpLoopTest, DiscoveryAnswersAnEmptyListFromTheLoop) {
  Found found;
  SshOperationHandle op = ssh_pd_find_services(0, 500, Found::Callback, &found);
  EXPECT_NE(op, nullptr);
  EXPECT_EQ(found.calls, 0);  // never inside the call
  ASSERT_TRUE(nettest::RunUntil([&] { return found.calls > 0; }));
  EXPECT_TRUE(found.had_list);
  EXPECT_EQ(found.count, 0u);
  // Gives a second answer the chance to show up before the count is checked.
  nettest::RunPending();
  EXPECT_EQ(found.calls, 1);
}

// The abort comes before the loop has turned once, so the answer is still pending. It must be
// dropped, as a caller may let its context go after aborting.
TEST_F(CmpLoopTest, AbortedDiscoveryNeverAnswers) {
  Found found;
  ssh_operation_abort(ssh_pd_find_services(0, 500, Found::Callback, &found));
  nettest::RunPending();
  EXPECT_EQ(found.calls, 0);
}

// Runs without the event loop: creating and freeing a session does not need it. The first argument
// 2, an https URL and a null URL are each refused with null, while zeros for the last two
// arguments are accepted.
TEST(CmpSession, OnlyCmpOverHttp) {
  EXPECT_EQ(ssh_pki_session_create(2, "http://127.0.0.1:1/", nullptr, nullptr, 60, 0), nullptr);
  EXPECT_EQ(ssh_pki_session_create(1, "https://127.0.0.1:1/", nullptr, nullptr, 60, 0), nullptr);
  EXPECT_EQ(ssh_pki_session_create(1, nullptr, nullptr, nullptr, 60, 0), nullptr);
  SshPkiSession s = ssh_pki_session_create(1, "http://127.0.0.1:1/", "", "", 0, 0);
  EXPECT_NE(s, nullptr);
  ssh_pki_session_free(s);
}

struct Outcome {
  int calls = 0;
  // Starts as OK, so a FAILED seen later must have come from the callback.
  SshPkiStatus status = SSH_PKI_STATUS_OK;
  static void Callback(const SshPkiResponseStruct* r, void* context) {
    Outcome* o = static_cast<Outcome*>(context);
    o->calls++;
    o->status = r->status;
  }
};

TEST_F(CmpLoopTest, ARequestThatCannotBeMadeFailsFromTheLoop) {
  SshPkiSession s = ssh_pki_session_create(1, "http://127.0.0.1:1/", nullptr, nullptr, 5, 0);
  ASSERT_NE(s, nullptr);
  SshPkiEnrollParamsStruct params{};  // no key, no CA certificate
  params.body_type = SSH_CMP_BODY_IR;
  Outcome no_key, no_session;
  EXPECT_NE(ssh_pki_enroll(s, &params, Outcome::Callback, &no_key), nullptr);
  // Even a null session yields a handle and reports its failure through the callback, so callers
  // have a single error path.
  EXPECT_NE(ssh_pki_enroll(nullptr, &params, Outcome::Callback, &no_session), nullptr);
  ssh_pki_session_free(s);
  // Neither enrolling nor freeing the session may call back directly; both failures wait for the
  // loop.
  EXPECT_EQ(no_key.calls + no_session.calls, 0);
  // Waits for both, as either may come first.
  ASSERT_TRUE(nettest::RunUntil([&] { return no_key.calls && no_session.calls; }));
  EXPECT_EQ(no_key.status, SSH_PKI_STATUS_FAILED);
  EXPECT_EQ(no_session.status, SSH_PKI_STATUS_FAILED);
  nettest::RunPending();
  EXPECT_EQ(no_key.calls, 1);
  EXPECT_EQ(no_session.calls, 1);
}

// The exchanges run on detached workers, which end shortly after their
// exchange was answered or aborted.  The program waits for them before it
// ends, so that none is still ending (its thread state half freed) when
// the leak check of the sanitizer build looks at the memory at exit.
size_t ThreadCount() {
  // Linux lists one directory per thread here; the names starting with a dot are skipped. If the
  // directory can't be opened the count is 0, and the wait at the end stops at once.
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') n++;
    closedir(d);
  }
  return n;
}

class WorkersEndEnvironment : public ::testing::Environment {
 public:
  // Taken before the first test, so threads that were already running are not waited for.
  void SetUp() override { threads_ = ThreadCount(); }
  void TearDown() override {
    // Bounds the wait, so a worker that hangs delays the exit by 20 seconds at most and does not
    // block it. Passing the deadline is not reported as a failure.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ThreadCount() > threads_ && std::chrono::steady_clock::now() < deadline) usleep(10000);
  }

 private:
  size_t threads_ = 0;
};

::testing::Environment* const kWorkersEnd =
    ::testing::AddGlobalTestEnvironment(new WorkersEndEnvironment);

}  // namespace
