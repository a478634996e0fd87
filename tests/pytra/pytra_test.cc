// The crypto module's calls: round trips of keys and blobs, the buffer-size
// protocol, the checked blocks, the signing and decryption modes, a
// generation stopped by its callback and the passphrase verifier.
#include "pytra/pytra.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "pytra/pytra_testing.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpk.h"
#include "qsh32/crypto/sshpkblob.h"
#include "tests/pytra/pytra_test_util.h"
#include "tests/qsh32/util/util_test_support.h"

using namespace pytratest;
using utiltest::FromHex;
using utiltest::ToHex;

namespace {

const int kInvalid = PYTRA_ERROR_BASE + 10;     // invalid argument
const int kUnsupported = PYTRA_ERROR_BASE + 1;  // unsupported
// Expected for input that does not parse: bad Base64, key blobs that are none, and verifier
// records with a wrong length, magic, KDF id or round count.
const int kCorrupt = PYTRA_ERROR_BASE + 2;
// Also the answer when an encrypted blob is imported with no passphrase at all, not just with a
// wrong one.
const int kWrongPassphrase = PYTRA_ERROR_BASE + 3;
const int kAborted = PYTRA_ERROR_BASE + 11;

// Copies the characters without the terminating NUL, so sizes taken from the result match the
// text.
std::vector<unsigned char> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Hands the status back through rc instead of asserting, since many callers expect a failure. A
// null passphrase is passed on as "none given", with the flag 0, and differs from an empty string,
// which goes in with the flag 1 and length 0.
PrivateKey Import(const std::vector<unsigned char>& blob, const std::string* passphrase, int* rc) {
  PytraPrivateKey key = nullptr;
  *rc = passphrase ? pytra_PrivateKeyImport(
                         &key, reinterpret_cast<const unsigned char*>(passphrase->data()),
                         passphrase->size(), 1, blob.data(), blob.size(), 0)
                   : pytra_PrivateKeyImport(&key, nullptr, 0, 0, blob.data(), blob.size(), 0);
  return PrivateKey(key);
}

// Drops the status; a failed import shows as a null key, which the caller has to check.
PublicKey ImportPublic(const std::vector<unsigned char>& blob) {
  PytraPublicKey key = nullptr;
  pytra_PublicKeyImport(&key, blob.data(), blob.size(), 0);
  return PublicKey(key);
}

// Takes the public half through its exported blob into the SSH library, so signatures can be
// checked by code other than the call that made them. The caller releases the result with
// ssh_public_key_free.
SshPublicKey LibraryPublic(PytraPrivateKey key) {
  std::vector<unsigned char> blob = PublicBlob(key);
  return ssh_decode_pubkeyblob(blob.data(), blob.size());
}

TEST(PytraModule, ReportsVersionStatusAndAMode) {
  // The start values differ from the expected ones, so a call that left its outputs alone would
  // not pass.
  unsigned int major = 9, minor = 9, build = 0, caps = 0;
  EXPECT_EQ(pytra_GetModuleVersion(&major, &minor, &build, &caps), 0);
  EXPECT_EQ(major, 1u);
  EXPECT_EQ(minor, 0u);
  EXPECT_EQ(build, 34u);
  unsigned int always = PYTRA_CAP_INTERNATIONAL | PYTRA_CAP_SELFTEST | PYTRA_CAP_BIGNUM |
                        PYTRA_CAP_DL | PYTRA_CAP_RSA;
  // Tests only the bits that must be there; others, such as the FIPS one handled below, may or may
  // not be set.
  EXPECT_EQ(caps & always, always);
  EXPECT_EQ(pytra_GetModuleStatus(), PYTRA_STATUS_READY);

  // Mode 1 only where the FIPS capability is there; the mode stays 0 otherwise.
  int rc = pytra_SetModuleMode(PYTRA_MODE_FIPS, 0);
  if (caps & PYTRA_CAP_FIPS140) {
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(pytra_GetModuleMode(0), PYTRA_MODE_FIPS);
  } else {
    EXPECT_EQ(rc, kUnsupported);
    EXPECT_EQ(pytra_GetModuleMode(0), PYTRA_MODE_NON_FIPS);
  }
  // An unknown mode and a nonzero second argument are both invalid, even where the mode itself is
  // fine.
  EXPECT_EQ(pytra_SetModuleMode(2, 0), kInvalid);
  EXPECT_EQ(pytra_SetModuleMode(PYTRA_MODE_NON_FIPS, 1), kInvalid);
  // The mode takes no handle and holds for the module as a whole, so the test puts it back to 0
  // for whatever runs next in this process.
  EXPECT_EQ(pytra_SetModuleMode(PYTRA_MODE_NON_FIPS, 0), 0);
  EXPECT_EQ(pytra_GetModuleMode(0), PYTRA_MODE_NON_FIPS);
}

TEST(PytraBase64, EncodesInLinesOfTheWidthAndDecodesBack) {
  struct Case {
    std::string data;
    // The longest line in characters, with 0 for no breaks at all. Breaks stand between lines
    // only, so the text does not end in one.
    unsigned int width;
    std::string text;
  } cases[] = {
      {"", 60, ""},
      {"a", 60, "YQ=="},
      {"abc", 0, "YWJj"},
      {"abcdefghi", 4, "YWJj\nZGVm\nZ2hp"},
      {"abcdefghij", 4, "YWJj\nZGVm\nZ2hp\nag=="},
      {std::string(45, 'x'), 60,
       std::string("eHh4", 4) +
           [] {
             // 45 bytes make 15 groups of four characters, one written above and 14 here, which is
             // exactly one line of 60 and so has no break.
             std::string s;
             for (int i = 0; i < 14; ++i) s += "eHh4";
             return s;
           }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned int len = 0;
    // The length depends only on the data size and the width, so it can be asked for before any
    // encoding. The next line ties it to the real text.
    ASSERT_EQ(pytra_GetBase64Length(c.data.size(), c.width, &len, 0), 0);
    EXPECT_EQ(len, c.text.size() + 1);  // the final NUL counts
    std::vector<unsigned char> text;
    ASSERT_EQ(Fill(
                  [&](unsigned char* b, unsigned int* n) {
                    return pytra_EncodeBase64(reinterpret_cast<const unsigned char*>(c.data.data()),
                                              c.data.size(), c.width, reinterpret_cast<char*>(b), n,
                                              0);
                  },
                  &text),
              0);
    // Encoding reports its length with the NUL, unlike decoding, so the comparison below leaves
    // out the last element.
    ASSERT_EQ(text.size(), c.text.size() + 1);
    EXPECT_EQ(std::string(text.begin(), text.end() - 1), c.text);
    EXPECT_EQ(text.back(), 0);
    std::vector<unsigned char> data;
    int rc = Fill(
        [&](unsigned char* b, unsigned int* n) {
          return pytra_DecodeBase64(c.text.data(), c.text.size(), b, n);
        },
        &data);
    if (c.data.empty()) {
      // Nothing to hand out: the size query already succeeds.
      EXPECT_EQ(rc, 0);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(std::string(data.begin(), data.end()), c.data);
    }
  }
  // A NUL is no Base64 character.
  std::vector<unsigned char> out(4);
  unsigned int out_len = out.size();
  // The length 5 takes in the literal's own terminating NUL. The four characters before it are
  // valid, so the refusal comes from that byte alone.
  EXPECT_EQ(pytra_DecodeBase64("YWJj", 5, out.data(), &out_len), PYTRA_ERROR_BASE + 2);
  // A 60-character line: 45 bytes give exactly one line, 46 two.
  unsigned int len = 0;
  // 45 bytes give 60 characters and the NUL, 61 in all. One byte more adds a line break and a
  // padded group of four: 60 + 1 + 4 + 1 = 66.
  pytra_GetBase64Length(45, 60, &len, 0);
  EXPECT_EQ(len, 61u);
  pytra_GetBase64Length(46, 60, &len, 0);
  EXPECT_EQ(len, 60u + 1 + 4 + 1);
}

TEST(PytraBase64, DecodingSkipsLineEndsAndRefusesOtherCharacters) {
  std::vector<unsigned char> out(16);
  unsigned int len = out.size();
  ASSERT_EQ(pytra_DecodeBase64("YW\r\nJj\n", 7, out.data(), &len), 0);
  EXPECT_EQ(std::string(out.begin(), out.begin() + len), "abc");
  // The length is room on the way in and the count on the way out, so it has to be set again
  // before each call.
  len = out.size();
  EXPECT_EQ(pytra_DecodeBase64("YW*j", 4, out.data(), &len), kCorrupt);
  len = out.size();
  // Three characters do not fill a group of four, and missing padding is not made up for.
  EXPECT_EQ(pytra_DecodeBase64("YWJ", 3, out.data(), &len), kCorrupt);
}

// Puts each call that fills a buffer through the same steps: ask for the size with a null buffer,
// try one byte too few, then try the exact size.
TEST(PytraBuffers, EveryFillingCallAnswersTheSizeAndRefusesAShortBuffer) {
  PytraPrivateKey rsa = SharedRsaKey();
  ASSERT_NE(rsa, nullptr);
  PytraPublicKey pub_raw = nullptr;
  ASSERT_EQ(pytra_PrivateKeyDerivePublic(&pub_raw, rsa, 0), 0);
  PublicKey pub(pub_raw);
  std::vector<unsigned char> data = Bytes("data to sign");
  PytraRsaSignParams sign = RsaSignParams(true, false);
  const std::string secret = "secret";
  PytraExportParams exp = ExportParams(secret);
  // Each row fixes the other arguments of its call and leaves only the buffer and the length open,
  // so one loop can drive calls with quite different signatures.
  struct Row {
    const char* name;
    std::function<int(unsigned char*, unsigned int*)> call;
  } rows[] = {
      {"encode",
       [&](unsigned char* b, unsigned int* n) {
         return pytra_EncodeBase64(data.data(), data.size(), 60, reinterpret_cast<char*>(b), n, 0);
       }},
      {"decode",
       [&](unsigned char* b, unsigned int* n) { return pytra_DecodeBase64("ZGF0YQ==", 8, b, n); }},
      {"private export",
       [&](unsigned char* b, unsigned int* n) {
         return pytra_PrivateKeyExport(rsa, PYTRA_FORMAT_PRIVATE_BLOB, 0, &exp, 0, b, n, 0);
       }},
      {"plain export",
       [&](unsigned char* b, unsigned int* n) {
         return pytra_PrivateKeyExport(rsa, PYTRA_FORMAT_PRIVATE_BLOB, 0, nullptr, 1, b, n, 0);
       }},
      {"public export",
       [&](unsigned char* b, unsigned int* n) {
         return pytra_PublicKeyExport(pub.get(), PYTRA_FORMAT_PUBLIC_BLOB, 0, b, n, 0);
       }},
      {"sign",
       [&](unsigned char* b, unsigned int* n) {
         return pytra_PrivateKeySign(rsa, PYTRA_SIGN_RSA, &sign, data.data(), data.size(), b, n, 0);
       }},
      {"verifier",
       [&](unsigned char* b, unsigned int* n) {
         return pytra_PassphraseVerifierMake(data.data(), data.size(), b, n, 0);
       }},
  };
  // The verifier row may derive a hash on more than one of its calls, and the real count of 600000
  // rounds would make that slow. The 0 at the end of the test restores the real count.
  pytra_SetVerifierRoundsForTesting(1000);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    unsigned int needed = 0;
    ASSERT_EQ(row.call(nullptr, &needed), PYTRA_ERROR_BUFFER_TOO_SMALL);
    // More than one byte is needed so that needed - 1 is still a real, non-empty buffer.
    ASSERT_GT(needed, 1u);
    std::vector<unsigned char> buf(needed);
    unsigned int short_len = needed - 1;
    EXPECT_EQ(row.call(buf.data(), &short_len), PYTRA_ERROR_BUFFER_TOO_SMALL);
    // The refused call replaces the short length with the needed one, so a caller can grow its
    // buffer and try again without a separate query.
    EXPECT_EQ(short_len, needed);
    unsigned int len = needed;
    EXPECT_EQ(row.call(buf.data(), &len), 0);
    // Not an equality, because the size answered may be an upper bound. Decryption, for one, asks
    // for 128 bytes and then reports a shorter plaintext.
    EXPECT_LE(len, needed);
  }
  pytra_SetVerifierRoundsForTesting(0);
}

TEST(PytraBlocks, AWrongSizeTagOrReservedWordIsRefused) {
  PytraPrivateKey rsa = SharedRsaKey();
  ASSERT_NE(rsa, nullptr);
  // Serves as the control: the untouched block is accepted, so the refusals below come from the
  // single field or argument changed in each.
  PytraKeyInfo good = InfoBlock();
  ASSERT_EQ(pytra_PrivateKeyGetData(rsa, PYTRA_INFO_KEY, &good, 0), 0);
  EXPECT_EQ(good.kind, PYTRA_KEY_KIND_RSA);
  EXPECT_STREQ(good.algorithm, "RSA");
  EXPECT_EQ(good.bits, 1024u);

  PytraKeyInfo bad_size = InfoBlock();
  bad_size.size = 40;
  EXPECT_EQ(pytra_PrivateKeyGetData(rsa, PYTRA_INFO_KEY, &bad_size, 0), kInvalid);
  PytraKeyInfo bad_tag = InfoBlock();
  bad_tag.tag = PYTRA_RSA_SIGN_TAG;
  EXPECT_EQ(pytra_PrivateKeyGetData(rsa, PYTRA_INFO_KEY, &bad_tag, 0), kInvalid);
  // The block is still good here; the unknown kind of information, and then the nonzero last
  // argument, are what is refused.
  EXPECT_EQ(pytra_PrivateKeyGetData(rsa, 2, &good, 0), kInvalid);
  EXPECT_EQ(pytra_PrivateKeyGetData(rsa, PYTRA_INFO_KEY, &good, 1), kInvalid);

  std::vector<unsigned char> data = Bytes("x");
  unsigned char sig[256];
  unsigned int len = sizeof sig;
  PytraRsaSignParams p = RsaSignParams(true, false);
  p.tag = PYTRA_KEY_INFO_TAG;
  EXPECT_EQ(pytra_PrivateKeySign(rsa, PYTRA_SIGN_RSA, &p, data.data(), 1, sig, &len, 0), kInvalid);
  p = RsaSignParams(true, false);
  p.size = 40;
  EXPECT_EQ(pytra_PrivateKeySign(rsa, PYTRA_SIGN_RSA, &p, data.data(), 1, sig, &len, 0), kInvalid);
  // RSA signing cannot do without its block, which names the hash. DSA signing, tested further
  // down, takes null here.
  EXPECT_EQ(pytra_PrivateKeySign(rsa, PYTRA_SIGN_RSA, nullptr, data.data(), 1, sig, &len, 0),
            kInvalid);

  // Export blocks name the one scheme the module writes.
  const std::string pw = "pw";
  PytraExportParams e = ExportParams(pw);
  // A well-formed block with another round count is unsupported, not invalid: the module reads it
  // but writes only with the count in force.
  e.iterations = 2048;
  len = sizeof sig;
  EXPECT_EQ(pytra_PrivateKeyExport(rsa, PYTRA_FORMAT_PRIVATE_BLOB, 0, &e, 0, sig, &len, 0),
            kUnsupported);
  e = ExportParams(pw);
  // Contradicts itself: the block asks for encryption while the flag 1 asks for a plain blob. A
  // plain export passes null with the 1, an encrypted one the block with 0.
  EXPECT_EQ(pytra_PrivateKeyExport(rsa, PYTRA_FORMAT_PRIVATE_BLOB, 0, &e, 1, sig, &len, 0),
            kInvalid);
  EXPECT_EQ(pytra_PrivateKeyExport(rsa, 3, 0, &e, 0, sig, &len, 0), kUnsupported);

  // The caller has to set size before the init call, which checks it; the zeroed block is refused
  // for that reason, and the init then fills in the tag.
  PytraRsaKeyParams rsa_block = {};
  EXPECT_EQ(pytra_RSAKeyStructInit(PYTRA_BLOCK_RSA_KEY, &rsa_block), kInvalid);  // no size
  rsa_block.size = sizeof rsa_block;
  EXPECT_EQ(pytra_RSAKeyStructInit(PYTRA_BLOCK_DSS_KEY, &rsa_block), kInvalid);
  ASSERT_EQ(pytra_RSAKeyStructInit(PYTRA_BLOCK_RSA_KEY, &rsa_block), 0);
  EXPECT_EQ(rsa_block.tag, PYTRA_RSA_KEY_TAG);
  PytraPrivateKey none = nullptr;
  // The block is valid in itself but does not belong to the algorithm asked for.
  EXPECT_EQ(pytra_PrivateKeyGenerate(&none, PYTRA_ALGORITHM_DSA, PYTRA_BLOCK_RSA_KEY, &rsa_block, 0,
                                     nullptr, nullptr),
            kInvalid);
  // Wiping clears the size and the tag along with the parameters, so the block no longer passes
  // the checks and the generation after it is refused until the block is set up again.
  EXPECT_EQ(pytra_RSAKeyStructZeroize(PYTRA_BLOCK_RSA_KEY, &rsa_block), 0);
  EXPECT_EQ(rsa_block.size, 0u);
  EXPECT_EQ(rsa_block.tag, 0u);
  EXPECT_EQ(rsa_block.bits, 0u);
  EXPECT_EQ(pytra_PrivateKeyGenerate(&none, PYTRA_ALGORITHM_RSA, PYTRA_BLOCK_RSA_KEY, &rsa_block, 0,
                                     nullptr, nullptr),
            kInvalid);
  EXPECT_EQ(none, nullptr);
}

// Export and import are compared through the public blob, which tells whether the same key came
// back without comparing private parts. Both kinds of key go through the same steps.
TEST(PytraKeys, PrivateBlobsRoundTripUnderTheirPassphrase) {
  for (PytraPrivateKey key : {SharedRsaKey(), SharedDsaKey()}) {
    ASSERT_NE(key, nullptr);
    std::vector<unsigned char> pub = PublicBlob(key);
    for (std::string passphrase : {"", "correct horse"}) {
      SCOPED_TRACE(passphrase);
      // PrivateBlob with an empty passphrase gives a plain blob, with any other an encrypted one.
      // The expected codes below depend on that.
      std::vector<unsigned char> blob = PrivateBlob(key, passphrase);
      ASSERT_FALSE(blob.empty());
      int rc = -1;
      PrivateKey back = Import(blob, &passphrase, &rc);
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(PublicBlob(back.get()), pub);
      // A plain blob imports without a passphrase and under any.
      std::string wrong = "wrong";
      // Only the status matters here; the returned key is dropped at once.
      Import(blob, &wrong, &rc);
      EXPECT_EQ(rc, passphrase.empty() ? 0 : kWrongPassphrase);
      Import(blob, nullptr, &rc);
      EXPECT_EQ(rc, passphrase.empty() ? 0 : kWrongPassphrase);
    }
    // Encrypted under the empty passphrase: opens without one.
    const std::string nothing;
    PytraExportParams empty = ExportParams(nothing);
    std::vector<unsigned char> blob;
    // Makes the export call itself, because PrivateBlob would turn the empty passphrase into a
    // plain export. The block with an empty secret and the flag 0 asks for real encryption.
    ASSERT_EQ(Fill(
                  [&](unsigned char* b, unsigned int* n) {
                    return pytra_PrivateKeyExport(key, PYTRA_FORMAT_PRIVATE_BLOB, 0, &empty, 0, b,
                                                  n, 0);
                  },
                  &blob),
              0);
    EXPECT_NE(blob, PrivateBlob(key, ""));  // encrypted, not plain
    int rc = -1;
    PrivateKey back = Import(blob, nullptr, &rc);
    EXPECT_EQ(rc, 0);
  }
  int rc = -1;
  Import(Bytes("not a key at all"), nullptr, &rc);
  EXPECT_EQ(rc, kCorrupt);
}

// The PBKDF2 round count an encrypted private blob names.
long Pbkdf2Rounds(const std::vector<unsigned char>& blob) {
  // The d2i functions move the pointer they are given past what they read, so a local copy is
  // passed.
  const unsigned char* p = blob.data();
  // An encrypted private key is an algorithm identifier followed by the encrypted bytes. The
  // identifier is not encrypted, so the count can be read without the passphrase.
  X509_SIG* sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(blob.size()));
  if (!sig) return -1;
  const X509_ALGOR* alg = nullptr;
  // The get0 call lends a pointer into sig. It must not be freed on its own and is gone once sig
  // is.
  X509_SIG_get0(sig, &alg, nullptr);
  long rounds = -1;
  // The parameters are nested: the algorithm's hold the PBES2 structure, whose key derivation part
  // holds the PBKDF2 structure with the count. If a step fails to unpack, the result stays -1.
  PBE2PARAM* pbe2 = static_cast<PBE2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter));
  if (pbe2 && pbe2->keyfunc->parameter) {
    PBKDF2PARAM* kdf = static_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter));
    if (kdf) rounds = ASN1_INTEGER_get(kdf->iter);
    PBKDF2PARAM_free(kdf);
  }
  // Unlike alg, the unpacked structures are copies of their own and need freeing. The free
  // functions accept null, so a failed unpack needs no separate path.
  PBE2PARAM_free(pbe2);
  X509_SIG_free(sig);
  return rounds;
}

