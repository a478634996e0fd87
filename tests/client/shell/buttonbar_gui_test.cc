// The frames' bars under X: the main toolbar and the profiles bar docked
// at the top of the frame's pane manager, shown and hidden from the View
// menu and the bars' own menu, what their buttons do when clicked, and
// the bar state stored per frame kind and cleared by Reset Toolbars.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <wx/app.h>
#include <wx/aui/framemanager.h>
#include <wx/menu.h>
#include <wx/textctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "client/res/commandids.h"
#include "client/shell/barstate.h"
#include "client/shell/buttonbar_wx.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/frametoolbars_wx.h"
#include "client/shell/mainframe_wx.h"
#include "client/shell/windowlayout.h"
#include "qsh32/util/sshprofile.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

// The kind is a constructor argument so that one class can play each frame kind; it decides which
// default buttons and which stored section the frame uses.
class TestFrame : public CMainFrame {
 public:
  explicit TestFrame(int kind) : kind_(kind) {}
  int GetFrameKind() const override { return kind_; }

 private:
  int kind_;
};

// What a popup shower was given: the items' commands, texts and checks.
struct ShownMenu {
  std::vector<int> commands;
  std::vector<std::string> texts;
  std::vector<bool> checked;
};

// Copies the menu into plain values, so a test can compare them after the popup call has returned.
// A separator is recorded as command 0, and an item that cannot be checked as false.
ShownMenu Record(wxMenu* menu) {
  ShownMenu shown;
  for (wxMenuItem* item : menu->GetMenuItems()) {
    shown.commands.push_back(item->IsSeparator() ? 0 : CommandFromWxId(item->GetId()));
    shown.texts.push_back(item->GetItemLabelText().utf8_string());
    shown.checked.push_back(item->IsCheckable() && item->IsChecked());
  }
  return shown;
}

class BarsGui : public kvtest::WxTestSuite {
 protected:
  // The environment has to name the temporary home before the profile store opens, and the user
  // folder is made by hand because SSHUSERDIR points at it. The home lives as long as the suite
  // and is deleted after the store is closed.
  static void SetUpTestSuite() {
    kvtest::WxTestSuite::SetUpTestSuite();
    home_ = new kvtest::TempDir;
    setenv("HOME", home_->path().c_str(), 1);
    setenv("SSHUSERDIR", home_->file("user").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_->file("config").c_str(), 1);
    ASSERT_EQ(0, mkdir(home_->file("user").c_str(), 0700));
    ASSERT_TRUE(ProfileInitialize(1, PROFILE_HKEY_CURRENT_USER,
                                  "Software\\Kelvarin\\Kelvarin SSH Client\\", 1));
  }
  static void TearDownTestSuite() {
    ProfileUninitialize();
    delete home_;
    home_ = nullptr;
    kvtest::WxTestSuite::TearDownTestSuite();
  }

  // The tests share one profile store, so a bar state left by one would become the starting state
  // of the next one's frames.
  void SetUp() override { DeleteFrameBarStates(); }
  void TearDown() override {
    // The picture has to be taken while the frames still exist.
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    for (CMainFrame* f : frames_) f->Destroy();
    frames_.clear();
    // Destroy on a top-level window just queues the deletion; the idle pass carries it out. The
    // stored states are cleared after that, so nothing of this test reaches the next.
    wxTheApp->ProcessIdle();
    DeleteFrameBarStates();
  }

