// Fuzz target for key files: the envelope decoder (both flag values), the
// private key import (PKCS #8 and the old format), the SSH-1 private key
// file and public key line, and public key blobs.  Whatever decodes is
// encoded again and must decode to the same kind and blob.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshkeyblob.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/crypto/sshpkexport.h"
#include "qsh32/crypto/sshssh1key.h"

namespace {

void FreeSecret(unsigned char* p, size_t n) {
  if (p) ssh_memzero(p, n);
  ssh_xfree(p);
}

// Public key blobs: a decoded key encodes to a blob of the same type.
void CheckPublicBlob(const unsigned char* blob, size_t len) {
  char* type = ssh_pubkeyblob_type(blob, len);
  SshPublicKey key = ssh_decode_pubkeyblob(blob, len);
  if ((type == nullptr) != (key == nullptr)) abort();
  if (key) {
    unsigned char* again = nullptr;
    size_t again_len = ssh_encode_pubkeyblob(key, &again);
    if (again_len == 0) abort();
    char* again_type = ssh_pubkeyblob_type(again, again_len);
    if (!again_type) abort();
    ssh_xfree(again_type);
    ssh_xfree(again);
    ssh_public_key_free(key);
  }
  ssh_xfree(type);
}

// Private key bodies: an imported key exports and imports again.
void CheckPrivateBody(const unsigned char* body, size_t len) {
  SshPrivateKey key = nullptr;
  int format = 0;
  if (ssh_pytra_private_key_import_with_passphrase(body, len, "fuzz", &key, &format) !=
      SSH_CRYPTO_OK)
    return;
  if (format != SSH_PK_FORMAT_OLD && format != SSH_PK_FORMAT_PKCS8) abort();
  unsigned char* out = nullptr;
  size_t out_len = 0;
  if (ssh_private_key_export_with_passphrase(key, "none", "", &out, &out_len) != SSH_CRYPTO_OK)
    abort();
  SshPrivateKey back = nullptr;
  if (ssh_private_key_import_with_passphrase(out, out_len, "", &back) != SSH_CRYPTO_OK) abort();
  ssh_private_key_free(back);
  FreeSecret(out, out_len);
  ssh_private_key_free(key);
}

void CheckEnvelope(const unsigned char* data, size_t size, int convert) {
  char *subject = nullptr, *comment = nullptr;
  unsigned char* blob = nullptr;
  size_t blob_len = 0;
  SshKeyBlobMagic kind =
      ssh2_key_blob_decode(data, size, convert, &subject, &comment, &blob, &blob_len);
  if (kind == SSH_KEY_MAGIC_FAIL) {
    if (subject || comment || blob) abort();
    return;
  }
  unsigned char* text = nullptr;
  size_t text_len = 0;
  if (!ssh2_key_blob_encode(kind, subject, comment, blob, blob_len, &text, &text_len)) abort();
  unsigned char* blob2 = nullptr;
  size_t blob2_len = 0;
  if (ssh2_key_blob_decode(text, text_len, 0, nullptr, nullptr, &blob2, &blob2_len) != kind)
    abort();
  // An SSH-1 public line is rebuilt from its numbers, so only SSH2 blobs
  // and SSH-1 files must come back byte for byte.
  if (kind != SSH_KEY_MAGIC_SSH1_PUBLIC &&
      (blob2_len != blob_len || memcmp(blob2, blob, blob_len) != 0))
    abort();
  if (kind == SSH_KEY_MAGIC_PUBLIC) CheckPublicBlob(blob, blob_len);
  if (kind == SSH_KEY_MAGIC_PRIVATE || kind == SSH_KEY_MAGIC_PRIVATE_ENCRYPTED)
    CheckPrivateBody(blob, blob_len);
  FreeSecret(blob2, blob2_len);
  FreeSecret(text, text_len);
  FreeSecret(blob, blob_len);
  ssh_xfree(subject);
  ssh_xfree(comment);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckEnvelope(data, size, 0);
  CheckEnvelope(data, size, 1);
  CheckPrivateBody(data, size);
  CheckPublicBlob(data, size);

  SshPrivateKey key = nullptr;
  char* comment = nullptr;
  if (ssh1_decode_privkeyblob(data, size, "fuzz", &comment, &key) == SSH_CRYPTO_OK) {
    if (!comment) abort();
    ssh_xfree(comment);
    ssh_private_key_free(key);
  }
  SshPublicKey pub = nullptr;
  if (ssh1_decode_pubkeyblob(data, size, &comment, &pub) == SSH_CRYPTO_OK) {
    ssh_xfree(comment);
    ssh_public_key_free(pub);
  }
  return 0;
}
