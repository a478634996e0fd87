// Fuzz target for the profile import over what the earlier file-transfer
// client left behind: the input builds its address book and settings, the
// import reads them (the nine readers, the record database, the listing)
// and writes a profile for every listed entry.
//
// The first byte picks the store: bit 0 clear, the registry tree; set, the
// INI files of the INI mode.  Then frames, each one byte of kind and
// target, two bytes of length (little-endian) and that many bytes:
//   kind bit 0 clear: the raw contents of the target's values file (its
//     INI file in the INI mode);
//   kind bit 0 set: one value: a type byte, a name byte (a name of the list
//     below, or for larger numbers that many bytes less the list's size
//     taken from the frame as the name), the rest the value's bytes (a line
//     "name=value" under the target's section in the INI mode).
// Targets (kind byte >> 1, modulo 6): AddressBook\Defaults, \Index, \alpha,
// \beta, KVFTP.INI\SSH, KVFTP.INI\Firewall.
//
// What must hold: profiles are written only straight into the user folder,
// as "*.ssh" files that read back as INI; no profile holds a Password value
// of four bytes or more (unless the run without passwords writes the same
// bytes from another value); and the passwords do not count at all: the
// same tree without its Password and Account values lists the same lines
// and writes the same files byte for byte.
#include <ftw.h>
#include <stdint.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "client/settings/legacysettings.h"
#include "client/settings/profileimport.h"
#include "client/settings/userdirs.h"
#include "platform/pathutil.h"
#include "platform/registry.h"
#include "platform/winprofile.h"
#include "tests/fixtures/text_file.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "import invariant broken: %s\n", what);
    abort();
  }
}

struct Target {
  const char* file;
  const char* section;
};
const Target kTargets[] = {
    {"AddressBook", "Defaults"}, {"AddressBook", "Index"}, {"AddressBook", "alpha"},
    {"AddressBook", "beta"},     {"KVFTP.INI", "SSH"},     {"KVFTP.INI", "Firewall"},
};
constexpr size_t kTargetCount = sizeof kTargets / sizeof kTargets[0];

const char* const kNames[] = {
    "_Entries",
    "HostAddress",
    "UserID",
    "Password",
    "Account",
    "Port",
    "SecurityType",
    "LoginAnonymous",
    "SSHAuthMethod",
    "Note",
    "LocalFolder",
    "alpha",
    "beta",
    ".",
    "..",
    "a/b",
    "a\\b",
    "SSHCiphers",
    "SSHMacs",
    "SSHTimeout",
    "SSHCompression",
    "SSHSocksHostName",
    "SSHSocksHostPortNo",
    "UseFirewall",
    "RemoteFolder",
};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

bool IsSecretName(const std::string& name) {
  return strcasecmp(name.c_str(), "Password") == 0 || strcasecmp(name.c_str(), "Account") == 0;
}

// One frame of the input.
struct Frame {
  bool typed;
  size_t target;
  uint32_t type = 0;
  std::string name;
  std::string bytes;
};

std::vector<Frame> ParseFrames(const uint8_t* data, size_t size) {
  std::vector<Frame> frames;
  size_t pos = 1;
  while (pos + 3 <= size && frames.size() < 64) {
    Frame f;
    f.typed = data[pos] & 1;
    f.target = (data[pos] >> 1) % kTargetCount;
    size_t len = data[pos + 1] | (static_cast<size_t>(data[pos + 2]) << 8);
    pos += 3;
    if (len > size - pos) len = size - pos;
    std::string body(reinterpret_cast<const char*>(data + pos), len);
    pos += len;
    if (f.typed) {
      if (body.size() < 2) continue;
      f.type = static_cast<uint8_t>(body[0]) % 8;
      size_t pick = static_cast<uint8_t>(body[1]);
      body.erase(0, 2);
      if (pick < kNameCount) {
        f.name = kNames[pick];
      } else {
        size_t n = std::min(pick - kNameCount, body.size());
        f.name = body.substr(0, n);
        body.erase(0, n);
      }
    }
    f.bytes = body;
    frames.push_back(std::move(f));
  }
  return frames;
}

std::string KeyPath(const Target& t) {
  return std::string(kLegacyRegistryBase) + t.file + "\\" + t.section;
}

bool OpenTarget(const Target& t, platform::RegKey* key) {
  platform::RegKey root;
  return platform::RegKey::OpenCurrentUser(&root) == platform::kRegOk &&
         root.CreateSubKey(KeyPath(t), key) == platform::kRegOk;
}

// Builds the tree (or the INI files) the frames describe; without_secrets
// leaves out every Password and Account value of the records, the
// defaults and the firewall section.
void BuildTree(const std::vector<Frame>& frames, bool ini, const std::string& ini_dir,
               bool without_secrets) {
  std::map<std::string, std::string> ini_files;
  for (const Frame& f : frames) {
    const Target& t = kTargets[f.target];
    if (ini) {
      std::string& text = ini_files[t.file];
      if (!f.typed)
        text = f.bytes;
      else
        text += std::string("\r\n[") + t.section + "]\r\n" + f.name + "=" + f.bytes + "\r\n";
      continue;
    }
    platform::RegKey key;
    if (!OpenTarget(t, &key)) continue;
    if (!f.typed)
      kvtest::WriteTextFile(key.dir() + "/.values", f.bytes);
    else
      key.SetValue(f.name, f.type, f.bytes.data(), f.bytes.size());
  }
  if (without_secrets) {
    for (const Target& t : kTargets) {
      if (ini || strcmp(t.section, "Index") == 0) continue;
      platform::RegKey key;
      if (!OpenTarget(t, &key)) continue;
      std::vector<std::string> names;
      if (key.ValueNames(&names) != platform::kRegOk) continue;
      for (const std::string& name : names)
        if (IsSecretName(name)) key.DeleteValue(name);
    }
    for (auto& file : ini_files) {
      platform::IniDocument doc;
      doc.Parse(file.second);
      for (const std::string& section : doc.SectionNames()) {
        if (strcasecmp(section.c_str(), "Index") == 0) continue;
        for (const std::string& name : doc.KeyNames(section))
          if (IsSecretName(name)) doc.DeleteKey(section, name);
      }
      file.second = doc.Serialize();
    }
  }
  for (const auto& file : ini_files)
    kvtest::WriteTextFile(ini_dir + "/" + file.first + ".ini", file.second);
}

