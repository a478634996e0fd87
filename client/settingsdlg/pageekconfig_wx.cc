// The token provider configuration page over the configuration model
// (client/keys/ekconfig.h) and the provider dialog.
#include "client/settingsdlg/pageekconfig_wx.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "client/keys/ekconfig.h"
#include "client/keys/ekproviderdlg_wx.h"
#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settingsdlg/keypages_wx.h"
#include "wxcommon/listctrlbase_wx.h"

namespace {

// Resource ids of the column titles, box labels and button texts.
enum : unsigned int {
  kStrColumnType = 36120,
  kStrColumnInit = 36121,
  kStrColumnEnabled = 36122,
  kStrDisconnect = 36123,
  kStrSeconds = 36124,
  kStrReconnect = 36125,
  kStrAdd = 36126,
  kStrEdit = 36127,
  kStrRemove = 36128,
};

wxString Res(unsigned int id) { return wxString::FromUTF8(LoadResString(id)); }

}  // namespace

CPageEkConfiguration::CPageEkConfiguration(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

void CPageEkConfiguration::CreateControls() {
  const int gap = FromDIP(6);
  auto* content = new wxBoxSizer(wxVERTICAL);
  auto* rows = new wxBoxSizer(wxHORIZONTAL);
  list_ = new CListCtrlBase(this, kIdList, wxLC_REPORT | wxBORDER_THEME);
  list_->SetMinSize(wxSize(FromDIP(330), FromDIP(120)));
  rows->Add(list_, 1, wxEXPAND | wxRIGHT, gap);
  auto* buttons = new wxBoxSizer(wxVERTICAL);
  // The first entry spells out its pair type; the braced entries after it take theirs from it.
  for (const auto& [id, text] : {std::pair<int, unsigned int>{kIdAdd, kStrAdd},
                                 {kIdEdit, kStrEdit},
                                 {kIdRemove, kStrRemove}})
    buttons->Add(new wxButton(this, id, Res(text)), 0, wxEXPAND | wxBOTTOM, FromDIP(4));
  rows->Add(buttons, 0);
  content->Add(rows, 1, wxEXPAND | wxBOTTOM, FromDIP(10));

  // No pointer is kept to this box or to the controls below it; UpdateControls finds them by id.
  content->Add(new wxCheckBox(this, kIdDisconnect, Res(kStrDisconnect)), 0, wxBOTTOM, gap);
  auto* seconds = new wxBoxSizer(wxHORIZONTAL);
  seconds->Add(new wxStaticText(this, kIdSecondsLabel, Res(kStrSeconds)), 0,
               wxALIGN_CENTRE_VERTICAL | wxLEFT | wxRIGHT, FromDIP(20));
  seconds->Add(new wxTextCtrl(this, kIdSeconds, "", wxDefaultPosition, wxSize(FromDIP(70), -1)));
  content->Add(seconds, 0, wxBOTTOM, gap);
  content->Add(new wxCheckBox(this, kIdReconnect, Res(kStrReconnect)), 0, wxLEFT, FromDIP(20));

  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(content, 1, wxEXPAND | wxALL, FromDIP(4));
  SetSizer(outer);

  // Button events travel up from child to parent, so one handler on the page serves all three
  // buttons.
  Bind(wxEVT_BUTTON, &CPageEkConfiguration::OnButton, this);
  // Bound for the disconnect box alone. A click has to switch the controls that depend on it at
  // once.
  Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
    UpdateData(true);
    UpdateControls();
  }, kIdDisconnect);
  list_->Bind(wxEVT_LIST_ITEM_SELECTED, &CPageEkConfiguration::OnListChange, this);
  // Deselection is needed too; otherwise Edit and Remove would stay enabled after the last
  // selected row was let go.
  list_->Bind(wxEVT_LIST_ITEM_DESELECTED, &CPageEkConfiguration::OnListChange, this);
  list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { OnEdit(); });
}

bool CPageEkConfiguration::OnInitDialog() {
  if (list_) {
    // Set only when the controls exist, because SaveSettings reads list_ without a test of its own
    // once the page counts as loaded.
    SetLoaded();
    list_->SetFullRowSelect();
    // The columns have to exist before FillList, which inserts three texts per row and fits the
    // columns to the widths returned here.
    column_widths_ = AddKeyPageColumns(
        list_, {{kStrColumnType, 100}, {kStrColumnInit, 150}, {kStrColumnEnabled, 80}});
    FillList();
    // The rows and values come from the global settings even when the
    // page has a store of its own.
    if (const CConfig* global = GetSettings()) {
      // Without global settings the members keep their initial values: both boxes off and 0
      // seconds.
      disconnect_ = global->GetBool(setting::kDisconnectOnRemove);
      reconnect_ = global->GetBool(setting::kReconnectOnInsert);
      seconds_ = global->GetInt(setting::kSecondsToWaitBeforeDisconnecting);
    }
    UpdateData(false);
    // Comes after UpdateData, because it looks at the box on screen and not at disconnect_.
    UpdateControls();
  }
  return CSettingsPage::OnInitDialog();
}

