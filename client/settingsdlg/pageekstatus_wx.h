// The token status page: the token providers the external-key layer has
// loaded, each with its keys and certificates, as a tree taken once when
// the page is made; a provider can be enabled or disabled for this run, a
// key's public key uploaded and a certificate viewed.  No settings.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "client/settingsdlg/settingspage_wx.h"

class wxTreeCtrl;
class wxTreeEvent;
class wxTreeItemId;

class CPageEkStatus : public CSettingsPage {
 public:
  static const int kTemplate = 271;
  enum : int {
    kIdTree = 1282,
    kIdUsage = 1295,
    kIdEnable = 1301,
    kIdDisable = 1302,
    kIdUpload = 1294,
    kIdView = 2160,
  };

  CPageEkStatus();
  CPageEkStatus(CConfig* store, wxWindow* owner, int index);
  ~CPageEkStatus() override;

  bool OnInitDialog() override;

  void OnSelChanged();
  void OnEnableProvider();
  void OnDisableProvider();
  void OnUploadPublicKey();
  void OnViewCertificate();
  // A double click: the upload on a key, the viewer on a certificate.
  void OnDoubleClick();

  wxTreeCtrl* GetTree() const { return tree_; }

 protected:
  void CreateControls() override;

 private:
  int SelectedImage() const;
  size_t SelectedData() const;
  void SetProviderEnabled(bool enable);
  void ShiftSubtreeImages(const wxTreeItemId& item, bool disable);
  void OnButton(wxCommandEvent& event);

  wxTreeCtrl* tree_ = nullptr;
  std::vector<std::string> provider_names_, provider_texts_;
  std::vector<std::string> key_paths_, labels_, subjects_;
  std::vector<unsigned int> usages_;
  // The certificates' bytes, copied: the layer's own may go.
  std::vector<std::string> certificates_;

  wxDECLARE_DYNAMIC_CLASS(CPageEkStatus);
};
