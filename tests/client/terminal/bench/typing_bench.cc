// Typing latency of the terminal window beside xterm running OpenSSH's ssh
// (a Google Benchmark program, not a test): from a key press until its
// echo shows in the X server's framebuffer.  Both clients are programs of
// their own on the same display, log in with a key to the same fixture
// sshd, and get the account's session script: it clears the screen, says
// it is ready and runs `cat`, so the pseudo-terminal echoes each typed
// character at the cursor.
//
// For each client: its window is activated, one "x" is typed and left to
// settle, and the picture of the window before and after gives the cell
// size and the glyph as drawn (the difference covers the glyph's cell and
// the next, where the cursor went).  Then 25 presses of "x", each after an
// idle pause: the key goes down through XTEST, and the cell where its echo
// is due is read with XGetImage (every 0.2 ms) until it holds the glyph;
// the key goes up after that.  key_p50_ms and key_p90_ms are over the presses of a run;
// key_lost counts echoes not seen within two seconds.
//
// Needs an X display with a window manager, xterm and the programs
// tarnwick and kv_connect_driver built beside this one:
//   DISPLAY=:55 BUILD/tests/client/terminal/bench/client_terminal_typing_bench
// KV_BENCH_ITERATIONS=2 runs two sessions of each instead of one;
// KV_BENCH_DEBUG=1 prints the window, the cell and every press.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/session/bench/client_process_bench.h"
#include "tests/fixtures/bench_support.h"
#include "tests/fixtures/test_sshd.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;
using benchclient::NextRound;
using benchclient::WaitFor;

constexpr int kPresses = 25;
constexpr int kEchoTimeoutMs = 2000;
constexpr int kPollPauseUs = 200;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The session clears the screen, says it is ready and runs cat.
struct Peer : benchclient::ScriptPeer {
  Peer()
      : ScriptPeer("kvtyping",
                   [](const std::string& d) {
                     return "r=$(cat " + d + "/round)\n"
                            "printf '\\033[H\\033[2J'\n"
                            "touch " + d + "/ready-$r\n"
                            "exec cat\n";
                   },
                   nullptr) {}
};

// A picture of a window's area, as the X server holds it.
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned long> pixels;
  unsigned long at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// A window that goes away or moves off the screen makes XGetImage fail:
// the picture is then missing, not the program.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

bool Take(Display* dpy, Window window, int x, int y, int w, int h, Picture* out) {
  XImage* image = XGetImage(dpy, window, x, y, w, h, AllPlanes, ZPixmap);
  if (!image) return false;
  out->width = w;
  out->height = h;
  out->pixels.resize(static_cast<size_t>(w) * h);
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col)
      out->pixels[static_cast<size_t>(row) * w + col] = XGetPixel(image, col, row);
  XDestroyImage(image);
  return true;
}

// The top-level window of a process (its _NET_WM_PID), 0 when none.
Window WindowOf(Display* dpy, Window under, pid_t pid) {
  Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", True);
  if (pid_atom == None) return 0;
  Atom type;
  int format;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, under, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                         &after, &data) == Success && data) {
    bool match = items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
    XFree(data);
    XWindowAttributes attributes;
    if (match && XGetWindowAttributes(dpy, under, &attributes) &&
        attributes.map_state == IsViewable)
      return under;
  }
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, under, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < n && !found; ++i) found = WindowOf(dpy, children[i], pid);
  if (children) XFree(children);
  return found;
}

// Asks the window manager to activate the window and waits until it has
// the keyboard focus (or a window inside it has).
bool Activate(Display* dpy, Window window) {
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager: do as asked
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, DefaultRootWindow(dpy), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(dpy);
  return WaitFor([&] {
    Window focus;
    int revert;
    XGetInputFocus(dpy, &focus, &revert);
    for (Window w = focus; w && w != DefaultRootWindow(dpy);) {
      if (w == window) return true;
      Window root, parent, *children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return false;
      if (children) XFree(children);
      w = parent;
    }
    return false;
  }, 5000);
}

void Key(Display* dpy, KeyCode code, bool down) {
  XTestFakeKeyEvent(dpy, code, down ? True : False, CurrentTime);
  XFlush(dpy);
}

struct Cell {
  int x = 0, y = 0, w = 0, h = 0;
};

