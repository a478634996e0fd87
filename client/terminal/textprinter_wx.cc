// The text printer's printout, print dialog and preview.
#include <wx/window.h>

#include "client/terminal/textprinter.h"

bool CTextPrinter::AttachDefaultPrinter() { return false; }
int CTextPrinter::PrintDialog(bool, int, wxWindow*) { return kCancelled; }
void CTextPrinter::Print() {}
