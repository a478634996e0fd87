// PKCS #12 packages: the password MAC, the safes (plain or encrypted with
// the password) and their key and certificate bags.  The legacy provider
// (loaded at start) reads packages made with RC2 and 3DES.
#include "qsh32/crypto/sshpkcs12.h"

#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <string.h>

#include <memory>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpk_internal.h"

using namespace sshcrypto;

// Reads a PKCS #12 package into a tree of records: the package owns its safes, a safe owns its
// list of bags, and a bag record points into that list. ssh_pkcs12_pfx_decode opens plain safes at
// once, while password-protected ones have no bags until ssh_pkcs12_safe_decrypt_password
// succeeds. Callers go down by index from package to safe to bag, then take out a key or a
// certificate. Safe and bag handles are borrowed and end with ssh_pkcs12_pfx_free; keys and DER
// copies belong to the caller.
struct SshPkcs12BagRec {
  const PKCS12_SAFEBAG* bag = nullptr;  // owned by the safe's list
};

// bags and bag_recs are filled together by TakeBags. While bags is null the safe counts as
// unopened and reports no bags.
struct SshPkcs12SafeRec {
  PKCS7* p7 = nullptr;  // owned by the package's list
  int protection = SSH_PKCS12_SAFE_ENCRYPT_NONE;
  STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;  // once plain or decrypted
  std::vector<std::unique_ptr<SshPkcs12BagRec>> bag_recs;

  ~SshPkcs12SafeRec() { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); }
  // Takes ownership of list. It may run once per safe, since a second call would lose the first
  // list; the decrypt function tests bags for that reason.
  void TakeBags(STACK_OF(PKCS12_SAFEBAG)* list) {
    bags = list;
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); i++) {
      // Each record has its own allocation, so the handles given to callers stay valid when the
      // vector moves its elements.
      auto rec = std::make_unique<SshPkcs12BagRec>();
      rec->bag = sk_PKCS12_SAFEBAG_value(bags, i);
      bag_recs.push_back(std::move(rec));
    }
  }
};

struct SshPkcs12PFXRec {
  PKCS12* p12 = nullptr;
  STACK_OF(PKCS7)* authsafes = nullptr;
  std::vector<std::unique_ptr<SshPkcs12SafeRec>> safes;

  ~SshPkcs12PFXRec() {
    // The safes' p7 pointers lead into authsafes, so the safes go before that list is freed.
    safes.clear();
    sk_PKCS7_pop_free(authsafes, PKCS7_free);
    PKCS12_free(p12);
  }
};

namespace {

// A package made without a password may use an empty one or none at all
// (two different encodings); both are tried, the given form first.
template <typename Try>
bool WithPassword(const char* password, Try attempt) {
  if (password && *password) return attempt(password, static_cast<int>(strlen(password)));
  // The || stops at the first success, so a second try cannot overwrite the result the lambda has
  // stored. With "" the order is ("", 0) then (nullptr, 0); with NULL it is the reverse.
  if (password) return attempt("", 0) || attempt(nullptr, 0);
  return attempt(nullptr, 0) || attempt("", 0);
}

// The private key of PKCS #8 info, as an RSA or DSA key of ours.
int KeyOf(const PKCS8_PRIV_KEY_INFO* info, SshPrivateKey* key) {
  if (!info || !key) return 1;
  EVP_PKEY* pkey = EVP_PKCS82PKEY(info);
  if (!pkey) return 1;
  SshPrivateKey wrapped = wrap_private_key(UniquePkey(pkey));
  if (!wrapped) return 1;
  *key = wrapped;
  return 0;
}

}  // namespace

int ssh_pkcs12_pfx_decode(const unsigned char* data, size_t len, int* integrity,
                          SshPkcs12PFX* pfx) {
  if (!data || len == 0 || len > 0x7fffffff || !pfx) return 1;
  ensure_providers();
  const unsigned char* p = data;
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(len));
  if (!p12) return 1;
  auto rec = std::make_unique<SshPkcs12PFXRec>();
  // From here the record owns p12, and every early return below frees all that was built so far.
  rec->p12 = p12;
  // d2i_PKCS12 moves p past what it parsed: a 100-byte package in a 103-byte buffer leaves p at
  // data + 100 and is refused.
  if (p != data + len) return 1;
  rec->authsafes = PKCS12_unpack_authsafes(p12);
  if (!rec->authsafes) return 1;
  for (int i = 0; i < sk_PKCS7_num(rec->authsafes); i++) {
    auto safe = std::make_unique<SshPkcs12SafeRec>();
    safe->p7 = sk_PKCS7_value(rec->authsafes, i);
    int nid = OBJ_obj2nid(safe->p7->type);
    if (nid == NID_pkcs7_data) {
      safe->protection = SSH_PKCS12_SAFE_ENCRYPT_NONE;
      STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7data(safe->p7);
      // A plain safe that does not unpack fails the whole package; the contents of encrypted safes
      // are not looked at until they are decrypted.
      if (!bags) return 1;
      safe->TakeBags(bags);
    } else if (nid == NID_pkcs7_encrypted) {
      safe->protection = SSH_PKCS12_SAFE_ENCRYPT_PASSWORD;
    } else if (nid == NID_pkcs7_enveloped) {
      safe->protection = SSH_PKCS12_SAFE_ENCRYPT_PUBKEY;
    } else {
      safe->protection = -1;  // not a safe we know: skipped by callers
    }
    // Unknown safes are stored too, so indexes follow the order in the package.
    rec->safes.push_back(std::move(safe));
  }
  // Tells only whether a MAC is there; ssh_pkcs12_pfx_verify_hmac does the checking.
  if (integrity)
    *integrity = PKCS12_mac_present(p12) ? SSH_PKCS12_INTEGRITY_PASSWORD : SSH_PKCS12_INTEGRITY_NONE;
  *pfx = rec.release();
  return 0;
}

