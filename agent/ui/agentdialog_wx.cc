// The agent's small modal dialogs: building, layout in dialog units, the
// OK/Cancel run and the emptying of passphrase entries.
#include "agent/ui/agentdialog_wx.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "agent/core/agentservices.h"
#include "agent/res/agentstrings.h"
#include "qsh32/core/sshwipe.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/secretentry_wx.h"
#include "wxcommon/wxtext_wx.h"

// Runs a small modal dialog from its first layout to its answer. ShowModal prepares the controls
// once through the derived class's InitControls, places the dialog and enters the modal loop. OK
// goes through OnOk, which may refuse, and Cancel ends the run directly. Both end in EndModal,
// which empties the passphrase entries recorded by AddPassphraseEntry. A derived InitControls
// makes its controls and buttons first and then hands the content to Arrange, which places only
// buttons that already exist.
CAgentDialog::CAgentDialog(wxWindow* parent, AgentServices* services, const wxString& caption)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      services_(services) {
  SetAffirmativeId(wxID_OK);
  SetEscapeId(wxID_CANCEL);
  Bind(wxEVT_BUTTON, &CAgentDialog::OnButton, this);
  Bind(wxEVT_INIT_DIALOG, &CAgentDialog::OnInitDialog, this);
}

// Covers a dialog destroyed without EndModal. The entries still exist here, since wx deletes child
// windows later, in the base destructor.
CAgentDialog::~CAgentDialog() { EmptyEntries(); }

void CAgentDialog::Prepare() {
  if (prepared_) return;
  prepared_ = true;
  // Called from here and not from the constructor, where the derived class's override could not be
  // reached yet.
  InitControls();
  UpdateOk();
}

int CAgentDialog::ShowModal() {
  Prepare();
  // The tray's window is never on screen: a dialog over it stands in the
  // middle of the desktop.
  wxWindow* parent = GetParent();
  if (parent && parent->IsShownOnScreen())
    CentreOnParent();
  else
    CentreOnScreen();
  return wxDialog::ShowModal();
}

void CAgentDialog::EndModal(int code) {
  // OnOk has already read its outputs by now; after this line the entries hold nothing to read.
  EmptyEntries();
  wxDialog::EndModal(code);
}

void CAgentDialog::EmptyEntries() {
  for (wxTextCtrl* edit : secrets_) {
    std::string text = TakeSecretEntry(edit);
    ssh_wipe_string(&text);
  }
}

void CAgentDialog::OnInitDialog(wxInitDialogEvent& event) {
  if (focus_target_) focus_target_->SetFocus();
  // Lets wx's own handling of the event run as well.
  event.Skip();
}

void CAgentDialog::OnButton(wxCommandEvent& event) {
  if (event.GetId() == wxID_OK) {
    // Enter reaches a disabled default button in some toolkits' hands.
    if (ok_ && !ok_->IsEnabled()) return;
    if (OnOk()) EndModal(wxID_OK);
  } else if (event.GetId() == wxID_CANCEL) {
    EndModal(wxID_CANCEL);
  } else {
    // Buttons of derived dialogs go on to their own handlers.
    event.Skip();
  }
}

wxSize CAgentDialog::Dlu(int x, int y) const { return wxDLG_UNIT(this, wxSize(x, y)); }

wxString CAgentDialog::Text(unsigned int id) { return WxTextFromBytes(LoadAgentString(id)); }

wxStaticText* CAgentDialog::AddLabel(const wxString& label, int id) {
  return new wxStaticText(this, id, label);
}

wxStaticText* CAgentDialog::AddMessage(const wxString& text, int width, int id) {
  auto* message = new wxStaticText(this, id, wxEmptyString);
  // SetLabelText shows an ampersand as it is, where a plain label would take it for a mnemonic
  // mark.
  message->SetLabelText(text);
  // Wrapping breaks the label into lines; its best size is then theirs.
  message->Wrap(DluX(width));
  // The height is measured after wrapping, so that the sizer reserves room for all the lines.
  message->SetMinSize(wxSize(DluX(width), message->GetBestSize().y));
  return message;
}

wxTextCtrl* CAgentDialog::AddPassphraseEntry(int id, int width) {
  auto* edit = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, wxSize(DluX(width), -1),
                              wxTE_PASSWORD);
  edit->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
    UpdateOk();
    event.Skip();
  });
  // Not owned: the dialog deletes the entry as its child.
  secrets_.push_back(edit);
  return edit;
}

wxTextCtrl* CAgentDialog::AddReadOnlyEntry(int id, const std::string& text, int width) {
  return new wxTextCtrl(this, id, WxTextFromBytes(text), wxDefaultPosition,
                        wxSize(DluX(width), -1), wxTE_READONLY);
}

void CAgentDialog::AddOkCancel(const wxString& ok_label, const wxString& cancel_label) {
  ok_ = new wxButton(this, wxID_OK, ok_label);
  cancel_ = new wxButton(this, wxID_CANCEL, cancel_label);
  // At least 50 dialog units wide, or wider for a long label: if 50 units are 88 pixels and the
  // label needs 120, the button gets 120.
  for (wxButton* button : {ok_, cancel_})
    button->SetMinSize(wxSize(std::max(DluX(50), button->GetBestSize().x), -1));
  ok_->SetDefault();
}

wxFlexGridSizer* CAgentDialog::Fields(
    std::initializer_list<std::pair<wxWindow*, wxWindow*>> rows) const {
  auto* grid = new wxFlexGridSizer(2, Dlu(6, 4));
  // Column 1 holds the fields, so extra width goes to them and not to the labels.
  grid->AddGrowableCol(1);
  for (const auto& row : rows) {
    grid->Add(row.first, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(row.second, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
  }
  return grid;
}

void CAgentDialog::Arrange(wxSizer* content) {
  const int margin = DluX(7);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  if (ok_) buttons->Add(ok_);
  if (ok_ && cancel_) buttons->AddSpacer(DluX(4));
  if (cancel_) buttons->Add(cancel_);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(content, 1, wxEXPAND | wxALL, margin);
  top->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, margin);
  SetSizer(top);
  // Fitted to the minimum size, so all controls must have their final sizes before Arrange is
  // called.
  SetClientSize(top->GetMinSize());
  Layout();
}

int CAgentDialog::AskText(const std::string& text, unsigned flags) {
  if (!services_) return kAgentIdOk;
  MessageBoxOwnerScope owner(this);
  return services_->MessageBoxText(text, flags);
}

int CAgentDialog::AskId(unsigned int id, unsigned flags) {
  if (!services_) return kAgentIdOk;
  MessageBoxOwnerScope owner(this);
  return services_->MessageBoxId(id, flags);
}
