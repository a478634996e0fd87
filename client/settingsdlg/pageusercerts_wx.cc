// The older user certificates page: layout, the list and the buttons over
// the certificate files (usercerts.h).
#include "client/settingsdlg/pageusercerts_wx.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>

#include "client/keys/certimportui_wx.h"
#include "client/keys/certstore.h"
#include "client/keys/enrollwizard_wx.h"
#include "client/res/resstrings.h"
#include "client/settings/userdirs.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/authprompt_wx.h"
#include "client/shell/filedialogfilter.h"
#include "qsh32/core/sshwipe.h"
#include "wxcommon/filechooser_wx.h"
#include "wxcommon/listctrlbase_wx.h"
#include "wxcommon/messagebox.h"

namespace {

enum : unsigned int {
  kStrColumnType = 33133,
  kStrConfirmDeleteCaption = 33182,
  kStrColumnFile = 35730,
  kStrColumnComment = 35731,
  kStrImport = 35732,
  kStrImportPkcs12 = 35733,
  kStrEnroll = 35734,
  kStrDelete = 35735,
  kStrChangePassphrase = 35736,
  kStrImportTitle = 35737,
  kStrImportFilter = 35738,
  kStrConfirmDelete = 35739,
  kStrPkcs12Title = 37474,
  kStrPkcs12Filter = 37475,
};

wxString Res(unsigned int id) { return wxString::FromUTF8(LoadResString(id)); }

}  // namespace

// Returns the passphrases through values. Unless the dialog ends with OK, values is left as it was
// and the result is false.
bool RunChangePassphraseDialog(wxWindow* owner, PassphraseChangeDialog* values) {
  CDlgChangePassphrase dialog(owner);
  dialog.caption = values->title;
  dialog.key_file = values->key_file;
  dialog.comment = values->comment;
  if (dialog.ShowModal() != kDlgResultOk) return false;
  // A swap exchanges the contents, so afterwards the dialog's strings hold whatever values held
  // before. Those remains are wiped together with the retyped passphrase, and the caller now holds
  // the entered passphrases.
  values->old_passphrase.swap(dialog.old_passphrase);
  values->new_passphrase.swap(dialog.new_passphrase);
  ssh_wipe_string(&dialog.old_passphrase);
  ssh_wipe_string(&dialog.new_passphrase);
  ssh_wipe_string(&dialog.retyped_passphrase);
  return true;
}

// Lets wxWidgets create the page from its class name, which takes the default constructor below.
wxIMPLEMENT_DYNAMIC_CLASS(CPageUserCertificates, CSettingsPage);

CPageUserCertificates::CPageUserCertificates() : CSettingsPage(kTemplate) {}

// The store is null because the page works on certificate files and not on settings. The commands
// act at once, so nothing waits for the dialog to be confirmed.
CPageUserCertificates::CPageUserCertificates(wxWindow* owner, int index, int unused)
    : CSettingsPage(kTemplate, nullptr, owner, index), unused_(unused) {}

CPageUserCertificates::~CPageUserCertificates() = default;

void CPageUserCertificates::CreateControls() {
  auto* top = new wxBoxSizer(wxHORIZONTAL);
  list_ = new CListCtrlBase(this, kIdList, wxLC_REPORT | wxBORDER_THEME);
  list_->SetMinSize(wxSize(FromDIP(360), FromDIP(220)));
  top->Add(list_, 1, wxEXPAND | wxALL, FromDIP(4));
  auto* buttons = new wxBoxSizer(wxVERTICAL);
  const std::pair<int, unsigned int> commands[] = {{kIdImport, kStrImport},
                                                   {kIdImportPkcs12, kStrImportPkcs12},
                                                   {kIdEnroll, kStrEnroll},
                                                   {kIdDelete, kStrDelete},
                                                   {kIdChangePassphrase, kStrChangePassphrase}};
  for (const auto& [id, text] : commands)
    buttons->Add(new wxButton(this, id, Res(text)), 0, wxEXPAND | wxBOTTOM, FromDIP(4));
  top->Add(buttons, 0, wxALL, FromDIP(4));
  SetSizer(top);

  // One handler on the page serves all the buttons, whose events travel up to it. The list events
  // are bound on the list and only refresh the buttons.
  Bind(wxEVT_BUTTON, &CPageUserCertificates::OnButton, this);
  list_->Bind(wxEVT_LIST_ITEM_SELECTED, &CPageUserCertificates::OnListChange, this);
  list_->Bind(wxEVT_LIST_ITEM_DESELECTED, &CPageUserCertificates::OnListChange, this);
}

