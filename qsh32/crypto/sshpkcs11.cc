// The "pkcs11" external-key provider: tokens found by polling the module's
// slots, their public keys and certificates paired by CKA_ID, login with
// the user's PIN and signatures made on the token.
#include "qsh32/crypto/sshpkcs11.h"

#include <errno.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshhash.h"
#include "qsh32/crypto/sshpk_internal.h"
#include "qsh32/crypto/sshpkcs11module.h"

// Keeps track of the keys on PKCS #11 tokens and signs with them, split between the event loop and
// the module's worker thread. A timer polls the slots; a token not yet known is scanned and its
// keys are announced by events. A signature goes to the worker, which returns it or asks for a
// login; then the PIN is requested, C_Login runs and the waiting signatures are sent again. Worker
// tasks get copies and shared answer records and alone use the sessions, while keys, tokens and
// operations belong to the loop.
#define SSH_DEBUG_MODULE "SshPkcs11"

namespace {

// Milliseconds between polls. A provider copies the value when it is built, so a change reaches
// just the providers made later.
unsigned int g_poll_ms = 2000;

const char kWrongPinPrompt[] = "Wrong PIN, enter PIN again";
const int kPinAttempts = 3;

// ---------------------------------------------------------------------------
// The initialization string

// The text inside "word(" ... ")"; false when the word is missing or the
// parenthesis is not closed.
bool Parenthesised(const std::string& s, const char* word, std::string* inside, bool* present) {
  // The first ')' ends the text, so a path can't contain one. *present tells a missing word from
  // an unclosed parenthesis, since both return false.
  std::string open = std::string(word) + "(";
  size_t at = s.find(open);
  *present = at != std::string::npos;
  if (!*present) return false;
  size_t begin = at + open.size();
  size_t end = s.find(')', begin);
  if (end == std::string::npos) return false;
  *inside = s.substr(begin, end - begin);
  return true;
}

std::string Trimmed(const std::string& s) {
  size_t begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

// Accepts decimal or 0x hexadecimal, so 16 and 0x10 are the same slot; a leading zero doesn't mean
// octal, and 010 is ten. The characters are checked one by one because strtoul alone would also
// take blanks and signs. A value too large for unsigned long fails through errno.
bool SlotNumber(const std::string& word, unsigned long* out) {
  if (word.empty() || word[0] == '-' || word[0] == '+') return false;
  bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
  const char* digits = word.c_str() + (hex ? 2 : 0);
  for (const char* p = digits; *p; ++p)
    if (!(hex ? isxdigit(static_cast<unsigned char>(*p)) : isdigit(static_cast<unsigned char>(*p))))
      return false;
  errno = 0;
  char* end = nullptr;
  unsigned long value = strtoul(digits, &end, hex ? 16 : 10);
  if (errno != 0 || !end || *end) return false;
  *out = value;
  return true;
}

// ---------------------------------------------------------------------------
// Public keys from token attributes

const size_t kMaxNumberBytes = 2048;  // 16384 bits

// Returns NULL for an empty, oversized or zero value, so an attribute that the token didn't supply
// makes the key unusable instead of giving it a zero number.
sshcrypto::UniqueBn Number(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > kMaxNumberBytes) return nullptr;
  sshcrypto::UniqueBn bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()), nullptr));
  if (!bn || BN_is_zero(bn.get())) return nullptr;
  return bn;
}

// ---------------------------------------------------------------------------
// Signature inputs

// The DER prefix of a PKCS #1 DigestInfo for each digest an RSA key signs
// with (the digest's bytes follow it).
struct DigestInfoPrefix {
  const char* scheme;
  const char* hash;
  std::vector<unsigned char> prefix;
};

const std::vector<DigestInfoPrefix>& DigestInfos() {
  // SHA-1 must stay the first entry, because SignatureInput falls back on entry 0 when the
  // selected scheme isn't listed here.
  static const std::vector<DigestInfoPrefix> infos = {
      {"rsa-pkcs1-sha1", "sha1",
       {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04,
        0x14}},
      {"rsa-pkcs1-sha256", "sha256",
       {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
        0x01, 0x05, 0x00, 0x04, 0x20}},
      {"rsa-pkcs1-sha512", "sha512",
       {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
        0x03, 0x05, 0x00, 0x04, 0x40}},
      {"rsa-pkcs1-md5", "md5",
       {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05,
        0x05, 0x00, 0x04, 0x10}},
  };
  return infos;
}

// What the token signs for data: the DigestInfo of the scheme selected on
// an RSA key (SHA-1 unless another was selected), or the SHA-1 digest for
// a DSA key.  false when hashing fails.
bool SignatureInput(SshPrivateKey key, bool rsa, const unsigned char* data, size_t len,
                    CK_MECHANISM_TYPE* mechanism, std::string* input) {
  // 64 bytes hold the longest digest taken here, SHA-512.
  unsigned char digest[64];
  if (!rsa) {
    *mechanism = CKM_DSA;
    if (ssh_hash_of_buffer("sha1", data, len, digest) != SSH_CRYPTO_OK) return false;
    // CKM_DSA signs the bare digest, so the input is the 20 bytes of SHA-1 with no prefix.
    input->assign(reinterpret_cast<char*>(digest), 20);
    return true;
  }
  *mechanism = CKM_RSA_PKCS;
  const char* scheme = nullptr;
  ssh_private_key_get_info(key, SSH_PKF_SIGN, &scheme, SSH_PKF_END);
  const DigestInfoPrefix* chosen = &DigestInfos()[0];
  for (const DigestInfoPrefix& info : DigestInfos())
    if (scheme && strcmp(scheme, info.scheme) == 0) chosen = &info;
  if (ssh_hash_of_buffer(chosen->hash, data, len, digest) != SSH_CRYPTO_OK) return false;
  input->assign(chosen->prefix.begin(), chosen->prefix.end());
  // CKM_RSA_PKCS adds the padding but no DigestInfo, so the prefix has to go in front here. For
  // rsa-pkcs1-sha1 that makes 15 + 20 = 35 bytes.
  input->append(reinterpret_cast<char*>(digest), ssh_hash_digest_length(chosen->hash));
  return true;
}

// ---------------------------------------------------------------------------
// Worker side: everything here runs on the module's worker thread.

// What a scan found of one key: its public object, its certificate or both.
struct FoundKey {
  std::string id;
  std::string label;
  CK_KEY_TYPE key_type = CKK_RSA;
  // Decides in KeyArrived whether the public key is built from the attributes or taken from the
  // certificate.
  bool has_public = false;
  SshPkcs11Attributes attributes;
  unsigned int usage = 0;
  std::string certificate;
};

