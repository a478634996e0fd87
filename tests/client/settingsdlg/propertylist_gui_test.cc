// The property list, the messages page built on it and the message
// dialog's remembered questions, on the test display with the real mouse
// and keyboard.
#include "client/settingsdlg/propertylist_wx.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <functional>
#include <string>
#include <vector>

#include "client/settingsdlg/pagemessages_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/mainframe_wx.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"
#include "wxcommon/messagedlg.h"
#include "wxcommon/messagedlg_wx.h"

namespace {

using kvtest::PumpUntil;

// Category and item ids of the test list.
enum : int { kCatA = 1, kCatB = 2, kA1 = 11, kA2 = 12, kA3 = 13, kB1 = 21, kB2 = 22, kTop = 99 };

// One notification from the list, kept in order of arrival so that a test can compare the whole
// sequence.
struct Seen {
  int type;  // 0 commit, 1 change, 2 button
  // The item id of the row, taken from the event's GetInt, not the id of a window.
  int id;
  bool operator==(const Seen& o) const { return type == o.type && id == o.id; }
};
// Lets GoogleTest print a failed comparison as {1,11} instead of raw bytes. It has to share the
// namespace of Seen to be found.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << s.type << "," << s.id << "}";
}

// Puts the list into a real dialog on the screen and gathers its notifications in seen_. Input
// comes from simulated keys and mouse clicks, which arrive through the event loop, so a test has
// to pump events before it looks at the result.
class PropertyListWindow : public kvtest::WxTestSuite {
 protected:
  void SetUp() override {
    host_ = new wxDialog(nullptr, wxID_ANY, "Properties", wxPoint(20, 20), wxSize(480, 360));
    // The id 1010 is what the help test expects to find in the event.
    list_ = new CPropertyList(host_, 1010, wxDefaultPosition, wxSize(460, 260));
    // Gives Tab somewhere to go after the last row, and serves as the default button in the test
    // of Enter.
    after_ = new wxButton(host_, wxID_ANY, "After");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(list_, 1, wxEXPAND | wxALL, 5);
    sizer->Add(after_, 0, wxALL, 5);
    host_->SetSizer(sizer);
    // Bound to the dialog and not to the list, so the tests also show that the events travel up to
    // the parent.
    host_->Bind(EVT_PROPERTY_COMMIT, [this](wxCommandEvent& e) {
      seen_.push_back({0, e.GetInt()});
    });
    host_->Bind(EVT_PROPERTY_CHANGE, [this](wxCommandEvent& e) {
      seen_.push_back({1, e.GetInt()});
    });
    host_->Bind(EVT_PROPERTY_BUTTON, [this](wxCommandEvent& e) {
      seen_.push_back({2, e.GetInt()});
    });
    list_->AddCategory(kCatA, "Alpha");
    list_->AddCategory(kCatB, "Beta");
    // A braced list is evaluated from left to right, so the rows are added in this order. Each
    // call returns the row's position at that moment, with categories counted: Alpha is 0 and its
    // rows 1 to 3, which pushes Beta to 4 and its rows to 5 and 6.
    rows_ = {list_->AddTextItem(kA1, "Text", kCatA),
             list_->AddTextButtonItem(kA2, "Text with button", kCatA),
             list_->AddChoiceItem(kA3, "Choice", "Yes\nNo\nAsk", kCatA),
             list_->AddBinaryItem(kB1, "Binary", kCatB),
             list_->AddBinaryButtonItem(kB2, "Binary with button", kCatB),
             list_->AddTextItem(kTop, "Top level")};
    list_->SetItemText(kA1, "alpha");
    list_->SetItemText(kA2, "beta");
    list_->SetItemValue(kA3, 1);
    host_->Show();
    // Simulated keys go to whatever window has the focus, so no test may begin before the dialog
    // is active.
    ASSERT_TRUE(PumpUntil([&] { return host_->IsShownOnScreen() && host_->IsActive(); }, 5000));
    // Drops anything that filling and showing the list may have sent, so each test counts from
    // zero.
    seen_.clear();
  }
  void TearDown() override {
    // Has to come before Destroy, while the failed state is still on the screen.
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    host_->Destroy();
    // The condition is never true, so this simply runs the event loop for 50 ms, in which the
    // deferred deletion of the dialog can take place.
    PumpUntil([] { return false; }, 50);
  }

