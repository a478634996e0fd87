// The Colors page and its swatch buttons on the screen: the swatch draws a
// raised frame (sunken while pressed) and its colour 3 pixels in, with a
// focus rectangle while focused; a mouse click or Space opens the colour
// chooser on the chosen pair's colour, and what is chosen edits that
// pair's setting only; the pair starts at "Normal" on every load; stored
// components keep their low 8 bits; "Use Windows colors" disables the
// choice and keeps the colours.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/uiaction.h>

#include <string>
#include <vector>

#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "client/settingsdlg/colorswatch_wx.h"
#include "client/settingsdlg/pagecolor_wx.h"
#include "tests/client/settingsdlg/page_host.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/screenshot.h"

namespace {

using kvtest::PumpUntil;

std::string Rgb(const wxColour& c) {
  return std::to_string(c.Red()) + "," + std::to_string(c.Green()) + "," + std::to_string(c.Blue());
}

std::string StoredRgb(const CConfig& store, int id) {
  int r = -1, g = -1, b = -1;
  store.GetColor(id, &r, &g, &b);
  return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
}

// Records what the page asks the chooser and answers for the user.
struct ChooserRecorder {
  ChooserRecorder() {
    previous =
        SetColorChooser([this](wxWindow*, const wxColour& initial, bool full, wxColour* chosen) {
          asked.push_back(Rgb(initial));
          fully_opened.push_back(full);
          if (!confirm) return false;
          *chosen = answer;
          return true;
        });
  }
  ~ChooserRecorder() { SetColorChooser(previous); }

  ColorChooser previous;
  std::vector<std::string> asked;
  std::vector<bool> fully_opened;
  bool confirm = true;
  wxColour answer{1, 2, 3};
};

class PageColorGui : public kvtest::PageTestSuite {
 protected:
  void TearDown() override {
    if (HasFailure()) kvtest::SaveScreenshot("failed");
  }

  // A host on a store with six different colours.
  static std::unique_ptr<kvtest::PageHost> ShowPage() {
    auto host = std::make_unique<kvtest::PageHost>(
        [](CConfig* store) { return new CPageColor(store, nullptr, -1); });
    const int colors[6][4] = {
        {setting::kTextColor, 10, 11, 12},
        {setting::kBackgroundColor, 20, 21, 22},
        {setting::kSelectionTextColor, 30, 31, 32},
        {setting::kSelectionBackgroundColor, 40, 41, 42},
        {setting::kDisconnectedColor, 50, 51, 52},
        {setting::kDisconnectedBacgroundColor, 60, 61, 62},
    };
    for (const auto& c : colors) host->store.SetColor(c[0], c[1], c[2], c[3]);
    host->Show();
    return host;
  }
  static CColorSwatchButton* Swatch(kvtest::PageHost& host, int id) {
    return host.Control<CColorSwatchButton>(id);
  }
};

// The swatch drawn into a bitmap: the frame's edges, the space inside it,
// the outline and fill 3 pixels in, and the focus rectangle.
TEST_F(PageColorGui, SwatchDrawsItsFrameColourAndFocusRectangle) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "swatch");
  auto* swatch = new CColorSwatchButton(frame, 1234);
  EXPECT_EQ("128,128,128", Rgb(swatch->GetColor()));  // until a colour is set
  swatch->SetColor(wxColour(200, 30, 90));
  const int w = 40, h = 20;
  struct Case {
    bool pressed, focused;
    const char* top_left;  // the frame's top and left edges
    const char* bottom_right;
  };
  const Case cases[] = {
      {false, false, "255,255,255", "0,0,0"},
      {true, false, "0,0,0", "255,255,255"},
      {false, true, "255,255,255", "0,0,0"},
  };
  const std::string face = Rgb(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pressed ? "pressed" : "raised") + (c.focused ? " focused" : ""));
    wxBitmap bitmap(w, h, 24);
    {
      wxMemoryDC dc(bitmap);
      dc.SetBackground(*wxGREEN_BRUSH);
      dc.Clear();
      swatch->DrawItem(dc, wxRect(0, 0, w, h), c.pressed, c.focused);
    }
    wxImage image = bitmap.ConvertToImage();
    auto at = [&](int x, int y) {
      return Rgb(wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)));
    };
    EXPECT_EQ(c.top_left, at(0, 0));
    EXPECT_EQ(c.top_left, at(w / 2, 0));
    EXPECT_EQ(c.top_left, at(0, h / 2));
    EXPECT_EQ(c.bottom_right, at(w - 1, h / 2));
    EXPECT_EQ(c.bottom_right, at(w / 2, h - 1));
    EXPECT_EQ(c.bottom_right, at(w - 1, h - 1));
    // Between the frame and the colour: the button face.
    EXPECT_EQ(face, at(1, h / 2));
    EXPECT_EQ(face, at(w / 2, 2));
    // The colour's outline 3 pixels in, the colour inside it.
    EXPECT_EQ("0,0,0", at(3, h / 2));
    EXPECT_EQ("0,0,0", at(w - 4, h / 2));
    EXPECT_EQ("200,30,90", at(w / 2, h / 2));
    EXPECT_EQ("200,30,90", at(5, 5));
    // The focus rectangle runs just inside the outline.
    int marks = 0;
    for (int x = 4; x < w - 4; ++x)
      if (at(x, 4) != "200,30,90") ++marks;
    if (c.focused)
      EXPECT_GT(marks, 3);
    else
      EXPECT_EQ(0, marks);
  }
  frame->Destroy();
}

