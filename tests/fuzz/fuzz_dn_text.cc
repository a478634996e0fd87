// Fuzz target for the distinguished-name text reader: any text either is
// refused or reads into a name whose canonical print reads again into the
// same print (the compare form must be a fixed point).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshx509.h"

namespace {

bool Canonical(const char* text, std::string* out) {
  SshDN dn = ssh_dn_allocate();
  char* printed = nullptr;
  bool ok = ssh_dn_decode_ldap(text, dn) && ssh_dn_encode_ldap(dn, &printed);
  if (ok) *out = printed;
  ssh_xfree(printed);
  ssh_dn_free(dn);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);  // cut at a NUL
  std::string once, twice;
  if (!Canonical(text.c_str(), &once)) return 0;
  if (once.empty() || strlen(once.c_str()) != once.size()) abort();
  if (!Canonical(once.c_str(), &twice) || twice != once) abort();
  return 0;
}