  // Selects the row with the focus in its editor.
  void EditRow(int id) {
    list_->SelectItem(id);
    list_->SetFocus();
    list_->SelectProperty(list_->GetSelection(), true);
    // A fatal failure only leaves this helper, not the test, which is why the callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(PumpUntil([&] { return list_->IsEditorFocused(); }));
  }
  void Key(int key, int modifiers = wxMOD_NONE) {
    wxUIActionSimulator().Char(key, modifiers);
    // Waits a fixed time because a key may rightly have no visible effect to wait for.
    PumpUntil([] { return false; }, 80);
  }
  void Type(const char* text) {
    wxUIActionSimulator().Text(text);
    PumpUntil([] { return false; }, 80);
  }
  // The ids of the rows shown, top to bottom.
  std::vector<int> ShownRows() {
    std::vector<int> ids;
    // The visible iteration leaves out rows under a folded category. A property's name is "p" and
    // the item id, so dropping the first character of "p21" gives 21.
    for (auto it = list_->GetIterator(wxPG_ITERATE_VISIBLE); !it.AtEnd(); ++it)
      ids.push_back(wxAtoi((*it)->GetName().Mid(1)));
    return ids;
  }
  wxString EditorText() {
    // The cast gives null both when no editor is open and when the editor is not a text field; the
    // marker makes either case readable in a failure.
    auto* text = wxDynamicCast(list_->GetEditorControl(), wxTextCtrl);
    return text ? text->GetValue() : wxString("<no editor>");
  }

  wxDialog* host_ = nullptr;
  CPropertyList* list_ = nullptr;
  wxButton* after_ = nullptr;
  std::vector<int> rows_;
  std::vector<Seen> seen_;
};

TEST_F(PropertyListWindow, ItemsTakeRowsUnderTheirCategoriesWithTheirFlags) {
  EXPECT_EQ(rows_, (std::vector<int>{1, 2, 3, 5, 6, 7}));
  struct Case {
    int id;
    int flags;
  };
  const Case cases[] = {
      {kCatA, kPropertyCategory | kPropertyExpanded | kPropertyShown},
      {kA1, kPropertyChild | kPropertyShown},
      {kA2, kPropertyChild | kPropertyShown | kPropertyHasButton},
      {kB1, kPropertyChild | kPropertyShown},
      {kB2, kPropertyChild | kPropertyShown | kPropertyHasButton},
      {kTop, kPropertyShown},
      {4242, -1},
  };
  // An unknown id gives -1, which has every bit set. A test of a single flag would therefore pass
  // for a missing row, so compare with -1 where the row may be gone.
  for (const Case& c : cases) EXPECT_EQ(list_->GetItemFlags(c.id), c.flags) << c.id;
  // An id that is already in use is refused, and so is a category that does not exist.
  EXPECT_EQ(list_->AddTextItem(kA1, "again"), -1);
  EXPECT_EQ(list_->AddTextItem(50, "in no category", 4242), -1);

  // The binary row keeps its own copy and shows "<binary>".
  std::vector<unsigned char> bytes = {0, 1, 2, 255};
  list_->SetItemBinary(kB1, bytes.data(), bytes.size());
  bytes[0] = 9;
  std::vector<unsigned char> back;
  // The return value tells whether the row was modified, not whether the read worked: the bytes
  // are filled in although it is false.
  EXPECT_FALSE(list_->GetItemBinary(kB1, &back));
  EXPECT_EQ(back, (std::vector<unsigned char>{0, 1, 2, 255}));
  EXPECT_EQ(list_->GetPropertyValueAsString(list_->GetSelection() ? list_->GetSelection()
                                                                  : list_->GetProperty("p21")),
            "<binary>");
  // Choice values count from zero, so the 1 set in SetUp is the second of "Yes\nNo\nAsk".
  EXPECT_EQ(list_->GetPropertyValueAsString("p13"), "No");

  // A row found by its place on the screen, and a disabled one.
  wxRect r = list_->GetPropertyRect(list_->GetProperty("p12"), list_->GetProperty("p12"));
  // The point is in the list's client coordinates. A place below the last row gives 0, which is
  // why 0 cannot serve as an item id.
  EXPECT_EQ(list_->ItemFromPoint(r.x + 5, r.y + r.height / 2), kA2);
  EXPECT_EQ(list_->ItemFromPoint(5, 2000), 0);
  list_->EnableItem(kA1, false);
  EXPECT_EQ(list_->GetItemFlags(kA1) & kPropertyDisabled, kPropertyDisabled);
  list_->EnableItem(kA1, true);
  EXPECT_EQ(list_->GetItemFlags(kA1) & kPropertyDisabled, 0);

  // Removing a category removes its rows.
  list_->RemoveItem(kCatB);
  EXPECT_EQ(list_->GetItemFlags(kB1), -1);
  EXPECT_EQ(list_->GetItemFlags(kCatB), -1);
  // The top-level row stands below Beta on the screen but is not its child, so it survives the
  // removal.
  EXPECT_EQ(list_->GetItemFlags(kTop), kPropertyShown);
  list_->ResetContent();
  EXPECT_EQ(list_->GetItemFlags(kA1), -1);
}

