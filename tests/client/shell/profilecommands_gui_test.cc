// The profile commands of the frames as a user meets them in the client:
// the File menu with Save As, Quick Connect and the Profiles popup (Import
// enabled), Add Profile from the menu, Save As and Open Profile through
// the toolkit's real file dialog typed into with the X server's test input,
// and Quick Connect from the menu against the loopback sshd.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/dialog.h>
#include <wx/menu.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/settings/settingscatalogue.h"
#include "client/settings/userdirs.h"
#include "client/shell/addprofile.h"
#include "client/shell/addprofile_wx.h"
#include "client/shell/barbuttons.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/dib_wx.h"
#include "platform/atomicfile.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/fixtures/gtk_dialogs.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/text_file.h"
#include "tests/fixtures/xdotool_drag.h"

namespace {

using kvtest::PumpUntil;

std::string OwnProgram() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

struct MenuLine {
  int command;  // 0: a separator or a submenu
  std::string text;
  bool enabled;
};

std::vector<MenuLine> LinesOf(wxMenu* menu) {
  menu->UpdateUI();
  std::vector<MenuLine> lines;
  for (const wxMenuItem* item : menu->GetMenuItems()) {
    if (item->IsSeparator()) {
      lines.push_back({0, "-", false});
      continue;
    }
    int command = item->IsSubMenu() ? 0 : CommandFromWxId(item->GetId());
    lines.push_back({command, item->GetItemLabel().utf8_string(), item->IsEnabled()});
  }
  return lines;
}

bool operator==(const MenuLine& a, const MenuLine& b) {
  return a.command == b.command && a.text == b.text && a.enabled == b.enabled;
}
std::ostream& operator<<(std::ostream& out, const MenuLine& line) {
  return out << line.command << " \"" << line.text << "\" " << (line.enabled ? "on" : "off");
}

class ProfileCommandsGui
    : public kvtest::OnPrivateDisplay<tarnwicktest::TarnwickSuite, 1280, 1024> {
 protected:
  void SetUp() override { frame_factory_ = tarnwicktest::MakeWiredTerminalFrame; }
  void TearDown() override {
    tarnwicktest::TarnwickSuite::TearDown();
    CSshClientApp::Get().SetClientStarterForTesting(nullptr);
    CSshClientApp::Get().connection().SetConnectDialogRunnerForTesting(nullptr);
    if (!FrameList().empty() || CSshClientApp::Get().connection().current()) ExitClient();
    RemoveProfiles();
  }

  // The program keeps the user folder it found first for the life of the
  // process, so all cases here have the same one.  The profiles a case
  // left there (the default one, those it saved or wrote) go once the
  // client has exited, which may have saved one: the next case starts
  // without a profile, as the first did, and its Profiles menus list only
  // the profiles it writes itself.  Kept, the profile saved by one case
  // showed in the menus of the next.
  void RemoveProfiles() {
    if (base_.empty()) return;
    std::vector<std::string> profiles;
    ListDirectoryFiles(&profiles, base_, "*.ssh");
    for (const std::string& path : profiles) EXPECT_EQ(0, unlink(path.c_str())) << path;
  }

  // The client started without a host: not connected, on the default
  // profile; clients it would start are recorded.
  void StartUnconnected() {
    ASSERT_NO_FATAL_FAILURE(PrepareUser(false));
    boxes_.answer = IDYES;
    CSshClientApp& app = CSshClientApp::Get();
    app.ResetForTesting();
    app.SetFrameFactory(kFrameTerminal, frame_factory_);
    app.connection().SetFactory([] { return std::make_unique<SshClientConnection>(); });
    app.SetKeyConversionPromptForTesting([] { return kConvertKeysLater; });
    RecordStartedClients();
    char* argv[] = {const_cast<char*>("tarnwick"), nullptr};
    ASSERT_TRUE(app.InitInstance(1, argv));
    ASSERT_EQ(FrameList().size(), 1u);
    frame_ = dynamic_cast<CFrameTerminal*>(FrameList().front());
    ASSERT_NE(frame_, nullptr);
    base_ = GetUserDirectory(kUserDirBase);
    frame_->Raise();
    PumpUntil([&] { return frame_->IsShownOnScreen(); }, 3000);
  }

  void RecordStartedClients() {
    CSshClientApp::Get().SetClientStarterForTesting(
        [this](const std::vector<std::string>& argv) { started_clients_.push_back(argv); });
  }

  // Runs `open`, which shows a modal file dialog titled `title`, and
  // answers that dialog from the loop it runs: the toolkit's file chooser
  // takes `path` as the chosen file and is accepted, or is cancelled when
  // `path` is empty.  Typing into the chooser raced its own completion and
  // the window manager on a busy display; its own calls do not.  True when
  // the dialog came and was answered.
  bool DriveFileDialog(const std::string& title, const std::string& path,
                       const std::function<void()>& open) {
    struct Drive {
      std::string title, path;
      bool answered = false;
      bool chosen = false;
      int waits = 0;
    } drive{title, path};
    guint source = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
          auto* d = static_cast<Drive*>(data);
          GtkWidget* w = kvtest::MappedGtkWindowOfType("GtkFileChooserDialog");
          if (!w || d->title != gtk_window_get_title(GTK_WINDOW(w)))
            return ++d->waits < 1500 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;  // 30 s
          GtkFileChooser* chooser = GTK_FILE_CHOOSER(w);
          if (d->path.empty()) {
            gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
          } else {
            // The chooser takes the file once it has read its folder.
            if (!d->chosen) {
              gtk_file_chooser_set_filename(chooser, d->path.c_str());
              if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
                std::string name = d->path.substr(d->path.rfind('/') + 1);
                gtk_file_chooser_set_current_name(chooser, name.c_str());
              }
              d->chosen = true;
            }
            gchar* now = gtk_file_chooser_get_filename(chooser);
            bool taken = now && d->path == now;
            g_free(now);
            if (!taken && ++d->waits < 1500) return G_SOURCE_CONTINUE;
            if (!taken) {  // never took it: cancelled, so that the test ends
              gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
              return G_SOURCE_REMOVE;
            }
            gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
          }
          d->answered = true;
          return G_SOURCE_REMOVE;
        },
        &drive);
    open();
    if (!drive.answered && drive.waits < 1500) g_source_remove(source);
    return drive.answered;
  }

  // A command chosen from the frame's menus.
  void Choose(int command) {
    wxCommandEvent event(wxEVT_MENU, CommandToWxId(command));
    event.SetEventObject(frame_);
    frame_->ProcessWindowEvent(event);
  }

  std::string base_;
  std::vector<std::vector<std::string>> started_clients_;
};

