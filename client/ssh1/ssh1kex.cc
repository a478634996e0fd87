// The SSH1 client's key exchange: checks the server's two RSA keys, has
// the connection object verify the host key, sends the session key under
// both keys and sets up the ciphers every later packet goes through.
#include <string.h>

#include <string>
#include <vector>

#include "client/session/sshhostkey.h"
#include "client/session/sshprotocolclient.h"
#include "client/ssh1/ssh1conn.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshhash.h"
#include "qsh32/crypto/sshmp.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/util/ssh1encode.h"

// Takes the exchange from the server's key message to working ciphers, all within one call of
// ssh1_handle_public_key. That function parses the message, refuses small keys, builds two key
// objects, waits for the host-key verdict, then encrypts the session key twice, picks a cipher and
// replies. The order of the last steps matters: the reply is sent while no cipher context exists
// yet, the session key is encrypted before it is altered, and the contexts are made from the
// altered key. Results are kept in the connection record, which the packet layer reads for the
// next packet.
#define SSH_DEBUG_MODULE "Ssh1Protocol"

namespace {

// DefineKey selects "rsa-pkcs1-none" out of this encrypt list, so that scheme has to stay in it.
const char kRsaKeyType[] =
    "if-modn{sign{rsa-pkcs1-sha1,rsa-pkcs1-md5,rsa-pkcs1-none},"
    "encrypt{rsa-pkcs1v2-oaep,rsa-pkcs1-none,rsa-none-none}}";

// An unsigned big-endian number whose bytes belong to someone else: nothing here frees data.
// BitLength, AtMostTwo and Compare rely on data[0] being non-zero whenever len is not 0.
struct Magnitude {
  const unsigned char* data = nullptr;
  size_t len = 0;  // without leading zeros
};

// Counts 8 bits for each byte after the first, then the significant bits of the first. The bytes
// 01 00 01 (65537) give 2 * 8 + 1 = 17.
size_t BitLength(const Magnitude& m) {
  if (m.len == 0) return 0;
  size_t bits = (m.len - 1) * 8;
  for (unsigned v = m.data[0]; v; v >>= 1) bits++;
  return bits;
}

// The number is at most 2.
bool AtMostTwo(const Magnitude& m) { return m.len == 0 || (m.len == 1 && m.data[0] <= 2); }

// -1, 0 or 1 as a is smaller, equal or larger than b.
int Compare(const Magnitude& a, const Magnitude& b) {
  // Without leading zeros the longer number is the larger one, so the bytes matter only at equal
  // length.
  if (a.len != b.len) return a.len < b.len ? -1 : 1;
  // Big-endian bytes sort in numeric order under memcmp. Two zeros skip the call, as their data
  // may be null.
  int r = a.len ? memcmp(a.data, b.data, a.len) : 0;
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Converts by way of a hex string: 01 00 01 becomes "010001". The caller owns the result and
// releases it with ssh_mprz_free.
SshMPInteger ToMp(const Magnitude& m) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < m.len; i++) {
    hex += kHex[m.data[i] >> 4];
    hex += kHex[m.data[i] & 15];
  }
  // Zero has no bytes and would otherwise reach the parser as an empty string without a digit.
  if (hex.empty()) hex = "0";
  SshMPInteger mp = ssh_mprz_malloc();
  ssh_mprz_set_str(mp, hex.c_str(), 16);
  return mp;
}

// Builds an encryption key from exponent and modulus. The caller owns the key; null means the
// library refused it.
SshPublicKey DefineKey(const Magnitude& e, const Magnitude& n) {
  SshMPInteger me = ToMp(e);
  SshMPInteger mn = ToMp(n);
  SshPublicKey key = nullptr;
  SshCryptoStatus st = ssh_public_key_define(&key, kRsaKeyType, SSH_PKF_PUBLIC_E, me,
                                             SSH_PKF_MODULO_N, mn, SSH_PKF_ENCRYPT,
                                             "rsa-pkcs1-none", SSH_PKF_END);
  // Both numbers are released before the status is looked at, so success and failure share the
  // cleanup.
  ssh_mprz_free(me);
  ssh_mprz_free(mn);
  if (st != SSH_CRYPTO_OK) {
    ssh_public_key_free(key);
    return nullptr;
  }
  return key;
}

