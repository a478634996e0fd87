// The Add Profile dialog without its window: the checks of a new profile's
// name, saving the current settings under it, the blink schedule of the
// dialog's button and the process-wide flag that says the dialog is open.
#pragma once

#include <stddef.h>

#include <functional>
#include <string>
#include <vector>

// The dialog is shown (the frames show at most one).
bool IsAddProfileDlgOpen();
void SetAddProfileDlgOpen(bool open);

// A profile name has at most this many characters.
constexpr size_t kMaxNewProfileNameLength = 20;

enum class ProfileNameCheck {
  kOk,
  kEmpty,             // "Name cannot be empty"
  kIllegalCharacter,  // one of \ / : * ? " < > | .
  kTaken,             // a listed profile file has the name (any letter case)
};

// Checks a name against the Profiles menu's file names (with ".ssh").
ProfileNameCheck CheckNewProfileName(const std::string& name,
                                     const std::vector<std::string>& profile_files);
// The message of a refusal (0 for kOk); every refusal has the caption
// kIllegalProfileNameCaption.
unsigned ProfileNameMessageId(ProfileNameCheck check);
constexpr unsigned kIllegalProfileNameCaption = 61244;

// What the dialog needs of the application.  A member left empty takes the
// default: the profile files of the user base directory, that directory,
// the global store saved to the path, and no menu rebuild.
struct AddProfileServices {
  std::function<std::vector<std::string>()> profile_files;
  std::function<std::string()> user_base_directory;
  // The current settings become the profile at path (the current profile).
  std::function<void(const std::string& path)> save_profile_as;
  std::function<void()> rebuild_profiles_menu;
};
// Installs the services; returns the previous ones.
AddProfileServices SetAddProfileServices(AddProfileServices services);

// The add button's work after the name was read from the field: a refused
// name is answered with its message box; an accepted one is saved as
// "<user base directory>/<name>.ssh" and the Profiles menu is rebuilt.
ProfileNameCheck AddCurrentConnectionAsProfile(const std::string& name);

// The blinking of the add button: ten colour changes every half second,
// then the dialog closes on the eleventh tick.
class AddProfileBlink {
 public:
  enum class Step { kHighlight, kNormal, kClose };
  static constexpr int kPeriodMs = 500;

  void Start() { count_ = 0; }
  Step Tick();
  int count() const { return count_; }

 private:
  int count_ = 0;
};
