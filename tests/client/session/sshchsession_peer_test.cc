// Session channels through our connection layer against OpenSSH's sshd on
// loopback: a pty shell with the terminal type and a window change, the
// exit status, an exec channel and the "sftp" subsystem.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "client/session/sshchsession.h"
#include "client/session/sshcommon.h"
#include "client/session/sshconfig.h"
#include "client/session/sshprotocolclient.h"
#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "qsh32/net/sshtcp.h"
#include "qsh32/ssh2/sshauth.h"
#include "qsh32/ssh2/sshtransport.h"
#include "tests/client/session/session_test_stack.h"
#include "tests/client/session/sshchannel_test_support.h"
#include "tests/fixtures/sshd_suite.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using sessiontest::SessionEvents;
using sessiontest::SshdLogin;
using ssh2test::Endpoint;
using ssh2test::RunUntil;
using ssh2test::Settle;

// Runs session channels over a logged-in client connection to a live sshd and checks the output on
// an in-process stream pair and the results in the open and close callbacks. The first fixture
// starts channels directly, and its tests then write to the window's end and wait for both output
// and close status. The second gives its own server a subsystem script and lets CSshProtocolClient
// borrow the login's connection, to see when that connection ends. Login has to succeed before a
// channel starts, and the event record has to outlive the login because the callbacks hold its
// address.
class SessionAgainstSshd : public kvtest::SshdSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(started_) << sshd_->log();
    login_ = std::make_unique<SshdLogin>(*sshd_);
    ASSERT_TRUE(login_->LogIn()) << sshd_->log();
  }

  // The handle comes from the open callback, so the loop has to run before there is one; null
  // means that nothing was reported in time.
  SessionChannel Open(bool is_subsystem, const char* command, bool pty, const char* term) {
    SshStream channel_end, app_end;
    ssh_stream_pair_create(&channel_end, &app_end);
    app_ = std::make_unique<Endpoint>(app_end);
    ssh_channel_session_start(80, 24, login_->common, channel_end, nullptr, true, is_subsystem,
                              command, pty, term, nullptr, false, SessionEvents::OnOpen,
                              SessionEvents::OnClose, &events_);
    if (!RunUntil([this] { return !events_.opened.empty(); }, 10000)) return nullptr;
    return events_.session;
  }

  SessionEvents events_;  // hears of channels until the login goes
  std::unique_ptr<SshdLogin> login_;
  // Declared after login_, so this end of the pair is destroyed first, while the connection still
  // exists.
  std::unique_ptr<Endpoint> app_;
};

TEST_F(SessionAgainstSshd, PtyShellSeesTheTerminalTypeAndTheNewSize) {
  SessionChannel s = Open(false, nullptr, true, "vt220");
  ASSERT_NE(s, nullptr);
  // Sent before the shell line on the same channel, so sshd has resized the terminal by the time
  // stty runs.
  ssh_channel_session_window_change(s, 100, 40, 0, 0);
  app_->Write("echo T=$TERM; stty size; exit 3\n");
  // The close may be reported before the stream has handed over the last
  // output: wait for both.
  ASSERT_TRUE(RunUntil(
      [this] {
        // stty prints rows before columns, so a window 100 wide and 40 high shows as "40 100".
        return !events_.closed.empty() && app_->received.find("40 100") != std::string::npos;
      },
      20000))
      << app_->received;
  // The pty echoes the typed line too, but that holds the literal T=$TERM; only the shell's
  // expansion can match here.
  EXPECT_NE(app_->received.find("T=vt220"), std::string::npos) << app_->received;
  EXPECT_NE(app_->received.find("40 100"), std::string::npos) << app_->received;
  EXPECT_EQ(events_.closed, std::vector<uint32_t>{3});
}

TEST_F(SessionAgainstSshd, ExecChannelRunsTheCommandWithoutPty) {
  // Without a terminal on standard input, test -t 0 fails and the shell prints nopty.
  ASSERT_NE(Open(false, "echo hi; test -t 0 || echo nopty; exit 5", false, nullptr), nullptr);
  // The result is not asserted, so that on a timeout the checks below show which part was missing.
  RunUntil([this] { return !events_.closed.empty() && app_->received == "hi\nnopty\n"; },
           20000);
  ASSERT_FALSE(events_.closed.empty());
  EXPECT_EQ(app_->received, "hi\nnopty\n");
  EXPECT_EQ(events_.closed, std::vector<uint32_t>{5});
}

