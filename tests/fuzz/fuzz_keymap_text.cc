// Fuzz target for key-binding file text as the keymap editor handles it:
// the text is read, each binding goes through what the editor shows of it
// (the Key column, the function the action selects and its arguments),
// and the bindings are written and read back, which must give the same
// bindings without a warning.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "client/terminal/keybindings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KeymapFileResult r = ReadKeymapText(reinterpret_cast<const char*>(data), size);
  for (const KeymapFileEntry& e : r.entries) {
    if (KeyBindingText(e.binding).empty()) abort();
    int index = KeymapActionIndexOf(e.action);
    if (index >= KeymapActionCount()) abort();
    std::string first, second;
    SplitKeymapArguments(e.action, &first, &second);
    if (first.size() + second.size() > e.action.size()) abort();
    if (index >= 0 && KeymapArgumentOf(KeymapActionName(index)) != KeymapArgument::kCount &&
        !second.empty())
      abort();
  }
  std::string written = WriteKeymapText(r.entries);
  KeymapFileResult again = ReadKeymapText(written.data(), written.size());
  if (!again.header_ok || again.bad_lines || again.entries.size() != r.entries.size()) abort();
  for (size_t i = 0; i < r.entries.size(); i++) {
    const KeymapFileEntry& a = r.entries[i];
    const KeymapFileEntry& b = again.entries[i];
    if (a.binding.flags != b.binding.flags || a.binding.key != b.binding.key ||
        a.binding.command != b.binding.command || a.action != b.action)
      abort();
  }
  // Written again, the text does not change.
  if (WriteKeymapText(again.entries) != written) abort();
  return 0;
}
