// The Status page's rows without a window: what each row shows, that a
// change rewrites only the rows (and cells) it touches, the corruption
// event once, where the links lead; and the links' order, hits and layout.
#include "agent/ui/statussummary.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "agent/ui/statuslinks.h"
#include "qsh32/util/sshresfill.h"
#include "tests/agent/ui/status_test_util.h"

namespace {

// Runs a CStatusSummary against fakes that stand in for the agent, the link targets and the list
// window. A test sets fields of the source, calls Populate once to hand the rows to the list, then
// calls UpdateAll after further changes and checks the rows and the recorded rewrites. The list
// keeps pointers to the summary's own rows, so later updates show through them. Populate records
// rewrites too, so tests that count them clear the record first. One test uses a real agent
// instead, and the last ones call the link order, hit, layout and colour functions directly.
class FakeSource : public StatusSource {
 public:
  bool IsLocked() const override { return locked; }
  size_t KeyCount() const override { return keys; }
  bool IsModuleReady() const override { return ready; }
  bool IsModuleCertified() const override { return certified; }
  bool IsFipsMode() const override { return fips; }
  // The numbers are fixed, so the Version row reads "3.1 build 56" in every state and a rewrite of
  // it would show up as an unexpected one.
  std::string FormatModuleInfo(const std::string& format) const override {
    return FillResString(format, {3LL, 1LL, 56LL});
  }
  void LogError(const std::string& text) override { errors.push_back(text); }

  bool locked = false;
  size_t keys = 0;
  bool ready = true;
  bool certified = false;
  bool fips = false;
  std::vector<std::string> errors;
};

class FakeLinks : public StatusLinkActions {
 public:
  void OpenKeysImport() override { calls.push_back("import"); }
  void OpenConfiguration() override { calls.push_back("configuration"); }
  std::vector<std::string> calls;
};

// A rewrite of a row as the list saw it: the row and its marked cells
// ("r" when the row's image or flags were marked).
struct Rewrite {
  int row;
  std::string marked;
  // Lets whole vectors of rewrites be compared, so order and count are checked along with the
  // contents.
  bool operator==(const Rewrite& o) const { return row == o.row && marked == o.marked; }
};
std::ostream& operator<<(std::ostream& os, const Rewrite& r) {
  return os << "{" << r.row << ", \"" << r.marked << "\"}";
}

class RecordingList : public StatusRowList {
 public:
  // New columns start the list afresh: the row pointers are dropped, while the recorded rewrites
  // and captions stay.
  void SetColumns(int units0, int units1) override {
    columns.emplace_back(units0, units1);
    rows.clear();
  }
  int AddRow(StatusRow* row) override {
    // The pointer is stored, not a copy of the row. It is good only as long as the summary that
    // owns the row.
    rows.push_back(row);
    return static_cast<int>(rows.size()) - 1;
  }
  // Reads the marks at the moment of the call and leaves them set, so clearing them is up to the
  // summary. A new image together with a new text in column 1 gives "r1"; a new text alone gives
  // "1". An index outside the list, such as the -1 of an item not yet added, is refused and not
  // recorded.
  bool UpdateRow(int index) override {
    if (index < 0 || index >= static_cast<int>(rows.size())) return false;
    std::string marked;
    if (rows[index]->changed) marked += "r";
    for (int cell = 0; cell < kStatusColumnCount; ++cell)
      if (rows[index]->cells[cell].changed) marked += std::to_string(cell);
    rewrites.push_back({index, marked});
    return true;
  }
  void SetPanelCaption(const std::string& text) override { captions.push_back(text); }

  // The link functions take pointers to const rows, and a vector of plain pointers does not
  // convert to that by itself, so a new vector is built.
  std::vector<const StatusRow*> Rows() const { return {rows.begin(), rows.end()}; }

