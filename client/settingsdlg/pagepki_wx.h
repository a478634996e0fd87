// Page 25, "PKI": the parent of the certificates and LDAP servers pages,
// which only explains what a public key infrastructure is.
#pragma once

#include "client/settingsdlg/settingspage_wx.h"

class CPagePKI : public CSettingsPage {
 public:
  static const int kTemplate = 275;

  CPagePKI();
  CPagePKI(CConfig* store, wxWindow* owner, int index);

  // The page holds no settings: shown is loaded.
  bool OnInitDialog() override;

 protected:
  void CreateControls() override;

  wxDECLARE_DYNAMIC_CLASS(CPagePKI);
};