  // A frame of the kind as the application makes it: its menu bar, the
  // bars and a view, shown.  Commands reaching the frame are recorded.
  TestFrame* MakeFrame(int kind) {
    auto* frame = new TestFrame(kind);
    EXPECT_TRUE(frame->Create("bars", wxPoint(40, 40), wxSize(800, 360), 6));
    auto* view =
        new wxTextCtrl(frame, wxID_ANY, "view", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
    ConnectFrameToApp(frame);
    // Skip passes the command on, so recording it does not keep it from the application. The
    // handler holds the fixture's address, which is why TearDown must destroy the frames before
    // the fixture goes.
    frame->Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
      commands_.push_back(CommandFromWxId(e.GetId()));
      e.Skip();
    });
    frame->Show();
    frames_.push_back(frame);
    // Laid out: on a busy machine the panes take their sizes some turns
    // after the frame shows.
    EXPECT_TRUE(kvtest::PumpUntil([&] {
      // Yield lets waiting layout and paint events run between two looks at the condition. The bar
      // pointer is tested first because it may still be null.
      wxTheApp->Yield();
      CButtonBar* bar = frame->GetMainToolBar();
      return bar && bar->IsShownOnScreen() && view->GetSize().y > 0;
    }));
    return frame;
  }

  // The event is handled before this returns, so a test can check the effect on the next line. No
  // menu item is needed for the command.
  static void Command(CMainFrame* frame, int command) {
    wxCommandEvent event(wxEVT_MENU, CommandToWxId(command));
    event.SetEventObject(frame);
    frame->ProcessWindowEvent(event);
  }
  // Asks the frame's update handler for the check mark, as a menu would before it opens. An event
  // that no handler touches reads as unchecked, so a false result alone does not prove that the
  // command is handled.
  static bool Checked(CMainFrame* frame, int command) {
    wxUpdateUIEvent event(CommandToWxId(command));
    event.SetEventObject(frame);
    frame->ProcessWindowEvent(event);
    return event.GetChecked();
  }

  static kvtest::TempDir* home_;
  std::vector<CMainFrame*> frames_;
  // Collects from all frames of a test, including commands sent during set-up; a test that counts
  // clears it first.
  std::vector<int> commands_;
};

kvtest::TempDir* BarsGui::home_ = nullptr;

TEST_F(BarsGui, AFreshProfilesBarHoldsQuickConnectAndProfiles) {
  TestFrame* frame = MakeFrame(kFrameTerminal);
  CProfilesBar* bar = frame->GetProfilesBar();
  ASSERT_NE(nullptr, bar);
  EXPECT_EQ("Profiles", bar->GetLabel());
  ASSERT_EQ(2u, bar->buttons().size());
  EXPECT_EQ(kCmdQuickConnect, bar->buttons()[0].command);
  EXPECT_EQ(BarButtonKind::kProfileMenu, bar->buttons()[1].kind);
  ASSERT_EQ(2u, bar->GetToolCount());
  EXPECT_EQ("Quick Connect", bar->FindToolByIndex(0)->GetLabel());
  // A command button carries its command's own wx id, so the usual menu handler receives the
  // click. The Profiles button has no such command and goes by the id the bar gives to its
  // position.
  EXPECT_EQ(CommandToWxId(kCmdQuickConnect), bar->FindToolByIndex(0)->GetId());
  EXPECT_EQ("Profiles", bar->FindToolByIndex(1)->GetLabel());
  EXPECT_EQ(bar->ToolIdAt(1), bar->FindToolByIndex(1)->GetId());
  // Both show whole: the bar is as wide as its two buttons.
  ASSERT_TRUE(kvtest::PumpUntil([&] {
    wxTheApp->Yield();
    return bar->IsShownOnScreen() && bar->GetToolRect(bar->ToolIdAt(1)).width > 0;
  }));
  for (int i = 0; i < 2; ++i) {
    wxRect tool = bar->GetToolRect(bar->FindToolByIndex(i)->GetId());
    EXPECT_GT(tool.width, 16) << i;
    // A tool whose right edge lies past the client width would be cut off or moved into an
    // overflow menu.
    EXPECT_LE(tool.GetRight(), bar->GetClientSize().x) << i;
  }
}

