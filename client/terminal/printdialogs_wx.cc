// The Print and Print to File dialogs of the host's printing: layout and
// wiring; the file work is in hostprint.cc.
#include "client/terminal/printdialogs_wx.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cerrno>
#include <cstring>

#include "client/res/resstrings.h"
#include "client/terminal/hostprint.h"
#include "wxcommon/messagebox.h"

namespace {

// Builds and runs the two modal print dialogs and lets a replacement function stand in for either
// one. The Run functions first look for an installed runner and otherwise create the dialog on the
// stack, run it and copy out its answer. The printer dialog only reports a choice, while the file
// dialog also creates the output file before it closes with OK. The runners are kept for the whole
// program, so a replacement stays in force until another is set.
constexpr unsigned kIdsAppTitle = 128;
constexpr unsigned kIdsOverwrite = 33386;
constexpr unsigned kIdsCannotOpenFile = 34221;
constexpr unsigned kIdsPrintCaption = 35301;
constexpr unsigned kIdsPrinterLabel = 35302;
constexpr unsigned kIdsPrintToFileBox = 35303;
constexpr unsigned kIdsPrintToFileCaption = 35304;
constexpr unsigned kIdsOutputFileLabel = 35305;

wxString Res(unsigned id) { return wxString::FromUTF8(LoadResString(id)); }

// The static local is built on first use, so a runner can be set even during static
// initialization. Returning a reference lets the setter replace the stored function in place.
HostPrintDialogRunner& HostPrintRunner() {
  static HostPrintDialogRunner runner;
  return runner;
}
PrintToFileDialogRunner& PrintToFileRunner() {
  static PrintToFileDialogRunner runner;
  return runner;
}

}  // namespace

CHostPrintDlg::CHostPrintDlg(wxWindow* parent, const std::vector<std::string>& printers,
                             const std::string& preselected)
    : wxDialog(parent, wxID_ANY, Res(kIdsPrintCaption)), printers_(printers) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(new wxStaticText(this, wxID_ANY, Res(kIdsPrinterLabel)), 0, wxLEFT | wxRIGHT | wxTOP,
           10);
  wxArrayString names;
  for (const std::string& p : printers_) names.Add(wxString::FromUTF8(p));
  list_ = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(320, 140), names, wxLB_SINGLE);
  top->Add(list_, 1, wxEXPAND | wxALL, 10);
  to_file_ = new wxCheckBox(this, wxID_ANY, Res(kIdsPrintToFileBox));
  top->Add(to_file_, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);
  top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 10);
  SetSizerAndFit(top);

  // The first printer is the fallback, and an empty list leaves nothing selected. If the
  // preselected name occurs twice, the later entry wins.
  int chosen = printers_.empty() ? wxNOT_FOUND : 0;
  for (size_t i = 0; i < printers_.size(); i++) {
    if (printers_[i] == preselected) chosen = static_cast<int>(i);
  }
  if (chosen != wxNOT_FOUND) list_->SetSelection(chosen);
  // A double click ends the dialog with the same result as OK, so DoModal reads the selection in
  // one way for both.
  list_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { EndModal(wxID_OK); });
  CentreOnParent();
}

HostPrintChoice CHostPrintDlg::DoModal() {
  MessageBoxOwnerScope owner(this);
  HostPrintChoice choice;
  // Cancel returns the default choice, whose ok is false, without reading the controls.
  if (ShowModal() != wxID_OK) return choice;
  choice.ok = true;
  int at = list_->GetSelection();
  // The list is unsorted and filled in the order of printers_, so a row number is also an index
  // into that vector. With no selection the printer name stays empty.
  if (at != wxNOT_FOUND && static_cast<size_t>(at) < printers_.size())
    choice.printer = printers_[at];
  choice.to_file = to_file_->GetValue();
  return choice;
}

CPrintToFileDlg::CPrintToFileDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, Res(kIdsPrintToFileCaption)) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(new wxStaticText(this, wxID_ANY, Res(kIdsOutputFileLabel)), 0, wxLEFT | wxRIGHT | wxTOP,
           10);
  field_ = new wxTextCtrl(this, kIdFileName, wxEmptyString, wxDefaultPosition, wxSize(360, -1));
  field_->SetMaxLength(kMaxFileName);
  top->Add(field_, 0, wxEXPAND | wxALL, 10);
  top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 10);
  SetSizerAndFit(top);
  // The handler does not skip the event, so wx's own OK handling does not close the dialog. It
  // closes with OK only when OnOK reaches EndModal.
  Bind(wxEVT_BUTTON, &CPrintToFileDlg::OnOK, this, wxID_OK);
  CentreOnParent();
}

int CPrintToFileDlg::DoModal() {
  MessageBoxOwnerScope owner(this);
  // The field starts from the stored name, so running the same dialog object again shows the name
  // last tried.
  field_->SetValue(wxString::FromUTF8(file_name_));
  field_->SetFocus();
  return ShowModal();
}

void CPrintToFileDlg::OnOK(wxCommandEvent&) {
  std::string name(field_->GetValue().utf8_str());
  if (name.size() > kMaxFileName) return;  // the field refuses longer names
  // The name is stored before the file is made and so survives a failed attempt. It counts as an
  // answer only when DoModal returns wxID_OK.
  file_name_ = name;
  int err = CreateNewOutputFile(name);
  // The existing file is left untouched here. Consent falls through to EndModal, the same exit as
  // for a newly created file.
  if (err == EEXIST) {
    // The caller replaces the file with the data.
    if (ShowMessageBoxById(kIdsOverwrite, kIdsAppTitle, MB_OKCANCEL, MB_ICONWARNING, 1) != IDOK)
      return;
  } else if (err != 0) {
    // The text is copied at once because a later strerror call may overwrite its buffer.
    std::string reason = strerror(err);
    if (reason.size() > 256) reason.resize(256);
    ShowMessageBox(FormatResString(kIdsCannotOpenFile, {reason}),
                   LoadResString(kIdsAppTitle).c_str(), MB_OK, MB_ICONWARNING, 1);
    return;
  }
  EndModal(wxID_OK);
}

HostPrintDialogRunner SetHostPrintDialogRunner(HostPrintDialogRunner runner) {
  // The old runner is moved out before the new one is stored, so a caller can hand the returned
  // value back later to restore it.
  HostPrintDialogRunner previous = std::move(HostPrintRunner());
  HostPrintRunner() = std::move(runner);
  return previous;
}

PrintToFileDialogRunner SetPrintToFileDialogRunner(PrintToFileDialogRunner runner) {
  PrintToFileDialogRunner previous = std::move(PrintToFileRunner());
  PrintToFileRunner() = std::move(runner);
  return previous;
}

HostPrintChoice RunHostPrintDialog(wxWindow* parent, const std::vector<std::string>& printers,
                                   const std::string& preselected) {
  if (HostPrintRunner()) return HostPrintRunner()(parent, printers, preselected);
  CHostPrintDlg dialog(parent, printers, preselected);
  return dialog.DoModal();
}

bool RunPrintToFileDialog(wxWindow* parent, std::string* file_name) {
  if (PrintToFileRunner()) return PrintToFileRunner()(parent, file_name);
  CPrintToFileDlg dialog(parent);
  // On Cancel the caller's string is left as it was.
  if (dialog.DoModal() != wxID_OK) return false;
  *file_name = dialog.GetFileName();
  return true;
}
