// Listing, texts and rules of the local side of the file-transfer window.
#include "client/filetransfer/localfilemodel.h"

#include <glib.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "client/filetransfer/filedroprules.h"
#include "client/res/commandids.h"
#include "client/res/resstrings.h"
#include "platform/pathutil.h"
#include "platform/process.h"

namespace localfiles {

namespace fs = std::filesystem;

// Reads a local folder into entries, orders them, and answers the questions a file window has
// about paths, opening, clipboard text, keys and menus, without touching a widget. A listing runs
// from ListFolder through the name filter and StatEntry, and comes out in directory order until
// SortEntries is called. The path functions build on Trimmed and JoinLocalPath, so they agree on
// slashes. Opening takes two steps: ChooseOpen picks a command line or the opener, then
// UseOpenerForMissingProgram corrects that choice. The functions keep no state between calls;
// failure comes back as false, an empty string or an errno value.
bool IsNameShown(const std::string& name, bool show_hidden) {
  return show_hidden || name.empty() || name[0] != '.';
}

namespace {

// Expects path to be set and fills in the rest except type_name. False means that even lstat
// failed, for instance because the entry vanished after it was listed; ListFolder then drops it.
bool StatEntry(LocalEntry* e) {
  struct stat lst {}, st {};
  if (lstat(e->path.c_str(), &lst) != 0) return false;
  e->is_link = S_ISLNK(lst.st_mode);
  // A link takes type, size and time from its target, so a link to a folder counts as a folder. A
  // dangling link falls back to its own lstat data and stays in the listing as a non-folder.
  const struct stat& s = (e->is_link && stat(e->path.c_str(), &st) == 0) ? st : lst;
  e->is_dir = S_ISDIR(s.st_mode);
  e->size = e->is_dir ? 0 : static_cast<uint64_t>(s.st_size);
  e->mtime_sec = s.st_mtime;
  return true;
}

// Case is ignored first, for ASCII letters only; the byte comparison then separates names such as
// "README" and "Readme", so two different names never tie.
int CompareNames(const LocalEntry& a, const LocalEntry& b) {
  int c = g_ascii_strcasecmp(a.name.c_str(), b.name.c_str());
  return c != 0 ? c : a.name.compare(b.name);
}

// Sizes and times are compared rather than subtracted: sizes are unsigned, so 1 - 2 would wrap to
// a huge positive number. Other columns, the name among them, return 0 and leave the decision to
// CompareNames.
int CompareColumn(const LocalEntry& a, const LocalEntry& b, int column) {
  switch (column) {
    case kColSize:
      return a.size < b.size ? -1 : a.size > b.size ? 1 : 0;
    case kColType:
      return g_ascii_strcasecmp(a.type_name.c_str(), b.type_name.c_str());
    case kColModified:
      return a.mtime_sec < b.mtime_sec ? -1 : a.mtime_sec > b.mtime_sec ? 1 : 0;
    default:
      return 0;
  }
}

// Stops at one character so that root survives: "/a/b//" becomes "/a/b" and "///" becomes "/".
std::string Trimmed(const std::string& folder) {
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  return f;
}

}  // namespace

bool ListFolder(const std::string& folder, bool show_hidden,
                std::vector<LocalEntry>* out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  // Cleared only once the folder has opened, so a caller whose folder cannot be read keeps its old
  // entries.
  out->clear();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    LocalEntry e;
    e.name = it->path().filename().string();
    // Filtering by name before StatEntry saves the stat calls for hidden entries.
    if (!IsNameShown(e.name, show_hidden)) continue;
    e.path = it->path().string();
    if (StatEntry(&e)) out->push_back(std::move(e));
  }
  return true;
}

// Folders rank before files, then the column decides, then the name. Descending reverses the whole
// result, not just the column: folder "z" precedes file "a" when ascending and follows it when
// descending. Equal entries give false in both directions, as std::stable_sort requires of its
// comparison.
bool LessEntry(const LocalEntry& a, const LocalEntry& b, int column,
               bool ascending) {
  int c = 0;
  if (a.is_dir != b.is_dir) c = a.is_dir ? -1 : 1;
  if (c == 0) c = CompareColumn(a, b, column);
  if (c == 0) c = CompareNames(a, b);
  return ascending ? c < 0 : c > 0;
}

void SortEntries(std::vector<LocalEntry>* entries, int column, bool ascending) {
  std::stable_sort(entries->begin(), entries->end(),
                   [&](const LocalEntry& a, const LocalEntry& b) {
                     return LessEntry(a, b, column, ascending);
                   });
}

