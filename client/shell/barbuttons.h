// The buttons of the frames' bars without their windows: the main
// toolbars' and the profiles bar's defaults, profile buttons (one profile
// each) and profile menu buttons (a folder of profiles, or the whole
// Profiles menu), what a drop and a click do with them, how they follow
// renamed and deleted profiles, and what the customisation dialog's
// "Profiles" category offers.
#pragma once

#include <functional>
#include <string>
#include <vector>

enum class BarButtonKind : int {
  kCommand = 0,  // a plain button that sends its command
  kSeparator = 1,
  kProfile = 2,      // opens its profile (command 193)
  kProfileMenu = 3,  // a popup of profiles (command -1)
};

// The user images of profile buttons.
enum : int {
  kUserImageProfileFolder = 0,
  kUserImageProfile = 1,
  kUserImageQuickConnect = 2,
};

struct BarButton {
  BarButtonKind kind = BarButtonKind::kCommand;
  int command = 0;
  // The toolbar strip's image, or the user image when user_image is set;
  // -1 for none.
  int image = -1;
  bool user_image = false;
  bool show_label = false;
  std::string label;
  // A profile button's profile path (a file name whose folder levels are
  // joined by "."); a profile menu button's folder path ("." between the
  // levels; "" for the Profiles button itself).
  std::string path;

  bool operator==(const BarButton& other) const {
    return kind == other.kind && command == other.command && image == other.image &&
           user_image == other.user_image && show_label == other.show_label &&
           label == other.label && path == other.path;
  }
};

BarButton ProfileButton(const std::string& label, const std::string& path);
// label: the folder as shown ("/" between levels); stored with ".".
BarButton ProfileMenuButton(const std::string& label, const std::string& folder_path);

// A frame kind's main toolbar as it starts: the default buttons with
// separators.
std::vector<BarButton> DefaultFrameBarButtons(int frame_kind);
// The profiles bar as it starts: Quick Connect and Profiles.
std::vector<BarButton> DefaultProfilesBarButtons();

// A profile's name as the customisation dialog shows it: the file name
// without ".ssh", "." shown as "/".
std::string ProfileDisplayName(const std::string& file_name);

// After a button was inserted at `index` by a drop: labels on for menu,
// profile and Quick Connect buttons; a profile command there (50000 +
// i) becomes a profile button for profile i of `profile_files` (the
// Profiles menu list); the menu's Quick Connect (50999) and a command
// without a profile stay plain.
void ApplyDropRule(std::vector<BarButton>* buttons, int index,
                   const std::vector<std::string>& profile_files);

// What a click does: true with the path for a profile button (which opens
// the profile instead of sending its command); false for any other
// button, which sends its command.
bool ProfileButtonClick(const BarButton& button, std::string* path);

// After profiles were renamed or deleted: old_names and new_names are
// parallel; an empty (or missing) new name means deleted; names are
// compared after their last "/".  A renamed profile button keeps the
// folder of its path, and its label follows when it showed the old name.  Profile buttons are
// renamed or removed, folder buttons renamed (keeping their place) or removed.  folder_exists tells
// whether the Profiles menu has a submenu for a "/"-separated folder.
// Returns the folder buttons whose submenu must be given again.
std::vector<int> UpdateProfileButtons(std::vector<BarButton>* buttons,
                                      const std::vector<std::string>& old_names,
                                      const std::vector<std::string>& new_names,
                                      const std::function<bool(const std::string&)>& folder_exists);

// The customisation dialog's "Profiles" category for the Profiles menu
// list: first the folder menu buttons of the profiles (one per level, "a",
// "a/b"; each folder once, in the order the list first names it), then
// each profile's command button (50000 + i, user image 1, labelled with
// its display name) in list order.
std::vector<BarButton> ProfilesCategoryButtons(const std::vector<std::string>& profile_files);
