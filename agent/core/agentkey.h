// The agent's key pairs: CAgentKey, the public half with what the agent
// shows and stores about a pair, and CAgentPrivateKey, the private half
// made for one use.  Also the SSH2 key files the agent imports and
// exports, the key description and the two fingerprints.
//
// A private blob is never held decrypted: every use imports it into a
// crypto-module handle under its passphrase and frees the handle at once.
// Private blobs and passphrases are wiped when dropped; none of them is
// ever logged.  Times are FILETIME values of the agent's clock
// (agent/core/agentclock.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pytra/pytra.h"

class AgentServices;

// A key entry of the request protocol.
struct AgentKeyEntry {
  int32_t kind = 1;       // 1: an SSH2 key pair; other kinds are ignored
  int32_t lifetime = -1;  // seconds left; -1 never expires
  int32_t ssh1 = 1;       // 1 when the key may answer SSH1 challenges
  std::string comment;
  std::vector<unsigned char> blob;  // the public key blob (format 3)
};

class CAgentKey {
 public:
  // Index -1, never expires, SSH1 permission 1.
  CAgentKey();

  // Name = KeyNameFromFileName(path) cleaned; file name = path.
  void SetFromFileName(const std::string& path);
  // Name = text cleaned; file name = text as given.
  void SetName(const std::string& text);
  // Stored cleaned (CleanComment).
  void SetComment(const std::string& text);
  void SetBlob(const unsigned char* data, size_t len);
  void SetIndex(int index) { index_ = index; }
  void SetExpiry(uint64_t file_time) { expiry_ = file_time; }
  void SetSsh1Permission(int permission) { ssh1_ = permission; }

  const std::string& GetName() const { return name_; }
  const std::string& GetFileName() const { return file_name_; }
  const std::string& GetComment() const { return comment_; }
  const std::vector<unsigned char>& GetBlob() const { return blob_; }
  int GetIndex() const { return index_; }
  uint64_t GetExpiry() const { return expiry_; }
  int GetSsh1Permission() const { return ssh1_; }

  // -1: never; otherwise expiry = now + seconds (negative counts back).
  void SetLifetime(int32_t seconds);
  bool NeverExpires() const { return expiry_ == kNever; }
  // True when an expiry is set and now is at or past it.
  bool IsExpired() const;
  // 0 when no expiry is set or it has passed; else whole seconds left,
  // at most 4294967295.
  uint32_t RemainingSeconds() const;

  // {1, lifetime, SSH1 permission, comment, blob}.  Lifetime -1 for a key
  // that never expires, else the whole seconds left: 0 once expired (a
  // negative count would read as -1 "never"), at most 2147483647.
  AgentKeyEntry ToWireEntry() const;
  // Takes an entry of kind 1 (others are ignored): "name: comment" splits
  // at the first ": ", otherwise the name is "KeyFromAgent".
  void FromWireEntry(const AgentKeyEntry& entry);
  // Blob, comment, SSH1 permission, expiry, name and index; the file name
  // becomes empty.
  void CopyFrom(const CAgentKey& other);

  // Reads the public key file named by the file name: blob and comment.
  bool ReadPublicKeyFile();

  // "RSA (2048 bits)"; "Invalid key" when the blob does not import.
  std::string Describe() const;
  // A module handle for the blob (free with pytra_PublicKeyFree), or NULL.
  PytraPublicKey ImportPublic() const;
  // The blob becomes the handle's format-3 export; false when that fails.
  bool SetFromPublicHandle(PytraPublicKey handle);

 private:
  static constexpr uint64_t kNever = 0xFFFFFFFFFFFFFFFFull;

  std::string name_;
  std::string file_name_;
  std::string comment_;
  std::vector<unsigned char> blob_;
  int index_ = -1;
  uint64_t expiry_ = kNever;
  int ssh1_ = 1;
};

// Writes the key as an SSH2 public key file (mode 0644, atomically).  A key
// without a comment gets no Comment header.
bool WritePublicKeyFile(const CAgentKey& key, const std::string& path);

