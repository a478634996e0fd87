// The client's texts for the shared windows (wxcommon/): its string table,
// with the toolkit's own labels on the message-box buttons.
#pragma once

#include "client/res/resstrings.h"
#include "wxcommon/texts.h"

// Makes the client's string table the text source; called at start.
inline void InstallClientTexts() { SetTextSource({&LoadResString, nullptr}); }
