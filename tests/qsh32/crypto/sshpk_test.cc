// Keys driven by type and scheme names: generation, definition from
// numbers, schemes, signatures, RSA encryption (SSH-1's double encryption
// of the session key included) and asynchronous signing.
#include "qsh32/crypto/sshpk.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "qsh32/core/ssheloop.h"
#include "tests/qsh32/crypto/crypto_test_util.h"

namespace {

using namespace cryptotest;

// Owns one big number, allocated on construction and freed at scope end. The same v serves as
// input to the define calls and as the place get_info writes a number to. Copying an Mp would free
// the number twice.
struct Mp {
  SshMPInteger v = ssh_mprz_malloc();
  ~Mp() { ssh_mprz_free(v); }
};

// Signs with whatever scheme the key has selected and returns the signature as a vector. A failure
// is recorded with EXPECT, because gtest's ASSERT macros cannot be used in a function that returns
// a value; callers that index the result should check that it is not empty.
std::vector<unsigned char> Sign(SshPrivateKey key, const std::vector<unsigned char>& data) {
  unsigned char* sig = nullptr;
  size_t len = 0;
  EXPECT_EQ(SSH_CRYPTO_OK, ssh_private_key_sign(key, data.data(), data.size(), &sig, &len));
  return Take(sig, len);
}

TEST(KeyTypes, TypeNamesAreParsedStrictly) {
  const char* good[] = {kRsaType, kDsaType, "if-modn", "dl-modp",
                        "if-modn{encrypt{rsa-pkcs1-none},sign{rsa-pkcs1-md5}}"};
  // Each entry breaks one rule: no name at all, an unknown family, a DSA scheme under RSA, a
  // missing closing brace, text after the end, an unknown category, and an empty scheme list.
  const char* bad[] = {"",
                       "ec-modp",
                       "if-modn{sign{dsa-nist-sha1}}",
                       "if-modn{sign{rsa-pkcs1-sha1}",
                       "if-modn{sign{rsa-pkcs1-sha1}}x",
                       "if-modn{verify{rsa-pkcs1-sha1}}",
                       "dl-modp{sign{}}"};
  Mp e, n;
  ssh_mprz_set_ui(e.v, 65537);
  ASSERT_TRUE(ssh_mprz_set_str(n.v, "C5D1", 16));  // any odd number will do
  for (const char* t : good) {
    PublicKey k;
    // The values passed are RSA numbers whatever the type says, so a good DSA type may still fail
    // here, but with some other status than the one for an unknown type.
    SshCryptoStatus st = ssh_public_key_define(k.out(), t, SSH_PKF_PUBLIC_E, e.v, SSH_PKF_MODULO_N,
                                               n.v, SSH_PKF_END);
    // DSA types need other numbers: only the parse matters here.
    EXPECT_NE(SSH_CRYPTO_UNSUPPORTED, st) << t;
  }
  for (const char* t : bad) {
    PublicKey k;
    EXPECT_EQ(SSH_CRYPTO_UNSUPPORTED,
              ssh_public_key_define(k.out(), t, SSH_PKF_PUBLIC_E, e.v, SSH_PKF_MODULO_N, n.v,
                                    SSH_PKF_END))
        << t;
  }
}

TEST(KeyGeneration, SizesAndDsaSubgroupFitSshDss) {
  PrivateKey rsa, dsa;
  ASSERT_EQ(SSH_CRYPTO_OK,
            ssh_private_key_generate(rsa.out(), kRsaType, SSH_PKF_SIZE, 768u, SSH_PKF_END));
  ASSERT_EQ(SSH_CRYPTO_OK,
            ssh_private_key_generate(dsa.out(), kDsaType, SSH_PKF_SIZE, 2048u, SSH_PKF_END));
  // get_info reads tags up to SSH_PKF_END and writes each answer through the pointer after its
  // tag, so the variable must fit the tag: an unsigned for the size, a const char* for a name, an
  // allocated number for a prime. The names are not freed here.
  unsigned int bits = 0;
  const char* type = nullptr;
  const char* sign = nullptr;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_get_info(rsa.key, SSH_PKF_SIZE, &bits, SSH_PKF_KEY_TYPE,
                                                    &type, SSH_PKF_SIGN, &sign, SSH_PKF_END));
  EXPECT_EQ(768u, bits);
  // The type comes back as the bare family name, without the scheme part; the selected scheme is
  // asked for by its own tag.
  EXPECT_STREQ("if-modn", type);
  EXPECT_STREQ("rsa-pkcs1-sha1", sign);
  Mp q, e;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_get_info(dsa.key, SSH_PKF_SIZE, &bits, SSH_PKF_PRIME_Q,
                                                    q.v, SSH_PKF_KEY_TYPE, &type, SSH_PKF_END));
  EXPECT_EQ(2048u, bits);
  // The subgroup stays at 160 bits even with a 2048-bit p, because an ssh-dss signature holds r
  // and s in 20 bytes each. That is the 40 checked below: 160 / 8 * 2.
  EXPECT_EQ(160u, ssh_mprz_bit_size(q.v));
  EXPECT_STREQ("dl-modp", type);
  EXPECT_EQ(40u, ssh_private_key_max_signature_output_len(dsa.key));
  // A DSA key has no public exponent, and asking for one is an error rather than a zero.
  EXPECT_EQ(SSH_CRYPTO_UNSUPPORTED, ssh_private_key_get_info(dsa.key, SSH_PKF_PUBLIC_E, e.v,
                                                             SSH_PKF_END));
  // The smallest size the key wizard offers.
  ASSERT_EQ(SSH_CRYPTO_OK,
            ssh_private_key_generate(dsa.out(), kDsaType, SSH_PKF_SIZE, 768u, SSH_PKF_END));
  EXPECT_EQ(SSH_CRYPTO_OK, ssh_private_key_get_info(dsa.key, SSH_PKF_SIZE, &bits, SSH_PKF_END));
  EXPECT_EQ(768u, bits);
  EXPECT_EQ(SSH_CRYPTO_INVALID_ARGUMENT,
            ssh_private_key_generate(rsa.out(), kRsaType, SSH_PKF_SIZE, 100u, SSH_PKF_END));
}

