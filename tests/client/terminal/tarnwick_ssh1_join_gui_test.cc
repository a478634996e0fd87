// How the client's windows take an SSH1 session: the application gives
// the terminal frame the session before the SSH1 client takes over (the
// other frames say why they stay idle), the first host data starts the
// session with the connection's names in the status pane and the local
// tunnels' applications started, the terminal's size reaches the client,
// and the session's end disconnects (a failure with its box).  The SSH1
// client here is a probe registered in its place that plays the session
// from the terminal's side; the server is a loopback socket that announces
// protocol 1.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/res/resstrings.h"
#include "client/session/sshprotocolclient.h"
#include "client/session/sshseams.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshoperation.h"
#include "client/terminal/sshterminalhost.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/fixtures/loopback_listener.h"

namespace {

using kvtest::PumpUntil;

// Announces protocol 1 and holds the connection until the client goes.
class Protocol1Server {
 public:
  Protocol1Server() {
    fd_ = kvtest::ListenOnLoopback(&port_);
    thread_ = std::thread([this] {
      while (!stop_) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        static const char kLine[] = "SSH-1.5-Probe_1.0\r\n";
        (void)!write(c, kLine, sizeof kLine - 1);
        char buffer[256];
        while (!stop_ && read(c, buffer, sizeof buffer) > 0) {
        }
        close(c);
      }
    });
  }
  ~Protocol1Server() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string port() const { return std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The probe in the SSH1 client's place.
struct Probe {
  SshStream server = nullptr;
  SshStream terminal = nullptr;  // the terminal's stream it was given
  Ssh1ProtocolDoneCB done = nullptr;
  void* context = nullptr;
  SshOperationHandle handle = nullptr;
  std::vector<std::pair<int, int>> sizes;  // terminal sizes given
  int wraps = 0;
};
Probe g_probe;

void ProbeRelease() {
  if (g_probe.server) ssh_stream_destroy(g_probe.server);
  g_probe.server = nullptr;
  if (g_probe.terminal) ssh_stream_set_callback(g_probe.terminal, nullptr, nullptr);
  g_probe.terminal = nullptr;
}

void ProbeAbort(void*) {
  g_probe.handle = nullptr;
  ProbeRelease();
}

// Ends the session as the client does: done with the status, after the
// warning that says why.
void ProbeEnd(int status, const char* warning) {
  if (!g_probe.handle) return;
  ssh_operation_unregister(g_probe.handle);
  g_probe.handle = nullptr;
  ProbeRelease();
  if (warning) ssh_warning("%s", warning);
  g_probe.done(status, g_probe.context);
}

void ProbeWrite(const std::string& text) {
  ASSERT_NE(g_probe.terminal, nullptr);
  ASSERT_EQ(ssh_stream_write(g_probe.terminal, reinterpret_cast<const unsigned char*>(text.data()),
                             text.size()),
            static_cast<int>(text.size()));
}

SshOperationHandle ProbeWrap(SshStream stream, const char*, SshClient* client,
                             Ssh1ProtocolDoneCB done, UserKeyFileEntry* key_files, SshKeyCheckCB,
                             Ssh1AskPasswordCB, Ssh1AskPassphraseCB, void* context) {
  ssh_user_key_file_list_free(key_files);
  g_probe.wraps++;
  g_probe.server = stream;
  g_probe.terminal = client->ssh1TerminalStream;
  g_probe.done = done;
  g_probe.context = context;
  g_probe.handle = ssh_operation_register(ProbeAbort, nullptr);
  return g_probe.handle;
}

void ProbeInfo(SshOperationHandle, SshTransportStatisticsStruct* block) {
  block->cipher_c_to_s = block->cipher_s_to_c = "3des-icbc";
  block->mac_c_to_s = block->mac_s_to_c = "crc32";
  block->compression_c_to_s = block->compression_s_to_c = "none";
}

void ProbeSize(SshOperationHandle, int columns, int rows, int, int) {
  g_probe.sizes.emplace_back(columns, rows);
}

const Ssh1ProtocolEntries kProbe = {ProbeWrap, ProbeInfo, ProbeSize};

class TarnwickSsh1Join : public tarnwicktest::TarnwickSuite {
 protected:
  void SetUp() override {
    g_probe = Probe();
    before_ = ssh1_protocol_set_entries(&kProbe);
  }
  void TearDown() override {
    tarnwicktest::TarnwickSuite::TearDown();
    if (!FrameList().empty() || CSshClientApp::Get().connection().current()) ExitClient();
    ssh1_protocol_set_entries(before_);
  }

  // The client against the server, with a second terminal frame open and
  // a local tunnel whose application leaves a file; waits until the probe
  // has the session.
  void StartSsh1Client() {
    ASSERT_NO_FATAL_FAILURE(PrepareUser(false));
    ASSERT_NO_FATAL_FAILURE(StartClientOn(server_.port(), "alice"));
    CConfigStorage* store = GetGlobalSettings();
    store->SetInt(setting::kSsh1WarningLevel, 0);
    std::string app = "touch " + dir_.file("started");
    ASSERT_EQ(store->WriteTunnelSetting(true, "tcp", "18022", "127.0.0.1", "22", app.c_str(),
                                        "ssh1 app"),
              1);
    second_ = CSshClientApp::Get().CreateFrame(kFrameTerminal, 640, 60, 560, 380, false);
    ASSERT_NE(second_, nullptr);
    ASSERT_TRUE(PumpUntil([] { return g_probe.terminal != nullptr; }, 20000))
        << "wraps " << g_probe.wraps;
  }

  Protocol1Server server_;
  kvtest::TempDir dir_;
  CMainFrame* second_ = nullptr;
  const Ssh1ProtocolEntries* before_ = nullptr;
};

TEST_F(TarnwickSsh1Join, TheTerminalFrameTakesTheSessionAndItsEndDisconnects) {
  ASSERT_NO_FATAL_FAILURE(StartSsh1Client());
  CSshTermEmulView* view = frame_->GetView();
  // Before the first host data: the other frame says why it stays idle,
  // the terminal's session is starting.
  EXPECT_EQ(second_->GetIdleStatusText(), "Disabled - SSH1 doesn't support multiple windows.");
  EXPECT_EQ(view->GetChannel(), 0);
  EXPECT_TRUE(frame_->GetStatusPaneText(1).empty());

  // The shell greets first: the session is up.
  ProbeWrite("probe greets\r\n");
  ASSERT_TRUE(PumpUntil([&] { return view->GetChannel() != 0; }, 10000));
  EXPECT_EQ(view->GetChannel(), int{SshTerminalHost::kSsh1Channel});
  EXPECT_TRUE(tarnwicktest::ScreenHolds(view, "probe greets")) << tarnwicktest::ScreenOf(view);
  EXPECT_EQ(frame_->GetStatusPaneText(1), "SSH1 - 3des-icbc - crc32 - " + LoadResString(59425));
  EXPECT_TRUE(PumpUntil([&] { return access(dir_.file("started").c_str(), F_OK) == 0; }, 10000))
      << "the tunnel's application did not run";
  // The view's size went to the client.
  ASSERT_TRUE(PumpUntil([] { return !g_probe.sizes.empty(); }, 10000));
  EXPECT_EQ(g_probe.sizes.back(), std::make_pair(view->GetColumns(), view->GetRows()));
  EXPECT_EQ(second_->GetIdleStatusText(), "Disabled - SSH1 doesn't support multiple windows.");
  kvtest::SaveScreenshot("ssh1-join-session");

  // The server's exit status ends the session and the connection, without
  // a box.
  size_t boxes = boxes_.shown.size();
  ProbeEnd(3, nullptr);
  ASSERT_TRUE(WaitUntilNotConnected()) << frame_->GetIdleStatusText();
  EXPECT_EQ(view->GetChannel(), 0);
  EXPECT_EQ(boxes_.shown.size(), boxes);
  kvtest::SaveScreenshot("ssh1-join-ended");
  ExitClient();
}

TEST_F(TarnwickSsh1Join, AFailureEndsTheSessionWithItsBox) {
  ASSERT_NO_FATAL_FAILURE(StartSsh1Client());
  CSshTermEmulView* view = frame_->GetView();
  ProbeWrite("probe greets\r\n");
  ASSERT_TRUE(PumpUntil([&] { return view->GetChannel() != 0; }, 10000));
  size_t boxes = boxes_.shown.size();
  ProbeEnd(-1, "SSH1 PROTOCOL ERROR: CRC doesn't match.");
  ASSERT_TRUE(PumpUntil([&] { return CSshClientApp::Get().connection().current() == nullptr; },
                        20000));
  ASSERT_EQ(boxes_.shown.size(), boxes + 1);
  const MessageBoxRequest& box = boxes_.shown.back().request;
  EXPECT_NE(box.text.find("SSH1 PROTOCOL ERROR: CRC doesn't match."), std::string::npos)
      << box.text;
  EXPECT_EQ(view->GetChannel(), 0);
  ExitClient();
}

}  // namespace