// The modulus of an RSA key as big-endian bytes without leading zeros.
bool KeyModulus(SshPublicKey key, std::vector<unsigned char>* n) {
  unsigned char* blob = nullptr;
  // A null key counts as an empty blob and ends in false, so callers need no check of their own.
  size_t len = key ? ssh_encode_pubkeyblob(key, &blob) : 0;
  if (len == 0) return false;
  sshwire::Reader r(blob, len);
  // The blob is a type string followed by the exponent and the modulus. The first two are skipped,
  // and bytes left after the modulus make the whole blob invalid.
  bool ok = r.String(nullptr) && r.MpInt(nullptr) && r.MpInt(n) && r.AtEnd();
  ssh_xfree(blob);
  return ok;
}

// The host-key check's answer.  The check must answer before it returns;
// an answer that comes later finds the box abandoned and only frees it.
struct VerdictBox {
  int verdict = 0;
  bool answered = false;
  bool abandoned = false;
};

// Runs either inside the check or after CheckHostKey has given up. In the first case CheckHostKey
// reads and deletes the box, in the second the box is deleted here, so the check must answer at
// most once.
void VerdictArrived(int result, void* context) {
  VerdictBox* box = static_cast<VerdictBox*>(context);
  if (box->abandoned) {
    delete box;
    return;
  }
  box->verdict = result;
  box->answered = true;
}

// Asks the connection object about the host key; true when accepted.
bool CheckHostKey(Ssh1Connection* c) {
  // The blob and the type string are freed as soon as the check returns, so the check can use
  // these pointers only during the call.
  unsigned char* blob = nullptr;
  size_t blob_len = ssh_encode_pubkeyblob(c->host_key, &blob);
  char* type = blob_len ? ssh_pubkeyblob_type(blob, blob_len) : nullptr;
  // A connection without a check function is refused in the same way as a key that can't be
  // encoded.
  if (blob_len == 0 || type == nullptr || c->host_key_check == nullptr) {
    ssh_warning("Unable to encode received host key.");
    ssh_xfree(blob);
    ssh_xfree(type);
    return false;
  }
  SshClient* client = c->client;
  // The client's ssh1Host wins over the configured host; with neither, the check gets an empty
  // name.
  const char* host = "";
  if (client && client->ssh1Host)
    host = client->ssh1Host;
  else if (client && client->config && client->config->Host)
    host = client->config->Host;
  // The check takes the connection as its owner, as the SSH2 transport
  // passes it.
  void* check_context = c->context;
  // The cast comes before the conversion to void* because a base class part may lie at another
  // address than the whole object. The receiver has to cast back to exactly HostKeyCheckOwner*.
  if (client && client->connection)
    check_context = static_cast<HostKeyCheckOwner*>(client->connection);
  // On the heap, since a late answer may come when this function's stack frame is gone.
  VerdictBox* box = new VerdictBox;
  // Reads as refused while the check is still running.
  c->host_key_verdict = 0;
  c->host_key_check(host, blob, blob_len, type, VerdictArrived, box, check_context);
  ssh_xfree(blob);
  ssh_xfree(type);
  bool accepted = false;
  if (box->answered) {
    accepted = box->verdict != 0;
    delete box;
  } else {
    SSH_DEBUG(3, ("The host key check did not answer at once: refused."));
    // From here on VerdictArrived owns the box, so it must not be touched again.
    box->abandoned = true;
  }
  c->host_key_verdict = accepted ? 1 : 0;
  return accepted;
}

// PKCS #1 v1.5 type 2 under key of input; output as a number (leading
// zeros dropped).
bool Encrypt(SshPublicKey key, const unsigned char* in, size_t in_len,
             std::vector<unsigned char>* out, const char* label) {
  // The steps below hand back the ciphertext in out and leave out untouched when the library
  // fails.
  SSH_DEBUG(7, ("max encrypt output len for %s is %ld.", label,
                static_cast<long>(ssh_public_key_max_encrypt_output_len(key))));
  unsigned char* result = nullptr;
  size_t result_len = 0;
  SshCryptoStatus st = ssh_public_key_encrypt(key, in, in_len, &result, &result_len);
  SSH_DEBUG(7, ("ssh_public_key_encrypt returns %d.", static_cast<int>(st)));
  if (st != SSH_CRYPTO_OK) {
    ssh_xfree(result);
    return false;
  }
  // Both uses of the result take it as a number: the first is the input of the second encryption,
  // the second goes out as a multiple-precision integer.
  size_t skip = 0;
  while (skip < result_len && result[skip] == 0) skip++;
  out->assign(result + skip, result + result_len);
  ssh_memzero(result, result_len);
  ssh_xfree(result);
  return true;
}

