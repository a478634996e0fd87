// Profile buttons as a user meets them, in the client against the loopback
// sshd: the customisation dialog offers the user's profiles, puts them on
// the profiles bar (with Add and by dragging), a profile button opens its
// profile (logging in when not connected, starting a client of its own
// while connected), a folder button shows the folder's profiles, Quick
// Connect asks for a host or starts a client, and a terminal window that
// is not alone refuses to customise.
#include <gtest/gtest.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>

#include <string>
#include <vector>

#include "client/filetransfer/framefiletransfer_wx.h"
#include "client/settings/settingscatalogue.h"
#include "client/settings/userdirs.h"
#include "client/shell/buttonbar_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/customizedlg_wx.h"
#include "client/terminal/termview_wx.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/xdotool_drag.h"

namespace {

using kvtest::PumpUntil;

const std::vector<std::string> kProfileFiles = {"alpha.ssh", "work.beta.ssh", "work.gamma.ssh"};

using tarnwicktest::MakeWiredTerminalFrame;

std::string OwnProgram() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

std::vector<std::string> MenuTexts(const wxMenu& menu) {
  std::vector<std::string> texts;
  for (const wxMenuItem* item : menu.GetMenuItems())
    texts.push_back(item->IsSeparator() ? "-" : item->GetItemLabelText().utf8_string());
  return texts;
}

class ProfileButtons : public kvtest::OnPrivateDisplay<tarnwicktest::TarnwickSuite, 1280, 1024> {
 protected:
  void SetUp() override { frame_factory_ = MakeWiredTerminalFrame; }
  void TearDown() override {
    tarnwicktest::TarnwickSuite::TearDown();
    CSshClientApp::Get().SetClientStarterForTesting(nullptr);
    CSshClientApp::Get().connection().SetConnectDialogRunnerForTesting(nullptr);
    if (!FrameList().empty() || CSshClientApp::Get().connection().current()) ExitClient();
  }

  // sshd, the user with a key, three profiles that log in to it by
  // themselves, and the client started without a host: not connected, on
  // the default profile.
  void StartUnconnected() {
    sshd_ = std::make_unique<kvtest::TestSshd>();
    ASSERT_TRUE(sshd_->Start()) << sshd_->log();
    ASSERT_NO_FATAL_FAILURE(PrepareUser(true));
    base_ = home_->file("user");
    for (const std::string& name : kProfileFiles)
      ASSERT_TRUE(tarnwicktest::WriteKeyLoginProfile(base_ + "/" + name, sshd_->port(), true))
          << name;
    boxes_.answer = IDYES;
    CSshClientApp& app = CSshClientApp::Get();
    app.ResetForTesting();
    app.SetFrameFactory(kFrameTerminal, frame_factory_);
    app.connection().SetFactory([] { return std::make_unique<SshClientConnection>(); });
    app.SetKeyConversionPromptForTesting([] { return kConvertKeysLater; });
    app.SetClientStarterForTesting(
        [this](const std::vector<std::string>& argv) { started_clients_.push_back(argv); });
    char* argv[] = {const_cast<char*>("tarnwick"), nullptr};
    ASSERT_TRUE(app.InitInstance(1, argv));
    ASSERT_EQ(FrameList().size(), 1u);
    ASSERT_EQ(GetUserDirectory(kUserDirBase), base_);
    // Each test starts from the default bars, whatever an earlier one
    // stored.
    app.OnCommand(kCmdResetToolbars);
    ASSERT_NO_FATAL_FAILURE(TakeFrame());
  }

  void TakeFrame() {
    ASSERT_FALSE(FrameList().empty());
    frame_ = dynamic_cast<CFrameTerminal*>(FrameList().front());
    ASSERT_NE(frame_, nullptr);
    ASSERT_NE(frame_->GetProfilesBar(), nullptr);
    // Wide enough for every button the tests put on the bars, once the
    // terminal has fitted the window to its standard size: it does when
    // its engine is made, at the view's first paint (seconds after the
    // frame is shown, on a loaded machine).
    ASSERT_TRUE(PumpUntil([this] { return frame_->GetView()->GetEngine() != nullptr; }, 15000))
        << "the terminal never painted";
    ASSERT_TRUE(kvtest::WaitUntilPlaced(frame_)) << "the window was not placed";
    frame_->SetSize(wxRect(20, 20, 1000, 460));
    frame_->Raise();
    // Clicks and drags aim at the bars by their place on the screen.
    EXPECT_TRUE(kvtest::WaitUntilPlaced(frame_)) << "the window was not placed";
    EXPECT_EQ(1000, frame_->GetSize().x);
  }

