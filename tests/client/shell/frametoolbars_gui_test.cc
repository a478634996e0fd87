// The frames' toolbars and icon status bar under X: a reset restores the
// default buttons exactly, icon panes open their settings pages and menus,
// and the other panes do nothing.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/utils.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/shell/clientapp_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/frametoolbars_wx.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

class FrameBars : public kvtest::WxTestSuite {
 protected:
  void SetUp() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, "bars", wxPoint(0, 0), wxSize(900, 300));
    previous_hook_ = SetStatusPaneSettingsHook([this](int page) { pages_.push_back(page); });
    frame_->Bind(wxEVT_MENU, [this](wxCommandEvent& e) { commands_.push_back(e.GetId()); });
  }
  void TearDown() override {
    SetStatusPaneSettingsHook(previous_hook_);
    frame_->Destroy();
    wxTheApp->ProcessIdle();
  }

  // A terminal frame's status bar of eight panes, shown; with the widths of
  // the panes' own texts or with fixed ones.
  CIconStatusBar* MakeStatusBar(bool fixed_widths = true) {
    CIconStatusBar* bar = CreateIconStatusBar(frame_, 0, 8, wxSTB_DEFAULT_STYLE, wxID_ANY);
    const int widths[8] = {-1, 190, 50, 40, 40, 40, 50, 70};
    if (fixed_widths) bar->SetStatusWidths(8, widths);
    frame_->SetStatusBar(bar);
    frame_->Show();
    frame_->SendSizeEvent();
    // The window manager places a new frame a moment after it is shown
    // (seconds, on a loaded machine); the tests turn pane rectangles into
    // screen points and back, so they wait until the bar is on the screen
    // and has kept its place.
    EXPECT_TRUE(kvtest::WaitUntilPlaced(bar));
    return bar;
  }
  // The screen point at the middle of the pane, once the bar's place on
  // the screen and its own idea of it agree (the window manager may still
  // move a frame it has just mapped, on a loaded machine).
  static wxPoint PaneCentre(CIconStatusBar* bar, int pane) {
    wxPoint centre;
    EXPECT_TRUE(kvtest::PumpUntil(
        [&] {
          wxRect rect;
          if (!bar->GetFieldRect(pane, rect)) return false;
          centre = bar->ClientToScreen(rect.GetPosition() + wxSize(rect.width / 2, rect.height / 2));
          return bar->PaneAt(centre) == pane;
        },
        5000))
        << "pane " << pane << " is not at " << centre.x << "," << centre.y;
    return centre;
  }

  wxFrame* frame_ = nullptr;
  std::vector<int> pages_;
  std::vector<int> commands_;
  SettingsPageHook previous_hook_;
};

TEST_F(FrameBars, ResetRestoresExactlyTheTerminalDefaults) {
  auto* bar = new CFrameTerminalToolBar(frame_);
  // The user changes the bar: removes buttons and adds one of his own.
  bar->RemoveButtonAt(bar->ButtonIndexOfTool(CommandToWxId(33007)));
  bar->RemoveButtonAt(0);
  BarButton mine;
  mine.command = 4242;
  mine.image = 9;
  bar->InsertButtonAt(-1, mine);
  ASSERT_NE(nullptr, bar->FindTool(4242));
  ASSERT_EQ(nullptr, bar->FindTool(CommandToWxId(33007)));
  ASSERT_TRUE(bar->ResetToolbar());

  int tools = 0, separators = 0;
  std::vector<int> ids;
  for (size_t i = 0; i < bar->GetToolCount(); ++i) {
    const wxAuiToolBarItem* tool = bar->FindToolByIndex(static_cast<int>(i));
    if (tool->GetKind() == wxITEM_SEPARATOR) {
      ++separators;
    } else {
      ++tools;
      ids.push_back(CommandFromWxId(tool->GetId()));
    }
  }
  EXPECT_EQ(15, tools);
  EXPECT_EQ(7, separators);
  EXPECT_EQ((std::vector<int>{57603, 57607, 34009, 33007, 33009, 57634, 57637, 33042, 57636,
                              57648, 33057, 33329, 33053, 33095, 57669}),
            ids);
  EXPECT_EQ(nullptr, bar->FindTool(4242));
  EXPECT_EQ(1, bar->ImageIndexOf(33007));
  EXPECT_EQ(26, bar->ImageIndexOf(33329));
  EXPECT_EQ(-1, bar->ImageIndexOf(33070));  // a tunnel command
  // The buttons carry the menu bar's ids of their commands.
  EXPECT_NE(nullptr, bar->FindTool(CommandToWxId(57603)));
}

