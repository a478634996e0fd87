#include "client/filetransfer/filetoolbarlayout.h"

#include "client/filetransfer/ftframelink.h"

namespace {

using Items = std::vector<FolderToolbarItem>;

FolderToolbarItem Button(int command, int image) {
  return {FolderToolbarItem::kButton, command, command, image};
}
FolderToolbarItem Separator() { return {FolderToolbarItem::kSeparator, 0, 0, -1}; }
FolderToolbarItem Favorites() { return {FolderToolbarItem::kFavorites, -1, 0, 0}; }
FolderToolbarItem Combo(int id) { return {FolderToolbarItem::kCombo, id, id, -1}; }

// Toggle, Up, Root, Home, then (unless the folder field is wide) Refresh,
// New Folder and Delete, each part closed by a separator.
Items NavigationButtons(const int (&commands)[7], bool wide_folder_field) {
  Items items = {Button(commands[0], 35), Separator(), Button(commands[1], 8),
                 Button(commands[2], 9), Button(commands[3], 10)};
  if (wide_folder_field) return items;
  items.insert(items.end(), {Button(commands[4], 11), Separator(), Button(commands[5], 36),
                             Button(commands[6], 37), Separator()});
  return items;
}

void Append(Items* items, const Items& more) { items->insert(items->end(), more.begin(), more.end()); }

}  // namespace

Items RemoteFolderGroup(bool wide_folder_field) {
  static const int kCommands[7] = {kCmdToggleRemoteFolders, kCmdRemoteUp,        kCmdRemoteRoot,
                                   kCmdRemoteHome,          kCmdRemoteRefresh,   kCmdRemoteNewFolder,
                                   kCmdRemoteDelete};
  Items items = NavigationButtons(kCommands, wide_folder_field);
  Append(&items, {Favorites(), Combo(kIdRemoteCombo)});
  return items;
}

Items LocalFolderGroup(bool transfer_buttons, bool wide_folder_field) {
  static const int kCommands[7] = {kCmdToggleLocalFolders, kCmdLocalUp,      kCmdLocalRoot,
                                   kCmdLocalHome,          kCmdLocalRefresh, kCmdLocalNewFolder,
                                   kCmdLocalDelete};
  Items items = NavigationButtons(kCommands, wide_folder_field);
  if (transfer_buttons && !wide_folder_field)
    Append(&items, {Button(kCmdDownload, 38), Button(kCmdUpload, 39), Separator()});
  Append(&items, {Favorites(), Combo(kIdLocalCombo)});
  return items;
}

Items FolderToolbarItems(bool local_mode, int layout, bool wide_folder_field) {
  if (local_mode) return LocalFolderGroup(true, wide_folder_field);
  Items items;
  if (layout == kLayoutRemoteRight) {
    items = LocalFolderGroup(false, wide_folder_field);
    items.push_back(Separator());
    Append(&items, RemoteFolderGroup(wide_folder_field));
  } else if (layout == kLayoutRemoteLeft) {
    items = RemoteFolderGroup(wide_folder_field);
    items.push_back(Separator());
    Append(&items, LocalFolderGroup(false, wide_folder_field));
  } else {
    items = RemoteFolderGroup(wide_folder_field);
  }
  return items;
}

bool IsSideBySideLayout(int layout) {
  return layout != kLayoutRemoteTop && layout != kLayoutRemoteBottom;
}

int StretchedComboId(bool local_mode, int layout) {
  return local_mode || layout == kLayoutRemoteRight ? kIdLocalCombo : kIdRemoteCombo;
}

int FolderComboAvailableWidth(int client_width, int layout, bool local_mode, int toolbar_left) {
  int w = client_width;
  if (IsSideBySideLayout(layout)) w = w / 2 + 4;
  w -= 6;
  if (!local_mode) w -= toolbar_left + 5;
  return w;
}

int FolderComboWidth(int available, int combo_x) {
  return combo_x < available - kFolderComboMinWidth ? available - combo_x : kFolderComboMinWidth;
}

bool CommandMovesFocusToSide(int command) {
  return command != kCmdUploadDialog && command != kCmdDownloadDialog &&
         command != kCmdUpload && command != kCmdDownload;
}
