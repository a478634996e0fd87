// The certificates page: layout, the two tabs over one list, and the
// buttons over the certificate files (client/keys/certstore.h).
#include "client/settingsdlg/pagecertificates_wx.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/notebook.h>
#include <wx/sizer.h>

#include "client/keys/certimportui_wx.h"
#include "client/keys/enrollwizard_wx.h"
#include "client/keys/keyui_wx.h"
#include "client/keys/userkeys.h"
#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settingsdlg/keypages_wx.h"
#include "client/settingsdlg/pageldapservers_wx.h"
#include "client/settingsdlg/pagepki_wx.h"
#include "client/settingsdlg/pageusercerts_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/filedialogfilter.h"
#include "client/shell/settingspages.h"
#include "platform/pathutil.h"
#include "platform/shellopen.h"
#include "wxcommon/listctrlbase_wx.h"
#include "wxcommon/messagebox.h"

namespace {

enum : unsigned int {
  kStrConfirmDeleteCaption = 33182,
  kStrImportFilter = 35738,
  kStrDelete = 35735,
  kStrChangePassphrase = 35736,
  kStrConfirmDelete = 35739,
  kStrPersonal = 37400,
  kStrTrusted = 37401,
  kStrIssuedTo = 37402,
  kStrIssuedBy = 37403,
  kStrExpiration = 37404,
  kStrImport = 37405,
  kStrEnroll = 37406,
  kStrView = 37407,
  kStrViewSystem = 37408,
  kStrDisableCrls = 37409,
  kStrTrustSystemCas = 37410,
  kStrImportTitle = 37411,
};

wxString Res(unsigned int id) { return wxString::FromUTF8(LoadResString(id)); }

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(CPageCertificates, CSettingsPage);

CPageCertificates::CPageCertificates() : CSettingsPage(kTemplate) {}
CPageCertificates::CPageCertificates(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}
CPageCertificates::~CPageCertificates() = default;

void CPageCertificates::CreateControls() {
  auto* column = new wxBoxSizer(wxVERTICAL);
  tabs_ = new wxNotebook(this, kIdTabs);
  // The tab number is also the index into tab_panels_ and records_, so the order of the tabs must
  // match the order in which Reload fills the records.
  for (int t = 0; t < 2; ++t) {
    tab_panels_[t] = new wxPanel(tabs_);
    tab_panels_[t]->SetSizer(new wxBoxSizer(wxVERTICAL));
    tabs_->AddPage(tab_panels_[t], Res(t == 0 ? kStrPersonal : kStrTrusted));
  }
  // One list, shown inside the current tab.
  list_ = MakeKeyPageList(tab_panels_[0], kIdList);
  tab_panels_[0]->GetSizer()->Add(list_, 1, wxEXPAND | wxALL, FromDIP(4));
  column->Add(tabs_, 1, wxEXPAND | wxBOTTOM, FromDIP(6));

  auto* buttons = new wxGridSizer(2, FromDIP(4), FromDIP(4));
  // The grid has two columns and is filled row by row, so each line here is the left or right half
  // of a row: Import beside Enroll, Delete beside View, and so on.
  const std::pair<int, unsigned int> commands[] = {{kIdImport, kStrImport},
                                                   {kIdEnroll, kStrEnroll},
                                                   {kIdDelete, kStrDelete},
                                                   {kIdView, kStrView},
                                                   {kIdChangePassphrase, kStrChangePassphrase},
                                                   {kIdViewSystem, kStrViewSystem}};
  for (const auto& [id, text] : commands)
    buttons->Add(new wxButton(this, id, Res(text)), 0, wxEXPAND);
  column->Add(buttons, 0, wxEXPAND | wxBOTTOM, FromDIP(8));
  column->Add(new wxCheckBox(this, kIdDisableCrls, Res(kStrDisableCrls)), 0, wxBOTTOM, FromDIP(4));
  column->Add(new wxCheckBox(this, kIdTrustSystemCas, Res(kStrTrustSystemCas)), 0);

  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(column, 1, wxEXPAND | wxALL, FromDIP(4));
  SetSizer(outer);

  Bind(wxEVT_BUTTON, &CPageCertificates::OnButton, this);
  tabs_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &CPageCertificates::OnTabChanged, this);
  list_->Bind(wxEVT_LIST_ITEM_SELECTED, &CPageCertificates::OnListChange, this);
  list_->Bind(wxEVT_LIST_ITEM_DESELECTED, &CPageCertificates::OnListChange, this);
  list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, &CPageCertificates::OnListActivated, this);
}