// Tests that store many keys write them with fewer rounds; what they
// write opens at the real count too, and blocks must name the count in
// force.
TEST(PytraKeys, TheExportRoundsHookSetsTheCountOfNewBlobsOnly) {
  PytraPrivateKey key = SharedRsaKey();
  ASSERT_NE(key, nullptr);
  const std::string pass = "store passphrase";
  struct Case {
    unsigned int hook;
    // A hook of 0 stands for the real count of 10000. It comes again at the end to show that the
    // real count returns after others were set.
    long rounds;
  } cases[] = {{0, 10000}, {1, 1}, {3, 3}, {0, 10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hook);
    pytra_SetExportRoundsForTesting(c.hook);
    PytraExportParams params = ExportParams(pass);
    // The helper fills in the count in force at that moment, so the block has to be made after the
    // hook is set.
    EXPECT_EQ(params.iterations, static_cast<uint32_t>(c.rounds));
    std::vector<unsigned char> blob = PrivateBlob(key, pass);
    EXPECT_EQ(Pbkdf2Rounds(blob), c.rounds);
    // Switches to a different count before the import: to 1 after a hook of 0, and back to the
    // real one after 1 or 3. The import still works because the blob names its own count.
    pytra_SetExportRoundsForTesting(c.hook ? 0 : 1);
    int rc = -1;
    PrivateKey back = Import(blob, &pass, &rc);
    EXPECT_EQ(rc, 0);
    // A block made at the other count is refused.
    unsigned int len = 0;
    // The block still carries the count of the blob made above while another is now in force. The
    // refusal already comes on the size query, before any buffer is involved.
    EXPECT_EQ(pytra_PrivateKeyExport(key, PYTRA_FORMAT_PRIVATE_BLOB, 0, &params, 0, nullptr, &len,
                                     0),
              kUnsupported);
  }
  pytra_SetExportRoundsForTesting(0);
}

