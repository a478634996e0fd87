// The label on the test display: what it paints (read back from the X
// server), when it paints, its blinking over injected ticks, its font and
// the click that opens its text.
#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/shellopen.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/frame_suite.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "wxcommon/label_wx.h"

namespace {

using kvtest::PumpUntil;

class LabelWindow : public kvtest::FrameSuite {
 protected:
  void SetUp() override {
    MakeFrame("labels", wxSize(420, 200));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    label_ = new CLabel(frame_, wxID_ANY, "  Connection", wxDefaultPosition, wxSize(360, 40));
    other_ = new CLabel(frame_, wxID_ANY, "https://example.test/label", wxDefaultPosition,
                        wxSize(360, 40));
    sizer->Add(label_, 0, wxALL, 10);
    sizer->Add(other_, 0, wxALL, 10);
    frame_->SetSizer(sizer);
    label_->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
      ++paints_;
      event.Skip();
    });
    ShowFrame();
    ASSERT_TRUE(kvtest::WaitUntilPlaced(frame_));
    ASSERT_TRUE(PumpUntil([this] { return paints_ > 0; }, 5000));
    Settle(200);
  }

  // The colours the X server shows at points of a window ("#RRGGBB"),
  // read in one picture of the window's client area.
  static std::vector<std::string> ScreenPixels(wxWindow* window,
                                               const std::vector<wxPoint>& points) {
    wxPoint at = window->ClientToScreen(wxPoint(0, 0));
    wxSize size = window->GetClientSize();
    kvtest::CommandResult r = kvtest::RunCommand(
        {"import", "-window", "root", "-crop",
         wxString::Format("%dx%d+%d+%d", size.x, size.y, at.x, at.y).ToStdString(), "-depth", "8",
         "txt:-"},
        {}, "", 20);
    std::vector<std::string> colours;
    for (const wxPoint& point : points) {
      std::string key = "\n" + std::to_string(point.x) + "," + std::to_string(point.y) + ":";
      size_t line = r.output.find(key);
      size_t hash = line == std::string::npos ? line : r.output.find('#', line);
      if (r.status != 0 || hash == std::string::npos) {
        ADD_FAILURE() << "no pixel at " << point.x << "," << point.y << ": "
                      << r.output.substr(0, 200);
        colours.push_back("");
        continue;
      }
      colours.push_back(r.output.substr(hash, 7));
    }
    return colours;
  }
  // The colours at the points once the X server shows the expected ones
  // there (as Html gives them), or as it shows them after 5 s: what the
  // label paints reaches the screen when the toolkit has flushed it, which
  // a loaded machine can put off past any fixed wait.
  static std::vector<std::string> PixelsOnceShown(wxWindow* window,
                                                  const std::vector<wxPoint>& points,
                                                  const std::vector<wxColour>& expected) {
    std::vector<std::string> seen;
    PumpUntil(
        [&] {
          seen = ScreenPixels(window, points);
          for (size_t i = 0; i < seen.size(); ++i)
            if (seen[i] != Html(expected[i], seen[i])) return false;
          return true;
        },
        5000);
    return seen;
  }
  // The colour as "#RRGGBB" when it is within 2 of `expected` in every
  // channel (the theme's colours may carry an alpha), else as it is.
  static std::string Html(const wxColour& expected, const std::string& seen = "") {
    std::string text(expected.GetAsString(wxC2S_HTML_SYNTAX).utf8_str());
    wxColour shown(seen);
    if (seen.empty() || !shown.IsOk()) return text;
    bool close = std::abs(shown.Red() - expected.Red()) <= 2 &&
                 std::abs(shown.Green() - expected.Green()) <= 2 &&
                 std::abs(shown.Blue() - expected.Blue()) <= 2;
    return close ? seen : text;
  }

  // The background away from the text and the edges, as shown now, and
  // once it shows `expected`.
  const wxPoint kBackgroundPoint{340, 30};
  std::string Background() { return ScreenPixels(label_, {kBackgroundPoint})[0]; }
  std::string BackgroundOnceShown(const wxColour& expected) {
    return PixelsOnceShown(label_, {kBackgroundPoint}, {expected})[0];
  }

  CLabel* label_ = nullptr;
  CLabel* other_ = nullptr;
  int paints_ = 0;
};

