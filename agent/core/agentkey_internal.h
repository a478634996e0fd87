// Owners for crypto-module handles and the private-blob import that the
// key-pair sources share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pytra/pytra.h"

namespace agentkey {

struct PrivateFree {
  void operator()(PytraPrivateKeyRec* k) const { pytra_PrivateKeyFree(k, 0); }
};
struct PublicFree {
  void operator()(PytraPublicKeyRec* k) const { pytra_PublicKeyFree(k, 0); }
};
struct HashFree {
  void operator()(PytraHashRec* h) const { pytra_HashFree(h, 0); }
};
using PrivateHandle = std::unique_ptr<PytraPrivateKeyRec, PrivateFree>;
using PublicHandle = std::unique_ptr<PytraPublicKeyRec, PublicFree>;
using HashHandle = std::unique_ptr<PytraHashRec, HashFree>;

// The blob imported under the passphrase (flag 1; "" is the empty
// passphrase), or NULL.
PrivateHandle ImportPrivate(const std::vector<unsigned char>& blob, const std::string& passphrase);

// A fresh key-information block.
PytraKeyInfo KeyInfoBlock();

}  // namespace agentkey
