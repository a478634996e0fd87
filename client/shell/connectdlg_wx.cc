/*
 * Builds the Connect dialog's window and moves the four values between its controls and the public
 * members. Showing the dialog runs TransferDataToWindow, which fills the recent lists through the
 * installed reader and sets the fields. OK runs OnOk, which has TransferDataFromWindow check the
 * fields and copy them back, then takes the method rows, stores them and ends the dialog. The
 * rules for rows, lists and checks come from connectdlg.h. The reader is shared by the whole
 * process.
 */
#include "client/shell/connectdlg_wx.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "client/res/dialogtext.h"
#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/connectdlg.h"
#include "client/shell/methodlist_wx.h"
#include "qsh32/util/sshprofile.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

namespace {

// The recent lists of the library's profile store, entry 1 first.
std::vector<std::string> StoredRecentEntries(const std::string& list, const std::string& entry) {
  std::vector<std::string> entries;
  int count = ProfileGetListCount(list.c_str(), entry.c_str());
  for (int n = 1; n <= count; ++n) {
    char buf[257];
    // An entry that cannot be read is left out and the loop goes on: with 3 entries and the second
    // failing, the result holds entries 1 and 3.
    if (ProfileGetFromList(list.c_str(), entry.c_str(), n, buf, sizeof buf)) entries.push_back(buf);
  }
  return entries;
}

// Built on first use and returned by reference, so that SetRecentListReader can replace the one
// reader in place.
RecentListReader& CurrentRecentReader() {
  static RecentListReader reader = StoredRecentEntries;
  return reader;
}

wxString Text(unsigned int id) { return WxTextFromBytes(LoadResString(id)); }

void FillCombo(wxComboBox* combo, const std::vector<std::string>& entries) {
  combo->Clear();
  for (const std::string& e : entries) combo->Append(WxTextFromBytes(e));
}

}  // namespace

RecentListReader SetRecentListReader(RecentListReader reader) {
  RecentListReader previous = CurrentRecentReader();
  // An empty reader brings back the profile store. The old reader is copied out first, so a caller
  // can hand it back later.
  CurrentRecentReader() = reader ? std::move(reader) : RecentListReader(StoredRecentEntries);
  return previous;
}

