// The agent's key store: the key pairs kept in the registry under one agent
// passphrase, and the locked or unlocked state.
//
// In memory the store keeps the public half of every stored pair (CAgentKey),
// the agent passphrase while unlocked (wiped when it is dropped: on lock, on
// a failed unlock and on destruction) and the stored passphrase verifier.
// Private halves stay in the registry, encrypted under the agent passphrase,
// and are read one at a time (ReadPrivateKey).
//
// Registry layout below kAgentRegistryPath:
//   "PassphraseHash"  the passphrase verifier record (pytra's "PWV1" record,
//                     a salted slow KDF); a value of any other form counts as
//                     absent and is replaced by a verifier at the next
//                     unlock that opens the first key.
//   "KeyPairs\Key<n>" one subkey per pair: "Pub", "Comment", "Compat",
//                     "Expiry" (FILETIME, low half first), "Filename" and
//                     "Prv", written in this order.
// Keys load by increasing n; the first record without a readable "Pub"
// ends the load.
//
// Pointers to keys handed out by the store stay valid until that key is
// deleted (DeleteKeyPair, DeleteAllKeyPairs, ExpireKeys) or the store is
// destroyed.  A caller that lets the event loop run (a prompt, a
// confirmation) looks its key up again by index afterwards.
//
// Everything runs on the event-loop thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "qsh32/util/sshresfill.h"

class AgentServices;
class CAgentRegKey;
class CAgentKey;
class CAgentPrivateKey;

// A position of an enumeration of the store (First / Next).
struct KeyStorePosition {
  size_t next = 0;
};

class CKeyStore {
 public:
  // Starts locked and loads the registry.
  explicit CKeyStore(AgentServices& services);
  ~CKeyStore();

  CKeyStore(const CKeyStore&) = delete;
  CKeyStore& operator=(const CKeyStore&) = delete;

  size_t Count() const { return keys_.size(); }
  // Enumeration in store order: First gives the first key (false when the
  // store is empty); Next the following one (false at the end).
  bool First(KeyStorePosition* position, const CAgentKey** key) const;
  bool Next(KeyStorePosition* position, const CAgentKey** key) const;
  void EndEnumeration(KeyStorePosition* position) const;
  // The key in place `i` of the store order, or null.
  const CAgentKey* KeyAt(size_t i) const;
  // The stored key with index n, or null.
  const CAgentKey* FindByIndex(int n) const;

  // Stores a pair (the private half encrypted under the agent passphrase);
  // returns its index, or -1 (logged as a continuation line when the pair
  // does not match).  A pair equal in blob, comment and name to a stored
  // one rewrites only that key's "Prv" and returns its index.  A failed
  // write removes what was written: the store is then as before.
  int AddKeyPair(const CAgentPrivateKey& private_key, const CAgentKey& key);
  // Reads "Prv" of the key with index n into a new private half tied to
  // that key; false when no key has that index or the value is unreadable.
  bool ReadPrivateKey(int n, std::unique_ptr<CAgentPrivateKey>* out) const;
  // Removes the key with index n and deletes its subkey; returns whether
  // the subkey was deleted (false, nothing changed, when no key has n).
  bool DeleteKeyPair(int n);
  // Deletes every subkey of "KeyPairs" and empties the list; false when a
  // subkey cannot be deleted.
  bool DeleteAllKeyPairs();
  // Rewrites the record (without "Prv") of the stored key with key's index.
  bool UpdateKeyRecord(const CAgentKey& key);
  // True when a stored key has this name (letter case ignored).
  bool NameExists(const std::string& name) const;
  // Deletes every key whose expiry has come, logging 129 for each.
  void ExpireKeys();

  // True when `passphrase` is the agent passphrase (or becomes it on first
  // use, or re-creates a lost or old-form verifier); the store is then
  // unlocked.  A failure drops the held passphrase.
  bool UnlockStore(const std::string& passphrase);
  // Locks, drops the passphrase, notifies and logs 133.
  void LockStore();
  bool IsLocked() const { return locked_; }
  // The agent passphrase while unlocked, else null.
  const std::string* GetPassphrase() const;
  // No stored verifier and no stored key.
  bool IsFirstUse() const { return !verifier_present_ && keys_.empty(); }
  // Re-encrypts every stored private half from `old_passphrase` to
  // `new_passphrase` and installs the new verifier, all or nothing: any
  // key that cannot be re-encrypted or written leaves every "Prv", the
  // verifier and the held passphrase as they were, and returns false.
  bool ChangeStorePassphrase(const std::string& old_passphrase, const std::string& new_passphrase);
  // Writes the held verifier record; true on success.
  bool StorePassphraseHash();

 private:
  void LoadKeyStore();
  bool ReadKeyRecord(const CAgentRegKey& pairs, int n, CAgentKey* key);
  bool WriteKeyRecord(const CAgentKey& key);
  bool WritePrivate(int n, const std::vector<unsigned char>& blob);
  bool DeleteSubKeyOf(int n);
  void DropPassphrase();
  size_t PlaceOf(int n) const;
  void Log(int level, unsigned int id, std::initializer_list<ResArg> args = {});

  AgentServices& services_;
  bool locked_ = true;
  bool loading_ = false;
  std::string passphrase_;
  std::vector<uint8_t> verifier_;
  bool verifier_present_ = false;
  std::vector<std::unique_ptr<CAgentKey>> keys_;
};
