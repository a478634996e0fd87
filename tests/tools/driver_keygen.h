// The connect driver's --generate-key: the key wizard's model without
// windows.  No login: a key of the type and length is generated through
// the worker, written into UserKeys under NAME with the passphrase (the
// passphrase page's Next), and "KEY <path> <fingerprint>" printed.  Boxes
// are printed as BOX lines and answered Yes/OK.
#pragma once

#include <string>

namespace kvdriver {

// choice: "rsa|dsa:BITS:NAME".  The exit status: 0 written, 2 a bad choice,
// 1 anything else (printed).
int GenerateKeyFromOption(const std::string& choice, const std::string& passphrase);

}  // namespace kvdriver
