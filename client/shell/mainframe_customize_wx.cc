// The frame base's profile buttons: the customisation dialog with its
// "Profiles" category, the profile menu buttons' popups and renamed
// profiles.
#include <wx/menu.h>

#include "client/shell/barbuttons.h"
#include "client/shell/buttonbar_wx.h"
#include "client/shell/mainframe_wx.h"

void CMainFrame::OnCustomizeToolbars() {}

void CMainFrame::RenameProfileButtons(const std::vector<std::string>& old_names,
                                      const std::vector<std::string>& new_names) {
  (void)old_names, (void)new_names;
}

wxMenu* CMainFrame::CreateProfilesPopup(const BarButton& button) {
  (void)button;
  return nullptr;
}
