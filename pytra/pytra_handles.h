// Owners for the crypto module's handles in C++ code: each frees (and so
// wipes) its handle when it goes.
#pragma once

#include <memory>

#include "pytra/pytra.h"

namespace pytra {

struct PrivateKeyFree {
  void operator()(PytraPrivateKeyRec* k) const { pytra_PrivateKeyFree(k, 0); }
};
struct PublicKeyFree {
  void operator()(PytraPublicKeyRec* k) const { pytra_PublicKeyFree(k, 0); }
};
struct HashFree {
  void operator()(PytraHashRec* h) const { pytra_HashFree(h, 0); }
};
using PrivateKeyPtr = std::unique_ptr<PytraPrivateKeyRec, PrivateKeyFree>;
using PublicKeyPtr = std::unique_ptr<PytraPublicKeyRec, PublicKeyFree>;
using HashPtr = std::unique_ptr<PytraHashRec, HashFree>;

}  // namespace pytra
