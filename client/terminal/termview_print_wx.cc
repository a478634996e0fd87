// The view's print commands: Print, Print Preview and Page Setup, through
// the view's text printer.
#include "client/res/resstrings.h"
#include "client/settings/settingids.h"
#include "client/terminal/pagesetup.h"
#include "client/terminal/termview_internal.h"
#include "client/terminal/termview_wx.h"
#include "client/terminal/textprinter.h"
#include "qsh32/core/sshmalloc.h"
#include "wxcommon/messagebox.h"

namespace {

// Prints the terminal's scrollback or previews it. Both commands load the stored page settings
// into the text printer, read the text from the engine, hand it over and free the engine's buffer.
// They return at once until AttachFrame has created the printer and an engine exists.
const int kPreviewResource = 128;  // the preview frame's resources
enum : unsigned int {
  kStrPrintPreview = 61230,
  kStrPreviewFailed = 61239,
  kStrPreviewFailure = 61240,
};

}  // namespace

void CSshTermEmulView::AttachFrame(TermFrameLink* frame) {
  frame_ = frame;
  if (!text_printer_) text_printer_ = std::make_unique<CTextPrinter>();
}

void CSshTermEmulView::ConfigureTextPrinter() {
  // The store is read again on each call, so changed settings reach the next job or newly opened
  // preview.
  CConfigStorage* settings = GetGlobalSettings();
  if (!settings || !text_printer_) return;
  text_printer_->SetMargins(
      settings->GetInt(setting::kPrinterLeft), settings->GetInt(setting::kPrinterTop),
      settings->GetInt(setting::kPrinterRight), settings->GetInt(setting::kPrinterBottom));
  text_printer_->SetFont(settings->GetCString(setting::kPrinterFontName),
                         settings->GetInt(setting::kPrinterFontSize),
                         settings->GetInt(setting::kPrinterCharSet));
  text_printer_->SetHeaderOptions(settings->GetBool(setting::kPrinterTitle),
                                  settings->GetBool(setting::kPrinterDate),
                                  settings->GetBool(setting::kPrinterPageNum));
}

void CSshTermEmulView::OnFilePrint() {
  if (!text_printer_ || !engine_) return;
  ConfigureTextPrinter();
  // The selection decides the dialog's Selection choice: none without one,
  // chosen beforehand when it is longer than 100 bytes.
  char* text = nullptr;
  size_t len = 0;
  // This first read only measures the selection, with one byte for each line end; the text to
  // print is read again below with CR LF.
  const bool has_selection = term_read_selection(engine_, &text, &len, "\r") && text && len > 0;
  const size_t selection_len = len;
  ssh_xfree(text);
  int flags = CTextPrinter::kNoSelection;
  // A selection of 100 bytes gives flags 0, one of 101 gives kSelectionPreferred.
  if (has_selection) flags = selection_len > 100 ? CTextPrinter::kSelectionPreferred : 0;

  // text still holds the freed address; without this reset, a read that left it untouched would
  // lead to a second free of the same block.
  text = nullptr;
  len = 0;
  term_read_scrollback_buffer(engine_, &text, &len, "\r\n", 0);
  text_printer_->SetUtf8Text(text, len);
  // The buffer goes away here, so the printer must not hold on to the pointer it was just given.
  ssh_xfree(text);
  if (has_selection) {
    text = nullptr;
    len = 0;
    if (term_read_selection(engine_, &text, &len, "\r\n"))
      text_printer_->SetSelectionText(text, len);
    ssh_xfree(text);
  }
  // Every job is titled with the terminal window's title.
  wxWindow* owner = frame_ ? frame_->GetFrameWindow() : this;
  text_printer_->SetTitle(frame_ ? frame_->GetFrameWindow()->GetLabel().ToStdString(wxConvUTF8) : std::string());
  // Text and title are set before the dialog opens; cancelling it only skips Print.
  if (text_printer_->PrintDialog(false, flags, owner) != CTextPrinter::kCancelled)
    text_printer_->Print();
}

void CSshTermEmulView::OnFilePrintPreview() {
  if (!text_printer_ || !engine_) return;
  wxWindow* owner = frame_ ? frame_->GetFrameWindow() : this;
  // An open preview is only raised: its pages stay those it shows.
  if (!text_printer_->IsPreviewOpen()) {
    ConfigureTextPrinter();
    char* text = nullptr;
    size_t len = 0;
    term_read_scrollback_buffer(engine_, &text, &len, "\r\n", 0);
    text_printer_->SetUtf8Text(text, len);
    ssh_xfree(text);
    text_printer_->SetTitle(frame_ ? frame_->GetFrameWindow()->GetLabel().ToStdString(wxConvUTF8) : std::string());
  }
  // Runs for a new and an already open preview alike; a false result brings up the failure
  // message.
  if (!text_printer_->PrintPreview(owner, kPreviewResource, LoadResString(kStrPrintPreview)))
    ShowMessageBoxById(kStrPreviewFailed, kStrPreviewFailure, MB_OK, MB_ICONEXCLAMATION, 1);
}

// Needs neither printer nor engine, unlike the two commands above.
void CSshTermEmulView::OnPageSetup() {
  wxWindow* parent = frame_ ? frame_->GetFrameWindow() : this;
  RunPageSetup(parent);
}
