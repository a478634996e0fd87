// The transfer bar: the Transfer tab and the user queues.
#include "client/filetransfer/transferqueuebar_wx.h"

#include <gtk/gtk.h>

#include <unistd.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/sizer.h>

#include "client/filetransfer/ftdialogs_wx.h"
#include "client/filetransfer/ftframelink.h"
#include "client/filetransfer/queuefile.h"
#include "client/filetransfer/transferlist_wx.h"
#include "client/filetransfer/transferqueuelist_wx.h"
#include "client/res/resstrings.h"
#include "client/settings/userdirs.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/frametoolbars_wx.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

namespace {

// Builds a notebook whose first page is the transfer list and whose further pages are user queues,
// keeping queues_ in step with the pages so that queue i sits on page i + 1. A queue's name is
// held only as its tab label, and its file path is worked out from that label and the profile path
// asked for at that moment. LoadQueues turns files into tabs and SaveQueues writes tabs back.
// Rename and delete act on the active tab and remove its file at once, while new names and
// contents wait for the next save.
constexpr int kStripImages = 46;
constexpr int kStripImageWidth = 16;
constexpr int kStripImageHeight = 15;
constexpr int kNewQueueColumnWidth = 250;

constexpr unsigned kStrDefaultQueue = 59455;
constexpr unsigned kStrConfirmDeleteQueue = 34199;
constexpr unsigned kStrConfirmDeleteCaption = 33182;
constexpr unsigned kStrAddQueueTitle = 35140;
constexpr unsigned kStrQueueNameLabel = 35141;
constexpr unsigned kStrRenameQueueTitle = 35142;
constexpr unsigned kStrNewQueueNameLabel = 35143;
constexpr unsigned kStrBadQueueName = 35144;
constexpr unsigned kStrBadQueueNameCaption = 35145;
constexpr unsigned kStrTransferTab = 35148;

struct MenuEntry {
  int command;
  const char *text;
};
const MenuEntry kCustomQueueMenu[] = {{kCmdQueueRename, "&Rename"},
                                      {kCmdQueueDelete, "&Delete"}};
const MenuEntry kNoListMenu[] = {{kCmdAddQueue, "&Add New Queue"}};

// The queue-name prompt: the name typed, or false when it did not end
// with OK or the name cannot be a file name (refused with a message).
bool AskQueueName(wxWindow *parent, unsigned title_id, unsigned label_id, std::string *name) {
  CDlgGotoFolder prompt(parent);
  prompt.title = LoadResString(title_id);
  prompt.label = LoadResString(label_id);
  // The prompt starts with the caller's text: the current name for a rename, an empty field for a
  // new queue. On a cancel or a refused name the caller's string stays as it was.
  prompt.text = *name;
  if (prompt.DoModal() != kDlgResultOk) return false;
  if (!IsValidQueueName(prompt.text)) {
    ShowMessageBoxById(kStrBadQueueName, kStrBadQueueNameCaption, MB_OK, MB_ICONEXCLAMATION, 1);
    return false;
  }
  *name = prompt.text;
  return true;
}

}  // namespace

CTransferQueueBar::CTransferQueueBar(wxWindow *parent, FileTransferFrameLink *owner)
    : wxPanel(parent, wxID_ANY), owner_(owner) {
  // One image list serves the transfer list and all queue lists. They only borrow it, so it has to
  // outlive them.
  images_ = new wxImageList(kStripImageWidth, kStripImageHeight, true, kStripImages);
  // Added in strip order, so an image's index in the list is its position in the strip.
  for (int i = 0; i < kStripImages; ++i) images_->Add(ToolbarStripImage(i));
  notebook_ = new wxNotebook(this, wxID_ANY);
  transfer_list_ = new CTransferList(notebook_, owner, images_);
  transfer_list_->SetInitialSize(wxSize(1, 1));
  notebook_->AddPage(transfer_list_, WxTextFromBytes(LoadResString(kStrTransferTab)));
  auto *sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(notebook_, 1, wxEXPAND);
  SetSizer(sizer);
  // A query rather than a stored path, because the profile can change during the bar's life; each
  // load, save and file removal asks again.
  profile_query_ = [] { return CSshClientApp::Get().profile_path(); };
  // The bar's own update-UI events stop here (the window's command rules
  // must not see them), and so do its menus' ids, which the window knows
  // as other commands.
  Bind(wxEVT_UPDATE_UI, [](wxUpdateUIEvent &) {});
  for (int command : {kCmdQueueRename, kCmdQueueDelete, kCmdAddQueue}) {
    Bind(
        wxEVT_MENU, [this](wxCommandEvent &event) { DoCommand(CommandFromWxId(event.GetId())); },
        CommandToWxId(command));
  }
  // Bound on the notebook as well as on the bar, so a click on the tab strip and one on the bar's
  // own area end in the same handler.
  notebook_->Bind(wxEVT_CONTEXT_MENU, &CTransferQueueBar::OnContextMenu, this);
  Bind(wxEVT_CONTEXT_MENU, &CTransferQueueBar::OnContextMenu, this);
}