struct FoundToken {
  CK_SLOT_ID slot = 0;
  std::string serial;
  std::string label;
  CK_FLAGS flags = 0;
  bool scanned = false;  // keys read (a token not seen before)
  std::vector<FoundKey> keys;
};

struct PollAnswer {
  bool failed = false;
  std::vector<FoundToken> tokens;
};

struct SignAnswer {
  CK_RV rv = CKR_OK;
  bool need_login = false;
  bool protected_path = false;
  std::string signature;
};

// A PIN on its way to C_Login; wiped when it goes.
struct Pin {
  std::vector<unsigned char> bytes;
  ~Pin() {
    if (!bytes.empty()) ssh_memzero(bytes.data(), bytes.size());
  }
};

// The provider's sessions, one per slot, each of one module generation.
class Sessions {
 public:
  explicit Sessions(SshPkcs11Module* module) : module_(module) {}

  // Returns the slot's session, opening one when there is none or when the cached one belongs to
  // an earlier module generation. *rv is written just when a session is opened, so callers must
  // start it at CKR_OK.
  CK_SESSION_HANDLE For(CK_SLOT_ID slot, CK_RV* rv) {
    auto found = open_.find(slot);
    if (found != open_.end()) {
      if (found->second.second == module_->Generation()) return found->second.first;
      open_.erase(found);  // ended by a re-initialisation
    }
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    *rv = module_->Functions()->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr,
                                              &session);
    if (*rv != CKR_OK) return CK_INVALID_HANDLE;
    open_[slot] = {session, module_->Generation()};
    // Object handles found through an earlier session may mean nothing in the new one, so they are
    // looked up again.
    ForgetObjects(slot);
    return session;
  }

  // Private objects found in the slot's session, by CKA_ID.
  CK_OBJECT_HANDLE KnownObject(CK_SLOT_ID slot, const std::string& id) const {
    auto found = objects_.find({slot, id});
    return found == objects_.end() ? CK_INVALID_HANDLE : found->second;
  }
  void KeepObject(CK_SLOT_ID slot, const std::string& id, CK_OBJECT_HANDLE object) {
    objects_[{slot, id}] = object;
  }
  void ForgetObjects(CK_SLOT_ID slot) {
    for (auto i = objects_.begin(); i != objects_.end();)
      i = i->first.first == slot ? objects_.erase(i) : std::next(i);
  }

  // Calls the module just for a session of the current generation, since a re-initialisation has
  // already ended the older ones. The entry is removed in both cases, which is also what lets
  // CloseAll come to an end.
  void Close(CK_SLOT_ID slot, bool logout) {
    auto found = open_.find(slot);
    if (found == open_.end()) return;
    if (found->second.second == module_->Generation()) {
      if (logout) module_->Functions()->C_Logout(found->second.first);
      module_->Functions()->C_CloseSession(found->second.first);
    }
    open_.erase(found);
    ForgetObjects(slot);
  }

  void CloseAll(bool logout) {
    while (!open_.empty()) Close(open_.begin()->first, logout);
  }

 private:
  SshPkcs11Module* module_;
  // Each session is kept with the module generation in which it was opened.
  std::map<CK_SLOT_ID, std::pair<CK_SESSION_HANDLE, unsigned long>> open_;
  std::map<std::pair<CK_SLOT_ID, std::string>, CK_OBJECT_HANDLE> objects_;
};