TEST(PytraKeys, PublicBlobsAndKeyPairsMatch) {
  PytraPrivateKey rsa = SharedRsaKey(), dsa = SharedDsaKey();
  ASSERT_TRUE(rsa && dsa);
  std::vector<unsigned char> rsa_pub = PublicBlob(rsa), dsa_pub = PublicBlob(dsa);
  PublicKey rsa_key = ImportPublic(rsa_pub), dsa_key = ImportPublic(dsa_pub);
  ASSERT_TRUE(rsa_key && dsa_key);
  PytraKeyInfo info = InfoBlock();
  ASSERT_EQ(pytra_PublicKeyGetData(dsa_key.get(), PYTRA_INFO_KEY, &info, 0), 0);
  EXPECT_EQ(info.kind, PYTRA_KEY_KIND_DSA);
  EXPECT_STREQ(info.algorithm, "DSA");
  EXPECT_EQ(info.bits, 1024u);

  int result = -1;
  ASSERT_EQ(pytra_PKVerifyKeyPair(rsa, rsa_key.get(), &result, 0), 0);
  EXPECT_NE(result, 0);
  // Two keys that do not belong together are an answer and not an error: the call returns 0 and
  // the result says no. An RSA key against a DSA key is handled the same way.
  ASSERT_EQ(pytra_PKVerifyKeyPair(rsa, dsa_key.get(), &result, 0), 0);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(pytra_PKVerifyKeyPair(dsa, dsa_key.get(), &result, 0), 0);
  EXPECT_NE(result, 0);

  // A blob with a byte more, a byte less, or of another kind is no key.
  std::vector<unsigned char> longer = rsa_pub;
  longer.push_back(0);
  std::vector<unsigned char> shorter(rsa_pub.begin(), rsa_pub.end() - 1);
  // A trailing byte is refused just like a missing one, so the blob has to end exactly where the
  // key does. The handle stays null after each refusal.
  for (const auto& bad : {longer, shorter, Bytes("garbage")}) {
    PytraPublicKey k = nullptr;
    EXPECT_EQ(pytra_PublicKeyImport(&k, bad.data(), bad.size(), 0), kCorrupt);
    EXPECT_EQ(k, nullptr);
  }
}

