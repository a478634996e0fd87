// The terminal's Find dialog and context menu on a display: Find Next
// steps through the matches of numbered lines up and down, by whole word,
// case and regular expression, and reports what it cannot find in boxes
// that the dialog owns; the "..." menu inserts its fragments; one dialog
// per view, which hands its text back and goes with its window.  The
// context menu carries the terminal's commands in their states, once in
// the real program against the loopback sshd (where Find runs over `seq`
// output typed by the user).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "client/res/commandids.h"
#include "client/shell/commandids_wx.h"
#include "client/terminal/dlgfind_wx.h"
#include "client/terminal/findtext.h"
#include "client/terminal/terminalhost.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/client/terminal/host_reader.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/fixtures/xdotool_drag.h"

namespace {

using kvtest::PumpUntil;

// A shell script of xdotool steps (and screenshots) run while the event
// loops run; `action` runs meanwhile.
bool WhilePumping(const std::string& script, const std::function<void()>& action = nullptr) {
  return kvtest::RunWhilePumping({"sh", "-c", script}, 20000, action);
}

// Clicks `button` at a screen point, waits for the menu, saves the display
// as the named screenshot (none: no picture), then presses the keys.
bool ClickMenuThenKeys(const wxPoint& at, int button, const std::string& picture,
                       const std::string& keys) {
  std::string script = "xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) +
                       " sleep 0.2 click " + std::to_string(button) + " && sleep 0.8";
  if (!picture.empty()) {
    std::string folder = kvtest::ScreenshotFolder();
    if (folder.empty()) return false;
    script +=
        " && import -window root '" + folder + "/" + kvtest::ScreenshotName(picture) + ".png'";
  }
  script += " && xdotool key --delay 60 " + keys;
  return WhilePumping(script);
}

// One item of a menu as the user sees it: label and whether it can be
// chosen ("-" for a separator).
struct ShownItem {
  std::string label;
  bool enabled;
  bool operator==(const ShownItem& o) const { return label == o.label && enabled == o.enabled; }
};
std::ostream& operator<<(std::ostream& os, const ShownItem& i) {
  return os << "{" << i.label << ", " << i.enabled << "}";
}
std::vector<ShownItem> ItemsOf(wxMenu* menu) {
  std::vector<ShownItem> items;
  for (size_t i = 0; i < menu->GetMenuItemCount(); ++i) {
    wxMenuItem* item = menu->FindItemByPosition(i);
    if (item->IsSeparator())
      items.push_back({"-", false});
    else
      items.push_back({std::string(item->GetItemLabel().utf8_str()), item->IsEnabled()});
  }
  return items;
}

wxWindow* CurrentBoxOwner() {
  wxWindow* owner = SetMessageBoxOwner(nullptr);
  SetMessageBoxOwner(owner);
  return owner;
}

int OpenFindDialogs() {
  int n = 0;
  for (wxWindow* w : wxTopLevelWindows)
    if (dynamic_cast<CDlgFind*>(w) && !w->IsBeingDeleted()) ++n;
  return n;
}

// Line i (from 1) of the numbered text: "alpha", "alphabet" and "ALPHA" in
// turn.
std::string NumberedLine(int i) {
  static const char* const kWords[] = {"ALPHA", "alpha", "alphabet"};
  char number[16];
  snprintf(number, sizeof number, "%03d ", i);
  return number + std::string(kWords[i % 3]);
}
const int kLines = 60;

using tarnwicktest::MakeWiredTerminalFrame;

class FindGui : public tarnwicktest::TarnwickSuite {
 protected:
  FindGui() { frame_factory_ = MakeWiredTerminalFrame; }
  void TearDown() override {
    tarnwicktest::TarnwickSuite::TearDown();
    SetMessageBoxOwner(nullptr);
    for (wxWindow* w : std::vector<wxWindow*>(wxTopLevelWindows.begin(), wxTopLevelWindows.end()))
      w->Destroy();
    PumpUntil(
        []() {
          wxTheApp->ProcessIdle();
          return wxTopLevelWindows.empty();
        },
        2000);
  }

