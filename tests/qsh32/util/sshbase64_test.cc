// Base64: the RFC 4648 vectors, strict refusal of invalid text, and the
// armour around key and certificate bodies.
#include "qsh32/util/sshbase64.h"

#include <gtest/gtest.h>

#include <string>

#include "qsh32/core/sshmalloc.h"

namespace {

const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Decodes text; nullopt-like: returns false when the text is refused.
bool Decode(const std::string& text, std::string* out) {
  size_t n = 0;
  unsigned char* b = ssh_base64_to_buf(U(text.c_str()), text.size(), &n);
  if (!b) return false;
  out->assign(reinterpret_cast<char*>(b), n);
  EXPECT_EQ(0, b[n]);
  ssh_xfree(b);
  return true;
}

const std::pair<const char*, const char*> kRfc4648[] = {
    {"", ""},         {"f", "Zg=="},       {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648VectorsBothWays) {
  for (const auto& v : kRfc4648) {
    SCOPED_TRACE(v.first);
    char* enc = ssh_buf_to_base64(U(v.first), strlen(v.first));
    EXPECT_STREQ(v.second, enc);
    ssh_xfree(enc);
    std::string dec;
    ASSERT_TRUE(Decode(v.second, &dec));
    EXPECT_EQ(v.first, dec);
  }
}

TEST(Base64, AllByteValuesRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  char* enc = ssh_buf_to_base64(U(all.data()), all.size());
  std::string dec;
  ASSERT_TRUE(Decode(enc, &dec));
  EXPECT_EQ(all, dec);
  ssh_xfree(enc);
}

struct TextCase {
  const char* name;
  const char* text;
  bool ok;
  const char* bytes;
};

const TextCase kTexts[] = {
    {"line ends and blanks anywhere", " Zm9v\r\nYm\tFy \n", true, "foobar"},
    {"whitespace after padding", "Zg==\r\n", true, "f"},
    {"character outside the alphabet", "Zm9v!mFy", false, nullptr},
    {"url-safe alphabet is not ours", "Zm9v_-Fy", false, nullptr},
    {"missing padding", "Zg", false, nullptr},
    {"too much padding", "Zg===", false, nullptr},
    {"padding in the middle", "Zg==Zm9v", false, nullptr},
    {"three padding characters", "Z===", false, nullptr},
    {"a lone digit", "Zm9vY", false, nullptr},
    {"unused bits not zero", "Zh==", false, nullptr},
    {"unused bits not zero after two bytes", "Zm9=", false, nullptr},
};

TEST(Base64, StrictOnEverythingButWhitespace) {
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(c.name);
    std::string dec;
    EXPECT_EQ(c.ok, Decode(c.text, &dec));
    if (c.ok) {
      EXPECT_EQ(c.bytes, dec);
    }
  }
}

TEST(Base64, EmbeddedNulIsRefused) {
  const std::string text("Zm9v\0mFy", 8);
  size_t n = 0;
  EXPECT_EQ(nullptr, ssh_base64_to_buf(U(text.data()), text.size(), &n));
}

TEST(Base64, RemoveWhitespace) {
  size_t n = 0;
  unsigned char* out = ssh_base64_remove_whitespace(U(" a b\r\n\tc "), 9, &n);
  EXPECT_STREQ("abc", reinterpret_cast<char*>(out));
  EXPECT_EQ(3u, n);
  ssh_xfree(out);
}

struct ArmourCase {
  const char* name;
  const char* text;
  const char* body;  // nullptr: no armour found
};

const ArmourCase kArmour[] = {
    {"public key file with continued comment",
     "---- BEGIN SSH2 PUBLIC KEY ----\r\n"
     "Subject: alice\r\n"
     "Comment: \"a very long comment that \\\r\n"
     "goes on: here\"\r\n"
     "AAAA\r\nBBBB\r\n"
     "---- END SSH2 PUBLIC KEY ----\r\n",
     "AAAA\r\nBBBB\r\n"},
    {"pem certificate with text before it",
     "Certificate:\n  Data: ...\n-----BEGIN CERTIFICATE-----\nMIIB\nAAAA\n-----END CERTIFICATE-----\n",
     "MIIB\nAAAA\n"},
    {"pem headers and blank line",
     "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: x\n\nQUJD\n-----END RSA PRIVATE KEY-----",
     "\nQUJD\n"},
    {"no end line", "---- BEGIN SSH2 PUBLIC KEY ----\nAAAA\n", nullptr},
    {"no armour at all", "AAAABBBB\n", nullptr},
    {"only headers then end of text", "---- BEGIN X ----\nSubject: a\n", nullptr},
};

TEST(Base64, RemoveHeadersTable) {
  for (const ArmourCase& c : kArmour) {
    SCOPED_TRACE(c.name);
    size_t n = 0;
    unsigned char* body = ssh_base64_remove_headers(U(c.text), strlen(c.text), &n);
    if (!c.body) {
      EXPECT_EQ(nullptr, body);
      continue;
    }
    ASSERT_NE(nullptr, body);
    EXPECT_EQ(c.body, std::string(reinterpret_cast<char*>(body), n));
    ssh_xfree(body);
  }
}

}  // namespace