// Fingerprint kinds.
enum { kKeyFingerprintMd5 = 0, kKeyFingerprintSha1 = 1 };
// MD5: "%02hx:" for each of 16 bytes (48 characters, a final colon).
// SHA-1: Bubble Babble (65 characters, "x...x").  "Not available" when the
// module cannot hash.
std::string KeyFingerprint(const CAgentKey& key, int kind);

// The text without characters below 32 (as unsigned bytes), '"' and '\\'.
std::string CleanComment(const std::string& text);
// The part after the last '/' or '\\'; a ".pub" ending (any case) is dropped
// when that part is longer than four characters.
std::string KeyNameFromFileName(const std::string& path);

class CAgentPrivateKey {
 public:
  // The owner is not owned and must outlive this object.
  explicit CAgentPrivateKey(CAgentKey* owner);
  CAgentPrivateKey(const std::string& file_name, CAgentKey* owner);
  // Wipes the blob.
  ~CAgentPrivateKey();
  CAgentPrivateKey(const CAgentPrivateKey&) = delete;
  CAgentPrivateKey& operator=(const CAgentPrivateKey&) = delete;

  void SetBlob(const unsigned char* data, size_t len);
  const std::vector<unsigned char>& GetBlob() const { return blob_; }
  // Stored cleaned (CleanComment).
  void SetComment(const std::string& text);
  std::string GetComment() const { return comment_; }
  const std::string& GetFileName() const { return file_name_; }
  CAgentKey* GetOwner() const { return owner_; }

  // Reads the private key file named by the file name (the encrypted
  // variant's end line first, then the plain one).  The blob stays as read.
  bool ReadPrivateKeyFile();

  // True when the blob imports under the passphrase ("" means none).
  bool TestPassphrase(const std::string& passphrase) const;
  // Imports under `from`, exports under `to` and replaces the blob; on
  // failure the blob is unchanged.
  bool Reencrypt(const std::string& from, const std::string& to);
  // The blob becomes the handle's export under the agent passphrase.
  bool SetFromHandle(PytraPrivateKey handle, const std::string& agent_passphrase);

  // Performs a client's operation with this key (defined in keyops.cc):
  // "ssh1-challenge-response", or "hash-and-sign", "sign", "decrypt", each
  // optionally followed by "[options]" (pkcs1, nist, and at most one hash:
  // sha1, md5, sha256, sha512; DSA signs SHA-1 only).  The source is what
  // the confirmation shows.  Uses the settings AllowSSH1Access and
  // FipsMode, writes continuation lines for the SSH1 refusals and asks
  // services.ConfirmPrivateKeyOp.  True with the result (a decrypted
  // plaintext is a secret: the caller wipes it); false leaves it empty.
  bool PerformPrivateKeyOp(AgentServices& services, const std::string& operation,
                           const std::string& source, const std::string& agent_passphrase,
                           const unsigned char* data, size_t len,
                           std::vector<unsigned char>* result) const;

 private:
  std::string file_name_;
  std::string comment_;
  CAgentKey* owner_;
  std::vector<unsigned char> blob_;
};

// Writes an SSH2 private key file (mode 0600, atomically): the stored blob
// imported under current_passphrase and exported under export_passphrase;
// the encrypted variant when export_passphrase is not empty.
bool WritePrivateKeyFile(const CAgentPrivateKey& key, const std::string& path,
                         const std::string& current_passphrase,
                         const std::string& export_passphrase);

// A new format-2 blob of the handle under the passphrase ("" : plain).
bool ExportPrivateKey(PytraPrivateKey handle, const std::string& passphrase,
                      std::vector<unsigned char>* blob);

// True when the private blob opens under the passphrase and its public
// numbers are the key's.
bool VerifyKeyPair(const CAgentPrivateKey& private_key, const std::string& passphrase,
                   const CAgentKey& key);