// Asks GTK for the notebook's minimum height; the natural height is fetched only because the call
// reports both.
int CTransferQueueBar::LeastHeight() const {
  int least = 0, natural = 0;
  gtk_widget_get_preferred_height(notebook_->GetHandle(), &least, &natural);
  return least;
}

CTransferQueueBar::~CTransferQueueBar() {
  // The lists go with the notebook; the image list after them.
  notebook_->DeleteAllPages();
  // Deleting the pages destroyed the lists, so these pointers are dropped and must not be deleted
  // again.
  queues_.clear();
  transfer_list_ = nullptr;
  delete images_;
}

void CTransferQueueBar::SetProfilePathQuery(std::function<std::string()> query) {
  profile_query_ = std::move(query);
}

// The profile is read at the time of the call. Queues therefore have to be saved before the
// profile switches, or they are written under the new profile's name.
std::string CTransferQueueBar::QueueFileName(const std::string &queue) const {
  return QueueFileNameIn(GetUserDirectory(kUserDirTransferLists), profile_query_(), queue);
}

// Appends to the notebook and to queues_ together, which keeps the pairing: with queues on pages 1
// and 2, a third gets page 3 and index 2. The notebook, as parent, owns the list. The width
// applies to both columns, and the drop target is left to the caller.
CTransferQueueList *CTransferQueueBar::AddQueueTab(const std::string &name, int column_width) {
  auto *list = new CTransferQueueList(notebook_, owner_, images_, column_width);
  // The notebook sizes its pages; a list's own default size would only
  // raise the least height of the whole bar.
  list->SetInitialSize(wxSize(1, 1));
  notebook_->AddPage(list, WxTextFromBytes(name));
  queues_.push_back(list);
  return list;
}

// With three queues, pages 1 to 3 give 0 to 2; the Transfer tab and a notebook without a selection
// both give -1.
int CTransferQueueBar::ActiveQueueIndex() const {
  int page = notebook_->GetSelection();
  return page >= 1 && page <= GetQueueCount() ? page - 1 : -1;
}

// The index is not checked, so it must belong to an existing queue.
std::string CTransferQueueBar::GetQueueName(int index) const {
  return notebook_->GetPageText(static_cast<size_t>(index) + 1).utf8_string();
}

void CTransferQueueBar::LoadQueues() {
  while (notebook_->GetPageCount() > 1) notebook_->DeletePage(1);
  // The old pointers died with their pages. They must be gone before tabs are added, or the new
  // lists would no longer match their page numbers.
  queues_.clear();
  std::string directory = GetUserDirectory(kUserDirTransferLists);
  std::string profile = profile_query_();
  CTableFile table;
  for (const std::string &name : FindQueueFiles(directory, profile)) {
    // The table is reused for each file, so nothing of the previous queue may stay in it.
    table.Clear();
    // A file that cannot be read gets no tab, and the remaining files still load.
    if (!table.Read(directory + "/" + name)) continue;
    CTransferQueueList *list =
        AddQueueTab(QueueNameFromFileName(name), static_cast<int>(table.GetColumnWidth(0)));
    // AddQueueTab gave both columns the first stored width; the second gets its own here.
    list->SetColumnWidth(1, static_cast<int>(table.GetColumnWidth(1)));
    list->SetFullRowSelect();
    list->RegisterDropTarget();
    for (const QueueItem &item : QueueItemsFromTable(table))
      list->AddQueueItem(item.type, item.source, item.destination);
  }
  // Without queue files the profile has one empty queue; its drop target
  // comes with the window's.
  if (queues_.empty()) AddQueueTab(LoadResString(kStrDefaultQueue), kNewQueueColumnWidth);
}

void CTransferQueueBar::SaveQueues() {
  CTableFile table;
  for (int i = 0; i < GetQueueCount(); ++i) {
    CTransferQueueList *list = queues_[static_cast<size_t>(i)];
    // The rows are handed over in the order shown, so a sort by the user carries into what is
    // saved.
    FillQueueTable(&table, list->GetRowItems(), static_cast<unsigned>(list->GetColumnWidth(0)),
                   static_cast<unsigned>(list->GetColumnWidth(1)));
    table.Write(QueueFileName(GetQueueName(i)));
  }
}