TEST_F(ProfileCommandsGui, FileMenuCarriesTheProfileCommandsAndAddProfileOpensItsDialog) {
  ASSERT_NO_FATAL_FAILURE(StartUnconnected());
  wxMenuBar* bar = frame_->GetMenuBar();
  wxMenu* file = bar->GetMenu(static_cast<size_t>(bar->FindMenu("&File")));
  std::vector<MenuLine> lines = LinesOf(file);
  // The lines from Save Settings to the separator after the Profiles popup.
  size_t first = 0;
  while (first < lines.size() && lines[first].command != kCmdSaveSettings) ++first;
  ASSERT_LT(first + 6, lines.size());
  EXPECT_EQ((std::vector<MenuLine>{{kCmdSaveSettings, "&Save Settings", true},
                                   {kCmdSaveSettingsAs, "Save &As...", true},
                                   {kCmdSaveLayout, "Save La&yout", true},
                                   {0, "-", false},
                                   {kCmdQuickConnect, "&Quick Connect...", true},
                                   {0, "Pr&ofiles", true},
                                   {0, "-", false}}),
            std::vector<MenuLine>(lines.begin() + first, lines.begin() + first + 7));
  wxMenuItem* popup = file->FindItemByPosition(first + 5);
  ASSERT_TRUE(popup->IsSubMenu());
  EXPECT_EQ((std::vector<MenuLine>{{kCmdEditProfiles, "&Edit Profiles...", true},
                                   {kCmdAddProfile, "&Add Profile...", true},
                                   {kCmdImportProfiles, "&Import Profiles", true}}),
            LinesOf(popup->GetSubMenu()));
  EXPECT_TRUE(CSshClientApp::Get().IsCommandEnabled(kCmdImportProfiles));

  // The menus as the user opens them: File, then its Profiles popup, whose
  // Add Profile opens the Add Profile dialog beside the frame.
  // Each key goes once what it is for is there: Alt+F once the frame has
  // the keyboard (its terminal view has the focus), and each next key once
  // the menu it picks from is on the screen (the toolkit takes the keyboard
  // for a menu before it shows it).  After fixed pauses instead, Alt+F came
  // mostly before the frame had the focus, and on a loaded machine the
  // next key before the menu had opened.
  wxMenu* profiles = popup->GetSubMenu();
  auto is_open = [](wxMenu* menu) { return gtk_widget_get_mapped(menu->m_menu) != FALSE; };
  ASSERT_TRUE(PumpUntil([&] { return frame_->IsActive(); }, 10000)) << "the frame has no focus";
  ASSERT_TRUE(kvtest::RunWhilePumping({"xdotool", "key", "alt+f"}));
  ASSERT_TRUE(PumpUntil([&] { return is_open(file); }, 10000)) << "File did not open";
  kvtest::SaveScreenshot("file-menu");
  ASSERT_TRUE(kvtest::RunWhilePumping({"xdotool", "key", "o"}));
  ASSERT_TRUE(PumpUntil([&] { return is_open(profiles); }, 10000)) << "Profiles did not open";
  kvtest::SaveScreenshot("profiles-menu");
  ASSERT_TRUE(kvtest::RunWhilePumping({"xdotool", "key", "a"}));
  ASSERT_TRUE(PumpUntil([] { return IsAddProfileDlgOpen(); }, 5000));
  CDlgAddProfile* dialog = nullptr;
  for (wxWindow* child : frame_->GetChildren())
    if ((dialog = dynamic_cast<CDlgAddProfile*>(child)) != nullptr) break;
  ASSERT_NE(nullptr, dialog);
  EXPECT_TRUE(PumpUntil([&] { return dialog->IsShownOnScreen(); }, 3000));
  // A second request while it is open makes no second dialog.
  Choose(kCmdAddProfile);
  int dialogs = 0;
  for (wxWindow* child : frame_->GetChildren())
    if (dynamic_cast<CDlgAddProfile*>(child)) ++dialogs;
  EXPECT_EQ(1, dialogs);
  dialog->Close();
  EXPECT_TRUE(PumpUntil([] { return !IsAddProfileDlgOpen(); }, 3000));
}

