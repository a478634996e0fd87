// The colour combo box: filled once with the sixteen basic colours and
// "Black" selected; selecting finds the last match, removing the first,
// by colour or by name in any case; no selection gives black and "".
#include <gtest/gtest.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <functional>
#include <string>
#include <vector>

#include "client/settingsdlg/colorcombo_wx.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/frame_suite.h"
#include "tests/fixtures/screenshot.h"

namespace {

using kvtest::PumpUntil;

// Drives a real CColorComboBox in a shown frame and compares its entries, selection and stored
// colours with fixed expectations. SetUp builds a fresh frame and combo before each test, so
// additions, removals and selections do not carry over between tests. The names given to
// SetColorNames do carry over, since they belong to the class rather than to one combo, and the
// test that changes them puts them back. The tests rely on entry indices, which shift down when an
// earlier entry is removed.
class ColorComboWindow : public kvtest::FrameSuite {
 protected:
  void SetUp() override {
    MakeFrame("colours", wxSize(320, 480));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    combo_ = new CColorComboBox(frame_, wxID_ANY);
    sizer->Add(combo_, 0, wxEXPAND | wxALL, 10);
    frame_->SetSizer(sizer);
    ShowFrame();
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (unsigned i = 0; i < combo_->GetCount(); ++i)
      names.push_back(std::string(combo_->GetString(i).utf8_str()));
    return names;
  }