// Shared between a test and CountProgress through the context pointer.
struct Progress {
  int calls = 0;
  // Number of calls to let through before stopping; a negative value never stops.
  int stop_after = -1;
};

// Returning 0 asks the generator to stop and 1 lets it go on. With stop_after = 2, calls 1 and 2
// return 1 and call 3 returns 0; with 0 the first call would already stop it.
int CountProgress(int, void* context) {
  Progress* p = static_cast<Progress*>(context);
  ++p->calls;
  return p->stop_after >= 0 && p->calls > p->stop_after ? 0 : 1;
}

TEST(KeyGeneration, ProgressIsReportedAndCanStopTheGeneration) {
  Progress go;
  PrivateKey key;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_pytra_private_key_generate(key.out(), CountProgress, &go, kRsaType,
                                                          SSH_PKF_SIZE, 1024u, SSH_PKF_END));
  // The search for primes is random, so the number of calls differs from run to run and only its
  // being above zero can be checked.
  EXPECT_GT(go.calls, 0);
  Progress stop;
  // The third report stops the generation, so this DSA size has to report at least three times for
  // the abort to happen.
  stop.stop_after = 2;
  EXPECT_EQ(SSH_CRYPTO_ABORTED, ssh_pytra_private_key_generate(key.out(), CountProgress, &stop,
                                                               kDsaType, SSH_PKF_SIZE, 1024u,
                                                               SSH_PKF_END));
  // The holder had the RSA key from the first half of the test. After an abort it must be empty,
  // with neither that key nor a partial one left in it.
  EXPECT_EQ(nullptr, key.key);
}

