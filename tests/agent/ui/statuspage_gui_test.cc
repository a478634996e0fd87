// The Status page on a display of its own, over a real agent: Tab and
// Shift+Tab through the links and out of the list, Enter and clicks on
// links, the hand cursor, the links drawn in their colour, and the rows
// following lock and unlock.
#include "agent/ui/statuspage_wx.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/ui/agentcommands_wx.h"
#include "agent/ui/colours.h"
#include "agent/ui/gradientpanel_wx.h"
#include "agent/ui/statuslist_wx.h"
#include "tests/agent/ui/status_test_util.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PumpUntil;

// Stands between the page and the agent: the page reaches the real app through App(), while the
// two link commands leave a word in calls instead of opening a window. RunModalDialog answers
// wxID_CANCEL at once, so no nested modal loop can hold up a test.
class TestCommands : public AgentCommands {
 public:
  explicit TestCommands(CAgentApp& app) : app_(app) {}
  CAgentApp& App() override { return app_; }
  int RunModalDialog(wxDialog&) override { return wxID_CANCEL; }
  bool BringModalToFront() override { return false; }
  void ShowHelp(int) override {}
  void OpenKeysImport() override { calls.push_back("import"); }
  void OpenConfiguration() override { calls.push_back("configuration"); }

  std::vector<std::string> calls;

 private:
  CAgentApp& app_;
};

