// The Forwarded Connection dialog: one TCP tunnel (display name, source
// port, destination, type and, for local tunnels, an application to start)
// in four modes.  It only collects and checks the values; the caller
// stores and starts the tunnel.
#pragma once

#include <wx/dialog.h>

#include <functional>
#include <string>

#include "client/tunnels/tcpforward.h"

class wxButton;
class wxChoice;
class wxStaticText;
class wxTextCtrl;

// What Browse asks for a program: the chosen path, "" when cancelled.  The
// default is the toolkit's file dialog offering all files.
using TcpForwardFileChooser = std::function<std::string(wxWindow* parent)>;
// Installs a chooser (none: the default); returns the previous one.
TcpForwardFileChooser SetTcpForwardFileChooser(TcpForwardFileChooser chooser);

class CDlgTcpForward : public wxDialog {
 public:
  explicit CDlgTcpForward(wxWindow* parent = nullptr);
  ~CDlgTcpForward() override;

  // kTcpForwardAddLocal ... kTcpForwardEditRemote; set before ShowModal.
  void SetMode(int mode) { mode_ = mode; }
  int GetMode() const { return mode_; }

  // wxID_OK when the values hold checked values.
  int ShowModal() override;

  // Opening: caption and rows by mode, the Type entries, the values into
  // the controls, and the automatic name when the name is empty.
  bool TransferDataToWindow() override;
  // Reads every control into the values (no checks).
  bool TransferDataFromWindow() override;

  // True while the display name follows the source port.
  bool IsAutoNaming() const { return auto_name_; }

  TcpForwardValues values;

 private:
  void OnOk(wxCommandEvent& event);
  void OnHelp(wxCommandEvent& event);
  void OnBrowse(wxCommandEvent& event);
  void OnTypeChanged(wxCommandEvent& event);
  void OnSourcePortChanged(wxCommandEvent& event);
  void OnNameChanged(wxCommandEvent& event);

  int mode_ = kTcpForwardAddLocal;
  bool auto_name_ = false;  // the display name follows the source port
  bool naming_ = false;     // the dialog itself is writing the name

  wxTextCtrl* name_ = nullptr;
  wxTextCtrl* source_port_ = nullptr;
  wxTextCtrl* host_ = nullptr;
  wxTextCtrl* port_ = nullptr;
  wxChoice* type_ = nullptr;
  wxStaticText* application_label_ = nullptr;
  wxTextCtrl* application_ = nullptr;
  wxButton* browse_ = nullptr;
};

// Runs the dialog (owned by parent) in a mode on the values: true after OK.
bool RunTcpForwardDialog(wxWindow* parent, int mode, TcpForwardValues* values);
