// Page 26, "Certificates": the user's own certificates (tab "Personal")
// and the trusted CA certificates (tab "Trusted Certification
// Authorities") over the certificate files (client/keys/certstore.h):
// import, delete, view, the passphrase of a certificate's key, and the two
// PKI settings, written on OK.  Every file operation acts at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/keys/certstore.h"
#include "client/keys/pkipages.h"
#include "client/settingsdlg/settingspage_wx.h"
#include "client/settingsdlg/usercerts.h"

class CListCtrlBase;
class wxBookCtrlEvent;
class wxListEvent;
class wxNotebook;
class wxPanel;

class CPageCertificates : public CSettingsPage {
 public:
  static const int kTemplate = 273;
  enum : int {
    kIdList = 1010,
    kIdEnroll = 2133,
    kIdDelete = 2135,
    kIdView = 2160,
    kIdTabs = 2161,
    kIdImport = 2162,
    kIdChangePassphrase = 2163,
    kIdDisableCrls = 2164,
    kIdViewSystem = 2165,
    kIdTrustSystemCas = 2166,
  };

  CPageCertificates();
  CPageCertificates(CConfig* store, wxWindow* owner, int index);
  ~CPageCertificates() override;

  // Tabs, columns, both lists and the settings (the page's own store,
  // else the global one).
  bool OnInitDialog() override;
  // Only once loaded: the two check boxes into the page's own store, else
  // the fallback.
  void SaveSettings(CConfig* fallback) override;

  // Reads both lists again and shows the current tab.
  void Reload();
  void ShowTab(int tab);
  int CurrentTab() const { return tab_; }
  void UpdateButtons();

  void OnImport();
  void OnDelete();
  void OnView();
  void OnChangePassphrase();
  // The enrolment wizard; a Finish reloads.
  void OnEnroll();
  // The system's certificate manager: none on this system, so the button
  // stays disabled and this does nothing.
  virtual void ViewSystemCertificates() {}

  const std::vector<CertificateRecord>& Records(int tab) const { return records_[tab]; }
  CListCtrlBase* GetList() const { return list_; }
  wxNotebook* GetTabs() const { return tabs_; }

  // Test seams: the file chosen for Import ("" is Cancel; default: the open
  // dialog) and the passphrase dialog (default: the real Change Passphrase
  // dialog).
  using FileChooser = std::function<std::string(const std::string& start_folder)>;
  void SetFileChooser(FileChooser chooser) { choose_file_ = std::move(chooser); }
  void SetPassphraseRunner(PassphraseChangeRunner runner) { run_dialog_ = std::move(runner); }

 protected:
  void CreateControls() override;

 private:
  std::string ChooseFile(const std::string& start_folder);
  std::vector<long> SelectedRows() const;
  void OnButton(wxCommandEvent& event);
  void OnListChange(wxListEvent& event);
  void OnListActivated(wxListEvent& event);
  void OnTabChanged(wxBookCtrlEvent& event);

  wxNotebook* tabs_ = nullptr;
  wxPanel* tab_panels_[2] = {nullptr, nullptr};
  CListCtrlBase* list_ = nullptr;
  std::vector<CertificateRecord> records_[2];
  std::vector<int> column_widths_;
  int tab_ = 0;
  CertificatePageSettings settings_;
  FileChooser choose_file_;
  PassphraseChangeRunner run_dialog_;

  wxDECLARE_DYNAMIC_CLASS(CPageCertificates);
};
