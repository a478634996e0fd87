// The Forwarded Connection dialog's window: layout, the naming that follows
// the source port, Browse, Help, and OK running the model's checks.
#include "client/tunnels/tcpforward_wx.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "client/res/dialogtext.h"
#include "client/res/resstrings.h"
#include "client/shell/filedialogfilter.h"
#include "wxcommon/help.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

namespace {

// The window side of the Forwarded Connection dialog. RunTcpForwardDialog copies the caller's
// values into the dialog, sets the mode and shows it; the toolkit then calls TransferDataToWindow,
// which fills the controls. OK reads the controls back and closes the dialog only when
// CheckTcpForward accepts the values, and only then does the caller's copy change. While
// auto_name_ is set, each edit of the source port rewrites the display name, and naming_ tells
// that write apart from the user's typing.
wxString Text(unsigned int id) { return WxTextFromBytes(LoadResString(id)); }

std::string Utf8(const wxString& text) { return text.utf8_string(); }

// Cancelling gives an empty path, which OnBrowse takes as "leave the application line alone".
std::string ChooseProgram(wxWindow* parent) {
  wxFileDialog dialog(parent, wxFileSelectorPromptStr, wxEmptyString, wxEmptyString,
                      WxTextFromBytes(FileDialogWildcard(LoadResString(kStrTcpForwardFilter))),
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return "";
  return Utf8(dialog.GetPath());
}

// The chooser is created on first use and handed out by reference, so SetTcpForwardFileChooser can
// replace it in place.
TcpForwardFileChooser& CurrentChooser() {
  static TcpForwardFileChooser chooser = ChooseProgram;
  return chooser;
}

}  // namespace

TcpForwardFileChooser SetTcpForwardFileChooser(TcpForwardFileChooser chooser) {
  TcpForwardFileChooser previous = CurrentChooser();
  // An empty function is swapped for the default because OnBrowse calls the chooser without
  // testing it, and calling an empty std::function throws.
  CurrentChooser() = chooser ? std::move(chooser) : TcpForwardFileChooser(ChooseProgram);
  return previous;
}

CDlgTcpForward::CDlgTcpForward(wxWindow* parent) : wxDialog(parent, wxID_ANY, wxEmptyString) {
  // The filter limits what can be typed into the two port fields; the range itself is checked on
  // OK.
  wxTextValidator digits(wxFILTER_DIGITS);
  wxStaticBoxSizer* group = new wxStaticBoxSizer(wxVERTICAL, this, Text(kStrTcpForwardGroup));
  // The controls inside the group are children of the static box, not of the dialog. FindWindow in
  // OnOk still reaches them, as it searches all descendants.
  wxWindow* box = group->GetStaticBox();
  auto label = [box](unsigned int id, int window_id = wxID_ANY) {
    return new wxStaticText(box, window_id, Text(id));
  };
  const int narrow = ConvertDialogToPixels(wxSize(49, 0)).x;
  const int wide = ConvertDialogToPixels(wxSize(179, 0)).x;

  name_ =
      new wxTextCtrl(box, kTcpForwardIdName, wxEmptyString, wxDefaultPosition, wxSize(wide, -1));
  source_port_ = new wxTextCtrl(box, kTcpForwardIdSourcePort, wxEmptyString, wxDefaultPosition,
                                wxSize(narrow, -1), 0, digits);
  host_ =
      new wxTextCtrl(box, kTcpForwardIdHost, wxEmptyString, wxDefaultPosition, wxSize(wide, -1));
  port_ = new wxTextCtrl(box, kTcpForwardIdPort, wxEmptyString, wxDefaultPosition,
                         wxSize(narrow, -1), 0, digits);
  type_ = new wxChoice(box, kTcpForwardIdType);
  application_label_ = label(kStrTcpForwardApplicationLabel, kTcpForwardIdApplicationLabel);
  application_ = new wxTextCtrl(box, kTcpForwardIdApplication, wxEmptyString, wxDefaultPosition,
                                wxSize(wide, -1));
  browse_ = new wxButton(box, kTcpForwardIdBrowse, Text(kStrTcpForwardBrowse));

  const int gap = 4;
  group->Add(label(kStrTcpForwardNameLabel), 0, wxLEFT | wxRIGHT | wxTOP, gap);
  group->Add(name_, 0, wxEXPAND | wxALL, gap);
  group->Add(label(kStrTcpForwardSourcePortLabel), 0, wxLEFT | wxRIGHT | wxTOP, gap);
  group->Add(source_port_, 0, wxALL, gap);
  group->Add(label(kStrTcpForwardHostLabel), 0, wxLEFT | wxRIGHT | wxTOP, gap);
  group->Add(host_, 0, wxEXPAND | wxALL, gap);
  // The grid fills row by row in two columns, so both labels are added first and the port and type
  // controls land beneath them.
  wxFlexGridSizer* port_row = new wxFlexGridSizer(2, wxSize(4 * gap, 0));
  port_row->Add(label(kStrTcpForwardPortLabel));
  port_row->Add(label(kStrTcpForwardTypeLabel, kTcpForwardIdTypeLabel));
  port_row->Add(port_);
  port_row->Add(type_);
  group->Add(port_row, 0, wxALL, gap);
  group->Add(application_label_, 0, wxLEFT | wxRIGHT | wxTOP, gap);
  wxBoxSizer* application_row = new wxBoxSizer(wxHORIZONTAL);
  application_row->Add(application_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
  application_row->Add(browse_, 0, wxALIGN_CENTER_VERTICAL);
  group->Add(application_row, 0, wxEXPAND | wxALL, gap);

  wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
  wxButton* ok = new wxButton(this, wxID_OK, Text(kStrDlgOk));
  ok->SetDefault();
  buttons->Add(ok, 0, wxRIGHT, gap);
  buttons->Add(new wxButton(this, wxID_CANCEL, Text(kStrDlgCancel)), 0, wxRIGHT, gap);
  buttons->Add(new wxButton(this, wxID_HELP, Text(kStrTcpForwardHelp)));

  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  top->Add(group, 1, wxEXPAND | wxALL, 10);
  top->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
  SetSizerAndFit(top);

  // This handler takes the place of the dialog's built-in OK handling, which lets a failed check
  // keep the dialog open. Cancel has no handler here and closes through wxDialog's own.
  Bind(wxEVT_BUTTON, &CDlgTcpForward::OnOk, this, wxID_OK);
  Bind(wxEVT_BUTTON, &CDlgTcpForward::OnHelp, this, wxID_HELP);
  Bind(wxEVT_BUTTON, &CDlgTcpForward::OnBrowse, this, kTcpForwardIdBrowse);
  Bind(wxEVT_CHOICE, &CDlgTcpForward::OnTypeChanged, this, kTcpForwardIdType);
  Bind(wxEVT_TEXT, &CDlgTcpForward::OnSourcePortChanged, this, kTcpForwardIdSourcePort);
  Bind(wxEVT_TEXT, &CDlgTcpForward::OnNameChanged, this, kTcpForwardIdName);
}

CDlgTcpForward::~CDlgTcpForward() = default;

int CDlgTcpForward::ShowModal() {
  // The dialog owns the message boxes while it runs.
  wxWindow* previous_owner = SetMessageBoxOwner(this);
  int result = wxDialog::ShowModal();
  // The earlier owner has to be back before the caller destroys this dialog, or later message
  // boxes would be given a dead window as owner.
  SetMessageBoxOwner(previous_owner);
  return result;
}

// Runs when the dialog is shown, so the mode and the values must be set before ShowModal.
bool CDlgTcpForward::TransferDataToWindow() {
  SetTitle(WxTextFromBytes(TcpForwardCaption(mode_)));
  bool remote = IsRemoteTcpForwardMode(mode_);
  for (wxWindow* w : {static_cast<wxWindow*>(application_label_),
                      static_cast<wxWindow*>(application_), static_cast<wxWindow*>(browse_)}) {
    w->Enable(!remote);
    w->Show(!remote);
  }
  // Emptying the list first keeps the entries from doubling when the values are transferred again.
  type_->Clear();
  type_->Append(Text(kStrTcpForwardTypeTcp));
  type_->Append(Text(kStrTcpForwardTypeFtp));
  values.type_index = TcpForwardTypeIndex(values.protocol);
  // A protocol other than "tcp" or "ftp" has index -1, which is wxNOT_FOUND and leaves nothing
  // selected.
  type_->SetSelection(values.type_index);
  // The values go in without change events: nothing is named yet.
  name_->ChangeValue(WxTextFromBytes(values.name));
  source_port_->ChangeValue(WxTextFromBytes(values.listen_port));
  host_->ChangeValue(WxTextFromBytes(values.host));
  port_->ChangeValue(WxTextFromBytes(values.port));
  application_->ChangeValue(WxTextFromBytes(values.application));
  // A tunnel that arrives with a name keeps it when its port is edited; only an empty name starts
  // out following the port.
  auto_name_ = values.name.empty();
  // The dialog shrinks to the rows it shows.
  GetSizer()->SetSizeHints(this);
  return true;
}

bool CDlgTcpForward::TransferDataFromWindow() {
  values.name = Utf8(name_->GetValue());
  values.listen_port = Utf8(source_port_->GetValue());
  values.host = Utf8(host_->GetValue());
  values.port = Utf8(port_->GetValue());
  values.type_index = type_->GetSelection();
  // Without a selection the protocol stays as the caller gave it. Otherwise the entry's own text,
  // in lower case, becomes the protocol, so the two Type strings must spell "tcp" and "ftp" in
  // some letter case.
  if (values.type_index != wxNOT_FOUND)
    values.protocol = Utf8(type_->GetString(values.type_index).Lower());
  // In the remote modes the application controls are hidden, and the value passed in is kept.
  if (!IsRemoteTcpForwardMode(mode_)) values.application = Utf8(application_->GetValue());
  return true;
}

// The values are overwritten even when a check then fails. That does not reach the caller, since
// RunTcpForwardDialog works on a copy.
void CDlgTcpForward::OnOk(wxCommandEvent&) {
  TransferDataFromWindow();
  TcpForwardProblem problem;
  if (!CheckTcpForward(values, &problem)) {
    ShowMessageBox(problem.text, nullptr, MB_OK, MB_ICONEXCLAMATION, 0);
    // The problem's control id is also the window id, so the focus goes straight to the field to
    // correct.
    if (wxWindow* control = FindWindow(problem.control_id)) control->SetFocus();
    return;
  }
  EndModal(wxID_OK);
}

void CDlgTcpForward::OnHelp(wxCommandEvent&) {
  ShowHelp(IsRemoteTcpForwardMode(mode_) ? kHelpRemoteTunnel : kHelpLocalTunnel);
}

void CDlgTcpForward::OnBrowse(wxCommandEvent&) {
  std::string path = CurrentChooser()(this);
  if (!path.empty()) application_->SetValue(WxTextFromBytes(ApplicationLineForPath(path)));
}

void CDlgTcpForward::OnTypeChanged(wxCommandEvent&) {
  int selection = type_->GetSelection();
  if (selection == wxNOT_FOUND) return;
  values.type_index = selection;
  values.protocol = Utf8(type_->GetString(selection).Lower());
}

void CDlgTcpForward::OnSourcePortChanged(wxCommandEvent&) {
  if (!auto_name_) return;
  // SetValue sends its text event before it returns, so OnNameChanged runs while naming_ is set
  // and leaves the following on. Without the flag the first digit typed would end it.
  naming_ = true;
  name_->SetValue(WxTextFromBytes(AutoTunnelName(mode_, Utf8(source_port_->GetValue()))));
  naming_ = false;
}

void CDlgTcpForward::OnNameChanged(wxCommandEvent&) {
  // The first edit by the user ends the following while the dialog is open; clearing the name
  // again does not bring it back.
  if (!naming_) auto_name_ = false;
}

bool RunTcpForwardDialog(wxWindow* parent, int mode, TcpForwardValues* values) {
  CDlgTcpForward dialog(parent);
  dialog.SetMode(mode);
  dialog.values = *values;
  // Leaving here on Cancel keeps the caller's values untouched.
  if (dialog.ShowModal() != wxID_OK) return false;
  *values = dialog.values;
  return true;
}
