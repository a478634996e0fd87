// The hyperlink control on the test display: its colours as drawn, the
// hover with the mouse held, a click through the real mouse, its size
// rules, and the windows that open links through it.
#include "wxcommon/hyperlink_wx.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/tooltip.h>
#include <wx/uiaction.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/shellopen.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/recording_opener.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"
#include "wxcommon/help.h"

namespace {

using kvtest::PumpUntil;

// Drives real CHyperLink controls in a small frame, with simulated mouse input, and checks their
// state, their pixels on the display and what they open. Recorders take the place of the opener
// program and the message boxes, so a click ends in a list that the test can read. Events are
// handled only while the test pumps them, so each mouse move or click is followed by a wait before
// anything is checked. The pointer keeps its place between steps, which is why tests move it away
// before they expect a link to be unhovered or freshly entered.
class HyperlinkWindow : public kvtest::WxTestSuite {
 protected:
  void SetUp() override {
    // PixelsOf loads PNG pictures, which needs this handler. The list of handlers is global to the
    // process and takes ownership, so it is added only when it is not there yet.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    platform::SetShellOpenProgram(opener_.program());
    frame_ = new wxFrame(nullptr, wxID_ANY, "Hyperlink", wxPoint(0, 0), wxSize(640, 320));
    panel_ = new wxPanel(frame_);
    frame_->Show();
    // A fatal failure in SetUp keeps the test body from running against a window that is not on
    // screen.
    ASSERT_TRUE(PumpUntil([&] { return frame_->IsShownOnScreen(); }));
  }
  void TearDown() override {
    frame_->Destroy();
    // Destroy only schedules the deletion of a top-level window. Pumping events lets it happen
    // before the next test makes its own frame.
    PumpUntil([] { return false; }, 50);
    platform::SetShellOpenProgram("");
  }

  // The panel owns the link, so a test needs to destroy it only to clear the place for another
  // one. The link is returned even if the wait for it to show runs out.
  CHyperLink* MakeLink(const wxString& text, const wxString& target, long style = 0,
                       const wxPoint& pos = wxPoint(40, 40), const wxSize& size = wxDefaultSize) {
    auto* link = new CHyperLink(panel_, wxID_ANY, text, target, pos, size, style);
    PumpUntil([&] { return link->IsShownOnScreen(); });
    return link;
  }

  void MoveMouseTo(const wxPoint& screen) {
    wxUIActionSimulator sim;
    sim.MouseMove(screen);
    // The condition is never true, so this handles events for the full time and gives the link the
    // chance to notice the pointer.
    PumpUntil([] { return false; }, 60);
  }
  wxPoint Centre(wxWindow* window) {
    wxRect r = window->GetScreenRect();
    return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
  }
  // A point near the lower right corner of the 640 by 320 frame, clear of the links that the tests
  // hover over.
  wxPoint Away() { return panel_->ClientToScreen(wxPoint(600, 280)); }

  // Pixels of exactly `colour` inside the link, in a picture of the display.
  int PixelsOf(wxWindow* link, const wxColour& colour, const std::string& picture) {
    std::string path = kvtest::SaveScreenshot(picture);
    wxImage image;
    // With -1 for a missing picture, both kinds of check fail, "more than 0" as well as "equal to
    // 0", so a failed screenshot cannot pass as an absent colour.
    if (path.empty() || !image.LoadFile(path, wxBITMAP_TYPE_PNG)) return -1;
    // Clipped to the picture, since a part of the link beyond the display has no pixels to read.
    wxRect r = link->GetScreenRect().Intersect(wxRect(0, 0, image.GetWidth(), image.GetHeight()));
    int count = 0;
    // GetBottom is the last row inside the rectangle: with y 40 and height 20 it is 59, and the
    // loop runs from 40 to 59.
    for (int y = r.y; y < r.GetBottom() + 1; y++)
      for (int x = r.x; x < r.GetRight() + 1; x++)
        if (image.GetRed(x, y) == colour.Red() && image.GetGreen(x, y) == colour.Green() &&
            image.GetBlue(x, y) == colour.Blue())
          count++;
    return count;
  }

