// X.509 contents read from certificates and requests that openssl made:
// names, serial, validity beyond 2038, alternative names, basic
// constraints, key usage, the public key; distinguished names parsed and
// printed canonically (the compare form of certificate mapping); object
// identifiers by standard name.
#include "qsh32/crypto/sshx509.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/objects.h>
#include <strings.h>

#include <memory>
#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpk_internal.h"
#include "qsh32/crypto/sshpkblob.h"
#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/text_file.h"

namespace {

using kvtest::TestPki;

// Checks the certificate reader against openssl: each test has openssl make a certificate or
// request, decodes the DER, and compares what the getters return with the input given to openssl,
// its printed output, or a second decoder. The fixture issues certificates, Decode turns the DER
// into an owned object, and small helpers turn the library's heap texts into strings and free
// them. Distinguished names go through Canonical, which parses and prints again, so that two
// spellings of one name can be compared as plain text. Object identifiers are checked against
// OpenSSL's own table.
struct CertFree {
  void operator()(SshX509CertificateRec* c) const { ssh_x509_cert_free(c); }
};
using Cert = std::unique_ptr<SshX509CertificateRec, CertFree>;

// Type 0 stands for a certificate and 1 for a request. A failed allocation and a failed decode
// both give a null Cert, so callers assert on it before using a getter.
Cert Decode(const std::string& der, int type = 0) {
  Cert cert(ssh_x509_cert_allocate(type));
  if (!cert || ssh_x509_cert_decode(reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                                    cert.get()) != 0)
    return nullptr;
  return cert;
}

// Takes a heap text of the library.
std::string Take(char* text) {
  std::string s = text ? text : "";
  ssh_xfree(text);
  return s;
}

std::string Subject(SshX509Certificate cert) {
  char* name = nullptr;
  return ssh_x509_cert_get_subject_name(cert, &name) ? Take(name) : "<none>";
}

std::string Issuer(SshX509Certificate cert) {
  char* name = nullptr;
  return ssh_x509_cert_get_issuer_name(cert, &name) ? Take(name) : "<none>";
}

// Popping takes out names of one kind and leaves the others, so one list can be drained first for
// DNS and then for email. The list itself stays with the caller, who frees it.
std::vector<std::string> PopAll(SshX509Name names, bool (*pop)(SshX509Name, char**)) {
  std::vector<std::string> out;
  char* value = nullptr;
  while (pop(names, &value)) out.push_back(Take(value));
  return out;
}

class X509Test : public ::testing::Test {
 protected:
  // The assertion ends the test before its body runs when the test PKI could not be set up.
  void SetUp() override { ASSERT_TRUE(pki_.ok()) << pki_.error(); }

  // A certificate with the extension lines, issued by the root.
  std::string Issue(const std::string& name, const std::string& extensions, int days = 365,
                    const std::string& subject = "/CN=localhost/O=Acme/C=FI") {
    TestPki::IssueOptions o;
    o.extensions = extensions;
    o.days = days;
    o.subject = subject;
    TestPki::Issued issued;
    EXPECT_TRUE(pki_.Issue(name, o, &issued)) << pki_.error();
    last_ = issued;
    return issued.der;
  }