TEST_F(ProfileCommandsGui, SaveAsWritesAProfileFileAndAsksBeforeReplacingAnother) {
  ASSERT_NO_FATAL_FAILURE(StartUnconnected());
  CSshClientApp& app = CSshClientApp::Get();
  CConfigStorage* store = GetGlobalSettings();
  std::string folder = home_->file("saved");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  std::string work = folder + "/work.ssh";
  struct Case {
    const char* what;
    std::string typed;  // empty: the dialog is cancelled
    const char* host;   // the host name in the settings when saving
    int answer;         // to our replace question
    bool asked;
    std::string path;       // the profile path afterwards
    const char* file_host;  // the host in work.ssh afterwards (none: no file)
  };
  const std::string start = app.GetProfilePath();
  const Case cases[] = {
      {"cancelled", "", "one.example", IDYES, false, start, nullptr},
      {"new file", folder + "/work.txt", "two.example", IDYES, false, work, "two.example"},
      {"existing, kept", folder + "/work.txt", "three.example", IDNO, true, work, "two.example"},
      {"existing, replaced", folder + "/work.txt", "four.example", IDYES, true, work,
       "four.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store->SetString(setting::kHostName, c.host);
    boxes_.shown.clear();
    boxes_.answer = c.answer;
    EXPECT_TRUE(DriveFileDialog("Save Settings As", c.typed,
                                [&] { app.OnCommand(kCmdSaveSettingsAs); }));
    ASSERT_EQ(c.asked ? 1u : 0u, boxes_.shown.size());
    if (c.asked) {
      EXPECT_EQ(work + " already exists.\nDo you want to replace it?",
                boxes_.shown[0].request.text);
      EXPECT_EQ(static_cast<unsigned>(MB_YESNO), boxes_.shown[0].request.style & MB_TYPEMASK);
    }
    EXPECT_EQ(c.path, app.GetProfilePath());
    EXPECT_NE(0, access((folder + "/work.txt").c_str(), F_OK));
    if (!c.file_host) {
      EXPECT_NE(0, access(work.c_str(), F_OK));
      continue;
    }
    EXPECT_NE(std::string::npos, kvtest::ReadTextFile(work).find(std::string("HostName=") + c.file_host))
        << kvtest::ReadTextFile(work);
  }
  // The titles name the new profile.
  EXPECT_NE(std::string::npos, frame_->GetTitle().utf8_string().find("work")) << frame_->GetTitle();
}

TEST_F(ProfileCommandsGui, AProfileSavedAsShowsInTheProfilesMenuOfEveryWindow) {
  ASSERT_NO_FATAL_FAILURE(StartUnconnected());
  CSshClientApp& app = CSshClientApp::Get();
  app.OnCommand(kCmdNewTerminal);
  ASSERT_TRUE(PumpUntil([] { return FrameList().size() == 2; }, 5000));
  // The labels of a window's Profiles menu in the menu bar.
  auto labels = [](CMainFrame* frame) {
    std::vector<std::string> texts;
    wxMenuBar* bar = frame->GetMenuBar();
    int at = bar ? bar->FindMenu("Profiles") : wxNOT_FOUND;
    if (at == wxNOT_FOUND) return texts;
    for (const MenuLine& line : LinesOf(bar->GetMenu(static_cast<size_t>(at))))
      texts.push_back(line.text);
    return texts;
  };
  auto lists_fresh = [&](CMainFrame* frame) {
    std::vector<std::string> texts = labels(frame);
    return std::find(texts.begin(), texts.end(), "fresh") != texts.end();
  };
  for (CMainFrame* frame : FrameList()) EXPECT_FALSE(lists_fresh(frame));

  // What Save As does once its file dialog gave the name (the dialog itself
  // is driven in the test above).
  app.SaveProfileAs(base_ + "/fresh.ssh");
  ASSERT_EQ(base_ + "/fresh.ssh", app.GetProfilePath());
  ASSERT_EQ(0, access((base_ + "/fresh.ssh").c_str(), F_OK));
  ASSERT_EQ(2u, FrameList().size());
  for (CMainFrame* frame : FrameList()) {
    SCOPED_TRACE(frame->GetTitle().utf8_string());
    EXPECT_TRUE(lists_fresh(frame)) << ::testing::PrintToString(labels(frame));
  }
}

TEST_F(ProfileCommandsGui, ProfilesAndFoldersInTheProfilesMenusCarryTheirImages) {
  ASSERT_NO_FATAL_FAILURE(StartUnconnected());
  CSshClientApp& app = CSshClientApp::Get();
  for (const char* name : {"a.b.ssh", "d.ssh"})
    kvtest::WriteTextFile(base_ + "/" + name, "[Connection]\nHostName=h\n");
  app.BuildProfilesMenu();
  // The images of bitmap 215: 0 a folder, 1 a profile.
  const std::vector<wxBitmap> strip = LoadImageStrip(215, 16, wxColour(192, 192, 192));
  ASSERT_EQ(3u, strip.size());
  auto same = [](const wxBitmap& a, const wxBitmap& b) {
    if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize()) return false;
    wxImage x = a.ConvertToImage(), y = b.ConvertToImage();
    return memcmp(x.GetData(), y.GetData(), static_cast<size_t>(x.GetWidth() * x.GetHeight() * 3)) == 0;
  };
  // Every item of a menu, nested ones after their submenu, as
  // "label:image" with the image's index in the strip (- for none).
  std::function<void(wxMenu*, std::vector<std::string>*)> describe =
      [&](wxMenu* menu, std::vector<std::string>* out) {
        for (wxMenuItem* item : menu->GetMenuItems()) {
          if (item->IsSeparator()) continue;
          std::string image = "-";
          for (size_t i = 0; i < strip.size(); ++i)
            if (same(item->GetBitmap(), strip[i])) image = std::to_string(i);
          out->push_back(item->GetItemLabelText().utf8_string() + ":" + image);
          if (item->IsSubMenu()) describe(item->GetSubMenu(), out);
        }
      };
  wxMenuBar* bar = frame_->GetMenuBar();
  const int at = bar->FindMenu("Profiles");
  ASSERT_NE(wxNOT_FOUND, at);
  std::vector<std::string> menu_bar;
  describe(bar->GetMenu(static_cast<size_t>(at)), &menu_bar);
  EXPECT_EQ((std::vector<std::string>{"Quick Connect (Default profile):1", "d:1", "a:0", "b:1"}),
            menu_bar);
  // The profiles bar's Profiles button: its commands have none.
  std::unique_ptr<wxMenu> popup(frame_->CreateProfilesPopup(ProfileMenuButton("Profiles", "")));
  ASSERT_NE(nullptr, popup);
  std::vector<std::string> bar_popup;
  describe(popup.get(), &bar_popup);
  EXPECT_EQ((std::vector<std::string>{"Edit Profiles...:-", "Add Profile...:-", "Open Profile...:-",
                                      "Import Profiles...:-", "Quick Connect (Default profile):1",
                                      "d:1", "a:0", "b:1"}),
            bar_popup);
  // The menu on the screen.
  ASSERT_TRUE(kvtest::RunWhilePumping({"xdotool", "key", "alt+p", "sleep", "0.6"}));
  PumpUntil([] { return false; }, 300);
  kvtest::SaveScreenshot("profiles-menu-images");
  ASSERT_TRUE(kvtest::RunWhilePumping({"xdotool", "key", "Escape", "sleep", "0.3"}));
}

