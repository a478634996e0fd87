// The agent keys page: the keys and certificates the authentication agent
// offers through the external-key layer (taken once when the page is
// made), the upload of a key's public key, the viewer for a certificate,
// the agent's own window and a link to the agent's product page.  No
// settings.
#pragma once

#include <string>
#include <vector>

#include "client/settingsdlg/settingspage_wx.h"

class CHyperLink;
class CListCtrlBase;
class wxListEvent;

// The agent's product page behind the page's link.
extern const char kAgentProductPage[];

class CPageCadrelle : public CSettingsPage {
 public:
  static const int kTemplate = 3070;
  enum : int {
    kIdList = 1010,
    kIdUpload = 1355,
    kIdView = 2160,
    kIdGoToAgent = 1401,
    kIdLink = 1413,
  };

  CPageCadrelle();
  CPageCadrelle(CConfig* store, wxWindow* owner, int index);
  ~CPageCadrelle() override;

  bool OnInitDialog() override;

  void FillList();
  void UpdateButtons();
  void OnUploadPublicKey();
  void OnViewCertificate();
  void OnGoToAgent();

  CListCtrlBase* GetList() const { return list_; }
  CHyperLink* GetLink() const { return link_; }

 protected:
  void CreateControls() override;

 private:
  long SelectedData() const;
  void OnButton(wxCommandEvent& event);

  CListCtrlBase* list_ = nullptr;
  CHyperLink* link_ = nullptr;
  std::vector<std::string> key_paths_, labels_, subjects_;
  // The certificates' bytes, copied: the layer's own may go.
  std::vector<std::string> certificates_;

  wxDECLARE_DYNAMIC_CLASS(CPageCadrelle);
};