bool CPageCertificates::OnInitDialog() {
  if (list_) {
    // The columns must be there before Reload, which inserts rows with three texts and then fits
    // the columns, with these widths as the least.
    column_widths_ =
        AddKeyPageColumns(list_, {{kStrIssuedTo, 120}, {kStrIssuedBy, 130}, {kStrExpiration, 90}});
    Reload();
    // Without a store, settings_ keeps its initial values and the check boxes show those.
    if (CConfig* store = Store()) settings_ = ReadCertificatePageSettings(*store);
    static_cast<wxCheckBox*>(FindWindow(kIdDisableCrls))->SetValue(settings_.disable_crls);
    static_cast<wxCheckBox*>(FindWindow(kIdTrustSystemCas))->SetValue(settings_.include_system_cas);
    // No system certificate manager here.
    FindWindow(kIdViewSystem)->Disable();
    // Set only after the check boxes have their values; SaveSettings relies on it so as not to
    // write boxes that were never filled.
    SetLoaded();
  }
  // The base class runs last, when the page's own controls are filled.
  return CSettingsPage::OnInitDialog();
}

void CPageCertificates::SaveSettings(CConfig* fallback) {
  if (!IsLoaded()) return;
  // The rows still in the list now point past the end of the records. The size tests in OnDelete,
  // OnView and OnChangePassphrase turn such rows away until Reload reads the records again.
  records_[0].clear();
  records_[1].clear();
  // The boxes are copied into the settings read at the start, and the whole structure is then
  // written back, if there is a store to take it.
  settings_.disable_crls = static_cast<wxCheckBox*>(FindWindow(kIdDisableCrls))->GetValue();
  settings_.include_system_cas =
      static_cast<wxCheckBox*>(FindWindow(kIdTrustSystemCas))->GetValue();
  if (CConfig* store = SaveStore(fallback)) WriteCertificatePageSettings(store, settings_);
}

// Both tabs are read, not just the one on view, so changing tabs needs no file access. The current
// tab stays, but the selection is lost because the list is filled anew.
void CPageCertificates::Reload() {
  records_[0] = ListCertificateRecords(kPersonalCertificates);
  records_[1] = ListCertificateRecords(kTrustedCaCertificates);
  ShowTab(tab_);
}

// Makes `tab` the current one, moves the single list into its panel and fills it from the records
// already read. A number other than 0 or 1 does nothing, which covers the -1 a notebook reports
// for no selection.
void CPageCertificates::ShowTab(int tab) {
  if (!list_ || tab < 0 || tab > 1) return;
  tab_ = tab;
  if (list_->GetParent() != tab_panels_[tab]) {
    // The list must leave the old panel's sizer before it gets a new parent; otherwise that sizer
    // would go on laying out a window that is no longer in its panel, and the list would belong to
    // two sizers.
    list_->GetContainingSizer()->Detach(list_);
    list_->Reparent(tab_panels_[tab]);
    tab_panels_[tab]->GetSizer()->Add(list_, 1, wxEXPAND | wxALL, FromDIP(4));
    tab_panels_[tab]->Layout();
  }
  // ChangeSelection sends no page-changed event, unlike SetSelection, so this does not come back
  // here through OnTabChanged.
  if (tabs_->GetSelection() != tab) tabs_->ChangeSelection(static_cast<size_t>(tab));
  list_->DeleteAllItems();
  // Each row carries the index of its record as item data. The handlers look records up by that
  // value and not by the row's position.
  long row = 0;
  for (const CertificateRecord& record : records_[tab])
    ListInsertRow(list_, -1, row++, {record.issued_to, record.issued_by, record.expiration});
  ListFitColumns(list_, column_widths_);
  // Filling the list drops the selection, and the passphrase button depends on the tab, so the
  // buttons must be worked out again.
  UpdateButtons();
}

std::vector<long> CPageCertificates::SelectedRows() const {
  return list_ ? KeyPageSelectedRows(list_) : std::vector<long>();
}

// Delete takes any number of rows, the viewer exactly one, and the passphrase needs one row on the
// Personal tab. With two personal certificates selected, for instance, only Delete is enabled of
// these three.
void CPageCertificates::UpdateButtons() {
  const size_t selected = SelectedRows().size();
  if (wxWindow* w = FindWindow(kIdDelete)) w->Enable(selected > 0);
  if (wxWindow* w = FindWindow(kIdView)) w->Enable(selected == 1);
  if (wxWindow* w = FindWindow(kIdChangePassphrase))
    w->Enable(selected == 1 && tab_ == kPersonalCertificates);
}