  // A terminal window of its own (no program around it) showing the
  // numbered lines.
  CFrameTerminal* OpenNumberedWindow(const wxPoint& at = wxPoint(40, 40)) {
    PrepareUser(false);
    if (!GetSettings()) InitDefaultSettings();
    GetSettings()->SetInt(setting::kScrollBackBufferSize, 200);
    GetSettings()->SetBool(setting::kX11Select, false);
    GetSettings()->SetBool(setting::kPasteOnRight, false);
    GetSettings()->SetString(setting::kSimpleKeyboardMapFile, "");
    auto* frame = dynamic_cast<CFrameTerminal*>(MakeWiredTerminalFrame(at, wxSize(640, 420), true));
    EXPECT_NE(frame, nullptr);
    frame->Show();
    CSshTermEmulView* view = frame->GetView();
    EXPECT_TRUE(PumpUntil([&]() { return view->GetEngine() != nullptr; }));
    // The terminal fits the frame to its size when its engine is made; the
    // window manager's answer comes later, and a resize of the terminal
    // then would drop a selection a case has made.
    EXPECT_TRUE(kvtest::WaitUntilPlaced(frame)) << "the window was not placed";
    std::string text;
    for (int i = 1; i <= kLines; ++i) text += NumberedLine(i) + "\r\n";
    view->EmulateOutput(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    PumpUntil([&]() { return view->ReadScreenRow(view->GetRows() - 2) == NumberedLine(kLines); });
    return frame;
  }

  CDlgFind* OpenFind(CSshTermEmulView* view) {
    view->OnEditFind();
    CDlgFind* dialog = view->GetFindDialog();
    if (dialog) {
      boxes_.live_windows.insert(dialog);
      // On the screen and placed, not only shown to the toolkit: some
      // cases click its controls.
      EXPECT_TRUE(kvtest::WaitUntilPlaced(dialog)) << "the Find dialog was not placed";
    }
    return dialog;
  }

  template <typename T>
  static T* Control(CDlgFind* dialog, int id) {
    return dynamic_cast<T*>(dialog->FindWindow(id));
  }
  static void Click(CDlgFind* dialog, int id) {
    wxWindow* button = dialog->FindWindow(id);
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
  }
  static void Check(CDlgFind* dialog, int id, bool on) {
    auto* box = Control<wxCheckBox>(dialog, id);
    box->SetValue(on);
    wxCommandEvent changed(wxEVT_CHECKBOX, id);
    changed.SetEventObject(box);
    changed.SetInt(on);
    box->GetEventHandler()->ProcessEvent(changed);
  }
  // Types the search text, picks the direction and presses Find Next.
  void FindNext(CDlgFind* dialog, const std::string& text, bool down) {
    Control<wxTextCtrl>(dialog, CDlgFind::kIdSearchText)->SetValue(wxString::FromUTF8(text));
    Control<wxRadioButton>(dialog, down ? CDlgFind::kIdDown : CDlgFind::kIdUp)->SetValue(true);
    Click(dialog, CDlgFind::kIdFindNext);
  }
  // The host of a window of its own (it outlives the windows).
  StreamPairTerminalHost host_;

  // The selection: its start (lines from the first used line) and text.
  static std::string Selected(CSshTermEmulView* view, int* col, int* line) {
    view->GetSelectionPosition(col, line);
    char* text = nullptr;
    size_t len = 0;
    std::string out;
    if (term_read_selection(view->GetEngine(), &text, &len, "\n") && text) out.assign(text, len);
    ssh_xfree(text);
    return out;
  }
};

TEST_F(FindGui, FindNextStepsThroughTheMatchesUpAndDownByWordCaseAndExpression) {
  CFrameTerminal* frame = OpenNumberedWindow();
  CSshTermEmulView* view = frame->GetView();
  CDlgFind* dialog = OpenFind(view);
  ASSERT_NE(dialog, nullptr);
  kvtest::SaveScreenshot("find-dialog");
  EXPECT_EQ(CurrentBoxOwner(), dialog);

  // Down from no selection, then Find Next again and again: every line in
  // order (case and word off: "alpha", "alphabet" and "ALPHA" all match).
  view->OnSelectNone();
  int col = -1, line = -1;
  for (int i = 0; i < kLines; ++i) {
    FindNext(dialog, "alpha", true);
    std::string selected = Selected(view, &col, &line);
    ASSERT_EQ(line, i) << "match " << i;
    EXPECT_EQ(col, 4);
    EXPECT_EQ(selected, NumberedLine(i + 1).substr(4, 5));
  }
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_TRUE(Control<wxButton>(dialog, CDlgFind::kIdFindNext)->IsEnabled());

  // Past the last one: the box, owned by the dialog; the selection stays
  // and the search field's selection collapses to its end.
  auto* field = Control<wxTextCtrl>(dialog, CDlgFind::kIdSearchText);
  field->SelectAll();
  FindNext(dialog, "alpha", true);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].request.text, "Search string was not found.");
  EXPECT_EQ(boxes_.shown[0].request.caption, "Not Found");
  EXPECT_EQ(boxes_.shown[0].request.style, static_cast<unsigned>(MB_OK | MB_ICONEXCLAMATION));
  EXPECT_EQ(boxes_.shown[0].request.owner, dialog);
  Selected(view, &col, &line);
  EXPECT_EQ(line, kLines - 1);
  long from = -1, to = -1;
  field->GetSelection(&from, &to);
  EXPECT_EQ(from, 5);
  EXPECT_EQ(to, 5);
  EXPECT_TRUE(Control<wxButton>(dialog, CDlgFind::kIdFindNext)->IsEnabled());

