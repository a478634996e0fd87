// The text printer on the window system: CTextPrintout, the wxPrintout
// that lays out and draws a text printer's pages, for printing and for the
// print preview alike:
//
//   new wxPrintPreview(new CTextPrintout(printer), new CTextPrintout(printer),
//                      &GetAppPrintData());
//
// The printout works in the printer's device pixels: it scales its DC so
// that the printer's printable page fills the page (on paper this is the
// identity, in a preview the zoom), measures the fixed-pitch fonts there,
// runs CTextPrinter::Layout and Paginate in OnPreparePrinting and draws
// title, date, page number and the page's rows in OnPrintPage.
#pragma once

#include <wx/font.h>
#include <wx/print.h>

#include "client/terminal/textprinter.h"

typedef struct _GtkPrintOperation GtkPrintOperation;

class CTextPrintout : public wxPrintout {
 public:
  // The job name is the application's title (57344).
  explicit CTextPrintout(CTextPrinter* printer);

  // The print operation whose dialog may choose "Selection"; none in a
  // preview.
  void SetPrintOperation(GtkPrintOperation* operation) { operation_ = operation; }
  // Whether the last OnPreparePrinting laid out the selection.
  bool PrintsSelection() const { return selection_; }

  void OnPreparePrinting() override;
  bool HasPage(int page) override;
  void GetPageInfo(int* min_page, int* max_page, int* from_page, int* to_page) override;
  bool OnPrintPage(int page) override;

  // The measurements of this printout's DC as the layout needs them
  // (after the DC has been scaled to the printer's pixels).
  TextPrintDevice MeasureDevice();

 private:
  // Scales the DC to the printer's device pixels.
  void MapToPrinterPixels();
  // The body font (the printer's size) or the header font (7 points).
  wxFont MakeFont(int points) const;

  CTextPrinter* printer_;
  GtkPrintOperation* operation_ = nullptr;
  bool selection_ = false;
};
