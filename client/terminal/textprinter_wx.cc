// The text printer's printout and print dialog: GTK's print dialog, with
// its "Selection" range set up on the print operation as the dialog opens.
#include "client/terminal/textprinter_wx.h"

#include <gtk/gtk.h>

#include <wx/datetime.h>
#include <wx/dcmemory.h>
#include <wx/fontenum.h>
#include <wx/gtk/print.h>
#include <wx/modalhook.h>
#include <wx/paper.h>
#include <wx/window.h>
#include <algorithm>

#include "client/res/resstrings.h"
#include "client/shell/printsetup_wx.h"
#include "client/terminal/textprinter_internal.h"

namespace {

const int kHeaderPoints = 7;

wxString ToWx(const std::u32string& s) { return wxString(std::wstring(s.begin(), s.end())); }

// GTK copies the operation's print settings into its dialog when the
// dialog opens; the first settings wx gives the operation are the ones the
// dialog shows, so "Selection" is chosen there.  Later settings (the
// user's choice) are left alone.
void ChooseSelectionOnce(GObject* object, GParamSpec*, gpointer) {
  GtkPrintOperation* op = GTK_PRINT_OPERATION(object);
  g_signal_handlers_disconnect_by_func(op, reinterpret_cast<gpointer>(ChooseSelectionOnce),
                                       nullptr);
  GtkPrintSettings* settings = gtk_print_operation_get_print_settings(op);
  if (settings) gtk_print_settings_set_print_pages(settings, GTK_PRINT_PAGES_SELECTION);
}

// wx tells the operation the number of pages in the chosen range, while
// GTK takes it as the number of pages in the document and prints only the
// range's pages below it: "2-3" of five pages would print page 2 alone.
// Runs after wx's own begin-print handler and gives GTK the whole count.
void KeepWholePageCount(GtkPrintOperation* op, GtkPrintContext*, gpointer data) {
  const CTextPrinter* printer = static_cast<const CTextPrinter*>(data);
  GtkPrintSettings* settings = gtk_print_operation_get_print_settings(op);
  if (settings && gtk_print_settings_get_print_pages(settings) == GTK_PRINT_PAGES_RANGES &&
      printer->GetPageCount() > 0)
    gtk_print_operation_set_n_pages(op, printer->GetPageCount());
}

// Reaches the print operation behind wx's GTK print dialog as it opens:
// the "Selection" range is offered only when the terminal has a selection,
// and chosen beforehand when asked; page ranges print the pages they name.
class PrintOperationHook : public wxModalDialogHook {
 public:
  PrintOperationHook(const CTextPrinter* printer, CTextPrintout* printout, bool offer,
                     bool preselect)
      : printer_(printer), printout_(printout), offer_(offer), preselect_(preselect) {
    Register();
  }
  ~PrintOperationHook() override { Unregister(); }

 protected:
  int Enter(wxDialog* dialog) override {
    wxGtkPrintDialog* print_dialog = wxDynamicCast(dialog, wxGtkPrintDialog);
    if (!print_dialog) return wxID_NONE;
    auto* native = static_cast<wxGtkPrintNativeData*>(print_dialog->GetPrintData().GetNativeData());
    GtkPrintOperation* op = native ? native->GetPrintJob() : nullptr;
    if (!op) return wxID_NONE;
    printout_->SetPrintOperation(op);
    // The job's name in the print queue: the printout's title (57344).
    gtk_print_operation_set_job_name(op, printout_->GetTitle().utf8_str());
    g_signal_connect(op, "begin-print", G_CALLBACK(KeepWholePageCount),
                     const_cast<CTextPrinter*>(printer_));
    gtk_print_operation_set_support_selection(op, offer_);
    gtk_print_operation_set_has_selection(op, offer_);
    if (offer_ && preselect_)
      g_signal_connect(op, "notify::print-settings", G_CALLBACK(ChooseSelectionOnce), nullptr);
    return wxID_NONE;
  }
  void Exit(wxDialog*) override {}

 private:
  const CTextPrinter* printer_;
  CTextPrintout* printout_;
  bool offer_, preselect_;
};

}  // namespace

CTextPrintout::CTextPrintout(CTextPrinter* printer)
    : wxPrintout(wxString::FromUTF8(LoadResString(57344))), printer_(printer) {}

wxFont CTextPrintout::MakeFont(int points) const {
  wxFontInfo info(points);
  info.Family(wxFONTFAMILY_TELETYPE);
  wxString face = wxString::FromUTF8(printer_->GetFontFace());
  // An unknown face would fall back to a proportional font.
  if (!face.empty() && wxFontEnumerator::IsValidFacename(face)) info.FaceName(face);
  return wxFont(info);
}

void CTextPrintout::MapToPrinterPixels() {
  // Logical units are screen pixels at the page's physical size (as on
  // paper, so in the preview), and the fonts are sized in points.
  if (GetDC()) MapScreenSizeToPage();
}

TextPrintDevice CTextPrintout::MeasureDevice() {
  int ppi_sx = 0, ppi_sy = 0, ppi_px = 0, ppi_py = 0, w = 0, h = 0, wmm = 0, hmm = 0;
  GetPPIScreen(&ppi_sx, &ppi_sy);
  GetPPIPrinter(&ppi_px, &ppi_py);
  GetPageSizePixels(&w, &h);
  GetPageSizeMM(&wmm, &hmm);
  TextPrintDevice d;
  d.width_px = ppi_px > 0 ? static_cast<int>(static_cast<long long>(w) * ppi_sx / ppi_px) : w;
  d.height_px = ppi_py > 0 ? static_cast<int>(static_cast<long long>(h) * ppi_sy / ppi_py) : h;
  d.width_mm = wmm;
  d.height_mm = hmm;
  // Measured on the printout's DC, or, before a preview has given it one,
  // on a memory DC of the screen (the same logical units).
  wxMemoryDC screen;
  wxDC* dc = GetDC() ? GetDC() : &screen;
  dc->SetFont(MakeFont(printer_->GetFontSize()));
  wxCoord cw = 0, ch = 0;
  dc->GetTextExtent("X", &cw, &ch);
  d.cell_width = cw;
  d.line_height = ch;
  dc->SetFont(MakeFont(kHeaderPoints));
  dc->GetTextExtent("X", &cw, &ch);
  d.header_line_height = ch;
  return d;
}

