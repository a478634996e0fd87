// The Transfer tab of the transfer bar: the rows of the window's jobs and
// remote operations, shown in a data-view list whose Status column draws a
// progress bar, and the commands of its "Transfer" menu.
#include "client/filetransfer/transferlist_wx.h"

#include <unistd.h>

#include <wx/dcclient.h>
#include <wx/imaglist.h>
#include <wx/menu.h>

#include <algorithm>
#include <memory>

#include "client/filetransfer/filefolderdialog.h"
#include "client/filetransfer/filehelpers.h"
#include "client/filetransfer/filetree_wx.h"
#include "client/filetransfer/ftframelink.h"
#include "client/filetransfer/transferjob.h"
#include "client/res/commandids.h"
#include "client/res/resstrings.h"
#include "client/session/sshprotocolclient.h"
#include "client/shell/commandids_wx.h"
#include "platform/pathutil.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/util/sshfileio.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

namespace {

// Texts.
constexpr unsigned int kStrColumnHeadings[] = {0, 59442, 59443, 59444, 33132, 59445, 59446, 59447};
constexpr unsigned int kStrConnectedTo = 33161;
constexpr unsigned int kStrTransferringFile = 59461;
constexpr unsigned int kStrError = 33208;
constexpr unsigned int kStrTooManyRetries = 3192;
constexpr unsigned int kStrConfirmDelete = 33182;
constexpr unsigned int kStrDeleteSelected = 33183;
constexpr unsigned int kStrExportFilter = 61225;
constexpr unsigned int kStrExportWriteFailed = 34211;
constexpr unsigned int kStrTransferFailure = 34198;

constexpr int kMaxRetries = 20;
// Has to agree with the place of status_text in AppendListRow and with the column numbers in
// ShowRowTexts; otherwise the bar is drawn over another column.
constexpr int kStatusColumn = 5;

struct MenuRow {
  int command;
  const char *text;
};
// Serves two purposes: BuildContextMenu makes the menu from it, and OnMenu uses it to tell which
// commands belong to the list. A command of 0 marks a separator.
constexpr MenuRow kTransferMenu[] = {
    {kCmdTransferCancel, "&Cancel"},
    {kCmdTransferRemove, "&Remove"},
    {kCmdTransferRetry, "Re&try"},
    {0, ""},
    {kCmdTransferDeleteLocal, "Delete &Local File"},
    {kCmdTransferDeleteRemote, "Delete R&emote File"},
    {0, ""},
    {kCmdClearFinished, "Clear &Finished"},
    {0, ""},
    {kCmdExportList, "E&xport List..."},
};

bool HasConnection() { return CSshProtocolClient::GetCurrentConnection() != nullptr; }

std::string ConnectedHostName() {
  CSshProtocolClient *connection = CSshProtocolClient::GetCurrentConnection();
  // Both tests are needed, since a std::string must not be built from a null pointer. No
  // connection and no host both give an empty name.
  return connection && connection->host ? connection->host : "";
}

// The leading number of a percent text ("42%" -> 42), or -1 when the text
// is not one.
int PercentOf(const wxString &text) {
  size_t i = 0;
  int value = 0;
  // The limit of six digits keeps the value below a million, so the int cannot overflow. With
  // seven digits the walk stops on a digit instead of "%", and the result is -1.
  while (i < text.length() && text[i] >= '0' && text[i] <= '9' && i < 6)
    value = value * 10 + static_cast<int>(text[i++] - '0');
  if (i == 0 || i >= text.length() || text[i] != '%') return -1;
  return value;
}

// The Status column: its text, and over a transferring row's percent a
// bar: a white box with a blue border, blue up to the fraction done, the
// text blue over the white part and white over the blue part.
class CTransferProgressRenderer : public wxDataViewCustomRenderer {
 public:
  // The type name has to be the same "string" the column is appended with, because SetValue reads
  // the variant as text.
  CTransferProgressRenderer() : wxDataViewCustomRenderer("string", wxDATAVIEW_CELL_INERT) {}

  bool SetValue(const wxVariant &value) override {
    text_ = value.GetString();
    return true;
  }
  bool GetValue(wxVariant &value) const override {
    value = text_;
    return true;
  }
  // As wide as the column: the cell is drawn over its whole width (a
  // narrower size would shrink the rectangle Render gets to the text).
  wxSize GetSize() const override {
    wxSize size = GetTextExtent(text_);
    // The owner is the column; while the renderer has none, the text's own width is all there is
    // to go by.
    if (GetOwner()) size.x = std::max(size.x, GetOwner()->GetWidth());
    return size;
  }

