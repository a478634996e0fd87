// Fuzz target for the token provider's initialization string: the input is
// the string (up to a NUL).  An accepted string names a module that is
// absolute or a bare file name, and its module and slots written back as
// "dll(M) slots(LIST) " read again to the same result.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "qsh32/crypto/sshpkcs11.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  SshPkcs11InitString parsed;
  if (!ssh_pkcs11_parse_init_string(text.c_str(), &parsed)) return 0;
  const std::string& m = parsed.module;
  if (m.empty() || m.find(')') != std::string::npos) abort();
  if (m[0] != '/' && m.find('/') != std::string::npos) abort();
  if (m.front() == ' ' || m.back() == ' ') abort();
  if (parsed.slots.size() == 1 && parsed.slots[0] == 0) abort();  // "0" means every slot
  std::string again = "dll(" + m + ") slots(";
  for (unsigned long slot : parsed.slots) again += std::to_string(slot) + " ";
  again += ") ";
  SshPkcs11InitString reread;
  if (!ssh_pkcs11_parse_init_string(again.c_str(), &reread)) abort();
  if (reread.module != m || reread.slots != parsed.slots) abort();
  return 0;
}
