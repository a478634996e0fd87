// What the profile commands decide on text and files alone: the file Save As
// writes, the name and argument of a profile's desktop shortcut, the
// desktop entry that holds the shortcut, and the profile file type that
// opens a profile from the file manager.  No wx here.
//
//   ProfileShortcut s;
//   if (PlanProfileShortcut(profile_path, label, user_base, "Quick Connect", &s))
//     error = WriteDesktopEntry(DesktopFolder(), s.name, {program, s.argument}, nullptr);
#pragma once

#include <string>
#include <vector>

// Save As: the chosen path with the extension of its file name (the text
// from the name's last "." on) replaced by ".ssh"; ".ssh" is appended when
// the name has no ".".  A "." in a folder above the file does not count.
std::string ProfilePathForSaveAs(const std::string& chosen);

struct ProfileShortcut {
  std::string argument;  // the profile file the shortcut opens
  std::string name;      // the shortcut's name (its file without ".desktop")
};

// The shortcut for a profile: `label` names it (".ssh" appended when the
// label holds no ".ssh"; "default.ssh2" in any case is Quick Connect, shown
// as `quick_connect_name`, which opens the default profile), or the current
// profile when `label` is empty.
// The argument is the profile file in `user_base`; the name is the file
// name cut before its first ".ssh" (unless that is at its start).  False,
// and nothing to make, when `profile_path` has no folder part.
bool PlanProfileShortcut(const std::string& profile_path, const std::string& label,
                         const std::string& user_base, const std::string& quick_connect_name,
                         ProfileShortcut* shortcut);

// The Exec value of a desktop entry that starts argv[0] with the rest of
// argv: every argument in double quotes with '"', '`', '$' and '\' escaped,
// then, for the key file, every '\' doubled and every '%' doubled.
std::string DesktopExecValue(const std::vector<std::string>& argv);

// The text of a desktop entry named `name` that starts argv.  False when a
// name or an argument holds a control character, which the entry could not
// carry as it is.
bool DesktopEntryText(const std::string& name, const std::vector<std::string>& argv,
                      std::string* text);

// The user's desktop folder: the XDG_DESKTOP_DIR entry of user-dirs.dirs
// (in $XDG_CONFIG_HOME, else ~/.config), whose "$HOME" prefix is the home
// folder taken as it is; without an entry $HOME/Desktop.
std::string DesktopFolder();

// The file of the shortcut `name` in `folder`: ".desktop" is appended unless
// the name already ends in it (any case).
std::string DesktopEntryPath(const std::string& folder, const std::string& name);

// Writes the shortcut `name` starting argv into `folder` (made, mode 0755,
// with its parents when missing): the file is replaced atomically and gets
// mode 0755.  0, or an errno value (EINVAL: an empty name, a name holding
// "/", or text the entry cannot carry).  The file written in *path.
int WriteDesktopEntry(const std::string& folder, const std::string& name,
                      const std::vector<std::string>& argv, std::string* path);

// The profile file type on the desktop: profile files ("*.ssh") have a MIME
// type of their own, and a desktop entry of the program opens them, given
// the file as its one argument.
constexpr char kProfileMimeType[] = "application/x-kelvarin-profile";
constexpr char kProfileDesktopEntry[] = "kelvarin-tarnwick.desktop";

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share.
std::string UserDataFolder();

// Registers the profile file type for `program` (`name` is the type's and
// the entry's name): the MIME type in data_folder/mime/packages, the desktop
// entry in data_folder/applications and, when the user has no default
// application for the type yet, the entry as its default in
// config_folder/mimeapps.list.  A file that already says the same is not
// written again.  0, or the errno of the first failure; *mime_changed tells
// whether the MIME package was written (the user's MIME database is then to
// be rebuilt from data_folder/mime).
int WriteProfileFileType(const std::string& program, const std::string& name,
                         const std::string& data_folder, const std::string& config_folder,
                         bool* mime_changed);