  // Text that is no percent, such as an error message, is drawn as an ordinary cell. For a percent
  // the text is drawn twice, first in blue and then in white, clipped to the filled part, so it
  // stays readable where the bar's edge runs through it.
  bool Render(wxRect cell, wxDC *dc, int state) override {
    int percent = PercentOf(text_);
    if (percent < 0) {
      RenderText(text_, 0, cell, dc, state);
      return true;
    }
    const wxColour blue(0, 0, 255);
    wxSize extent = dc->GetTextExtent(text_);
    int x = cell.x + (cell.width - extent.x) / 2;
    int y = cell.y + (cell.height - extent.y) / 2;
    // The device context is not the renderer's own, so its brush, pen and text colour are saved
    // here and put back at the end; otherwise later drawing would inherit the bar's colours.
    wxBrush old_brush = dc->GetBrush();
    wxPen old_pen = dc->GetPen();
    wxColour old_text = dc->GetTextForeground();

    dc->SetBrush(*wxWHITE_BRUSH);
    dc->SetPen(wxPen(blue, 1, wxPENSTYLE_SOLID));
    dc->DrawRectangle(cell.x + 1, cell.y + 1, cell.width - 2, cell.height - 2);
    // The text starts at x: drawn whole, it stays in the box.
    dc->SetTextForeground(blue);
    dc->DrawText(text_, x, y);
    // In a cell 200 wide at x 0, "50%" fills 100. A text 24 wide starts at 88, so the bar reaches
    // 12 into it and only those 12 are redrawn in white. At "0%" nothing is filled and the text
    // stays blue.
    int filled = static_cast<int>(cell.width * (percent / 100.0));
    if (filled > 0) {
      dc->SetBrush(wxBrush(blue));
      dc->DrawRectangle(cell.x, cell.y, filled, cell.height);
      int right = cell.x + filled;
      if (right > x) {
        dc->SetClippingRegion(wxRect(x, cell.y, right - x, cell.height));
        dc->SetTextForeground(*wxWHITE);
        dc->DrawText(text_, x, y);
        dc->DestroyClippingRegion();
      }
    }
    dc->SetTextForeground(old_text);
    dc->SetBrush(old_brush);
    dc->SetPen(old_pen);
    return true;
  }

 private:
  wxString text_;
};

// The folder the previous export of this process chose.
std::string &LastExportFolder() {
  // Static, so all lists of the process share the folder; it is empty until the first export.
  static std::string folder;
  return folder;
}

}  // namespace

// The columns are appended in the order in which AppendListRow pushes its values, and the two have
// to stay in step. Selection is multiple, which the commands on selected rows rely on. The owner
// may be null; the methods that use it test for that.
CTransferList::CTransferList(wxWindow *parent, FileTransferFrameLink *owner, wxImageList *images)
    : wxDataViewListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                         wxDV_ROW_LINES | wxDV_MULTIPLE),
      owner_(owner),
      images_(images) {
  for (int column = 0; column < kTransferColumns; ++column) {
    wxString heading =
        column == 0 ? wxString(" ") : WxTextFromBytes(LoadResString(kStrColumnHeadings[column]));
    // Size, speed and time are aligned to the right so that their digits line up.
    wxAlignment align = (column == 4 || column == 6 || column == 7) ? wxALIGN_RIGHT : wxALIGN_LEFT;
    if (column == 0) {
      AppendIconTextColumn(heading, wxDATAVIEW_CELL_INERT, 20, wxALIGN_LEFT, 0);
    } else if (column == kStatusColumn) {
      AppendColumn(
          new wxDataViewColumn(heading, new CTransferProgressRenderer, column, wxDVC_DEFAULT_WIDTH,
                               wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE),
          "string");
    } else {
      AppendTextColumn(heading, wxDATAVIEW_CELL_INERT, wxDVC_DEFAULT_WIDTH, align,
                       wxDATAVIEW_COL_RESIZABLE);
    }
  }
  // Has to come after the loop, since it rewrites the titles of existing columns.
  ShowSortIndicator();

  Bind(wxEVT_SIZE, &CTransferList::OnSize, this);
  Bind(wxEVT_DATAVIEW_COLUMN_HEADER_CLICK, &CTransferList::OnHeaderClick, this);
  Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, &CTransferList::OnContextMenu, this);
  Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, &CTransferList::OnActivated, this);
  Bind(wxEVT_CHAR_HOOK, &CTransferList::OnCharHook, this);
  Bind(wxEVT_MENU, &CTransferList::OnMenu, this);
  // The list's own update events must not reach the frame's command rules.
  Bind(wxEVT_UPDATE_UI, [](wxUpdateUIEvent &) {});
}

