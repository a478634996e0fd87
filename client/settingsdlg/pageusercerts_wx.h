// The older user certificates page: one list of the user's certificates
// with the type of each and the comment of its private key, and Import,
// Delete and Change Passphrase acting on the files at once.  It reads and
// writes no setting.  No window shows it; it is creatable by name.  Import
// PKCS #12 names the files after the bases the user types; Enroll runs the
// enrolment wizard.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/settingsdlg/settingspage_wx.h"
#include "client/settingsdlg/usercerts.h"

class CListCtrlBase;
class wxListEvent;

// The real Change Passphrase dialog (owned by `owner`) over `values`: the
// title, file name and comment shown; after OK the typed passphrases (the
// dialog's copies wiped).  False on Cancel.
bool RunChangePassphraseDialog(wxWindow* owner, PassphraseChangeDialog* values);

class CPageUserCertificates : public CSettingsPage {
 public:
  static const int kTemplate = 274;
  enum : int {
    kIdList = 1313,
    kIdImport = 2132,
    kIdImportPkcs12 = 2134,
    kIdEnroll = 2133,
    kIdDelete = 2135,
    kIdChangePassphrase = 1138,
  };

  CPageUserCertificates();
  // The third number is kept and not used.
  CPageUserCertificates(wxWindow* owner, int index, int unused);
  ~CPageUserCertificates() override;

  // Columns, rows and button states.
  bool OnInitDialog() override;

  // Fills the list from UserCertificates.
  void FillList();
  // Delete enabled while a row is selected, Change Passphrase with exactly
  // one.
  void UpdateButtons();
  void OnImport();
  void OnDelete();
  void OnChangePassphrase();
  void OnImportPkcs12();
  // The enrolment wizard; a Finish fills the list again.
  void OnEnroll();

  const std::vector<UserCertificateRow>& rows() const { return rows_; }
  CListCtrlBase* GetList() const { return list_; }

  // Test seams: the files chosen for Import (default: the multiple-choice
  // open dialog; none chosen is Cancel) and the passphrase dialog (default:
  // the real Change Passphrase dialog).
  using FileChooser = std::function<std::vector<std::string>()>;
  void SetFileChooser(FileChooser chooser) { choose_files_ = std::move(chooser); }
  void SetPassphraseRunner(PassphraseChangeRunner runner) { run_dialog_ = std::move(runner); }
  // The file chosen for Import PKCS #12 ("" is Cancel; default: the open
  // dialog).
  using Pkcs12Chooser = std::function<std::string()>;
  void SetPkcs12Chooser(Pkcs12Chooser chooser) { choose_pkcs12_ = std::move(chooser); }

 protected:
  void CreateControls() override;

 private:
  std::vector<std::string> ChooseFiles();
  std::string ChoosePkcs12File();
  std::vector<long> SelectedRows() const;
  void OnButton(wxCommandEvent& event);
  void OnListChange(wxListEvent& event);

  CListCtrlBase* list_ = nullptr;
  std::vector<UserCertificateRow> rows_;
  // The columns' least widths.
  std::vector<int> column_widths_;
  int unused_ = 0;
  FileChooser choose_files_;
  PassphraseChangeRunner run_dialog_;
  Pkcs12Chooser choose_pkcs12_;

  wxDECLARE_DYNAMIC_CLASS(CPageUserCertificates);
};