  // Up finds the previous one.
  FindNext(dialog, "alpha", false);
  Selected(view, &col, &line);
  EXPECT_EQ(line, kLines - 2);

  // Whole word: "alpha" is not found in "alphabet" (lines 56 and 59 of
  // the text hold "alphabet").
  Check(dialog, CDlgFind::kIdWholeWord, true);
  FindNext(dialog, "alpha", false);
  EXPECT_EQ(Selected(view, &col, &line), "alpha");
  EXPECT_EQ(line, 57);
  FindNext(dialog, "alpha", false);
  EXPECT_EQ(Selected(view, &col, &line), "ALPHA");
  EXPECT_EQ(line, 56);
  // Match case as well: "ALPHA" no more.
  Check(dialog, CDlgFind::kIdMatchCase, true);
  FindNext(dialog, "alpha", false);
  EXPECT_EQ(Selected(view, &col, &line), "alpha");
  EXPECT_EQ(line, 54);

  // A regular expression selects what it matched, not the pattern's length.
  Check(dialog, CDlgFind::kIdRegex, true);
  EXPECT_FALSE(Control<wxCheckBox>(dialog, CDlgFind::kIdMatchCase)->IsEnabled());
  EXPECT_FALSE(Control<wxCheckBox>(dialog, CDlgFind::kIdWholeWord)->IsEnabled());
  FindNext(dialog, "al+pha(bet)?", true);
  EXPECT_EQ(Selected(view, &col, &line), "alphabet");
  EXPECT_EQ(line, 55);
  EXPECT_EQ(col, 4);

  // A match above the screen is scrolled into view.
  FindNext(dialog, "^002 ", false);
  EXPECT_EQ(Selected(view, &col, &line), "002 ");
  EXPECT_EQ(line, 1);
  bool shown = false;
  for (int row = 0; row < view->GetRows(); ++row)
    shown |= view->ReadScreenRow(row) == NumberedLine(2);
  EXPECT_TRUE(shown) << "top line " << view->GetTopLine();
  kvtest::SaveScreenshot("found-above-the-screen");

