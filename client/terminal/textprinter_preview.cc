// The text printer's print preview: a frame of its own on the terminal
// frame's place while that frame is hidden.
#include <wx/window.h>

#include "client/terminal/textprinter.h"

bool CTextPrinter::PrintPreview(wxWindow*, int, const std::string&) { return false; }
void CTextPrinter::ClosePreview() {}
bool CTextPrinter::IsPreviewOpen() const { return false; }