void CTextPrintout::OnPreparePrinting() {
  selection_ = false;
  if (operation_) {
    GtkPrintSettings* settings = gtk_print_operation_get_print_settings(operation_);
    selection_ = settings && printer_->HasSelectionText() &&
                 gtk_print_settings_get_print_pages(settings) == GTK_PRINT_PAGES_SELECTION;
  }
  MapToPrinterPixels();
  printer_->Layout(MeasureDevice(), selection_);
  printer_->Paginate();
}

bool CTextPrintout::HasPage(int page) { return page >= 1 && page <= printer_->GetPageCount(); }

void CTextPrintout::GetPageInfo(int* min_page, int* max_page, int* from_page, int* to_page) {
  int count = printer_->GetPageCount();
  *min_page = *from_page = count > 0 ? 1 : 0;
  *max_page = *to_page = count;
}

bool CTextPrintout::OnPrintPage(int page) {
  wxDC* dc = GetDC();
  const int index = page - 1;
  if (!dc || index < 0 || index >= printer_->GetPageCount()) return false;
  MapToPrinterPixels();
  dc->SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc->SetTextForeground(*wxBLACK);

  // Title top left, date top right, page number bottom right, within the
  // whole printable page.
  const TextPrintRect& page_rect = printer_->GetPageRect();
  dc->SetFont(MakeFont(kHeaderPoints));
  wxCoord tw = 0, th = 0;
  if (printer_->PrintsDate()) {
    wxString date = wxDateTime::Now().Format("%c");
    dc->GetTextExtent(date, &tw, &th);
    dc->DrawText(date, page_rect.right - tw, page_rect.top);
  }
  if (printer_->PrintsTitle())
    dc->DrawText(wxString::FromUTF8(printer_->GetTitle()), page_rect.left, page_rect.top);
  if (printer_->PrintsPageNumber()) {
    wxString number = wxString::FromUTF8(printer_->FormatPageNumber(index));
    dc->GetTextExtent(number, &tw, &th);
    dc->DrawText(number, page_rect.right - tw, page_rect.bottom - th);
  }

  dc->SetFont(MakeFont(printer_->GetFontSize()));
  const TextPrintRect& r = printer_->GetDrawingRect();
  wxCoord cell_height = 0;
  dc->GetTextExtent("X", nullptr, &cell_height);  // as MeasureDevice measured it
  const int line = std::max(cell_height, 1);
  int y = r.top;
  for (const std::u32string& row : printer_->GetPageRows(index)) {
    if (!row.empty()) dc->DrawText(ToWx(row), r.left, y);
    y += line;
  }
  return true;
}

void CTextPrinter::CloseAfterDialog(wxWindow* window, bool forced) {
  if (!impl_->dialog_open) return;
  impl_->close_after_dialog = window;
  impl_->close_forced = impl_->close_forced || forced;
}

bool CTextPrinter::AttachDefaultPrinter() {
  const wxPrintData& data = GetAppPrintData();
  if (!data.IsOk()) return false;
  // Settings without a page to lay out (no paper, or a paper of no size)
  // give nothing to print or preview.
  wxSize paper = data.GetPaperId() == wxPAPER_NONE
                     ? data.GetPaperSize()
                     : wxThePrintPaperDatabase->GetSize(data.GetPaperId());
  return paper.x > 0 && paper.y > 0;
}

int CTextPrinter::PrintDialog(bool setup_only, int flags, wxWindow* parent) {
  if (setup_only) {
    RunPrintSetup(parent);
    return kCancelled;
  }
  if (impl_->dialog_open) return kCancelled;  // one dialog at a time
  wxPrintDialogData data(GetAppPrintData());
  data.SetAllPages(true);
  data.EnableSelection(!(flags & kNoSelection) && impl_->has_selection);
  wxPrinter printer(&data);
  CTextPrintout printout(this);
  bool printed;
  {
    PrintOperationHook hook(this, &printout, !(flags & kNoSelection) && impl_->has_selection,
                            (flags & kSelectionPreferred) != 0);
    impl_->dialog_open = true;
    printed = printer.Print(parent, &printout, true);
    impl_->dialog_open = false;
  }
  printout.SetPrintOperation(nullptr);
  // A close of the owner that came while the dialog ran happens now, from
  // the event loop, after this call has returned to its caller.
  if (wxWindow* window = impl_->close_after_dialog) {
    const bool forced = impl_->close_forced;
    impl_->close_after_dialog = nullptr;
    impl_->close_forced = false;
    window->CallAfter([window, forced]() { window->Close(forced); });
  }
  // Cancelled, or the job failed (wx has told the user): nothing printed.
  if (!printed) return kCancelled;
  // Every print dialog updates the application's printer and paper (the
  // dialog's choice is in GTK's settings until read back).
  wxPrintData chosen = printer.GetPrintDialogData().GetPrintData();
  chosen.ConvertFromNative();
  GetAppPrintData() = chosen;
  impl_->printed = true;
  return printout.PrintsSelection() ? kPrintSelection : kPrintAll;
}

void CTextPrinter::Print() {
  if (impl_->printed) return;
  PrintDialog(false, kNoSelection, nullptr);
}
