/*
 * Builds and edits the buttons of a bar as plain values in a vector; nothing is remembered between
 * calls. A folder level has two spellings: dots in stored paths, slashes in labels, and two small
 * helpers convert between them. ProfilesCategoryButtons numbers a profile by its place in the list
 * and ApplyDropRule turns that number back into a file, so both need the same list in the same
 * order. From then on the button carries its path, which ProfileButtonClick hands out and
 * UpdateProfileButtons matches against old names.
 */
#include "client/shell/barbuttons.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "client/res/commandids.h"
#include "client/res/resstrings.h"
#include "client/shell/frametoolbars.h"
#include "platform/pathutil.h"

namespace {

// Whether the button gets its text label switched on after a drop.
bool ShowsLabelAfterDrop(const BarButton& b) {
  return b.command == -1 || b.command == kCmdProfileButton || b.command == kCmdQuickConnect;
}

// The name with its last path component replaced, keeping any folder before it.
std::string ReplaceLastComponent(const std::string& path, const std::string& base) {
  return path.substr(0, BaseNameOffset(path)) + base;
}

std::string DotsToSlashes(std::string s) {
  std::replace(s.begin(), s.end(), '.', '/');
  return s;
}

std::string SlashesToDots(std::string s) {
  std::replace(s.begin(), s.end(), '/', '.');
  return s;
}

// Profile files end in ".ssh" in any letter case.
bool EndsWithSsh(const std::string& name) {
  // Without this test the unsigned size() - 4 would wrap around and substr would throw.
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  // The cast to unsigned char matters because tolower is undefined for negative char values.
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".ssh";
}

// What one old name does to a button: the index of the pair that matches it
// (the first one), or -1.
int MatchingPair(const std::string& button_name, const std::vector<std::string>& old_names) {
  // The Profiles button itself has an empty path; this keeps it from matching a pair, so it
  // survives every update.
  if (button_name.empty()) return -1;
  for (size_t k = 0; k < old_names.size(); ++k) {
    if (!old_names[k].empty() && BaseName(old_names[k]) == button_name)
      return static_cast<int>(k);
  }
  return -1;
}

}  // namespace

BarButton ProfileButton(const std::string& label, const std::string& path) {
  BarButton b;
  b.kind = BarButtonKind::kProfile;
  b.command = kCmdProfileButton;
  b.image = kUserImageProfile;
  b.user_image = true;
  b.show_label = true;
  b.label = label;
  b.path = path;
  return b;
}

BarButton ProfileMenuButton(const std::string& label, const std::string& folder_path) {
  BarButton b;
  b.kind = BarButtonKind::kProfileMenu;
  b.command = -1;
  b.image = kUserImageProfileFolder;
  b.user_image = true;
  b.show_label = true;
  b.label = label;
  b.path = SlashesToDots(folder_path);
  return b;
}

std::vector<BarButton> DefaultFrameBarButtons(int frame_kind) {
  std::vector<BarButton> buttons;
  for (const ToolbarButtonSpec& spec : DefaultToolbarButtons(frame_kind)) {
    BarButton b;
    // A spec with command 0 stands for a gap, and its button keeps the default image -1 and empty
    // label.
    if (spec.command == 0) {
      b.kind = BarButtonKind::kSeparator;
    } else {
      b.command = spec.command;
      b.image = spec.image;
      b.label = CommandTooltip(spec.command);
    }
    buttons.push_back(b);
  }
  return buttons;
}

std::vector<BarButton> DefaultProfilesBarButtons() {
  BarButton quick;
  quick.command = kCmdQuickConnect;
  quick.image = kUserImageQuickConnect;
  quick.user_image = true;
  quick.show_label = true;
  quick.label = LoadResString(61248);
  return {quick, ProfileMenuButton(LoadResString(61247), "")};
}

std::string ProfileDisplayName(const std::string& file_name) {
  std::string name = file_name;
  // The ending must go before the dots are converted: "work.host.ssh" gives "work/host", not
  // "work/host/ssh".
  if (EndsWithSsh(name)) name.resize(name.size() - 4);
  return DotsToSlashes(name);
}