  // GoogleTest builds a new fixture for each test, so every test has its own PKI.
  TestPki pki_;
  // What the latest Issue call produced, kept for its serial and certificate path, which the
  // returned DER does not give directly. The next call overwrites it.
  TestPki::Issued last_;
};

TEST_F(X509Test, NamesSerialAndValidityAreAsOpensslMadeThem) {
  std::string der = Issue("long", "basicConstraints=CA:FALSE", 6000);
  Cert cert = Decode(der);
  ASSERT_TRUE(cert);
  // The subject was given to openssl as /CN=localhost/O=Acme/C=FI. The printed form runs the other
  // way, with the last component first.
  EXPECT_EQ(Subject(cert.get()), "C=FI,O=Acme,CN=localhost");
  EXPECT_EQ(Issuer(cert.get()), "C=FI,O=Acme,CN=KV Test Root");

  SshMPInteger serial = ssh_mprz_malloc();
  ASSERT_TRUE(ssh_x509_cert_get_serial_number(cert.get(), serial));
  char* hex = BN_bn2hex(sshcrypto::mp_bn(serial));
  // Both sides are hex text, and only the case of the letters may differ. The text from BN_bn2hex
  // belongs to OpenSSL, so it is released with OPENSSL_free and not with ssh_xfree.
  EXPECT_EQ(strcasecmp(hex, last_.serial.c_str()), 0) << hex << " vs " << last_.serial;
  OPENSSL_free(hex);
  ssh_mprz_free(serial);

  // The end of validity as openssl prints it ("notAfter=Mar  4 12:00:00 2043 GMT").
  std::string printed;
  ASSERT_TRUE(pki_.OpenSsl({"x509", "-in", last_.cert, "-noout", "-enddate"}, &printed));
  // Three letters and the closing NUL, which matches the %3s in the scan below.
  char month[4] = {};
  unsigned day, hour, minute, second, year;
  ASSERT_EQ(sscanf(printed.c_str(), "notAfter=%3s %u %u:%u:%u %u", month, &day, &hour, &minute,
                   &second, &year),
            6)
      << printed;
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Months count from 1, so "Mar" at index 2 gives 3. An unknown name leaves 0, which no valid
  // month equals, and the comparison below fails.
  unsigned month_number = 0;
  for (unsigned i = 0; i < 12; i++)
    if (strcmp(kMonths[i], month) == 0) month_number = i + 1;
  SshX509Time before{}, after{};
  ASSERT_TRUE(ssh_x509_cert_get_validity(cert.get(), &before, &after));
  // 6000 days are about 16.4 years, which puts the end past January 2038, where a signed 32-bit
  // count of seconds runs out.
  EXPECT_GE(after.year, 2039u);
  EXPECT_EQ(after.year, year);
  EXPECT_EQ(after.month, month_number);
  EXPECT_EQ(after.day, day);
  EXPECT_EQ(after.hour, hour);
  EXPECT_EQ(after.minute, minute);
  EXPECT_EQ(after.second, second);
  // 6000 days: 16 years and some.
  EXPECT_TRUE(after.year - before.year == 16 || after.year - before.year == 17) << after.year;

  // The DER comes back as it went in; the object can be reset and reused.
  unsigned char* out = nullptr;
  size_t out_len = 0;
  ASSERT_EQ(ssh_x509_cert_encode(cert.get(), &out, &out_len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), out_len), der);
  ssh_xfree(out);
  // After a reset the getters must report failure and not the old contents, and the same object
  // must accept a second decode.
  ssh_x509_cert_reset(cert.get());
  EXPECT_EQ(Subject(cert.get()), "<none>");
  EXPECT_FALSE(ssh_x509_cert_get_validity(cert.get(), &before, &after));
  ASSERT_EQ(ssh_x509_cert_decode(reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                                 cert.get()),
            0);
  EXPECT_EQ(Subject(cert.get()), "C=FI,O=Acme,CN=localhost");
}

TEST_F(X509Test, AlternativeNamesArePoppedByKindInOrder) {
  // The kinds are interleaved on purpose: each pop function must skip the others and still keep
  // the order within its own kind. Only the subject list is marked critical.
  Cert cert = Decode(Issue("san",
                           "subjectAltName=critical,email:bob@acme.example,DNS:localhost,"
                           "IP:127.0.0.1,DNS:second.example,email:b2@acme.example\n"
                           "issuerAltName=email:ca@acme.example,DNS:ca.acme.example"));
  ASSERT_TRUE(cert);
  SshX509Name names = nullptr;
  bool critical = false;
  ASSERT_TRUE(ssh_x509_cert_get_subject_alternative_names(cert.get(), &names, &critical));
  EXPECT_TRUE(critical);
  EXPECT_EQ(PopAll(names, ssh_x509_name_pop_dns),
            (std::vector<std::string>{"localhost", "second.example"}));
  EXPECT_EQ(PopAll(names, ssh_x509_name_pop_email),
            (std::vector<std::string>{"bob@acme.example", "b2@acme.example"}));
  ssh_x509_name_free(names);

  names = nullptr;
  ASSERT_TRUE(ssh_x509_cert_get_issuer_alternative_names(cert.get(), &names, &critical));
  // The flag was true after the subject call, so false here shows that the getter wrote it.
  EXPECT_FALSE(critical);
  EXPECT_EQ(PopAll(names, ssh_x509_name_pop_email), std::vector<std::string>{"ca@acme.example"});
  EXPECT_EQ(PopAll(names, ssh_x509_name_pop_dns), std::vector<std::string>{"ca.acme.example"});
  ssh_x509_name_free(names);

  // Only an IP address: the list is there, with no DNS name in it.
  Cert ip_only = Decode(Issue("ip", "subjectAltName=IP:127.0.0.1"));
  names = nullptr;
  // The critical flag is optional: a null pointer is accepted for it.
  ASSERT_TRUE(ssh_x509_cert_get_subject_alternative_names(ip_only.get(), &names, nullptr));
  EXPECT_TRUE(PopAll(names, ssh_x509_name_pop_dns).empty());
  ssh_x509_name_free(names);

  // No extension at all.
  Cert none = Decode(Issue("nosan", "basicConstraints=CA:FALSE"));
  // A non-null start value shows that the getter clears the pointer when the extension is absent.
  // The value is never dereferenced.
  names = reinterpret_cast<SshX509Name>(1);
  EXPECT_FALSE(ssh_x509_cert_get_subject_alternative_names(none.get(), &names, nullptr));
  EXPECT_EQ(names, nullptr);
  EXPECT_FALSE(ssh_x509_cert_get_issuer_alternative_names(none.get(), &names, nullptr));

  // A list made by hand.
  SshX509Name made = nullptr;
  // The first push creates the list from a null pointer, hence the address of the variable. Names
  // come back in the order they were pushed.
  ssh_x509_name_push_email(&made, "first@x.example");
  ssh_x509_name_push_email(&made, "second@x.example");
  EXPECT_EQ(PopAll(made, ssh_x509_name_pop_email),
            (std::vector<std::string>{"first@x.example", "second@x.example"}));
  ssh_x509_name_free(made);
}

