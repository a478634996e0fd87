// The Host Keys page: layout, the list and the buttons over the host keys
// model (client/keys/hostkeys.h) and the key viewer.
#include "client/settingsdlg/pagehostkeys_wx.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>

#include "client/keys/keyui_wx.h"
#include "client/keys/userkeys.h"
#include "client/keys/viewkey_wx.h"
#include "client/res/resstrings.h"
#include "client/settings/userdirs.h"
#include "client/settingsdlg/keypages_wx.h"
#include "client/settingsdlg/pagekeys_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/settingspages.h"
#include "wxcommon/listctrlbase_wx.h"
#include "wxcommon/messagebox.h"

namespace {

enum : unsigned int {
  kStrColumnType = 3010,
  kStrColumnHost = 33213,
  kStrColumnPort = 33214,
  kStrColumnFile = 33215,
  kStrColumnFingerprint = 61268,
  kStrConfirmDelete = 33216,
  kStrConfirmDeleteCaption = 33182,
  kStrKeyFileFilter = 61270,
  kStrImportTitle = 61273,
  kStrDelete = 35735,
  kStrExplanation = 35970,
  kStrView = 35971,
  kStrExport = 35972,
  kStrImport = 35973,
  kStrKnownHostsFilter = 35974,
};

wxString Res(unsigned int id) { return wxString::FromUTF8(LoadResString(id)); }

// The key file filter with the known-hosts entry after its first one.
std::string ImportFilter() {
  std::string filter = LoadResString(kStrKeyFileFilter);
  // The first entry is its text and its pattern: after the second "|".
  size_t first = filter.find('|');
  size_t end = first == std::string::npos ? first : filter.find('|', first + 1);
  // A filter with fewer than two bars, such as "A|*.a", has no place after its first entry and is
  // returned unchanged.
  if (end == std::string::npos) return filter;
  return filter.insert(end + 1, LoadResString(kStrKnownHostsFilter));
}

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(CPageHostKeys, CSettingsPage);

CPageHostKeys::CPageHostKeys() : CSettingsPage(kTemplate) {}

CPageHostKeys::CPageHostKeys(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

// Covers a page destroyed while it is still active, when OnKillActive has not run. Without this,
// the message box owner would go on pointing to a deleted window.
CPageHostKeys::~CPageHostKeys() {
  if (owns_boxes_) SetMessageBoxOwner(saved_box_owner_);
}

void CPageHostKeys::CreateControls() {
  auto* outer = new wxBoxSizer(wxVERTICAL);
  auto* content = new wxBoxSizer(wxVERTICAL);
  AddKeyPageText(content, this, kStrExplanation);
  list_ = MakeKeyPageList(this, kIdList);
  content->Add(list_, 1, wxEXPAND | wxBOTTOM, FromDIP(6));
  auto* buttons = new wxGridSizer(4, FromDIP(4), FromDIP(4));
  const std::pair<int, unsigned int> commands[] = {
      {kIdView, kStrView}, {kIdExport, kStrExport}, {kIdImport, kStrImport}, {kIdDelete, kStrDelete}};
  for (const auto& [id, text] : commands)
    buttons->Add(new wxButton(this, id, Res(text)), 0, wxEXPAND);
  content->Add(buttons, 0, wxEXPAND);
  outer->Add(content, 1, wxEXPAND | wxALL, FromDIP(4));
  SetSizer(outer);

  // Button events travel up to the page, so one handler serves all four. The list events are bound
  // on the list itself.
  Bind(wxEVT_BUTTON, &CPageHostKeys::OnButton, this);
  // Selecting and deselecting arrive as separate events, and both can change whether any row is
  // left selected.
  list_->Bind(wxEVT_LIST_ITEM_SELECTED, &CPageHostKeys::OnListChange, this);
  list_->Bind(wxEVT_LIST_ITEM_DESELECTED, &CPageHostKeys::OnListChange, this);
  list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, &CPageHostKeys::OnListActivated, this);
  list_->Bind(wxEVT_LIST_COL_CLICK, &CPageHostKeys::OnColumnClick, this);
}

// Fills the page when the dialog starts, not in a LoadSettings. The columns must exist before
// RefreshList inserts rows, and their widths are kept because each refresh fits the columns with
// them.
bool CPageHostKeys::OnInitDialog() {
  if (list_) {
    column_widths_ = AddKeyPageColumns(list_, {{kStrColumnType, 40},
                              {kStrColumnHost, 80},
                              {kStrColumnPort, 50},
                              {kStrColumnFile, 200},
                              {kStrColumnFingerprint, 400}});
    RefreshList();
    list_->SelectItem(0);
    // RefreshList updated the buttons before the first row was selected, so they are brought up to
    // date once more.
    UpdateButtons();
    // The page holds no settings: filled is loaded.
    SetLoaded();
  }
  return CSettingsPage::OnInitDialog();
}

// While the page is active, message boxes belong to it. The flag keeps a repeated activation from
// saving the page itself as the previous owner, which would lose the real one.
bool CPageHostKeys::OnSetActive() {
  if (!owns_boxes_) {
    saved_box_owner_ = SetMessageBoxOwner(this);
    owns_boxes_ = true;
  }
  return CSettingsPage::OnSetActive();
}

bool CPageHostKeys::OnKillActive() {
  if (owns_boxes_) {
    SetMessageBoxOwner(saved_box_owner_);
    owns_boxes_ = false;
  }
  return CSettingsPage::OnKillActive();
}

// Replaces the rows and files_ together. Each row's item data is an index into files_, so renewing
// only one of them would make rows lead to the wrong files.
void CPageHostKeys::RefreshList() {
  if (!list_) return;
  list_->DeleteAllItems();
  files_ = HostKeyFiles();
  KeyUiOnScreen ui;
  // On failure the list stays empty, and the button update turns off View, Export and Delete.
  if (!ListHostKeyFiles(&files_, ui)) {
    UpdateButtons();
    return;
  }
  // The index stored with each row, not its position, ties it to its file. Sorting by a column can
  // therefore move rows without breaking PathOfRow.
  for (const HostKeyRow& row : MakeHostKeyRows(files_))
    ListInsertRowWithImage(list_, -1, -1, row.index,
                           {row.type, row.host, row.port, row.file_name, row.fingerprint});
  ListFitColumns(list_, column_widths_);
  UpdateButtons();
}

std::vector<long> CPageHostKeys::SelectedRows() const {
  return list_ ? KeyPageSelectedRows(list_) : std::vector<long>{};
}

// Takes a position in the list as shown and needs an existing row; the item data turns it into the
// index within files_.
std::string CPageHostKeys::PathOfRow(long row) const {
  return files_.PathOf(list_->GetItemData(row));
}

// Import is left out because it needs no selection and stays available with an empty list.
void CPageHostKeys::UpdateButtons() {
  const bool selected = !SelectedRows().empty();
  for (int id : {kIdView, kIdExport, kIdDelete})
    if (wxWindow* button = FindWindow(id)) button->Enable(selected);
}

// Shows one key even when several are selected: the first one in the list of selected rows.
void CPageHostKeys::OnView() {
  std::vector<long> selected = SelectedRows();
  if (selected.empty()) return;
  MessageBoxOwnerScope owner(this);
  CDlgViewKey dialog(this, PathOfRow(selected.front()));
  dialog.ShowModal();
}

void CPageHostKeys::OnDelete() {
  if (SelectedRows().empty()) return;
  MessageBoxOwnerScope owner(this);
  if (ShowMessageBoxById(kStrConfirmDelete, kStrConfirmDeleteCaption, MB_OKCANCEL,
                         MB_ICONQUESTION, 3) != IDOK)
    return;
  KeyUiOnScreen ui;
  // files_ is not shortened here, so the item data of the other rows still leads to their own
  // files after a deletion.
  RemoveSelectedKeyRows(list_, [&](long row) { DeleteHostKeyFile(PathOfRow(row), ui); });
  UpdateButtons();
}

void CPageHostKeys::OnExportKey() {
  std::vector<long> selected = SelectedRows();
  if (selected.empty()) return;
  // Where the first selected key came from.
  const bool ssh2 = list_->GetItemData(selected.front()) < files_.ssh2.size();
  std::string folder =
      ChooseKeyExportFolder(this, GetUserDirectory(ssh2 ? kUserDirHostKeys : kUserDirSsh1HostKeys));
  // An empty folder name means none was chosen, and nothing is exported.
  if (folder.empty()) return;
  std::vector<std::string> paths;
  for (long row : selected) paths.push_back(PathOfRow(row));
  MessageBoxOwnerScope owner(this);
  KeyUiOnScreen ui;
  ExportHostKeyFiles(paths, folder, ui);
}

void CPageHostKeys::OnImportKey() {
  std::string folder;
  std::vector<std::string> names;
  if (!ChooseKeyImportFiles(this, LoadResString(kStrImportTitle), ImportFilter(),
                            GetUserDirectory(kUserDirHostKeys), &folder, &names))
    return;
  std::vector<std::string> paths;
  // Adds a slash only where one is missing: "/home/keys" and "a.pub" give "/home/keys/a.pub",
  // while "/" gives "/a.pub". With an empty folder the name is used as it is.
  for (const std::string& name : names)
    paths.push_back(folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name);
  MessageBoxOwnerScope owner(this);
  KeyUiOnScreen ui;
  int imported = ImportHostKeyFiles(paths, ui);
  // A negative count ends the import without a refresh or a summary. Zero is not treated as a
  // failure, so the list is reread and the summary shown.
  if (imported < 0) return;
  RefreshList();
  ShowKeyImportSummary(imported, ui);
}

// sort_ lives in the page, so the sort state carries over from one header click to the next.
void CPageHostKeys::OnHeaderClick(int column) { SortKeyPageList(list_, &sort_, column); }

void CPageHostKeys::OnButton(wxCommandEvent& event) {
  switch (event.GetId()) {
    case kIdView: OnView(); break;
    case kIdExport: OnExportKey(); break;
    case kIdImport: OnImportKey(); break;
    case kIdDelete: OnDelete(); break;
    default: event.Skip(); break;
  }
}

void CPageHostKeys::OnListChange(wxListEvent& event) {
  UpdateButtons();
  event.Skip();
}

// Opens the viewer through the selection, not through the row named in the event, so with several
// rows selected it shows the first of them.
void CPageHostKeys::OnListActivated(wxListEvent& event) {
  OnView();
  event.Skip();
}

void CPageHostKeys::OnColumnClick(wxListEvent& event) { OnHeaderClick(event.GetColumn()); }

// Registers the user key page along with this one, so a single call makes both key pages available
// to the dialog.
void RegisterKeyPages() {
  RegisterSettingsPageClass<CPageHostKeys>(kPageHostKeys);
  RegisterSettingsPageClass<CPageKeys>(kPageKeys);
}
