// How the tests print a frame rectangle that differs.  Every test of a
// rectangle includes this, so that the printer the test macros pick for
// FrameRect is the same one in every file of a test program.
#pragma once

#include <ostream>

#include "client/shell/windowlayout.h"

// Beside FrameRect (in the global namespace), where the test macros find it.
inline std::ostream& operator<<(std::ostream& os, const FrameRect& r) {
  return os << r.left << "," << r.top << " " << r.width << "x" << r.height;
}