CTransferList::~CTransferList() {
  // A removal still under way holds this object as its callback context, so it is aborted before
  // the object goes away.
  if (remove_operation_) ssh_operation_abort(remove_operation_);
}

// --- Rows on screen ---

void CTransferList::AppendListRow(int list_index) {
  const TransferRow &row = model_.Row(list_index);
  wxVector<wxVariant> values;
  wxIcon icon;
  int image = TransferKindImage(row.kind);
  // Without an image list, or with an index past its end, the row simply gets an empty icon.
  if (images_ && image < images_->GetImageCount()) icon = images_->GetIcon(image);
  values.push_back(wxVariant(wxDataViewIconText(wxString(), icon)));
  values.push_back(WxTextFromBytes(row.name));
  values.push_back(WxTextFromBytes(row.source_folder));
  values.push_back(WxTextFromBytes(row.destination_text));
  values.push_back(WxTextFromBytes(FormatNumberThousands(row.size)));
  values.push_back(WxTextFromBytes(row.status_text));
  values.push_back(WxTextFromBytes(row.speed_text));
  values.push_back(WxTextFromBytes(row.time_text));
  // The item carries the row's record number and not its list index. RefillRows needs that to find
  // the selected rows again after a new sort order has changed the indexes.
  AppendItem(values, static_cast<wxUIntPtr>(model_.RecordOf(list_index)));
}

// A cell is written only when its text differs, so frequent progress reports do not redraw cells
// that stay the same.
void CTransferList::ShowRowTexts(int list_index) {
  const TransferRow &row = model_.Row(list_index);
  auto set = [&](const std::string &text, int column) {
    wxString value = WxTextFromBytes(text);
    if (GetTextValue(list_index, column) != value) SetTextValue(value, list_index, column);
  };
  set(row.destination_text, 3);
  set(row.status_text, 5);
  set(row.speed_text, 6);
  set(row.time_text, 7);
}

// Brings the control up to date with the model. Rows the model has gained are appended first,
// which relies on new rows standing at the end of the model's order; then the changed rows get
// their texts.
void CTransferList::ShowRows(const std::vector<int> &changed) {
  for (int i = GetItemCount(); i < model_.RowCount(); ++i) AppendListRow(i);
  for (int i : changed)
    if (i < GetItemCount()) ShowRowTexts(i);
}

// Used when the order changes: the control is emptied and filled again from the model. The
// selection is noted by record number before the items are deleted, because list indexes mean
// something else afterwards.
void CTransferList::RefillRows() {
  // The selected rows stay selected in their new places.
  std::vector<bool> selected(model_.Records().size(), false);
  for (int i = 0; i < GetItemCount(); ++i)
    if (IsRowSelected(i)) selected[GetItemData(RowToItem(i))] = true;
  // Freeze and Thaw have to stay paired around the refill; they keep the emptied list from being
  // painted.
  Freeze();
  DeleteAllItems();
  for (int i = 0; i < model_.RowCount(); ++i) {
    AppendListRow(i);
    if (selected[model_.RecordOf(i)]) SelectRow(i);
  }
  Thaw();
}

std::vector<int> CTransferList::SelectedRows() {
  std::vector<int> rows;
  for (int i = 0; i < GetItemCount(); ++i)
    if (IsRowSelected(i)) rows.push_back(i);
  return rows;
}

// --- Row operations ---

void CTransferList::AddTransferItem(int kind, const std::string &source_folder,
                                    const std::string &name, const std::string &destination,
                                    uint64_t size, int status, CFileTransfer *job) {
  model_.Add(kind, source_folder, name, destination, size, status, job);
  ShowRows({});
}

