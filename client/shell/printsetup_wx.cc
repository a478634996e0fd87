// The application's printer settings and Print Setup.
#include "client/shell/printsetup_wx.h"

#include <wx/cmndata.h>
#include <wx/printdlg.h>

#include "platform/process.h"

// Keeps one set of printer settings for the whole application: the printer lookup reads it before
// asking lpstat, and Print Setup edits a copy that is stored back only on OK.
wxPrintData& GetAppPrintData() {
  // Made on the first call and never destroyed, so the reference stays valid through program exit.
  static wxPrintData* data = new wxPrintData;
  return *data;
}

std::string GetDefaultPrinterName() {
  std::string chosen(GetAppPrintData().GetPrinterName().utf8_str());
  if (!chosen.empty()) return chosen;
  // "system default destination: NAME", or a line without one.
  std::string output;
  if (platform::ReadProcessOutput({"lpstat", "-d"}, &output) != 0) return std::string();
  static const char kPrefix[] = "system default destination: ";
  size_t at = output.find(kPrefix);
  if (at == std::string::npos) return std::string();
  // sizeof counts the terminating null, hence the 1 taken off.
  std::string name = output.substr(at + sizeof kPrefix - 1);
  name = name.substr(0, name.find_first_of("\r\n"));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

void RunPrintSetup(wxWindow* parent) {
  wxPageSetupDialogData data(GetAppPrintData());
  wxPageSetupDialog dialog(parent, &data);
  if (dialog.ShowModal() != wxID_OK) return;
  GetAppPrintData() = dialog.GetPageSetupDialogData().GetPrintData();
}
