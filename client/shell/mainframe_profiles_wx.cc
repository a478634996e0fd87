// Edit Profiles and Import Profiles: the frame's side of the Profiles
// dialog and of the import dialog.
#include <wx/dialog.h>

#include "client/shell/clientapp_wx.h"
#include "client/shell/importprofiles_wx.h"
#include "client/shell/mainframe_wx.h"
#include "client/shell/profilesdialog.h"
#include "wxcommon/messagebox.h"

namespace {

ProfilesDialogFactory& Factory() {
  static ProfilesDialogFactory factory;
  return factory;
}

wxDialog* g_open_dialog = nullptr;

}  // namespace

void SetProfilesDialogFactory(ProfilesDialogFactory factory) { Factory() = std::move(factory); }
const ProfilesDialogFactory& GetProfilesDialogFactory() { return Factory(); }
wxDialog* OpenProfilesDialog() { return g_open_dialog; }

void CMainFrame::OnEditProfiles() {
  if (g_open_dialog) {
    g_open_dialog->Raise();
    return;
  }
  if (!Factory()) return;
  CSshClientApp& app = CSshClientApp::Get();
  // The dialog loads profiles into the one settings store: unsaved changes
  // are offered for saving first, and Cancel leaves the dialog closed.
  if (app.settings_modified() && app.ConfirmSaveSettings() == IDCANCEL) return;
  ProfilesDialogOutcome outcome;
  wxDialog* dialog = Factory()(&outcome);
  if (!dialog) return;
  g_open_dialog = dialog;
  dialog->ShowModal();
  g_open_dialog = nullptr;
  dialog->Destroy();
  if (outcome.end_code != wxID_OK) return;
  app.BuildProfilesMenu();
  app.RenameProfileButtonsInFrames(outcome.old_names, outcome.new_names);
  if (!outcome.connect_path.empty()) app.OpenProfile(outcome.connect_path);
}

void CMainFrame::OnImportProfiles() {
  // The dialog rebuilds the Profiles menu itself when it wrote profiles.
  CImportFtpProfilesDialog dialog;
  dialog.ShowModal();
}
