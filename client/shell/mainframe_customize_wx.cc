// The frame base's profile buttons: the customisation dialog with its
// "Profiles" category, the profile menu buttons' popups and renamed
// profiles.
#include <wx/menu.h>

#include <algorithm>

#include "client/res/commandids.h"
#include "client/res/resstrings.h"
#include "client/shell/barbuttons.h"
#include "client/shell/barcustomize.h"
#include "client/shell/buttonbar_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/customizedlg_wx.h"
#include "client/shell/mainframe_wx.h"
#include "client/shell/profilesmenu_wx.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

namespace {

// The commands of a menu and its submenus, in menu order.
void CollectMenuCommands(const wxMenu& menu, MenuCommands* out) {
  // A submenu adds its commands at the place where it stands and gets no entry of its own, so
  // nested menus of any depth end up as one flat list.
  for (const wxMenuItem* item : menu.GetMenuItems()) {
    if (item->IsSeparator()) continue;
    if (item->IsSubMenu()) {
      CollectMenuCommands(*item->GetSubMenu(), out);
      continue;
    }
    // The frame's command number is stored, not the toolkit's id. The label keeps its mnemonic and
    // accelerator text, since GetItemLabel does not strip them.
    out->items.push_back({CommandFromWxId(item->GetId()), item->GetItemLabel().utf8_string()});
  }
}

std::vector<std::string> ProfileFiles(const ProfilesMenuModel& model) {
  std::vector<std::string> files;
  for (int i = 0; i < model.GetProfileCount(); ++i) files.push_back(model.GetProfileName(i));
  return files;
}

// Button paths separate folders with dots, while the lookup in the menu tree is given slashes:
// "Work.Servers" becomes "Work/Servers".
std::string FolderOfButton(const BarButton& button) {
  std::string folder = button.path;
  std::replace(folder.begin(), folder.end(), '.', '/');
  return folder;
}

}  // namespace

// The count includes the asking frame itself, so one frame of the kind passes and two are refused
// with a message. True means the caller must not go on.
bool CustomizeRefusedWhileOthers(int frame_kind, unsigned int text_id) {
  if (GetFrameCount(frame_kind) <= 1) return false;
  ShowMessageBoxById(text_id, 61242, MB_OK, MB_ICONEXCLAMATION, 1);
  return true;
}

void CMainFrame::OnCustomizeToolbars() {
  // Each frame has at most one such dialog. It is modeless, so a second request can arrive while
  // it is open and just brings it forward.
  if (CDlgCustomize* open = CDlgCustomize::OfFrame(this)) {
    open->Raise();
    return;
  }
  std::vector<MenuCommands> menus;
  if (wxMenuBar* bar = GetMenuBar()) {
    for (size_t i = 0; i < bar->GetMenuCount(); ++i) {
      MenuCommands menu;
      menu.title = bar->GetMenuLabel(i).utf8_string();
      CollectMenuCommands(*bar->GetMenu(i), &menu);
      menus.push_back(std::move(menu));
    }
  }
  ProfilesMenuModel profiles;
  profiles.Build();
  auto* dialog = new CDlgCustomize(this, BuildCustomizeCategories(menus, ProfileFiles(profiles)));
  dialog->Show();
}

void CMainFrame::RenameProfileButtons(const std::vector<std::string>& old_names,
                                      const std::vector<std::string>& new_names) {
  ProfilesMenuModel profiles;
  profiles.Build();
  // A folder button's popup is made from the Profiles menu each time it
  // opens, so a renamed folder needs nothing more than its new path.
  auto folder_exists = [&profiles](const std::string& folder) {
    // The lookup answers with the root when it finds no such folder, so any other result means
    // that the folder exists.
    return FindProfileSubMenu(profiles.root(), folder) != &profiles.root();
  };
  // The cast gives both list elements one pointer type, which the braced list needs. Either bar
  // may be null before the bars are installed.
  for (CButtonBar* bar : {GetMainToolBar(), static_cast<CButtonBar*>(GetProfilesBar())}) {
    if (!bar) continue;
    // The update works on a copy, so a bar whose buttons come out the same is not rebuilt.
    std::vector<BarButton> buttons = bar->buttons();
    UpdateProfileButtons(&buttons, old_names, new_names, folder_exists);
    if (buttons != bar->buttons()) {
      // The selection is an index into the old buttons and could point at another button, or past
      // the end, once the list is replaced.
      bar->set_selected_button(-1);
      bar->SetButtons(std::move(buttons));
    }
  }
  if (CDlgCustomize* open = CDlgCustomize::OfFrame(this)) open->RefreshBarButtons();
}

wxMenu* CMainFrame::CreateProfilesPopup(const BarButton& button) {
  if (button.kind != BarButtonKind::kProfileMenu) return nullptr;
  ProfilesMenuModel profiles;
  profiles.Build();
  if (!button.path.empty()) {
    // A folder button: its folder's submenu, none when the folder is gone.
    const ProfileMenuItem* folder = FindProfileSubMenu(profiles.root(), FolderOfButton(button));
    if (folder == &profiles.root()) return nullptr;
    auto* menu = new wxMenu;
    AppendProfileMenuItems(menu, *folder);
    return menu;
  }
  auto* menu = new wxMenu;
  FillProfilesMenu(menu, profiles);
  struct Head {
    int command;
    unsigned int text;
    void (*run)(CMainFrame* frame);
  };
  const Head heads[] = {{kCmdEditProfiles, 61249, [](CMainFrame* f) { f->OnEditProfiles(); }},
                        {kCmdAddProfile, 61266, [](CMainFrame* f) { f->OnAddProfile(); }},
                        {kCmdOpenProfile, 3231, [](CMainFrame* f) { f->OnOpenProfile(); }},
                        {kCmdImportProfiles, 3009, [](CMainFrame* f) { f->OnImportProfiles(); }}};
  // The profiles are already in the menu, so inserting at 0, 1, 2 and 3 puts the commands above
  // them in table order and leaves pos at 4 for the separator.
  size_t pos = 0;
  for (const Head& head : heads) {
    int id = CommandToWxId(head.command);
    menu->Insert(pos++, id, WxTextFromBytes(LoadResString(head.text) + "..."));
    // The menu answers for its own items before the frame's command rules.
    menu->Bind(
        wxEVT_UPDATE_UI, [](wxUpdateUIEvent& e) { e.Enable(true); }, id);
    // The handler runs after this loop and its table are gone, so it captures a copy of the
    // function pointer and not a reference to the entry.
    auto run = head.run;
    menu->Bind(
        wxEVT_MENU, [this, run](wxCommandEvent&) { run(this); }, id);
  }
  menu->InsertSeparator(pos);
  return menu;
}