TEST_F(SessionAgainstSshd, SftpSubsystemAnswersTheVersion) {
  ASSERT_NE(Open(true, "sftp", false, nullptr), nullptr);
  // SSH_FXP_INIT, version 3.
  app_->Write(std::string("\0\0\0\x05\x01\0\0\0\x03", 9));
  // Nine bytes are the shortest version reply: a 4-byte length, the type byte and a 4-byte
  // version.
  ASSERT_TRUE(RunUntil([this] { return app_->received.size() >= 9; }, 10000));
  const std::string& r = app_->received;
  uint32_t len = ssh_get_uint32(reinterpret_cast<const unsigned char*>(r.data()));
  // The length counts the type and version, 1 + 4 bytes, and grows when the server appends
  // extensions.
  EXPECT_GE(len, 5u);
  EXPECT_EQ(static_cast<unsigned char>(r[4]), 2);  // SSH_FXP_VERSION
  EXPECT_EQ(ssh_get_uint32(reinterpret_cast<const unsigned char*>(r.data()) + 5), 3u);
  // The subsystem waits for more requests, so the client has to end the session.
  ssh_channel_session_close(events_.session);
  ASSERT_TRUE(RunUntil([this] { return !events_.closed.empty(); }, 10000));
}

// The connection-id subsystem: a script that keeps what it reads.
class ConnectionIdAgainstSshd : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(dir_.path().c_str(), 0755);
    out_ = dir_.file("out");
    mkdir(out_.c_str(), 0777);
    // mkdir's mode is cut down by the umask; chmod sets the full one, so the script can write here
    // whatever account it runs under.
    chmod(out_.c_str(), 0777);
    std::string script = dir_.file("connid.sh");
    // The exec makes cat take the shell's place; it ends when the channel's input does and leaves
    // the received bytes in connid.txt.
    kvtest::WriteTextFile(script, "#!/bin/sh\nexec cat > " + out_ + "/connid.txt\n", 0755);
    sshd_ = std::make_unique<kvtest::TestSshd>(
        std::vector<std::string>{"Subsystem connection-id " + script});
    ASSERT_TRUE(sshd_->Start()) << sshd_->log();
    RegisterDefaultSettings(&store_);
    store_.SetString(setting::kConnectionId, "peer-id-7");
  }
  void TearDown() override {
    // Goes before the login because its m_client points at the login's connection.
    client_.reset();
    login_.reset();
  }
  void Attach(bool keep_connection_open) {
    store_.SetBool(setting::kKeepConnectionOpen, keep_connection_open);
    login_ = std::make_unique<SshdLogin>(*sshd_, false);
    ASSERT_TRUE(login_->LogIn()) << sshd_->log();
    client_ = std::make_unique<CSshProtocolClient>(&store_);
    client_->isSsh2 = 1;
    // The client makes no connection of its own: it is handed the one that has just logged in.
    client_->m_client->common = login_->common;
  }
  // A shell window that is closed again.
  void OpenAndCloseTerminal() {
    SshStream channel_end, app_end;
    ssh_stream_pair_create(&channel_end, &app_end);
    Endpoint app(app_end);
    SessionChannel s = client_->OpenTerminalSession(80, 24, channel_end, nullptr,
                                                    SessionEvents::OnOpen,
                                                    SessionEvents::OnClose, &events_);
    ASSERT_TRUE(RunUntil([this] { return !events_.opened.empty(); }, 10000));
    // Closes through the client, not through the channel function.
    client_->CloseChannel(s);
    ASSERT_TRUE(RunUntil([this] { return !events_.closed.empty(); }, 10000));
  }

  kvtest::TempDir dir_;
  std::string out_;
  std::unique_ptr<kvtest::TestSshd> sshd_;
  CConfig store_;
  SessionEvents events_;
  std::unique_ptr<SshdLogin> login_;
  std::unique_ptr<CSshProtocolClient> client_;
};

TEST_F(ConnectionIdAgainstSshd, ValueAndCrLfThenTheConnectionEndsWithTheLastWindow) {
  Attach(false);
  client_->OpenConnectionIdChannel();
  OpenAndCloseTerminal();
  ASSERT_TRUE(RunUntil([this] { return login_->destroyed == 1; }, 10000)) << sshd_->log();
  // The connection is already destroyed, so the pointer is cleared before TearDown destroys the
  // client.
  client_->m_client->common = nullptr;
  EXPECT_EQ(kvtest::ReadTextFile(out_ + "/connid.txt"), "peer-id-7\r\n");
}

TEST_F(ConnectionIdAgainstSshd, KeepConnectionOpenKeepsItAfterTheLastWindow) {
  Attach(true);
  client_->OpenConnectionIdChannel();
  OpenAndCloseTerminal();
  // There is no event to wait for when nothing should happen, so the loop runs for a fixed time
  // before the check.
  Settle(500);
  EXPECT_EQ(login_->destroyed, 0);
  // One hold per session opened; the connection-id channel has ended.
  EXPECT_EQ(client_->GetSessionCount(), 2);
}

}  // namespace
