// The modal Settings dialog: the tree of the 31 settings pages on the
// left, the page on view on the right under a large caption, and OK,
// Cancel and Help.
//
// The dialog edits the store it is given (the Settings command gives it a
// working copy of the global settings).  All 31 page objects are made with
// the dialog, but a page's window is made only when the page is first
// shown, so a page the user never opened writes nothing on OK.  The pages
// sit in a book without tabs; only the tree chooses them.
//
// Lifetime: the dialog owns its page objects.  Pages whose window was made
// are children of the book and go with the dialog's window; the others are
// deleted by the destructor.
#pragma once

#include <wx/dialog.h>
#include <wx/treectrl.h>

#include <array>

#include "client/shell/settingspages.h"

class CConfig;
class CLabel;
class CSettingsPage;
class wxSimplebook;
class wxStaticText;
class wxWindow;

// Control ids of the dialog.
enum : int {
  kSettingsIdTree = 1027,
  kSettingsIdCaptionStatic = 1029,
  kSettingsIdSheetPlaceholder = 1030,
  kSettingsIdHelp = 1127,
};

class CDlgSettings : public wxDialog {
 public:
  // Makes the window and the 31 pages on (store, this dialog, index);
  // `store` is not owned and outlives the dialog.
  CDlgSettings(CConfig* store, wxWindow* parent);
  ~CDlgSettings() override;

  // The modal run: IDOK after a successful OK, else IDCANCEL.
  int DoModal();

  CConfig* GetStore() const { return store_; }
  // The page object of an index (null outside 0..30).
  CSettingsPage* GetPage(int index) const;
  // The index of the page on view, -1 before the first one is shown.
  int GetActiveIndex() const { return active_; }
  wxTreeCtrl* GetTree() const { return tree_; }
  wxSimplebook* GetSheet() const { return sheet_; }
  // The caption's window and its text.
  CLabel* GetCaption() const { return caption_; }
  wxString GetCaptionText() const;
  // The tree item whose data is the page index (invalid when none).
  wxTreeItemId FindTreeItem(int index) const;

  // Shows the page of the index as the sheet does: the page on view must
  // let itself be left (OnKillActive), the new page's window is made on
  // its first showing, then it is activated (OnSetActive).  False when the
  // page on view refused.
  bool ActivatePage(int index);

  // The OK sequence: true when the dialog may end with IDOK.
  bool ApplyPages();

 private:
  void CreateControls();
  // Initialisation steps 2 to 8.
  void InitSheet();
  void PlaceSheet();
  void CreateCaption();
  void BuildTree();
  bool SelectTreeItem(int index);
  void SetCaptionTitle(int index);
  // The message boxes belong to the page on view.
  void MakeActivePageBoxOwner();

  void OnSelChanging(wxTreeEvent& event);
  void OnSelChanged(wxTreeEvent& event);
  void OnPageActive(wxCommandEvent& event);
  void OnHelp(wxCommandEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnOk(wxCommandEvent& event);
  void OnCancel(wxCommandEvent& event);

  wxTreeCtrl* tree_ = nullptr;
  CConfig* store_;
  wxSimplebook* sheet_ = nullptr;
  CLabel* caption_ = nullptr;
  wxStaticText* caption_static_ = nullptr;
  wxStaticText* placeholder_ = nullptr;
  std::array<CSettingsPage*, kSettingsPageCount> pages_{};
  std::array<wxWindow*, kSettingsPageCount> containers_{};
  int active_ = -1;
  // Set while the dialog re-selects a tree item itself.
  bool reselecting_ = false;
};

// The slots whose pages OK saves, in the order it saves them.
extern const int kSettingsSaveOrder[25];
// The slots whose pages OK validates first, in this order.
extern const int kSettingsValidateOrder[2];
