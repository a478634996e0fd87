// The main window's owner-drawn pieces on a display of their own, each in a
// small frame: the navigation list (keys, clicks, the click below the rows,
// hover and the pressed state, Tab), the page frame (its gradient, caption,
// alignment to the list and the background it paints for the windows over
// it) and the banner (large or small picture by size, transparency, the
// link).  Colours are read back from pictures of the display.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "agent/ui/banner_wx.h"
#include "agent/ui/colours.h"
#include "agent/ui/gradient_wx.h"
#include "agent/ui/gradientpanel_wx.h"
#include "agent/ui/navlist_wx.h"
#include "platform/shellopen.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/recording_opener.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PumpUntil;

const RgbColour kWhite(255, 255, 255);

// A picture of the display, to read pixels from.
class Picture {
 public:
  explicit Picture(const std::string& name) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    std::string path = kvtest::SaveScreenshot(name);
    if (!path.empty()) image_.LoadFile(path, wxBITMAP_TYPE_PNG);
  }
  bool ok() const { return image_.IsOk(); }
  RgbColour At(const wxPoint& screen) const {
    if (!ok() || screen.x < 0 || screen.y < 0 || screen.x >= image_.GetWidth() ||
        screen.y >= image_.GetHeight())
      return RgbColour(1, 2, 3);
    return RgbColour(image_.GetRed(screen.x, screen.y), image_.GetGreen(screen.x, screen.y),
                     image_.GetBlue(screen.x, screen.y));
  }
  // Pixels of exactly `colour` in `screen_rect`.
  int Count(const wxRect& screen_rect, RgbColour colour) const {
    int count = 0;
    for (int y = screen_rect.y; y < screen_rect.GetBottom() + 1; ++y)
      for (int x = screen_rect.x; x < screen_rect.GetRight() + 1; ++x)
        if (At(wxPoint(x, y)) == colour) ++count;
    return count;
  }

 private:
  wxImage image_;
};

std::string Show(RgbColour c) {
  return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
}

bool Near(RgbColour a, RgbColour b, int tolerance) { return ColoursWithin(a, b, tolerance); }

class OwnerDrawn : public kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 800, 600> {
 protected:
  void SetUp() override {
    delete wxLog::SetActiveTarget(new wxLogStderr);
    frame_ = new wxFrame(nullptr, wxID_ANY, "Owner-drawn", wxPoint(20, 20), wxSize(720, 420));
    panel_ = new wxPanel(frame_);
    panel_->SetBackgroundColour(ToWxColour(ParseColourString(kColourBackground)));
    panel_->Bind(wxEVT_MENU, [this](wxCommandEvent& e) { posted_.push_back(e.GetId()); });
  }
  void TearDown() override {
    frame_->Destroy();
    PumpUntil([] { return false; }, 50);
    platform::SetShellOpenProgram("");
  }

  // Shows the frame and waits until it is placed and active.
  void ShowFrame() {
    frame_->Show();
    ASSERT_TRUE(kvtest::WaitUntilPlaced(frame_));
    frame_->Raise();
    ASSERT_TRUE(PumpUntil([&] { return frame_->IsActive(); }));
  }

  // The main window's navigation list: the scheme colours in the order the
  // main window passes them, and its three rows.
  CNavListCtrl* MakeNavList(const wxPoint& pos, const wxSize& size,
                            const wxString& second_label = "Event Log") {
    auto* list = new CNavListCtrl(panel_, wxID_ANY, pos, size);
    list->Initialise(ParseColourString(6), ParseColourString(7), ParseColourString(10),
                     ParseColourString(11), ParseColourString(8), ParseColourString(9),
                     ParseColourString(1), ParseColourString(2));
    const struct {
      const char* label;
      int picture, command;
    } rows[] = {{"Status", 134, 100}, {nullptr, 147, 200}, {"Keys", 146, 300}};
    for (int n = 0; n < 3; ++n) {
      auto item = std::make_unique<NavItem>();
      item->picture.SetResources(rows[n].picture, 0, 0);
      item->command = rows[n].command;
      EXPECT_EQ(list->InsertItem(n, rows[n].label ? wxString(rows[n].label) : second_label, std::move(item)),
                n);
    }
    return list;
  }

