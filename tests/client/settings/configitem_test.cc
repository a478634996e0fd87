// Setting items: file texts of every kind, list operations, copies and
// comparisons.
#include "client/settings/configitem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The names carry the starting value where it matters. Booleans need both: only from "Yes" can a
// text that keeps the value be told from one that sets "No".
enum class Kind { kBoolNo, kBoolYes, kInt7, kString, kColor, kPoint, kList };

// Returns a new item on each call, so no case sees another's changes. Colour and point are the
// same class; the constructor with three numbers makes a colour, the one with two a point. The
// starting values 9,9,9 and 5,6 differ from the inputs tried on them, so a refused text shows as
// an unchanged value.
std::unique_ptr<CConfigItem> Make(Kind kind) {
  switch (kind) {
    case Kind::kBoolNo:
      return std::make_unique<CConfigItemBool>(400, 405, false, false);
    case Kind::kBoolYes:
      return std::make_unique<CConfigItemBool>(400, 405, true, false);
    case Kind::kInt7:
      return std::make_unique<CConfigItemInt>(400, 402, 7, false);
    case Kind::kString:
      return std::make_unique<CConfigItemString>(400, 401, "old", false);
    case Kind::kColor:
      return std::make_unique<CConfigItemIntTuple>(850, 851, 9, 9, 9, true);
    case Kind::kPoint:
      return std::make_unique<CConfigItemIntTuple>(850, 851, 5, 6, true);
    case Kind::kList:
      return std::make_unique<CConfigItemStringList>(800, 3018, false);
  }
  return nullptr;
}

// Returns the text the item would write to a file and checks the reported ids on the way. The
// buffer is filled beforehand, so "untouched" as a result means that the item wrote no text at
// all, as a list does.
std::string FileText(const CConfigItem& item) {
  char text[256] = "untouched";
  int section = -1, key = -1;
  item.GetIdsAndText(&section, &key, text, sizeof text);
  EXPECT_EQ(section, item.GetSectionId());
  EXPECT_EQ(key, item.GetKeyId());
  return text;
}

// result is 1 for a text that was taken and 0 for one that was refused.
struct TextCase {
  Kind kind;
  const char* text;
  int result;
  const char* value;  // file text afterwards
};

class ItemTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ItemTextTest, FileTextIsTakenOrRefusedByTheKindsRules) {
  const TextCase& c = GetParam();
  std::unique_ptr<CConfigItem> item = Make(c.kind);
  EXPECT_EQ(item->SetFromText(c.text), c.result) << "text '" << c.text << "'";
  // Needed besides the result, since a boolean returns 1 even for a text it doesn't understand:
  // "yes please" succeeds and leaves "No".
  EXPECT_EQ(FileText(*item), c.value) << "text '" << c.text << "'";
}

