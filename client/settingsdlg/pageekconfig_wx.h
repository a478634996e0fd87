// The token provider configuration page: the "Providers" entries as rows
// (type, initialization string, enabled) edited with the provider dialog,
// and what a removed token does to the connection that uses its key.  The
// rows and values are read from the global settings; they are written only
// on OK, into the dialog's store, and the application then restarts the
// external-key layer.
#pragma once

#include <string>
#include <vector>

#include "client/settingsdlg/settingspage_wx.h"

class CListCtrlBase;
class wxListEvent;

class CPageEkConfiguration : public CSettingsPage {
 public:
  static const int kTemplate = 268;
  enum : int {
    kIdList = 1010,
    kIdDisconnect = 1303,
    kIdSeconds = 1304,
    kIdSecondsLabel = 1315,
    kIdReconnect = 1305,
    kIdAdd = 1289,
    kIdEdit = 1292,
    kIdRemove = 1290,
  };

  CPageEkConfiguration(CConfig* store, wxWindow* owner, int index);

  bool OnInitDialog() override;
  void SaveSettings(CConfig* fallback) override;
  // The seconds field must hold 0..60000 before the page may be left.
  bool ValidateSettings() override;

  void FillList();
  void UpdateControls();
  void OnAdd();
  void OnEdit();
  void OnRemove();

  CListCtrlBase* GetList() const { return list_; }

 protected:
  void CreateControls() override;
  void DoDataExchange(CDataExchange* dx) override;

 private:
  void OnButton(wxCommandEvent& event);
  void OnListChange(wxListEvent& event);

  CListCtrlBase* list_ = nullptr;
  // The columns' least widths.
  std::vector<int> column_widths_;
  bool disconnect_ = false;
  bool reconnect_ = false;
  int seconds_ = 0;
  // "Providers" entries behind the first unreadable one, written back as
  // they are.
  std::vector<std::string> kept_;
};
