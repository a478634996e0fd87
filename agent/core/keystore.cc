// The agent's key store in the registry, under one agent passphrase.
#include "agent/core/keystore.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "agent/core/agentclock.h"
#include "agent/core/agentkey.h"
#include "agent/core/agentregkey.h"
#include "agent/core/agentservices.h"
#include "agent/res/agentstrings.h"
#include "pytra/pytra.h"
#include "qsh32/core/sshwipe.h"

namespace {

// Registry value names and the most each read takes.
const char kVerifierValue[] = "PassphraseHash";
const char kPubValue[] = "Pub";
const char kPrvValue[] = "Prv";
const char kCommentValue[] = "Comment";
const char kFilenameValue[] = "Filename";
const char kCompatValue[] = "Compat";
const char kExpiryValue[] = "Expiry";
// Upper limits handed to the registry reads. They bound what is read but do not prove a length, so
// values of fixed size are compared with their exact size as well.
constexpr size_t kMaxPub = 5000;
constexpr size_t kMaxPrv = 10000;
constexpr size_t kMaxText = 1024;
constexpr size_t kExpirySize = 8;
// A verifier record starts with these four bytes.
const char kVerifierMagic[] = "PWV1";

// Messages.
enum : unsigned int {
  // String ids of the store's messages. Log skips an id that has no string.
  kMsgExpired = 129,
  kMsgHashError = 130,
  kMsgUnlocked = 131,
  kMsgCannotUnlock = 132,
  kMsgLocked = 133,
  kMsgChangeLocked = 134,
  kMsgChangeOldMismatch = 135,
  kMsgChangeReencrypt = 136,
  kMsgChangeWrite = 137,
  kMsgChangeRead = 138,
  kMsgChangeStoreVerifier = 139,
  kMsgChanged = 183,
  kMsgPairInvalid = 259,
};

// LoadKeyStore reads the number back from the fourth character on, so the prefix must stay three
// characters long.
std::string SubKeyName(int n) { return "Key" + std::to_string(n); }

// The text after the last backslash.
std::string AfterLastBackslash(const std::string& text) {
  // "C:\keys\id" gives "id", a text without a backslash comes back whole, and one ending in a
  // backslash gives an empty string.
  size_t slash = text.rfind('\\');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

const unsigned char* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// A new verifier record for the passphrase; false when the module fails.
bool MakeVerifier(const std::string& passphrase, std::vector<uint8_t>* record) {
  // Two calls: the first, with a null buffer, must fail as too small and yields the length; the
  // second fills the record, which is then cut to the length reported.
  unsigned int len = 0;
  if (pytra_PassphraseVerifierMake(Bytes(passphrase), static_cast<unsigned int>(passphrase.size()),
                                   nullptr, &len, 0) != PYTRA_ERROR_BUFFER_TOO_SMALL)
    return false;
  record->assign(len, 0);
  if (pytra_PassphraseVerifierMake(Bytes(passphrase), static_cast<unsigned int>(passphrase.size()),
                                   record->data(), &len, 0) != PYTRA_OK)
    return false;
  record->resize(len);
  return true;
}

// kNoRecord also stands for a record the module cannot check. The callers differ on it:
// UnlockStore makes a new verifier, ChangeStorePassphrase refuses.
enum class VerifierCheck { kMatch, kMismatch, kNoRecord };

VerifierCheck CheckVerifier(const std::string& passphrase, const std::vector<uint8_t>& record) {
  int matches = 0;
  int rc = pytra_PassphraseVerifierCheck(
      Bytes(passphrase), static_cast<unsigned int>(passphrase.size()), record.data(),
      static_cast<unsigned int>(record.size()), &matches, 0);
  if (rc != PYTRA_OK) return VerifierCheck::kNoRecord;
  return matches ? VerifierCheck::kMatch : VerifierCheck::kMismatch;
}

}  // namespace

// The store stays locked after loading; that works because the load reads only public halves and
// attributes, none of which needs the passphrase.
CKeyStore::CKeyStore(AgentServices& services) : services_(services) { LoadKeyStore(); }

CKeyStore::~CKeyStore() { DropPassphrase(); }

void CKeyStore::DropPassphrase() { ssh_wipe_string(&passphrase_); }

void CKeyStore::Log(int level, unsigned int id, std::initializer_list<ResArg> args) {
  if (HasAgentString(id)) services_.LogEvent(level, FormatAgentString(id, args));
}

// ---- loading ----

void CKeyStore::LoadKeyStore() {
  loading_ = true;
  CAgentRegKey agent(kAgentRegistryPath, true);
  std::vector<uint8_t> record;
  // The size test has to precede the comparison, which reads four bytes without looking at the
  // record's length.
  verifier_present_ = agent.ReadBinary(kVerifierValue, &record, PYTRA_VERIFIER_LENGTH) &&
                      record.size() == PYTRA_VERIFIER_LENGTH &&
                      std::equal(record.begin(), record.begin() + 4, kVerifierMagic);
  if (verifier_present_) verifier_ = record;

  // Subkeys load by increasing n (the number after "Key"); the first one
  // whose record cannot be read ends the load.
  CAgentRegKey pairs(kAgentKeyPairsPath, false);
  std::vector<int> indexes;
  std::string name;
  for (bool more = pairs.EnumFirstSubKey(&name); more; more = pairs.EnumNextSubKey(&name))
    indexes.push_back(name.size() > 3 ? atoi(name.c_str() + 3) : 0);
  // Sorting the numbers makes the store order independent of the enumeration: "Key10" and "Key2"
  // load as 2, then 10. Names that give the same number, such as "Key7" and "Key07", count once.
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  for (int n : indexes) {
    auto key = std::make_unique<CAgentKey>();
    if (!ReadKeyRecord(pairs, n, key.get())) break;
    keys_.push_back(std::move(key));
  }
  loading_ = false;
}

// Only "Pub" is required. A missing comment, name or permission leaves the value the new CAgentKey
// started with, and a missing or wrongly sized expiry means the key never expires.
bool CKeyStore::ReadKeyRecord(const CAgentRegKey& pairs, int n, CAgentKey* key) {
  CAgentRegKey record(pairs.GetHandle(), SubKeyName(n), false);
  std::vector<uint8_t> pub;
  if (!record.ReadBinary(kPubValue, &pub, kMaxPub)) return false;
  key->SetIndex(n);
  key->SetBlob(pub.data(), pub.size());
  std::string text;
  if (record.ReadString(kCommentValue, &text, kMaxText)) key->SetComment(text);
  if (record.ReadString(kFilenameValue, &text, kMaxText)) key->SetName(text);
  uint32_t compat = 0;
  if (record.ReadDword(kCompatValue, &compat)) key->SetSsh1Permission(static_cast<int>(compat));
  std::vector<uint8_t> expiry;
  if (record.ReadBinary(kExpiryValue, &expiry, kExpirySize) && expiry.size() == kExpirySize) {
    // Byte i carries bits 8*i and up, so the bytes 02 01 00 00 00 00 00 00 give 0x0102 = 258.
    // WriteKeyRecord splits the value the same way.
    uint64_t file_time = 0;
    for (size_t i = 0; i < kExpirySize; ++i)
      file_time |= static_cast<uint64_t>(expiry[i]) << (8 * i);
    key->SetExpiry(file_time);
  } else {
    key->SetExpiry(kAgentTimeNever);
  }
  return true;
}

// ---- writing ----

bool CKeyStore::WriteKeyRecord(const CAgentKey& key) {
  CAgentRegKey record(kAgentKeyPairsPath + std::string("\\") + SubKeyName(key.GetIndex()), true);
  uint8_t expiry[kExpirySize];
  for (size_t i = 0; i < kExpirySize; ++i)
    expiry[i] = static_cast<uint8_t>(key.GetExpiry() >> (8 * i));
  const std::vector<unsigned char>& blob = key.GetBlob();
  // The && chain stops at the first value that fails, leaving the earlier ones written; AddKeyPair
  // therefore deletes the subkey on failure. Only the last part of the name is stored, while the
  // key in memory keeps its full name.
  return record.WriteBinary(kPubValue, blob.data(), blob.size()) &&
         record.WriteString(kCommentValue, key.GetComment()) &&
         record.WriteDword(kCompatValue, static_cast<uint32_t>(key.GetSsh1Permission())) &&
         record.WriteBinary(kExpiryValue, expiry, sizeof expiry) &&
         record.WriteString(kFilenameValue, AfterLastBackslash(key.GetName()));
}

// Touches "Prv" alone, so a passphrase change can replace or restore the private half without
// rewriting the rest of the record.
bool CKeyStore::WritePrivate(int n, const std::vector<unsigned char>& blob) {
  CAgentRegKey record(kAgentKeyPairsPath + std::string("\\") + SubKeyName(n), true);
  return record.WriteBinary(kPrvValue, blob.data(), blob.size());
}

bool CKeyStore::DeleteSubKeyOf(int n) {
  CAgentRegKey pairs(kAgentKeyPairsPath, false);
  return pairs.DeleteSubKey(SubKeyName(n));
}

// ---- enumeration and look-up ----

bool CKeyStore::First(KeyStorePosition* position, const CAgentKey** key) const {
  position->next = 0;
  return Next(position, key);
}

// A position is a plain place in the list, so a deletion during an enumeration shifts it. With
// next = 2, deleting place 0 moves the key from place 2 to place 1, and Next skips it.
bool CKeyStore::Next(KeyStorePosition* position, const CAgentKey** key) const {
  if (position->next >= keys_.size()) {
    *key = nullptr;
    return false;
  }
  *key = keys_[position->next++].get();
  return true;
}

// Puts the position past the last key, so that Next reports the end.
void CKeyStore::EndEnumeration(KeyStorePosition* position) const { position->next = keys_.size(); }

const CAgentKey* CKeyStore::KeyAt(size_t i) const {
  return i < keys_.size() ? keys_[i].get() : nullptr;
}

// Returns keys_.size() when no key has the index. Callers test for that value, or pass it to
// KeyAt, which turns it into null.
size_t CKeyStore::PlaceOf(int n) const {
  for (size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i]->GetIndex() == n) return i;
  return keys_.size();
}