// Signs the same data along two paths, once hashed by the module and once from a digest made
// beforehand, and expects identical bytes from both.
TEST(PytraSign, RsaSignsTheDataOrItsDigestWithTheSameSignature) {
  PytraPrivateKey rsa = SharedRsaKey();
  ASSERT_NE(rsa, nullptr);
  SshPublicKey lib = LibraryPublic(rsa);
  ASSERT_NE(lib, nullptr);
  std::vector<unsigned char> data = Bytes("the data a server sends");
  for (bool md5 : {false, true}) {
    SCOPED_TRACE(md5 ? "md5" : "sha1");
    // 128 bytes is the size of the 1024-bit modulus, which an RSA signature fills whatever the
    // hash.
    std::vector<unsigned char> hashed(128), given(128);
    unsigned int hashed_len = hashed.size(), given_len = given.size();
    // The first flag tells the module to hash the data itself; with false, as in gp below, the
    // input is taken as the digest.
    PytraRsaSignParams hp = RsaSignParams(true, md5);
    ASSERT_EQ(pytra_PrivateKeySign(rsa, PYTRA_SIGN_RSA, &hp, data.data(), data.size(),
                                   hashed.data(), &hashed_len, 0),
              0);
    EXPECT_EQ(hashed_len, 128u);
    // Checks the first signature with the SSH library. The second is compared with the first byte
    // for byte and so needs no check of its own.
    EXPECT_TRUE(ssh_public_key_verify_with_scheme(lib, md5 ? "rsa-pkcs1-md5" : "rsa-pkcs1-sha1",
                                                  hashed.data(), hashed_len, data.data(),
                                                  data.size()));
    // Large enough for SHA-1; MD5 fills the first 16 bytes only, and the signing call is given
    // that shorter length.
    unsigned char digest[20];
    ASSERT_EQ(pytra_HashOfBuffer(md5 ? PYTRA_HASH_MD5 : PYTRA_HASH_SHA1, data.data(), data.size(),
                                 digest, 0),
              0);
    PytraRsaSignParams gp = RsaSignParams(false, md5);
    ASSERT_EQ(pytra_PrivateKeySign(rsa, PYTRA_SIGN_RSA, &gp, digest, md5 ? 16 : 20, given.data(),
                                   &given_len, 0),
              0);
    // PKCS #1 v1.5 is deterministic: the same DigestInfo gives the same bytes.
    EXPECT_EQ(ToHex(given.data(), given_len), ToHex(hashed.data(), hashed_len));
    // A digest of the wrong length is refused.
    given_len = given.size();
    // Swaps the two lengths, 20 for MD5 and 16 for SHA-1, so one case is too long and the other
    // too short for its hash.
    EXPECT_EQ(pytra_PrivateKeySign(rsa, PYTRA_SIGN_RSA, &gp, digest, md5 ? 20 : 16, given.data(),
                                   &given_len, 0),
              kInvalid);
  }
  ssh_public_key_free(lib);
}

