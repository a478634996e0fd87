// The text printer's layout and pagination, measured on a device of fixed
// cells: the drawing rectangle, the wrapping rules, the breaking of long
// words, margins too small for a character, and pagination by bisection
// against a row-by-row cut of the same text.
#include "client/terminal/textprinter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::u32string U(const char* utf8) { return DecodePrintText(utf8, 0); }

// 4800 x 6600 pixels on 203 x 279 mm, cells of 40 x 80, header lines 50.
TextPrintDevice Printer() {
  TextPrintDevice d;
  d.width_px = 4800;
  d.height_px = 6600;
  d.width_mm = 203;
  d.height_mm = 279;
  d.cell_width = 40;
  d.line_height = 80;
  d.header_line_height = 50;
  return d;
}

// A small device: 1 pixel per millimetre, cells of 1 x 1, no margins.
TextPrintDevice Cells(int columns, int rows) {
  TextPrintDevice d;
  d.width_px = columns;
  d.height_px = rows;
  d.width_mm = columns;
  d.height_mm = rows;
  d.cell_width = 1;
  d.line_height = 1;
  return d;
}

void Prepare(CTextPrinter* p, const std::string& text, int margins = 0) {
  p->SetMargins(margins, margins, margins, margins);
  p->SetHeaderOptions(false, false, false);
  p->SetText(text.data(), text.size());
}

TEST(TextPrinterLayoutTest, DrawingRectangleFollowsMarginsAndHeaderLines) {
  struct Case {
    bool title, date, page;
    TextPrintRect rect;
  } cases[] = {
      // 10 mm: 10 x 4800 / 203 = 236.4 and 10 x 6600 / 279 = 236.6, truncated.
      {false, false, false, {236, 236, 4564, 6363}}, {true, false, false, {236, 286, 4564, 6363}},
      {false, true, false, {236, 286, 4564, 6363}},  {true, true, false, {236, 286, 4564, 6363}},
      {false, false, true, {236, 236, 4564, 6313}},  {true, true, true, {236, 286, 4564, 6313}},
  };
  for (const Case& c : cases) {
    CTextPrinter p;
    p.SetMargins(10, 10, 10, 10);
    p.SetHeaderOptions(c.title, c.date, c.page);
    p.SetText("x", 1);
    p.Layout(Printer());
    SCOPED_TRACE(testing::Message() << c.title << c.date << c.page);
    EXPECT_EQ(c.rect, p.GetDrawingRect());
    EXPECT_EQ((TextPrintRect{0, 0, 4800, 6600}), p.GetPageRect());
  }
}

TEST(TextPrinterLayoutTest, MarginsAreTakenLeftTopRightBottom) {
  CTextPrinter p;
  p.SetMargins(5, 20, 40, 80);
  p.SetHeaderOptions(false, false, false);
  p.SetText("x", 1);
  p.Layout(Cells(200, 300));
  EXPECT_EQ((TextPrintRect{5, 20, 160, 220}), p.GetDrawingRect());
}

TEST(TextPrinterWrapTest, RowsFollowTheFixedPitchRules) {
  struct Case {
    const char* text;
    int columns;
    std::vector<const char*> rows;
  } cases[] = {
      {"", 10, {}},
      {"abc", 10, {"abc"}},
      {"abc\n", 10, {"abc"}},
      {"abc\r\n", 10, {"abc"}},
      {"abc\r\ndef\r\n", 10, {"abc", "def"}},
      {"a\n\nb", 10, {"a", "", "b"}},
      {"\n", 10, {""}},
      {"a\rb", 10, {"ab"}},                        // a lone CR is dropped
      {"a\tb", 20, {"a       b"}},                 // tab to column 8
      {"abcdefgh\tb", 20, {"abcdefgh        b"}},  // from 8 to 16
      {"ab\tcd\te", 20, {"ab      cd      e"}},
      {"one two three", 7, {"one two", "three"}},  // blank at the break dropped
      {"one  two", 5, {"one  ", "two"}},
      {"aa bb", 3, {"aa ", "bb"}},                // blanks that fit stay
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},  // a word wider than a row
      {"ab abcdefghij", 4, {"ab ", "abcd", "efgh", "ij"}},
      {"a&b", 10, {"a&b"}},
      {"xyz", 1, {"x", "y", "z"}},
      {"xyz", 0, {"x", "y", "z"}},  // at least one column
  };
  for (const Case& c : cases) {
    std::u32string t = U(c.text);
    std::vector<std::u32string> want;
    for (const char* r : c.rows) want.push_back(U(r));
    SCOPED_TRACE(c.text);
    EXPECT_EQ(want, WrapTextRows(t, 0, t.size(), c.columns));
    EXPECT_EQ(static_cast<int>(want.size()), CountTextRows(t, 0, t.size(), c.columns));
  }
}

