// The application's printer settings and Print Setup.
#include "client/shell/printsetup_wx.h"

#include <wx/cmndata.h>
#include <wx/printdlg.h>

wxPrintData& GetAppPrintData() {
  static wxPrintData* data = new wxPrintData;
  return *data;
}

std::string GetDefaultPrinterName() { return std::string(); }

void RunPrintSetup(wxWindow* parent) {
  wxPageSetupDialogData data(GetAppPrintData());
  wxPageSetupDialog dialog(parent, &data);
  if (dialog.ShowModal() != wxID_OK) return;
  GetAppPrintData() = dialog.GetPageSetupDialogData().GetPrintData();
}
