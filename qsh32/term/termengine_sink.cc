// The terminal engine as the pre-filter's sink: printer control and print
// screen, the DEC and ANSI modes it tracks, device-attribute answers,
// user-defined keys and the session log's text.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/fdio.h"
#include "qsh32/term/termengine_internal.h"

using term::Clamp;
using term::IsBlankCell;

namespace {
// Carries out what the pre-filter finds in the host's output besides plain text: printing, mode
// changes, resets, device attributes and user-defined keys. Modes are kept as switches reached
// through Sw or as engine fields such as scroll_top, while changes the view must hear of go out
// through Config, PrinterChar or the print callback, often after a Flush. The two printer modes
// are also mirrored into pre, so both sides agree on them. Answers to the host leave through
// ToHost.
const int kVkF6 = 0x75;
}  // namespace

void SshTermRec::PrinterStart() {
  Flush();
  Config("PrinterOn", "True");
}

void SshTermRec::PrinterByte(uint8_t b) { PrinterChar(b, 0); }

void SshTermRec::PrinterEnd() {
  Flush();
  PrinterChar(0, 1);
  // Auto print can still be on when printer control ends, so PrinterOn is announced again after
  // the end call.
  if (Sw(term::kSetAutoPrintOnExitLine)) Config("PrinterOn", "True");
}

void SshTermRec::AutoPrint(bool on) { SetAutoPrint(on); }

void SshTermRec::SetAutoPrint(bool on) {
  bool& ap = Sw(term::kSetAutoPrintOnExitLine);
  // ap refers to the stored switch itself, so a repeated request stops here and does not start or
  // end the printer twice.
  if (on == ap) return;
  ap = on;
  pre.SetAutoPrint(on);
  Flush();
  if (on) Config("PrinterOn", "True");
  else PrinterChar(0, 1);
}

void SshTermRec::SetPrinterController(bool on) {
  if (on == pre.printer_controller()) return;
  pre.SetPrinterController(on);
  Flush();
  if (on) Config("PrinterOn", "True");
  else PrinterChar(0, 1);
}

std::string SshTermRec::ScreenLineText(int row) {
  term::LineRef l = buf.Screen(row);
  int width = buf.LineWidth(l);
  int end = width;
  while (end > 0 && IsBlankCell(l.chars[end - 1])) --end;
  std::string s;
  for (int c = 0; c < end; ++c) AppendCellText(l, c, &s);
  return s;
}

void SshTermRec::PrintBlock(const std::string& text) {
  Flush();
  if (!dead && cb_print_block) cb_print_block(print_ctx, text.data(), text.size());
}

void SshTermRec::PrintScreen() {
  int top = 0, bottom = rows();
  if (!Sw(term::kSetPrintScreenFullScreen)) {
    top = Clamp(scroll_top, 0, rows() - 1);
    // scroll_top counts from 0 and scroll_bottom is exclusive, with a negative value for the last
    // row. The clamp to top + 1 keeps at least one row in the print when the region no longer fits
    // the screen.
    bottom = scroll_bottom < 0 ? rows() : Clamp(scroll_bottom, top + 1, rows());
  }
  std::string text;
  for (int r = top; r < bottom; ++r) text += ScreenLineText(r) + "\r\n";
  if (Sw(term::kSetFormFeedAfterPrintScreen)) text += '\f';
  PrintBlock(text);
}

void SshTermRec::PrintLine() { PrintBlock(ScreenLineText(Clamp(cur_row, 0, rows() - 1)) + "\r\n"); }

void SshTermRec::AutoPrintLineEnd(uint8_t control) {
  std::string line = ScreenLineText(Clamp(cur_row, 0, rows() - 1)) + "\r\n";
  for (char c : line) {
    if (dead) return;
    PrinterChar(static_cast<uint8_t>(c), 0);
  }
  if (control == '\f') PrinterChar(0x0c, 2);
}

void SshTermRec::DeviceAttributes(bool secondary) {
  std::string t;
  for (char c : term_type) t += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // Prefixes are matched on the lower-cased name, so a type such as VT220-8BIT gets the vt220
  // answer.
  auto is = [&](const char* prefix) { return t.rfind(prefix, 0) == 0; };
  const char* answer;
  if (secondary) {
    answer = is("vt2") || is("vt3") || is("vt4") ? "\x1b[>1;10;0c" : "\x1b[>0;10;0c";
  } else if (is("vt102") || is("linux")) {
    answer = "\x1b[?6c";
  } else if (is("vt220")) {
    answer = "\x1b[?62;1;2;6;7;8;9c";
  } else if (is("vt320")) {
    answer = "\x1b[?63;1;2;6;7;8;9c";
  } else if (is("vt420")) {
    answer = "\x1b[?64;1;2;6;7;8;9;15;18;21c";
  } else {
    answer = "\x1b[?1;2c";  // VT100 with advanced video, also for xterm and ansi
  }
  ToHost(answer, strlen(answer));
}

