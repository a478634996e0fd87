// Text from the host in its code set: what the cells hold, how they are
// drawn and read back, and what typed and pasted text becomes; the code
// set of the "CharSet" setting 0 comes from the locale.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/term/term.h"
#include "qsh32/term/termcodepage.h"
#include "tests/fixtures/env_scope.h"
#include "tests/qsh32/term/term_model.h"

namespace {

using termtest::Model;

#define ESC "\x1b"

// The screen as the engine's text read gives it (selection, copy, find
// and printing read the same), lines joined by "|".
std::string ScreenText(const Model& m) {
  char* text = nullptr;
  size_t len = 0;
  EXPECT_EQ(term_read_scrollback_buffer(m.term, &text, &len, "|", 0), 1);
  std::string s(text, len);
  ssh_xfree(text);
  return s;
}

struct InOutCase {
  const char* name;
  const char* host;   // bytes from the host
  const char* shown;  // the row as drawn (line drawing as its DEC bytes)
  const char* text;   // the row as read back
  int cursor_col;     // cells taken
};

const InOutCase kUtf8Cases[] = {
    {"e acute", "caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9", 4},
    {"u umlaut", "\xc3\xbc" "ber", "\xc3\xbc" "ber", "\xc3\xbc" "ber", 4},
    {"euro", "5 \xe2\x82\xac", "5 \xe2\x82\xac", "5 \xe2\x82\xac", 3},
    {"double width", "\xe6\x97\xa5\xe6\x9c\xac!", "\xe6\x97\xa5\xe6\x9c\xac!",
     "\xe6\x97\xa5\xe6\x9c\xac!", 5},
    {"combining accent", "e\xcc\x81x", "e\xcc\x81x", "e\xcc\x81x", 2},
    {"box drawing", "\xe2\x94\x9c\xe2\x94\x80\xe2\x94\x80 a", "tqq a",
     "\xe2\x94\x9c\xe2\x94\x80\xe2\x94\x80 a", 5},
    {"invalid byte", "a\xff" "b", "a\xef\xbf\xbd" "b", "a\xef\xbf\xbd" "b", 3},
    {"cut sequence", "a\xe2\x82" "b\xc3\xa9", "a\xef\xbf\xbd" "b\xc3\xa9",
     "a\xef\xbf\xbd" "b\xc3\xa9", 4},
    {"surrogate", "\xed\xa0\x80z", "\xef\xbf\xbdz", "\xef\xbf\xbdz", 2},
};

TEST(Utf8HostTest, HostTextIsShownAndReadBackAsSent) {
  for (const InOutCase& c : kUtf8Cases) {
    Model m(12, 2);
    m.Create();
    m.Feed(c.host);
    EXPECT_EQ(m.Row(0), c.shown) << c.name;
    EXPECT_EQ(ScreenText(m), c.text) << c.name;
    EXPECT_EQ(m.cursor_col, c.cursor_col) << c.name;
    EXPECT_EQ(m.bad_runs, 0) << c.name;
  }
}

TEST(Utf8HostTest, TextSplitAnywhereBetweenChunksIsTheSame) {
  const std::string host = "\xe6\x97\xa5\xe6\x9c\xac e\xcc\x81 \xe2\x82\xac";
  for (size_t cut = 1; cut < host.size(); ++cut) {
    Model m(12, 2);
    m.Create();
    m.Feed(host.substr(0, cut));
    m.Feed(host.substr(cut));
    EXPECT_EQ(ScreenText(m), host) << cut;
  }
}

TEST(Utf8HostTest, DoubleWidthRunsAndMarksCoverTheirCells) {
  Model m(12, 2);
  m.Create();
  m.run_cells.clear();
  m.Feed("ab\xe6\x97\xa5" "e\xcc\x81" "cd");
  // "ab", the wide character alone (2 cells), e with its mark (1), "cd".
  EXPECT_EQ(m.run_cells, (std::vector<int>{2, 2, 1, 2}));
  EXPECT_EQ(m.Row(0), "ab\xe6\x97\xa5" "e\xcc\x81" "cd");
  EXPECT_EQ(m.bad_runs, 0);
}

struct LaterCase {
  const char* name;
  const char* host;
  const char* later;  // a second chunk
  const char* text;
};

// Writing over either half of a double-width character blanks the other;
// a mark in a later chunk joins the character before it.
const LaterCase kLater[] = {
    {"left half", "\xe6\x97\xa5\xe6\x9c\xac", "\ra", "a \xe6\x9c\xac"},
    {"right half", "\xe6\x97\xa5\xe6\x9c\xac", ESC "[1;2Hb", " b\xe6\x9c\xac"},
    {"wide over the halves of two", "\xe6\x97\xa5\xe6\x9c\xac", ESC "[1;2H\xe4\xb8\x80",
     " \xe4\xb8\x80"},
    {"mark joins later", "e", "\xcc\x81", "e\xcc\x81"},
};

TEST(Utf8HostTest, LaterTextOverHalfACharacterOrJoiningIt) {
  for (const LaterCase& c : kLater) {
    Model m(12, 2);
    m.Create();
    m.Feed(c.host);
    m.Feed(c.later);
    // What the view shows and what is read agree.
    std::string text = ScreenText(m);
    EXPECT_EQ(text, c.text) << c.name;
    std::string shown = m.Row(0);
    EXPECT_EQ(shown, text.substr(0, text.find_last_not_of(' ') + 1)) << c.name;
  }
}

struct ClusterCase {
  const char* name;
  int cols, rows;
  int count;  // distinct marked characters, one per cell
};

// More distinct marked characters than the cluster table starts with
// (double-width bases: two cells, five bytes each):
// those that scrolled away make room, those still shown grow it.
const ClusterCase kClusterCases[] = {
    {"scrolled away", 4, 2, 6000},
    {"all on the screen", 200, 50, 5000},
};

TEST(Utf8HostTest, ManyDistinctMarkedCharactersKeepTheirMarks) {
  for (const ClusterCase& c : kClusterCases) {
    Model m(c.cols, c.rows);
    m.Create();
    term_resize_scrollback_buffer(m.term, c.rows + 2);
    std::string all;
    for (int i = 0; i < c.count; ++i) {
      std::string one;
      term::AppendUtf8(0x4e00 + i, &one);  // a different base each time
      term::AppendUtf8(0x301, &one);
      m.Feed(one);
      all += one;
    }
    // The newest characters, as shown and as read.
    int shown = std::min(c.count, (c.cols / 2) * c.rows);
    std::string text = ScreenText(m);
    std::string joined;
    for (char ch : text)
      if (ch != '|') joined += ch;
    const size_t each = 5;
    std::string newest = all.substr(all.size() - shown * each);
    ASSERT_GE(joined.size(), newest.size()) << c.name;
    EXPECT_EQ(joined.substr(joined.size() - newest.size()), newest) << c.name;
    EXPECT_EQ(m.Row(c.rows - 1), newest.substr(newest.size() - (c.cols / 2) * each)) << c.name;
  }
}

TEST(Utf8HostTest, TitleComesAsUtf8) {
  Model m(12, 2);
  m.Create();
  m.Feed(ESC "]2;caf\xc3\xa9 \xe6\x97\xa5\x07");
  ASSERT_FALSE(m.configs.empty());
  EXPECT_EQ(m.configs.back(),
            std::make_pair(std::string("WindowTitle"), std::string("caf\xc3\xa9 \xe6\x97\xa5")));
}

TEST(Utf8HostTest, SelectionReadsWholeCharacters) {
  Model m(12, 2);
  m.Create();
  m.Feed("x\xe6\x97\xa5" "e\xcc\x81y");
  int line = m.top;
  term_receive_selection_region(m.term, 1, line, 4, line);
  char* text = nullptr;
  size_t len = 0;
  ASSERT_EQ(term_read_selection(m.term, &text, &len, "\n"), 1);
  EXPECT_EQ(std::string(text, len), "\xe6\x97\xa5" "e\xcc\x81");
  ssh_xfree(text);
  int col = 0, out_line = 0;
  term_find_select_region(m.term, 2, line, TERM_SELECT_WORD, 1, &col, &out_line);
  EXPECT_EQ(col, 0);  // the right half belongs to the word
  term_find_select_region(m.term, 2, line, TERM_SELECT_WORD, 0, &col, &out_line);
  EXPECT_EQ(col, 5);
}

// ---- the host's code set

struct PageCase {
  const char* charset;  // the "CharSet" setting
  const char* host;
  const char* text;
};

const PageCase kPages[] = {
    {"0", "\xc3\x80\xc3\x89\xc3\x96\xc3\x9c", "\xc3\x80\xc3\x89\xc3\x96\xc3\x9c"},
    {"162", "\300\311\326\334\320\335", "\xc3\x80\xc3\x89\xc3\x96\xc3\x9c\xc4\x9e\xc4\xb0"},
    {"1", "\300\311\200", "\xc3\x80\xc3\x89\xe2\x82\xac"},
    {"204", "\xc4\xe0", "\xd0\x94\xd0\xb0"},
};

TEST(CodeSetTest, SingleBytePagesStillReadTheirBytes) {
  for (const PageCase& c : kPages) {
    Model m(12, 2);
    m.Create();
    ASSERT_EQ(term_receive_config_change(m.term, "CharSet", c.charset), 1);
    m.Feed(c.host);
    EXPECT_EQ(ScreenText(m), c.text) << c.charset;
  }
}

struct PasteCase {
  const char* charset;
  const char* text;
  const char* bytes;
};

const PasteCase kPastes[] = {
    {"0", "\xc3\xa9\xe2\x82\xac\xe6\x97\xa5\n", "\xc3\xa9\xe2\x82\xac\xe6\x97\xa5\n"},
    {"162", "\xc4\x9e\xc3\x80\xe2\x82\xac\xe6\x97\xa5", "\xd0\xc0\x80?"},
    {"1", "\xc3\xa9\xff", "\xe9?"},  // an invalid byte is no character
};

TEST(CodeSetTest, PastedTextGoesOutInTheHostsCodeSet) {
  for (const PasteCase& c : kPastes) {
    Model m(12, 2);
    m.Create();
    ASSERT_EQ(term_receive_config_change(m.term, "CharSet", c.charset), 1);
    char* out = nullptr;
    size_t len = 0;
    ASSERT_EQ(term_encode_host_text(m.term, c.text, strlen(c.text), &out, &len), 1);
    EXPECT_EQ(std::string(out, len), c.bytes) << c.charset;
    ssh_xfree(out);
  }
}

struct LogCase {
  const char* charset;
  const char* host;
  const char* logged;
};

// The session log holds the host's text bytes as they came, whatever the
// cells make of them.
const LogCase kLogs[] = {
    {"0", "caf\xc3\xa9 \xe6\x97\xa5 e\xcc\x81 a\xff" "b" ESC "[1m!\r\n",
     "caf\xc3\xa9 \xe6\x97\xa5 e\xcc\x81 a\xff" "b!\r\n"},
    {"162", "\300\311\326\334\r\n", "\300\311\326\334\r\n"},
};

TEST(CodeSetTest, SessionLogHoldsTheBytesAsReceived) {
  for (const LogCase& c : kLogs) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Model m(12, 2);
    m.Create();
    ASSERT_EQ(term_receive_config_change(m.term, "CharSet", c.charset), 1);
    term_start_logging(m.term, fds[1]);
    m.Feed(c.host);
    term_stop_logging(m.term, nullptr, 0);
    char buf[256];
    ssize_t n = read(fds[0], buf, sizeof buf);
    close(fds[0]);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), c.logged) << c.charset;
  }
}

