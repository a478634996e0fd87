// Page 27, "LDAP Servers": the list of LDAP servers (URLs) from which the
// certificate machinery fetches certificates and revocation lists, stored
// in PkiLdapServers on OK.  New and Delete are also the Insert and Delete
// keys of the list.
#pragma once

#include <string>
#include <vector>

#include "client/settingsdlg/settingspage_wx.h"

class wxEditableListBox;
class wxListEvent;

class CPageLDAPServers : public CSettingsPage {
 public:
  static const int kTemplate = 282;
  enum : int { kIdServers = 2152 };

  CPageLDAPServers();
  CPageLDAPServers(CConfig* store, wxWindow* owner, int index);

  // Reads the list from the page's own store, else the global one.
  bool OnInitDialog() override;
  // Only once loaded: the items joined by "," into the page's own store,
  // else the global one (the fallback is not used).
  void SaveSettings(CConfig* fallback) override;

  wxEditableListBox* GetServerList() const { return servers_; }
  std::vector<std::string> Items() const;

 protected:
  void CreateControls() override;

 private:
  void OnListKey(wxListEvent& event);

  wxEditableListBox* servers_ = nullptr;

  wxDECLARE_DYNAMIC_CLASS(CPageLDAPServers);
};