TEST_F(X509Test, BasicConstraintsAndKeyUsage) {
  struct Case {
    const char* name;
    const char* extensions;
    bool has_constraints;
    bool ca;
    // SIZE_MAX means that the certificate sets no limit, which differs from a limit of 0.
    size_t path_length;
    bool constraints_critical;
    bool has_usage;
    // Bit n of the mask is bit n of the X.509 KeyUsage: keyCertSign (5) and cRLSign (6) give 0x60,
    // digitalSignature (0) and keyEncipherment (2) give 0x05. With keyAgreement (4), decipherOnly
    // (8) gives 0x110, so the mask needs more than one byte.
    uint32_t usage;
    bool usage_critical;
  } cases[] = {
      {"ca with path length", "basicConstraints=critical,CA:TRUE,pathlen:2\nkeyUsage=keyCertSign,cRLSign",
       true, true, 2, true, true, (1u << 5) | (1u << 6), false},
      {"end entity", "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment",
       true, false, SIZE_MAX, false, true, (1u << 0) | (1u << 2), true},
      {"ca without path length", "basicConstraints=CA:TRUE\nkeyUsage=keyAgreement,decipherOnly", true,
       true, SIZE_MAX, false, true, (1u << 4) | (1u << 8), false},
      {"neither", "subjectAltName=DNS:localhost", false, false, 0, false, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cert cert = Decode(Issue("bc", c.extensions));
    ASSERT_TRUE(cert);
    size_t path_length = 12345;
    // Each flag starts as the opposite of what is expected, so a getter that leaves it unwritten
    // fails the check.
    bool ca = !c.ca, critical = !c.constraints_critical;
    EXPECT_EQ(ssh_x509_cert_get_basic_constraints(cert.get(), &path_length, &ca, &critical),
              c.has_constraints);
    // The outputs are compared only when the extension exists; the values in the "neither" row are
    // placeholders.
    if (c.has_constraints) {
      EXPECT_EQ(ca, c.ca);
      EXPECT_EQ(path_length, c.path_length);
      EXPECT_EQ(critical, c.constraints_critical);
    }
    uint32_t usage = 0xdead;
    critical = !c.usage_critical;
    EXPECT_EQ(ssh_x509_cert_get_key_usage(cert.get(), &usage, &critical), c.has_usage);
    if (c.has_usage) {
      EXPECT_EQ(usage, c.usage);
      EXPECT_EQ(critical, c.usage_critical);
    }
  }
}

// Two routes to the key are compared, through the decoded certificate and straight from the DER.
// Comparing the exported blobs covers the key type and its numbers at once.
TEST_F(X509Test, PublicKeyIsTheCertifiedKey) {
  for (const char* type : {"rsa", "dsa"}) {
    SCOPED_TRACE(type);
    TestPki::IssueOptions o;
    o.key_type = type;
    TestPki::Issued issued;
    ASSERT_TRUE(pki_.Issue(std::string("pk-") + type, o, &issued)) << pki_.error();
    Cert cert = Decode(issued.der);
    ASSERT_TRUE(cert);
    SshPublicKey key = nullptr, expected = nullptr;
    ASSERT_TRUE(ssh_x509_cert_get_public_key(cert.get(), &key));
    ASSERT_TRUE(ssh_pki_decode_x509cert(reinterpret_cast<const unsigned char*>(issued.der.data()),
                                        issued.der.size(), &expected, nullptr));
    unsigned char *a = nullptr, *b = nullptr;
    size_t a_len = 0, b_len = 0;
    ASSERT_EQ(ssh_public_key_export(key, &a, &a_len), SSH_CRYPTO_OK);
    ASSERT_EQ(ssh_public_key_export(expected, &b, &b_len), SSH_CRYPTO_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a), a_len),
              std::string(reinterpret_cast<char*>(b), b_len));
    ssh_xfree(a);
    ssh_xfree(b);
    // Each call handed out its own key, so both are freed here, apart from the exported blobs.
    ssh_public_key_free(key);
    ssh_public_key_free(expected);
  }
}

