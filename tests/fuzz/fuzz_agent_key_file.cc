// Fuzz target for the agent's key-file reader: the bytes are read as a
// public and as a private key file.  A public key that reads is described
// and fingerprinted in the fixed forms, and written and read back to the
// same blob and comment; a private body that reads is tried under a
// passphrase.  The Base64 decoder's output encodes and decodes again to
// the same bytes.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent/core/agentkey.h"
#include "qsh32/util/sshfileio.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace {

void CheckBase64(const uint8_t* data, size_t size) {
  unsigned int len = 0;
  const char* text = reinterpret_cast<const char*>(data);
  int rc = pytra_DecodeBase64(text, size, nullptr, &len);
  if (rc != PYTRA_ERROR_BUFFER_TOO_SMALL) return;
  std::vector<unsigned char> bytes(len);
  if (pytra_DecodeBase64(text, size, bytes.data(), &len) != PYTRA_OK) abort();
  bytes.resize(len);
  unsigned int text_len = 0;
  if (pytra_EncodeBase64(bytes.data(), len, 60, nullptr, &text_len, 0) !=
      PYTRA_ERROR_BUFFER_TOO_SMALL)
    abort();
  std::string again(text_len, '\0');
  if (pytra_EncodeBase64(bytes.data(), len, 60, &again[0], &text_len, 0) != PYTRA_OK) abort();
  unsigned int back_len = 0;
  if (pytra_DecodeBase64(again.data(), text_len - 1, nullptr, &back_len) !=
          PYTRA_ERROR_BUFFER_TOO_SMALL ||
      back_len != len)
    abort();
  std::vector<unsigned char> back(back_len);
  if (pytra_DecodeBase64(again.data(), text_len - 1, back.data(), &back_len) != PYTRA_OK ||
      back != bytes)
    abort();
}

void CheckPublic(const std::string& path) {
  CAgentKey key;
  key.SetFromFileName(path);
  if (!key.ReadPublicKeyFile()) return;
  std::string describe = key.Describe();
  std::string md5 = KeyFingerprint(key, kKeyFingerprintMd5);
  std::string sha1 = KeyFingerprint(key, kKeyFingerprintSha1);
  if (md5.size() != 48 || md5.back() != ':') abort();
  if (sha1.size() != 65 || sha1.front() != 'x' || sha1.back() != 'x') abort();
  if (key.GetComment() != CleanComment(key.GetComment())) abort();
  // Written without a header, or with the end line's text inside the
  // header, a file does not read back (the reader takes the first end line).
  if (key.GetComment().empty() ||
      key.GetComment().find("---- END SSH2 PUBLIC KEY ----") != std::string::npos)
    return;
  std::string again = path + ".again";
  if (!WritePublicKeyFile(key, again)) abort();
  CAgentKey back;
  back.SetFromFileName(again);
  if (!back.ReadPublicKeyFile() || back.GetBlob() != key.GetBlob() ||
      back.GetComment() != key.GetComment() || back.Describe() != describe)
    abort();
  unlink(again.c_str());
}

void CheckPrivate(const std::string& path, CAgentKey* owner) {
  CAgentPrivateKey priv(path, owner);
  if (!priv.ReadPrivateKeyFile()) return;
  priv.TestPassphrase("fuzz");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckBase64(data, size);
  std::string path = fuzzscratch::Dir("agentkey") + "/key";
  if (!ssh_write_file(path.c_str(), data, size)) abort();
  CheckPublic(path);
  CAgentKey owner;
  CheckPrivate(path, &owner);
  unlink(path.c_str());
  return 0;
}
