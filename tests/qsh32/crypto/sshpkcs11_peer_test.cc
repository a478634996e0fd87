// The "pkcs11" provider against a SoftHSM2 token of the test's own: keys
// listed with their certificates, signatures checked with OpenSSL, PIN
// requests, the token taken away and put back, two providers of one module,
// disabling, and destroying the layer with a signature on its way.
#include "qsh32/crypto/sshpkcs11.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshexternalkey.h"
#include "qsh32/crypto/sshpk_internal.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/util/sshbase64.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/test_token.h"

namespace {

// Runs the library's loop until done() holds; false after limit_ms.
bool LoopUntil(const std::function<bool()>& done, int limit_ms = 10000) {
  // The steady clock keeps the limit right when the wall clock is changed during a test.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Each pass dispatches whatever is ready without blocking, then sleeps a millisecond so that
    // waiting does not spin. Both done() and the deadline are looked at between passes, not
    // between single callbacks.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(1000);
  }
  return true;
}

// Runs the loop for ms (for things that must not happen).
void LoopFor(int ms) {
  // The condition never holds, so the loop runs for the full time; the false that reports the
  // timeout is expected here and dropped.
  LoopUntil([] { return false; }, ms);
}

// Receives the outcome of one SignAsync call. Its address is the callback's context, so it has to
// stay in place until the callback has run or the operation is gone. The status starts as a
// failure so that an answer that never came cannot pass for a success.
struct Signature {
  bool done = false;
  SshCryptoStatus status = SSH_CRYPTO_OPERATION_FAILED;
  std::string bytes;
};

// Copies the bytes, so the tests do not depend on how long the provider keeps sig valid.
void SignedCB(SshCryptoStatus status, const unsigned char* sig, size_t len, void* context) {
  Signature* s = static_cast<Signature*>(context);
  s->done = true;
  s->status = status;
  s->bytes.assign(reinterpret_cast<const char*>(sig), len);
}

// OpenSSL's check of a raw signature over data with the named digest.
bool VerifiesWith(EVP_PKEY* pkey, const char* digest, const std::string& data,
                  const std::string& sig) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // EVP_DigestVerify gives 1 for a match, 0 for a mismatch and may give a negative value for an
  // error, so comparing with 1 turns errors into false as well. For RSA keys the default padding
  // is PKCS#1 v1.5, which is what the rsa-pkcs1 schemes need.
  bool ok = EVP_DigestVerifyInit_ex(ctx, nullptr, digest, nullptr, nullptr, pkey, nullptr) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// A raw r||s DSA signature as OpenSSL's DER.
std::string DsaDer(const std::string& raw) {
  // Both numbers have the same fixed width, so the middle splits them: 40 bytes give r in bytes 0
  // to 19 and s in bytes 20 to 39.
  size_t half = raw.size() / 2;
  DSA_SIG* sig = DSA_SIG_new();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(raw.data());
  // DSA_SIG_set0 takes over both numbers; DSA_SIG_free below releases them, and freeing them
  // separately would be a double free.
  DSA_SIG_set0(sig, BN_bin2bn(p, static_cast<int>(half), nullptr),
               BN_bin2bn(p + half, static_cast<int>(half), nullptr));
  // Starting from null makes i2d_DSA_SIG allocate the buffer itself, which is why it goes back
  // through OPENSSL_free.
  unsigned char* der = nullptr;
  int len = i2d_DSA_SIG(sig, &der);
  std::string out(reinterpret_cast<char*>(der), len > 0 ? len : 0);
  OPENSSL_free(der);
  DSA_SIG_free(sig);
  return out;
}

// The key of an OpenSSH public-key line.
SshPublicKey KeyOfLine(const std::string& line) {
  // The line reads "type base64 comment", and the key is the second field. A line without a blank
  // has no such field and gives null.
  size_t blank = line.find(' ');
  if (blank == std::string::npos) return nullptr;
  std::string b64 = line.substr(blank + 1);
  // Cuts off the comment. Without one, find returns npos and substr keeps the whole rest.
  b64 = b64.substr(0, b64.find(' '));
  size_t len = 0;
  unsigned char* blob =
      ssh_base64_to_buf(reinterpret_cast<const unsigned char*>(b64.data()), b64.size(), &len);
  // Null stands for bad base64 as well as for a blob that does not decode. The caller owns the
  // returned key and frees it with ssh_public_key_free.
  SshPublicKey key = blob ? ssh_decode_pubkeyblob(blob, len) : nullptr;
  ssh_xfree(blob);
  return key;
}