TEST(KeyDefinition, NumbersGoInAndComeOutAndMustFit) {
  // The shared key is used without a holder, so nothing here may free or change it. Its numbers
  // are read out into the Mp objects and a second key is built from them.
  SshPrivateKey source = SharedRsaKey();
  Mp e, n, d, p, q, u;
  ASSERT_EQ(SSH_CRYPTO_OK,
            ssh_private_key_get_info(source, SSH_PKF_PUBLIC_E, e.v, SSH_PKF_MODULO_N, n.v,
                                     SSH_PKF_SECRET_D, d.v, SSH_PKF_PRIME_P, p.v, SSH_PKF_PRIME_Q,
                                     q.v, SSH_PKF_INVERSE_U, u.v, SSH_PKF_END));
  PrivateKey defined;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_define(defined.out(), "if-modn", SSH_PKF_PUBLIC_E, e.v,
                                                  SSH_PKF_MODULO_N, n.v, SSH_PKF_SECRET_D, d.v,
                                                  SSH_PKF_PRIME_P, p.v, SSH_PKF_PRIME_Q, q.v,
                                                  SSH_PKF_INVERSE_U, u.v, SSH_PKF_END));
  std::vector<unsigned char> data = Bytes("defined key signs");
  // The type was given without schemes, so this signs with the default one. Checking it with the
  // public half of the source key shows that both the numbers and the default scheme agree.
  std::vector<unsigned char> sig = Sign(defined.key, data);
  PublicKey pub(ssh_private_key_derive_public_key(source));
  EXPECT_TRUE(ssh_public_key_verify_signature(pub.key, sig.data(), sig.size(), data.data(),
                                              data.size()));
  // A prime that does not belong to n is refused.
  Mp wrong;
  // Here wrong receives the true p. The number that does not fit is u, overwritten with 2 and
  // passed below as PRIME_Q, so that p * q no longer gives n. The inverse is left out of this
  // call.
  ssh_mprz_set(wrong.v, p.v);
  ssh_mprz_set_ui(u.v, 2);
  PrivateKey bad;
  EXPECT_EQ(SSH_CRYPTO_CORRUPT_DATA,
            ssh_private_key_define(bad.out(), "if-modn", SSH_PKF_PUBLIC_E, e.v, SSH_PKF_MODULO_N,
                                   n.v, SSH_PKF_SECRET_D, d.v, SSH_PKF_PRIME_P, wrong.v,
                                   SSH_PKF_PRIME_Q, u.v, SSH_PKF_END));
  // A DSA key with x that does not match y is refused.
  Mp dp, dq, dg, dy, dx;
  ASSERT_EQ(SSH_CRYPTO_OK,
            ssh_private_key_get_info(SharedDsaKey(), SSH_PKF_PRIME_P, dp.v, SSH_PKF_PRIME_Q, dq.v,
                                     SSH_PKF_GENERATOR_G, dg.v, SSH_PKF_PUBLIC_Y, dy.v,
                                     SSH_PKF_SECRET_X, dx.v, SSH_PKF_END));
  PrivateKey dsa;
  // The unchanged numbers are accepted first, so the refusal further down can come only from the
  // new x.
  EXPECT_EQ(SSH_CRYPTO_OK, ssh_private_key_define(dsa.out(), kDsaType, SSH_PKF_PRIME_P, dp.v,
                                                  SSH_PKF_PRIME_Q, dq.v, SSH_PKF_GENERATOR_G, dg.v,
                                                  SSH_PKF_PUBLIC_Y, dy.v, SSH_PKF_SECRET_X, dx.v,
                                                  SSH_PKF_END));
  ssh_mprz_set_ui(dx.v, 12345);
  EXPECT_EQ(SSH_CRYPTO_CORRUPT_DATA,
            ssh_private_key_define(dsa.out(), kDsaType, SSH_PKF_PRIME_P, dp.v, SSH_PKF_PRIME_Q,
                                   dq.v, SSH_PKF_GENERATOR_G, dg.v, SSH_PKF_PUBLIC_Y, dy.v,
                                   SSH_PKF_SECRET_X, dx.v, SSH_PKF_END));
}

// The flag picks which shared key is copied, so it must agree with the scheme: a scheme of the
// other key type cannot be selected.
struct SchemeCase {
  bool dsa;
  const char* scheme;
};

// Test names show the case, not its bytes.
void PrintTo(const SchemeCase& v, std::ostream* os) { *os << v.scheme; }

class SignatureScheme : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(SignatureScheme, SignsVerifiesAndRefusesChangedDataOrSignature) {
  const SchemeCase& c = GetParam();
  PrivateKey key;
  // Selecting a scheme changes the key itself. Working on a copy leaves the shared key as it was
  // for other tests, some of which count on its SHA-1 scheme.
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_copy(c.dsa ? SharedDsaKey() : SharedRsaKey(), key.out()));
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_select_scheme(key.key, c.scheme));
  // Derived after the scheme is selected, because the public half takes over the scheme of the
  // private key at that moment; the get_info call confirms it.
  PublicKey pub(ssh_private_key_derive_public_key(key.key));
  const char* selected = nullptr;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_public_key_get_info(pub.key, SSH_PKF_SIGN, &selected, SSH_PKF_END));
  EXPECT_STREQ(c.scheme, selected);
  std::vector<unsigned char> data = Bytes("session id and user auth request");
  std::vector<unsigned char> sig = Sign(key.key, data);
  // Must stop the test on failure, since an empty signature would be indexed out of range below.
  ASSERT_FALSE(sig.empty());
  EXPECT_TRUE(ssh_public_key_verify_signature(pub.key, sig.data(), sig.size(), data.data(),
                                              data.size()));
  // Changed in a copy, so that the last check can use the original data and fail because of the
  // signature alone.
  std::vector<unsigned char> other = data;
  other[0] ^= 1;
  EXPECT_FALSE(ssh_public_key_verify_signature(pub.key, sig.data(), sig.size(), other.data(),
                                               other.size()));
  sig[sig.size() / 2] ^= 0x40;
  EXPECT_FALSE(ssh_public_key_verify_signature(pub.key, sig.data(), sig.size(), data.data(),
                                               data.size()));
}

