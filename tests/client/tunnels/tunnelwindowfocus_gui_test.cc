// The tunnel window beside a terminal window under the window manager:
// while the user types into the terminal, the tunnel list goes on
// refreshing (and building its rows again) without taking the keyboard
// from the terminal.  The keys are real X key events; the host is an
// in-process stream pair that the test reads.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <string>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/clientapp_wx.h"
#include "client/terminal/frameterminal_wx.h"
#include "client/terminal/terminalhost.h"
#include "client/terminal/termview_wx.h"
#include "client/tunnels/frametunnel_wx.h"
#include "client/tunnels/tunnellist_wx.h"
#include "tests/client/terminal/host_reader.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_home.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PumpUntil;

class TunnelWindowBesideTerminal : public kvtest::WxTestSuite {
 protected:
  void SetUp() override {
    home_.Enter();
    if (!GetSettings()) InitDefaultSettings();
    GetSettings()->SetInt(setting::kScrollBackBufferSize, 200);
    GetSettings()->SetString(setting::kSimpleKeyboardMapFile, "");
    GetSettings()->SetBool(setting::kForwardX11, false);
    CSshClientApp::Get().ResetForTesting();
    // A key that reached a window without a connection would ask for one:
    // the test would see the keys missing, not wait on a dialog.
    CSshClientApp::Get().connection().SetConnectDialogRunnerForTesting(
        [](std::string*, std::string*, long*, std::string*) { return false; });
    SetTunnelName("web");
    terminal_ = new CFrameTerminal;
    ASSERT_TRUE(terminal_->Create(nullptr, "terminal", wxPoint(20, 20), wxSize(640, 420), true));
    ConnectFrameToApp(terminal_);
    terminal_->Show();
    view_ = terminal_->GetView();
    ASSERT_TRUE(PumpUntil([&]() { return view_->GetEngine() != nullptr; }));
    terminal_->OnConnected(&host_);
    ASSERT_TRUE(PumpUntil([&]() { return view_->GetChannel() != 0; }));
    tunnel_ = dynamic_cast<CFrameTunnel*>(MakeTunnelFrame(wxPoint(400, 300), wxSize(700, 300), false));
    ASSERT_NE(nullptr, tunnel_);
    tunnel_->Show();
    kvtest::WaitUntilPlaced(tunnel_);
  }
  void TearDown() override {
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    for (wxWindow* frame : {static_cast<wxWindow*>(tunnel_), static_cast<wxWindow*>(terminal_)})
      if (frame) frame->Destroy();
    PumpUntil([]() {
      wxTheApp->ProcessIdle();
      return wxTopLevelWindows.empty();
    }, 1000);
  }

  // The profile's one local tunnel, under this name.
  static void SetTunnelName(const std::string& name) {
    GetSettings()->RemoveSetting(setting::kFirstLocalTunnel);
    GetSettings()->SetInt(setting::kNumberOfLocalTunnels, 0);
    ASSERT_EQ(1, GetSettings()->WriteTunnelSetting(true, "tcp", "8080", "web.lan", "80", "",
                                                   name.c_str()));
  }

  // The terminal window is the active one and its view has the keyboard,
  // as after a click into it.
  void TypeIntoTerminal() {
    terminal_->Raise();
    view_->SetFocus();
    wxPoint inside = view_->ClientToScreen(wxPoint(view_->GetSize().x / 2, view_->GetSize().y / 2));
    sim_.MouseMove(inside);
    sim_.MouseClick();
    ASSERT_TRUE(PumpUntil([&]() { return view_->HasFocus() && terminal_->IsActive(); }, 3000));
  }

  kvtest::PrivateHome home_;
  StreamPairTerminalHost host_;
  CFrameTerminal* terminal_ = nullptr;
  CFrameTunnel* tunnel_ = nullptr;
  CSshTermEmulView* view_ = nullptr;
  wxUIActionSimulator sim_;
};

TEST_F(TunnelWindowBesideTerminal, EveryKeyTypedWhileTheListRefreshesReachesTheTerminal) {
  ASSERT_NO_FATAL_FAILURE(TypeIntoTerminal());
  CTunnelList* list = tunnel_->GetList();
  // The tunnel's name changes all the time, so every refresh of the list
  // builds its rows again.
  int flips = 0;
  wxTimer renamer;
  renamer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { SetTunnelName(++flips % 2 ? "web" : "www"); });
  renamer.Start(60);
  const int rebuilds_before = list->rebuild_count();

  const std::string typed = "echo-the-keys-stay-here";
  for (char c : typed) {
    sim_.Char(c);
    PumpUntil([] { return false; }, 70);
  }
  std::string got;
  kvtest::ReadFromView(host_, &got, typed.size(), 3000);
  renamer.Stop();
  kvtest::SaveScreenshot("typing-beside-tunnels");

  EXPECT_GE(list->rebuild_count() - rebuilds_before, 3) << "the list was not rebuilt meanwhile";
  EXPECT_EQ(typed, got);
  EXPECT_TRUE(view_->HasFocus());
  EXPECT_TRUE(terminal_->IsActive());
}

}  // namespace
