// The folder toolbar of a file-transfer window: the frame's file bar
// (remote mode) and the toolbar inside the local pane (local mode).  It
// builds its buttons from the layout and wide-folder-field settings, carries
// a Favorites drop-down and a quick-change folder combo, sizes that combo to
// the room left and moves the focus to its own side before a button's
// command is sent.
#pragma once

#include <wx/aui/auibar.h>
#include <wx/combobox.h>

#include <functional>
#include <string>
#include <vector>

#include "client/filetransfer/filetoolbarlayout.h"

class FileTransferFrameLink;
class wxMenu;

class CFileToolBar : public wxAuiToolBar {
 public:
  // link: the frame the toolbar belongs to (may be null: then no focus
  // moves); the commands go to the parent window.
  CFileToolBar(wxWindow* parent, FileTransferFrameLink* link, wxWindowID id = wxID_ANY,
               long style = wxAUI_TB_DEFAULT_STYLE | wxAUI_TB_TEXT | wxAUI_TB_HORZ_LAYOUT);
  ~CFileToolBar() override;

  // Set once before the buttons are built.
  void SetLocalMode(bool local) { local_mode_ = local; }
  bool local_mode() const { return local_mode_; }
  // (Re)builds the buttons from the settings; answers true.
  bool ResetButtons();
  // The items as built, in bar order.
  const std::vector<FolderToolbarItem>& items() const { return items_; }

  // Sizes the combo(s) to the available width (client width of the frame or
  // the local pane).
  void ResizeCombo(int available_width);
  int combo_width() const { return combo_width_; }

  // combo_id 0: the toolbar's own combo (3165 local, 3023 remote).
  wxComboBox* GetComboWindow(int combo_id = 0) const;
  std::string GetComboText(int combo_id = 0) const;
  void SetComboText(const std::string& text, int combo_id = 0);
  bool IsComboFocused(int combo_id = 0) const;
  void FocusCombo(int combo_id = 0);
  // Cut, copy or paste in the combo's edit field (wxID_CUT/COPY/PASTE).
  void SendComboMessage(int message, int combo_id = 0);
  // Empties the combo's list and adds FolderHistory (3023) or
  // FileTransferLocalHistory (any other id).
  void FillFolderHistory(int combo_id = 0);

  // Called before a button's command is sent: moves the focus to this
  // toolbar's side unless it is a transfer command.  Always lets the command
  // go on.
  bool OnSendCommand(int command);

  // The Favorites menu of the remote or the local group with its fixed
  // items (the caller owns it).
  static wxMenu* CreateFavoritesMenu(bool local_group);
  // The wx ids of the two groups' Favorites buttons.
  static constexpr int kRemoteFavoritesToolId = 29930;
  static constexpr int kLocalFavoritesToolId = 29931;
  // Opens the Favorites menu of that button below it.
  void ShowFavoritesMenu(int tool_id);

  // How a popup is shown (tests record it instead; the toolbar owns the
  // menu again when the shower returns).
  using MenuShower = std::function<void(wxWindow* owner, wxMenu* menu, const wxPoint& client)>;
  void SetMenuShower(MenuShower shower) { menu_shower_ = std::move(shower); }

 private:
  int OwnComboId() const;
  void AddItem(const FolderToolbarItem& item, bool local_group);
  void RemoveCombos();
  wxComboBox* FindCombo(int combo_id) const;
  void SetComboWidths();
  bool IsFloating() const;
  void OnToolClick(wxCommandEvent& event);
  void OnFavoritesDropDown(wxAuiToolBarEvent& event);

  FileTransferFrameLink* link_;
  bool local_mode_ = false;
  bool wide_folder_field_ = false;
  int layout_ = 0;
  int combo_width_ = kFolderComboBuildWidth;
  std::vector<FolderToolbarItem> items_;
  std::vector<wxComboBox*> combos_;
  MenuShower menu_shower_;
};

// The folder toolbar's picture `index` (16 x 15 pixels).
wxBitmap FolderToolbarImage(int index);
