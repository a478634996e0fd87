// The folder toolbars' button groups and the rule that sizes their folder
// combo, without any window: the toolbar builds and sizes itself from these.
#pragma once

#include <vector>

#include "client/res/commandids.h"

// One entry of a folder toolbar, in bar order.
struct FolderToolbarItem {
  enum Kind { kButton, kSeparator, kFavorites, kCombo };
  Kind kind = kButton;
  int command = 0;      // command id (buttons and the combo)
  int text_id = 0;      // string-table text "<tip>\n<label>" (buttons)
  int image = -1;       // index in the toolbar's images, -1 none
};

// The smallest width of a folder combo and the width it is built with.
constexpr int kFolderComboMinWidth = 30;
constexpr int kFolderComboBuildWidth = 500;

// The remote group and the local group (with or without the transfer
// buttons); the wide folder field leaves out everything after Home but the
// Favorites button and the combo.
std::vector<FolderToolbarItem> RemoteFolderGroup(bool wide_folder_field);
std::vector<FolderToolbarItem> LocalFolderGroup(bool transfer_buttons, bool wide_folder_field);

// The whole bar for a toolbar in local or remote mode under the pane layout
// (0..3, FileTransferPaneLayout).
std::vector<FolderToolbarItem> FolderToolbarItems(bool local_mode, int layout,
                                                  bool wide_folder_field);

// Whether the layout puts the panes side by side (1 and 2).
bool IsSideBySideLayout(int layout);

// The id of the combo ResizeCombo stretches: 3165 in local mode or layout 1,
// else 3023.
int StretchedComboId(bool local_mode, int layout);

// The available width ResizeCombo works with, from the client width of the
// frame or local pane: halved (plus 4) side by side, less 6, and in remote
// mode less the toolbar's left edge plus 5.
int FolderComboAvailableWidth(int client_width, int layout, bool local_mode, int toolbar_left);

// The combo width for the combo's left edge at combo_x: it reaches to the
// available width, never narrower than 30 pixels.
int FolderComboWidth(int available, int combo_x);

// Whether a button's command moves the focus to the toolbar's side before it
// is sent (all but the transfer commands).
bool CommandMovesFocusToSide(int command);
