// The web pages of the Help menu's web commands.
#pragma once

#include <string>

// Web addresses of the Help menu's web commands (33097 home page, 33098
// online help, 33099 members' page); "" for any other id.
std::string HelpWebAddress(int command_id);