  std::vector<std::pair<int, int>> columns;
  std::vector<StatusRow*> rows;
  std::vector<Rewrite> rewrites;
  std::vector<std::string> captions;
};

class StatusSummaryTest : public ::testing::Test {
 protected:
  FakeSource source_;
  FakeLinks links_;
  RecordingList list_;
  // Declared last because members are built in order of declaration: the source and links it is
  // given must exist before it and outlive it.
  CStatusSummary summary_{source_, links_};
};

struct RowExpect {
  const char* col0;
  const char* col1;
  const char* col2;
  int image;
  bool bold;
  bool separator;
  // 0 means that the cell is no link; ExpectRows derives the expected draw flags and IsLink from
  // it.
  int link_param;  // of column 2
};

void ExpectRows(const std::vector<StatusRow*>& rows, const std::vector<RowExpect>& expected) {
  // Stops the helper on a wrong row count, before expected[i] could be read past its end.
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    const StatusRow& row = *rows[i];
    const RowExpect& e = expected[i];
    EXPECT_EQ(row.cells[0].text, e.col0);
    EXPECT_EQ(row.cells[1].text, e.col1);
    EXPECT_EQ(row.cells[2].text, e.col2);
    EXPECT_EQ(row.image, e.image);
    EXPECT_EQ(row.bold, e.bold);
    EXPECT_EQ(row.separator, e.separator);
    EXPECT_EQ(row.cells[2].link_param, e.link_param);
    EXPECT_EQ(row.cells[2].draw_flags, e.link_param ? kStatusDrawRight : 0);
    EXPECT_FALSE(row.cells[0].IsLink());
    EXPECT_FALSE(row.cells[1].IsLink());
    EXPECT_EQ(row.cells[2].IsLink(), e.link_param != 0);
  }
}

TEST_F(StatusSummaryTest, PopulateShowsEveryRowWithItsTextsImagesAndLinks) {
  source_.keys = 3;
  summary_.Populate(&list_);
  // Exactly one SetColumns call, with 0 units for both columns, which StatusColumnWidths turns
  // into its default split.
  EXPECT_EQ(list_.columns, (std::vector<std::pair<int, int>>{{0, 0}}));
  EXPECT_EQ(list_.captions, std::vector<std::string>{"Summary"});
  ExpectRows(list_.rows, {
                             {"SSH Agent", "Available", "", 0, true, false, 0},
                             {"Keys in storage", "3", "Add key...", -1, false, false, 1},
                             {"Cryprographic library", "Loaded", "", 0, true, true, 0},
                             {"Certification", "Not certified yet", "", -1, false, false, 0},
                             {"Version", "3.1 build 56", "", -1, false, false, 0},
                             {"Mode", "Non-FIPS", "", -1, false, false, 0},
                             {"", "", "", -1, false, true, 0},
                             {"", "", "", -1, false, false, 0},
                             {"", "", "", -1, false, false, 0},
                             {"", "", "Settings", -1, false, false, 2},
                         });
  // Each item knows its place in the list, and the list holds the item's own row. The second
  // comparison below relies on this: it reads the same pointers after UpdateAll, without another
  // Populate.
  for (size_t i = 0; i < summary_.ItemCount(); ++i) {
    EXPECT_EQ(summary_.Item(i).RowIndex(), static_cast<int>(i));
    EXPECT_EQ(&summary_.Item(i).Row(), list_.rows[i]);
  }

  // The other state of every two-way row.
  source_.locked = true;
  source_.ready = false;
  source_.certified = true;
  source_.fips = true;
  source_.keys = 0;
  summary_.UpdateAll();
  ExpectRows(list_.rows,
             {
                 {"SSH Agent", "Locked", "", 1, true, false, 0},
                 {"Keys in storage", "0", "Add key...", -1, false, false, 1},
                 {"Cryprographic library", "Corrupted", "", 2, true, true, 0},
                 {"Certification", "Certified by NIST for FIPS-140-2", "", -1, false, false, 0},
                 {"Version", "3.1 build 56", "", -1, false, false, 0},
                 {"Mode", "FIPS-140-2 compliant", "", -1, false, false, 0},
                 {"", "", "", -1, false, true, 0},
                 {"", "", "", -1, false, false, 0},
                 {"", "", "", -1, false, false, 0},
                 {"", "", "Settings", -1, false, false, 2},
             });
}

// One change of the agent and the only rewrite it may cause.
struct ChangeCase {
  const char* name;
  // A plain function pointer is enough since the lambdas capture nothing; the source to change
  // comes in as the argument.
  void (*change)(FakeSource&);
  std::vector<Rewrite> rewrites;
};