// Each hash of the RSA block, checked by OpenSSL with the key's public
// half: the data hashed by the module, or the digest given, signs with
// PKCS #1 v1.5 over that hash and no other.
TEST(PytraSign, RsaSignsWithEachHashOfTheBlockAsOpensslVerifies) {
  PytraPrivateKey rsa = SharedRsaKey();
  ASSERT_NE(rsa, nullptr);
  // The plain blob is in a form OpenSSL reads directly, which gives it the same key for checking
  // without going through the module again.
  std::vector<unsigned char> p8 = PrivateBlob(rsa, "");
  const unsigned char* p = p8.data();
  EVP_PKEY* pkey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(p8.size()));
  ASSERT_NE(pkey, nullptr);
  std::vector<unsigned char> data = Bytes("the exchange hash and the user's request");
  struct Case {
    uint32_t hash;
    const char* digest;
    // Without this counter-check, a verifier that accepted anything, or a module that signed with
    // some fixed hash, could go unnoticed.
    const char* other;  // a digest the signature must not verify under
  } cases[] = {
      {PYTRA_RSA_HASH_SHA1, "SHA1", "SHA256"},
      {PYTRA_RSA_HASH_MD5, "MD5", "SHA1"},
      {PYTRA_RSA_HASH_SHA256, "SHA256", "SHA1"},
      {PYTRA_RSA_HASH_SHA512, "SHA512", "SHA256"},
  };
  // Answers true only when both the setup and the check return 1. OpenSSL uses 0 and negative
  // values for different failures, so testing for nonzero would let some of them pass. The context
  // is freed on both outcomes.
  auto verifies = [&](const char* digest, const std::vector<unsigned char>& sig) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit_ex(ctx, nullptr, digest, nullptr, nullptr, pkey, nullptr) == 1 &&
              EVP_DigestVerify(ctx, sig.data(), sig.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digest);
    std::vector<unsigned char> hashed(128), given(128);
    unsigned int hashed_len = hashed.size(), given_len = given.size();
    PytraRsaSignParams hp = RsaSignParamsWithHash(true, c.hash);
    ASSERT_EQ(pytra_PrivateKeySign(rsa, PYTRA_SIGN_RSA, &hp, data.data(), data.size(),
                                   hashed.data(), &hashed_len, 0),
              0);
    ASSERT_EQ(hashed_len, 128u);
    EXPECT_TRUE(verifies(c.digest, hashed));
    EXPECT_FALSE(verifies(c.other, hashed));

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    // The digest comes from OpenSSL and not from the module, so equal signatures also show that
    // both hashed the data alike.
    ASSERT_EQ(EVP_Digest(data.data(), data.size(), digest, &digest_len,
                         EVP_get_digestbyname(c.digest), nullptr),
              1);
    PytraRsaSignParams gp = RsaSignParamsWithHash(false, c.hash);
    ASSERT_EQ(pytra_PrivateKeySign(rsa, PYTRA_SIGN_RSA, &gp, digest, digest_len, given.data(),
                                   &given_len, 0),
              0);
    EXPECT_EQ(ToHex(given.data(), given_len), ToHex(hashed.data(), hashed_len));
    given_len = given.size();
    // One byte short is enough for a refusal: the length must fit the named hash exactly.
    EXPECT_EQ(pytra_PrivateKeySign(rsa, PYTRA_SIGN_RSA, &gp, digest, digest_len - 1, given.data(),
                                   &given_len, 0),
              kInvalid);
  }
  EVP_PKEY_free(pkey);

  // A hash the block does not know is refused.
  PytraRsaSignParams unknown = RsaSignParamsWithHash(true, PYTRA_RSA_HASH_SHA512 + 1);
  // Has room for a full signature of this key, so the refusal cannot be about the buffer.
  unsigned char sig[128];
  unsigned int len = sizeof sig;
  EXPECT_EQ(
      pytra_PrivateKeySign(rsa, PYTRA_SIGN_RSA, &unknown, data.data(), data.size(), sig, &len, 0),
      kInvalid);
}

