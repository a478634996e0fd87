// The file-transfer window's file commands without a display.
#include "client/filetransfer/ftcommandrules.h"

#include <ctype.h>
#include <string.h>

#include "client/filetransfer/framefiletransfermodel.h"
#include "client/res/resstrings.h"
#include "platform/pathutil.h"

namespace {

// Narrower than IsRemotePane, which counts the remote combo as well.
bool RemoteFocus(int pane) { return pane == kPaneRemoteTree || pane == kPaneRemoteList; }

// Delete and Properties share their rule.
bool SelectionCommandEnabled(const FileCommandState& s) {
  // A tree needs no selection flag, a list needs a selected row, and the remote side also needs
  // the open session. Combos and pane -1 fall through to false.
  switch (s.pane) {
    case kPaneLocalTree:
      return true;
    case kPaneLocalList:
      return s.local_list_selection;
    case kPaneRemoteTree:
      return s.open;
    case kPaneRemoteList:
      return s.open && s.remote_list_selection;
  }
  return false;
}

// Differs from the Delete rule in two ways: a label being edited counts as something to copy even
// without a selected row, and the combos take part.
bool CopyEnabled(const FileCommandState& s) {
  switch (s.pane) {
    case kPaneLocalTree:
      return true;
    case kPaneLocalList:
      return s.local_label_edit || s.local_list_selection;
    case kPaneRemoteTree:
      return s.open;
    case kPaneRemoteList:
      return s.open && (s.remote_label_edit || s.remote_list_selection);
    case kPaneLocalCombo:
      return true;
    case kPaneRemoteCombo:
      return s.open;
  }
  return false;
}

// The edit state decides which clipboard content counts: text while a label is edited, files
// otherwise. The combos take text only.
bool PasteEnabled(const FileCommandState& s) {
  switch (s.pane) {
    case kPaneLocalTree:
    case kPaneLocalList:
      return s.local_label_edit ? s.clipboard_text : s.clipboard_files;
    case kPaneRemoteTree:
      // && binds tighter than ?:, so the session is checked only on the file branch; a rename
      // looks at the clipboard text alone.
      return s.tree_rename ? s.clipboard_text : s.open && s.clipboard_files;
    case kPaneRemoteList:
      return s.remote_label_edit ? s.clipboard_text : s.open && s.clipboard_files;
    case kPaneLocalCombo:
      return s.clipboard_text;
    case kPaneRemoteCombo:
      return s.open && s.clipboard_text;
  }
  return false;
}

bool RemoteSelection(const FileCommandState& s) {
  return s.pane == kPaneRemoteTree || (s.pane == kPaneRemoteList && s.remote_list_selection);
}

}  // namespace

bool IsFileCommandEnabled(int command, const FileCommandState& s) {
  // The favourites range excludes its upper bound, where the local favourites begin, while the
  // shell verb range includes its last id. Both are tested before the switch because their ids
  // have no case labels of their own.
  if (command >= kCmdFirstFavorite && command < kCmdFirstLocalFavorite) return s.open;
  if (command >= kCmdFirstShellVerb && command <= kCmdLastShellVerb) return s.open;
  switch (command) {
    case kCmdNewFolder:
      // Only the remote panes depend on the session; with the focus on the local side or on no
      // pane the command stays enabled.
      return IsRemotePane(s.pane) ? s.open : true;
    case kCmdRemoteNewFolder:
      return s.open;
    case kCmdDelete:
    case kCmdProperties:
      return SelectionCommandEnabled(s);
    case kCmdRemoteDelete:
      return s.open && s.remote_list_selection;
    case kCmdRename: {
      // SFTP has a rename request only from protocol version 2 on, so both remote panes refuse
      // below that. Local renames are not affected.
      if (RemoteFocus(s.pane) && s.sftp_version < 2) return false;
      switch (s.pane) {
        case kPaneLocalList:
          return s.local_list_selection;
        case kPaneRemoteTree:
          return true;
        case kPaneRemoteList:
          return s.open && s.remote_list_selection;
      }
      return false;
    }
    case kCmdOpen:
      // Open and View/Edit split on the type of the first selected row, so they are never enabled
      // together.
      return s.open && s.remote_list_selection && s.first_remote_is_folder;
    case kCmdViewFile:
    case kCmdEditFile:
      return s.open && s.remote_list_selection && !s.first_remote_is_folder;
    case kCmdUploadDialog:
      return s.open;
    case kCmdDownloadDialog:
      return s.open && RemoteSelection(s);
    case kCmdUpload:
      // The source must be on the local side: its tree, or its list with a selected row.
      return s.open &&
             (s.pane == kPaneLocalTree || (s.pane == kPaneLocalList && s.local_list_selection));
    case kCmdDownload:
      // Unlike the download dialog, the direct download also needs a visible local pane showing a
      // real folder as its target.
      return s.open && s.local_pane_visible && s.local_folder_known && RemoteSelection(s);
    case kCmdCancelTransfer:
      return s.running_jobs > 0;
    case kCmdModeAscii:
    case kCmdModeBinary:
    case kCmdModeAuto:
      return s.open;
    case kCmdEditCopy:
    case kCmdEditCut:
      return CopyEnabled(s);
    case kCmdEditPaste:
      return PasteEnabled(s);
    case kCmdAddFavorite:
      return s.open;
    case kCmdAddLocalFavorite:
      return true;
    // The Settings dialog arranges them, whatever the session.
    case kCmdArrangeFavorites:
    case kCmdArrangeLocalFavorites:
      return true;
  }
  return true;
}

