// The window side of the transfer jobs: the Transfer list they report to,
// the selected rows of a remote list, the remote copies handed to the
// clipboard and dragged to the desktop, and the cancel of every window's
// transfers before a disconnect.
#include "client/filetransfer/transferjob.h"
#include "client/filetransfer/transferjobwindow.h"

#include <wx/clipbrd.h>
#include <wx/dnd.h>

#include "client/filetransfer/filelist_wx.h"
#include "client/filetransfer/remotedata_wx.h"
#include "client/filetransfer/transferlist_wx.h"
#include "client/shell/mainframe_wx.h"
#include "qsh32/core/sshdebug.h"
#include "wxcommon/messagebox.h"

#define SSH_DEBUG_MODULE "winFileTransfer"

TransferRowReports* TransferRowsOf(FileTransferFrameLink* frame) {
  return frame ? frame->GetTransferList() : nullptr;
}

std::vector<std::string> SelectedEntryNames(CFileList* list) {
  std::vector<std::string> names;
  for (long row = list->GetFirstSelected(); row >= 0; row = list->GetNextSelected())
    if (CFileEntry* entry = list->GetRowEntry(row)) names.push_back(entry->name);
  return names;
}

void OfferRemoteCopiesOnClipboard(const std::shared_ptr<RemoteCopyState>& copies) {
  if (wxTheClipboard->Open()) {
    wxTheClipboard->SetData(new CRemoteFilesDataObject(copies, CRemoteFilesDataObject::kClipboard));
    wxTheClipboard->Close();
  }
}

void DragRemoteCopies(const std::shared_ptr<RemoteCopyState>& copies, CFileList* list,
                      FileTransferFrameLink* frame) {
  CRemoteFilesDataObject data(copies, CRemoteFilesDataObject::kDrag);
  wxWindow* source_window =
      list ? static_cast<wxWindow*>(list) : (frame ? frame->GetFrameWindow() : nullptr);
  wxDropSource drag(data, source_window);
  wxDragResult result = drag.DoDragDrop(wxDrag_CopyOnly);
  SSH_DEBUG(6, ("Drag ended with %d.", static_cast<int>(result)));
}

int SettleActiveTransfers() {
  if (ConfirmCancelActiveTransfers() == 1) return 1;
  for (CMainFrame* frame : FrameList())
    if (auto* link = dynamic_cast<FileTransferFrameLink*>(frame)) link->CancelTransfers();
  // Jobs the lists did not reach (those without rows) are cancelled here.
  std::vector<CFileTransfer*> live = CFileTransfer::LiveJobs();
  for (CFileTransfer* job : live) CFileTransfer::Cancel(job);
  return 0;
}