// Gives each test a token of its own and at most one layer at a time. The static callbacks get the
// fixture as their context and record events, PIN prompts and debug text in it; the helpers run
// the loop until those records or a signature show what the test waits for.
class Pkcs11Provider : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(token_.ok());
    ssh_event_loop_initialize();
    ssh_pkcs11_ek_register();
    // Polling every 100 ms lets tests see a removed or returned token quickly, and makes
    // LoopFor(300) span about three polls. The setting outlives the layer, so TearDown sets it to
    // 2000 again.
    ssh_pkcs11_set_poll_interval_ms(100);
    ssh_debug_register_callback(DebugLine, this);
    ssh_debug_set_global_level(10);
  }
  void TearDown() override {
    // The layer goes while the event loop still exists. A test that destroys its layer itself must
    // set layer_ to null, or it would be destroyed twice.
    if (layer_) ssh_client_ek_destroy(layer_);
    ssh_pkcs11_set_poll_interval_ms(2000);
    ssh_event_loop_uninitialize();
    ssh_debug_register_callback(nullptr, nullptr);
    ssh_debug_set_global_level(0);
    // Read after the debug callback is taken off, so no line is added during the search. The check
    // covers the debug output of the whole test, including destroying the layer.
    EXPECT_EQ(std::string::npos, debug_.find(token_.Pin())) << "the PIN reached a debug line";
  }

  // A layer with the providers of the initialization strings; false when
  // one was refused.
  bool Start(const std::vector<std::string>& init_strings) {
    // The layer arrives through the first callback, which has to run inside this call because the
    // loop below uses layer_ at once.
    ssh_client_ek_initialize(
        [](SshExternalKeys layer, void* self) { static_cast<Pkcs11Provider*>(self)->layer_ = layer; },
        Notified, AskPin, this, 0);
    for (const std::string& s : init_strings)
      if (ssh_client_ek_add_provider(layer_, SSH_PKCS11_EK_TYPE, s.c_str()) != 0) return false;
    return true;
  }
  bool StartAndList(const std::vector<std::string>& init_strings) {
    // Adding a provider does not yet list its keys; that takes turns of the event loop. If a
    // provider was refused, the wait is skipped.
    return Start(init_strings) &&
           LoopUntil([this] { return !ssh_client_ek_provider(layer_)->WaitingForKeys(); });
  }
  // Key paths are the provider's name, the token's serial and the key id after a slash. Nothing is
  // put between name and serial, so a caller that needs a separator passes it, as in "pkcs11.1:".
  std::string Path(int id, const std::string& provider = "pkcs11") const {
    return provider + token_.Serial() + "/" + kvtest::TestToken::KeyId(id);
  }
  // The key pair the layer offers for a key path.
  SshPrivateKey Handle(const std::string& path, SshPublicKey* pub = nullptr) {
    // Walks the pairs by index until GetKeyPair returns false. If no path matches, the result is
    // null and *pub is left as it was. The tests do not free the handle or the public key they get
    // here.
    SshExternalKeyProvider* keys = ssh_client_ek_provider(layer_);
    SshPublicKey p = nullptr;
    SshPrivateKey k = nullptr;
    for (unsigned int i = 0; keys->GetKeyPair(i, &p, &k); ++i)
      if (keys->KeyPathOf(k) == path) {
        if (pub) *pub = p;
        return k;
      }
    return nullptr;
  }
  Signature Sign(SshPrivateKey key, const std::string& data) {
    Signature s;
    // The answer has to come from the event loop, not from inside SignAsync, so that callers can
    // finish their own setup first. The data stays valid while the loop below runs, since the
    // caller's string outlives this function.
    ssh_client_ek_provider(layer_)->SignAsync(
        key, reinterpret_cast<const unsigned char*>(data.data()), data.size(), SignedCB, &s);
    EXPECT_FALSE(s.done) << "the answer came inside the call";
    EXPECT_TRUE(LoopUntil([&] { return s.done; }));
    return s;
  }
  std::vector<std::string> KeyPaths() {
    std::vector<std::string> paths;
    std::string path;
    // Reads the layer's list rather than the provider's key pairs. The two differ for a disabled
    // provider: its keys still appear here while Handle finds none.
    for (unsigned int i = 0; ssh_client_ek_get_key(layer_, i, &path, nullptr, nullptr); ++i)
      paths.push_back(path);
    return paths;
  }
  // Events seen since the last call, as "event key-path".
  std::vector<std::string> TakeEvents() {
    // The swap leaves events_ empty, so the next comparison starts from this point.
    std::vector<std::string> out;
    out.swap(events_);
    return out;
  }
  bool WaitForEvent(const std::string& event) {
    // Looks through everything recorded since the last TakeEvents and removes nothing, so the full
    // sequence can be compared afterwards. An old event of the same text would match at once; take
    // the events before causing a new one.
    return LoopUntil([&] {
      for (const std::string& e : events_)
        if (e == event) return true;
      return false;
    });
  }

  static void Notified(int event, const char* provider, const char* key_path, void* self) {
    // Events that concern no single key have an empty path and so end in a blank, as in "2 pkcs11
    // " for a token that was taken away.
    static_cast<Pkcs11Provider*>(self)->events_.push_back(std::to_string(event) + " " + provider +
                                                          " " + key_path);
  }
  // Answers with the next queued PIN ("" cancels; none left cancels too).
  static char* AskPin(const char* key_path, const char* prompt, void* context) {
    Pkcs11Provider* self = static_cast<Pkcs11Provider*>(context);
    // A request without a prompt text is recorded as "(none)". The tests use this to tell the
    // first request from a repeated one.
    self->prompts_.push_back(std::string(key_path) + " | " + (prompt ? prompt : "(none)"));
    // The function is swapped out before it runs, because it may run the event loop and lead back
    // here; a nested request then does not start it again. It runs before an answer is taken, as a
    // user's dialog would.
    if (self->dialog_) {
      std::function<void()> dialog;
      dialog.swap(self->dialog_);
      dialog();
    }
    if (self->answers_.empty()) return nullptr;
    std::string answer = self->answers_.front();
    self->answers_.pop_front();
    // The provider gets a heap copy and the fixture keeps no pointer to it, so releasing it is up
    // to the receiver.
    return answer.empty() ? nullptr : ssh_xstrdup(answer.c_str());
  }
  static void DebugLine(const SshDebugMessage* message, void* context) {
    Pkcs11Provider* self = static_cast<Pkcs11Provider*>(context);
    // The lock lets debug lines come from threads other than the one running the test.
    std::lock_guard<std::mutex> lock(self->debug_mutex_);
    self->debug_ += std::string(message->text ? message->text : "") + "\n";
  }

  // Declared before token_ because members are built in this order and destroyed in reverse: the
  // token is created, used and removed under this environment.
  kvtest::EnvScope env_{{{"LC_ALL", "C"}, {"TZ", "UTC"}}};
  kvtest::TestToken token_;
  SshExternalKeys layer_ = nullptr;
  std::vector<std::string> events_;
  std::vector<std::string> prompts_;
  std::deque<std::string> answers_;
  std::function<void()> dialog_;  // what happens while the PIN dialog is open
  std::mutex debug_mutex_;
  std::string debug_;
};


