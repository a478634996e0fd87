// The agent's key pairs: names, comments, expiry, wire entries, the SSH2
// key files, the description and the fingerprints.  Every cryptographic
// step goes through the crypto module.
#include "agent/core/agentkey.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "agent/core/agentclock.h"
#include "agent/core/agentkey_internal.h"
#include "platform/pathutil.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/crypto/sshfingerprint.h"
#include "qsh32/util/sshfileio.h"

namespace agentkey {

// The result owns the key and is null for an empty blob or a failed import, a wrong passphrase
// included; callers test just for null.
PrivateHandle ImportPrivate(const std::vector<unsigned char>& blob, const std::string& passphrase) {
  if (blob.empty()) return nullptr;
  PytraPrivateKey key = nullptr;
  if (pytra_PrivateKeyImport(&key, reinterpret_cast<const unsigned char*>(passphrase.data()),
                             static_cast<unsigned int>(passphrase.size()), 1, blob.data(),
                             static_cast<unsigned int>(blob.size()), 0) != PYTRA_OK)
    return nullptr;
  return PrivateHandle(key);
}

// The module gets the block's size and tag from the caller. All else starts at zero, so Describe
// can tell from a null algorithm that none was filled in.
PytraKeyInfo KeyInfoBlock() {
  PytraKeyInfo info = {};
  info.size = sizeof info;
  info.tag = PYTRA_KEY_INFO_TAG;
  return info;
}

}  // namespace agentkey

using agentkey::ImportPrivate;
using agentkey::PrivateHandle;
using agentkey::PublicHandle;

