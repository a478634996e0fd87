// The pages of the "Profile" branch that describe the connection itself:
// the profile's root page, the connection page, the firewall page and the
// X11 tunneling page.  All their settings are profile settings, read by
// the session engine when a connection is made.
#pragma once

#include <string>

#include "client/settingsdlg/settingspage_wx.h"

class wxCommandEvent;

// Page 0: the profile's name and file, and whether the profile carries its
// own copy of the global settings.  Always made on the dialog's store; it
// is the page the dialog starts with.
class CPageRootHost : public CSettingsPage {
 public:
  static const int kTemplate = 168;
  enum : int {
    kIdProfileName = 1264,
    kIdProfilePath = 1111,
    kIdIncludeGlobal = 1266,
    kIdCreateShortcut = 3149,
  };

  CPageRootHost(CConfig* store, wxWindow* owner, int index);

  void LoadSettings() override;
  void SaveSettings(CConfig* fallback) override;

  const std::string& profile_name() const { return name_; }
  const std::string& profile_path() const { return path_; }

 protected:
  void CreateControls() override;
  void DoDataExchange(CDataExchange* dx) override;

 private:
  std::string name_, path_;
  bool include_global_ = false;
};

// Page 1: host, user and port, and the connection options.
class CPageConnection : public CSettingsPage {
 public:
  static const int kTemplate = 149;
  static const size_t kMaxName = 256;
  enum : int {
    kIdHostName = 1038,
    kIdUserName = 1039,
    kIdPort = 1040,
    kIdCompression = 1219,
    kIdUseFirewall = 1054,
    kIdAutoConnect = 1248,
    kIdSendNoop = 1245,
    kIdNoopInterval = 1277,
    kIdHideWindows = 1220,
  };

  CPageConnection();
  CPageConnection(CConfig* store, wxWindow* owner, int index);

  void LoadSettings() override;
  void SaveSettings(CConfig* fallback) override;

 protected:
  void CreateControls() override;
  void DoDataExchange(CDataExchange* dx) override;

 private:
  void OnSendNoop(wxCommandEvent& event);
  void EnableInterval();

  std::string host_, user_;
  unsigned port_ = 22;
  bool compression_ = false;
  bool use_socks_ = false;
  bool auto_connect_ = false;
  bool send_noop_ = false;
  unsigned noop_interval_ = 30;
  bool hide_windows_ = false;

  wxDECLARE_DYNAMIC_CLASS(CPageConnection);
};

// Page 4: the SOCKS server as a URL, and the SOCKS version.
class CPageFirewall : public CSettingsPage {
 public:
  static const int kTemplate = 163;
  static const size_t kMaxUrl = 256;
  enum : int {
    kIdUrl = 1061,
    kIdVersion = 1410,
  };

  CPageFirewall();
  CPageFirewall(CConfig* store, wxWindow* owner, int index);

  void LoadSettings() override;
  void SaveSettings(CConfig* fallback) override;

 protected:
  void CreateControls() override;
  void DoDataExchange(CDataExchange* dx) override;

 private:
  std::string url_;
  int port_ = 1080;
  int version_index_ = -1;  // 0 SOCKS4, 1 SOCKS5

  wxDECLARE_DYNAMIC_CLASS(CPageFirewall);
};

// Page 7: X11 forwarding with its display number, and agent forwarding.
class CPageX11 : public CSettingsPage {
 public:
  static const int kTemplate = 154;
  static const int kMaxDisplay = 59535;  // X11 port 6000 + display <= 65535
  enum : int {
    kIdForwardX11 = 1043,
    kIdDisplay = 1240,
    kIdForwardAgent = 1349,
    kIdForwardAgentSsh1 = 1380,
  };

  CPageX11();
  CPageX11(CConfig* store, wxWindow* owner, int index);

  void LoadSettings() override;
  void SaveSettings(CConfig* fallback) override;

 protected:
  void CreateControls() override;
  void DoDataExchange(CDataExchange* dx) override;

 private:
  void OnForwardX11(wxCommandEvent& event);
  void EnableDisplay();

  bool forward_x11_ = false;
  int display_ = 0;
  bool forward_agent_ = true;
  bool forward_agent_ssh1_ = true;

  wxDECLARE_DYNAMIC_CLASS(CPageX11);
};
