// The tunnel window: a frame whose only view is the tunnel list.  It adds
// the commands that ask for a new local or remote tunnel (stored in the
// profile and started at once), shows the time since the connection was
// made, holds the connection through its list while it is open, and decides
// what closing the window means for the connection.
#pragma once

#include <wx/timer.h>

#include <chrono>
#include <functional>

#include "client/res/commandids.h"
#include "client/shell/mainframe_wx.h"

class CTunnelList;
struct TcpForwardValues;

class CFrameTunnel : public CMainFrame {
 public:
  static const int kPaneCount = 6;
  // The status pane of the elapsed connection time.
  static const int kElapsedPane = 5;

  CFrameTunnel();
  ~CFrameTunnel() override;

  bool Create(const wxString& title, const wxPoint& pos, const wxSize& size);

  int GetFrameKind() const override { return kFrameTunnel; }
  // The list takes its hold; connected (SSH2) the list is enabled and the
  // elapsed time runs.
  int OnConnected() override;
  // The elapsed time stops (its text stays), the hold is given back, the
  // list is disabled and shows every row as not connected.
  void OnDisconnected() override;
  void ApplySettings() override;
  int OnSettingChanged(int setting_id) override;
  // The application's menu bar with the View and Tunnel menus added.
  void SetMenuBar(wxMenuBar* menu_bar) override;

  CTunnelList* GetList() const { return list_; }

  // New Local Tunnel and New Remote Tunnel: the Forwarded Connection
  // dialog, then the tunnel is stored in the profile and started.
  void OnNewLocalTunnel();
  void OnNewRemoteTunnel();
  // How the dialog is run (tests may drive their own); true with the
  // values on OK.  The default runs CDlgTcpForward.
  using TunnelDialogRunner =
      std::function<bool(wxWindow* parent, int mode, TcpForwardValues* values)>;
  static void SetTunnelDialogRunner(TunnelDialogRunner runner);

  // What the Connect command (Enter/Space without a connection) runs and
  // how many frames the list holds; the application installs both.
  void SetConnectHandler(std::function<void()> handler) { connect_ = std::move(handler); }
  void SetFrameCounter(std::function<int()> counter) { frame_count_ = std::move(counter); }

 protected:
  // The frame's own commands and their menu states, before the
  // application's handlers bound to the frame (the bars' commands are the
  // frame base's).
  bool TryBefore(wxEvent& event) override;

 private:
  bool DoTunnelCommand(int command);
  bool UpdateTunnelCommand(int command, wxUpdateUIEvent& event);
  void OnCloseEvent(wxCloseEvent& event);
  void OnElapsedTimer(wxTimerEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnMouseNoise(wxMouseEvent& event);
  void OnFocus(wxFocusEvent& event);
  void OnActivate(wxActivateEvent& event);
  void ShowElapsedTime();
  // Refuses a listen port the connection already serves (20004 local,
  // 20005 remote); true when the tunnel may go on.
  bool CheckListenPortFree(int kind, const TcpForwardValues& values);
  // Appends the tunnel to the profile; false (after telling why) when the
  // direction's entries are all taken.
  bool StoreTunnel(bool local, const TcpForwardValues& values);

  CTunnelList* list_ = nullptr;
  wxTimer elapsed_timer_;
  std::chrono::steady_clock::time_point connect_time_;
  std::function<void()> connect_;
  std::function<int()> frame_count_;
};

// The factory the program registers for the tunnel window kind.
CMainFrame* MakeTunnelFrame(const wxPoint& pos, const wxSize& size, bool default_size);
