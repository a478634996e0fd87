// The client on screen, end to end: the application starts from its
// command line, opens its terminal window, connects to sshd on loopback
// (the host key is accepted through the host-key question), logs in with
// a key file and runs a command in the remote shell shown in the view.
#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "client/session/sshprotocolclient.h"
#include "client/shell/addprofile.h"
#include "client/shell/barstate.h"
#include "client/shell/buttonbar_wx.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/clientconn_wx.h"
#include "client/shell/convertkeys.h"
#include "client/shell/frametoolbars_wx.h"
#include "client/shell/debuglog.h"
#include "client/terminal/frameterminal_wx.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/ssh2/sshcross.h"
#include "qsh32/util/sshencode.h"
#include "qsh32/util/sshprofile.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/client/session/sshauthpubkey_test_support.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/qsh32/ssh2/ssh2_test_server.h"

namespace {

using kvtest::PumpUntil;
using tarnwicktest::PasteInto;
using tarnwicktest::ScreenHolds;
using tarnwicktest::ScreenOf;

class Tarnwick : public tarnwicktest::TarnwickSuite {};

TEST_F(Tarnwick, ConnectsFromTheCommandLineAndRunsAShellCommand) {
  ASSERT_NO_FATAL_FAILURE(StartClient());
  CFrameTerminal* frame = frame_;
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  ASSERT_FALSE(boxes_.shown.empty());  // the unknown host's question
  // The default profile was used: the frame offers to add a profile.
  EXPECT_TRUE(IsAddProfileDlgOpen());
  CSshTermEmulView* view = frame->GetView();
  ASSERT_TRUE(PumpUntil([&] { return view->GetChannel() != 0; }, 10000));

  ASSERT_TRUE(wxTheClipboard->Open());
  wxTheClipboard->SetData(new wxTextDataObject("echo hello-$((6*7))\n"));
  wxTheClipboard->Close();
  view->OnEditPaste();
  bool seen = PumpUntil(
      [&] {
        for (int row = 0; row < 24; ++row)
          // The output, not the echo of the command line.
          if (view->ReadScreenRow(row).find("hello-42") != std::string::npos &&
              view->ReadScreenRow(row).find("$((") == std::string::npos)
            return true;
        return false;
      },
      10000);
  std::string screen;
  for (int row = 0; row < 24; ++row) screen += view->ReadScreenRow(row) + "\n";
  EXPECT_TRUE(seen) << screen;
  kvtest::SaveScreenshot("shell");
  // The status bar names the protocol and the negotiated algorithms.
  EXPECT_EQ(frame->GetStatusPaneText(1).BeforeFirst(' '), "SSH2");

  ExitClient();
}

TEST_F(Tarnwick, NewTerminalInCurrentDirectoryStartsTheShellThere) {
  // Folders the test account can enter, named with a quote and with a
  // command substitution.
  char base_template[] = "/tmp/kvcwd-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(base_template));
  const std::string base = base_template;
  struct RemoveAtEnd {
    std::string path;
    ~RemoveAtEnd() { kvtest::RunCommand({"rm", "-rf", path}); }
  } remove_base{base};
  ASSERT_EQ(0, chmod(base.c_str(), 0755));
  // Where a substitution would run: the new shell's start folder.
  struct passwd* account = getpwnam(kvtest::TestUser().c_str());
  ASSERT_NE(nullptr, account);
  const std::string marker = std::string(account->pw_dir) + "/pwned";
  bool marker_before = access(marker.c_str(), F_OK) == 0;

  ASSERT_NO_FATAL_FAILURE(StartClient());
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  CSshTermEmulView* view = frame_->GetView();
  ASSERT_TRUE(PumpUntil([&] { return view->GetChannel() != 0; }, 10000));

  struct Case {
    const char* name;
    const char* shell_quoted;  // the name as the test types it
  };
  const Case cases[] = {
      {"it's here", "'it'\\''s here'"},
      {"$(touch pwned)", "'$(touch pwned)'"},
  };
  int step = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = base + "/" + c.name;
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    ASSERT_EQ(0, chmod(folder.c_str(), 0755));
    // The shell's output, which its echo of the command line does not hold.
    ++step;
    const std::string done = "moved-" + std::to_string(step);
    PasteInto(view, "cd '" + base + "'/" + c.shell_quoted + " && echo moved-$((" +
                        std::to_string(step) + "+0))\n");
    ASSERT_TRUE(PumpUntil([&] { return ScreenHolds(view, done); }, 10000)) << ScreenOf(view);

    size_t frames = FrameList().size();
    wxCommandEvent command(wxEVT_MENU, CommandToWxId(kCmdNewTerminalInCurrentDirectory));
    frame_->GetEventHandler()->ProcessEvent(command);
    ASSERT_TRUE(PumpUntil([&] { return FrameList().size() == frames + 1; }, 10000));
    auto* opened = dynamic_cast<CFrameTerminal*>(FrameList().back());
    ASSERT_NE(nullptr, opened);
    CSshTermEmulView* new_view = opened->GetView();
    ASSERT_TRUE(PumpUntil([&] { return new_view->GetChannel() != 0; }, 10000));
    // The new shell's own answer: it is in the folder itself.
    PumpUntil([] { return false; }, 300);
    PasteInto(new_view, "echo \"cwd=[$PWD]\"\n");
    EXPECT_TRUE(PumpUntil([&] { return ScreenHolds(new_view, "cwd=[" + folder + "]"); }, 10000))
        << ScreenOf(new_view);
  }
  if (!marker_before) {
    EXPECT_NE(0, access(marker.c_str(), F_OK));
  }