  void MoveMouseTo(const wxPoint& screen) {
    wxUIActionSimulator().MouseMove(screen);
    kvtest::PumpDisplayEvents();
  }
  wxPoint RowPoint(CNavListCtrl* list, int row, int x) {
    return list->ClientToScreen(wxPoint(x, list->RowTop(row) + list->RowHeight() / 2));
  }
  // Pumps until the posted commands are `expected`.
  bool PostedAre(const std::vector<int>& expected) {
    return PumpUntil([&] { return posted_ == expected; });
  }

  wxFrame* frame_ = nullptr;
  wxPanel* panel_ = nullptr;
  std::vector<int> posted_;
};

TEST_F(OwnerDrawn, NavigationKeysMoveTheSelectionAndPostEachRowsCommandTabLeaves) {
  CNavListCtrl* list = MakeNavList(wxPoint(10, 10), wxSize(160, 300));
  auto* after = new wxButton(panel_, wxID_ANY, "After", wxPoint(200, 10));
  ASSERT_NO_FATAL_FAILURE(ShowFrame());
  list->SelectRow(0);
  ASSERT_TRUE(PostedAre({100}));

  list->SetFocus();
  ASSERT_TRUE(PumpUntil([&] { return list->HasFocus(); }));
  kvtest::SaveScreenshot("navigation-focused");
  wxUIActionSimulator keys;
  struct Step {
    int key;
    int selection;
    std::vector<int> posted;
  } steps[] = {
      {WXK_DOWN, 1, {100, 200}},
      {WXK_DOWN, 2, {100, 200, 300}},
      // At the last row Down changes nothing and posts nothing.
      {WXK_DOWN, 2, {100, 200, 300}},
      {WXK_HOME, 0, {100, 200, 300, 100}},
      {WXK_UP, 0, {100, 200, 300, 100}},
      {WXK_END, 2, {100, 200, 300, 100, 300}},
      {WXK_UP, 1, {100, 200, 300, 100, 300, 200}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE("key " + std::to_string(step.key));
    keys.Char(step.key);
    kvtest::PumpDisplayEvents();
    EXPECT_TRUE(PostedAre(step.posted));
    EXPECT_EQ(list->GetSelection(), step.selection);
  }
  EXPECT_EQ(list->GetLastSelected(), 2);

  // Tab leaves the list for the next control, Shift+Tab comes back.
  keys.Char(WXK_TAB);
  EXPECT_TRUE(PumpUntil([&] { return after->HasFocus(); }));
  keys.Char(WXK_TAB, wxMOD_SHIFT);
  EXPECT_TRUE(PumpUntil([&] { return list->HasFocus(); }));
  kvtest::PumpDisplayEvents();
  EXPECT_EQ(list->GetSelection(), 1) << "Tab must not move the selection";
}

TEST_F(OwnerDrawn, NavigationClicksSelectAndAClickBelowTheRowsPostsTheRowAgain) {
  CNavListCtrl* list = MakeNavList(wxPoint(10, 10), wxSize(160, 300));
  auto* after = new wxButton(panel_, wxID_ANY, "After", wxPoint(200, 10));
  ASSERT_NO_FATAL_FAILURE(ShowFrame());
  list->SelectRow(0);
  ASSERT_TRUE(PostedAre({100}));
  ASSERT_GT(list->GetClientSize().y, list->RowTop(3) + 20) << "no room below the rows";

  wxUIActionSimulator mouse;
  MoveMouseTo(RowPoint(list, 1, 40));
  mouse.MouseClick();
  ASSERT_TRUE(PostedAre({100, 200}));
  EXPECT_EQ(list->GetSelection(), 1);
  // A click moves the keyboard focus on to the next control.
  EXPECT_TRUE(PumpUntil([&] { return after->HasFocus(); }))
      << "focus on " << (wxWindow::FindFocus() == list ? "the list" : "another window")
      << ", frame active " << frame_->IsActive();

  // Below the rows: the selection stays and its command comes again, each
  // time, also from the right button.
  MoveMouseTo(list->ClientToScreen(wxPoint(40, list->RowTop(3) + 10)));
  mouse.MouseClick();
  ASSERT_TRUE(PostedAre({100, 200, 200}));
  mouse.MouseClick(wxMOUSE_BTN_RIGHT);
  ASSERT_TRUE(PostedAre({100, 200, 200, 200}));
  EXPECT_EQ(list->GetSelection(), 1);

  // A click on the selected row posts nothing.
  MoveMouseTo(RowPoint(list, 1, 40));
  mouse.MouseClick();
  kvtest::PumpDisplayEvents();
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(posted_, (std::vector<int>{100, 200, 200, 200}));
}

TEST_F(OwnerDrawn, NavigationRowsLightUpUnderThePointerAndDarkenWhilePressed) {
  CNavListCtrl* list = MakeNavList(wxPoint(10, 10), wxSize(160, 300), "Event\nLog");
  ASSERT_NO_FATAL_FAILURE(ShowFrame());
  ASSERT_TRUE(list->UsesScheme()) << "the test display has rich colour";
  list->SelectRow(0);
  ASSERT_TRUE(PumpUntil([&] { return list->IsHoverPolling(); })) << "polls while active";
  MoveMouseTo(frame_->ClientToScreen(wxPoint(600, 350)));
  ASSERT_TRUE(PumpUntil([&] { return list->GetHoverRow() == -1; }));

  // A point 3 pixels into each button, half-way down: the hover ring runs
  // from colour 9 to 8 (red about 180 there), a normal button from 6 to 7
  // (about 235), the selected one from 8 to 9, pressed from 10 to 11.
  auto ring_red = [&](const Picture& p, int row) {
    return p.At(RowPoint(list, row, 3)).red;
  };
  {
    Picture p("navigation");
    EXPECT_GT(ring_red(p, 1), 220) << "row 1 lit without the pointer";
    EXPECT_GT(ring_red(p, 2), 220);
    const int selected = ring_red(p, 0);
    EXPECT_GT(selected, 165);
    EXPECT_LT(selected, 200);
    // The arrow (window colour) and the line (border colour) on the
    // selected row only.
    const int right = list->GetClientSize().x;
    const RgbColour window = FromWxColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    for (int row = 0; row < 3; ++row) {
      SCOPED_TRACE("row " + std::to_string(row));
      const wxPoint line = RowPoint(list, row, right - 1);
      EXPECT_EQ(p.At(line) == ParseColourString(kColourBorder), row == 0) << Show(p.At(line));
      const int margin = list->ConvertDialogToPixels(wxSize(0, 3)).y;
      const wxPoint arrow = RowPoint(list, row, right - margin - 7);
      EXPECT_EQ(p.At(arrow) == window, row == 0) << Show(p.At(arrow));
    }
    // "Event\nLog" is two lines: two separate bands of dark text pixels
    // in the label's column.
    std::vector<bool> dark;
    const wxRect row1(list->ClientToScreen(list->RowRect(1).GetTopLeft()),
                      list->RowRect(1).GetSize());
    for (int y = row1.y; y < row1.GetBottom(); ++y) {
      bool any = false;
      for (int x = row1.x + 40; x < row1.x + 110; ++x) any = any || p.At(wxPoint(x, y)).red < 90;
      dark.push_back(any);
    }
    int bands = 0;
    for (size_t n = 0; n < dark.size(); ++n)
      if (dark[n] && (n == 0 || !dark[n - 1])) ++bands;
    EXPECT_EQ(bands, 2);
  }

  MoveMouseTo(RowPoint(list, 2, 60));
  ASSERT_TRUE(PumpUntil([&] { return list->GetHoverRow() == 2; }));
  EXPECT_EQ(list->GetHoverKind(), CNavListCtrl::kHoverOver);
  {
    Picture p("navigation-hover");
    const int hover = ring_red(p, 2);
    EXPECT_GT(hover, 160);
    EXPECT_LT(hover, 205) << "row 2 not lit under the pointer";
    EXPECT_GT(ring_red(p, 1), 220);
  }

  // The button held on the selected row: the darker pressed gradient.  The
  // press itself selects nothing new.
  MoveMouseTo(RowPoint(list, 0, 60));
  wxUIActionSimulator mouse;
  mouse.MouseDown();
  ASSERT_TRUE(PumpUntil([&] {
    return list->GetHoverRow() == 0 && list->GetHoverKind() == CNavListCtrl::kHoverPressed;
  }));
  {
    Picture p("navigation-pressed");
    EXPECT_LT(ring_red(p, 0), 160);
  }
  mouse.MouseUp();
  ASSERT_TRUE(PumpUntil([&] { return list->GetHoverKind() == CNavListCtrl::kHoverOver; }));

  // Another window active: polling stops and nothing is lit.
  auto* other = new wxFrame(nullptr, wxID_ANY, "Other", wxPoint(400, 300), wxSize(200, 100));
  other->Show();
  other->Raise();
  ASSERT_TRUE(PumpUntil([&] { return !frame_->IsActive(); }));
  EXPECT_TRUE(PumpUntil([&] { return !list->IsHoverPolling() && list->GetHoverRow() == -1; }));
  MoveMouseTo(RowPoint(list, 1, 60));
  PumpUntil([] { return false; }, 3 * CNavListCtrl::kHoverPollMs);
  EXPECT_EQ(list->GetHoverRow(), -1);
  other->Destroy();
  frame_->Raise();
  EXPECT_TRUE(PumpUntil([&] { return list->IsHoverPolling() && list->GetHoverRow() == 1; }));
}

// A window over the page frame that paints its background from the frame.
class FramedChild : public wxWindow {
 public:
  FramedChild(wxWindow* parent, CGradientPanel* frame, const wxPoint& pos, const wxSize& size)
      : wxWindow(parent, wxID_ANY, pos, size), frame_(frame) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
      wxPaintDC dc(this);
      frame_->PaintChildBackground(this, dc);
    });
  }

 private:
  CGradientPanel* frame_;
};