// An empty result means that the user cancelled. A chooser set through SetFileChooser replaces the
// dialog completely.
std::string CPageCertificates::ChooseFile(const std::string& start_folder) {
  if (choose_file_) return choose_file_(start_folder);
  wxFileDialog dialog(this, Res(kStrImportTitle), wxString::FromUTF8(start_folder), wxEmptyString,
                      wxString::FromUTF8(FileDialogWildcard(LoadResString(kStrImportFilter))),
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return std::string();
  return dialog.GetPath().utf8_string();
}

void CPageCertificates::OnImport() {
  CConfig* store = Store();
  // The dialog starts in the folder kept in the page's store, or without a given folder when there
  // is no store.
  std::string path = ChooseFile(store ? ImportStartFolder(*store) : std::string());
  if (path.empty()) return;
  // The folder is remembered at once, in the global store and in the
  // page's own, whose OK would otherwise put the old one back.
  const std::string folder = DirName(path);
  if (CConfig* global = GetSettings()) global->SetString(setting::kImportDirectory, folder.c_str());
  if (CConfig* own = GetOwnStore()) own->SetString(setting::kImportDirectory, folder.c_str());
  MessageBoxOwnerScope owner(this);
  CertImportUiOnScreen ui(this);
  ImportCertificatesFile(path, UserCertificateFolders(), ui);
  // The lists are read again whatever came of the import, as its result is not looked at here.
  Reload();
}

void CPageCertificates::OnDelete() {
  std::vector<long> selected = SelectedRows();
  if (selected.empty()) return;
  MessageBoxOwnerScope owner(this);
  if (ShowMessageBoxById(kStrConfirmDelete, kStrConfirmDeleteCaption, MB_OKCANCEL, MB_ICONQUESTION,
                         3) != IDOK)
    return;
  // Only a personal certificate has its key removed along with it; on the Trusted tab just the
  // certificate goes.
  const bool with_key = tab_ == kPersonalCertificates;
  // Neither the list nor the records change inside the loop, so the selected rows and their
  // indices stay valid. Reloading after each deletion would shift them: with records 1 and 2
  // selected, removing 1 would turn 2 into 1.
  for (long row : selected) {
    const size_t k = static_cast<size_t>(list_->GetItemData(row));
    if (k < records_[tab_].size()) DeleteCertificateFiles(records_[tab_][k].path, with_key);
  }
  Reload();
}

// Also reached by activating a row, when the View button's state has not been consulted, hence the
// test for exactly one selected row.
void CPageCertificates::OnView() {
  std::vector<long> selected = SelectedRows();
  if (selected.size() != 1) return;
  const size_t k = static_cast<size_t>(list_->GetItemData(selected.front()));
  if (k >= records_[tab_].size()) return;
  const std::string& path = records_[tab_][k].path;
  if (platform::ShellOpen(path)) return;
  // The desktop has no handler: the configured program, the path its one
  // argument.
  if (CConfig* global = GetSettings()) {
    std::string program = global->GetCString(setting::kApplicationToExecute);
    // With no program configured, nothing happens and no message is shown.
    if (!program.empty()) platform::ShellOpenWith(program, path);
  }
}

// The conditions repeat those of UpdateButtons, so a direct call with an unsuitable selection does
// nothing.
void CPageCertificates::OnChangePassphrase() {
  std::vector<long> selected = SelectedRows();
  if (selected.size() != 1 || tab_ != kPersonalCertificates) return;
  const size_t k = static_cast<size_t>(list_->GetItemData(selected.front()));
  if (k >= records_[tab_].size()) return;
  const std::string& path = records_[tab_][k].path;
  // The path must be longer than the four characters cut off below, or no key path would be left.
  if (path.size() <= 4) return;
  // The key's path is the certificate's without its last four characters, a dot and a three-letter
  // extension: "/keys/id.crt" gives "/keys/id".
  const std::string key_path = path.substr(0, path.size() - 4);
  MessageBoxOwnerScope owner(this);
  // A runner set through SetPassphraseRunner takes precedence; otherwise the real dialog is opened
  // with this page as its parent.
  PassphraseChangeRunner run = run_dialog_;
  if (!run) run = [this](PassphraseChangeDialog* d) { return RunChangePassphraseDialog(this, d); };
  ChangeUserKeyPassphrase(key_path, GetPrivateKeyComment(key_path), run);
}

void CPageCertificates::OnEnroll() {
  // The wizard forgets its key generation however it ends.
  if (RunEnrollmentWizard(this) == wxID_OK) Reload();
}

void CPageCertificates::OnButton(wxCommandEvent& event) {
  switch (event.GetId()) {
    case kIdImport: OnImport(); break;
    case kIdDelete: OnDelete(); break;
    case kIdView: OnView(); break;
    case kIdChangePassphrase: OnChangePassphrase(); break;
    case kIdEnroll: OnEnroll(); break;
    case kIdViewSystem: ViewSystemCertificates(); break;
    default: event.Skip(); break;
  }
}

void CPageCertificates::OnListChange(wxListEvent& event) {
  // A change of selection can send several events, one for the row left and one for the row
  // chosen; each simply recounts the selection.
  UpdateButtons();
  event.Skip();
}

void CPageCertificates::OnListActivated(wxListEvent& event) {
  (void)event;
  OnView();
}

void CPageCertificates::OnTabChanged(wxBookCtrlEvent& event) {
  // The focus is noted before ShowTab, because moving the list to another panel can take the focus
  // away. It is given back afterwards, so going through the tabs with the keyboard is not
  // interrupted.
  wxWindow* focus = FindFocus();
  ShowTab(event.GetSelection());
  if (focus) focus->SetFocus();
}

// Registers the three PKI-related pages together, including two whose classes are defined
// elsewhere. It has to run before these pages can be made from their page numbers.
void RegisterCertificatePages() {
  RegisterSettingsPageClass<CPagePKI>(kPagePki);
  RegisterSettingsPageClass<CPageCertificates>(kPageCertificates);
  RegisterSettingsPageClass<CPageLDAPServers>(kPageLdapServers);
}
