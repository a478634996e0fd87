// The folder toolbar in a frame on a display of its own: the buttons it
// builds from the settings, the combo it sizes to the room left, the focus
// it moves to its side on a real click, its combos and its Favorites menu.
#include "client/filetransfer/filetoolbar_wx.h"

#include <gtest/gtest.h>
#include <wx/aui/framemanager.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/textctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "client/filetransfer/ftframelink.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/commandids_wx.h"
#include "tests/client/filetransfer/frame_link_stub.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

// The frame as the toolbar sees it: it records where the focus was sent.
class FakeFrameLink : public kvtest::FrameLinkStub {
 public:
  std::vector<bool> focus_sides;  // FocusPane's local flag, per call

  // Notes the side and moves no real focus, so a test can compare the calls in order.
  void FocusPane(bool local) override { focus_sides.push_back(local); }
};

// Each test builds its bars on one shared frame with MakeBar. A test that loops over cases
// destroys each bar before it makes the next, and the frame takes any remaining bar with it in
// TearDown.
class FileToolBarGui : public kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 1280, 600> {
 protected:
  void SetUp() override {
    // Comes first because MakeBar writes the layout and button mode into these settings.
    InitDefaultSettings();
    frame_ = new wxFrame(nullptr, wxID_ANY, "Folder toolbar", wxPoint(0, 0), wxSize(1200, 200));
    link_.SetWindow(frame_);
    // The commands reach the toolbar's owner.
    frame_->Bind(wxEVT_MENU, [this](wxCommandEvent& e) { commands_.push_back(CommandFromWxId(e.GetId())); });
  }
  void TearDown() override {
    frame_->Destroy();
    // The condition is never true, so this runs events for the full 50 ms. Destroy on a frame only
    // schedules the deletion, which has to happen before the settings are freed.
    kvtest::PumpUntil([] { return false; }, 50);
    FreeGlobalSettings();
  }

  // Layout and width reach the bar through the settings and the side through SetLocalMode, so all
  // three are in place before ResetButtons builds the tools.
  CFileToolBar* MakeBar(bool local, int layout, bool wide) {
    GetSettings()->SetInt(setting::kFileTransferPaneLayout, layout);
    GetSettings()->SetBool(setting::kFileTransferButtonMode, wide);
    auto* bar = new CFileToolBar(frame_, &link_);
    bar->SetLocalMode(local);
    EXPECT_TRUE(bar->ResetButtons());
    // No sizer or pane manager lays the bar out here, so it gets the full client width and its own
    // best height by hand.
    bar->SetSize(0, 0, frame_->GetClientSize().x, bar->GetBestSize().y);
    if (!frame_->IsShown()) frame_->Show();
    // The clicks go to screen positions: the window manager must have put
    // the frame where it stays first.
    EXPECT_TRUE(kvtest::WaitUntilPlaced(frame_, 10000)) << "the frame was not placed";
    // Lets layout and painting settle, as tool rectangles are read and clicked right afterwards.
    kvtest::PumpUntil([] { return false; }, 150);
    return bar;
  }

  // The bar's tools as command ids, separators as 0 and Favorites as -1.
  static std::vector<int> Tools(CFileToolBar* bar) {
    std::vector<int> out;
    for (size_t i = 0; i < bar->GetToolCount(); ++i) {
      wxAuiToolBarItem* item = bar->FindToolByIndex(static_cast<int>(i));
      int id = item->GetId();
      // Kind is tested before id, since a separator has no command to translate.
      if (item->GetKind() == wxITEM_SEPARATOR) out.push_back(0);
      else if (id == CFileToolBar::kRemoteFavoritesToolId || id == CFileToolBar::kLocalFavoritesToolId) out.push_back(-1);
      else out.push_back(CommandFromWxId(id));
    }
    return out;
  }
  static std::vector<int> Expected(bool local, int layout, bool wide) {
    std::vector<int> out;
    // Writes the model's item list in the same code as Tools(), so the two vectors compare item by
    // item, order included.
    for (const FolderToolbarItem& item : FolderToolbarItems(local, layout, wide))
      out.push_back(item.kind == FolderToolbarItem::kSeparator ? 0
                    : item.kind == FolderToolbarItem::kFavorites ? -1 : item.command);
    return out;
  }
  static void ClickTool(CFileToolBar* bar, int wx_id) {
    wxRect r = bar->GetToolRect(wx_id);
    // Tool rectangles are in the bar's client coordinates while xdotool needs screen positions;
    // the click goes to the middle of the tool.
    wxPoint p = bar->ClientToScreen(r.GetPosition() + wxPoint(r.width / 2, r.height / 2));
    // The status tells only that the click was sent. Its events arrive later, so callers must pump
    // before they check anything.
    EXPECT_EQ(0, kvtest::RunCommand({"xdotool", "mousemove", std::to_string(p.x), std::to_string(p.y),
                                     "click", "1"}).status);
  }

