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

// The slow-click rename of a list.  Feed it every release of the left
// button over the rows (after the control updated its selection), every
// double click and every focus change; a click answers whether the rename
// timer starts now (the timer's end starts a rename unless a double click
// came meanwhile).
class SlowClickRename {
 public:
  // first_selected: the first selected row (-1 none); selected: how many.
  bool OnClick(long first_selected, int selected);
  // The double click's second press (its release is no further click).
  void OnDoubleClick();
  // The row was opened otherwise (Enter): no rename for the pending click.
  void OnActivated() { double_click_seen_ = true; }
  void OnFocusChange() { last_clicked_ = -1; }
  // The timer ended: whether the rename starts.
  bool OnTimeout() const { return !double_click_seen_; }
  // The timer's length: the double-click time (0 or less: 400 ms) plus 200 ms.
  static int TimeoutMs(int double_click_ms);
  long last_clicked() const { return last_clicked_; }

 private:
  long last_clicked_ = -1;
  bool double_click_seen_ = false;
  bool double_click_release_ = false;
};
