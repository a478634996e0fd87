// Helpers of the key wizards' tests: files, and a certificate's SHA-1
// fingerprint as openssl prints it, in the wizard's grouping.
#pragma once

#include <sys/stat.h>

#include <cctype>
#include <string>

#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/text_file.h"

namespace kvtest {

inline bool FileThere(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// "SHA1 Fingerprint=AB:CD:..." of `openssl x509 -fingerprint -sha1` as ten
// groups of four hex digits separated by blanks ("" when openssl fails).
inline std::string OpensslSha1Groups(TestPki& pki, const std::string& pem) {
  std::string out;
  if (!pki.OpenSsl({"x509", "-in", pem, "-noout", "-fingerprint", "-sha1"}, &out)) return "";
  std::string hex;
  for (char ch : out.substr(out.find('=') + 1))
    if (std::isxdigit(static_cast<unsigned char>(ch))) hex += ch;
  std::string grouped;
  for (size_t i = 0; i < hex.size(); i += 4) grouped += (i ? " " : "") + hex.substr(i, 4);
  return grouped;
}

// The public key of one of our ".pub" files as a PEM file (through
// ssh-keygen's import and PKCS #8 export), for openssl; false with the
// tool's output in *error.
inline bool PublicKeyPem(const std::string& pub_path, const std::string& pem_path,
                         std::string* error) {
  CommandResult imported = RunCommand({"ssh-keygen", "-i", "-f", pub_path});
  if (imported.status != 0) {
    *error = imported.output;
    return false;
  }
  const std::string openssh = pem_path + ".openssh";
  WriteTextFile(openssh, imported.output);
  CommandResult pem = RunCommand({"ssh-keygen", "-e", "-m", "PKCS8", "-f", openssh});
  if (pem.status != 0) {
    *error = pem.output;
    return false;
  }
  WriteTextFile(pem_path, pem.output);
  return true;
}

}  // namespace kvtest
