// The transfer bar: the Transfer tab and the user queues.
#include "client/filetransfer/transferqueuebar.h"

#include <wx/notebook.h>

#include "client/filetransfer/transferlist.h"

// Sets up the bar as a plain panel that remembers its owner; the loading, saving, selection, tab
// and drop-target calls do nothing here, and DoCommand answers false for every command id.
CTransferQueueBar::CTransferQueueBar(wxWindow *parent,
                                     FileTransferFrameLink *owner)
    : wxPanel(parent, wxID_ANY), owner_(owner) {}
CTransferQueueBar::~CTransferQueueBar() = default;
void CTransferQueueBar::LoadQueues() {}
void CTransferQueueBar::SaveQueues() {}
void CTransferQueueBar::SelectAllInActiveList() {}
void CTransferQueueBar::ShowTransferTab() {}
void CTransferQueueBar::RegisterDropTargets() {}
bool CTransferQueueBar::DoCommand(int) { return false; }