// These are string literals, so the statistics can keep the pointers without owning them. A number
// without a case gives null.
const char* CipherStatisticsName(int number) {
  switch (number) {
    case SSH1_CIPHER_NONE: return "none";
    case SSH1_CIPHER_IDEA: return "idea-cfb";
    case SSH1_CIPHER_DES: return "des-cbc";
    // Names the chaining that SetUpCiphers builds: three DES contexts, each chaining on its own,
    // rather than one chain around all three.
    case SSH1_CIPHER_3DES: return "3des-icbc";
    case SSH1_CIPHER_BLOWFISH: return "blowfish-cbc";
    default: return nullptr;
  }
}

// The cipher contexts of the chosen number with the final session key.
// 1 set up, 0 a context failed, -1 not a number of the table.
int SetUpCiphers(Ssh1Connection* c, int number) {
  // One cipher context to make: its key is the key_len bytes of the session key starting at
  // key_offset.
  struct Context {
    const char* name;
    size_t key_offset;
    size_t key_len;
    bool encrypt;
  };
  Context out[3] = {}, in[3] = {};
  int count = 0;
  switch (number) {
    case SSH1_CIPHER_NONE:
      // No context is made. The packet layer takes a null first context to mean that packets
      // travel unencrypted.
      return 1;
    case SSH1_CIPHER_IDEA:
      out[0] = {"idea-cfb", 0, 16, true};
      in[0] = {"idea-cfb", 0, 16, false};
      count = 1;
      break;
    case SSH1_CIPHER_DES:
      out[0] = {"des-cbc", 0, 8, true};
      in[0] = {"des-cbc", 0, 8, false};
      count = 1;
      break;
    case SSH1_CIPHER_3DES:
      // Encrypt with bytes 0-7, decrypt with 8-15, encrypt with 16-23. Transform runs the contexts
      // in array order, so their positions are part of the cipher.
      out[0] = {"des-cbc", 0, 8, true};
      out[1] = {"des-cbc", 8, 8, false};
      out[2] = {"des-cbc", 16, 8, true};
      // Undoes the outgoing chain from its end: the key of bytes 16-23 comes first, and each step
      // runs in the opposite direction.
      in[0] = {"des-cbc", 16, 8, false};
      in[1] = {"des-cbc", 8, 8, true};
      in[2] = {"des-cbc", 0, 8, false};
      count = 3;
      break;
    case SSH1_CIPHER_BLOWFISH:
      out[0] = {"blowfish-cbc", 0, 32, true};
      in[0] = {"blowfish-cbc", 0, 32, false};
      count = 1;
      break;
    default:
      // ssh1_choose_cipher skips arcfour, the one mapped number without a case above, so the
      // caller reports this as an internal error.
      return -1;
  }
  for (int i = 0; i < count; i++) {
    // Stops at the first failure; contexts made before it stay in the connection record.
    if (ssh_cipher_allocate(out[i].name, c->session_key + out[i].key_offset, out[i].key_len,
                            out[i].encrypt, &c->out_cipher[i]) != SSH_CRYPTO_OK ||
        ssh_cipher_allocate(in[i].name, c->session_key + in[i].key_offset, in[i].key_len,
                            in[i].encrypt, &c->in_cipher[i]) != SSH_CRYPTO_OK)
      return 0;
  }
  return 1;
}

// Matches the word alone or followed by a dash: "des" accepts "des" and "des-cbc" but not "desx".
// "3des-cbc" does not match it either, as the comparison starts at the first character.
bool HasPrefix(const char* name, const char* word) {
  size_t n = strlen(word);
  return strcmp(name, word) == 0 || (strncmp(name, word, n) == 0 && name[n] == '-');
}

}  // namespace

