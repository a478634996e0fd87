// The terminal's Find dialog: a modeless window beside the terminal that
// searches the whole buffer (scrollback and screen) for a plain text or a
// regular expression, up or down from the view's selection, and selects
// the match in the view.  The matching is the library's text search
// (qsh32/util/sshsearch.h); the dialog only moves positions between the
// view and the search.
//
// Life: the view makes it (CSshTermEmulView::OnEditFind), shows it and
// calls BeginSearch; from then on, and until it closes, the dialog owns
// every message box of the program.  Cancel, Escape or closing the window
// hands the search text back to the view, restores the previous owner of
// the boxes and destroys the dialog; OK (OnOK) does the same but keeps
// the view's last search text as it was.  A view that goes first closes it
// (CloseForView).
#pragma once

#include <wx/dialog.h>

#include <memory>
#include <string>

#include "qsh32/util/sshsearch.h"

class wxButton;
class wxCheckBox;
class wxMenu;
class wxRadioButton;
class wxTextCtrl;
class CSshTermEmulView;

class CDlgFind : public wxDialog {
 public:
  // Control ids of the dialog.
  enum {
    kIdMatchCase = 1177,
    kIdWholeWord = 1178,
    kIdRegex = 1179,
    kIdUp = 1180,
    kIdDown = 1181,
    kIdRegexMenu = 1182,
    kIdFindNext = 1183,
    kIdSearchText = 1184,
  };

  explicit CDlgFind(wxWindow* parent);
  ~CDlgFind() override;
  CDlgFind(const CDlgFind&) = delete;
  CDlgFind& operator=(const CDlgFind&) = delete;

  // Binds the dialog to the view: the view's last search text, selected;
  // a new search; the dialog becomes the owner of the message boxes.
  void BeginSearch(CSshTermEmulView* view);
  // Find Next: searches from the view's selection and selects the match.
  void OnFindNext();
  // The fragment of the regular-expression menu with the command (34017 to
  // 34029) replaces the search field's selection; false for another id.
  bool InsertRegexCommand(int command);
  // The view goes: the dialog closes at once without touching it again.
  void CloseForView();
  // The "..." button's menu (menu 206), with the commands' wx ids.
  static wxMenu* CreateRegexMenu();

  CSshTermEmulView* GetView() const { return view_; }
  bool IsRegex() const { return regex_; }
  // Up 0, Down 1.
  int GetDirection() const { return direction_; }

 private:
  void InsertRegexText(const char* fragment, int select_from, int select_to);
  void ReadControls();
  void WriteControls();
  void EnableStyleBoxes();
  void Finish(bool hand_back_text);
  void SearchFailed(unsigned int text_id, unsigned int caption_id);
  void OnOK(wxCommandEvent& event);
  void OnCancel(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnRegexButton(wxCommandEvent& event);
  void OnMenu(wxCommandEvent& event);

  int match_case_ = 0;
  int regex_ = 0;
  int whole_word_ = 0;
  int direction_ = -1;
  std::string search_text_;
  wxWindow* previous_owner_ = nullptr;
  bool owner_taken_ = false;
  CSshTermEmulView* view_ = nullptr;
  SshSearch search_ = nullptr;
  bool finished_ = false;
  // False once the dialog is gone: checked after a modal box.
  std::shared_ptr<bool> alive_;

  wxTextCtrl* text_ = nullptr;
  wxCheckBox* case_ = nullptr;
  wxCheckBox* word_ = nullptr;
  wxCheckBox* regex_box_ = nullptr;
  wxRadioButton* up_ = nullptr;
  wxRadioButton* down_ = nullptr;
  wxButton* menu_button_ = nullptr;
  wxButton* find_next_ = nullptr;
};
