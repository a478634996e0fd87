/*
 * Runs the file-transfer dialogs modally: DoModal calls the virtual OnOpen and then blocks in
 * ShowModal until EndWith supplies the result code. The derived constructors only pass their
 * parent on.
 */
#include "client/filetransfer/ftdialogs.h"

CFtDialog::CFtDialog(wxWindow* parent, int)
    : wxDialog(parent, wxID_ANY, wxString()) {}
// OnOpen comes first because ShowModal does not return until the dialog has ended. It cannot move
// into the constructor, where the derived override would not be called yet.
int CFtDialog::DoModal() { OnOpen(); return ShowModal(); }
void CFtDialog::EndWith(int code) { EndModal(code); }
// Dialog units scale with the dialog's font, so the same numbers give other pixel sizes under
// another font.
wxPoint CFtDialog::Du(int x, int y) const { return ConvertDialogToPixels(wxPoint(x, y)); }
wxSize CFtDialog::DuSize(int w, int h) const { return ConvertDialogToPixels(wxSize(w, h)); }

CDlgConfirmFileOverwrite::CDlgConfirmFileOverwrite(wxWindow* parent) : CFtDialog(parent, 0) {}
void CDlgConfirmFileOverwrite::OnOpen() {}
CDlgConfirmFolderDelete::CDlgConfirmFolderDelete(wxWindow* parent) : CFtDialog(parent, 0) {}
void CDlgConfirmFolderDelete::OnOpen() {}
CDlgEditQueue::CDlgEditQueue(wxWindow* parent) : CFtDialog(parent, 0) {}
void CDlgEditQueue::UpdateEnabling() {}
void CDlgEditQueue::BrowseSources() {}
void CDlgEditQueue::BrowseDestination() {}
void CDlgEditQueue::OnOpen() {}
void CDlgEditQueue::OnOk(wxCommandEvent&) {}
CDlgFavorite::CDlgFavorite(wxWindow* parent) : CFtDialog(parent, 0) {}
void CDlgFavorite::OnOpen() {}
void CDlgFavorite::OnOk(wxCommandEvent&) {}
CDlgGotoFolder::CDlgGotoFolder(wxWindow* parent) : CFtDialog(parent, 0) {}
void CDlgGotoFolder::OnOpen() {}
void CDlgGotoFolder::OnOk(wxCommandEvent&) {}
CDlgServerType::CDlgServerType(wxWindow* parent) : CFtDialog(parent, 0) {}
void CDlgServerType::OnOpen() {}
void CDlgServerType::OnOk(wxCommandEvent&) {}
