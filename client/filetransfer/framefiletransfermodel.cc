// The file-transfer window's display-free rules: focus cycling, folder
// histories, layouts, view modes, closing and keys.
#include "client/filetransfer/framefiletransfermodel.h"

#include <algorithm>

std::vector<int> FocusCyclePanes(const FocusCandidates& c) {
  std::vector<int> panes;
  if (c.local_visible) {
    if (c.local_combo_shown) panes.push_back(kPaneLocalCombo);
    panes.push_back(kPaneLocalTree);
    panes.push_back(kPaneLocalList);
  }
  if (c.session_open) {
    if (c.remote_combo_shown) panes.push_back(kPaneRemoteCombo);
    panes.push_back(kPaneRemoteTree);
    panes.push_back(kPaneRemoteList);
  }
  return panes;
}

// The step is taken modulo the pane count, so both ends wrap. Adding n before subtracting keeps
// the backward index from going negative: with three panes at index 0, (0 + 3 - 1) % 3 gives 2.
// With a single pane the result is that same pane.
int NextFocusPane(const std::vector<int>& panes, int current, bool backward) {
  if (panes.empty()) return -1;
  int n = static_cast<int>(panes.size());
  int index = 0;
  // -1 leaves index at 0, so a forward step from the frame lands on the second pane and a backward
  // step on the last.
  if (current != -1) {
    auto it = std::find(panes.begin(), panes.end(), current);
    if (it == panes.end()) return -1;
    index = static_cast<int>(it - panes.begin());
  }
  index = backward ? (index + n - 1) % n : (index + 1) % n;
  return panes[index];
}

bool IsRemotePane(int pane) {
  return pane == kPaneRemoteTree || pane == kPaneRemoteList || pane == kPaneRemoteCombo;
}

bool AddFolderHistory(std::vector<std::string>* history, const std::string& path) {
  // A path already held keeps its old place; using it again does not make it the newest.
  if (std::find(history->begin(), history->end(), path) != history->end()) return false;
  while (static_cast<int>(history->size()) >= kFolderHistoryMax) history->erase(history->begin());
  // The loop above leaves at most 29 entries, so this one makes 30 at most. A longer list handed
  // in is trimmed on the way.
  history->push_back(path);
  return true;
}

std::vector<std::string> FolderHistoryComboEntries(const std::vector<std::string>& history) {
  std::vector<std::string> entries;
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    if (static_cast<int>(entries.size()) == kFolderHistoryMax) break;
    entries.push_back(*it);
  }
  return entries;
}

PaneLayoutPlan PlanPaneLayout(int layout) {
  PaneLayoutPlan plan;
  switch (layout) {
    // The two stacked layouts return early and so keep the plan's defaults: remote tree shown, not
    // side by side, no extra width.
    case kLayoutRemoteTop:
      plan.layout = kLayoutRemoteTop;
      plan.local_dock = kDockBottom;
      plan.folder_bar_dock = kDockTop;
      return plan;
    case kLayoutRemoteBottom:
      plan.layout = kLayoutRemoteBottom;
      plan.local_dock = kDockTop;
      plan.folder_bar_dock = kDockBottom;
      return plan;
    case kLayoutRemoteRight:
      plan.layout = kLayoutRemoteRight;
      plan.local_dock = kDockLeft;
      plan.side_width_extra = 16;
      break;
    default:
      plan.layout = kLayoutRemoteLeft;
      plan.local_dock = kDockRight;
      plan.side_width_extra = 4;
      break;
  }
  // Reached only by the two side layouts, which share these settings.
  plan.folder_bar_dock = kDockTop;
  plan.remote_tree_shown = false;
  plan.side_by_side = true;
  return plan;
}

namespace {
// The view-mode commands by ListDisplayMode.
constexpr int kViewModeCommands[] = {59409, 59408, 59410, 59411};
}  // namespace

int ListDisplayModeCommand(int mode) {
  // The clamp keeps the index inside the table: -5 selects the first command and 7 the last.
  return kViewModeCommands[std::clamp(mode, 0, 3)];
}

int ListDisplayModeOfCommand(int command) {
  for (int mode = 0; mode < 4; ++mode) {
    if (kViewModeCommands[mode] == command) return mode;
  }
  return -1;
}

FileTransferCloseAction DecideFileTransferClose(const FileTransferCloseState& s) {
  // The window count is tested first, so the last window exits the program even while its session
  // is open.
  if (s.frame_count <= 1) return kCloseExitProgram;
  if (!s.session_open) return kCloseDetach;
  // The question is asked only when this is the connection's sole session; with others open, this
  // session ends without it.
  if (s.connected && s.session_count == 1) return kCloseAskThenEndSession;
  return kCloseEndSession;
}

FileTransferKeyAction DecideFileTransferKey(const FileTransferKeyState& s) {
  // The order of these tests matters. Keys of the local pane or an open popup are let go before
  // any rule below can claim them.
  if (s.inside_local_pane || s.popup_open) return kKeyDefault;
  if (s.pane == kPaneRemoteCombo && s.key == kFtKeyF5) return kKeyRemoteRefresh;
  if (s.pane == kPaneLocalCombo && s.key == kFtKeyF5) return kKeyLocalRefresh;
  // Combos keep every key but F5, so Enter typed there never connects, even without a connection.
  if (s.pane == kPaneRemoteCombo || s.pane == kPaneLocalCombo) return kKeyDefault;
  if (!s.connected) {
    // Alt bars only Space; Enter connects with or without it.
    if (s.key == kFtKeyEnter || (s.key == kFtKeySpace && !s.alt)) return kKeyConnect;
    return kKeyDefault;
  }
  // While a label is edited, Delete, Backspace and Enter belong to its text and must not act on
  // files.
  if (s.list_editing) return kKeyDefault;
  bool on_list = s.pane == kPaneRemoteList;
  if (on_list && s.key == kFtKeyDelete) return kKeyDelete;
  if ((on_list || s.pane == kPaneRemoteTree) && s.key == kFtKeyBackspace) return kKeyUp;
  if (on_list && s.key == kFtKeyEnter) return kKeyOpen;
  return kKeyDefault;
}