TEST_F(X509Test, RequestsDecodeAsType1Only) {
  const std::string key = pki_.file("req.key"), csr = pki_.file("req.der");
  ASSERT_TRUE(pki_.OpenSsl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                            "-out", key}));
  ASSERT_TRUE(pki_.OpenSsl({"req", "-new", "-key", key, "-subj", "/CN=Bob/O=Acme/C=FI", "-addext",
                            "subjectAltName=email:bob@acme.example", "-addext",
                            "keyUsage=critical,digitalSignature", "-outform", "DER", "-out", csr}));
  // The string carries its length, so zero bytes in the DER do no harm.
  std::string der = kvtest::ReadTextFile(csr);
  ASSERT_FALSE(der.empty());
  // The same bytes must fail as a certificate and pass as a request: the type chosen at allocation
  // decides which structure is expected.
  EXPECT_FALSE(Decode(der, 0));
  Cert request = Decode(der, 1);
  ASSERT_TRUE(request);
  EXPECT_EQ(Subject(request.get()), "C=FI,O=Acme,CN=Bob");
  // A request has no issuer field, so the getter reports failure.
  EXPECT_EQ(Issuer(request.get()), "<none>");
  SshX509Name names = nullptr;
  // In a request the extensions sit inside an attribute, not in a certificate's extension field,
  // yet the same getters must find them.
  ASSERT_TRUE(ssh_x509_cert_get_subject_alternative_names(request.get(), &names, nullptr));
  EXPECT_EQ(PopAll(names, ssh_x509_name_pop_email), std::vector<std::string>{"bob@acme.example"});
  ssh_x509_name_free(names);
  uint32_t usage = 0;
  bool critical = false;
  ASSERT_TRUE(ssh_x509_cert_get_key_usage(request.get(), &usage, &critical));
  // digitalSignature is bit 0, so the mask is 1.
  EXPECT_EQ(usage, 1u);
  EXPECT_TRUE(critical);
  SshPublicKey pub = nullptr;
  ASSERT_TRUE(ssh_x509_cert_get_public_key(request.get(), &pub));
  ssh_public_key_free(pub);
  unsigned char* out = nullptr;
  size_t out_len = 0;
  ASSERT_EQ(ssh_x509_cert_encode(request.get(), &out, &out_len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), out_len), der);
  ssh_xfree(out);
  // Types other than the two used above are refused at allocation; 2 is the nearest.
  EXPECT_EQ(ssh_x509_cert_allocate(2), nullptr);
}

