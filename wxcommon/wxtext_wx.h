// Text from files, the settings and the system as wx strings: UTF-8 when it
// is valid UTF-8, else each byte as one Latin-1 character, so that nothing
// shows as an empty text.
#pragma once

#include <wx/string.h>

#include <string>

inline wxString WxTextFromBytes(const std::string& text) {
  wxString converted = wxString::FromUTF8(text.data(), text.size());
  if (converted.empty() && !text.empty()) converted = wxString(text.data(), wxConvISO8859_1, text.size());
  return converted;
}