TEST_F(BarsGui, TheToolbarAndTheProfilesBarDockAtTheTopAboveTheView) {
  TestFrame* frame = MakeFrame(kFrameTerminal);
  wxAuiManager* manager = frame->GetBarManager();
  ASSERT_NE(nullptr, manager);
  wxAuiPaneInfo& toolbar = manager->GetPane(frame->GetMainToolBar());
  wxAuiPaneInfo& profiles = manager->GetPane(frame->GetProfilesBar());
  ASSERT_TRUE(toolbar.IsOk() && profiles.IsOk());
  EXPECT_TRUE(toolbar.IsToolbar() && profiles.IsToolbar());
  EXPECT_EQ(wxAUI_DOCK_TOP, toolbar.dock_direction);
  EXPECT_EQ(wxAUI_DOCK_TOP, profiles.dock_direction);
  // Rows of a top dock count downwards from the frame's edge, so the smaller row is the upper bar.
  // The pixel positions below confirm that the layout followed the rows.
  EXPECT_LT(toolbar.dock_row, profiles.dock_row);
  EXPECT_EQ(kFrameTerminal, dynamic_cast<CFrameToolBar*>(frame->GetMainToolBar())->frame_kind());
  // The view fills what is left, below the bars.
  wxWindow* view = nullptr;
  for (wxWindow* child : frame->GetChildren())
    if (dynamic_cast<wxTextCtrl*>(child)) view = child;
  ASSERT_NE(nullptr, view);
  wxAuiPaneInfo& centre = manager->GetPane(view);
  ASSERT_TRUE(centre.IsOk());
  EXPECT_EQ(wxAUI_DOCK_CENTER, centre.dock_direction);
  int toolbar_y = frame->GetMainToolBar()->GetPosition().y;
  int profiles_y = frame->GetProfilesBar()->GetPosition().y;
  EXPECT_LT(toolbar_y, profiles_y);
  EXPECT_LE(profiles_y + frame->GetProfilesBar()->GetSize().y, view->GetPosition().y);
  EXPECT_GT(view->GetSize().y, 100);
  kvtest::SaveScreenshot("both-bars");

  // The bars are installed once: another toolbar is not left in the frame.
  CButtonBar* toolbar_window = frame->GetMainToolBar();
  // The second call must keep the first toolbar and get rid of the one passed in. Counting the
  // frame's wxAuiToolBar children shows it: a leftover would make three.
  frame->InstallBars(new CFrameTerminalToolBar(frame));
  EXPECT_EQ(toolbar_window, frame->GetMainToolBar());
  int bars = 0;
  for (wxWindow* child : frame->GetChildren()) bars += dynamic_cast<wxAuiToolBar*>(child) ? 1 : 0;
  EXPECT_EQ(2, bars);
}