void ssh_pkcs12_pfx_free(SshPkcs12PFX pfx) { delete pfx; }

int ssh_pkcs12_pfx_verify_hmac(SshPkcs12PFX pfx, const char* password) {
  // A package without a MAC gives the same 1 as a wrong password, so callers need the integrity
  // value from decoding to tell them apart.
  if (!pfx || !PKCS12_mac_present(pfx->p12)) return 1;
  return WithPassword(password, [&](const char* pass, int pass_len) {
           return PKCS12_verify_mac(pfx->p12, pass, pass_len) == 1;
         })
             ? 0
             : 1;
}

unsigned int ssh_pkcs12_pfx_get_num_safe(SshPkcs12PFX pfx) {
  return pfx ? static_cast<unsigned int>(pfx->safes.size()) : 0;
}

int ssh_pkcs12_pfx_get_safe(SshPkcs12PFX pfx, unsigned int index, int* protection,
                            SshPkcs12Safe* safe) {
  if (!pfx || index >= pfx->safes.size()) return 1;
  if (protection) *protection = pfx->safes[index]->protection;
  if (safe) *safe = pfx->safes[index].get();
  return 0;
}

int ssh_pkcs12_safe_decrypt_password(SshPkcs12Safe safe, const char* password) {
  if (!safe || safe->protection != SSH_PKCS12_SAFE_ENCRYPT_PASSWORD) return 1;
  if (safe->bags) return 0;  // done before
  STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
  // The outcome is read from bags, which stays null when no form of the password fits; the safe is
  // then unchanged and can be tried again.
  WithPassword(password, [&](const char* pass, int pass_len) {
    bags = PKCS12_unpack_p7encdata(safe->p7, pass, pass_len);
    return bags != nullptr;
  });
  if (!bags) return 1;
  safe->TakeBags(bags);
  return 0;
}

unsigned int ssh_pkcs12_safe_get_num_bags(SshPkcs12Safe safe) {
  return safe ? static_cast<unsigned int>(safe->bag_recs.size()) : 0;
}

int ssh_pkcs12_safe_get_bag(SshPkcs12Safe safe, unsigned int index, int* type,
                            SshPkcs12Bag* bag) {
  if (!safe || index >= safe->bag_recs.size()) return 1;
  SshPkcs12BagRec* rec = safe->bag_recs[index].get();
  if (type) {
    switch (PKCS12_SAFEBAG_get_nid(rec->bag)) {
      case NID_keyBag: *type = SSH_PKCS12_BAG_KEY; break;
      case NID_pkcs8ShroudedKeyBag: *type = SSH_PKCS12_BAG_SHROUDED_KEY; break;
      case NID_certBag: *type = SSH_PKCS12_BAG_CERT; break;
      // Bags with no reader here, such as CRL bags, are still listed, which keeps the indexes in
      // package order.
      default: *type = SSH_PKCS12_BAG_OTHER; break;
    }
  }
  if (bag) *bag = rec;
  return 0;
}

int ssh_pkcs12_bag_get_key(SshPkcs12Bag bag, SshPrivateKey* key) {
  if (!bag || PKCS12_SAFEBAG_get_nid(bag->bag) != NID_keyBag) return 1;
  // The info is borrowed from the bag and must not be freed, unlike the decrypted one in
  // ssh_pkcs12_bag_get_shrouded_key.
  return KeyOf(PKCS12_SAFEBAG_get0_p8inf(bag->bag), key);
}

int ssh_pkcs12_bag_get_shrouded_key(SshPkcs12Bag bag, const char* password, SshPrivateKey* key) {
  if (!bag || !key || PKCS12_SAFEBAG_get_nid(bag->bag) != NID_pkcs8ShroudedKeyBag) return 1;
  PKCS8_PRIV_KEY_INFO* info = nullptr;
  WithPassword(password, [&](const char* pass, int pass_len) {
    info = PKCS12_decrypt_skey(bag->bag, pass, pass_len);
    return info != nullptr;
  });
  if (!info) return 1;
  int result = KeyOf(info, key);
  // PKCS12_decrypt_skey made a new structure, so it is freed whether or not KeyOf succeeded.
  PKCS8_PRIV_KEY_INFO_free(info);
  return result;
}

int ssh_pkcs12_bag_get_cert(SshPkcs12Bag bag, unsigned char** der, size_t* len) {
  // A certificate bag can also hold a non-X.509 type, hence the second test on the inner type.
  if (!bag || !der || !len || PKCS12_SAFEBAG_get_nid(bag->bag) != NID_certBag ||
      PKCS12_SAFEBAG_get_bag_nid(bag->bag) != NID_x509Certificate)
    return 1;
  X509* cert = PKCS12_SAFEBAG_get1_cert(bag->bag);
  if (!cert) return 1;
  unsigned char* out = nullptr;
  // With out null, i2d_X509 allocates the buffer itself. The caller gets a copy from our own
  // allocator, and OpenSSL's buffer goes back through OPENSSL_free.
  int n = i2d_X509(cert, &out);
  X509_free(cert);
  if (n <= 0) return 1;
  *der = static_cast<unsigned char*>(ssh_xmemdup(out, static_cast<size_t>(n)));
  *len = static_cast<size_t>(n);
  OPENSSL_free(out);
  return 0;
}
