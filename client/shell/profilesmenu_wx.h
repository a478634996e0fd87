// Fills a wx menu with the Profiles menu model's items.
#pragma once

#include <wx/string.h>

#include <string>

#include "client/shell/profilesmenu.h"

class wxMenu;

// wx menu items take ids below 32767, so the Profiles commands 50000 to
// 50999 are carried in the menu as 19000 to 19999.
constexpr int kProfileMenuFirstWxId = 19000;
int ProfileCommandToWxId(int command_id);
// The Profiles command of a menu id, or 0 for an id outside the range.
int ProfileCommandFromWxId(int wx_id);

// Replaces every item of menu by the model's items and submenus.
void FillProfilesMenu(wxMenu* menu, const ProfilesMenuModel& model);

// A profile name as a menu label: "&" doubled so that it shows as itself,
// tabs and other control characters as blanks (a tab would start an
// accelerator), and an empty name as one blank.
wxString ProfileMenuLabel(const std::string& text);
