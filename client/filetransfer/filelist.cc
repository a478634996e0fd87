// The remote file list: layout and wiring over filelistmodel.
#include "client/filetransfer/filelist.h"

#include <wx/menu.h>

#include "client/filetransfer/filelistmodel.h"

// Stands in for the remote list with bodies that do almost no work. The constructor makes a
// bordered report control, SetFileTree keeps the tree and OnInitialUpdate raises a flag. The other
// calls ignore their arguments and give fixed answers, -1 for a row and null for an entry, so a
// caller that loops until either one stops at once.
CFileList::CFileList(wxWindow* parent, wxWindowID id)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxBORDER_SIMPLE) {}

CFileList::~CFileList() = default;

void CFileList::SetFileTree(CFileTree* tree) { tree_ = tree; }
void CFileList::RegisterDropTarget() {}
void CFileList::OnInitialUpdate() { initialised_ = true; }
void CFileList::CreateColumns() {}
void CFileList::SetViewMode(int) {}
int CFileList::GetViewMode() const { return kFileListDetails; }
// The entry is neither stored nor freed, so it stays with the caller, and -1 tells that no row was
// made.
long CFileList::AddEntry(CFileEntry*) { return -1; }
void CFileList::SortByColumn(int) {}
void CFileList::UpdateStatusText() {}
bool CFileList::SelectByName(const std::string&) { return false; }
long CFileList::GetFirstSelected() { return -1; }
long CFileList::GetNextSelected() { return -1; }
CFileEntry* CFileList::PopFirstSelectedEntry() { return nullptr; }
void CFileList::DeleteFirstSelectedRow() {}
void CFileList::RestoreRenamedLabel() {}
CFileEntry* CFileList::GetRowEntry(long) const { return nullptr; }
void CFileList::SelectAll() {}
void CFileList::ActivateSelection() {}
void CFileList::StartNewFolder() {}
void CFileList::StartRename() {}
void CFileList::SendEditCommand(int) {}
void CFileList::OpenSelectedFile() {}
void CFileList::OpenRemoteFile(int, const std::string&) {}
void CFileList::EditSelectedFile() {}
void CFileList::OpenSelectedFileWithVerb(const std::string&) {}
int CFileList::DropOnRow(long, const std::vector<std::string>&) { return 0; }
// Each call makes a new empty menu that nothing here keeps, so the caller has to delete it.
wxMenu* CFileList::BuildContextMenu(bool) { return new wxMenu; }
void CFileList::OnColumnClick(wxListEvent&) {}
void CFileList::OnItemActivated(wxListEvent&) {}
void CFileList::OnSelectionChanged(wxListEvent&) {}
void CFileList::OnContextMenu(wxContextMenuEvent&) {}
void CFileList::OnFocusChanged(wxFocusEvent&) {}
void CFileList::ShowSortMark() {}
