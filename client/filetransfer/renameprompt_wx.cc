// The overwrite question's rename prompt.

#include "client/filetransfer/renameprompt.h"

#include "client/res/resstrings.h"
#include "client/shell/authprompt_wx.h"

// Runs the keyboard-interactive dialog modally with one prompt that starts as the destination; any
// result but OK, an unreadable answer or an empty one gives false.
bool AskRenamedDestination(wxWindow* owner, const std::string& destination, std::string* new_name) {
  CDlgKbdInteractive prompt(owner);
  prompt.SetText(LoadResString(3177), FormatResString(3176, {destination}));
  prompt.AddPrompt(LoadResString(3178), true);
  prompt.SetDefaultAnswer(0, destination);
  if (prompt.ShowModal() != kDlgResultOk) return false;
  return prompt.GetAnswer(0, new_name) && !new_name->empty();
}
