// What the Authentication settings page does apart from its window: the
// sources of public-key authentication, each stored as one digit of
// `PubKeyMethods` and shown under its display name, and the rows of the
// page's two lists for the stored texts and back.  The authentication
// methods themselves (`AuthMethods`) are the Connect dialog's
// (ConnectMethodRows / ConnectMethodsText).
#pragma once

#include <string>
#include <vector>

// One public-key source: its digit, the string id of its display name and
// the command that adds it from the public-key list's New menu.
struct PubKeyMethod {
  int digit;
  unsigned display_id;
  unsigned add_command;
};

// The seven sources, by digit (0 to 6).
const std::vector<PubKeyMethod>& PubKeyMethods();
// The display name of digit 0..6; "" for any other value.
std::string PubKeyMethodDisplayName(int digit);
// The source that a New menu command adds, or nullptr.
const PubKeyMethod* PubKeyMethodByCommand(int command);

// The rows for a stored `PubKeyMethods` text: one row per character, in
// order, with the display name of its digit ("" for a character that is no
// digit 0..6); a row already listed is not added again, as the list's
// AddMethod does.
std::vector<std::string> PubKeyMethodRows(const std::string& digits);
// The stored text for the rows: the digit of each row whose text is a
// display name; other rows give nothing.
std::string PubKeyMethodsText(const std::vector<std::string>& rows);
