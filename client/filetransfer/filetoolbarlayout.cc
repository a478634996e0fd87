#include "client/filetransfer/filetoolbarlayout.h"

std::vector<FolderToolbarItem> RemoteFolderGroup(bool) { return {}; }
std::vector<FolderToolbarItem> LocalFolderGroup(bool, bool) { return {}; }
std::vector<FolderToolbarItem> FolderToolbarItems(bool, int, bool) { return {}; }
bool IsSideBySideLayout(int layout) { return layout == 1 || layout == 2; }
int StretchedComboId(bool local_mode, int layout) {
  return local_mode || layout == 1 ? 3165 : 3023;
}
int FolderComboAvailableWidth(int client_width, int, bool, int) { return client_width; }
int FolderComboWidth(int available, int combo_x) {
  return combo_x < available - kFolderComboMinWidth ? available - combo_x : kFolderComboMinWidth;
}
bool CommandMovesFocusToSide(int) { return true; }