TEST_F(PropertyListWindow, CollapsingMovesTheSelectionToTheCategory) {
  list_->SelectItem(kA2);
  kvtest::SaveScreenshot("expanded");
  // A double click on the category's row folds it, as the user does.
  wxRect r = list_->GetPropertyRect(list_->GetProperty("p1"), list_->GetProperty("p1"));
  wxUIActionSimulator sim;
  // The simulator wants screen coordinates. The 60 pixels put the pointer well inside the row,
  // away from its left edge.
  sim.MouseMove(list_->ClientToScreen(wxPoint(r.x + 60, r.y + r.height / 2)));
  PumpUntil([] { return false; }, 60);
  sim.MouseDblClick();
  ASSERT_TRUE(PumpUntil([&] { return !(list_->GetItemFlags(kCatA) & kPropertyExpanded); }));
  EXPECT_EQ(list_->GetItemFlags(kA2) & kPropertyShown, 0);
  // The selected row is now hidden, so the selection has to move to the category that is still in
  // view.
  EXPECT_EQ(list_->GetSelectedItem(), kCatA);
  // Positions count folded rows too: Alpha is 0, its three hidden rows are 1 to 3 and the new one
  // is 4.
  EXPECT_EQ(list_->AddTextItem(14, "Added while folded", kCatA), 4);
  kvtest::SaveScreenshot("collapsed");
  // Selecting a row under it opens it again.
  list_->SelectItem(kA3);
  EXPECT_NE(list_->GetItemFlags(kCatA) & kPropertyExpanded, 0);
  EXPECT_EQ(list_->GetSelectedItem(), kA3);
  // A row at the top level stays when the category above it folds.
  list_->ExpandCategory(kCatB, false);
  // Row 14 shows here for the first time, since Alpha was folded when it was added. Beta's own
  // rows are missing.
  EXPECT_EQ(ShownRows(), (std::vector<int>{kCatA, kA1, kA2, kA3, 14, kCatB, kTop}));
  // A disabled category does not fold.
  list_->EnableItem(kCatA, false);
  list_->ExpandCategory(kCatA, false);
  EXPECT_NE(list_->GetItemFlags(kCatA) & kPropertyExpanded, 0);
}