TEST_F(StatusSummaryTest, AChangeRewritesOnlyItsRowAndMarksOnlyItsCells) {
  // Locking moves row 0's image from 0 to 1 and corruption moves row 2's from 0 to 2, hence "r1".
  // The other changes touch only the text in column 1, hence "1". Two changes in one update give
  // two rewrites, in row order.
  const ChangeCase cases[] = {
      {"lock", [](FakeSource& s) { s.locked = true; }, {{0, "r1"}}},
      {"key added", [](FakeSource& s) { s.keys = 1; }, {{1, "1"}}},
      {"FIPS mode on", [](FakeSource& s) { s.fips = true; }, {{5, "1"}}},
      {"module certified", [](FakeSource& s) { s.certified = true; }, {{3, "1"}}},
      {"module corrupted", [](FakeSource& s) { s.ready = false; }, {{2, "r1"}}},
      {"lock and key added",
       [](FakeSource& s) {
         s.locked = true;
         s.keys = 2;
       },
       {{0, "r1"}, {1, "1"}}},
      {"nothing", [](FakeSource&) {}, {}},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh source, list and summary for each case, so that one case's change cannot leak into
    // the next.
    FakeSource source;
    RecordingList list;
    CStatusSummary summary(source, links_);
    // Ten rows are added, but rows 6 to 8 have no text, image or link, which leaves seven
    // rewrites: rows 0 to 5 and row 9.
    summary.Populate(&list);
    // The first update writes every row that has anything to show.
    EXPECT_EQ(list.rewrites.size(), 7u);
    list.rewrites.clear();
    c.change(source);
    summary.UpdateAll();
    EXPECT_EQ(list.rewrites, c.rewrites);
    // The marks were cleared with the rewrite: the same state again
    // rewrites nothing.
    list.rewrites.clear();
    summary.UpdateAll();
    EXPECT_EQ(list.rewrites, std::vector<Rewrite>{});
  }
}

TEST_F(StatusSummaryTest, LockAndUnlockSwitchRowZeroBackAndForth) {
  summary_.Populate(&list_);
  list_.rewrites.clear();
  source_.locked = true;
  summary_.UpdateAll();
  source_.locked = false;
  summary_.UpdateAll();
  EXPECT_EQ(list_.rewrites, (std::vector<Rewrite>{{0, "r1"}, {0, "r1"}}));
  EXPECT_EQ(list_.rows[0]->cells[1].text, "Available");
  EXPECT_EQ(list_.rows[0]->image, 0);
}

TEST_F(StatusSummaryTest, CorruptionIsLoggedOnceWhateverFollows) {
  summary_.Populate(&list_);
  EXPECT_TRUE(source_.errors.empty());
  source_.ready = false;
  summary_.UpdateAll();
  summary_.UpdateAll();
  // Recovery brings the row's text back to "Loaded" but does not rearm the report: the second
  // corruption below changes the text and logs nothing.
  source_.ready = true;
  summary_.UpdateAll();
  EXPECT_EQ(list_.rows[2]->cells[1].text, "Loaded");
  source_.ready = false;
  summary_.UpdateAll();
  EXPECT_EQ(list_.rows[2]->cells[1].text, "Corrupted");
  EXPECT_EQ(source_.errors, std::vector<std::string>{"Cryptographic library reported corruption"});
}

TEST_F(StatusSummaryTest, ARefreshBeforeTheListExistsKeepsTheTextsForIt) {
  source_.locked = true;
  // With no list yet, the update still fills the item's row while its index stays -1; Populate
  // then adds the row with that text and image.
  summary_.UpdateAll();
  EXPECT_EQ(summary_.Item(0).Row().cells[1].text, "Locked");
  EXPECT_EQ(summary_.Item(0).RowIndex(), -1);
  summary_.Populate(&list_);
  EXPECT_EQ(list_.rows[0]->cells[1].text, "Locked");
  EXPECT_EQ(list_.rows[0]->image, 1);
}

TEST_F(StatusSummaryTest, LinksLeadToTheImportAndTheConfiguration) {
  summary_.Populate(&list_);
  for (int row : {1, 9}) {
    const StatusCell& link = list_.rows[row]->cells[2];
    ASSERT_NE(link.link_target, nullptr);
    // Followed through the cell's own target and parameter, so a link wired to the wrong item or
    // number would show in the recorded calls.
    link.link_target->OnLink(link.link_param);
  }
  // A blank row's item does nothing.
  summary_.Item(7).OnLink(1);
  // Just two calls: the blank row's item ignored parameter 1, the same number that opens the
  // import from row 1.
  EXPECT_EQ(links_.calls, (std::vector<std::string>{"import", "configuration"}));
}

