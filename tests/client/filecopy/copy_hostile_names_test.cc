// A download from our in-process server that adds names to every folder
// listing which no sound server sends ("../x", "a/b", "..", "." and ""):
// nothing lands outside the destination folder, the real files are
// copied, and the run ends once.  In process, so that the sanitizer build
// watches it too.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "client/filecopy/filetransferwin.h"
#include "tests/client/filecopy/copy_peer_support.h"
#include "tests/client/filecopy/filecopy_test_support.h"

namespace {

using kvtest::TempDir;
using kvtest::copy::MakeDir;
using kvtest::copy::MakeFile;
using kvtest::copy::ScanTree;
using kvtest::copy::Sha256OfFile;
using kvtest::copy::Tree;
using kvtest::filecopy::Recorder;

void OnPerFile(const char*, const char*, uint64_t, void*) {}
void OnStarted(SshOperationHandle, void*) {}

class HostileNamesTest : public kvtest::filecopy::EventLoopTest {};

TEST_F(HostileNamesTest, NamesFromABrokenServerNeverLeaveTheDestination) {
  TempDir remote, local;
  std::string d = remote.file("d");
  MakeDir(d);
  MakeFile(d + "/f1", 100, 1);
  MakeDir(d + "/sub");
  MakeFile(d + "/sub/f2", 200, 2);
  std::string parent = local.file("parent");
  MakeDir(parent);
  MakeFile(parent + "/sibling", 5, 3);
  std::string dest = parent + "/dest";
  MakeDir(dest);
  Tree before = ScanTree(local.path());

  static const SshFileServerName kNames[] = {
      {"../x", 4}, {"a/b", 3}, {"..", 2}, {".", 1}, {"", 0}};
  SshFileServerTestOptions options{};
  options.extra_names = kNames;
  options.extra_name_count = sizeof kNames / sizeof kNames[0];
  SshFileCopyConnection server = kvtest::filecopy::ConnectLocal(&options);
  ASSERT_NE(server, nullptr);
  SshFileClient client = server->client;  // lent to the run, as a window does
  server->client = nullptr;
  ssh_file_copy_connection_free(server);

  Recorder run;
  SshADTContainer locations = ssh_adt_create_generic(SSH_ADT_LIST, nullptr, nullptr, nullptr);
  ssh_adt_insert(locations, const_cast<char*>(d.c_str()));
  file_transfer_start(client, false, locations, dest.c_str(), nullptr, Recorder::OnReady,
                      Recorder::OnError, OnPerFile, OnStarted, &run);
  ssh_adt_destroy(locations);
  ASSERT_TRUE(run.WaitReady());
  kvtest::sftp::RunFor(50);
  EXPECT_EQ(run.ready_count, 1);
  std::string errors;
  for (const auto& e : run.errors) errors += std::to_string(e.first) + " " + e.second + "\n";

  // Only the real files, under the location's name; nothing beside.
  Tree after = ScanTree(local.path());
  std::set<std::string> added;
  for (const auto& e : after)
    if (!before.count(e.first)) added.insert(e.first);
  EXPECT_EQ(added, (std::set<std::string>{"parent/dest/d", "parent/dest/d/f1",
                                          "parent/dest/d/sub", "parent/dest/d/sub/f2"}))
      << errors << run.ready_message;
  EXPECT_EQ(after["parent/dest/d/f1"].what, Sha256OfFile(d + "/f1"));
  EXPECT_EQ(after["parent/dest/d/sub/f2"].what, Sha256OfFile(d + "/sub/f2"));
  ssh_file_client_destroy(client);
}

}  // namespace