TEST_F(X509Test, DamagedDerIsRefused) {
  std::string der = Issue("damaged", "");
  // All attempts share this one object, so the checks at the end also show that no failed decode
  // left contents behind.
  Cert cert(ssh_x509_cert_allocate(0));
  auto decode = [&](const std::string& bytes) {
    return ssh_x509_cert_decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                cert.get());
  };
  // One byte too many is refused as well as one too few: the DER must fill the buffer exactly.
  EXPECT_NE(decode(der + std::string(1, '\0')), 0);
  EXPECT_NE(decode(der.substr(0, der.size() - 1)), 0);
  EXPECT_NE(decode("not a certificate"), 0);
  std::string flipped = der;
  // For a certificate of 256 to 65535 bytes, byte 1 is 0x82, meaning two length bytes follow. The
  // flip makes it 0x83, so the next byte joins the length: 30 82 03 10 30 changes from 784 to
  // 0x031030, or 200752, far beyond the data.
  flipped[1] ^= 0x01;  // a length that no longer fits
  EXPECT_NE(decode(flipped), 0);
  // Nothing was decoded: every getter says so.
  char* name = nullptr;
  EXPECT_FALSE(ssh_x509_cert_get_subject_name(cert.get(), &name));
  // All outputs may be null here; the return value alone tells that nothing is decoded.
  EXPECT_FALSE(ssh_x509_cert_get_basic_constraints(cert.get(), nullptr, nullptr, nullptr));
  unsigned char* out = nullptr;
  size_t out_len = 0;
  EXPECT_NE(ssh_x509_cert_encode(cert.get(), &out, &out_len), 0);
}

// ---- Distinguished names -------------------------------------------------------

std::string Canonical(const char* text) {
  // Parsing and printing must both succeed, otherwise the result stays "<invalid>". The name
  // object is freed on either path.
  SshDN dn = ssh_dn_allocate();
  char* out = nullptr;
  std::string result = "<invalid>";
  if (ssh_dn_decode_ldap(text, dn) && ssh_dn_encode_ldap(dn, &out)) result = Take(out);
  ssh_dn_free(dn);
  return result;
}