int TransferModeCommand(int transfer_mode) {
  // Relies on the three mode commands having consecutive ids in the order of the modes: 2 gives
  // kCmdModeAscii + 2, while 3 or -1 gives -1.
  return transfer_mode >= 0 && transfer_mode <= 2 ? kCmdModeAscii + transfer_mode : -1;
}

FavoriteAddCheck CheckFavoriteAdd(size_t count, bool local, bool real_folder) {
  // The limit is tested first, so a full list reports kFavoriteFull even for a special folder.
  // real_folder matters only when local is set.
  if (count >= kMaxFavorites) return kFavoriteFull;
  if (local && !real_folder) return kFavoriteSpecialFolder;
  return kFavoriteAsk;
}

bool AddFavorite(std::vector<std::string>* paths, std::vector<std::string>* names,
                 const std::string& path, const std::string& name) {
  if (path.empty()) return false;
  // Path and name share an index across the two lists, so both must grow together. Neither
  // duplicates nor the limit are checked here; CheckFavoriteAdd covers the limit.
  paths->push_back(path);
  names->push_back(name.empty() ? path : name);
  return true;
}

bool EmptyMismatchedFavorites(std::vector<std::string>* paths, std::vector<std::string>* names) {
  // Entries are paired by index alone, so lists of unequal length can no longer be matched up.
  if (paths->size() == names->size()) return false;
  paths->clear();
  names->clear();
  return true;
}

std::string ShownLocalFavoriteName(const std::string& name, const std::string& path) {
  // The default favourite of the root, named as a drive is elsewhere.
  constexpr unsigned kStrRootFolder = 34194;
  // Both parts must match: a favourite the user named "Drive /" for another folder keeps its name.
  if (name == "Drive /" && path == "/") return LoadResString(kStrRootFolder);
  return name;
}

std::string ViewerNameOf(const std::string& application) {
  // Without a dot or space find_first_of gives npos and substr keeps the whole text.
  // "/usr/bin/gedit --wait" is first cut to "/usr/bin/gedit" and then reduced to "gedit".
  std::string name = application.substr(0, application.find_first_of(". "));
  return BaseName(name);
}

std::string StripMenuMnemonics(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The test for '\0' is needed because strchr also finds the string's terminator and would take
    // a null byte for a match. "&Edit &Print" becomes "Edit &Print", since p is not among the
    // letters. An '&' at the very end is kept.
    if (text[i] == '&' && i + 1 < text.size() && text[i + 1] != '\0' &&
        strchr("veculmrd", tolower(static_cast<unsigned char>(text[i + 1]))) != nullptr) {
      out += text[++i];  // the letter stays and is not looked at again
      continue;
    }
    out += text[i];
  }
  return out;
}

FilePopupPlan PlanFilePopup(bool folder_selected, bool file_selected) {
  FilePopupPlan plan;
  plan.view = file_selected;
  plan.open = folder_selected;
  plan.edit = file_selected;
  return plan;
}

bool WantsShellVerbs(bool open, int selected_rows, bool folder, const std::string& name) {
  // Any dot counts as an extension, so ".profile" qualifies and "Makefile" does not.
  return open && selected_rows == 1 && !folder && name.find('.') != std::string::npos;
}