// A click on the current column flips the direction, while a new column starts ascending. The
// direction has to be worked out before sort_column is overwritten, or each click would look like
// a repeat. Numbers outside the columns, such as -1, change nothing.
void ApplyColumnClick(int clicked, int* sort_column, bool* ascending) {
  if (clicked < 0 || clicked >= kLocalColumnCount) return;
  *ascending = clicked != *sort_column ? true : !*ascending;
  *sort_column = clicked;
}

// A time of 0 is treated as unknown and gives an empty text. An empty format means the locale's
// "%c".
std::string FormatLocalTime(int64_t mtime_sec, const std::string& format) {
  if (mtime_sec == 0) return std::string();
  time_t t = static_cast<time_t>(mtime_sec);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return std::string();
  char buffer[256];
  size_t n = strftime(buffer, sizeof buffer, format.empty() ? "%c" : format.c_str(), &tm);
  // strftime returns 0 when the text does not fit and leaves the buffer unspecified; building the
  // string from n gives an empty one then.
  return std::string(buffer, n);
}

// Puts exactly one slash at the joint when name has at most one leading slash: "/" and "b" give
// "/b", "/a/" and "b" give "/a/b", and "/a" with "/b" also gives "/a/b". An absolute name is thus
// placed under folder and does not replace it.
std::string JoinLocalPath(const std::string& folder, const std::string& name) {
  std::string f = Trimmed(folder);
  if (name.empty()) return f;
  if (f == "/" || name[0] == '/') return (f == "/" ? std::string() : f) + (name[0] == '/' ? "" : "/") + name;
  return f + "/" + name;
}

// Trimming first gives "/a/b/" the same parent as "/a/b".
std::string ParentFolder(const std::string& folder) {
  return DirNameOrEmpty(Trimmed(folder));
}

// A relative folder is resolved against base, or against the process's working directory when base
// is empty. An empty folder stays empty.
std::string AbsoluteFolder(const std::string& folder, const std::string& base) {
  if (folder.empty()) return std::string();
  fs::path path(folder);
  if (path.is_relative()) {
    std::error_code ec;
    fs::path from = base.empty() ? fs::current_path(ec) : fs::path(base);
    path = from / path;
  }
  // Normalizing works on the text alone: "/a/b/../c/" becomes "/a/c" without looking at the disk,
  // so links are not resolved and the folder need not exist.
  return Trimmed(path.lexically_normal().string());
}

std::string WithTrailingSeparator(const std::string& folder) {
  if (!folder.empty() && folder.back() == '/') return folder;
  return folder + "/";
}

// An empty result means there is no name to rename to; callers must test for it before using the
// path.
std::string RenameTarget(const std::string& folder, const std::string& text) {
  if (text.empty()) return std::string();
  return JoinLocalPath(folder, text);
}

std::string NewFolderTarget(const std::string& folder, const std::string& text) {
  if (text.empty()) return std::string();
  return JoinLocalPath(folder, text);
}