TEST_F(OwnerDrawn, PageFrameDrawsItsGradientAndCaptionAndContinuesItBehindAChild) {
  const RgbColour border = ParseColourString(kColourBorder);
  const RgbColour fill = ParseColourString(kColourBackground);
  const RgbColour end = ParseColourString(kColourFrameEnd);
  auto* frame = new CGradientPanel(panel_, wxID_ANY, "Summary", wxPoint(20, 20),
                                   wxSize(400, 300));
  frame->SetStyle(20, "Arial", 140, wxSYS_COLOUR_BTNSHADOW, wxSYS_COLOUR_WINDOW, border, fill,
                  end, 1);
  EXPECT_EQ(frame->Caption(), "Summary") << "the label becomes the caption";
  EXPECT_EQ(frame->GetLabel(), "");
  auto* plain = new CGradientPanel(panel_, wxID_ANY, "", wxPoint(440, 20), wxSize(200, 150));
  plain->SetStyle(20, "Arial", 140, wxSYS_COLOUR_BTNSHADOW, wxSYS_COLOUR_WINDOW, border, fill,
                  end, 1);
  // A window over the frame's lower part, created after it, so on top.
  auto* child = new FramedChild(panel_, frame, wxPoint(60, 200), wxSize(200, 100));
  ASSERT_NO_FATAL_FAILURE(ShowFrame());
  ASSERT_TRUE(PumpUntil([&] { return !frame->FrameRect().IsEmpty(); }));
  ASSERT_TRUE(frame->HasGradient());
  child->Refresh();
  kvtest::PumpPending();

  Picture p("page-frame");
  const wxRect f = frame->FrameRect();
  auto at = [&](CGradientPanel* panel, int x, int y) {
    return p.At(panel->ClientToScreen(wxPoint(x, y)));
  };
  // Vertical: the fill colour at the top, the end colour at the bottom.
  const RgbColour top = at(frame, f.x + f.width - 40, f.y + 3);
  const RgbColour bottom = at(frame, f.x + f.width - 40, f.GetBottom() - 3);
  EXPECT_TRUE(Near(top, fill, 2)) << Show(top);
  EXPECT_TRUE(Near(bottom, end, 2)) << Show(bottom);
  // The top border runs in the border colour, hidden behind the caption
  // (" Summary ", from one space left of the frame): its trailing space
  // shows the fill colour on the border's line.
  wxClientDC measure(frame);
  measure.SetFont(wxFont(wxFontInfo(14).FaceName("Arial")));
  const int space = measure.GetTextExtent(" ").x;
  const int caption_end = f.x - space + measure.GetTextExtent(" Summary ").x;
  EXPECT_TRUE(Near(at(frame, f.x + f.width - 30, f.y), border, 2))
      << Show(at(frame, f.x + f.width - 30, f.y));
  EXPECT_TRUE(Near(at(frame, caption_end + 4, f.y), border, 2))
      << Show(at(frame, caption_end + 4, f.y));
  EXPECT_EQ(at(frame, caption_end - space / 2, f.y), fill)
      << "the border runs through the caption";
  EXPECT_GT(p.Count(wxRect(frame->ClientToScreen(wxPoint(0, 0)), wxSize(caption_end, f.y)),
                    border),
            10)
      << "caption not drawn in the border colour";
  // Without a caption the top line runs through.
  const wxRect pf = plain->FrameRect();
  EXPECT_TRUE(Near(at(plain, pf.x + 40, pf.y), border, 2)) << Show(at(plain, pf.x + 40, pf.y));

  // The child shows the frame's gradient at its rows: the same colour as
  // the frame beside it at the same height.
  for (int y : {2, 50, 97}) {
    SCOPED_TRACE("child row " + std::to_string(y));
    const wxPoint inside = child->ClientToScreen(wxPoint(190, y));
    const wxPoint beside(inside.x + 30, inside.y);
    EXPECT_TRUE(Near(p.At(inside), p.At(beside), 1))
        << Show(p.At(inside)) << " against " << Show(p.At(beside));
  }
  // And it is a gradient there, not one colour.
  EXPECT_GT(p.At(child->ClientToScreen(wxPoint(100, 2))).red,
            p.At(child->ClientToScreen(wxPoint(100, 97))).red);
}

