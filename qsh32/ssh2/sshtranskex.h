// Key exchange pieces of the SSH2 transport that hold no connection
// state: KEXINIT encoding and parsing, algorithm negotiation, the exchange
// hash input, key derivation and the host-key signature forms (with the
// compatibility flags that change them).
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "qsh32/crypto/sshpk.h"
#include "qsh32/ssh2/sshtransport.h"
#include "qsh32/util/sshbuffer.h"

namespace ssh2kex {

// SSH message numbers of the transport.
enum : unsigned int {
  kMsgDisconnect = 1,
  kMsgIgnore = 2,
  kMsgUnimplemented = 3,
  kMsgDebug = 4,
  kMsgServiceRequest = 5,
  kMsgServiceAccept = 6,
  kMsgExtInfo = 7,
  kMsgKexInit = 20,
  kMsgNewKeys = 21,
  kMsgKexDhInit = 30,            // diffie-hellman-group1/14/16-*
  kMsgKexDhReply = 31,
  kMsgKexEcdhInit = 30,          // curve25519-sha256
  kMsgKexEcdhReply = 31,
  kMsgKexGexRequestOld = 30,     // diffie-hellman-group-exchange-*
  kMsgKexGexGroup = 31,
  kMsgKexGexInit = 32,
  kMsgKexGexReply = 33,
  kMsgKexGexRequest = 34,
  kMsgFirstUpper = 50
};

// The client's extension indicator in a KEXINIT's key exchange list.
constexpr char kExtInfoClient[] = "ext-info-c";

// The ten name-lists of a KEXINIT, in wire order.
enum ListIndex {
  kKex = 0,
  kHostKey,
  kCipherCtoS,
  kCipherStoC,
  kMacCtoS,
  kMacStoC,
  kCompCtoS,
  kCompStoC,
  kLangCtoS,
  kLangStoC,
  kNumLists
};

struct KexInit {
  std::string lists[kNumLists];
  bool first_kex_packet_follows = false;
};

// The payload of a KEXINIT (message number first) with a fresh cookie.
std::vector<unsigned char> EncodeKexInit(const KexInit& kexinit);
// false when the payload is truncated or malformed.
bool ParseKexInit(const unsigned char* payload, size_t len, KexInit* kexinit);

// The result of a negotiation: names from the static tables below.
struct Algorithms {
  const char* kex = nullptr;
  const char* host_key = nullptr;
  const char* names[6] = {};  // cipher c2s, s2c, mac c2s, s2c, comp c2s, s2c
};

// Picks, per list, the first client name the server also has.  false with
// a reason text when a list has no common name.
bool Negotiate(const KexInit& client, const KexInit& server, Algorithms* chosen,
               std::string* failure);
// True when the peer's guessed first key exchange packet fits the chosen
// algorithms (its first kex and host key names are the chosen ones).
bool GuessIsRight(const KexInit& guesser, const Algorithms& chosen);

// How a key exchange method works out its shared secret.
enum class KexKind { kCurve25519, kFixedGroup, kGroupExchange };

struct KexMethod {
  const char* name;
  const char* hash;  // of the exchange hash and the key derivation
  KexKind kind;
  int group;         // kFixedGroup: the well-known group's number
};

// The method of a key exchange name, or NULL.
const KexMethod* FindKexMethod(const char* name);

// Lists cut to what this library can do, each name once, order kept.
std::string UsableKex(const char* list);
std::string UsableHostKeys(const char* list);
std::string UsableCiphers(const char* list);
std::string UsableMacs(const char* list);
std::string UsableCompressions(const char* list);

// The static text of a known algorithm name, or NULL.
const char* StaticName(const std::string& name);
// The key type of a host-key algorithm ("ssh-rsa" for "x509v3-sign-rsa"
// and for "rsa-sha2-512").
const char* HostKeyType(const char* algorithm);
// The algorithm name of the key blob that a host-key algorithm carries:
// "ssh-rsa" for the rsa-sha2 signature forms, else the name itself.
const char* HostKeyAlgorithmOfKey(const char* algorithm);
// The host-key algorithms a key of this algorithm can serve, strongest
// first ("rsa-sha2-512,rsa-sha2-256,ssh-rsa" for "ssh-rsa").
std::vector<std::string> HostKeySignatureForms(const std::string& key_algorithm);
bool IsGroupExchange(const char* kex);

// SSH_MSG_EXT_INFO (RFC 8308): name and value pairs.
struct Extension {
  std::string name, value;
};
std::vector<unsigned char> EncodeExtInfo(const std::vector<Extension>& extensions);
// false when the payload is truncated, malformed or has bytes left over.
bool ParseExtInfo(const unsigned char* payload, size_t len, std::vector<Extension>* extensions);

// Key material: HASH(K || H || letter || session_id), extended to `need`
// bytes as the RFC says, with the method's hash ("sha1", "sha256",
// "sha512").  K is the shared secret's magnitude.
std::vector<unsigned char> DeriveKey(const char* hash_name, const unsigned char* k, size_t k_len,
                                     const unsigned char* h, size_t h_len, char letter,
                                     const unsigned char* session_id, size_t session_id_len,
                                     size_t need);

// The signature of the exchange hash by a server host key, in the form the
// flags ask for.  Empty on failure.
std::vector<unsigned char> SignExchangeHash(SshPrivateKey key, const char* algorithm,
                                            const unsigned char* h, size_t h_len,
                                            const SshTransportCompatFlagsStruct& compat);
// Checks a server's signature of the exchange hash.
bool VerifyExchangeHash(SshPublicKey key, const char* algorithm, const unsigned char* sig,
                        size_t sig_len, const unsigned char* h, size_t h_len,
                        const SshTransportCompatFlagsStruct& compat);

}  // namespace ssh2kex
