// The message-box window: a small dialog with the text, a picture by kind
// and the button set of the style.  Modal, it ends with the answer; modeless,
// it deletes itself when answered.  Its Help button shows the topic of the
// box's help context and leaves the box open.
#pragma once

#include <wx/dialog.h>

#include <vector>

#include "wxcommon/messagebox.h"

class wxButton;
typedef struct _GtkWidget GtkWidget;

class CMessageBoxDialog : public wxDialog {
 public:
  CMessageBoxDialog(const MessageBoxRequest& request, bool modeless);
  ~CMessageBoxDialog() override;

  // The buttons in their order on the box, Help last when there is one.
  const std::vector<wxButton*>& buttons() const { return buttons_; }
  int help_context() const { return help_context_; }

 private:
  void AddButtons(unsigned int style, wxSizer* row);
  void OnButton(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnShow(wxShowEvent& event);
  void WatchOwnerUntilMapped();
  static void OnOwnerMapped(GtkWidget* owner, void* box);
  void StopWatchingOwner();
  void Finish(int answer);

  std::vector<wxButton*> buttons_;
  int help_context_;
  bool modeless_;
  int escape_answer_ = 0;  // answer of Escape and the close box; 0: refused
  bool finished_ = false;
  // The window the box belongs to for the window manager, while it waits
  // to be put on the screen after the box (a reference held), and the id of
  // the handler that hears it mapped.
  GtkWidget* unmapped_owner_ = nullptr;
  unsigned long owner_mapped_handler_ = 0;
};