bool ReadAttribute(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                   CK_ATTRIBUTE_TYPE type, std::string* value) {
  // Asks twice: a call without a buffer yields the length, and the second call fills the value. A
  // length of zero succeeds with an empty string. The final resize follows the length reported
  // last, which may be shorter than the first.
  CK_ATTRIBUTE a{type, nullptr, 0};
  if (f->C_GetAttributeValue(session, object, &a, 1) != CKR_OK ||
      a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
    return false;
  value->assign(a.ulValueLen, '\0');
  if (a.ulValueLen == 0) return true;
  a.pValue = &(*value)[0];
  if (f->C_GetAttributeValue(session, object, &a, 1) != CKR_OK) return false;
  value->resize(a.ulValueLen);
  return true;
}

bool ReadBool(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
              CK_ATTRIBUTE_TYPE type) {
  std::string v;
  // An attribute that can't be read counts as false, as does one of an unexpected size.
  return ReadAttribute(f, session, object, type, &v) && v.size() == sizeof(CK_BBOOL) &&
         v[0] != 0;
}

bool ReadUlong(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
               CK_ATTRIBUTE_TYPE type, CK_ULONG* out) {
  std::string v;
  if (!ReadAttribute(f, session, object, type, &v) || v.size() != sizeof(CK_ULONG)) return false;
  memcpy(out, v.data(), sizeof(CK_ULONG));
  return true;
}

std::vector<CK_OBJECT_HANDLE> FindObjects(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session,
                                          CK_ATTRIBUTE* pattern, CK_ULONG count) {
  std::vector<CK_OBJECT_HANDLE> found;
  if (f->C_FindObjectsInit(session, pattern, count) != CKR_OK) return found;
  CK_OBJECT_HANDLE batch[32];
  CK_ULONG got = 0;
  // Handles come in batches of up to 32, so 40 objects take two batches and a third, empty answer
  // that ends the loop.
  while (f->C_FindObjects(session, batch, 32, &got) == CKR_OK && got > 0)
    found.insert(found.end(), batch, batch + got);
  // A session can hold one search at a time; without this call the next C_FindObjectsInit on it
  // would fail.
  f->C_FindObjectsFinal(session);
  return found;
}

// The pointer goes into the vector and is no longer valid once a key is added.
FoundKey* KeyWithId(std::vector<FoundKey>* keys, const std::string& id) {
  for (FoundKey& k : *keys)
    if (k.id == id) return &k;
  return nullptr;
}

// Public-key objects and X.509 certificates readable without login.
void ScanToken(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, FoundToken* token) {
  CK_OBJECT_CLASS public_class = CKO_PUBLIC_KEY;
  CK_ATTRIBUTE public_pattern[] = {{CKA_CLASS, &public_class, sizeof(public_class)}};
  for (CK_OBJECT_HANDLE object : FindObjects(f, session, public_pattern, 1)) {
    FoundKey k;
    k.has_public = true;
    if (!ReadUlong(f, session, object, CKA_KEY_TYPE, &k.key_type) ||
        (k.key_type != CKK_RSA && k.key_type != CKK_DSA))
      continue;
    // A failed read isn't an error here: the string stays empty and the key is judged later, when
    // its numbers are used. Keys without an id share the empty one, so just the first of them is
    // kept.
    ReadAttribute(f, session, object, CKA_ID, &k.id);
    ReadAttribute(f, session, object, CKA_LABEL, &k.label);
    if (k.key_type == CKK_RSA) {
      ReadAttribute(f, session, object, CKA_MODULUS, &k.attributes.modulus);
      ReadAttribute(f, session, object, CKA_PUBLIC_EXPONENT, &k.attributes.public_exponent);
    } else {
      ReadAttribute(f, session, object, CKA_PRIME, &k.attributes.prime);
      ReadAttribute(f, session, object, CKA_SUBPRIME, &k.attributes.subprime);
      ReadAttribute(f, session, object, CKA_BASE, &k.attributes.base);
      ReadAttribute(f, session, object, CKA_VALUE, &k.attributes.value);
    }
    // Verification sets bits 1 and 4, encryption or wrapping sets bit 2; a key with both abilities
    // ends up with 7.
    if (ReadBool(f, session, object, CKA_VERIFY)) k.usage |= 1 | 4;
    if (ReadBool(f, session, object, CKA_ENCRYPT) || ReadBool(f, session, object, CKA_WRAP))
      k.usage |= 2;
    if (KeyWithId(&token->keys, k.id)) continue;  // one key per id
    token->keys.push_back(std::move(k));
  }
  CK_OBJECT_CLASS cert_class = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE x509 = CKC_X_509;
  CK_ATTRIBUTE cert_pattern[] = {{CKA_CLASS, &cert_class, sizeof(cert_class)},
                                 {CKA_CERTIFICATE_TYPE, &x509, sizeof(x509)}};
  for (CK_OBJECT_HANDLE object : FindObjects(f, session, cert_pattern, 2)) {
    std::string id, label, der;
    ReadAttribute(f, session, object, CKA_ID, &id);
    if (!ReadAttribute(f, session, object, CKA_VALUE, &der) || der.empty()) continue;
    FoundKey* k = KeyWithId(&token->keys, id);
    // A certificate without a matching public object becomes a key of its own, with usage 0, and
    // its public key is later taken from the certificate. One with a matching id joins the key
    // found above.
    if (!k) {
      ReadAttribute(f, session, object, CKA_LABEL, &label);
      FoundKey cert_only;
      cert_only.id = id;
      cert_only.label = label;
      token->keys.push_back(std::move(cert_only));
      k = &token->keys.back();
    }
    // The first certificate of an id wins; later ones are ignored.
    if (k->certificate.empty()) k->certificate = der;
  }
  // In the order of their ids, whatever order the module finds them in.
  std::stable_sort(token->keys.begin(), token->keys.end(),
                   [](const FoundKey& a, const FoundKey& b) { return a.id < b.id; });
}

void PollOnWorker(SshPkcs11Module* module, Sessions* sessions,
                  const std::vector<unsigned long>& slots, const std::set<std::string>& known,
                  PollAnswer* answer) {
  // The request is made again after a failure, so the next poll tries once more instead of working
  // with a module that isn't initialised.
  if (!module->ReinitializeIfRequested()) {
    answer->failed = true;
    module->RequestReinitialize();
    return;
  }
  CK_FUNCTION_LIST* f = module->Functions();
  CK_ULONG count = 0;
  // CK_FALSE lists empty slots too, which lets the loop below close the session of a slot whose
  // token was pulled out.
  if (f->C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK) {
    answer->failed = true;
    return;
  }
  std::vector<CK_SLOT_ID> ids(count);
  if (count && f->C_GetSlotList(CK_FALSE, ids.data(), &count) != CKR_OK) {
    answer->failed = true;
    return;
  }
  // The second call may report fewer slots than the first, and the unused tail must not be read as
  // slot ids.
  ids.resize(std::min<size_t>(count, ids.size()));
  for (CK_SLOT_ID slot : ids) {
    // An empty slot list in the initialization string means that no slot is filtered out.
    if (!slots.empty() && std::find(slots.begin(), slots.end(), slot) == slots.end()) continue;
    CK_SLOT_INFO slot_info{};
    if (f->C_GetSlotInfo(slot, &slot_info) != CKR_OK || !(slot_info.flags & CKF_TOKEN_PRESENT)) {
      // No logout, because the token that held the login is no longer there.
      sessions->Close(slot, false);
      continue;
    }
    CK_TOKEN_INFO info{};
    CK_RV rv = f->C_GetTokenInfo(slot, &info);
    if (rv != CKR_OK) {
      // Gone for now; some modules see the token again only after a new
      // C_Initialize.
      SSH_DEBUG(4, ("token info of slot 0x%lx: 0x%lx", slot, rv));
      module->RequestReinitialize();
      // The colon belongs to the prefix: for slot 1 it is \"1:\", which matches \"1:ABC\" but not
      // \"11:ABC\". What follows it is the serial number, which is remembered as lost.
      const std::string prefix = std::to_string(slot) + ":";
      for (const std::string& k : known)
        if (k.compare(0, prefix.size(), prefix) == 0)
          module->LostTokens().insert(k.substr(prefix.size()));
      sessions->Close(slot, false);
      continue;
    }
    if (!(info.flags & CKF_TOKEN_INITIALIZED)) continue;  // holds nothing yet
    FoundToken token;
    token.slot = slot;
    token.serial = ssh_pkcs11_text(info.serialNumber, sizeof(info.serialNumber));
    token.label = ssh_pkcs11_text(info.label, sizeof(info.label));
    token.flags = info.flags;
    // Known tokens aren't read again, which keeps a routine poll cheap. The slot is part of the
    // name, so a token moved from slot 1 to slot 2 is scanned as a new one.
    if (!known.count(std::to_string(slot) + ":" + token.serial)) {
      token.scanned = true;
      CK_SESSION_HANDLE session = sessions->For(slot, &rv);
      if (session != CK_INVALID_HANDLE) ScanToken(f, session, &token);
    }
    // Known tokens are added as well, without keys, because Polled takes a token missing from the
    // answer as removed.
    answer->tokens.push_back(std::move(token));
  }
  // A token that went away that way and has not come back yet: look again
  // after a new C_Initialize at the next poll.
  for (const FoundToken& t : answer->tokens) module->LostTokens().erase(t.serial);
  if (!module->LostTokens().empty()) module->RequestReinitialize();
}

bool LoggedIn(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session) {
  // Asks the token instead of keeping a flag, since a login can end without this code being told.
  // Just the two normal-user states count.
  CK_SESSION_INFO info{};
  return f->C_GetSessionInfo(session, &info) == CKR_OK &&
         (info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS);
}

bool SessionGone(CK_RV rv) {
  return rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED ||
         rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_DEVICE_REMOVED || rv == CKR_DEVICE_ERROR;
}

// The private object of a key: found by CKA_ID once per session, then
// taken from the session's memory.
CK_OBJECT_HANDLE PrivateObject(CK_FUNCTION_LIST* f, Sessions* sessions, CK_SLOT_ID slot,
                               CK_SESSION_HANDLE session, const std::string& id) {
  // The search runs on the first signature and again after the slot's handles were forgotten. If
  // several private keys share the id, the first one found is used.
  CK_OBJECT_HANDLE known = sessions->KnownObject(slot, id);
  if (known != CK_INVALID_HANDLE) return known;
  CK_OBJECT_CLASS private_class = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE pattern[] = {{CKA_CLASS, &private_class, sizeof(private_class)},
                            {CKA_ID, const_cast<char*>(id.data()), id.size()}};
  std::vector<CK_OBJECT_HANDLE> found = FindObjects(f, session, pattern, 2);
  // Nothing is remembered for a failed search, so a key that becomes visible later, for instance
  // after a login, can still be found.
  if (found.empty()) return CK_INVALID_HANDLE;
  sessions->KeepObject(slot, id, found[0]);
  return found[0];
}

bool ObjectGone(CK_RV rv) {
  return rv == CKR_KEY_HANDLE_INVALID || rv == CKR_OBJECT_HANDLE_INVALID;
}

// Signs input with the key of CKA_ID id; token_flags are the token's as
// the last scan read them.
void SignOnWorker(SshPkcs11Module* module, Sessions* sessions, CK_SLOT_ID slot,
                  CK_FLAGS token_flags, const std::string& id, CK_MECHANISM_TYPE mechanism,
                  std::string* input, SignAnswer* answer) {
  CK_FUNCTION_LIST* f = module->Functions();
  CK_SESSION_HANDLE session = sessions->For(slot, &answer->rv);
  if (session == CK_INVALID_HANDLE) return;
  answer->protected_path = (token_flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
  // The login is checked before the key is looked up, because private objects are normally hidden
  // until the user has logged in. No PIN is asked for on this thread; the answer sends the
  // operation back to the loop.
  if ((token_flags & CKF_LOGIN_REQUIRED) && !LoggedIn(f, session)) {
    answer->need_login = true;
    return;
  }
  unsigned char* in = reinterpret_cast<unsigned char*>(&(*input)[0]);
  CK_MECHANISM m{mechanism, nullptr, 0};
  // Two rounds: if C_SignInit rejects a remembered handle, the second round searches afresh. A
  // second rejection stays in rv and becomes the result.
  for (int attempt = 0; attempt < 2; ++attempt) {
    CK_OBJECT_HANDLE object = PrivateObject(f, sessions, slot, session, id);
    if (object == CK_INVALID_HANDLE) {
      answer->rv = CKR_KEY_HANDLE_INVALID;
      return;
    }
    answer->rv = f->C_SignInit(session, &m, object);
    if (!ObjectGone(answer->rv)) break;
    sessions->ForgetObjects(slot);  // deleted or replaced meanwhile: look again
  }
  // Room for RSA-8192; a larger key says how much it needs.
  CK_ULONG length = 1024;
  answer->signature.assign(length, '\0');
  if (answer->rv == CKR_OK)
    answer->rv = f->C_Sign(session, in, input->size(),
                           reinterpret_cast<unsigned char*>(&answer->signature[0]), &length);
  // C_Sign has put the needed size into length and leaves the operation active, so it can be
  // called again without another C_SignInit.
  if (answer->rv == CKR_BUFFER_TOO_SMALL) {
    answer->signature.assign(length, '\0');
    answer->rv = f->C_Sign(session, in, input->size(),
                           reinterpret_cast<unsigned char*>(&answer->signature[0]), &length);
  }
  // Cuts the buffer to the real length, 256 bytes for a 2048-bit RSA key, or to nothing after an
  // error.
  answer->signature.resize(answer->rv == CKR_OK ? length : 0);
  // The module can demand a login even when the token flags didn't, and this sends the operation
  // down the same login path.
  if (answer->rv == CKR_USER_NOT_LOGGED_IN) {
    answer->need_login = true;
    sessions->ForgetObjects(slot);
  }
  // Dropping the session makes the next use of this slot open a new one instead of failing on a
  // dead handle.
  if (SessionGone(answer->rv)) sessions->Close(slot, false);
}

CK_RV LoginOnWorker(SshPkcs11Module* module, Sessions* sessions, CK_SLOT_ID slot, Pin* pin) {
  CK_RV rv = CKR_OK;
  CK_SESSION_HANDLE session = sessions->For(slot, &rv);
  if (session == CK_INVALID_HANDLE) return rv;
  // A null PIN tells a token with a protected authentication path to collect it by itself, for
  // example on a reader's keypad.
  rv = module->Functions()->C_Login(session, CKU_USER, pin ? pin->bytes.data() : nullptr,
                                    pin ? pin->bytes.size() : 0);
  // Wiped right after use, without waiting for the last owner of the record to go away.
  if (pin) ssh_memzero(pin->bytes.data(), pin->bytes.size());
  if (SessionGone(rv)) sessions->Close(slot, false);
  // Another session may have logged in already; the aim is reached, so this counts as success.
  return rv == CKR_USER_ALREADY_LOGGED_IN ? CKR_OK : rv;
}

// ---------------------------------------------------------------------------
// Event loop side

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // The unsigned type matters: a signed char of 0x80 or more would give a negative index. The
  // bytes 0a ff become \"0aff\".
  for (unsigned char c : bytes) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

std::string CleanLabel(const std::string& label) {
  return ssh_pkcs11_text(reinterpret_cast<const unsigned char*>(label.data()), label.size());
}

SshPublicKey PublicKeyOfCertificate(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!cert) return nullptr;
  EVP_PKEY* pkey = X509_get_pubkey(cert);
  // X509_get_pubkey returned a reference of its own, so the certificate can be freed before the
  // key is used.
  X509_free(cert);
  if (!pkey) return nullptr;
  return sshcrypto::wrap_public_key(sshcrypto::UniquePkey(pkey));
}

// One key known to the provider. It owns both key handles and stays in the list after its token
// has gone, marked as not present, so handles given to callers remain valid and are used again
// when the token returns.
struct Key {
  std::string path;
  std::string label;
  std::string id;
  std::string serial;
  std::string certificate;
  CK_SLOT_ID slot = 0;
  unsigned int usage = 0;
  bool rsa = false;
  bool present = false;
  SshPublicKey public_key = nullptr;
  SshPrivateKey handle = nullptr;
  ~Key() {
    if (public_key) ssh_public_key_free(public_key);
    if (handle) ssh_private_key_free(handle);
  }
};

struct Token {
  CK_SLOT_ID slot = 0;
  std::string serial;
  std::string label;
  CK_FLAGS flags = 0;
  bool present = false;
  // Set while a login for this token is under way, so that further signatures join the queue and
  // don't open a second PIN dialog.
  bool logging_in = false;
};

class Pkcs11Keys;

// One signature on its way: maybe a login first, then C_Sign.
struct SignOp {
  Pkcs11Keys* owner = nullptr;
  std::string key_path;
  std::string serial;
  CK_SLOT_ID slot = 0;
  std::string id;
  CK_MECHANISM_TYPE mechanism = CKM_RSA_PKCS;
  std::string input;
  SshPrivateKeySignCB callback = nullptr;
  void* context = nullptr;
  SshOperationHandle handle = nullptr;
  // Counts the rejected PINs of the operation that drives the login.
  int wrong_pins = 0;
};

void AbortSign(void* context) {
  // The operation isn't deleted, because a worker task, the login queue or a PIN request may still
  // point to it. It runs on without a callback until Finish removes it; clearing the handle keeps
  // Finish from unregistering it a second time.
  SignOp* op = static_cast<SignOp*>(context);
  op->callback = nullptr;
  op->handle = nullptr;
}

class Pkcs11Keys : public SshExternalKeyProvider {
 public:
  Pkcs11Keys(const SshEkProviderSite& site, std::shared_ptr<SshPkcs11Module> module,
             std::vector<unsigned long> slots)
      : site_(site),
        module_(std::move(module)),
        owner_(module_->NewOwner()),
        slots_(std::move(slots)),
        sessions_(std::make_shared<Sessions>(module_.get())),
        poll_ms_(g_poll_ms) {
    // The first events and the first poll wait for the loop, so none of them runs while the
    // provider is still being built.
    ssh_register_timeout(0, 0, Started, this);
  }

  ~Pkcs11Keys() override {
    *alive_ = false;
    // Timers and pending module work carry a raw pointer to this object and must be stopped before
    // it goes. The closing task is posted after Cancel so that it isn't cancelled too; it holds
    // the sessions through its own shared pointer. Pending operations are deleted without a call
    // to their callbacks.
    ssh_cancel_timeouts(Started, this);
    ssh_cancel_timeouts(PollDue, this);
    ssh_cancel_timeouts(PinDue, this);
    module_->Cancel(owner_);
    std::shared_ptr<Sessions> sessions = sessions_;
    module_->Post(owner_, [sessions] { sessions->CloseAll(true); }, nullptr);
    for (SignOp* op : ops_) {
      if (op->handle) ssh_operation_unregister(op->handle);
      delete op;
    }
  }

  bool WaitingForKeys() override { return waiting_ && enabled_; }

  bool GetKeyPair(unsigned int index, SshPublicKey* public_key,
                  SshPrivateKey* private_key) override {
    // Counts present keys alone: with A absent and B and C present, index 0 is B and index 1 is C.
    // The handles still belong to the provider.
    for (const auto& k : keys_) {
      if (!k->present) continue;
      if (index-- == 0) {
        *public_key = k->public_key;
        *private_key = k->handle;
        return true;
      }
    }
    return false;
  }

  bool GetCertificate(unsigned int index, std::string* certificate, SshPrivateKey* private_key,
                      std::string* key_path) override {
    // Skips keys without a certificate, so an index here needn't mean the same key as in
    // GetKeyPair.
    for (const auto& k : keys_) {
      if (!k->present || k->certificate.empty()) continue;
      if (index-- == 0) {
        *certificate = k->certificate;
        *private_key = k->handle;
        *key_path = k->path;
        return true;
      }
    }
    return false;
  }

  std::string KeyPathOf(SshPrivateKey private_key) override {
    const Key* k = ByHandle(private_key);
    return k ? k->path : "";
  }

  bool IsAgentKeyPath(const std::string&) override { return false; }

  std::string LabelOf(SshPrivateKey private_key) override {
    const Key* k = ByHandle(private_key);
    return k ? k->label : "";
  }

  bool PrivateKeyAvailable(const std::string& key_path) override {
    const Key* k = ByPath(key_path);
    return enabled_ && k && k->present;
  }

  // The token signs whatever DigestInfo it is given.
  bool CanSignRsaSha2(SshPrivateKey) override { return true; }

  SshOperationHandle SignAsync(SshPrivateKey private_key, const unsigned char* data, size_t len,
                               SshPrivateKeySignCB callback, void* context) override {
    SignOp* op = new SignOp;
    op->owner = this;
    op->callback = callback;
    op->context = context;
    op->handle = ssh_operation_register(AbortSign, op);
    ops_.push_back(op);
    // Read before anything is started, since the operation belongs to the provider from then on.
    SshOperationHandle handle = op->handle;
    const Key* k = ByHandle(private_key);
    if (!k || !k->present || !enabled_ ||
        !SignatureInput(private_key, k->rsa, data, len, &op->mechanism, &op->input)) {
      // The answer still comes from the loop, as every other one.
      module_->Post(owner_, nullptr, [this, op] { Finish(op, SSH_CRYPTO_OPERATION_FAILED, ""); });
      return handle;
    }
    // The slot, id and serial are copied, so a rescan that changes the key record doesn't disturb
    // a signature on its way.
    op->key_path = k->path;
    op->serial = k->serial;
    op->slot = k->slot;
    op->id = k->id;
    Sign(op);
    return handle;
  }

  bool GetKeyInfo(unsigned int index, SshEkKeyInfo* info) override {
    for (const auto& k : keys_) {
      if (!k->present) continue;
      if (index-- == 0) {
        info->key_path = k->path;
        info->label = k->label;
        info->usage = k->usage;
        info->certificate = k->certificate;
        return true;
      }
    }
    return false;
  }

  void SetEnabled(bool enabled) override {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    // Marks the answer of a poll still running as outdated; Polled then drops it and starts a new
    // one.
    ++epoch_;
    ssh_cancel_timeouts(PollDue, this);
    if (!enabled) {
      // Closes the sessions with a logout, so signing after a later enable may ask for the PIN
      // again.
      std::shared_ptr<Sessions> sessions = sessions_;
      module_->Post(owner_, [sessions] { sessions->CloseAll(true); }, nullptr);
      Notify(SSH_EK_EVENT_PROVIDER_FAILED, "");
      return;
    }
    // Everything is found again, with its events.
    for (auto& k : keys_) k->present = false;
    for (Token& t : tokens_) t.present = false;
    Notify(SSH_EK_EVENT_PROVIDER_ADDED, "");
    Poll();
  }

  std::string ProviderLabelOf(const std::string& key_path) override {
    const Key* k = ByPath(key_path);
    const Token* t = k ? TokenWithSerial(k->serial) : nullptr;
    return t ? t->label : "";
  }

  SshPublicKey PublicKeyOf(const std::string& key_path) override {
    const Key* k = ByPath(key_path);
    // The caller gets a copy of its own to free, so it doesn't depend on the lifetime of the
    // provider.
    SshPublicKey copy = nullptr;
    if (!k || !k->present || ssh_public_key_copy(k->public_key, &copy) != SSH_CRYPTO_OK)
      return nullptr;
    return copy;
  }

 private:
  static void Started(void* context) {
    Pkcs11Keys* self = static_cast<Pkcs11Keys*>(context);
    self->Notify(SSH_EK_EVENT_PROVIDER_ADDED, "");
    self->Poll();
  }

  static void PollDue(void* context) { static_cast<Pkcs11Keys*>(context)->Poll(); }

  void Notify(int event, const std::string& key_path) {
    ssh_client_ek_notify(site_.layer, event, site_.name.c_str(), key_path.c_str());
  }

  void Poll() {
    // One poll runs at a time. If a poll is still out when the provider is enabled again, this
    // call does nothing, and Polled starts the new poll when the old answer arrives.
    if (polling_ || !enabled_) return;
    polling_ = true;
    std::set<std::string> known;
    for (const Token& t : tokens_)
      if (t.present) known.insert(std::to_string(t.slot) + ":" + t.serial);
    auto answer = std::make_shared<PollAnswer>();
    SshPkcs11Module* module = module_.get();
    std::shared_ptr<Sessions> sessions = sessions_;
    std::vector<unsigned long> slots = slots_;
    unsigned long epoch = epoch_;
    // The worker task captures copies and shared pointers but not this object, whose members
    // belong to the loop thread. The answer is read once the task has finished.
    module_->Post(
        owner_, [=] { PollOnWorker(module, sessions.get(), slots, known, answer.get()); },
        [this, answer, epoch] { Polled(*answer, epoch); });
  }

  void Polled(const PollAnswer& answer, unsigned long epoch) {
    polling_ = false;
    // Poll returns at once if the provider is now disabled, so a switch off also ends the chain of
    // polls here.
    if (epoch != epoch_) {  // asked before the provider was switched
      Poll();
      return;
    }
    if (!enabled_) return;
    // A token that is not listed now has gone.
    for (Token& t : tokens_) {
      // Removals are handled before arrivals. A token moved to another slot between two polls is
      // reported gone first and then inserted, and so ends up present; the other order would leave
      // it marked as gone.
      if (!t.present) continue;
      bool still = false;
      for (const FoundToken& f : answer.tokens)
        still = still || (f.slot == t.slot && f.serial == t.serial);
      if (!still) TokenGone(&t);
    }
    for (const FoundToken& f : answer.tokens) {
      if (f.scanned) TokenArrived(f);
    }
    // A failure is announced for the first answer only; later ones show up as removed tokens,
    // because a failed answer lists none.
    if (answer.failed && waiting_) Notify(SSH_EK_EVENT_PROVIDER_FAILED, "");
    waiting_ = false;
    // The timer is set after the answer and not at a fixed rate, so a slow module can't pile up
    // polls. 2000 ms is passed as 2000000 microseconds.
    ssh_register_timeout(0, static_cast<long>(poll_ms_) * 1000, PollDue, this);
  }

  void TokenGone(Token* t) {
    t->present = false;
    t->logging_in = false;
    SSH_DEBUG(4, ("token %s gone", t->serial.c_str()));
    for (auto& k : keys_) {
      if (!k->present || k->serial != t->serial) continue;
      // Keys are marked and not deleted, since callers may still hold their handles.
      k->present = false;
      Notify(SSH_EK_EVENT_KEY_UNAVAILABLE, k->path);
    }
    Notify(SSH_EK_EVENT_TOKEN_REMOVED, "");
  }

  void TokenArrived(const FoundToken& f) {
    // A token is recognised by its serial number, so one that returns keeps its record and just
    // gets the new slot, label and flags.
    Token* t = TokenWithSerial(f.serial);
    if (!t) {
      tokens_.emplace_back();
      t = &tokens_.back();
      t->serial = f.serial;
    }
    t->slot = f.slot;
    t->label = f.label;
    t->flags = f.flags;
    t->present = true;
    t->logging_in = false;
    // The token is announced before its keys, once its record is complete.
    Notify(SSH_EK_EVENT_TOKEN_INSERTED, "");
    for (const FoundKey& found : f.keys) {
      Key* k = KeyArrived(f, found);
      if (k) Notify(SSH_EK_EVENT_KEY_AVAILABLE, k->path);
    }
  }

  Key* KeyArrived(const FoundToken& t, const FoundKey& found) {
    // The path is the provider name, the serial and the id in hex. It doesn't contain the slot, so
    // a key keeps its path, and with it its record and handles, when the token moves to another
    // reader.
    std::string path = site_.name + t.serial + "/" + Hex(found.id);
    Key* k = const_cast<Key*>(ByPath(path));
    if (!k) {
      SshPublicKey pub =
          found.has_public ? ssh_pkcs11_public_key_from_attributes(found.key_type, found.attributes)
                           : PublicKeyOfCertificate(found.certificate);
      SshPrivateKey handle = pub ? ssh_ek_private_key_handle(pub) : nullptr;
      // Without a handle the public key has no owner yet and is freed here; otherwise both pass to
      // the Key record. The key is left out and the rest of the token is still processed.
      if (!handle) {
        if (pub) ssh_public_key_free(pub);
        SSH_DEBUG(3, ("key %s: no usable public key", path.c_str()));
        return nullptr;
      }
      std::unique_ptr<Key> created(new Key);
      created->path = path;
      created->public_key = pub;
      created->handle = handle;
      created->rsa = sshcrypto::public_key_family(pub) == sshcrypto::KeyFamily::kRsa;
      keys_.push_back(std::move(created));
      k = keys_.back().get();
    }
    // These fields are refreshed for a key already known as well, because the slot and the
    // certificate may have changed since it was last present.
    k->label = CleanLabel(found.label);
    k->id = found.id;
    k->serial = t.serial;
    k->slot = t.slot;
    k->usage = found.usage;
    k->certificate = found.certificate;
    k->present = true;
    return k;
  }

  // Signing: the worker signs, or says a login is needed first.
  void Sign(SignOp* op) {
    auto answer = std::make_shared<SignAnswer>();
    // The worker gets its own copy of the input, so the operation keeps the original for another
    // try after a login.
    auto input = std::make_shared<std::string>(op->input);
    SshPkcs11Module* module = module_.get();
    std::shared_ptr<Sessions> sessions = sessions_;
    CK_SLOT_ID slot = op->slot;
    std::string id = op->id;
    CK_MECHANISM_TYPE mechanism = op->mechanism;
    const Token* t = TokenWithSerial(op->serial);
    // A token without a record is treated as one that needs a login, which makes the worker check
    // before it signs.
    CK_FLAGS flags = t ? t->flags : CKF_LOGIN_REQUIRED;
    module_->Post(
        owner_,
        [=] {
          SignOnWorker(module, sessions.get(), slot, flags, id, mechanism, input.get(),
                       answer.get());
        },
        [this, op, answer] { Signed(op, *answer); });
  }

  void Signed(SignOp* op, const SignAnswer& answer) {
    // If the provider was disabled meanwhile, no PIN is requested and the operation fails below.
    if (answer.need_login && enabled_) {
      Login(op, answer.protected_path);
      return;
    }
    if (answer.rv != CKR_OK) SSH_DEBUG(2, ("signing with %s: 0x%lx", op->key_path.c_str(), answer.rv));
    Finish(op, answer.rv == CKR_OK && enabled_ ? SSH_CRYPTO_OK : SSH_CRYPTO_OPERATION_FAILED,
           answer.signature);
  }

  // One login per token at a time: signatures that need it meanwhile wait
  // for its outcome.
  void Login(SignOp* op, bool protected_path) {
    Token* t = TokenWithSerial(op->serial);
    if (!t || !t->present) {
      Finish(op, SSH_CRYPTO_OPERATION_FAILED, "");
      return;
    }
    // The operation joins the queue even when it starts the login itself, so LoginDone treats it
    // like the others: signed again on success, failed otherwise.
    waiting_login_[op->serial].push_back(op);
    if (t->logging_in) return;
    t->logging_in = true;
    if (protected_path) {
      SubmitPin(op, nullptr);
      return;
    }
    AskPinLater(op, nullptr);
  }

  // The PIN dialog runs from a timeout of its own, not from the module's
  // completion: the module's answers keep coming while it is open.
  void AskPinLater(SignOp* op, const char* prompt) {
    // Each request gets one timeout and each PinDue takes one request from the front, so the two
    // stay in step.
    pin_requests_.push_back({op, prompt});
    ssh_register_timeout(0, 0, PinDue, this);
  }

  static void PinDue(void* context) {
    Pkcs11Keys* self = static_cast<Pkcs11Keys*>(context);
    if (self->pin_requests_.empty()) return;
    PinRequest request = self->pin_requests_.front();
    self->pin_requests_.pop_front();
    if (!self->enabled_) {  // disabled meanwhile: nothing to log in to
      self->LoginDone(request.op->serial, false);
      return;
    }
    self->AskPin(request.op, request.prompt);
  }

  void AskPin(SignOp* op, const char* prompt) {
    // The local copy outlives this object. If the dialog's loop destroyed the provider, the flag
    // is false, and no member or operation may be touched after that.
    std::shared_ptr<bool> alive = alive_;
    // The dialog runs the loop: anything may happen meanwhile.
    char* pin = ssh_client_ek_ask_pin(site_.layer, op->key_path.c_str(), prompt);
    if (!*alive) {
      if (pin) ssh_xfree_secret(pin);
      return;
    }
    if (!pin) {
      SSH_DEBUG(3, ("PIN request cancelled"));
      LoginDone(op->serial, false);
      return;
    }
    auto secret = std::make_shared<Pin>();
    // The PIN moves into a record that wipes itself, and the dialog's copy is wiped and freed
    // before anything is sent on.
    secret->bytes.assign(pin, pin + strlen(pin));
    ssh_xfree_secret(pin);
    SubmitPin(op, secret);
  }

  void SubmitPin(SignOp* op, std::shared_ptr<Pin> pin) {
    // The result is shared between the worker task and its completion. A null pin stands for a
    // login on the token's own input path.
    auto rv = std::make_shared<CK_RV>(CKR_OK);
    SshPkcs11Module* module = module_.get();
    std::shared_ptr<Sessions> sessions = sessions_;
    CK_SLOT_ID slot = op->slot;
    module_->Post(
        owner_, [=] { *rv = LoginOnWorker(module, sessions.get(), slot, pin.get()); },
        [this, op, rv] { LoggedIn(op, *rv); });
  }

  void LoggedIn(SignOp* op, CK_RV rv) {
    // The counter grows just for a wrong PIN: the first and second mistakes ask again, the third
    // ends the login. Other errors end it at once, so a locked token isn't asked again.
    if (rv == CKR_PIN_INCORRECT && ++op->wrong_pins < kPinAttempts && enabled_) {
      SSH_DEBUG(3, ("wrong PIN for token %s", op->serial.c_str()));
      AskPinLater(op, kWrongPinPrompt);
      return;
    }
    if (rv != CKR_OK) SSH_DEBUG(2, ("login to token %s: 0x%lx", op->serial.c_str(), rv));
    LoginDone(op->serial, rv == CKR_OK && enabled_);
  }

  void LoginDone(const std::string& serial, bool ok) {
    Token* t = TokenWithSerial(serial);
    if (t) t->logging_in = false;
    std::vector<SignOp*> waiting;
    // The queue is emptied before the loop because callbacks may queue new signatures. After this
    // line serial must not be read: it can be the string inside an operation that Finish deletes.
    waiting.swap(waiting_login_[serial]);
    for (SignOp* op : waiting) {
      if (ok)
        Sign(op);
      else
        Finish(op, SSH_CRYPTO_OPERATION_FAILED, "");
    }
  }

  void Finish(SignOp* op, SshCryptoStatus status, const std::string& signature) {
    // The operation is taken off the list, unregistered and deleted before the callback runs,
    // since the callback may start another signature or remove the provider. An aborted operation
    // has no callback and is just cleaned up. The signature bytes are valid during the call.
    ops_.erase(std::remove(ops_.begin(), ops_.end(), op), ops_.end());
    SshPrivateKeySignCB callback = op->callback;
    void* context = op->context;
    if (op->handle) ssh_operation_unregister(op->handle);
    delete op;
    if (callback)
      callback(status, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
               context);
  }

  const Key* ByHandle(SshPrivateKey handle) const {
    for (const auto& k : keys_)
      if (k->handle == handle) return k.get();
    return nullptr;
  }
  const Key* ByPath(const std::string& path) const {
    for (const auto& k : keys_)
      if (k->path == path) return k.get();
    return nullptr;
  }
  // Also finds tokens that have gone, so callers that need the token itself check its present
  // flag. The pointer is no longer valid once a token is added.
  Token* TokenWithSerial(const std::string& serial) {
    for (Token& t : tokens_)
      if (t.serial == serial) return &t;
    return nullptr;
  }

  SshEkProviderSite site_;
  std::shared_ptr<SshPkcs11Module> module_;
  unsigned long owner_;
  std::vector<unsigned long> slots_;
  std::shared_ptr<Sessions> sessions_;
  unsigned int poll_ms_;
  // Held through pointers so that a Key keeps its address when the list grows.
  std::vector<std::unique_ptr<Key>> keys_;
  std::vector<Token> tokens_;
  std::vector<SignOp*> ops_;
  // Signatures waiting for a login, by the serial number of their token.
  std::map<std::string, std::vector<SignOp*>> waiting_login_;
  struct PinRequest {
    SignOp* op;
    const char* prompt;
  };
  std::deque<PinRequest> pin_requests_;
  // Counts enable and disable: a poll's answer from before is dropped.
  unsigned long epoch_ = 0;
  // Set to false by the destructor; AskPin holds a copy to learn whether the provider survived the
  // dialog.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // True until the first poll has been answered, with or without success.
  bool waiting_ = true;
  bool enabled_ = true;
  bool polling_ = false;
};

SshExternalKeyProvider* MakeProvider(const char* init_string, SshEkProviderSite* site) {
  SshPkcs11InitString parsed;
  if (!ssh_pkcs11_parse_init_string(init_string, &parsed)) {
    SSH_DEBUG(2, ("refused initialization string '%s'", init_string ? init_string : ""));
    return nullptr;
  }
  std::shared_ptr<SshPkcs11Module> module = SshPkcs11Module::Open(parsed.module);
  if (!module) return nullptr;
  // Must be filled in before the provider is built, because it keeps its own copy of the site.
  site->text = module->Description() + " (" + parsed.module + ")";
  return new Pkcs11Keys(*site, std::move(module), std::move(parsed.slots));
}

}  // namespace