// Builds a provider's initialization string; slots may hold several entries separated by blanks,
// as in "0x1234 0x1235".
std::string InitString(const std::string& slots = "0",
                       const std::string& module = kvtest::TestToken::Module()) {
  return "dll(" + module + ") slots(" + slots + ") ";
}

TEST_F(Pkcs11Provider, ModulesThatDoNotLoadAreRefused) {
  ASSERT_TRUE(Start({}));
  // The four strings stand for a file that does not exist, a relative path, no library at all, and
  // a library that is not a PKCS#11 module.
  for (const char* s : {"dll(/nonexistent/libnothing.so) slots(0) ", "dll(./libsofthsm2.so) ",
                        "slots(0) ", "dll(libc.so.6) slots(0) "}) {
    SCOPED_TRACE(s);
    EXPECT_NE(0, ssh_client_ek_add_provider(layer_, SSH_PKCS11_EK_TYPE, s));
  }
  std::string name;
  // A refused provider leaves no entry behind, so even index 0 is empty.
  EXPECT_FALSE(ssh_client_ek_get_provider(layer_, 0, &name, nullptr));
}

TEST_F(Pkcs11Provider, KeysAreListedWithLabelsUsagesAndTheirCertificate) {
  ASSERT_TRUE(token_.AddRsaKey() && token_.AddDsaKey() && token_.AddCertKey());
  ASSERT_TRUE(StartAndList({InitString()}));
  // The order matters here: the provider and its token are announced before the keys, and the keys
  // come in the order of their ids.
  EXPECT_EQ((std::vector<std::string>{"6 pkcs11 ", "1 pkcs11 ", "3 pkcs11 " + Path(1),
                                      "3 pkcs11 " + Path(2), "3 pkcs11 " + Path(3)}),
            TakeEvents());
  std::string name, text;
  ASSERT_TRUE(ssh_client_ek_get_provider(layer_, 0, &name, &text));
  EXPECT_EQ("pkcs11", name);
  const std::string tail = std::string(" (") + kvtest::TestToken::Module() + ")";
  // Guards the subtraction below, which would wrap round for a text shorter than the tail.
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(tail, text.substr(text.size() - tail.size()));

  struct Expected {
    int id;
    const char* label;
    unsigned int usage;
  } expected[] = {{1, "Card: key [1]", 7}, {2, "dsakey", 5}, {3, "certkey", 7}};
  for (unsigned int i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].label);
    std::string path, label;
    unsigned int usage = 0;
    ASSERT_TRUE(ssh_client_ek_get_key(layer_, i, &path, &label, &usage));
    EXPECT_EQ(Path(expected[i].id), path);
    EXPECT_EQ(expected[i].label, label);
    EXPECT_EQ(expected[i].usage, usage);
    std::string provider_label, key_label;
    ASSERT_TRUE(ssh_client_ek_get_labels(layer_, path.c_str(), &provider_label, nullptr,
                                         &key_label));
    EXPECT_EQ("kvtest", provider_label);
    EXPECT_EQ(expected[i].label, key_label);
    // The public key is the token's own.
    SshPublicKey listed = nullptr;
    ASSERT_TRUE(ssh_client_ek_get_pubkey(layer_, path.c_str(), &listed));
    // The expected key is decoded from the token's own public-key line, so the comparison does not
    // rest on anything the provider read. Both keys belong to the test and are freed below.
    SshPublicKey wanted = KeyOfLine(token_.AuthorizedKeyLine(expected[i].id));
    ASSERT_NE(nullptr, wanted);
    EXPECT_TRUE(ssh_public_key_equal(wanted, listed));
    ssh_public_key_free(wanted);
    ssh_public_key_free(listed);
    const unsigned char* der = nullptr;
    size_t len = 0;
    std::string cert_path;
    bool has_cert = ssh_client_ek_get_certificate(layer_, i, &der, &len, &cert_path);
    // Just the key added with a certificate may report one; for it, the certificate's path is the
    // same as the key's.
    EXPECT_EQ(expected[i].id == 3, has_cert);
    if (has_cert) {
      EXPECT_EQ(token_.CertificateDer(3), std::string(reinterpret_cast<const char*>(der), len));
      EXPECT_EQ(Path(3), cert_path);
    }
  }
  // Index 3 is one past the last key. The output pointers may be null when the caller wants just
  // the result.
  EXPECT_FALSE(ssh_client_ek_get_key(layer_, 3, nullptr, nullptr, nullptr));
  // Public-key authentication gets the certificate with the key's handle.
  SshExternalKeyProvider* keys = ssh_client_ek_provider(layer_);
  std::string cert, cert_path;
  SshPrivateKey cert_key = nullptr;
  // This index counts certificates, not keys: "certkey" is key 2 in the list above but certificate
  // 0 here, and index 1 is already past the end.
  ASSERT_TRUE(keys->GetCertificate(0, &cert, &cert_key, &cert_path));
  EXPECT_EQ(Path(3), keys->KeyPathOf(cert_key));
  EXPECT_EQ("certkey", keys->LabelOf(cert_key));
  EXPECT_FALSE(keys->GetCertificate(1, &cert, &cert_key, &cert_path));
  EXPECT_TRUE(keys->PrivateKeyAvailable(Path(1)));
  EXPECT_FALSE(keys->PrivateKeyAvailable(Path(9)));
  EXPECT_FALSE(keys->IsAgentKeyPath(Path(1)));
  EXPECT_TRUE(prompts_.empty()) << "listing asked for a PIN";
}

