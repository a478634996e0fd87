// The profile root, connection, firewall and X11 tunneling pages: layout,
// loading, the exchange with their controls and saving.
#include "client/settingsdlg/pageprofile_wx.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "client/settingsdlg/profilepages.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/settingspages.h"

namespace {

// Builds four settings pages that work alike: the profile root, connection, firewall and X11
// pages. LoadSettings reads the store into members and shows them with UpdateData(false);
// SaveSettings takes the controls back with UpdateData(true) and writes the members to the store
// that SaveStore picks. DoDataExchange serves both directions by tying control ids to members,
// which is why the pages keep no pointers to their controls. A save ends without writing when the
// page was never loaded, the exchange fails or there is no store. RegisterProfilePages registers
// the four classes under their page numbers.
enum : unsigned int {
  kStrProfileName = 35550,
  kStrProfilePath = 35551,
  kStrIncludeGlobal = 35552,
  kStrCreateShortcut = 35553,
  kStrHostName = 35554,
  kStrUserName = 33441,
  kStrPort = 35555,
  kStrCompression = 35556,
  kStrUseFirewall = 35557,
  kStrAutoConnect = 35558,
  kStrSendNoop = 35559,
  kStrEvery = 35560,
  kStrSeconds = 35561,
  kStrHideWindows = 35562,
  kStrFirewallUrl = 35563,
  kStrSocksVersion = 35564,
  kStrFirewallHelp = 35565,
  kStrForwardX11 = 35566,
  kStrX11Display = 35567,
  kStrForwardAgent = 35568,
  kStrForwardAgentSsh1 = 35569,
};

// The two entries of the version list: protocol names, not texts.
const char* const kSocksVersionNames[] = {"SOCKS4", "SOCKS5"};

wxString Res(unsigned int id) { return wxString::FromUTF8(LoadResString(id)); }

// A page's outer sizer with the usual margin around `content`.
void SetPageSizer(wxWindow* page, wxSizer* content) {
  // From SetSizer on the page owns the outer sizer, and that one owns `content`, so the caller
  // must not delete either.
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(content, 1, wxEXPAND | wxALL, page->FromDIP(8));
  page->SetSizer(outer);
}

// A two-column grid of labels and fields, the fields growing.
wxFlexGridSizer* FieldGrid(wxWindow* page) {
  auto* grid = new wxFlexGridSizer(2, page->FromDIP(6), page->FromDIP(8));
  // Columns count from 0, so this is the one with the fields; the labels keep their width.
  grid->AddGrowableCol(1);
  return grid;
}

// The grid fills row by row, so the label must be added before its field. With `grow` false the
// field keeps its own width instead of filling the column, as the port number and the SOCKS
// version do.
void AddField(wxFlexGridSizer* grid, wxWindow* page, unsigned int label, wxWindow* field,
              bool grow = true) {
  grid->Add(new wxStaticText(page, wxID_ANY, Res(label)), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(field, 0, grow ? wxEXPAND : 0);
}

// Returns the box so that a caller can bind a handler to it.
wxCheckBox* AddCheck(wxSizer* sizer, wxWindow* page, int id, unsigned int label) {
  auto* box = new wxCheckBox(page, id, Res(label));
  sizer->Add(box, 0, wxTOP, page->FromDIP(6));
  return box;
}

// The width is in device-independent pixels and the height is the default. The field itself
// accepts any text; the number's range is given in the page's DoDataExchange.
wxTextCtrl* NumberField(wxWindow* page, int id, int width) {
  return new wxTextCtrl(page, id, wxEmptyString, wxDefaultPosition,
                        wxSize(page->FromDIP(width), -1));
}

// When the setting is not stored, `value` is left as it was, so a member keeps what it held
// before. The callers here rely on that and ignore the result.
bool ReadText(const CConfig& store, int id, std::string* value) {
  if (!store.HasSetting(id)) return false;
  *value = store.GetCString(id);
  return true;
}

}  // namespace

// ---- CPageRootHost ---------------------------------------------------------

CPageRootHost::CPageRootHost(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

void CPageRootHost::CreateControls() {
  auto* column = new wxBoxSizer(wxVERTICAL);
  wxFlexGridSizer* grid = FieldGrid(this);
  AddField(grid, this, kStrProfileName,
           new wxTextCtrl(this, kIdProfileName, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                          wxTE_READONLY));
  AddField(grid, this, kStrProfilePath,
           new wxTextCtrl(this, kIdProfilePath, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                          wxTE_READONLY));
  column->Add(grid, 0, wxEXPAND);
  AddCheck(column, this, kIdIncludeGlobal, kStrIncludeGlobal);
  // The desktop shortcut for the current profile is made at once.
  auto* shortcut = new wxButton(this, kIdCreateShortcut, Res(kStrCreateShortcut));
  shortcut->Bind(wxEVT_BUTTON,
                 [](wxCommandEvent&) { CSshClientApp::Get().CreateProfileShortcut(); });
  column->Add(shortcut, 0, wxTOP, FromDIP(12));
  SetPageSizer(this, column);
}

// The name and path fields are read-only, so an exchange from the controls brings back what was
// shown. Only the check box can change a member.
void CPageRootHost::DoDataExchange(CDataExchange* dx) {
  dx->Text(kIdProfileName, &name_);
  dx->Text(kIdProfilePath, &path_);
  dx->Check(kIdIncludeGlobal, &include_global_);
}

void CPageRootHost::LoadSettings() {
  SetLoaded();
  CSshClientApp& app = CSshClientApp::Get();
  // Name and path come from the application, not from the store; they are shown but never saved.
  path_ = app.GetProfilePath();
  name_ = ProfileDisplayName(path_, app.GetDefaultProfilePath());
  if (CConfig* store = Store())
    store->LookupBool(setting::kIncludeGlobalSettings, &include_global_);
  UpdateData(false);
}

void CPageRootHost::SaveSettings(CConfig* fallback) {
  // IsLoaded is tested first, so the controls of a page that was never loaded are not read. A
  // failed exchange stops the save before anything is written; the other pages here do the same.
  if (!IsLoaded() || !UpdateData(true)) return;
  if (CConfig* store = SaveStore(fallback))
    store->SetBool(setting::kIncludeGlobalSettings, include_global_);
}

// ---- CPageConnection -------------------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(CPageConnection, CSettingsPage);

// wxIMPLEMENT_DYNAMIC_CLASS needs this default constructor to create the page by its class name.
CPageConnection::CPageConnection() : CSettingsPage(kTemplate) {}
CPageConnection::CPageConnection(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

void CPageConnection::CreateControls() {
  auto* column = new wxBoxSizer(wxVERTICAL);
  wxFlexGridSizer* grid = FieldGrid(this);
  AddField(grid, this, kStrHostName, new wxTextCtrl(this, kIdHostName));
  AddField(grid, this, kStrUserName, new wxTextCtrl(this, kIdUserName));
  AddField(grid, this, kStrPort, NumberField(this, kIdPort, 70), false);
  column->Add(grid, 0, wxEXPAND | wxBOTTOM, FromDIP(6));
  AddCheck(column, this, kIdCompression, kStrCompression);
  AddCheck(column, this, kIdUseFirewall, kStrUseFirewall);
  AddCheck(column, this, kIdAutoConnect, kStrAutoConnect);
  AddCheck(column, this, kIdSendNoop, kStrSendNoop)
      ->Bind(wxEVT_CHECKBOX, &CPageConnection::OnSendNoop, this);
  auto* interval = new wxBoxSizer(wxHORIZONTAL);
  interval->Add(new wxStaticText(this, wxID_ANY, Res(kStrEvery)), 0, wxALIGN_CENTER_VERTICAL);
  interval->Add(NumberField(this, kIdNoopInterval, 60), 0, wxLEFT | wxRIGHT, FromDIP(6));
  interval->Add(new wxStaticText(this, wxID_ANY, Res(kStrSeconds)), 0, wxALIGN_CENTER_VERTICAL);
  // The indent places the interval under the check box that switches it on and off.
  column->Add(interval, 0, wxLEFT | wxTOP, FromDIP(22));
  AddCheck(column, this, kIdHideWindows, kStrHideWindows);
  SetPageSizer(this, column);
}

void CPageConnection::DoDataExchange(CDataExchange* dx) {
  dx->Text(kIdHostName, &host_, kMaxName);
  dx->Text(kIdUserName, &user_, kMaxName);
  // Port 0 is out of range, as is anything above 65535.
  dx->UInt(kIdPort, &port_, 1, 65535);
  dx->Check(kIdCompression, &compression_);
  dx->Check(kIdUseFirewall, &use_socks_);
  dx->Check(kIdAutoConnect, &auto_connect_);
  dx->Check(kIdSendNoop, &send_noop_);
  // Exchanged whether or not the field is enabled, so the interval is kept and saved while the
  // check box is off.
  dx->UInt(kIdNoopInterval, &noop_interval_, 1, 9999);
  dx->Check(kIdHideWindows, &hide_windows_);
}

void CPageConnection::LoadSettings() {
  SetLoaded();
  if (CConfig* store = Store()) {
    // The security options that keep host and user out of the profile
    // also keep them off this page.
    bool clear_host = false, clear_user = false;
    store->LookupBool(setting::kClearHostname, &clear_host);
    store->LookupBool(setting::kClearUsername, &clear_user);
    // With only clear_host set, the user name is read and host_ stays as it was. A later save then
    // writes the text of the host field, not the name that was stored.
    if (!clear_host) ReadText(*store, setting::kHostName, &host_);
    if (!clear_user) ReadText(*store, setting::kUserName, &user_);
    store->LookupUInt(setting::kPortNumber, &port_);
    store->LookupBool(setting::kUseSocks, &use_socks_);
    store->LookupBool(setting::kCompression, &compression_);
    store->LookupBool(setting::kConnectionHideAllWindowsAfterConnect, &hide_windows_);
    store->LookupBool(setting::kAutoConnect, &auto_connect_);
    store->LookupBool(setting::kSendNoopPackets, &send_noop_);
    store->LookupUInt(setting::kNoOpInterval, &noop_interval_);
  }
  UpdateData(false);
  // Must follow UpdateData, because EnableInterval looks at the check box and not at send_noop_.
  EnableInterval();
}

void CPageConnection::SaveSettings(CConfig* fallback) {
  if (!IsLoaded() || !UpdateData(true)) return;
  CConfig* store = SaveStore(fallback);
  if (!store) return;
  store->SetString(setting::kHostName, host_.c_str());
  store->SetString(setting::kUserName, user_.c_str());
  store->SetUInt(setting::kPortNumber, port_);
  store->SetBool(setting::kUseSocks, use_socks_);
  store->SetBool(setting::kCompression, compression_);
  store->SetBool(setting::kAutoConnect, auto_connect_);
  store->SetBool(setting::kSendNoopPackets, send_noop_);
  store->SetBool(setting::kConnectionHideAllWindowsAfterConnect, hide_windows_);
  store->SetUInt(setting::kNoOpInterval, noop_interval_);
}

// A click does not run the exchange, so send_noop_ still has its old value here; EnableInterval
// therefore asks the check box.
void CPageConnection::OnSendNoop(wxCommandEvent& event) {
  EnableInterval();
  event.Skip();
}

void CPageConnection::EnableInterval() {
  auto* box = dynamic_cast<wxCheckBox*>(FindWindow(kIdSendNoop));
  // Does nothing when either control cannot be found; the cast of a null pointer gives null as
  // well.
  if (wxWindow* field = FindWindow(kIdNoopInterval); field && box) field->Enable(box->GetValue());
}

// ---- CPageFirewall ---------------------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(CPageFirewall, CSettingsPage);

CPageFirewall::CPageFirewall() : CSettingsPage(kTemplate) {}
CPageFirewall::CPageFirewall(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

void CPageFirewall::CreateControls() {
  auto* column = new wxBoxSizer(wxVERTICAL);
  wxFlexGridSizer* grid = FieldGrid(this);
  AddField(grid, this, kStrFirewallUrl, new wxTextCtrl(this, kIdUrl));
  auto* versions = new wxChoice(this, kIdVersion);
  // The order fixes what version_index_ means: 0 is SOCKS4 and 1 is SOCKS5.
  for (const char* name : kSocksVersionNames) versions->Append(name);
  AddField(grid, this, kStrSocksVersion, versions, false);
  column->Add(grid, 0, wxEXPAND);
  auto* help = new wxStaticText(this, wxID_ANY, Res(kStrFirewallHelp));
  // Wrap breaks the text at this width once; it does not flow again when the page is resized.
  help->Wrap(FromDIP(460));
  column->Add(help, 0, wxTOP, FromDIP(14));
  SetPageSizer(this, column);
}

void CPageFirewall::DoDataExchange(CDataExchange* dx) {
  dx->Text(kIdUrl, &url_, kMaxUrl);
  dx->ListIndex(kIdVersion, &version_index_);
}

void CPageFirewall::LoadSettings() {
  SetLoaded();
  if (CConfig* store = Store()) {
    ReadText(*store, setting::kSocksHostName, &url_);
    // The port has no field of its own. It is read before the next line, which needs both host and
    // port to make the text shown in the URL field.
    store->LookupInt(setting::kSocksPortNumber, &port_);
    url_ = FirewallUrlForDisplay(url_, port_);
    int version = 4;
    store->LookupInt(setting::kFirewallSocksVer, &version);
    // Version 5 gives index 1. Everything else gives 0, so an unexpected value such as 3 is shown
    // as SOCKS4.
    version_index_ = version == 5 ? 1 : 0;
  }
  UpdateData(false);
}

void CPageFirewall::SaveSettings(CConfig* fallback) {
  if (!IsLoaded() || !UpdateData(true)) return;
  CConfig* store = SaveStore(fallback);
  if (!store) return;
  // The field holds the display form made in LoadSettings, so it is converted back before it is
  // stored.
  store->SetString(setting::kSocksHostName, FirewallUrlToStore(url_).c_str());
  // The reverse of the mapping in LoadSettings: index 1 is stored as 5 and any other index as 4.
  store->SetInt(setting::kFirewallSocksVer, version_index_ == 1 ? 5 : 4);
}

// ---- CPageX11 --------------------------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(CPageX11, CSettingsPage);

CPageX11::CPageX11() : CSettingsPage(kTemplate) {}
CPageX11::CPageX11(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

void CPageX11::CreateControls() {
  auto* column = new wxBoxSizer(wxVERTICAL);
  AddCheck(column, this, kIdForwardX11, kStrForwardX11)
      ->Bind(wxEVT_CHECKBOX, &CPageX11::OnForwardX11, this);
  auto* display = new wxBoxSizer(wxHORIZONTAL);
  display->Add(new wxStaticText(this, wxID_ANY, Res(kStrX11Display)), 0, wxALIGN_CENTER_VERTICAL);
  display->Add(NumberField(this, kIdDisplay, 70), 0, wxLEFT, FromDIP(6));
  column->Add(display, 0, wxLEFT | wxTOP, FromDIP(22));
  column->AddSpacer(FromDIP(12));
  AddCheck(column, this, kIdForwardAgent, kStrForwardAgent);
  AddCheck(column, this, kIdForwardAgentSsh1, kStrForwardAgentSsh1);
  SetPageSizer(this, column);
}

void CPageX11::DoDataExchange(CDataExchange* dx) {
  dx->Check(kIdForwardX11, &forward_x11_);
  // Display numbers start at 0, unlike the port and interval on the connection page, which start
  // at 1.
  dx->Int(kIdDisplay, &display_, 0, kMaxDisplay);
  dx->Check(kIdForwardAgent, &forward_agent_);
  dx->Check(kIdForwardAgentSsh1, &forward_agent_ssh1_);
}

void CPageX11::LoadSettings() {
  SetLoaded();
  if (CConfig* store = Store()) {
    store->LookupBool(setting::kForwardX11, &forward_x11_);
    store->LookupInt(setting::kX11Display, &display_);
    store->LookupBool(setting::kForwardAgent, &forward_agent_);
    store->LookupBool(setting::kForwardAgentSSH1SSH2, &forward_agent_ssh1_);
  }
  UpdateData(false);
  // The field follows forward_x11_, which at this point holds the loaded value.
  EnableDisplay();
}

void CPageX11::SaveSettings(CConfig* fallback) {
  if (!IsLoaded() || !UpdateData(true)) return;
  CConfig* store = SaveStore(fallback);
  if (!store) return;
  store->SetBool(setting::kForwardX11, forward_x11_);
  // The display number is written even when forwarding is off, so it is still there when
  // forwarding is turned on again.
  store->SetInt(setting::kX11Display, display_);
  store->SetBool(setting::kForwardAgent, forward_agent_);
  store->SetBool(setting::kForwardAgentSSH1SSH2, forward_agent_ssh1_);
}

void CPageX11::OnForwardX11(wxCommandEvent& event) {
  // The member is updated at once because EnableDisplay reads it, and the exchange would only
  // bring it up to date on saving.
  forward_x11_ = event.IsChecked();
  EnableDisplay();
  event.Skip();
}

void CPageX11::EnableDisplay() {
  // Without the control, before CreateControls has run, nothing happens.
  if (wxWindow* field = FindWindow(kIdDisplay)) field->Enable(forward_x11_);
}

// ---- Registration ----------------------------------------------------------

void RegisterProfilePages() {
  RegisterSettingsPageClass<CPageRootHost>(kPageRootHost);
  RegisterSettingsPageClass<CPageConnection>(kPageConnection);
  RegisterSettingsPageClass<CPageFirewall>(kPageFirewall);
  RegisterSettingsPageClass<CPageX11>(kPageX11);
}
