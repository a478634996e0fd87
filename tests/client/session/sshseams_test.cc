// The entry points into parts that live elsewhere: the agent's
// reachability and the SSH1 hand-over.
#include "client/session/sshseams.h"

#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/session/sshprotocolclient.h"
#include "client/settings/config.h"
#include "client/settings/settingscatalogue.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"

namespace {

// A listening Unix socket at path (removed with the object).
class Listener {
 public:
  explicit Listener(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 4) == 0;
  }
  ~Listener() { Close(); }
  // Leaves the socket file behind with nobody listening.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
};

TEST(AgentAvailability, OnlyAListeningSocketOfTheAgentCountsForAgentForwarding) {
  kvtest::TempDir runtime;
  chmod(runtime.path().c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  std::string path = MessageWindowSocketPath(SSH_AGENT_WINDOW_TITLE);
  ASSERT_EQ(path.compare(0, runtime.path().size(), runtime.path()), 0) << path;
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "Kelvarin SSH Authentication Agent");

  EXPECT_EQ(IsAgentAvailable(), 0);  // no socket
  std::string dir = path.substr(0, path.rfind('/'));
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  CConfig store;
  RegisterDefaultSettings(&store);
  CSshProtocolClient connection(&store);
  connection.SetAgentForwarding(1, 1);  // no agent: both off
  EXPECT_EQ(connection.forwardAgent, 0);
  EXPECT_EQ(connection.forwardAgentSsh1, 0);
  {
    Listener agent(path);
    ASSERT_TRUE(agent.ok());
    EXPECT_EQ(IsAgentAvailable(), 1);
    connection.SetAgentForwarding(1, 0);
    EXPECT_EQ(connection.forwardAgent, 1);
    EXPECT_EQ(connection.forwardAgentSsh1, 0);
    agent.Close();
    EXPECT_EQ(IsAgentAvailable(), 0);  // a stale socket file
  }
  unlink(path.c_str());
  // A plain file of that name is no agent.
  kvtest::WriteTextFile(path, "x");
  EXPECT_EQ(IsAgentAvailable(), 0);
  unlink(path.c_str());
  unsetenv("XDG_RUNTIME_DIR");
}

TEST(Ssh1HandOver, RecordsItsArgumentsAndEndsFromTheEventLoop) {
  ssh_event_loop_initialize();
  SshStream mine, theirs;
  ssh_stream_pair_create(&mine, &theirs);
  UserKeyFileEntry* keys =
      static_cast<UserKeyFileEntry*>(ssh_xcalloc(2, sizeof(UserKeyFileEntry)));
  keys[0].path = ssh_xstrdup("/keys/id_rsa");
  struct Done {
    int calls = 0;
    int status = 0;
  } done;
  int before = Ssh1LastWrapCall().calls;
  SshOperationHandle handle = ssh1_protocol_wrap(
      theirs, "SSH-1.5-Test", nullptr,
      [](int status, void* c) {
        static_cast<Done*>(c)->calls++;
        static_cast<Done*>(c)->status = status;
      },
      keys, nullptr, [](char**, void*) { return 0; }, nullptr, &done);
  EXPECT_NE(handle, nullptr);
  const Ssh1WrapCall& call = Ssh1LastWrapCall();
  EXPECT_EQ(call.calls, before + 1);
  EXPECT_EQ(call.version, "SSH-1.5-Test");
  ASSERT_EQ(call.key_files.size(), 1u);
  EXPECT_EQ(call.key_files[0], "/keys/id_rsa");
  EXPECT_TRUE(call.had_ask_password);
  EXPECT_FALSE(call.had_ask_passphrase);
  EXPECT_EQ(done.calls, 0);  // never inside the call
  ASSERT_TRUE(ssh2test::RunUntil([&] { return done.calls > 0; }, 2000));
  EXPECT_EQ(done.status, -1);
  // The stream it took was released: our end sees the end of input.
  unsigned char b;
  EXPECT_EQ(ssh_stream_read(mine, &b, 1), 0);
  ssh_stream_destroy(mine);

  // Aborted before the event loop ran: no report.
  Done aborted;
  SshOperationHandle h2 = ssh1_protocol_wrap(
      nullptr, "SSH-1.5-Test", nullptr,
      [](int, void* c) { static_cast<Done*>(c)->calls++; }, nullptr, nullptr, nullptr, nullptr,
      &aborted);
  ssh_operation_abort(h2);
  ssh2test::Settle(50);
  EXPECT_EQ(aborted.calls, 0);
}

}  // namespace
