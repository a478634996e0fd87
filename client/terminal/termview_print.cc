// The view's print commands: Print, Print Preview and Page Setup, through
// the view's text printer.
#include "client/settings/settingids.h"
#include "client/terminal/frameterminal.h"
#include "client/terminal/pagesetup.h"
#include "client/terminal/termview.h"
#include "client/terminal/termview_internal.h"
#include "client/terminal/textprinter.h"

// Gives the view its frame and a text printer, and loads the stored margins, font and header
// choices into that printer. AttachFrame has to run before ConfigureTextPrinter, which does
// nothing until a printer exists. A second attach swaps the frame but keeps the printer.
void CSshTermEmulView::AttachFrame(CFrameTerminal* frame) {
  frame_ = frame;
  if (!text_printer_) text_printer_ = std::make_unique<CTextPrinter>();
}

void CSshTermEmulView::ConfigureTextPrinter() {
  CConfigStorage* settings = GetGlobalSettings();
  // Without a settings store or a printer this returns early, and the printer keeps the values it
  // already had.
  if (!settings || !text_printer_) return;
  text_printer_->SetMargins(settings->GetInt(setting::kPrinterLeft),
                            settings->GetInt(setting::kPrinterTop),
                            settings->GetInt(setting::kPrinterRight),
                            settings->GetInt(setting::kPrinterBottom));
  text_printer_->SetFont(settings->GetCString(setting::kPrinterFontName),
                         settings->GetInt(setting::kPrinterFontSize),
                         settings->GetInt(setting::kPrinterCharSet));
  text_printer_->SetHeaderOptions(settings->GetBool(setting::kPrinterTitle),
                                  settings->GetBool(setting::kPrinterDate),
                                  settings->GetBool(setting::kPrinterPageNum));
}

void CSshTermEmulView::OnFilePrint() {}

void CSshTermEmulView::OnFilePrintPreview() {}

void CSshTermEmulView::OnPageSetup() {
  // The cast gives both arms of the conditional one type; with no frame attached the view itself
  // is the parent.
  wxWindow* parent = frame_ ? static_cast<wxWindow*>(frame_) : this;
  RunPageSetup(parent);
}