void CTransferQueueBar::SelectAllInActiveList() {
  int page = notebook_->GetSelection();
  if (page == 0) {
    transfer_list_->SelectAllRows();
    transfer_list_->SetFocus();
    return;
  }
  int index = ActiveQueueIndex();
  if (index < 0) return;
  CTransferQueueList *list = queues_[static_cast<size_t>(index)];
  // Frozen so that a long queue is repainted once and not after every row.
  list->Freeze();
  for (long row = 0; row < list->GetItemCount(); ++row)
    list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  list->Thaw();
  list->SetFocus();
}

void CTransferQueueBar::ShowTransferTab() {
  if (notebook_->GetSelection() != 0) notebook_->SetSelection(0);
}

// Safe to call repeatedly, since a list that already has its target ignores the call. The default
// queue made by LoadQueues relies on it.
void CTransferQueueBar::RegisterDropTargets() {
  for (CTransferQueueList *list : queues_) list->RegisterDropTarget();
}

bool CTransferQueueBar::DoCommand(int command) {
  switch (command) {
    case kCmdAddQueue: return AddNewQueue();
    case kCmdQueueRename: return RenameActiveQueue();
    case kCmdQueueDelete: return DeleteActiveQueue();
    default: return false;
  }
}

bool CTransferQueueBar::AddNewQueue() {
  std::string name;
  // Without an owner the bar itself becomes the prompt's parent.
  if (!AskQueueName(owner_ ? owner_->GetFrameWindow() : this, kStrAddQueueTitle, kStrQueueNameLabel,
                    &name))
    return false;
  // No file is written here; the queue reaches the disk with the next SaveQueues.
  CTransferQueueList *list = AddQueueTab(name, kNewQueueColumnWidth);
  list->RegisterDropTarget();
  return true;
}

bool CTransferQueueBar::RenameActiveQueue() {
  int index = ActiveQueueIndex();
  if (index < 0) return false;
  std::string old_name = GetQueueName(index);
  std::string name = old_name;
  if (!AskQueueName(owner_ ? owner_->GetFrameWindow() : this, kStrRenameQueueTitle,
                    kStrNewQueueNameLabel, &name))
    return false;
  // The old file goes at once; the new one comes with the next save.
  unlink(QueueFileName(old_name).c_str());
  notebook_->SetPageText(static_cast<size_t>(index) + 1, WxTextFromBytes(name));
  return true;
}

bool CTransferQueueBar::DeleteActiveQueue() {
  int index = ActiveQueueIndex();
  if (index < 0) return false;
  if (ShowMessageBoxById(kStrConfirmDeleteQueue, kStrConfirmDeleteCaption, MB_OKCANCEL,
                         MB_ICONQUESTION, 2) != IDOK)
    return false;
  // The name is read from the tab, so the file has to go before the page does.
  unlink(QueueFileName(GetQueueName(index)).c_str());
  // Entry and page are removed as a pair; later queues move down by one in both, so queue i stays
  // on page i + 1.
  queues_.erase(queues_.begin() + index);
  notebook_->DeletePage(static_cast<size_t>(index) + 1);
  return true;
}

// The caller owns the menu. A queue tab offers rename and delete, a point outside the tabs (-1)
// only the adding of a queue.
wxMenu *CTransferQueueBar::BuildTabMenu(int tab) {
  if (tab == 0) return nullptr;
  auto *menu = new wxMenu;
  if (tab > 0) {
    for (const MenuEntry &entry : kCustomQueueMenu)
      menu->Append(CommandToWxId(entry.command), wxString::FromUTF8(entry.text));
  } else {
    for (const MenuEntry &entry : kNoListMenu)
      menu->Append(CommandToWxId(entry.command), wxString::FromUTF8(entry.text));
  }
  return menu;
}

int CTransferQueueBar::TabAt(const wxPoint &screen_point) const {
  long flags = 0;
  int tab = notebook_->HitTest(notebook_->ScreenToClient(screen_point), &flags);
  return tab == wxNOT_FOUND ? -1 : tab;
}

void CTransferQueueBar::OnContextMenu(wxContextMenuEvent &event) {
  wxPoint screen = event.GetPosition();
  // A menu opened from the keyboard carries no position, so the mouse position stands in for it.
  if (screen == wxDefaultPosition) screen = wxGetMousePosition();
  int tab = TabAt(screen);
  // Rename and delete work on the active queue, so the clicked tab is selected before its menu
  // opens.
  if (tab > 0) notebook_->SetSelection(static_cast<size_t>(tab));
  wxMenu *menu = BuildTabMenu(tab);
  if (!menu) return;
  PopupMenu(menu, ScreenToClient(screen));
  delete menu;
}
