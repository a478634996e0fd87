// The text printer: prints a block of plain text (the terminal's
// scrollback, its selection, or a block the host prints) in a fixed-pitch
// font inside margins given in millimetres, with a title, the date and
// "Page %d of %d" around the text; runs the print dialog with the page
// range and shows a print preview in a frame of its own while the
// terminal window is hidden.  One per terminal view.
//
// Layout and pagination are in textprinter.cc, free of the window system,
// over the measurements of a device (TextPrintDevice): the text is decoded
// into characters, every word wider than the drawing rectangle is broken,
// and the pages are cut by bisection over the remaining characters.  The
// printout and the print dialog are in textprinter_wx.cc
// (textprinter_wx.h), the preview in textprinter_preview_wx.cc.
//
// Wrapping rules, the same for measuring and drawing: every character is
// one cell of the fixed-pitch font; a tab advances to the next multiple of
// 8 cells; CR LF or LF ends a line (a lone CR is dropped; a line end at the
// end of the text opens no further line); a line too long for the width
// breaks at the whitespace before the word that does not fit, and that
// whitespace is dropped; a word longer than a whole line breaks at the
// last character that fits.
#pragma once

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

class wxWindow;

// A rectangle in device pixels; right and bottom are exclusive.
struct TextPrintRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const TextPrintRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

// What layout needs of a printer, all measured by the caller: the
// printable area in device pixels and in millimetres, the cell of the body
// font (width of one character, height of one line) and the line height of
// the header font.
struct TextPrintDevice {
  int width_px = 0, height_px = 0;
  double width_mm = 0, height_mm = 0;
  int cell_width = 1, line_height = 1;
  int header_line_height = 0;
};

// The wrapping rules above: the rows that the characters [begin, end) of
// `text` make at `columns` cells (at least 1), tabs expanded to blanks.
std::vector<std::u32string> WrapTextRows(const std::u32string& text, size_t begin, size_t end,
                                         int columns);
// The number of those rows, without building them.
int CountTextRows(const std::u32string& text, size_t begin, size_t end, int columns);
// The characters of printed bytes: 255 (OEM/DOS) code page 437, 0 the
// terminal's code set (the locale's), other Windows character-set numbers
// their code page.
std::u32string DecodePrintText(const std::string& bytes, int charset);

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
  // The bytes to print, as the host sent them: read in the code page of
  // the character set (SetFont).  The first page becomes 1 and the page
  // count 0; the selection is forgotten.
  void SetText(const char* bytes, size_t len);
  // The same for the terminal's own text, which the engine reads out as
  // UTF-8 whatever the host's code set (the scrollback).
  void SetUtf8Text(const char* text, size_t len);
  // The terminal's selection (UTF-8, as the engine reads it out), printed
  // instead of the text when the user chooses "Selection" in the print
  // dialog.
  void SetSelectionText(const char* text, size_t len);
  // The header's title.
  void SetTitle(const std::string& title);

  // True when the application's printer settings could be had without a
  // dialog: settings with a page (a paper of some size) to lay out.
  bool AttachDefaultPrinter();
  // The print dialog (setup_only: Print Setup's form).  kCancelled,
  // kPrintSelection or kPrintAll.  The dialog and the job are one print
  // operation: unless cancelled, the chosen pages are printed before this
  // returns.
  int PrintDialog(bool setup_only, int flags, wxWindow* parent);
  // True while the print dialog (and its job) runs its own event loop on
  // this printer: a second dialog is refused (kCancelled) and new texts
  // are ignored until it ends.
  bool IsDialogOpen() const;
  // Closes `window` (the printer's owner) once the running dialog has
  // ended: its close waits, so the printer outlives the dialog.  `forced`:
  // the close cannot be refused then either (a close that could not be
  // vetoed came meanwhile).
  void CloseAfterDialog(wxWindow* window, bool forced = false);
  // Prints the pages of the range the dialog chose.  The print system is
  // never asked to print without its dialog: when no dialog has printed
  // the current text yet, this runs it (without a Selection choice).
  void Print();
  // Opens the preview over `owner` (the terminal frame, hidden meanwhile),
  // or raises the open one: true; false when no printer settings could be
  // had.
  bool PrintPreview(wxWindow* owner, int resource_id, const std::string& title);
  // Closes an open preview at once (the terminal frame or its view goes).
  void ClosePreview();
  bool IsPreviewOpen() const;

  int GetPageCount() const;

  // The steps of a job, used by the printout and the preview.
  // Layout: the page and drawing rectangles for `device` and the breaking
  // of over-long words (the breaks stay in the text); with `selection`
  // the selection is laid out instead of the text.
  void Layout(const TextPrintDevice& device, bool selection = false);
  // Cuts the laid-out text into pages.
  void Paginate();
  const TextPrintRect& GetPageRect() const;
  const TextPrintRect& GetDrawingRect() const;
  int GetLinesPerPage() const;
  // The characters of page `index` (from 0) as the last Paginate cut them.
  const std::u32string& GetPageText(int index) const;
  // The rows of page `index`, wrapped at the drawing rectangle's width.
  std::vector<std::u32string> GetPageRows(int index) const;
  // The laid-out text, with the breaks Layout inserted.
  const std::u32string& GetLaidOutText() const;
  // "Page %d of %d" for page `index` (from 0).
  std::string FormatPageNumber(int index) const;

  const std::string& GetFontFace() const;
  int GetFontSize() const;
  bool PrintsTitle() const;
  bool PrintsDate() const;
  bool PrintsPageNumber() const;
  const std::string& GetTitle() const;
  bool HasSelectionText() const;

 private:
  // Defined in textprinter_internal.h for the printer's own files.
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
