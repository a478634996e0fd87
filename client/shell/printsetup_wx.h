// The application's printer settings: one wxPrintData that every print,
// preview and Print Setup uses and every print dialog updates.
#pragma once

#include <string>

class wxPrintData;
class wxWindow;

// The application's print data (the paper and printer chosen last).
wxPrintData& GetAppPrintData();

// The printer to offer first: the one in the application's print data
// (Print Setup or the last print dialog), else the print system's default
// destination (`lpstat -d`), else empty.
std::string GetDefaultPrinterName();

// Print Setup: the page setup dialog on the application's print data.
void RunPrintSetup(wxWindow* parent);