class StatusPageWindow : public kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 800, 600> {
 protected:
  void SetUp() override {
    // Image handlers are global to the process and SetUp runs once per test, so the handler is
    // added on the first run and found after that. wxImage owns it from then on.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    // A failed ASSERT here ends SetUp and skips the test body, but TearDown still runs. That is
    // why TearDown checks frame_ for null.
    ASSERT_TRUE(agent_.ok());
    commands_ = std::make_unique<TestCommands>(agent_.app());
    frame_ = new wxFrame(nullptr, wxID_ANY, "Status", wxPoint(20, 20), wxSize(560, 420));
    // wxTAB_TRAVERSAL lets Tab move between the children, in the order they are created: before_,
    // page_, after_. The Tab test depends on that order.
    auto* panel = new wxPanel(frame_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    before_ = new wxButton(panel, wxID_ANY, "Before");
    page_ = new CPageStatus(panel, *commands_);
    after_ = new wxButton(panel, wxID_ANY, "After");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(before_, 0, wxALL, 4);
    sizer->Add(page_, 1, wxEXPAND | wxLEFT | wxRIGHT, 4);
    sizer->Add(after_, 0, wxALL, 4);
    panel->SetSizer(sizer);
    list_ = &page_->List();
    // Every link event the page receives, before the page acts on it.
    page_->Bind(EVT_STATUS_LINK, [this](wxCommandEvent& event) {
      posted_.push_back(event.GetInt());
      event.Skip();
    });
    // A refresh asked for by the agent goes through the scripted interface to the page, which is
    // how Lock() and Unlock() reach the rows.
    agent_.ui().on_refresh = [this] { page_->RefreshStatus(); };
    frame_->Show();
    ASSERT_TRUE(kvtest::WaitUntilPlaced(frame_));
    ASSERT_TRUE(PumpUntil([&] { return frame_->IsActive(); }));
    // Drawn once: the links' extents are known.
    ASSERT_TRUE(PumpUntil([&] { return LinkCell(1).text_right > 0 && LinkCell(9).text_right > 0; }));
  }
  // The hook goes first because it uses page_, which dies with the frame. Destroy() on a top-level
  // window only queues the deletion, so the pump follows while commands_, which the page refers
  // to, still exists.
  void TearDown() override {
    agent_.ui().on_refresh = nullptr;
    if (frame_) frame_->Destroy();
    kvtest::PumpPending();
  }

  const StatusCell& LinkCell(int row) const { return list_->RowRecord(row)->cells[2]; }
  // The screen point in the middle of row `row`, `x` pixels into the list.
  wxPoint ListPoint(int row, int x) const {
    // The row's rectangle is in the list's client coordinates, while the simulated mouse takes
    // screen coordinates.
    const wxRect r = list_->RowRect(row);
    return list_->ClientToScreen(wxPoint(x, r.y + r.height / 2));
  }
  // Aims at the middle of the drawn text, not of the cell, because the blank part of the cell is
  // not a link. A text from 100 to 160 gives x = 130. The extents are known only after the list
  // has been drawn.
  wxPoint LinkCentre(int row) const {
    const StatusCell& c = LinkCell(row);
    return ListPoint(row, (c.text_left + c.text_right) / 2);
  }

  void Key(int key, int modifiers = wxMOD_NONE) {
    wxUIActionSimulator().Char(key, modifiers);
    kvtest::PumpDisplayEvents();
  }
  // Focus changes arrive through the event loop some time after the key, so this polls until the
  // window has the focus or the wait runs out.
  bool FocusIs(wxWindow* window) {
    return PumpUntil([&] { return wxWindow::FindFocus() == window; });
  }
  bool FocusLinkIs(StatusLinkRef link) {
    return PumpUntil([&] { return list_->FocusLink() == link; });
  }
  void MoveMouse(const wxPoint& screen) {
    wxUIActionSimulator().MouseMove(screen);
    kvtest::PumpDisplayEvents();
  }
  // The cursor the list shows, as GDK knows it; GDK_BLANK_CURSOR stands
  // for "the default".
  GdkCursorType ListCursor() const {
    const wxCursor cursor = list_->GetCursor();
    if (!cursor.IsOk() || !cursor.GetCursor()) return GDK_BLANK_CURSOR;
    return gdk_cursor_get_cursor_type(cursor.GetCursor());
  }

  // Declared before commands_ and so destroyed after it, since commands_ keeps a reference to this
  // agent's app.
  statustest::AgentFixture agent_;
  std::unique_ptr<TestCommands> commands_;
  wxFrame* frame_ = nullptr;
  wxButton* before_ = nullptr;
  wxButton* after_ = nullptr;
  CPageStatus* page_ = nullptr;
  CStatusListCtrl* list_ = nullptr;
  std::vector<int> posted_;
};

// A default-made reference equals what FocusLink() returns when no link has the focus. The other
// two name a row and a column, the same cells[2] that LinkCell reads.
const StatusLinkRef kNoLink;
const StatusLinkRef kAddKey{1, 2};
const StatusLinkRef kSettings{9, 2};

TEST_F(StatusPageWindow, TabGoesThroughTheLinksAndLeavesShiftTabComesBack) {
  before_->SetFocus();
  ASSERT_TRUE(FocusIs(before_));

  // The first Tab only brings the focus to the list. It takes a second one to reach a link, and
  // coming in backwards with Shift+Tab works the same way.
  Key(WXK_TAB);
  ASSERT_TRUE(FocusIs(list_));
  EXPECT_EQ(list_->FocusLink(), kNoLink);
  Key(WXK_TAB);
  EXPECT_TRUE(FocusLinkIs(kAddKey));
  kvtest::SaveScreenshot("add-key-focused");
  Key(WXK_TAB);
  EXPECT_TRUE(FocusLinkIs(kSettings));
  // Moving between links leaves the window focus where it is; only the list's own focus link
  // changes.
  EXPECT_EQ(wxWindow::FindFocus(), list_);
  Key(WXK_TAB);
  EXPECT_TRUE(FocusIs(after_));
  EXPECT_EQ(list_->FocusLink(), kNoLink);

  Key(WXK_TAB, wxMOD_SHIFT);
  ASSERT_TRUE(FocusIs(list_));
  EXPECT_EQ(list_->FocusLink(), kNoLink);
  Key(WXK_TAB, wxMOD_SHIFT);
  EXPECT_TRUE(FocusLinkIs(kSettings));
  Key(WXK_TAB, wxMOD_SHIFT);
  EXPECT_TRUE(FocusLinkIs(kAddKey));
  Key(WXK_TAB, wxMOD_SHIFT);
  EXPECT_TRUE(FocusIs(before_));
  EXPECT_EQ(list_->FocusLink(), kNoLink);
  // Moving through links activated none.
  EXPECT_TRUE(posted_.empty());
  EXPECT_TRUE(commands_->calls.empty());
}

TEST_F(StatusPageWindow, EnterActivatesTheFocusedLinkOnceAndNothingWithoutOne) {
  before_->SetFocus();
  ASSERT_TRUE(FocusIs(before_));
  Key(WXK_TAB);
  ASSERT_TRUE(FocusIs(list_));
  Key(WXK_RETURN);
  // Lets a link event that was posted by mistake arrive before the check that there is none.
  kvtest::PumpPending();
  EXPECT_TRUE(posted_.empty());

  Key(WXK_TAB);
  ASSERT_TRUE(FocusLinkIs(kAddKey));
  Key(WXK_RETURN);
  ASSERT_TRUE(PumpUntil([&] { return !commands_->calls.empty(); }));
  // The wait above ends at the first call. Pumping once more lets a second activation by the same
  // key show up in the exact comparisons below.
  kvtest::PumpPending();
  EXPECT_EQ(posted_, std::vector<int>{1});
  EXPECT_EQ(commands_->calls, std::vector<std::string>{"import"});

  Key(WXK_TAB);
  ASSERT_TRUE(FocusLinkIs(kSettings));
  Key(WXK_NUMPAD_ENTER);
  ASSERT_TRUE(PumpUntil([&] { return commands_->calls.size() == 2; }));
  kvtest::PumpPending();
  // Row 9 posts 2, so the event carries the link's parameter and not its row.
  EXPECT_EQ(posted_, (std::vector<int>{1, 2}));
  EXPECT_EQ(commands_->calls, (std::vector<std::string>{"import", "configuration"}));
  // The focus stayed in the list.
  EXPECT_EQ(wxWindow::FindFocus(), list_);
}

TEST_F(StatusPageWindow, ClicksOnLinkTextsPostTheirParameterUnderTheHandCursor) {
  // Starting in the first column of a row without a link puts the cursor at its default, so the
  // hand seen next comes from moving onto the link.
  const wxPoint away = ListPoint(7, 10);
  MoveMouse(away);
  EXPECT_TRUE(PumpUntil([&] { return ListCursor() == GDK_BLANK_CURSOR; }));

  MoveMouse(LinkCentre(9));
  EXPECT_TRUE(PumpUntil([&] { return ListCursor() == GDK_HAND2; }));
  kvtest::SaveScreenshot("hand-over-settings");
  wxUIActionSimulator().MouseClick();
  ASSERT_TRUE(PumpUntil([&] { return !commands_->calls.empty(); }));
  EXPECT_EQ(posted_, std::vector<int>{2});
  EXPECT_EQ(list_->FocusLink(), kSettings);

  MoveMouse(LinkCentre(1));
  EXPECT_TRUE(PumpUntil([&] { return ListCursor() == GDK_HAND2; }));
  wxUIActionSimulator().MouseClick();
  ASSERT_TRUE(PumpUntil([&] { return commands_->calls.size() == 2; }));
  EXPECT_EQ(posted_, (std::vector<int>{2, 1}));
  EXPECT_EQ(commands_->calls, (std::vector<std::string>{"configuration", "import"}));

  // The blank part of a link's cell, left of the right-aligned text, and a
  // plain cell: no link, the default cursor, nothing posted; the focus
  // link goes.
  const int blank_x = LinkCell(1).text_left - 6;
  // The point must still lie in the third column, or it would test a plain cell instead of the
  // blank part of a link's cell. With columns of 150 and 200 and a text starting at 400, blank_x
  // is 394, beyond 350.
  ASSERT_GT(blank_x, list_->ColumnWidths()[0] + list_->ColumnWidths()[1]);
  // The blank part comes first, while the link in row 1 still has the focus from the last click,
  // so this pass shows that a click beside the text clears it.
  for (const wxPoint& point : {ListPoint(1, blank_x), ListPoint(0, 10)}) {
    MoveMouse(point);
    EXPECT_TRUE(PumpUntil([&] { return ListCursor() == GDK_BLANK_CURSOR; }));
    wxUIActionSimulator().MouseClick();
    kvtest::PumpDisplayEvents();
    kvtest::PumpPending();
    // The two events are those of the earlier clicks on links.
    EXPECT_EQ(posted_.size(), 2u);
    EXPECT_EQ(list_->FocusLink(), kNoLink);
  }
}

TEST_F(StatusPageWindow, RowZeroFollowsLockAndUnlockOfTheRealAgent) {
  // This reference is read again after Lock() and Unlock(), so the test relies on a refresh
  // changing the row's record in place.
  const StatusRow& agent_row = *list_->RowRecord(0);
  EXPECT_EQ(agent_row.cells[0].text, "SSH Agent");
  EXPECT_EQ(agent_row.cells[1].text, "Available");
  EXPECT_EQ(agent_row.image, 0);
  EXPECT_EQ(list_->RowRecord(2)->cells[1].text, "Loaded");
  EXPECT_EQ(list_->RowRecord(3)->cells[1].text, "Not certified yet");
  EXPECT_EQ(list_->RowRecord(5)->cells[1].text, "Non-FIPS");
  // The links are drawn in the scheme's blue on the rich-colour display.
  EXPECT_EQ(list_->LinkColour(), wxColour(0, 0, 255));
  EXPECT_TRUE(list_->ImagesLoaded());
  kvtest::SaveScreenshot("available");

  agent_.app().Lock();
  // Checked without pumping events: the refresh has to run inside Lock() itself. The pump below is
  // for the drawing in the screenshot.
  EXPECT_EQ(agent_row.cells[1].text, "Locked");
  EXPECT_EQ(agent_row.image, 1);
  kvtest::PumpPending();
  kvtest::SaveScreenshot("locked");

  ASSERT_TRUE(agent_.app().Unlock());
  EXPECT_EQ(agent_row.cells[1].text, "Available");
  EXPECT_EQ(agent_row.image, 0);
  EXPECT_EQ(list_->RowRecord(1)->cells[1].text, "0");
}

TEST_F(StatusPageWindow, InsideThePageFrameTheListContinuesItsGradientUnderTheCaptionSummary) {
  // The page over the frame as the main window lays them out.
  auto* window = new wxFrame(nullptr, wxID_ANY, "Status page", wxPoint(40, 40), wxSize(600, 440));
  auto* panel = new wxPanel(window);
  panel->SetBackgroundColour(*wxWHITE);
  // The frame and the page are siblings, with the page on top. The frame starts at x = 8 and the
  // page at x = 14, which leaves a strip 6 pixels wide where the frame's own gradient can be seen.
  auto* frame = new CGradientPanel(panel, 362, "", wxPoint(8, 8), wxSize(560, 380));
  frame->SetStyle(20, "Arial", 140, wxSYS_COLOUR_BTNSHADOW, wxSYS_COLOUR_WINDOW,
                  ParseColourString(kColourBorder), ParseColourString(kColourBackground),
                  ParseColourString(kColourFrameEnd), 1);
  auto* page = new CPageStatus(panel, *commands_);
  page->SetSize(wxRect(14, 44, 548, 336));
  page->SetPageFrame(frame);
  window->Show();
  ASSERT_TRUE(kvtest::WaitUntilPlaced(window));
  CStatusListCtrl& list = page->List();
  ASSERT_TRUE(PumpUntil([&] { return !frame->FrameRect().IsEmpty(); }));
  ASSERT_TRUE(PumpUntil([&] { return list.RowRecord(9)->cells[2].text_right > 0; }));
  EXPECT_EQ(frame->Caption(), "Summary");
  std::vector<RgbColour> palette;
  EXPECT_GT(page->MergePalette(&palette, 8), 0u);

  const std::string path = kvtest::SaveScreenshot("page-in-frame");
  wxImage shot;
  ASSERT_TRUE(!path.empty() && shot.LoadFile(path, wxBITMAP_TYPE_PNG));
  // Below the rows the list shows the frame's gradient: the same colour as
  // the frame beside the page at that height, and darker than the white at
  // the frame's top.
  const wxRect rows = list.RowRect(list.RowCount() - 1);
  const wxPoint in_list = list.ClientToScreen(wxPoint(200, list.GetClientSize().y - 10));
  // Takes x 4 pixels into the frame, inside the strip left of the page, and the same screen height
  // as in_list. With the frame at y = 50 and in_list.y at 370, the offset is 320 and the point is
  // back at 370.
  const wxPoint beside = frame->ClientToScreen(wxPoint(4, 0)) + wxPoint(0, in_list.y -
                                                                         frame->GetScreenPosition().y);
  // Makes sure the sample lies below the last row, where the background shows and not a cell.
  ASSERT_GT(in_list.y, list.ClientToScreen(rows.GetBottomLeft()).y);
  // Screen points index the picture directly, so the screenshot must start at the display's top
  // left corner.
  auto pixel = [&](const wxPoint& p) {
    return wxColour(shot.GetRed(p.x, p.y), shot.GetGreen(p.x, p.y), shot.GetBlue(p.x, p.y));
  };
  EXPECT_EQ(pixel(in_list), pixel(beside));
  EXPECT_NE(pixel(in_list), *wxWHITE);
  // TearDown destroys only frame_, so this second window is closed here. TearDown's pump then
  // comes before commands_ goes.
  window->Destroy();
}

}  // namespace