  CDlgCustomize* OpenCustomize() {
    CSshClientApp::Get().OnCommand(kCmdCustomize);
    CDlgCustomize* dialog = CDlgCustomize::OfFrame(frame_);
    // Shown is not yet placed: the window manager may still move it, and a
    // drag from its lists would begin where it was.
    if (dialog) {
      EXPECT_TRUE(kvtest::WaitUntilPlaced(dialog)) << "the dialog was not placed";
    }
    return dialog;
  }

  // A real click (through the X server) on button `index` of the bar.
  static bool ClickButton(CButtonBar* bar, int index) {
    wxRect rect = bar->GetToolRect(bar->ToolIdAt(index));
    if (rect.IsEmpty()) return false;
    wxPoint at = bar->ClientToScreen(rect.GetPosition() + wxSize(rect.width / 2, rect.height / 2));
    return kvtest::RunWhilePumping({"xdotool", "mousemove", std::to_string(at.x),
                                    std::to_string(at.y), "sleep", "0.2", "click", "1", "sleep",
                                    "0.2"});
  }

  // The bar's profile button for a path.
  static int ButtonOfPath(CButtonBar* bar, const std::string& path) {
    const auto& buttons = bar->buttons();
    for (size_t i = 0; i < buttons.size(); ++i)
      if (buttons[i].kind == BarButtonKind::kProfile && buttons[i].path == path)
        return static_cast<int>(i);
    return -1;
  }

  // Puts the profile buttons on the profiles bar through the dialog.
  void AddProfileButtons() {
    CDlgCustomize* dialog = OpenCustomize();
    ASSERT_NE(dialog, nullptr);
    dialog->SelectCategory(IndexOfCategory(dialog, "Profiles"));
    dialog->SelectBar(1);
    for (int i = 0; i < dialog->command_list()->GetItemCount(); ++i) {
      dialog->SelectCommand(i);
      ASSERT_TRUE(dialog->AddSelectedCommand());
    }
    dialog->Close();
    PumpUntil([&] { return CDlgCustomize::OfFrame(frame_) == nullptr; }, 3000);
  }

  static int IndexOfCategory(CDlgCustomize* dialog, const std::string& name) {
    const auto& categories = dialog->categories();
    for (size_t i = 0; i < categories.size(); ++i)
      if (categories[i].name == name) return static_cast<int>(i);
    return -1;
  }

