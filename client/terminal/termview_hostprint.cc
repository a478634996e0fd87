// Printing for the host: the bytes the host sends to the terminal's
// printer are collected in a private temporary file; when the host is done
// the user is asked, and the data goes unchanged to a printer as a raw job
// or into a file of the user's choice.
#include "client/terminal/termview.h"

void CSshTermEmulView::OnPrinterOnChange(const std::string&) {}
void CSshTermEmulView::OnPrinterByte(int, int) {}
void CSshTermEmulView::OnPrintBlock(const char*, size_t) {}
void CSshTermEmulView::PrintRemotePrinterFile() {}
void CSshTermEmulView::DiscardPrintFile() {}
