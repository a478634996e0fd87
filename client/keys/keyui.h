// How the key models ask and tell the user.  The models have no windows:
// the key dialogs and pages hand them the program's message boxes
// (KeyUiOnScreen, keyui_wx.h), the headless driver prints the boxes and
// answers them from its script, and tests record them.
#pragma once

#include <string>

#include "wxcommon/msgbox_compat.h"

// One message box, with every text already formatted.
struct KeyBox {
  std::string text;
  // The caption: the string with this id, else `caption` when it is not
  // empty, else the default caption ("Error" for MB_ICONERROR boxes, the
  // application's title otherwise).
  unsigned int caption_id = 0;
  std::string caption;
  unsigned int buttons = MB_OK;         // MB_OK, MB_YESNO, MB_YESNOCANCEL ...
  unsigned int icon = MB_ICONEXCLAMATION;
  int default_button = 1;               // 1 to 3
};

class KeyUi {
 public:
  virtual ~KeyUi() = default;
  // Shows the box and returns the answer (IDOK, IDCANCEL, IDYES, IDNO).
  virtual int Box(const KeyBox& box) = 0;
};