TEST(TextPrinterDecodeTest, BytesAreReadInTheCodePageOfTheCharacterSet) {
  struct Case {
    std::string bytes;
    int charset;
    std::u32string want;
  } cases[] = {
      {"caf\xc3\xa9", 0, U"caf\u00e9"},              // the terminal's code set (UTF-8 here)
      {"caf\xe9", 1, U"caf\u00e9"},                  // Western (Windows-1252)
      {"\x82\xb3\xc4", 255, U"\u00e9\u2502\u2500"},  // OEM/DOS: code page 437
      {"\xc0", 204, U"\u0410"},                      // Cyrillic
      {"a&b", 0, U"a&b"},                            // "&" is itself, not doubled
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, DecodePrintText(c.bytes, c.charset)) << c.charset;
}

TEST(TextPrinterLayoutTest, HostBytesFollowTheCharacterSetAndTheTerminalsTextIsUtf8) {
  struct Case {
    bool utf8;
    std::string bytes;
    int charset;
    std::u32string want;
  } cases[] = {
      {false, "\x82", 255, U"\u00e9"},     // a host block in OEM/DOS
      {false, "\xe9", 1, U"\u00e9"},       // a host block in Western
      {true, "\xc3\xa9", 255, U"\u00e9"},  // the scrollback, whatever the set
      {true, "\xc3\xa9", 1, U"\u00e9"},
  };
  for (const Case& c : cases) {
    CTextPrinter p;
    p.SetFont("Courier New", 10, c.charset);
    Prepare(&p, "");
    if (c.utf8)
      p.SetUtf8Text(c.bytes.data(), c.bytes.size());
    else
      p.SetText(c.bytes.data(), c.bytes.size());
    p.Layout(Cells(20, 10));
    EXPECT_EQ(c.want, p.GetLaidOutText()) << c.utf8 << " " << c.charset;
  }
}

TEST(TextPrinterLayoutTest, AWordWiderThanTheRectangleIsBrokenAndTheBreakStays) {
  CTextPrinter p;
  Prepare(&p, "ab abcdefghij k\r\nxy");
  p.Layout(Cells(4, 10));
  EXPECT_EQ(U"ab abcd\nefgh\nij k\r\nxy", p.GetLaidOutText());
  p.Paginate();
  ASSERT_EQ(1, p.GetPageCount());
  std::vector<std::u32string> rows = p.GetPageRows(0);
  EXPECT_EQ((std::vector<std::u32string>{U"ab ", U"abcd", U"efgh", U"ij k", U"xy"}), rows);
}

TEST(TextPrinterLayoutTest, TheSelectionIsLaidOutInsteadOfTheTextWhenAsked) {
  CTextPrinter p;
  Prepare(&p, "all of it");
  EXPECT_FALSE(p.HasSelectionText());
  p.SetSelectionText("part", 4);
  EXPECT_TRUE(p.HasSelectionText());
  p.Layout(Cells(20, 10), true);
  EXPECT_EQ(U"part", p.GetLaidOutText());
  p.Layout(Cells(20, 10));
  EXPECT_EQ(U"all of it", p.GetLaidOutText());
  p.SetText("new", 3);  // a new text forgets the selection
  EXPECT_FALSE(p.HasSelectionText());
}

