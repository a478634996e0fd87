// The Debugging dialog: the debug settings and the debug file's contents,
// over DebugDialogModel.
#pragma once

#include <wx/dialog.h>

#include "client/shell/debugdialog.h"

class wxCheckBox;
class wxStaticBox;
class wxStaticText;
class wxTextCtrl;
class wxButton;

// Control ids of the dialog.
enum : int {
  kIdDebugDisplayInTerminal = 1241,
  kIdDebugLogToFile = 1359,
  kIdDebugClearOnStartup = 1362,
  kIdDebugLevel = 1363,
  kIdDebugFile = 1364,
  kIdDebugInformation = 1370,
  kIdDebugLevelLabel = 1371,
  kIdDebugGroup = 1372,
  kIdDebugFileGroup = 1373,
  kIdDebugClearFile = 1374,
  kIdDebugFileLabel = 1200,
  kIdDebugBrowse = 2143,
  kIdDebugOpenInEditor = 3054,
};

class CDlgDebug : public wxDialog {
 public:
  CDlgDebug(wxWindow* parent, DebugDialogModel* model);
  ~CDlgDebug() override;

  // True after OK stored changed settings.
  bool settings_changed() const { return settings_changed_; }

 private:
  void ToControls();
  void FromControls();
  void UpdateEnabling();
  void ShowInformation();
  void OnToggle(wxCommandEvent& event);
  void OnBrowse(wxCommandEvent& event);
  void OnClearFile(wxCommandEvent& event);
  void OnOpenInEditor(wxCommandEvent& event);
  void OnOk(wxCommandEvent& event);

  DebugDialogModel* model_;
  wxWindow* previous_box_owner_;
  bool settings_changed_ = false;
  wxCheckBox* display_ = nullptr;
  wxCheckBox* log_to_file_ = nullptr;
  wxCheckBox* clear_on_startup_ = nullptr;
  wxTextCtrl* level_ = nullptr;
  wxTextCtrl* file_ = nullptr;
  wxTextCtrl* information_ = nullptr;
};

// The Debugging command: runs the dialog on the global store.  True when
// the settings were changed (the caller marks them modified and refreshes
// the window titles).
bool ShowDebuggingDialog(wxWindow* parent);