TEST_F(OwnerDrawn, PageFrameLinesUpWithTheNavigationRows) {
  CNavListCtrl* list = MakeNavList(wxPoint(10, 60), wxSize(160, 300));
  auto* frame = new CGradientPanel(panel_, wxID_ANY, "", wxPoint(180, 30), wxSize(400, 360));
  frame->SetStyle(20, "Arial", 140, wxSYS_COLOUR_BTNSHADOW, wxSYS_COLOUR_WINDOW,
                  ParseColourString(kColourBorder), ParseColourString(kColourBackground),
                  ParseColourString(kColourFrameEnd), 1);
  ASSERT_NO_FATAL_FAILURE(ShowFrame());
  list->SelectRow(0);
  const int h = list->RowHeight();
  // Two rows: the frame spans them (from one pixel below row 0's top).
  frame->AlignToList(*list, 2);
  const int row0 = list->ClientToScreen(wxPoint(0, 0)).y;
  const int frame_top = frame->ClientToScreen(wxPoint(0, 0)).y;
  EXPECT_EQ(frame->TopOffset(), row0 - frame_top + 1);
  EXPECT_EQ(frame->BottomOffset(), row0 + 2 * h - (frame_top + 360) - 1);
  ASSERT_TRUE(PumpUntil([&] { return frame->FrameRect().height == 2 * h - 2; }))
      << frame->FrameRect().height;
  EXPECT_EQ(frame->ClientToScreen(frame->FrameRect().GetTopLeft()).y, row0 + 1);
  // More rows than the frame is high: the bottom stays at the frame's.
  frame->AlignToList(*list, 20);
  EXPECT_EQ(frame->BottomOffset(), 0);
  EXPECT_TRUE(PumpUntil([&] { return frame->FrameRect().GetBottom() == 359; }))
      << frame->FrameRect().GetBottom();
  kvtest::SaveScreenshot("aligned");
  // The selected row's joining line meets the frame's border.
  Picture p("aligned-line");
  const wxPoint line_end = RowPoint(list, 0, list->GetClientSize().x - 1);
  EXPECT_EQ(p.At(line_end), ParseColourString(kColourBorder));
}

