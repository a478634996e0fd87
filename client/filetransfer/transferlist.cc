// The Transfer tab of the transfer bar.
#include "client/filetransfer/transferlist.h"

// Gives CTransferList a form without rows or behaviour: the constructor creates only the bare list
// control and ignores the owner and the images. The reporting methods drop their arguments, so no
// state passes from one call to another. The queries answer with neutral values: zero counts,
// empty text and disabled commands.
CTransferList::CTransferList(wxWindow *parent, FileTransferFrameLink *,
                             wxImageList *)
    : wxDataViewListCtrl(parent, wxID_ANY) {}
CTransferList::~CTransferList() = default;
void CTransferList::AddTransferItem(int, const std::string &,
                                    const std::string &, const std::string &,
                                    uint64_t, int, CFileTransfer *) {}
void CTransferList::UpdateTransferItem(int, const std::string &,
                                       const std::string &, const std::string &,
                                       uint64_t, uint64_t, uint64_t, int,
                                       CFileTransfer *, bool, const char *) {}
void CTransferList::FailTransferItem(CFileTransfer *, int,
                                     const std::string &) {}
void CTransferList::FinishTransferItem(int, const std::string &,
                                       const std::string &, const std::string &,
                                       CFileTransfer *, bool) {}
void CTransferList::SetTransferItemText(int, const std::string &,
                                        const std::string &,
                                        const std::string &,
                                        const std::string &, CFileTransfer *) {}
int CTransferList::CancelAllTransfers() { return 0; }
int CTransferList::CountUnfinishedTransfers() { return 0; }
bool CTransferList::DoCommand(int) { return false; }
bool CTransferList::IsCommandEnabled(int) { return false; }
// There is no menu to show, so a caller has to test for null before using the result.
wxMenu *CTransferList::BuildContextMenu() { return nullptr; }
int CTransferList::GetRowCount() { return 0; }
std::string CTransferList::GetCellText(int, int) { return std::string(); }
// -1 stands for "no such row" here and in GetRowKind, which fits a row count of 0.
int CTransferList::GetRowStatus(int) { return -1; }
int CTransferList::GetRowKind(int) { return -1; }
void CTransferList::SelectAllRows() {}
