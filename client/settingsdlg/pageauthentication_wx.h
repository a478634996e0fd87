// The Authentication settings page: the order of the user authentication
// methods the client tries (`AuthMethods`) and the order of the sources of
// keys and certificates that public-key authentication tries
// (`PubKeyMethods`), each in a method list whose New button offers what
// can be added.
#pragma once

#include <string>

#include "client/settingsdlg/settingspage_wx.h"

class CConfig;
class CMethodListBox;

class CPageAuthentication : public CSettingsPage {
 public:
  static const int kTemplate = 3071;
  // Control ids: the two method lists.
  enum { kIdAuthList = 1205, kIdPubKeyList = 3049 };

  CPageAuthentication();
  CPageAuthentication(CConfig* store, wxWindow* owner, int index);

  // The display name of a public-key source (digit 0-6); "" otherwise.
  static std::string MethodDisplayName(int digit);

  void LoadSettings() override;
  void SaveSettings(CConfig* fallback) override;

  CMethodListBox* GetAuthList() const { return auth_list_; }
  CMethodListBox* GetPubKeyList() const { return pubkey_list_; }

 protected:
  void CreateControls() override;

 private:
  // The New menus' commands: each adds its method to its list.
  void OnAddMethod(wxCommandEvent& event);

  CMethodListBox* auth_list_ = nullptr;
  CMethodListBox* pubkey_list_ = nullptr;
  bool buttons_set_up_ = false;

  wxDECLARE_DYNAMIC_CLASS(CPageAuthentication);
};