INSTANTIATE_TEST_SUITE_P(EveryScheme, SignatureScheme,
                         ::testing::Values(SchemeCase{false, "rsa-pkcs1-sha1"},
                                           SchemeCase{false, "rsa-pkcs1-md5"},
                                           SchemeCase{false, "rsa-pkcs1-none"},
                                           SchemeCase{true, "dsa-nist-sha1"}));

TEST(Schemes, SignaturesOfOneSchemeDoNotVerifyUnderAnother) {
  PrivateKey key;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_copy(SharedRsaKey(), key.out()));
  // Only the copy changes its scheme. The public half below comes from the untouched shared key,
  // so the two sides disagree and the signature is refused.
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_compat_rsa_private_key_change_scheme(key.key, 0));
  std::vector<unsigned char> data = Bytes("data");
  std::vector<unsigned char> md5sig = Sign(key.key, data);
  PublicKey pub(ssh_private_key_derive_public_key(SharedRsaKey()));  // sha1 selected
  EXPECT_FALSE(ssh_public_key_verify_signature(pub.key, md5sig.data(), md5sig.size(), data.data(),
                                               data.size()));
  // The same change on the public half makes the same signature pass, which shows that the earlier
  // refusal came from the scheme and not from the key or the data.
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_compat_rsa_public_key_change_scheme(pub.key, 0));
  EXPECT_TRUE(ssh_public_key_verify_signature(pub.key, md5sig.data(), md5sig.size(), data.data(),
                                              data.size()));
  // Schemes do not cross key types: an RSA key refuses a DSA scheme, and the RSA compatibility
  // switch refuses a DSA key.
  EXPECT_EQ(SSH_CRYPTO_UNSUPPORTED, ssh_private_key_select_scheme(key.key, "dsa-nist-sha1"));
  PrivateKey dsa;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_copy(SharedDsaKey(), dsa.out()));
  EXPECT_EQ(SSH_CRYPTO_UNSUPPORTED, ssh_compat_rsa_private_key_change_scheme(dsa.key, 1));
}

TEST(Schemes, ARestrictedTypeKeepsItsSchemes) {
  // The certificate wizard's RSA type: MD5 signatures and PKCS #1
  // encryption only.
  PrivateKey key;
  ASSERT_EQ(SSH_CRYPTO_OK,
            ssh_private_key_generate(key.out(), "if-modn{encrypt{rsa-pkcs1-none},sign{rsa-pkcs1-md5}}",
                                     SSH_PKF_SIZE, 768u, SSH_PKF_END));
  const char* sign = nullptr;
  const char* enc = nullptr;
  // Nothing was selected by hand: the single scheme listed in each category of the type becomes
  // the selected one.
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_get_info(key.key, SSH_PKF_SIGN, &sign, SSH_PKF_ENCRYPT,
                                                    &enc, SSH_PKF_END));
  EXPECT_STREQ("rsa-pkcs1-md5", sign);
  EXPECT_STREQ("rsa-pkcs1-none", enc);
  // Both ways of changing the scheme must respect the list in the type, or a restricted key could
  // be moved to SHA-1 through the other call.
  EXPECT_EQ(SSH_CRYPTO_UNSUPPORTED, ssh_private_key_select_scheme(key.key, "rsa-pkcs1-sha1"));
  EXPECT_EQ(SSH_CRYPTO_UNSUPPORTED, ssh_compat_rsa_private_key_change_scheme(key.key, 1));
}

