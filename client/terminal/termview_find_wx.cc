// The view's Find dialog: one per view, made by the Find command and
// closed with the view.
#include <wx/toplevel.h>

#include "client/terminal/dlgfind_wx.h"
#include "client/terminal/termview_wx.h"

void CSshTermEmulView::OnEditFind() {
  if (find_dialog_) {
    find_dialog_->Raise();
    return;
  }
  auto* dialog = new CDlgFind(this);
  // Centred over the terminal's frame.
  wxWindow* owner = wxGetTopLevelParent(this);
  if (owner) {
    wxRect area = owner->GetScreenRect();
    wxSize size = dialog->GetSize();
    dialog->Move(area.x + (area.width - size.x) / 2, area.y + (area.height - size.y) / 2);
  }
  find_dialog_ = dialog;
  dialog->Show();
  dialog->BeginSearch(this);
}

// A view that goes takes its Find dialog with it.
void CSshTermEmulView::CloseFindDialog() {
  CDlgFind* dialog = find_dialog_;
  find_dialog_ = nullptr;
  if (dialog) dialog->CloseForView();
}
