// The Debugging dialog window.
#include "client/shell/debugdialog_wx.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdlib>

#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/settings/userdirs.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

namespace {

enum : unsigned { kStrTextFileFilter = 61225 };

// The level as typed; 0 (refused by OK) when it is not a whole number.
int LevelFromText(wxString text) {
  long level = 0;
  // Trim() cuts the right end and Trim(false) the left, so " 5 " gives 5, while "5x", "-3" and
  // "1500" give 0. The bound of 1000 keeps the cast to int in range; 100 to 1000 pass here and are
  // left for Accept to refuse.
  if (!text.Trim().Trim(false).ToLong(&level) || level < 0 || level > 1000) return 0;
  return static_cast<int>(level);
}

}  // namespace

// Builds the controls, binds the handlers and only then loads the model, since ToControls writes
// into controls that must exist. The model is borrowed and must outlive the dialog. For its
// lifetime the dialog is the owner of message boxes; the owner it replaces is kept for the
// destructor.
CDlgDebug::CDlgDebug(wxWindow* parent, DebugDialogModel* model)
    : wxDialog(parent, wxID_ANY, "Debugging", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      model_(model),
      previous_box_owner_(SetMessageBoxOwner(this)) {
  auto* top = new wxBoxSizer(wxVERTICAL);

  // Controls are children of the static box, not of the dialog. UpdateEnabling still reaches them
  // by id, because FindWindow searches nested children too.
  auto* debug_box = new wxStaticBoxSizer(
      new wxStaticBox(this, kIdDebugGroup, "Debug"), wxVERTICAL);
  display_ = new wxCheckBox(debug_box->GetStaticBox(), kIdDebugDisplayInTerminal,
                            "&Display debug messages in terminal window");
  debug_box->Add(display_, 0, wxALL, 4);
  auto* level_row = new wxBoxSizer(wxHORIZONTAL);
  level_row->Add(new wxStaticText(debug_box->GetStaticBox(), kIdDebugLevelLabel, "&Level:"), 0,
                 wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  level_ = new wxTextCtrl(debug_box->GetStaticBox(), kIdDebugLevel);
  level_row->Add(level_, 0);
  debug_box->Add(level_row, 0, wxALL, 4);
  top->Add(debug_box, 0, wxEXPAND | wxALL, 8);

  auto* file_box = new wxStaticBoxSizer(
      new wxStaticBox(this, kIdDebugFileGroup, "Debug file"), wxVERTICAL);
  wxWindow* file_parent = file_box->GetStaticBox();
  log_to_file_ = new wxCheckBox(file_parent, kIdDebugLogToFile, "&Log debug messages in file");
  file_box->Add(log_to_file_, 0, wxALL, 4);
  clear_on_startup_ = new wxCheckBox(file_parent, kIdDebugClearOnStartup, "&Clear File on Startup");
  file_box->Add(clear_on_startup_, 0, wxALL, 4);
  auto* file_row = new wxBoxSizer(wxHORIZONTAL);
  file_row->Add(new wxStaticText(file_parent, kIdDebugFileLabel, "&File:"), 0,
                wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  file_ = new wxTextCtrl(file_parent, kIdDebugFile);
  file_row->Add(file_, 1, wxEXPAND);
  file_row->Add(new wxButton(file_parent, kIdDebugBrowse, "...", wxDefaultPosition,
                             wxDefaultSize, wxBU_EXACTFIT),
                0, wxLEFT, 4);
  file_box->Add(file_row, 0, wxEXPAND | wxALL, 4);
  // With wxHSCROLL long lines scroll sideways instead of wrapping, and proportion 1 below gives
  // this field the extra height when the dialog is resized.
  information_ = new wxTextCtrl(file_parent, kIdDebugInformation, wxEmptyString,
                                wxDefaultPosition, FromDIP(wxSize(520, 220)),
                                wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL);
  file_box->Add(information_, 1, wxEXPAND | wxALL, 4);
  auto* file_buttons = new wxBoxSizer(wxHORIZONTAL);
  file_buttons->Add(new wxButton(file_parent, kIdDebugClearFile, "Cle&ar File"), 0, wxRIGHT, 6);
  file_buttons->Add(new wxButton(file_parent, kIdDebugOpenInEditor, "&Open File in Editor"));
  file_box->Add(file_buttons, 0, wxALL, 4);
  top->Add(file_box, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);

  top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
  SetSizerAndFit(top);
  CentreOnParent();

  Bind(wxEVT_CHECKBOX, &CDlgDebug::OnToggle, this, kIdDebugDisplayInTerminal);
  Bind(wxEVT_CHECKBOX, &CDlgDebug::OnToggle, this, kIdDebugLogToFile);
  Bind(wxEVT_BUTTON, &CDlgDebug::OnBrowse, this, kIdDebugBrowse);
  Bind(wxEVT_BUTTON, &CDlgDebug::OnClearFile, this, kIdDebugClearFile);
  Bind(wxEVT_BUTTON, &CDlgDebug::OnOpenInEditor, this, kIdDebugOpenInEditor);
  // Only OK has a handler here. Cancel keeps the toolkit's own closing, so Accept does not run and
  // edited values stay in the model.
  Bind(wxEVT_BUTTON, &CDlgDebug::OnOk, this, wxID_OK);

  model_->Load();
  ToControls();
}

CDlgDebug::~CDlgDebug() { SetMessageBoxOwner(previous_box_owner_); }

// Model to controls. ChangeValue sets a text without sending a text event, as SetValue would.
// UpdateEnabling reads the model, not the check boxes.
void CDlgDebug::ToControls() {
  const DebugDialogValues& values = model_->values;
  display_->SetValue(values.display_in_terminal);
  log_to_file_->SetValue(values.log_to_file);
  clear_on_startup_->SetValue(values.clear_on_startup);
  level_->ChangeValue(wxString::Format("%d", values.level));
  file_->ChangeValue(WxTextFromBytes(values.file));
  ShowInformation();
  UpdateEnabling();
}

// Controls to model, run first by each handler so that the model works on what is typed now. A
// level that cannot be used arrives as 0. The information field is read-only and is not taken
// back.
void CDlgDebug::FromControls() {
  DebugDialogValues& values = model_->values;
  values.display_in_terminal = display_->GetValue();
  values.log_to_file = log_to_file_->GetValue();
  values.clear_on_startup = clear_on_startup_->GetValue();
  values.level = LevelFromText(level_->GetValue());
  values.file = file_->GetValue().utf8_string();
}

void CDlgDebug::ShowInformation() {
  information_->ChangeValue(WxTextFromBytes(model_->debug_information));
}

// Asks the model, so the check boxes must have been copied there before. With display in terminal
// on and logging off, the level controls are enabled and the file controls are not.
void CDlgDebug::UpdateEnabling() {
  bool file_on = model_->FileControlsEnabled();
  for (int id : {kIdDebugClearOnStartup, kIdDebugFile, kIdDebugFileGroup, kIdDebugOpenInEditor,
                 kIdDebugBrowse, kIdDebugFileLabel, kIdDebugInformation, kIdDebugClearFile}) {
    if (wxWindow* control = FindWindow(id)) control->Enable(file_on);
  }
  bool level_on = model_->LevelControlsEnabled();
  for (int id : {kIdDebugLevel, kIdDebugLevelLabel}) {
    if (wxWindow* control = FindWindow(id)) control->Enable(level_on);
  }
}

void CDlgDebug::OnToggle(wxCommandEvent&) {
  FromControls();
  UpdateEnabling();
}

void CDlgDebug::OnBrowse(wxCommandEvent&) {
  // The start folder is asked of the model, so a name typed but not yet stored has to be there
  // first.
  FromControls();
  // wxFD_SAVE lets the user name a file that does not exist yet, which a debug file may well be.
  wxFileDialog dialog(this, wxFileSelectorPromptStr,
                      WxTextFromBytes(model_->BrowseStartFolder()), wxEmptyString,
                      WxTextFromBytes(LoadResString(kStrTextFileFilter)), wxFD_SAVE);
  if (dialog.ShowModal() != wxID_OK) return;
  model_->values.file = dialog.GetPath().utf8_string();
  // The information must be loaded for the new name before ShowInformation copies it to the
  // screen.
  model_->LoadDebugInformation();
  file_->ChangeValue(WxTextFromBytes(model_->values.file));
  ShowInformation();
}

// Works on the name as typed and at once, without waiting for OK; a later Cancel does not bring
// the contents back. The name is shown again because the model call may change it.
void CDlgDebug::OnClearFile(wxCommandEvent&) {
  FromControls();
  model_->ClearFile();
  file_->ChangeValue(WxTextFromBytes(model_->values.file));
  ShowInformation();
}

void CDlgDebug::OnOpenInEditor(wxCommandEvent&) {
  // The editor gets the name now in the field, even when OK has not stored it.
  FromControls();
  model_->OpenFileInEditor();
}

void CDlgDebug::OnOk(wxCommandEvent&) {
  FromControls();
  DebugDialogOk result = model_->Accept();
  file_->ChangeValue(WxTextFromBytes(model_->values.file));
  // A refusal returns without EndModal, so the dialog stays open and the level field keeps the
  // typed text. Typing "abc" gives level 0 and ends here as kLevelInvalid.
  if (result == DebugDialogOk::kLevelInvalid || result == DebugDialogOk::kLevelTooHigh) {
    ShowMessageBox(DebugDialogModel::RefusalText(result), nullptr, MB_OK, MB_ICONEXCLAMATION, 1);
    return;
  }
  // Both kClose and kSaved end the dialog with wxID_OK, so this flag is what tells a caller
  // whether anything was stored.
  settings_changed_ = result == DebugDialogOk::kSaved;
  EndModal(wxID_OK);
}

bool ShowDebuggingDialog(wxWindow* parent) {
  CConfigStorage* store = GetSettings();
  if (!store) return false;
  // The model is declared before the dialog and so destroyed after it, which keeps the dialog's
  // pointer valid throughout.
  DebugDialogModel model(store, GetUserDirectory(kUserDirBase));
  CDlgDebug dialog(parent, &model);
  dialog.ShowModal();
  return dialog.settings_changed();
}
