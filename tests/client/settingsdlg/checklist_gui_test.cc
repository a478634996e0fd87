// The check list with the real mouse and keyboard (XTest): a click on the
// check mark (x < 16) toggles the row and selects it, a click right of it
// only selects, a double click on the mark toggles twice, Space toggles the
// selected row; the marks come from the program's own picture.
#include <gtest/gtest.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <string>
#include <vector>

#include "client/settingsdlg/checklist_wx.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/frame_suite.h"
#include "tests/fixtures/screenshot.h"
#include "wxcommon/listctrlbase_wx.h"

namespace {

using kvtest::PumpUntil;

class CheckListWindow : public kvtest::FrameSuite {
 protected:
  void SetUp() override {
    MakeFrame("check list", wxSize(360, 260));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    list_ = new CCheckListCtrl(frame_, wxID_ANY);
    sizer->Add(list_, 1, wxEXPAND | wxALL, 10);
    frame_->SetSizer(sizer);
    ASSERT_TRUE(list_->LoadCheckImages(CCheckListCtrl::kCheckImages));
    ASSERT_TRUE(list_->AddColumn(120));
    const std::vector<std::pair<const char*, int>> rows = {
        {"aes", 1},
        {"3des", 0},
        {"blowfish", 1},
        {"cast", 0},
        {"a-cipher-name-far-too-wide-for-its-column", 0}};
    for (size_t i = 0; i < rows.size(); ++i)
      list_->InsertItem(static_cast<long>(i), rows[i].first, rows[i].second);
    list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { ++activations_; });
    ShowFrame();
    // Real input from here on: the pointer over the window, which is active.
    sim_.MouseMove(frame_->ClientToScreen(wxPoint(200, 5)));
    Settle(100);
    sim_.MouseClick();
    ASSERT_TRUE(PumpUntil([&] { return frame_->IsActive(); }, 2000));
    Settle(100);
  }

  std::vector<int> Checks() const {
    std::vector<int> checks;
    for (long row = 0; row < list_->GetItemCount(); ++row)
      checks.push_back(list_->IsChecked(row) ? 1 : 0);
    return checks;
  }
  // The screen point at x pixels from the left edge of the rows, halfway
  // down the row.
  wxPoint RowPoint(long row, int x) {
    wxRect rect;
    list_->GetItemRect(row, rect);
    wxWindow* rows = ListRowsWindow(list_);
    wxPoint middle = list_->ClientToScreen(wxPoint(rect.x, rect.y + rect.height / 2));
    return wxPoint(rows->ClientToScreen(wxPoint(x, 0)).x, middle.y);
  }
  void Click(long row, int x, bool twice) {
    // The pointer must have arrived over the rows (the window manager may
    // still be placing the window).
    wxPoint point = RowPoint(row, x);
    sim_.MouseMove(point);
    ASSERT_TRUE(PumpUntil(
        [&] {
          if (RowPoint(row, x) != point) {
            point = RowPoint(row, x);
            sim_.MouseMove(point);
          }
          return wxGetMousePosition() == point &&
                 wxFindWindowAtPoint(point) == ListRowsWindow(list_);
        },
        3000));
    if (twice)
      sim_.MouseDblClick();
    else
      sim_.MouseClick();
    Settle();
  }

  CCheckListCtrl* list_ = nullptr;
  wxUIActionSimulator sim_;
  int activations_ = 0;
};

TEST_F(CheckListWindow, ClicksOnTheMarkToggleAndClicksBesideItOnlySelect) {
  struct Case {
    const char* what;
    long row;
    int x;
    bool twice;
    std::vector<int> checks;  // afterwards, from {1, 0, 1, 0, 0}
    int activations;
  };
  const Case cases[] = {
      {"x = 15 on an unchecked row checks it", 1, 15, false, {1, 1, 1, 0, 0}, 0},
      {"x = 16 only selects", 3, 16, false, {1, 1, 1, 0, 0}, 0},
      {"x = 0 on a checked row unchecks it", 2, 0, false, {1, 1, 0, 0, 0}, 0},
      {"x = 15 again checks it again", 2, 15, false, {1, 1, 1, 0, 0}, 0},
      {"a double click on the mark toggles twice", 0, 5, true, {1, 1, 1, 0, 0}, 1},
      {"a double click beside it toggles nothing", 3, 40, true, {1, 1, 1, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    activations_ = 0;
    Click(c.row, c.x, c.twice);
    EXPECT_EQ(Checks(), c.checks);
    EXPECT_EQ(list_->GetFirstSelected(), c.row);
    EXPECT_EQ(list_->GetSelectedItemCount(), 1);
    EXPECT_EQ(list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED), c.row);
    EXPECT_EQ(activations_, c.activations);
  }
  kvtest::SaveScreenshot("checks");
}

TEST_F(CheckListWindow, SpaceTogglesTheSelectedRowOnly) {
  list_->SetFocus();
  ASSERT_TRUE(PumpUntil(
      [&] {
        wxWindow* focus = wxWindow::FindFocus();
        return focus && (focus == list_ || focus->GetParent() == list_);
      },
      2000));
  // Nothing selected: Space changes nothing.
  ASSERT_EQ(list_->GetFirstSelected(), -1);
  sim_.Char(WXK_SPACE);
  Settle();
  EXPECT_EQ(Checks(), (std::vector<int>{1, 0, 1, 0, 0}));
  const long both = wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED;
  struct Case {
    long row;
    std::vector<int> checks;
  };
  const Case cases[] = {
      {1, {1, 1, 1, 0, 0}}, {1, {1, 0, 1, 0, 0}}, {0, {0, 0, 1, 0, 0}}, {4, {0, 0, 1, 0, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    list_->SetItemState(c.row, both, both);
    sim_.Char(WXK_SPACE);
    EXPECT_TRUE(PumpUntil([&] { return Checks() == c.checks; }, 2000))
        << testing::PrintToString(Checks());
    Settle(50);
    EXPECT_EQ(Checks(), c.checks);  // once, not twice
    EXPECT_EQ(list_->GetFirstSelected(), c.row);
  }
}

TEST_F(CheckListWindow, ToggleCheckFlipsTheImageAndIgnoresMissingRows) {
  list_->ToggleCheck(3);
  list_->ToggleCheck(0);
  list_->ToggleCheck(5);
  list_->ToggleCheck(-1);
  EXPECT_EQ(Checks(), (std::vector<int>{0, 0, 1, 1, 0}));
  EXPECT_FALSE(list_->IsChecked(5));
  EXPECT_FALSE(list_->IsChecked(-1));
  wxListItem item;
  item.SetId(3);
  item.SetMask(wxLIST_MASK_IMAGE);
  ASSERT_TRUE(list_->GetItem(item));
  EXPECT_EQ(item.GetImage(), 1);
  // The images: two 16-pixel marks; a picture that does not exist loads none.
  ASSERT_NE(list_->GetImageList(wxIMAGE_LIST_SMALL), nullptr);
  EXPECT_EQ(list_->GetImageList(wxIMAGE_LIST_SMALL)->GetImageCount(), 2);
  EXPECT_EQ(list_->GetImageList(wxIMAGE_LIST_SMALL)->GetSize().GetWidth(), 16);
  EXPECT_FALSE(list_->LoadCheckImages(1));
  EXPECT_EQ(list_->GetColumnCount(), 1);
  EXPECT_EQ(list_->GetColumnWidth(0), 120);
  EXPECT_TRUE(list_->HasFlag(wxLC_SINGLE_SEL));
  EXPECT_TRUE(list_->HasFlag(wxLC_NO_HEADER));
}

}  // namespace
