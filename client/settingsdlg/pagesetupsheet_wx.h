// Page Setup: the Printing page alone on a sheet "Page Setup" without an
// Apply button; confirmed, the page is saved into the global settings
// after the sheet has closed.
#pragma once

#include <wx/propdlg.h>

class CPagePrinting;

class CPageSetupSheet : public wxPropertySheetDialog {
 public:
  explicit CPageSetupSheet(wxWindow* parent);
  CPagePrinting* GetPage() const { return page_; }

 private:
  void OnOk(wxCommandEvent& event);

  CPagePrinting* page_ = nullptr;
};

// Runs the sheet modally over `parent`; true when it was confirmed and
// the settings were saved.
bool RunPageSetupSheet(wxWindow* parent);
