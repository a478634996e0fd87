// The import dialog in the running client: the earlier file-transfer
// client's address book written into its registry folder as that client
// left it, the modal dialog answered from a timer its own loop serves, and
// the Profiles menu read and chosen from as the user does.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/settings/userdirs.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/importprofiles_wx.h"
#include "client/shell/mainframe_wx.h"
#include "tests/client/settings/legacy_fixture.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_display.h"

namespace importtest {

// One address-book entry as the old client stored it.
struct BookEntry {
  std::string key;
  std::string host;
  std::string user;
  int port = 22;
  int security_type = 3;  // 3: SSH file transfer, else plain FTP
  int anonymous = 0;
  int auth_method = 0;  // non-zero: public key, then password
};

// The old client's address-book password of every entry: it must never
// reach a profile.
inline const char* BookPassword() { return "Ab-Secret-88"; }

// The entry's record (every value text, integers in decimal).
inline std::vector<kvtest::LegacyValue> RecordValues(const BookEntry& e) {
  const std::string key = "AddressBook\\" + e.key;
  auto text = [&](const char* name, const std::string& value) {
    return kvtest::LegacyText(key, name, value);
  };
  return {text("HostAddress", e.host),
          text("UserID", e.user),
          text("Password", BookPassword()),
          text("Note", "imported"),
          text("LoginAnonymous", std::to_string(e.anonymous)),
          text("Port", std::to_string(e.port)),
          text("SecurityType", std::to_string(e.security_type)),
          text("SSHAuthMethod", std::to_string(e.auth_method))};
}

// The Index line of a key ("#" for an entry that is there).
inline kvtest::LegacyValue IndexValue(const std::string& key, const std::string& mark = "#") {
  return kvtest::LegacyText("AddressBook\\Index", key, mark);
}

// Writes the entries with their Index lines in the given order and the
// entry count; false when the tree refused a value.
inline bool WriteBook(const kvtest::LegacyTree& tree, const std::vector<BookEntry>& entries) {
  std::vector<kvtest::LegacyValue> values = {
      kvtest::LegacyText("AddressBook\\Defaults", "_Entries", std::to_string(entries.size()))};
  for (const BookEntry& e : entries) {
    values.push_back(IndexValue(e.key));
    for (kvtest::LegacyValue& v : RecordValues(e)) values.push_back(std::move(v));
  }
  return tree.Write(values);
}

// Runs `steps` once on the import dialog as soon as it is on screen, from
// a timer the dialog's own modal loop serves.  A dialog the steps left
// open (a failed assertion among them) is cancelled.
class ImportDialogDriver {
 public:
  explicit ImportDialogDriver(std::function<void(CImportFtpProfilesDialog*)> steps)
      : steps_(std::move(steps)) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Poll(); });
    timer_.Start(25);
  }
  ~ImportDialogDriver() { timer_.Stop(); }

  bool ran() const { return ran_; }
  int end_code() const { return end_code_; }

 private:
  void Poll() {
    for (wxWindow* top : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<CImportFtpProfilesDialog*>(top);
      if (!dialog || !dialog->IsModal() || !dialog->IsShownOnScreen()) continue;
      timer_.Stop();
      ran_ = true;
      // Clicks aimed at its controls land once the window manager has
      // placed it.
      kvtest::WaitUntilPlaced(dialog);
      steps_(dialog);
      if (dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
      end_code_ = dialog->GetReturnCode();
      return;
    }
  }

  std::function<void(CImportFtpProfilesDialog*)> steps_;
  wxTimer timer_;
  bool ran_ = false;
  int end_code_ = 0;
};

// A click on the dialog's button with this id, as the button sends it.
inline void ClickButton(wxWindow* dialog, int id) {
  auto* button = wxDynamicCast(dialog->FindWindow(id), wxButton);
  ASSERT_NE(nullptr, button) << id;
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

// The frame's Profiles menu, none when it has none.
inline wxMenu* ProfilesMenuOf(CMainFrame* frame) {
  wxMenuBar* bar = frame->GetMenuBar();
  int at = bar ? bar->FindMenu("Profiles") : wxNOT_FOUND;
  return at == wxNOT_FOUND ? nullptr : bar->GetMenu(static_cast<size_t>(at));
}

// The labels of the Profiles menu's items (folders by their own label).
inline std::vector<std::string> ProfilesMenuLabels(CMainFrame* frame) {
  std::vector<std::string> labels;
  if (wxMenu* menu = ProfilesMenuOf(frame))
    for (const wxMenuItem* item : menu->GetMenuItems())
      if (!item->IsSeparator()) labels.push_back(item->GetItemLabelText().utf8_string());
  return labels;
}

// Chooses the profile item labelled `label` from the frame's Profiles
// menu, as a click on it does; false when the menu has no such item.
inline bool ChooseProfile(CMainFrame* frame, const std::string& label) {
  wxMenu* menu = ProfilesMenuOf(frame);
  if (!menu) return false;
  for (const wxMenuItem* item : menu->GetMenuItems()) {
    if (item->IsSeparator() || item->IsSubMenu() || item->GetItemLabelText().utf8_string() != label)
      continue;
    wxCommandEvent choose(wxEVT_MENU, item->GetId());
    choose.SetEventObject(menu);
    frame->GetEventHandler()->ProcessEvent(choose);
    return true;
  }
  return false;
}

// Removes the profile files of dir (the tests of one program share it).
inline void RemoveProfileFiles(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ssh") == 0) names.push_back(name);
  }
  closedir(d);
  for (const std::string& name : names) unlink((dir + "/" + name).c_str());
}

// The client on a display of the test's own with its program's menus, the
// old client's registry folder moved to an empty scratch tree, and no
// profiles in the user folder.
class ImportProfilesSuite
    : public kvtest::OnPrivateDisplay<tarnwicktest::TarnwickSuite, 1280, 1024> {
 protected:
  void SetUp() override { frame_factory_ = tarnwicktest::MakeWiredTerminalFrame; }
  void TearDown() override {
    tarnwicktest::TarnwickSuite::TearDown();
    CImportFtpProfilesDialog::SetFileChooser(nullptr);
    if (!FrameList().empty() || CSshClientApp::Get().connection().current()) ExitClient();
    tree_.reset();
  }

  // The user (with a key sshd accepts when sshd runs) and the client
  // started without a host: not connected, on the default profile.
  void StartUnconnected(bool with_key) {
    ASSERT_NO_FATAL_FAILURE(PrepareUser(with_key));
    base_ = GetUserDirectory(kUserDirBase);
    RemoveProfileFiles(base_);
    ASSERT_NO_FATAL_FAILURE(StartClientWithoutHost());
    frame_->Raise();
    ASSERT_TRUE(kvtest::PumpUntil([&] { return frame_->IsShownOnScreen(); }, 5000));
    tree_ = std::make_unique<kvtest::LegacyTree>();
  }

  std::unique_ptr<kvtest::LegacyTree> tree_;
  std::string base_;
};

}  // namespace importtest