void CPageEkConfiguration::FillList() {
  // Starts from an empty list, so calling this again drops unsaved rows and shows the stored ones.
  list_->DeleteAllItems();
  EkProviderList providers = LoadEkProviders(GetSettings());
  for (const EkProviderRow& row : providers.rows)
    ListInsertRow(list_, -1, 0, {row.type, row.init_string, EkEnabledText(row.enabled)});
  // Taken from the same load as the rows. SaveEkProviders gets both, and rows and rest from
  // different loads would not fit together.
  kept_ = providers.kept;
  ListFitColumns(list_, column_widths_);
}

void CPageEkConfiguration::DoDataExchange(CDataExchange* dx) {
  dx->Check(kIdDisconnect, &disconnect_);
  // A value outside 0 to 60000, such as 60001, makes UpdateData(true) fail, and through it
  // ValidateSettings and SaveSettings.
  dx->Int(kIdSeconds, &seconds_, 0, 60000);
  dx->Check(kIdReconnect, &reconnect_);
}

void CPageEkConfiguration::UpdateControls() {
  // The first selected row, not the selection count: the list's count
  // can stay at one after its last row was deleted.
  const bool selected = list_ && list_->GetSelectedIndex() >= 0;
  for (int id : {kIdEdit, kIdRemove})
    if (wxWindow* w = FindWindow(id)) w->Enable(selected);
  auto* box = dynamic_cast<wxCheckBox*>(FindWindow(kIdDisconnect));
  // Reads the control directly, so the result is right even before the exchange has run. A missing
  // box counts as unticked.
  const bool disconnect = box && box->GetValue();
  // The delay and the reconnect choice have a meaning only when removal disconnects, so they
  // follow the box.
  for (int id : {kIdSeconds, kIdSecondsLabel, kIdReconnect})
    if (wxWindow* w = FindWindow(id)) w->Enable(disconnect);
}

void CPageEkConfiguration::OnAdd() {
  // The dialog's fields are read after ShowModal returns; on cancel nothing reaches the list.
  CDlgExternalKeyProvider dialog(this);
  if (dialog.ShowModal() == wxID_OK) {
    // Row -1 stands for no existing row, where OnEdit passes the index of the row being edited.
    ListInsertRow(list_, -1, 0, {dialog.type, dialog.init_string, EkEnabledText(dialog.enabled)});
    ListFitColumns(list_, column_widths_);
  }
  UpdateControls();
}

void CPageEkConfiguration::OnEdit() {
  const long row = list_ ? list_->GetSelectedIndex() : -1;
  // Also guards the double-click path, which does not depend on the Edit button being enabled.
  if (row < 0) return;
  CDlgExternalKeyProvider dialog(this);
  std::string enabled;
  ListReadRow(list_, row, nullptr, {&dialog.type, &dialog.init_string, &enabled});
  // The list holds the flag only as display text, so it is turned back into a value here and into
  // text again after OK. EkEnabledText and EkEnabledFromText must therefore remain each other's
  // inverse.
  dialog.enabled = EkEnabledFromText(enabled);
  if (dialog.ShowModal() == wxID_OK) {
    ListInsertRow(list_, row, 0, {dialog.type, dialog.init_string, EkEnabledText(dialog.enabled)});
    ListFitColumns(list_, column_widths_);
  }
  UpdateControls();
}

void CPageEkConfiguration::OnRemove() {
  if (!list_) return;
  // The callback has nothing to do, since the page keeps no data per row outside the list.
  RemoveSelectedKeyRows(list_, [](long) {});
  // With the rows gone the selection may be too, so Edit and Remove are worked out again.
  UpdateControls();
}

bool CPageEkConfiguration::ValidateSettings() {
  // A page that was not loaded passes, as it has nothing to save. Otherwise the exchange decides,
  // and it also refreshes the members.
  return !IsLoaded() || UpdateData(true);
}

void CPageEkConfiguration::SaveSettings(CConfig* fallback) {
  if (!IsLoaded() || !UpdateData(true)) return;
  CConfig* store = SaveStore(fallback);
  if (!store) return;
  // The list control is the only place where edited rows live, so they are rebuilt from its texts
  // in the order shown.
  std::vector<EkProviderRow> rows;
  for (long r = 0; r < list_->GetItemCount(); ++r) {
    EkProviderRow row;
    std::string enabled;
    ListReadRow(list_, r, nullptr, {&row.type, &row.init_string, &enabled});
    row.enabled = EkEnabledFromText(enabled);
    rows.push_back(row);
  }
  // Handing over kept_ as well preserves the entries that could not be shown as rows; without it,
  // saving would lose them.
  SaveEkProviders(rows, kept_, store);
  store->SetBool(setting::kDisconnectOnRemove, disconnect_);
  store->SetInt(setting::kSecondsToWaitBeforeDisconnecting, seconds_);
  store->SetBool(setting::kReconnectOnInsert, reconnect_);
}

void CPageEkConfiguration::OnButton(wxCommandEvent& event) {
  switch (event.GetId()) {
    case kIdAdd: OnAdd(); break;
    case kIdEdit: OnEdit(); break;
    case kIdRemove: OnRemove(); break;
    // Buttons the page doesn't know are passed on to other handlers.
    default: event.Skip(); break;
  }
}

void CPageEkConfiguration::OnListChange(wxListEvent& event) {
  UpdateControls();
  // Lets further handlers of the same event run.
  event.Skip();
}