TEST(TextPrinterPaginateTest, MarginsLeavingLessThanACharacterStillPlaceEveryCharacter) {
  struct Case {
    int margins;
    int width, height;
  } cases[] = {
      {100, 203, 279},  // nothing left: width and height negative
      {0, 0, 0},        // a device without area
      {10, 25, 25},     // 5 x 5 left, cells of 1
  };
  const std::string text = "ab\r\ncd ef\n\ngh";
  for (const Case& c : cases) {
    CTextPrinter p;
    Prepare(&p, text, c.margins);
    TextPrintDevice d = Cells(c.width, c.height);
    d.cell_width = 40;
    d.line_height = 80;
    p.Layout(d);
    p.Paginate();
    SCOPED_TRACE(c.margins);
    EXPECT_EQ(1, p.GetLinesPerPage());
    std::u32string joined;
    for (int i = 0; i < p.GetPageCount(); ++i) {
      EXPECT_FALSE(p.GetPageText(i).empty()) << i;
      EXPECT_EQ(1u, p.GetPageRows(i).size()) << i;
      joined += p.GetPageText(i);
    }
    EXPECT_EQ(p.GetLaidOutText(), joined);
    // One character per row: a, b, c, d, e, f, the empty line, g, h.
    EXPECT_EQ(9, p.GetPageCount());
  }
}

// Texts of words of many lengths, blanks, tabs, LF and CR LF line ends and
// empty lines, from a fixed seed.
std::string MixedText(unsigned seed, size_t words) {
  std::string t;
  for (size_t i = 0; i < words; ++i) {
    seed = seed * 1103515245u + 12345u;
    unsigned r = (seed >> 16) & 0x7fff;
    t.append(1 + r % 13, static_cast<char>('a' + r % 26));
    switch (r % 9) {
      case 0: t += "\r\n"; break;
      case 1: t += "\n"; break;
      case 2: t += "\r\n\r\n"; break;
      case 3: t += "\t"; break;
      case 4: t += "   "; break;
      default: t += " "; break;
    }
  }
  return t;
}

TEST(TextPrinterPaginateTest, BisectionCutsTheSamePagesAsARowByRowCount) {
  struct Case {
    unsigned seed;
    int columns, lines;
  } cases[] = {{1, 20, 5}, {2, 7, 3}, {3, 40, 17}, {4, 13, 1}, {5, 80, 60}, {6, 9, 2}};
  for (const Case& c : cases) {
    CTextPrinter p;
    Prepare(&p, MixedText(c.seed, 400));
    p.Layout(Cells(c.columns, c.lines));
    p.Paginate();
    SCOPED_TRACE(testing::Message() << c.seed << " " << c.columns << "x" << c.lines);
    const std::u32string& all = p.GetLaidOutText();
    std::vector<std::u32string> rows = WrapTextRows(all, 0, all.size(), c.columns);
    const int want_pages = static_cast<int>((rows.size() + c.lines - 1) / c.lines);
    ASSERT_EQ(want_pages, p.GetPageCount());
    std::u32string joined;
    for (int i = 0; i < p.GetPageCount(); ++i) {
      std::vector<std::u32string> want(
          rows.begin() + i * c.lines,
          rows.begin() + std::min<size_t>(rows.size(), (i + 1) * c.lines));
      ASSERT_EQ(want, p.GetPageRows(i)) << "page " << i + 1;
      joined += p.GetPageText(i);
    }
    EXPECT_EQ(all, joined);
  }
}

TEST(TextPrinterPaginateTest, PageNumbersCountTheWholeTextAndAnEmptyTextIsOneEmptyPage) {
  CTextPrinter p;
  Prepare(&p, "1\n2\n3\n4\n5\n6\n7");
  p.Layout(Cells(10, 3));
  p.Paginate();
  ASSERT_EQ(3, p.GetPageCount());
  EXPECT_EQ(U"1\n2\n3\n", p.GetPageText(0));
  EXPECT_EQ(U"7", p.GetPageText(2));
  EXPECT_EQ("Page 2 of 3", p.FormatPageNumber(1));
  EXPECT_TRUE(p.GetPageText(3).empty());
  p.SetText("x", 1);
  EXPECT_EQ(0, p.GetPageCount());
  // An empty text still makes one (empty) page for its header.
  p.SetText(nullptr, 0);
  p.Layout(Cells(10, 3));
  p.Paginate();
  EXPECT_EQ(1, p.GetPageCount());
  EXPECT_TRUE(p.GetPageText(0).empty());
  EXPECT_EQ("Page 1 of 1", p.FormatPageNumber(0));
}

}  // namespace
