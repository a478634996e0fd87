// Save As names, profile shortcuts and the desktop entries that hold them.
#include "client/shell/profilecommands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cerrno>

#include "client/shell/profilesmenu.h"
#include "platform/atomicfile.h"
#include "platform/pathutil.h"
#include "platform/userinfo.h"

namespace {

// Turns a profile into files on the user's desktop: it plans a shortcut's name and argument,
// renders them as a desktop entry and writes it, and it registers the profile file type with its
// default application. Names and arguments are checked and escaped first, so text that an entry
// cannot carry fails before a folder or file is touched. The writing functions return 0 or an
// errno value and stop at the first failure, leaving the earlier steps in place. Nothing is
// remembered between calls.
const char kProfileExtension[] = ".ssh";
const char kEntryExtension[] = ".desktop";

// The cast matters because tolower is undefined for negative values other than EOF, which UTF-8
// bytes become where char is signed.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A line feed let through here would end its line in a desktop entry and start a new key. Bytes
// are read unsigned so that those from 0x80 up, as in UTF-8 text, do not compare as below 0x20.
bool HasControlCharacter(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// A string value of the key file: '\' and a leading blank escaped.
std::string KeyFileString(const std::string& text) {
  std::string out;
  // Only a blank in first place needs the escape, since readers drop the blanks after "=": " a b"
  // becomes "\sa b".
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\')
      out += "\\\\";
    else if (text[i] == ' ' && i == 0)
      out += "\\s";
    else
      out += text[i];
  }
  return out;
}

// The text of a double-quoted value of user-dirs.dirs: a backslash takes
// the next character as it is.  False when the line is no such value.
bool UnquoteValue(const std::string& value, std::string* out) {
  if (value.size() < 2 || value.front() != '"') return false;
  out->clear();
  for (size_t i = 1; i < value.size(); ++i) {
    char c = value[i];
    // Text after the closing quote is ignored. Without a closing quote the result is false, though
    // *out then holds what was read so far.
    if (c == '"') return true;
    if (c == '\\' && i + 1 < value.size()) c = value[++i];
    *out += c;
  }
  return false;
}

// Recursion makes the parents before the folder itself and ends at "/", at "." or where DirName
// returns its own argument. With only /h present, /h/a/b makes /h/a and then /h/a/b. Folders made
// before a failure stay.
int MakeFolders(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  std::string parent = DirName(folder);
  if (parent != folder && parent != "." && parent != "/") {
    int error = MakeFolders(parent);
    if (error != 0) return error;
  }
  // EEXIST is no failure here, since another process may have made the folder after the stat
  // above.
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  return 0;
}

// Writes text to the file unless it holds that text already; *written
// tells which.  0 or an errno value.
int WriteFileIfChanged(const std::string& folder, const std::string& name,
                       const std::string& text, bool* written) {
  *written = false;
  std::string file = JoinPath(folder, name);
  std::string old;
  // Any read failure, a missing file included, leads on to the write; the folder is made only when
  // a write is due.
  if (platform::ReadWholeFile(file, 1 << 16, &old) == 0 && old == text) return 0;
  int error = MakeFolders(folder);
  if (error == 0) error = platform::WriteFileAtomically(file, text, 0644);
  *written = error == 0;
  return error;
}

// The desktop's list of default applications with `entry` as the default
// for `type`; false when the list names a default for it already.
bool AddDefaultApplication(const std::string& list, const std::string& type,
                           const std::string& entry, std::string* updated) {
  const std::string header = "[Default Applications]";
  bool in_section = false;
  size_t insert_at = std::string::npos;
  for (size_t start = 0; start < list.size();) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line[0] == '[') {
      in_section = line == header;
      // A header on an unterminated last line leaves start one past the end. For a list of just
      // the 22 header characters start is 23, and min brings it back to 22, so that substr below
      // does not throw.
      if (in_section) insert_at = std::min(start, list.size());
      continue;
    }
    size_t eq = line.find('=');
    // The key is the text before "=" without trailing blanks: in "text/plain = a.desktop" the "="
    // is at 11 and the last non-blank before it at 9, so substr(0, 10) gives "text/plain". The
    // whole list is scanned before anything is inserted, so a default further down, even under a
    // repeated header, is still found.
    if (in_section && eq != std::string::npos &&
        line.substr(0, line.find_last_not_of(" \t", eq - 1) + 1) == type)
      return false;
  }
  std::string line = type + "=" + entry + "\n";
  if (insert_at == std::string::npos) {
    *updated = list;
    if (!updated->empty() && updated->back() != '\n') *updated += '\n';
    *updated += header + "\n" + line;
  } else {
    *updated = list.substr(0, insert_at);
    // Needed when the header was an unterminated last line; the new line would otherwise join it.
    if (!updated->empty() && updated->back() != '\n') *updated += '\n';
    *updated += line + list.substr(insert_at);
  }
  return true;
}

