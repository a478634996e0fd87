// How the frames reach the Profiles dialog, which lives above them: the
// dialog's module registers a factory here at start-up, and the Edit
// Profiles command runs what it makes.
#pragma once

#include <functional>
#include <string>
#include <vector>

class wxDialog;

// What a finished Profiles dialog hands to the command.
struct ProfilesDialogOutcome {
  int end_code = 0;  // wxID_OK (OK, Connect) or wxID_CANCEL
  // The profile Connect chose; empty otherwise.
  std::string connect_path;
  // The renames of the run in parallel lists (an empty new name: deleted).
  std::vector<std::string> old_names, new_names;
};

// Makes the dialog (without parent); it fills `outcome` when it ends.
using ProfilesDialogFactory = std::function<wxDialog*(ProfilesDialogOutcome* outcome)>;
void SetProfilesDialogFactory(ProfilesDialogFactory factory);
const ProfilesDialogFactory& GetProfilesDialogFactory();
// The dialog while the command runs it, else none.
wxDialog* OpenProfilesDialog();
