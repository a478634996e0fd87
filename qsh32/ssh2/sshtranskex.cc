// Key exchange pieces of the SSH2 transport: KEXINIT, negotiation, key
// derivation and host-key signatures.
#include "qsh32/ssh2/sshtranskex.h"

#include <cstring>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcipher.h"
#include "qsh32/crypto/sshhash.h"
#include "qsh32/crypto/sshmac.h"
#include "qsh32/crypto/sshnamelist.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/util/sshrand.h"
#include "qsh32/util/sshwire.h"

namespace ssh2kex {
namespace {

// FindKexMethod returns pointers into this table and Negotiate stores the names uncopied in
// Algorithms, so the rows must keep static storage. The last field is the group number in
// kFixedGroup rows and 0 in the others.
const KexMethod kKexMethods[] = {
    {"curve25519-sha256", "sha256", KexKind::kCurve25519, 0},
    {"curve25519-sha256@libssh.org", "sha256", KexKind::kCurve25519, 0},
    {"diffie-hellman-group16-sha512", "sha512", KexKind::kFixedGroup, 16},
    {"diffie-hellman-group14-sha256", "sha256", KexKind::kFixedGroup, 14},
    {"diffie-hellman-group-exchange-sha256", "sha256", KexKind::kGroupExchange, 0},
    {"diffie-hellman-group14-sha1", "sha1", KexKind::kFixedGroup, 14},
    {"diffie-hellman-group-exchange-sha1", "sha1", KexKind::kGroupExchange, 0},
    {"diffie-hellman-group1-sha1", "sha1", KexKind::kFixedGroup, 1},
};
// The signature forms of an ssh-rsa key, strongest first (RFC 8332).
const char* const kRsaSignatureForms[] = {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};
const char* const kCompressionNames[] = {"none", "zlib"};

template <size_t N>
const char* Find(const char* const (&table)[N], const std::string& name) {
  for (const char* entry : table)
    if (name == entry) return entry;
  return nullptr;
}

// The host-key algorithms this library knows are the ones it proposes.
const char* FindHostKey(const std::string& name) {
  // Split once, on the first call, and kept until the program ends: callers hold on to the c_str()
  // pointers returned below, so the vector must not change afterwards.
  static const std::vector<std::string> known =
      ssh_name_list_split(SSH_TRANSPORT_HOST_KEY_ALGORITHMS);
  for (const std::string& entry : known)
    if (name == entry) return entry.c_str();
  return nullptr;
}

// The crypto table's own text for a name spelt exactly as it spells it.
const char* Exactly(const char* library_name, const std::string& name) {
  // Returning library_name rather than name matters, since name may be a temporary. If the library
  // answers with another spelling, the name counts as unknown.
  return library_name && name == library_name ? library_name : nullptr;
}

// Says only that the name is known; UsableCiphers also asks ssh_cipher_supported.
const char* FindCipher(const std::string& name) {
  return Exactly(ssh_cipher_get_native_name(name.c_str()), name);
}

const char* FindMac(const std::string& name) {
  return Exactly(ssh_mac_get_native_name(name.c_str()), name);
}

// Keeps the names that map (through map) to a usable name, each once.
template <typename Map>
std::string Usable(const char* list, Map map) {
  std::vector<std::string> kept;
  // A null list is treated as an empty one and gives an empty result.
  for (const auto& name : ssh_name_list_split(list ? list : "")) {
    const char* usable = map(name);
    // Duplicates are judged after mapping, so two spellings that map to one name leave a single
    // entry, at the place of the first.
    if (usable && !ssh_name_list_contains(kept, usable)) kept.push_back(usable);
  }
  return ssh_name_list_join(kept);
}

bool IsRsaSha2(const char* algorithm) {
  return strcmp(algorithm, "rsa-sha2-256") == 0 || strcmp(algorithm, "rsa-sha2-512") == 0;
}

bool IsRsa(const char* algorithm) {
  return strcmp(algorithm, "ssh-rsa") == 0 || strcmp(algorithm, "x509v3-sign-rsa") == 0 ||
         IsRsaSha2(algorithm);
}

// The plain complement of IsRsa: a name outside the four RSA ones takes the DSS length check in
// VerifyExchangeHash.
bool IsDss(const char* algorithm) { return !IsRsa(algorithm); }

// The raw signature is the two 20-byte integers r and s side by side.
constexpr size_t kDssSignatureLength = 40;

}  // namespace

std::vector<unsigned char> EncodeKexInit(const KexInit& k) {
  unsigned char cookie[16];
  // Two calls with the same lists give different payloads. The exchange hash covers the payload as
  // sent, so a caller has to keep these bytes and not encode again.
  ssh_random_get_bytes(cookie, sizeof cookie);
  sshwire::Writer w;
  w.Byte(kMsgKexInit).Raw(cookie, sizeof cookie);
  for (const auto& list : k.lists) w.String(list);
  w.Boolean(k.first_kex_packet_follows).Uint32(0);  // reserved
  return std::vector<unsigned char>(w.data(), w.data() + w.size());
}

bool ParseKexInit(const unsigned char* payload, size_t len, KexInit* k) {
  sshwire::Reader r(payload, len);
  unsigned int msg = 0;
  // The cookie is skipped and not stored in KexInit, so whoever needs it for the exchange hash
  // must use the raw payload.
  if (!r.Byte(&msg) || msg != kMsgKexInit || !r.Bytes(16, nullptr)) return false;  // the cookie
  // Parsed into a local, so *k is untouched when any field fails.
  KexInit parsed;
  // An embedded NUL is refused because names are later handled as C strings:
  // "curve25519-sha256\0x" would otherwise look like "curve25519-sha256" to FindKexMethod.
  for (auto& list : parsed.lists)
    if (!r.String(&list) || list.find('\0') != std::string::npos) return false;
  bool follows = false;
  // Anything after the reserved word is tolerated, as later revisions may
  // append fields.
  if (!r.Boolean(&follows) || !r.Uint32(nullptr)) return false;
  parsed.first_kex_packet_follows = follows;
  *k = parsed;
  return true;
}

bool Negotiate(const KexInit& client, const KexInit& server, Algorithms* chosen,
               std::string* failure) {
  // Indexed by ListIndex, so the order must follow kKex to kCompStoC.
  static const char* const kWhat[] = {"key exchange method",
                                      "host key algorithm",
                                      "cipher (client to server)",
                                      "cipher (server to client)",
                                      "MAC (client to server)",
                                      "MAC (server to client)",
                                      "compression (client to server)",
                                      "compression (server to client)"};
  Algorithms result;
  // Stops before the two language lists, which therefore cannot make a negotiation fail.
  for (int i = kKex; i <= kCompStoC; i++) {
    std::vector<std::string> theirs = ssh_name_list_split(server.lists[i]);
    const char* pick = nullptr;
    // Names this library does not know (such as the extension
    // indicators of RFC 8308) are never chosen.
    for (const auto& name : ssh_name_list_split(client.lists[i])) {
      // The client's order decides: with client "zlib,none" and server "none,zlib" the pick is
      // "zlib". StaticName swaps the list's text for a lasting copy, because both split lists die
      // at the end of this pass.
      if (ssh_name_list_contains(theirs, name) && (pick = StaticName(name)) != nullptr) break;
    }
    if (!pick) {
      *failure = std::string("No matching ") + kWhat[i];
      return false;
    }
    // The remaining indexes, 2 to 7, shift down to 0 to 5 in names; kMacStoC, for instance, is 5
    // and lands in names[3].
    if (i == kKex)
      result.kex = pick;
    else if (i == kHostKey)
      result.host_key = pick;
    else
      result.names[i - kCipherCtoS] = pick;
  }
  *chosen = result;
  return true;
}

bool GuessIsRight(const KexInit& guesser, const Algorithms& chosen) {
  std::vector<std::string> kex = ssh_name_list_split(guesser.lists[kKex]);
  std::vector<std::string> host = ssh_name_list_split(guesser.lists[kHostKey]);
  // The chosen names are compared as C strings and must not be null, so this is for use after
  // Negotiate has succeeded. An empty list counts as a wrong guess.
  return !kex.empty() && !host.empty() && kex[0] == chosen.kex && host[0] == chosen.host_key;
}

const KexMethod* FindKexMethod(const char* name) {
  // A null name matches no row, which lets IsGroupExchange take null and answer false.
  for (const KexMethod& m : kKexMethods)
    if (name && strcmp(name, m.name) == 0) return &m;
  return nullptr;
}

std::string UsableKex(const char* list) {
  return Usable(list, [](const std::string& n) -> const char* {
    const KexMethod* m = FindKexMethod(n.c_str());
    return m ? m->name : nullptr;
  });
}

std::string UsableHostKeys(const char* list) {
  return Usable(list, FindHostKey);
}

std::string UsableCiphers(const char* list) {
  return Usable(list, [](const std::string& n) -> const char* {
    // Unlike UsableMacs, this does not insist on the exact spelling: another spelling the library
    // accepts is kept and written out as its native name.
    const char* native = ssh_cipher_get_native_name(n.c_str());
    return native && ssh_cipher_supported(native) ? native : nullptr;
  });
}

std::string UsableMacs(const char* list) {
  return Usable(list, [](const std::string& n) -> const char* {
    const char* known = FindMac(n);
    return known && ssh_mac_supported(known) ? known : nullptr;
  });
}

std::string UsableCompressions(const char* list) {
  return Usable(list, [](const std::string& n) { return Find(kCompressionNames, n); });
}

// The tables are tried in turn, whatever list the name came from. A hit has the same text as the
// name, so the order only settles which static copy is returned.
const char* StaticName(const std::string& name) {
  const KexMethod* kex = FindKexMethod(name.c_str());
  const char* found = kex ? kex->name : nullptr;
  if (!found) found = FindHostKey(name);
  if (!found) found = FindCipher(name);
  if (!found) found = FindMac(name);
  if (!found) found = Find(kCompressionNames, name);
  return found;
}

const char* HostKeyType(const char* algorithm) { return IsRsa(algorithm) ? "ssh-rsa" : "ssh-dss"; }

// Differs from HostKeyType for certificates: "x509v3-sign-rsa" stays as it is here, while
// HostKeyType gives "ssh-rsa".
const char* HostKeyAlgorithmOfKey(const char* algorithm) {
  return IsRsaSha2(algorithm) ? "ssh-rsa" : algorithm;
}

std::vector<std::string> HostKeySignatureForms(const std::string& key_algorithm) {
  if (key_algorithm == "ssh-rsa")
    return std::vector<std::string>(std::begin(kRsaSignatureForms), std::end(kRsaSignatureForms));
  return {key_algorithm};
}

bool IsGroupExchange(const char* kex) {
  const KexMethod* m = FindKexMethod(kex);
  return m && m->kind == KexKind::kGroupExchange;
}

std::vector<unsigned char> EncodeExtInfo(const std::vector<Extension>& extensions) {
  sshwire::Writer w;
  // The count goes ahead of the pairs, and ParseExtInfo reads exactly that many.
  w.Byte(kMsgExtInfo).Uint32(static_cast<uint32_t>(extensions.size()));
  for (const auto& e : extensions) w.String(e.name).String(e.value);
  return std::vector<unsigned char>(w.data(), w.data() + w.size());
}

bool ParseExtInfo(const unsigned char* payload, size_t len, std::vector<Extension>* extensions) {
  sshwire::Reader r(payload, len);
  unsigned int msg = 0;
  uint32_t count = 0;
  if (!r.Byte(&msg) || msg != kMsgExtInfo || !r.Uint32(&count)) return false;
  std::vector<Extension> parsed;
  // The count comes from the peer, so nothing is reserved from it, and the r.ok() test ends the
  // loop at the first failed read instead of running up to four billion passes.
  for (uint32_t i = 0; i < count && r.ok(); i++) {
    Extension e;
    if (r.String(&e.name) && r.String(&e.value)) parsed.push_back(std::move(e));
  }
  // The caller's vector is replaced only after the whole payload has been accepted.
  if (!r.AtEnd()) return false;
  *extensions = std::move(parsed);
  return true;
}

std::vector<unsigned char> DeriveKey(const char* hash_name, const unsigned char* k, size_t k_len,
                                     const unsigned char* h, size_t h_len, char letter,
                                     const unsigned char* session_id, size_t session_id_len,
                                     size_t need) {
  sshwire::Writer prefix;  // holds K: wiped when it goes
  // K enters as an SSH mpint, not as raw bytes. This prefix starts every block, so it is built
  // once and hashed again for each.
  prefix.MpInt(k, k_len).Raw(h, h_len);
  std::vector<unsigned char> out;
  SshHash hash = nullptr;
  // Room for all of it at once: a vector that grew would leave key
  // material behind in memory it gave back.
  out.reserve(need + SSH_MAX_HASH_DIGEST_LENGTH);
  // An unknown hash gives an empty result, which callers must tell apart from a key.
  if (ssh_hash_allocate(hash_name, &hash) != SSH_CRYPTO_OK) return out;
  unsigned char digest[SSH_MAX_HASH_DIGEST_LENGTH];
  size_t digest_len = ssh_hash_digest_length(hash_name);
  ssh_hash_update(hash, prefix.data(), prefix.size());
  unsigned char x = static_cast<unsigned char>(letter);
  ssh_hash_update(hash, &x, 1);
  ssh_hash_update(hash, session_id, session_id_len);
  ssh_hash_final(hash, digest);
  // Whole digests are kept, so the result can exceed need: 24 bytes asked of sha256 return 32, and
  // the caller takes the front.
  out.assign(digest, digest + digest_len);
  // Later blocks hash K, H and all output so far, without the letter or session id. With sha256
  // and need 65 the size goes 32, 64, 96, still within the reserved room. The same hash object is
  // reused, which relies on ssh_hash_final leaving it ready for a new message.
  while (out.size() < need) {
    ssh_hash_update(hash, prefix.data(), prefix.size());
    ssh_hash_update(hash, out.data(), out.size());
    ssh_hash_final(hash, digest);
    out.insert(out.end(), digest, digest + digest_len);
  }
  // The last digest is itself key material.
  ssh_memzero(digest, sizeof digest);
  ssh_hash_free(hash);
  return out;
}

std::vector<unsigned char> SignExchangeHash(SshPrivateKey key, const char* algorithm,
                                            const unsigned char* h, size_t h_len,
                                            const SshTransportCompatFlagsStruct& compat) {
  std::vector<unsigned char> out;
  SshPrivateKey signer = key;
  SshPrivateKey copy = nullptr;
  // RSA keys sign with the digest the peer expects, whatever the key's
  // own selection.
  if (IsRsa(algorithm)) {
    // The scheme is changed on a private copy, so the caller's key keeps its own setting. The copy
    // has to be freed on every way out.
    if (ssh_private_key_copy(key, &copy) != SSH_CRYPTO_OK ||
        ssh_compat_rsa_private_key_change_scheme(copy, compat.rsa_md5 ? 0 : 1) != SSH_CRYPTO_OK) {
      if (copy) ssh_private_key_free(copy);
      return out;
    }
    signer = copy;
  }
  unsigned char* sig = nullptr;
  size_t sig_len = 0;
  // The bare form signs without passing the algorithm name; the usual form passes it to be part of
  // the signature blob. VerifyExchangeHash must branch on the same flag.
  SshCryptoStatus st =
      compat.bare_signature
          ? ssh_private_key_sign(signer, h, h_len, &sig, &sig_len)
          : ssh_ssh2_signature_create(signer, algorithm, h, h_len, &sig, &sig_len);
  if (st == SSH_CRYPTO_OK) out.assign(sig, sig + sig_len);
  ssh_xfree(sig);
  if (copy) ssh_private_key_free(copy);
  return out;
}

bool VerifyExchangeHash(SshPublicKey key, const char* algorithm, const unsigned char* sig,
                        size_t sig_len, const unsigned char* h, size_t h_len,
                        const SshTransportCompatFlagsStruct& compat) {
  // Here the scheme is set on the caller's key itself, not on a copy as in SignExchangeHash, so
  // the key keeps it after the call.
  if (IsRsa(algorithm) &&
      ssh_compat_rsa_public_key_change_scheme(key, compat.rsa_md5 ? 0 : 1) != SSH_CRYPTO_OK)
    return false;
  if (!compat.bare_signature) return ssh_ssh2_signature_verify(key, algorithm, sig, sig_len, h, h_len);
  // Only bare signatures reach this point. They carry no name or inner length, so the DSS size is
  // checked by hand.
  if (IsDss(algorithm) && sig_len != kDssSignatureLength) return false;
  return ssh_public_key_verify_signature(key, sig, sig_len, h, h_len);
}

}  // namespace ssh2kex