// A text for the XML file: the five special characters as entities.
std::string XmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// "/p/work.txt" gives "/p/work.ssh". In "/p.d/work" the last dot lies before the name, so the
// extension is appended: "/p.d/work.ssh".
std::string ProfilePathForSaveAs(const std::string& chosen) {
  size_t name_start = BaseNameOffset(chosen);
  size_t dot = chosen.rfind('.');
  if (dot == std::string::npos || dot < name_start) return chosen + kProfileExtension;
  return chosen.substr(0, dot) + kProfileExtension;
}

bool PlanProfileShortcut(const std::string& profile_path, const std::string& label,
                         const std::string& user_base, const std::string& quick_connect_name,
                         ProfileShortcut* shortcut) {
  std::string file_name;
  if (!SplitPath(profile_path, nullptr, &file_name)) return false;
  if (!label.empty()) {
    file_name = label;
    // The extension counts anywhere in the label: "work" becomes "work.ssh", while "default.ssh2"
    // already contains it and stays whole for the Quick Connect test below.
    if (file_name.find(kProfileExtension) == std::string::npos) file_name += kProfileExtension;
  }
  shortcut->argument = JoinPath(user_base, file_name);
  shortcut->name = file_name;
  if (Lower(file_name) == "default.ssh2") {
    // Quick Connect stands for the default profile; no file carries the
    // name the label gives it.
    shortcut->argument = JoinPath(user_base, kDefaultProfileName);
    shortcut->name = quick_connect_name;
  } else {
    size_t cut = file_name.find(kProfileExtension);
    // "work.ssh" is shown as "work". A cut at 0 would leave an empty name, which WriteDesktopEntry
    // refuses.
    if (cut != std::string::npos && cut > 0) shortcut->name = file_name.substr(0, cut);
  }
  return true;
}

// Two layers of escaping, applied in the reverse of the order in which they are read. A "$"
// becomes "\$" for the launcher and "\\$" in the file; one backslash becomes two and then four;
// "100%" ends as "100%%". The quotes keep an argument with blanks, or an empty one, a single
// argument.
std::string DesktopExecValue(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& argument : argv) {
    if (!line.empty()) line += ' ';
    line += '"';
    for (char c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') line += '\\';
      line += c;
    }
    line += '"';
  }
  // The key file reads "\\" as one backslash; the launcher reads "%%" as one
  // percent sign.
  std::string value;
  for (char c : line) {
    if (c == '\\' || c == '%') value += c;
    value += c;
  }
  return value;
}

// The checks come first, so *text is untouched on false. The Exec value must not pass through
// KeyFileString as well, because DesktopExecValue has already doubled its backslashes.
bool DesktopEntryText(const std::string& name, const std::vector<std::string>& argv,
                      std::string* text) {
  if (HasControlCharacter(name)) return false;
  for (const std::string& argument : argv)
    if (HasControlCharacter(argument)) return false;
  *text = "[Desktop Entry]\n";
  *text += "Type=Application\n";
  *text += "Version=1.0\n";
  *text += "Name=" + KeyFileString(name) + "\n";
  *text += "Exec=" + DesktopExecValue(argv) + "\n";
  *text += "Terminal=false\n";
  return true;
}

