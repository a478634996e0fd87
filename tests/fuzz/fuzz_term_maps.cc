// Fuzz target for the terminal engine's keyboard and output map files: the
// first byte chooses which; a map that parses is put to work.
#include <stddef.h>
#include <stdint.h>

#include "qsh32/term/term.h"
#include "tests/fuzz/term_fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  SshTermKeymap km = nullptr;
  SshTermOutMap om = nullptr;
  SshTermOutMapExtra ox = nullptr;
  bool keyboard = data[0] & 1;
  int r = keyboard ? term_parse_keyboard_map(data + 1, size - 1, &km, nullptr)
                   : term_parse_out_map(data + 1, size - 1, &om, &ox);
  if (r != 0) return 0;
  SshTerm t = termfuzz::QuietTerm(20, 4, km, om);
  term_update_outputmap(t, om, ox);
  TermKeyMsg msg = {};
  static const unsigned char kText[] = "abc\x80\xe9\x1b(0qx\x1b(B\r\n";
  for (int vk = 0; vk < 256; ++vk) {
    term_get_set_modifier_mask(t, vk & 7);
    term_receive_raw_keypress(t, vk, 0, &msg);
    term_receive_raw_keypress(t, vk, 1, &msg);
    if (vk % 32 == 0) term_emulate_output(t, kText, sizeof kText - 1);
  }
  term_destroy(t);
  term_destroy_keymaps(km);
  term_destroy_out_map(om, ox);
  return 0;
}