// Gives -1 for a null or unknown name and for a cipher the crypto library lacks. Names are
// case-sensitive and blanks are not trimmed.
int ssh1_cipher_name_to_number(const char* name) {
  if (name == nullptr) return -1;
  if (strcmp(name, "none") == 0) {
    SSH_DEBUG(5, ("Mapping cipher name \"%s\" to SSH_CIPHER_NONE", name));
    return SSH1_CIPHER_NONE;
  }
  if (HasPrefix(name, "idea") && ssh_cipher_supported("idea-cfb")) {
    SSH_DEBUG(5, ("Mapping cipher name \"%s\" to SSH_CIPHER_IDEA", name));
    return SSH1_CIPHER_IDEA;
  }
  if (HasPrefix(name, "des") && ssh_cipher_supported("des-cbc")) {
    SSH_DEBUG(5, ("Mapping cipher name \"%s\" to SSH_CIPHER_DES", name));
    return SSH1_CIPHER_DES;
  }
  if (HasPrefix(name, "3des") && ssh_cipher_supported("des-cbc")) {
    SSH_DEBUG(5, ("Mapping cipher name \"%s\" to SSH_CIPHER_3DES", name));
    return SSH1_CIPHER_3DES;
  }
  // Still mapped to its number so that ssh1_choose_cipher can warn about it before moving on.
  if (strcmp(name, "arcfour") == 0 && ssh_cipher_supported("arcfour")) {
    SSH_DEBUG(5, ("Mapping cipher name \"%s\" to SSH_CIPHER_ARCFOUR", name));
    return SSH1_CIPHER_ARCFOUR;
  }
  if (HasPrefix(name, "blowfish") && ssh_cipher_supported("blowfish-cbc")) {
    SSH_DEBUG(5, ("Mapping cipher name \"%s\" to SSH_CIPHER_BLOWFISH", name));
    return SSH1_CIPHER_BLOWFISH;
  }
  return -1;
}

// The client's list sets the preference: the first name that is known here and whose bit is set in
// the server's mask wins. With "blowfish-cbc,3des-cbc" and a server offering only 3DES, the first
// name is passed over and the second chosen.
int ssh1_choose_cipher(uint32_t supported_ciphers, const char* list) {
  if (list == nullptr || *list == '\0') {
    SSH_DEBUG(1, ("Empty cipher list."));
    return -1;
  }
  SSH_DEBUG(3, ("Choosing cipher from list \"%s\".", list));
  std::string all(list);
  size_t pos = 0;
  // The end position itself is allowed, so "des," yields "des" and then an empty name, which maps
  // to -1 and is skipped. After the last name pos is size + 1 and the loop ends.
  while (pos <= all.size()) {
    size_t comma = all.find(',', pos);
    if (comma == std::string::npos) comma = all.size();
    std::string name = all.substr(pos, comma - pos);
    pos = comma + 1;
    int number = ssh1_cipher_name_to_number(name.c_str());
    // The range test has to come before the shift, which is undefined for a negative count or one
    // above 31.
    if (number < 0 || number > 31 || !(supported_ciphers & (1u << number))) continue;
    if (number == SSH1_CIPHER_ARCFOUR) {
      ssh_warning("Arcfour cipher is not allowed in ssh1 emulation.");
      continue;
    }
    SSH_DEBUG(1, ("Choosing cipher \"%s\", number %d.", name.c_str(), number));
    return number;
  }
  SSH_DEBUG(1, ("No cipher found."));
  return -1;
}

