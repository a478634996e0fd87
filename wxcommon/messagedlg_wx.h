// A message box of the program's own making that sizes itself to its text
// and, for the questions the user may have answered once and for all,
// offers the box "&Do not ask this question again".
#pragma once

#include <wx/dialog.h>

#include <functional>
#include <string>
#include <vector>

#include "wxcommon/messagedlg.h"

class wxButton;
class wxCheckBox;
class wxStaticBitmap;
class wxStaticText;

class CDlgMessage : public wxDialog {
 public:
  enum { kIdText = 1204, kIdCheck = 1351 };

  explicit CDlgMessage(wxWindow* parent);
  CDlgMessage(wxWindow* parent, const std::string& text, const std::string& caption,
              unsigned int style);

  // Lays the dialog out; ShowModal does it when it was not done.  Returns
  // the answer of the button that ended the dialog from ShowModal.
  void InitDialog() override;
  int ShowModal() override;

  const MessageDialogLayout& layout() const { return layout_; }
  const std::vector<wxButton*>& buttons() const { return buttons_; }
  // The answer of each button, in the same order.
  const std::vector<int>& answers() const { return answers_; }
  wxCheckBox* check_box() const { return check_; }
  int picture() const { return picture_; }
  bool do_not_ask() const { return do_not_ask_; }

  // What a button does (also Esc and the close box, which are Cancel).
  void Answer(int answer);

 private:
  void OnButton(wxCommandEvent& event);
  void Finish(int answer);

  std::string text_;
  std::string caption_;
  unsigned int style_ = 0;
  bool do_not_ask_ = false;
  bool laid_out_ = false;
  int picture_ = 0;
  MessageDialogLayout layout_;
  wxStaticText* text_ctrl_ = nullptr;
  wxStaticBitmap* picture_ctrl_ = nullptr;
  wxCheckBox* check_ = nullptr;
  std::vector<wxButton*> buttons_;
  std::vector<int> answers_;
};

// Esc and the close box of a dialog run `cancel` instead of wx's own
// handling (which would end the dialog with wx's Cancel id).
void RouteEscapeAndCloseTo(wxDialog* dialog, std::function<void()> cancel);
