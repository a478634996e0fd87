// What the engine does beside the screen with host output: printer paths,
// answers, modes, code pages and the output map, size changes, and calls
// back into the engine from its own callbacks.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qsh32/term/term.h"
#include "qsh32/term/termcodepage.h"
#include "tests/qsh32/term/term_model.h"

namespace {

using termtest::Model;

#define ESC "\x1b"

// The cells of a row as term_read_character gives them (UTF-8; empty
// cells as zero bytes, the right halves of double-width characters left
// out).
std::string EngineCells(const Model& m, int row) {
  std::string s;
  for (int c = 0; c < m.cols; ++c) {
    int ch;
    unsigned a;
    term_read_character(m.term, c, m.top + row, &ch, &a);
    if (ch > 0) term::AppendUtf8(static_cast<uint32_t>(ch), &s);
    else if (ch == 0) s += '\0';
  }
  return s.substr(0, s.find_last_not_of('\0') + 1);
}

// ---- printer

TEST(PrinterTest, ControllerModePassesBytesUntouchedUntilCsi4i) {
  const std::string data("data\x1b[2J\x1b[4x\x1b[4\x1b[4j\r\n\f\x9b\x00zz", 26);
  const std::string input =
      std::string("before" ESC "[5i") + data + ESC "[4i" "after";
  for (bool split : {false, true}) {
    Model m(20, 3);
    m.Create();
    if (split) {
      for (char c : input) m.Feed(std::string(1, c));
    } else {
      m.Feed(input);
    }
    EXPECT_EQ(m.printer, data) << split;
    EXPECT_EQ(m.printer_ends, 1);
    EXPECT_EQ(m.Row(0), "beforeafter");
    ASSERT_FALSE(m.configs.empty());
    EXPECT_EQ(m.configs[0], std::make_pair(std::string("PrinterOn"), std::string("True")));
  }
}

TEST(PrinterTest, EightBitCsiEndsControllerModeWhenEightBitControlsAreOn) {
  Model m(20, 3);
  m.Create();
  term_receive_config_change(m.term, "EightBitControls", "true");
  m.Feed(ESC "[5iab\x9b" "4icd");
  EXPECT_EQ(m.printer, "ab");
  EXPECT_EQ(m.printer_ends, 1);
  EXPECT_EQ(m.Row(0), "cd");
}

TEST(PrinterTest, AutoPrintSendsEachLineAndPageBreaks) {
  Model m(20, 4);
  m.Create();
  m.Feed(ESC "[?5i" "one\r\n" ESC "[31mtwo\r\f" ESC "[?4i");
  EXPECT_EQ(m.printer, "one\r\ntwo\r\n");
  EXPECT_EQ(m.page_breaks, 1);
  EXPECT_EQ(m.printer_ends, 1);
  EXPECT_EQ(m.Row(0), "one");  // auto print also shows the text
}

TEST(PrinterTest, PrintScreenAndPrintLineGoAsBlocks) {
  Model m(10, 4);
  m.Create();
  m.Feed("a1\r\nb2\r\nc3\r\nd4" ESC "[2;3H" ESC "[?1i" ESC "[i");
  ASSERT_EQ(m.blocks.size(), 2u);
  EXPECT_EQ(m.blocks[0], "b2\r\n");
  EXPECT_EQ(m.blocks[1], "a1\r\nb2\r\nc3\r\nd4\r\n");
  m.Feed(ESC "[2;3r" ESC "[i");  // the scrolling region only
  EXPECT_EQ(m.blocks[2], "b2\r\nc3\r\n");
  m.Feed(ESC "[?19h" ESC "[?18h" ESC "[0i");  // full screen, then a form feed
  EXPECT_EQ(m.blocks[3], "a1\r\nb2\r\nc3\r\nd4\r\n\f");
}

// ---- answers and modes

// Every query the host may send gets one answer, as the terminal type
// says: whole, a byte at a time, and with host output arriving from inside
// the answer's callback (as a window that reads its connection there).
struct AnswerCase {
  const char* type;
  const char* query;
  const char* answer;
};

const AnswerCase kAnswers[] = {
    {"vt100", ESC "[c", ESC "[?1;2c"},
    {"VT100", ESC "[0c", ESC "[?1;2c"},
    {"vt102", ESC "[c", ESC "[?6c"},
    {"vt220", ESC "[c", ESC "[?62;1;2;6;7;8;9c"},
    {"vt320", ESC "Z", ESC "[?63;1;2;6;7;8;9c"},
    {"xterm", ESC "[c", ESC "[?1;2c"},
    {"linux", ESC "[c", ESC "[?6c"},
    {"vt220", ESC "[>c", ESC "[>1;10;0c"},
    {"vt100", ESC "[>0c", ESC "[>0;10;0c"},
    {"vt100", ESC "Z", ESC "[?1;2c"},
    {"vt100", ESC "[5n", ESC "[0n"},
    {"vt100", ESC "[6n", ESC "[1;2R"},
};

TEST(AnswerTest, EveryQueryIsAnsweredOnceAsTheTerminalTypeSays) {
  enum Way { kWhole, kByteByByte, kOutputInsideTheAnswer };
  for (const AnswerCase& c : kAnswers) {
    for (Way way : {kWhole, kByteByByte, kOutputInsideTheAnswer}) {
      SCOPED_TRACE(std::string(c.type) + " " + (c.query + 1) + " way " + std::to_string(way));
      Model m(10, 3);
      m.Create();
      term_receive_config_change(m.term, "TerminalType", c.type);
      std::string input = std::string("x") + c.query + "y";
      if (way == kByteByByte) {
        for (char ch : input) m.Feed(std::string(1, ch));
      } else {
        if (way == kOutputInsideTheAnswer) m.on_input = [&] { m.Feed("z"); };
        m.Feed(input);
      }
      EXPECT_EQ(m.to_host, c.answer);
      EXPECT_EQ(m.Row(0), way == kOutputInsideTheAnswer ? "xyz" : "xy");
    }
  }
}

TEST(AnswerTest, CursorPositionReportComesFromTheParser) {
  Model m(10, 3);
  m.Create();
  m.Feed(ESC "[2;4H" ESC "[6n");
  EXPECT_EQ(m.to_host, ESC "[2;4R");
}

TEST(ModeTest, KeyAutoRepeatAndCursorBlinkReachTheView) {
  Model m(10, 3);
  m.Create();
  m.Feed(ESC "[?8l" ESC "[?8h" ESC "[?12l");
  std::vector<std::pair<std::string, std::string>> want = {
      {"AutoRepeat", "False"}, {"AutoRepeat", "True"}, {"CursorBlinks", "false"}};
  EXPECT_EQ(m.configs, want);
}

TEST(ModeTest, EightBitControlsAreSequencesOnlyWhenSwitchedOn) {
  Model m(10, 3);
  m.Create();
  // 8-bit controls are single bytes: a single-byte page (a character set
  // without a page of its own reads Windows-1252).
  ASSERT_EQ(term_receive_config_change(m.term, "CharSet", "1"), 1);
  m.Feed("ab\x9b" "1;1Hc");
  EXPECT_EQ(EngineCells(m, 0), "ab\xe2\x80\xba" "1;1Hc");  // Windows-1252 shows it
  term_receive_config_change(m.term, "EightBitControls", "true");
  m.Feed("\x9b" "2;1Hd\x9d" "2;t\x9c" "e");
  EXPECT_EQ(m.Row(1), "de");
  EXPECT_EQ(m.configs.back(), std::make_pair(std::string("WindowTitle"), std::string("t")));
}

// ---- code pages and maps

TEST(CodePageTest, CellsHoldTheCharactersOfASingleBytePage) {
  Model m(10, 3);
  m.Create();
  ASSERT_EQ(term_receive_config_change(m.term, "CharSet", "1"), 1);  // Windows-1252
  m.Feed("\x80\xe9\x81x");  // Euro sign, e acute, a byte without character
  EXPECT_EQ(EngineCells(m, 0), "\xe2\x82\xac\xc3\xa9x");
  term_receive_config_change(m.term, "CharSet", "255");  // OEM
  m.Feed("\r\n\xc4\xb3\x82");  // box lines are line drawing; e acute
  EXPECT_EQ(EngineCells(m, 1), "qx\xc3\xa9");
}

TEST(CodePageTest, Utf8MapGivesUnicodeCellsAndLineDrawing) {
  const char map[] = "# Tarnwick Output Map 1\ncharset = utf-8\n";
  SshTermOutMap om;
  SshTermOutMapExtra ox;
  ASSERT_EQ(term_parse_out_map(reinterpret_cast<const unsigned char*>(map), sizeof map - 1, &om,
                               &ox),
            0);
  Model m(10, 3);
  m.Create(nullptr, om);
  term_receive_config_change(m.term, "CharSet", "162");  // the map's line has precedence
  m.Feed("\xe2\x82\xac\xc3\xa9\xe2\x94\x80\xe4\xb8\x80!");
  EXPECT_EQ(EngineCells(m, 0), "\xe2\x82\xac\xc3\xa9q\xe4\xb8\x80!");
  unsigned a;
  int ch;
  term_read_character(m.term, 2, m.top, &ch, &a);
  EXPECT_EQ(TERM_ATTR_CHARSET(a), 1u);
  term_read_character(m.term, 3, m.top, &ch, &a);
  EXPECT_EQ(ch, 0x4e00);  // a double-width character
  term_read_character(m.term, 4, m.top, &ch, &a);
  EXPECT_EQ(ch, -1);  // its right half
  term_read_character(m.term, 5, m.top, &ch, &a);
  EXPECT_EQ(ch, '!');
  term_destroy_out_map(om, ox);
}

TEST(CodePageTest, OutputMapTranslatesHostBytesAndLineDrawing) {
  const char map[] =
      "# Tarnwick Output Map 1\r\n# test\r\n0x41 = 0x42\r\n65+1 = 2\r\nline 0x71 = 0x2d\r\n";
  SshTermOutMap om;
  SshTermOutMapExtra ox;
  ASSERT_NE(term_parse_out_map(reinterpret_cast<const unsigned char*>(map), sizeof map - 1, &om,
                               &ox),
            0);  // "65+1" is not a byte
  const char good[] = "# Tarnwick Output Map 1\r\n0x41 = 0x42\r\nline 0x71 = 0x2d\r\n";
  ASSERT_EQ(term_parse_out_map(reinterpret_cast<const unsigned char*>(good), sizeof good - 1,
                               &om, &ox),
            0);
  Model m(10, 3);
  m.Create();
  term_update_outputmap(m.term, om, ox);
  term_destroy_out_map(om, ox);  // the engine keeps its own copy
  m.Feed("AC" ESC "[1;31mA" ESC "(0q" ESC "(B");
  EXPECT_EQ(EngineCells(m, 0), "BCB-");
  term_update_outputmap(m.term, nullptr, nullptr);
  m.Feed("A");
  EXPECT_EQ(EngineCells(m, 0), "BCB-A");
}

// ---- size

TEST(ResizeTest, ShrinkPushesTopLinesWhenTheCursorIsLow) {
  Model m(10, 4);
  m.Create();
  int total = term_get_scrollback_lines(m.term);
  m.Feed("1\r\n2\r\n3\r\n4");
  term_receive_resize(m.term, 10, 2);
  EXPECT_EQ(m.Rows(), (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(term_get_scrollback_lines(m.term), total);
  EXPECT_EQ(m.lines_in_use, 4);
  EXPECT_EQ(m.cursor_row, 1);
  term_receive_resize(m.term, 10, 4);  // growing takes them back
  EXPECT_EQ(m.Rows(), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(m.cursor_row, 3);
}

TEST(ResizeTest, ShrinkDropsBlankLinesUnderTheCursorFirst) {
  Model m(10, 4);
  m.Create();
  m.Feed("hello\r\nworld");
  term_receive_resize(m.term, 8, 2);
  EXPECT_EQ(m.Rows(), (std::vector<std::string>{"hello", "world"}));
  EXPECT_EQ(m.lines_in_use, 2);
  term_receive_resize(m.term, 8, 5);  // nothing to take back: rows come below
  EXPECT_EQ(m.Rows(), (std::vector<std::string>{"hello", "world", "", "", ""}));
  EXPECT_EQ(m.cursor_row, 1);
  EXPECT_EQ(m.cursor_col, 5);
}

TEST(ResizeTest, SizeIsReportedToTheViewThenToTheHost) {
  Model m(10, 4);
  m.Create();
  m.Feed("x");
  m.order.clear();
  m.notify_flags.clear();
  term_receive_resize(m.term, 0, 501);
  std::vector<std::pair<int, int>> want = {{1, 500}};
  EXPECT_EQ(m.resizes, want);
  EXPECT_EQ(m.proto_resizes, want);
  auto v = std::find(m.order.begin(), m.order.end(), "visible");
  auto r = std::find(m.order.begin(), m.order.end(), "resize");
  auto p = std::find(m.order.begin(), m.order.end(), "proto-resize");
  EXPECT_LT(v, r);  // the view learns the new top line first, without drawing
  ASSERT_FALSE(m.notify_flags.empty());
  EXPECT_EQ(m.notify_flags[0] & 1, 1);
  EXPECT_LT(r, p);
  EXPECT_GE(term_get_scrollback_lines(m.term), 500);
  // Unchanged sizes are reported too (the host learns the size of a new
  // session this way).
  term_receive_resize(m.term, 1, 500);
  EXPECT_EQ(m.proto_resizes.size(), 2u);
}

TEST(ResizeTest, MarginsGoBackToTheWholeScreenAndTheCursorStays) {
  Model m(10, 6);
  m.Create();
  m.Feed(ESC "[4;6r" ESC "[5;3Hx");
  term_receive_resize(m.term, 10, 3);  // the top margin is below the new last row
  EXPECT_EQ(m.cursor_row, 2);
  EXPECT_EQ(m.cursor_col, 3);
  m.Feed("\n\n\n" ESC "[5S" ESC "M" ESC "[2Ly");
  EXPECT_EQ(m.Rows(), (std::vector<std::string>{"", "   y", ""}));
  for (int r = 0; r < 3; ++r) EXPECT_EQ(m.Row(r), m.EngineRow(r));

  Model n(10, 6);
  n.Create();
  n.Feed("a\r\nb\r\nc" ESC "[1;2r" ESC "[6;1H");
  term_receive_resize(n.term, 12, 6);
  n.Feed("d\n");  // the whole screen scrolls again
  EXPECT_EQ(n.Rows(), (std::vector<std::string>{"b", "c", "", "", "d", ""}));
  EXPECT_EQ(n.lines_in_use, 7);
}

TEST(ResizeTest, ACursorSavedBelowTheNewLastRowIsRestoredOntoTheScreen) {
  // Saved on row 9 of 10; the screen then shrinks to 4 rows.  Whatever
  // restores the cursor, what follows lands on the last row and a
  // double-width line is set there, not beyond the screen.
  struct Case {
    const char* save;
    const char* restore;
  } cases[] = {
      {ESC "7", ESC "8"},
      {ESC "[?1048h", ESC "[?1048l"},
      {ESC "[?1049h", ESC "[?1049l"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.restore + 1);
    Model m(12, 10);
    m.Create();
    m.Feed(ESC "[9;6H");
    m.Feed(c.save);
    m.Feed(ESC "[H");
    term_receive_resize(m.term, 12, 4);
    m.Feed(c.restore);
    m.Feed("X");
    EXPECT_EQ(m.cursor_row, 3);
    EXPECT_EQ(m.Row(3), "     X");
    EXPECT_EQ(m.EngineRow(3), "     X");
    m.Feed(ESC "#6");
    EXPECT_EQ(m.cursor_row, 3);
    m.Feed("\r\nnext");
    EXPECT_EQ(m.Row(3), "next");
  }
}

TEST(ResizeTest, ColumnModeResizesUnlessTheSizeIsFixed) {
  Model m(80, 5);
  m.Create();
  m.Feed("text" ESC "[?3h");
  ASSERT_EQ(m.resizes.size(), 1u);
  EXPECT_EQ(m.resizes[0], std::make_pair(132, 5));
  EXPECT_EQ(m.Row(0), "");  // column mode clears the screen
  m.Feed(ESC "[?3l");
  EXPECT_EQ(m.resizes.back(), std::make_pair(80, 5));
  term_receive_config_change(m.term, "TerminalFixedSize", "true");
  m.Feed("more" ESC "[?3h");
  EXPECT_EQ(m.resizes.size(), 2u);
  EXPECT_EQ(m.Row(0), "");
}

// ---- calls back into the engine

TEST(ReentryTest, OutputFedFromThePrinterEndCallbackFollowsInOrder) {
  Model m(20, 3);
  m.Create();
  m.on_printer = [&](int, int code) {
    if (code == 1) {
      const char more[] = "-nested-";
      term_emulate_output(m.term, reinterpret_cast<const unsigned char*>(more), 8);
      EXPECT_EQ(m.EngineRow(0), "A");  // not yet: queued behind this call
    }
  };
  m.Feed("A" ESC "[5ip" ESC "[4iB");
  EXPECT_EQ(m.Row(0), "AB-nested-");
  EXPECT_EQ(m.printer, "p");
}

TEST(ReentryTest, DestroyInsideACallbackTakesEffectAfterIt) {
  auto* m = new Model(20, 3);
  m->Create();
  m->on_config = [&](const char* name, const char*) {
    if (!strcmp(name, "PrinterOn")) {
      term_destroy(m->term);
      m->term = nullptr;
    }
    return 1;
  };
  m->Feed(ESC "[5iabc" ESC "[4i" "more text\x07");
  EXPECT_EQ(m->printer, "");
  EXPECT_EQ(m->printer_ends, 0);
  EXPECT_EQ(m->bells, 0);
  delete m;
}

TEST(ReentryTest, ResizeAskedFromTheResizeCallbackRunsAfterIt) {
  Model m(10, 4);
  // The view's resize handler fits the window and the window asks again.
  struct Hook {
    static void Resize(void* ctx, int c, int r, int f) {
      Model* mm = static_cast<Model*>(ctx);
      Model::Resize(ctx, c, r, f);
      if (c == 20) term_receive_resize(mm->term, 30, 6);
    }
  };
  SshTerm t = term_create(10, 4, nullptr, nullptr, nullptr, Model::DrawText, Model::ClearArea,
                          Model::Cursor, Model::Move, Hook::Resize, Model::Bell, Model::Visible,
                          Model::Config, Model::KeyToChars, Model::ActionCb, Model::PrinterChar,
                          &m, Model::Input, Model::ProtoResize, &m);
  m.term = t;
  term_receive_resize(t, 20, 5);
  std::vector<std::pair<int, int>> want = {{20, 5}, {30, 6}};
  EXPECT_EQ(m.resizes, want);
}

}  // namespace