TEST(Signatures, RsaSignatureWithoutLeadingZeroStillVerifies) {
  PublicKey pub(ssh_private_key_derive_public_key(SharedRsaKey()));
  // About one signature in 256 starts with a zero byte.
  for (int i = 0; i < 5000; ++i) {
    // The message must change with i: this kind of RSA signature has no random part, so the same
    // data would give the same first byte each time. With a chance of 1 in 256, 5000 tries all
    // miss about 3 times in a billion.
    std::vector<unsigned char> data = Bytes("message " + std::to_string(i));
    std::vector<unsigned char> sig = Sign(SharedRsaKey(), data);
    if (sig[0] != 0) continue;
    // Passes the signature without its zero byte, 127 bytes for a 128-byte modulus, as a signer
    // would send it that writes the number without leading zeros. The verifier has to accept the
    // shorter form.
    EXPECT_TRUE(ssh_public_key_verify_signature(pub.key, sig.data() + 1, sig.size() - 1,
                                                data.data(), data.size()));
    return;
  }
  FAIL() << "no signature with a leading zero in 5000 tries";
}

class EncryptionScheme : public ::testing::TestWithParam<const char*> {};

TEST_P(EncryptionScheme, DecryptsWhatItEncrypted) {
  PrivateKey key;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_copy(SharedRsaKey(), key.out()));
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_select_scheme(key.key, GetParam()));
  PublicKey pub(ssh_private_key_derive_public_key(key.key));
  size_t max_in = ssh_public_key_max_encrypt_input_len(pub.key);
  // The padded schemes are tried at their longest input. Raw RSA takes 100 bytes, a number well
  // below the 1024-bit modulus. The parameter is a const char*, so it is wrapped in a string to
  // compare the text and not the pointer.
  std::vector<unsigned char> data(std::string(GetParam()) == "rsa-none-none" ? 100 : max_in, 0x5a);
  data[0] = 1;
  unsigned char* ct = nullptr;
  size_t ct_len = 0;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_public_key_encrypt(pub.key, data.data(), data.size(), &ct, &ct_len));
  std::vector<unsigned char> c = Take(ct, ct_len);
  // The ciphertext fills the maximum length, however short the input was.
  EXPECT_EQ(ssh_public_key_max_encrypt_output_len(pub.key), c.size());
  unsigned char* pt = nullptr;
  size_t pt_len = 0;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_decrypt(key.key, c.data(), c.size(), &pt, &pt_len));
  std::vector<unsigned char> p = Take(pt, pt_len);
  // Raw RSA gives the number back as long as the modulus.
  if (std::string(GetParam()) == "rsa-none-none")
    p.erase(p.begin(), p.end() - static_cast<long>(data.size()));
  EXPECT_EQ(data, p);
  std::vector<unsigned char> too_long(max_in + 1, 1);
  // A single byte over the limit must be refused with its own status. The raw scheme is left out
  // of this check.
  if (std::string(GetParam()) != "rsa-none-none") {
    EXPECT_EQ(SSH_CRYPTO_DATA_TOO_LONG,
              ssh_public_key_encrypt(pub.key, too_long.data(), too_long.size(), &ct, &ct_len));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryScheme, EncryptionScheme,
                         ::testing::Values("rsa-pkcs1v2-oaep", "rsa-pkcs1-none", "rsa-none-none"));

TEST(Encryption, Ssh1SessionKeyGoesThroughBothKeys) {
  // The server key is the smaller one; the 32-byte session key is
  // encrypted with it first and then with the host key.
  PrivateKey server, host;
  // The encryption scheme is chosen while generating here; the host key gets the same one by
  // selecting it on a copy.
  ASSERT_EQ(SSH_CRYPTO_OK,
            ssh_private_key_generate(server.out(), kRsaType, SSH_PKF_SIZE, 768u,
                                     SSH_PKF_ENCRYPT, "rsa-pkcs1-none", SSH_PKF_END));
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_copy(SharedRsaKey(), host.out()));
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_select_scheme(host.key, "rsa-pkcs1-none"));
  PublicKey k1(ssh_private_key_derive_public_key(server.key)),
      k2(ssh_private_key_derive_public_key(host.key));
  std::vector<unsigned char> session(32);
  // The values run from 0 to 217 and all differ, so swapped or lost bytes show. The first byte is
  // 0, which must survive decryption and not be dropped as a leading zero.
  for (size_t i = 0; i < 32; ++i) session[i] = static_cast<unsigned char>(i * 7);
  unsigned char *c1, *c2, *p1, *p2;
  size_t l1, l2, m1, m2;
  // PKCS #1 padding needs at least 11 bytes, so 32 bytes fit the 96-byte modulus (768 / 8), and
  // the result always has the full 96.
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_public_key_encrypt(k1.key, session.data(), 32, &c1, &l1));
  EXPECT_EQ(96u, l1);
  // The 96 bytes fit the host key, which takes 128 - 11 = 117. The other order would fail: 128
  // bytes of host ciphertext do not fit the 85 that the server key takes.
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_public_key_encrypt(k2.key, c1, l1, &c2, &l2));
  // Decryption runs in reverse, the host key first, because its layer was put on last.
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_decrypt(host.key, c2, l2, &p2, &m2));
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_decrypt(server.key, p2, m2, &p1, &m1));
  EXPECT_EQ(session, Take(p1, m1));
  // The buffers returned by the calls belong to the caller. These three are freed by hand, while
  // p1 went through Take.
  ssh_xfree(c1);
  ssh_xfree(c2);
  ssh_xfree(p2);
}