TEST_F(PageColorGui, LoadShowsNormalAndKeepsTheLowEightBitsOfEachComponent) {
  auto host = ShowPage();
  auto& page = *static_cast<CPageColor*>(host->page);
  EXPECT_TRUE(host->Control<wxRadioButton>(CPageColor::kIdNormal)->GetValue());
  EXPECT_EQ("10,11,12", Rgb(Swatch(*host, CPageColor::kIdTextSwatch)->GetColor()));
  EXPECT_EQ("20,21,22", Rgb(Swatch(*host, CPageColor::kIdBackgroundSwatch)->GetColor()));
  // Another pair chosen, then a load: back to "Normal".
  kvtest::ClickWithMouse(host->Control<wxRadioButton>(CPageColor::kIdSelected));
  ASSERT_EQ(CPageColor::kPairSelected, page.chosen_pair());
  EXPECT_EQ("30,31,32", Rgb(Swatch(*host, CPageColor::kIdTextSwatch)->GetColor()));
  EXPECT_EQ("40,41,42", Rgb(Swatch(*host, CPageColor::kIdBackgroundSwatch)->GetColor()));
  host->store.SetColor(setting::kTextColor, 300, 256, 511);
  host->store.SetColor(setting::kBackgroundColor, -1, 0, 1024 + 7);
  page.LoadSettings();
  EXPECT_EQ(CPageColor::kPairNormal, page.chosen_pair());
  EXPECT_TRUE(host->Control<wxRadioButton>(CPageColor::kIdNormal)->GetValue());
  EXPECT_FALSE(host->Control<wxRadioButton>(CPageColor::kIdSelected)->GetValue());
  EXPECT_EQ("44,0,255", Rgb(Swatch(*host, CPageColor::kIdTextSwatch)->GetColor()));
  EXPECT_EQ("255,0,7", Rgb(Swatch(*host, CPageColor::kIdBackgroundSwatch)->GetColor()));
  page.SaveSettings(nullptr);
  EXPECT_EQ("44,0,255", StoredRgb(host->store, setting::kTextColor));
  EXPECT_EQ("255,0,7", StoredRgb(host->store, setting::kBackgroundColor));
  kvtest::SaveScreenshot("page14");
}