TEST_F(LabelWindow, NewBackgroundShowsOnlyAtTheNextRepaint) {
  const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
  const wxColour blue(0, 0, 200);
  ASSERT_NE(face, blue);
  EXPECT_EQ(BackgroundOnceShown(face), Html(face));
  int before = paints_;
  EXPECT_EQ(&label_->SetBackgroundColor(blue), label_);
  Settle(300);
  EXPECT_EQ(paints_, before);
  EXPECT_EQ(Background(), Html(face));
  // The text colour is shown at once, and with it the background.
  label_->SetTextColor(*wxWHITE);
  EXPECT_GT(paints_, before);
  EXPECT_EQ(BackgroundOnceShown(blue), Html(blue));
  kvtest::SaveScreenshot("white-on-blue");
}

TEST_F(LabelWindow, EdgeAndBorderAreDrawnByTheLabel) {
  const wxColour background(250, 250, 250);
  label_->SetBackgroundColor(background).SetTextColor(*wxBLACK);
  struct Case {
    bool sunken, border;
    wxColour corner, inner_corner, bottom_right;
  };
  const wxColour shadow = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
  const wxColour light = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT);
  ASSERT_NE(shadow, background);
  const Case cases[] = {
      {false, false, background, background, background},
      {true, false, shadow, background, light},
      {false, true, *wxBLACK, background, *wxBLACK},
      {true, true, *wxBLACK, shadow, *wxBLACK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sunken " << c.sunken << ", border " << c.border);
    label_->SetSunkenEdge(c.sunken).SetBorderLine(c.border);
    Settle();
    EXPECT_EQ(label_->HasSunkenEdge(), c.sunken);
    wxSize size = label_->GetClientSize();
    const std::pair<wxPoint, wxColour> points[] = {
        {wxPoint(0, 0), c.corner},
        {wxPoint(1, 1), c.inner_corner},
        {wxPoint(size.x - 1, size.y - 1), c.bottom_right}};
    std::vector<std::string> seen =
        PixelsOnceShown(label_, {points[0].first, points[1].first, points[2].first},
                        {points[0].second, points[1].second, points[2].second});
    for (size_t i = 0; i < seen.size(); ++i)
      EXPECT_EQ(seen[i], Html(points[i].second, seen[i])) << points[i].first.x;
  }
}

TEST_F(LabelWindow, TextBlinkHidesAndShowsTheTextOnEachTick) {
  label_->BlinkText(true);
  EXPECT_TRUE(label_->BlinkTimer().IsRunning());
  EXPECT_EQ(label_->BlinkTimer().GetInterval(), 500);
  const char* const shown[] = {"", "  Connection", "", "  Connection"};
  EXPECT_EQ(label_->GetLabel(), "  Connection");  // starts visible
  for (const char* text : shown) {
    label_->OnBlinkTick();
    EXPECT_EQ(label_->GetLabel(), text);
  }
  label_->OnBlinkTick();  // hidden
  label_->BlinkText(false);
  EXPECT_EQ(label_->GetLabel(), "  Connection");
  EXPECT_FALSE(label_->IsBlinking());
  EXPECT_FALSE(label_->BlinkTimer().IsRunning());
  // A tick after the stop changes nothing.
  label_->OnBlinkTick();
  EXPECT_EQ(label_->GetLabel(), "  Connection");
}

