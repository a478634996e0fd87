// Fuzz target for key-binding files as the terminal view loads them: the
// text is read into bindings, each binding is handed to a terminal engine
// with its modifier text, and every bound key is pressed with those
// modifiers, so the engine runs the actions the file names.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "client/terminal/keybindings.h"
#include "qsh32/term/term.h"
#include "tests/fuzz/term_fuzz_quiet.h"

namespace {

unsigned int EngineMask(uint8_t flags) {
  return ((flags & KEYBINDING_SHIFT) ? TERM_MOD_SHIFT : 0) |
         ((flags & KEYBINDING_ALT) ? TERM_MOD_ALT : 0) |
         ((flags & KEYBINDING_CONTROL) ? TERM_MOD_CONTROL : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KeymapFileResult r = ReadKeymapText(reinterpret_cast<const char*>(data), size);
  if (!r.read || (!r.header_ok && (r.bad_lines || !r.entries.empty()))) abort();
  if (r.entries.empty()) return 0;
  SshTerm t = termfuzz::QuietTerm(20, 4, nullptr, nullptr);
  for (const KeymapFileEntry& e : r.entries) {
    if (!(e.binding.flags & KEYBINDING_VIRTKEY) || e.binding.command != 0 || e.action.empty())
      abort();
    term_add_mapping(t, e.binding.key, KeyBindingModifierText(e.binding.flags).c_str(),
                     e.action.c_str());
  }
  static const unsigned char kText[] = "line one\r\nline two\r\n\x1b[2J";
  term_emulate_output(t, kText, sizeof kText - 1);
  TermKeyMsg msg = {};
  for (const KeymapFileEntry& e : r.entries) {
    term_get_set_modifier_mask(t, EngineMask(e.binding.flags));
    term_receive_raw_keypress(t, e.binding.key, 0, &msg);
    term_receive_raw_keypress(t, e.binding.key, 1, &msg);
  }
  term_destroy(t);
  return 0;
}
