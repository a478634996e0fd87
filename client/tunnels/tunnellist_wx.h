// The tunnel window's list: one row per tunnel of the current profile (the
// local tunnels, the remote tunnels, the X11 row) with its live status,
// open channels and byte totals.  It refreshes itself every 300 ms from the
// settings and a snapshot of the connection (tunnellistmodel.h holds the
// rows' rules); rows are updated in place and the list is built again when
// a row no longer matches its tunnel or rows are left over.
#pragma once

#include <wx/timer.h>

#include <string>
#include <vector>

#include "client/tunnels/tunnellistmodel.h"
#include "wxcommon/listctrlbase_wx.h"

class ClientConnection;

class CTunnelList : public CListCtrlBase {
 public:
  static const int kRefreshMs = 300;

  explicit CTunnelList(wxWindow* parent);
  ~CTunnelList() override;

  // A current connection exists.
  bool IsConnected() const;
  // -1 without a connection; otherwise the list takes a hold on it (once
  // per connection), refreshes and returns 0.
  int OnConnected();
  // Gives back the hold the list took, when it took one on the current
  // connection.
  void ReleaseHold();
  bool HoldsConnection() const;
  // One refresh (rebuild: delete every row first).  A refresh asked for
  // while one runs is noted and runs as one further pass.
  void RefreshTunnels(bool rebuild);
  // When the row exists and its first cell is texts[0], sets every other
  // cell whose text differs and returns true; otherwise changes nothing.
  bool UpdateRow(long row, const std::vector<std::string>& texts);
  // The texts of a row's cells (tests and the frame read them).
  std::vector<std::string> RowTexts(long row) const;
  int refresh_state() const { return state_.state(); }
  // How many times the list was emptied and built again.
  int rebuild_count() const { return rebuilds_; }

  // Outside a refresh the list takes the focus as any window does; during
  // one it keeps it where it is.
  void SetFocus() override;

 private:
  // Writes one pass's rows: in place, or appended after emptying the list
  // when a row does not match or rows are left over.
  void WriteRows(const std::vector<TunnelRow>& rows, bool append);
  void OnTimer(wxTimerEvent& event);

  wxTimer timer_;
  TunnelRefreshState state_;
  // The connection the hold was taken on (compared only, never used).
  const ClientConnection* held_ = nullptr;
  int rebuilds_ = 0;
  bool refreshing_ = false;
};
