// The User Keys page: the user's key pairs in UserKeys, one row a pair,
// with buttons that act on the files at once (view, generate, delete,
// export, import, change the passphrase, upload the public key, hand the
// key to the agent, and write the command-line client's identification
// file).  It reads and writes no setting.  The work is done by the key
// models (client/keys); the page holds the list and asks through the
// program's message boxes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/keys/keylistsort.h"
#include "client/settingsdlg/settingspage_wx.h"
#include "client/settingsdlg/usercerts.h"

class CListCtrlBase;
class wxListEvent;

class CPageKeys : public CSettingsPage {
 public:
  static const int kTemplate = 183;
  enum : int {
    kIdList = 1010,
    kIdGenerate = 1106,
    kIdDelete = 1073,
    kIdExport = 1078,
    kIdImport = 1140,
    kIdView = 1105,
    kIdChangePassphrase = 1138,
    kIdUpload = 1075,
    kIdAddToAgent = 1076,
    kIdConfigure = 1406,
  };

  CPageKeys();
  // The store is kept and never read.
  CPageKeys(CConfig* store, wxWindow* owner, int index);
  ~CPageKeys() override;

  // Columns, the first fill, row 0 selected.
  bool OnInitDialog() override;

  // Lists UserKeys again and refills the rows.
  void RefreshKeyList();
  // Enables the buttons for the selection (and the agent's presence).
  void UpdateButtons();

  void OnViewPublicKey();
  void OnGenerateKeypair();
  void OnDeleteKeypair();
  void OnExportKeypair();
  void OnImportKeypair();
  void OnChangePassphrase();
  void OnUploadPublicKey();
  void AddKeyToAgent();
  void WriteIdentificationFile();
  // A click on the header of `column`.
  void OnHeaderClick(int column);

  CListCtrlBase* GetList() const { return list_; }
  // The private key files the rows stand for (a row's item data is its
  // index here).
  const std::vector<std::string>& key_paths() const { return key_paths_; }

  // Test seam: the passphrase dialog of Change Passphrase (default: the
  // real Change Passphrase dialog).
  void SetPassphraseRunner(PassphraseChangeRunner runner) { run_dialog_ = std::move(runner); }

 protected:
  void CreateControls() override;

 private:
  std::vector<long> SelectedRows() const;
  // The private key path of a row.
  std::string PathOfRow(long row) const;
  void OnButton(wxCommandEvent& event);
  void OnListChange(wxListEvent& event);
  void OnListActivated(wxListEvent& event);
  void OnColumnClick(wxListEvent& event);

  CListCtrlBase* list_ = nullptr;
  // The columns' least widths.
  std::vector<int> column_widths_;
  std::vector<std::string> key_paths_;
  KeyListSortState sort_;
  PassphraseChangeRunner run_dialog_;

  wxDECLARE_DYNAMIC_CLASS(CPageKeys);
};
