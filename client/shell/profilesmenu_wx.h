// Fills a wx menu with the Profiles menu model's items.
#pragma once

#include <wx/string.h>

#include <string>

#include "client/shell/profilesmenu.h"

class wxMenu;

// Replaces every item of menu by the model's items and submenus.
void FillProfilesMenu(wxMenu* menu, const ProfilesMenuModel& model);
// Appends the items and submenus of one submenu of the model.
void AppendProfileMenuItems(wxMenu* menu, const ProfileMenuItem& submenu);

// A profile name as a menu label: "&" doubled so that it shows as itself,
// tabs and other control characters as blanks (a tab would start an
// accelerator), and an empty name as one blank.
wxString ProfileMenuLabel(const std::string& text);
