// The "pkcs11" provider's readers of outside input: initialization strings
// and public keys from token attributes.
#include "qsh32/crypto/sshpkcs11.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <p11-kit/pkcs11.h>

#include <functional>
#include <string>
#include <vector>

#include "qsh32/crypto/sshpk_internal.h"

namespace {

// Two table-driven tests feed text and token numbers to the provider's readers and compare the
// outcome with what each row expects. The first runs initialization strings through
// ssh_pkcs11_parse_init_string and looks at the module path, the slot list and what a refusal
// leaves behind. The second generates an RSA and a DSA key, takes their numbers apart with
// AttributesOf, lets a row damage a fresh copy, and expects either a key equal to the original or
// no key.
const char kModule[] = "/usr/lib/softhsm/libsofthsm2.so";

TEST(Pkcs11InitString, ModuleAndSlotsAsTheConfigurationPageWritesThem) {
  struct Case {
    const char* text;
    bool ok;
    // Compared only when ok is true, so refused rows leave it empty.
    const char* module;
    // slots(0), slots() and a missing slots part all give an empty list, but a 0 beside another
    // number stays: slots(0 5) gives {0, 5}.
    std::vector<unsigned long> slots;
  } cases[] = {
      {"dll(/usr/lib/softhsm/libsofthsm2.so) slots(0) ", true, kModule, {}},
      {"dll(libsofthsm2.so) slots(0) ", true, "libsofthsm2.so", {}},
      {"dll(./x.so) slots(0) ", false, "", {}},
      {"dll(lib/x.so) slots(0) ", false, "", {}},
      {"slots(0) ", false, "", {}},
      {"", false, "", {}},
      {"dll() slots(0) ", false, "", {}},
      {"dll(/m.so", false, "", {}},
      {"dll(/m.so) slots() ", true, "/m.so", {}},
      {"dll(/m.so) ", true, "/m.so", {}},
      {"dll(/m.so) slots(1 2) ", true, "/m.so", {1, 2}},
      {"dll(/m.so) slots(0x7b85a1b6) ", true, "/m.so", {0x7b85a1b6}},
      {"dll(/m.so) slots(0 5) ", true, "/m.so", {0, 5}},
      {"dll(/m.so) slots(x1) ", false, "", {}},
      {"dll(/m.so) slots(1-2) ", false, "", {}},
      {"dll(/m.so) slots(0x) ", false, "", {}},
      {"dll(/m.so) slots(99999999999999999999999) ", false, "", {}},
      {"dll(/m.so) slots(1 ", false, "", {}},
      {"dll(/m.so) slots(3) reader(any) and more", true, "/m.so", {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SshPkcs11InitString parsed;
    // A marker that shows whether a refused string touched the caller's structure.
    parsed.module = "unchanged";
    ASSERT_EQ(c.ok, ssh_pkcs11_parse_init_string(c.text, &parsed));
    if (!c.ok) {
      EXPECT_EQ("unchanged", parsed.module);
      continue;
    }
    EXPECT_EQ(c.module, parsed.module);
    EXPECT_EQ(c.slots, parsed.slots);
  }
  SshPkcs11InitString parsed;
  EXPECT_FALSE(ssh_pkcs11_parse_init_string(nullptr, &parsed));
}

// Big-endian bytes without leading zeros: 65537 becomes 01 00 01, and zero becomes an empty
// string.
std::string BnBytes(const BIGNUM* bn) {
  std::string out(BN_num_bytes(bn), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(&out[0]));
  return out;
}

// The numbers of a key the library made, as a token would give them.
SshPkcs11Attributes AttributesOf(SshPublicKey key) {
  EVP_PKEY* pkey = sshcrypto::public_key_pkey(key);
  SshPkcs11Attributes a;
  // The temporary from pkey_bn lives to the end of this statement, so BnBytes has copied the
  // number before it goes.
  auto get = [&](const char* name) { return BnBytes(sshcrypto::pkey_bn(pkey, name).get()); };
  if (sshcrypto::public_key_family(key) == sshcrypto::KeyFamily::kRsa) {
    a.modulus = get("n");
    a.public_exponent = get("e");
  } else {
    a.prime = get("p");
    a.subprime = get("q");
    a.base = get("g");
    a.value = get("pub");
  }
  return a;
}

TEST(Pkcs11PublicKey, TokenNumbersGiveTheKeyAndBadNumbersNone) {
  SshPrivateKey rsa = nullptr, dsa = nullptr;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_generate(&rsa, "if-modn", SSH_PKF_SIZE, 1024,
                                                    SSH_PKF_END));
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_generate(&dsa, "dl-modp", SSH_PKF_SIZE, 1024,
                                                    SSH_PKF_END));
  SshPublicKey rsa_pub = ssh_private_key_derive_public_key(rsa);
  SshPublicKey dsa_pub = ssh_private_key_derive_public_key(dsa);
  // Taken once and kept const, so damage done by one row cannot reach the next.
  const SshPkcs11Attributes good_rsa = AttributesOf(rsa_pub);
  const SshPkcs11Attributes good_dsa = AttributesOf(dsa_pub);
  // Appending a byte to a big-endian number multiplies it by 256 and adds the byte; that is how
  // the exponent row gets above the modulus and the subprime row above the prime.
  struct Case {
    const char* name;
    unsigned long type;
    std::function<void(SshPkcs11Attributes*)> change;
    SshPublicKey expected;  // NULL: refused
  } cases[] = {
      {"rsa", CKK_RSA, [](SshPkcs11Attributes*) {}, rsa_pub},
      {"rsa with a leading zero byte", CKK_RSA,
       [](SshPkcs11Attributes* a) { a->modulus.insert(0, 1, '\0'); }, rsa_pub},
      {"dsa", CKK_DSA, [](SshPkcs11Attributes*) {}, dsa_pub},
      {"rsa numbers as dsa", CKK_DSA, [](SshPkcs11Attributes*) {}, nullptr},
      {"ec type", CKK_EC, [](SshPkcs11Attributes*) {}, nullptr},
      {"zero modulus", CKK_RSA, [](SshPkcs11Attributes* a) { a->modulus.assign(256, '\0'); },
       nullptr},
      {"empty exponent", CKK_RSA, [](SshPkcs11Attributes* a) { a->public_exponent.clear(); },
       nullptr},
      {"even modulus", CKK_RSA, [](SshPkcs11Attributes* a) { a->modulus.back() &= '\xfe'; },
       nullptr},
      {"exponent above the modulus", CKK_RSA,
       [](SshPkcs11Attributes* a) { a->public_exponent = a->modulus + "x"; }, nullptr},
      {"modulus of 16392 bits", CKK_RSA,
       [](SshPkcs11Attributes* a) { a->modulus = std::string(2049, '\x7f'); }, nullptr},
      {"subprime above the prime", CKK_DSA,
       [](SshPkcs11Attributes* a) { a->subprime = a->prime + "1"; }, nullptr},
      {"base of one", CKK_DSA, [](SshPkcs11Attributes* a) { a->base = "\x01"; }, nullptr},
      {"no value", CKK_DSA, [](SshPkcs11Attributes* a) { a->value.clear(); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name counts as well as the type: "rsa numbers as dsa" has type CKK_DSA but must start
    // from RSA numbers, which leave the DSA fields empty. The EC row also starts from RSA numbers.
    SshPkcs11Attributes a =
        std::string(c.name).find("rsa") == 0 || c.type == CKK_RSA || c.type == CKK_EC ? good_rsa
                                                                                      : good_dsa;
    c.change(&a);
    SshPublicKey made = ssh_pkcs11_public_key_from_attributes(c.type, a);
    if (!c.expected) {
      EXPECT_EQ(nullptr, made);
    } else {
      ASSERT_NE(nullptr, made);
      EXPECT_TRUE(ssh_public_key_equal(c.expected, made));
    }
    // Also frees a key that came out where none was expected.
    if (made) ssh_public_key_free(made);
  }
  // The rows' expected pointers borrow these keys, so they are freed after the loop.
  ssh_public_key_free(rsa_pub);
  ssh_public_key_free(dsa_pub);
  ssh_private_key_free(rsa);
  ssh_private_key_free(dsa);
}

}  // namespace
