// A client's private-key operation with a stored key: each operation name
// against each key kind, the confirmation before every use, the SSH1
// challenge response with its policy checks, and what a failure leaves.
#include <gtest/gtest.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>

#include "agent/core/agentkey.h"
#include "agent/core/agentsettings.h"
#include "tests/agent/core/agent_key_test_util.h"

namespace {

using agentkeytest::Encrypt;
using agentkeytest::Md5;
using agentkeytest::OpenSslKey;
using agentkeytest::RecordingServices;
using agentkeytest::StoredPair;

// Both stored pairs of the fixture are made with this passphrase, and Perform uses it by default,
// so a test has to name another one to see the key fail to open.
const char kPassphrase[] = "agent passphrase";

std::vector<unsigned char> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// OpenSSL's own check of a signature over a digest of the message; a
// DSA signature comes as r || s and is turned into DER first.
bool OpenSslVerifies(PytraPrivateKey handle, const char* md, const std::vector<unsigned char>& msg,
                     const std::vector<unsigned char>& sig) {
  // The key obtained here belongs to this function, so each way out, the early return included,
  // has to free it.
  EVP_PKEY* pkey = OpenSslKey(handle);
  std::vector<unsigned char> der = sig;
  if (EVP_PKEY_get_base_id(pkey) == EVP_PKEY_DSA) {
    // r and s take 20 bytes each. The size is checked first because the two conversions below read
    // exactly 40 bytes, whatever the vector holds.
    if (sig.size() != 40) {
      EVP_PKEY_free(pkey);
      return false;
    }
    DSA_SIG* s = DSA_SIG_new();
    // DSA_SIG_set0 takes over both numbers, so DSA_SIG_free releases them and they must not be
    // freed separately.
    DSA_SIG_set0(s, BN_bin2bn(sig.data(), 20, nullptr), BN_bin2bn(sig.data() + 20, 20, nullptr));
    unsigned char* out = nullptr;
    // Given a null pointer, i2d_DSA_SIG allocates the buffer itself, which is why it is copied and
    // then released with OPENSSL_free.
    int n = i2d_DSA_SIG(s, &out);
    der.assign(out, out + n);
    OPENSSL_free(out);
    DSA_SIG_free(s);
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Both calls have to return exactly 1: a wrong signature gives 0, and other errors can give
  // negative values, which would count as true in a plain test. The message is hashed here by
  // OpenSSL, apart from the code under test.
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_get_digestbyname(md), nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, der.data(), der.size(), msg.data(), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

// The message's digest by OpenSSL's name for the hash.
std::vector<unsigned char> Digest(const char* md, const std::vector<unsigned char>& message) {
  // The buffer starts at the largest size a digest can have and is cut to the real one afterwards,
  // 20 bytes for SHA-1 or 64 for SHA-512.
  std::vector<unsigned char> d(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EVP_Digest(message.data(), message.size(), d.data(), &len, EVP_get_digestbyname(md), nullptr);
  d.resize(len);
  return d;
}

// GoogleTest builds a new fixture for each test, so recorded questions, log lines and changed
// settings in services do not carry over to the next.
class KeyOps : public ::testing::Test {
 protected:
  KeyOps()
      : rsa(pytratest::SharedRsaKey(), "rsa", kPassphrase),
        dsa(pytratest::SharedDsaKey(), "dsa", kPassphrase) {}

  // The client's name is the same in every call, so it is also the last part of each recorded
  // confirmation. The passphrase comes last so that most tests can leave it out.
  bool Perform(StoredPair& pair, const std::string& op, const std::vector<unsigned char>& data,
               std::vector<unsigned char>* result, const std::string& passphrase = kPassphrase) {
    return pair.priv->PerformPrivateKeyOp(services, op, "local client", passphrase, data.data(),
                                          data.size(), result);
  }

  // Stands in for the agent around the key: it gives the yes or no set in allow, keeps a list of
  // the questions and log lines, and holds the settings the policy checks read.
  RecordingServices services;
  StoredPair rsa, dsa;
};

TEST_F(KeyOps, OperationNamesAgainstKeyKinds) {
  const std::vector<unsigned char> message = Bytes("session id and user-auth request");
  // The rows show three rules: pkcs1 rules out a DSA key, nist rules out an RSA key, and naming
  // two hashes is refused for both. Without a hash name SHA-1 is used.
  struct Case {
    const char* op;
    bool rsa_ok, dsa_ok;
    // Unknown names such as "signature" or "Sign" are refused without a question, while a bad
    // option or the wrong kind of key is refused only after the user was asked.
    bool asks;         // the confirmation comes before the outcome
    bool digest_data;  // RSA gets the digest of the message, not the message
    const char* md;
  } cases[] = {
      {"hash-and-sign", true, true, true, false, "SHA1"},
      {"hash-and-sign[pkcs1,sha1]", true, false, true, false, "SHA1"},
      {"hash-and-sign[pkcs1,md5]", true, false, true, false, "MD5"},
      {"hash-and-sign[sha1,md5]", false, false, true, false, "SHA1"},
      {"hash-and-sign[pkcs1,sha256]", true, false, true, false, "SHA256"},
      {"hash-and-sign[pkcs1,sha512]", true, false, true, false, "SHA512"},
      {"hash-and-sign[sha512]", true, false, true, false, "SHA512"},  // DSA is SHA-1 only
      {"hash-and-sign[pkcs1,sha1,sha256]", false, false, true, false, "SHA1"},
      {"hash-and-sign[pkcs1,sha256,sha512]", false, false, true, false, "SHA1"},
      {"hash-and-sign[pkcs1,md5,sha512]", false, false, true, false, "SHA1"},
      {"hash-and-sign[nist]", false, true, true, false, "SHA1"},
      {"hash-and-sign[nist,sha1]", false, true, true, false, "SHA1"},
      {"sign", true, true, true, true, "SHA1"},
      {"sign[pkcs1]", true, false, true, true, "SHA1"},
      {"sign[pkcs1,md5]", true, false, true, true, "MD5"},
      {"sign[pkcs1,sha256]", true, false, true, true, "SHA256"},
      {"sign[pkcs1,sha512]", true, false, true, true, "SHA512"},
      {"sign[nist]", false, true, true, true, "SHA1"},
      {"sign[", true, true, true, true, "SHA1"},
      {"sign[md5,sha1]", false, false, true, true, "SHA1"},
      {"sign[pkcs1", true, false, true, true, "SHA1"},  // no closing bracket needed
      {"signature", false, false, false, true, "SHA1"},
      {"sign ", false, false, false, true, "SHA1"},
      {"Sign", false, false, false, true, "SHA1"},
      {"hash-and-signs", false, false, false, false, "SHA1"},
      {"encrypt", false, false, false, false, "SHA1"},
      {"", false, false, false, false, "SHA1"},
  };
  for (const Case& c : cases) {
    for (StoredPair* pair : {&rsa, &dsa}) {
      bool is_rsa = pair == &rsa;
      SCOPED_TRACE(std::string(c.op) + (is_rsa ? " / RSA" : " / DSA"));
      // Cleared for every key and name, so the size checked below is the number of questions for
      // this one call.
      services.confirmations.clear();
      std::vector<unsigned char> data = message;
      // For the "sign" names an RSA key is handed the finished digest, 20 bytes for SHA-1, while a
      // DSA key gets the message itself. In both cases the signature has to verify against the
      // whole message.
      if (is_rsa && c.digest_data) data = Digest(c.md, message);
      // Two leftover bytes go in, so the check for an empty result proves that a refusal clears
      // the caller's buffer and does not merely leave it alone.
      std::vector<unsigned char> result = {9, 9};
      bool ok = Perform(*pair, c.op, data, &result);
      bool expected = is_rsa ? c.rsa_ok : c.dsa_ok;
      EXPECT_EQ(ok, expected);
      EXPECT_EQ(services.confirmations.size(), c.asks ? 1u : 0u);
      if (c.asks) {
        // The question carries the operation exactly as the client wrote it, options and missing
        // bracket included.
        EXPECT_EQ(services.confirmations[0],
                  std::string(is_rsa ? "rsa" : "dsa") + "|" + c.op + "|local client");
      }
      if (!ok) {
        EXPECT_TRUE(result.empty());
        continue;
      }
      // An RSA signature is as long as the modulus, 128 bytes for this 1024-bit key. A DSA
      // signature is the bare pair of two 20-byte numbers without DER, so always 40.
      EXPECT_EQ(result.size(), is_rsa ? 128u : 40u);
      // DSA is checked against SHA-1 whatever the row's md says, because that column describes the
      // RSA case.
      EXPECT_TRUE(OpenSslVerifies(pair->handle, is_rsa ? c.md : "SHA1", message, result));
    }
  }
  EXPECT_TRUE(services.logs.empty());  // refusals of names and options log nothing
}

TEST_F(KeyOps, DecryptNeedsAnRsaKeyAndIgnoresOptions) {
  std::vector<unsigned char> secret = Bytes("a secret of some length");
  std::vector<unsigned char> cipher = Encrypt(rsa.handle, secret);
  ASSERT_FALSE(cipher.empty());
  // "nist" would refuse an RSA key when signing, but here the options make no difference: all
  // three names give back the same plaintext.
  for (const char* op : {"decrypt", "decrypt[oaep]", "decrypt[pkcs1,nist]"}) {
    std::vector<unsigned char> plain;
    ASSERT_TRUE(Perform(rsa, op, cipher, &plain)) << op;
    EXPECT_EQ(plain, secret);
  }
  services.confirmations.clear();
  std::vector<unsigned char> out;
  EXPECT_FALSE(Perform(dsa, "decrypt", cipher, &out));
  EXPECT_EQ(services.confirmations.size(), 1u);  // refused after the question
  EXPECT_TRUE(out.empty());
  // One flipped bit turns the whole decrypted block into something unrelated, so the expected
  // outcome is a failure and not a plaintext with one wrong byte.
  cipher[5] ^= 1;
  EXPECT_FALSE(Perform(rsa, "decrypt", cipher, &out));
  EXPECT_TRUE(out.empty());
}

TEST_F(KeyOps, ADeniedOrUnopenableKeyGivesNothing) {
  std::vector<unsigned char> data = Bytes("data");
  std::vector<unsigned char> out;
  // Plays the user answering no. The key and the data are otherwise good, so the refusal can only
  // come from that answer.
  services.allow = false;
  EXPECT_FALSE(Perform(rsa, "hash-and-sign", data, &out));
  EXPECT_EQ(services.confirmations.size(), 1u);
  EXPECT_TRUE(out.empty());
  services.allow = true;
  services.confirmations.clear();
  // A wrong agent passphrase fails before any question or log line.
  EXPECT_FALSE(Perform(rsa, "hash-and-sign", data, &out, "wrong"));
  EXPECT_TRUE(services.confirmations.empty());
  EXPECT_TRUE(services.logs.empty());
  // A private half without its key is refused.
  CAgentPrivateKey orphan(nullptr);
  // The blob is a valid one and the right passphrase is used below, so the missing key is the only
  // reason left for the refusal.
  orphan.SetBlob(rsa.priv->GetBlob().data(), rsa.priv->GetBlob().size());
  EXPECT_FALSE(orphan.PerformPrivateKeyOp(services, "sign[", "local client", kPassphrase,
                                          data.data(), data.size(), &out));
}

// SSH1 challenge response: 16-byte session id followed by the challenge
// encrypted with the key; the answer is MD5(32-byte challenge || session id).
class Ssh1Challenge : public KeyOps {
 protected:
  // Exactly 16 bytes, the fixed length that separates the session id from the encrypted part in a
  // request.
  std::vector<unsigned char> SessionId() { return Bytes("0123456789abcdef"); }

  // Puts the session id in clear in front of the cipher text. The plaintext may have any length
  // the key can encrypt, which lets the tests send shortened and overlong challenges.
  std::vector<unsigned char> Request(const std::vector<unsigned char>& encrypted_part) {
    std::vector<unsigned char> data = SessionId();
    std::vector<unsigned char> cipher = Encrypt(rsa.handle, encrypted_part);
    data.insert(data.end(), cipher.begin(), cipher.end());
    return data;
  }

  // Works out the answer independently. The order matters: 32 challenge bytes first, then the 16
  // of the session id, so MD5 runs over 48 bytes.
  std::vector<unsigned char> Expected(const std::vector<unsigned char>& challenge32) {
    std::vector<unsigned char> in = challenge32;
    std::vector<unsigned char> sid = SessionId();
    in.insert(in.end(), sid.begin(), sid.end());
    return Md5(in);
  }
};

TEST_F(Ssh1Challenge, TheAnswerIsTheMd5OfChallengeAndSessionId) {
  std::vector<unsigned char> challenge(32);
  // Values 0x80 to 0x9f: the first byte is not zero, so all 32 bytes come out of the decryption
  // and no padding is involved.
  for (int i = 0; i < 32; ++i) challenge[i] = static_cast<unsigned char>(0x80 + i);
  std::vector<unsigned char> out;
  ASSERT_TRUE(Perform(rsa, "ssh1-challenge-response", Request(challenge), &out));
  EXPECT_EQ(out, Expected(challenge));
  EXPECT_EQ(services.confirmations.size(), 1u);
}

TEST_F(Ssh1Challenge, AChallengeWithALeadingZeroIsPaddedBackTo32Bytes) {
  // The server sends the challenge as a number: a first byte of zero is
  // not part of what it encrypts, so 31 bytes come out of the decryption.
  std::vector<unsigned char> challenge(32);
  for (int i = 0; i < 32; ++i) challenge[i] = static_cast<unsigned char>(i);  // first byte 0
  std::vector<unsigned char> sent(challenge.begin() + 1, challenge.end());
  std::vector<unsigned char> out;
  ASSERT_TRUE(Perform(rsa, "ssh1-challenge-response", Request(sent), &out));
  // The 31 decrypted bytes need one zero put back in front. Hashing them as they are, or padding
  // at the end, would give a different MD5 from the one expected here.
  EXPECT_EQ(out, Expected(challenge));
  // Two leading zeros likewise.
  challenge[1] = 0;
  // Now 30 bytes are sent, so two zeros have to be restored: the padding depends on the length and
  // is not a fixed single byte.
  sent.assign(challenge.begin() + 2, challenge.end());
  ASSERT_TRUE(Perform(rsa, "ssh1-challenge-response", Request(sent), &out));
  EXPECT_EQ(out, Expected(challenge));
}

TEST_F(Ssh1Challenge, ALongerPlaintextIsHashedByItsFirst32Bytes) {
  std::vector<unsigned char> plain(40);
  // The bytes run from 200 down to 161 and are all different, so hashing the last 32 in place of
  // the first 32, which are 200 to 169, would show.
  for (int i = 0; i < 40; ++i) plain[i] = static_cast<unsigned char>(200 - i);
  std::vector<unsigned char> out;
  ASSERT_TRUE(Perform(rsa, "ssh1-challenge-response", Request(plain), &out));
  EXPECT_EQ(out, Expected(std::vector<unsigned char>(plain.begin(), plain.begin() + 32)));
}

TEST_F(Ssh1Challenge, ShortDataFailsSilentlyAndTheFirstPolicyRefusalIsLogged) {
  std::vector<unsigned char> out;
  // These lie on either side of the limit: 20 bytes leave 4 after the session id and are refused
  // before any question, 21 leave 5 and are let through to the user.
  std::vector<unsigned char> twenty(20, 1), twenty_one(21, 1);
  EXPECT_FALSE(Perform(rsa, "ssh1-challenge-response", twenty, &out));
  EXPECT_TRUE(services.logs.empty());
  EXPECT_TRUE(services.confirmations.empty());
  // 21 bytes: 5 bytes after the session id go to the decryption (and fail).
  EXPECT_FALSE(Perform(rsa, "ssh1-challenge-response", twenty_one, &out));
  EXPECT_EQ(services.confirmations.size(), 1u);
  EXPECT_TRUE(services.logs.empty());

  std::vector<unsigned char> request = Request(std::vector<unsigned char>(32, 7));
  // The checks run in a fixed order: the setting, then FIPS mode, then the key's own permission.
  // The first row breaks all three and still logs only the setting; the second shows that the
  // setting refuses even a key that has permission.
  struct Case {
    bool allow_ssh1, fips;
    int permission;
    std::string log;  // "" : the operation goes ahead
  } cases[] = {
      {false, true, 0, "8: ignoring SSH1 authentication attempt (configuration setting)"},
      {false, false, 1, "8: ignoring SSH1 authentication attempt (configuration setting)"},
      {true, true, 0, "8: SSH1 operations are impossible in FIPS-restricted mode."},
      {true, false, 0, "8: attempted SSH1 operation on a key that does not allow it"},
      {true, false, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    services.logs.clear();
    services.confirmations.clear();
    services.Settings().SetBool(kSetAllowSSH1Access, c.allow_ssh1);
    services.Settings().SetBool(kSetFipsMode, c.fips);
    // All three conditions are set again for each row, so no row depends on what the one before
    // left behind.
    rsa.key.SetSsh1Permission(c.permission);
    bool ok = Perform(rsa, "ssh1-challenge-response", request, &out);
    EXPECT_EQ(ok, c.log.empty());
    if (c.log.empty()) {
      EXPECT_TRUE(services.logs.empty());
      EXPECT_EQ(services.confirmations.size(), 1u);
    } else {
      ASSERT_EQ(services.logs.size(), 1u);
      EXPECT_EQ(services.logs[0], c.log);
      // A policy refusal comes before the question, so the user is not asked about an operation
      // that could not go ahead anyway.
      EXPECT_TRUE(services.confirmations.empty());
      EXPECT_TRUE(out.empty());
    }
  }
  // A DSA key cannot answer, after the question.
  services.confirmations.clear();
  // The last row of the table left SSH1 allowed and FIPS mode off. This check needs that, since
  // otherwise the policy would refuse before the question and the count below would be 0.
  EXPECT_FALSE(Perform(dsa, "ssh1-challenge-response", request, &out));
  EXPECT_EQ(services.confirmations.size(), 1u);
  // The name is compared whole.
  EXPECT_FALSE(Perform(rsa, "ssh1-challenge-response[x]", request, &out));
}

}  // namespace