std::string DesktopFolder() {
  std::string home = platform::HomeDir();
  std::string folder = JoinPath(home, "Desktop");
  std::string dirs;
  if (platform::ReadWholeFile(JoinPath(platform::AppDataDir(), "user-dirs.dirs"), 1 << 16, &dirs) !=
      0)
    return folder;
  // The last entry counts, as when the shell reads the file.
  size_t start = 0;
  while (start < dirs.size()) {
    size_t end = dirs.find('\n', start);
    if (end == std::string::npos) end = dirs.size();
    std::string line = dirs.substr(start, end - start);
    start = end + 1;
    size_t at = line.find_first_not_of(" \t");
    // The name must be the first thing after leading blanks, so a line commented out with "#" is
    // passed over.
    if (at == std::string::npos || line.compare(at, 16, "XDG_DESKTOP_DIR=") != 0) continue;
    std::string value;
    if (!UnquoteValue(line.substr(at + 16), &value)) continue;
    // Only a whole "$HOME" is replaced: with the home folder /h, "$HOME/Bureau" gives "/h/Bureau",
    // but "$HOMEX" fits neither branch. Such a value, like a relative path, leaves the folder
    // found so far.
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
      folder = home + value.substr(5);
    else if (!value.empty() && value[0] == '/')
      folder = value;
  }
  return folder;
}

std::string DesktopEntryPath(const std::string& folder, const std::string& name) {
  std::string lower = Lower(name);
  size_t size = sizeof(kEntryExtension) - 1;
  // The size test is strict, so a name that is only ".desktop" still gets the extension, while
  // "Work.DESKTOP" is kept as it is.
  bool has = lower.size() > size && lower.compare(lower.size() - size, size, kEntryExtension) == 0;
  return JoinPath(folder, has ? name : name + kEntryExtension);
}

int WriteDesktopEntry(const std::string& folder, const std::string& name,
                      const std::vector<std::string>& argv, std::string* path) {
  std::string text;
  // A "/" would turn the name into a path to some other folder.
  if (name.empty() || name.find('/') != std::string::npos || !DesktopEntryText(name, argv, &text))
    return EINVAL;
  int error = MakeFolders(folder);
  if (error != 0) return error;
  std::string file = DesktopEntryPath(folder, name);
  // Set before the write, so the caller learns the file's name even when the write or the chmod
  // fails.
  if (path) *path = file;
  error = platform::WriteFileAtomically(file, text, 0755);
  if (error != 0) return error;
  // A file that existed keeps its mode through the write; a launcher must
  // be executable to be trusted.
  if (chmod(file.c_str(), 0755) != 0) return errno;
  return 0;
}

std::string UserDataFolder() {
  const char* data = getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return data;
  return JoinPath(platform::HomeDir(), ".local/share");
}

// The default is set last, so that it refers to an entry already on disk. The " %f" is added
// outside DesktopExecValue, which would double its percent sign. When a later step fails,
// *mime_changed can still be true, and the MIME database then needs its rebuild despite the error.
int WriteProfileFileType(const std::string& program, const std::string& name,
                         const std::string& data_folder, const std::string& config_folder,
                         bool* mime_changed) {
  *mime_changed = false;
  if (HasControlCharacter(program) || HasControlCharacter(name)) return EINVAL;
  std::string mime =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
      "  <mime-type type=\"" + std::string(kProfileMimeType) + "\">\n"
      "    <comment>" + XmlText(name) + "</comment>\n"
      "    <glob pattern=\"*" + kProfileExtension + "\"/>\n"
      "  </mime-type>\n"
      "</mime-info>\n";
  int error = WriteFileIfChanged(JoinPath(data_folder, "mime/packages"),
                                 "kelvarin-profile.xml", mime, mime_changed);
  if (error != 0) return error;
  // The file the desktop hands over is the program's one argument.
  std::string entry = "[Desktop Entry]\n"
                      "Type=Application\n"
                      "Version=1.0\n"
                      "Name=" + KeyFileString(name) + "\n"
                      "Exec=" + DesktopExecValue({program}) + " %f\n"
                      "MimeType=" + kProfileMimeType + ";\n"
                      "NoDisplay=true\n"
                      "Terminal=false\n";
  bool written = false;
  error = WriteFileIfChanged(JoinPath(data_folder, "applications"), kProfileDesktopEntry, entry,
                             &written);
  if (error != 0) return error;
  // The user's own choice of an application for profiles stays.
  std::string list;
  int read = platform::ReadWholeFile(JoinPath(config_folder, "mimeapps.list"), 1 << 20, &list);
  // A missing list counts as empty and is created below. Other read errors end here, since going
  // on would replace the user's list with one that holds only this default.
  if (read != 0 && read != ENOENT) return read;
  std::string updated;
  if (!AddDefaultApplication(list, kProfileMimeType, kProfileDesktopEntry, &updated)) return 0;
  return WriteFileIfChanged(config_folder, "mimeapps.list", updated, &written);
}
