// The text printer's layout and pagination.
#include "client/terminal/textprinter.h"

struct CTextPrinter::Impl {};

CTextPrinter::CTextPrinter() : impl_(new Impl) {}
CTextPrinter::~CTextPrinter() = default;

void CTextPrinter::SetFont(const std::string&, int, int) {}
void CTextPrinter::SetMargins(int, int, int, int) {}
void CTextPrinter::SetHeaderOptions(bool, bool, bool) {}
void CTextPrinter::SetText(const char*, size_t) {}
void CTextPrinter::SetTitle(const std::string&) {}
int CTextPrinter::GetPageCount() const { return 0; }
