// The Profiles popup filled from its model.
#include "client/shell/profilesmenu_wx.h"

#include <wx/menu.h>

#include "client/shell/commandids_wx.h"
#include "wxcommon/wxtext_wx.h"

namespace {

void AddItems(wxMenu* menu, const ProfileMenuItem& parent) {
  for (const auto& item : parent.children) {
    if (item->IsSubmenu()) {
      auto* submenu = new wxMenu;
      AddItems(submenu, *item);
      menu->AppendSubMenu(submenu, ProfileMenuLabel(item->text));
    } else {
      menu->Append(CommandToWxId(item->id), ProfileMenuLabel(item->text));
    }
  }
}

}  // namespace

wxString ProfileMenuLabel(const std::string& text) {
  std::string label;
  for (unsigned char c : text) {
    if (c == '&') {
      label += "&&";
    } else if (c < 0x20 || c == 0x7f) {
      label += ' ';
    } else {
      label += static_cast<char>(c);
    }
  }
  if (label.empty()) label = " ";
  return WxTextFromBytes(label);
}

void AppendProfileMenuItems(wxMenu* menu, const ProfileMenuItem& submenu) {
  AddItems(menu, submenu);
}

void FillProfilesMenu(wxMenu* menu, const ProfilesMenuModel& model) {
  while (menu->GetMenuItemCount() > 0) menu->Destroy(menu->FindItemByPosition(0));
  AddItems(menu, model.root());
}