TEST(PytraSign, DsaSignsTheSha1OfTheDataAndModesMustFitTheKey) {
  PytraPrivateKey dsa = SharedDsaKey(), rsa = SharedRsaKey();
  ASSERT_TRUE(dsa && rsa);
  SshPublicKey lib = LibraryPublic(dsa);
  std::vector<unsigned char> data = Bytes("challenge");
  unsigned char sig[64];
  // Exactly the size of the signature: two numbers of 20 bytes each for the 160-bit subprime.
  unsigned int len = 40;
  ASSERT_EQ(
      pytra_PrivateKeySign(dsa, PYTRA_SIGN_DSA, nullptr, data.data(), data.size(), sig, &len, 0),
      0);
  EXPECT_EQ(len, 40u);
  EXPECT_TRUE(
      ssh_public_key_verify_with_scheme(lib, "dsa-nist-sha1", sig, len, data.data(), data.size()));
  ssh_public_key_free(lib);

  PytraRsaSignParams p = RsaSignParams(true, false);
  len = sizeof sig;
  // A known mode that does not fit the key is unsupported, while the unknown mode 3 at the end is
  // invalid.
  EXPECT_EQ(pytra_PrivateKeySign(dsa, PYTRA_SIGN_RSA, &p, data.data(), data.size(), sig, &len, 0),
            kUnsupported);
  len = sizeof sig;
  // The buffer of 64 bytes is too small for this key's 128-byte signature, yet the answer is about
  // the mode, so the mode is checked before the size.
  EXPECT_EQ(
      pytra_PrivateKeySign(rsa, PYTRA_SIGN_DSA, nullptr, data.data(), data.size(), sig, &len, 0),
      kUnsupported);
  len = sizeof sig;
  EXPECT_EQ(pytra_PrivateKeySign(rsa, 3, nullptr, data.data(), data.size(), sig, &len, 0),
            kInvalid);
}

// The ciphertext is made by OpenSSL, so the module's decryption is checked against another
// implementation of the same padding.
TEST(PytraDecrypt, RsaPkcs1DecryptsWhatThePublicKeyEncrypted) {
  PytraPrivateKey rsa = SharedRsaKey(), dsa = SharedDsaKey();
  ASSERT_TRUE(rsa && dsa);
  // PKCS #1 v1.5 encryption by OpenSSL with the key's public half.
  std::vector<unsigned char> plain = Bytes("thirty-two bytes of a challenge");
  std::vector<unsigned char> p8 = PrivateBlob(rsa, "");
  const unsigned char* p = p8.data();
  EVP_PKEY* pkey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(p8.size()));
  ASSERT_NE(pkey, nullptr);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  // Deliberately larger than the ciphertext. OpenSSL takes the room through ct_len and returns the
  // real length, to which the vector is then cut.
  std::vector<unsigned char> ct(256);
  size_t ct_len = ct.size();
  ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
  // The padding can be set only after the context was prepared for encryption by the call before.
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
  ASSERT_EQ(EVP_PKEY_encrypt(ctx, ct.data(), &ct_len, plain.data(), plain.size()), 1);
  ct.resize(ct_len);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);

  unsigned int needed = 0;
  // Before decrypting, the module can only name the most it might hand out, the 128 bytes of the
  // modulus. The real length comes with the second call.
  ASSERT_EQ(pytra_PrivateKeyDecrypt(rsa, PYTRA_DECRYPT_RSA_PKCS1, 0, ct.data(), ct.size(), nullptr,
                                    &needed, 0),
            PYTRA_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(needed, 128u);
  std::vector<unsigned char> out(needed);
  unsigned int len = needed;
  ASSERT_EQ(pytra_PrivateKeyDecrypt(rsa, PYTRA_DECRYPT_RSA_PKCS1, 0, ct.data(), ct.size(),
                                    out.data(), &len, 0),
            0);
  EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + len), plain);

  // Damaged ciphertext does not decrypt; DSA keys do not decrypt at all.
  ct[ct.size() / 2] ^= 0x40;
  // The successful call has reduced len to the plaintext length, so the full room is given again.
  len = needed;
  EXPECT_NE(pytra_PrivateKeyDecrypt(rsa, PYTRA_DECRYPT_RSA_PKCS1, 0, ct.data(), ct.size(),
                                    out.data(), &len, 0),
            0);
  len = needed;
  EXPECT_EQ(pytra_PrivateKeyDecrypt(dsa, PYTRA_DECRYPT_RSA_PKCS1, 0, ct.data(), ct.size(),
                                    out.data(), &len, 0),
            kUnsupported);
}