void CTransferList::UpdateTransferItem(int kind, const std::string &source_folder,
                                       const std::string &name, const std::string &destination,
                                       uint64_t size, uint64_t done, uint64_t elapsed_ms,
                                       int status, CFileTransfer *job, bool completed,
                                       const char *extra_text) {
  // A report from a job that has no operation is dropped before it reaches the model. Rows without
  // a job pass. FailTransferItem comes through here too, so the same holds for failures.
  if (job && !job->GetOperation()) return;
  std::vector<int> changed;
  int row = model_.Update(kind, source_folder, name, destination, size, done, elapsed_ms, status,
                          job, completed, extra_text, &changed);
  ShowRows(changed);
  if (owner_) {
    // The window's idle text follows the row just reported: once it is complete the host and
    // current folder are shown, otherwise the name being transferred. Without a file tree the
    // folder is left empty.
    if (model_.Row(row).status == kTransferComplete) {
      CFileTree *tree = owner_->GetFileTree();
      owner_->SetIdleStatusText(FormatResString(
          kStrConnectedTo, {ConnectedHostName(), tree ? tree->GetCurrentFolder() : std::string()}));
    } else {
      owner_->SetIdleStatusText(FormatResString(kStrTransferringFile, {name}));
    }
  }
  EnsureVisible(RowToItem(row));
}

// Finds the job's row by its number n and reports it again through UpdateTransferItem with the
// error status and the text. A number without a row is ignored. The row is copied out, so the
// values passed on do not depend on the model while it changes.
void CTransferList::FailTransferItem(CFileTransfer *job, int n, const std::string &text) {
  TransferRow row;
  if (!model_.FindJobRow(job, n, &row)) return;
  UpdateTransferItem(row.kind, row.source_folder, row.name, TransferRowDestinationPath(row),
                     row.size, 0, 1, kTransferError, job, false, text.c_str());
}

void CTransferList::FinishTransferItem(int kind, const std::string &source_folder,
                                       const std::string &name, const std::string &destination,
                                       CFileTransfer *job, bool all) {
  std::vector<int> changed;
  model_.Finish(kind, source_folder, name, destination, job, all, &changed);
  ShowRows(changed);
}

void CTransferList::SetTransferItemText(int kind, const std::string &source_folder,
                                        const std::string &name, const std::string &destination,
                                        const std::string &new_destination, CFileTransfer *job) {
  // A negative result means no row matched, so there is nothing to redraw.
  int row = model_.SetDestination(kind, source_folder, name, destination, new_destination, job);
  if (row >= 0) ShowRows({row});
}

// Does nothing without a connection or when the model says the row cannot be cancelled, so callers
// may pass any valid row. The job itself is cancelled first, then the model marks its rows; more
// than one may change, hence the list of changed rows.
void CTransferList::CancelTransferRow(int list_index) {
  if (!HasConnection() || !model_.CanCancel(list_index)) return;
  CFileTransfer::Cancel(model_.Row(list_index).job);
  std::vector<int> changed;
  model_.CancelRow(list_index, &changed);
  ShowRows(changed);
}

int CTransferList::CancelAllTransfers() {
  int count = model_.RowCount();
  for (int i = 0; i < count; ++i) CancelTransferRow(i);
  // This is the number of rows in the list, not of transfers stopped: with five rows of which two
  // are running it returns 5.
  return count;
}

int CTransferList::CountUnfinishedTransfers() { return model_.CountUnfinished(); }

// --- Commands ---

bool CTransferList::IsCommandEnabled(int command) {
  std::vector<int> selected = SelectedRows();
  // all_of is true for an empty selection, so the cases below also have to test "any".
  bool local_kinds = std::all_of(selected.begin(), selected.end(), [this](int i) {
    int kind = model_.Row(i).kind;
    return kind != kTransferRemoteDelete && kind != kTransferAttributeChange;
  });
  bool any = !selected.empty();
  switch (command) {
    case kCmdTransferCancel:
    case kCmdTransferDeleteLocal: return any && local_kinds;
    case kCmdTransferRemove: return any;
    case kCmdTransferRetry:
    case kCmdTransferDeleteRemote: return HasConnection() && any && local_kinds;
    case kCmdClearFinished:
    case kCmdExportList: return true;
    default: return false;
  }
}

