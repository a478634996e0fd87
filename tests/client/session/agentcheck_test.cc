// Whether the authentication agent can be reached, and what that means
// for agent forwarding.
#include "client/session/agentcheck.h"
#include "client/session/externalkeys.h"
#include "platform/msgwindow.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "client/session/sshprotocolclient.h"
#include "client/settings/config.h"
#include "client/settings/settingscatalogue.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/test_sshd.h"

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

// The agent's instance lock beside its socket, held while the object lives.
class HeldLock {
 public:
  explicit HeldLock(const std::string& dir) {
    fd_ = open((dir + "/pellwode.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ok_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~HeldLock() { Release(); }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

TEST(AgentAvailability, TheAgentsSocketAndItsHeldLockCountForAgentForwarding) {
  kvtest::TempDir runtime;
  chmod(runtime.path().c_str(), 0700);
  kvtest::EnvScope env("XDG_RUNTIME_DIR", runtime.path().c_str());
  std::string path = platform::MessageWindowSocketPath(SSH_AGENT_WINDOW_TITLE);
  ASSERT_EQ(path.compare(0, runtime.path().size(), runtime.path()), 0) << path;
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "Kelvarin SSH Authentication Agent");

  EXPECT_FALSE(IsAgentAvailable());  // no socket
  // The transport made its private folder when it named the socket.
  struct stat st;
  std::string dir = path.substr(0, path.rfind('/'));
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  CConfig store;
  RegisterDefaultSettings(&store);
  CSshProtocolClient connection(&store);
  connection.SetAgentForwarding(1, 1);  // no agent: both off
  EXPECT_EQ(connection.forwardAgent, 0);
  EXPECT_EQ(connection.forwardAgentSsh1, 0);
  {
    Listener agent(path);
    ASSERT_TRUE(agent.ok());
    EXPECT_FALSE(IsAgentAvailable());  // a socket without the agent's lock
    HeldLock lock(dir);
    ASSERT_TRUE(lock.ok());
    EXPECT_TRUE(IsAgentAvailable());
    connection.SetAgentForwarding(1, 0);
    EXPECT_EQ(connection.forwardAgent, 1);
    EXPECT_EQ(connection.forwardAgentSsh1, 0);
    agent.Close();
    lock.Release();
    EXPECT_FALSE(IsAgentAvailable());  // a stale socket file, the agent gone
  }
  unlink(path.c_str());
  // A plain file of that name is no agent.
  kvtest::WriteTextFile(path, "x");
  {
    HeldLock lock(dir);
    EXPECT_FALSE(IsAgentAvailable());
  }
  unlink(path.c_str());
}

}  // namespace