const CAgentKey* CKeyStore::FindByIndex(int n) const { return KeyAt(PlaceOf(n)); }

bool CKeyStore::NameExists(const std::string& name) const {
  for (const auto& key : keys_)
    if (strcasecmp(key->GetName().c_str(), name.c_str()) == 0) return true;
  return false;
}

// ---- adding, reading, deleting ----

int CKeyStore::AddKeyPair(const CAgentPrivateKey& private_key, const CAgentKey& key) {
  // A locked store holds no passphrase, and the check of the pair below needs it.
  if (locked_) return -1;
  if (!VerifyKeyPair(private_key, passphrase_, key)) {
    Log(kAgentLogContinuation, kMsgPairInvalid);
    return -1;
  }
  for (const auto& stored : keys_) {
    // All three must match: the same blob under another comment or name is stored as a separate
    // pair. On a match the index and the public record stay as they are.
    if (stored->GetBlob() == key.GetBlob() && stored->GetComment() == key.GetComment() &&
        stored->GetName() == key.GetName())
      return WritePrivate(stored->GetIndex(), private_key.GetBlob()) ? stored->GetIndex() : -1;
  }
  // One past the highest index in the list, starting at 1: with keys 1, 2 and 5 the new one is 6,
  // and the gap is not filled. New keys thus go to the end, which keeps the list in increasing
  // order.
  int n = 1;
  for (const auto& stored : keys_) n = std::max(n, stored->GetIndex() + 1);
  // The store keeps its own copy and numbers that one; the caller learns the index only from the
  // return value.
  auto copy = std::make_unique<CAgentKey>(key);
  copy->SetIndex(n);
  // A pair is stored whole or not at all: a failed write takes back the
  // subkey, so that no record without its private half is left.
  if (!WriteKeyRecord(*copy) || !WritePrivate(n, private_key.GetBlob())) {
    DeleteSubKeyOf(n);
    return -1;
  }
  keys_.push_back(std::move(copy));
  return n;
}

