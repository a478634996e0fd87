// Selection, text reads of the buffer, and the session and raw logs.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/term/term.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/term/term_model.h"

namespace {

using termtest::Model;

// Reads text back out of the engine and checks it against known screens: by selection, by
// whole-buffer reads, by single cells and through the log files. The selection tests share a
// fixture whose screen holds a plain line, a wrapped one, a blank one and a web address; they set
// a region in buffer lines and read it with a separator. The log tests hand an open descriptor to
// the engine, which owns it from then on, so they check both the file's content and that the
// descriptor was closed.
#define ESC "\x1b"

std::string Selection(SshTerm t, const char* sep) {
  char* text = nullptr;
  size_t len = 0;
  if (!term_read_selection(t, &text, &len, sep)) {
    EXPECT_EQ(text, nullptr);
    return "<none>";
  }
  std::string s(text, len);
  EXPECT_EQ(strlen(text), len);
  ssh_xfree(text);
  return s;
}

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.Create();
    // line 0: "hello world", line 1 wraps into line 2, line 3 blank,
    // line 4 a web address.
    m_.Feed("hello world\r\n0123456789abcdefghij" "KL\r\n\r\nat http://x.org/a,b");
    top_ = m_.top;
  }
  // The tables count rows of the screen, the engine counts lines from the oldest of the
  // scrollback. top_ is taken once in SetUp, so lines that scroll later move relative to L.
  int L(int row) const { return top_ + row; }
  // Twenty columns make the 22-character line wrap after j, leaving KL on the next row. The text
  // fills exactly five rows, so nothing scrolls during SetUp.
  Model m_{20, 5};
  int top_ = 0;
};

struct SelCase {
  int sc, sl, ec, el;  // rows of the screen for the lines
  const char* sep;
  const char* text;
};

// The end column is exclusive: 0 to 5 gives "hello", and 5 to 5 is empty. In "KL|" the separator
// ends row 2 and the blank row adds nothing after it. The backwards case starts at column 3 of row
// 1 and ends at 0,0, and reads the same as if given forwards.
const SelCase kSelCases[] = {
    {0, 0, 5, 0, "\n", "hello"},
    {6, 0, 20, 0, "\n", "world"},
    {6, 0, 3, 1, "\r\n", "world\r\n012"},
    {0, 1, 2, 2, "\n", "0123456789abcdefghijKL"},  // the wrapped line joins
    {0, 2, 20, 3, "|", "KL|"},
    {5, 0, 5, 0, "\n", "<none>"},  // empty
    {3, 1, 0, 0, "\n", "hello world\n012"},  // given backwards
};

TEST_F(TextTest, SelectionReadsWithTheSeparator) {
  for (const SelCase& c : kSelCases) {
    term_receive_selection_region(m_.term, c.sc, L(c.sl), c.ec, L(c.el));
    EXPECT_EQ(Selection(m_.term, c.sep), c.text) << c.sc << "," << c.sl;
    EXPECT_EQ(term_query_selection(m_.term), strcmp(c.text, "<none>") != 0);
  }
}

// Columns 1 to 3 are marked and 4 is not, as the end is exclusive. The mark has to show both in
// the attributes drawn and in the cells read back.
TEST_F(TextTest, SelectionMarksTheCellsAndClearsWithZeros) {
  term_receive_selection_region(m_.term, 1, L(0), 4, L(0));
  EXPECT_FALSE(m_.attr[0][0] & TERM_ATTR_SELECTED);
  EXPECT_TRUE(m_.attr[0][1] & TERM_ATTR_SELECTED);
  EXPECT_TRUE(m_.attr[0][3] & TERM_ATTR_SELECTED);
  EXPECT_FALSE(m_.attr[0][4] & TERM_ATTR_SELECTED);
  int sc, sl, ec, el;
  ASSERT_TRUE(term_read_selection_coordinates(m_.term, &sc, &sl, &ec, &el));
  EXPECT_EQ(std::vector<int>({sc, sl, ec, el}), std::vector<int>({1, L(0), 4, L(0)}));
  unsigned a;
  int ch;
  term_read_character(m_.term, 2, L(0), &ch, &a);
  EXPECT_TRUE(a & TERM_ATTR_SELECTED);
  term_receive_selection_region(m_.term, 0, 0, 0, 0);
  EXPECT_FALSE(term_query_selection(m_.term));
  EXPECT_FALSE(term_read_selection_coordinates(m_.term, &sc, &sl, &ec, &el));
  EXPECT_FALSE(m_.attr[0][1] & TERM_ATTR_SELECTED);
}