// Out-of-range integers end at the limits of int: 99999999999 becomes 2147483647. In a colour,
// blanks may stand before a number but not before a comma, so "1, 2, 3" is taken and "1 ,2,3"
// refused. Its parts are not limited to 0 to 255, as -1,300,0 shows.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, ItemTextTest,
    ::testing::Values(
        // Booleans: yes/true/no/false in any case; anything else keeps the
        // value and still succeeds.
        TextCase{Kind::kBoolNo, "yes", 1, "Yes"}, TextCase{Kind::kBoolNo, "TRUE", 1, "Yes"},
        TextCase{Kind::kBoolNo, "yEs", 1, "Yes"}, TextCase{Kind::kBoolYes, "no", 1, "No"},
        TextCase{Kind::kBoolYes, "False", 1, "No"}, TextCase{Kind::kBoolNo, "1", 1, "No"},
        TextCase{Kind::kBoolYes, "1", 1, "Yes"}, TextCase{Kind::kBoolYes, "0", 1, "Yes"},
        TextCase{Kind::kBoolNo, "", 1, "No"}, TextCase{Kind::kBoolYes, "", 1, "Yes"},
        TextCase{Kind::kBoolNo, "yes please", 1, "No"},
        // Integers follow atol: digits up to the first other character.
        TextCase{Kind::kInt7, "12ab", 1, "12"}, TextCase{Kind::kInt7, "ab", 1, "0"},
        TextCase{Kind::kInt7, "  -5", 1, "-5"}, TextCase{Kind::kInt7, "+3", 1, "3"},
        TextCase{Kind::kInt7, "", 1, "0"}, TextCase{Kind::kInt7, "- 5", 1, "0"},
        TextCase{Kind::kInt7, "99999999999", 1, "2147483647"},
        TextCase{Kind::kInt7, "-99999999999", 1, "-2147483648"},
        // Strings take every text.
        TextCase{Kind::kString, "x y", 1, "x y"}, TextCase{Kind::kString, "", 1, ""},
        // A colour needs three numbers; a fourth is not read.
        TextCase{Kind::kColor, "1,2", 0, "9,9,9"}, TextCase{Kind::kColor, "1,2,3,4", 1, "1,2,3"},
        TextCase{Kind::kColor, "1, 2, 3", 1, "1,2,3"}, TextCase{Kind::kColor, "1 ,2,3", 0, "9,9,9"},
        TextCase{Kind::kColor, "-1,300,0", 1, "-1,300,0"}, TextCase{Kind::kColor, "", 0, "9,9,9"},
        TextCase{Kind::kColor, "a,b,c", 0, "9,9,9"},
        // A point needs exactly two: a third makes its text invalid.
        TextCase{Kind::kPoint, "1,2,3", 0, "5,6"}, TextCase{Kind::kPoint, "1,2", 1, "1,2"},
        // A list has no single text and refuses one.
        TextCase{Kind::kList, "a", 0, "untouched"}));

// Integers and tuples share code 2, so GetType alone can't tell a number from a colour.
TEST(ItemTest, KindCodesAndScopes) {
  EXPECT_EQ(Make(Kind::kBoolNo)->GetType(), 1);
  EXPECT_EQ(Make(Kind::kInt7)->GetType(), 2);
  EXPECT_EQ(Make(Kind::kColor)->GetType(), 2);
  EXPECT_EQ(Make(Kind::kList)->GetType(), 3);
  EXPECT_EQ(Make(Kind::kString)->GetType(), 5);
  EXPECT_TRUE(Make(Kind::kColor)->IsGlobal());
  EXPECT_FALSE(Make(Kind::kInt7)->IsGlobal());
  // Only the low 16 bits of 0x12345 survive, so ids that differ above them would collide.
  CConfigItemInt wide(400, 0x12345, 1, false);
  EXPECT_EQ(wide.GetKeyId(), 0x2345) << "a key id keeps 16 bits";
}

// The size passed counts the NUL: four bytes hold "abc", and a size of 3 holds "12" even though
// the buffer itself is larger.
TEST(ItemTest, GetStringCutsTheTextToFitWithItsNul) {
  char buf[4];
  CConfigItemString s(400, 401, "abcdef", false);
  s.GetString(buf, sizeof buf);
  EXPECT_STREQ(buf, "abc");
  CConfigItemInt i(400, 402, 12345, false);
  i.GetString(buf, 3);
  EXPECT_STREQ(buf, "12");
  CConfigItemBool b(400, 405, true, false);
  b.GetString(buf, sizeof buf);
  EXPECT_STREQ(buf, "Yes");
}

// Calls of another kind leave both the item and the caller's output as they were, and no error is
// returned. Outputs are therefore preset to values that a real read would change, such as -1 for
// the colour parts.
TEST(ItemTest, CallsThatDoNotFitTheKindChangeNothing) {
  CConfigItemInt i(400, 402, 7, false);
  bool flag = true;
  i.GetBool(&flag);
  EXPECT_TRUE(flag);
  i.SetString("99");
  i.SetBool(false);
  int v = 0;
  i.GetInt(&v);
  EXPECT_EQ(v, 7);

  CConfigItemBool b(400, 405, false, false);
  b.SetString("yes");  // a boolean does parse its text
  b.GetBool(&flag);
  EXPECT_TRUE(flag);
  b.SetInt(0);
  b.GetBool(&flag);
  EXPECT_TRUE(flag);

  CConfigItemIntTuple point(850, 1, 5, 6, true);
  int r = -1, g = -1, bl = -1;
  // Both calls must see that this tuple has two values: the set must not overwrite 5,6 and the get
  // must not invent a third part.
  point.SetColor(1, 2, 3);
  point.GetColor(&r, &g, &bl);
  EXPECT_EQ(r, -1) << "a point has no colour";
  int x = 0, y = 0;
  point.GetPoint(&x, &y);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 6);

  CConfigItemString s(400, 401, "t", false);
  // An item that isn't a list answers as an empty one, with count 0 and null entries, so Add on it
  // is lost.
  EXPECT_EQ(s.GetCount(), 0);
  s.Add("x");
  EXPECT_EQ(s.GetAt(0), nullptr);
  EXPECT_EQ(s.Clone()->Equals(s), 1);
}

