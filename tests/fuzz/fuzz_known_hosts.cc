// Fuzz target for the SSH1 known-hosts import: each line of the bytes is
// parsed on its own, and the bytes are imported as a known-hosts file into
// the host-key folder of a scratch user.  An accepted line gives an ssh-rsa
// blob whose "bits e n" text parses again to the same blob; the import
// writes only into the SSH1 host-key folder, under names the host-key
// check makes (no separator, nothing but its escaped form), and counts each
// file it wrote.
#include <dirent.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/keys/hostkeys.h"
#include "client/settings/userdirs.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpkblob.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace {

// Answers every overwrite question with Yes, so that each accepted host
// is written.
class YesUi : public KeyUi {
 public:
  int Box(const KeyBox& box) override {
    ++boxes;
    return (box.buttons & MB_TYPEMASK) == MB_YESNOCANCEL ? IDYES : IDOK;
  }
  int boxes = 0;
};

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

bool IsCheckName(const std::string& name) {
  const std::string prefix = "key_22_", suffix = ".pub";
  if (name.size() < prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void CheckLine(const std::string& line) {
  std::string host;
  std::vector<unsigned char> blob;
  if (!ParseKnownHostsLine(line, &host, &blob)) return;
  if (host.empty() || host.find_first_of(" \t") != std::string::npos) abort();
  char* type = ssh_pubkeyblob_type(blob.data(), blob.size());
  if (!type || std::string(type) != "ssh-rsa") abort();
  ssh_xfree(type);
  char* text = ssh_decode_pubkeyblob_ssh1_style(blob.data(), blob.size(), nullptr);
  if (!text) abort();
  std::string again_host;
  std::vector<unsigned char> again;
  if (!ParseKnownHostsLine("h " + std::string(text), &again_host, &again) || again != blob) abort();
  ssh_xfree(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string scratch = fuzzscratch::Dir("known_hosts");
  static const std::string user = [] {
    std::string dir = scratch + "/user";
    mkdir(dir.c_str(), 0700);
    setenv("SSHUSERDIR", dir.c_str(), 1);
    return dir;
  }();
  static const std::string folder = [] {
    std::string made = GetUserDirectory(kUserDirSsh1HostKeys);
    // Runs before the scratch folder's own removal (registered earlier).
    atexit([] {
      rmdir((user + "/ssh1keys").c_str());
      rmdir(user.c_str());
    });
    return made;
  }();
  if (size > 8192) return 0;
  std::string bytes(reinterpret_cast<const char*>(data), size);

  size_t start = 0;
  for (size_t lf; (lf = bytes.find('\n', start)) != std::string::npos; start = lf + 1)
    CheckLine(bytes.substr(start, lf - start));

  const std::string input = scratch + "/known_hosts";
  if (FILE* out = std::fopen(input.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  YesUi ui;
  int count = ImportKnownHostsFile(input, ui);
  std::vector<std::string> written = Entries(folder);
  if (count < static_cast<int>(written.size())) abort();
  if (count > 0 && written.empty()) abort();
  for (const std::string& name : written) {
    if (!IsCheckName(name)) abort();
    unlink((folder + "/" + name).c_str());
  }
  // Nothing beside the folder: the user folder holds the key folder only.
  for (const std::string& name : Entries(user)) {
    if (name != "ssh1keys") abort();
  }
  unlink(input.c_str());
  return 0;
}