// The selection is tied to its text: after one scroll it is reported one line higher and still
// reads "hello".
TEST_F(TextTest, SelectionFollowsLinesIntoTheScrollback) {
  term_receive_selection_region(m_.term, 0, L(0), 5, L(0));
  m_.Feed("\r\nmore");  // one line scrolls off the top
  int sc, sl, ec, el;
  ASSERT_TRUE(term_read_selection_coordinates(m_.term, &sc, &sl, &ec, &el));
  EXPECT_EQ(sl, L(0) - 1);
  EXPECT_EQ(Selection(m_.term, "\n"), "hello");
}

// dir 1 asks for the start of the region, 0 for its end.
struct RegionCase {
  const char* name;
  int col, row, mode, dir;
  int out_col, out_row;
};

// Ends are one past the last cell. The address begins at column 3 and has 16 characters, so its
// end is 19. A word or a wrapped line goes on over the wrap, so from row 2 its start is found in
// row 1. On a blank the address search gives the position back unchanged.
const RegionCase kRegionCases[] = {
    {"character start", 3, 0, TERM_SELECT_CHAR, 1, 3, 0},
    {"character end", 3, 0, TERM_SELECT_CHAR, 0, 4, 0},
    {"word start", 3, 0, TERM_SELECT_WORD, 1, 0, 0},
    {"word end", 3, 0, TERM_SELECT_WORD, 0, 5, 0},
    {"blank run", 5, 0, TERM_SELECT_WORD, 0, 6, 0},
    {"word across the wrap, start", 1, 2, TERM_SELECT_WORD, 1, 0, 1},
    {"word across the wrap, end", 4, 1, TERM_SELECT_WORD, 0, 2, 2},
    {"line start", 7, 0, TERM_SELECT_LINE, 1, 0, 0},
    {"line end", 7, 0, TERM_SELECT_LINE, 0, 20, 0},
    {"wrapped line start", 1, 2, TERM_SELECT_WRAPPED_LINE, 1, 0, 1},
    {"wrapped line end", 1, 1, TERM_SELECT_WRAPPED_LINE, 0, 20, 2},
    {"web address start", 10, 4, TERM_SELECT_URL, 1, 3, 4},
    {"web address end", 10, 4, TERM_SELECT_URL, 0, 19, 4},
    {"no web address on a blank", 2, 4, TERM_SELECT_URL, 0, 2, 4},
};

TEST_F(TextTest, FindSelectRegionByMode) {
  for (const RegionCase& c : kRegionCases) {
    int col = -1, line = -1;
    term_find_select_region(m_.term, c.col, L(c.row), c.mode, c.dir, &col, &line);
    EXPECT_EQ(col, c.out_col) << c.name;
    EXPECT_EQ(line, L(c.out_row)) << c.name;
  }
}

TEST_F(TextTest, WebAddressWordStopsAtBlanks) {
  // "at http://x.org/a,b": the address runs from column 3 to 18.
  int sc, sl, ec, el;
  term_find_select_region(m_.term, 6, L(4), TERM_SELECT_URL, 1, &sc, &sl);
  term_find_select_region(m_.term, 6, L(4), TERM_SELECT_URL, 0, &ec, &el);
  term_receive_selection_region(m_.term, sc, sl, ec, el);
  EXPECT_EQ(Selection(m_.term, "\n"), "http://x.org/a,b");
}

// Unlike a selection, this read puts a separator after each row of the wrapped line, so j and KL
// are split and pieces of the text match buffer lines one to one.
TEST_F(TextTest, ScrollbackReadForFindKeepsEveryLine) {
  char* text;
  size_t len;
  ASSERT_TRUE(term_read_scrollback_buffer(m_.term, &text, &len, "\r\n", 1));
  EXPECT_EQ(std::string(text, len),
            "hello world\r\n0123456789abcdefghij\r\nKL\r\n\r\nat http://x.org/a,b");
  ssh_xfree(text);
}

// The last argument decides about blank lines at the end: 0 drops the two after b, 1 keeps all
// five rows, which makes four separators. The blank line between a and b stays in both.
TEST(TextReadTest, PrintingReadDropsTrailingBlankLines) {
  Model m(10, 5);
  m.Create();
  m.Feed("a\r\n\r\nb\r\n");
  char* text;
  size_t len;
  ASSERT_TRUE(term_read_scrollback_buffer(m.term, &text, &len, "\r\n", 0));
  EXPECT_EQ(std::string(text, len), "a\r\n\r\nb");
  ssh_xfree(text);
  ASSERT_TRUE(term_read_scrollback_buffer(m.term, &text, &len, "\n", 1));
  EXPECT_EQ(std::string(text, len), "a\n\nb\n\n");
  ssh_xfree(text);
}

