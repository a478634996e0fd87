// A client's private-key operation with a stored key: the SSH1 challenge
// response, signatures and RSA decryption, with the policy checks and the
// user's confirmation before any use of the key.
#include <algorithm>
#include <cstring>

#include "agent/core/agentkey.h"
#include "agent/core/agentkey_internal.h"
#include "agent/core/agentservices.h"
#include "agent/core/agentsettings.h"
#include "agent/res/agentstrings.h"
#include "qsh32/core/sshwipe.h"

namespace {

// Length of the session identifier that opens the SSH1 input. PerformPrivateKeyOp splits the data
// at this point, and Ssh1Answer hashes exactly this many bytes after the challenge.
constexpr size_t kSessionIdLength = 16;
// An SSH1 challenge is 32 bytes; RSA decryption drops leading zero bytes,
// so a shorter plaintext is padded back on the left.
constexpr size_t kChallengeLength = 32;
// Texts logged when PerformPrivateKeyOp refuses an SSH1 challenge: by the setting, by FIPS mode or
// by the key's own permission.
constexpr unsigned int kLogSsh1NotAllowed = 211;
constexpr unsigned int kLogSsh1InFipsMode = 213;
constexpr unsigned int kLogSsh1KeyRefuses = 250;

// Option words of an operation name. Giving no hash word is valid and means SHA-1 for an RSA
// signature; Sign refuses more than one.
struct Options {
  bool pkcs1 = false, nist = false, sha1 = false, md5 = false, sha256 = false, sha512 = false;
  // How many hash words were given.
  int Hashes() const { return sha1 + md5 + sha256 + sha512; }
};

enum class OpKind { kHashAndSign, kSign, kDecrypt };

// "hash-and-sign", "sign" or "decrypt", optionally followed by "[" and
// option words found anywhere after it; false for any other name.
bool ParseOperation(const std::string& name, OpKind* kind, Options* options) {
  static const struct {
    const char* prefix;
    OpKind kind;
  } kNames[] = {{"hash-and-sign", OpKind::kHashAndSign},
                {"sign", OpKind::kSign},
                {"decrypt", OpKind::kDecrypt}};
  for (const auto& n : kNames) {
    size_t len = strlen(n.prefix);
    // No name in the table begins another, so the first prefix match decides. The remainder must
    // be empty or start with "[": "sign[md5]" passes, while "signature" leaves "ature" and is
    // refused.
    if (name.compare(0, len, n.prefix) != 0) continue;
    std::string rest = name.substr(len);
    if (!rest.empty() && rest[0] != '[') return false;
    *kind = n.kind;
    // Plain substring searches: the order of the words does not matter, and unknown words or a
    // lacking "]" are ignored rather than refused.
    options->pkcs1 = rest.find("pkcs1") != std::string::npos;
    options->nist = rest.find("nist") != std::string::npos;
    options->sha1 = rest.find("sha1") != std::string::npos;
    options->md5 = rest.find("md5") != std::string::npos;
    options->sha256 = rest.find("sha256") != std::string::npos;
    options->sha512 = rest.find("sha512") != std::string::npos;
    return true;
  }
  return false;
}

// Decrypts with the module's PKCS #1 mode (size query first).
bool Decrypt(PytraPrivateKey key, const unsigned char* data, size_t len,
             std::vector<unsigned char>* out) {
  unsigned int size = 0;
  // The call with a null buffer has to fail with PYTRA_ERROR_BUFFER_TOO_SMALL and leave the needed
  // size in `size`. Any other result, success included, counts as a failure.
  if (pytra_PrivateKeyDecrypt(key, PYTRA_DECRYPT_RSA_PKCS1, 0, data, static_cast<unsigned int>(len),
                              nullptr, &size, 0) != PYTRA_ERROR_BUFFER_TOO_SMALL)
    return false;
  out->assign(size, 0);
  if (pytra_PrivateKeyDecrypt(key, PYTRA_DECRYPT_RSA_PKCS1, 0, data, static_cast<unsigned int>(len),
                              out->data(), &size, 0) != PYTRA_OK) {
    ssh_wipe_vector(out);
    return false;
  }
  // The second call may report fewer bytes than the query asked for, so the buffer is cut to the
  // real plaintext length.
  out->resize(size);
  return true;
}

// MD5 of the 32-byte challenge (left-padded with zeros when the
// decryption gave fewer bytes, its first 32 bytes when more) and the
// session identifier.
bool Ssh1Answer(const std::vector<unsigned char>& challenge, const unsigned char* session_id,
                std::vector<unsigned char>* answer) {
  unsigned char block[kChallengeLength] = {};
  // Aligns the challenge to the right: a 30-byte plaintext gives n = 30 and lands at block + 2,
  // behind two zero bytes. A 40-byte one gives n = 32 and loses its last 8 bytes.
  size_t n = std::min(challenge.size(), kChallengeLength);
  memcpy(block + (kChallengeLength - n), challenge.data(), n);
  PytraHash raw = nullptr;
  bool ok = pytra_HashAlloc(&raw, PYTRA_HASH_MD5, 0) == PYTRA_OK;
  agentkey::HashHandle hash(raw);
  answer->assign(16, 0);
  // The order, challenge then session identifier, is part of the answer. The && chain also keeps a
  // failed allocation from reaching the hash calls with a null `raw`.
  ok = ok && pytra_HashUpdate(raw, block, kChallengeLength, 0) == PYTRA_OK &&
       pytra_HashUpdate(raw, session_id, kSessionIdLength, 0) == PYTRA_OK &&
       pytra_HashFinal(raw, answer->data(), 0) == PYTRA_OK;
  memset(block, 0, sizeof block);
  if (!ok) answer->clear();
  return ok;
}

bool Sign(PytraPrivateKey key, const PytraKeyInfo& info, bool hash_data, const Options& options,
          const unsigned char* data, size_t len, std::vector<unsigned char>* result) {
  // Without this test the choice of an RSA hash below would silently take the first word it looks
  // at, md5 before sha256 before sha512.
  if (options.Hashes() > 1) return false;
  unsigned int size;
  int rc;
  if (info.kind == PYTRA_KEY_KIND_DSA) {
    // A DSA signature is over SHA-1 only.
    if (options.pkcs1 || options.sha256 || options.sha512) return false;
    // A DSA signature here is r and s, 20 bytes each.
    size = 40;
    result->assign(size, 0);
    rc = pytra_PrivateKeySign(key, PYTRA_SIGN_DSA, nullptr, data, static_cast<unsigned int>(len),
                              result->data(), &size, 0);
  } else if (info.kind == PYTRA_KEY_KIND_RSA) {
    if (options.nist) return false;
    PytraRsaSignParams params = {};
    params.size = sizeof params;
    params.tag = PYTRA_RSA_SIGN_TAG;
    params.hash_data = hash_data ? 1 : 0;
    // "sha1" and no hash word at all both end in the last branch.
    params.hash = options.md5      ? PYTRA_RSA_HASH_MD5
                  : options.sha256 ? PYTRA_RSA_HASH_SHA256
                  : options.sha512 ? PYTRA_RSA_HASH_SHA512
                                   : PYTRA_RSA_HASH_SHA1;
    params.padding = PYTRA_PADDING_PKCS1;
    // Twice the modulus length: a 1024-bit key gets 256 bytes for a 128-byte signature. The resize
    // at the end cuts the buffer to the length the module reports.
    size = info.bits / 4;
    result->assign(size, 0);
    rc = pytra_PrivateKeySign(key, PYTRA_SIGN_RSA, &params, data, static_cast<unsigned int>(len),
                              result->data(), &size, 0);
  } else {
    return false;
  }
  if (rc != PYTRA_OK) return false;
  result->resize(size);
  return true;
}

}  // namespace