TEST_F(LabelWindow, BackgroundBlinkStartsDarkAndShowsTheColourOnTheFirstTick) {
  const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
  const wxColour green(0, 160, 0);
  label_->SetBackgroundColor(green);
  // A blinking text is put back first.
  label_->BlinkText(true);
  label_->OnBlinkTick();
  ASSERT_EQ(label_->GetLabel(), "");
  label_->BlinkBackground(true);
  EXPECT_EQ(label_->GetLabel(), "  Connection");
  EXPECT_EQ(label_->GetBlinkKind(), CLabel::kBlinkBackground);
  EXPECT_TRUE(label_->BlinkTimer().IsRunning());
  Settle();
  struct Phase {
    bool phase;
    wxColour shown;
  };
  const Phase phases[] = {{true, green}, {false, face}, {true, green}};
  EXPECT_EQ(BackgroundOnceShown(face), Html(face));
  for (const Phase& p : phases) {
    int before = paints_;
    label_->OnBlinkTick();
    EXPECT_EQ(label_->GetBlinkPhase(), p.phase);
    EXPECT_GT(paints_, before);  // painted at once
    EXPECT_EQ(label_->PaintedBackground(), p.shown);
    EXPECT_EQ(BackgroundOnceShown(p.shown), Html(p.shown));
  }
  // Stopping repaints the background colour and leaves the text alone.
  label_->BlinkBackground(false);
  Settle();
  EXPECT_EQ(label_->GetBlinkKind(), CLabel::kBlinkNone);
  EXPECT_EQ(BackgroundOnceShown(green), Html(green));
  EXPECT_EQ(label_->GetLabel(), "  Connection");
  // Stopping what is not running changes nothing.
  int before = paints_;
  label_->BlinkText(false).BlinkBackground(false);
  Settle();
  EXPECT_EQ(paints_, before);
  EXPECT_EQ(label_->GetLabel(), "  Connection");
}

TEST_F(LabelWindow, FontSetters) {
  label_->SetFontName("DejaVu Sans").SetFontSize(18).SetFontBold(true);
  wxFont font = label_->GetLabelFont();
  EXPECT_EQ(font.GetFaceName(), "DejaVu Sans");
  EXPECT_EQ(font.GetNumericWeight(), 700);
  EXPECT_EQ(label_->GetFont().GetNumericWeight(), 700);
  // Character height 18: an em of 18 pixels on this display, so that the
  // lines are higher than 18 by their leading.
  wxClientDC dc(label_);
  EXPECT_NEAR(font.GetFractionalPointSize() * dc.GetPPI().y / 72.0, 18.0, 0.01);
  dc.SetFont(font);
  EXPECT_GT(dc.GetCharHeight(), 18);
  EXPECT_LT(dc.GetCharHeight(), 18 * 3 / 2);
  label_->SetFontItalic(true).SetFontUnderline(true).SetFontBold(false);
  font = label_->GetLabelFont();
  EXPECT_EQ(font.GetStyle(), wxFONTSTYLE_ITALIC);
  EXPECT_TRUE(font.GetUnderlined());
  EXPECT_EQ(font.GetNumericWeight(), 400);
  EXPECT_EQ(font.GetFaceName(), "DejaVu Sans");
  kvtest::SaveScreenshot("fonts");
}

TEST_F(LabelWindow, AClickOpensTheTextOnlyWhenLinkIsEnabled) {
  kvtest::TempDir dir;
  std::string record = dir.file("label-opened.txt");
  std::string opener = dir.file("label-opener.sh");
  {
    std::ofstream script(opener);
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record << "'\n";
  }
  ASSERT_EQ(0, system(("chmod +x '" + opener + "'").c_str()));
  platform::SetShellOpenProgram(opener);
  auto read_record = [&] { return kvtest::ReadTextFile(record); };
  wxUIActionSimulator sim;
  wxPoint inside = other_->ClientToScreen(wxPoint(20, 20));
  sim.MouseMove(inside);
  ASSERT_TRUE(PumpUntil([&] { return wxFindWindowAtPoint(inside) == other_; }, 2000));
  sim.MouseClick();
  Settle(600);
  EXPECT_EQ(read_record(), "");  // no link: ignored
  other_->EnableLink(true).SetLinkCursor(wxCursor(wxCURSOR_HAND));
  EXPECT_TRUE(other_->IsLinkEnabled());
  sim.MouseClick();
  EXPECT_TRUE(PumpUntil([&] { return !read_record().empty(); }, 3000));
  EXPECT_EQ(read_record(), "https://example.test/label\n");
  // Opened as links are: a text that is neither a web address nor a file
  // reaches no handler.
  other_->SetText("not a link \"$(true)\"");
  sim.MouseClick();
  Settle(600);
  EXPECT_EQ(read_record(), "https://example.test/label\n");
  other_->SetText("https://example.test/label").EnableLink(false);
  sim.MouseClick();
  Settle(600);
  EXPECT_EQ(read_record(), "https://example.test/label\n");
  platform::SetShellOpenProgram("");
}

}  // namespace
