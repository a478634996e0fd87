// MB/s of host output through term_emulate_output with a sink that draws
// nothing, beside libvterm with its own screen layer and callbacks that do
// nothing, on the same mixed text (plain lines, colours, cursor moves,
// scrolling), fed in the chunks a network stream delivers.
#include <benchmark/benchmark.h>
#include <vterm.h>

#include <algorithm>
#include <string>

#include "qsh32/term/term.h"

namespace {

// Both benchmarks replay one generated text of just over 8 MiB into an 80 by 24 terminal, 4096
// bytes per call, so their rates can be compared directly. Each fetches the text and sets up its
// terminal before the timed loop, then keeps that terminal for every iteration, so screen and
// scrollback state carries over from one pass to the next.
const size_t kChunk = 4096;

// The text is built on the first call and kept in a static, so both benchmarks read the same
// bytes.
const std::string& MixedText() {
  static const std::string text = [] {
    std::string s;
    const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot",
                           "golf", "hotel", "india", "juliet", "kilo", "lima"};
    unsigned seed = 1;
    auto next = [&seed] {
      // Unsigned arithmetic wraps, and the fixed seed repeats the same number sequence each run.
      // The first step gives 1103527590, whose upper bits are 16838; modulo 10 that is 8, so the
      // text opens with a cursor line.
      seed = seed * 1103515245 + 12345;
      return (seed >> 16) & 0x7fff;
    };
    while (s.size() < 8 * 1024 * 1024) {
      unsigned kind = next() % 10;
      if (kind < 5) {  // a plain line
        for (int w = 0; w < 8; ++w) {
          s += words[next() % 12];
          s += ' ';
        }
      } else if (kind < 8) {  // colours
        s += "\x1b[1;3" + std::to_string(next() % 8) + "m" + words[next() % 12] + "\x1b[0m ";
        s += "\x1b[38;5;" + std::to_string(next() % 256) + "mvalue=" + std::to_string(next());
        s += "\x1b[m \x1b[4munderlined\x1b[24m text";
      } else if (kind == 8) {  // cursor work
        // Rows 1 to 24 and columns 1 to 70 stay on the screen. The final move to row 24 makes the
        // line end that follows scroll again.
        s += "\x1b[" + std::to_string(1 + next() % 24) + ";" + std::to_string(1 + next() % 70) +
             "Hstatus " + std::to_string(next()) + "\x1b[K\x1b[24;1H";
      } else {  // a long line that wraps
        for (int i = 0; i < 150; ++i) s += static_cast<char>('a' + i % 26);
      }
      s += "\r\n";
    }
    return s;
  }();
  return text;
}

// ---- the engine, drawing into nothing

void DrawText(void*, int, int, const char*, int, unsigned, int, int, int) {}
void ClearArea(void*, int, int, int, int, unsigned) {}
void Cursor(void*, int, int, int, int) {}
int Move(void*, int, int, int, int, int, int, int, int, int) { return 1; }
void Resize(void*, int, int, int) {}
void Bell(void*) {}
void Visible(void*, int, int, int, int, int, int, int) {}
int Config(void*, const char*, const char*) { return 1; }
void KeyToChars(void*, int, unsigned, int, const TermKeyMsg*) {}
void Action(void*, int) {}
void PrinterChar(void*, int, int) {}
void Input(void*, const unsigned char*, size_t, int) {}
void ProtoResize(void*, int, int) {}

void BM_TermEmulateOutput(benchmark::State& state) {
  const std::string& text = MixedText();
  SshTerm t = term_create(80, 24, nullptr, nullptr, nullptr, DrawText, ClearArea, Cursor, Move,
                          Resize, Bell, Visible, Config, KeyToChars, Action, PrinterChar, nullptr,
                          Input, ProtoResize, nullptr);
  term_resize_scrollback_buffer(t, 24 + 1000);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (auto _ : state) {
    // A chunk may end inside an escape sequence, so the parser must carry its state between calls;
    // std::min shortens the last chunk.
    for (size_t at = 0; at < text.size(); at += kChunk)
      term_emulate_output(t, bytes + at, std::min(kChunk, text.size() - at));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  term_destroy(t);
}
BENCHMARK(BM_TermEmulateOutput)->Unit(benchmark::kMillisecond);

// ---- libvterm with its screen layer

int Damage(VTermRect, void*) { return 1; }
int MoveRect(VTermRect, VTermRect, void*) { return 1; }
int MoveCursor(VTermPos, VTermPos, int, void*) { return 1; }
int TermProp(VTermProp, VTermValue*, void*) { return 1; }
int ScreenBell(void*) { return 1; }
int ScreenResize(int, int, void*) { return 1; }
int PushLine(int, const VTermScreenCell*, void*) { return 1; }
// Zero tells libvterm that no scrollback line is available to take back.
int PopLine(int, VTermScreenCell*, void*) { return 0; }

void BM_LibvtermScreen(benchmark::State& state) {
  const std::string& text = MixedText();
  // libvterm takes rows before columns, the reverse of term_create.
  VTerm* vt = vterm_new(24, 80);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  // Entries are matched by position, so they must follow the field order of the struct. libvterm
  // keeps the pointer, hence the static storage.
  static const VTermScreenCallbacks kCallbacks = {Damage,     MoveRect,     MoveCursor,
                                                  TermProp,   ScreenBell,   ScreenResize,
                                                  PushLine,   PopLine};
  vterm_screen_set_callbacks(screen, &kCallbacks, nullptr);
  // The screen layer must be reset before it is used.
  vterm_screen_reset(screen, 1);
  for (auto _ : state) {
    for (size_t at = 0; at < text.size(); at += kChunk) {
      vterm_input_write(vt, text.data() + at, std::min(kChunk, text.size() - at));
      // Damage still held back is delivered here, inside the timed loop.
      vterm_screen_flush_damage(screen);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  // This frees the screen layer as well.
  vterm_free(vt);
}
BENCHMARK(BM_LibvtermScreen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
