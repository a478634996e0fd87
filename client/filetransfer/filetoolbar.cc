#include "client/filetransfer/filetoolbar.h"

#include <wx/menu.h>

#include "client/filetransfer/ftframelink.h"

CFileToolBar::CFileToolBar(wxWindow* parent, FileTransferFrameLink* link, wxWindowID id, long style)
    : wxAuiToolBar(parent, id, wxDefaultPosition, wxDefaultSize, style), link_(link) {}
CFileToolBar::~CFileToolBar() = default;
bool CFileToolBar::ResetButtons() { return true; }
void CFileToolBar::ResizeCombo(int) {}
wxComboBox* CFileToolBar::GetComboWindow(int) const { return nullptr; }
std::string CFileToolBar::GetComboText(int) const { return {}; }
void CFileToolBar::SetComboText(const std::string&, int) {}
bool CFileToolBar::IsComboFocused(int) const { return false; }
void CFileToolBar::FocusCombo(int) {}
void CFileToolBar::SendComboMessage(int, int) {}
void CFileToolBar::FillFolderHistory(int) {}
bool CFileToolBar::OnSendCommand(int) { return true; }
wxMenu* CFileToolBar::CreateFavoritesMenu() const { return new wxMenu; }
int CFileToolBar::OwnComboId() const { return local_mode_ ? 3165 : 3023; }
void CFileToolBar::AddItem(const FolderToolbarItem&) {}
void CFileToolBar::OnToolClick(wxCommandEvent&) {}
void CFileToolBar::OnFavoritesDropDown(wxAuiToolBarEvent&) {}
void CFileToolBar::OnComboCommand(wxCommandEvent&) {}