TEST_F(StatusSummaryTest, ARefreshKeepsTheDrawnExtentOfAnUnchangedLink) {
  summary_.Populate(&list_);
  StatusCell& link = list_.rows[1]->cells[2];
  // Set by hand, as nothing is drawn here. The key count then changes column 1 of the same row; if
  // that update reset column 2's extent, the hit at 230 below would miss.
  link.text_left = 200;
  link.text_right = 260;
  source_.keys = 4;
  summary_.UpdateAll();
  EXPECT_EQ(link.text_left, 200);
  EXPECT_EQ(link.text_right, 260);
  EXPECT_EQ(HitTestStatusLink(list_.Rows(), 1, 230), (StatusLinkRef{1, 2}));
}

TEST(StatusSummaryAgent, TheRealAgentShowsItsStateAndTheModuleOfThisSystem) {
  statustest::AgentFixture agent;
  ASSERT_TRUE(agent.ok());
  CAgentStatusSource source(agent.app());
  FakeLinks links;
  RecordingList list;
  CStatusSummary summary(source, links);
  summary.Populate(&list);
  EXPECT_EQ(list.rows[0]->cells[1].text, "Available");
  EXPECT_EQ(list.rows[1]->cells[1].text, "0");
  EXPECT_EQ(list.rows[2]->cells[1].text, "Loaded");
  EXPECT_EQ(list.rows[3]->cells[1].text, "Not certified yet");
  EXPECT_EQ(list.rows[5]->cells[1].text, "Non-FIPS");
  const std::string version = list.rows[4]->cells[1].text;
  // The version depends on the system the test runs on, so it is compared with what the module
  // itself reports.
  const AgentModuleInfo info = QueryModuleInfo();
  EXPECT_EQ(version, std::to_string(info.major) + "." + std::to_string(info.minor) + " build " +
                         std::to_string(info.build));

  list.rewrites.clear();
  agent.app().Lock();
  summary.UpdateAll();
  EXPECT_EQ(list.rewrites, (std::vector<Rewrite>{{0, "r1"}}));
  EXPECT_EQ(list.rows[0]->cells[1].text, "Locked");
  EXPECT_TRUE(agent.app().Unlock());
  summary.UpdateAll();
  EXPECT_EQ(list.rows[0]->cells[1].text, "Available");
  // The module is sound here: no corruption was reported.
  for (const auto& event : agent.ui().log)
    EXPECT_NE(event.text, "Cryptographic library reported corruption");
}

// Links in reading order over the summary's rows: "Add key..." (row 1) and
// "Settings" (row 9), both in column 2.
TEST_F(StatusSummaryTest, TabAndShiftTabVisitTheLinksInReadingOrder) {
  summary_.Populate(&list_);
  const auto rows = list_.Rows();
  const StatusLinkRef none, add{1, 2}, settings{9, 2};
  // The search starts beyond the given cell and goes row by row, then by column: {1, 0} forward
  // finds {1, 2}, and {7, 1} backward passes the blank rows up to row 1. It does not wrap: past
  // the last or first link the result is none, and starting from none enters at the first or last
  // link.
  const struct {
    const char* name;
    bool forward;
    StatusLinkRef from, to;
  } cases[] = {
      {"Tab from none", true, none, add},
      {"Tab from Add key", true, add, settings},
      {"Tab from Settings leaves", true, settings, none},
      {"Tab from a cell before a link in its row", true, {1, 0}, add},
      {"Shift+Tab from none", false, none, settings},
      {"Shift+Tab from Settings", false, settings, add},
      {"Shift+Tab from Add key leaves", false, add, none},
      {"Shift+Tab from a blank row", false, {7, 1}, add},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StatusLinkRef got = c.forward ? NextStatusLink(rows, c.from) : PrevStatusLink(rows, c.from);
    EXPECT_EQ(got.row, c.to.row);
    EXPECT_EQ(got.cell, c.to.cell);
  }
  EXPECT_FALSE(NextStatusLink({}, none).IsSet());
  EXPECT_FALSE(PrevStatusLink({}, none).IsSet());
}