namespace {

// Key files the agent reads are small; anything larger is no key file.
constexpr size_t kKeyFileLimit = 1024 * 1024;
constexpr unsigned int kBase64Width = 60;

const char kPublicWords[] = "SSH2 PUBLIC KEY";
const char kPrivateWords[] = "SSH2 PRIVATE KEY";
const char kEncryptedWords[] = "SSH2 ENCRYPTED PRIVATE KEY";

std::string BeginLine(const char* words) { return std::string("---- BEGIN ") + words + " ----"; }
std::string EndLine(const char* words) { return std::string("---- END ") + words + " ----"; }

// The file as text with CR LF read as LF; false when it cannot be read.
bool ReadText(const std::string& path, std::string* text) {
  unsigned char* buf = nullptr;
  size_t len = 0;
  if (!ssh_read_file_with_limit(path.c_str(), kKeyFileLimit, &buf, &len)) return false;
  text->clear();
  // Reserving the full length keeps push_back from reallocating, which would leave freed, unwiped
  // copies of a private key's text behind. Dropping CRs only makes the text shorter.
  text->reserve(len);
  for (size_t i = 0; i < len; ++i) {
    // A CR is dropped just when an LF follows; a lone CR, also one at the very end, stays in the
    // text.
    if (buf[i] == '\r' && i + 1 < len && buf[i + 1] == '\n') continue;
    text->push_back(static_cast<char>(buf[i]));
  }
  // The buffer may hold a private key, so it is cleared before it is freed.
  ssh_memzero(buf, len);
  ssh_xfree(buf);
  return true;
}

// The decoded body of a key file: it starts after the first '"' and line
// end from the first "Comment: " (or the file start) and ends where the
// end line begins.
bool DecodeBody(const std::string& text, const std::string& end_line,
                std::vector<unsigned char>* blob) {
  size_t from = text.find("Comment: ");
  if (from == std::string::npos) from = 0;
  // Takes the quote that ends the comment line as the mark before the body. For a comment line
  // ending in me" followed by a line AAAA and the end line, start points at the first A and the
  // body is AAAA with its LF.
  size_t quote = text.find("\"\n", from);
  if (quote == std::string::npos) return false;
  size_t start = quote + 2;
  size_t end = text.find(end_line);
  // An end line before the body would make end - start wrap to a huge length.
  if (end == std::string::npos || end < start) return false;
  const char* body = text.data() + start;
  unsigned int body_len = static_cast<unsigned int>(end - start);
  unsigned int len = 0;
  // The first call has no buffer and just asks for the size, so "too small" is the expected answer
  // and any other result, even PYTRA_OK, is a failure. The second call sets len to the bytes
  // really written.
  if (pytra_DecodeBase64(body, body_len, nullptr, &len) != PYTRA_ERROR_BUFFER_TOO_SMALL)
    return false;
  std::vector<unsigned char> out(len);
  if (pytra_DecodeBase64(body, body_len, out.data(), &len) != PYTRA_OK) {
    ssh_wipe_vector(&out);
    return false;
  }
  out.resize(len);
  // Assigning over the vector would free the old bytes uncleared, so they are wiped first. This
  // happens after decoding has succeeded; on every failure the caller's blob is untouched.
  ssh_wipe_vector(blob);
  *blob = std::move(out);
  return true;
}

// The comment of a public key file: after a line start and "Comment: \""
// up to the first '"' and line end.
std::string HeaderComment(const std::string& text) {
  static const std::string kHeader = "Comment: \"";
  size_t at = 0;
  while ((at = text.find(kHeader, at)) != std::string::npos) {
    // A match in the middle of a line is skipped by its 10 characters and the search goes on. The
    // test for at == 0 must come first, as text[at - 1] would otherwise read before the start.
    if (at == 0 || text[at - 1] == '\n') break;
    at += kHeader.size();
  }
  if (at == std::string::npos) return "";
  size_t start = at + kHeader.size();
  size_t end = text.find("\"\n", start);
  if (end == std::string::npos) return "";
  return CleanComment(text.substr(start, end - start));
}

// Base64 of the bytes in lines of 60, without the final NUL.
bool EncodeBody(const std::vector<unsigned char>& blob, std::string* text) {
  unsigned int len = 0;
  // A zero length is refused too, because the len - 1 below would wrap.
  if (pytra_GetBase64Length(static_cast<unsigned int>(blob.size()), kBase64Width, &len, 0) !=
          PYTRA_OK ||
      len == 0)
    return false;
  std::string out(len, '\0');
  if (pytra_EncodeBase64(blob.data(), static_cast<unsigned int>(blob.size()), kBase64Width, &out[0],
                         &len, 0) != PYTRA_OK) {
    ssh_wipe_string(&out);
    return false;
  }
  out.resize(len - 1);
  *text = std::move(out);
  return true;
}

// Writes a key file: begin line, the Comment header when there is a
// comment, the body and the end line, each ended by LF.
bool WriteKeyFile(const std::string& path, const char* words, const std::string& comment,
                  const std::vector<unsigned char>& blob, mode_t mode) {
  std::string body;
  // An empty blob is refused, so no file of bare marker lines is written.
  if (blob.empty() || !EncodeBody(blob, &body)) return false;
  std::string file = BeginLine(words) + "\n";
  if (!comment.empty()) file += "Comment: \"" + comment + "\"\n";
  file += body + "\n" + EndLine(words) + "\n";
  ssh_wipe_string(&body);
  bool ok =
      ssh_write_file_with_mode(path.c_str(), reinterpret_cast<const unsigned char*>(file.data()),
                               file.size(), mode) == 1;
  ssh_wipe_string(&file);
  return ok;
}

}  // namespace

// ---- helpers ----

std::string CleanComment(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Compared as unsigned: with a signed char the bytes of UTF-8 letters would be negative and be
    // dropped as control characters. Losing line ends, quotes and backslashes keeps a comment on
    // one header line, closed by its own quote.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || c == '"' || c == '\\') continue;
    out.push_back(c);
  }
  return out;
}

std::string KeyNameFromFileName(const std::string& path) {
  std::string name = BaseNameAnySeparator(path);
  // The size test leaves a file called just .pub with its name instead of an empty one; id.PUB
  // becomes id, as case is ignored.
  if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".pub") == 0)
    name.resize(name.size() - 4);
  return name;
}

// ---- CAgentKey ----

CAgentKey::CAgentKey() = default;

// The display name is cleaned, but file_name_ keeps the path as given, since ReadPublicKeyFile
// opens it.
void CAgentKey::SetFromFileName(const std::string& path) {
  name_ = CleanComment(KeyNameFromFileName(path));
  file_name_ = path;
}

void CAgentKey::SetName(const std::string& text) {
  name_ = CleanComment(text);
  file_name_ = text;
}

void CAgentKey::SetComment(const std::string& text) { comment_ = CleanComment(text); }

