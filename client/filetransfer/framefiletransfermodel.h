// The file-transfer window's rules that need no display: which pane the
// Tab key moves to, the folder histories behind the two combos, where the
// panes sit in each layout, what closing the window means and which keys
// the window takes for itself.  The window (framefiletransfer_wx.h) asks
// these and does the wiring.
#pragma once

#include <string>
#include <vector>

#include "client/filetransfer/ftframelink.h"

// ---- Focus ----------------------------------------------------------------

// The panes that take part in focus cycling, in cycling order: with the
// local pane visible its combo (when its toolbar shows it), tree and list;
// with the session open the remote combo (when shown), tree and list.
struct FocusCandidates {
  bool local_visible = false;
  bool local_combo_shown = false;
  bool session_open = false;
  bool remote_combo_shown = false;
};
std::vector<int> FocusCyclePanes(const FocusCandidates& candidates);

// The pane Tab (backward: Shift+Tab) moves to from `current`, wrapping at
// both ends.  `current` -1 (the frame itself has the focus) counts as the
// first pane.  -1 when `panes` is empty or `current` is not among them
// (the key then goes on unhandled).
int NextFocusPane(const std::vector<int>& panes, int current, bool backward);

// Panes 2, 3 and 5 are the remote side; 0, 1 and 4 the local side.
bool IsRemotePane(int pane);

// ---- Folder histories -------------------------------------------------------

// A folder history as stored: the oldest first, the newest last, at most
// kFolderHistoryMax entries.
constexpr int kFolderHistoryMax = 30;

// Adds `path` unless the history holds it already (exact comparison);
// the oldest entries go so that at most kFolderHistoryMax remain.  True
// when the history changed.
bool AddFolderHistory(std::vector<std::string>* history, const std::string& path);

// The combo's list: the newest first, at most kFolderHistoryMax entries.
std::vector<std::string> FolderHistoryComboEntries(const std::vector<std::string>& history);

// ---- Layouts ---------------------------------------------------------------

enum FileTransferDock { kDockTop, kDockBottom, kDockLeft, kDockRight };

// Where the bars go in one layout (FileTransferPaneLayout).
struct PaneLayoutPlan {
  int layout = kLayoutRemoteBottom;  // the value after clamping
  FileTransferDock local_dock = kDockTop;
  FileTransferDock folder_bar_dock = kDockTop;
  FileTransferDock transfer_dock = kDockBottom;
  bool remote_tree_shown = true;
  // The local pane sits at a side: its combo goes onto the folder toolbar
  // and it starts at half the width handed over.
  bool side_by_side = false;
  // Added to the client width to give the local pane's side width.
  int side_width_extra = 0;
};
// Any value other than 0, 1 and 3 is layout 2.
PaneLayoutPlan PlanPaneLayout(int layout);

// ---- View modes --------------------------------------------------------------

// ListDisplayMode 0 large icons, 1 small icons, 2 list, 3 details; values
// outside are clamped.  The command that selects the mode.
int ListDisplayModeCommand(int mode);
// The mode a view-mode command selects; -1 for another command.
int ListDisplayModeOfCommand(int command);

// ---- Closing -----------------------------------------------------------------

enum FileTransferCloseAction {
  kCloseExitProgram,        // the last window: the program's Exit command
  kCloseAskThenEndSession,  // ask the disconnect question, then end the session
  kCloseEndSession,         // end the session; the window closes when it has ended
  kCloseDetach,             // no session: the window closes at once
};
struct FileTransferCloseState {
  int frame_count = 1;         // windows of the program, this one included
  bool connected = false;      // a current connection exists
  int session_count = 0;       // open sessions of the connection
  bool session_open = false;   // this window's session is open
};
FileTransferCloseAction DecideFileTransferClose(const FileTransferCloseState& state);

// ---- Keys ----------------------------------------------------------------------

enum FileTransferKeyAction {
  kKeyDefault,        // the key goes on to the focused window
  kKeyConnect,        // post Connect
  kKeyRemoteRefresh,  // the Refresh command
  kKeyLocalRefresh,   // post the local pane's Refresh
  kKeyDelete,         // post Delete
  kKeyUp,             // post Up
  kKeyOpen,           // open the remote list's selected row
};
enum FileTransferKey { kFtKeyOther, kFtKeyEnter, kFtKeySpace, kFtKeyF5, kFtKeyDelete, kFtKeyBackspace };
struct FileTransferKeyState {
  FileTransferKey key = kFtKeyOther;
  bool alt = false;
  bool connected = false;
  bool popup_open = false;
  bool list_editing = false;
  bool inside_local_pane = false;
  int pane = -1;  // the focused pane, -1 outside the panes
};
FileTransferKeyAction DecideFileTransferKey(const FileTransferKeyState& state);
