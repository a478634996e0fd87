// A client that finds its stream gone while it sends a request nobody
// waits for (a close without a callback, the read-ahead of a folder
// listing): the connection ends there, and the request is freed exactly
// once.  The sanitizer build checks the "once".
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qsh32/core/ssheloop.h"
#include "qsh32/sftp/sshfileclient.h"
#include "tests/qsh32/sftp/sftp_test_support.h"

namespace {

using kvtest::sftp::Reply;
using kvtest::sftp::ScriptedServer;
using kvtest::sftp::Sync;

struct LostCase {
  const char* name;
  bool folder;  // open a folder and list it, else close a file
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class SftpClientLostWhileSendingTest : public ::testing::TestWithParam<LostCase> {
 protected:
  void SetUp() override { ssh_event_loop_initialize(); }
  void TearDown() override {
    kvtest::sftp::RunFor(20);
    ssh_event_loop_uninitialize();
  }
};

void OnEntry(SshFileClientError status, const char*, const char*,
             const SshFileAttributesStruct*, const char*, const char*, void* ctx) {
  *static_cast<SshFileClientError*>(ctx) = status;
}

TEST_P(SftpClientLostWhileSendingTest, TheRequestEndsOnceAndTheClientIsLost) {
  const LostCase& c = GetParam();
  ScriptedServer server;
  server.set_handler([&server](const SshFilexferRequest& q) {
    SshFilexferReply y;
    y.type = SSH_FXP_HANDLE;
    y.id = q.id;
    y.handle = "h1";
    server.Reply(y);
  });
  bool ok = false;
  SshFileClient client = kvtest::sftp::WrapAndWait(server.TakeClientEnd(), &ok);
  ASSERT_TRUE(ok);
  Reply opened = Sync([&](Reply* r) {
    if (c.folder)
      ssh_file_client_opendir(client, "d", Reply::OnHandle, r);
    else
      ssh_file_client_open(client, "f", 0, nullptr, Reply::OnHandle, r);
  });
  ASSERT_EQ(opened.status, SSH_FX_OK);
  ASSERT_NE(opened.handle, nullptr);

  // The server's end goes; the client learns it from its next write.
  server.Hangup();
  SshFileClientError entry = SSH_FX_OK;
  if (c.folder) {
    ssh_file_client_readdir(opened.handle, OnEntry, &entry);
    ASSERT_TRUE(kvtest::sftp::RunUntil([&] { return entry != SSH_FX_OK; }));
    EXPECT_EQ(entry, SSH_FX_CONNECTION_LOST);
  }
  ssh_file_client_close(opened.handle, nullptr, nullptr);
  kvtest::sftp::RunFor(20);
  // Later requests fail at once, as on a lost connection.
  Reply after = kvtest::sftp::StatPath(client, "x");
  EXPECT_EQ(after.status, SSH_FX_CONNECTION_LOST);
  ssh_file_client_destroy(client);
}

INSTANTIATE_TEST_SUITE_P(Requests, SftpClientLostWhileSendingTest,
                         ::testing::Values(LostCase{"close_without_callback", false},
                                           LostCase{"listing_read_ahead", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