void ssh_pkcs11_ek_register(void) {
  ssh_client_ek_register_type(SSH_PKCS11_EK_TYPE, MakeProvider, false);
}

void ssh_pkcs11_set_poll_interval_ms(unsigned int ms) { g_poll_ms = ms; }

bool ssh_pkcs11_parse_init_string(const char* s, SshPkcs11InitString* out) {
  if (!s) return false;
  std::string text(s);
  std::string dll, slots;
  bool present = false;
  if (!Parenthesised(text, "dll", &dll, &present)) return false;
  dll = Trimmed(dll);
  // The module is an absolute path or a bare file name: /usr/lib/p11.so and p11.so pass,
  // lib/p11.so doesn't, as it would depend on the current directory.
  if (dll.empty() || (dll[0] != '/' && dll.find('/') != std::string::npos)) return false;
  SshPkcs11InitString parsed;
  parsed.module = dll;
  // A missing slots word is fine and means no restriction, but one that is never closed makes the
  // whole string invalid.
  if (!Parenthesised(text, "slots", &slots, &present) && present) return false;
  size_t at = 0;
  while (at < slots.size()) {
    size_t begin = slots.find_first_not_of(" \t,", at);
    if (begin == std::string::npos) break;
    size_t end = slots.find_first_of(" \t,", begin);
    if (end == std::string::npos) end = slots.size();
    unsigned long id = 0;
    if (!SlotNumber(slots.substr(begin, end - begin), &id)) return false;
    parsed.slots.push_back(id);
    at = end;
  }
  // A lone 0 means the same as no list, so slots(0) watches every slot, while slots(0,1) watches
  // just those two.
  if (parsed.slots.size() == 1 && parsed.slots[0] == 0) parsed.slots.clear();
  std::string rest = text;
  for (const char* word : {"dll(", "slots("}) {
    size_t at = rest.find(word);
    // Both words were found closed above, so the search for ')' succeeds. What is left over is
    // logged but doesn't make the string invalid.
    if (at != std::string::npos) rest.erase(at, rest.find(')', at) + 1 - at);
  }
  if (!Trimmed(rest).empty()) SSH_DEBUG(3, ("ignoring '%s' of the initialization string",
                                            Trimmed(rest).c_str()));
  *out = std::move(parsed);
  return true;
}

