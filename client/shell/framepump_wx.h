// The window events already queued for the client's frames, handled before
// the caller goes on: a terminal view lets typed keys run before it takes
// in the host data that came after them.
#pragma once

#include <vector>

class CMainFrame;

// Handles, in their order, the window events the toolkit holds for
// `frames` (a frame's own window or one inside it), from the head of the
// queue up to the first event of another window (a dialog, a menu), which
// waits with all after it for the main loop.  Only events already there
// are handled; timers, sockets and idle work do not run.  Inside a yield
// nothing is done: a filtered yield holds input back on purpose.
void PumpFrameEvents(const std::vector<CMainFrame*>& frames);
