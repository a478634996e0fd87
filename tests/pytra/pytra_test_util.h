// Helpers for tests of the crypto module and its users: owners for module
// handles, the buffer-size protocol as one call, and keys generated once
// per test program.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pytra/pytra_handles.h"

namespace pytratest {

using PrivateKey = pytra::PrivateKeyPtr;
using PublicKey = pytra::PublicKeyPtr;

// Runs a filling call by the module's protocol: a size query that must
// answer 1070, then the call with a buffer of that size.  Returns the
// second call's result (or the query's when it was not 1070).
inline int Fill(const std::function<int(unsigned char*, unsigned int*)>& call,
                std::vector<unsigned char>* out) {
  unsigned int len = 0;
  int rc = call(nullptr, &len);
  if (rc != PYTRA_ERROR_BUFFER_TOO_SMALL) return rc;
  out->assign(len, 0);
  rc = call(out->data(), &len);
  if (rc == PYTRA_OK) out->resize(len);
  return rc;
}

inline PrivateKey Generate(int algorithm, unsigned int bits) {
  PytraPrivateKey key = nullptr;
  if (algorithm == PYTRA_ALGORITHM_RSA) {
    PytraRsaKeyParams block = {};
    block.size = sizeof block;
    pytra_RSAKeyStructInit(PYTRA_BLOCK_RSA_KEY, &block);
    block.bits = bits;
    pytra_PrivateKeyGenerate(&key, algorithm, PYTRA_BLOCK_RSA_KEY, &block, 0, nullptr, nullptr);
  } else {
    PytraDssKeyParams block = {};
    block.size = sizeof block;
    pytra_DSSKeyStructInit(PYTRA_BLOCK_DSS_KEY, &block);
    block.bits = bits;
    pytra_PrivateKeyGenerate(&key, algorithm, PYTRA_BLOCK_DSS_KEY, &block, 0, nullptr, nullptr);
  }
  return PrivateKey(key);
}

// Keys made once per test program (generation takes a while).
inline PytraPrivateKey SharedRsaKey() {
  static PrivateKey key = Generate(PYTRA_ALGORITHM_RSA, 1024);
  return key.get();
}
inline PytraPrivateKey SharedDsaKey() {
  static PrivateKey key = Generate(PYTRA_ALGORITHM_DSA, 1024);
  return key.get();
}

// The block refers to the passphrase: it must outlive the block.
PytraExportParams ExportParams(const std::string&& passphrase) = delete;
inline PytraExportParams ExportParams(const std::string& passphrase) {
  PytraExportParams p;
  pytra_ExportParamsInit(&p, reinterpret_cast<const unsigned char*>(passphrase.data()),
                         static_cast<unsigned int>(passphrase.size()));
  return p;
}

// The key's private blob under the passphrase ("" : plain).
inline std::vector<unsigned char> PrivateBlob(PytraPrivateKey key, const std::string& passphrase) {
  std::vector<unsigned char> blob;
  PytraExportParams p = ExportParams(passphrase);
  Fill(
      [&](unsigned char* b, unsigned int* n) {
        return passphrase.empty()
                   ? pytra_PrivateKeyExport(key, PYTRA_FORMAT_PRIVATE_BLOB, 0, nullptr, 1, b, n, 0)
                   : pytra_PrivateKeyExport(key, PYTRA_FORMAT_PRIVATE_BLOB, 0, &p, 0, b, n, 0);
      },
      &blob);
  return blob;
}

inline std::vector<unsigned char> PublicBlob(PytraPrivateKey key) {
  PytraPublicKey pub = nullptr;
  pytra_PrivateKeyDerivePublic(&pub, key, 0);
  PublicKey owner(pub);
  std::vector<unsigned char> blob;
  Fill(
      [&](unsigned char* b, unsigned int* n) {
        return pytra_PublicKeyExport(pub, PYTRA_FORMAT_PUBLIC_BLOB, 0, b, n, 0);
      },
      &blob);
  return blob;
}

inline PytraKeyInfo InfoBlock() {
  PytraKeyInfo info = {};
  info.size = sizeof info;
  info.tag = PYTRA_KEY_INFO_TAG;
  return info;
}

inline PytraRsaSignParams RsaSignParamsWithHash(bool hash_data, uint32_t hash) {
  PytraRsaSignParams p = {};
  p.size = sizeof p;
  p.tag = PYTRA_RSA_SIGN_TAG;
  p.hash_data = hash_data;
  p.hash = hash;
  p.padding = PYTRA_PADDING_PKCS1;
  return p;
}

inline PytraRsaSignParams RsaSignParams(bool hash_data, bool md5) {
  return RsaSignParamsWithHash(hash_data, md5 ? PYTRA_RSA_HASH_MD5 : PYTRA_RSA_HASH_SHA1);
}

}  // namespace pytratest