// The first "x": the area that changed is the glyph's cell and the one the
// cursor moved to; *glyph is the first as drawn.
bool Calibrate(Display* dpy, Window window, KeyCode code, Cell* cell, Picture* glyph,
               std::string* why) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, window, &a)) return false;
  Picture before, after;
  if (!Take(dpy, window, 0, 0, a.width, a.height, &before)) return false;
  Key(dpy, code, true);
  Key(dpy, code, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  if (!Take(dpy, window, 0, 0, a.width, a.height, &after)) return false;
  // The topmost band of changed pixel rows (a status bar's clock may
  // change further down).
  auto changed = [&](int x, int y) { return before.at(x, y) != after.at(x, y); };
  int left = a.width, right = -1, top = -1, bottom = -1;
  for (int y = 0; y < a.height; ++y) {
    bool any = false;
    for (int x = 0; x < a.width; ++x)
      if (changed(x, y)) {
        any = true;
        left = std::min(left, x);
        right = std::max(right, x);
      }
    if (any && top < 0) top = y;
    if (any) bottom = y;
    if (!any && top >= 0) break;
  }
  if (right < 0) {
    *why = "the first key showed nothing";
    return false;
  }
  cell->x = left;
  cell->y = top;
  cell->w = (right - left + 1) / 2;
  cell->h = bottom - top + 1;
  if (cell->w < 3 || cell->h < 6) {
    *why = "the changed area is no cell: " + std::to_string(right - left + 1) + "x" +
           std::to_string(cell->h);
    return false;
  }
  if (getenv("KV_BENCH_DEBUG"))
    fprintf(stderr, "cell %dx%d at %d,%d (changed %d..%d x %d..%d)\n", cell->w, cell->h,
            cell->x, cell->y, left, right, top, bottom);
  return Take(dpy, window, cell->x, cell->y, cell->w, cell->h, glyph);
}

void Measure(benchmark::State& state, bool ours) {
  Peer& peer = benchclient::ThePeer<Peer>();
  if (!benchclient::PeerUp(state, peer)) return;
  XSetErrorHandler(IgnoreXErrors);
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    state.SkipWithError("no display");
    return;
  }
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(dpy);
    state.SkipWithError("no XTEST on the display");
    return;
  }
  const KeyCode code = XKeysymToKeycode(dpy, XK_x);
  std::mt19937 random(12345);
  std::vector<double> latencies;
  int lost = 0;
  for (auto _ : state) {
    const int round = NextRound();
    peer.SetRound(round);
    benchclient::Client client(benchclient::ClientCommand(peer, ours));
    Window window = 0;
    if (!benchclient::SessionReady(client, peer, round) ||
        !WaitFor([&] { return (window = WindowOf(dpy, DefaultRootWindow(dpy), client.pid())); },
                 10000)) {
      state.SkipWithError("the session did not start");
      break;
    }
    if (!Activate(dpy, window)) {
      state.SkipWithError("the window did not get the keyboard focus");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    Cell cell;
    Picture glyph, now;
    std::string why = "cannot read the window";
    if (getenv("KV_BENCH_DEBUG")) {
      XWindowAttributes a;
      XGetWindowAttributes(dpy, window, &a);
      fprintf(stderr, "window 0x%lx %dx%d+%d+%d\n", window, a.width, a.height, a.x, a.y);
    }
    if (!Calibrate(dpy, window, code, &cell, &glyph, &why)) {
      state.SkipWithError(why.c_str());
      break;
    }
    std::uniform_int_distribution<int> pause_ms(150, 250);
    for (int press = 1; press <= kPresses; ++press) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
      const int x = cell.x + press * cell.w;
      const Clock::time_point down = Clock::now();
      Key(dpy, code, true);
      bool shown = false;
      // A short pause between reads leaves the X server to the clients.
      while (!shown && MsSince(down) < kEchoTimeoutMs) {
        shown = Take(dpy, window, x, cell.y, cell.w, cell.h, &now) && now.pixels == glyph.pixels;
        if (!shown) std::this_thread::sleep_for(std::chrono::microseconds(kPollPauseUs));
      }
      if (getenv("KV_BENCH_DEBUG"))
        fprintf(stderr, "B %lld down, %s after %.1f ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           down.time_since_epoch()).count()),
                shown ? "shown" : "lost", MsSince(down));
      if (shown) latencies.push_back(MsSince(down));
      else ++lost;
      Key(dpy, code, false);
    }
    state.SetIterationTime(1);
  }
  XCloseDisplay(dpy);
  state.counters["key_p50_ms"] = kvtest::Percentile(latencies, 0.5);
  state.counters["key_p90_ms"] = kvtest::Percentile(latencies, 0.9);
  state.counters["key_lost"] = lost;
}

[[maybe_unused]] const bool registered =
    benchclient::RegisterBesideXterm("BM_OurTyping", "BM_XtermTyping", Measure);

}  // namespace

// The sshd stops and the scratch folder goes with the peer at exit.
BENCHMARK_MAIN();