  // An invalid expression: its box, owned by the dialog; nothing moves.
  FindNext(dialog, "(alpha", true);
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_EQ(boxes_.shown[1].request.text, "Regular expression is invalid.");
  EXPECT_EQ(boxes_.shown[1].request.caption, "Invalid Expression");
  EXPECT_EQ(boxes_.shown[1].request.style, static_cast<unsigned>(MB_OK | MB_ICONEXCLAMATION));
  EXPECT_EQ(boxes_.shown[1].request.owner, dialog);
  EXPECT_EQ(Selected(view, &col, &line), "002 ");
  EXPECT_EQ(line, 1);
  // Off again, the style boxes come back.
  Check(dialog, CDlgFind::kIdRegex, false);
  EXPECT_TRUE(Control<wxCheckBox>(dialog, CDlgFind::kIdMatchCase)->IsEnabled());
  EXPECT_TRUE(Control<wxCheckBox>(dialog, CDlgFind::kIdWholeWord)->IsEnabled());
}

TEST_F(FindGui, RegexMenuInsertsItsFragmentAtTheCaretAndSwitchesExpressionsOn) {
  CFrameTerminal* frame = OpenNumberedWindow();
  CDlgFind* dialog = OpenFind(frame->GetView());
  ASSERT_NE(dialog, nullptr);
  auto* field = Control<wxTextCtrl>(dialog, CDlgFind::kIdSearchText);
  // "ab" with the caret between a and b; what the field holds afterwards
  // and its selection.
  struct Case {
    int command;
    const char* text;
    long from, to;
  } cases[] = {
      {34017, "a.b", 2, 2},     {34018, "a[]b", 2, 2},    {34019, "a[^]b", 3, 3},
      {34020, "a^b", 2, 2},     {34021, "a$b", 1, 1},     {34022, "a|b", 2, 2},
      {34023, "a*b", 2, 2},     {34024, "a+b", 2, 2},     {34025, "a?b", 2, 2},
      {34026, "a{n}b", 2, 3},   {34027, "a{n,0}b", 2, 3}, {34028, "a{0,n}b", 4, 5},
      {34029, "a{n,m}b", 2, 3},
  };
  std::unique_ptr<wxMenu> menu(CDlgFind::CreateRegexMenu());
  ASSERT_EQ(menu->GetMenuItemCount(), 13u);
  for (const Case& c : cases) {
    Check(dialog, CDlgFind::kIdRegex, false);
    field->ChangeValue("ab");
    field->SetSelection(1, 1);
    ASSERT_NE(menu->FindItem(CommandToWxId(c.command)), nullptr) << c.command;
    wxCommandEvent chosen(wxEVT_MENU, CommandToWxId(c.command));
    dialog->GetEventHandler()->ProcessEvent(chosen);
    EXPECT_EQ(std::string(field->GetValue().utf8_str()), c.text);
    long from = -1, to = -1;
    field->GetSelection(&from, &to);
    EXPECT_EQ(from, c.from) << c.text;
    EXPECT_EQ(to, c.to) << c.text;
    EXPECT_TRUE(dialog->IsRegex());
    EXPECT_TRUE(Control<wxCheckBox>(dialog, CDlgFind::kIdRegex)->GetValue());
  }
  // A selection in the field is replaced.
  field->ChangeValue("x+y");
  field->SetSelection(1, 2);
  wxCommandEvent chosen(wxEVT_MENU, CommandToWxId(34023));
  dialog->GetEventHandler()->ProcessEvent(chosen);
  EXPECT_EQ(std::string(field->GetValue().utf8_str()), "x*y");

  // The real menu beside the "..." button, by the keyboard: "Match n or
  // more times" (the eleventh) with expressions off.
  Check(dialog, CDlgFind::kIdRegex, false);
  field->ChangeValue("a");
  field->SetInsertionPointEnd();
  dialog->Raise();
  wxWindow* button = dialog->FindWindow(CDlgFind::kIdRegexMenu);
  wxPoint at = button->ClientToScreen(wxPoint(button->GetSize().x / 2, button->GetSize().y / 2));
  ASSERT_TRUE(ClickMenuThenKeys(at, 1, "regex-menu",
                                "Down Down Down Down Down Down Down Down "
                                "Down Down Down Return"));
  ASSERT_TRUE(PumpUntil([&] { return field->GetValue() == "a{n,0}"; }, 3000)) << field->GetValue();
  long from = -1, to = -1;
  field->GetSelection(&from, &to);
  EXPECT_EQ(from, 2);
  EXPECT_EQ(to, 3);
  EXPECT_TRUE(Control<wxCheckBox>(dialog, CDlgFind::kIdRegex)->GetValue());
  EXPECT_FALSE(Control<wxCheckBox>(dialog, CDlgFind::kIdMatchCase)->IsEnabled());
  EXPECT_FALSE(Control<wxCheckBox>(dialog, CDlgFind::kIdWholeWord)->IsEnabled());
}

