// A terminal view's session over the connection object, against our server
// role on a logged-in connection layer: the pseudo-terminal and shell
// requests, input, window changes, host output and the end of the session.
#include "client/terminal/sshterminalhost.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/session/sshprotocolclient.h"
#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "qsh32/core/ssheloop.h"
#include "tests/client/session/sshchannel_test_support.h"

namespace {

using sessiontest::CommonStack;
using sessiontest::RecordingSessions;
using sessiontest::SeenRequest;
using ssh2test::Endpoint;
using ssh2test::HexOf;
using ssh2test::RunUntil;
using ssh2test::Settle;
using ssh2test::Str;
using ssh2test::U32;

class Recorder : public TerminalHostEvents {
 public:
  void OnSessionUp(bool success, int channel) override { up.push_back(success && channel != 0); }
  void OnHostData(const unsigned char* data, size_t len) override {
    output.append(reinterpret_cast<const char*>(data), len);
  }
  int OnSessionClosed(int exit_status) override {
    closed.push_back(exit_status);
    return 0;
  }
  std::vector<bool> up;
  std::string output;
  std::vector<int> closed;
};

class SshTerminalHostTest : public ::testing::Test {
 protected:
  SshTerminalHostTest() {
    RegisterDefaultSettings(&store_);
    store_.SetString(setting::kTerminalType, "xterm");
    stack_.server_types.push_back(server_.Type());
    stack_.config()->ForwardAgent = 0;
  }
  ~SshTerminalHostTest() override {
    host_.reset();
    if (client_) {
      client_->m_client->config = nullptr;
      client_.reset();
    }
  }
  void Attach() {
    ASSERT_TRUE(stack_.Up(true));
    client_ = std::make_unique<CSshProtocolClient>(&store_);
    client_->isSsh2 = 1;
    client_->forwardX11 = 0;
    client_->m_client->common = stack_.common;
    host_ = std::make_unique<SshTerminalHost>(client_.get());
  }

  CConfig store_;
  Recorder events_;
  RecordingSessions server_;  // the shells: the test writes host output and ends them
  CommonStack stack_;
  std::unique_ptr<CSshProtocolClient> client_;
  std::unique_ptr<SshTerminalHost> host_;
};

TEST_F(SshTerminalHostTest, SessionCarriesBytesBothWaysAndWindowChanges) {
  Attach();
  ASSERT_TRUE(host_->IsConnected());
  ASSERT_EQ(0, host_->OpenSession(100, 30, &events_));
  ASSERT_TRUE(RunUntil([this] { return events_.up.size() == 1 && server_.sessions.size() == 1; }));
  EXPECT_TRUE(events_.up[0]);

  const std::string typed = "ls -l\r";
  host_->WriteSessionInput(reinterpret_cast<const unsigned char*>(typed.data()), typed.size());
  Endpoint& shell = *server_.sessions[0]->io;
  ASSERT_TRUE(RunUntil([&] { return shell.received == typed; }));

  shell.Write("total 0\r\n$ ");
  ASSERT_TRUE(RunUntil([this] { return events_.output == "total 0\r\n$ "; }));

  host_->SetWindowSize(120, 40);
  ASSERT_TRUE(RunUntil([this] { return server_.seen.size() == 3; }));
  std::vector<SeenRequest> want = {
      {"pty-req", HexOf(Str("xterm") + U32(100) + U32(30) + U32(0) + U32(0) + U32(0))},
      {"shell", ""},
      {"window-change", HexOf(U32(120) + U32(40) + U32(0) + U32(0))},
  };
  EXPECT_EQ(want, server_.seen);

  ssh_conn_server_session_exit(server_.sessions[0]->session, 3);
  shell.EndOutput();
  ASSERT_TRUE(RunUntil([this] { return events_.closed.size() == 1; }));
  EXPECT_EQ(3, events_.closed[0]);
  // After the end nothing more is sent, and a new session can be opened.
  host_->WriteSessionInput(reinterpret_cast<const unsigned char*>("x"), 1);
  ASSERT_EQ(0, host_->OpenSession(80, 24, &events_));
  ASSERT_TRUE(RunUntil([this] { return events_.up.size() == 2 && server_.sessions.size() == 2; }));
  EXPECT_EQ(typed, shell.received);
}

TEST_F(SshTerminalHostTest, CloseSessionEndsTheChannelAndReportsIt) {
  Attach();
  ASSERT_EQ(0, host_->OpenSession(80, 24, &events_));
  ASSERT_TRUE(RunUntil([this] { return events_.up.size() == 1 && server_.sessions.size() == 1; }));
  EXPECT_EQ(-1, host_->OpenSession(80, 24, &events_));  // one session at a time
  host_->CloseSession();
  ASSERT_TRUE(RunUntil([this] { return events_.closed.size() == 1; }));
  EXPECT_EQ(0, client_->pendingCloses);
}

TEST_F(SshTerminalHostTest, ADetachedViewHearsNothingMore) {
  Attach();
  ASSERT_EQ(0, host_->OpenSession(80, 24, &events_));
  ASSERT_TRUE(RunUntil([this] { return events_.up.size() == 1 && server_.sessions.size() == 1; }));
  host_->Detach(&events_);
  server_.sessions[0]->io->Write("late");
  Settle(100);
  EXPECT_EQ("", events_.output);
  // Destroying the host with the session open closes the channel; the
  // stream lives until the connection has let it go.
  host_.reset();
  ASSERT_TRUE(RunUntil([this] { return stack_.common->numChannels == 0; }));
}

TEST(SshTerminalHostNoConnection, OpensNothing) {
  SshTerminalHost host;
  Recorder events;
  EXPECT_FALSE(host.IsConnected());
  EXPECT_EQ(-1, host.OpenSession(80, 24, &events));
  host.WriteSessionInput(reinterpret_cast<const unsigned char*>("x"), 1);
  host.SetWindowSize(80, 24);
  host.CloseSession();
  EXPECT_TRUE(events.up.empty());
}

// SSH1: one session per connection and no channel; the connection takes
// the session's stream, and the first host data starts the session.
class SshTerminalHostSsh1 : public ::testing::Test {
 protected:
  SshTerminalHostSsh1() {
    ssh_event_loop_initialize();
    RegisterDefaultSettings(&store_);
    client_ = std::make_unique<CSshProtocolClient>(&store_);
    client_->isSsh2 = 0;
    host_ = std::make_unique<SshTerminalHost>(client_.get());
  }
  // Host data as the SSH1 client writes it into the terminal's stream.
  void HostWrites(const std::string& text) {
    ASSERT_NE(client_->ssh1TerminalStream, nullptr);
    ASSERT_EQ(ssh_stream_write(client_->ssh1TerminalStream,
                               reinterpret_cast<const unsigned char*>(text.data()), text.size()),
              static_cast<int>(text.size()));
  }
  // The SSH1 client's end of the session, as the connection reports it.
  void SessionEnds(int status) {
    ASSERT_NE(client_->onSsh1SessionClosed, nullptr);
    client_->onSsh1SessionClosed(status, client_->ssh1SessionContext);
  }