bool CKeyStore::ReadPrivateKey(int n, std::unique_ptr<CAgentPrivateKey>* out) const {
  out->reset();
  size_t place = PlaceOf(n);
  if (place == keys_.size()) return false;
  CAgentRegKey record(kAgentKeyPairsPath + std::string("\\") + SubKeyName(n), false);
  std::vector<uint8_t> blob;
  if (!record.ReadBinary(kPrvValue, &blob, kMaxPrv)) return false;
  // The private half points to the stored CAgentKey as its owner, so it must not be used with that
  // owner once the key has been deleted.
  auto private_key = std::make_unique<CAgentPrivateKey>(keys_[place].get());
  private_key->SetBlob(blob.data(), blob.size());
  ssh_wipe_vector(&blob);
  *out = std::move(private_key);
  return true;
}

// The key leaves the list before its subkey is deleted and stays out even if that deletion fails.
// Erasing it destroys the CAgentKey, so pointers to it end here.
bool CKeyStore::DeleteKeyPair(int n) {
  size_t place = PlaceOf(n);
  if (place == keys_.size()) return false;
  keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(place));
  return DeleteSubKeyOf(n);
}

bool CKeyStore::DeleteAllKeyPairs() {
  CAgentRegKey pairs(kAgentKeyPairsPath, false);
  std::string name;
  // Each deletion changes the enumeration, so it starts again from the first subkey until none is
  // left. If "KeyPairs" cannot be opened, the loop does not run and the list is simply emptied.
  while (pairs.IsOpen() && pairs.EnumFirstSubKey(&name)) {
    if (!pairs.DeleteSubKey(name)) return false;
  }
  keys_.clear();
  return true;
}