TEST_F(FrameBars, TunnelAndFileTransferBarsTakeTheirOwnDefaults) {
  auto* tunnel = new CFrameTunnelToolBar(frame_);
  auto* transfer = new CFrameFileTransferToolBar(frame_);
  EXPECT_EQ(20u, tunnel->GetToolCount());
  EXPECT_EQ(32u, transfer->GetToolCount());
  EXPECT_EQ(24, tunnel->ImageIndexOf(33330));
  EXPECT_EQ(41, transfer->ImageIndexOf(34182));
  EXPECT_NE(nullptr, tunnel->FindTool(CommandToWxId(33331)));
}

TEST_F(FrameBars, StripImagesHaveTheStripSize) {
  for (int index : {0, 1, 9, 18, 45}) {
    wxBitmap image = ToolbarStripImage(index);
    ASSERT_TRUE(image.IsOk()) << index;
    EXPECT_EQ(wxSize(16, 15), image.GetSize()) << index;
  }
}

TEST_F(FrameBars, DoubleClickOpensTheSettingsPageOfIconPanesOnly) {
  CIconStatusBar* bar = MakeStatusBar();
  EXPECT_EQ(3, bar->GetKindPane(3));
  EXPECT_EQ(5, bar->GetKindPane(4));
  EXPECT_EQ(4, bar->GetKindPane(5));
  EXPECT_EQ(0, bar->GetKindPane(9));

  EXPECT_FALSE(bar->DoubleClickAt(PaneCentre(bar, 0)));  // the message pane
  EXPECT_FALSE(bar->DoubleClickAt(PaneCentre(bar, 1)));  // connection information
  EXPECT_TRUE(pages_.empty());
  EXPECT_TRUE(commands_.empty());

  EXPECT_TRUE(bar->DoubleClickAt(PaneCentre(bar, 4)));
  EXPECT_TRUE(bar->DoubleClickAt(PaneCentre(bar, 3)));
  EXPECT_TRUE(bar->DoubleClickAt(PaneCentre(bar, 5)));
  EXPECT_EQ((std::vector<int>{61339, 33114, 3157}), pages_);
  ASSERT_EQ(3u, commands_.size());
  for (int id : commands_) EXPECT_EQ(33053, CommandFromWxId(id));

  // Until the application sets the hook the panes stay quiet.
  SetStatusPaneSettingsHook(nullptr);
  EXPECT_FALSE(bar->DoubleClickAt(PaneCentre(bar, 5)));
  EXPECT_EQ(3u, pages_.size());
}

TEST_F(FrameBars, RightClickShowsProviderAndAgentMenusOnly) {
  CIconStatusBar* bar = MakeStatusBar();
  struct Shown {
    wxWindow* owner;
    std::vector<int> commands;
  };
  std::vector<Shown> shown;
  bar->SetMenuShower([&shown](wxWindow* owner, wxMenu* menu, const wxPoint&) {
    Shown s{owner, {}};
    for (wxMenuItem* item : menu->GetMenuItems()) {
      if (!item->IsSeparator()) {
        EXPECT_LT(item->GetId(), 32767);  // wx menus take no more
      }
      s.commands.push_back(item->IsSeparator() ? 0 : CommandFromWxId(item->GetId()));
    }
    shown.push_back(s);
  });
  EXPECT_FALSE(bar->RightClickAt(PaneCentre(bar, 3)));  // firewall
  EXPECT_FALSE(bar->RightClickAt(PaneCentre(bar, 0)));
  EXPECT_TRUE(shown.empty());

  EXPECT_TRUE(bar->RightClickAt(PaneCentre(bar, 4)));
  EXPECT_TRUE(bar->RightClickAt(PaneCentre(bar, 5)));
  ASSERT_EQ(2u, shown.size());
  EXPECT_EQ(frame_, shown[0].owner);
  EXPECT_EQ((std::vector<int>{34096, 34097, 0, 34094, 34095}), shown[0].commands);
  EXPECT_EQ((std::vector<int>{34223, 34224}), shown[1].commands);
}

