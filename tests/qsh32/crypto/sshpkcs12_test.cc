// PKCS #12 packages that openssl made (pkcs12 -export, with today's
// algorithms and with -legacy, with and without MAC, encryption, keys):
// the MAC check, the safes and their protection, decryption with the
// right and wrong password, and the keys and certificates of the bags.
#include "qsh32/crypto/sshpkcs12.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/crypto/sshx509.h"
#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/text_file.h"

namespace {

using kvtest::TestPki;

// Builds packages with the openssl command line, reads them back through the PKCS #12 calls and
// compares a short summary of what came out. The fixture issues a user certificate, Export writes
// a package with given options, and Read goes from the package to its safes and on to their bags,
// filling a Contents. An encrypted safe has to be decrypted before its bags can be listed, and
// wrong passwords are tried before the right one. PublicBlob and CertKeyBlob bring a private key's
// public half and a certificate's key into the same byte form, so that a key bag can be matched to
// its certificate.
std::string PublicBlob(SshPublicKey key) {
  unsigned char* blob = nullptr;
  size_t len = 0;
  if (!key || ssh_public_key_export(key, &blob, &len) != SSH_CRYPTO_OK) return "";
  std::string out(reinterpret_cast<char*>(blob), len);
  ssh_xfree(blob);
  return out;
}

// The empty string stands for a certificate that does not decode. The decoded key belongs to this
// function and is freed once its blob is made.
std::string CertKeyBlob(const std::string& der) {
  SshPublicKey key = nullptr;
  if (!ssh_pki_decode_x509cert(reinterpret_cast<const unsigned char*>(der.data()), der.size(), &key,
                               nullptr))
    return "";
  std::string blob = PublicBlob(key);
  ssh_public_key_free(key);
  return blob;
}

// What a package gave: per bag "key:<cert it belongs to>", "cert:<der>".
struct Contents {
  // The -1 here and in integrity marks a value that no call has filled in; 0 means the package
  // decoded.
  int decode = -1;
  int integrity = -1;
  // One number per safe, in the order the package holds them.
  std::vector<int> protections;
  std::vector<std::string> bags;
  bool wrong_password_refused = false;  // for the MAC or an encrypted safe
};

class Pkcs12Test : public ::testing::Test {
 protected:
  // A fatal failure here keeps gtest from running the test body, so the tests can count on user_
  // and root_ being filled.
  void SetUp() override {
    ASSERT_TRUE(pki_.ok()) << pki_.error();
    ASSERT_TRUE(pki_.Issue("user", {}, &user_)) << pki_.error();
    root_ = pki_.CertDer(pki_.RootCert());
  }

  // The name picks the output file, so a second export under the same name replaces the first. A
  // failed openssl run is recorded but does not stop the caller.
  std::string Export(const std::string& name, const std::vector<std::string>& options) {
    std::string out = pki_.file(name + ".p12");
    std::vector<std::string> args = {"pkcs12", "-export", "-out", out};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_TRUE(pki_.OpenSsl(args)) << pki_.error();
    return kvtest::ReadTextFile(out);
  }