TEST_F(Pkcs11Provider, ACertificateAloneGivesItsKeyFromTheCertificate) {
  ASSERT_TRUE(token_.AddCertKey());
  const std::string der = token_.CertificateDer(3);
  ASSERT_FALSE(der.empty());
  const std::string file = token_.dir() + "/lone.der";
  FILE* out = fopen(file.c_str(), "wb");
  ASSERT_NE(nullptr, out);
  ASSERT_EQ(der.size(), fwrite(der.data(), 1, der.size(), out));
  fclose(out);
  // Stores key 3's certificate a second time under id 05, with no key object beside it. It is
  // written before the provider starts, so the first listing has to find it.
  ASSERT_EQ(0, token_.Pkcs11Tool({"--login", "--pin", token_.Pin(), "--write-object", file,
                                  "--type", "cert", "--id", "05", "--label", "lonecert"})
                   .status);
  ASSERT_TRUE(StartAndList({InitString()}));
  EXPECT_EQ((std::vector<std::string>{Path(3), Path(5)}), KeyPaths());
  std::string label;
  // The 9 is a value the call must overwrite; starting from 0 would hide an output that was never
  // set.
  unsigned int usage = 9;
  ASSERT_TRUE(ssh_client_ek_get_key(layer_, 1, nullptr, &label, &usage));
  EXPECT_EQ("lonecert", label);
  EXPECT_EQ(0u, usage);  // no public object to say what the key is for
  const unsigned char* cert = nullptr;
  size_t len = 0;
  ASSERT_TRUE(ssh_client_ek_get_certificate(layer_, 1, &cert, &len, nullptr));
  EXPECT_EQ(der, std::string(reinterpret_cast<const char*>(cert), len));
  SshPublicKey lone = nullptr, paired = nullptr;
  ASSERT_TRUE(ssh_client_ek_get_pubkey(layer_, Path(5).c_str(), &lone));
  ASSERT_TRUE(ssh_client_ek_get_pubkey(layer_, Path(3).c_str(), &paired));
  // Both certificates are the same bytes, so the key taken from the lone one must equal the key
  // listed for id 3.
  EXPECT_TRUE(ssh_public_key_equal(lone, paired));
  ssh_public_key_free(lone);
  ssh_public_key_free(paired);
}