void CAgentKey::SetBlob(const unsigned char* data, size_t len) {
  // A null pointer or a zero length clears the blob, and the methods that need a key then see it
  // as missing.
  if (data && len)
    blob_.assign(data, data + len);
  else
    blob_.clear();
}

void CAgentKey::SetLifetime(int32_t seconds) {
  // -1 means no expiry. A lifetime of 0 is expired at once, because IsExpired compares with >=;
  // 3600 adds 36,000,000,000 units to now, and -60 puts the expiry a minute back.
  if (seconds == -1) {
    expiry_ = kNever;
    return;
  }
  // 64-bit FILETIME arithmetic; a negative lifetime counts back from now.
  expiry_ = AgentNowFileTime() + static_cast<uint64_t>(static_cast<int64_t>(seconds) *
                                                       static_cast<int64_t>(kAgentTimePerSecond));
}

bool CAgentKey::IsExpired() const { return expiry_ != kNever && AgentNowFileTime() >= expiry_; }

uint32_t CAgentKey::RemainingSeconds() const {
  // 0 stands both for a key that never expires and for one that has expired, so callers that must
  // tell them apart need IsExpired. Part seconds are cut: 1.9 seconds left gives 1.
  if (expiry_ == kNever) return 0;
  uint64_t now = AgentNowFileTime();
  if (now >= expiry_) return 0;
  uint64_t seconds = (expiry_ - now) / kAgentTimePerSecond;
  return static_cast<uint32_t>(std::min<uint64_t>(seconds, UINT32_MAX));
}

AgentKeyEntry CAgentKey::ToWireEntry() const {
  AgentKeyEntry entry;
  entry.kind = 1;
  if (expiry_ == kNever) {
    entry.lifetime = -1;
  } else {
    uint64_t now = AgentNowFileTime();
    // The comparison guards the unsigned subtraction, which would wrap for an expired key. Such a
    // key is sent as 0, and the cap at INT32_MAX keeps a long lifetime from turning negative and
    // being read as -1, no expiry.
    uint64_t seconds = now >= expiry_ ? 0 : (expiry_ - now) / kAgentTimePerSecond;
    entry.lifetime = static_cast<int32_t>(std::min<uint64_t>(seconds, INT32_MAX));
  }
  entry.ssh1 = ssh1_;
  entry.comment = comment_;
  entry.blob = blob_;
  return entry;
}

void CAgentKey::FromWireEntry(const AgentKeyEntry& entry) {
  // An entry of another kind leaves the key exactly as it was.
  if (entry.kind != 1) return;
  // Splits at the first separator: "work: me: home" gives the name "work" and the comment "me:
  // home". Without one the whole text is the comment and the name is a fixed one.
  size_t split = entry.comment.find(": ");
  if (split != std::string::npos) {
    SetName(entry.comment.substr(0, split));
    SetComment(entry.comment.substr(split + 2));
  } else {
    SetName("KeyFromAgent");
    SetComment(entry.comment);
  }
  blob_ = entry.blob;
  // The wire carries a remaining time, not a date, so the expiry is counted afresh from the local
  // clock.
  SetLifetime(entry.lifetime);
  ssh1_ = entry.ssh1;
}

void CAgentKey::CopyFrom(const CAgentKey& other) {
  if (&other == this) return;
  blob_ = other.blob_;
  comment_ = other.comment_;
  ssh1_ = other.ssh1_;
  expiry_ = other.expiry_;
  // SetName also stores its text as file_name_, so the clear has to follow it; the copy is then
  // tied to no file.
  SetName(other.name_);
  file_name_.clear();
  index_ = other.index_;
}

bool CAgentKey::ReadPublicKeyFile() {
  std::string text;
  std::vector<unsigned char> blob;
  // Works on locals, so a file that cannot be read or decoded leaves the old blob and comment in
  // place.
  if (!ReadText(file_name_, &text) || !DecodeBody(text, EndLine(kPublicWords), &blob)) return false;
  blob_ = std::move(blob);
  comment_ = HeaderComment(text);
  return true;
}

// Returns a raw handle the caller must release; Describe and VerifyKeyPair hand it to a
// PublicHandle at once.
PytraPublicKey CAgentKey::ImportPublic() const {
  if (blob_.empty()) return nullptr;
  PytraPublicKey key = nullptr;
  if (pytra_PublicKeyImport(&key, blob_.data(), static_cast<unsigned int>(blob_.size()), 0) !=
      PYTRA_OK)
    return nullptr;
  return key;
}