  // Reads every bag with the password; names keys by the certificate
  // whose public key they hold.
  Contents Read(const std::string& data, const char* password) {
    Contents c;
    SshPkcs12PFX pfx = nullptr;
    c.decode = ssh_pkcs12_pfx_decode(reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), &c.integrity, &pfx);
    if (c.decode != 0) return c;
    if (c.integrity == SSH_PKCS12_INTEGRITY_PASSWORD) {
      // The wrong password goes first, so the next check also shows that a failed MAC check does
      // not spoil a later right one.
      c.wrong_password_refused = ssh_pkcs12_pfx_verify_hmac(pfx, "wrong") != 0;
      EXPECT_EQ(ssh_pkcs12_pfx_verify_hmac(pfx, password), 0);
    }
    for (unsigned int s = 0; s < ssh_pkcs12_pfx_get_num_safe(pfx); s++) {
      int protection = -1;
      SshPkcs12Safe safe = nullptr;
      EXPECT_EQ(ssh_pkcs12_pfx_get_safe(pfx, s, &protection, &safe), 0);
      c.protections.push_back(protection);
      if (protection == SSH_PKCS12_SAFE_ENCRYPT_PASSWORD) {
        // An encrypted safe must report no bags until it is decrypted; the bag loop below
        // therefore asks for the count after decryption.
        EXPECT_EQ(ssh_pkcs12_safe_get_num_bags(safe), 0u);
        // A refused try must leave the safe locked but usable: still no bags, and the right
        // password works afterwards.
        if (ssh_pkcs12_safe_decrypt_password(safe, "wrong") != 0) {
          c.wrong_password_refused = true;
          EXPECT_EQ(ssh_pkcs12_safe_get_num_bags(safe), 0u);
        }
        EXPECT_EQ(ssh_pkcs12_safe_decrypt_password(safe, password), 0);
      }
      for (unsigned int b = 0; b < ssh_pkcs12_safe_get_num_bags(safe); b++) {
        int type = -1;
        SshPkcs12Bag bag = nullptr;
        EXPECT_EQ(ssh_pkcs12_safe_get_bag(safe, b, &type, &bag), 0);
        SshPrivateKey key = nullptr;
        unsigned char* der = nullptr;
        size_t len = 0;
        if (type == SSH_PKCS12_BAG_CERT) {
          EXPECT_EQ(ssh_pkcs12_bag_get_cert(bag, &der, &len), 0);
          // The DER is copied out so that the library's buffer can be freed at once.
          std::string cert(reinterpret_cast<char*>(der), len);
          ssh_xfree(der);
          // Whole certificates are compared byte for byte; one that is neither of the two becomes
          // "cert:?" and upsets the expected list.
          c.bags.push_back(cert == root_ ? "cert:root" : cert == user_.der ? "cert:user" : "cert:?");
          // Asking a bag for the wrong kind of content must fail; the key bags are checked the
          // same way below.
          EXPECT_NE(ssh_pkcs12_bag_get_key(bag, &key), 0);
          continue;
        }
        // Stays -1 for a bag that is neither kind of key, which makes the check after the branches
        // fail.
        int got = -1;
        if (type == SSH_PKCS12_BAG_KEY) {
          got = ssh_pkcs12_bag_get_key(bag, &key);
        } else if (type == SSH_PKCS12_BAG_SHROUDED_KEY) {
          // A separate handle for the tries that must fail, so that key is filled only by the call
          // with the right password.
          SshPrivateKey none = nullptr;
          EXPECT_NE(ssh_pkcs12_bag_get_shrouded_key(bag, "wrong", &none), 0);
          EXPECT_NE(ssh_pkcs12_bag_get_key(bag, &none), 0);
          got = ssh_pkcs12_bag_get_shrouded_key(bag, password, &key);
        }
        EXPECT_EQ(got, 0);
        EXPECT_NE(ssh_pkcs12_bag_get_cert(bag, &der, &len), 0);
        std::string owner = "?";
        if (got == 0) {
          SshPublicKey pub = ssh_private_key_derive_public_key(key);
          if (PublicBlob(pub) == CertKeyBlob(user_.der)) owner = "user";
          ssh_public_key_free(pub);
          ssh_private_key_free(key);
        }
        c.bags.push_back(std::string(type == SSH_PKCS12_BAG_KEY ? "key:" : "shrouded:") + owner);
      }
    }
    // Only the package is freed; the safe and bag handles were taken from it and are not freed one
    // by one.
    ssh_pkcs12_pfx_free(pfx);
    return c;
  }

  TestPki pki_;
  TestPki::Issued user_;
  std::string root_;
};

