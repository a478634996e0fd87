// The toolbar customisation dialog: categories of commands (one per menu
// of the frame, and the user's profiles), a command is put on one of the
// frame's bars by dragging it there or with Add, and a bar's button is
// taken off with Remove.  Modeless; while it is open the frame's bars
// accept dropped buttons.
#pragma once

#include <wx/dialog.h>
#include <wx/weakref.h>

#include <vector>

#include "client/shell/barcustomize.h"

class CButtonBar;
class CMainFrame;
class wxButton;
class wxChoice;
class wxListBox;
class wxListCtrl;
class wxListEvent;

// The dialog's window name (a frame has at most one open).
extern const char kCustomizeDialogName[];

class CDlgCustomize : public wxDialog {
 public:
  CDlgCustomize(CMainFrame* frame, std::vector<CustomizeCategory> categories);
  ~CDlgCustomize() override;

  // The open dialog of a frame, or none.
  static CDlgCustomize* OfFrame(wxWindow* frame);

  const std::vector<CustomizeCategory>& categories() const { return categories_; }
  // The bars the dialog works on: the main toolbar, then the profiles bar.
  const std::vector<wxWeakRef<CButtonBar>>& bars() const { return bars_; }

  // What the controls do, also for tests.
  void SelectCategory(int index);
  int selected_category() const { return category_; }
  void SelectCommand(int index);
  void SelectBar(int index);
  CButtonBar* SelectedBar() const;
  void SelectBarButton(int index);
  // Add: the selected command after the bar's selected button (else at
  // the end); false when nothing is selected.
  bool AddSelectedCommand();
  // Remove: the bar's selected button; false when none is selected.
  bool RemoveSelectedButton();
  // Reads the selected bar's buttons again (after a drop).
  void RefreshBarButtons();

  wxListCtrl* command_list() const { return commands_; }
  wxListBox* bar_button_list() const { return bar_buttons_; }

 private:
  void OnBeginDrag(wxListEvent& event);
  void InstallDropTargets(bool install);
  void UpdateButtons();

  std::vector<CustomizeCategory> categories_;
  std::vector<wxWeakRef<CButtonBar>> bars_;
  int category_ = -1;
  wxChoice* category_choice_ = nullptr;
  wxListCtrl* commands_ = nullptr;
  wxChoice* bar_choice_ = nullptr;
  wxListBox* bar_buttons_ = nullptr;
  wxButton* add_ = nullptr;
  wxButton* remove_ = nullptr;
};

// A frame kind that customises only while it is alone: with more than one
// frame of the kind, shows `text_id` ("Close all other ... Windows before
// customizing.") and returns true.
bool CustomizeRefusedWhileOthers(int frame_kind, unsigned int text_id);
