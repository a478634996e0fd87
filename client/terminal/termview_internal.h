// What the files of the terminal view share (termview_wx.cc,
// termview_draw_wx.cc, termview_keys_wx.cc, termview_select_wx.cc): reading the
// settings store and the view's own resize flag.  Nothing else includes it.
#pragma once

#include <chrono>
#include <string>

#include "client/settings/configstorage.h"
#include "qsh32/term/termcodepage.h"

namespace termview {

// Resize callback flags of a resize the view itself asks for (the engine
// leaves 0xF00 to its caller).
const int kResizeByView = 0xF00;

// A steady clock in milliseconds, for the frames of host output.
inline long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline CConfigStorage* Settings() { return GetSettings(); }
inline bool SettingBool(int id) { return Settings() && Settings()->GetBool(id); }
inline int SettingInt(int id) { return Settings() ? Settings()->GetInt(id) : 0; }
inline std::string SettingText(int id) {
  return Settings() ? Settings()->GetCString(id) : std::string();
}

// Appends what term_read_character gave for a cell as UTF-8: a blank for
// an empty cell, nothing for the right half of a double-width character.
inline void AppendCellChar(int ch, std::string* out) {
  if (ch > 0) term::AppendUtf8(static_cast<uint32_t>(ch), out);
  else if (ch == 0) *out += ' ';
}

}  // namespace termview
