/*
 * Turns a typed name into a saved profile: the name is checked against the known profile files, a
 * refusal ends in a message box, and an accepted name becomes a path that is saved before the menu
 * is rebuilt. Work outside this code goes through one process-wide set of callbacks, so they
 * should be installed before the first profile is added. The dialog flag and the blink counter are
 * independent of that path.
 */
#include "client/shell/addprofile.h"

#include <strings.h>

#include <utility>

#include "client/settings/configstorage.h"
#include "client/settings/userdirs.h"
#include "client/shell/profilesmenu.h"
#include "wxcommon/messagebox.h"

namespace {

bool g_dialog_open = false;
AddProfileServices g_services;

// The separators keep the name from reaching into another folder. The dot is refused too, so
// "work.ssh" is rejected rather than saved as "work.ssh.ssh".
const char kIllegalNameCharacters[] = "\\/:*?\"<>|.";

std::vector<std::string> DefaultProfileFiles() {
  ProfilesMenuModel model;
  model.Build();
  std::vector<std::string> names;
  for (int i = 0; i < model.GetProfileCount(); ++i) names.push_back(model.GetProfileName(i));
  return names;
}

std::string UserBase() {
  return g_services.user_base_directory ? g_services.user_base_directory()
                                        : GetUserDirectory(kUserDirBase);
}

}  // namespace

bool IsAddProfileDlgOpen() { return g_dialog_open; }
void SetAddProfileDlgOpen(bool open) { g_dialog_open = open; }

ProfileNameCheck CheckNewProfileName(const std::string& name,
                                     const std::vector<std::string>& profile_files) {
  if (name.empty()) return ProfileNameCheck::kEmpty;
  if (name.find_first_of(kIllegalNameCharacters) != std::string::npos)
    return ProfileNameCheck::kIllegalCharacter;
  // The listed names carry the extension, so it is added before comparing: "Work" is taken when
  // "work.ssh" exists.
  std::string file = name + ".ssh";
  for (const std::string& existing : profile_files) {
    if (strcasecmp(existing.c_str(), file.c_str()) == 0) return ProfileNameCheck::kTaken;
  }
  return ProfileNameCheck::kOk;
}

unsigned ProfileNameMessageId(ProfileNameCheck check) {
  switch (check) {
    case ProfileNameCheck::kEmpty: return 61245;
    case ProfileNameCheck::kIllegalCharacter: return 61243;
    case ProfileNameCheck::kTaken: return 61246;
    case ProfileNameCheck::kOk: break;
  }
  return 0;
}

AddProfileServices SetAddProfileServices(AddProfileServices services) {
  // After the swap the parameter holds the previous services, which the caller can install again
  // later.
  std::swap(g_services, services);
  return services;
}

ProfileNameCheck AddCurrentConnectionAsProfile(const std::string& name) {
  std::vector<std::string> files =
      g_services.profile_files ? g_services.profile_files() : DefaultProfileFiles();
  ProfileNameCheck check = CheckNewProfileName(name, files);
  if (check != ProfileNameCheck::kOk) {
    ShowMessageBoxById(ProfileNameMessageId(check), kIllegalProfileNameCaption, MB_OK,
                       MB_ICONEXCLAMATION, 1);
    return check;
  }
  std::string base = UserBase();
  std::string path = base + "/" + name + ".ssh";
  if (g_services.save_profile_as) {
    g_services.save_profile_as(path);
  } else if (CConfigStorage* settings = GetSettings()) {
    SaveSettingsToFile(settings, path, base);
  }
  // The rebuild comes after the save so that the new file is there to be listed.
  if (g_services.rebuild_profiles_menu) g_services.rebuild_profiles_menu();
  return check;
}

// Ticks 1 to 10 alternate, odd ones highlighted and even ones normal, so the button ends in its
// normal colour. Tick 11 closes, 5.5 seconds after the start at 500 ms each, and later ticks keep
// answering kClose until Start resets the count.
AddProfileBlink::Step AddProfileBlink::Tick() {
  ++count_;
  if (count_ > 10) return Step::kClose;
  return (count_ % 2) ? Step::kHighlight : Step::kNormal;
}
