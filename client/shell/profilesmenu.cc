// The Profiles menu model: the profile list and its menu tree.
#include "client/shell/profilesmenu.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "client/res/resstrings.h"
#include "client/settings/userdirs.h"
#include "platform/pathutil.h"
#include "wxcommon/messagebox.h"

// Finds the profile files of a folder and arranges them as a tree of menu items. Build scans the
// folder, SelectProfileNames filters, sorts and caps the names, and BuildFromNames makes the tree,
// reusing or adding a submenu for the dotted parts before the last. A profile's command id is
// kProfileCommandFirst plus its index in names_, which is how PathForCommand gets back to the
// file. So names_ and root_ have to change together, and an id from before a rebuild may mean
// another profile afterwards.
const char kDefaultProfileName[] = "default.ssh";
const char kDefaultFileTransferProfileName[] = "defaultsftp.ssh";
const char kDefaultTunnelProfileName[] = "defaulttunnel.ssh";

namespace {

enum : unsigned {
  kStrQuickConnectItem = 3029,
  kStrNoProfileCaption = 61283,
  kStrNoProfile = 61282,
};

constexpr char kProfileExtension[] = ".ssh";
constexpr size_t kExtensionLength = 4;

// Names the menu never lists: "default.ssh" and "defaults.ssh", and the
// other default profiles, which this client keeps beside the user's
// profiles in the user base directory.
bool IsUnlistedProfileName(const std::string& name) {
  return name == kDefaultProfileName || name == "defaults.ssh" ||
         name == kDefaultFileTransferProfileName || name == kDefaultTunnelProfileName;
}

// The size test keeps the pointer from starting before the text. A name that is only ".ssh"
// passes.
bool HasProfileExtension(const std::string& name) {
  return name.size() >= kExtensionLength &&
         strcasecmp(name.c_str() + name.size() - kExtensionLength, kProfileExtension) == 0;
}

// Strictly after: an item of equal text does not count, so a new item lands behind the ones with
// the same text.
bool SortsAfter(const std::string& listed, const std::string& text) {
  return std::strcmp(listed.c_str(), text.c_str()) > 0;
}

std::vector<std::string> SplitAtDots(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    // For the last part dot is npos, and the huge count makes substr take the rest. There is thus
    // at least one part even for empty text, and "a..b" gives "a", "" and "b".
    parts.push_back(text.substr(start, dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

std::unique_ptr<ProfileMenuItem> MakeItem(std::string text, int id) {
  auto item = std::make_unique<ProfileMenuItem>();
  item->text = std::move(text);
  item->id = id;
  return item;
}

// Commands are skipped, so a profile "work" and a folder "work" can share a menu. The pointer
// stays valid while the menu grows, since the vector moves only the unique_ptrs and not the items.
ProfileMenuItem* FindSubmenu(ProfileMenuItem* menu, const std::string& text) {
  for (auto& child : menu->children) {
    if (child->IsSubmenu() && child->text == text) return child.get();
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> SelectProfileNames(std::vector<std::string> names) {
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& name) {
                               return IsUnlistedProfileName(name) || !HasProfileExtension(name);
                             }),
              names.end());
  // By character code; the list does not depend on the order the folder
  // gave the names in.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::strcmp(a.c_str(), b.c_str()) < 0;
  });
  // Cutting after the sort makes the result repeatable: of 1200 names the first 999 by character
  // code stay. The last index is then 998, which keeps the ids below the one of Quick Connect.
  if (names.size() > static_cast<size_t>(kMaxMenuProfiles)) names.resize(kMaxMenuProfiles);
  return names;
}

int InsertMenuItemSorted(ProfileMenuItem* menu, std::unique_ptr<ProfileMenuItem> item) {
  auto& items = menu->children;
  size_t position = 0;
  for (; position < items.size(); ++position) {
    const ProfileMenuItem& listed = *items[position];
    // A submenu passes over the commands, and a command stops at the first submenu at the latest.
    // With commands "a" and "c" and a submenu "b" listed, a command "d" and a submenu "a" would
    // each go to position 2.
    if (item->IsSubmenu()) {
      if (listed.IsSubmenu() && SortsAfter(listed.text, item->text)) break;
    } else if (listed.IsSubmenu() || SortsAfter(listed.text, item->text)) {
      break;
    }
  }
  items.insert(items.begin() + static_cast<long>(position), std::move(item));
  return static_cast<int>(position);
}

int ProfileMenuImageIndex(const ProfileMenuItem& item) {
  if (!item.IsSubmenu())
    return item.id >= kProfileCommandFirst && item.id <= kProfileCommandQuickConnect ? 1 : -1;
  for (const auto& child : item.children)
    if (ProfileMenuImageIndex(*child) >= 0) return 0;
  return -1;
}

void ProfilesMenuModel::Build(const std::string& folder) {
  folder_ = folder.empty() ? GetUserDirectory(kUserDirBase) : folder;
  std::vector<std::string> paths, names;
  ListDirectoryFiles(&paths, folder_, "*.ssh");
  for (const std::string& path : paths) {
    struct stat st;
    std::string name;
    // stat follows symbolic links, so a link to a regular file counts as a profile and a broken
    // link is skipped.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (SplitPath(path, nullptr, &name)) names.push_back(name);
  }
  BuildFromNames(SelectProfileNames(std::move(names)));
}

void ProfilesMenuModel::BuildFromNames(std::vector<std::string> sorted_names) {
  names_ = std::move(sorted_names);
  root_.children.clear();
  root_.children.push_back(MakeItem(LoadResString(kStrQuickConnectItem),
                                    kProfileCommandQuickConnect));
  int folders_made = 0;
  for (size_t i = 0; i < names_.size(); ++i) {
    const std::string& name = names_[i];
    // The extension is cut by length without a check, so the names must already have it.
    // "work.db.ssh" splits into "work" and "db" and becomes the command "db" in the submenu
    // "work".
    std::vector<std::string> parts = SplitAtDots(name.substr(0, name.size() - kExtensionLength));
    std::string text = parts.back();
    parts.pop_back();
    if (parts.size() > static_cast<size_t>(kMaxProfileFolderDepth))
      parts.resize(kMaxProfileFolderDepth);
    ProfileMenuItem* menu = &root_;
    for (const std::string& folder_name : parts) {
      ProfileMenuItem* submenu = FindSubmenu(menu, folder_name);
      if (!submenu) {
        // Out of folder submenus: the profile stays in the deepest folder
        // reached, so that it can still be chosen.
        if (folders_made == kMaxProfileFolders) break;
        ++folders_made;
        auto made = MakeItem(folder_name, 0);
        // Taken before the move below, which leaves made empty.
        submenu = made.get();
        InsertMenuItemSorted(menu, std::move(made));
      }
      menu = submenu;
    }
    InsertMenuItemSorted(menu, MakeItem(text, kProfileCommandFirst + static_cast<int>(i)));
  }
}

std::string ProfilesMenuModel::GetProfileName(int index) const {
  if (index < 0 || index >= GetProfileCount()) return std::string();
  return names_[static_cast<size_t>(index)];
}

bool ProfilesMenuModel::PathForCommand(int command_id, std::string* path) const {
  if (command_id == kProfileCommandQuickConnect) {
    *path = JoinPath(folder_.empty() ? GetUserDirectory(kUserDirBase) : folder_,
                     kDefaultProfileName);
    return true;
  }
  // An id below the range gives a negative index; like one past the list it returns false and
  // leaves *path alone.
  int index = command_id - kProfileCommandFirst;
  if (index < 0 || index >= GetProfileCount()) return false;
  *path = JoinPath(folder_, names_[static_cast<size_t>(index)]);
  return true;
}

void ProfilesMenuModel::ShowNoProfileBox() {
  ShowMessageBoxById(kStrNoProfile, kStrNoProfileCaption, MB_OK, MB_ICONEXCLAMATION, 1);
}
