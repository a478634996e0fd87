// The key lists' column sort on the row model: ascending and descending by
// one column's text (byte order, letter case counts), whole rows moving
// with their data, image and state, a part of the rows only, and the
// header clicks' direction rule.
#include "client/keys/keylistsort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Rows of two columns: the name and a second text; data, image and state
// tell a row by its first place.
std::vector<KeyListRow> Rows(const std::vector<std::pair<std::string, std::string>>& texts) {
  std::vector<KeyListRow> rows;
  for (size_t i = 0; i < texts.size(); ++i) {
    KeyListRow row;
    row.texts = {texts[i].first, texts[i].second};
    // All three marks follow from the first place: row 2 gets data 2, image 102 and state 4. A
    // test can then check image and state against data wherever the row ends up.
    row.data = static_cast<long>(i);
    row.image = static_cast<int>(i) + 100;
    row.state = static_cast<unsigned>(i) * 2;
    rows.push_back(row);
  }
  return rows;
}

// Reads one column down the rows. A row too short for it gives "-", so a missing text is told from
// an empty one.
std::vector<std::string> Column(const std::vector<KeyListRow>& rows, size_t column) {
  std::vector<std::string> out;
  for (const KeyListRow& row : rows)
    out.push_back(column < row.texts.size() ? row.texts[column] : "-");
  return out;
}

TEST(KeyListSort, SortsByOneColumnInEitherDirectionWithByteOrder) {
  // The second texts are all different, so sorting by column 1 has one right answer. The two "dsa"
  // rows tie in column 0, where the check sees only equal texts, not which row came first.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"rsa", "b"}, {"dsa", "a"}, {"Rsa", "d"}, {"?", "c"}, {"ecdsa", "e"}, {"dsa", "f"}};
  struct Case {
    int column;
    bool ascending;
    std::vector<std::string> first_column;
  };
  const Case cases[] = {
      {0, true, {"?", "Rsa", "dsa", "dsa", "ecdsa", "rsa"}},
      {0, false, {"rsa", "ecdsa", "dsa", "dsa", "Rsa", "?"}},
      {1, true, {"dsa", "rsa", "?", "Rsa", "ecdsa", "dsa"}},
      {1, false, {"dsa", "ecdsa", "Rsa", "?", "rsa", "dsa"}},
  };
  for (const Case& c : cases) {
    std::vector<KeyListRow> rows = Rows(texts);
    // Rows 0 to -1 mean the whole list, as -1 stands for the last row.
    SortKeyListRows(&rows, c.column, c.ascending, 0, -1);
    EXPECT_EQ(c.first_column, Column(rows, 0)) << c.column << " " << c.ascending;
  }
}

TEST(KeyListSort, WholeRowsMoveWithTheirDataImageAndState) {
  std::vector<KeyListRow> rows = Rows({{"c", "z"}, {"a", "y"}, {"b", "x"}});
  SortKeyListRows(&rows, 0, true, 0, -1);
  EXPECT_EQ((std::vector<std::string>{"y", "x", "z"}), Column(rows, 1));
  for (const KeyListRow& row : rows) {
    EXPECT_EQ(row.image, row.data + 100);
    EXPECT_EQ(row.state, static_cast<unsigned>(row.data) * 2);
  }
  EXPECT_EQ(1, rows[0].data);
  EXPECT_EQ(2, rows[1].data);
  EXPECT_EQ(0, rows[2].data);
}

TEST(KeyListSort, SortsOnlyTheRowsOfTheRangeAndClampsIt) {
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"e", ""}, {"d", ""}, {"c", ""}, {"b", ""}, {"a", ""}};
  struct Case {
    int first, last;
    std::vector<std::string> after;
  };
  // Last is included: 1 to 3 turns d, c, b into b, c, d and leaves e and a alone. -1 and 99 both
  // end at the last row, -4 starts at the first, and a range of one row or with first after last
  // changes nothing.
  const Case cases[] = {
      {1, 3, {"e", "b", "c", "d", "a"}},   {2, -1, {"e", "d", "a", "b", "c"}},
      {-4, 99, {"a", "b", "c", "d", "e"}}, {3, 3, {"e", "d", "c", "b", "a"}},
      {4, 1, {"e", "d", "c", "b", "a"}},
  };
  for (const Case& c : cases) {
    std::vector<KeyListRow> rows = Rows(texts);
    SortKeyListRows(&rows, 0, true, c.first, c.last);
    EXPECT_EQ(c.after, Column(rows, 0)) << c.first << ".." << c.last;
  }
}

TEST(KeyListSort, AColumnARowDoesNotHaveSortsAsEmptyText) {
  std::vector<KeyListRow> rows = Rows({{"b", "2"}, {"a", "1"}});
  // This row has one text only, so its column 1 counts as empty and goes before "1" and "2".
  rows.push_back(KeyListRow{{"only"}, 7});
  SortKeyListRows(&rows, 1, true, 0, -1);
  EXPECT_EQ((std::vector<std::string>{"only", "a", "b"}), Column(rows, 0));
  // A negative column and an empty list do nothing.
  SortKeyListRows(&rows, -1, false, 0, -1);
  EXPECT_EQ((std::vector<std::string>{"only", "a", "b"}), Column(rows, 0));
  std::vector<KeyListRow> none;
  SortKeyListRows(&none, 0, true, 0, -1);
  EXPECT_TRUE(none.empty());
}

TEST(KeyListSort, ManyRowsWithRepeatedTextsEndInOrderWithEveryRowKept) {
  // The fixed seed gives the same random numbers on each run, so a failure can be repeated.
  std::mt19937 random(45);
  for (int size : {2, 3, 17, 200, 2000}) {
    std::vector<std::pair<std::string, std::string>> texts;
    for (int i = 0; i < size; ++i)
      texts.push_back(
          {std::string(1, static_cast<char>('a' + random() % 7)) + std::to_string(random() % 5),
           ""});
    // Already sorted input is the quicksort's worst case for a first-row
    // pivot; the middle row keeps it fast.
    if (size == 2000) std::sort(texts.begin(), texts.end());
    for (bool ascending : {true, false}) {
      std::vector<KeyListRow> rows = Rows(texts);
      SortKeyListRows(&rows, 0, ascending, 0, -1);
      std::vector<std::string> sorted = Column(rows, 0);
      // The wanted order is made from the output itself, so this proves the order but would not
      // notice a lost or doubled row.
      std::vector<std::string> want = sorted;
      std::sort(want.begin(), want.end());
      if (!ascending) std::reverse(want.begin(), want.end());
      EXPECT_EQ(want, sorted) << size;
      std::vector<long> data;
      // The data were 0 to size - 1 at the start; sorted again they have to match their index,
      // which fails if a row was lost or doubled.
      for (const KeyListRow& row : rows) data.push_back(row.data);
      std::sort(data.begin(), data.end());
      for (int i = 0; i < size; ++i) ASSERT_EQ(i, data[i]);
    }
  }
}

TEST(KeyListSortState, ANewColumnSortsAscendingAndTheSameOneFlips) {
  KeyListSortState state;
  struct Step {
    int click;
    bool ascending;
  };
  // The last step shows that only the latest column is remembered: 2 had been left ascending, and
  // after the clicks on 0 it starts ascending again instead of flipping.
  const Step steps[] = {{2, true}, {2, false}, {2, true}, {0, true}, {0, false}, {2, true}};
  for (const Step& s : steps) {
    EXPECT_EQ(s.click, state.Click(s.click));
    EXPECT_EQ(s.click, state.column);
    EXPECT_EQ(s.ascending, state.ascending) << s.click;
  }
}

}  // namespace