  CConfig store_;
  Recorder events_;
  std::unique_ptr<CSshProtocolClient> client_;
  std::unique_ptr<SshTerminalHost> host_;
};

TEST_F(SshTerminalHostSsh1, TheFirstHostDataRunsTheStartHookBeforeTheViewHearsOfTheStart) {
  std::vector<std::string> seen;
  host_->SetSsh1StartHook([&] { seen.push_back("hook, up " + std::to_string(events_.up.size())); });
  ASSERT_EQ(0, host_->OpenSession(80, 24, &events_));
  Settle(50);
  EXPECT_TRUE(events_.up.empty());
  HostWrites("greeting");
  ASSERT_TRUE(RunUntil([this] { return !events_.up.empty(); }));
  EXPECT_EQ(seen, std::vector<std::string>{"hook, up 0"});
  EXPECT_EQ(events_.up, std::vector<bool>{true});
  EXPECT_EQ(events_.output, "greeting");
  HostWrites("more");
  Settle(50);
  EXPECT_EQ(seen.size(), 1u);  // once per session
  SessionEnds(3);
  EXPECT_EQ(events_.closed, std::vector<int>{3});
}

TEST_F(SshTerminalHostSsh1, ASessionThatEndsOrAHostThatGoesDuringTheHookHearsNoStart) {
  // The session ends while the hook runs (a box it shows runs the loop).
  host_->SetSsh1StartHook([this] { SessionEnds(-1); });
  ASSERT_EQ(0, host_->OpenSession(80, 24, &events_));
  HostWrites("x");
  ASSERT_TRUE(RunUntil([this] { return !events_.closed.empty(); }));
  Settle(50);
  EXPECT_TRUE(events_.up.empty());
  EXPECT_EQ(events_.closed, std::vector<int>{-1});

  // The window goes while the hook runs; the session ends afterwards and
  // is released then (the sanitizer build checks the memory).
  Recorder second;
  host_ = std::make_unique<SshTerminalHost>(client_.get());
  host_->SetSsh1StartHook([this] { host_.reset(); });
  ASSERT_EQ(0, host_->OpenSession(80, 24, &second));
  HostWrites("y");
  ASSERT_TRUE(RunUntil([this] { return host_ == nullptr; }));
  Settle(50);
  EXPECT_TRUE(second.up.empty());
  SessionEnds(0);
  Settle(50);
  EXPECT_TRUE(second.closed.empty());
}

}  // namespace
