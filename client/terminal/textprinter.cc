// The text printer's layout and pagination, free of the window system.
#include "client/terminal/textprinter.h"

#include <stdio.h>

#include <algorithm>

#include "client/terminal/textprinter_internal.h"
#include "qsh32/term/termcodepage.h"

namespace {

const int kTabCells = 8;
const char kPageNumberFormat[] = "Page %d of %d";

bool IsBlank(char32_t c) { return c == U' ' || c == U'\t'; }

// Walks the rows of [begin, end) by the wrapping rules.  `row` (when not
// null) receives the characters of each row; `emit` is called at the end
// of every row.  A row is opened only when something is put on it, so a
// break at a blank or a final line end opens no empty row.
template <typename Emit>
void WalkRows(const std::u32string& text, size_t begin, size_t end, int columns,
              std::u32string* row, Emit emit) {
  columns = std::max(columns, 1);
  size_t i = begin;
  while (i < end) {
    // One logical line: up to LF (a CR right before it belongs to it).
    size_t line_end = i;
    while (line_end < end && text[line_end] != U'\n') ++line_end;
    int col = 0;
    bool open = true;  // the line's first row is open even when empty
    if (row) row->clear();
    size_t j = i;
    while (j < line_end) {
      char32_t c = text[j];
      if (c == U'\r') {
        ++j;
        continue;
      }
      if (IsBlank(c)) {
        // A run of blanks, tabs expanded from the column they start at.
        int c0 = col;
        size_t k = j;
        int width = 0;
        for (; k < line_end && (IsBlank(text[k]) || text[k] == U'\r'); ++k) {
          if (text[k] == U'\r') continue;
          int w = text[k] == U'\t' ? kTabCells - (c0 + width) % kTabCells : 1;
          width += w;
        }
        if (col + width > columns) {
          // The blanks at a break are dropped; the next row opens with the
          // next word.
          if (open) emit();
          open = false;
          col = 0;
        } else {
          if (!open) {
            if (row) row->clear();
            open = true;
          }
          if (row) row->append(static_cast<size_t>(width), U' ');
          col += width;
        }
        j = k;
        continue;
      }
      size_t k = j;
      int len = 0;
      while (k < line_end && !IsBlank(text[k]) && text[k] != U'\r') ++k, ++len;
      if (col > 0 && col + len > columns) {
        emit();
        open = false;
        col = 0;
      }
      size_t start = j;
      while (start < k) {
        int take = std::min<int>(static_cast<int>(k - start), columns - col);
        if (!open) {
          if (row) row->clear();
          open = true;
        }
        if (row) row->append(text, start, static_cast<size_t>(take));
        col += take;
        start += static_cast<size_t>(take);
        if (start < k) {  // a word longer than a whole row
          emit();
          open = false;
          col = 0;
        }
      }
      j = k;
    }
    if (open) emit();
    i = line_end < end ? line_end + 1 : line_end;
  }
}

}  // namespace

std::vector<std::u32string> WrapTextRows(const std::u32string& text, size_t begin, size_t end,
                                         int columns) {
  std::vector<std::u32string> rows;
  std::u32string row;
  WalkRows(text, begin, std::min(end, text.size()), columns, &row, [&] { rows.push_back(row); });
  return rows;
}

int CountTextRows(const std::u32string& text, size_t begin, size_t end, int columns) {
  int rows = 0;
  WalkRows(text, begin, std::min(end, text.size()), columns, nullptr, [&] { ++rows; });
  return rows;
}

std::u32string DecodePrintText(const std::string& bytes, int charset) {
  const term::CodePage* page = term::CodePageForCharset(charset);
  if (!page || page->utf8) return term::DecodeUtf8(bytes.data(), bytes.size());
  std::string utf8;
  utf8.reserve(bytes.size());
  for (unsigned char b : bytes) {
    if (b < 0x80)
      utf8 += static_cast<char>(b);
    else if (page->dec_len[b])
      utf8.append(page->dec[b], page->dec_len[b]);
    else
      term::AppendUtf8(0xfffd, &utf8);
  }
  return term::DecodeUtf8(utf8.data(), utf8.size());
}

CTextPrinter::CTextPrinter() : impl_(new Impl) {}
CTextPrinter::~CTextPrinter() = default;

void CTextPrinter::SetFont(const std::string& face, int size, int charset) {
  impl_->face = face;
  impl_->size = size > 0 ? size : 10;
  impl_->charset = charset;
}

void CTextPrinter::SetMargins(int left, int top, int right, int bottom) {
  impl_->margin_left = left;
  impl_->margin_top = top;
  impl_->margin_right = right;
  impl_->margin_bottom = bottom;
}

void CTextPrinter::SetHeaderOptions(bool title, bool date, bool page_number) {
  impl_->title_on = title;
  impl_->date_on = date;
  impl_->page_number_on = page_number;
}

void CTextPrinter::SetText(const char* bytes, size_t len) {
  if (impl_->dialog_open) return;  // the running job keeps its text
  impl_->text.assign(bytes ? bytes : "", bytes ? len : 0);
  impl_->text_utf8 = false;
  impl_->selection.clear();
  impl_->has_selection = false;
  impl_->pages.clear();
  impl_->page_count = 0;
  impl_->printed = false;
}

void CTextPrinter::SetUtf8Text(const char* text, size_t len) {
  if (impl_->dialog_open) return;
  SetText(text, len);
  impl_->text_utf8 = true;
}

void CTextPrinter::SetSelectionText(const char* bytes, size_t len) {
  if (impl_->dialog_open) return;
  impl_->selection.assign(bytes ? bytes : "", bytes ? len : 0);
  impl_->has_selection = bytes && len > 0;
}