// MD5 over the host modulus, the server modulus and the cookie, in that order. The server computes
// the same value, so the order and the form without leading zeros must not change. out is
// meaningful only when 1 is returned.
int ssh1_compute_session_id(Ssh1Connection* c, unsigned char out[SSH1_SESSION_ID_LEN]) {
  SshHash hash = nullptr;
  if (ssh_hash_allocate("md5", &hash) != SSH_CRYPTO_OK) {
    SSH_DEBUG(2, ("Unable to allocate md5 hash for session id."));
    return 0;
  }
  std::vector<unsigned char> host_n, server_n;
  int ok = 0;
  if (!KeyModulus(c->host_key, &host_n)) {
    SSH_DEBUG(2, ("Unable to get N from host key."));
  } else if (!KeyModulus(c->server_key, &server_n)) {
    SSH_DEBUG(2, ("Unable to get N from server key."));
  } else if (ssh_hash_digest_length("md5") != SSH1_SESSION_ID_LEN) {
    SSH_DEBUG(2, ("Hash digest length != 16."));
  } else {
    ssh_hash_update(hash, host_n.data(), host_n.size());
    ssh_hash_update(hash, server_n.data(), server_n.size());
    ssh_hash_update(hash, c->cookie, sizeof c->cookie);
    ok = ssh_hash_final(hash, out) == SSH_CRYPTO_OK;
  }
  ssh_hash_free(hash);
  return ok;
}

