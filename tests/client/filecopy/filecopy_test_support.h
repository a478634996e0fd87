// Test helpers for the file-copy engine: a scratch tree of files, folders
// and links; a local endpoint connected in process (optionally to a server
// with test options); a recorder for the error and ready callbacks; and the
// full paths of a result list in walk order.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "client/filecopy/sshfilecopy.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/sftp/sshfileserver.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/sftp/sftp_test_support.h"

namespace kvtest {
namespace filecopy {

using kvtest::sftp::RunFor;
using kvtest::sftp::RunUntil;

// A scratch folder to build trees in; paths are relative to its root.
class LocalTree {
 public:
  const std::string& root() const { return dir_.path(); }
  std::string path(const std::string& rel) const { return dir_.file(rel); }

  // Writes a file (its folders must exist).
  void File(const std::string& rel, const std::string& contents, mode_t mode = 0644) const {
    std::ofstream out(path(rel), std::ios::binary | std::ios::trunc);
    out << contents;
    out.close();
    ASSERT_TRUE(out) << rel;
    ASSERT_EQ(0, chmod(path(rel).c_str(), mode)) << rel;
  }
  // A file of size bytes of a pattern that shows shifted blocks.
  void SizedFile(const std::string& rel, size_t size, mode_t mode = 0644) const {
    File(rel, Pattern(size), mode);
  }
  void Dir(const std::string& rel, mode_t mode = 0755) const {
    ASSERT_EQ(0, mkdir(path(rel).c_str(), mode)) << rel;
    ASSERT_EQ(0, chmod(path(rel).c_str(), mode)) << rel;
  }
  void Link(const std::string& rel, const std::string& target) const {
    ASSERT_EQ(0, symlink(target.c_str(), path(rel).c_str())) << rel;
  }
  std::string Read(const std::string& rel) const {
    return kvtest::ReadTextFile(path(rel));
  }
  bool Exists(const std::string& rel) const {
    struct stat st;
    return lstat(path(rel).c_str(), &st) == 0;
  }

  static std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return s;
  }

 private:
  TempDir dir_;
};

// Makes the in-process server's relative paths start in a folder for the
// life of the object (the server serves the current folder).
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir) {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof(buf))) old_ = buf;
    ok_ = chdir(dir.c_str()) == 0;
  }
  ~ScopedChdir() {
    if (!old_.empty() && chdir(old_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_;
  }
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

// A local endpoint whose client is connected and ready, served by our
// server with the given test options (NULL: none).  Freed with
// ssh_file_copy_connection_free; NULL when the client never got ready.
inline SshFileCopyConnection ConnectLocal(const SshFileServerTestOptions* options = nullptr) {
  SshStream client_end = nullptr, server_end = nullptr;
  ssh_stream_pair_create(&client_end, &server_end);
  ssh_file_server_wrap_with_options(server_end, options);
  bool ok = false;
  SshFileClient client = kvtest::sftp::WrapAndWait(client_end, &ok);
  SshFileCopyConnection connection = ssh_file_copy_connection_new();
  connection->client = client;
  if (!ok) {
    ssh_file_copy_connection_free(connection);
    return nullptr;
  }
  return connection;
}

// What the engine's callbacks delivered, in order.
struct Recorder {
  std::vector<std::pair<int, std::string>> errors;
  int ready_count = 0;
  int ready_code = -1;
  std::string ready_message;
  SshADTContainer list = nullptr;  // handed over by a list-ready callback

  Recorder() = default;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder() {
    if (list) ssh_adt_destroy(list);
  }

  bool ready() const { return ready_count > 0; }
  bool WaitReady(int limit_ms = 20000) {
    return RunUntil([this] { return ready(); }, limit_ms);
  }

  static void OnError(SshFileCopyError error, const char* message, void* context) {
    static_cast<Recorder*>(context)->errors.emplace_back(error, message ? message : "");
  }
  static void OnReady(SshFileCopyError error, const char* message, void* context) {
    Recorder* r = static_cast<Recorder*>(context);
    r->ready_count++;
    r->ready_code = error;
    r->ready_message = message ? message : "";
  }
  static void OnListReady(SshFileCopyError error, const char* message, SshADTContainer list,
                          void* context) {
    Recorder* r = static_cast<Recorder*>(context);
    OnReady(error, message, context);
    if (r->list) ssh_adt_destroy(r->list);
    r->list = list;
  }
};

// The full path of every node under each top node of list, in walk order
// (the walk sorts each list by its ordering).
inline std::vector<std::string> WalkPaths(SshADTContainer list) {
  std::vector<std::string> out;
  if (list == nullptr) return out;
  auto visit = [](SshFileCopyFile file, void* context) {
    char* path = ssh_file_copy_file_full_path(file);
    static_cast<std::vector<std::string>*>(context)->push_back(path);
    ssh_xfree(path);
  };
  ssh_adt_list_sort(list);
  for (SshADTHandle h = ssh_adt_enumerate_start(list); h != SSH_ADT_INVALID;
       h = ssh_adt_enumerate_next(list, h))
    ssh_file_copy_file_walk(static_cast<SshFileCopyFile>(ssh_adt_get(list, h)), visit, &out);
  return out;
}

// An ordering by effective name, backwards, counting its calls in the
// int its context points at.
inline int ReverseByName(const void* a, const void* b, void* context) {
  ++*static_cast<int*>(context);
  return strcmp(ssh_file_copy_file_get_name((SshFileCopyFile)b),
                ssh_file_copy_file_get_name((SshFileCopyFile)a));
}

// Every filecopy test runs the library's event loop.
class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { ssh_event_loop_initialize(); }
  void TearDown() override {
    kvtest::sftp::SettleLoop();
    ssh_event_loop_uninitialize();
  }
};

}  // namespace filecopy
}  // namespace kvtest
