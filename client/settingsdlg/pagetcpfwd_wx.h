// The tunnels page of a profile: the local or the remote TCP forwardings
// in a list, with Add, Edit (also a double click) and Remove through the
// Forwarded Connection dialog.  The page is the window over
// TunnelPageModel, which holds the rows, the selection and the rules; the
// list shows the model after every command.  One class serves both
// directions: SetLocal before the page is shown says which.
#pragma once

#include <memory>

#include "client/settingsdlg/settingspage_wx.h"
#include "client/settingsdlg/tunnelpage.h"

class CListCtrlBase;
class wxListEvent;

class CPageTCPFwd : public CSettingsPage {
 public:
  // Dialog templates: the Profiles dialog's local page, and every other.
  static const int kLocalTemplate = 156;
  static const int kRemoteTemplate = 225;
  enum : int {
    kIdExplanation = 1053,
    kIdList = 1045,
    kIdAdd = 1031,
    kIdEdit = 1035,
    kIdRemove = 1033,
    kIdEMail = 1037,         // invisible, no function
    kIdCommonTunnels = 1052  // invisible group, no function
  };

  // Template 225, no store, no owner; remote tunnels until SetLocal.
  CPageTCPFwd();
  CPageTCPFwd(CConfig* store, wxWindow* owner, int index);
  // Template 156 or 225 (the Profiles dialog).
  explicit CPageTCPFwd(int template_id);
  ~CPageTCPFwd() override;

  // true: local tunnels, false: remote ones.  Before the page is shown.
  void SetLocal(bool local);
  bool IsLocal() const { return model_->IsLocal(); }

  // Columns by direction, the tunnels of the store as rows, the
  // explanation, the buttons.
  void LoadSettings() override;
  // Writes the rows as the direction's only entries (nothing when the page
  // was never loaded).
  void SaveSettings(CConfig* fallback) override;

  void OnAdd();
  void OnEdit();
  void OnRemove();
  // Edit and Remove are enabled exactly while a row is selected.
  void UpdateButtons();

  // Replaces the Forwarded Connection dialog (the default runs the real one
  // without a parent), for tests of the page's rules.
  void SetDialogRunner(TcpForwardRunner runner);

  CListCtrlBase* GetList() const { return list_; }
  const TunnelPageModel& model() const { return *model_; }

 protected:
  void CreateControls() override;

 private:
  void BuildColumns();
  void FitColumns();
  // Shows the model's rows and selection in the list.
  void ShowRows();
  // Takes the list's selection into the model.
  void TakeSelection();
  void OnButton(wxCommandEvent& event);
  void OnListSelection(wxListEvent& event);
  void OnListActivated(wxListEvent& event);

  std::unique_ptr<TunnelPageModel> model_;
  CListCtrlBase* list_ = nullptr;
  bool showing_ = false;  // the page itself is filling the list

  wxDECLARE_DYNAMIC_CLASS(CPageTCPFwd);
};
