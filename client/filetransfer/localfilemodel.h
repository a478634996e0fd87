// The local side of the file-transfer window without a display: listing a
// folder of the local file system, which names are shown, the four
// columns' texts, sorting, and the rules behind rename, new folder, delete
// and open.  The local list and tree widgets draw what this gives them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace localfiles {

// One row of a local folder listing.
struct LocalEntry {
  std::string name;
  std::string path;       // full path
  bool is_dir = false;    // a folder, or a link to one
  bool is_link = false;
  uint64_t size = 0;      // bytes; 0 for folders
  int64_t mtime_sec = 0;  // 0 when unknown
  std::string type_name;  // filled by the caller (content type), may be ""
};

// Local list columns.
enum LocalColumn { kColName = 0, kColSize = 1, kColType = 2, kColModified = 3 };
inline constexpr int kLocalColumnCount = 4;
// Column widths in pixels.
inline constexpr int kLocalColumnWidths[kLocalColumnCount] = {170, 70, 70, 140};

// Names beginning with "." are hidden unless show_hidden.
bool IsNameShown(const std::string& name, bool show_hidden);

// Lists folder (no "." and ".."); false when it cannot be read.  Entries are
// unsorted; links are followed to decide is_dir and the size.
bool ListFolder(const std::string& folder, bool show_hidden,
                std::vector<LocalEntry>* out);

// Sort order: folders first, then the column (size, type, time; name for
// column 0), then the name; descending reverses the whole order.
bool LessEntry(const LocalEntry& a, const LocalEntry& b, int column,
               bool ascending);
void SortEntries(std::vector<LocalEntry>* entries, int column, bool ascending);

// Column click: a new column sorts ascending, the same column toggles.
void ApplyColumnClick(int clicked, int* sort_column, bool* ascending);

// The date column: "" for a zero time, else strftime with format ("%c"
// when empty) in local time.
std::string FormatLocalTime(int64_t mtime_sec, const std::string& format);

// Folder path helpers ("/" is the root).
std::string JoinLocalPath(const std::string& folder, const std::string& name);
std::string ParentFolder(const std::string& folder);  // "/" for "/"
// folder made absolute (a relative one against base, else the working
// folder) and normal: no "." or ".." components, no trailing '/' but for
// the root.
std::string AbsoluteFolder(const std::string& folder, const std::string& base);
// Path with a trailing '/' (the quick-change combo's text).
std::string WithTrailingSeparator(const std::string& folder);

// New path of a rename in folder; "" when the typed text is empty (nothing
// changes).
std::string RenameTarget(const std::string& folder, const std::string& text);
// Path of a new folder: the separator is not doubled when the text begins
// with one; "" for an empty text.
std::string NewFolderTarget(const std::string& folder, const std::string& text);

// Rename/mkdir; 0 or errno.
int RenameLocal(const std::string& from, const std::string& to);
int MakeLocalFolder(const std::string& path);

// "Error %d occurred. (<a>,<b>)" / "Error %d occurred. (<a>)", from the
// string-table format.
std::string FormatRenameError(const std::string& fmt, int err,
                              const std::string& from, const std::string& to);
std::string FormatNewFolderError(const std::string& fmt, int err,
                                 const std::string& path);

// What opening a file runs: the desktop's opener, or ApplicationToExecute
// split into words with the path as one more argument.
struct OpenChoice {
  bool use_opener = true;
  std::vector<std::string> argv;  // when !use_opener; empty: nothing to run
};
// shift: the Shift key is down; opener_failed: the opener was tried and
// failed.  Without either the opener is used.  With either, the
// application runs, unless its value is empty or names a Windows program
// (".exe"), which means the opener (nothing when it already failed).
OpenChoice ChooseOpen(const std::string& path, const std::string& application,
                      bool shift, bool opener_failed);
// Just before the choice runs: an application that is not installed here
// (the stored default names a program of another system) gives way to the
// opener, or to nothing when the opener already failed.
void UseOpenerForMissingProgram(OpenChoice* choice, bool opener_failed);

// The verbs InvokeVerb understands.
enum class LocalVerb { kNone, kOpen, kCut, kCopy, kPaste, kDelete, kRename,
                       kProperties };
// Case-insensitive; kNone for anything else.
LocalVerb ParseLocalVerb(const std::string& verb);

// Clipboard contents for copied or cut files: the
// x-special/gnome-copied-files text ("copy" or "cut", then a line per URI).
std::string FileUriToPath(const std::string& uri);  // "" when not file://
std::string BuildGnomeCopiedFiles(const std::vector<std::string>& paths,
                                  bool cut);
// Parses either form; cut is set from a gnome-copied-files first line.
std::vector<std::string> ParseCopiedFiles(const std::string& text, bool* cut);

// Quick-change / Go to Folder: the typed path, "~" expanded against home.
std::string NormalizeTypedFolder(const std::string& typed,
                                 const std::string& home);

// The local pane's keys, independent of the toolkit's key codes.
enum LocalKeyCode {
  kKeyOther = 0,
  kKeyReturn,
  kKeySpace,
  kKeyDelete,
  kKeyBack,
  kKeyInsert,
  kKeyF1,
  kKeyF2,
  kKeyF4,
  kKeyF5,
  kKeyLetter,  // with letter 'A'..'Z'
};
struct LocalKey {
  LocalKeyCode code = kKeyOther;
  char letter = 0;  // upper case, for kKeyLetter
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
};
// The pane's accelerator table: the command of the key, 0 for none.
int LocalAcceleratorCommand(const LocalKey& key);

// What the pane does with a key press that no accelerator took.
enum class LocalKeyAction {
  kDefault,      // the key goes its usual way
  kQuickChange,  // the quick-change combo's folder is shown
  kConnect,      // the application's Connect command
  kDelete,       // the Delete command
  kUp,           // the Up command
  kOpen,         // the list's selection is opened
};
// combo_focused: the pane's quick-change combo has the focus (other keys go
// to it); editing_label: a row's name is being edited (keys go to the edit).
LocalKeyAction DecideLocalKey(const LocalKey& key, bool combo_focused,
                              bool editing_label, bool connected);

// Menus of the list, built in code: command 0 is a separator.
struct LocalMenuItem {
  int command;
  const char* text;
};
// A selected row: our own entries with Upload and Rename.
const std::vector<LocalMenuItem>& LocalFileMenu();
// No row: folder commands, then the View and Arrange Icons submenus.
const std::vector<LocalMenuItem>& LocalFolderMenu();
const std::vector<LocalMenuItem>& LocalViewSubmenu();
const std::vector<LocalMenuItem>& LocalArrangeSubmenu();

}  // namespace localfiles