  ExitClient();
}

// SSH_MSG_DEBUG as the server sends it.
std::string DebugMessage(bool always_display, const std::string& text) {
  std::string m(1, '\x04');
  m += always_display ? '\x01' : '\x00';
  unsigned char length[4];
  ssh_put_uint32(length, static_cast<uint32_t>(text.size()));
  m.append(reinterpret_cast<const char*>(length), 4);
  m += text;
  m.append(4, '\0');  // no language tag
  return m;
}

TEST_F(Tarnwick, ServerDebugTextMarkedAlwaysDisplayIsEchoedInTheTerminal) {
  ssh2test::TcpServer server;
  server.authorized_blob = ssh2test::BlobOf(cryptotest::SharedRsaKey());
  server.banner.clear();
  ASSERT_NO_FATAL_FAILURE(PrepareUser(true));
  ASSERT_NO_FATAL_FAILURE(StartClientOn(server.port(), "tester"));
  CConfigStorage* store = GetGlobalSettings();
  store->SetString(setting::kAuthMethods, "publickey");
  store->SetBool(setting::kDebugOutput, true);
  // The echo as the program installs it; the library's own lines stay out
  // of the way.
  SetDebugTerminalWriter(WriteDebugToFirstTerminal);
  ssh_debug_clear_modules();
  ssh_debug_set_global_level(0);
  ASSERT_TRUE(PumpUntil([&] { return server.rec.authenticated && server.conn; }, 30000))
      << "boxes: " << boxes_.shown.size();

  struct Case {
    bool always_display;
    const char* text;
  };
  const Case cases[] = {{false, "kept-quiet-7"}, {true, "shown-to-the-user-42"}};
  for (const Case& c : cases) {
    std::string m = DebugMessage(c.always_display, c.text);
    ASSERT_TRUE(ssh_conn_send_cross_packet(
        server.conn, SSH_CROSS_PACKET, reinterpret_cast<const unsigned char*>(m.data()), m.size()));
  }
  CSshTermEmulView* view = frame_->GetView();
  EXPECT_TRUE(PumpUntil([&] { return ScreenHolds(view, "debug: shown-to-the-user-42"); }, 10000))
      << ScreenOf(view);
  // Sent first, without the mark: never shown.
  EXPECT_FALSE(ScreenHolds(view, "kept-quiet-7")) << ScreenOf(view);

  SetDebugTerminalWriter(nullptr);
  ExitClient();
}

