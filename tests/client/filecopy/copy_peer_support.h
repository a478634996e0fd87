// What the copy engine's peer tests and benchmark share: the headless copy
// driver run against the loopback sshd as the test account, its output
// lines, and trees of files to copy and compare (sizes around a request's
// length, deep folders and names that need care on every layer).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qsh32/crypto/sshhash.h"
#include "tests/fixtures/program_path.h"
#include "tests/fixtures/test_sshd.h"

namespace kvtest {
namespace copy {

inline const char kSftpServer[] = "/usr/lib/openssh/sftp-server";

// The copy driver and our stdio SFTP server, built beside the tests.
inline std::string ToolPath(const std::string& name) {
  std::string dir = ProgramFolder();
  return dir.empty() ? "" : dir + "/../../tools/" + name;
}
inline std::string DriverPath() { return ToolPath("kv_copy_driver"); }

// The lines of `output` that begin with `prefix`, without the prefix.
inline std::vector<std::string> Lines(const std::string& output, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}

// A name as the driver prints it: a newline as "\n".
inline std::string Printed(const std::string& name) {
  std::string out;
  for (char c : name) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

// Hex SHA-256 of a file; empty when it cannot be read.
inline std::string Sha256OfFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "";
  std::string data;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
  close(fd);
  unsigned char digest[32];
  if (ssh_hash_of_buffer("sha256", data.data(), data.size(), digest) != SSH_CRYPTO_OK) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

// One entry of a tree: "d" for a folder, "l -> target" for a link, else
// the file's SHA-256; and its permission bits.
struct TreeEntry {
  std::string what;
  unsigned mode = 0;
  bool operator==(const TreeEntry& o) const { return what == o.what; }
};
using Tree = std::map<std::string, TreeEntry>;

// Everything below root, by path relative to root (links not followed).
inline void ScanTree(const std::string& root, const std::string& rel, Tree* tree) {
  DIR* dir = opendir((root + rel).c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    std::string path = rel + "/" + name;
    struct stat st;
    if (lstat((root + path).c_str(), &st) != 0) continue;
    TreeEntry& entry = (*tree)[path.substr(1)];
    entry.mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
      entry.what = "d";
      ScanTree(root, path, tree);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = readlink((root + path).c_str(), target, sizeof target);
      entry.what = "l -> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else {
      entry.what = Sha256OfFile(root + path);
    }
  }
}
inline Tree ScanTree(const std::string& root) {
  Tree tree;
  ScanTree(root, "", &tree);
  return tree;
}

// A file of `size` bytes whose contents follow from `seed`, so that two
// files of one size differ.
inline void MakeFile(const std::string& path, size_t size, uint32_t seed, int mode = 0644) {
  std::string data(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; i++) {
    x = x * 1664525u + 1013904223u;
    data[i] = static_cast<char>(x >> 24);
  }
  WriteTextFile(path, data, mode);
}

inline bool MakeDir(const std::string& path, int mode = 0755) {
  return mkdir(path.c_str(), mode) == 0 && chmod(path.c_str(), mode) == 0;
}

// Sizes around one request's length (32 KiB), an empty file and one of
// 5 MB, which takes several requests and progress reports.
inline const std::vector<std::pair<std::string, size_t>>& TreeFileSizes() {
  static const std::vector<std::pair<std::string, size_t>> sizes = {
      {"zero.bin", 0},          {"one.bin", 1},           {"below.bin", 32767},
      {"request.bin", 32768},   {"above.bin", 32769},     {"big.bin", 5000000}};
  return sizes;
}

// Names that are legal on the file system but need care on every layer:
// quoting, escapes, glob characters, option-like and UTF-8 names.
inline const std::vector<std::string>& HostileNames() {
  static const std::vector<std::string> names = {
      "with blank",  "it's",       "say \"hi\"",  "new\nline", "back\\slash",
      "star*",       "hash#b",     "pipe|",       "bracket[",  "-leading",
      "Grüße",       "日本語.txt"};
  return names;
}

// The source tree of the round-trip tests under root/tree: folders twelve
// levels deep with a file at the bottom, the sizes above, an empty folder,
// the hostile names as files and one as a folder, and a few modes.
inline std::string MakeSourceTree(const std::string& root) {
  std::string tree = root + "/tree";
  MakeDir(tree);
  std::string deep = tree;
  for (int level = 1; level <= 12; level++) {
    deep += "/l" + std::to_string(level);
    MakeDir(deep);
  }
  MakeFile(deep + "/bottom.txt", 100, 12);
  MakeDir(tree + "/sizes");
  uint32_t seed = 100;
  for (const auto& f : TreeFileSizes()) MakeFile(tree + "/sizes/" + f.first, f.second, seed++);
  MakeDir(tree + "/empty");
  MakeDir(tree + "/names");
  for (const std::string& name : HostileNames())
    MakeFile(tree + "/names/" + name, name.size() * 7, seed++, 0600);
  MakeDir(tree + "/names/with blank dir", 0700);
  MakeFile(tree + "/names/with blank dir/it's inside", 10, seed++, 0755);
  return tree;
}

// A folder that the test account owns, in a scratch folder it can reach.
inline std::string AccountFolder(const TempDir& dir, const std::string& name) {
  chmod(dir.path().c_str(), 0755);
  std::string path = dir.file(name);
  MakeDir(path);
  GiveToTestUser(path);
  return path;
}

// One run of the copy driver: its exit status and output lines.
struct DriverRun : CommandResult {
  std::vector<std::string> Lines(const std::string& prefix) const {
    return copy::Lines(output, prefix);
  }
  size_t Count(const std::string& prefix) const { return Lines(prefix).size(); }
};

// The loopback sshd with OpenSSH's sftp-server (or another subsystem
// command), and the driver logging in to it as the test account.
class CopyPeer {
 public:
  explicit CopyPeer(const std::string& subsystem = kSftpServer) {
    sshd_.set_sftp_subsystem(subsystem);
    chmod(home_.path().c_str(), 0755);
  }
  TestSshd& sshd() { return sshd_; }
  bool Start() { return sshd_.Start(); }
  // Runs the driver as root, or as the test account: its settings folder
  // is then handed to the account first.
  void RunAsTestUser(bool as_user) {
    as_user_ = as_user;
    if (as_user) GiveToTestUser(home_.path());
  }

  // Login and copy options, then `args` (direction, locations, --dest
  // ...); on_line sees each output line as it comes (it may kill things).
  DriverRun Copy(const std::vector<std::string>& args, int timeout_s = 120,
                 const std::function<void(const std::string&)>& on_line = nullptr) {
    std::vector<std::string> argv;
    if (as_user_) argv = {"runuser", "-u", TestUser(), "--"};
    argv.insert(argv.end(), {DriverPath(), "--host", "127.0.0.1", "--port",
                             std::to_string(sshd_.port()), "--user", TestUser(), "--methods",
                             "password", "--preset-password", TestPassword(), "--hostkey", "yes",
                             "--timeout", std::to_string(timeout_s)});
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult r =
        RunCommand(argv, {"XDG_CONFIG_HOME=" + home_.path(), "HOME=" + home_.path()}, "",
                   timeout_s + 30, on_line);
    last_.status = r.status;
    last_.output = r.output;
    return last_;
  }
  const DriverRun& last() const { return last_; }

 private:
  TestSshd sshd_;
  TempDir home_;
  bool as_user_ = false;
  DriverRun last_;
};

}  // namespace copy
}  // namespace kvtest