TEST_F(FindGui, OneDialogPerViewThatHandsItsTextBackAndTheBoxesToTheirOwner) {
  CFrameTerminal* frame = OpenNumberedWindow();
  CSshTermEmulView* view = frame->GetView();
  SetMessageBoxOwner(frame);
  CDlgFind* dialog = OpenFind(view);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->GetDirection(), 0);
  // A second Find: the same dialog.
  view->OnEditFind();
  EXPECT_EQ(view->GetFindDialog(), dialog);
  EXPECT_EQ(OpenFindDialogs(), 1);
  EXPECT_EQ(CurrentBoxOwner(), dialog);

  // Cancel: the text goes back to the view, the boxes to the frame.
  Check(dialog, CDlgFind::kIdRegex, true);
  FindNext(dialog, "alpha", true);
  Click(dialog, wxID_CANCEL);
  EXPECT_EQ(view->GetFindDialog(), nullptr);
  EXPECT_EQ(view->GetLastFindText(), "alpha");
  EXPECT_EQ(CurrentBoxOwner(), frame);
  EXPECT_TRUE(PumpUntil([] { return OpenFindDialogs() == 0; }, 2000));

  // The next one opens with that text selected, Up, and expressions off.
  dialog = OpenFind(view);
  ASSERT_NE(dialog, nullptr);
  auto* field = Control<wxTextCtrl>(dialog, CDlgFind::kIdSearchText);
  EXPECT_EQ(field->GetValue(), "alpha");
  long from = -1, to = -1;
  field->GetSelection(&from, &to);
  EXPECT_EQ(from, 0);
  EXPECT_EQ(to, 5);
  EXPECT_TRUE(Control<wxRadioButton>(dialog, CDlgFind::kIdUp)->GetValue());
  EXPECT_FALSE(Control<wxCheckBox>(dialog, CDlgFind::kIdRegex)->GetValue());
  EXPECT_TRUE(Control<wxCheckBox>(dialog, CDlgFind::kIdMatchCase)->IsEnabled());

  // Closing its window by the window manager's way, with another text.
  field->SetValue("beta");
  dialog->Close();
  EXPECT_EQ(view->GetFindDialog(), nullptr);
  EXPECT_EQ(view->GetLastFindText(), "beta");
  EXPECT_EQ(CurrentBoxOwner(), frame);
}

// The dialog's OK (it has no OK button: Return is Find Next) gives the
// message boxes back and closes the dialog, without handing its text back
// to the view; the next Find opens a dialog again.
TEST_F(FindGui, OkClosesTheDialogAndGivesTheBoxesBack) {
  CFrameTerminal* frame = OpenNumberedWindow();
  CSshTermEmulView* view = frame->GetView();
  view->SetLastFindText("kept");
  SetMessageBoxOwner(frame);
  CDlgFind* dialog = OpenFind(view);
  ASSERT_NE(dialog, nullptr);
  FindNext(dialog, "alphabet", true);
  EXPECT_EQ(CurrentBoxOwner(), dialog);

  wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
  ok.SetEventObject(dialog);
  dialog->GetEventHandler()->ProcessEvent(ok);
  EXPECT_EQ(CurrentBoxOwner(), frame);
  EXPECT_EQ(view->GetFindDialog(), nullptr);
  EXPECT_EQ(view->GetLastFindText(), "kept");
  EXPECT_TRUE(PumpUntil([] { return OpenFindDialogs() == 0; }, 2000));

  dialog = OpenFind(view);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(CurrentBoxOwner(), dialog);
  EXPECT_EQ(Control<wxTextCtrl>(dialog, CDlgFind::kIdSearchText)->GetValue(), "kept");
}

