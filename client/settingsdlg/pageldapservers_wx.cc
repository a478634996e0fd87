// The LDAP servers page: layout and the list over PkiLdapServers
// (client/keys/pkipages.h).
#include "client/settingsdlg/pageldapservers_wx.h"

#include <wx/bmpbuttn.h>
#include <wx/editlbox.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>

#include "client/keys/pkipages.h"
#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "client/settingsdlg/keypages_wx.h"

namespace {

// Shows the configured LDAP servers in an editable list and moves them between the settings store
// and that control. OnInitDialog marks the page loaded and fills the list through
// ReadPkiLdapServers; SaveSettings collects the rows with Items and passes them to
// WritePkiLdapServers. Between the two the control holds the only copy of the edited list, so
// there is no member to keep in step with it. Texts are UTF-8 strings in the store functions and
// wxString in the control.
enum : unsigned int {
  kStrServers = 61365,
  kStrDistribution = 37456,
  kStrLdap = 37457,
  kStrUrlFormat = 37458,
};

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(CPageLDAPServers, CSettingsPage);

CPageLDAPServers::CPageLDAPServers() : CSettingsPage(kTemplate) {}
CPageLDAPServers::CPageLDAPServers(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

void CPageLDAPServers::CreateControls() {
  auto* column = new wxBoxSizer(wxVERTICAL);
  AddKeyPageText(column, this, kStrDistribution);
  AddKeyPageText(column, this, kStrLdap);
  // New and Delete (also the Insert and Delete keys); no moving.
  servers_ = new wxEditableListBox(this, kIdServers, wxString::FromUTF8(LoadResString(kStrServers)),
                                   wxDefaultPosition, wxSize(-1, FromDIP(160)),
                                   wxEL_ALLOW_NEW | wxEL_ALLOW_DELETE);
  // Without wxEL_NO_REORDER the list box still makes its Up and Down buttons, so they are hidden
  // by hand.
  for (wxBitmapButton* button : {servers_->GetUpButton(), servers_->GetDownButton()})
    if (button) button->Hide();
  column->Add(servers_, 1, wxEXPAND | wxBOTTOM, FromDIP(6));
  servers_->GetListCtrl()->Bind(wxEVT_LIST_KEY_DOWN, &CPageLDAPServers::OnListKey, this);
  AddKeyPageText(column, this, kStrUrlFormat);
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(column, 1, wxEXPAND | wxALL, FromDIP(8));
  SetSizer(outer);
}

bool CPageLDAPServers::OnInitDialog() {
  SetLoaded();
  if (servers_ && Store()) {
    wxArrayString items;
    for (const std::string& item : ReadPkiLdapServers(*Store()))
      items.Add(wxString::FromUTF8(item));
    servers_->SetStrings(items);
  }
  return CSettingsPage::OnInitDialog();
}

void CPageLDAPServers::OnListKey(wxListEvent& event) {
  // Insert and Delete do what the list's New and Delete buttons do.
  wxBitmapButton* button = nullptr;
  if (event.GetKeyCode() == WXK_INSERT)
    button = servers_->GetNewButton();
  else if (event.GetKeyCode() == WXK_DELETE)
    button = servers_->GetDelButton();
  if (!button) {
    // Other keys go on to the list control's own handling, such as moving the selection.
    event.Skip();
    return;
  }
  // The click is sent through the button itself with its own id, so that the list box's own button
  // handlers run as for a mouse click.
  wxCommandEvent click(wxEVT_BUTTON, button->GetId());
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

std::vector<std::string> CPageLDAPServers::Items() const {
  std::vector<std::string> items;
  // Before CreateControls has run there is no list, and the result is empty.
  if (!servers_) return items;
  wxArrayString strings;
  servers_->GetStrings(strings);
  for (const wxString& item : strings) items.push_back(item.utf8_string());
  return items;
}

void CPageLDAPServers::SaveSettings(CConfig* fallback) {
  (void)fallback;
  // Saving a page that was never loaded would replace the stored servers with an empty list.
  if (!IsLoaded()) return;
  if (CConfig* store = Store()) WritePkiLdapServers(store, Items());
}
