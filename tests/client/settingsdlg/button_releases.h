// The mouse button releases that come to a settings-page test's program
// from the display, counted before the toolkit handles them: for a click
// to be waited for until it has come (page_host.h).
#pragma once

#include <gdk/gdk.h>

namespace kvtest {

// Counts, while it lives, the button releases that come from the display,
// core or XInput 2 (as GTK asks for them), whichever window they are for.
class ButtonReleasesSeen {
 public:
  ButtonReleasesSeen();
  ~ButtonReleasesSeen();
  ButtonReleasesSeen(const ButtonReleasesSeen&) = delete;
  ButtonReleasesSeen& operator=(const ButtonReleasesSeen&) = delete;

  int count() const { return count_; }

 private:
  static GdkFilterReturn Look(GdkXEvent* native, GdkEvent* event, gpointer data);

  int input_opcode_ = -1;
  int count_ = 0;
};

}  // namespace kvtest
