// The user's folders, the temporary work directories and the key and
// certificate listings.
#include "client/settings/userdirs.h"

#include <dirent.h>
#include <errno.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/pathutil.h"
#include "platform/userinfo.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/util/sshfileio.h"

// Maps each folder kind to a path, creating many of the folders on first use, and lists key and
// certificate files in them. The listing calls get their folder from GetUserDirectory and pass it
// to ListDirectoryFiles, which filters and sorts the names. Work directories come from
// GetTempWorkDirectory, which first settles the temporary base and then makes a new folder in it.
// Failures to create a folder are logged or answered with a fallback path, so callers get a path
// back even when the folder could not be made.
#define SSH_DEBUG_MODULE "SshUserDirs"

namespace {

// How many names a new work directory tries before it gives up.
constexpr unsigned long kMaxWorkDirTries = 4096;

// Null means std::clock() supplies the starting number for work directory names.
unsigned long (*g_work_clock)() = nullptr;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

std::string ProgramDirectory() {
  std::string program = platform::ExecutablePath();
  std::string folder;
  // Without a usable program path the current directory stands in, so the result is never empty on
  // that account.
  if (program.empty() || !SplitPath(program, &folder, nullptr)) return ".";
  return folder;
}

// base/name, made when missing.
std::string SubDirectory(const char* name) {
  std::string path = JoinPath(GetUserBaseDirectory(), name);
  // FileExists does not follow links, so a link counts as present even when its target is gone,
  // and no creation is tried. The path is returned even if creation fails.
  if (!FileExists(path) && ssh_directory_create(path.c_str()) != 0)
    SSH_DEBUG(2, ("Cannot create the directory %s", path.c_str()));
  return path;
}

}  // namespace

std::string GetTempWorkDirectory(const std::string& base, bool base_only) {
  std::string temp;
  // A non-empty SFTPTEMP wins over base and is kept even when it cannot be created. Without it the
  // choice is "temp" under base, or base itself when that call fails.
  const char* env = std::getenv("SFTPTEMP");
  if (env && *env) {
    temp = env;
    if (ssh_directory_create(temp.c_str()) != 0)
      SSH_DEBUG(2, ("Cannot create the temporary directory %s", temp.c_str()));
  } else {
    temp = JoinPath(StripTrailingSeparator(base), "temp");
    if (ssh_directory_create(temp.c_str()) != 0) temp = StripTrailingSeparator(base);
  }
  temp = StripTrailingSeparator(temp);
  if (base_only) return temp;

  // A name that exists already, whoever made it and whatever it is, is
  // never taken over: mkdir either makes a fresh private folder or fails.
  const unsigned long start =
      g_work_clock ? g_work_clock() : static_cast<unsigned long>(std::clock());
  // The number goes up by one per try and is written in hex: a start of 255 tries
  // "kv.ssh.temp.ff", then "kv.ssh.temp.100". RemoveTempWorkDirectories finds these folders by the
  // "kv.ssh.temp." prefix, so the two must change together.
  for (unsigned long i = 0; i < kMaxWorkDirTries; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "kv.ssh.temp.%lx", start + i);
    std::string path = JoinPath(temp, name);
    if (mkdir(path.c_str(), 0700) == 0) return path;
    // Only a name already in use is worth another number; other errors end the search.
    if (errno != EEXIST) {
      SSH_DEBUG(2, ("Cannot create the work directory %s", path.c_str()));
      break;
    }
  }
  // Here the caller gets the shared temporary folder, not a private one. DeleteDirectoryTree
  // refuses that folder itself, as it accepts only paths strictly below it.
  return temp;
}

void SetTempWorkClockForTesting(unsigned long (*clock_fn)()) { g_work_clock = clock_fn; }