bool CAgentKey::SetFromPublicHandle(PytraPublicKey handle) {
  unsigned int len = 0;
  // The same two-step export as ExportPrivateKey: ask for the size, then fill. blob_ is replaced
  // after both steps succeed.
  if (!handle || pytra_PublicKeyExport(handle, PYTRA_FORMAT_PUBLIC_BLOB, 0, nullptr, &len, 0) !=
                     PYTRA_ERROR_BUFFER_TOO_SMALL)
    return false;
  std::vector<unsigned char> blob(len);
  if (pytra_PublicKeyExport(handle, PYTRA_FORMAT_PUBLIC_BLOB, 0, blob.data(), &len, 0) != PYTRA_OK)
    return false;
  blob.resize(len);
  blob_ = std::move(blob);
  return true;
}

std::string CAgentKey::Describe() const {
  PublicHandle key(ImportPublic());
  PytraKeyInfo info = agentkey::KeyInfoBlock();
  if (!key || pytra_PublicKeyGetData(key.get(), PYTRA_INFO_KEY, &info, 0) != PYTRA_OK ||
      !info.algorithm)
    return "Invalid key";
  char text[128];
  // The size is rounded up to whole bytes, so a modulus of 1023 bits is shown as (1023 + 7) / 8 *
  // 8 = 1024, while 2048 stays 2048.
  snprintf(text, sizeof text, "%s (%d bits)", info.algorithm,
           static_cast<int>((info.bits + 7) / 8 * 8));
  return text;
}

bool WritePublicKeyFile(const CAgentKey& key, const std::string& path) {
  return WriteKeyFile(path, kPublicWords, key.GetComment(), key.GetBlob(), 0644);
}

std::string KeyFingerprint(const CAgentKey& key, int kind) {
  static const char kNotAvailable[] = "Not available";
  const std::vector<unsigned char>& blob = key.GetBlob();
  // Sized for SHA-1; MD5 fills the first 16 bytes, which is why its loop stops there while the
  // SHA-1 branch passes the whole array.
  unsigned char digest[20];
  if (kind == kKeyFingerprintMd5) {
    if (pytra_HashOfBuffer(PYTRA_HASH_MD5, blob.data(), static_cast<unsigned int>(blob.size()),
                           digest, 0) != PYTRA_OK)
      return kNotAvailable;
    std::string text;
    char pair[4];
    for (int i = 0; i < 16; ++i) {
      snprintf(pair, sizeof pair, "%02hx:", static_cast<unsigned short>(digest[i]));
      text += pair;
    }
    return text;
  }
  if (kind != kKeyFingerprintSha1 ||
      pytra_HashOfBuffer(PYTRA_HASH_SHA1, blob.data(), static_cast<unsigned int>(blob.size()),
                         digest, 0) != PYTRA_OK)
    return kNotAvailable;
  char* babble = ssh_fingerprint(digest, sizeof digest, SSH_FINGERPRINT_BABBLE);
  if (!babble) return kNotAvailable;
  std::string text = babble;
  ssh_xfree(babble);
  return text;
}

// ---- CAgentPrivateKey ----

CAgentPrivateKey::CAgentPrivateKey(CAgentKey* owner) : owner_(owner) {}

CAgentPrivateKey::CAgentPrivateKey(const std::string& file_name, CAgentKey* owner)
    : file_name_(file_name), owner_(owner) {}

// The vector's own destructor would free the key bytes without clearing them.
CAgentPrivateKey::~CAgentPrivateKey() { ssh_wipe_vector(&blob_); }

void CAgentPrivateKey::SetBlob(const unsigned char* data, size_t len) {
  // The old bytes go first, so data must not point into this object's own blob.
  ssh_wipe_vector(&blob_);
  if (data && len) blob_.assign(data, data + len);
}

void CAgentPrivateKey::SetComment(const std::string& text) { comment_ = CleanComment(text); }

