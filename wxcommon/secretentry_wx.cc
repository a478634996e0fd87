// Secrets out of text entries, with every copy made on the way overwritten.
#include "wxcommon/secretentry_wx.h"

#include <wx/string.h>
#include <wx/textctrl.h>

#include "qsh32/core/sshmalloc.h"

void WipeWxString(wxString* text) {
  // Overwriting comes first, because clear() alone would leave the old characters in memory.
  for (wxString::iterator it = text->begin(); it != text->end(); ++it) *it = wxUniChar(' ');
  text->clear();
}

std::string TakeSecretEntry(wxTextCtrl* edit) {
  wxString value = edit->GetValue();
  std::string text;
  {
    wxScopedCharBuffer utf8 = value.utf8_str();
    text.assign(utf8.data(), utf8.length());
    // This must run before the block ends and the buffer is released. The returned string is then
    // the caller's to wipe.
    if (utf8.length() != 0) ssh_memzero(utf8.data(), utf8.length());
  }
  WipeWxString(&value);
  // ChangeValue, unlike SetValue, sends no text event.
  edit->ChangeValue(wxEmptyString);
  return text;
}

bool SecretEntriesEqual(wxTextCtrl* a, wxTextCtrl* b) {
  wxString first = a->GetValue();
  wxString second = b->GetValue();
  bool equal = first == second;
  WipeWxString(&first);
  WipeWxString(&second);
  return equal;
}

// Asks for the last position so that no copy of the secret is made.
bool SecretEntryEmpty(wxTextCtrl* edit) { return edit->GetLastPosition() == 0; }
