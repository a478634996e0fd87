// The message dialog's rules without a window: buttons and picture of a
// style, the layout arithmetic and which texts offer "do not ask again".
#include "wxcommon/messagedlg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A style packs separate choices into one number: the button set, the picture, the default button
// and an added Help button. The cases mix them, so a choice that disturbs another one shows up
// here.
TEST(MessageDialogStyle, ButtonSetsPicturesAndDefault) {
  struct Case {
    unsigned style;
    std::vector<int> buttons;
  } cases[] = {
      {MB_OK, {IDOK}},
      {MB_OKCANCEL, {IDOK, IDCANCEL}},
      {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}},
      {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}},
      {MB_YESNO, {IDYES, IDNO}},
      {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}},
      {MB_YESNO | MB_HELP, {IDYES, IDNO, kMessageDialogHelp}},
      {0x7, {IDOK}},
  };
  // The order of the ids is checked too, with Help coming after the set's own buttons. 0x7 names
  // none of the six sets and falls back to OK alone.
  for (const Case& c : cases) EXPECT_EQ(c.buttons, MessageDialogButtons(c.style)) << c.style;

  EXPECT_EQ(294, MessageDialogPicture(MB_ICONHAND));
  EXPECT_EQ(293, MessageDialogPicture(MB_ICONQUESTION));
  EXPECT_EQ(292, MessageDialogPicture(MB_ICONEXCLAMATION));
  EXPECT_EQ(295, MessageDialogPicture(MB_ICONASTERISK));
  // 0x50 is none of the four icon values, so it gives 0 just like a style without an icon.
  EXPECT_EQ(0, MessageDialogPicture(0x50));
  EXPECT_EQ(0, MessageDialogPicture(MB_OK));
  // The index counts from 0, so MB_DEFBUTTON2 gives 1, and a style that names no default gives the
  // first button.
  EXPECT_EQ(1, MessageDialogDefaultIndex(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
  EXPECT_EQ(0, MessageDialogDefaultIndex(MB_YESNO | MB_HELP));
  EXPECT_STREQ("&Yes", MessageDialogButtonLabel(IDYES).c_str());
  EXPECT_STREQ("Help", MessageDialogButtonLabel(kMessageDialogHelp).c_str());
}

TEST(MessageDialogLayoutRules, WideTextWrapsAndGrows) {
  // One line of 1200 pixels: 560 wide, two further wrap lines of 16.
  MessageDialogLayout l = LayoutMessageDialog(1200, 13, {1200}, 1, false, 60, 10);
  EXPECT_EQ(560, l.text_width);
  EXPECT_EQ(13 + 32, l.text_height);
  EXPECT_EQ(660, l.width);
  EXPECT_EQ(64 + 80, l.height);  // the text is lower than the minimum 64

  // Only the lines that are wider than 560 add height.
  l = LayoutMessageDialog(1200, 39, {100, 1200, 561}, 1, false, 60, 10);
  // 1200 / 560 gives two further lines and 561 / 560 gives one, so 32 and 16 are added to the
  // measured 39; the line of 100 adds nothing.
  EXPECT_EQ(39 + 32 + 16, l.text_height);
}

TEST(MessageDialogLayoutRules, ShortTextIsCentredAndButtonsSpread) {
  MessageDialogLayout l = LayoutMessageDialog(100, 20, {100}, 2, false, 60, 10);
  // A text of 20 is centred in the minimum height of 64: (64 - 20) / 2 = 22 below the starting y
  // of 10.
  EXPECT_EQ(10 + 22, l.text.y);
  EXPECT_EQ(102, l.text.width);
  EXPECT_EQ(22, l.text.height);
  EXPECT_EQ(220, l.width);   // the buttons' 120 win over the text's 100
  EXPECT_EQ(144, l.height);
  ASSERT_EQ(2u, l.buttons.size());
  // Buttons stand 80 apart and are 74 wide, so in a dialog of 220 the two start at 30 and 110,
  // around the middle.
  EXPECT_EQ(220 / 2 - 80, l.buttons[0].x);
  EXPECT_EQ(220 / 2, l.buttons[1].x);
  EXPECT_EQ(64 + 23, l.buttons[0].y);
  EXPECT_EQ(74, l.buttons[0].width);
  EXPECT_EQ(23, l.buttons[0].height);
  EXPECT_FALSE(l.check_box);

  MessageDialogLayout with = LayoutMessageDialog(300, 80, {300}, 3, true, 60, 10);
  EXPECT_EQ(10, with.text.y);  // tall enough: not moved
  EXPECT_EQ(400, with.width);
  // The text's own 80 counts here because it exceeds the minimum of 64; the check box adds the
  // last 18.
  EXPECT_EQ(80 + 80 + 18, with.height);
  EXPECT_TRUE(with.check_box);
  EXPECT_EQ(80 + 50, with.check.y);
  EXPECT_EQ(15, with.check.height);
}

// The dialog takes the larger of the text's width plus 100 and the box's width plus two margins of
// 60. In the third case both come to 420, the point where one rule hands over to the other.
TEST(MessageDialogLayoutRules, TheDialogGrowsToTheCheckBoxsText) {
  struct Case {
    const char* what;
    int text_width, check_width;
    int width;  // of the dialog
  } cases[] = {
      {"a short question, a long box text", 100, 300, 300 + 2 * 60},
      {"the box text fits the text's width", 400, 300, 400 + 100},
      {"exactly as wide", 320, 300, 420},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageDialogLayout l =
        LayoutMessageDialog(c.text_width, 20, {c.text_width}, 2, true, 60, 10, c.check_width);
    EXPECT_EQ(c.width, l.width);
    EXPECT_EQ(60, l.check.x);
    EXPECT_GE(l.check.width, c.check_width);
    EXPECT_EQ(l.width - 60, l.check.x + l.check.width) << "the same margin on the right";
    // The buttons stay centred in the wider dialog.
    ASSERT_EQ(2u, l.buttons.size());
    EXPECT_EQ(l.width / 2 - 80, l.buttons[0].x);
  }
  // Without the box its text sets nothing.
  EXPECT_EQ(220, LayoutMessageDialog(100, 20, {100}, 2, false, 60, 10, 300).width);
}

TEST(MessageDialogRemember, OnlyTheProfileSaveQuestionCanBeRemembered) {
  // The wording is matched against the program's text source, so this needs the English texts to
  // be installed; with no source the answer would be -1.
  EXPECT_EQ(2, FindRememberableAnswer("Save changes to profile 'office.ssh'?"));
  EXPECT_EQ(2, FindRememberableAnswer("Save changes to profile ''?"));
  EXPECT_EQ(-1, FindRememberableAnswer("Save changes to profile 'office.ssh'"));
  EXPECT_EQ(-1, FindRememberableAnswer("Save changes?"));
  EXPECT_EQ(-1, FindRememberableAnswer(""));

  std::vector<std::string> remembered;
  // The hooks are process-wide and the second one holds a reference to the local vector, so they
  // must be put back before this test returns.
  MessageAnswerHooks previous = SetMessageAnswerHooks(
      {[](const std::string& text) { return text == "x" ? 2 : -1; },
       [&](const std::string& text) { remembered.push_back(text); }});
  EXPECT_EQ(2, FindRememberableAnswer("x"));
  // An installed hook replaces the built-in rule altogether: the profile question is no longer
  // recognised.
  EXPECT_EQ(-1, FindRememberableAnswer("Save changes to profile 'a'?"));
  RememberAnswer("x");
  SetMessageAnswerHooks(previous);
  EXPECT_EQ(std::vector<std::string>{"x"}, remembered);
  RememberAnswer("y");  // the default remembers nothing
  EXPECT_EQ(1u, remembered.size());
}

}  // namespace