CDlgConnect::CDlgConnect(wxWindow* parent) : wxDialog(parent, wxID_ANY, Text(242)) {
  // Tab order follows creation order, so the user comes before the host although the grid shows
  // the host first.
  user_ = new wxComboBox(this, kIdUser);
  host_ = new wxComboBox(this, kIdHost);
  port_ = new wxTextCtrl(this, kIdPort);
  methods_ = new CMethodListBox(this, kIdMethods);
  methods_->SetMinSize(ConvertDialogToPixels(wxSize(150, 60)));

  wxFlexGridSizer* fields = new wxFlexGridSizer(2, wxSize(8, 6));
  fields->AddGrowableCol(1);
  fields->Add(new wxStaticText(this, wxID_ANY, Text(kStrConnectHostLabel)), 0,
              wxALIGN_CENTER_VERTICAL);
  fields->Add(host_, 1, wxEXPAND);
  fields->Add(new wxStaticText(this, wxID_ANY, Text(kStrConnectUserLabel)), 0,
              wxALIGN_CENTER_VERTICAL);
  fields->Add(user_, 1, wxEXPAND);
  fields->Add(new wxStaticText(this, wxID_ANY, Text(kStrConnectPortLabel)), 0,
              wxALIGN_CENTER_VERTICAL);
  fields->Add(port_, 0);

  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  top->Add(fields, 0, wxEXPAND | wxALL, 10);
  top->Add(new wxStaticText(this, wxID_ANY, Text(kStrConnectMethodsLabel)), 0,
           wxLEFT | wxRIGHT, 10);
  top->Add(methods_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
  wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer;
  wxButton* ok = new wxButton(this, wxID_OK, Text(kStrConnectButton));
  ok->SetDefault();
  buttons->AddButton(ok);
  buttons->AddButton(new wxButton(this, wxID_CANCEL, Text(kStrDlgCancel)));
  buttons->Realize();
  top->Add(buttons, 0, wxEXPAND | wxALL, 10);
  SetSizerAndFit(top);

  // This handler takes the place of wxDialog's own for wxID_OK, which would end the dialog without
  // storing the methods.
  Bind(wxEVT_BUTTON, &CDlgConnect::OnOk, this, wxID_OK);
  Bind(wxEVT_MENU, &CDlgConnect::OnAddMethod, this);
  Bind(wxEVT_CHAR_HOOK, &CDlgConnect::OnCharHook, this);
}

bool CDlgConnect::TransferDataToWindow() {
  std::vector<std::string> shown;
  bool host_empty = ConnectFillRecent(CurrentRecentReader()("Recent Host List", "Host"),
                                      &host, &shown);
  FillCombo(host_, shown);
  bool user_empty = ConnectFillRecent(CurrentRecentReader()("Recent User List", "User"),
                                      &user, &shown);
  FillCombo(user_, shown);
  methods_->SetStandardButtons(CMethodListBox::kButtonNew | CMethodListBox::kButtonDelete |
                               CMethodListBox::kButtonUp | CMethodListBox::kButtonDown);
  methods_->SetRows(ConnectMethodRows(methods));
  // The values go in after FillCombo, because clearing a combo box drops its text as well as its
  // entries.
  host_->SetValue(WxTextFromBytes(host));
  user_->SetValue(WxTextFromBytes(user));
  port_->SetValue(wxString::Format("%ld", port));
  // The focus goes to the first empty field, the user before the host.
  if (user_empty) user_->SetFocus();
  else if (host_empty) host_->SetFocus();
  return true;
}

bool CDlgConnect::TransferDataFromWindow() {
  std::string new_user = user_->GetValue().utf8_string();
  std::string new_host = host_->GetValue().utf8_string();
  long new_port = 0;
  // Text that is not wholly a number, such as "22x", counts as 0, which lies outside the 1 to
  // 65535 of the message below.
  if (!port_->GetValue().ToLong(&new_port)) new_port = 0;
  int problem = ConnectCheckFields(new_user, new_host, new_port);
  if (problem == 1) {
    ShowMessageBox("Please enter an integer between 1 and 65535.", nullptr, MB_OK,
                   MB_ICONEXCLAMATION, 0);
    port_->SetFocus();
    return false;
  }
  if (problem != 0) {
    ShowMessageBoxById(problem, 0, MB_OK, MB_ICONEXCLAMATION, 0);
    (problem == 20003 ? static_cast<wxWindow*>(user_) : host_)->SetFocus();
    return false;
  }
  // Reached only when the checks have passed, so a refused OK leaves the members unchanged.
  user = new_user;
  host = new_host;
  port = new_port;
  return true;
}

void CDlgConnect::OnOk(wxCommandEvent&) {
  if (!Validate() || !TransferDataFromWindow()) return;
  methods = ConnectMethodsText(methods_->GetRows());
  // With no global store the order is not saved, but the caller still gets it in methods and the
  // dialog ends with wxID_OK.
  if (CConfigStorage* store = GetGlobalSettings())
    store->SetString(setting::kAuthMethods, methods.c_str());
  EndModal(wxID_OK);
}

void CDlgConnect::OnAddMethod(wxCommandEvent& event) {
  const ConnectMethod* method = ConnectMethodByCommand(CommandFromWxId(event.GetId()));
  // The handler is bound without an id, so menu commands that add no method arrive here too and
  // are passed on.
  if (!method) {
    event.Skip();
    return;
  }
  methods_->AddMethod(ConnectMethodDisplayName(*method));
}

void CDlgConnect::OnCharHook(wxKeyEvent& event) {
  // Alt+A puts the focus into the method list.
  if (event.GetModifiers() == wxMOD_ALT &&
      (event.GetKeyCode() == 'A' || event.GetKeyCode() == 'a')) {
    // Returning without Skip uses up the key. The test is for Alt alone, so Ctrl+Alt+A goes on to
    // the focused control.
    methods_->GetListCtrl()->SetFocus();
    return;
  }
  event.Skip();
}
