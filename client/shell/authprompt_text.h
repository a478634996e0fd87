// Texts of the authentication prompts and host-key questions: looked up in
// the string table and filled in without a printf format.
#pragma once

#include <string>

// String ids used by the prompts.
enum : unsigned int {
  kStrKeyPassphraseCaption = 33298,  // "Enter Passphrase for Private Key \"%s\""
  kStrKeyConvertMessage = 3222,      // passphrase needed to convert a key
  kStrHostIdentCaption = 33243,
  kStrHostNameEmpty = 33244,
  kStrHostKeyWriteFailed = 33245,
  kStrHostKeyNoDatabase = 33246,
  kStrHostKeyUnknown = 33247,
  kStrHostKeyChangedCaption = 33248,
  kStrHostKeyChanged = 33249,
  kStrHostKeyChangedSave = 33328,
  kStrErrorCaption = 33208,
};

// The text of string `id`; "" when the table has none.
std::string AuthPromptString(unsigned int id);