// Every picture a default bar shows: an icon on a transparent ground (not
// a painted square), and no two commands' pictures alike.
TEST_F(FrameBars, StripImagesAreIconsOnATransparentGround) {
  std::set<int> indices;
  for (int kind : {kFrameTerminal, kFrameFileTransfer, kFrameTunnel})
    for (const ToolbarButtonSpec& b : DefaultToolbarButtons(kind))
      if (b.command != 0) indices.insert(b.image);
  std::map<std::string, int> seen;
  for (int index : indices) {
    SCOPED_TRACE(index);
    wxImage image = ToolbarStripImage(index).ConvertToImage();
    ASSERT_TRUE(image.IsOk());
    ASSERT_EQ(wxSize(16, 15), image.GetSize());
    ASSERT_TRUE(image.HasAlpha());
    int clear = 0, ink = 0;
    for (int y = 0; y < 15; ++y) {
      for (int x = 0; x < 16; ++x) {
        unsigned char alpha = image.GetAlpha(x, y);
        clear += alpha == 0;
        ink += alpha > 128;
      }
    }
    EXPECT_GE(clear, 10);
    EXPECT_GE(ink, 12);
    std::string pixels(reinterpret_cast<const char*>(image.GetData()), 16 * 15 * 3);
    pixels.append(reinterpret_cast<const char*>(image.GetAlpha()), 16 * 15);
    auto [at, fresh] = seen.emplace(pixels, index);
    EXPECT_TRUE(fresh) << "looks like image " << at->second;
  }
}

TEST_F(FrameBars, ButtonsShowTheirTooltipAndTheirPromptInTheStatusBar) {
  frame_->CreateStatusBar(2);
  auto* bar = new CFrameTerminalToolBar(frame_);
  frame_->Show();
  frame_->SendSizeEvent();
  ASSERT_TRUE(kvtest::WaitUntilPlaced(frame_));
  for (size_t i = 0; i < bar->GetToolCount(); ++i) {
    const wxAuiToolBarItem* tool = bar->FindToolByIndex(static_cast<int>(i));
    if (tool->GetKind() == wxITEM_SEPARATOR) continue;
    int command = CommandFromWxId(tool->GetId());
    SCOPED_TRACE(command);
    EXPECT_EQ(tool->GetShortHelp().utf8_string(), CommandTooltip(command));
    EXPECT_EQ(tool->GetLongHelp().utf8_string(), CommandPrompt(command));
    // The pointer over the button: its prompt in the message pane.
    bar->OnMouseEnter(tool->GetId());
    EXPECT_EQ(frame_->GetStatusBar()->GetStatusText(0).utf8_string(), CommandPrompt(command));
  }
  bar->OnMouseEnter(-1);
  kvtest::SaveScreenshot("toolbar");
}

// The terminal's status bar at 800 pixels: the texts the panes show before
// and after connecting are read whole, and a longer text widens its pane;
// once connected, the stretching message pane gives way to the others.
TEST_F(FrameBars, StatusPanesShowTheirTextsWholeAt800Pixels) {
  frame_->SetSize(800, 300);
  CIconStatusBar* bar = MakeStatusBar(false);
  struct Text {
    int pane;
    const char* text;
  };
  // In each step the message pane too is read whole, until it gives way.
  const bool message_whole[] = {true, false, false};
  const std::vector<std::vector<Text>> steps = {
      {{0, "Not connected - Press Enter/Space to connect"}, {2, " 80x24"}, {6, "1, 24"}},
      {{0, "Requesting New Channel - Please wait..."},
       {1, "SSH2 - aes128-cbc - hmac-sha1 - none"},
       {2, " 132x50"},
       {6, "132, 50"},
       {7, "00:00:00"}},
      {{1, "SSH2 - aes256-ctr - hmac-sha2-512 - zlib@openssh.com"}},
  };
  for (size_t step = 0; step < steps.size(); ++step) {
    SCOPED_TRACE(step);
    for (const Text& t : steps[step]) bar->SetPaneText(t.pane, t.text);
    bar->Refresh();
    bar->Update();
    kvtest::PumpUntil([] { return false; }, 100);
    for (int pane = message_whole[step] ? 0 : 1; pane < bar->GetFieldsCount(); ++pane) {
      wxRect rect;
      ASSERT_TRUE(bar->GetFieldRect(pane, rect));
      EXPECT_GT(rect.width, 0) << pane;
      EXPECT_FALSE(bar->GetField(pane).IsEllipsized())
          << pane << " \"" << bar->GetStatusText(pane) << "\" in " << rect.width << " extent "
          << bar->GetTextExtent(bar->GetStatusText(pane)).x;
    }
    if (step == 1) kvtest::SaveScreenshot("status-bar-800");
  }
}

}  // namespace
