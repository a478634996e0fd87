// The text printer: prints a block of plain text (the terminal's
// scrollback, its selection, or a block the host prints) in a fixed-pitch
// font inside margins given in millimetres, with a title, the date and
// "Page %d of %d" around the text; runs the print dialog with the page
// range and shows a print preview in a frame of its own while the
// terminal window is hidden.  One per terminal view.
//
// Layout and pagination are in textprinter.cc, free of the window system,
// over a measuring interface; the printout and the print dialog are in
// textprinter_wx.cc, the preview in textprinter_preview.cc.
#pragma once

#include <memory>
#include <string>
#include <vector>

class wxWindow;

class CTextPrinter {
 public:
  // PrintDialog flags.
  enum : int {
    kNoSelection = 1,         // the dialog offers no "Selection" range
    kSelectionPreferred = 2,  // "Selection" is chosen when the dialog opens
  };
  // PrintDialog results.
  enum : int { kCancelled = 0, kPrintSelection = 1, kPrintAll = 2 };

  CTextPrinter();
  virtual ~CTextPrinter();
  CTextPrinter(const CTextPrinter&) = delete;
  CTextPrinter& operator=(const CTextPrinter&) = delete;

  // Body font: face, size in points, character set (0: the terminal's).
  void SetFont(const std::string& face, int size, int charset);
  // Margins in millimetres.
  void SetMargins(int left, int top, int right, int bottom);
  void SetHeaderOptions(bool title, bool date, bool page_number);
  // The bytes to print; the first page becomes 1 and the page count 0.
  void SetText(const char* bytes, size_t len);
  // The header's title.
  void SetTitle(const std::string& title);

  // True when the default printer could be had without a dialog.
  bool AttachDefaultPrinter();
  // The print dialog (setup_only: Print Setup's form).  kCancelled,
  // kPrintSelection or kPrintAll.
  int PrintDialog(bool setup_only, int flags, wxWindow* parent);
  // Prints the pages of the range the dialog chose.
  void Print();
  // Opens the preview over `owner` (the terminal frame, hidden meanwhile),
  // or raises the open one: true; false when no printer settings could be
  // had.
  bool PrintPreview(wxWindow* owner, int resource_id, const std::string& title);
  // Closes an open preview at once (the terminal frame or its view goes).
  void ClosePreview();
  bool IsPreviewOpen() const;

  int GetPageCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
