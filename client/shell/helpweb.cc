// The web pages of the Help menu's web commands.
#include "client/shell/helpweb.h"

std::string HelpWebAddress(int command_id) {
  switch (command_id) {
    case 33097: return "https://www.kelvarin.com/";
    case 33098: return "https://www.kelvarin.com/support/help/";
    case 33099: return "https://www.kelvarin.com/members/";
    default: return std::string();
  }
}