TEST_F(OwnerDrawn, BannerTakesTheLargePictureWhenItFitsAndOpensItsLinkOnAClick) {
  kvtest::RecordingOpener opener;
  platform::SetShellOpenProgram(opener.program());
  const RgbColour backdrop(200, 220, 200);
  panel_->SetBackgroundColour(ToWxColour(backdrop));
  auto* banner = new CBannerStatic(panel_, wxID_ANY, wxPoint(5, 5), wxSize(698, 78));
  banner->SetPictures(129, 0, 0, 132, 0, 0, RgbColour(255, 0, 255), kPictureStretch);
  banner->SetLink("https://www.kelvarin.com/agent?a=1&b=2", 105);
  auto* side = new CBannerStatic(panel_, wxID_ANY, wxPoint(5, 200), wxSize(70, 90));
  side->SetPictures(133, 0, 0, 0, 0, 0, RgbColour(255, 0, 255), kPictureCentreVertically);
  ASSERT_NO_FATAL_FAILURE(ShowFrame());
  kvtest::PumpPending();

  // 2 pixels smaller than the large picture: still the large one.
  EXPECT_EQ(banner->Layout().choice, PictureChoice::kLarge);
  EXPECT_EQ(banner->Picture().LoadedId(), 132);
  EXPECT_TRUE(banner->Layout().stretch);
  EXPECT_EQ(side->Layout().dest_y, 13);
  {
    Picture p("banner-large");
    const wxRect r = banner->GetScreenRect();
    // The rounded corners are transparent: the panel's colour shows, and
    // no magenta anywhere.
    EXPECT_EQ(p.At(r.GetTopLeft()), backdrop) << Show(p.At(r.GetTopLeft()));
    EXPECT_EQ(p.Count(r, RgbColour(255, 0, 255)), 0);
    EXPECT_NE(p.At(wxPoint(r.x + r.width / 2, r.y + r.height / 2)), backdrop);
    // The side picture: centred vertically, the backdrop above and below.
    const wxRect s = side->GetScreenRect();
    EXPECT_EQ(p.At(wxPoint(s.x + 32, s.y + 5)), backdrop);
    EXPECT_NE(p.At(wxPoint(s.x + 32, s.y + 45)), backdrop);
    EXPECT_EQ(p.Count(s, RgbColour(255, 0, 255)), 0);
  }

  // Narrower by 3: the small picture, stretched to the control.
  banner->SetSize(697, 78);
  kvtest::PumpPending();
  banner->Update();
  EXPECT_EQ(banner->Layout().choice, PictureChoice::kSmall);
  EXPECT_EQ(banner->Picture().LoadedId(), 129);
  EXPECT_EQ(banner->Layout().width, 697);
  {
    Picture p("banner-small");
    EXPECT_EQ(p.Count(banner->GetScreenRect(), RgbColour(255, 0, 255)), 0);
  }

  // A click opens the address through the desktop's handler, once; the
  // side picture has no link and opens nothing.
  wxUIActionSimulator mouse;
  MoveMouseTo(wxPoint(side->GetScreenRect().GetLeft() + 30, side->GetScreenRect().GetTop() + 40));
  mouse.MouseClick();
  kvtest::PumpDisplayEvents();
  MoveMouseTo(banner->ClientToScreen(wxPoint(300, 40)));
  mouse.MouseClick();
  kvtest::PumpDisplayEvents();
  EXPECT_EQ(opener.Arguments(),
            std::vector<std::string>{"https://www.kelvarin.com/agent?a=1&b=2"});
  EXPECT_TRUE(banner->GetCursor().IsOk());
  EXPECT_FALSE(side->GetCursor().IsOk());
}