bool CPageUserCertificates::OnInitDialog() {
  if (list_) {
    list_->SetFullRowSelect();
    // The order fixes the column numbers: file 0, type 1, comment 2. FillList writes its cells by
    // these numbers.
    const std::pair<unsigned int, int> columns[] = {
        {kStrColumnFile, 120}, {kStrColumnType, 100}, {kStrColumnComment, 400}};
    int c = 0;
    // The widths are the least: a title or text that needs more gets it.
    column_widths_.clear();
    for (const auto& [text, width] : columns) {
      // The scaled widths are kept because FillList fits the columns anew on each refill, so they
      // must be complete before it is called.
      column_widths_.push_back(FromDIP(width));
      list_->InsertColumn(c++, Res(text), wxLIST_FORMAT_LEFT, FromDIP(width));
    }
    FillList();
  }
  return CSettingsPage::OnInitDialog();
}

// Reads the certificate rows again and rebuilds the list in the same order, so list row n is
// rows_[n]. OnDelete and OnChangePassphrase index rows_ with list rows and depend on this. A
// refill drops the selection, hence the button update at the end.
void CPageUserCertificates::FillList() {
  if (!list_) return;
  list_->DeleteAllItems();
  rows_ = ListUserCertificateRows();
  for (const UserCertificateRow& row : rows_) {
    long item = list_->InsertItem(list_->GetItemCount(), wxString::FromUTF8(row.name));
    list_->SetItem(item, 1, wxString::FromUTF8(row.type));
    list_->SetItem(item, 2, wxString::FromUTF8(row.comment));
  }
  ListFitColumns(list_, column_widths_);
  UpdateButtons();
}

