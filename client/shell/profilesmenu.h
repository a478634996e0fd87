// The Profiles menu without its window: the sorted list of the user's
// profile files and the tree of menu items built from it, where the dots of
// a profile's name make nested submenus.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/res/commandids.h"

// The profiles of the list at most (ids 50000 to 50998).
constexpr int kMaxMenuProfiles = 999;
// The folder submenus of the menu at most.
constexpr int kMaxProfileFolders = 1000;
// Folder levels of one profile name used at most; deeper ones are dropped.
constexpr int kMaxProfileFolderDepth = 50;

// The default profiles, which live in the user base directory and are not
// listed.
extern const char kDefaultProfileName[];              // "default.ssh"
extern const char kDefaultFileTransferProfileName[];  // "defaultsftp.ssh"
extern const char kDefaultTunnelProfileName[];        // "defaulttunnel.ssh"

// One item: a command (id > 0) or a submenu (id 0, with children).
struct ProfileMenuItem {
  std::string text;
  int id = 0;
  std::vector<std::unique_ptr<ProfileMenuItem>> children;

  bool IsSubmenu() const { return id == 0; }
};

// Which names of a folder are profiles, in list order: every name ending in
// ".ssh" in any letter case, but not the default profiles nor
// "defaults.ssh", sorted by
// character code; at most kMaxMenuProfiles.
std::vector<std::string> SelectProfileNames(std::vector<std::string> names);

// Inserts an item among a menu's items: a command before the first item that
// sorts after it (by character code) or is a submenu, a submenu before the
// first submenu that sorts after it; so commands stay above submenus and
// each group is sorted.  Returns the position.
int InsertMenuItemSorted(ProfileMenuItem* menu, std::unique_ptr<ProfileMenuItem> item);

// The image a menu item carries (of bitmap 215): 1 for a command of the
// profiles' range (50000 to 50999), 0 for a submenu that holds such a
// command at any depth (a profile folder), -1 for any other item.
int ProfileMenuImageIndex(const ProfileMenuItem& item);

class ProfilesMenuModel {
 public:
  // Rescans the folder (none: the user base directory) and rebuilds the
  // menu.  Only regular files are profiles.
  void Build(const std::string& folder = std::string());
  // Rebuilds the menu from names already chosen by SelectProfileNames.
  void BuildFromNames(std::vector<std::string> sorted_names);

  int GetProfileCount() const { return static_cast<int>(names_.size()); }
  // The file name of profile index; "" outside 0 to count - 1.
  std::string GetProfileName(int index) const;
  // The folder the list was read from.
  const std::string& folder() const { return folder_; }
  // The popup's items: Quick Connect, the profiles and their submenus.
  const ProfileMenuItem& root() const { return root_; }

  // The profile a command opens: Quick Connect the default profile, a
  // profile id the profile of the list.  False for an id without profile.
  bool PathForCommand(int command_id, std::string* path) const;
  // What the Profiles menu command does: opens the profile through
  // `open_profile`, or says "Profile does not exists".
  template <typename OpenProfile>
  void OnProfileCommand(int command_id, OpenProfile&& open_profile) const {
    std::string path;
    if (PathForCommand(command_id, &path)) {
      open_profile(path);
    } else {
      ShowNoProfileBox();
    }
  }

 private:
  static void ShowNoProfileBox();

  std::string folder_;
  std::vector<std::string> names_;
  ProfileMenuItem root_;
};