TEST_F(Pkcs11Provider, RsaSignaturesVerifyWithTheDigestOfTheSelectedScheme) {
  ASSERT_TRUE(token_.AddRsaKey());
  ASSERT_TRUE(StartAndList({InitString()}));
  SshPublicKey pub = nullptr;
  SshPrivateKey key = Handle(Path(1), &pub);
  ASSERT_NE(nullptr, key);
  EXPECT_TRUE(ssh_client_ek_provider(layer_)->CanSignRsaSha2(key));
  // One PIN is queued for four signatures. A second request would find the queue empty, count as a
  // cancel and make that signature fail.
  answers_ = {token_.Pin()};
  struct Case {
    const char* scheme;
    const char* digest;
  } cases[] = {{"rsa-pkcs1-sha1", "SHA1"},
               {"rsa-pkcs1-sha256", "SHA256"},
               {"rsa-pkcs1-sha512", "SHA512"},
               {"rsa-pkcs1-md5", "MD5"}};
  const std::string data = "session id and userauth request";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    // The scheme is stored with the key handle and decides the digest of the signatures that
    // follow, so it is selected anew before each Sign.
    ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_select_scheme(key, c.scheme));
    Signature s = Sign(key, data);
    ASSERT_EQ(SSH_CRYPTO_OK, s.status);
    // 256 bytes is the modulus length of a 2048-bit RSA key.
    EXPECT_EQ(256u, s.bytes.size());
    EXPECT_TRUE(VerifiesWith(sshcrypto::public_key_pkey(pub), c.digest, data, s.bytes));
    // The library checks it under the same scheme: the signature's name
    // (chosen from the scheme) matches what was signed.
    EXPECT_TRUE(ssh_public_key_verify_with_scheme(
        pub, c.scheme, reinterpret_cast<const unsigned char*>(s.bytes.data()), s.bytes.size(),
        reinterpret_cast<const unsigned char*>(data.data()), data.size()));
  }
  // One PIN for all of them: the session stays logged in.
  EXPECT_EQ(std::vector<std::string>{Path(1) + " | (none)"}, prompts_);
}

TEST_F(Pkcs11Provider, DsaSignsTheSha1DigestAsRAndS) {
  ASSERT_TRUE(token_.AddDsaKey());
  ASSERT_TRUE(StartAndList({InitString()}));
  answers_ = {token_.Pin()};
  // r and s are each as long as q: 20 bytes for the fixture's key, whose q
  // has 160 bits as ssh-dss signatures need.
  const std::string data = "data to sign";
  SshPublicKey pub = nullptr;
  SshPrivateKey key = Handle(Path(2), &pub);
  ASSERT_NE(nullptr, key);
  // The second text shows that a later signature works on the same login, with no new PIN request.
  for (const std::string& text : {data, data + " again"}) {
    SCOPED_TRACE(text);
    Signature s = Sign(key, text);
    ASSERT_EQ(SSH_CRYPTO_OK, s.status);
    // Checked before DsaDer, which splits the bytes in the middle and relies on this length: two
    // numbers of 20 bytes.
    ASSERT_EQ(40u, s.bytes.size());
    EXPECT_TRUE(VerifiesWith(sshcrypto::public_key_pkey(pub), "SHA1", text, DsaDer(s.bytes)));
    // The same signature must fail for a text with one more character, which shows that the check
    // above really depends on the data.
    EXPECT_FALSE(
        VerifiesWith(sshcrypto::public_key_pkey(pub), "SHA1", text + "x", DsaDer(s.bytes)));
  }
  EXPECT_EQ(1u, prompts_.size());
}