TEST_F(FindGui, ClosingTheWindowsWithTheirDialogsOpenLeavesNoDialogAndNoOwner) {
  CFrameTerminal* first = OpenNumberedWindow(wxPoint(20, 20));
  CFrameTerminal* second = OpenNumberedWindow(wxPoint(300, 300));
  SetMessageBoxOwner(nullptr);
  CDlgFind* one = OpenFind(first->GetView());
  CDlgFind* two = OpenFind(second->GetView());
  ASSERT_TRUE(one && two);
  EXPECT_EQ(CurrentBoxOwner(), two);

  // The first window goes: its dialog with it; the second keeps the boxes.
  first->Destroy();
  ASSERT_TRUE(PumpUntil([&] { return OpenFindDialogs() == 1; }, 3000));
  EXPECT_EQ(CurrentBoxOwner(), two);
  // The second goes: nobody owns the boxes (not the first dialog, gone).
  second->Close(true);
  ASSERT_TRUE(PumpUntil([&] { return OpenFindDialogs() == 0 && wxTopLevelWindows.empty(); }, 3000));
  EXPECT_EQ(CurrentBoxOwner(), nullptr);
}

TEST_F(FindGui, RightClickShowsTheTerminalMenuOrPastesTheSelection) {
  CFrameTerminal* frame = OpenNumberedWindow(wxPoint(200, 200));
  CSshTermEmulView* view = frame->GetView();
  frame->OnConnected(&host_);
  ASSERT_TRUE(PumpUntil([&]() { return view->GetChannel() != 0; }));
  std::vector<std::vector<ShownItem>> menus;
  view->SetContextMenuObserver([&](wxMenu* menu) { menus.push_back(ItemsOf(menu)); });
  wxPoint at = view->ClientToScreen(wxPoint(60, 60));

  // No selection: Copy greyed; Settings is there.  "Select &All"
  // by its mnemonic then selects.
  view->OnSelectNone();
  ASSERT_TRUE(ClickMenuThenKeys(at, 3, "context-menu", "a"));
  ASSERT_EQ(menus.size(), 1u);
  const std::vector<ShownItem> expected = {
      {"&Copy", false},
      {"&Paste", true},
      {"Paste &Selection", menus[0][2].enabled},
      {"-", false},
      {"Select &All", true},
      {"Select Sc&reen", true},
      {"Select &None", true},
      {"-", false},
      {"F&ind...", true},
      {"-", false},
      {"New &Terminal", true},
      {"New &File Transfer", true},
      {"Close &Window", true},
      {"-", false},
      {"S&ettings...", true},
  };
  EXPECT_EQ(menus[0], expected);
  ASSERT_TRUE(PumpUntil([&] { return view->HasSelection(); }, 2000));
  // With the selection, Copy can be chosen; "F&ind..." opens Find.
  ASSERT_TRUE(ClickMenuThenKeys(at, 3, "", "i"));
  ASSERT_EQ(menus.size(), 2u);
  EXPECT_TRUE(menus[1][0].enabled);
  EXPECT_TRUE(PumpUntil([&] { return view->GetFindDialog() != nullptr; }, 2000));
  view->GetFindDialog()->Close();

  // The menu key gives no point: the menu opens all the same.
  wxContextMenuEvent key(wxEVT_CONTEXT_MENU, view->GetId(), wxDefaultPosition);
  key.SetEventObject(view);
  ASSERT_TRUE(WhilePumping("sleep 0.8; xdotool key Escape",
                           [&] { view->GetEventHandler()->ProcessEvent(key); }));
  EXPECT_EQ(menus.size(), 3u);

  // PasteOnRight: no menu; the selection goes to the host as typed text.
  GetSettings()->SetBool(setting::kPasteOnRight, true);
  view->OnSelectScreen();
  std::string received;
  kvtest::ReadFromView(host_, &received, 1, 300);
  received.clear();
  ASSERT_TRUE(WhilePumping("xdotool mousemove " + std::to_string(at.x) + " " +
                           std::to_string(at.y) + " sleep 0.2 click 3"));
  kvtest::ReadFromView(host_, &received, NumberedLine(kLines).size(), 3000);
  EXPECT_EQ(menus.size(), 3u);
  EXPECT_NE(received.find(NumberedLine(kLines)), std::string::npos) << received;
  EXPECT_EQ(received.find('\n'), std::string::npos) << "line ends go as CR";
  // The window comes back from the task bar for it.
  frame->Iconize(true);
  PumpUntil([&] { return frame->IsIconized(); }, 2000);
  wxContextMenuEvent menu_key(wxEVT_CONTEXT_MENU, view->GetId(), wxDefaultPosition);
  menu_key.SetEventObject(view);
  view->GetEventHandler()->ProcessEvent(menu_key);
  EXPECT_TRUE(PumpUntil([&] { return !frame->IsIconized(); }, 3000));
  EXPECT_EQ(menus.size(), 3u);
  GetSettings()->SetBool(setting::kPasteOnRight, false);

  // The right button pressed while the left is held, with three buttons
  // emulated, is the middle one: it pastes, and no menu follows (a menu
  // shown by mistake is closed by the Escape at the end).
  GetSettings()->SetBool(setting::kEmulate3ButtonMouse, true);
  view->OnSelectScreen();
  received.clear();
  ASSERT_TRUE(WhilePumping("xdotool mousemove " + std::to_string(at.x) + " " +
                           std::to_string(at.y) +
                           " sleep 0.2 mousedown 1 sleep 0.2 click 3 sleep 0.2 mouseup 1 sleep 1 "
                           "key Escape"));
  kvtest::ReadFromView(host_, &received, NumberedLine(kLines).size(), 3000);
  GetSettings()->SetBool(setting::kEmulate3ButtonMouse, false);
  EXPECT_EQ(menus.size(), 3u);
  EXPECT_NE(received.find(NumberedLine(kLines)), std::string::npos) << received;

  // The same presses handled late, when both buttons are up again on the
  // display (a loaded machine; the presses themselves carry no state of
  // the other button): the view goes by the order of its events, not by
  // the pointer as it is by then.
  GetSettings()->SetBool(setting::kEmulate3ButtonMouse, true);
  view->OnSelectScreen();
  received.clear();
  for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP, wxEVT_LEFT_UP}) {
    wxMouseEvent late(type);
    late.SetPosition(wxPoint(60, 60));
    late.SetEventObject(view);
    view->GetEventHandler()->ProcessEvent(late);
  }
  kvtest::ReadFromView(host_, &received, NumberedLine(kLines).size(), 3000);
  GetSettings()->SetBool(setting::kEmulate3ButtonMouse, false);
  EXPECT_EQ(menus.size(), 3u);
  EXPECT_NE(received.find(NumberedLine(kLines)), std::string::npos) << received;

  // Without the emulation the right button opens the menu in the middle
  // of a drag, and the menu takes the mouse from the view: the drag ends
  // there (a window that loses the mouse unawares stops the program).
  ASSERT_TRUE(WhilePumping("xdotool mousemove " + std::to_string(at.x) + " " +
                           std::to_string(at.y) +
                           " sleep 0.2 mousedown 1 sleep 0.2 click 3 sleep 0.8 key Escape "
                           "sleep 0.3 mouseup 1"));
  EXPECT_EQ(menus.size(), 4u);
}

