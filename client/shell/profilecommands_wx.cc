// The profile commands that work on files: Save As, Open Profile and the
// desktop shortcuts.
#include <unistd.h>

#include <cstdio>

#include <wx/filedlg.h>

#include "client/res/resstrings.h"
#include "client/settings/userdirs.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/filedialogfilter.h"
#include "client/shell/mainframe_wx.h"
#include "client/shell/profilecommands.h"
#include "platform/pathutil.h"
#include "platform/userinfo.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/msgbox_compat.h"
#include "wxcommon/wxtext_wx.h"

namespace {

enum : unsigned int {
  kStrShortcutError = 3139,      // "Error %x creating the shortcut."
  kStrProfileFilter = 3232,      // "Profile Files (*.ssh)|*.ssh|..."
  kStrSaveAsFilter = 33254,      // "SSH2 Settings Files (*.ssh)|*.ssh|..."
  kStrQuickConnectName = 61248,  // "Quick Connect"
  kStrReplaceFile = 35790,       // "%s already exists. ... replace it?"
  kStrSaveAsTitle = 35791,
  kStrOpenProfileTitle = 35792,
};

wxString Text(unsigned int id) { return WxTextFromBytes(LoadResString(id)); }

wxString Wildcard(unsigned int filter) {
  return WxTextFromBytes(FileDialogWildcard(LoadResString(filter)));
}

// The shortcut message's "%x": the error code in hexadecimal.
std::string ShortcutErrorText(int error) {
  std::string text = LoadResString(kStrShortcutError);
  char hex[16];
  std::snprintf(hex, sizeof(hex), "%x", static_cast<unsigned int>(error));
  size_t at = text.find("%x");
  if (at != std::string::npos) text.replace(at, 2, hex);
  return text;
}

}  // namespace

void CSshClientApp::OnSaveSettingsAs() {
  std::string folder;
  SplitPath(profile_path_, &folder, nullptr);
  wxFileDialog dialog(GetActiveFrame(), Text(kStrSaveAsTitle), WxTextFromBytes(folder),
                      wxEmptyString, Wildcard(kStrSaveAsFilter), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK) return;
  std::string chosen = dialog.GetPath().utf8_string();
  std::string path = ProfilePathForSaveAs(chosen);
  // The dialog asked about the file it was given; a file the extension
  // change leads to is asked about here.
  if (path != chosen && access(path.c_str(), F_OK) == 0 &&
      ShowMessageBox(FormatResString(kStrReplaceFile, {path}), nullptr, MB_YESNO,
                     MB_ICONEXCLAMATION, 2) != IDYES)
    return;
  SaveProfileAs(path);
}

void CSshClientApp::SaveProfileAs(const std::string& path) {
  profile_path_ = path;
  OnSaveSettings();
  UpdateFrameTitles();
  // A new profile file: every window's Profiles menu lists it at once.
  BuildProfilesMenu();
}

void CSshClientApp::CreateProfileShortcut(const std::string& name) {
  ProfileShortcut shortcut;
  if (!PlanProfileShortcut(profile_path_, name, GetUserDirectory(kUserDirBase),
                           LoadResString(kStrQuickConnectName), &shortcut))
    return;
  std::string program = shortcut_program_.empty() ? platform::ExecutablePath() : shortcut_program_;
  int error = CreateDesktopShortcut(program, {shortcut.argument}, shortcut.name);
  if (error != 0) ShowMessageBox(ShortcutErrorText(error), nullptr, MB_OK, MB_ICONEXCLAMATION, 1);
}

int CreateDesktopShortcut(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& name) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return WriteDesktopEntry(DesktopFolder(), name, argv, nullptr);
}

void CMainFrame::OnOpenProfile() {
  wxFileDialog dialog(this, Text(kStrOpenProfileTitle),
                      WxTextFromBytes(GetUserDirectory(kUserDirBase)), wxEmptyString,
                      Wildcard(kStrProfileFilter), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return;
  CSshClientApp::Get().OpenProfile(dialog.GetPath().utf8_string());
}