// A space that was written reads as a space, a cell never written as 0. The failing reads are one
// past the last column, one past the last line and column -1.
TEST(TextReadTest, EmptyCellsReadAsZeroAndOutsideFails) {
  Model m(10, 3);
  m.Create();
  m.Feed("a c");
  int ch;
  unsigned a;
  ASSERT_TRUE(term_read_character(m.term, 1, m.top, &ch, &a));
  EXPECT_EQ(ch, ' ');
  ASSERT_TRUE(term_read_character(m.term, 5, m.top, &ch, &a));
  EXPECT_EQ(ch, 0);
  EXPECT_FALSE(term_read_character(m.term, 10, m.top, &ch, &a));
  EXPECT_FALSE(term_read_character(m.term, 0, term_get_scrollback_lines(m.term), &ch, &a));
  EXPECT_FALSE(term_read_character(m.term, -1, 0, &ch, &a));
}

// ---- logs

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(LogTest, SessionLogHoldsTheTextAndTheFooterAndIsClosed) {
  kvtest::TempDir dir;
  std::string path = dir.path() + "/session.log";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  Model m(20, 3);
  m.Create();
  m.Feed("before");
  term_start_logging(m.term, fd);
  // The log takes the text, CR LF and the tab. The colour change, the title and the xx sent to the
  // printer between CSI 5 i and CSI 4 i stay out, as does "before", which came ahead of the start.
  m.Feed("\r\nhel" ESC "[31mlo" ESC "]0;title\x07\tworld\r\n" ESC "[5ixx" ESC "[4i");
  const char footer[] = "\r\n<<< ended >>>\r\n";
  // The length leaves out the terminating zero, which would otherwise end up in the file.
  term_stop_logging(m.term, footer, sizeof footer - 1);
  // Checked before the file is read back, because the next open may take the same descriptor
  // number.
  EXPECT_FALSE(IsOpen(fd));
  m.Feed("after");
  EXPECT_EQ(kvtest::ReadTextFile(path), "\r\nhello\tworld\r\n" + std::string(footer));
  term_stop_logging(m.term, footer, sizeof footer - 1);  // no log: harmless
  EXPECT_EQ(kvtest::ReadTextFile(path), "\r\nhello\tworld\r\n" + std::string(footer));
}

TEST(LogTest, DestroyClosesBothLogs) {
  kvtest::TempDir dir;
  int fd = open((dir.path() + "/s.log").c_str(), O_WRONLY | O_CREAT, 0600);
  int raw = open((dir.path() + "/r.log").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_GE(raw, 0);
  {
    // The scope ends the model, whose destructor calls term_destroy; the directory outlives it, so
    // the file can still be read.
    Model m(20, 3);
    m.Create();
    term_start_logging(m.term, fd);
    term_start_raw_logging(m.term, raw);
    m.Feed("x");
  }
  EXPECT_FALSE(IsOpen(fd));
  EXPECT_FALSE(IsOpen(raw));
  EXPECT_EQ(kvtest::ReadTextFile(dir.path() + "/s.log"), "x");
}

TEST(LogTest, RawLogHoldsTheHostBytesUnchanged) {
  kvtest::TempDir dir;
  std::string path = dir.path() + "/raw.log";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  Model m(20, 3);
  m.Create();
  term_start_raw_logging(m.term, fd);
  // The length is given because the bytes hold a zero, at which the string would otherwise end.
  std::string bytes("a\x1b[1mb\x00\x9b\xff", 9);
  m.Feed(bytes);
  term_receive_keypress(m.term, 'k');  // typed bytes are not host output
  term_stop_raw_logging(m.term);
  EXPECT_FALSE(IsOpen(fd));
  m.Feed("later");
  EXPECT_EQ(kvtest::ReadTextFile(path), bytes);
  term_stop_raw_logging(m.term);
}

TEST(LogTest, FailingLogStopsQuietly) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // nobody reads: writes fail
  // A write to a pipe without a reader raises SIGPIPE, which would end the test program; ignored,
  // the write fails with EPIPE instead.
  signal(SIGPIPE, SIG_IGN);
  Model m(20, 3);
  m.Create();
  term_start_logging(m.term, fds[1]);
  m.Feed("text");
  // The engine closes the descriptor itself at the failed write, with no stop call, and still puts
  // the text on the screen.
  EXPECT_FALSE(IsOpen(fds[1]));
  EXPECT_EQ(m.Row(0), "text");
}

}  // namespace