TEST_F(BarsGui, TheViewMenuAndTheBarsMenuShowAndHideEachBar) {
  TestFrame* frame = MakeFrame(kFrameTerminal);
  struct Case {
    int command;
    wxWindow* bar;
  };
  // The terminal's View menu has its own Toolbar command; the other frames
  // use 3170.
  for (const Case& c : {Case{kCmdViewToolbar, frame->GetMainToolBar()},
                        Case{kCmdViewToolbarAlt, frame->GetMainToolBar()},
                        Case{kCmdViewProfilesBar, frame->GetProfilesBar()}}) {
    SCOPED_TRACE(c.command);
    // Each case hides its bar and shows it again, so the next one starts from a visible bar. That
    // matters because the first two commands act on the same toolbar.
    ASSERT_TRUE(frame->IsBarShown(c.bar));
    EXPECT_TRUE(Checked(frame, c.command));
    Command(frame, c.command);
    EXPECT_FALSE(frame->IsBarShown(c.bar));
    EXPECT_FALSE(c.bar->IsShown());
    EXPECT_FALSE(Checked(frame, c.command));
    Command(frame, c.command);
    EXPECT_TRUE(frame->IsBarShown(c.bar));
    EXPECT_TRUE(c.bar->IsShown());
    EXPECT_TRUE(Checked(frame, c.command));
  }

  // A right-click beside the buttons: the bars with their state, then
  // Customize.
  CProfilesBar* bar = frame->GetProfilesBar();
  std::vector<ShownMenu> shown;
  // The replacement records the menu instead of popping it up, since a real popup would wait for a
  // user and hold the test.
  bar->SetMenuShower([&](wxWindow* owner, wxMenu* menu, const wxPoint&) {
    EXPECT_EQ(bar, owner);
    shown.push_back(Record(menu));
  });
  Command(frame, kCmdViewToolbarAlt);  // the toolbar hidden
  // Both halves of the click are sent, and exactly one menu may come of them; a bar that reacted
  // to press and release alike would record two.
  for (wxEventType type : {wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP}) {
    wxMouseEvent right(type);
    right.SetPosition(wxPoint(bar->GetClientSize().x - 2, bar->GetClientSize().y / 2));
    right.SetEventObject(bar);
    bar->ProcessWindowEvent(right);
  }
  ASSERT_EQ(1u, shown.size());
  // The 0 is the separator before Customize. Toolbar is unchecked because it was hidden just
  // above, while the profiles bar is still shown.
  EXPECT_EQ((std::vector<int>{kCmdViewToolbarAlt, kCmdViewProfilesBar, 0, kCmdCustomize}),
            shown[0].commands);
  EXPECT_EQ((std::vector<std::string>{"Toolbar", "Profiles", "", "Customize..."}), shown[0].texts);
  EXPECT_EQ((std::vector<bool>{false, true, false, false}), shown[0].checked);
  // Its items reach the frame: Toolbar shows the toolbar again.
  Command(frame, kCmdViewToolbarAlt);
  EXPECT_TRUE(frame->IsBarShown(frame->GetMainToolBar()));
}

TEST_F(BarsGui, AProfileButtonOpensItsProfileAndOtherButtonsSendTheirCommands) {
  TestFrame* frame = MakeFrame(kFrameTerminal);
  CProfilesBar* bar = frame->GetProfilesBar();
  std::vector<std::string> opened;
  // The opener takes the place of really opening a profile, so the click leaves nothing but the
  // path to compare.
  bar->SetProfileOpener([&](const std::string& path) { opened.push_back(path); });
  std::vector<BarButton> popups;
  std::vector<ShownMenu> shown;
  bar->SetPopupMaker([&](const BarButton& button) {
    popups.push_back(button);
    auto* menu = new wxMenu;
    menu->Append(CommandToWxId(kCmdAddProfile), "Add");
    return menu;
  });
  bar->SetMenuShower(
      [&](wxWindow*, wxMenu* menu, const wxPoint&) { shown.push_back(Record(menu)); });
  BarButton copy;
  copy.command = kCmdEditCopy;
  copy.image = 3;
  // The positions used below follow from this list: 0 and 1 are the defaults, 2 the profile, 3 the
  // folder menu and 4 the Copy command.
  bar->SetButtons({bar->buttons()[0], bar->buttons()[1],
                   ProfileButton("work/server1", "work.server1.ssh"),
                   ProfileMenuButton("work", "work"), copy});
  ASSERT_EQ(5u, bar->GetToolCount());
  // Enabling is decided by update events, which normally wait for idle time; this sends them now.
  // Quick Connect at 0 is left out of the check.
  frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
  for (int i = 1; i < 5; ++i) EXPECT_TRUE(bar->GetToolEnabled(bar->ToolIdAt(i))) << i;

  // Commands recorded since the frame was made would spoil the checks for an empty list.
  commands_.clear();
  bar->OnLeftClick(bar->ToolIdAt(2), false);
  EXPECT_EQ((std::vector<std::string>{"work.server1.ssh"}), opened);
  EXPECT_TRUE(commands_.empty()) << "a profile button sends no command";
  EXPECT_TRUE(popups.empty());

  bar->OnLeftClick(bar->ToolIdAt(3), false);
  ASSERT_EQ(1u, popups.size());
  EXPECT_EQ("work", popups[0].path);
  ASSERT_EQ(1u, shown.size());
  EXPECT_EQ((std::vector<int>{kCmdAddProfile}), shown[0].commands);
  EXPECT_TRUE(commands_.empty());

  bar->OnLeftClick(bar->ToolIdAt(4), false);
  EXPECT_EQ((std::vector<int>{kCmdEditCopy}), commands_);
  // Still the one from position 2: neither the folder menu nor Copy went through the profile
  // opener.
  EXPECT_EQ(1u, opened.size());
}

