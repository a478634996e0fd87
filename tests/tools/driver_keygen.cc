// The connect driver's --generate-key.
#include "tests/tools/driver_keygen.h"

#include <cstdio>
#include <cstdlib>

#include "client/keys/keygen.h"
#include "client/keys/keyui.h"
#include "client/session/sshhostkey.h"
#include "client/settings/sshkeyfile.h"
#include "client/settings/userdirs.h"
#include "qsh32/core/sshmalloc.h"

namespace kvdriver {
namespace {

// Ten minutes, in milliseconds.
const int kGenerateTimeoutMs = 10 * 60 * 1000;

// Keeps a box's text on a single output line by turning each newline into a backslash and an n.
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

class PrintingKeyUi : public KeyUi {
 public:
  int Box(const KeyBox& box) override {
    printf("BOX %s\n", OneLine(box.text).c_str());
    // The mask leaves only the button set, without icon or default-button flags: MB_YESNO |
    // MB_ICONQUESTION still counts as MB_YESNO and gets IDYES. Questions put through this class
    // are thus agreed to without anyone being asked.
    unsigned int set = box.buttons & MB_TYPEMASK;
    return set == MB_YESNO || set == MB_YESNOCANCEL ? IDYES : IDOK;
  }
};

std::string Fingerprint(const std::string& public_path) {
  unsigned char* blob = nullptr;
  size_t len = 0;
  // An unreadable public key gives "?", so the KEY line is still printed.
  if (ssh_key_blob_read(nullptr, public_path.c_str(), 1, nullptr, &blob, &len, 0) ==
      SSH_KEY_MAGIC_FAIL)
    return "?";
  std::string text = keycheck_make_fingerprint(blob, len);
  ssh_xfree(blob);
  return text;
}

}  // namespace

int GenerateKeyFromOption(const std::string& choice, const std::string& passphrase) {
  size_t first = choice.find(':');
  // With no first colon the search is skipped, because npos + 1 would wrap to 0.
  size_t second = first == std::string::npos ? first : choice.find(':', first + 1);
  if (second == std::string::npos) {
    fprintf(stderr, "--generate-key wants rsa|dsa:BITS:NAME\n");
    return 2;
  }
  std::string type = choice.substr(0, first);
  // For "rsa:2048:a:b" the colons are at 3 and 8, so 4 characters are taken; the name keeps its
  // own colon, "a:b". Text that is no number gives 0 and is refused below.
  int bits = atoi(choice.substr(first + 1, second - first - 1).c_str());
  std::string name = choice.substr(second + 1);
  if ((type != "rsa" && type != "dsa") || bits <= 0 || name.empty()) {
    fprintf(stderr, "--generate-key wants rsa|dsa:BITS:NAME\n");
    return 2;
  }
  bool is_rsa = type == "rsa";
  // These calls stand in for the wizard's pages, in the order a user would pass them.
  KeygenStartPageShown();
  KeygenTakeProperties(bits, is_rsa);
  KeygenBeginGenerationVisit();
  KeygenNotice notice = GenerateKeyAndWait(KeygenKeyType(is_rsa, false),
                                           static_cast<unsigned int>(bits), kGenerateTimeoutMs);
  if (notice.kind != KeygenNotice::kDone) {
    printf("KEYGEN failed %d\n", notice.result);
    return 1;
  }
  std::string dir = GetUserDirectory(kUserDirUserKeys);
  PrintingKeyUi ui;
  // The name is checked first, so a bad one never reaches the writing.
  if (!IsValidKeyFileName(name) ||
      !WriteGeneratedKey(dir, name, KeygenCommentNow(bits, is_rsa), passphrase, ui)) {
    printf("KEYGEN not written\n");
    KeygenFinished();
    return 1;
  }
  std::string path = GeneratedKeyPath(dir, name);
  printf("KEY %s %s\n", path.c_str(), Fingerprint(path + ".pub").c_str());
  KeygenFinished();
  ShutdownKeyGeneration();
  return 0;
}

}  // namespace kvdriver
