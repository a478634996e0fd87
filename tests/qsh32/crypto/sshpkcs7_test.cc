// PKCS #7 certificate bundles that openssl made (crl2pkcs7 -nocrl), in
// DER and PEM: the certificates come out in order, byte for byte; what is
// no signed-data envelope is refused.
#include "qsh32/crypto/sshpkcs7.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/text_file.h"

namespace {

using kvtest::TestPki;

// The certificates of the bundle, or {"<refused>"}.
std::vector<std::string> Certificates(const std::string& data) {
  SshPkcs7 p7 = nullptr;
  if (ssh_pkcs7_decode(reinterpret_cast<const unsigned char*>(data.data()), data.size(), &p7) != 0)
    return {"<refused>"};
  unsigned char** ders = nullptr;
  size_t* lens = nullptr;
  size_t n = ssh_pkcs7_get_certificates(p7, &ders, &lens);
  std::vector<std::string> out;
  for (size_t i = 0; i < n; i++) {
    out.emplace_back(reinterpret_cast<char*>(ders[i]), lens[i]);
    ssh_xfree(ders[i]);
  }
  ssh_xfree(ders);
  ssh_xfree(lens);
  ssh_pkcs7_free(p7);
  return out;
}

TEST(Pkcs7, BundlesGiveTheirCertificatesInOrder) {
  TestPki pki;
  ASSERT_TRUE(pki.ok()) << pki.error();
  TestPki::Issued user;
  ASSERT_TRUE(pki.Issue("user", {}, &user)) << pki.error();
  const std::string root = pki.CertDer(pki.RootCert());
  const std::string inter = pki.CertDer(pki.IntermediateCert());

  for (const char* form : {"DER", "PEM"}) {
    SCOPED_TRACE(form);
    const std::string out = pki.file(std::string("bundle.") + form);
    ASSERT_TRUE(pki.OpenSsl({"crl2pkcs7", "-nocrl", "-certfile", user.cert, "-certfile",
                             pki.RootCert(), "-certfile", pki.IntermediateCert(), "-outform", form,
                             "-out", out}));
    std::string data = kvtest::ReadTextFile(out);
    EXPECT_EQ(Certificates(data), (std::vector<std::string>{user.der, root, inter}));
    if (std::string(form) == "DER") {
      EXPECT_EQ(Certificates(data + "x"), std::vector<std::string>{"<refused>"});
      EXPECT_EQ(Certificates(data.substr(0, data.size() - 10)), std::vector<std::string>{"<refused>"});
    } else {
      // Blank lines before the armour are allowed; a broken body is not.
      EXPECT_EQ(Certificates("\n\n" + data).size(), 3u);
      std::string broken = data;
      broken[broken.find('\n') + 5] = '*';
      EXPECT_EQ(Certificates(broken), std::vector<std::string>{"<refused>"});
    }
  }

  // An empty bundle decodes and holds nothing.
  const std::string empty = pki.file("empty.p7b");
  ASSERT_TRUE(pki.OpenSsl({"crl2pkcs7", "-nocrl", "-outform", "DER", "-out", empty}));
  EXPECT_TRUE(Certificates(kvtest::ReadTextFile(empty)).empty());

  // A certificate whose signature algorithm has an end-of-contents mark for
  // its parameters is taken inside the envelope but is no certificate on
  // its own: it is left out, the others still come.
  const std::string both = pki.file("both.p7b");
  ASSERT_TRUE(pki.OpenSsl({"crl2pkcs7", "-nocrl", "-certfile", user.cert, "-certfile",
                           pki.RootCert(), "-outform", "DER", "-out", both}));
  std::string marked = kvtest::ReadTextFile(both);
  const std::string alg_null("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b\x05\x00", 13);
  const size_t at = marked.find(alg_null, marked.find(alg_null) + 1);  // the user's outer one
  ASSERT_NE(at, std::string::npos);
  marked.replace(at + 11, 2, std::string("\x20\x00", 2));
  EXPECT_EQ(Certificates(marked), std::vector<std::string>{root});

  // A certificate is no bundle, neither as DER nor as PEM.
  EXPECT_EQ(Certificates(user.der), std::vector<std::string>{"<refused>"});
  EXPECT_EQ(Certificates(kvtest::ReadTextFile(user.cert)), std::vector<std::string>{"<refused>"});
  EXPECT_EQ(Certificates(""), std::vector<std::string>{"<refused>"});
}

}  // namespace