TEST_F(BarsGui, ADropInsertsWhereThePointerIsAndRemoveTakesTheButtonOff) {
  TestFrame* frame = MakeFrame(kFrameTerminal);
  CButtonBar* bar = frame->GetMainToolBar();
  const std::vector<BarButton> defaults = bar->buttons();
  ASSERT_GT(defaults.size(), 3u);
  // The bar lays its tools out once the frame's panes have their sizes;
  // on a busy machine that comes after the frame is shown.
  ASSERT_TRUE(kvtest::PumpUntil([&] { return !bar->GetToolRect(bar->ToolIdAt(2)).IsEmpty(); }));
  // The first half of a button goes before it, the second after it.
  wxRect second = bar->GetToolRect(bar->ToolIdAt(2));
  // The result is a gap between buttons, not a button. Two pixels inside the left edge of button 2
  // give 2, two pixels inside its right edge give 3, and a point far right of the bar gives the
  // number of buttons.
  EXPECT_EQ(2, bar->ButtonIndexAt(wxPoint(second.x + 2, second.y + second.height / 2)));
  EXPECT_EQ(3, bar->ButtonIndexAt(wxPoint(second.GetRight() - 2, second.y + second.height / 2)));
  EXPECT_EQ(static_cast<int>(defaults.size()), bar->ButtonIndexAt(wxPoint(5000, second.y)));

  BarButton find;
  find.command = 57636;
  find.image = 23;
  int at = bar->ButtonIndexAt(wxPoint(second.x + 2, second.y + second.height / 2));
  // Button 3 is selected and the new one goes in at 2, so the selected button moves to 4 and the
  // stored index has to move with it.
  bar->set_selected_button(3);
  bar->InsertButtonAt(at, find);
  ASSERT_EQ(defaults.size() + 1, bar->buttons().size());
  EXPECT_EQ(find, bar->buttons()[2]) << "a plain command stays plain";
  EXPECT_EQ(4, bar->selected_button()) << "the selection keeps its button";
  EXPECT_EQ(CommandToWxId(57636), bar->FindToolByIndex(2)->GetId());
  EXPECT_EQ(defaults.size() + 1, bar->GetToolCount());
  bar->InsertButtonAt(999, find);
  EXPECT_EQ(find, bar->buttons().back()) << "past the end: appended";

  // The appended button goes first and the one at 2 second, so the indexes stay right in between.
  // Index 99 lies outside the list and must change nothing, which leaves the defaults.
  bar->RemoveButtonAt(static_cast<int>(bar->buttons().size()) - 1);
  bar->RemoveButtonAt(2);
  bar->RemoveButtonAt(99);
  EXPECT_EQ(defaults, bar->buttons());
  EXPECT_EQ(defaults.size(), bar->GetToolCount());
}

