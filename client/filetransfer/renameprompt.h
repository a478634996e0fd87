// The one-field prompt of the overwrite question's Rename: "Choose a
// different name", the destination as the default answer.  Kept apart from
// the transfer job because the authentication dialogs it borrows and the
// file-transfer dialogs name their result codes alike.
#pragma once

#include <string>

class wxWindow;

// True with *new_name set when the user gave a name and pressed OK.
bool AskRenamedDestination(wxWindow* owner, const std::string& destination, std::string* new_name);