  wxFrame* frame_ = nullptr;
  // Bars are given the address of this member, which outlives the frame destroyed in TearDown.
  FakeFrameLink link_;
  std::vector<int> commands_;
};

TEST_F(FileToolBarGui, BuildsTheGroupsOfItsModeLayoutAndFolderField) {
  const struct {
    bool local;
    int layout;
    bool wide;
    std::vector<int> combos;
    const char* shot;
  } cases[] = {
      {false, 3, false, {3023}, "remote-stacked"},
      {false, 1, false, {3165, 3023}, "remote-layout1"},
      {false, 2, true, {3023, 3165}, "remote-layout2-wide"},
      {true, 1, false, {3165}, "local"},
  };
  for (const auto& c : cases) {
    CFileToolBar* bar = MakeBar(c.local, c.layout, c.wide);
    EXPECT_EQ(Expected(c.local, c.layout, c.wide), Tools(bar)) << c.shot;
    for (int id : c.combos) {
      // Has to stop the test on failure, because the next line uses the pointer.
      ASSERT_NE(nullptr, bar->GetComboWindow(id)) << c.shot << " " << id;
      EXPECT_TRUE(bar->GetComboWindow(id)->IsShownOnScreen());
    }
    // Id 0 means the bar's main combo, the remote one on a remote bar even in layout 1, where 3165
    // comes first.
    EXPECT_EQ(c.local ? 3165 : 3023, bar->GetComboWindow(0)->GetId());
    // An id without a combo gives null. Remote bars may hold 3165 as well, so they are asked for
    // 4000.
    EXPECT_EQ(nullptr, bar->GetComboWindow(c.local ? 3023 : 4000));
    EXPECT_EQ("Up", bar->GetToolShortHelp(CommandToWxId(c.local ? 1394 : 3198)));
    bar->ResizeCombo(frame_->GetClientSize().x);
    kvtest::PumpUntil([] { return false; }, 150);
    kvtest::SaveScreenshot(c.shot);
    // A rebuild leaves one set of combos behind, not two.
    bar->ResetButtons();
    size_t combos = 0;
    for (wxWindow* child : bar->GetChildren())
      if (wxDynamicCast(child, wxComboBox)) ++combos;
    EXPECT_EQ(c.combos.size(), combos) << c.shot;
    // The next bar is placed at the same spot, so this one has to go first.
    bar->Destroy();
  }
}

TEST_F(FileToolBarGui, ResizeComboReachesTheRoomLeftNeverBelowThirty) {
  const struct {
    bool local;
    int layout;
    int available;
  } cases[] = {{false, 3, 1100}, {false, 2, 1100}, {false, 1, 1100}, {true, 3, 900}};
  for (const auto& c : cases) {
    CFileToolBar* bar = MakeBar(c.local, c.layout, false);
    bar->ResizeCombo(c.available);
    int stretched = StretchedComboId(c.local, c.layout);
    int x = bar->GetToolRect(stretched).x;
    // This is the right limit for the combo, so its width is the limit less its left edge: with x
    // at 300 and w at 1090 it would be 790.
    int w = FolderComboAvailableWidth(c.available, c.layout, c.local, bar->GetPosition().x);
    // Makes sure the expected width lies above the floor of 30, as otherwise the floor and not the
    // room would decide it.
    ASSERT_LT(x, w - 30) << "room for the combo";
    EXPECT_EQ(w - x, bar->combo_width());
    // Every combo of the bar takes that one width.
    for (const FolderToolbarItem& item : bar->items()) {
      if (item.kind == FolderToolbarItem::kCombo) {
        EXPECT_EQ(w - x, bar->GetComboWindow(item.command)->GetSize().x) << item.command;
      }
    }
    // Too little room: the floor.
    bar->ResizeCombo(120);
    EXPECT_EQ(30, bar->combo_width());
    EXPECT_EQ(30, bar->GetComboWindow(0)->GetSize().x);
    bar->Destroy();
  }
}