TEST_F(OwnerDrawn, PaletteBitmapMergesItsColoursIntoAList) {
  CPaletteBitmap picture;
  EXPECT_FALSE(picture.SetResources(0, 0, 0));
  EXPECT_FALSE(picture.SetResources(4242, 0, 0)) << "a missing picture loads nothing";
  // The status pictures are given as 256-colour variants; rich colour
  // takes that one when no high-colour one is set.
  ASSERT_TRUE(picture.SetResources(0, 265, 0));
  EXPECT_EQ(picture.LoadedId(), 265);
  EXPECT_EQ(picture.Width(), 22);
  const std::vector<RgbColour>& colours = picture.Colours();
  ASSERT_FALSE(colours.empty());
  EXPECT_LE(colours.size(), 256u);
  EXPECT_EQ(colours.front(), RgbColour(255, 0, 255)) << "the corner comes first";

  std::vector<RgbColour> list = {RgbColour(255, 255, 255)};
  const size_t added = picture.MergeInto(&list, 0);
  EXPECT_EQ(list.size(), 1 + added);
  // Merged again at tolerance 0: everything is there already.
  EXPECT_EQ(picture.MergeInto(&list, 0), 0u);
  // A list of every colour within 8 takes nothing at tolerance 8 either.
  std::vector<RgbColour> near;
  for (RgbColour c : colours)
    near.push_back(RgbColour(c.red ^ 4, c.green, c.blue));
  EXPECT_EQ(picture.MergeInto(&near, 8), 0u);
  EXPECT_GT(picture.MergeInto(&near, 0), 0u);
}

}  // namespace
