// The terminal view's timers, each kept with the state it times: the bell
// gate, the text blink, the connection clock and the frame of host output
// (the selection's autoscroll is a bare timer).  A timer runs the function
// the view gives it when it fires.
#pragma once

#include <wx/gdicmn.h>
#include <wx/timer.h>

#include <ctime>
#include <functional>
#include <utility>

#include "client/terminal/termdraw.h"

// A timer that calls a function when it fires.
class TermTimer : public wxTimer {
 public:
  void OnFire(std::function<void()> fire) { fire_ = std::move(fire); }
  void Notify() override {
    if (fire_) fire_();
  }

 private:
  std::function<void()> fire_;
};

// The bell rings at most once a second: a ring closes the gate, the timer
// opens it again.
struct TermBellGate {
  TermTimer timer;
  bool allowed = true;
  int count = 0;  // rings so far
};

// Blinking text: each firing flips the phase and redraws the screen with
// the redraw flag set.
struct TermBlink {
  TermTimer timer;
  bool phase = false;
  bool redraw = false;
};

// The connection clock of the status bar, counting from the session's
// start.
struct TermSessionClock {
  TermTimer timer;
  time_t start = 0;
};

// Host output within a frame: rows are marked instead of drawn while
// deferring, and the timer ends the frame; a cursor report waits for it.
// After input went to the host, what the view draws is shown together with
// the echo (or when the echo timer fires), so that the window system does
// not show the key's own drawing and then hold the echo back for its next
// frame.
struct TermOutputFrame {
  explicit TermOutputFrame(int frame_ms) : clock(frame_ms) {}
  TermTimer timer;
  TermFrameClock clock;
  bool deferring = false;
  bool cursor_report_pending = false;
  TermTimer echo_timer;
  bool awaiting_echo = false;
  wxRect held;  // drawn while awaiting the echo, not yet shown
};
