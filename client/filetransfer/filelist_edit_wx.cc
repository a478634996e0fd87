// The remote list's label edits (new folder, rename, the slow click that
// starts a rename), its drops on rows and its drag out.  The requests to
// the server are the tree's; uploads and the drag are transfer jobs.
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "client/filetransfer/filehelpers_wx.h"
#include "client/filetransfer/filelist_wx.h"
#include "client/filetransfer/filetree_wx.h"
#include "client/filetransfer/transferjob.h"
#include "wxcommon/listctrlbase_wx.h"
#include "wxcommon/wxtext_wx.h"

// Copy, paste and cut while a label is edited go to the edit.
enum { kEditCopy = 0, kEditPaste = 1, kEditCut = 2 };

void CFileList::BindEditEvents() {
  Bind(wxEVT_LIST_END_LABEL_EDIT, &CFileList::OnEndLabelEdit, this);
  Bind(wxEVT_LIST_BEGIN_DRAG, &CFileList::OnBeginDrag, this);
  // The generic control's rows live in a child window: clicks come from it.
  wxWindow* rows = ListRowsWindow(this);
  rows->Bind(wxEVT_LEFT_UP, &CFileList::OnRowsLeftUp, this);
  rows->Bind(wxEVT_LEFT_DCLICK, &CFileList::OnRowsLeftDoubleClick, this);
  FeedSlowClickPointer(rows, &slow_click_);
  slow_click_timer_.reset(new wxTimer);
  slow_click_timer_->Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnSlowClickTimeout(); });
}

// --- Label edits ---------------------------------------------------------------

void CFileList::StartNewFolder() {
  SetSingleStyle(wxLC_EDIT_LABELS, true);
  SetFocus();
  long row = InsertItem(GetItemCount(), wxString(), GetFolderIconIndex());
  rename_mode_ = false;
  edited_row_ = row;
  editing_label_ = true;
  if (row >= 0) EnsureVisible(row);
  if (row < 0 || !EditLabel(row)) {
    editing_label_ = false;
    if (row >= 0) DeleteItem(row);
    SetSingleStyle(wxLC_EDIT_LABELS, false);
  }
}

void CFileList::StartRename() {
  long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (row < 0) return;
  SetSingleStyle(wxLC_EDIT_LABELS, true);
  SetFocus();
  old_name_ = GetItemText(row).utf8_string();
  EnsureVisible(row);
  // The edit's end can come before EditLabel returns (a focus change).
  editing_label_ = true;
  rename_mode_ = true;
  edited_row_ = row;
  if (!EditLabel(row)) {
    editing_label_ = false;
    SetSingleStyle(wxLC_EDIT_LABELS, false);
  }
}

void CFileList::SendEditCommand(int command) {
  wxTextCtrl* edit = editing_label_ ? GetEditControl() : nullptr;
  if (!edit) return;
  switch (command) {
    case kEditCopy: edit->Copy(); break;
    case kEditPaste: edit->Paste(); break;
    case kEditCut: edit->Cut(); break;
    default: break;
  }
}

void CFileList::OnEndLabelEdit(wxListEvent& event) {
  editing_label_ = false;
  SetSingleStyle(wxLC_EDIT_LABELS, false);
  std::string text = event.IsEditCancelled() ? std::string() : event.GetLabel().utf8_string();
  long row = event.GetIndex() >= 0 ? event.GetIndex()
                                   : GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  // A rename to the same name asks the server nothing (it would only be
  // told that the name exists).
  if (text.empty() || (rename_mode_ && text == old_name_)) event.Veto();
  // The control sets the row's text after this handler: the tree's
  // request, which may fill the list again, runs afterwards.
  bool rename = rename_mode_;
  CallAfter([this, rename, text, row]() { FinishLabelEdit(rename, text, row); });
}

void CFileList::FinishLabelEdit(bool rename, const std::string& text, long row) {
  if (rename) {
    if (!text.empty() && text != old_name_ && tree_) tree_->RenameEntry(old_name_, text);
    return;
  }
  if (!text.empty()) {
    if (tree_) tree_->CreateFolder(text);
    return;
  }
  // Only the placeholder goes: it is the one row without an entry.
  if (row >= 0 && row < GetItemCount() && !GetRowEntry(row)) DeleteItem(row);
  UpdateStatusText();
}

// --- The slow click ------------------------------------------------------------

void CFileList::OnRowsLeftUp(wxMouseEvent& event) {
  event.Skip();
  long first = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (slow_click_.OnClick(first, GetSelectedItemCount()))
    slow_click_timer_->StartOnce(
        SlowClickRename::TimeoutMs(wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC, this)));
}

void CFileList::OnRowsLeftDoubleClick(wxMouseEvent& event) {
  slow_click_.OnDoubleClick();
  slow_click_timer_->Stop();
  event.Skip();
}

void CFileList::OnSlowClickTimeout() {
  if (slow_click_.OnTimeout() && !editing_label_) StartRename();
}

// --- Drops and the drag out ---------------------------------------------------

int CFileList::DropOnRow(long row, const std::vector<std::string>& paths) {
  if (!tree_ || paths.empty()) return 1;
  const CFileEntry* entry = GetRowEntry(row);
  std::string folder = RemoteDropFolder(tree_->GetCurrentFolder(), entry && entry->folder != 0,
                                        entry ? entry->name : std::string());
  auto* job = new CFileTransfer(frame_);
  job->UploadFileList(tree_->GetFileClient(), folder, paths);
  return 1;
}

void CFileList::OnBeginDrag(wxListEvent&) {
  slow_click_.OnDragStarted();
  slow_click_timer_->Stop();
  if (!tree_ || !tree_->GetFileClient() || GetSelectedItemCount() == 0) return;
  wxWeakRef<CFileList> self(this);
  drag_source_ = true;
  auto* job = new CFileTransfer(frame_);
  // Returns when the drag is over; the window may have gone meanwhile.
  job->CopyToClipboard(tree_->GetFileClient(), tree_->GetCurrentFolder(), this, nullptr,
                       CFileTransfer::kModeDrag, false, nullptr, nullptr, nullptr);
  if (self) drag_source_ = false;
}
