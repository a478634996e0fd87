// The Troubleshooting dialog, and the wiring of the report to the
// Troubleshooting command and to fatal library errors.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxTextCtrl;

// Control ids of the dialog.
enum : int {
  kIdTroubleshootingReport = 1123,
  kIdTroubleshootingCopy = 1125,
  kIdTroubleshootingLink = 1126,
};

class CDlgTroubleshooting : public wxDialog {
 public:
  // caption "" keeps "Troubleshooting".
  CDlgTroubleshooting(wxWindow* parent, const std::string& report, const std::string& caption);
  ~CDlgTroubleshooting() override;

  // Puts the report on the clipboard; false when it could not.
  bool CopyReportToClipboard();

 private:
  void OnCopy(wxCommandEvent& event);

  std::string report_;
  wxWindow* previous_box_owner_;
};

// The report in its dialog, modally: fatal 0 for the Troubleshooting
// command, 1 (with the cause) for a fatal library error.
void ShowTroubleshootingReport(bool fatal, const std::string& cause);

// Makes fatal library errors show the report: on the GUI thread while the
// application runs; elsewhere the report goes to standard error.
void InstallFatalTroubleshootingReport();
