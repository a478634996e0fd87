// The file-transfer pages of the Settings dialog: how old servers' newline
// convention is decided (profile), the favourite folders and home folders
// of both sides, and the defaults new file-transfer windows start with
// (panes, confirmations, permissions, send window, transfer mode).
#pragma once

#include <string>
#include <vector>

#include "client/settingsdlg/filetransferpages.h"
#include "client/settingsdlg/settingspage_wx.h"

class wxCommandEvent;
class wxEditableListBox;
class wxListBox;

// Page 10: server type for ASCII transfers with old servers.
class CPageFileTransferProfileTop : public CSettingsPage {
 public:
  static const int kTemplate = 302;
  enum : int {
    kIdDetectVersion = 1402,
    kIdUnix = 1403,
    kIdWindows = 1404,
    kIdAsk = 1405,
  };

  CPageFileTransferProfileTop();
  CPageFileTransferProfileTop(CConfig* store, wxWindow* owner, int index);

  void LoadSettings() override;
  void SaveSettings(CConfig* fallback) override;

 protected:
  void CreateControls() override;
  void DoDataExchange(CDataExchange* dx) override;

 private:
  bool detect_ = true;
  int host_type_ = -1;

  wxDECLARE_DYNAMIC_CLASS(CPageFileTransferProfileTop);
};

// Pages 11 (remote, profile settings) and 19 (local, global settings): the
// favourite folders and the home folder.  The favourites change in the
// page's store at once; the home folder only when the page saves.
class CPageFileTransferProfile : public CSettingsPage {
 public:
  static const int kTemplate = 301;
  static const size_t kMaxHomeFolder = 256;
  enum : int {
    kIdList = 1251,
    kIdUp = 1260,
    kIdDown = 1262,
    kIdAdd = 1253,
    kIdDelete = 1255,
    kIdEdit = 1257,
    kIdHomeFolder = 3087,
    kIdHint = 1294,
  };

  CPageFileTransferProfile();
  CPageFileTransferProfile(CConfig* store, wxWindow* owner, int index);

  // Switches to the local favourites and home folder.
  void UseLocalFavorites();
  bool IsLocal() const { return local_; }

  void LoadSettings() override;
  void SaveSettings(CConfig* fallback) override;
  // Refills the list from the names list.
  void FillList();

 protected:
  void CreateControls() override;
  void DoDataExchange(CDataExchange* dx) override;

 private:
  FavoriteFolders Favorites() const { return FavoriteFolders(Store(), ids_); }
  int Selected() const;
  void Select(int index);
  // Runs the favourite dialog on name and path; true on OK.
  bool EditFavorite(std::string* name, std::string* path);
  void OnUp(wxCommandEvent& event);
  void OnDown(wxCommandEvent& event);
  void OnAdd(wxCommandEvent& event);
  void OnDelete(wxCommandEvent& event);
  void OnEdit(wxCommandEvent& event);

  FavoriteIds ids_ = kRemoteFavoriteIds;
  bool local_ = false;
  std::string home_;

  wxDECLARE_DYNAMIC_CLASS(CPageFileTransferProfile);
};

// Page 17: how the panes show files, confirmations, the application for
// files without an association, the time format and the layout.
class CPageFileTransfer : public CSettingsPage {
 public:
  static const int kTemplate = 178;
  static const size_t kMaxText = 255;
  enum : int {
    kIdShowRootFolder = 1083,
    kIdShowHiddenFiles = 1084,
    kIdConfirmDelete = 1099,
    kIdConfirmOverwrite = 1101,
    kIdLargeIcons = 1085,
    kIdSmallIcons = 1086,
    kIdList = 1088,
    kIdDetails = 1090,
    kIdApplication = 1128,
    kIdBrowse = 1136,
    kIdTimeFormat = 1132,
    kIdRemoteTop = 1399,
    kIdRemoteRight = 1400,
    kIdRemoteLeft = 1401,
    kIdRemoteBottom = 1402,
    kIdWideFolderField = 1412,
  };

  CPageFileTransfer();
  CPageFileTransfer(CConfig* store, wxWindow* owner, int index);

  void LoadSettings() override;
  void SaveSettings(CConfig* fallback) override;

  // Test seam: answers the application browser instead of showing it
  // (start folder in; true and the chosen path on OK).  None shows it.
  using BrowseRunner = bool (*)(const std::string& folder, std::string* chosen);
  static BrowseRunner SetBrowseRunnerForTesting(BrowseRunner runner);

 protected:
  void CreateControls() override;
  void DoDataExchange(CDataExchange* dx) override;

 private:
  void OnBrowse(wxCommandEvent& event);

  bool show_root_ = false;
  bool show_hidden_ = false;
  bool confirm_delete_ = true;
  bool confirm_overwrite_ = true;
  int display_mode_ = 3;
  std::string application_;
  std::string time_format_;
  int pane_layout_ = 3;
  bool wide_folder_field_ = false;

  wxDECLARE_DYNAMIC_CLASS(CPageFileTransfer);
};

// Page 18: times and permissions on upload, the masks, edited files,
// temporary files and the send window.  Loads once, when made.
class CPageFileTransferAdvanced : public CSettingsPage {
 public:
  static const int kTemplate = 259;
  static const size_t kMaxMask = 255;
  enum : int {
    kIdPreserveTime = 1096,
    kIdPreservePermissions = 1265,
    kIdFileMask = 1261,
    kIdDirectoryMask = 1263,
    kIdUploadWait = 1307,
    kIdUploadAuto = 1309,
    kIdUploadAsk = 1310,
    kIdDeleteOnDownload = 3112,
    kIdDeleteOnExit = 3113,
    kIdNeverDelete = 3114,
    kIdBuffers = 1268,
    kIdBufferSize = 1270,
  };

  CPageFileTransferAdvanced();
  CPageFileTransferAdvanced(CConfig* store, wxWindow* owner, int index);

  void LoadSettings() override;
  void SaveSettings(CConfig* fallback) override;
  bool ValidateSettings() override;

 protected:
  void CreateControls() override;
  void DoDataExchange(CDataExchange* dx) override;

 private:
  void OnMaskText(wxCommandEvent& event);

  bool preserve_time_ = false;
  bool preserve_permissions_ = true;
  std::string file_mask_ = "644";
  std::string directory_mask_ = "755";
  int auto_upload_ = 2;
  int delete_temp_ = 0;
  int buffers_ = 10;
  int buffer_kb_ = 32;
  bool filtering_ = false;

  wxDECLARE_DYNAMIC_CLASS(CPageFileTransferAdvanced);
};

// Page 20: the transfer mode and the patterns of files sent as text.
// Loads once, when made.
class CPageTransferMode : public CSettingsPage {
 public:
  static const int kTemplate = 255;
  enum : int {
    kIdAscii = 1254,
    kIdBinary = 1256,
    kIdAuto = 1258,
    kIdExtensions = 1252,
  };

  CPageTransferMode();
  CPageTransferMode(CConfig* store, wxWindow* owner, int index);

  void LoadSettings() override;
  void SaveSettings(CConfig* fallback) override;

  wxEditableListBox* GetExtensionsList() const { return extensions_; }

 protected:
  void CreateControls() override;
  void DoDataExchange(CDataExchange* dx) override;

 private:
  int mode_ = 2;
  wxEditableListBox* extensions_ = nullptr;

  wxDECLARE_DYNAMIC_CLASS(CPageTransferMode);
};
