// The Host Keys page: the servers' host keys the client has stored (the
// SSH2 folder's files first, then the SSH1 folder's), with View, Export,
// Import and Delete acting on the files at once.  It reads and writes no
// setting.  While it is the active page it owns the message boxes.
#pragma once

#include <string>
#include <vector>

#include "client/keys/hostkeys.h"
#include "client/keys/keylistsort.h"
#include "client/settingsdlg/settingspage_wx.h"

class CListCtrlBase;
class wxListEvent;

class CPageHostKeys : public CSettingsPage {
 public:
  static const int kTemplate = 166;
  enum : int {
    kIdList = 1010,
    kIdView = 1074,
    kIdExport = 1077,
    kIdImport = 1081,
    kIdDelete = 1073,
  };

  CPageHostKeys();
  // The store is kept and never read.
  CPageHostKeys(CConfig* store, wxWindow* owner, int index);
  ~CPageHostKeys() override;

  // Columns, the first fill, row 0 selected.
  bool OnInitDialog() override;
  // Makes the page the owner of the message boxes, then the base's
  // activation.
  bool OnSetActive() override;
  // Gives the message boxes back to their owner before.
  bool OnKillActive() override;

  // Lists both folders again and refills the rows.
  void RefreshList();
  // View, Export and Delete with a selection; Import always.
  void UpdateButtons();

  void OnView();
  void OnDelete();
  void OnExportKey();
  void OnImportKey();
  // A click on the header of `column`.
  void OnHeaderClick(int column);

  CListCtrlBase* GetList() const { return list_; }
  // The file of an index (a row's item data).
  std::string GetKeyFilePath(size_t index) const { return files_.PathOf(index); }

 protected:
  void CreateControls() override;

 private:
  std::vector<long> SelectedRows() const;
  std::string PathOfRow(long row) const;
  void OnButton(wxCommandEvent& event);
  void OnListChange(wxListEvent& event);
  void OnListActivated(wxListEvent& event);
  void OnColumnClick(wxListEvent& event);

  CListCtrlBase* list_ = nullptr;
  // The columns' least widths.
  std::vector<int> column_widths_;
  HostKeyFiles files_;
  KeyListSortState sort_;
  // The owner of the boxes before the page became active.
  wxWindow* saved_box_owner_ = nullptr;
  bool owns_boxes_ = false;

  wxDECLARE_DYNAMIC_CLASS(CPageHostKeys);
};
