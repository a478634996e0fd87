// The rules of the panes' own drags, drops and in-place renames, without a
// window: the remote folder that files dropped on a remote row go into,
// the remote sources of a remote drag dropped on the local side, and the
// slow click (a further click on the one selected row) that starts a
// rename once the double-click time has passed.
#pragma once

#include <string>
#include <vector>

// The folder that files dropped on a remote list row are uploaded into:
// the folder row's own folder, else (a file row, no row, an empty name)
// the current folder.
std::string RemoteDropFolder(const std::string& current_folder, bool row_is_folder,
                             const std::string& row_name);

// The remote files a remote drag carried, from the paths it dropped on the
// local side (copies named after their remote files in the drag's own work
// folder): each name in remote_folder; a drag of the tree's folder carries
// remote_folder itself.  Names are kept byte for byte ("\" included).
std::vector<std::string> RemoteSourcesOfDrop(const std::vector<std::string>& dropped,
                                             const std::string& remote_folder, bool from_tree);

// The slow-click rename of a list.  Feed it every press of the left button
// over the rows, the pointer's moves while it is held, every release
// (after the control updated its selection), every double click, every
// drag start and every focus change; a click answers whether the rename
// timer starts now (the timer's end starts a rename unless a double click
// or a drag came meanwhile).  A press whose pointer moved as far as a drag
// needs is no click: it neither renames nor counts as the first click.
class SlowClickRename {
 public:
  // The button went down at (x, y).
  void OnPress(int x, int y);
  // The pointer is at (x, y) with the button held; moving more than
  // drag_dx or drag_dy from the press makes it a drag.
  void OnMove(int x, int y, int drag_dx, int drag_dy);
  // The list started a drag: a pending rename is dropped.
  void OnDragStarted();
  // first_selected: the first selected row (-1 none); selected: how many.
  bool OnClick(long first_selected, int selected);
  // The double click's second press (its release is no further click).
  void OnDoubleClick();
  // The row was opened otherwise (Enter): no rename for the pending click.
  void OnActivated() { double_click_seen_ = true; }
  void OnFocusChange() { last_clicked_ = -1; }
  // The timer ended: whether the rename starts.
  bool OnTimeout() const { return !double_click_seen_ && !dragged_; }
  // The timer's length: the double-click time (0 or less: 400 ms) plus 200 ms.
  static int TimeoutMs(int double_click_ms);
  long last_clicked() const { return last_clicked_; }

 private:
  long last_clicked_ = -1;
  bool double_click_seen_ = false;
  bool double_click_release_ = false;
  bool pressed_ = false;
  bool dragged_ = false;  // since the last press
  int press_x_ = 0;
  int press_y_ = 0;
};