// A python3 echo server on a free loopback port for one connection.
class EchoServer {
 public:
  EchoServer() {
    pipe_ = popen(
        "python3 -c \"import socket\n"
        "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1); s.settimeout(60)\n"
        "print(s.getsockname()[1], flush=True)\n"
        "c, _ = s.accept(); c.settimeout(60)\n"
        "while True:\n"
        "    d = c.recv(4096)\n"
        "    if not d: break\n"
        "    c.sendall(d)\n\"",
        "r");
    char line[32] = {0};
    if (pipe_ && fgets(line, sizeof line, pipe_)) port_ = atoi(line);
  }
  ~EchoServer() {
    if (pipe_) pclose(pipe_);
  }
  int port() const { return port_; }

 private:
  FILE* pipe_ = nullptr;
  int port_ = 0;
};

TEST_F(Tarnwick, LocalTunnelOfTheSettingsCarriesDataAndStartsItsApplication) {
  EchoServer echo;
  ASSERT_GT(echo.port(), 0);
  int listen_port = kvtest::FreeLoopbackPort();
  ASSERT_NO_FATAL_FAILURE(StartClient());
  // The tunnel's application line names the profile through %P.
  ASSERT_TRUE(AddTunnel(true, "tcp", std::to_string(listen_port).c_str(), "127.0.0.1",
                        std::to_string(echo.port()).c_str(), "touch %P.started", "echo"));
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  std::string marker = CSshClientApp::Get().profile_path() + ".started";
  EXPECT_TRUE(PumpUntil([&] { return access(marker.c_str(), F_OK) == 0; }, 10000)) << marker;

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(listen_port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to)) << strerror(errno);
  const std::string payload = "through-the-tunnel-0123456789\n";
  ASSERT_EQ(static_cast<ssize_t>(payload.size()), send(fd, payload.data(), payload.size(), 0));
  std::string echoed;
  EXPECT_TRUE(PumpUntil(
      [&] {
        char buffer[256];
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) echoed.append(buffer, static_cast<size_t>(n));
        return echoed.size() >= payload.size();
      },
      10000));
  EXPECT_EQ(echoed, payload);
  close(fd);
  // The tunnel's channel ends before the connection does.
  PumpUntil([] { return false; }, 1500);
  ExitClient();
}

TEST_F(Tarnwick, RefusedRemoteTunnelIsReportedAndMarkedFailed) {
  int remote_port = kvtest::FreeLoopbackPort();
  ASSERT_NO_FATAL_FAILURE(StartClient({"AllowTcpForwarding local"}));
  ASSERT_TRUE(AddTunnel(false, "tcp", std::to_string(remote_port).c_str(), "127.0.0.1", "7",
                        "", "refused"));
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  // The box comes from the GUI thread's queue after the server's answer.
  size_t before = boxes_.shown.size();
  ASSERT_TRUE(PumpUntil([&] { return boxes_.PendingTasks() > 0; }, 10000));
  ASSERT_TRUE(boxes_.PumpUntilShown(before + 1));
  const MessageBoxRequest& box = boxes_.shown.back().request;
  EXPECT_FALSE(boxes_.shown.back().modal);
  EXPECT_EQ(box.text, "Failed to create a remote tunnel " + std::to_string(remote_port) +
                          ":127.0.0.1:7");
  EXPECT_EQ(box.caption, "Remote Tunnel");
  EXPECT_EQ(box.help_context, 4003);

  auto* connection =
      dynamic_cast<SshClientConnection*>(CSshClientApp::Get().connection().current());
  ASSERT_NE(connection, nullptr);
  SshDlList tunnels = connection->client()->GetTunnels();
  int found = 0;
  for (ssh_dllist_rewind(tunnels); ssh_dllist_is_current_valid(tunnels);
       ssh_dllist_fw(tunnels, 1)) {
    auto* t = static_cast<TunnelRecord*>(ssh_dllist_current(tunnels));
    if (t->kind != 2 || t->listenPort != remote_port) continue;
    ++found;
    EXPECT_EQ(t->status, 0);
  }
  EXPECT_EQ(found, 1);
  ExitClient();
}