// Index 3 is the first one past the end of three entries, and -1 must not wrap round to a valid
// position. Then a,b,c becomes a,B,c and, with the first entry removed, B,c.
TEST(ItemTest, ListOperationsIgnoreIndexesPastTheEnd) {
  CConfigItemStringList list(800, 3018, false);
  list.Add("a");
  list.Add("b");
  list.Add("c");
  EXPECT_EQ(list.GetAt(3), nullptr);
  EXPECT_EQ(list.GetAt(-1), nullptr);
  list.SetAt("z", 3);
  list.RemoveAt(3);
  list.RemoveAt(-1);
  ASSERT_EQ(list.GetCount(), 3);
  list.SetAt("B", 1);
  list.RemoveAt(0);
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_STREQ(list.GetAt(0), "B");
  EXPECT_STREQ(list.GetAt(1), "c");
  list.RemoveAll();
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(ItemTest, ListsAreEqualOnlyWithTheSameEntriesInTheSameOrder) {
  CConfigItemStringList a(800, 3018, false), b(800, 3018, false);
  for (const char* t : {"x", "y", "z"}) {
    a.Add(t);
    b.Add(t);
  }
  EXPECT_EQ(a.Equals(b), 1);
  // Same length but one entry differs in letter case, so the comparison has to look at the texts.
  b.SetAt("Y", 1);
  EXPECT_EQ(a.Equals(b), 0);
  b.SetAt("y", 1);
  // With "y" restored, the first three entries agree again and only the extra one makes the lists
  // unequal.
  b.Add("w");
  EXPECT_EQ(a.Equals(b), 0);
}

// The clone keeps the ids but owns its entries: adding and replacing in it leaves the original
// with three entries and "a" first.
TEST(ItemTest, CloneOfAListIsIndependent) {
  CConfigItemStringList list(800, 3018, false);
  list.Add("a");
  list.Add("b");
  list.Add("c");
  std::unique_ptr<CConfigItem> copy = list.Clone();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetKeyId(), 3018);
  EXPECT_EQ(copy->GetSectionId(), 800);
  copy->Add("d");
  copy->SetAt("A", 0);
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_STREQ(list.GetAt(0), "a");
}

// All three items share the same ids and the same first value, so only the kind can make them
// unequal: a plain integer, a point of two numbers and a colour of three.
TEST(ItemTest, EqualsComparesValuesOfTheSameKindOnly) {
  CConfigItemInt i(400, 402, 1, false);
  CConfigItemIntTuple point(400, 402, 1, 0, false);
  CConfigItemIntTuple color(400, 402, 1, 0, 0, false);
  EXPECT_EQ(i.Equals(point), 0);
  EXPECT_EQ(point.Equals(color), 0);
  EXPECT_EQ(color.Clone()->Equals(color), 1);
  CConfigItemString lower(400, 401, "abc", false), upper(400, 401, "ABC", false);
  EXPECT_EQ(lower.Equals(upper), 0) << "texts compare with letter case";
  CConfigItemBool yes(400, 405, true, false);
  std::unique_ptr<CConfigItem> copy = yes.Clone();
  EXPECT_EQ(copy->Equals(yes), 1);
  copy->SetBool(false);
  EXPECT_EQ(copy->Equals(yes), 0);
}

}  // namespace
