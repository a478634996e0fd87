// The texts of the shared windows come from the program that shows them:
// it sets one text source at start, before its first window, and every
// caption, message and button label here is looked up through it.
//
//   SetTextSource({&LoadResString, nullptr});  // the string table; stock buttons
//
// A text the source does not have is "", except a button label, which is
// then the toolkit's own label for that button.  The source is read from
// any thread; it is set only while no window and no worker runs (at start,
// and by tests around their cases).
#pragma once

#include <functional>
#include <string>

struct TextSource {
  // The program's string `id`; "" when it has none.
  std::function<std::string(unsigned int id)> text;
  // The label of a message-box button by the answer it gives (IDOK ...
  // IDNO, IDHELP of wxcommon/msgbox_compat.h); "" for the toolkit's label.
  std::function<std::string(int answer)> button;
};

// Installs the source (empty members: no texts, stock button labels);
// returns the previous one.
TextSource SetTextSource(TextSource source);

// String `id` of the program; "" without a source or such a string.
std::string LoadText(unsigned int id);

// The label of the button that gives `answer`: the program's, else the
// toolkit's stock label; "" for an answer without a button.
std::string ButtonLabel(int answer);

// The toolkit's own label of that button ("OK", "Cancel", "&Yes", "&No",
// "Help" in English; OK, Cancel and Help without a mnemonic, as message
// boxes show them), or ours where it has none ("&Abort", "&Retry",
// "&Ignore"); "" for an answer without a button.
std::string StockButtonLabel(int answer);
