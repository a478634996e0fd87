// The message dialog with the "do not ask again" box, without its window:
// the button set and picture of a message-box style, where the text, the
// buttons and the check box go, and which questions can be remembered.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "wxcommon/msgbox_compat.h"

// The Help button's answer id.
constexpr int kMessageDialogHelp = IDHELP;

// The answers of the style's buttons in their order; Help (9) last for
// MB_HELP.
std::vector<int> MessageDialogButtons(unsigned int style);
// The label of an answer's button ("&Yes", "OK", ...): the program's text
// for it, else the toolkit's (wxcommon/texts.h).
std::string MessageDialogButtonLabel(int answer);
// The picture of the style: the bitmap id (294 hand, 293 question,
// 292 exclamation, 295 asterisk) or 0 for none.
int MessageDialogPicture(unsigned int style);
// The index of the default button (the style's bits 8 to 10).
int MessageDialogDefaultIndex(unsigned int style);

struct DlgRect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct MessageDialogLayout {
  int text_width = 0;  // after wrapping, before the minimum
  int text_height = 0;
  DlgRect text;   // the text control (text_left given)
  int width = 0;  // the dialog's client size
  int height = 0;
  std::vector<DlgRect> buttons;
  bool check_box = false;
  DlgRect check;
};

// Lays the dialog out from the measured text: its whole extent and the
// width of each line (lines split at line feeds).  text_left and text_top
// are where the dialog's template puts the text control.  check_width is
// the width the check box needs for its text: the dialog grows so that the
// box, which starts at text_left, has it with the same margin on its right.
MessageDialogLayout LayoutMessageDialog(int measured_width, int measured_height,
                                        const std::vector<int>& line_widths, int button_count,
                                        bool check_box, int text_left, int text_top,
                                        int check_width = 0);

// The pattern (qsh32/util/sshmatch.h) of a question text: its own
// wildcard characters stand for themselves, and each "%s" for any text.
std::string MessageQuestionPattern(const std::string& question);

// Which questions the user may tell the program not to ask again.
struct MessageAnswerHooks {
  // 2 when the text is a question that can be remembered, else -1.
  std::function<int(const std::string& text)> find;
  // The user ticked the box and answered.
  std::function<void(const std::string& text)> remember;
};
// Installs the hooks; empty members take the defaults (find: the question
// of the program's string 3011, the profile save question, with its "%s"
// standing for any text, and none without that string; remember: nothing).
// Returns the previous hooks.
MessageAnswerHooks SetMessageAnswerHooks(MessageAnswerHooks hooks);
int FindRememberableAnswer(const std::string& text);
void RememberAnswer(const std::string& text);