bool CAgentPrivateKey::PerformPrivateKeyOp(AgentServices& services, const std::string& operation,
                                           const std::string& source,
                                           const std::string& agent_passphrase,
                                           const unsigned char* data, size_t len,
                                           std::vector<unsigned char>* result) const {
  ssh_wipe_vector(result);
  // The owner is needed for the SSH1 permission and for the confirmation. Null data is accepted
  // only with length zero.
  if (!owner_ || (!data && len)) return false;
  agentkey::PrivateHandle key = agentkey::ImportPrivate(blob_, agent_passphrase);
  if (!key) return false;
  PytraKeyInfo info = agentkey::KeyInfoBlock();
  if (pytra_PrivateKeyGetData(key.get(), PYTRA_INFO_KEY, &info, 0) != PYTRA_OK) return false;

  std::vector<unsigned char> out;
  bool ok = false;
  if (operation == "ssh1-challenge-response") {
    // The input is the 16-byte session identifier followed by the encrypted challenge, so the
    // shortest accepted input, 21 bytes, leaves 5 bytes to decrypt.
    if (len <= 20) return false;
    // The three policy checks come before the confirmation, so the user is not asked about an
    // operation that would be refused anyway. Each refusal logs its reason as a continuation line.
    if (!services.Settings().GetBool(kSetAllowSSH1Access)) {
      services.LogEvent(kAgentLogContinuation, LoadAgentString(kLogSsh1NotAllowed));
      return false;
    }
    if (services.Settings().GetBool(kSetFipsMode)) {
      services.LogEvent(kAgentLogContinuation, LoadAgentString(kLogSsh1InFipsMode));
      return false;
    }
    if (owner_->GetSsh1Permission() == 0) {
      services.LogEvent(kAgentLogContinuation, LoadAgentString(kLogSsh1KeyRefuses));
      return false;
    }
    // From here on only locals and the arguments are used. The store may delete the owner while a
    // confirmation lets the event loop run, so owner_ must not be read after this call.
    if (!services.ConfirmPrivateKeyOp(*owner_, operation, source)) return false;
    std::vector<unsigned char> challenge;
    ok = Decrypt(key.get(), data + kSessionIdLength, len - kSessionIdLength, &challenge) &&
         Ssh1Answer(challenge, data, &out);
    ssh_wipe_vector(&challenge);
  } else {
    OpKind kind;
    Options options;
    if (!ParseOperation(operation, &kind, &options)) return false;
    if (!services.ConfirmPrivateKeyOp(*owner_, operation, source)) return false;
    // Option words after "decrypt" are parsed but have no effect on the decryption.
    if (kind == OpKind::kDecrypt)
      ok = info.kind == PYTRA_KEY_KIND_RSA && Decrypt(key.get(), data, len, &out);
    else
      ok = Sign(key.get(), info, kind == OpKind::kHashAndSign, options, data, len, &out);
  }
  if (!ok) {
    ssh_wipe_vector(&out);
    return false;
  }
  *result = std::move(out);
  return true;
}