// Starting from -1, GetNextItem looks from the first row and returns -1 when no selected row is
// left. The result is in ascending order, which OnDelete needs for its backward pass and for the
// row it selects afterwards.
std::vector<long> CPageUserCertificates::SelectedRows() const {
  std::vector<long> selected;
  if (!list_) return selected;
  for (long row = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
       row = list_->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    selected.push_back(row);
  return selected;
}

void CPageUserCertificates::UpdateButtons() {
  size_t selected = SelectedRows().size();
  if (wxWindow* del = FindWindow(kIdDelete)) del->Enable(selected > 0);
  // A passphrase belongs to one key file, so exactly one row must be selected, while Delete takes
  // several.
  if (wxWindow* change = FindWindow(kIdChangePassphrase)) change->Enable(selected == 1);
}

std::vector<std::string> CPageUserCertificates::ChooseFiles() {
  // When choose_files_ is set it replaces the file dialog, and its answer is used unchanged.
  if (choose_files_) return choose_files_();
  return ChooseFilesToOpen(this, Res(kStrImportTitle),
                           wxString::FromUTF8(GetUserDirectory(kUserDirUserCertificates)),
                           wxString::FromUTF8(FileDialogWildcard(LoadResString(kStrImportFilter))));
}

void CPageUserCertificates::OnImport() {
  std::vector<std::string> files = ChooseFiles();
  // An empty answer ends the import before any file is touched.
  if (files.empty()) return;
  MessageBoxOwnerScope owner(this);
  // The list is read again only when the import reports success; otherwise the rows and the
  // selection stay as they are.
  if (ImportUserCertificates(files, GetUserDirectory(kUserDirUserCertificates))) FillList();
}

std::string CPageUserCertificates::ChoosePkcs12File() {
  if (choose_pkcs12_) return choose_pkcs12_();
  wxFileDialog dialog(this, Res(kStrPkcs12Title),
                      wxString::FromUTF8(GetUserDirectory(kUserDirUserCertificates)), wxEmptyString,
                      wxString::FromUTF8(FileDialogWildcard(LoadResString(kStrPkcs12Filter))),
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  // Cancelling gives an empty path, which OnImportPkcs12 takes as the sign to stop.
  if (dialog.ShowModal() != wxID_OK) return std::string();
  return dialog.GetPath().utf8_string();
}

void CPageUserCertificates::OnImportPkcs12() {
  std::string path = ChoosePkcs12File();
  if (path.empty()) return;
  MessageBoxOwnerScope owner(this);
  CertImportUiOnScreen ui(this);
  ImportPkcs12Named(path, UserCertificateFolders(), ui);
  // Refilled whatever came of the import, since its result is not looked at here; the list then
  // shows what is in the folder.
  FillList();
}

void CPageUserCertificates::OnEnroll() {
  // A wizard left in any way other than OK leaves the list and its selection alone.
  if (RunEnrollmentWizard(this) == wxID_OK) FillList();
}

void CPageUserCertificates::OnDelete() {
  // The indexes are copied before anything is removed, so the selection changes caused by
  // DeleteItem do not disturb the loop.
  std::vector<long> selected = SelectedRows();
  if (selected.empty()) return;
  MessageBoxOwnerScope owner(this);
  // Any answer but Yes, so No and Cancel alike, leaves the files and the list unchanged.
  if (ShowMessageBoxById(kStrConfirmDelete, kStrConfirmDeleteCaption, MB_YESNOCANCEL,
                         MB_ICONQUESTION, 3) != IDYES)
    return;
  // From the last row up, so that the indexes still to come stay valid.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    DeleteUserCertificate(rows_[*it]);
    // rows_ and the list shrink together, which keeps list row n equal to rows_[n] without reading
    // the folder again.
    rows_.erase(rows_.begin() + *it);
    list_->DeleteItem(*it);
  }
  // The row that took the place of the last one removed.
  ListSelectRow(list_, selected.back() - static_cast<long>(selected.size() - 1));
  UpdateButtons();
}

void CPageUserCertificates::OnChangePassphrase() {
  std::vector<long> selected = SelectedRows();
  if (selected.size() != 1) return;
  // A reference into rows_, valid only as long as the vector is not changed; a FillList before the
  // last use of row would leave it dangling.
  const UserCertificateRow& row = rows_[selected.front()];
  MessageBoxOwnerScope owner(this);
  PassphraseChangeRunner run = run_dialog_;
  // The default is put into the local copy, so run_dialog_ stays empty and the lambda holding this
  // ends with the call.
  if (!run) run = [this](PassphraseChangeDialog* d) { return RunChangePassphraseDialog(this, d); };
  ChangeUserKeyPassphrase(row.key_path, row.comment, run);
}

void CPageUserCertificates::OnButton(wxCommandEvent& event) {
  switch (event.GetId()) {
    case kIdImport: OnImport(); break;
    case kIdImportPkcs12: OnImportPkcs12(); break;
    case kIdEnroll: OnEnroll(); break;
    case kIdDelete: OnDelete(); break;
    case kIdChangePassphrase: OnChangePassphrase(); break;
    default: event.Skip(); break;
  }
}

void CPageUserCertificates::OnListChange(wxListEvent& event) {
  UpdateButtons();
  event.Skip();
}

// The page is made by name only; linking this file in is what registering
// it takes.
void RegisterUserCertificatesPage() {}