struct CodesetCase {
  const char* codeset;
  bool utf8;
  int euro_byte;  // the byte of the euro sign, 0 none, -1 no page at all
};

const CodesetCase kCodesets[] = {
    {"UTF-8", true, 0},           {"utf8", true, 0},
    {"ANSI_X3.4-1968", true, 0},  // the C locale: ASCII, read as UTF-8
    {"ISO-8859-15", false, 0xa4}, {"CP1252", false, 0x80},
    {"ISO-8859-1", false, 0},     {"KOI8-R", false, 0},
    {"EUC-JP", false, -1},        // multi-byte: no single-byte page
    {"", false, -1},
};

TEST(CodeSetTest, LocaleCodeSetsGiveTheirPages) {
  for (const CodesetCase& c : kCodesets) {
    const term::CodePage* page = term::CodePageForCodeset(c.codeset);
    if (c.euro_byte < 0) {
      EXPECT_EQ(page, nullptr) << c.codeset;
      continue;
    }
    ASSERT_NE(page, nullptr) << c.codeset;
    EXPECT_EQ(page->utf8, c.utf8) << c.codeset;
    if (!c.utf8) {
      EXPECT_EQ(page->Encode(0x20ac), c.euro_byte) << c.codeset;
    }
  }
}

TEST(CodeSetTest, CharSetZeroFollowsTheLocale) {
  const char* kLocales[] = {"C.UTF-8", "C", "POSIX"};
  for (const char* locale : kLocales) {
    kvtest::EnvScope env(std::map<std::string, const char*>{
        {"LC_ALL", locale}, {"LC_CTYPE", nullptr}, {"LANG", nullptr}});
    const term::CodePage* page = term::CodePageForCharset(0);
    ASSERT_NE(page, nullptr) << locale;
    EXPECT_TRUE(page->utf8) << locale;
  }
  kvtest::EnvScope env("LC_ALL", "C");
  EXPECT_EQ(term::LocaleCodeset(), "ANSI_X3.4-1968");
  Model m(12, 2);  // C.UTF-8 while it lives
  EXPECT_EQ(term::LocaleCodeset(), "UTF-8");
}

}  // namespace
