// The Colors page against a live terminal logged in to the loopback sshd:
// a background colour chosen in the real dialog is what the view paints at
// a blank cell as soon as OK is pressed, and reverse video then paints the
// text colour there and the text in the background colour.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settingsdlg/colorswatch_wx.h"
#include "client/settingsdlg/pagecolor_wx.h"
#include "client/settingsdlg/settingsdlg_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/settingspages.h"
#include "tests/client/settingsdlg/settings_command.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/fixtures/bitmap_picture.h"

namespace {

using kvtest::PumpUntil;

std::string Rgb(unsigned char r, unsigned char g, unsigned char b) {
  return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
}

class PageColorLive : public tarnwicktest::TarnwickSuite {
 protected:
  void ClickAt(wxWindow* window) { settingstest::ClickWindow(sim_, window); }

  // The backing bitmap as it is now.
  static wxImage Backing(CSshTermEmulView* view) {
    return kvtest::BitmapPicture(view->GetBackingBitmap());
  }
  // The colour the view has painted at the middle of a cell.
  static std::string CellColour(CSshTermEmulView* view, int column, int row) {
    wxImage image = Backing(view);
    int x = CSshTermEmulView::kMargin + column * view->GetCellWidth() + view->GetCellWidth() / 2;
    int y = CSshTermEmulView::kMargin + row * view->GetCellHeight() + view->GetCellHeight() / 2;
    if (!image.IsOk() || x >= image.GetWidth() || y >= image.GetHeight()) return "outside";
    return Rgb(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
  }
  // Whether some pixels of a screen row (the ink of its text) are painted
  // in about the colour: within 40 in each component of it.
  static bool RowHolds(CSshTermEmulView* view, int row, const wxColour& colour) {
    wxImage image = Backing(view);
    int top = CSshTermEmulView::kMargin + row * view->GetCellHeight(), near = 0;
    for (int y = top; y < top + view->GetCellHeight() && y < image.GetHeight(); ++y)
      for (int x = 0; x < image.GetWidth(); ++x)
        if (std::abs(image.GetRed(x, y) - colour.Red()) <= 40 &&
            std::abs(image.GetGreen(x, y) - colour.Green()) <= 40 &&
            std::abs(image.GetBlue(x, y) - colour.Blue()) <= 40)
          ++near;
    return near >= 10;
  }
  static int RowOf(CSshTermEmulView* view, const std::string& text) {
    for (int row = 0; row < view->GetRows(); ++row)
      if (view->ReadScreenRow(row).find(text) == 0) return row;
    return -1;
  }

  wxUIActionSimulator sim_;
};

TEST_F(PageColorLive, TheChosenBackgroundIsPaintedAtABlankCellAndReverseVideoSwapsIt) {
  ASSERT_NO_FATAL_FAILURE(StartClient());
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  InstallSettingsDialog();
  CSshTermEmulView* view = frame_->GetView();
  ASSERT_TRUE(PumpUntil([&] { return view->GetChannel() != 0; }, 20000));
  tarnwicktest::PasteInto(view, "clear; echo kv\"\"ready\n");
  ASSERT_TRUE(PumpUntil([&] { return RowOf(view, "kvready") >= 0; }, 15000))
      << tarnwicktest::ScreenOf(view);
  const int text_row = RowOf(view, "kvready");
  // A cell below the prompt, well inside the window.
  const int blank_column = 10, blank_row = text_row + 3;
  ASSERT_GT(blank_row, text_row + 2);
  ASSERT_EQ(view->ReadScreenRow(blank_row).find_first_not_of(' '), std::string::npos);
  EXPECT_EQ("255,255,255", CellColour(view, blank_column, blank_row));

  ColorChooser previous =
      SetColorChooser([](wxWindow*, const wxColour& initial, bool, wxColour* chosen) {
        EXPECT_EQ(wxColour(255, 255, 255), initial);
        *chosen = wxColour(10, 120, 200);
        return true;
      });
  kvtest::RunSettingsCommand(kPageColor, [&](CDlgSettings* dialog) {
    ClickAt(dialog->GetPage(kPageColor)->FindWindow(CPageColor::kIdBackgroundSwatch));
    ClickAt(dialog->FindWindow(wxID_OK));
  });
  SetColorChooser(previous);
  {
    int r = 0, g = 0, b = 0;
    GetSettings()->GetColor(setting::kBackgroundColor, &r, &g, &b);
    ASSERT_EQ("10,120,200", Rgb(r, g, b)) << "the dialog did not set the colour";
  }
  EXPECT_TRUE(
      PumpUntil([&] { return CellColour(view, blank_column, blank_row) == "10,120,200"; }, 3000))
      << CellColour(view, blank_column, blank_row);
  EXPECT_TRUE(RowHolds(view, text_row, *wxBLACK)) << "the text is not in the text colour";
  kvtest::SaveScreenshot("new-background");

  kvtest::RunSettingsCommand(kPageColor, [&](CDlgSettings* dialog) {
    ClickAt(dialog->GetPage(kPageColor)->FindWindow(CPageColor::kIdReverseVideo));
    ClickAt(dialog->FindWindow(wxID_OK));
  });
  ASSERT_TRUE(GetSettings()->GetBool(setting::kReverseVideo));
  EXPECT_TRUE(PumpUntil([&] { return CellColour(view, blank_column, blank_row) == "0,0,0"; }, 3000))
      << CellColour(view, blank_column, blank_row);
  EXPECT_TRUE(RowHolds(view, text_row, wxColour(10, 120, 200)))
      << "the text is not in the background colour";
  kvtest::SaveScreenshot("reverse-video");
  ExitClient();
}

}  // namespace