TEST_F(Pkcs11Provider, PinRequestsAskAgainAfterAWrongPinAndFailAfterThreeOrCancel) {
  ASSERT_TRUE(token_.AddRsaKey());
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // "" cancels; "right" is the token's PIN
    size_t prompts;
    // In "three wrong" and "cancel" a right PIN is still queued at the end. If the provider asked
    // once more it would get that PIN and sign, so both the count and the result would give it
    // away.
    bool signs;
  } cases[] = {
      {"right", {"right"}, 1, true},
      {"wrong then right", {"0000", "right"}, 2, true},
      {"wrong twice then right", {"0000", "1111", "right"}, 3, true},
      {"three wrong", {"0000", "1111", "2222", "right"}, 3, false},
      {"cancel", {"", "right"}, 1, false},
      {"wrong then cancel", {"0000", ""}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts a new layer, so a login from the case before cannot spare it the PIN
    // request.
    ASSERT_TRUE(StartAndList({InitString()}));
    SshPrivateKey key = Handle(Path(1));
    ASSERT_NE(nullptr, key);
    answers_.clear();
    for (const std::string& a : c.answers) answers_.push_back(a == "right" ? token_.Pin() : a);
    prompts_.clear();
    Signature s = Sign(key, "data");
    EXPECT_EQ(c.signs, s.status == SSH_CRYPTO_OK);
    ASSERT_EQ(c.prompts, prompts_.size());
    EXPECT_EQ(Path(1) + " | (none)", prompts_[0]);
    for (size_t i = 1; i < prompts_.size(); ++i)
      EXPECT_EQ(Path(1) + " | Wrong PIN, enter PIN again", prompts_[i]);
    if (!c.signs) {
      // A failed login leaves nothing behind: the next signature asks anew.
      prompts_.clear();
      // Replaces whatever the case left in the queue, so exactly one PIN is there for the one
      // request expected.
      answers_ = {token_.Pin()};
      EXPECT_EQ(SSH_CRYPTO_OK, Sign(key, "again").status);
      EXPECT_EQ(1u, prompts_.size());
    }
    // TearDown destroys layer_ if it is set, so it is cleared along with the destruction.
    ssh_client_ek_destroy(layer_);
    layer_ = nullptr;
  }
}

TEST_F(Pkcs11Provider, ARemovedTokenTakesItsKeysAndTheReturnedOneBringsThemBack) {
  ASSERT_TRUE(token_.AddRsaKey() && token_.AddDsaKey());
  ASSERT_TRUE(StartAndList({InitString()}));
  answers_ = {token_.Pin()};
  SshPrivateKey key = Handle(Path(1));
  ASSERT_EQ(SSH_CRYPTO_OK, Sign(key, "before").status);
  // Drops the events of the first listing, so the comparison below sees just the removal.
  TakeEvents();

  token_.Remove();
  // This event comes after those of the single keys, so once it is there the whole sequence has
  // been recorded.
  ASSERT_TRUE(WaitForEvent("2 pkcs11 "));
  EXPECT_EQ((std::vector<std::string>{"4 pkcs11 " + Path(1), "4 pkcs11 " + Path(2),
                                      "2 pkcs11 "}),
            TakeEvents());
  SshExternalKeyProvider* keys = ssh_client_ek_provider(layer_);
  EXPECT_FALSE(keys->PrivateKeyAvailable(Path(1)));
  EXPECT_EQ(nullptr, Handle(Path(1)));
  EXPECT_TRUE(KeyPaths().empty());
  // A handle given out before fails quietly, later, and asks nothing.
  prompts_.clear();
  EXPECT_NE(SSH_CRYPTO_OK, Sign(key, "while away").status);
  EXPECT_TRUE(prompts_.empty());

  token_.Insert();
  // Waits for the last key rather than the token's own event, which arrives before the keys are
  // listed.
  ASSERT_TRUE(WaitForEvent("3 pkcs11 " + Path(2)));
  EXPECT_EQ((std::vector<std::string>{"1 pkcs11 ", "3 pkcs11 " + Path(1), "3 pkcs11 " + Path(2)}),
            TakeEvents());
  EXPECT_TRUE(keys->PrivateKeyAvailable(Path(1)));
  // The same handle again; the module was started anew, so the PIN is
  // asked again.
  EXPECT_EQ(key, Handle(Path(1)));
  answers_ = {token_.Pin()};
  EXPECT_EQ(SSH_CRYPTO_OK, Sign(key, "after").status);
  EXPECT_EQ(1u, prompts_.size());
}