// Returns 0 or the errno value, the kind of number FormatRenameError takes as err.
int RenameLocal(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Creates a single level, so a missing parent is an error, and an existing path gives EEXIST. The
// umask reduces the 0777 mode.
int MakeLocalFolder(const std::string& path) {
  return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

std::string FormatRenameError(const std::string& fmt, int err,
                              const std::string& from, const std::string& to) {
  return FillResString(fmt, {err}) + " (" + from + "," + to + ")";
}

std::string FormatNewFolderError(const std::string& fmt, int err,
                                 const std::string& path) {
  return FillResString(fmt, {err}) + " (" + path + ")";
}

// Without Shift and without an earlier opener failure, the default OpenChoice is returned and
// application is not looked at. Otherwise application is split by shell quoting rules: "gedit
// --wait" and "/a/b c" give the three arguments "gedit", "--wait" and "/a/b c".
OpenChoice ChooseOpen(const std::string& path, const std::string& application,
                      bool shift, bool opener_failed) {
  OpenChoice choice;
  if (!shift && !opener_failed) return choice;
  gchar** words = nullptr;
  gint count = 0;
  bool blank = application.find_first_not_of(" \t") == std::string::npos;
  // The blank test comes first, so the parser never sees an empty command. On failure words is not
  // set, which is why this return frees nothing.
  if (blank || !g_shell_parse_argv(application.c_str(), &count, &words, nullptr)) {
    choice.use_opener = !opener_failed;
    return choice;
  }
  // A successful parse yields at least one word, so words[0] exists.
  std::string program = words[0];
  bool windows = program.size() >= 4 &&
                 g_ascii_strcasecmp(program.c_str() + program.size() - 4, ".exe") == 0;
  // For a program ending in ".exe", in any case, argv stays empty and the opener is used instead.
  // If the opener has already failed, neither way remains.
  if (!windows) {
    for (gint i = 0; i < count; ++i) choice.argv.emplace_back(words[i]);
    // Added after the parse, so spaces or quotes in the path cannot split it into several
    // arguments.
    choice.argv.push_back(path);
  }
  g_strfreev(words);
  choice.use_opener = windows && !opener_failed;
  return choice;
}

// Acts only on a choice that holds a command line whose program does not exist. Clearing argv
// keeps the rule that a choice never carries both a command and the opener.
void UseOpenerForMissingProgram(OpenChoice* choice, bool opener_failed) {
  if (choice->use_opener || choice->argv.empty() || platform::ProgramExists(choice->argv[0]))
    return;
  choice->argv.clear();
  choice->use_opener = !opener_failed;
}

LocalVerb ParseLocalVerb(const std::string& verb) {
  static const struct { const char* name; LocalVerb verb; } kVerbs[] = {
      {"open", LocalVerb::kOpen},     {"cut", LocalVerb::kCut},
      {"copy", LocalVerb::kCopy},     {"paste", LocalVerb::kPaste},
      {"delete", LocalVerb::kDelete}, {"rename", LocalVerb::kRename},
      {"properties", LocalVerb::kProperties}};
  for (const auto& v : kVerbs)
    if (g_ascii_strcasecmp(v.name, verb.c_str()) == 0) return v.verb;
  return LocalVerb::kNone;
}

// An empty result covers whatever GLib cannot convert, such as a URI with another scheme. GLib
// allocates the path, so it is copied and freed here.
std::string FileUriToPath(const std::string& uri) {
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  if (!path) return std::string();
  std::string result(path);
  g_free(path);
  return result;
}

// The verb comes first, then one URI per line with no newline at the end; two copied paths make
// three lines starting with "copy".
std::string BuildGnomeCopiedFiles(const std::vector<std::string>& paths,
                                  bool cut) {
  std::string text = cut ? "cut" : "copy";
  for (const std::string& p : paths) text += "\n" + FileUriFromPath(p);
  return text;
}

// Reads the text of BuildGnomeCopiedFiles as well as a plain URI list, whose lines may end in CR
// LF and whose comments start with '#'. Without a verb line, cut stays false.
std::vector<std::string> ParseCopiedFiles(const std::string& text, bool* cut) {
  std::vector<std::string> paths;
  *cut = false;
  gchar** lines = g_strsplit(text.c_str(), "\n", -1);
  for (int i = 0; lines[i]; ++i) {
    std::string line = lines[i];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The verb counts only on the first line; further down it would be taken as a URI, fail to
    // convert and be dropped.
    if (i == 0 && (line == "cut" || line == "copy")) {
      *cut = line == "cut";
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    std::string path = FileUriToPath(line);
    if (!path.empty()) paths.push_back(path);
  }
  g_strfreev(lines);
  return paths;
}

std::string NormalizeTypedFolder(const std::string& typed,
                                 const std::string& home) {
  std::string t = typed;
  size_t start = t.find_first_not_of(" \t");
  if (start == std::string::npos) return std::string();
  // For "  /tmp " start is 2 and the last kept character is at 5, so 5 - 2 + 1 = 4 characters
  // remain.
  t = t.substr(start, t.find_last_not_of(" \t") - start + 1);
  if (t == "~") return home;
  // Only the user's own "~" is expanded; "~name" is returned as typed, and so is a relative
  // folder.
  if (t.compare(0, 2, "~/") == 0) return JoinLocalPath(home, t.substr(2));
  return t;
}

// Returns 0 when no row fits. Modifiers must match exactly, so Ctrl+Shift+C is not Copy. Letters
// are stored in upper case and compared as they are, so key.letter must be upper case too.
int LocalAcceleratorCommand(const LocalKey& key) {
  static const struct {
    LocalKeyCode code;
    char letter;
    bool ctrl, shift, alt;
    int command;
  } kTable[] = {
      {kKeyLetter, 'A', true, false, false, kCmdSelectAllFiles},  // Select All
      {kKeyLetter, 'C', true, false, false, kCmdEditCopy},        // Copy
      {kKeyInsert, 0, true, false, false, kCmdEditCopy},
      {kKeyLetter, 'H', true, false, false, kCmdLocalHome},       // Home
      {kKeyLetter, 'N', true, false, false, kCmdLocalNewFolder},  // New Folder
      {kKeyLetter, 'O', true, false, false, kCmdOpen},            // Open
      {kKeyLetter, 'S', true, false, false, kCmdSaveSettings},    // Save
      {kKeyLetter, 'U', true, false, false, kCmdUploadDialog},    // Upload Dialog
      {kKeyLetter, 'V', true, false, false, kCmdEditPaste},       // Paste
      {kKeyInsert, 0, false, true, false, kCmdEditPaste},
      {kKeyF1, 0, false, true, false, 57669},              // context help
      {kKeyF2, 0, false, false, false, kCmdRename},        // Rename
      {kKeyF4, 0, false, true, true, 57670},               // help
      {kKeyF5, 0, false, false, false, kCmdLocalRefresh},  // Refresh
  };
  for (const auto& row : kTable) {
    if (row.code != key.code || row.ctrl != key.ctrl || row.shift != key.shift ||
        row.alt != key.alt)
      continue;
    if (row.code == kKeyLetter && row.letter != key.letter) continue;
    return row.command;
  }
  return 0;
}

// The order of the tests is the rule: the focused combo box comes first, then a label being
// edited, which keeps Delete and Backspace for its text. Without a connection Return means connect
// instead of open, while Delete and Backspace still work on the list.
LocalKeyAction DecideLocalKey(const LocalKey& key, bool combo_focused,
                              bool editing_label, bool connected) {
  if (combo_focused)
    return key.code == kKeyReturn ? LocalKeyAction::kQuickChange : LocalKeyAction::kDefault;
  if (editing_label) return LocalKeyAction::kDefault;
  if (!connected && (key.code == kKeyReturn || (key.code == kKeySpace && !key.alt)))
    return LocalKeyAction::kConnect;
  switch (key.code) {
    case kKeyDelete: return LocalKeyAction::kDelete;
    case kKeyBack: return LocalKeyAction::kUp;
    case kKeyReturn: return LocalKeyAction::kOpen;
    default: return LocalKeyAction::kDefault;
  }
}

// The table is built once and returned by reference, so it must not be changed. Entries with
// command 0 have a null label and only divide groups; test for them before using the text.
const std::vector<LocalMenuItem>& LocalFileMenu() {
  static const std::vector<LocalMenuItem> kMenu = {{kCmdOpen, "&Open"},
                                                   {0, nullptr},
                                                   {kCmdEditCut, "C&ut"},
                                                   {kCmdEditCopy, "&Copy"},
                                                   {kCmdEditPaste, "&Paste"},
                                                   {0, nullptr},
                                                   {kCmdLocalDelete, "&Delete"},
                                                   {0, nullptr},
                                                   {kCmdProperties, "P&roperties"},
                                                   {0, nullptr},
                                                   {kCmdUpload, "Up&load"},
                                                   {kCmdRename, "Rena&me"}};
  return kMenu;
}

const std::vector<LocalMenuItem>& LocalFolderMenu() {
  static const std::vector<LocalMenuItem> kMenu = {{kCmdLocalNewFolder, "New &Folder"},
                                                   {kCmdEditPaste, "&Paste"},
                                                   {0, nullptr},
                                                   {kCmdLocalUp, "&Up"},
                                                   {kCmdLocalRoot, "&Root"},
                                                   {kCmdLocalHome, "&Home"},
                                                   {kCmdGoToFolder, "C&hange folder..."},
                                                   {kCmdLocalRefresh, "Re&fresh"},
                                                   {0, nullptr},
                                                   {kCmdSelectAllFiles, "Select &All"}};
  return kMenu;
}

const std::vector<LocalMenuItem>& LocalViewSubmenu() {
  static const std::vector<LocalMenuItem> kMenu = {{kCmdViewLargeIcons, "Lar&ge Icons"},
                                                   {kCmdViewSmallIcons, "S&mall Icons"},
                                                   {kCmdViewList, "&List"},
                                                   {kCmdViewDetails, "&Details"}};
  return kMenu;
}

const std::vector<LocalMenuItem>& LocalArrangeSubmenu() {
  static const std::vector<LocalMenuItem> kMenu = {{kCmdArrangeByName, "by &Name"},
                                                   {kCmdArrangeByType, "by &Type"},
                                                   {kCmdArrangeBySize, "by Si&ze"},
                                                   {kCmdArrangeByDate, "by &Date"}};
  return kMenu;
}

}  // namespace localfiles