bool CTransferList::DoCommand(int command) {
  // Checked again here because a command can arrive without the menu's greying. It also turns away
  // unknown commands, so the switch needs no default. True means the command was handled, even if
  // the user then declined its question.
  if (!IsCommandEnabled(command)) return false;
  switch (command) {
    case kCmdTransferCancel:
      for (int i : SelectedRows()) CancelTransferRow(i);
      break;
    case kCmdTransferRemove: RemoveSelectedRows(); break;
    case kCmdTransferRetry: RetrySelectedRows(); break;
    case kCmdTransferDeleteLocal: DeleteLocalFiles(); break;
    case kCmdTransferDeleteRemote: DeleteRemoteFiles(); break;
    case kCmdClearFinished: ClearFinished(); break;
    case kCmdExportList: ExportList(); break;
  }
  return true;
}

wxMenu *CTransferList::BuildContextMenu() {
  // The caller owns the menu; OnContextMenu holds it in a unique_ptr while it is shown.
  auto *menu = new wxMenu;
  for (const MenuRow &row : kTransferMenu) {
    if (row.command == 0) {
      menu->AppendSeparator();
      continue;
    }
    menu->Append(CommandToWxId(row.command), row.text);
    menu->Enable(CommandToWxId(row.command), IsCommandEnabled(row.command));
  }
  return menu;
}

void CTransferList::RemoveSelectedRows() {
  // The selection as it stands: deleting a row may select its neighbour.
  std::vector<int> selected = SelectedRows();
  Freeze();
  // Runs from the last row to the first: with rows 2 and 5 selected, deleting 5 leaves 2 where it
  // was, while the other order would move 5 to 4. Each row is cancelled before it leaves the
  // model, since the job is looked up through the row.
  for (auto i = selected.rbegin(); i != selected.rend(); ++i) {
    CancelTransferRow(*i);
    model_.RemoveRow(*i);
    DeleteItem(*i);
  }
  Thaw();
}

void CTransferList::ClearFinished() {
  Freeze();
  // The row numbers are used as FinishedRows returned them, and each deletion moves later rows up,
  // so that call has to give higher rows first.
  for (int i : model_.FinishedRows()) {
    model_.RemoveRow(i);
    DeleteItem(i);
  }
  Thaw();
}

void CTransferList::RetrySelectedRows() {
  std::vector<int> selected = SelectedRows();
  // Twenty rows are accepted; with 21 nothing is retried at all. The count covers the whole
  // selection, including rows skipped below because they can still be cancelled.
  if (static_cast<int>(selected.size()) > kMaxRetries) {
    ShowMessageBoxById(kStrTooManyRetries, kStrError, MB_OK, MB_ICONEXCLAMATION, 1);
    return;
  }
  CFileTree *tree = owner_ ? owner_->GetFileTree() : nullptr;
  SshFileClient client = tree ? tree->GetFileClient() : nullptr;
  // The rows are copied first: a job may report (and add rows) at once.
  std::vector<TransferRow> rows;
  for (int i : selected)
    if (!model_.CanCancel(i)) rows.push_back(model_.Row(i));
  // Each file goes into its folder as a job of its own, which shows rows
  // of its own; the old row stays as it is.
  for (const TransferRow &row : rows) {
    auto *job = new CFileTransfer(owner_);
    std::vector<std::string> source = {TransferRowSourcePath(row)};
    std::string folder = TransferRowRetryFolder(row);
    // Only a download row is fetched again; any other kind that gets here is sent as an upload.
    // The menu rules keep remote deletes and attribute changes out.
    if (row.kind == kTransferDownload)
      job->DownloadFiles(client, source, folder);
    else
      job->UploadFiles(client, source, folder);
  }
}

bool CTransferList::ConfirmDelete() {
  return ShowMessageBoxById(kStrDeleteSelected, kStrConfirmDelete, MB_OKCANCEL, MB_ICONQUESTION,
                            1) == IDOK;
}

void CTransferList::DeleteLocalFiles() {
  if (!ConfirmDelete()) return;
  // The selection is read after the question, so it is the one that stands when the user has
  // answered.
  std::vector<int> changed = SelectedRows();
  for (int i : changed) {
    std::string path = TransferRowLocalPath(model_.Row(i));
    // unlink removes files but not folders, so a row that names a folder ends with the failed
    // status. One failure does not stop the loop.
    model_.SetStatus(
        i, unlink(path.c_str()) == 0 ? kTransferLocalDeleted : kTransferLocalDeleteFailed);
  }
  ShowRows(changed);
  if (owner_) owner_->PostFrameCommand(kCmdLocalRefresh);
}

