// The panes' drag, drop and slow-click rules.
#include "client/filetransfer/panerules.h"

#include <cstdlib>

#include "client/filetransfer/filetreemodel.h"
#include "platform/pathutil.h"

// Works out where a drop on the remote side goes, which remote files a remote drag stands for, and
// when a further click becomes a rename. The rename rule is a small state machine: a press clears
// the drag mark, a move or a started drag sets it, and the release weighs it against the row
// remembered from the click before. Callers must therefore report events in the order they happen.
std::string RemoteDropFolder(const std::string& current_folder, bool row_is_folder,
                             const std::string& row_name) {
  std::string folder;
  if (row_is_folder && !row_name.empty() && AppendPathComponent(current_folder, row_name, &folder))
    return folder;
  return current_folder;
}

std::vector<std::string> RemoteSourcesOfDrop(const std::vector<std::string>& dropped,
                                             const std::string& remote_folder, bool from_tree) {
  std::vector<std::string> sources;
  for (const std::string& path : dropped) {
    // One entry is added per dropped path, so two paths from the tree name the same folder twice.
    if (from_tree) {
      sources.push_back(remote_folder);
      continue;
    }
    // "/" is the only separator here: the name is what follows the last one.
    std::string name = BaseName(path);
    std::string source;
    if (AppendPathComponent(remote_folder, name, &source)) sources.push_back(source);
  }
  return sources;
}

void SlowClickRename::OnPress(int x, int y) {
  pressed_ = true;
  dragged_ = false;
  press_x_ = x;
  press_y_ = y;
}

void SlowClickRename::OnMove(int x, int y, int drag_dx, int drag_dy) {
  if (!pressed_) return;
  if (std::abs(x - press_x_) > drag_dx || std::abs(y - press_y_) > drag_dy) dragged_ = true;
}

void SlowClickRename::OnDragStarted() { dragged_ = true; }

bool SlowClickRename::OnClick(long first_selected, int selected) {
  pressed_ = false;
  if (dragged_) {
    // The release that ends a drag: no click, and the next one starts over.
    last_clicked_ = -1;
    return false;
  }
  // The second press of a double click has its own release. It is swallowed once here, but its row
  // is remembered, so the next single click on that row can start a rename.
  if (double_click_release_) {
    double_click_release_ = false;
    last_clicked_ = first_selected;
    return false;
  }
  if (selected > 1) {
    last_clicked_ = -1;
    return false;
  }
  if (last_clicked_ == -1) {
    last_clicked_ = first_selected;
    return false;
  }
  // Clicks on rows 4, 7, 7 answer false, false, true: the second only moves the memory to row 7.
  bool start = first_selected != -1 && first_selected == last_clicked_;
  last_clicked_ = first_selected;
  // Forgets older double clicks, so that only one arriving while the timer runs makes OnTimeout
  // refuse.
  double_click_seen_ = false;
  return start;
}

void SlowClickRename::OnDoubleClick() {
  double_click_seen_ = true;
  double_click_release_ = true;
}

int SlowClickRename::TimeoutMs(int double_click_ms) {
  return (double_click_ms > 0 ? double_click_ms : 400) + 200;
}