// Each digest of "abc" is made twice, by the single call and by a hash object fed "a" and then
// "bc", since the split of the input must not matter.
TEST(PytraHash, KnownDigestsWholeAndInPieces) {
  struct Case {
    int algorithm;
    std::string digest;
  } cases[] = {
      {PYTRA_HASH_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {PYTRA_HASH_MD5, "900150983cd24fb0d6963f7d28e17f72"},
  };
  for (const Case& c : cases) {
    unsigned char digest[20];
    // Two hex digits stand for one byte: 40 digits give 20 bytes for SHA-1, 32 give 16 for MD5.
    size_t n = c.digest.size() / 2;
    ASSERT_EQ(pytra_HashOfBuffer(c.algorithm, reinterpret_cast<const unsigned char*>("abc"), 3,
                                 digest, 0),
              0);
    EXPECT_EQ(ToHex(digest, n), c.digest);
    PytraHash h = nullptr;
    ASSERT_EQ(pytra_HashAlloc(&h, c.algorithm, 0), 0);
    pytra_HashUpdate(h, reinterpret_cast<const unsigned char*>("a"), 1, 0);
    pytra_HashUpdate(h, reinterpret_cast<const unsigned char*>("bc"), 2, 0);
    // The buffer still holds the right digest from the call above. Clearing it makes sure that the
    // match below comes from pytra_HashFinal.
    memset(digest, 0, sizeof digest);
    ASSERT_EQ(pytra_HashFinal(h, digest, 0), 0);
    EXPECT_EQ(ToHex(digest, n), c.digest);
    EXPECT_EQ(pytra_HashFree(h, 0), 0);
  }
  unsigned char digest[20];
  EXPECT_EQ(pytra_HashOfBuffer(2, reinterpret_cast<const unsigned char*>("abc"), 3, digest, 0),
            kInvalid);
}

struct StopState {
  // Atomic because the callback counts on whatever thread runs the generation, while the test body
  // reads the count on its own.
  std::atomic<int> calls{0};
  int allow;
};

// fetch_add returns the count before this call. With allow = 3 the calls that see 0, 1 and 2
// answer 1, and the fourth and later ones answer 0.
int StopAfter(int, void* context) {
  auto* s = static_cast<StopState*>(context);
  return s->calls.fetch_add(1) < s->allow ? 1 : 0;
}

TEST(PytraGenerate, ACallbackAnsweringZeroStopsTheWorkerWithoutAKey) {
  struct Case {
    int algorithm;
    int allow;  // progress calls answered 1 before the 0
  } cases[] = {{PYTRA_ALGORITHM_RSA, 0}, {PYTRA_ALGORITHM_RSA, 3}, {PYTRA_ALGORITHM_DSA, 0}};
  for (const Case& c : cases) {
    StopState state;
    state.allow = c.allow;
    int rc = -1;
    // Starts from a value that is neither null nor a key, so the check below shows that the call
    // cleared the handle itself. It must not be used as a key.
    PytraPrivateKey key = reinterpret_cast<PytraPrivateKey>(&state);  // must be cleared
    std::thread worker([&] {
      if (c.algorithm == PYTRA_ALGORITHM_RSA) {
        PytraRsaKeyParams b = {};
        b.size = sizeof b;
        // The init call comes before bits is set, so the chosen size goes into a block that
        // already has its tag and its other values.
        pytra_RSAKeyStructInit(PYTRA_BLOCK_RSA_KEY, &b);
        b.bits = 2048;
        rc = pytra_PrivateKeyGenerate(&key, c.algorithm, PYTRA_BLOCK_RSA_KEY, &b, 0, StopAfter,
                                      &state);
      } else {
        PytraDssKeyParams b = {};
        b.size = sizeof b;
        pytra_DSSKeyStructInit(PYTRA_BLOCK_DSS_KEY, &b);
        rc = pytra_PrivateKeyGenerate(&key, c.algorithm, PYTRA_BLOCK_DSS_KEY, &b, 0, StopAfter,
                                      &state);
      }
    });
    // Joining comes first because rc and key are plain variables written by the worker; only after
    // it may this thread read them.
    worker.join();
    EXPECT_EQ(rc, kAborted);
    EXPECT_EQ(key, nullptr);
    // OpenSSL may report a few more events on its way out; the first 0 ends it.
    EXPECT_GE(state.calls.load(), c.allow + 1);
  }
}

TEST(PytraGenerate, AKeyIsMadeWhileTheCallbackAllowsIt) {
  StopState state;
  // Far above the number of progress calls a 1024-bit generation makes, so the callback keeps
  // answering 1.
  state.allow = 1 << 30;
  PytraRsaKeyParams b = {};
  b.size = sizeof b;
  ASSERT_EQ(pytra_RSAKeyStructInit(PYTRA_BLOCK_RSA_KEY, &b), 0);
  b.bits = 1024;
  PytraPrivateKey key = nullptr;
  ASSERT_EQ(pytra_PrivateKeyGenerate(&key, PYTRA_ALGORITHM_RSA, PYTRA_BLOCK_RSA_KEY, &b, 0,
                                     StopAfter, &state),
            0);
  PrivateKey owner(key);
  // Proves that the callback was really asked; otherwise a generation that ignored it would pass
  // as well.
  EXPECT_GT(state.calls.load(), 0);
  PytraKeyInfo info = InfoBlock();
  ASSERT_EQ(pytra_PrivateKeyGetData(key, PYTRA_INFO_KEY, &info, 0), 0);
  EXPECT_EQ(info.bits, 1024u);

  PytraDssKeyParams d = {};
  d.size = sizeof d;
  ASSERT_EQ(pytra_DSSKeyStructInit(PYTRA_BLOCK_DSS_KEY, &d), 0);
  EXPECT_EQ(d.subprime_bits, 160u);
  // The init call leaves 160 here. Another subprime size is unsupported and not invalid, as the
  // block itself is well formed.
  d.subprime_bits = 256;
  PytraPrivateKey none = nullptr;
  EXPECT_EQ(pytra_PrivateKeyGenerate(&none, PYTRA_ALGORITHM_DSA, PYTRA_BLOCK_DSS_KEY, &d, 0,
                                     nullptr, nullptr),
            kUnsupported);
}

// PBKDF2-HMAC-SHA256 through OpenSSL's KDF interface, to check records
// independently of the module.
std::vector<unsigned char> Pbkdf2Sha256(const std::string& pass, const unsigned char* salt,
                                        size_t salt_len, unsigned int rounds) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // An array and not a literal pointer, because the parameter constructor takes a non-const char*.
  char digest[] = "SHA256";
  // The entries hold pointers, not copies, so the password, the salt, rounds and digest must stay
  // in place until the derivation is done. The casts only suit the constructors' types; these
  // inputs are read.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(
                             OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(pass.data()), pass.size()),
                         OSSL_PARAM_construct_octet_string(
                             OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(salt), salt_len),
                         OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &rounds),
                         OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  // 32 bytes, the output length of SHA-256 and the length of the hash in the record.
  std::vector<unsigned char> out(32);
  EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), out.size(), params), 1);
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