TEST_F(BarsGui, SavedBarsComeBackInTheNextFrameOfTheKindUntilResetToolbars) {
  TestFrame* first = MakeFrame(kFrameTerminal);
  std::vector<BarButton> profiles = first->GetProfilesBar()->buttons();
  profiles.push_back(ProfileButton("alpha", "alpha.ssh"));
  profiles.push_back(ProfileMenuButton("work", "work"));
  first->GetProfilesBar()->SetButtons(profiles);
  // Buttons, visibility and the main toolbar are each moved away from their defaults, so that a
  // frame which ignored the record could not pass.
  first->GetMainToolBar()->RemoveButtonAt(0);
  std::vector<BarButton> toolbar = first->GetMainToolBar()->buttons();
  first->ShowBar(first->GetProfilesBar(), false);
  first->SaveBarState();
  FrameBarState stored;
  ASSERT_TRUE(LoadFrameBarState(kFrameTerminal, &stored));
  EXPECT_FALSE(stored.layout.empty());
  EXPECT_FALSE(LoadFrameBarState(kFrameFileTransfer, &stored));

  // The first frame stays open. The new one takes its bars from the stored record while it is
  // being created.
  TestFrame* second = MakeFrame(kFrameTerminal);
  EXPECT_EQ(profiles, second->GetProfilesBar()->buttons());
  EXPECT_EQ(toolbar, second->GetMainToolBar()->buttons());
  EXPECT_FALSE(second->IsBarShown(second->GetProfilesBar()));
  EXPECT_TRUE(second->IsBarShown(second->GetMainToolBar()));
  // Two default buttons and the two added ones.
  EXPECT_EQ(4u, second->GetProfilesBar()->GetToolCount());

  // Another kind keeps its defaults.
  TestFrame* transfer = MakeFrame(kFrameFileTransfer);
  EXPECT_EQ(DefaultProfilesBarButtons(), transfer->GetProfilesBar()->buttons());
  EXPECT_EQ(DefaultFrameBarButtons(kFrameFileTransfer), transfer->GetMainToolBar()->buttons());
  // Changed but not saved: the reset below must leave this open frame as it is, although it
  // deletes the stored sections of all three kinds.
  transfer->GetProfilesBar()->SetButtons(profiles);

  // Reset Toolbars: no stored section, and the frames of the active
  // frame's kind back to their defaults.
  SetActiveFrame(second);
  CSshClientApp::Get().OnCommand(kCmdResetToolbars);
  for (int kind : {kFrameTerminal, kFrameFileTransfer, kFrameTunnel}) {
    size_t length = 0;
    EXPECT_FALSE(ProfileGetString(FrameStateSection(kind).c_str(), "Bars", nullptr, 0, &length))
        << kind;
  }
  for (TestFrame* f : {first, second}) {
    EXPECT_EQ(DefaultProfilesBarButtons(), f->GetProfilesBar()->buttons());
    EXPECT_EQ(2u, f->GetProfilesBar()->GetToolCount());
    EXPECT_EQ(DefaultFrameBarButtons(kFrameTerminal), f->GetMainToolBar()->buttons());
    EXPECT_TRUE(f->IsBarShown(f->GetProfilesBar()));
    EXPECT_TRUE(f->IsBarShown(f->GetMainToolBar()));
    wxAuiPaneInfo& pane = f->GetBarManager()->GetPane(f->GetProfilesBar());
    // The reset has to undo the layout too, not just the button lists: the bar that was hidden is
    // docked at the top again.
    EXPECT_TRUE(pane.IsDocked());
    EXPECT_EQ(wxAUI_DOCK_TOP, pane.dock_direction);
  }
  EXPECT_EQ(profiles, transfer->GetProfilesBar()->buttons()) << "another kind is left alone";
}

TEST_F(BarsGui, ARecordThatDoesNotDecodeGivesTheDefaults) {
  // Stored before the frame is made, because creation is when the record is read. It ends after a
  // kind of 9, which does not exist, and must be refused as a whole; not even the toolbar's name
  // or visibility is taken from it.
  ASSERT_TRUE(ProfileSetString(FrameStateSection(kFrameTunnel).c_str(), "Bars",
                               "kvbars1;1;7:Toolbar1;1;9;"));
  TestFrame* frame = MakeFrame(kFrameTunnel);
  EXPECT_EQ(DefaultFrameBarButtons(kFrameTunnel), frame->GetMainToolBar()->buttons());
  EXPECT_EQ(DefaultProfilesBarButtons(), frame->GetProfilesBar()->buttons());
  EXPECT_TRUE(frame->IsBarShown(frame->GetProfilesBar()));
}

}  // namespace
