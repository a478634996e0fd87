// The panes' drag, drop and slow-click rules.
#include "client/filetransfer/panerules.h"

#include "client/filetransfer/filetreemodel.h"
#include "platform/pathutil.h"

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

bool SlowClickRename::OnClick(long first_selected, int selected) {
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
  bool start = first_selected != -1 && first_selected == last_clicked_;
  last_clicked_ = first_selected;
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
