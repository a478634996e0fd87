// Key blob envelopes: the RFC 4716 armour as written (Subject, then the
// quoted Comment as the last header, folded when long), the layouts that
// are read (the agent's files, CR LF, other writers' folding), the SSH-1
// forms and what is refused.
#include "qsh32/crypto/sshkeyblob.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "qsh32/core/sshwipe.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/crypto/sshssh1key.h"
#include "qsh32/util/sshbase64.h"
#include "tests/qsh32/crypto/crypto_test_util.h"

// ---- Freed memory ----------------------------------------------------------
// While a watch is on, every block freed through operator delete is searched
// for pieces of a key body: a block that still holds one is a copy of key
// material left behind unwiped.  Each block carries its size in front.

namespace {

constexpr size_t kPiece = 12;
constexpr size_t kMaxPieces = 64;
constexpr size_t kBlockHeader = 16;
char g_pieces[kMaxPieces][kPiece];
size_t g_piece_count = 0;
bool g_watching = false;
int g_unwiped_blocks = 0;

void* Allocate(size_t n) {
  unsigned char* p = static_cast<unsigned char*>(malloc(n + kBlockHeader));
  if (!p) return nullptr;
  memcpy(p, &n, sizeof n);
  return p + kBlockHeader;
}

void Release(void* block) {
  if (!block) return;
  unsigned char* p = static_cast<unsigned char*>(block) - kBlockHeader;
  if (g_watching) {
    size_t n;
    memcpy(&n, p, sizeof n);
    for (size_t i = 0; i < g_piece_count; ++i)
      if (memmem(block, n, g_pieces[i], kPiece)) {
        ++g_unwiped_blocks;
        break;
      }
  }
  free(p);
}

}  // namespace