// The slot id of the token as pkcs11-tool -L prints it in parentheses.
std::string SlotId(const kvtest::TestToken& token) {
  std::string out = token.Pkcs11Tool({"-L"}).output;
  size_t at = out.find("(0x");
  if (at == std::string::npos) return "";
  // Takes the text between the parentheses: in "Slot 0 (0x1a)" the opening one is at 7 and the
  // closing one at 12, so 4 characters from 8 give "0x1a". Only the first slot printed is used.
  return out.substr(at + 1, out.find(')', at) - at - 1);
}

TEST_F(Pkcs11Provider, TwoProvidersOfOneModuleEachOwnTheKeysOfTheirSlots) {
  ASSERT_TRUE(token_.AddRsaKey());
  std::string slot = SlotId(token_);
  ASSERT_FALSE(slot.empty());
  // The second names the library by another path (one module loaded, one
  // C_Initialize); the third looks at slots that do not exist.
  char* real = realpath(kvtest::TestToken::Module(), nullptr);
  ASSERT_NE(nullptr, real);
  std::string other_path = real;
  free(real);
  ASSERT_NE(other_path, kvtest::TestToken::Module());
  ASSERT_TRUE(StartAndList(
      {InitString(), InitString(slot, other_path), InitString("0x1234 0x1235")}));
  // Both providers reach the same token, so the serial and key id are equal and the provider's
  // name alone tells the paths apart. The third provider adds no keys.
  std::string first = Path(1), second = Path(1, "pkcs11.1:");
  EXPECT_EQ((std::vector<std::string>{first, second}), KeyPaths());
  SshExternalKeyProvider* keys = ssh_client_ek_provider(layer_);
  SshPrivateKey second_key = Handle(second);
  ASSERT_NE(nullptr, second_key);
  EXPECT_EQ(second, keys->KeyPathOf(second_key));

  // Disabling the first leaves the second's key ("pkcs11" begins both
  // paths; the longer name owns the second).
  ASSERT_EQ(0, ssh_client_ek_enable_provider(layer_, "pkcs11", false));
  EXPECT_FALSE(keys->PrivateKeyAvailable(first));
  EXPECT_TRUE(keys->PrivateKeyAvailable(second));
  answers_ = {token_.Pin()};
  EXPECT_EQ(SSH_CRYPTO_OK, Sign(second_key, "second").status);
  EXPECT_EQ(std::vector<std::string>{second + " | (none)"}, prompts_);
  std::string text;
  EXPECT_TRUE(ssh_client_ek_get_labels(layer_, second.c_str(), nullptr, &text, nullptr));
  std::string second_text;
  ASSERT_TRUE(ssh_client_ek_get_provider(layer_, 1, nullptr, &second_text));
  // The label looked up by key path must be that of provider 1, which shows that the path was
  // matched to the longer name and not to "pkcs11".
  EXPECT_EQ(second_text, text);
}

TEST_F(Pkcs11Provider, DisablingLogsOutAndKeepsTheKeysListedEnablingFindsThemAgain) {
  ASSERT_TRUE(token_.AddRsaKey());
  ASSERT_TRUE(StartAndList({InitString()}));
  SshPrivateKey key = Handle(Path(1));
  answers_ = {token_.Pin()};
  ASSERT_EQ(SSH_CRYPTO_OK, Sign(key, "before").status);
  TakeEvents();

  // A signature on its way when the provider is disabled fails, and so
  // does one asked afterwards with a handle from before; neither asks a PIN.
  Signature in_flight;
  // The loop does not run between this call and the disabling, so the signature is still
  // unanswered then. The data is a string literal and stays valid however long the operation
  // takes.
  ssh_client_ek_provider(layer_)->SignAsync(key, reinterpret_cast<const unsigned char*>("x"), 1,
                                            SignedCB, &in_flight);
  ASSERT_EQ(0, ssh_client_ek_enable_providers(layer_, false));
  // There is no event for the key itself: disabling keeps it listed, unlike taking the token away,
  // which reports each key as gone.
  EXPECT_EQ(std::vector<std::string>{"5 pkcs11 "}, TakeEvents());
  ASSERT_TRUE(LoopUntil([&] { return in_flight.done; }));
  EXPECT_NE(SSH_CRYPTO_OK, in_flight.status);
  prompts_.clear();
  EXPECT_NE(SSH_CRYPTO_OK, Sign(key, "while disabled").status);
  EXPECT_TRUE(prompts_.empty());
  EXPECT_FALSE(ssh_client_ek_provider_enabled(layer_, "pkcs11"));
  // The key is still listed, but no handle is offered for it and it does not count as available.
  EXPECT_EQ(std::vector<std::string>{Path(1)}, KeyPaths());
  EXPECT_EQ(nullptr, Handle(Path(1)));
  EXPECT_FALSE(ssh_client_ek_provider(layer_)->PrivateKeyAvailable(Path(1)));
  EXPECT_EQ(0u, ssh_client_ek_get_available_key_count(layer_));
  // No polling while disabled: a removed token goes unnoticed.
  LoopFor(300);
  EXPECT_TRUE(TakeEvents().empty());

  ASSERT_EQ(0, ssh_client_ek_enable_providers(layer_, true));
  ASSERT_TRUE(WaitForEvent("3 pkcs11 " + Path(1)));
  // Enabling goes through the same sequence as adding the provider, and the handle from before
  // works again afterwards.
  EXPECT_EQ((std::vector<std::string>{"6 pkcs11 ", "1 pkcs11 ", "3 pkcs11 " + Path(1)}),
            TakeEvents());
  // Logged out meanwhile: the PIN is asked again.
  prompts_.clear();
  answers_ = {token_.Pin()};
  EXPECT_EQ(SSH_CRYPTO_OK, Sign(key, "after").status);
  EXPECT_EQ(1u, prompts_.size());
}