TEST_F(ProfileCommandsGui, OpenProfileTypedIntoTheFileDialogIsLoaded) {
  ASSERT_NO_FATAL_FAILURE(StartUnconnected());
  CSshClientApp& app = CSshClientApp::Get();
  std::string folder = home_->file("elsewhere");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  std::string lab = folder + "/lab.ssh";
  CConfigStorage profile;
  RegisterDefaultSettings(&profile);
  profile.SetString(setting::kHostName, "lab.example");
  ASSERT_EQ(1, profile.WriteScope(lab, false));

  // Cancel leaves the profile as it was; a typed path opens that file.
  std::string start = app.GetProfilePath();
  EXPECT_TRUE(DriveFileDialog("Open Profile", "", [&] { frame_->OnOpenProfile(); }));
  EXPECT_EQ(start, app.GetProfilePath());
  EXPECT_TRUE(DriveFileDialog("Open Profile", lab, [&] { frame_->OnOpenProfile(); }));
  EXPECT_EQ(lab, app.GetProfilePath());
  EXPECT_EQ("lab.example", std::string(GetGlobalSettings()->GetCString(setting::kHostName)));
  EXPECT_TRUE(started_clients_.empty());
}

TEST_F(ProfileCommandsGui, QuickConnectFromTheMenuAsksOrStartsAClientOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(StartUnconnected());
  CSshClientApp& app = CSshClientApp::Get();
  // Not connected: the Connect dialog, and no client.
  int dialogs = 0;
  app.connection().SetConnectDialogRunnerForTesting(
      [&](std::string*, std::string*, long*, std::string*) {
        ++dialogs;
        return false;
      });
  Choose(kCmdQuickConnect);
  EXPECT_TRUE(PumpUntil([&] { return dialogs > 0; }, 3000));
  EXPECT_EQ(nullptr, app.connection().current());
  EXPECT_TRUE(started_clients_.empty());
  ExitClient();

  // Logged in to the loopback sshd: our program on the current profile,
  // as one argument, and the session goes on.
  ASSERT_NO_FATAL_FAILURE(StartClient());
  RecordStartedClients();
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  ClientConnection* connection = app.connection().current();
  ASSERT_NE(nullptr, connection);
  std::string profile = app.GetProfilePath();
  ASSERT_FALSE(profile.empty());
  Choose(kCmdQuickConnect);
  EXPECT_EQ((std::vector<std::vector<std::string>>{{OwnProgram(), profile}}), started_clients_);
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(connection, app.connection().current());
  EXPECT_TRUE(app.connection().sessions_open());
}

}  // namespace