TEST_F(Tarnwick, ConnectedWindowAt800PixelsShowsItsBarsWhole) {
  ASSERT_NO_FATAL_FAILURE(StartClient());
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  CFrameTerminal* frame = frame_;
  ConnectFrameToApp(frame);  // the program's menu bar and toolbar
  frame->SetSize(800, 560);
  frame->Raise();
  wxStatusBar* bar = frame->GetStatusBar();
  ASSERT_NE(bar, nullptr);
  auto whole = [&](std::string* cut) {
    bar->Refresh();
    bar->Update();
    // The stretching message pane may give way; the others are read whole.
    for (int pane = 1; pane < bar->GetFieldsCount(); ++pane) {
      if (bar->GetField(pane).IsEllipsized()) {
        *cut = std::to_string(pane) + ": " + bar->GetStatusText(pane).utf8_string();
        return false;
      }
    }
    return frame->GetSize().x == 800 && frame->GetStatusPaneText(1).StartsWith("SSH2 - ");
  };
  std::string cut;
  EXPECT_TRUE(PumpUntil([&] { return whole(&cut); }, 5000)) << cut;
  // The icon panes show pictures with their meaning as tips.
  EXPECT_EQ(frame->GetStatusPaneTip(5), "Kelvarin SSH Agent not running");
  EXPECT_EQ(frame->GetStatusPaneText(5), "");
  auto* icons = dynamic_cast<CIconStatusBar*>(bar);
  ASSERT_NE(icons, nullptr);
  EXPECT_TRUE(icons->PaneIcon(5).IsOk());
  // Each toolbar button says what it does.
  CButtonBar* toolbar = frame->GetMainToolBar();
  ASSERT_NE(toolbar, nullptr);
  const wxAuiToolBarItem* connect = toolbar->FindTool(CommandToWxId(kCmdConnect));
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(connect->GetShortHelp(), "Connect");
  EXPECT_EQ(connect->GetLongHelp(), "Connect to a remote host");
  kvtest::SaveScreenshot("bars-800");
  ExitClient();
}