  // Owned by frame_, its wx parent, which destroys it; the fixture must not delete it.
  CColorComboBox* combo_ = nullptr;
};

// The order matters as much as the names: the tests address entries by position, such as 9 for Red
// and 15 for White.
const std::vector<std::string> kBasicNames = {
    "Black", "Maroon", "Green", "Olive",  "Navy", "Purple",  "Teal", "Silver",
    "Gray",  "Red",    "Lime",  "Yellow", "Blue", "Fuchsia", "Aqua", "White"};

TEST_F(ColorComboWindow, ComesWithTheSixteenBasicColoursAndBlackSelected) {
  EXPECT_EQ(Names(), kBasicNames);
  EXPECT_EQ(combo_->GetSelection(), 0);
  EXPECT_EQ(combo_->GetSelectedColorName(), "Black");
  EXPECT_EQ(combo_->GetSelectedColor(), *wxBLACK);
  // A few values of the table: each entry carries its colour.
  struct Value {
    int index;
    wxColour colour;
  };
  const Value values[] = {{1, wxColour(128, 0, 0)},     {7, wxColour(192, 192, 192)},
                          {8, wxColour(128, 128, 128)}, {13, wxColour(255, 0, 255)},
                          {14, wxColour(0, 255, 255)},  {15, wxColour(255, 255, 255)}};
  for (const Value& v : values) EXPECT_EQ(combo_->GetEntryColor(v.index), v.colour) << v.index;
  EXPECT_TRUE(combo_->HasFlag(wxCB_READONLY));
  // The list dropped, as a user sees it, once the window has its place.
  wxPoint placed = combo_->GetScreenPosition();
  // The result is ignored on purpose: a window already in its final place does not move, and the
  // wait then just runs out.
  PumpUntil([&] { return combo_->GetScreenPosition() != placed; }, 500);
  combo_->SelectColorName("Teal");
  // (The toolkit places and sizes the list only for an active window.)
  {
    wxUIActionSimulator sim;
    // The point lies well below the combo, which sits at the top of the frame, so the click
    // activates the window without touching the control.
    sim.MouseMove(frame_->ClientToScreen(wxPoint(150, 300)));
    // A condition that is never true makes this a plain 100 ms run of the event loop, letting the
    // pointer move be handled before the click.
    PumpUntil([] { return false; }, 100);
    sim.MouseClick();
    PumpUntil([&] { return frame_->IsActive(); }, 2000);
    Settle(300);
  }
  combo_->Popup();
  ASSERT_TRUE(PumpUntil(
      [&] { return combo_->IsPopupShown() && combo_->GetPopupWindow()->IsShownOnScreen(); }, 2000));
  Settle(300);
  kvtest::SaveScreenshot("dropped");
  // Below the control, as wide as it, and still open.
  wxRect list = combo_->GetPopupWindow()->GetScreenRect();
  // GetBottom() is the control's last pixel row (y + height - 1), so a list overlapping just that
  // row still passes.
  EXPECT_GE(list.y, combo_->GetScreenRect().GetBottom());
  EXPECT_GE(list.width, combo_->GetSize().x);
  EXPECT_TRUE(combo_->IsPopupShown());
  combo_->Dismiss();
  PumpUntil([&] { return !combo_->IsPopupShown(); }, 2000);
}

TEST_F(ColorComboWindow, SelectFindsTheLastMatchAndRemoveTheFirst) {
  const wxColour red(255, 0, 0), crimson(220, 20, 60), unlisted(1, 2, 3);
  struct Step {
    const char* what;
    std::function<bool()> act;  // its result, where it has one
    // Steps whose call has no result to check return true themselves.
    bool result;
    int selected;
    int count;
  };
  // Each step starts from the state the previous one left, so the order is fixed. Removing Red at
  // 9 moves the selected crimson from 16 to 15 and White from 15 to 14; removing White at 14 later
  // moves the selected Snow from 16 to 15.
  const Step steps[] = {
      {"select red by colour",
       [&] {
         combo_->SelectColor(red);
         return true;
       },
       true, 9, 16},
      {"an unlisted colour keeps the selection",
       [&] {
         combo_->SelectColor(unlisted);
         return true;
       },
       true, 9, 16},
      {"an unlisted name keeps it too",
       [&] {
         combo_->SelectColorName("Vermilion");
         return true;
       },
       true, 9, 16},
      {"a second Red is appended", [&] { return combo_->AddColor("Red", crimson) == 16; }, true, 9,
       17},
      {"a name selects the newer one, in any case",
       [&] {
         combo_->SelectColorName("rED");
         return true;
       },
       true, 16, 17},
      {"a name removes the older one", [&] { return combo_->RemoveColorName("RED"); }, true, 15,
       16},
      {"crimson is now entry 15", [&] { return combo_->GetEntryColor(15) == crimson; }, true, 15,
       16},
      {"a second white by colour", [&] { return combo_->AddColor("Snow", *wxWHITE) == 16; }, true,
       15, 17},
      {"a colour selects the newer one",
       [&] {
         combo_->SelectColor(*wxWHITE);
         return true;
       },
       true, 16, 17},
      {"a colour removes the older one", [&] { return combo_->RemoveColor(*wxWHITE); }, true, 15,
       16},
      {"nothing to remove", [&] { return combo_->RemoveColor(unlisted); }, false, 15, 16},
      {"no name to remove", [&] { return combo_->RemoveColorName("White"); }, false, 15, 16},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(step.act(), step.result);
    EXPECT_EQ(combo_->GetSelection(), step.selected);
    EXPECT_EQ(static_cast<int>(combo_->GetCount()), step.count);
  }
  EXPECT_EQ(combo_->GetSelectedColorName(), "Snow");
  EXPECT_EQ(combo_->GetSelectedColor(), *wxWHITE);
}

TEST_F(ColorComboWindow, NoSelectionGivesBlackAndAnEmptyName) {
  combo_->SelectColorName("yellow");
  // Confirms that a colour other than black was selected; otherwise the black expected next could
  // be a leftover.
  ASSERT_EQ(combo_->GetSelectedColor(), wxColour(255, 255, 0));
  combo_->SetSelection(wxNOT_FOUND);
  EXPECT_EQ(combo_->GetSelectedColor(), *wxBLACK);
  EXPECT_EQ(combo_->GetSelectedColorName(), "");
  // Emptied: the same.
  combo_->Clear();
  EXPECT_EQ(combo_->GetSelectedColor(), *wxBLACK);
  EXPECT_EQ(combo_->GetSelectedColorName(), "");
  EXPECT_FALSE(combo_->RemoveColorName("Black"));
}

TEST_F(ColorComboWindow, NewNamesServeTheListsFilledAfterThem) {
  std::vector<std::string> names = {"Schwarz", "a-name-longer-than-sixteen"};
  CColorComboBox::SetColorNames(names);
  auto* later = new CColorComboBox(frame_, wxID_ANY);
  EXPECT_EQ(later->GetString(0), "Schwarz");
  // The 26-character name is cut to its first 16 characters.
  EXPECT_EQ(later->GetString(1), "a-name-longer-th");
  EXPECT_EQ(later->GetEntryColor(1), wxColour(128, 0, 0));
  // Two names were supplied, so entries from index 2 on keep their built-in ones.
  EXPECT_EQ(later->GetString(2), "Green");
  EXPECT_EQ(combo_->GetString(0), "Black");  // a list already filled keeps its names
  // Restores the two replaced names for combos created later in the process. The checks above are
  // EXPECTs, which do not leave the test on failure, so this line is still reached.
  CColorComboBox::SetColorNames({"Black", "Maroon"});
}

}  // namespace