void ApplyDropRule(std::vector<BarButton>* buttons, int index,
                   const std::vector<std::string>& profile_files) {
  // Labels are switched on across the whole bar, even when index turns out to be out of range.
  for (BarButton& b : *buttons) {
    if (ShowsLabelAfterDrop(b)) b.show_label = true;
  }
  if (index < 0 || index >= static_cast<int>(buttons->size())) return;
  const BarButton& dropped = (*buttons)[index];
  if (dropped.kind != BarButtonKind::kCommand) return;
  // With the first profile command at 50000, command 50003 gives profile 3.
  int profile = dropped.command - kProfileCommandFirst;
  // Only a command that names a profile of the list becomes a profile
  // button; the menu's Quick Connect and an index past the list stay plain.
  if (dropped.command == kProfileCommandQuickConnect || profile < 0 ||
      profile >= static_cast<int>(profile_files.size()))
    return;
  const std::string& file = profile_files[profile];
  (*buttons)[index] = ProfileButton(ProfileDisplayName(file), file);
}

bool ProfileButtonClick(const BarButton& button, std::string* path) {
  if (button.kind != BarButtonKind::kProfile) return false;
  if (path) *path = button.path;
  return true;
}

std::vector<int> UpdateProfileButtons(
    std::vector<BarButton>* buttons, const std::vector<std::string>& old_names,
    const std::vector<std::string>& new_names,
    const std::function<bool(const std::string&)>& folder_exists) {
  // Pairs without a new entry count as deleted.
  auto new_name = [&](int k) {
    return k < static_cast<int>(new_names.size()) ? new_names[k] : std::string();
  };
  std::vector<BarButton> kept;
  // Positions in kept, not in the old bar: if button 0 is removed and folder button 2 is renamed,
  // 1 is returned.
  std::vector<int> resubmenu;
  // Each button takes at most one pair, so with a to b and b to c in one call, a button for a ends
  // as b.
  for (BarButton b : *buttons) {
    if (b.kind == BarButtonKind::kProfile) {
      int k = MatchingPair(BaseName(b.path), old_names);
      if (k >= 0) {
        std::string renamed = BaseName(new_name(k));
        if (renamed.empty()) continue;
        // A label that showed the old name follows the profile.
        if (b.label == ProfileDisplayName(BaseName(b.path)))
          b.label = ProfileDisplayName(renamed);
        // Has to follow the label test, which still reads the old path.
        b.path = ReplaceLastComponent(b.path, renamed);
      }
    } else if (b.kind == BarButtonKind::kProfileMenu) {
      int k = MatchingPair(b.path, old_names);
      if (k >= 0) {
        std::string renamed = BaseName(new_name(k));
        if (renamed.empty()) continue;
        // The button is rebuilt whole, so a label the user changed is lost. Only an exact match
        // gets here: renaming "a" leaves a button for "a.b" alone.
        b = ProfileMenuButton(DotsToSlashes(renamed), renamed);
        if (folder_exists && folder_exists(b.label))
          resubmenu.push_back(static_cast<int>(kept.size()));
      }
    }
    kept.push_back(b);
  }
  *buttons = std::move(kept);
  return resubmenu;
}

std::vector<BarButton> ProfilesCategoryButtons(const std::vector<std::string>& profile_files) {
  std::vector<BarButton> folders;
  std::vector<BarButton> profiles;
  std::set<std::string> seen;
  // Stops before the number of the menu's Quick Connect, 999 entries on; later files add neither a
  // profile nor a folder.
  for (size_t i = 0;
       i < profile_files.size() && i < kProfileCommandQuickConnect - kProfileCommandFirst; ++i) {
    std::string name = ProfileDisplayName(profile_files[i]);
    // Visits each parent level from the top: "a/b/c" offers "a", then "a/b".
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      std::string folder = name.substr(0, slash);
      if (seen.insert(folder).second) folders.push_back(ProfileMenuButton(folder, folder));
    }
    BarButton b;
    b.command = kProfileCommandFirst + static_cast<int>(i);
    b.image = kUserImageProfile;
    b.user_image = true;
    b.label = name;
    profiles.push_back(b);
  }
  folders.insert(folders.end(), profiles.begin(), profiles.end());
  return folders;
}
