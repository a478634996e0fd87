// Key blob envelopes: RFC 4716 armour for SSH2 keys, the SSH-1 key file
// and public key line, and (on request) OpenSSH's one-line public key.
#include "qsh32/crypto/sshkeyblob.h"

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/crypto/sshssh1key.h"
#include "qsh32/util/sshbase64.h"

namespace {

const size_t kBodyWidth = 70;
const size_t kHeaderValueMax = 1024;
const size_t kMaxEnvelope = 1 << 20;

struct Armour {
  SshKeyBlobMagic magic;
  const char* words;  // between "BEGIN "/"END " and " ----"
};

const Armour kArmours[] = {
    {SSH_KEY_MAGIC_PUBLIC, "SSH2 PUBLIC KEY"},
    {SSH_KEY_MAGIC_PRIVATE, "SSH2 PRIVATE KEY"},
    {SSH_KEY_MAGIC_PRIVATE_ENCRYPTED, "SSH2 ENCRYPTED PRIVATE KEY"},
};

std::string marker(const char* what, const char* words) {
  return std::string("---- ") + what + " " + words + " ----";
}

const Armour* find_armour(SshKeyBlobMagic magic) {
  for (const Armour& a : kArmours)
    if (a.magic == magic) return &a;
  return nullptr;
}

// Lines of the text without their line ends (LF or CR LF).  The list is
// sized first: growing it would move short lines, key material among them,
// and leave the old copies behind.
std::vector<std::string> split_lines(const unsigned char* data, size_t len) {
  std::vector<std::string> lines;
  const char* s = reinterpret_cast<const char*>(data);
  lines.reserve(static_cast<size_t>(std::count(s, s + len, '\n')) + 1);
  size_t start = 0;
  for (size_t i = 0; i <= len; ++i) {
    if (i == len || s[i] == '\n') {
      size_t end = i;
      if (end > start && s[end - 1] == '\r') --end;
      if (i < len || end > start) lines.emplace_back(s + start, end - start);
      start = i + 1;
    }
  }
  return lines;
}

std::string_view trim_view(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

std::string trim(const std::string& s) { return std::string(trim_view(s)); }

char* heap_text(const std::string& s) { return ssh_xstrdup(s.c_str()); }

// A header value as written: no control characters, quotes or
// backslashes, at most 1024 bytes (not cutting a UTF-8 sequence).
std::string clean_header_value(const char* text) {
  std::string out;
  if (!text) return out;
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') continue;
    out += static_cast<char>(c);
  }
  if (out.size() > kHeaderValueMax) {
    size_t cut = kHeaderValueMax;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

bool encode_armour(const Armour& armour, const char* subject, const char* comment,
                   const unsigned char* blob, size_t blob_len, std::string* out) {
  if (!blob || blob_len == 0) return false;
  char* b64 = ssh_buf_to_base64(blob, blob_len);
  if (!b64) return false;
  // The body of a private key is key material: the text is built in one
  // buffer of its exact size, so that no copy of the body is left behind
  // by a growing string or a temporary.
  const size_t body_len = strlen(b64);
  const std::string begin = marker("BEGIN", armour.words);
  const std::string end = marker("END", armour.words);
  const std::string subj = clean_header_value(subject);
  const std::string comm = clean_header_value(comment);
  const char kSubject[] = "Subject: ";
  const char kComment[] = "Comment: \"";
  size_t size = begin.size() + 1 + strlen(kComment) + comm.size() + 2 + body_len +
                (body_len + kBodyWidth - 1) / kBodyWidth + end.size() + 1;
  if (!subj.empty()) size += strlen(kSubject) + subj.size() + 1;
  out->clear();
  out->reserve(size);
  out->append(begin).push_back('\n');
  // Each header on one line.  RFC 4716 would fold a line longer than 72
  // bytes with a backslash, but PuTTY's reader takes a continuation line
  // for the body; PuTTY itself writes long headers unfolded, and every
  // reader we know takes them.
  if (!subj.empty()) out->append(kSubject).append(subj).push_back('\n');
  out->append(kComment).append(comm).append("\"\n");
  for (size_t i = 0; i < body_len; i += kBodyWidth)
    out->append(b64 + i, std::min(kBodyWidth, body_len - i)).push_back('\n');
  out->append(end).push_back('\n');
  ssh_memzero(b64, body_len);
  ssh_xfree(b64);
  return true;
}

struct Decoded {
  SshKeyBlobMagic magic = SSH_KEY_MAGIC_FAIL;
  std::string subject, comment;
  unsigned char* blob = nullptr;  // heap
  size_t blob_len = 0;
};

// The value of a header: the text after "Tag:", surrounding blanks and one
// pair of quotes removed.
std::string header_value(const std::string& header, size_t colon) {
  std::string v = trim(header.substr(colon + 1));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

bool decode_armour(const std::vector<std::string>& lines, size_t first, Decoded* d) {
  const std::string begin = trim(lines[first]);
  const Armour* armour = nullptr;
  for (const Armour& a : kArmours)
    if (begin == marker("BEGIN", a.words)) armour = &a;
  if (!armour) return false;
  const std::string end = marker("END", armour->words);
  size_t i = first + 1;
  // Headers: "Tag: value" lines, each continued while it ends with "\".
  bool have_comment = false;
  while (i < lines.size()) {
    const std::string& line = lines[i];
    size_t colon = line.find(':');
    if (colon == std::string::npos || trim(line) == end) break;
    std::string header = line;
    while (!header.empty() && header.back() == '\\' && i + 1 < lines.size()) {
      header.pop_back();
      header += lines[++i];
    }
    ++i;
    std::string tag = trim(header.substr(0, colon));
    if (strcasecmp(tag.c_str(), "Subject") == 0 && d->subject.empty()) {
      d->subject = header_value(header, colon);
    } else if (strcasecmp(tag.c_str(), "Comment") == 0 && !have_comment) {
      d->comment = header_value(header, colon);
      have_comment = true;
    }
  }
  // The body lines, joined in a string of their exact size (key material:
  // neither a growing string nor a trimmed copy leaves a piece behind).
  size_t last = i, body_size = 0;
  for (; last < lines.size() && trim_view(lines[last]) != end; ++last)
    body_size += lines[last].size();
  if (last == lines.size()) return false;
  std::string body;
  body.reserve(body_size);
  for (; i < last; ++i) body.append(lines[i]);
  d->blob = ssh_base64_to_buf(reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                              &d->blob_len);
  ssh_wipe_string(&body);
  if (!d->blob || d->blob_len == 0) {
    ssh_xfree(d->blob);
    d->blob = nullptr;
    return false;
  }
  d->magic = armour->magic;
  return true;
}

// OpenSSH's "ssh-rsa AAAA... comment".
bool decode_openssh_line(const std::string& line, Decoded* d) {
  size_t sp = line.find_first_of(" \t");
  if (sp == std::string::npos) return false;
  std::string name = line.substr(0, sp);
  if (name != "ssh-rsa" && name != "ssh-dss") return false;
  std::string rest = trim(line.substr(sp));
  size_t sp2 = rest.find_first_of(" \t");
  std::string b64 = rest.substr(0, sp2);
  size_t blob_len = 0;
  unsigned char* blob =
      ssh_base64_to_buf(reinterpret_cast<const unsigned char*>(b64.data()), b64.size(), &blob_len);
  if (!blob) return false;
  char* type = ssh_pubkeyblob_type(blob, blob_len);
  bool ok = type && name == type;
  ssh_xfree(type);
  if (!ok) {
    ssh_xfree(blob);
    return false;
  }
  d->magic = SSH_KEY_MAGIC_PUBLIC;
  d->blob = blob;
  d->blob_len = blob_len;
  d->comment = sp2 == std::string::npos ? std::string() : trim(rest.substr(sp2));
  return true;
}

bool decode_ssh1_line(const std::string& line, Decoded* d) {
  SshPublicKey key = nullptr;
  char* comment = nullptr;
  if (ssh1_decode_pubkeyblob(reinterpret_cast<const unsigned char*>(line.data()), line.size(),
                             &comment, &key) != SSH_CRYPTO_OK)
    return false;
  ssh_public_key_free(key);
  d->magic = SSH_KEY_MAGIC_SSH1_PUBLIC;
  d->comment = comment;
  ssh_xfree(comment);
  d->blob = static_cast<unsigned char*>(ssh_xmemdup(line.data(), line.size()));
  d->blob_len = line.size();
  return true;
}

bool decode_any(const unsigned char* data, size_t len, int convert, Decoded* d) {
  if (!data || len == 0 || len > kMaxEnvelope) return false;
  int cipher = 0;
  char* comment = nullptr;
  if (ssh1_privkeyblob_recognize(data, len, &cipher, &comment)) {
    d->magic = cipher == SSH1_CIPHER_NONE ? SSH_KEY_MAGIC_SSH1_PRIVATE
                                          : SSH_KEY_MAGIC_SSH1_PRIVATE_ENCRYPTED;
    d->comment = comment;
    ssh_xfree(comment);
    d->blob = static_cast<unsigned char*>(ssh_xmemdup(data, len));
    d->blob_len = len;
    return true;
  }
  if (memchr(data, '\0', len)) return false;  // the text forms hold no NUL
  std::vector<std::string> lines = split_lines(data, len);
  size_t first = 0;
  while (first < lines.size() && trim(lines[first]).empty()) ++first;
  if (first == lines.size()) return false;
  const std::string line = trim(lines[first]);
  bool ok;
  if (line.compare(0, 4, "----") == 0)
    ok = decode_armour(lines, first, d);
  else if (line[0] >= '0' && line[0] <= '9')
    ok = decode_ssh1_line(line, d);
  else
    ok = convert && decode_openssh_line(line, d);
  // Whatever the text held may have been key material.
  ssh_wipe_strings(&lines);
  return ok;
}

}  // namespace

SshKeyBlobMagic ssh2_key_blob_decode(const unsigned char* data, size_t len, int convert,
                                     char** subject, char** comment, unsigned char** blob,
                                     size_t* blob_len) {
  if (subject) *subject = nullptr;
  if (comment) *comment = nullptr;
  if (blob) *blob = nullptr;
  if (blob_len) *blob_len = 0;
  Decoded d;
  if (!decode_any(data, len, convert, &d)) return SSH_KEY_MAGIC_FAIL;
  if (subject) *subject = heap_text(d.subject);
  if (comment) *comment = heap_text(d.comment);
  if (blob) {
    *blob = d.blob;
    if (blob_len) *blob_len = d.blob_len;
  } else {
    ssh_memzero(d.blob, d.blob_len);
    ssh_xfree(d.blob);
  }
  return d.magic;
}

bool ssh2_key_blob_encode(SshKeyBlobMagic magic, const char* subject, const char* comment,
                          const unsigned char* blob, size_t blob_len, unsigned char** out,
                          size_t* out_len) {
  *out = nullptr;
  *out_len = 0;
  std::string text;
  if (const Armour* armour = find_armour(magic)) {
    if (!encode_armour(*armour, subject, comment, blob, blob_len, &text)) return false;
  } else if (magic == SSH_KEY_MAGIC_SSH1_PUBLIC) {
    // The line again, with this comment.
    SshPublicKey key = nullptr;
    if (!blob || ssh1_decode_pubkeyblob(blob, blob_len, nullptr, &key) != SSH_CRYPTO_OK)
      return false;
    unsigned char* line = nullptr;
    size_t line_len = 0;
    SshCryptoStatus st = ssh1_encode_pubkeyblob(key, comment, &line, &line_len);
    ssh_public_key_free(key);
    if (st != SSH_CRYPTO_OK) return false;
    *out = line;
    *out_len = line_len;
    return true;
  } else if (magic == SSH_KEY_MAGIC_SSH1_PRIVATE || magic == SSH_KEY_MAGIC_SSH1_PRIVATE_ENCRYPTED) {
    // The file is its own envelope; its kind must match its cipher.
    int cipher = 0;
    if (!ssh1_privkeyblob_recognize(blob, blob_len, &cipher, nullptr) ||
        (cipher == SSH1_CIPHER_NONE) != (magic == SSH_KEY_MAGIC_SSH1_PRIVATE))
      return false;
    *out = static_cast<unsigned char*>(ssh_xmemdup(blob, blob_len));
    *out_len = blob_len;
    return true;
  } else {
    return false;
  }
  *out = static_cast<unsigned char*>(ssh_xmemdup(text.data(), text.size()));
  *out_len = text.size();
  ssh_wipe_string(&text);
  return true;
}