TEST_F(Pkcs11Provider, TheTokenIsStillWatchedWhileThePinDialogIsOpen) {
  ASSERT_TRUE(token_.AddRsaKey());
  ASSERT_TRUE(StartAndList({InitString()}));
  TakeEvents();
  // The dialog: the token is taken away while it is open, and the
  // provider's polls must go on meanwhile.
  dialog_ = [this] {
    token_.Remove();
    EXPECT_TRUE(WaitForEvent("2 pkcs11 ")) << "no poll while the dialog was open";
  };
  answers_ = {token_.Pin()};
  Signature s = Sign(Handle(Path(1)), "data");
  // The dialog still returns the right PIN, but the token is gone by then: the signature fails,
  // and the PIN is not asked again.
  EXPECT_NE(SSH_CRYPTO_OK, s.status);
  EXPECT_EQ(1u, prompts_.size());
}

TEST_F(Pkcs11Provider, DestroyingTheLayerWithASignatureOnItsWayCallsNothing) {
  ASSERT_TRUE(token_.AddRsaKey());
  // The first pass destroys the layer with the session logged in, the second before any login, so
  // that a signature is cut off in both states.
  for (int pending_pin = 0; pending_pin < 2; ++pending_pin) {
    SCOPED_TRACE(pending_pin ? "before login" : "logged in");
    ASSERT_TRUE(StartAndList({InitString()}));
    SshPrivateKey key = Handle(Path(1));
    if (!pending_pin) {
      answers_ = {token_.Pin()};
      ASSERT_EQ(SSH_CRYPTO_OK, Sign(key, "first").status);
    }
    Signature s;
    ssh_client_ek_provider(layer_)->SignAsync(key, reinterpret_cast<const unsigned char*>("x"), 1,
                                              SignedCB, &s);
    ssh_client_ek_destroy(layer_);
    layer_ = nullptr;
    // Gives a late callback the time to show itself. The Signature is still in scope, so such a
    // call would set done and be noticed.
    LoopFor(300);
    EXPECT_FALSE(s.done);
  }
  // The module went with its last provider and loads again.
  ASSERT_TRUE(StartAndList({InitString()}));
  EXPECT_EQ(std::vector<std::string>{Path(1)}, KeyPaths());
}

TEST_F(Pkcs11Provider, AnAbortedSignatureNeverAnswers) {
  ASSERT_TRUE(token_.AddRsaKey());
  ASSERT_TRUE(StartAndList({InitString()}));
  // With a PIN at hand the signature could succeed, so a missing answer is due to the abort.
  answers_ = {token_.Pin()};
  Signature s;
  SshOperationHandle op = ssh_client_ek_provider(layer_)->SignAsync(
      Handle(Path(1)), reinterpret_cast<const unsigned char*>("x"), 1, SignedCB, &s);
  ssh_operation_abort(op);
  LoopFor(500);
  EXPECT_FALSE(s.done);
  // The provider is still fine afterwards.
  answers_ = {token_.Pin()};
  EXPECT_EQ(SSH_CRYPTO_OK, Sign(Handle(Path(1)), "y").status);
}

}  // namespace
