// The private-blob import and the key-information block that the key-pair
// sources share.
#pragma once

#include <string>
#include <vector>

#include "pytra/pytra_handles.h"

namespace agentkey {

using PrivateHandle = pytra::PrivateKeyPtr;
using PublicHandle = pytra::PublicKeyPtr;
using HashHandle = pytra::HashPtr;

// The blob imported under the passphrase (flag 1; "" is the empty
// passphrase), or NULL.
PrivateHandle ImportPrivate(const std::vector<unsigned char>& blob, const std::string& passphrase);

// A fresh key-information block.
PytraKeyInfo KeyInfoBlock();

}  // namespace agentkey