void SshTermRec::DecMode(int mode, bool set) {
  switch (mode) {
    case 1: Sw(term::kSetApplicationCursorKeys) = set; break;
    case 66: Sw(term::kSetApplicationKeypad) = set; break;
    case 7: Sw(term::kSetAutowrap) = set; break;
    case 69: lr_margins = set; break;
    case 18: Sw(term::kSetFormFeedAfterPrintScreen) = set; break;
    case 19: Sw(term::kSetPrintScreenFullScreen) = set; break;
    case 8:
      Flush();
      Config("AutoRepeat", set ? "True" : "False");
      break;
    case 3:
      // Column mode: 132 or 80 columns unless the size is fixed; the
      // screen is cleared either way.
      if (!fixed_size) DoResize(set ? 132 : 80, rows());
      // The ten bytes reset the scroll region, clear the screen and home the cursor. They follow
      // the resize so that the clear covers the new width.
      Parse("\x1b[r\x1b[2J\x1b[H", 10);
      break;
  }
}

void SshTermRec::AnsiMode(int mode, bool set) {
  if (mode == 12) Sw(term::kSetLocalEcho) = !set;  // send/receive reset: echo
  else if (mode == 4) insert_mode = set;
  else if (mode == 20) newline_mode = set;
}

void SshTermRec::Keypad(bool application) { Sw(term::kSetApplicationKeypad) = application; }

void SshTermRec::Reset(bool hard) {
  Sw(term::kSetApplicationCursorKeys) = false;
  Sw(term::kSetApplicationKeypad) = false;
  Sw(term::kSetAutowrap) = true;
  insert_mode = false;
  lr_margins = false;
  scroll_top = 0;
  scroll_bottom = -1;
  if (hard) {
    user_keys.clear();
    Sw(term::kSetFormFeedAfterPrintScreen) = false;
    Sw(term::kSetPrintScreenFullScreen) = false;
    newline_mode = false;
  }
}

void SshTermRec::ScrollRegion(int top, int bottom) {
  // The host counts rows from 1 with an inclusive bottom: 5 and 20 become 4 and 20, which is rows
  // 4 to 19 here. Zero stands for the screen's edge.
  scroll_top = top > 0 ? top - 1 : 0;
  scroll_bottom = bottom > 0 ? bottom : -1;
}

void SshTermRec::UserKeys(const std::string& body) {
  if (user_keys_locked || Sw(term::kSetLockFunctionKeys)) return;
  size_t bar = body.find('|');
  std::string params = body.substr(0, bar);
  std::string keys = bar == std::string::npos ? std::string() : body.substr(bar + 1);
  // Missing numbers stay 0, so empty parameters clear the old keys and lock the new set.
  int clear = 0, lock = 0;
  sscanf(params.c_str(), "%d;%d", &clear, &lock);
  if (clear == 0) user_keys.clear();
  // Key codes of F6-F20.
  static const int kCodes[] = {17, 18, 19, 20, 21, 23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  size_t at = 0;
  while (at <= keys.size()) {
    size_t semi = keys.find(';', at);
    std::string item = keys.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
    size_t slash = item.find('/');
    if (slash != std::string::npos) {
      int code = atoi(item.substr(0, slash).c_str());
      std::string hex = item.substr(slash + 1);
      std::string value;
      bool ok = hex.size() % 2 == 0;
      for (size_t i = 0; ok && i < hex.size(); i += 2) {
        char pair[3] = {hex[i], hex[i + 1], 0};
        char* end;
        long v = strtol(pair, &end, 16);
        // strtol alone would accept a blank or a sign, so the first character must itself be a hex
        // digit. A bad pair or an odd length drops this key and leaves the others.
        ok = *end == 0 && isxdigit(static_cast<unsigned char>(pair[0]));
        value += static_cast<char>(v);
      }
      // 23/4142 matches index 5, so F11 (0x75 + 5 = 0x7A) gets the text AB. Codes outside the
      // table are ignored.
      for (int i = 0; ok && i < 15; ++i)
        if (kCodes[i] == code) user_keys[kVkF6 + i] = value;
    }
    if (semi == std::string::npos) break;
    at = semi + 1;
  }
  if (lock == 0) user_keys_locked = true;
}

void SshTermRec::LogText(const char* bytes, size_t len) {
  if (log_fd >= 0 && !platform::WriteAll(log_fd, bytes, len)) {
    // A failed write closes the log, and pre is told that logging is off.
    close(log_fd);
    log_fd = -1;
    pre.SetLogging(false);
  }
}