TEST_F(StatusSummaryTest, ALinkIsHitOnlyOnItsDrawnText) {
  summary_.Populate(&list_);
  const auto rows = list_.Rows();
  list_.rows[1]->cells[2].text_left = 300;
  list_.rows[1]->cells[2].text_right = 360;
  // A non-link cell never hits, whatever extent it holds.
  list_.rows[1]->cells[1].text_left = 0;
  list_.rows[1]->cells[1].text_right = 400;
  // The extent is half open: with 300 to 360, x 300 and 359 hit while 299 and 360 miss. At x 100
  // only the non-link cell's extent matches. Row 9 has a link, but no extent was set for it here,
  // and rows -1 and 10 lie outside the ten rows.
  const struct {
    int row, x;
    StatusLinkRef hit;
  } cases[] = {
      {1, 300, {1, 2}}, {1, 359, {1, 2}}, {1, 360, {}}, {1, 299, {}}, {1, 100, {}},
      {0, 330, {}},     {9, 330, {}},     {-1, 330, {}}, {10, 330, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + " @" + std::to_string(c.x));
    const StatusLinkRef got = HitTestStatusLink(rows, c.row, c.x);
    EXPECT_EQ(got.row, c.hit.row);
    EXPECT_EQ(got.cell, c.hit.cell);
  }
}

TEST(StatusLinksLayout, TrailingSpacesAndBarsAreNotPartOfALink) {
  // Only the tail is trimmed: "Settings |" loses the bar and the space before it, 10 characters
  // down to 8, while "a | b  " keeps its inner bar and has length 5. Text made of bars and spaces
  // alone gives 0.
  const std::pair<const char*, size_t> cases[] = {
      {"Add key...", 10}, {"Settings |", 8}, {"a | b  ", 5}, {"||  ", 0}, {"", 0}, {"x", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusLinkLength(c.first), c.second) << c.first;
}

TEST(StatusLinksLayout, ColumnsAndAlignment) {
  // With both units 0 the columns take a half, a third and the rest: 401 gives 200, 133 and 68, so
  // the last column absorbs the rounding. Otherwise units are multiplied by the last argument: 10
  // and 5 by 7 give 70 and 35, leaving 295 of 400. A single 0 beside a nonzero unit is taken
  // literally, as a column of width 0.
  EXPECT_EQ(StatusColumnWidths(600, 0, 0, 7), (std::array<int, 3>{300, 200, 100}));
  EXPECT_EQ(StatusColumnWidths(401, 0, 0, 7), (std::array<int, 3>{200, 133, 68}));
  EXPECT_EQ(StatusColumnWidths(400, 10, 5, 7), (std::array<int, 3>{70, 35, 295}));
  EXPECT_EQ(StatusColumnWidths(400, 0, 5, 7), (std::array<int, 3>{0, 35, 365}));
  // Right-aligned text ends at the right edge, 300 - 60 = 240; otherwise it starts at the left
  // edge.
  EXPECT_EQ(StatusTextLeft(100, 300, true, 60), 240);
  EXPECT_EQ(StatusTextLeft(100, 300, false, 60), 100);
}

TEST(StatusLinksLayout, LowColourLinksAreCyanOnDarkWindows) {
  // The expected values fit one comparison of the whole colour, blue as the highest byte, then
  // green, then red, strictly below 0x404040. So ff,ff,3f counts as dark because its blue is below
  // 0x40, and 3f,3f,40 is decided by its green.
  const struct {
    unsigned char r, g, b;
    bool cyan;
  } cases[] = {
      {0, 0, 0, true},          {0xff, 0xff, 0x3f, true},  {0x3f, 0x3f, 0x40, true},
      {0x40, 0x40, 0x40, false}, {0x41, 0x40, 0x40, false}, {0, 0, 0x41, false},
      {0xff, 0xff, 0xff, false},
  };
  // The components are printed as int because a stream would write an unsigned char as a
  // character.
  for (const auto& c : cases)
    EXPECT_EQ(StatusLinkIsCyan(c.r, c.g, c.b), c.cyan)
        << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

}  // namespace