  std::string base_;
  std::vector<std::vector<std::string>> started_clients_;
};

TEST_F(ProfileButtons, TheProfilesCategoryPutsEachProfileOnTheBar) {
  ASSERT_NO_FATAL_FAILURE(StartUnconnected());
  CProfilesBar* bar = frame_->GetProfilesBar();
  ASSERT_EQ(DefaultProfilesBarButtons(), bar->buttons());

  CDlgCustomize* dialog = OpenCustomize();
  ASSERT_NE(dialog, nullptr);
  // One dialog per frame: Customize again raises it.
  EXPECT_EQ(dialog, OpenCustomize());
  int profiles = IndexOfCategory(dialog, "Profiles");
  ASSERT_EQ(static_cast<int>(dialog->categories().size()) - 1, profiles);
  std::vector<std::string> offered;
  for (const BarButton& b : dialog->categories()[profiles].buttons) offered.push_back(b.label);
  EXPECT_EQ((std::vector<std::string>{"work", "alpha", "work/beta", "work/gamma"}), offered);
  dialog->SelectCategory(profiles);
  ASSERT_EQ(4, dialog->command_list()->GetItemCount());
  EXPECT_EQ("work", dialog->command_list()->GetItemText(0));

  dialog->SelectBar(1);  // the profiles bar
  ASSERT_EQ(static_cast<CButtonBar*>(bar), dialog->SelectedBar());
  for (int i = 0; i < 4; ++i) {
    dialog->SelectCommand(i);
    ASSERT_TRUE(dialog->AddSelectedCommand()) << i;
  }
  const auto& buttons = bar->buttons();
  ASSERT_EQ(6u, buttons.size());
  EXPECT_EQ(BarButtonKind::kProfileMenu, buttons[2].kind);
  EXPECT_EQ("work", buttons[2].path);
  std::vector<std::string> paths;
  for (size_t i = 3; i < buttons.size(); ++i) {
    EXPECT_EQ(BarButtonKind::kProfile, buttons[i].kind) << i;
    paths.push_back(buttons[i].path);
  }
  EXPECT_EQ(kProfileFiles, paths);
  EXPECT_EQ(6u, dialog->bar_button_list()->GetCount());
  kvtest::SaveScreenshot("customize");

  // A click on the folder button opens the folder's profiles; on the
  // Profiles button the profile commands, a separator and the Profiles menu.
  std::vector<std::vector<std::string>> popups;
  bar->SetMenuShower(
      [&](wxWindow*, wxMenu* menu, const wxPoint&) { popups.push_back(MenuTexts(*menu)); });
  ASSERT_TRUE(ClickButton(bar, 2));
  ASSERT_TRUE(PumpUntil([&] { return popups.size() == 1; }, 3000));
  EXPECT_EQ((std::vector<std::string>{"beta", "gamma"}), popups[0]);
  ASSERT_TRUE(ClickButton(bar, 1));
  ASSERT_TRUE(PumpUntil([&] { return popups.size() == 2; }, 3000));
  EXPECT_EQ((std::vector<std::string>{"Edit Profiles...", "Add Profile...", "Open Profile...",
                                      "Import Profiles...", "-", "Quick Connect (Default profile)",
                                      "alpha", "work"}),
            popups[1]);
  std::unique_ptr<wxMenu> all(frame_->CreateProfilesPopup(buttons[1]));
  ASSERT_NE(all, nullptr);
  std::vector<std::string> texts = MenuTexts(*all);
  ASSERT_GE(texts.size(), 7u);
  EXPECT_EQ((std::vector<std::string>{"Edit Profiles...", "Add Profile...", "Open Profile...",
                                      "Import Profiles...", "-"}),
            std::vector<std::string>(texts.begin(), texts.begin() + 5));
  EXPECT_NE(std::find(texts.begin(), texts.end(), "alpha"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "work"), texts.end());
  all->UpdateUI();
  for (int command : {kCmdEditProfiles, kCmdAddProfile, kCmdOpenProfile, kCmdImportProfiles})
    EXPECT_TRUE(all->IsEnabled(CommandToWxId(command))) << command;
  // A folder that is gone has no popup.
  EXPECT_EQ(nullptr, frame_->CreateProfilesPopup(ProfileMenuButton("gone", "gone")));

  // Remove takes the selected button off.
  dialog->SelectBarButton(2);
  ASSERT_TRUE(dialog->RemoveSelectedButton());
  EXPECT_EQ(5u, bar->buttons().size());
  EXPECT_EQ(BarButtonKind::kProfile, bar->buttons()[2].kind);
  // Reset Toolbars behind the dialog: its list follows the bar.
  CSshClientApp::Get().OnCommand(kCmdResetToolbars);
  EXPECT_EQ(DefaultProfilesBarButtons(), frame_->GetProfilesBar()->buttons());
  EXPECT_TRUE(PumpUntil([&] { return dialog->bar_button_list()->GetCount() == 2; }, 3000))
      << dialog->bar_button_list()->GetCount();
  dialog->Close();
  EXPECT_TRUE(PumpUntil([&] { return CDlgCustomize::OfFrame(frame_) == nullptr; }, 3000));
}

TEST_F(ProfileButtons, DraggedCommandsLandOnTheBarAsTheDropRuleSays) {
  ASSERT_NO_FATAL_FAILURE(StartUnconnected());
  CProfilesBar* bar = frame_->GetProfilesBar();
  CDlgCustomize* dialog = OpenCustomize();
  ASSERT_NE(dialog, nullptr);
  // The bars stay in sight beside the dialog.
  ASSERT_FALSE(dialog->GetScreenRect().Intersects(bar->GetScreenRect()));
  ASSERT_FALSE(dialog->GetScreenRect().Intersects(frame_->GetMainToolBar()->GetScreenRect()));
  struct Case {
    const char* category;
    int command;
    BarButtonKind kind;
    const char* path;
  } cases[] = {
      {"Edit", 57634, BarButtonKind::kCommand, ""},  // Copy: a plain button
      // The Profiles menu's "Quick Connect (Default profile)" stays plain.
      {"Profiles Menu", 50999, BarButtonKind::kCommand, ""},
      // A nested menu item ("beta" in "work") opens its own profile.
      {"Profiles Menu", 50001, BarButtonKind::kProfile, "work.beta.ssh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    int category = IndexOfCategory(dialog, c.category);
    ASSERT_GE(category, 0);
    dialog->SelectCategory(category);
    const auto& offered = dialog->categories()[category].buttons;
    int item = -1;
    for (size_t i = 0; i < offered.size(); ++i)
      if (offered[i].command == c.command) item = static_cast<int>(i);
    ASSERT_GE(item, 0);
    dialog->command_list()->EnsureVisible(item);
    PumpUntil([] { return false; }, 100);
    wxRect from;
    ASSERT_TRUE(dialog->command_list()->GetItemRect(item, from));
    wxPoint start =
        dialog->command_list()->ClientToScreen(from.GetPosition() + wxSize(20, from.height / 2));
    // Onto the bar's last button: the dropped one goes in before it.
    int last = static_cast<int>(bar->buttons().size()) - 1;
    wxRect on = bar->GetToolRect(bar->ToolIdAt(last));
    ASSERT_FALSE(on.IsEmpty());
    wxPoint end = bar->ClientToScreen(wxPoint(on.x + on.width / 4, on.y + on.height / 2));
    BarButton last_button = bar->buttons()[last];
    size_t before = bar->buttons().size();
    kvtest::DragGesture drag{start.x, start.y, end.x, end.y};
    drag.begins_here = true;
    ASSERT_TRUE(kvtest::XdotoolDrag(drag));
    ASSERT_TRUE(PumpUntil([&] { return bar->buttons().size() == before + 1; }, 3000));
    const BarButton& dropped = bar->buttons()[last];
    EXPECT_EQ(c.kind, dropped.kind);
    EXPECT_EQ(c.path, dropped.path);
    if (c.kind == BarButtonKind::kCommand) {
      EXPECT_EQ(c.command, dropped.command);
    }
    EXPECT_EQ(last_button, bar->buttons().back());
    EXPECT_EQ(bar->buttons().size(), dialog->bar_button_list()->GetCount());
  }
  kvtest::SaveScreenshot("dropped");
  // Without the dialog the bar takes no drops.
  dialog->Close();
  ASSERT_TRUE(PumpUntil([&] { return CDlgCustomize::OfFrame(frame_) == nullptr; }, 3000));
  EXPECT_EQ(nullptr, bar->GetDropTarget());
}

TEST_F(ProfileButtons, AProfileButtonLogsInOrStartsAClientOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(StartUnconnected());
  ASSERT_NO_FATAL_FAILURE(AddProfileButtons());
  CSshClientApp& app = CSshClientApp::Get();
  CButtonBar* bar = frame_->GetProfilesBar();
  int beta = ButtonOfPath(bar, "work.beta.ssh");
  ASSERT_GE(beta, 0);

  // Not connected: the profile is loaded and logs in by itself.
  ASSERT_TRUE(ClickButton(bar, beta));
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  EXPECT_EQ(base_ + "/work.beta.ssh", app.profile_path());
  EXPECT_TRUE(started_clients_.empty());
  // The profile's layout made the window again; its bars came back.
  ASSERT_NO_FATAL_FAILURE(TakeFrame());
  CSshTermEmulView* view = frame_->GetView();
  ASSERT_TRUE(PumpUntil([&] { return view->GetChannel() != 0; }, 10000)) << sshd_->log();
  tarnwicktest::PasteInto(view, "echo kv$((6*7))\r");
  EXPECT_TRUE(PumpUntil([&] { return tarnwicktest::ScreenHolds(view, "kv42"); }, 10000))
      << tarnwicktest::ScreenOf(view);
  bar = frame_->GetProfilesBar();
  int alpha = ButtonOfPath(bar, "alpha.ssh");
  ASSERT_GE(alpha, 0) << "the profile buttons did not come back with the window";

  // Connected: "alpha" starts our own program with its path; the session
  // goes on.
  ClientConnection* connection = app.connection().current();
  ASSERT_TRUE(ClickButton(bar, alpha));
  ASSERT_TRUE(PumpUntil([&] { return !started_clients_.empty(); }, 3000));
  EXPECT_EQ((std::vector<std::vector<std::string>>{{OwnProgram(), base_ + "/alpha.ssh"}}),
            started_clients_);
  EXPECT_EQ(connection, app.connection().current());
  EXPECT_EQ(base_ + "/work.beta.ssh", app.profile_path());

  // Quick Connect while connected: a client of its own on the current
  // profile.
  app.OnCommand(kCmdQuickConnect);
  ASSERT_EQ(2u, started_clients_.size());
  EXPECT_EQ((std::vector<std::string>{OwnProgram(), base_ + "/work.beta.ssh"}),
            started_clients_[1]);
  EXPECT_EQ(connection, app.connection().current());

  // Renamed and deleted profiles: every frame's buttons follow.
  app.RenameProfileButtonsInFrames({"alpha.ssh", "work.gamma.ssh"}, {"omega.ssh", ""});
  EXPECT_EQ(-1, ButtonOfPath(bar, "alpha.ssh"));
  EXPECT_EQ(-1, ButtonOfPath(bar, "work.gamma.ssh"));
  int omega = ButtonOfPath(bar, "omega.ssh");
  ASSERT_GE(omega, 0);
  EXPECT_EQ("omega", bar->buttons()[omega].label);
  EXPECT_GE(ButtonOfPath(bar, "work.beta.ssh"), 0);
}

TEST_F(ProfileButtons, CustomizeIsRefusedWhileAnotherWindowOfTheKindIsOpen) {
  ASSERT_NO_FATAL_FAILURE(StartUnconnected());
  CSshClientApp& app = CSshClientApp::Get();
  app.SetFrameFactory(kFrameFileTransfer, MakeFileTransferFrame);
  // Frames are counted per kind: one file-transfer window beside the
  // terminal customises, a second one of either kind refuses.
  struct Case {
    const char* what;
    int new_frame;  // a command that opens one more window first (0: none)
    int kind;       // the kind of the window that customises
    const char* refusal;
  } cases[] = {
      {"one file-transfer window", kCmdNewFileTransfer, kFrameFileTransfer, nullptr},
      {"two file-transfer windows", kCmdNewFileTransfer, kFrameFileTransfer,
       "Close all other File Transfer Windows before customizing."},
      {"two terminal windows", kCmdNewTerminal, kFrameTerminal,
       "Close all other Terminal Windows before customizing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t frames = FrameList().size();
    app.OnCommand(c.new_frame);
    ASSERT_EQ(frames + 1, FrameList().size());
    CMainFrame* frame = FrameList().back();
    ASSERT_EQ(c.kind, frame->GetFrameKind());
    SetActiveFrame(frame);
    boxes_.shown.clear();
    app.OnCommand(kCmdCustomize);
    CDlgCustomize* dialog = CDlgCustomize::OfFrame(frame);
    if (!c.refusal) {
      EXPECT_TRUE(boxes_.shown.empty());
      ASSERT_NE(nullptr, dialog);
      dialog->Close();
      PumpUntil([&] { return CDlgCustomize::OfFrame(frame) == nullptr; }, 3000);
      continue;
    }
    EXPECT_EQ(nullptr, dialog);
    ASSERT_EQ(1u, boxes_.shown.size());
    EXPECT_EQ(c.refusal, boxes_.shown[0].request.text);
    EXPECT_EQ("Customizing Disabled", boxes_.shown[0].request.caption);
    EXPECT_EQ(static_cast<unsigned>(MB_ICONEXCLAMATION), boxes_.shown[0].request.style & 0xF0u);
  }
  for (CMainFrame* f : FrameList()) EXPECT_EQ(nullptr, CDlgCustomize::OfFrame(f));
}

TEST_F(ProfileButtons, QuickConnectAsksForAHostOrStartsAClientOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(StartUnconnected());
  CSshClientApp& app = CSshClientApp::Get();
  int dialogs = 0;
  app.connection().SetConnectDialogRunnerForTesting(
      [&](std::string*, std::string*, long*, std::string*) {
        ++dialogs;
        return false;
      });
  app.OnCommand(kCmdQuickConnect);
  EXPECT_TRUE(PumpUntil([&] { return dialogs > 0; }, 3000));
  PumpUntil([] { return false; }, 200);
  EXPECT_EQ(1, dialogs);
  EXPECT_EQ(nullptr, app.connection().current());
  EXPECT_TRUE(started_clients_.empty());
}

}  // namespace
