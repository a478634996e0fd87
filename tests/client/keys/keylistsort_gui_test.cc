// A report list sorted by one column: every column's text, the item data,
// the image and the selection move with their row; a part of the rows
// only; a column at or past the header's count changes nothing.
#include "client/keys/keylistsort_wx.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/imaglist.h>

#include <string>
#include <vector>

#include "tests/fixtures/private_display.h"
#include "tests/fixtures/wx_test_app.h"
#include "wxcommon/listctrlbase_wx.h"

namespace {

// Builds a real list control of three columns and four rows in a frame on a private display, sorts
// it and reads it back. SetUp gives each row its own item data (10 to 13) and image (0 to 3) and
// selects row 1, so these marks tell where a row went. Rows() folds name, comment, data, image and
// selection of a row into one string, and both tests compare such lists before and after
// SortListByColumn().
class KeyListSortOnAList : public kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 640, 480> {
 protected:
  void SetUp() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, "sort");
    list_ = new CListCtrlBase(frame_, 1010);
    images_ = new wxImageList(16, 16);
    for (int i = 0; i < 4; ++i) images_->Add(wxBitmap(16, 16));
    // The list owns the image list from here on, so the fixture keeps a plain pointer and does not
    // delete it.
    list_->AssignImageList(images_, wxIMAGE_LIST_SMALL);
    for (int c = 0; c < 3; ++c) list_->InsertColumn(c, "column " + std::to_string(c));
    // Type, name, comment; data 10 + row, image row.
    const char* const rows[][3] = {
        {"rsa", "carol", "c"}, {"dsa", "alice", "a"}, {"rsa", "Bob", "b"}, {"?", "dave", "d"}};
    for (long r = 0; r < 4; ++r) {
      list_->InsertItem(r, rows[r][0], static_cast<int>(r));
      for (int c = 1; c < 3; ++c) list_->SetItem(r, c, rows[r][c]);
      list_->SetItemData(r, 10 + r);
    }
    list_->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    frame_->Show();
  }
  void TearDown() override { frame_->Destroy(); }

  // "name/data/image/selected" of every row.
  std::vector<std::string> Rows() {
    std::vector<std::string> out;
    for (long r = 0; r < list_->GetItemCount(); ++r) {
      wxListItem item;
      item.SetId(r);
      // GetItem() fills only the fields the mask names; without this bit the image index would not
      // be read.
      item.SetMask(wxLIST_MASK_IMAGE);
      list_->GetItem(item);
      out.push_back(list_->GetItemText(r, 1).utf8_string() + "/" +
                    list_->GetItemText(r, 2).utf8_string() + "/" +
                    std::to_string(list_->GetItemData(r)) + "/" + std::to_string(item.GetImage()) +
                    (list_->GetItemState(r, wxLIST_STATE_SELECTED) ? "/sel" : ""));
    }
    return out;
  }

  wxFrame* frame_ = nullptr;
  CListCtrlBase* list_ = nullptr;
  wxImageList* images_ = nullptr;
};

TEST_F(KeyListSortOnAList, WholeRowsMoveWithDataImageAndSelection) {
  const std::vector<std::string> original = {"carol/c/10/0", "alice/a/11/1/sel", "Bob/b/12/2",
                                             "dave/d/13/3"};
  ASSERT_EQ(original, Rows());
  // Letter case counts: 'B' (0x42) is below 'a' (0x61), so Bob comes before alice.
  SortListByColumn(list_, 1, true);
  EXPECT_EQ(
      (std::vector<std::string>{"Bob/b/12/2", "alice/a/11/1/sel", "carol/c/10/0", "dave/d/13/3"}),
      Rows());
  SortListByColumn(list_, 1, false);
  EXPECT_EQ(
      (std::vector<std::string>{"dave/d/13/3", "carol/c/10/0", "alice/a/11/1/sel", "Bob/b/12/2"}),
      Rows());
  // By type: "?" < "dsa" < "rsa".
  SortListByColumn(list_, 0, true);
  // Only two rows are checked, since carol and Bob tie on "rsa" and their order is left open.
  EXPECT_EQ("dave/d/13/3", Rows()[0]);
  EXPECT_EQ("alice/a/11/1/sel", Rows()[1]);
}

TEST_F(KeyListSortOnAList, OnlyTheRangeIsSortedAndAColumnPastTheHeaderDoesNothing) {
  // Both ends are included: rows 1 and 2 trade places, while carol stays first although both sort
  // before her.
  SortListByColumn(list_, 1, true, 1, 2);
  EXPECT_EQ(
      (std::vector<std::string>{"carol/c/10/0", "Bob/b/12/2", "alice/a/11/1/sel", "dave/d/13/3"}),
      Rows());
  std::vector<std::string> before = Rows();
  // With three columns the last index is 2, so 3 is the first one past the header.
  SortListByColumn(list_, 3, true);
  SortListByColumn(list_, 7, false);
  SortListByColumn(list_, -1, true);
  EXPECT_EQ(before, Rows());
}

}  // namespace
