// Arbitrary bytes as a stored bar-state record: the decoder either refuses
// them or gives a state that encodes and decodes back to itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/shell/barstate.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bar-state invariant broken: %s\n", what);
    abort();
  }
}

bool SameState(const FrameBarState& a, const FrameBarState& b) {
  if (a.layout != b.layout || a.bars.size() != b.bars.size()) return false;
  for (size_t i = 0; i < a.bars.size(); ++i) {
    if (a.bars[i].name != b.bars[i].name || a.bars[i].visible != b.bars[i].visible ||
        a.bars[i].buttons != b.bars[i].buttons)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  FrameBarState untouched;
  untouched.layout = "before";
  FrameBarState state = untouched;
  if (!DecodeFrameBarState(bytes, &state)) {
    Check(SameState(state, untouched), "a refused record leaves the state alone");
    return 0;
  }
  std::string again = EncodeFrameBarState(state);
  FrameBarState second;
  Check(DecodeFrameBarState(again, &second), "an encoded state decodes");
  Check(SameState(state, second), "decode, encode, decode gives the same state");
  Check(EncodeFrameBarState(second) == again, "encoding is stable");
  // The format spells every value one way: what decoded is what was there.
  Check(again == bytes, "a record decodes only from its one spelling");
  return 0;
}
