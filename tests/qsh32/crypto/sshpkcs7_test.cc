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

  // A certificate is no bundle, neither as DER nor as PEM.
  EXPECT_EQ(Certificates(user.der), std::vector<std::string>{"<refused>"});
  EXPECT_EQ(Certificates(kvtest::ReadTextFile(user.cert)), std::vector<std::string>{"<refused>"});
  EXPECT_EQ(Certificates(""), std::vector<std::string>{"<refused>"});
}

}  // namespace