bool CKeyStore::UpdateKeyRecord(const CAgentKey& key) {
  // The stored object is assigned to, not replaced, so pointers handed out earlier stay valid and
  // see the new values. The change in memory remains even when writing the record fails.
  size_t place = PlaceOf(key.GetIndex());
  if (place == keys_.size()) return false;
  *keys_[place] = key;
  return WriteKeyRecord(key);
}

void CKeyStore::ExpireKeys() {
  // DeleteKeyPair changes keys_ and so invalidates the loop over it; each deletion therefore
  // leaves the inner loop and starts a fresh pass. This ends because the key leaves the list
  // whatever happens to its subkey.
  for (bool found = true; found;) {
    found = false;
    for (const auto& key : keys_) {
      if (!key->IsExpired()) continue;
      // Copied, because the deletion destroys the key before its comment is logged.
      const std::string comment = key->GetComment();
      DeleteKeyPair(key->GetIndex());
      Log(kAgentLogDelete, kMsgExpired, {comment});
      found = true;
      break;
    }
  }
}

// ---- the passphrase ----

const std::string* CKeyStore::GetPassphrase() const { return locked_ ? nullptr : &passphrase_; }

bool CKeyStore::StorePassphraseHash() {
  CAgentRegKey agent(kAgentRegistryPath, true);
  return agent.WriteBinary(kVerifierValue, verifier_.data(), verifier_.size());
}

bool CKeyStore::UnlockStore(const std::string& passphrase) {
  // Locking comes first, so that every failure below leaves the store locked, even if it was
  // unlocked before the call. The argument must not be the string held by the store itself, since
  // DropPassphrase wipes that before the copy is made.
  locked_ = true;
  DropPassphrase();
  passphrase_ = passphrase;

  // The first key must open under the passphrase (a silent failure).
  if (!keys_.empty()) {
    std::unique_ptr<CAgentPrivateKey> first;
    // Testing one key is enough, because AddKeyPair and ChangeStorePassphrase keep all private
    // halves under the same passphrase. An unreadable "Prv" fails like a wrong passphrase.
    if (!ReadPrivateKey(keys_.front()->GetIndex(), &first) || !first->TestPassphrase(passphrase)) {
      DropPassphrase();
      return false;
    }
  }

  // The verifier is checked even after the first key has opened; with an empty store it is the
  // only test of the passphrase.
  VerifierCheck check =
      verifier_present_ ? CheckVerifier(passphrase, verifier_) : VerifierCheck::kNoRecord;
  if (check == VerifierCheck::kMismatch) {
    DropPassphrase();
    return false;
  }
  // With neither keys nor a usable verifier, whatever passphrase was given is accepted here and
  // becomes the agent passphrase.
  if (check == VerifierCheck::kNoRecord) {
    // No verifier (first use, lost, or an older form): the passphrase that
    // opened the first key becomes the agent passphrase.
    std::vector<uint8_t> record;
    if (!MakeVerifier(passphrase, &record)) {
      Log(kAgentLogError, kMsgHashError);
      Log(kAgentLogError, kMsgCannotUnlock);
      DropPassphrase();
      return false;
    }
    // After the swap `record` holds the previous verifier, so a failed write can swap it back and
    // leave the member as it was.
    std::swap(verifier_, record);
    if (!StorePassphraseHash()) {
      std::swap(verifier_, record);
      Log(kAgentLogError, kMsgCannotUnlock);
      DropPassphrase();
      return false;
    }
    verifier_present_ = true;
  }
  locked_ = false;
  Log(kAgentLogUnlock, kMsgUnlocked);
  return true;
}

