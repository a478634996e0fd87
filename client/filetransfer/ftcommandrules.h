// The file-transfer window's file commands without a display: when Delete,
// New Folder, Rename, Properties, Open/View/Edit, the transfers, the
// clipboard commands and the favourites are enabled; the favourite-folder
// lists; the texts of the remote file menu (the viewer's name, the verbs
// without the menu's own mnemonics).  The window (framefiletransfer_cmds.cc)
// gathers the state and does the work.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "client/res/commandids.h"

// What the enabling rules look at.  pane is the last focused pane
// (ftframelink.h: 0 local tree, 1 local list, 2 remote tree, 3 remote
// list, 4 local combo, 5 remote combo).
struct FileCommandState {
  int pane = -1;
  bool open = false;                  // the remote session is open
  bool local_list_selection = false;  // the local list has a selected row
  bool remote_list_selection = false;
  bool first_remote_is_folder = false;  // the remote list's first selected row
  bool local_pane_visible = false;
  bool local_folder_known = false;  // the local pane shows a real folder
  bool local_label_edit = false;    // the local list edits a label
  bool remote_label_edit = false;   // the remote list edits a label
  bool tree_rename = false;         // the remote tree edits a label
  bool clipboard_text = false;
  bool clipboard_files = false;
  int sftp_version = 3;  // the session's protocol version
  int running_jobs = 0;
};

// Whether the command is enabled.  Commands these rules do not know are.
bool IsFileCommandEnabled(int command, const FileCommandState& state);
// 34090 + TransferMode carries the radio mark (-1: none for odd values).
int TransferModeCommand(int transfer_mode);

// ---- Favourite folders ------------------------------------------------------------

// At most this many favourites are added on each side.
constexpr size_t kMaxFavorites = 30;

enum FavoriteAddCheck {
  kFavoriteAsk,            // the favourite dialog may run
  kFavoriteFull,           // 30 or more: message 3021
  kFavoriteSpecialFolder,  // the local pane shows no real folder: message 3195
};
// local: whether folder is a real local folder (the caller checks it).
FavoriteAddCheck CheckFavoriteAdd(size_t count, bool local, bool real_folder);

// After the dialog's OK: an empty path stores nothing (false); an empty
// name becomes the path; both are appended.
bool AddFavorite(std::vector<std::string>* paths, std::vector<std::string>* names,
                 const std::string& path, const std::string& name);

// Before the favourites menu opens: lists of different lengths are both
// emptied (true when so).
bool EmptyMismatchedFavorites(std::vector<std::string>* paths, std::vector<std::string>* names);

// The name a local favourite is shown with: the name the favourites start
// with for "/" ("Drive /") shows as the root folder's name; other names as
// they are.  The stored name stays.
std::string ShownLocalFavoriteName(const std::string& name, const std::string& path);

// ---- The remote file menu --------------------------------------------------------

// The viewer's name on View and Edit: ApplicationToExecute cut before its
// first "." or " ", then its file-name part.
std::string ViewerNameOf(const std::string& application);

// A verb's menu text: each "&" before one of v, e, c, u, l, m, r, d (any
// case, the menu's own mnemonics) is dropped; the letter stays.
std::string StripMenuMnemonics(const std::string& text);

// Which items of the remote list's file menu stay, from the first selected
// row (folder and file both false without one).
struct FilePopupPlan {
  bool view = false;  // "&View (%s)"
  bool open = false;
  bool edit = false;  // "&Edit (%s)"
};
FilePopupPlan PlanFilePopup(bool folder_selected, bool file_selected);

// Whether the selected rows get verbs: the session is open, exactly one row
// is selected, it is not a folder and its name has an extension.
bool WantsShellVerbs(bool open, int selected_rows, bool folder, const std::string& name);