void CTransferList::DeleteRemoteFiles() {
  // The walk keeps its place in members of this object, so a second one is refused while a removal
  // is waiting for its reply.
  if (remove_operation_ || !ConfirmDelete()) return;
  next_position_ = 0;
  DeleteNextRemoteFile();
}

// Turns a record number back into the row's present place, or -1 when no row has it.
int CTransferList::ListIndexOfRecord(int record) {
  for (int i = 0; i < model_.RowCount(); ++i)
    if (model_.RecordOf(i) == record) return i;
  return -1;
}

// Removes the selected rows' remote files one after another. With rows 1 and 4 selected, the first
// call handles 1 and sets the next position to 2; CBRemoved then schedules another call, which
// finds 4; the last finds nothing and posts the refresh. The selection is read anew at each step,
// so a row deselected meanwhile is left alone.
void CTransferList::DeleteNextRemoteFile() {
  for (;;) {
    int i = next_position_;
    while (i < GetItemCount() && !IsRowSelected(i)) ++i;
    if (i >= GetItemCount()) {
      current_record_ = -1;
      if (owner_) owner_->PostFrameCommand(kCmdRefresh);
      return;
    }
    next_position_ = i + 1;
    // The record is kept instead of the index because the user may sort the list before the reply
    // comes.
    current_record_ = model_.RecordOf(i);
    std::string path = TransferRowRemotePath(model_.Row(i));
    CFileTree *tree = owner_ ? owner_->GetFileTree() : nullptr;
    SshFileClient client = tree ? tree->GetFileClient() : nullptr;
    if (client) {
      // Has to be set before the call. If the reply comes during it, CBRemoved has cleared the
      // flag, and storing the handle afterwards would keep a finished operation that blocks later
      // deletes and is aborted in the destructor.
      remove_pending_ = true;
      SshOperationHandle handle = ssh_file_client_remove(client, path.c_str(), &CBRemoved, this);
      // The reply may have come already (a closed client answers at once).
      if (remove_pending_) remove_operation_ = handle;
      return;
    }
    // No session: the file cannot be removed; the walk goes on.
    model_.SetStatus(i, kTransferRemoteDeleteFailed);
    ShowRows({i});
  }
}

void CTransferList::CBRemoved(SshFileClientError status, const char *, const char *,
                              void *context) {
  auto *list = static_cast<CTransferList *>(context);
  list->remove_operation_ = nullptr;
  list->remove_pending_ = false;
  int i = list->ListIndexOfRecord(list->current_record_);
  // The row may be gone by the time the reply arrives; then there is nothing to mark, but the walk
  // still goes on.
  if (i >= 0) {
    list->model_.SetStatus(i, status != 0 ? kTransferRemoteDeleteFailed : kTransferRemoteDeleted);
    list->ShowRows({i});
  }
  // The next step runs later from the event loop and not inside the callback. Replies that come at
  // once therefore do not nest deeper with each file, and the call that started the removal has
  // returned first.
  list->CallAfter([list] { list->DeleteNextRemoteFile(); });
}

void CTransferList::ExportList() {
  CFileFolderDialog chooser(false, "txt", "", 0, LoadResString(kStrExportFilter), this);
  chooser.SetInitialFolder(LastExportFolder());
  // Leaving the dialog without OK or without a name writes nothing and keeps the remembered
  // folder.
  if (chooser.DoModal() != IDOK || chooser.selected_names().empty()) return;
  std::string folder = chooser.GetResolvedPathName();
  // Only the first name is used. "list" becomes "list.txt", while "list.csv" keeps its own
  // extension.
  std::string name = chooser.selected_names().front();
  // The default extension, when the name has none.
  if (name.find('.') == std::string::npos) name += ".txt";
  // Remembered before the file is written, so the next export starts in this folder even if the
  // write fails.
  LastExportFolder() = folder;
  std::string path = JoinPath(folder, name);
  std::string text = model_.CsvText();
  if (!ssh_write_file(path.c_str(), reinterpret_cast<const unsigned char *>(text.data()),
                      text.size()))
    ShowMessageBoxById(kStrExportWriteFailed, kStrError, MB_OK, MB_ICONEXCLAMATION, 1);
}