// The status bar of the window as it first opens, connected and after
// disconnecting: each fixed pane is as wide as the text it shows, and the
// message pane takes what they leave.  At 80 columns of the test display's
// terminal font the connected window is narrower than the fixed panes
// together: the message pane keeps its margins and the widest pane (the
// connection's) gives up the rest, so that every other pane stays whole
// inside the bar.
TEST_F(Tarnwick, StatusPanesAtTheDefaultSizeAreAsWideAsTheirTexts) {
  ASSERT_NO_FATAL_FAILURE(StartClient());
  CFrameTerminal* frame = frame_;
  auto* bar = dynamic_cast<CIconStatusBar*>(frame->GetStatusBar());
  ASSERT_NE(bar, nullptr);
  const int last = bar->GetFieldsCount() - 1;
  const int grip = bar->HasFlag(wxSTB_SIZEGRIP) ? bar->FromDIP(20) : 0;
  auto panes = [&] {
    std::string all;
    for (int pane = 0; pane <= last; ++pane) {
      wxRect rect;
      bar->GetFieldRect(pane, rect);
      all += std::to_string(pane) + ": \"" + bar->GetStatusText(pane).utf8_string() + "\" " +
             std::to_string(bar->GetStatusWidth(pane)) + " px, field " +
             std::to_string(rect.x) + "+" + std::to_string(rect.width) + ", text " +
             std::to_string(bar->GetTextExtent(bar->GetStatusText(pane)).x) + "\n";
    }
    return all + "bar " + std::to_string(bar->GetClientSize().x);
  };
  // What a fixed pane's text (or icon) needs.
  auto want = [&](int pane) {
    int width = bar->PaneWidthFor(bar->GetStatusText(pane));
    if (bar->PaneIcon(pane).IsOk())
      width = std::max(width, bar->PaneIcon(pane).GetWidth() + bar->FromDIP(8));
    return width + (pane == last ? grip : 0);
  };
  // Each fixed pane but `yielding` has the width its text needs, and the
  // panes end at the bar's end: the message pane has what is left.
  auto sized_to_texts = [&](int yielding) {
    for (int pane = 1; pane <= last; ++pane)
      if (pane != yielding && bar->GetStatusWidth(pane) != want(pane)) return false;
    wxRect end;
    bar->GetFieldRect(last, end);
    int right = end.GetRight() + 1;
    // (The toolkit may keep the size grip's room to itself.)
    return right <= bar->GetClientSize().x &&
           right + grip + 2 * bar->GetBorderX() + 4 >= bar->GetClientSize().x;
  };
  auto whole = [&](int from, int except) {
    bar->Refresh();
    bar->Update();
    for (int pane = from; pane <= last; ++pane)
      if (pane != except && bar->GetField(pane).IsEllipsized()) return false;
    return true;
  };
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  ASSERT_NE(WaitForShell(), nullptr);
  int fixed = 0;
  EXPECT_TRUE(PumpUntil(
      [&] {
        if (!frame->GetStatusPaneText(1).StartsWith("SSH2 - ") ||
            !frame->GetStatusPaneText(0).StartsWith("Connected to") ||
            !frame->GetStatusPaneText(7).StartsWith("00:"))
          return false;
        fixed = 0;
        for (int pane = 1; pane <= last; ++pane) fixed += want(pane) + bar->GetBorderX();
        bool narrow = fixed + bar->FromDIP(14) > bar->GetClientSize().x;
        return sized_to_texts(narrow ? 1 : -1) && whole(narrow ? 2 : 0, narrow ? 1 : -1);
      },
      5000))
      << panes();
  kvtest::SaveScreenshot("connected");

  boxes_.answer = IDOK;  // the disconnect question
  CSshClientApp::Get().OnCommand(kCmdDisconnect);
  EXPECT_TRUE(PumpUntil(
      [&] {
        return frame->GetStatusPaneText(0).StartsWith("Not connected") &&
               frame->GetStatusPaneText(1).empty() && sized_to_texts(-1) && whole(1, -1);
      },
      10000))
      << panes();
  kvtest::SaveScreenshot("disconnected");
  ExitClient();
}

// The terminal frame as the program makes it: with its menu bar and bars.
CMainFrame* MakeWiredTerminalFrame(const wxPoint& pos, const wxSize& size, bool default_size) {
  CMainFrame* frame = tarnwicktest::MakeTerminalFrame(pos, size, default_size);
  if (frame) ConnectFrameToApp(frame);
  return frame;
}

TEST_F(Tarnwick, ProfileButtonsComeBackAfterARestartUntilResetToolbars) {
  frame_factory_ = MakeWiredTerminalFrame;
  ASSERT_NO_FATAL_FAILURE(StartClient());
  CProfilesBar* bar = frame_->GetProfilesBar();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(DefaultProfilesBarButtons(), bar->buttons());
  bar->InsertButtonAt(2, ProfileButton("alpha", "alpha.ssh"));
  bar->InsertButtonAt(3, ProfileMenuButton("work", "work"));
  const std::vector<BarButton> placed = bar->buttons();
  frame_->ShowBar(frame_->GetMainToolBar(), false);
  // Exit stores the bars; the next run's frame shows them again.
  ExitClient();
  ASSERT_NO_FATAL_FAILURE(StartClientOn(std::to_string(sshd_->port()), kvtest::TestUser()));
  bar = frame_->GetProfilesBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(placed, bar->buttons());
  EXPECT_EQ(4u, bar->GetToolCount());
  EXPECT_FALSE(frame_->IsBarShown(frame_->GetMainToolBar()));
  EXPECT_TRUE(frame_->IsBarShown(bar));

  CSshClientApp::Get().OnCommand(kCmdResetToolbars);
  EXPECT_EQ(DefaultProfilesBarButtons(), bar->buttons());
  EXPECT_TRUE(frame_->IsBarShown(frame_->GetMainToolBar()));
  FrameBarState stored;
  EXPECT_FALSE(LoadFrameBarState(kFrameTerminal, &stored));
  ExitClient();
}

}  // namespace
