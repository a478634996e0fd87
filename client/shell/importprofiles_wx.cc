#include "client/shell/importprofiles_wx.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/sizer.h>

#include "client/res/dialogtext.h"
#include "client/res/resstrings.h"
#include "client/settings/legacysettings.h"
#include "client/settings/profileimport.h"
#include "client/settings/userdirs.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/filedialogfilter.h"
#include "wxcommon/filechooser_wx.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/msgbox_compat.h"
#include "wxcommon/wxtext_wx.h"

namespace {

wxString Text(unsigned int id) { return WxTextFromBytes(LoadResString(id)); }

std::vector<std::string> ToolkitChooseFiles(wxWindow* parent) {
  return ChooseFilesToOpen(parent, wxFileSelectorPromptStr, wxEmptyString,
                           WxTextFromBytes(FileDialogWildcard(LoadResString(kStrImportProfilesFilter))));
}

ImportProfileFileChooser& Chooser() {
  static ImportProfileFileChooser chooser;
  return chooser;
}

}  // namespace

ImportProfileFileChooser CImportFtpProfilesDialog::SetFileChooser(
    ImportProfileFileChooser chooser) {
  ImportProfileFileChooser previous = std::move(Chooser());
  Chooser() = std::move(chooser);
  return previous;
}

CImportFtpProfilesDialog::CImportFtpProfilesDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, Text(kStrImportProfilesCaption)),
      model_(std::make_unique<ProfileImportModel>()) {
  // Unsorted: the list keeps the address book's order, which the stored
  // keys follow.  A click toggles an item.
  list_ = new wxListBox(this, kIdList, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                        wxLB_MULTIPLE | wxLB_HSCROLL | wxLB_NEEDED_SB);
  list_->SetMinSize(ConvertDialogToPixels(wxSize(280, 110)));
  import_ = new wxButton(this, wxID_OK, Text(kStrImportButton));
  import_->SetDefault();

  wxBoxSizer* commands = new wxBoxSizer(wxHORIZONTAL);
  commands->Add(new wxButton(this, kIdImportFromClient, Text(kStrImportFromClientButton)), 0,
                wxRIGHT, 6);
  commands->Add(new wxButton(this, kIdSelectAll, Text(kStrSelectAllButton)), 0);
  commands->AddStretchSpacer();
  commands->Add(import_, 0, wxRIGHT, 6);
  commands->Add(new wxButton(this, wxID_CANCEL, Text(kStrImportCancelButton)), 0);

  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  top->Add(list_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
  top->Add(commands, 0, wxEXPAND | wxALL, 10);
  SetSizerAndFit(top);

  list_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { OnSelChange(); });
  list_->Bind(wxEVT_LEFT_DOWN, &CImportFtpProfilesDialog::OnListClick, this);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnSelectAll(); }, kIdSelectAll);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnImportFromClient(); }, kIdImportFromClient);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); }, wxID_OK);
}

CImportFtpProfilesDialog::~CImportFtpProfilesDialog() {
  // The readers unscrambled the old client's firewall password; nothing
  // here needs it once the dialog is gone.
  WipeLegacyFirewallPassword();
}

int CImportFtpProfilesDialog::ShowModal() {
  MessageBoxOwnerScope owner(this);
  OnInitDialog();
  return wxDialog::ShowModal();
}

void CImportFtpProfilesDialog::OnInitDialog() {
  // A listing that ended on a damaged address book keeps what it listed.
  model_->List();
  for (const std::string& key : model_->reported_keys())
    ShowMessageBox(ImportStructureErrorText(key), nullptr, MB_OK, MB_ICONEXCLAMATION, 1);
  list_->Clear();
  for (const std::string& line : model_->lines()) list_->Append(WxTextFromBytes(line));
  OnSelChange();
}

void CImportFtpProfilesDialog::OnListClick(wxMouseEvent& event) {
  // The toolkit's multiple selection makes a plain click select only the
  // item clicked; here a click toggles it and leaves the others alone.
  int item = list_->HitTest(event.GetPosition());
  if (item == wxNOT_FOUND) {
    event.Skip();
    return;
  }
  list_->SetFocus();
  if (list_->IsSelected(item))
    list_->Deselect(item);
  else
    list_->SetSelection(item);
  OnSelChange();
}

void CImportFtpProfilesDialog::OnSelChange() {
  wxArrayInt selected;
  import_->Enable(list_->GetSelections(selected) > 0);
}

void CImportFtpProfilesDialog::OnSelectAll() {
  for (unsigned int i = 0; i < list_->GetCount(); ++i) list_->SetSelection(static_cast<int>(i));
  import_->Enable(list_->GetCount() > 0);
}

void CImportFtpProfilesDialog::OnOK() {
  wxArrayInt selected;
  list_->GetSelections(selected);
  selected.Sort([](int* a, int* b) { return *a - *b; });
  // A failed save leaves a debug line and no box.
  for (int index : selected) model_->Import(static_cast<size_t>(index));
  CSshClientApp::Get().BuildProfilesMenu();
  EndModal(wxID_OK);
}

void CImportFtpProfilesDialog::OnImportFromClient() {
  std::vector<std::string> files = Chooser() ? Chooser()(this) : ToolkitChooseFiles(this);
  if (files.empty()) return;
  std::string dir = GetUserDirectory(kUserDirBase);
  // A failed copy is not reported; the others go on.
  for (const std::string& file : files) ImportCopyProfileFile(file, dir);
  CSshClientApp::Get().BuildProfilesMenu();
  EndModal(wxID_OK);
}
