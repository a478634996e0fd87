// Host-key questions through the message-box helpers.
#include "client/shell/authprompt_hostkey.h"

#include "client/res/resstrings.h"
#include "client/shell/authprompt_text.h"
#include "wxcommon/help.h"
#include "wxcommon/messagebox.h"

namespace {

enum { kHelpUnknownHost = 4000, kHelpChangedKey = 4001, kHelpStrictUnknown = 5002 };

// Fills the looked-up text with the arguments and returns the pressed button's id unchanged.
// HostKeyMessage passes that id straight on, so the kHostKeyButton values must agree with the
// message-box ids.
int Box(unsigned int text_id, std::initializer_list<ResArg> args, unsigned int caption_id,
        unsigned int buttons, unsigned int icon, int default_button, int help_context) {
  std::string text = FillResString(AuthPromptString(text_id), args);
  std::string caption = AuthPromptString(caption_id);
  // Zero means the box has no help topic of its own; the context set earlier is then left as it
  // was.
  if (help_context != 0) SetHelpContext(help_context);
  return ShowMessageBox(text, caption.c_str(), buttons, icon, default_button);
}

// Kind 5: the warning, then the question whether to store the new key.
int ChangedKey(const std::string& fingerprint) {
  // Button 2 is the default, so pressing Enter at the warning refuses the changed key.
  int answer = Box(kStrHostKeyChanged, {fingerprint}, kStrHostKeyChangedCaption, MB_YESNO,
                   MB_ICONSTOP, 2, kHelpChangedKey);
  if (answer != IDYES) return kHostKeyButtonNo;
  answer = Box(kStrHostKeyChangedSave, {}, kStrHostKeyChangedCaption, MB_YESNOCANCEL,
               MB_ICONINFORMATION, 1, 0);
  if (answer == IDYES) return kHostKeyButtonYes;
  // The second box's answers are crossed over on return: Yes gives 6 (store the key), No gives 2
  // and Cancel gives 7. A caller must therefore not read 7 as the user having pressed No in that
  // box.
  if (answer == IDNO) return kHostKeyButtonCancel;
  return kHostKeyButtonNo;
}

}  // namespace

int MessageBoxHostKeyPrompts::HostKeyMessage(int kind, const std::string& first,
                                             const std::string& second) {
  switch (kind) {
    case kHostKeyMessageEmptyName:
      return Box(kStrHostNameEmpty, {}, kStrHostIdentCaption, MB_OK, MB_ICONSTOP, 1, 0);
    case kHostKeyMessageNoDatabase:
      return Box(kStrHostKeyNoDatabase, {}, kStrHostIdentCaption, MB_YESNO, MB_ICONWARNING, 2,
                 0);
    case kHostKeyMessageUnknown:
      return Box(kStrHostKeyUnknown, {first, second}, kStrHostIdentCaption, MB_YESNOCANCEL,
                 MB_ICONINFORMATION, 1, kHelpUnknownHost);
    case kHostKeyMessageWriteFailed:
      return Box(kStrHostKeyWriteFailed, {first}, kStrHostIdentCaption, MB_OK, MB_ICONWARNING,
                 1, 0);
    case kHostKeyMessageChanged:
      // Only the second string is used for this kind; the first is not shown.
      return ChangedKey(second);
    default:
      return kHostKeyButtonCancel;
  }
}

void MessageBoxHostKeyPrompts::HostKeyBox(int text_id, const std::string& argument) {
  std::string text = FillResString(AuthPromptString(text_id), {argument});
  if (text_id == kHostKeyTextStrictUnknown) {
    // Caption: the application title.
    SetHelpContext(kHelpStrictUnknown);
    // The help context is set before the box opens because ShowMessageBox returns only after the
    // user has answered.
    ShowMessageBox(text, nullptr, MB_OK, MB_ICONWARNING, 1);
    return;
  }
  std::string caption = AuthPromptString(kStrErrorCaption);
  ShowMessageBox(text, caption.c_str(), MB_OK, MB_ICONWARNING, 1);
}