SshPublicKey ssh_pkcs11_public_key_from_attributes(unsigned long key_type,
                                                   const SshPkcs11Attributes& a) {
  sshcrypto::UniquePkey pkey;
  if (key_type == CKK_RSA) {
    sshcrypto::UniqueBn n = Number(a.modulus);
    sshcrypto::UniqueBn e = Number(a.public_exponent);
    // Refuses numbers that can't form an RSA key: an even modulus, an exponent of 1, which would
    // leave the data unchanged, or an exponent not below the modulus.
    if (!n || !e || !BN_is_odd(n.get()) || BN_cmp(e.get(), n.get()) >= 0 || BN_is_one(e.get())) return nullptr;
    pkey = sshcrypto::rsa_public_from(e.get(), n.get());
  } else if (key_type == CKK_DSA) {
    sshcrypto::UniqueBn p = Number(a.prime);
    sshcrypto::UniqueBn q = Number(a.subprime);
    sshcrypto::UniqueBn g = Number(a.base);
    sshcrypto::UniqueBn y = Number(a.value);
    // q, g and y must lie below p, and a generator of 1 is refused because its powers are all 1.
    if (!p || !q || !g || !y || BN_cmp(q.get(), p.get()) >= 0 || BN_cmp(g.get(), p.get()) >= 0 ||
        BN_cmp(y.get(), p.get()) >= 0 || BN_is_one(g.get()))
      return nullptr;
    pkey = sshcrypto::dsa_public_from(p.get(), q.get(), g.get(), y.get());
  }
  // This also covers key types other than RSA and DSA, for which no key was built.
  if (!pkey) return nullptr;
  return sshcrypto::wrap_public_key(std::move(pkey));
}