// --- Events ---

void CTransferList::OnSize(wxSizeEvent &event) {
  // Skipped first, so the control's own size handling runs even when this method returns early.
  event.Skip();
  wxSize size = GetClientSize();
  // An unchanged client size is ignored, so column widths the user has dragged last until the size
  // really changes; then all of them are set anew.
  if (size.x == last_width_ && size.y == last_height_) return;
  last_width_ = size.x;
  last_height_ = size.y;
  std::array<int, kTransferColumns> widths = TransferColumnWidths(size.x);
  for (int k = 0; k < kTransferColumns; ++k) GetColumn(k)->SetWidth(widths[k]);
}

void CTransferList::ShowSortIndicator() {
  for (unsigned k = 0; k < GetColumnCount(); ++k) {
    wxDataViewColumn *column = GetColumn(k);
    wxString title = column->GetTitle();
    if (title.EndsWith(wxString::FromUTF8(" \u25b2")) ||
        title.EndsWith(wxString::FromUTF8(" \u25bc")))
      title.RemoveLast(2);
    if (static_cast<int>(k) == model_.SortColumn())
      title += wxString::FromUTF8(model_.SortAscending() ? " \u25b2" : " \u25bc");
    column->SetTitle(title);
  }
}

void CTransferList::SortByColumn(int column) {
  // The model has to be sorted first, since both the refill and the arrow are read from it.
  model_.SortBy(column);
  RefillRows();
  ShowSortIndicator();
}

void CTransferList::OnHeaderClick(wxDataViewEvent &event) {
  int column = event.GetColumn();
  // The event's column can be negative when it belongs to none, and the model should not be asked
  // to sort by that.
  if (column < 0 || column >= kTransferColumns) return;
  SortByColumn(column);
}

void CTransferList::OnContextMenu(wxDataViewEvent &) {
  std::unique_ptr<wxMenu> menu(BuildContextMenu());
  PopupMenu(menu.get());
}

void CTransferList::OnMenu(wxCommandEvent &event) {
  // Commands found in the menu table end here; all others are skipped on to the next handler. The
  // test for a nonzero command keeps an id that converts to 0 from matching a separator.
  int command = CommandFromWxId(event.GetId());
  // The menu's ids are also commands of the window: they stop here.
  for (const MenuRow &row : kTransferMenu)
    if (row.command && row.command == command) {
      DoCommand(command);
      return;
    }
  event.Skip();
}

void CTransferList::OnActivated(wxDataViewEvent &event) {
  std::vector<int> selected = SelectedRows();
  // Looks at the first selected row. Only one in the error state opens a box, which shows the
  // whole status text even where the column is too narrow for it.
  if (!selected.empty() && model_.Row(selected.front()).status == kTransferError) {
    std::string caption = LoadResString(kStrTransferFailure);
    ShowMessageBox(model_.Row(selected.front()).status_text, caption.c_str(), MB_OK,
                   MB_ICONINFORMATION, 1);
  }
  event.Skip();
}

void CTransferList::OnCharHook(wxKeyEvent &event) {
  // Only the plain Delete key counts, not with a modifier. The rows go without a question, and
  // running ones are cancelled on the way. The key is passed on in either case.
  if (event.GetKeyCode() == WXK_DELETE && !event.HasAnyModifiers()) RemoveSelectedRows();
  event.Skip();
}

// --- For the bar, the frame and tests ---

int CTransferList::GetRowCount() { return GetItemCount(); }

std::string CTransferList::GetCellText(int row, int column) {
  if (row < 0 || row >= GetItemCount() || column < 0 || column >= kTransferColumns) return "";
  // Column 0 holds an icon value and not a string, so it must not be read with GetTextValue.
  if (column == 0) return "";
  return GetTextValue(row, column).utf8_string();
}

int CTransferList::GetRowStatus(int row) {
  // The range is checked against the model's rows, and -1 stands for a row that does not exist, as
  // in GetRowKind.
  return row >= 0 && row < model_.RowCount() ? model_.Row(row).status : -1;
}

int CTransferList::GetRowKind(int row) {
  return row >= 0 && row < model_.RowCount() ? model_.Row(row).kind : -1;
}

void CTransferList::SelectAllRows() { SelectAll(); }