void* operator new(size_t n) {
  void* p = Allocate(n);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace {

using namespace cryptotest;

std::vector<unsigned char> PublicBlob() {
  PublicKey pub(ssh_private_key_derive_public_key(SharedRsaKey()));
  unsigned char* blob = nullptr;
  size_t len = ssh_encode_pubkeyblob(pub.key, &blob);
  return Take(blob, len);
}

std::string Encode(SshKeyBlobMagic magic, const char* subject, const char* comment,
                   const std::vector<unsigned char>& blob) {
  unsigned char* out = nullptr;
  size_t len = 0;
  EXPECT_TRUE(ssh2_key_blob_encode(magic, subject, comment, blob.data(), blob.size(), &out, &len));
  std::string text(reinterpret_cast<char*>(out), len);
  ssh_xfree(out);
  return text;
}

struct DecodeResult {
  SshKeyBlobMagic magic = SSH_KEY_MAGIC_FAIL;
  std::string subject, comment;
  std::vector<unsigned char> blob;
};

DecodeResult Decode(const std::string& text, int convert = 0) {
  DecodeResult r;
  char *subject = nullptr, *comment = nullptr;
  unsigned char* blob = nullptr;
  size_t len = 0;
  r.magic = ssh2_key_blob_decode(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                 convert, &subject, &comment, &blob, &len);
  if (r.magic == SSH_KEY_MAGIC_FAIL) {
    EXPECT_EQ(nullptr, subject);
    EXPECT_EQ(nullptr, comment);
    EXPECT_EQ(nullptr, blob);
  }
  r.subject = TakeText(subject);
  r.comment = TakeText(comment);
  if (blob) r.blob = Take(blob, len);
  return r;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Base64Lines(const std::vector<unsigned char>& blob, size_t width, const char* eol) {
  std::string b64 = TakeText(ssh_buf_to_base64(blob.data(), blob.size()));
  std::string out;
  for (size_t i = 0; i < b64.size(); i += width) out += b64.substr(i, width) + eol;
  return out;
}

TEST(EnvelopeWriting, PublicKeyHasSubjectThenQuotedCommentLast) {
  std::vector<unsigned char> blob = PublicBlob();
  std::string text = Encode(SSH_KEY_MAGIC_PUBLIC, "ann", "work laptop", blob);
  std::vector<std::string> lines = Lines(text);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ("---- BEGIN SSH2 PUBLIC KEY ----", lines[0]);
  EXPECT_EQ("Subject: ann", lines[1]);
  EXPECT_EQ("Comment: \"work laptop\"", lines[2]);
  EXPECT_EQ("---- END SSH2 PUBLIC KEY ----", lines.back());
  for (size_t i = 3; i + 1 < lines.size(); ++i) EXPECT_LE(lines[i].size(), 70u);
  EXPECT_EQ(std::string::npos, text.find('\r'));
  EXPECT_EQ('\n', text.back());
  DecodeResult r = Decode(text);
  EXPECT_EQ(SSH_KEY_MAGIC_PUBLIC, r.magic);
  EXPECT_EQ("ann", r.subject);
  EXPECT_EQ("work laptop", r.comment);
  EXPECT_EQ(blob, r.blob);
}

TEST(EnvelopeWriting, EmptyCommentIsStillWrittenAndNoSubjectWithoutAUser) {
  std::vector<std::string> lines = Lines(Encode(SSH_KEY_MAGIC_PUBLIC, nullptr, nullptr, PublicBlob()));
  EXPECT_EQ("Comment: \"\"", lines[1]);
  lines = Lines(Encode(SSH_KEY_MAGIC_PUBLIC, "", "", PublicBlob()));
  EXPECT_EQ("Comment: \"\"", lines[1]);
}

TEST(EnvelopeWriting, HeaderTextsLoseWhatWouldBreakTheHeader) {
  std::string text = Encode(SSH_KEY_MAGIC_PUBLIC, "a\\b\nc", "say \"hi\"\r\n\tback\\slash", PublicBlob());
  std::vector<std::string> lines = Lines(text);
  EXPECT_EQ("Subject: abc", lines[1]);
  EXPECT_EQ("Comment: \"say hiback" "slash\"", lines[2]);
  EXPECT_EQ("say hibackslash", Decode(text).comment);
  std::string huge(5000, 'k');
  EXPECT_EQ(std::string(1024, 'k'), Decode(Encode(SSH_KEY_MAGIC_PUBLIC, nullptr, huge.c_str(),
                                                  PublicBlob())).comment);
}

TEST(EnvelopeWriting, LongHeadersStayOnOneLine) {
  // PuTTY reads no folded header, so none is written.
  std::string comment;
  for (int i = 0; i < 30; ++i) comment += "word" + std::to_string(i) + " ";
  std::string text = Encode(SSH_KEY_MAGIC_PUBLIC, "ann", comment.c_str(), PublicBlob());
  EXPECT_EQ("Comment: \"" + comment + "\"", Lines(text)[2]);
  EXPECT_EQ(comment, Decode(text).comment);
}

TEST(EnvelopeWriting, PrivateKindsGetTheirMarkers) {
  std::vector<unsigned char> body = Bytes("0123456789abcdef-der-bytes");
  struct {
    SshKeyBlobMagic magic;
    const char* begin;
  } cases[] = {{SSH_KEY_MAGIC_PRIVATE, "---- BEGIN SSH2 PRIVATE KEY ----"},
               {SSH_KEY_MAGIC_PRIVATE_ENCRYPTED, "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----"}};
  for (const auto& c : cases) {
    std::string text = Encode(c.magic, "ann", "k", body);
    EXPECT_EQ(c.begin, Lines(text)[0]);
    DecodeResult r = Decode(text);
    EXPECT_EQ(c.magic, r.magic);
    EXPECT_EQ(body, r.blob);
  }
  unsigned char* out = nullptr;
  size_t len = 0;
  EXPECT_FALSE(ssh2_key_blob_encode(0x73736804u, nullptr, nullptr, body.data(), body.size(), &out, &len));
  EXPECT_FALSE(ssh2_key_blob_encode(SSH_KEY_MAGIC_PUBLIC, nullptr, nullptr, body.data(), 0, &out, &len));
  EXPECT_EQ(nullptr, out);
}

// The pieces of the blob's Base64 body, as lines of the given width hold
// them, become what a freed block must not hold.  Nothing of the body is
// kept in memory the watch sees.
void WatchForBody(const std::vector<unsigned char>& blob, size_t width) {
  char* b64 = ssh_buf_to_base64(blob.data(), blob.size());
  size_t len = strlen(b64);
  g_piece_count = 0;
  for (size_t line = 0; line < len; line += width) {
    size_t line_len = std::min(width, len - line);
    for (size_t at = 0; at + kPiece <= line_len && g_piece_count < kMaxPieces; at += kPiece / 2)
      memcpy(g_pieces[g_piece_count++], b64 + line + at, kPiece);
    if (line_len >= kPiece && g_piece_count < kMaxPieces)
      memcpy(g_pieces[g_piece_count++], b64 + line + line_len - kPiece, kPiece);
  }
  ssh_memzero(b64, len);
  ssh_xfree(b64);
  g_unwiped_blocks = 0;
  g_watching = true;
}

int EndWatch() {
  g_watching = false;
  return g_unwiped_blocks;
}

TEST(EnvelopeSecrets, WritingAndReadingAPrivateKeyLeaveNoUnwipedCopyOfItsBody) {
  // 168 bytes: a Base64 body of 224 characters, three full lines of 70 and
  // one of 14 (short enough to live inside a string object).
  std::vector<unsigned char> blob(168);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<unsigned char>(i * 37 + 11);

  WatchForBody(blob, 70);
  unsigned char* out = nullptr;
  size_t out_len = 0;
  bool encoded = ssh2_key_blob_encode(SSH_KEY_MAGIC_PRIVATE, "ann", "work key", blob.data(),
                                      blob.size(), &out, &out_len);
  EXPECT_EQ(0, EndWatch()) << "writing";
  ASSERT_TRUE(encoded);
  std::string text(reinterpret_cast<char*>(out), out_len);
  ssh_xfree(out);
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

  for (const std::string* input : {&text, &crlf}) {
    WatchForBody(blob, 70);
    unsigned char* read = nullptr;
    size_t read_len = 0;
    SshKeyBlobMagic magic =
        ssh2_key_blob_decode(reinterpret_cast<const unsigned char*>(input->data()), input->size(),
                             0, nullptr, nullptr, &read, &read_len);
    EXPECT_EQ(0, EndWatch()) << "reading " << (input == &crlf ? "CR LF" : "LF");
    EXPECT_EQ(SSH_KEY_MAGIC_PRIVATE, magic);
    EXPECT_EQ(blob, Take(read, read_len));
  }

  // The watch sees a copy that is freed as it is.
  WatchForBody(blob, 70);
  delete new std::string(text);
  EXPECT_EQ(1, EndWatch());
}

TEST(EnvelopeReading, TheAgentsLayoutIsRead) {
  // No Subject, Base64 at 60 columns, LF, the comment header only.
  std::vector<unsigned char> blob = PublicBlob();
  std::string text = "---- BEGIN SSH2 PUBLIC KEY ----\nComment: \"from agent\"\n" +
                     Base64Lines(blob, 60, "\n") + "\n---- END SSH2 PUBLIC KEY ----\n";
  DecodeResult r = Decode(text);
  EXPECT_EQ(SSH_KEY_MAGIC_PUBLIC, r.magic);
  EXPECT_EQ("from agent", r.comment);
  EXPECT_EQ("", r.subject);
  EXPECT_EQ(blob, r.blob);
  for (const char* words : {"SSH2 PRIVATE KEY", "SSH2 ENCRYPTED PRIVATE KEY"}) {
    std::string priv = std::string("---- BEGIN ") + words + " ----\nComment: \"k\"\n" +
                       Base64Lines(blob, 60, "\n") + "---- END " + words + " ----\n";
    EXPECT_NE(SSH_KEY_MAGIC_FAIL, Decode(priv).magic) << words;
  }
}

TEST(EnvelopeReading, CrLfFoldedHeadersAndUnknownHeadersAreRead) {
  std::vector<unsigned char> blob = PublicBlob();
  std::string text = "\r\n---- BEGIN SSH2 PUBLIC KEY ----\r\n"
                     "x-Private: ignored\r\n"
                     "Comment: \"2048-bit RSA, converted by root@build from Open\\\r\n"
                     "SSH\"\r\n" +
                     Base64Lines(blob, 70, "\r\n") + "---- END SSH2 PUBLIC KEY ----\r\n";
  DecodeResult r = Decode(text);
  EXPECT_EQ(SSH_KEY_MAGIC_PUBLIC, r.magic);
  EXPECT_EQ("2048-bit RSA, converted by root@build from OpenSSH", r.comment);
  EXPECT_EQ(blob, r.blob);
  // A comment without quotes is taken as it stands.
  std::string plain = "---- BEGIN SSH2 PUBLIC KEY ----\nComment: bare words\n" +
                      Base64Lines(blob, 64, "\n") + "---- END SSH2 PUBLIC KEY ----\n";
  EXPECT_EQ("bare words", Decode(plain).comment);
}

TEST(EnvelopeReading, BrokenEnvelopesAreRefused) {
  std::vector<unsigned char> blob = PublicBlob();
  std::string body = Base64Lines(blob, 70, "\n");
  const std::string kBegin = "---- BEGIN SSH2 PUBLIC KEY ----\n";
  const std::string kEnd = "---- END SSH2 PUBLIC KEY ----\n";
  std::string nul_text = kBegin + body + kEnd;
  nul_text[kBegin.size() + 3] = '\0';
  const std::string cases[] = {
      "",
      "\n\n",
      kBegin + body,                                             // no end line
      kBegin + body + "---- END SSH2 PRIVATE KEY ----\n",       // other end line
      kBegin + "Comment: \"x\"\n" + kEnd,                        // no body
      kBegin + "AAAA*AAA\n" + kEnd,                              // not Base64
      "---- BEGIN SSH2 SECRET KEY ----\n" + body + "---- END SSH2 SECRET KEY ----\n",
      "-----BEGIN RSA PRIVATE KEY-----\n" + body + "-----END RSA PRIVATE KEY-----\n",
      nul_text,
      "garbage " + body,
  };
  for (const std::string& c : cases) EXPECT_EQ(SSH_KEY_MAGIC_FAIL, Decode(c).magic) << c;
}

TEST(EnvelopeReading, ConvertFlagAcceptsOpenSshOneLineKeys) {
  std::vector<unsigned char> blob = PublicBlob();
  std::string b64 = TakeText(ssh_buf_to_base64(blob.data(), blob.size()));
  std::string line = "ssh-rsa " + b64 + " ann@box\n";
  EXPECT_EQ(SSH_KEY_MAGIC_FAIL, Decode(line, 0).magic);
  DecodeResult r = Decode(line, 1);
  EXPECT_EQ(SSH_KEY_MAGIC_PUBLIC, r.magic);
  EXPECT_EQ("ann@box", r.comment);
  EXPECT_EQ(blob, r.blob);
  EXPECT_EQ(SSH_KEY_MAGIC_FAIL, Decode("ssh-dss " + b64 + "\n", 1).magic);  // name mismatch
  EXPECT_EQ(SSH_KEY_MAGIC_PUBLIC, Decode("ssh-rsa " + b64, 1).magic);       // no comment
}

TEST(EnvelopeSsh1, PrivateFilesAreTheirOwnEnvelope) {
  for (const char* pass : {"", "pw"}) {
    unsigned char* file = nullptr;
    size_t len = 0;
    ASSERT_EQ(SSH_CRYPTO_OK, ssh1_encode_privkeyblob(SharedRsaKey(), pass, "old key", &file, &len));
    std::string text(reinterpret_cast<char*>(file), len);
    ssh_xfree(file);
    DecodeResult r = Decode(text);
    SshKeyBlobMagic kind = *pass ? SSH_KEY_MAGIC_SSH1_PRIVATE_ENCRYPTED : SSH_KEY_MAGIC_SSH1_PRIVATE;
    EXPECT_EQ(kind, r.magic);
    EXPECT_EQ("old key", r.comment);
    EXPECT_EQ(text, std::string(r.blob.begin(), r.blob.end()));
    EXPECT_EQ(text, Encode(kind, "ann", "ignored", r.blob));
    unsigned char* out = nullptr;
    size_t out_len = 0;
    SshKeyBlobMagic other = *pass ? SSH_KEY_MAGIC_SSH1_PRIVATE : SSH_KEY_MAGIC_SSH1_PRIVATE_ENCRYPTED;
    EXPECT_FALSE(ssh2_key_blob_encode(other, nullptr, nullptr, r.blob.data(), r.blob.size(), &out, &out_len));
  }
}

TEST(EnvelopeSsh1, PublicLineKeepsItsNumbersAndTakesANewComment) {
  PublicKey pub(ssh_private_key_derive_public_key(SharedRsaKey()));
  unsigned char* line = nullptr;
  size_t len = 0;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh1_encode_pubkeyblob(pub.key, "first", &line, &len));
  std::string text(reinterpret_cast<char*>(line), len);
  ssh_xfree(line);
  DecodeResult r = Decode(text);
  EXPECT_EQ(SSH_KEY_MAGIC_SSH1_PUBLIC, r.magic);
  EXPECT_EQ("first", r.comment);
  std::string again = Encode(SSH_KEY_MAGIC_SSH1_PUBLIC, nullptr, "second\nline", r.blob);
  EXPECT_EQ(text.substr(0, text.size() - 6) + "second line\n", again);
  EXPECT_EQ(SSH_KEY_MAGIC_FAIL, Decode("1024 65537\n").magic);
  EXPECT_EQ(SSH_KEY_MAGIC_FAIL, Decode("1024 65537 12x34\n").magic);
}

}  // namespace