void CTextPrinter::SetTitle(const std::string& title) { impl_->title = title; }

void CTextPrinter::Layout(const TextPrintDevice& d, bool selection) {
  Impl& s = *impl_;
  const int w = d.width_px, h = d.height_px;
  s.page_rect = TextPrintRect{0, 0, w, h};
  const double sx = d.width_mm > 0 ? w / d.width_mm : 0;
  const double sy = d.height_mm > 0 ? h / d.height_mm : 0;
  TextPrintRect r;
  r.left = static_cast<int>(s.margin_left * sx);
  r.top = static_cast<int>(s.margin_top * sy);
  const int width = w - static_cast<int>(s.margin_left * sx + s.margin_right * sx);
  const int height = h - static_cast<int>(s.margin_bottom * sy + s.margin_top * sy);
  r.right = r.left + width;
  r.bottom = r.top + height;
  if (s.title_on || s.date_on) r.top += d.header_line_height;
  if (s.page_number_on) r.bottom -= d.header_line_height;
  s.drawing_rect = r;

  // Margins that leave less than one character or one line still place
  // every character: one per row, one row per page.
  const int cell = std::max(d.cell_width, 1);
  const int line = std::max(d.line_height, 1);
  s.columns = std::max(r.Width() / cell, 1);
  s.lines_per_page = std::max(r.Height() / line, 1);

  // Break every word wider than the drawing rectangle: pieces end at the
  // next blank or line end; a piece keeps at least one character.
  const std::u32string src = selection ? term::DecodeUtf8(s.selection.data(), s.selection.size())
                             : s.text_utf8 ? term::DecodeUtf8(s.text.data(), s.text.size())
                                           : DecodePrintText(s.text, s.charset);
  std::u32string& out = s.laid_out;
  out.clear();
  out.reserve(src.size());
  size_t i = 0;
  while (i < src.size()) {
    char32_t c = src[i];
    if (IsBlank(c) || c == U'\n' || c == U'\r') {
      out += c;
      ++i;
      continue;
    }
    size_t k = i;
    while (k < src.size() && !IsBlank(src[k]) && src[k] != U'\n' && src[k] != U'\r') ++k;
    while (k - i > static_cast<size_t>(s.columns)) {
      out.append(src, i, static_cast<size_t>(s.columns));
      out += U'\n';
      i += static_cast<size_t>(s.columns);
    }
    out.append(src, i, k - i);
    i = k;
  }
  s.pages.clear();
  s.page_count = 0;
}

void CTextPrinter::Paginate() {
  Impl& s = *impl_;
  const std::u32string& t = s.laid_out;
  s.pages.clear();
  size_t pos = 0;
  while (pos < t.size()) {
    // The longest run of characters from pos that fits on one page, by
    // bisection: one wrap measurement per step.  One character always
    // fits (it makes one row), so every page takes at least one.
    size_t lo = 1, hi = t.size() - pos;
    while (lo < hi) {
      size_t n = lo + (hi - lo + 1) / 2;
      if (CountTextRows(t, pos, pos + n, s.columns) <= s.lines_per_page)
        lo = n;
      else
        hi = n - 1;
    }
    // A word is not split between pages: a cut inside a word moves back
    // to its start (the word did not fit on the page's last row, so it
    // opens the next page), unless the word began the page.  A line end
    // right after the page is part of it already, since a final line end
    // opens no row.
    auto in_word = [&](size_t at) {
      char32_t c = t[at];
      return !IsBlank(c) && c != U'\n' && c != U'\r';
    };
    if (pos + lo < t.size() && in_word(pos + lo) && in_word(pos + lo - 1)) {
      size_t start = pos + lo - 1;
      while (start > pos && in_word(start - 1)) --start;
      if (start > pos) lo = start - pos;
    }
    s.pages.push_back(t.substr(pos, lo));
    pos += lo;
  }
  // An empty text is one empty page with its header: a print job of no
  // pages is an error to the print system.
  if (s.pages.empty()) s.pages.emplace_back();
  s.page_count = static_cast<int>(s.pages.size());
}

const TextPrintRect& CTextPrinter::GetPageRect() const { return impl_->page_rect; }
const TextPrintRect& CTextPrinter::GetDrawingRect() const { return impl_->drawing_rect; }
int CTextPrinter::GetLinesPerPage() const { return impl_->lines_per_page; }
int CTextPrinter::GetPageCount() const { return impl_->page_count; }

const std::u32string& CTextPrinter::GetPageText(int index) const {
  static const std::u32string empty;
  return index >= 0 && index < static_cast<int>(impl_->pages.size()) ? impl_->pages[index] : empty;
}

std::vector<std::u32string> CTextPrinter::GetPageRows(int index) const {
  const std::u32string& page = GetPageText(index);
  return WrapTextRows(page, 0, page.size(), impl_->columns);
}

const std::u32string& CTextPrinter::GetLaidOutText() const { return impl_->laid_out; }

std::string CTextPrinter::FormatPageNumber(int index) const {
  char buf[64];
  snprintf(buf, sizeof buf, kPageNumberFormat, index + 1, impl_->page_count);
  return buf;
}

const std::string& CTextPrinter::GetFontFace() const { return impl_->face; }
int CTextPrinter::GetFontSize() const { return impl_->size; }
bool CTextPrinter::PrintsTitle() const { return impl_->title_on; }
bool CTextPrinter::PrintsDate() const { return impl_->date_on; }
bool CTextPrinter::PrintsPageNumber() const { return impl_->page_number_on; }
const std::string& CTextPrinter::GetTitle() const { return impl_->title; }
bool CTextPrinter::HasSelectionText() const { return impl_->has_selection; }
bool CTextPrinter::IsDialogOpen() const { return impl_->dialog_open; }