// Returns 1 when the reader may go on with the next packet and 0 when the connection has ended.
int ssh1_handle_public_key(Ssh1Connection* c, const unsigned char* data, size_t len) {
  SSH_DEBUG(5, ("mode = %d", c->state));
  // Once the reply is sent the state moves on, so a second key message ends the connection instead
  // of replacing the keys and the cookie.
  if (c->state != SSH1_STATE_VERSION_SENT)
    return ssh1_protocol_error("Unexpected smsg_public_key.", c);

  sshwire::Reader r(data, len);
  const unsigned char* cookie = nullptr;
  Magnitude se, sn, he, hn;
  uint32_t flags = 0, ciphers = 0, auths = 0;
  // The two integers ahead of the keys are read past and not used; the sizes tested below are
  // measured on the moduli themselves.
  if (!ssh1_decode_data(r, 8, &cookie) || !ssh1_decode_int(r, nullptr) ||
      !ssh1_decode_mp(r, &se.data, &se.len) || !ssh1_decode_mp(r, &sn.data, &sn.len) ||
      !ssh1_decode_int(r, nullptr) || !ssh1_decode_mp(r, &he.data, &he.len) ||
      !ssh1_decode_mp(r, &hn.data, &hn.len) || !ssh1_decode_int(r, &flags) ||
      !ssh1_decode_int(r, &ciphers) || !ssh1_decode_int(r, &auths))
    return ssh1_protocol_error("Malformed public_key packet.", c);
  if (ssh1_decode_bytes_left(r) != 0)
    return ssh1_protocol_error("Trash in the tail of the packet.", c);
  SSH_DEBUG(5, ("server key len = %d, host key len = %d", static_cast<int>(BitLength(sn)),
                static_cast<int>(BitLength(hn))));

  if (AtMostTwo(se)) return ssh1_protocol_error("Server key exponent < 2.  Possible attack.", c);
  if (BitLength(sn) < 512)
    return ssh1_protocol_error("Server key size < 512.  Possible attack.", c);
  if (AtMostTwo(he)) return ssh1_protocol_error("Host key exponent < 2.  Possible attack.", c);
  if (BitLength(hn) < 512) return ssh1_protocol_error("Host key size < 512.  Possible attack.", c);

  // The cookie is needed twice later, in the reply and in the session id, so it is copied out of
  // the packet.
  memcpy(c->cookie, cookie, sizeof c->cookie);
  c->server_key = DefineKey(se, sn);
  if (c->server_key == nullptr)
    return ssh1_protocol_error(
        "Unable to define server key.  Most likely, your cryptographic library doesn't support "
        "the RSA algorithm.",
        c);
  c->host_key = DefineKey(he, hn);
  if (c->host_key == nullptr)
    return ssh1_protocol_error(
        "Unable to define host key.  Most likely, your cryptographic library doesn't support "
        "the RSA algorithm.",
        c);
  // The smaller modulus encrypts first (the host key when equal).
  bool host_larger = Compare(hn, sn) > 0;
  // The first result becomes the input of the second encryption and must fit under its modulus
  // with 11 bytes of padding overhead. A 768-bit server key gives up to 96 bytes, and a 1024-bit
  // host key takes up to 117.
  SshPublicKey first = host_larger ? c->server_key : c->host_key;
  SshPublicKey second = host_larger ? c->host_key : c->server_key;
  c->protocol_flags = flags;
  c->supported_ciphers = ciphers;
  c->supported_auths = auths;

  bool accepted = CheckHostKey(c);
  // The check may have run the event loop (a question to the user).
  if (c->state == SSH1_STATE_DESTROYING || c->freed) return 0;
  if (!accepted) {
    ssh_warning("Host key check failed.");
    c->exit_status = -1;
    return ssh1_protocol_destroy(c, 0);
  }

  std::vector<unsigned char> inner, outer;
  // The session key must already be filled in. The second step runs only when the first has
  // succeeded, since it encrypts that output.
  bool encrypted = Encrypt(first, c->session_key, sizeof c->session_key, &inner, "k1") &&
                   Encrypt(second, inner.data(), inner.size(), &outer, "k2");
  if (!encrypted) return ssh1_protocol_error("Unable to encrypt session key.", c);
  c->encrypted_session_key = static_cast<unsigned char*>(ssh_xmemdup(outer.data(), outer.size()));
  c->encrypted_session_key_len = outer.size();

  // A missing configuration gives a null list, which ssh1_choose_cipher answers with -1.
  int number = ssh1_choose_cipher(c->supported_ciphers, c->client && c->client->config
                                                            ? c->client->config->Ciphers
                                                            : nullptr);
  if (number < 0) return ssh1_protocol_error("Can't select cipher type.", c);
  c->cipher_number = number;

  SshBuffer msg = ssh_xbuffer_allocate();
  // The cookie goes back as received, and of the server's protocol flags only the two named here
  // are returned.
  bool built = ssh1_encode_byte(msg, SSH1_CMSG_SESSION_KEY) &&
               ssh1_encode_byte(msg, static_cast<unsigned>(number)) &&
               ssh1_encode_data(msg, c->cookie, sizeof c->cookie) &&
               ssh1_encode_mp(msg, outer.data(), outer.size()) &&
               ssh1_encode_int(msg, c->protocol_flags & (SSH1_PROTOFLAG_SCREEN_NUMBER |
                                                         SSH1_PROTOFLAG_HOST_IN_FWD_OPEN));
  // No outgoing context exists yet, so this packet leaves unencrypted; its key field is protected
  // by the two RSA layers.
  int alive = built ? ssh1_send_packet(msg, c) : ssh1_protocol_error("Packet too long.", c);
  ssh_buffer_free(msg);
  if (!alive) return 0;
  c->state = SSH1_STATE_SESSION_KEY_SENT;

  if (c->version != 10) {
    unsigned char sid[SSH1_SESSION_ID_LEN];
    if (!ssh1_compute_session_id(c, sid))
      return ssh1_protocol_error("Can't calculate session id.", c);
    memcpy(c->session_id, sid, sizeof sid);
    ssh_memzero(sid, sizeof sid);
    // The server decrypted the unaltered key and applies the same XOR, so both sides end with
    // equal keys. Only the first 16 bytes change, hence the third DES key of 3DES stays as it was
    // sent.
    for (size_t i = 0; i < SSH1_SESSION_ID_LEN; i++) c->session_key[i] ^= c->session_id[i];
  } else {
    // Reverses the key in place by swapping byte i with its mirror. Going past the middle would
    // swap the bytes back. No session id is computed on this path.
    for (size_t i = 0; i < SSH1_SESSION_KEY_LEN / 2; i++) {
      unsigned char t = c->session_key[i];
      c->session_key[i] = c->session_key[SSH1_SESSION_KEY_LEN - 1 - i];
      c->session_key[SSH1_SESSION_KEY_LEN - 1 - i] = t;
    }
  }
  // The session key itself is never shown, at any debug level.
  SSH_DEBUG(9, ("session key: %d bytes set", SSH1_SESSION_KEY_LEN));

  // Has to be done before returning to the reader, which decrypts the next packet as soon as
  // in_cipher[0] is set.
  int set_up = SetUpCiphers(c, number);
  if (set_up < 0) return ssh1_protocol_error("Internal error in cipher selection.", c);
  if (set_up == 0) return ssh1_protocol_error("Unable to create cipher context.", c);
  const char* name = CipherStatisticsName(number);
  c->statistics.cipher_c_to_s = name;
  c->statistics.cipher_s_to_c = name;
  return 1;
}
