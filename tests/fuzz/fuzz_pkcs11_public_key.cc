// Fuzz target for public keys built from a token's attributes: the first
// byte picks the key type (0 RSA, 1 DSA, anything else another type), then
// come the numbers, each as a two-byte big-endian length and its bytes
// (modulus and exponent, or prime, subprime, base and value).  A key that
// is made encodes as an SSH blob of its family that decodes to an equal
// key; other types make none.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/crypto/sshpkcs11.h"

namespace {

const unsigned long kRsa = 0, kDsa = 1, kEc = 3;

bool Next(const uint8_t** data, size_t* size, std::string* out) {
  if (*size < 2) return false;
  size_t len = (static_cast<size_t>((*data)[0]) << 8) | (*data)[1];
  *data += 2;
  *size -= 2;
  if (len > *size) len = *size;
  out->assign(reinterpret_cast<const char*>(*data), len);
  *data += len;
  *size -= len;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  unsigned long type = data[0] == 0 ? kRsa : data[0] == 1 ? kDsa : kEc;
  ++data;
  --size;
  SshPkcs11Attributes a;
  if (type == kDsa) {
    Next(&data, &size, &a.prime);
    Next(&data, &size, &a.subprime);
    Next(&data, &size, &a.base);
    Next(&data, &size, &a.value);
  } else {
    Next(&data, &size, &a.modulus);
    Next(&data, &size, &a.public_exponent);
  }
  SshPublicKey key = ssh_pkcs11_public_key_from_attributes(type, a);
  if (!key) return 0;
  if (type == kEc) abort();
  unsigned char* blob = nullptr;
  size_t len = ssh_encode_pubkeyblob(key, &blob);
  if (!len || !blob) abort();
  char* name = ssh_pubkeyblob_type(blob, len);
  if (!name || strcmp(name, type == kRsa ? "ssh-rsa" : "ssh-dss") != 0) abort();
  ssh_xfree(name);
  SshPublicKey back = ssh_decode_pubkeyblob(blob, len);
  if (!back || !ssh_public_key_equal(key, back)) abort();
  ssh_public_key_free(back);
  ssh_xfree(blob);
  ssh_public_key_free(key);
  return 0;
}