// The real program against the loopback sshd: the user runs `seq`, opens
// Find from the context menu, types the number and presses Enter; Up from
// no selection finds the number's line, which the view selects.
TEST_F(FindGui, FindInTheProgramSelectsTheLineOfSeqOutput) {
  ASSERT_NO_FATAL_FAILURE(StartClient());
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  CSshTermEmulView* view = frame_->GetView();
  ASSERT_TRUE(PumpUntil([&] { return view->IsSessionOpen(); }, 10000));
  tarnwicktest::PasteInto(view, "seq 1 150\r");
  ASSERT_TRUE(PumpUntil([&] { return tarnwicktest::ScreenHolds(view, "150"); }, 10000))
      << tarnwicktest::ScreenOf(view);
  frame_->Raise();
  std::vector<std::vector<ShownItem>> menus;
  view->SetContextMenuObserver([&](wxMenu* menu) { menus.push_back(ItemsOf(menu)); });
  view->OnSelectNone();
  size_t boxes_before = boxes_.shown.size();
  wxPoint at = view->ClientToScreen(wxPoint(80, 40));
  ASSERT_TRUE(ClickMenuThenKeys(at, 3, "", "i"));
  ASSERT_EQ(menus.size(), 1u);
  // The program's own states: connected, a session, Settings there.
  ASSERT_EQ(menus[0].size(), 15u);
  EXPECT_EQ(menus[0][0], (ShownItem{"&Copy", false}));
  EXPECT_EQ(menus[0][1], (ShownItem{"&Paste", true}));
  EXPECT_EQ(menus[0][8], (ShownItem{"F&ind...", true}));
  EXPECT_EQ(menus[0][10], (ShownItem{"New &Terminal", true}));
  EXPECT_EQ(menus[0][11], (ShownItem{"New &File Transfer", true}));
  EXPECT_EQ(menus[0][12], (ShownItem{"Close &Window", true}));
  EXPECT_EQ(menus[0][14], (ShownItem{"S&ettings...", true}));
  ASSERT_TRUE(PumpUntil([&] { return view->GetFindDialog() != nullptr; }, 3000));
  CDlgFind* dialog = view->GetFindDialog();
  boxes_.live_windows.insert(dialog);
  ASSERT_TRUE(PumpUntil([&] { return dialog->IsShownOnScreen(); }, 3000));

  // Typed into the field; Enter is Find Next.
  wxWindow* field = dialog->FindWindow(CDlgFind::kIdSearchText);
  wxPoint in_field = field->ClientToScreen(wxPoint(10, field->GetSize().y / 2));
  ASSERT_TRUE(WhilePumping("xdotool mousemove " + std::to_string(in_field.x) + " " +
                           std::to_string(in_field.y) +
                           " sleep 0.2 click 1 sleep 0.3 type --delay 80 77 && "
                           "xdotool sleep 0.3 key Return"));
  int col = -1, line = -1;
  ASSERT_TRUE(PumpUntil([&] { return Selected(view, &col, &line) == "77"; }, 3000))
      << Selected(view, &col, &line);
  char* text = nullptr;
  size_t len = 0;
  ASSERT_TRUE(view->ReadScrollbackText(&text, &len));
  std::string all(text, len);
  ssh_xfree(text);
  EXPECT_EQ(col, 0);
  // The line selected holds the number alone, and the one above it 76.
  long start = FindStartOffset(all.data(), all.size(), 0, line);
  ASSERT_GE(start, 5);
  EXPECT_EQ(all.substr(start, 4), "77\r\n");
  EXPECT_EQ(all.substr(start - 4, 4), "76\r\n");
  EXPECT_EQ(boxes_.shown.size(), boxes_before);
  kvtest::SaveScreenshot("found-in-seq-output");

  // Escape closes it; the text stays with the view.
  ASSERT_TRUE(WhilePumping("xdotool key Escape"));
  ASSERT_TRUE(PumpUntil([&] { return view->GetFindDialog() == nullptr; }, 3000));
  EXPECT_EQ(view->GetLastFindText(), "77");
  ExitClient();
}

}  // namespace