TEST_F(PropertyListWindow, LeftAndRightStayInsideTheEditor) {
  ASSERT_NO_FATAL_FAILURE(EditRow(kA1));
  // From the end of "alpha" two steps left put the caret between p and h, so the dash gives
  // "alp-ha".
  Key(WXK_END);
  Key(WXK_LEFT);
  Key(WXK_LEFT);
  Type("-");
  EXPECT_EQ(EditorText(), "alp-ha");
  // Right at the end and Left at the start have nowhere to go. They must not reach the list, where
  // they could fold the category or move the selection; the "<" typed next shows that the caret
  // stayed in the editor.
  Key(WXK_END);
  Key(WXK_RIGHT);
  Key(WXK_HOME);
  Key(WXK_LEFT);
  Type("<");
  EXPECT_EQ(EditorText(), "<alp-ha");
  EXPECT_EQ(list_->GetSelectedItem(), kA1);
  EXPECT_TRUE(list_->IsEditorFocused());
  EXPECT_NE(list_->GetItemFlags(kCatA) & kPropertyExpanded, 0);
  // The choice keeps its entry.
  ASSERT_NO_FATAL_FAILURE(EditRow(kA3));
  seen_.clear();
  // These keys must neither pick another entry nor send an event, so the value stays 1 and seen_
  // stays empty.
  for (int key : {WXK_LEFT, WXK_RIGHT, WXK_RIGHT}) Key(key);
  int value = -1;
  list_->GetItemValue(kA3, &value);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(list_->GetSelectedItem(), kA3);
  EXPECT_EQ(seen_, std::vector<Seen>{});
  kvtest::SaveScreenshot("propertylist-editor");
}

TEST_F(PropertyListWindow, RowsAreTheFontsHeightAndLeadingPlusFivePixels) {
  for (int points : {0, 14}) {
    // The first round keeps the font the list was made with; the second changes it afterwards, and
    // the row height has to follow.
    if (points) list_->SetFont(wxFontInfo(points).Family(wxFONTFAMILY_SWISS));
    int width = 0, height = 0, descent = 0, leading = 0;
    wxFont font = list_->GetFont();
    list_->GetTextExtent("jG", &width, &height, &descent, &leading, &font);
    // The height from GetTextExtent already includes the descent, so only the external leading is
    // added to it.
    EXPECT_EQ(list_->GetRowHeight(), height + leading + 5) << points;
  }
}

TEST_F(PropertyListWindow, F1AsksHelpForTheSelectedRowFromTheListOrItsEditor) {
  std::vector<std::pair<int, int>> asked;  // window id, row under the position
  host_->Bind(wxEVT_HELP, [&](wxHelpEvent& e) {
    // A help event carries a screen position. Turning it back into a row shows that it lies on the
    // selected row and not merely somewhere in the list.
    asked.push_back({e.GetId(), list_->ItemFromPoint(list_->ScreenToClient(e.GetPosition()).x,
                                                     list_->ScreenToClient(e.GetPosition()).y)});
  });
  ASSERT_NO_FATAL_FAILURE(EditRow(kA2));
  Key(WXK_F1);
  list_->SelectItem(kB1);
  list_->SetFocus();
  // Waits until the list itself holds the focus, so that the second F1 does not come from an
  // editor. Both times the event must carry the list's id.
  ASSERT_TRUE(PumpUntil([&] { return !list_->IsEditorFocused() && list_->HasFocus(); }));
  Key(WXK_F1);
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{1010, kA2}, {1010, kB1}}));
}

