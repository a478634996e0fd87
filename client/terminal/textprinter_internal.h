// The text printer's state, shared by its own files (textprinter.cc,
// textprinter_wx.cc, textprinter_preview_wx.cc).  No window-system types
// beyond forward declarations.
#pragma once

#include <string>
#include <vector>

#include "client/terminal/textprinter.h"

class wxFrame;
class wxWindow;

struct CTextPrinter::Impl {
  // Settings.
  std::string face = "Courier New";
  int size = 10;
  int charset = 0;
  int margin_left = 10, margin_top = 10, margin_right = 10, margin_bottom = 10;
  bool title_on = true, date_on = true, page_number_on = true;
  std::string title;

  // The bytes to print, and the selection offered instead.
  std::string text;
  bool text_utf8 = false;  // the terminal's text, not the host's bytes
  std::string selection;
  bool has_selection = false;

  // The last layout and pagination.
  std::u32string laid_out;
  TextPrintRect page_rect;
  TextPrintRect drawing_rect;
  int columns = 1;
  int lines_per_page = 1;
  std::vector<std::u32string> pages;
  int page_count = 0;

  // A print dialog has printed the current text (Print then has no more
  // to do).
  bool printed = false;
  // A print dialog runs; the window to close when it has ended.
  bool dialog_open = false;
  wxWindow* close_after_dialog = nullptr;
  bool close_forced = false;

  // The preview (textprinter_preview_wx.cc): its frame while open, and the
  // terminal frame hidden meanwhile.
  wxFrame* preview_frame = nullptr;
  wxWindow* preview_owner = nullptr;
};
