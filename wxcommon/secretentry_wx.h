// Reading secrets (passwords, passphrases, PINs) out of text entries without
// leaving copies behind: every wx string and UTF-8 buffer made on the way is
// overwritten before it is freed, and the entry is emptied once read.  The
// toolkit overwrites an entry's own buffer when text is removed from it and
// when it is destroyed.
#pragma once

#include <string>

class wxString;
class wxTextCtrl;

// Overwrites the string's characters, then empties it.
void WipeWxString(wxString* text);
// The entry's text as UTF-8; the entry is emptied.
std::string TakeSecretEntry(wxTextCtrl* edit);
// True when the two entries hold the same text; both are left as they are.
bool SecretEntriesEqual(wxTextCtrl* a, wxTextCtrl* b);
// True when the entry holds no text.
bool SecretEntryEmpty(wxTextCtrl* edit);