TEST(Keys, CopiesAndDerivedHalvesCompareEqual) {
  PrivateKey copy;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_copy(SharedRsaKey(), copy.out()));
  PublicKey a(ssh_private_key_derive_public_key(SharedRsaKey())),
      b(ssh_private_key_derive_public_key(copy.key)),
      c(ssh_private_key_derive_public_key(SharedDsaKey()));
  PublicKey d;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_public_key_copy(a.key, d.out()));
  EXPECT_TRUE(ssh_public_key_equal(a.key, b.key));
  EXPECT_TRUE(ssh_public_key_equal(a.key, d.key));
  // Keys of different types simply compare unequal.
  EXPECT_FALSE(ssh_public_key_equal(a.key, c.key));
}

// Collects what the callback delivers. The status starts as a failure, so a callback that never
// came cannot be taken for success.
struct AsyncResult {
  int calls = 0;
  SshCryptoStatus status = SSH_CRYPTO_OPERATION_FAILED;
  std::vector<unsigned char> sig;
};

// Copies the signature into the result during the call, so the test does not depend on the pointer
// afterwards. A null pointer with length 0 gives an empty vector.
void OnSigned(SshCryptoStatus status, const unsigned char* sig, size_t len, void* context) {
  AsyncResult* r = static_cast<AsyncResult*>(context);
  ++r->calls;
  r->status = status;
  r->sig.assign(sig, sig + len);
}

TEST(AsyncSigning, DeliversFromTheEventLoopNeverInsideTheCall) {
  std::vector<unsigned char> data = Bytes("async");
  AsyncResult r;
  // The result is passed as a plain pointer, so r has to stay alive until the loop has run or the
  // operation is aborted.
  SshOperationHandle h =
      ssh_private_key_sign_async(SharedRsaKey(), data.data(), data.size(), OnSigned, &r);
  EXPECT_NE(nullptr, h);
  // Still zero although the request was accepted: a caller can finish its own set-up before the
  // callback arrives. Only running the loop delivers it, and exactly once.
  EXPECT_EQ(0, r.calls);
  ssh_event_loop_run();
  ASSERT_EQ(1, r.calls);
  EXPECT_EQ(SSH_CRYPTO_OK, r.status);
  PublicKey pub(ssh_private_key_derive_public_key(SharedRsaKey()));
  EXPECT_TRUE(ssh_public_key_verify_signature(pub.key, r.sig.data(), r.sig.size(), data.data(),
                                              data.size()));
}

TEST(AsyncSigning, AbortedSigningNeverCallsBackAndFailuresArriveAsStatus) {
  std::vector<unsigned char> data = Bytes("async");
  AsyncResult aborted;
  // Aborted before the loop has had a chance to run, so the callback must stay silent even when
  // the loop runs below for the other request.
  ssh_operation_abort(
      ssh_private_key_sign_async(SharedRsaKey(), data.data(), data.size(), OnSigned, &aborted));
  // A key whose only scheme cannot sign this much data fails, later.
  PrivateKey key;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_copy(SharedRsaKey(), key.out()));
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_select_scheme(key.key, "rsa-pkcs1-none"));
  // This scheme signs the data itself without hashing it. The 1024-bit shared key leaves 128 - 11
  // = 117 bytes after padding, so 200 cannot fit.
  std::vector<unsigned char> big(200, 1);
  AsyncResult failed;
  // The handle is dropped because it would be needed only to abort. The error arrives through the
  // callback, like a success.
  ssh_private_key_sign_async(key.key, big.data(), big.size(), OnSigned, &failed);
  ssh_event_loop_run();
  EXPECT_EQ(0, aborted.calls);
  ASSERT_EQ(1, failed.calls);
  EXPECT_EQ(SSH_CRYPTO_DATA_TOO_LONG, failed.status);
}

}  // namespace