// The Password values the frames set, as the store reads them (up to the
// first NUL), of four bytes or more.
std::vector<std::string> Passwords(const std::vector<Frame>& frames) {
  std::vector<std::string> out;
  for (const Frame& f : frames) {
    if (!f.typed || !IsSecretName(f.name)) continue;
    std::string value = f.bytes.substr(0, f.bytes.find('\0'));
    if (value.size() >= 4) out.push_back(value);
  }
  return out;
}

struct Run {
  std::vector<std::string> lines, reported;
  std::map<std::string, std::string> files;  // name in the user folder -> bytes
};

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void RemoveTree(const std::string& dir) { nftw(dir.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

// Every entry of a folder: its name and bytes; folders and other kinds
// break the rule that only profile files are written.
std::map<std::string, std::string> FolderFiles(const std::string& dir) {
  std::map<std::string, std::string> files;
  std::vector<std::string> paths;
  ListDirectoryFiles(&paths, dir, "*");
  for (const std::string& path : paths) {
    struct stat st;
    Check(lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode), "only files in the user folder");
    files[BaseName(path)] = kvtest::ReadTextFile(path);
  }
  return files;
}

Run ImportAll(const std::vector<Frame>& frames, bool ini, const std::string& dir,
              bool without_secrets) {
  const std::string ini_dir = dir + "/ini", user = dir + "/user";
  mkdir(dir.c_str(), 0700);
  mkdir(ini_dir.c_str(), 0700);
  mkdir(user.c_str(), 0700);
  platform::SetRegistryRoot(dir + "/registry");
  if (ini) {
    SetOsKindForTesting(3);
    LegacySetProfileBase(kLegacyModeIni, kLegacyRootNone, (ini_dir + "/").c_str(), 0);
  } else {
    SetOsKindForTesting(0);
  }
  BuildTree(frames, ini, ini_dir, without_secrets);

  Run run;
  {
    ProfileImportModel model;
    model.List();
    Check(model.lines().size() == model.keys().size(), "one key per line");
    run.lines = model.lines();
    run.reported = model.reported_keys();
    for (size_t i = 0; i < model.keys().size(); i++) {
      std::string path = model.Import(i, user);
      if (path.empty()) continue;
      Check(DirName(path) == user, "a profile goes straight into the user folder");
      Check(path.size() > 4 && path.compare(path.size() - 4, 4, ".ssh") == 0, "named *.ssh");
    }
    for (const std::string& key : model.reported_keys()) {
      if (key == "Defaults" || key == "Index") continue;
      Check(ImportFtpAddressBookEntry(model.database(), key, user).empty(),
            "a reported key writes nothing");
    }
  }
  run.files = FolderFiles(user);
  for (const auto& file : run.files) {
    platform::IniDocument doc;
    doc.Parse(file.second);
    Check(doc.Serialize() == file.second, "a profile reads back as the INI it is");
    for (const std::string& line : doc.lines())
      Check(line.empty() || line[0] == '[' || line.find('=') != std::string::npos,
            "every line a section or a key");
    std::string host;
    Check(doc.Find("Connection", "PortNumber", &host), "a profile names its port");
  }
  // Nothing beside the three folders.
  std::vector<std::string> top;
  ListDirectoryFiles(&top, dir, "*");
  for (const std::string& path : top) {
    const std::string name = BaseName(path);
    Check(name == "ini" || name == "user" || name == "registry", "nothing written elsewhere");
  }
  SetOsKindForTesting(0);
  LegacySetProfileBase(kLegacyModeIni, kLegacyRootNone, "", 0);
  platform::SetRegistryRoot("");
  RemoveTree(dir);
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool ini = data[0] & 1;
  const std::vector<Frame> frames = ParseFrames(data, size);
  const std::string& scratch = fuzzscratch::Dir("legacy");
  const Run with = ImportAll(frames, ini, scratch + "/with", false);
  const Run without = ImportAll(frames, ini, scratch + "/without", true);
  for (const std::string& password : Passwords(frames)) {
    bool elsewhere = false;  // the same bytes come from another value
    for (const auto& file : without.files)
      elsewhere |= file.second.find(password) != std::string::npos;
    if (elsewhere) continue;
    for (const auto& file : with.files)
      Check(file.second.find(password) == std::string::npos, "no password in a profile");
  }
  Check(with.lines == without.lines, "passwords do not change the list");
  Check(with.reported == without.reported, "passwords do not change the boxes");
  Check(with.files == without.files, "passwords do not change a profile");
  return 0;
}