TEST_F(PropertyListWindow, EscPutsBackTheValueEditingBeganWith) {
  ASSERT_NO_FATAL_FAILURE(EditRow(kA1));
  wxUIActionSimulator().Char(WXK_END);
  Type("xyz");
  // Each typed character sends one change event, so "xyz" gives three, and no commit as long as
  // the editing goes on.
  ASSERT_TRUE(PumpUntil([&] { return seen_.size() == 3; })) << seen_.size();
  EXPECT_EQ(seen_, (std::vector<Seen>{{1, kA1}, {1, kA1}, {1, kA1}}));
  wxString text;
  EXPECT_TRUE(list_->GetItemText(kA1, &text));
  EXPECT_EQ(text, "alphaxyz");
  EXPECT_EQ(list_->GetItemFlags(kA1) & (kPropertyModified | kPropertyEditing),
            kPropertyModified | kPropertyEditing);
  Key(WXK_ESCAPE);
  // False because Esc also clears the modified flag, although the row had been changed in between.
  EXPECT_FALSE(list_->GetItemText(kA1, &text));
  EXPECT_EQ(text, "alpha");
  EXPECT_EQ(list_->GetItemFlags(kA1) & (kPropertyModified | kPropertyEditing), 0);
  EXPECT_EQ(EditorText(), "alpha");
  EXPECT_TRUE(host_->IsShown()) << "Esc in the editor must not close the dialog";
  // Gives a late commit time to arrive, so the count below would notice it.
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(seen_.size(), 3u) << "no commit after Esc";
}

TEST_F(PropertyListWindow, TabCommitsAndMovesThroughTheRowsThenOnToTheNextControl) {
  ASSERT_NO_FATAL_FAILURE(EditRow(kA1));
  wxUIActionSimulator().Char(WXK_END);
  Type("!");
  Key(WXK_TAB);
  ASSERT_TRUE(PumpUntil([&] { return list_->GetSelectedItem() == kA2; }));
  // One change for the single character, then exactly one commit, in that order.
  EXPECT_EQ(seen_, (std::vector<Seen>{{1, kA1}, {0, kA1}}));
  wxString text;
  EXPECT_TRUE(list_->GetItemText(kA1, &text));
  EXPECT_EQ(text, "alpha!");
  // The commit ends the editing state but leaves the row modified, as the true result of
  // GetItemText above shows.
  EXPECT_EQ(list_->GetItemFlags(kA1) & kPropertyEditing, 0);
  EXPECT_TRUE(list_->IsEditorFocused());
  Key(WXK_TAB, wxMOD_SHIFT);
  EXPECT_EQ(list_->GetSelectedItem(), kA1);
  // From the last row the focus leaves the list.
  list_->SelectItem(kTop);
  list_->SelectProperty(list_->GetSelection(), true);
  ASSERT_TRUE(PumpUntil([&] { return list_->IsEditorFocused(); }));
  Key(WXK_TAB);
  EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == after_; }));
}

TEST_F(PropertyListWindow, EnterCommitsInTheEditorAndPressesTheDefaultButtonInTheList) {
  int pressed = 0;
  after_->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++pressed; });
  host_->SetDefaultItem(after_);
  ASSERT_NO_FATAL_FAILURE(EditRow(kTop));
  Type("new");
  Key(WXK_RETURN);
  // Three changes for the letters of "new" and one commit for Enter.
  ASSERT_TRUE(PumpUntil([&] { return seen_.size() == 4; })) << seen_.size();
  EXPECT_EQ(seen_.back(), (Seen{0, kTop}));
  // The first Enter is used up by the commit and only hands the focus back to the list. The second
  // finds no editor and goes on to the default button, so a single key press never does both.
  EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == list_; }));
  EXPECT_EQ(pressed, 0);
  Key(WXK_RETURN);
  EXPECT_TRUE(PumpUntil([&] { return pressed == 1; }));
}