TEST_F(FileToolBarGui, AFloatingBarGivesItsComboTheBuildWidthAndKeepsItsHeight) {
  wxAuiManager manager(frame_);
  CFileToolBar* bar = MakeBar(false, 3, false);
  manager.AddPane(bar, wxAuiPaneInfo().Name("files").ToolbarPane().Float().FloatingPosition(50, 300));
  // The pane settings take effect only with Update; until then the bar is not floating.
  manager.Update();
  kvtest::PumpUntil([] { return false; }, 200);
  bar->ResizeCombo(200);  // room enough for no combo at all: no floor when floating
  kvtest::PumpUntil([] { return false; }, 200);
  wxComboBox* combo = bar->GetComboWindow();
  // The 200 passed above has no effect on a floating bar, whose combo has the 500 it was built
  // with.
  EXPECT_EQ(500, combo->GetSize().x);
  // The height stays the toolkit's: no 200-pixel-high field.
  EXPECT_EQ(combo->GetBestSize().y, combo->GetSize().y);
  kvtest::SaveScreenshot();
  // The order matters: the manager lets go of the bar before the bar is destroyed, and detaches
  // from the frame while the frame still exists.
  manager.DetachPane(bar);
  manager.UnInit();
  bar->Destroy();
}

TEST_F(FileToolBarGui, AClickMovesTheFocusToTheButtonsSideButTransfersDoNot) {
  // The last member lists the expected FocusPane calls, true for the local side; an empty list
  // means that the focus must not be moved at all.
  const struct {
    bool local;
    int layout;
    int command;
    std::vector<bool> focus;
  } cases[] = {
      {true, 3, 1394, {true}},    // Up on the local toolbar
      {true, 3, 34184, {}},       // Upload leaves the focus
      {true, 3, 34185, {}},       // Download too
      {false, 3, 3198, {false}},  // Up on the file bar
      {false, 3, 3201, {false}},
      {false, 1, 1394, {true}},   // the file bar's local group: the local side
      {false, 1, 3200, {false}},
  };
  for (const auto& c : cases) {
    CFileToolBar* bar = MakeBar(c.local, c.layout, false);
    // Cleared after the bar is built, so only what the click causes is counted.
    link_.focus_sides.clear();
    commands_.clear();
    ClickTool(bar, CommandToWxId(c.command));
    // The click travels through the display server, so the test waits for its command. The focus
    // call is expected to have been made by then.
    EXPECT_TRUE(kvtest::PumpUntil([this] { return !commands_.empty(); })) << c.command;
    EXPECT_EQ(std::vector<int>{c.command}, commands_) << "the command reaches the owner";
    EXPECT_EQ(c.focus, link_.focus_sides) << c.command;
    bar->Destroy();
  }
}

