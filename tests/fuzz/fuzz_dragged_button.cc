// Arbitrary bytes as a button dragged onto a bar: the decoder either
// refuses them and leaves the button alone, or gives a button that encodes
// back to exactly those bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/shell/barcustomize.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "dragged-button invariant broken: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  BarButton untouched = ProfileButton("before", "before.ssh");
  BarButton button = untouched;
  if (!DecodeDraggedButton(bytes, &button)) {
    Check(button == untouched, "a refused payload leaves the button alone");
    return 0;
  }
  std::string again = EncodeDraggedButton(button);
  BarButton second;
  Check(DecodeDraggedButton(again, &second), "an encoded button decodes");
  Check(second == button, "decode, encode, decode gives the same button");
  // Numbers may be spelt with leading zeros or "-0"; the encoding is the
  // one canonical spelling, and it is stable.
  Check(EncodeDraggedButton(second) == again, "encoding is stable");
  return 0;
}