// Asking for a path can change the disk: the SubDirectory kinds create their folder when it is
// missing, and kUserDirNewTempWork tries to make another work directory on every call. Use
// kUserDirTempBase to learn where those lie without adding one.
std::string GetUserDirectory(UserDirectoryKind kind) {
  switch (kind) {
    case kUserDirBase: return GetUserBaseDirectory();
    case kUserDirHostKeys: return SubDirectory("HostKeys");
    case kUserDirUserKeys: return SubDirectory("UserKeys");
    case kUserDirProgram: return ProgramDirectory();
    case kUserDirNewTempWork: return GetTempWorkDirectory(GetUserBaseDirectory(), false);
    case kUserDirDocumentation: return JoinPath(ProgramDirectory(), "Documentation");
    case kUserDirExternalKeys: return SubDirectory("ExternalKeys");
    case kUserDirCACertificates: return SubDirectory("CACertificates");
    case kUserDirUserCertificates: return SubDirectory("UserCertificates");
    case kUserDirTransferLists: return SubDirectory("TransferLists");
    case kUserDirSsh1HostKeys: return SubDirectory("ssh1keys");
    case kUserDirTempBase: return GetTempWorkDirectory(GetUserBaseDirectory(), true);
  }
  return ".";
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat looks at the entry itself, so a dangling link exists too.
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

int ListDirectoryFiles(std::vector<std::string>* files, const std::string& directory,
                       const char* pattern) {
  // Cleared first, so the list is empty when the folder cannot be opened and -1 is returned.
  files->clear();
  DirPtr dir(opendir(directory.c_str()));
  if (!dir) return -1;
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir.get())) {
    const char* name = entry->d_name;
    if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
    // Letter case is ignored, so "*.pub" also finds "ID.PUB".
    if (fnmatch(pattern, name, FNM_CASEFOLD) == 0) names.push_back(name);
  }
  // Names that differ only in case are ordered by their bytes, which keeps the result independent
  // of the order readdir gives: "A.pub", "a.pub", "b.pub".
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    int c = strcasecmp(a.c_str(), b.c_str());
    return c != 0 ? c < 0 : a < b;
  });
  for (const std::string& name : names) files->push_back(JoinPath(directory, name));
  return static_cast<int>(files->size());
}

int ListHostKeyFiles(std::vector<std::string>* files) {
  return ListDirectoryFiles(files, GetUserDirectory(kUserDirHostKeys), "*.pub");
}

int ListSsh1KeyFiles(std::vector<std::string>* files) {
  return ListDirectoryFiles(files, GetUserDirectory(kUserDirSsh1HostKeys), "*.pub");
}

int ListExternalKeyFiles(std::vector<std::string>* files) {
  return ListDirectoryFiles(files, GetUserDirectory(kUserDirExternalKeys), "*.pub");
}

int ListUserPrivateKeyFiles(std::vector<std::string>* files) {
  if (ListDirectoryFiles(files, GetUserDirectory(kUserDirUserKeys), "*.pub") < 0) return -1;
  // The pattern guarantees a dot to cut at: "id.pub" becomes "id". Paths with no file of that
  // shorter name are then dropped, so a public key without its private half is not listed.
  for (std::string& path : *files) path.erase(path.rfind('.'));
  files->erase(std::remove_if(files->begin(), files->end(),
                              [](const std::string& path) { return !FileExists(path); }),
               files->end());
  return static_cast<int>(files->size());
}

namespace {

int ListCertificates(std::vector<std::string>* files, UserDirectoryKind kind) {
  std::string directory = GetUserDirectory(kind);
  if (ListDirectoryFiles(files, directory, "*.crt") < 0) return -1;
  std::vector<std::string> cer;
  // The result is not checked: on failure cer is empty and adds nothing. Each group is sorted by
  // itself, so every .crt file comes before the first .cer file.
  ListDirectoryFiles(&cer, directory, "*.cer");
  files->insert(files->end(), cer.begin(), cer.end());
  return static_cast<int>(files->size());
}

}  // namespace

int ListCACertificateFiles(std::vector<std::string>* files) {
  return ListCertificates(files, kUserDirCACertificates);
}

int ListUserCertificateFiles(std::vector<std::string>* files) {
  return ListCertificates(files, kUserDirUserCertificates);
}