  kvtest::RecordingOpener opener_;
  kvtest::RecordingMessageBoxes boxes_;
  wxFrame* frame_ = nullptr;
  wxPanel* panel_ = nullptr;
};

TEST_F(HyperlinkWindow, DrawsLinkHoverAndVisitedColoursAndOpensOnClick) {
  const wxString target = "https://example.org/kv?a=1&b=2";
  CHyperLink* link = MakeLink("Example web page", target);
  const wxColour link_colour(0, 0, 238), visited(85, 26, 139);
  ASSERT_EQ(link->GetLinkColor(), link_colour);
  ASSERT_EQ(link->GetVisitedLinkColor(), visited);
  const wxColour hover = link->GetHoverLinkColor();
  // If the two colours were equal, the pixel counts below could not tell hovering from not
  // hovering.
  ASSERT_NE(hover, link_colour);
  // A link without a tooltip gives "" here and fails the comparison, where a null pointer would
  // end the whole run.
  EXPECT_EQ(link->GetToolTip() ? link->GetToolTip()->GetTip() : "", target);
  EXPECT_TRUE(link->GetFont().GetUnderlined());

  MoveMouseTo(Away());
  EXPECT_GT(PixelsOf(link, link_colour, "link"), 0);

  MoveMouseTo(Centre(link));
  ASSERT_TRUE(PumpUntil([&] { return link->IsHovering(); }));
  // The link holds the mouse while it is hovered. A window with the capture also gets the moves
  // outside its own area, and so can learn that the pointer has left.
  EXPECT_TRUE(link->HasCapture());
  EXPECT_GT(PixelsOf(link, hover, "hover"), 0);
  // None of the old colour may remain, which shows that the whole text was repainted and not just
  // a part of it.
  EXPECT_EQ(PixelsOf(link, link_colour, "hover"), 0);

  MoveMouseTo(Away());
  ASSERT_TRUE(PumpUntil([&] { return !link->IsHovering(); }));
  EXPECT_FALSE(link->HasCapture());

  MoveMouseTo(Centre(link));
  wxUIActionSimulator().MouseClick();
  ASSERT_TRUE(PumpUntil([&] { return link->IsVisited(); }));
  // The complete address, with its "?" and "&", arrives as a single argument.
  EXPECT_EQ(opener_.Arguments(), std::vector<std::string>{target.ToStdString()});
  EXPECT_TRUE(boxes_.shown.empty());

  MoveMouseTo(Away());
  ASSERT_TRUE(PumpUntil([&] { return !link->IsHovering(); }));
  EXPECT_GT(PixelsOf(link, visited, "visited"), 0);
  EXPECT_EQ(PixelsOf(link, link_colour, "visited"), 0);
  MoveMouseTo(Centre(link));
  ASSERT_TRUE(PumpUntil([&] { return link->IsHovering(); }));
  EXPECT_GT(PixelsOf(link, hover, "visited-hover"), 0);
  // Hovering takes precedence over the visited colour.
  EXPECT_EQ(PixelsOf(link, visited, "visited-hover"), 0);
  MoveMouseTo(Away());
}

TEST_F(HyperlinkWindow, FailedOpenBeepsExplainsAndStaysUnvisited) {
  struct Case {
    std::string target;
    const char* text;
  };
  const Case cases[] = {
      {"http://example.org/" + std::string(2001 - 19, 'x'),
       "The operating system is out\nof memory or resources."},
      {"/no/such/file.htm", "The specified file was not found."},
  };
  for (const Case& c : cases) {
    CHyperLink* link = MakeLink("Broken link", wxString::FromUTF8(c.target));
    // Marked beforehand, so that the check below shows that a failed open clears the mark, and not
    // merely that it leaves it unset.
    link->MarkVisited(true);
    // The new link lies where the previous one was. Leaving first makes sure that the pointer
    // enters it anew.
    MoveMouseTo(Away());
    MoveMouseTo(Centre(link));
    ASSERT_TRUE(PumpUntil([&] { return link->IsHovering(); }));
    boxes_.shown.clear();
    wxUIActionSimulator().MouseClick();
    // Reports the length, because one of the targets is too long to be readable in a message.
    ASSERT_TRUE(PumpUntil([&] { return !boxes_.shown.empty(); })) << c.target.size();
    const MessageBoxRequest& box = boxes_.shown[0].request;
    EXPECT_EQ(box.text, std::string("Unable to open hyperlink:\n\n") + c.text);
    EXPECT_EQ(box.style & MB_ICONMASK, static_cast<unsigned>(MB_ICONEXCLAMATION));
    EXPECT_FALSE(link->IsVisited());
    // The capture must be given up by the time the box is shown, or the link would keep the mouse
    // from it.
    EXPECT_FALSE(link->HasCapture());
    MoveMouseTo(Away());
    link->Destroy();
  }
  EXPECT_TRUE(opener_.Arguments(200).empty());
}

TEST_F(HyperlinkWindow, FitToTextKeepsTheEdgeTheAlignmentNames) {
  struct Case {
    const char* what;
    long style;
    int left;  // of the fitted window, -1: keep the right edge, -2: keep the centre
    bool centred_vertically;
  };
  const Case cases[] = {
      {"left", 0, 40, false},
      {"right", wxALIGN_RIGHT, -1, false},
      {"centre", wxALIGN_CENTRE_HORIZONTAL, -2, false},
      {"centre image", wxALIGN_CENTRE_VERTICAL, 40, true},
  };
  // Covers x from 40 to 439 and y from 100 to 159. For a text of 100 by 16, the fitted link would
  // start at x 40 for left, 340 for right and 190 for centre, and at y 122 when centred
  // vertically.
  const wxRect before(40, 100, 400, 60);
  for (const Case& c : cases) {
    CHyperLink* link = MakeLink("Fitted link", "https://example.org/", c.style,
                                before.GetPosition(), before.GetSize());
    // Measured by the link itself, so that its own font counts.
    wxSize text = link->GetTextExtent("Fitted link");
    wxRect r = link->GetRect();
    EXPECT_EQ(r.width, text.x) << c.what;
    EXPECT_EQ(r.height, text.y) << c.what;
    if (c.left == -1)
      EXPECT_EQ(r.GetRight(), before.GetRight()) << c.what;
    else if (c.left == -2)
      EXPECT_NEAR(r.x + r.width / 2, before.x + before.width / 2, 1) << c.what;
    else
      EXPECT_EQ(r.x, c.left) << c.what;
    EXPECT_EQ(r.y, c.centred_vertically ? before.y + (before.height - text.y) / 2 : before.y)
        << c.what;
    if (c.left == -1) {
      // A longer text grows to the left.
      link->SetLabelText("A much longer fitted link");
      // Asks for the fit again, now with the longer text. The right edge stays, so the extra width
      // has to move x below its earlier value.
      link->SetFitToText(true);
      EXPECT_EQ(link->GetRect().GetRight(), before.GetRight());
      EXPECT_LT(link->GetRect().x, r.x);
    }
    link->Destroy();
  }
  // Without fitting, the window keeps the size it was given.
  CHyperLink* fixed = new CHyperLink();
  // Set between the default constructor and Create, since a link made by the full constructor has
  // already been fitted by the time it is returned.
  fixed->SetFitToText(false);
  fixed->Create(panel_, wxID_ANY, "Unfitted", "https://example.org/", before.GetPosition(),
                before.GetSize());
  EXPECT_EQ(fixed->GetRect(), before);
}

TEST_F(HyperlinkWindow, TextAndTargetStandInForEachOther) {
  // An empty text makes the link show its target.
  CHyperLink* shows_target = MakeLink("", "https://example.org/only-target");
  EXPECT_EQ(shows_target->GetLabelText(), "https://example.org/only-target");
  // The other way round, an empty target is taken from the text.
  CHyperLink* takes_text = MakeLink("https://example.org/from-text", "", 0, wxPoint(40, 80));
  EXPECT_EQ(takes_text->GetURL(), "https://example.org/from-text");
  takes_text->SetURL("https://example.org/changed");
  // The tooltip follows a later change of the address too.
  EXPECT_EQ(takes_text->GetToolTip()->GetTip(), "https://example.org/changed");
}

TEST_F(HyperlinkWindow, HelpPagesOpenThroughTheLink) {
  kvtest::RecordingOpener help_opener;
  // Replaces the fixture's opener, so that the recorded arguments come from the help backend
  // alone. TearDown resets the program in any case.
  platform::SetShellOpenProgram(help_opener.program());
  kvtest::TempDir docs;
  // The page has to exist on disk, because a path to a missing file is refused as a link target.
  kvtest::WriteTextFile(docs.file("index.htm"), "<p>help</p>");
  EXPECT_TRUE(DefaultHelpBackend().OpenInBrowser(docs.file("index.htm")));
  EXPECT_EQ(help_opener.Arguments(), std::vector<std::string>{docs.file("index.htm")});
  // The quote, the semicolon and the blank are not allowed in an address, and the caller learns of
  // the refusal through the result.
  EXPECT_FALSE(DefaultHelpBackend().OpenInBrowser("http://example.org/\"; id"));
}

}  // namespace