TEST(DistinguishedName, ParsedAndPrintedCanonically) {
  struct Case {
    // The rows cover blanks around separators, ";" used as ",", long attribute names, dotted
    // identifiers, quoting and escapes. A value after "#" is hex DER: 0C 03 42 6F 62 is a
    // UTF8String of three bytes, "Bob". For an identifier without a known name the hex form is
    // kept.
    const char* text;
    // Escapes stay only where needed: "\=" becomes "=", and "#" is escaped only at the start of a
    // value. Raw UTF-8 is printed as it is, a newline as \0A. Components keep their order, but the
    // parts joined by "+" are sorted, so CN comes before UID either way. An empty value is
    // allowed, an empty name is not.
    const char* canonical;  // "<invalid>" for text that is no name
  } cases[] = {
      {"CN=Bob,O=Acme,C=FI", "CN=Bob,O=Acme,C=FI"},
      {" cn = Bob , o=Acme ;  c=FI ", "CN=Bob,O=Acme,C=FI"},
      {"commonName=Bob,organizationName=Acme,countryName=FI", "CN=Bob,O=Acme,C=FI"},
      {"2.5.4.3=Bob,2.5.4.10=Acme", "CN=Bob,O=Acme"},
      {"1.2.3.4.5=#04024142", "1.2.3.4.5=#04024142"},
      {"CN=#0C03426F62", "CN=Bob"},
      {"CN=#130341", "<invalid>"},  // the length says 3, one byte follows
      {"CN=#0C0", "<invalid>"},
      {"E=bob@acme.example,emailaddress=x@y", "emailAddress=bob@acme.example,emailAddress=x@y"},
      {"O=Acme\\, Inc,C=FI", "O=Acme\\, Inc,C=FI"},
      {"O=Acme\\2C Inc", "O=Acme\\, Inc"},
      {"O=\"Acme, Inc\"", "O=Acme\\, Inc"},
      {"CN=a\\+b\\=c\\;d\\<e\\>f\\\\g\\\"h", "CN=a\\+b=c\\;d\\<e\\>f\\\\g\\\"h"},
      {"CN=\\ lead and trail\\ ", "CN=\\ lead and trail\\ "},
      {"CN=\\#hash,O=mid#dle", "CN=\\#hash,O=mid#dle"},
      {"CN=M\\C3\\A4ki", "CN=M\xC3\xA4ki"},
      {"CN=M\xC3\xA4ki", "CN=M\xC3\xA4ki"},
      {"CN=new\\0Aline", "CN=new\\0Aline"},
      {"UID=jsmith+CN=John", "CN=John+UID=jsmith"},
      {"CN=John + uid=jsmith,DC=example,DC=com", "CN=John+UID=jsmith,DC=example,DC=com"},
      {"CN=", "CN="},
      {"", "<invalid>"},
      {"   ", "<invalid>"},
      {"CN", "<invalid>"},
      {"=Bob", "<invalid>"},
      {"CN=Bob,", "<invalid>"},
      {"CN=Bob,,O=Acme", "<invalid>"},
      {"NoSuchAttribute=x", "<invalid>"},
      {"1..2=x", "<invalid>"},
      {"CN=a\\", "<invalid>"},
      {"CN=a\\4", "<invalid>"},
      {"CN=a\\qb", "<invalid>"},
      {"CN=a<b", "<invalid>"},
      {"O=\"unterminated", "<invalid>"},
      {"CN=#zz", "<invalid>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Canonical(c.text), c.canonical);
  }
}

// What a certificate's subject prints compares equal to the same name
// typed by hand with blanks, escapes and other spellings.
TEST_F(X509Test, CertificateSubjectsCompareWithTypedNames) {
  struct Case {
    // In this form "/" separates components and "+" joins parts of one, so a literal "+" is
    // written "\+".
    const char* subject;  // openssl -subj form
    // Written in the opposite order to the subject, to match the printed form. The comparison is
    // on text, so components in another order would not be equal.
    std::vector<const char*> typed;
  } cases[] = {
      {"/C=FI/O=Acme, Inc/OU=R&D #1/CN=Bob Smith/emailAddress=bob@acme.example",
       {"emailAddress=bob@acme.example,CN=Bob Smith,OU=R&D #1,O=Acme\\, Inc,C=FI",
        "E = bob@acme.example , cn=Bob Smith; ou=R&D \\#1, o=Acme\\2c Inc, c=FI",
        "EMAIL=bob@acme.example,CommonName=Bob Smith,OU=R&D #1,O=\"Acme, Inc\",C=FI"}},
      {"/C=FI/CN=M\xC3\xA4ki+UID=maki", {"UID=maki+CN=M\xC3\xA4ki,C=FI", "cn=M\\c3\\a4ki + uid=maki,c=FI"}},
      {"/CN=a\\+b;c<d>e\\\\f\"g", {"CN=a\\+b\\;c\\<d\\>e\\\\f\\\"g"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    TestPki::IssueOptions o;
    o.subject = c.subject;
    // The bytes C3 A4 in one subject are a single character only when they are read as UTF-8.
    o.utf8 = true;
    TestPki::Issued issued;
    ASSERT_TRUE(pki_.Issue("dn", o, &issued)) << pki_.error();
    Cert cert = Decode(issued.der);
    ASSERT_TRUE(cert);
    std::string printed = Subject(cert.get());
    std::string from_cert = Canonical(printed.c_str());
    ASSERT_NE(from_cert, "<invalid>") << printed;
    // The library already hands out the canonical form.
    EXPECT_EQ(printed, from_cert);
    for (const char* typed : c.typed) {
      SCOPED_TRACE(typed);
      // The typed text does need that pass: blanks, quotes, hex escapes and long names disappear
      // in it, as "O = " style blanks and "\2c" do.
      EXPECT_EQ(Canonical(typed), from_cert) << "printed: " << printed;
    }
  }
}

TEST(ObjectIdentifiers, StandardNamesGiveTheirIdentifiers) {
  const SshOidStruct* ike = ssh_oid_find_by_std_name("ikeIntermediate");
  ASSERT_NE(ike, nullptr);
  // Checked against a literal, while the names in the loop below are checked against OpenSSL's
  // table.
  EXPECT_STREQ(ike->oid, "1.3.6.1.5.5.8.2.2");
  // The names OpenSSL knows as well must agree with it.
  for (const char* name : {"emailProtection", "clientAuth", "serverAuth", "codeSigning",
                           "OCSPSigning", "timeStamping", "commonName", "emailAddress"}) {
    SCOPED_TRACE(name);
    const SshOidStruct* oid = ssh_oid_find_by_std_name(name);
    ASSERT_NE(oid, nullptr);
    // The entry must carry the name it was found by, not just the right identifier.
    EXPECT_STREQ(oid->std_name, name);
    int nid = OBJ_txt2nid(name);
    ASSERT_NE(nid, NID_undef);
    char dotted[80];
    // The last argument, 1, asks for the dotted number; with 0 OpenSSL would write the name when
    // it knows one.
    OBJ_obj2txt(dotted, sizeof dotted, OBJ_nid2obj(nid), 1);
    EXPECT_STREQ(oid->oid, dotted);
  }
  EXPECT_EQ(ssh_oid_find_by_std_name("noSuchName"), nullptr);
  // A null name is answered like an unknown one, with null.
  EXPECT_EQ(ssh_oid_find_by_std_name(nullptr), nullptr);
}

}  // namespace
