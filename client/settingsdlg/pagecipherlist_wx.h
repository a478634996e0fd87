// The Ciphers and Hmac settings page: which ciphers and MACs the
// connection offers and in which order (two check lists, the checked rows
// on top in the order of preference), and whether only FIPS-140 certified
// algorithms are used.  The FIPS box switches the library's mode at once,
// not on OK, and only while no connection exists.
#pragma once

#include <string>

#include "client/settingsdlg/cipherlist.h"
#include "client/settingsdlg/settingspage_wx.h"

class CCheckListCtrl;
class CConfig;
class wxCheckBox;

class CPageCipherList : public CSettingsPage {
 public:
  static const int kTemplate = 239;
  enum {
    kIdCipherList = 1133,
    kIdCipherUp = 1134,
    kIdCipherDown = 1135,
    kIdMacList = 2129,
    kIdMacUp = 2131,
    kIdMacDown = 2130,
    kIdFipsMode = 1278,
    kIdAboutCrypto = 1283,
  };
  enum : unsigned {
    kStrNoCipher = 3153,
    kStrNoMac = 3154,
    kStrErrorCaption = 33208,
  };

  CPageCipherList();
  CPageCipherList(CConfig* store, wxWindow* owner, int index);

  // Where the offered names come from (the library's lists unless set);
  // used from the next fill on.
  void SetListSource(CipherListSource source) { source_ = std::move(source); }

  void LoadSettings() override;
  void SaveSettings(CConfig* fallback) override;
  // False, after message 3153 or 3154, while no cipher or no MAC is
  // checked; true for a page never loaded.
  bool ValidateSettings() override;

  // The buttons and the box (also reachable from tests).
  void OnUp(CCheckListCtrl* list);
  void OnDown(CCheckListCtrl* list);
  void OnFipsMode();
  void OnAboutCryptoLibrary();

  std::string GetCheckedCiphers() const;
  std::string GetCheckedMacs() const;
  CCheckListCtrl* GetCipherList() const { return ciphers_; }
  CCheckListCtrl* GetMacList() const { return macs_; }

 protected:
  void CreateControls() override;
  void DoDataExchange(CDataExchange* dx) override;

 private:
  void FillCipherList(const std::string& configured);
  void FillMacList(const std::string& configured);
  // Reads both texts from the page's store and fills both lists.
  void FillLists();
  // Moves the first selected row by delta places.
  void MoveSelected(CCheckListCtrl* list, int delta);

  CipherListSource source_;
  CCheckListCtrl* ciphers_ = nullptr;
  CCheckListCtrl* macs_ = nullptr;
  wxCheckBox* fips_box_ = nullptr;
  bool fips_ = false;
  bool cipher_list_set_up_ = false;
  bool mac_list_set_up_ = false;

  wxDECLARE_DYNAMIC_CLASS(CPageCipherList);
};