TEST_F(PropertyListWindow, TheButtonsAndTheChoiceTellTheParent) {
  for (int id : {kA2, kB2}) {
    // Cleared before the row is opened, so the comparison below also proves that opening an editor
    // and leaving it unchanged sends nothing.
    seen_.clear();
    ASSERT_NO_FATAL_FAILURE(EditRow(id));
    // The secondary control is the button beside the editor's text. It exists only while the row
    // is being edited.
    wxWindow* button = list_->GetEditorControlSecondary();
    ASSERT_NE(button, nullptr) << id;
    wxUIActionSimulator sim;
    sim.MouseMove(button->GetScreenRect().GetPosition() + wxPoint(4, 4));
    PumpUntil([] { return false; }, 60);
    sim.MouseClick();
    ASSERT_TRUE(PumpUntil([&] { return !seen_.empty(); })) << id;
    EXPECT_EQ(seen_, (std::vector<Seen>{{2, id}}));
  }
  // The binary row's text cannot be typed into.
  ASSERT_NO_FATAL_FAILURE(EditRow(kB2));
  Type("x");
  EXPECT_EQ(EditorText(), "<binary>");
  seen_.clear();

  // A new entry of the choice: a change and its commit.
  list_->SelectItem(kA3);
  list_->SetFocus();
  // Changes the value as an edit by the user would, with events, unlike SetItemValue in SetUp. The
  // events are handled within the call, so no pumping is needed before the check.
  list_->ChangePropertyValue("p13", 2L);
  EXPECT_EQ(seen_, (std::vector<Seen>{{1, kA3}, {0, kA3}}));
  int value = -1;
  EXPECT_TRUE(list_->GetItemValue(kA3, &value));
  EXPECT_EQ(value, 2);
  // Clears only the flag, so the next read returns false.
  list_->SetItemModified(kA3, false);
  EXPECT_FALSE(list_->GetItemValue(kA3, &value));
}

TEST_F(PropertyListWindow, MessagesPageListsTheQuestionUnderItsCategories) {
  // Created by its class name through wxWidgets' runtime class information, so a page that is not
  // registered there gives null and fails the check below.
  wxObject* made = wxCreateDynamicObject("CPageMessages");
  auto* page = dynamic_cast<CPageMessages*>(made);
  ASSERT_NE(page, nullptr);
  // The sheet lives on the stack and deletes its children, the page among them, when the test
  // ends.
  wxDialog sheet(nullptr, wxID_ANY, "Messages", wxPoint(520, 20), wxSize(420, 340));
  ASSERT_TRUE(page->CreatePage(&sheet));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(page, 1, wxEXPAND);
  sheet.SetSizer(sizer);
  sheet.Show();
  sheet.Layout();
  ASSERT_TRUE(PumpUntil([&] { return sheet.IsShownOnScreen(); }));
  EXPECT_TRUE(page->IsLoaded());
  auto* list = dynamic_cast<CPropertyList*>(page->FindWindow(kIdMessagesList));
  ASSERT_NE(list, nullptr);
  const int categories[] = {61437, 60000, 60004, 60008, 60015, 60018, 60025, 60028, 60035};
  for (int id : categories)
    EXPECT_EQ(list->GetItemFlags(id), kPropertyCategory | kPropertyExpanded | kPropertyShown) << id;
  EXPECT_EQ(list->GetItemFlags(61438), kPropertyChild | kPropertyShown);
  int answer = -1;
  // A freshly loaded row is not modified, hence false, yet the value is filled in: 1, shown as
  // "No".
  EXPECT_FALSE(list->GetItemValue(61438, &answer));
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(list->GetPropertyValueAsString("p61438"), "No");
  EXPECT_EQ(list->GetProperty("p61438")->GetLabel(), "Save Changes?");
  EXPECT_EQ(list->GetProperty("p61438")->GetParent(), list->GetProperty("p61437"));
  EXPECT_EQ(list->GetSplitterPosition(), 250);
  kvtest::SaveScreenshot("messages-page");
}

// A frame of no particular kind, for its title.
class TitleFrame : public CMainFrame {
 public:
  int GetFrameKind() const override { return kFrameTunnel; }
};