TEST_F(FileToolBarGui, CombosTextFocusAndFolderHistories) {
  CConfig* settings = GetSettings();
  // The two histories are separate settings: the shared folder history fills combo 3023 and the
  // local one fills 3165.
  for (const char* path : {"/home/u", "/srv"}) settings->ListAdd(setting::kFolderHistory, path);
  settings->ListAdd(setting::kFileTransferLocalHistory, "/tmp/local");
  CFileToolBar* bar = MakeBar(false, 2, false);

  bar->SetComboText("/home/u/a b");
  EXPECT_EQ("/home/u/a b", bar->GetComboText());
  EXPECT_EQ(11, bar->GetComboWindow()->GetInsertionPoint());  // caret after the text
  bar->SetComboText("/tmp", 3165);
  EXPECT_EQ("/tmp", bar->GetComboText(3165));
  // An unknown id reads as an empty text instead of failing.
  EXPECT_EQ("", bar->GetComboText(9999));

  // The frame is raised first because keyboard focus goes to a control in the active window, and
  // the change arrives through events, hence the waits.
  frame_->Raise();
  bar->FocusCombo(3165);
  EXPECT_TRUE(kvtest::PumpUntil([bar] { return bar->IsComboFocused(3165); }));
  // Id 0 is the remote combo here, so this shows that only one of the two reports the focus.
  EXPECT_FALSE(bar->IsComboFocused(0));
  bar->FocusCombo();
  EXPECT_TRUE(kvtest::PumpUntil([bar] { return bar->IsComboFocused(); }));

  bar->FillFolderHistory();
  bar->FillFolderHistory(3165);
  wxComboBox* remote = bar->GetComboWindow(3023);
  ASSERT_EQ(2u, remote->GetCount());
  EXPECT_EQ("/home/u", remote->GetString(0));
  EXPECT_EQ("/srv", remote->GetString(1));
  EXPECT_EQ("/home/u/a b", remote->GetValue());  // the text stays
  ASSERT_EQ(1u, bar->GetComboWindow(3165)->GetCount());
  EXPECT_EQ("/tmp/local", bar->GetComboWindow(3165)->GetString(0));

  // Cut and paste in the combo's edit field.
  remote->SetSelection(-1, -1);
  remote->SetValue("cut me");
  // Cut takes only the selected text, so everything is selected first.
  remote->SelectAll();
  bar->SendComboMessage(wxID_CUT);
  EXPECT_EQ("", bar->GetComboText());
  bar->SendComboMessage(wxID_PASTE);
  // Pasting goes through the clipboard, which may need some rounds of events before the text is
  // back.
  EXPECT_TRUE(kvtest::PumpUntil([bar] { return bar->GetComboText() == "cut me"; }));
}

TEST_F(FileToolBarGui, FavoritesShowTheirGroupsFixedItems) {
  CFileToolBar* bar = MakeBar(false, 1, false);
  std::vector<std::vector<std::string>> shown;
  // Stands in for the real popup, which would run its own event loop until somebody closed the
  // menu. Each menu is stored as lines of command id and label, with "-" for a separator.
  bar->SetMenuShower([&](wxWindow* owner, wxMenu* menu, const wxPoint&) {
    EXPECT_EQ(bar, owner);
    std::vector<std::string> items;
    for (wxMenuItem* item : menu->GetMenuItems())
      items.push_back(item->IsSeparator() ? "-" : std::to_string(CommandFromWxId(item->GetId())) + " " +
                                                      item->GetItemLabel().ToStdString());
    shown.push_back(items);
  });
  ClickTool(bar, CFileToolBar::kLocalFavoritesToolId);
  // The first menu must have been recorded before the second click, as the checks below rely on
  // local coming at index 0.
  EXPECT_TRUE(kvtest::PumpUntil([&] { return shown.size() == 1; }));
  ClickTool(bar, CFileToolBar::kRemoteFavoritesToolId);
  EXPECT_TRUE(kvtest::PumpUntil([&] { return shown.size() == 2; }));
  ASSERT_EQ(2u, shown.size());
  // The labels keep their '&' because GetItemLabel returns them with the mnemonic marks.
  EXPECT_EQ((std::vector<std::string>{"34192 &Add current folder to local favorites",
                                      "34193 A&rrange favorites...", "-"}),
            shown[0]);
  EXPECT_EQ((std::vector<std::string>{"34176 &Add current folder to favorites",
                                      "3024 A&rrange favorites...", "-"}),
            shown[1]);
  EXPECT_EQ("Favorites", bar->FindTool(CFileToolBar::kRemoteFavoritesToolId)->GetLabel());
  EXPECT_TRUE(commands_.empty()) << "Favorites sends no command of its own";
}

}  // namespace
