// The "Global settings" branch root and its appearance and security pages.
// CPageRootGlobal only explains the branch.  CPageAppearance edits the
// window captions, the Office XP look, the Add Profile offer and how a
// profile opens its windows; saving it refreshes every frame's bars.
// CPageSecurity edits what session information is kept, the SSH1 policy,
// strict host-key checking and password-length masking; its two Clear
// buttons empty the recent host and user name lists at once (a Cancel of
// the dialog does not bring them back), each once per page object.
#pragma once

#include "client/settingsdlg/settingspage_wx.h"

class wxCommandEvent;

class CPageRootGlobal : public CSettingsPage {
 public:
  static const int kTemplate = 161;
  CPageRootGlobal(CConfig* store, wxWindow* owner, int index);

 protected:
  void CreateControls() override;
};

class CPageAppearance : public CSettingsPage {
 public:
  static const int kTemplate = 165;
  enum : int {
    kIdShowAddProfileDlg = 1190,
    kIdOfficeXPLook = 3097,
    kIdShowFilenameInTitle = 1095,
    kIdShowHostnameInTitle = 1097,
    kIdOpenAllWindows = 1400,
  };

  CPageAppearance();
  CPageAppearance(CConfig* store, wxWindow* owner, int index);

  void LoadSettings() override;
  // Takes the controls in and writes the five settings (nothing when the
  // page was never loaded), then refreshes every frame's bars, changed or
  // not.
  void SaveSettings(CConfig* fallback) override;

  // The members (all off in a page that was never loaded).
  bool show_add_profile_dialog() const { return show_add_profile_; }
  bool office_xp_look() const { return office_xp_; }
  bool show_filename_in_title() const { return show_filename_; }
  bool show_hostname_in_title() const { return show_hostname_; }
  bool open_all_windows() const { return open_all_windows_; }

 protected:
  void CreateControls() override;
  void DoDataExchange(CDataExchange* dx) override;

 private:
  void OnShowAddProfile(wxCommandEvent& event);

  bool show_add_profile_ = false;
  bool office_xp_ = false;
  bool show_filename_ = false;
  bool show_hostname_ = false;
  bool open_all_windows_ = false;

  wxDECLARE_DYNAMIC_CLASS(CPageAppearance);
};

class CPageSecurity : public CSettingsPage {
 public:
  static const int kTemplate = 190;
  enum : int {
    kIdClearHostname = 1120,
    kIdClearUsername = 1119,
    kIdClearClipboard = 1122,
    kIdClearAfterDisconnect = 1124,
    kIdMaskDisabled = 1358,
    kIdSsh1Allow = 1129,
    kIdSsh1Warn = 1130,
    kIdSsh1Deny = 1131,
    kIdStrict = 1242,
    kIdClearUserHistory = 1244,
    kIdClearHostHistory = 1246,
  };
  // The sections of the library's profile store that hold the recent lists.
  static constexpr const char* kRecentHostSection = "Recent Host List";
  static constexpr const char* kRecentUserSection = "Recent User List";

  CPageSecurity();
  CPageSecurity(CConfig* store, wxWindow* owner, int index);

  // Reads the seven settings; an SSH1 level outside 0..2 shows as "Allow".
  void LoadSettings() override;
  void SaveSettings(CConfig* fallback) override;

  // Checking the masking box asks first; anything but OK unchecks it.
  void OnDisableMasking();
  // Each empties its recent list in the profile store and the matching
  // name in the page's own store, and says so; only the first call of a
  // page object acts.
  void OnClearHostHistory();
  void OnClearUserHistory();

  bool clear_hostname() const { return clear_hostname_; }
  bool clear_username() const { return clear_username_; }
  bool clear_clipboard() const { return clear_clipboard_; }
  bool clear_after_disconnect() const { return clear_after_disconnect_; }
  bool mask_disabled() const { return mask_disabled_; }
  // 0 allow, 1 warn, 2 deny; -1 in a page that was never loaded.
  int ssh1_warning_level() const { return ssh1_level_; }
  bool strict() const { return strict_; }
  bool host_history_cleared() const { return host_history_cleared_; }
  bool user_history_cleared() const { return user_history_cleared_; }

 protected:
  void CreateControls() override;
  void DoDataExchange(CDataExchange* dx) override;

 private:
  void OnButton(wxCommandEvent& event);
  // Deletes `section`, empties `name_id` in the own store and shows
  // `message_id`, unless `*done`.
  void ClearHistory(const char* section, int name_id, unsigned int message_id, bool* done);

  bool clear_hostname_ = false;
  bool clear_username_ = false;
  bool clear_clipboard_ = false;
  bool clear_after_disconnect_ = false;
  bool mask_disabled_ = false;
  int ssh1_level_ = -1;
  bool strict_ = false;
  bool host_history_cleared_ = false;
  bool user_history_cleared_ = false;

  wxDECLARE_DYNAMIC_CLASS(CPageSecurity);
};