TEST_F(PropertyListWindow, TickedBoxMarksTheTitlesModifiedAndTheQuestionStillComes) {
  const std::string question = "Save changes to profile 'office'?";
  struct Case {
    const char* text;
    // The expected index, or -1 for no match. The text before and after the profile name is fixed
    // and must span the whole message; the name itself may be empty or contain "*" and "?". A
    // missing question mark or additional words give -1.
    int found;
  };
  const Case cases[] = {
      {"Save changes to profile 'office'?", 2},
      {"Save changes to profile ''?", 2},
      {"Save changes to profile 'a*b?'?", 2},
      {"Save changes to profile 'office'", -1},
      {"Save changes to profile 'office'!", -1},
      {"Please save changes to profile 'x'? Now", -1},
      {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(FindMessageAnswer(c.text), c.found) << c.text;

  // The hooks are shared by the whole process, so the ones in place are kept and put back at the
  // end of the test.
  MessageAnswerHooks previous = SetMessageAnswerHooks({});
  InstallMessageAnswers();
  CSshClientApp& app = CSshClientApp::Get();
  // The application object outlives the test, so the flag is set to a known state before the
  // titles are read.
  app.SetSettingsModified(false);
  auto* frame = new TitleFrame();
  ASSERT_TRUE(frame->Create("Tunnels", wxPoint(40, 420), wxSize(400, 200), 1));
  frame->Show();
  app.UpdateFrameTitles();
  const wxString clean_title = frame->GetTitle();
  EXPECT_EQ(clean_title.Find('*'), wxNOT_FOUND) << clean_title;

  // Other texts with the question inside them are remembered too; others
  // are not.
  RememberMessageAnswer("Something else");
  EXPECT_FALSE(app.settings_modified());

  // The real dialog: the user ticks the box and answers No.
  CDlgMessage dialog(frame, question, "Tarnwick", MB_YESNOCANCEL | MB_ICONQUESTION);
  // Step 0 ticks the box, step 1 waits until the box shows the tick and then clicks No, and from
  // step 2 on the steps only count timer ticks.
  int step = 0;
  // ShowModal does not return before the dialog closes, so the input has to come from a timer that
  // runs in the modal event loop.
  wxTimer driver;
  driver.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    wxUIActionSimulator sim;
    wxCheckBox* box = dialog.check_box();
    // Until the dialog is on the screen the tick is skipped without counting.
    if (!dialog.IsShownOnScreen() || !box) return;
    if (step == 0) {
      kvtest::SaveScreenshot("question");
      sim.MouseMove(box->GetScreenRect().GetPosition() + wxPoint(8, box->GetSize().y / 2));
      sim.MouseClick();
      step = 1;
    } else if (step == 1 && box->GetValue()) {
      // The buttons stand in the order Yes, No, Cancel, so index 1 is No.
      wxButton* no = dialog.buttons()[1];
      sim.MouseMove(no->GetScreenRect().GetPosition() + wxPoint(10, 8));
      sim.MouseClick();
      step = 2;
    } else if (++step > 60) {
      // If the click on No has no effect, this ends the dialog after about six seconds. The result
      // is then IDCANCEL and the check fails, instead of the test run hanging.
      dialog.EndModal(IDCANCEL);
    }
  });
  driver.Start(100);
  EXPECT_EQ(dialog.ShowModal(), IDNO);
  // The handler refers to the dialog and to step, so it must not fire again after the loop has
  // ended.
  driver.Stop();
  EXPECT_TRUE(dialog.do_not_ask());
  EXPECT_TRUE(app.settings_modified());
  EXPECT_NE(frame->GetTitle().Find('*'), wxNOT_FOUND) << frame->GetTitle();

  // Nothing was stored: the question comes again, with its box.
  CDlgMessage again(frame, question, "Tarnwick", MB_YESNOCANCEL | MB_ICONQUESTION);
  // Builds the controls without showing the dialog, which is enough to look at the box.
  again.InitDialog();
  EXPECT_NE(again.check_box(), nullptr);
  EXPECT_FALSE(again.do_not_ask());

  app.SetSettingsModified(false);
  // The deletion is deferred to the event loop, so the two dialogs on the stack, which have this
  // frame as their parent, are destroyed first when the test body ends.
  frame->Destroy();
  SetMessageAnswerHooks(previous);
}

}  // namespace