bool CAgentPrivateKey::ReadPrivateKeyFile() {
  std::string text;
  if (!ReadText(file_name_, &text)) return false;
  // The two end lines differ and neither contains the other, so a file matches the form it was
  // written in. When both attempts fail, blob_ keeps its former content.
  bool ok = DecodeBody(text, EndLine(kEncryptedWords), &blob_) ||
            DecodeBody(text, EndLine(kPrivateWords), &blob_);
  ssh_wipe_string(&text);
  return ok;
}

bool CAgentPrivateKey::TestPassphrase(const std::string& passphrase) const {
  // A passphrase is right when the blob imports with it; the temporary handle is released at once.
  // An empty blob therefore fails with any passphrase.
  return ImportPrivate(blob_, passphrase) != nullptr;
}

bool CAgentPrivateKey::Reencrypt(const std::string& from, const std::string& to) {
  PrivateHandle key = ImportPrivate(blob_, from);
  std::vector<unsigned char> blob;
  // The new blob is complete before the old one is wiped, so a wrong passphrase or a failed export
  // leaves the key usable as before.
  if (!key || !ExportPrivateKey(key.get(), to, &blob)) return false;
  ssh_wipe_vector(&blob_);
  blob_ = std::move(blob);
  return true;
}

bool CAgentPrivateKey::SetFromHandle(PytraPrivateKey handle, const std::string& agent_passphrase) {
  std::vector<unsigned char> blob;
  // The handle is borrowed: it is exported under the agent's passphrase and left for the caller to
  // release.
  if (!handle || !ExportPrivateKey(handle, agent_passphrase, &blob)) return false;
  ssh_wipe_vector(&blob_);
  blob_ = std::move(blob);
  return true;
}

bool WritePrivateKeyFile(const CAgentPrivateKey& key, const std::string& path,
                         const std::string& current_passphrase,
                         const std::string& export_passphrase) {
  PrivateHandle handle = ImportPrivate(key.GetBlob(), current_passphrase);
  std::vector<unsigned char> blob;
  if (!handle || !ExportPrivateKey(handle.get(), export_passphrase, &blob)) return false;
  // An empty export passphrase means an unencrypted key, and the marker line has to say so. Mode
  // 0600 keeps either form to the file's owner.
  bool ok = WriteKeyFile(path, export_passphrase.empty() ? kPrivateWords : kEncryptedWords,
                         key.GetComment(), blob, 0600);
  ssh_wipe_vector(&blob);
  return ok;
}

bool ExportPrivateKey(PytraPrivateKey handle, const std::string& passphrase,
                      std::vector<unsigned char>* blob) {
  PytraExportParams params;
  pytra_ExportParamsInit(&params, reinterpret_cast<const unsigned char*>(passphrase.data()),
                         static_cast<unsigned int>(passphrase.size()));
  // Parameter block and flag must agree: with a passphrase the block is passed and the flag is 0,
  // without one the block is null and the flag is 1.
  const PytraExportParams* block = passphrase.empty() ? nullptr : &params;
  int no_passphrase = passphrase.empty() ? 1 : 0;
  unsigned int len = 0;
  // Sizing call without a buffer; both calls must get the same format, block and flag, or the
  // length would not fit the second one.
  if (!handle || pytra_PrivateKeyExport(handle, PYTRA_FORMAT_PRIVATE_BLOB, 0, block, no_passphrase,
                                        nullptr, &len, 0) != PYTRA_ERROR_BUFFER_TOO_SMALL)
    return false;
  std::vector<unsigned char> out(len);
  if (pytra_PrivateKeyExport(handle, PYTRA_FORMAT_PRIVATE_BLOB, 0, block, no_passphrase, out.data(),
                             &len, 0) != PYTRA_OK) {
    ssh_wipe_vector(&out);
    return false;
  }
  out.resize(len);
  ssh_wipe_vector(blob);
  *blob = std::move(out);
  return true;
}

bool VerifyKeyPair(const CAgentPrivateKey& private_key, const std::string& passphrase,
                   const CAgentKey& key) {
  PrivateHandle priv = ImportPrivate(private_key.GetBlob(), passphrase);
  PublicHandle pub(key.ImportPublic());
  int result = 0;
  // The call's status says whether the check ran, and result holds its verdict; both are needed. A
  // key that fails to import counts as no match.
  return priv && pub && pytra_PKVerifyKeyPair(priv.get(), pub.get(), &result, 0) == PYTRA_OK &&
         result != 0;
}