// Each pair and swatch: the chooser opens on that colour (the text colour
// fully opened) and the answer edits that one setting.
TEST_F(PageColorGui, EachSwatchOfEachPairEditsItsOwnSetting) {
  struct Row {
    int radio;
    int swatch;
    int setting;
    const char* before;
    bool full;
  };
  const Row rows[] = {
      {CPageColor::kIdNormal, CPageColor::kIdTextSwatch, setting::kTextColor, "10,11,12", true},
      {CPageColor::kIdNormal, CPageColor::kIdBackgroundSwatch, setting::kBackgroundColor,
       "20,21,22", false},
      {CPageColor::kIdSelected, CPageColor::kIdTextSwatch, setting::kSelectionTextColor, "30,31,32",
       true},
      {CPageColor::kIdSelected, CPageColor::kIdBackgroundSwatch, setting::kSelectionBackgroundColor,
       "40,41,42", false},
      {CPageColor::kIdDisconnected, CPageColor::kIdTextSwatch, setting::kDisconnectedColor,
       "50,51,52", true},
      {CPageColor::kIdDisconnected, CPageColor::kIdBackgroundSwatch,
       setting::kDisconnectedBacgroundColor, "60,61,62", false},
  };
  const int all[] = {setting::kTextColor,          setting::kBackgroundColor,
                     setting::kSelectionTextColor, setting::kSelectionBackgroundColor,
                     setting::kDisconnectedColor,  setting::kDisconnectedBacgroundColor};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.before);
    auto host = ShowPage();
    std::vector<std::string> before;
    for (int id : all) before.push_back(StoredRgb(host->store, id));
    ChooserRecorder chooser;
    kvtest::ClickWithMouse(host->Control<wxRadioButton>(row.radio));
    ASSERT_TRUE(host->Control<wxRadioButton>(row.radio)->GetValue());
    // Cancelled first: nothing changes.
    chooser.confirm = false;
    kvtest::ClickWithMouse(Swatch(*host, row.swatch));
    ASSERT_EQ(1u, chooser.asked.size()) << "the chooser did not open";
    EXPECT_EQ(row.before, chooser.asked[0]);
    EXPECT_EQ(row.full, chooser.fully_opened[0]);
    EXPECT_EQ(row.before, Rgb(Swatch(*host, row.swatch)->GetColor()));
    // Confirmed.
    chooser.confirm = true;
    kvtest::ClickWithMouse(Swatch(*host, row.swatch));
    ASSERT_EQ(2u, chooser.asked.size());
    EXPECT_EQ("1,2,3", Rgb(Swatch(*host, row.swatch)->GetColor()));
    host->page->SaveSettings(nullptr);
    for (size_t i = 0; i < std::size(all); ++i)
      EXPECT_EQ(all[i] == row.setting ? "1,2,3" : before[i], StoredRgb(host->store, all[i]))
          << "setting " << all[i];
  }
}

TEST_F(PageColorGui, SpaceOnTheFocusedSwatchOpensTheChooserAndTabLeavesIt) {
  auto host = ShowPage();
  ChooserRecorder chooser;
  chooser.answer = wxColour(250, 240, 10);
  CColorSwatchButton* swatch = Swatch(*host, CPageColor::kIdBackgroundSwatch);
  swatch->SetFocus();
  ASSERT_TRUE(PumpUntil([&] { return swatch->HasFocus(); })) << "the swatch takes no focus";
  PumpUntil([] { return false; }, 100);
  kvtest::SaveScreenshot("swatch-focused");
  wxUIActionSimulator sim;
  sim.Char(' ');
  ASSERT_TRUE(PumpUntil([&] { return chooser.asked.size() == 1; }, 2000));
  EXPECT_EQ("20,21,22", chooser.asked[0]);
  EXPECT_FALSE(swatch->IsPressed());
  EXPECT_EQ("250,240,10", Rgb(swatch->GetColor()));
  // Tab goes on to the next control.
  sim.Char(WXK_TAB);
  EXPECT_TRUE(PumpUntil([&] { return !swatch->HasFocus(); }, 2000)) << "Tab stays on the swatch";
  EXPECT_EQ(1u, chooser.asked.size());
}

TEST_F(PageColorGui, WindowsColorsDisablesTheChoiceAndKeepsTheColours) {
  auto host = ShowPage();
  const int choice[] = {CPageColor::kIdNormal, CPageColor::kIdSelected, CPageColor::kIdDisconnected,
                        CPageColor::kIdTextSwatch, CPageColor::kIdBackgroundSwatch};
  for (int id : choice) EXPECT_TRUE(host->page->FindWindow(id)->IsEnabled()) << id;
  kvtest::ClickWithMouse(host->Control<wxCheckBox>(CPageColor::kIdWindowsColors));
  ASSERT_TRUE(host->Control<wxCheckBox>(CPageColor::kIdWindowsColors)->GetValue());
  for (int id : choice) EXPECT_FALSE(host->page->FindWindow(id)->IsEnabled()) << id;
  // A disabled swatch opens nothing.
  ChooserRecorder chooser;
  kvtest::ClickWithMouse(Swatch(*host, CPageColor::kIdTextSwatch));
  EXPECT_TRUE(chooser.asked.empty());
  host->page->SaveSettings(nullptr);
  EXPECT_TRUE(host->store.GetBool(setting::kWindowsColors));
  EXPECT_EQ("10,11,12", StoredRgb(host->store, setting::kTextColor));
  EXPECT_EQ("60,61,62", StoredRgb(host->store, setting::kDisconnectedBacgroundColor));
  // Loaded with it on, the choice starts disabled; off again enables it.
  host->page->LoadSettings();
  for (int id : choice) EXPECT_FALSE(host->page->FindWindow(id)->IsEnabled()) << id;
  kvtest::ClickWithMouse(host->Control<wxCheckBox>(CPageColor::kIdWindowsColors));
  for (int id : choice) EXPECT_TRUE(host->page->FindWindow(id)->IsEnabled()) << id;
}

}  // namespace
