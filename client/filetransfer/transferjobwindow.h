// What a transfer job (transferjob.h) asks of the windows around it: the
// Transfer list it reports to, the selected rows of a remote list, its
// questions, and the desktop's clipboard and drag.  The window code implements these (transferjob_wx.cc,
// ftdialogs_wx.cc), so the job itself builds without wx.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/filetransfer/remotecopystate.h"

class CFileList;
class FileTransferFrameLink;
class TransferRowReports;
class wxWindow;

// The window's Transfer list as a job reports to it; none without a window
// or a list.
TransferRowReports* TransferRowsOf(FileTransferFrameLink* frame);

// The names of the list's selected rows, top to bottom.
std::vector<std::string> SelectedEntryNames(CFileList* list);

// "Confirm File Overwrite": the texts, and the name whose file icon the
// question shows.  Gives the dialog's result (kOverwrite...).
struct OverwriteQuestion {
  std::string message;
  std::string existing_file;
  std::string new_file;
  std::string file_name;
};
int AskFileOverwrite(wxWindow* parent, const OverwriteQuestion& question);
// The server-type question: 0 Unix, 1 Windows.
int AskServerType(wxWindow* parent);

// Puts the copies on the clipboard (rendered once they are complete).
void OfferRemoteCopiesOnClipboard(const std::shared_ptr<RemoteCopyState>& copies);
// Drags the copies from the list (or the frame's window without one) and
// returns when the drag is over.
void DragRemoteCopies(const std::shared_ptr<RemoteCopyState>& copies, CFileList* list,
                      FileTransferFrameLink* frame);
