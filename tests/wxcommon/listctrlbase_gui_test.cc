// The report lists' row helpers and selection calls on a real list:
// inserting appends or replaces a row and leaves it alone selected and
// focused, a row without a first text inserts nothing (a replaced row stays
// deleted), the image insert keeps the selection, rows read back, and the
// selection is clamped to the rows there are; a fitted column is as wide
// as its widest text, and never narrower than its own width.
#include <gtest/gtest.h>
#include <wx/imaglist.h>
#include <wx/sizer.h>

#include <string>
#include <vector>

#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/frame_suite.h"
#include "tests/fixtures/screenshot.h"
#include "wxcommon/listctrlbase_wx.h"

namespace {

using Texts = std::vector<std::string>;
using kvtest::PumpUntil;

// Puts two report lists side by side in one frame, a CListCtrlBase and a plain wxListCtrl, and
// checks the row helpers by what the toolkit itself then says of the rows. A test fills a list,
// calls the function under test, and compares names and row states read back through Names and
// Rows. The list not under test also takes the keyboard focus away beforehand, so that focus
// gained by the call can be told from focus held before it.
class ListCtrlBaseWindow : public kvtest::FrameSuite {
 protected:
  void SetUp() override {
    MakeFrame("lists", wxSize(500, 300));
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    // Several rows selectable, so that clearing the others shows.
    list_ = new CListCtrlBase(frame_, wxID_ANY, wxLC_REPORT);
    other_ = new wxListCtrl(frame_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
    sizer->Add(list_, 1, wxEXPAND);
    sizer->Add(other_, 1, wxEXPAND);
    frame_->SetSizer(sizer);
    // The cast gives both pointers one type; a braced list of two different pointer types has no
    // element type for the loop to deduce.
    for (wxListCtrl* list : {static_cast<wxListCtrl*>(list_), other_})
      for (const char* title : {"Name", "Port", "Host"}) list->AppendColumn(title);
    ShowFrame();
  }

  // Deleting the old rows first drops their selection with them. Three rows are named r0, r1 and
  // r2, with text in the first column only.
  void Fill(wxListCtrl* list, int rows) {
    list->DeleteAllItems();
    for (int i = 0; i < rows; ++i) list->InsertItem(i, wxString::Format("r%d", i));
  }
  static Texts Names(const wxListCtrl* list) {
    Texts names;
    for (long row = 0; row < list->GetItemCount(); ++row)
      names.push_back(std::string(list->GetItemText(row, 0).utf8_str()));
    return names;
  }
  // GetNextItem looks after the row it is given, so starting from -1 takes in row 0, and it gives
  // -1 when no further row has the state. With rows 1 and 3 selected the walk goes -1, 1, 3, -1
  // and the result is {1, 3}.
  static std::vector<long> Rows(const wxListCtrl* list, long state) {
    std::vector<long> rows;
    for (long row = list->GetNextItem(-1, wxLIST_NEXT_ALL, state); row >= 0;
         row = list->GetNextItem(row, wxLIST_NEXT_ALL, state))
      rows.push_back(row);
    return rows;
  }
  // The list control can hand the focus to a child window that draws its rows, so a focused direct
  // child counts as well.
  static bool HasFocus(const wxListCtrl* list) {
    wxWindow* focus = wxWindow::FindFocus();
    return focus && (focus == list || focus->GetParent() == list);
  }

  CListCtrlBase* list_ = nullptr;
  wxListCtrl* other_ = nullptr;
};

TEST_F(ListCtrlBaseWindow, InsertRowAppendsOrReplacesAndSelectsOnlyTheNewRow) {
  struct Case {
    const char* what;
    int rows_before;
    long index;
    Texts texts;
    long expected_row;
    Texts expected_names;
  };
  // An index of -1 or one past the last row appends, so 9 on two rows gives row 2. An expected row
  // of -1 stands for nothing inserted.
  const Case cases[] = {
      {"appended to an empty list", 0, -1, {"new", "22", "h"}, 0, {"new"}},
      {"appended at the end", 3, -1, {"new", "22", "h"}, 3, {"r0", "r1", "r2", "new"}},
      {"row 2 of five replaced", 5, 2, {"new", "22", "h"}, 2, {"r0", "r1", "new", "r3", "r4"}},
      {"row 0 replaced", 2, 0, {"new", "22", "h"}, 0, {"new", "r1"}},
      {"an index past the end appends", 2, 9, {"new", "22", "h"}, 2, {"r0", "r1", "new"}},
      {"no first text at the end: nothing", 5, -1, {}, -1, {"r0", "r1", "r2", "r3", "r4"}},
      {"no first text at 2: row 2 deleted", 5, 2, {}, -1, {"r0", "r1", "r3", "r4"}},
      {"texts beyond the columns are ignored",
       1,
       -1,
       {"new", "22", "h", "extra"},
       1,
       {"r0", "new"}},
  };
  for (wxListCtrl* list : {static_cast<wxListCtrl*>(list_), other_}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Fill(list, c.rows_before);
      // Earlier selections that the insert must clear.
      for (long row = 0; row < c.rows_before; row += 2)
        list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
      std::vector<long> selected_before = Rows(list, wxLIST_STATE_SELECTED);
      other_->SetFocus();
      if (list == other_) list_->SetFocus();
      EXPECT_EQ(ListInsertRow(list, c.index, 77, c.texts), c.expected_row);
      EXPECT_EQ(Names(list), c.expected_names);
      // Cases that insert nothing have no texts, so the column checks below would index an empty
      // vector. The selection is compared only for the append, where it must stay {0, 2, 4}; with
      // index 2 the deleted row was itself one of the selected ones.
      if (c.expected_row < 0) {
        if (c.index < 0) {
          EXPECT_EQ(Rows(list, wxLIST_STATE_SELECTED), selected_before);
        }
        continue;
      }
      EXPECT_EQ(list->GetItemText(c.expected_row, 1).utf8_string(), c.texts[1]);
      EXPECT_EQ(list->GetItemText(c.expected_row, 2).utf8_string(), c.texts[2]);
      EXPECT_EQ(list->GetItemData(c.expected_row), 77u);
      // Braces make a vector holding the row number; parentheses would make that many zeros
      // instead. Comparing the whole vector also catches a second row left selected.
      EXPECT_EQ(Rows(list, wxLIST_STATE_SELECTED), std::vector<long>{c.expected_row});
      EXPECT_EQ(Rows(list, wxLIST_STATE_FOCUSED), std::vector<long>{c.expected_row});
      EXPECT_TRUE(PumpUntil([&] { return HasFocus(list); }, 1000));
    }
  }
}

TEST_F(ListCtrlBaseWindow, InsertRowWithImageKeepsTheSelection) {
  // The list owns its images, so that it can still paint its rows when
  // the test ends.
  auto* images = new wxImageList(16, 16, true, 2);
  images->Add(wxBitmap(16, 16));
  images->Add(wxBitmap(16, 16));
  other_->AssignImageList(images, wxIMAGE_LIST_SMALL);
  Fill(other_, 3);
  other_->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  struct Case {
    long index;
    int image;
    Texts texts;
    long expected_row;
    Texts expected_names;
  };
  // The list isn't refilled between cases, so their order counts: the first appends a as row 3,
  // the second puts b in place of r1, and the third, having no text, deletes r2 from row 2. None
  // touches row 0, the selected one.
  const Case cases[] = {
      {-1, 1, {"a", "1", "x"}, 3, {"r0", "r1", "r2", "a"}},
      {1, 0, {"b", "2", "y"}, 1, {"r0", "b", "r2", "a"}},
      {2, 1, {}, -1, {"r0", "b", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_row);
    EXPECT_EQ(ListInsertRowWithImage(other_, c.index, c.image, 5, c.texts), c.expected_row);
    EXPECT_EQ(Names(other_), c.expected_names);
    EXPECT_EQ(Rows(other_, wxLIST_STATE_SELECTED), std::vector<long>{0});
    if (c.expected_row < 0) continue;
    wxListItem item;
    item.SetId(c.expected_row);
    item.SetMask(wxLIST_MASK_IMAGE | wxLIST_MASK_DATA);
    ASSERT_TRUE(other_->GetItem(item));
    EXPECT_EQ(item.GetImage(), c.image);
    EXPECT_EQ(item.GetData(), 5u);
    EXPECT_EQ(other_->GetItemText(c.expected_row, 2).utf8_string(), c.texts[2]);
  }
}

TEST_F(ListCtrlBaseWindow, ReadRowGivesBackTheDataAndTheTextsAsked) {
  ASSERT_EQ(ListInsertRow(list_, -1, 0, {"first", "1", "one"}), 0);
  // The literal is split because a hex escape takes in every hex digit that follows it: the b of
  // b.lan would otherwise be read as part of the escape.
  ASSERT_EQ(ListInsertRow(list_, -1, 4242,
                          {"web", "8080",
                           "w\xC3\xA9"
                           "b.lan"}),
            1);
  wxUIntPtr data = 0;
  std::string name, port, host;
  EXPECT_TRUE(ListReadRow(list_, 1, &data, {&name, &port, &host}));
  EXPECT_EQ(data, 4242u);
  EXPECT_EQ(name, "web");
  EXPECT_EQ(port, "8080");
  EXPECT_EQ(host,
            "w\xC3\xA9"
            "b.lan");
  // More strings than the list has columns: the rest are emptied.
  std::string fourth = "stale";
  // Null entries skip their columns, so host still gets column 2. The list has columns 0 to 2, and
  // the fourth string asks for column 3.
  EXPECT_TRUE(ListReadRow(list_, 1, nullptr, {nullptr, nullptr, &host, &fourth}));
  EXPECT_EQ(fourth, "");
  EXPECT_EQ(host,
            "w\xC3\xA9"
            "b.lan");
  // Without the data pointer, and fewer columns than the row has.
  std::string only;
  EXPECT_TRUE(ListReadRow(list_, 0, nullptr, {&only}));
  EXPECT_EQ(only, "first");
  // No such row: nothing read.
  std::string untouched = "keep";
  data = 9;
  EXPECT_FALSE(ListReadRow(list_, 2, &data, {&untouched}));
  EXPECT_FALSE(ListReadRow(list_, -1, &data, {&untouched}));
  EXPECT_EQ(untouched, "keep");
  EXPECT_EQ(data, 9u);
}

TEST_F(ListCtrlBaseWindow, SelectItemIsClampedAndLeavesOneRowSelectedAndFocused) {
  struct Case {
    int rows;
    long index;
    long expected;  // -1: none selected
  };
  // With three rows, 7 is brought down to 2 and -5 up to 0. An empty list has no row to clamp to,
  // so nothing is selected whatever the index.
  const Case cases[] = {
      {3, 7, 2}, {3, -5, 0}, {3, 1, 1}, {3, 0, 0}, {3, 2, 2}, {0, 0, -1}, {0, -1, -1}, {1, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows, index " << c.index);
    Fill(list_, c.rows);
    for (long row = 0; row < c.rows; ++row)
      list_->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    other_->SetFocus();
    list_->SelectItem(c.index);
    std::vector<long> expected;
    if (c.expected >= 0) expected.push_back(c.expected);
    EXPECT_EQ(Rows(list_, wxLIST_STATE_SELECTED), expected);
    EXPECT_EQ(Rows(list_, wxLIST_STATE_FOCUSED), expected);
    EXPECT_EQ(list_->GetSelectedIndex(), c.expected);
    EXPECT_EQ(list_->HasSelection(), c.expected >= 0);
    EXPECT_TRUE(PumpUntil([&] { return HasFocus(list_); }, 1000));
  }
}

TEST_F(ListCtrlBaseWindow, SelectedIndexIsTheFirstSelectedRow) {
  struct Case {
    std::vector<long> selected;
    long expected;
  };
  const Case cases[] = {{{1, 3}, 1}, {{4}, 4}, {{0, 2, 4}, 0}, {{}, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Fill(list_, 5);
    for (long row : c.selected)
      list_->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    EXPECT_EQ(list_->GetSelectedIndex(), c.expected);
    EXPECT_EQ(list_->HasSelection(), !c.selected.empty());
  }
  list_->SetFullRowSelect();
  EXPECT_TRUE(list_->IsFullRowSelect());
}

TEST_F(ListCtrlBaseWindow, AFittedColumnTakesItsWidestTextAndGoesBackToItsLeastWidth) {
  const int least = 60;
  const wxString wide = "a-text-much-wider-than-sixty-pixels";
  // The steps share one list and run in order: the wide text widens column 1, and the short texts
  // after it show that the width goes back down instead of staying at the widest seen.
  struct Step {
    const char* what;
    Texts port_column;
    bool wider_than_least;
  } steps[] = {
      {"no rows: the title fits", {}, false},
      {"a wide text", {"1", wide.utf8_string()}, true},
      {"short texts again", {"1", "2"}, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    list_->DeleteAllItems();
    for (size_t i = 0; i < step.port_column.size(); ++i) {
      long row = list_->InsertItem(static_cast<long>(i), "r");
      list_->SetItem(row, 1, wxString::FromUTF8(step.port_column[i]));
    }
    // Two widths for three columns: Name and Port get a minimum of 60, Host gets none. No row puts
    // text in Host, so its title alone sets that width.
    ListFitColumns(list_, {least, least});
    const int width = list_->GetColumnWidth(1);
    if (step.wider_than_least) {
      EXPECT_GE(width, list_->GetTextExtent(wide).x + 8);
    } else {
      EXPECT_EQ(least, width);
    }
    // A column without a least width of its own is as wide as its title.
    EXPECT_GE(list_->GetColumnWidth(2), list_->GetTextExtent("Host").x + 8);
    EXPECT_LT(list_->GetColumnWidth(2), least);
  }
}

}  // namespace