std::vector<unsigned char> MakeVerifier(const std::string& pass) {
  std::vector<unsigned char> record;
  // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_EQ(Fill(
                [&](unsigned char* b, unsigned int* n) {
                  return pytra_PassphraseVerifierMake(
                      reinterpret_cast<const unsigned char*>(pass.data()), pass.size(), b, n, 0);
                },
                &record),
            0);
  return record;
}

int CheckVerifier(const std::string& pass, const std::vector<unsigned char>& record, int* matches) {
  return pytra_PassphraseVerifierCheck(reinterpret_cast<const unsigned char*>(pass.data()),
                                       pass.size(), record.data(), record.size(), matches, 0);
}

TEST(PytraVerifier, TheRecordHoldsASaltedPbkdf2AtTheRealRoundCount) {
  // The rest of this test depends on the real count, so the hook is cleared first, whatever an
  // earlier test left.
  pytra_SetVerifierRoundsForTesting(0);
  std::vector<unsigned char> record = MakeVerifier("agent passphrase");
  ASSERT_EQ(record.size(), PYTRA_VERIFIER_LENGTH);
  EXPECT_EQ(std::string(record.begin(), record.begin() + 4), "PWV1");
  // Two little-endian words follow the magic: 01000000 is 1, and c0270900 is 0x000927c0, which is
  // 600000.
  EXPECT_EQ(ToHex(record.data() + 4, 8), "01000000c0270900");  // KDF 1, 600000 rounds
  // The salt takes bytes 12 to 27 and the hash bytes 28 to 59, which makes 4 + 4 + 4 + 16 + 32 =
  // 60 bytes. The hash is derived again from the record's own salt.
  EXPECT_EQ(ToHex(record.data() + 28, 32),
            ToHex(Pbkdf2Sha256("agent passphrase", record.data() + 12, 16, 600000).data(), 32));
  int matches = -1;
  ASSERT_EQ(CheckVerifier("agent passphrase", record, &matches), 0);
  EXPECT_EQ(matches, 1);
}

TEST(PytraVerifier, ChecksThePassphraseAndRefusesWhatIsNoRecord) {
  pytra_SetVerifierRoundsForTesting(1000);
  std::vector<unsigned char> record = MakeVerifier("right");
  EXPECT_EQ(ToHex(record.data() + 28, 32),
            ToHex(Pbkdf2Sha256("right", record.data() + 12, 16, 1000).data(), 32));
  // A fresh salt each time.
  EXPECT_NE(MakeVerifier("right"), record);

  struct Case {
    const char* name;
    std::string passphrase;
    // Alters a copy of the record made for "right". A changed salt or hash byte still leaves a
    // well-formed record, so the check succeeds with the answer no; damage to the header or the
    // length makes it corrupt.
    std::function<void(std::vector<unsigned char>*)> change;
    int rc;
    int matches;
  } cases[] = {
      {"right", "right", [](std::vector<unsigned char>*) {}, 0, 1},
      {"wrong", "Right", [](std::vector<unsigned char>*) {}, 0, 0},
      {"empty", "", [](std::vector<unsigned char>*) {}, 0, 0},
      {"hash byte changed", "right", [](std::vector<unsigned char>* r) { (*r)[59] ^= 1; }, 0, 0},
      {"salt changed", "right", [](std::vector<unsigned char>* r) { (*r)[12] ^= 1; }, 0, 0},
      {"magic", "right", [](std::vector<unsigned char>* r) { (*r)[3] = '2'; }, kCorrupt, 0},
      {"kdf id", "right", [](std::vector<unsigned char>* r) { (*r)[4] = 2; }, kCorrupt, 0},
      {"fewer rounds", "right", [](std::vector<unsigned char>* r) { (*r)[8] = 1; }, kCorrupt, 0},
      {"a byte short", "right", [](std::vector<unsigned char>* r) { r->pop_back(); }, kCorrupt, 0},
      {"a byte more", "right", [](std::vector<unsigned char>* r) { r->push_back(0); }, kCorrupt, 0},
      {"old 20-byte hash", "right", [](std::vector<unsigned char>* r) { r->resize(20); }, kCorrupt,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> r = record;
    c.change(&r);
    // Starts at -1 to show that the call writes its answer even when it refuses the record, so a
    // caller that looks at matches alone reads no.
    int matches = -1;
    EXPECT_EQ(CheckVerifier(c.passphrase, r, &matches), c.rc);
    EXPECT_EQ(matches, c.matches);
  }
  // A record made under the test count is refused at the real one.
  pytra_SetVerifierRoundsForTesting(0);
  int matches = -1;
  EXPECT_EQ(CheckVerifier("right", record, &matches), kCorrupt);
  EXPECT_EQ(matches, 0);
}

}  // namespace
