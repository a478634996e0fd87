// The start-up windows under X: the random-seed gatherer and its dialog,
// the splash box's closing, and pictures with their palettes.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/gauge.h>
#include <wx/image.h>

#include <chrono>

#include "client/shell/dib_wx.h"
#include "client/shell/startupwin_wx.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

// Drives the start-up classes directly, feeding positions and events by hand instead of moving a
// real pointer. ShowModal and Run block, so whatever must happen inside a dialog is queued with
// CallAfter beforehand and runs in its modal loop. The picture checks need no dialog and read
// pixels back from a memory bitmap.
class StartupWindows : public kvtest::WxTestSuite {};

TEST_F(StartupWindows, SeedGathersOnlyWhenBothCoordinatesChange) {
  RandomSeedGatherer g;
  for (int x = 1; x <= 50; ++x) EXPECT_FALSE(g.Move(x, 0, 7));  // y never changes
  EXPECT_EQ(g.gathered(), 0u);
  int movements = 0;
  for (int i = 1; g.progress() < 100; ++i) {
    ASSERT_FALSE(g.Move(i, i, static_cast<unsigned>(i)));
    ++movements;
    ASSERT_LT(movements, 1000);
  }
  // Each counted movement adds 5, so 410 of them give 2050 and full progress; Move still returns
  // false for the one that fills it.
  EXPECT_EQ(movements, 410);
  EXPECT_EQ(g.gathered(), 2050u);
  EXPECT_TRUE(g.Move(0, 0, 0));  // the next movement ends it
}

TEST_F(StartupWindows, SeedDialogFillsItsBarAndCloses) {
  CRandomSeedDlg dialog;
  auto* bar = wxStaticCast(dialog.FindWindow(CRandomSeedDlg::kIdProgress), wxGauge);
  int result = -1;
  wxTheApp->CallAfter([&] {
    for (int i = 1; i <= 205; ++i) dialog.MouseMovedTo(i, 1000 - i, 0);
    EXPECT_EQ(bar->GetValue(), 50);
    // The first 205 movements are half of 410. These 206 supply the other half plus the one that
    // ends the dialog with wxID_OK.
    for (int i = 206; i <= 411; ++i) dialog.MouseMovedTo(i, 1000 - i, 0);
    // Reached while still modal only if the gathering did not end the dialog; the cancel then
    // fails the test instead of hanging it.
    if (dialog.IsModal()) dialog.EndModal(wxID_CANCEL);
  });
  result = dialog.ShowModal();
  EXPECT_EQ(result, wxID_OK);
  EXPECT_EQ(bar->GetValue(), 100);
}

TEST_F(StartupWindows, SplashClosesByItselfOnlyWithATime) {
  CSplashDlg splash(415, 300);
  ASSERT_TRUE(splash.picture().IsOk());
  EXPECT_EQ(splash.GetClientSize(), splash.picture().GetSize());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(splash.Run(), wxID_CANCEL);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(5));

  // The About box waits for a key or a click.
  CSplashDlg about(415, 0);
  bool still_open = false;
  wxTheApp->CallAfter([&] {
    // Queued from inside the running loop; still_open is read before the button release, which
    // ends the box.
    wxTheApp->CallAfter([&] {
      still_open = about.IsModal();
      wxMouseEvent up(wxEVT_LEFT_UP);
      about.GetEventHandler()->ProcessEvent(up);
    });
  });
  EXPECT_EQ(about.Run(), wxID_CANCEL);
  EXPECT_TRUE(still_open);
}

TEST_F(StartupWindows, PicturesGetTheirOwnOrAHalftonePalette) {
  CDib splash;
  ASSERT_TRUE(splash.Load(415));
  EXPECT_TRUE(splash.HasColourTable());
  EXPECT_EQ(splash.GetPaletteSize(), 64);
  EXPECT_EQ(splash.GetSize(), wxSize(400, 240));

  kvtest::TempDir dir;
  wxImage rgb(20, 10);
  rgb.SetRGB(wxRect(0, 0, 20, 10), 10, 200, 30);
  ASSERT_TRUE(rgb.SaveFile(dir.file("rgb.bmp"), wxBITMAP_TYPE_BMP));
  CDib plain;
  ASSERT_TRUE(plain.Load(dir.file("rgb.bmp")));
  EXPECT_FALSE(plain.HasColourTable());
  EXPECT_EQ(plain.GetPaletteSize(), 256);

  // Begins with the BMP signature, so the two letters alone must not be enough to load.
  kvtest::WriteTextFile(dir.file("bad.bmp"), "BM not a picture");
  CDib bad;
  EXPECT_FALSE(bad.Load(dir.file("bad.bmp")));
  EXPECT_FALSE(bad.Load(9999));
  EXPECT_EQ(bad.GetSize(), wxSize(0, 0));
  wxBitmap target(40, 20);
  wxMemoryDC dc(target);
  EXPECT_FALSE(bad.Draw(dc));

  // The own size copies, any other size stretches; the colours arrive.
  EXPECT_TRUE(plain.Draw(dc));
  EXPECT_FALSE(plain.LastDrawStretched());
  wxRect wide(0, 0, 40, 20);
  EXPECT_TRUE(plain.Draw(dc, &wide));
  EXPECT_TRUE(plain.LastDrawStretched());
  // The bitmap must leave the DC before its pixels are read.
  dc.SelectObject(wxNullBitmap);
  wxImage drawn = target.ConvertToImage();
  // The corner lies outside the 20x10 copy, so only the stretched draw can have coloured it.
  EXPECT_EQ(drawn.GetRed(39, 19), 10);
  EXPECT_EQ(drawn.GetGreen(39, 19), 200);
}

}  // namespace