TEST_F(Pkcs12Test, PackagesOpensslMadeAreRead) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    // Must match what follows "pass:" in the row's options, byte for byte.
    const char* password;
    int integrity;
    std::vector<int> protections;
    std::vector<std::string> bags;
  };
  // This order shows in the expected bags: the user's certificate, then the one from -certfile,
  // then the key in a safe of its own.
  const std::vector<std::string> user_and_ca = {"-in", user_.cert, "-inkey", user_.key,
                                                "-certfile", pki_.RootCert()};
  // Copies the common options, so the extras of one row do not leak into another.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> all = user_and_ca;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  // In {1, 0} the first safe is encrypted as a whole and holds the certificates; the second is
  // not, but its key bag is shrouded by itself. With -keypbe NONE that bag turns from
  // "shrouded:user" into "key:user".
  const Case cases[] = {
      {"today's algorithms", with({"-passout", "pass:s3cret"}), "s3cret",
       SSH_PKCS12_INTEGRITY_PASSWORD, {1, 0}, {"cert:user", "cert:root", "shrouded:user"}},
      {"legacy RC2 and 3DES", with({"-legacy", "-passout", "pass:s3cret"}), "s3cret",
       SSH_PKCS12_INTEGRITY_PASSWORD, {1, 0}, {"cert:user", "cert:root", "shrouded:user"}},
      {"no MAC (certificates then go unencrypted)", with({"-nomac", "-passout", "pass:s3cret"}),
       "s3cret", SSH_PKCS12_INTEGRITY_NONE, {0, 0}, {"cert:user", "cert:root", "shrouded:user"}},
      {"nothing encrypted", with({"-keypbe", "NONE", "-certpbe", "NONE", "-passout", "pass:s3cret"}),
       "s3cret", SSH_PKCS12_INTEGRITY_PASSWORD, {0, 0}, {"cert:user", "cert:root", "key:user"}},
      {"CA certificate only", {"-nokeys", "-in", pki_.RootCert(), "-passout", "pass:ca"}, "ca",
       SSH_PKCS12_INTEGRITY_PASSWORD, {1}, {"cert:root"}},
      {"user certificate only", {"-nokeys", "-in", user_.cert, "-passout", "pass:u"}, "u",
       SSH_PKCS12_INTEGRITY_PASSWORD, {1}, {"cert:user"}},
      {"empty password", with({"-passout", "pass:"}), "", SSH_PKCS12_INTEGRITY_PASSWORD, {1, 0},
       {"cert:user", "cert:root", "shrouded:user"}},
      {"non-ASCII password", with({"-passout", "pass:p\xC3\xA4ss"}), "p\xC3\xA4ss",
       SSH_PKCS12_INTEGRITY_PASSWORD, {1, 0}, {"cert:user", "cert:root", "shrouded:user"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Contents got = Read(Export("p", c.options), c.password);
    ASSERT_EQ(got.decode, 0);
    EXPECT_EQ(got.integrity, c.integrity);
    EXPECT_EQ(got.protections, c.protections);
    EXPECT_EQ(got.bags, c.bags);
    // Shrouded bags do not count, since Read checks their refusal on the spot. The row without MAC
    // has protections {0, 0}, so it expects false here although its key is encrypted.
    bool anything_protected = c.integrity == SSH_PKCS12_INTEGRITY_PASSWORD ||
                              std::count(c.protections.begin(), c.protections.end(), 1) > 0;
    EXPECT_EQ(got.wrong_password_refused, anything_protected);
  }
}

TEST_F(Pkcs12Test, WhatIsNoPackageIsRefused) {
  std::string good = Export("good", {"-in", user_.cert, "-nokeys", "-passout", "pass:x"});
  ASSERT_FALSE(good.empty());
  // The input must be exactly one package: half of one, one with extra bytes behind it, plain
  // text, a bare certificate and no bytes at all are all refused.
  for (const std::string& data :
       {good.substr(0, good.size() / 2), good + "trailing", std::string("not a package"),
        user_.der, std::string()}) {
    SshPkcs12PFX pfx = nullptr;
    int integrity = -1;
    EXPECT_NE(ssh_pkcs12_pfx_decode(reinterpret_cast<const unsigned char*>(data.data()),
                                    data.size(), &integrity, &pfx),
              0);
    EXPECT_EQ(pfx, nullptr);
  }
  // Indexes past the end are refused.
  SshPkcs12PFX pfx = nullptr;
  // The integrity output is optional; null is passed for it here, and for the protection and type
  // outputs below.
  ASSERT_EQ(ssh_pkcs12_pfx_decode(reinterpret_cast<const unsigned char*>(good.data()), good.size(),
                                  nullptr, &pfx),
            0);
  SshPkcs12Safe safe = nullptr;
  // Indexes start at 0, so the count itself is the first one past the end.
  EXPECT_NE(ssh_pkcs12_pfx_get_safe(pfx, ssh_pkcs12_pfx_get_num_safe(pfx), nullptr, &safe), 0);
  ASSERT_EQ(ssh_pkcs12_pfx_get_safe(pfx, 0, nullptr, &safe), 0);
  SshPkcs12Bag bag = nullptr;
  EXPECT_NE(ssh_pkcs12_safe_get_bag(safe, 0, nullptr, &bag), 0);  // still encrypted
  ssh_pkcs12_pfx_free(pfx);
}

}  // namespace
