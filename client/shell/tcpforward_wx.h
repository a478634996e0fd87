// The Forwarded Connection dialog: one TCP tunnel (display name, source
// port, destination, type and, for local tunnels, an application to start)
// in four modes.  It only collects and checks the values; the caller
// stores and starts the tunnel.
#pragma once

#include <wx/dialog.h>

#include "client/shell/tcpforward.h"

class CDlgTcpForward : public wxDialog {
 public:
  explicit CDlgTcpForward(wxWindow* parent = nullptr);
  ~CDlgTcpForward() override;

  // kTcpForwardAddLocal ... kTcpForwardEditRemote; set before ShowModal.
  void SetMode(int mode) { mode_ = mode; }
  int GetMode() const { return mode_; }

  // wxID_OK when the values hold checked values.
  int ShowModal() override;

  TcpForwardValues values;

 private:
  int mode_ = kTcpForwardAddLocal;
};