void CKeyStore::LockStore() {
  // State and passphrase are cleared before the notification, so whoever is notified already finds
  // the store locked.
  locked_ = true;
  DropPassphrase();
  services_.NotifyStoreChanged(kAgentStoreLocked);
  Log(kAgentLogLock, kMsgLocked);
}

bool CKeyStore::ChangeStorePassphrase(const std::string& old_passphrase,
                                      const std::string& new_passphrase) {
  if (locked_) {
    Log(kAgentLogError, kMsgChangeLocked);
    return false;
  }
  VerifierCheck check =
      verifier_present_ ? CheckVerifier(old_passphrase, verifier_) : VerifierCheck::kNoRecord;
  // Unlike UnlockStore, this does not create a lost verifier: without one the old passphrase
  // cannot be confirmed.
  if (check == VerifierCheck::kNoRecord) {
    Log(kAgentLogError, kMsgHashError);
    return false;
  }
  if (check == VerifierCheck::kMismatch) {
    Log(kAgentLogError, kMsgChangeOldMismatch);
    return false;
  }
  std::vector<uint8_t> new_verifier;
  // Made before any key is touched, so a failure of the module needs nothing undone.
  if (!MakeVerifier(new_passphrase, &new_verifier)) {
    Log(kAgentLogError, kMsgHashError);
    return false;
  }

  // Every key is re-encrypted in memory first; one that fails changes
  // nothing.
  struct Change {
    // What one key needs for both directions: its index, the "Prv" blob as it was, and the private
    // half to be re-encrypted.
    int n;
    std::vector<unsigned char> old_blob;
    std::unique_ptr<CAgentPrivateKey> key;
  };
  std::vector<Change> changes;
  for (const auto& key : keys_) {
    Change change{key->GetIndex(), {}, nullptr};
    if (!ReadPrivateKey(change.n, &change.key)) {
      Log(kAgentLogError, kMsgChangeRead, {key->GetName()});
      return false;
    }
    // Saved before Reencrypt changes the blob; roll_back writes these bytes.
    change.old_blob = change.key->GetBlob();
    if (!change.key->Reencrypt(old_passphrase, new_passphrase)) {
      Log(kAgentLogError, kMsgChangeReencrypt, {key->GetName()});
      return false;
    }
    changes.push_back(std::move(change));
  }

  // Then written; a failed write puts back what was written before it.
  auto roll_back = [this, &changes](size_t written) {
    // Restores the first `written` keys. If writing changes[2] fails, roll_back(2) puts back
    // changes[0] and changes[1].
    for (size_t i = 0; i < written; ++i) WritePrivate(changes[i].n, changes[i].old_blob);
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    if (!WritePrivate(changes[i].n, changes[i].key->GetBlob())) {
      Log(kAgentLogError, kMsgChangeWrite, {changes[i].key->GetOwner()->GetName()});
      roll_back(i);
      return false;
    }
  }
  // The verifier is written after all keys, as the last step that can fail. If it fails, the old
  // verifier is swapped back in memory and every key is restored, so verifier and keys again
  // belong to the old passphrase.
  std::swap(verifier_, new_verifier);
  if (!StorePassphraseHash()) {
    std::swap(verifier_, new_verifier);
    Log(kAgentLogError, kMsgChangeStoreVerifier);
    roll_back(changes.size());
    return false;
  }
  // The held passphrase changes only now that the registry is complete; until here each failure
  // returns with the old one still in place.
  DropPassphrase();
  passphrase_ = new_passphrase;
  Log(kAgentLogInfo, kMsgChanged);
  // The box comes last, when the keys, the verifier and the held passphrase already agree.
  services_.MessageBoxId(kMsgChanged, kAgentBoxOk | kAgentBoxIconInformation);
  return true;
}
