// The terminal engine: libvterm's parser and state layer over our own cell
// buffer, with the drawing, keyboard, selection, printer and log services
// of term.h.
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/fdio.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshreentry.h"
#include "qsh32/term/term.h"
#include "qsh32/term/termbuffer.h"
#include "qsh32/term/termcodepage.h"
#include "qsh32/term/termkeys.h"
#include "qsh32/term/termprefilter.h"

using term::Action;

namespace {

const int kMaxSize = 500;
const int kDefaultScrollback = 1000;
const int kMaxScrollback = 30000;
// Internal attribute words keep the colour fields XOR 8, so that a zeroed
// cell has the default colours.
const uint32_t kColourFlip = 0x8800;
const uint32_t kPenBits = 0xff0f;
const uint32_t kBgMask = 0xf000;
const uint32_t kCharsetLine = 1u << 20;
const uint32_t kSizeBits = 0xf0;

const int kVkDelete = 0x2E;
const int kVkF6 = 0x75;

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

bool IsBlankCell(uint8_t c) { return c == 0 || c == ' '; }

// Nearest of the eight host colours; 8 is the default colour.
int QuantiseColour(const VTermColor* c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(c) : VTERM_COLOR_IS_DEFAULT_BG(c)) return 8;
  int r, g, b;
  if (VTERM_COLOR_IS_INDEXED(c)) {
    int i = c->indexed.idx;
    if (i < 16) return i & 7;
    if (i >= 232) return (8 + (i - 232) * 10) >= 128 ? 7 : 0;
    i -= 16;
    static const int kLevels[] = {0, 95, 135, 175, 215, 255};
    r = kLevels[i / 36];
    g = kLevels[(i / 6) % 6];
    b = kLevels[i % 6];
  } else {
    r = c->rgb.red;
    g = c->rgb.green;
    b = c->rgb.blue;
  }
  return (r >= 128 ? 1 : 0) | (g >= 128 ? 2 : 0) | (b >= 128 ? 4 : 0);
}

bool ParseBool(const char* value, bool* out) {
  if (!value) return false;
  if (!strcasecmp(value, "true") || !strcasecmp(value, "on") || !strcmp(value, "1")) {
    *out = true;
    return true;
  }
  if (!strcasecmp(value, "false") || !strcasecmp(value, "off") || !strcmp(value, "0")) {
    *out = false;
    return true;
  }
  return false;
}

// xterm's form of a cursor or function key with modifiers: ESC [ A becomes
// ESC [ 1 ; m A, ESC O P becomes ESC [ 1 ; m P, ESC [ 5 ~ becomes
// ESC [ 5 ; m ~.  Empty when the sequence has no such form.
std::string WithModifiers(const std::string& seq, uint8_t mods) {
  int m = 1 + (mods & TERM_MOD_SHIFT ? 1 : 0) + (mods & TERM_MOD_ALT ? 2 : 0) +
          (mods & TERM_MOD_CONTROL ? 4 : 0);
  std::string ms = std::to_string(m);
  if (seq.size() == 3 && seq[0] == '\x1b' && (seq[1] == '[' || seq[1] == 'O') && isalpha(seq[2]))
    return std::string("\x1b[1;") + ms + seq[2];
  if (seq.size() >= 4 && seq[0] == '\x1b' && seq[1] == '[' && seq.back() == '~') {
    std::string num = seq.substr(2, seq.size() - 3);
    if (num.find_first_not_of("0123456789") == std::string::npos)
      return "\x1b[" + num + ";" + ms + "~";
  }
  return std::string();
}

const SshTermKeymapRec& DefaultKeymap() {
  static const SshTermKeymapRec* map = [] {
    SshTermKeymap km = nullptr;
    const char* text = term_default_keyboard_map_text();
    term_parse_keyboard_map(reinterpret_cast<const unsigned char*>(text), strlen(text), &km,
                            nullptr);
    return km ? km : new SshTermKeymapRec;
  }();
  return *map;
}

}  // namespace

struct SshTermRec : public term::PrefilterSink {
  // ---- callbacks
  SshTermDrawTextCB cb_draw_text;
  SshTermClearAreaCB cb_clear_area;
  SshTermCursorCB cb_cursor;
  SshTermMoveCB cb_move;
  SshTermResizeCB cb_resize;
  SshTermBellCB cb_bell;
  SshTermVisibleNotifyCB cb_visible;
  SshTermConfigChangeCB cb_config;
  SshTermKeyToCharsCB cb_key_to_chars;
  SshTermActionCB cb_action;
  SshTermPrinterCharCB cb_printer_char;
  void* draw_ctx;
  SshTermProtocolInputCB cb_input;
  SshTermProtocolResizeCB cb_proto_resize;
  void* proto_ctx;
  SshTermPrintBlockCB cb_print_block = nullptr;
  void* print_ctx = nullptr;

  SshTermFlags flags = {0, 0};
  VTerm* vt = nullptr;
  VTermState* state = nullptr;
  term::Buffer buf;
  term::Prefilter pre{this};

  // ---- code pages and maps
  int charset_setting = 0;
  std::string map_charset;
  const term::CodePage* page = nullptr;
  const term::CodePage* cell_page = nullptr;
  uint8_t line_table[256];
  bool have_keymap = false;
  SshTermKeymapRec keymap;
  std::vector<term::KeyEntry> bindings;
  std::map<int, std::string> user_keys;
  bool user_keys_locked = false;

  // ---- what libvterm last told us
  uint32_t pen = 0;
  int cur_row = 0, cur_col = 0;
  bool cur_visible = true;
  int wrap_row = -1;
  bool vt_reverse = false, vt_blink = true;
  int scroll_top = 0, scroll_bottom = -1;  // -1: the last row
  int resize_delta = 0;

  // ---- drawing state
  std::vector<int> dirty_lo, dirty_hi;
  bool any_dirty = false, all_dirty = false;
  struct {
    bool active = false;
    int top = 0, bottom = 0, count = 0;
  } move;
  bool cursor_shown = false;  // the view shows our cursor
  int shown_col = -1, shown_row = -1;
  bool cursor_reported = false;
  int vis_top = 0;
  int notified_top = -1, notified_in_use = -1;
  bool output_since_flush = false;
  std::string scratch;

  // ---- selection (buffer lines, end column exclusive)
  bool sel = false;
  int sel_sc = 0, sel_sl = 0, sel_ec = 0, sel_el = 0;

  // ---- settings and modes
  std::array<bool, term::kSetCount> sw{};
  bool return_crlf = false;
  bool fixed_size = false;
  bool insert_mode = false, newline_mode = false;
  bool lr_margins = false;  // DECLRMM: CSI s sets left and right margins
  std::string term_type;
  int default_fg = 8, default_bg = 8;
  unsigned int mask = 0;

  // ---- re-entrancy
  struct Op {
    enum Kind { kOutput, kEcho, kResize, kScrollback, kClearScrollback } kind;
    std::string bytes;
    int a = 0, b = 0;
  };
  int depth = 0;
  bool dead = false;
  bool in_vterm = false;
  bool creating = false;
  std::deque<Op> queue;
  std::string inject;    // the engine's own bytes for libvterm
  std::string deferred;  // host bytes that came while libvterm was busy

  // ---- logs
  int log_fd = -1, raw_fd = -1;

  ~SshTermRec() override {
    CloseLogs();
    if (vt) vterm_free(vt);
  }

  int rows() const { return buf.rows(); }
  int cols() const { return buf.cols(); }
  bool& Sw(term::SetSwitch s) { return sw[s]; }

  // ======================================================================
  // Callbacks to the caller; none runs once the engine is being destroyed.

  void DrawText(int col, int row, const char* text, int len, unsigned attr) {
    if (!dead && cb_draw_text) cb_draw_text(draw_ctx, col, row, text, len, attr, 0, 0, 0);
  }
  void ClearArea(int col, int row, int w, int h, unsigned attr) {
    if (!dead && cb_clear_area) cb_clear_area(draw_ctx, col, row, w, h, attr);
  }
  void CursorCb(int col, int row, int visible, int fl) {
    if (!dead && cb_cursor) cb_cursor(draw_ctx, col, row, visible, fl);
  }
  int Config(const char* name, const char* value) {
    if (dead || creating || !cb_config) return 0;
    return cb_config(draw_ctx, name, value);
  }
  void PrinterChar(int byte, int code) {
    if (!dead && cb_printer_char) cb_printer_char(draw_ctx, byte, code);
  }
  void ToHost(const char* bytes, size_t len) {
    if (!dead && cb_input && len > 0)
      cb_input(proto_ctx, reinterpret_cast<const unsigned char*>(bytes), len, 0);
  }
  void KeyToChars(int vk, unsigned m, int meta, const TermKeyMsg* msg) {
    if (!dead && cb_key_to_chars) cb_key_to_chars(draw_ctx, vk, m, meta, msg);
  }
  void ActionCb(int action) {
    if (!dead && cb_action) cb_action(draw_ctx, action);
  }

  // ======================================================================
  // Re-entrancy: every entry point counts itself; work that would change
  // the buffer under a running call waits in the queue.

  void Leave() {
    while (!dead && !queue.empty()) {
      Op op = std::move(queue.front());
      queue.pop_front();
      SshReentry<SshTermRec, nullptr> running(this);
      RunOp(op);
    }
    if (dead) delete this;
  }

  void RunOp(const Op& op) {
    switch (op.kind) {
      case Op::kOutput:
        ProcessOutput(reinterpret_cast<const uint8_t*>(op.bytes.data()), op.bytes.size(), true);
        break;
      case Op::kEcho:
        ProcessOutput(reinterpret_cast<const uint8_t*>(op.bytes.data()), op.bytes.size(), false);
        break;
      case Op::kResize:
        DoResize(op.a, op.b);
        break;
      case Op::kScrollback:
        DoSetTotal(op.a);
        break;
      case Op::kClearScrollback:
        DoClearScrollback();
        break;
    }
  }

  void Queue(Op::Kind kind, std::string bytes, int a = 0, int b = 0) {
    Op op;
    op.kind = kind;
    op.bytes = std::move(bytes);
    op.a = a;
    op.b = b;
    queue.push_back(std::move(op));
  }

  // Bytes for libvterm from the engine itself (settings that libvterm
  // keeps); they go in between sequences of the host's output.
  void Inject(const char* bytes) {
    inject += bytes;
    TryInject();
  }
  void TryInject() {
    if (inject.empty() || in_vterm || !pre.AtGround()) return;
    std::string bytes;
    bytes.swap(inject);
    Parse(bytes.data(), bytes.size());
  }

  // ======================================================================
  // Host output.

  void ProcessOutput(const uint8_t* bytes, size_t len, bool from_host) {
    if (from_host && raw_fd >= 0 && len > 0 &&
        !platform::WriteAll(raw_fd, reinterpret_cast<const char*>(bytes), len)) {
      close(raw_fd);
      raw_fd = -1;
    }
    pre.Feed(bytes, len);
    output_since_flush = true;
    TryInject();
    Flush();
  }

  // PrefilterSink
  void Parse(const char* bytes, size_t len) override {
    if (dead) return;
    if (in_vterm) {  // libvterm is busy: right after the running write
      deferred.append(bytes, len);
      return;
    }
    in_vterm = true;
    vterm_input_write(vt, bytes, len);
    while (!deferred.empty() && !dead) {
      std::string more;
      more.swap(deferred);
      vterm_input_write(vt, more.data(), more.size());
    }
    in_vterm = false;
  }

  void PrinterStart() override {
    Flush();
    Config("PrinterOn", "True");
  }
  void PrinterByte(uint8_t b) override { PrinterChar(b, 0); }
  void PrinterEnd() override {
    Flush();
    PrinterChar(0, 1);
    if (Sw(term::kSetAutoPrintOnExitLine)) Config("PrinterOn", "True");
  }
  void AutoPrint(bool on) override { SetAutoPrint(on); }
  void SetAutoPrint(bool on) {
    bool& ap = Sw(term::kSetAutoPrintOnExitLine);
    if (on == ap) return;
    ap = on;
    pre.SetAutoPrint(on);
    Flush();
    if (on) Config("PrinterOn", "True");
    else PrinterChar(0, 1);
  }
  void SetPrinterController(bool on) {
    if (on == pre.printer_controller()) return;
    pre.SetPrinterController(on);
    Flush();
    if (on) Config("PrinterOn", "True");
    else PrinterChar(0, 1);
  }
  std::string ScreenLineText(int row) {
    term::LineRef l = buf.Screen(row);
    int width = buf.LineWidth(l);
    int end = width;
    while (end > 0 && IsBlankCell(l.chars[end - 1])) --end;
    std::string s;
    for (int c = 0; c < end; ++c) s += l.chars[c] ? static_cast<char>(l.chars[c]) : ' ';
    return s;
  }
  void PrintBlock(const std::string& text) {
    Flush();
    if (!dead && cb_print_block) cb_print_block(print_ctx, text.data(), text.size());
  }
  void PrintScreen() override {
    int top = 0, bottom = rows();
    if (!Sw(term::kSetPrintScreenFullScreen)) {
      top = Clamp(scroll_top, 0, rows() - 1);
      bottom = scroll_bottom < 0 ? rows() : Clamp(scroll_bottom, top + 1, rows());
    }
    std::string text;
    for (int r = top; r < bottom; ++r) text += ScreenLineText(r) + "\r\n";
    if (Sw(term::kSetFormFeedAfterPrintScreen)) text += '\f';
    PrintBlock(text);
  }
  void PrintLine() override { PrintBlock(ScreenLineText(Clamp(cur_row, 0, rows() - 1)) + "\r\n"); }
  void AutoPrintLineEnd(uint8_t control) override {
    std::string line = ScreenLineText(Clamp(cur_row, 0, rows() - 1)) + "\r\n";
    for (char c : line) {
      if (dead) return;
      PrinterChar(static_cast<uint8_t>(c), 0);
    }
    if (control == '\f') PrinterChar(0x0c, 2);
  }
  void DeviceAttributes(bool secondary) override {
    std::string t;
    for (char c : term_type) t += static_cast<char>(tolower(static_cast<unsigned char>(c)));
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
  void DecMode(int mode, bool set) override {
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
        Parse("\x1b[r\x1b[2J\x1b[H", 10);
        break;
    }
  }
  void AnsiMode(int mode, bool set) override {
    if (mode == 12) Sw(term::kSetLocalEcho) = !set;  // send/receive reset: echo
    else if (mode == 4) insert_mode = set;
    else if (mode == 20) newline_mode = set;
  }
  void Keypad(bool application) override { Sw(term::kSetApplicationKeypad) = application; }
  void Reset(bool hard) override {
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
  void ScrollRegion(int top, int bottom) override {
    scroll_top = top > 0 ? top - 1 : 0;
    scroll_bottom = bottom > 0 ? bottom : -1;
  }
  void UserKeys(const std::string& body) override {
    if (user_keys_locked || Sw(term::kSetLockFunctionKeys)) return;
    size_t bar = body.find('|');
    std::string params = body.substr(0, bar);
    std::string keys = bar == std::string::npos ? std::string() : body.substr(bar + 1);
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
          ok = *end == 0 && isxdigit(static_cast<unsigned char>(pair[0]));
          value += static_cast<char>(v);
        }
        for (int i = 0; ok && i < 15; ++i)
          if (kCodes[i] == code) user_keys[kVkF6 + i] = value;
      }
      if (semi == std::string::npos) break;
      at = semi + 1;
    }
    if (lock == 0) user_keys_locked = true;
  }
  void LogText(const char* bytes, size_t len) override {
    if (log_fd >= 0 && !platform::WriteAll(log_fd, bytes, len)) {
      close(log_fd);
      log_fd = -1;
      pre.SetLogging(false);
    }
  }

  // ======================================================================
  // libvterm's state callbacks.

  // The cursor is about to be drawn over: the view forgets it and we redraw
  // its cell.
  void BeginChange() {
    if (!cursor_shown) return;
    cursor_shown = false;
    int off = buf.screen_top() - vis_top;
    CursorCb(shown_col, shown_row, 1, TERM_CURSOR_FLAG_CELL_CHANGES);
    int srow = shown_row - off;
    if (srow >= 0 && srow < rows()) MarkDirty(srow, shown_col, shown_col + 1);
  }

  void MarkDirty(int row, int from, int to) {
    if (row < 0 || row >= rows()) return;
    if (*buf.Screen(row).flags & (term::kLineDoubleWidth | term::kLineTopHalf |
                                  term::kLineBottomHalf)) {
      from = 0;
      to = cols();
    }
    if (from < dirty_lo[row]) dirty_lo[row] = from;
    if (to > dirty_hi[row]) dirty_hi[row] = to;
    any_dirty = true;
  }
  void MarkRowsDirty(int top, int bottom) {
    for (int r = std::max(top, 0); r < std::min(bottom, rows()); ++r) {
      dirty_lo[r] = 0;
      dirty_hi[r] = cols();
    }
    any_dirty = true;
  }
  void ClearDirty() {
    std::fill(dirty_lo.begin(), dirty_lo.end(), INT32_MAX);
    std::fill(dirty_hi.begin(), dirty_hi.end(), 0);
    any_dirty = all_dirty = false;
  }
  void ResetDrawState() {
    dirty_lo.assign(rows(), INT32_MAX);
    dirty_hi.assign(rows(), 0);
    all_dirty = any_dirty = true;
    move.active = false;
  }

  uint8_t CellByte(uint32_t cp, uint32_t* attr) {
    uint8_t b = cell_page->Encode(cp);
    if (b) return b;
    uint8_t dec = term::DecGraphicsByte(cp);
    if (dec) {
      *attr |= kCharsetLine;
      return line_table[dec] ? line_table[dec] : dec;
    }
    return '?';
  }

  static int OnPutGlyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
    auto* e = static_cast<SshTermRec*>(user);
    if (pos.row < 0 || pos.row >= e->rows() || pos.col < 0) return 1;
    term::LineRef l = e->buf.Screen(pos.row);
    int width = e->buf.LineWidth(l);
    if (pos.col >= width) return 1;
    e->BeginChange();
    uint32_t cp = info->chars[0];
    uint32_t attr = e->pen;
    uint8_t ch = cp >= 0x20 && cp < 0x80 ? static_cast<uint8_t>(cp) : e->CellByte(cp, &attr);
    l.chars[pos.col] = ch;
    l.attrs[pos.col] = attr;
    int w = std::max(info->width, 1);
    for (int i = 1; i < w && pos.col + i < width; ++i) {
      l.chars[pos.col + i] = ' ';
      l.attrs[pos.col + i] = attr;
    }
    e->MarkDirty(pos.row, pos.col, pos.col + w);
    if (e->wrap_row >= 0 && pos.col == 0 && pos.row == e->wrap_row + 1)
      *e->buf.Screen(e->wrap_row).flags |= term::kLineWrapped;
    if (pos.col + w >= width) {
      e->wrap_row = pos.row;
      *l.flags &= ~term::kLineWrapped;
    } else {
      e->wrap_row = -1;
    }
    return 1;
  }

  static int OnMoveCursor(VTermPos pos, VTermPos, int visible, void* user) {
    auto* e = static_cast<SshTermRec*>(user);
    e->cur_row = pos.row;
    e->cur_col = pos.col;
    e->cur_visible = visible != 0;
    if (e->wrap_row >= 0 && (pos.row != e->wrap_row || pos.col < e->buf.LineWidth(e->buf.Screen(pos.row)) - 1))
      e->wrap_row = -1;
    return 1;
  }

  // Cells of rows [top, bottom) and columns [left, right) move by (down,
  // right); what they leave is cleared with the pen's background.
  void ShiftCells(VTermRect r, int down, int right) {
    uint32_t blank = pen & kBgMask;
    int w = r.end_col - r.start_col, h = r.end_row - r.start_row;
    if (w <= 0 || h <= 0) return;
    if (std::abs(down) >= h || std::abs(right) >= w) {
      for (int row = r.start_row; row < r.end_row; ++row)
        buf.ClearCells(buf.Screen(row), r.start_col, r.end_col, blank);
      return;
    }
    int step = down > 0 ? 1 : -1;
    int first = down > 0 ? r.start_row : r.end_row - 1;
    for (int i = 0; i < h; ++i) {
      int row = first + i * step;
      term::LineRef to = buf.Screen(row);
      int src_row = row + down;
      if (src_row < r.start_row || src_row >= r.end_row) {
        buf.ClearCells(to, r.start_col, r.end_col, blank);
        continue;
      }
      term::LineRef from = buf.Screen(src_row);
      int lo = r.start_col, hi = r.end_col;
      // Destination columns [lo, hi) take source columns shifted by right.
      int dlo = right > 0 ? lo : lo - right;
      int dhi = right > 0 ? hi - right : hi;
      memmove(to.chars + dlo, from.chars + dlo + right, dhi - dlo);
      memmove(to.attrs + dlo, from.attrs + dlo + right, (dhi - dlo) * sizeof(uint32_t));
      if (right > 0) buf.ClearCells(to, hi - right, hi, blank);
      else if (right < 0) buf.ClearCells(to, lo, lo - right, blank);
    }
    for (int row = r.start_row; row < r.end_row; ++row) MarkDirty(row, r.start_col, r.end_col);
  }

  static int OnScrollRect(VTermRect rect, int downward, int rightward, void* user) {
    auto* e = static_cast<SshTermRec*>(user);
    e->BeginChange();
    bool full_width = rect.start_col == 0 && rect.end_col >= e->cols();
    if (rightward != 0 || !full_width) {
      e->ShiftCells(rect, downward, rightward);
      return 1;
    }
    int top = rect.start_row, bottom = std::min(rect.end_row, e->rows());
    uint32_t blank = e->pen & kBgMask;
    int pushed = 0;
    if (downward > 0) {
      pushed = e->buf.ScrollUp(top, bottom, downward, blank, !e->buf.alt() && top == 0);
    } else {
      e->buf.ScrollDown(top, bottom, -downward, blank);
    }
    e->AfterScroll(top, bottom, downward, pushed);
    return 1;
  }

  void AfterScroll(int top, int bottom, int n, int pushed) {
    int height = bottom - top;
    n = Clamp(n, -height, height);
    int st = buf.screen_top();
    // The selection follows lines into the scrollback; inside a scrolling
    // region it is dropped.
    if (sel) {
      if (pushed > 0 && (sel_sl < st || top == 0)) {
        sel_sl -= pushed;
        sel_el -= pushed;
        if (sel_el < buf.first_used()) ClearSelection();
        else if (sel_sl < buf.first_used()) sel_sl = buf.first_used(), sel_sc = 0;
      } else if (sel_el >= st + top && sel_sl < st + bottom) {
        ClearSelection();
      }
    }
    if (wrap_row >= top && wrap_row < bottom) {
      wrap_row -= n;
      if (wrap_row < top || wrap_row >= bottom) wrap_row = -1;
    }
    if (vis_top != st) {
      // The user looks at the scrollback: keep showing the same lines.
      if (pushed > 0) SetTop(std::max(vis_top - pushed, 0));
      all_dirty = true;
      MarkRowsDirty(top, bottom);
      return;
    }
    if (move.active && (move.top != top || move.bottom != bottom || (move.count > 0) != (n > 0)))
      FlushMove();
    if (n > 0) {
      for (int r = top; r < bottom - n; ++r) {
        dirty_lo[r] = dirty_lo[r + n];
        dirty_hi[r] = dirty_hi[r + n];
      }
      MarkRowsDirty(bottom - n, bottom);
    } else {
      for (int r = bottom - 1; r >= top - n; --r) {
        dirty_lo[r] = dirty_lo[r + n];
        dirty_hi[r] = dirty_hi[r + n];
      }
      MarkRowsDirty(top, top - n);
    }
    any_dirty = true;
    if (!move.active) {
      move.active = true;
      move.top = top;
      move.bottom = bottom;
      move.count = 0;
    }
    move.count += n;
    if (std::abs(move.count) >= height) {
      move.active = false;
      MarkRowsDirty(top, bottom);
    }
  }

  static int OnMoveRect(VTermRect dest, VTermRect src, void* user) {
    auto* e = static_cast<SshTermRec*>(user);
    e->BeginChange();
    int h = dest.end_row - dest.start_row, w = dest.end_col - dest.start_col;
    bool down = dest.start_row > src.start_row;
    for (int i = 0; i < h; ++i) {
      int k = down ? h - 1 - i : i;
      term::LineRef to = e->buf.Screen(dest.start_row + k);
      term::LineRef from = e->buf.Screen(src.start_row + k);
      memmove(to.chars + dest.start_col, from.chars + src.start_col, w);
      memmove(to.attrs + dest.start_col, from.attrs + src.start_col, w * sizeof(uint32_t));
      e->MarkDirty(dest.start_row + k, dest.start_col, dest.end_col);
    }
    return 1;
  }

  static int OnErase(VTermRect rect, int, void* user) {
    auto* e = static_cast<SshTermRec*>(user);
    e->BeginChange();
    uint32_t blank = e->pen & kBgMask;
    for (int row = std::max(rect.start_row, 0); row < std::min(rect.end_row, e->rows()); ++row) {
      term::LineRef l = e->buf.Screen(row);
      e->buf.ClearCells(l, rect.start_col, rect.end_col, blank);
      if (rect.end_col >= e->buf.LineWidth(l)) *l.flags &= ~term::kLineWrapped;
      e->MarkDirty(row, rect.start_col, rect.end_col);
    }
    return 1;
  }

  static int OnSetPenAttr(VTermAttr attr, VTermValue* val, void* user) {
    auto* e = static_cast<SshTermRec*>(user);
    uint32_t bit = 0;
    switch (attr) {
      case VTERM_ATTR_BOLD: bit = TERM_ATTR_BOLD; break;
      case VTERM_ATTR_UNDERLINE: bit = TERM_ATTR_UNDERLINE; break;
      case VTERM_ATTR_BLINK: bit = TERM_ATTR_BLINK; break;
      case VTERM_ATTR_REVERSE: bit = TERM_ATTR_REVERSE; break;
      case VTERM_ATTR_FOREGROUND:
        e->SetPenColour(true, QuantiseColour(&val->color, true));
        return 1;
      case VTERM_ATTR_BACKGROUND:
        e->SetPenColour(false, QuantiseColour(&val->color, false));
        return 1;
      default:
        return 1;
    }
    bool on = attr == VTERM_ATTR_UNDERLINE ? val->number != 0 : val->boolean != 0;
    e->pen = on ? e->pen | bit : e->pen & ~bit;
    return 1;
  }

  void SetPenColour(bool foreground, int index) {
    uint32_t field = static_cast<uint32_t>(index ^ 8) & 0xf;
    if (foreground) pen = (pen & ~0x0f00u) | field << 8;
    else pen = (pen & ~0xf000u) | field << 12;
  }

  std::string ToCells(const char* utf8) {
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p) {
      uint32_t cp = *p++;
      int more = cp >= 0xf0 ? 3 : cp >= 0xe0 ? 2 : cp >= 0xc0 ? 1 : 0;
      if (more) cp &= 0x3f >> more;
      for (; more > 0 && (*p & 0xc0) == 0x80; --more) cp = cp << 6 | (*p++ & 0x3f);
      if (cp < 0x20) continue;
      uint8_t b = cell_page->Encode(cp);
      out += b ? static_cast<char>(b) : '?';
    }
    return out;
  }

  static int OnSetTermProp(VTermProp prop, VTermValue* val, void* user) {
    auto* e = static_cast<SshTermRec*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE:
        e->cur_visible = val->boolean != 0;
        e->Sw(term::kSetShowCursor) = e->cur_visible;
        break;
      case VTERM_PROP_CURSORBLINK:
        if ((val->boolean != 0) != e->vt_blink) {
          e->vt_blink = val->boolean != 0;
          e->Sw(term::kSetCursorBlinks) = e->vt_blink;
          e->Config("CursorBlinks", e->vt_blink ? "true" : "false");
        }
        break;
      case VTERM_PROP_ALTSCREEN:
        if ((val->boolean != 0) != e->buf.alt()) {
          e->BeginChange();
          e->buf.SetAlt(val->boolean != 0);
          e->wrap_row = -1;
          if (e->sel && e->sel_el >= e->buf.screen_top()) e->ClearSelection();
          e->MarkRowsDirty(0, e->rows());
          e->move.active = false;
        }
        break;
      case VTERM_PROP_TITLE:
        if (val->string) e->Config("WindowTitle", e->ToCells(val->string).c_str());
        break;
      case VTERM_PROP_REVERSE:
        if ((val->boolean != 0) != e->vt_reverse) {
          e->vt_reverse = val->boolean != 0;
          e->flags.reverse_video = e->vt_reverse;
          e->Sw(term::kSetReverseVideo) = e->vt_reverse;
          e->Config("ReverseVideo", e->vt_reverse ? "True" : "False");
        }
        break;
      case VTERM_PROP_MOUSE: {
        bool on = val->number != VTERM_PROP_MOUSE_NONE;
        bool was = (e->flags.mouse_reporting & 1) != 0;
        e->flags.mouse_reporting = on ? e->flags.mouse_reporting | 1 : e->flags.mouse_reporting & ~1;
        if (on != was) e->Config("MouseButtonsEnabled", on ? "1" : "0");
        break;
      }
      default:
        break;
    }
    return 1;
  }

  static int OnBell(void* user) {
    auto* e = static_cast<SshTermRec*>(user);
    if (!e->dead && e->cb_bell) e->cb_bell(e->draw_ctx);
    return 1;
  }

  static int OnResize(int, int, VTermPos* delta, void* user) {
    auto* e = static_cast<SshTermRec*>(user);
    if (delta) delta->row = e->resize_delta;
    return 1;
  }

  static int OnSetLineInfo(int row, const VTermLineInfo* info, const VTermLineInfo*, void* user) {
    auto* e = static_cast<SshTermRec*>(user);
    if (row < 0 || row >= e->rows()) return 1;
    e->BeginChange();
    uint8_t* fl = e->buf.Screen(row).flags;
    *fl &= term::kLineWrapped;
    if (info->doublewidth) *fl |= term::kLineDoubleWidth;
    if (info->doubleheight == 1) *fl |= term::kLineTopHalf;
    if (info->doubleheight == 2) *fl |= term::kLineBottomHalf;
    e->MarkRowsDirty(row - 1, row + 2);
    return 1;
  }

  static void OnOutput(const char* s, size_t len, void* user) {
    static_cast<SshTermRec*>(user)->ToHost(s, len);
  }

  static int OnUnknownCsi(const char*, const long[], int, const char*, char, void*) { return 1; }
  static int OnUnknownString(const char*, size_t, void*) { return 1; }

  // ======================================================================
  // Drawing.

  uint32_t ViewAttr(uint32_t a) const {
    uint32_t v = a ^ kColourFlip;
    uint32_t fg = (v >> 8) & 0xf, bg = (v >> 12) & 0xf;
    if (Sw(term::kSetDisableColors) || fg >= 8) fg = default_fg;
    if (Sw(term::kSetDisableColors) || bg >= 8) bg = default_bg;
    return (v & ~0xff00u) | fg << 8 | bg << 12;
  }
  bool Sw(term::SetSwitch s) const { return sw[s]; }

  // The selected columns of a buffer line, [*from, *to).
  void SelectedRange(int line, int* from, int* to) const {
    *from = *to = 0;
    if (!sel || line < sel_sl || line > sel_el) return;
    *from = line == sel_sl ? sel_sc : 0;
    *to = line == sel_el ? sel_ec : cols();
  }

  static uint8_t RowSize(uint8_t fl, uint32_t* size_bits, int* height) {
    *height = 1;
    *size_bits = 0;
    if (fl & term::kLineTopHalf) {
      *size_bits = TERM_ATTR_DOUBLE_WIDTH | TERM_ATTR_DOUBLE_HEIGHT |
                   TERM_ATTR_DRAWN_WIDTH_HALF | TERM_ATTR_DRAWN_HEIGHT_HALF;
      *height = 2;
      return 2;
    }
    if (fl & (term::kLineDoubleWidth | term::kLineBottomHalf)) {
      *size_bits = TERM_ATTR_DOUBLE_WIDTH | TERM_ATTR_DRAWN_WIDTH_HALF;
      return 2;
    }
    return 1;
  }

  // Draws view row vr, columns [c0, c1), in runs of equal attributes.
  void DrawRow(int vr, int c0, int c1) {
    int line = vis_top + vr;
    if (vr < 0 || vr >= rows() || line < 0 || line >= buf.total()) return;
    term::LineRef l = buf.Line(line);
    uint8_t fl = *l.flags;
    if ((fl & term::kLineBottomHalf) && vr > 0 && line > 0 &&
        (*buf.Line(line - 1).flags & term::kLineTopHalf)) {
      DrawRow(vr - 1, c0, c1);  // the upper half draws both
      return;
    }
    uint32_t size_bits;
    int height;
    int scale = RowSize(fl, &size_bits, &height);
    height = std::min(height, rows() - vr);
    int width = scale == 2 ? buf.LineWidth(l) : cols();
    int a = std::max(c0, 0) / scale;
    int b = std::min(width, (std::min(c1, cols()) + scale - 1) / scale);
    int sa, sb;
    SelectedRange(line, &sa, &sb);
    sa = (sa + scale - 1) / scale;
    sb = (sb + scale - 1) / scale;
    int i = a;
    while (i < b && !dead) {
      uint32_t raw = l.attrs[i];
      bool selected = i >= sa && i < sb;
      int j = i + 1;
      while (j < b && l.attrs[j] == raw && (j >= sa && j < sb) == selected) ++j;
      uint32_t attr = ViewAttr(raw) | size_bits | (selected ? TERM_ATTR_SELECTED : 0);
      bool clearable = !(raw & (TERM_ATTR_UNDERLINE | TERM_ATTR_REVERSE));
      int text_end = j;
      if (clearable)
        while (text_end > i && IsBlankCell(l.chars[text_end - 1])) --text_end;
      if (text_end > i) {
        scratch.assign(reinterpret_cast<const char*>(l.chars + i), text_end - i);
        for (char& c : scratch)
          if (c == 0) c = ' ';
        DrawText(i * scale, vr, scratch.c_str(), text_end - i, attr);
      }
      if (text_end < j) {
        int from = text_end * scale;
        ClearArea(from, vr, std::min((j - text_end) * scale, cols() - from), height, attr);
      }
      i = j;
    }
    // A double-width line leaves an odd last column.
    if (scale == 2 && c1 > width * 2 && width * 2 < cols())
      ClearArea(width * 2, vr, cols() - width * 2, height, ViewAttr(0));
  }

  void FlushMove() {
    if (!move.active) return;
    move.active = false;
    int n = move.count, top = move.top, bottom = move.bottom;
    int h = bottom - top - std::abs(n);
    if (n == 0 || h <= 0) return;
    int src = n > 0 ? top + n : top, dst = n > 0 ? top : top - n;
    int moved = 0;
    if (!dead && cb_move) moved = cb_move(draw_ctx, 0, src, 0, dst, cols(), h, n, bottom - top, 0);
    if (!moved) MarkRowsDirty(dst, dst + h);
  }

  void ReportCursor() {
    int row = cur_row + buf.screen_top() - vis_top;
    int col = cur_col;
    if (cur_row >= 0 && cur_row < rows() && (*buf.Screen(cur_row).flags &
        (term::kLineDoubleWidth | term::kLineTopHalf | term::kLineBottomHalf)))
      col *= 2;
    bool visible = cur_visible && row >= 0 && row < rows();
    if (cursor_reported && cursor_shown == visible && col == shown_col && row == shown_row) return;
    if (cursor_shown && (col != shown_col || row != shown_row)) {
      BeginChange();
      DrawDirty();
    }
    shown_col = col;
    shown_row = row;
    cursor_shown = visible;
    cursor_reported = true;
    CursorCb(col, row, cur_visible ? 1 : 0, 0);
  }

  void DrawDirty() {
    if (!any_dirty && !all_dirty) return;
    int off = buf.screen_top() - vis_top;
    if (all_dirty) {
      ClearDirty();
      for (int vr = 0; vr < rows() && !dead; ++vr) DrawRow(vr, 0, cols());
      return;
    }
    std::vector<int> lo(dirty_lo), hi(dirty_hi);
    ClearDirty();
    for (int r = 0; r < rows() && !dead; ++r)
      if (lo[r] < hi[r] && r + off >= 0 && r + off < rows()) DrawRow(r + off, lo[r], hi[r]);
  }

  // The engine moves the visible region itself: the view learns it from
  // the next VisibleNotify and everything is drawn again.
  void SetTop(int top) {
    if (top == vis_top) return;
    BeginChange();
    vis_top = top;
    all_dirty = true;
    move.active = false;
  }

  // Brings the view up to date: region, moved pixels, changed cells,
  // cursor.
  void Flush() {
    if (dead || creating) return;
    int st = buf.screen_top();
    if (vis_top > st) SetTop(st);
    if (output_since_flush && Sw(term::kSetScrollOnScreenOutput) && vis_top != st) SetTop(st);
    output_since_flush = false;
    if (vis_top != notified_top || buf.in_use() != notified_in_use) {
      notified_top = vis_top;
      notified_in_use = buf.in_use();
      if (cb_visible)
        cb_visible(draw_ctx, 0, vis_top, cols(), vis_top + rows(), cols(), buf.in_use(), 0);
      if (dead) return;
    }
    FlushMove();
    DrawDirty();
    if (!dead) ReportCursor();
  }

  // ======================================================================
  // Size.

  void DoResize(int c, int r) {
    c = Clamp(c, 1, kMaxSize);
    r = Clamp(r, 1, kMaxSize);
    BeginChange();
    resize_delta = buf.Resize(r, c, cur_row);
    in_vterm = true;
    vterm_set_size(vt, r, c);
    in_vterm = false;
    resize_delta = 0;
    Parse("", 0);  // what came meanwhile
    // The margins go back to the whole screen, as with other terminals; the
    // parser would otherwise keep a top margin below the new last row and
    // scroll a region of negative height.
    std::string reset = "\x1b[r";
    if (lr_margins) reset += "\x1b[s";
    int row = cur_row, col = cur_col;
    reset += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
    Parse(reset.data(), reset.size());
    ResetDrawState();
    ClearSelection();
    wrap_row = -1;
    scroll_top = 0;
    scroll_bottom = -1;
    vis_top = buf.screen_top();
    notified_top = vis_top;
    notified_in_use = buf.in_use();
    cursor_reported = false;
    if (!dead && cb_visible)
      cb_visible(draw_ctx, 0, vis_top, c, vis_top + r, c, buf.in_use(), TERM_CB_FLAG_NOTHING);
    if (!dead && cb_resize) cb_resize(draw_ctx, c, r, 0);
    if (!dead && cb_proto_resize) cb_proto_resize(proto_ctx, c, r);
    Flush();
  }

  void DoSetTotal(int total) {
    total = Clamp(total, rows(), rows() + kMaxScrollback);
    if (total == buf.total()) return;
    BeginChange();
    int shift = total - buf.total();
    buf.SetTotal(total);
    if (sel) {
      sel_sl += shift;
      sel_el += shift;
      if (sel_sl < buf.first_used()) ClearSelection();
    }
    vis_top = buf.screen_top();
    ResetDrawState();
    Flush();
  }

  void DoClearScrollback() {
    BeginChange();
    buf.ClearScrollback();
    if (sel && sel_sl < buf.screen_top()) ClearSelection();
    if (vis_top < buf.screen_top()) all_dirty = true;
    SetTop(std::max(vis_top, buf.first_used()));
    Flush();
  }

  // ======================================================================
  // Selection.

  void ClearSelection() {
    if (!sel) return;
    MarkSelectionDirty();
    sel = false;
  }
  // Marks the selected lines that the view shows; lines of the scrollback
  // have no marks of their own, so they redraw everything.
  void MarkSelectionDirty() {
    if (!sel) return;
    int st = buf.screen_top();
    int from = std::max(sel_sl, vis_top), to = std::min(sel_el, vis_top + rows() - 1);
    for (int line = from; line <= to; ++line) {
      if (line < st) {
        all_dirty = true;
        return;
      }
      MarkRowsDirty(line - st, line - st + 1);
    }
  }

  // ======================================================================
  // Keys.

  const term::KeyEntry* FindEntry(const std::vector<term::KeyEntry>& entries, int vk,
                                  uint8_t mods, uint8_t mode) const {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      if (it->vk == vk && it->mods == mods && it->mode == mode) return &*it;
    return nullptr;
  }

  // The action of a key with the given modifiers, or nullptr when the key
  // is not mapped.  *tmp holds actions made up on the way.
  const Action* Lookup(int vk, uint8_t mods, Action* tmp) const {
    if (mods == TERM_MOD_SHIFT) {
      auto it = user_keys.find(vk);
      if (it != user_keys.end()) {
        tmp->kind = Action::kString;
        tmp->text = it->second;
        return tmp;
      }
    }
    if (const term::KeyEntry* b = FindEntry(bindings, vk, mods, term::kModeNormal))
      return b->action.kind == Action::kNone ? nullptr : &b->action;
    const std::vector<term::KeyEntry>& entries =
        have_keymap ? keymap.entries : DefaultKeymap().entries;
    auto find = [&](uint8_t m) -> const term::KeyEntry* {
      const term::KeyEntry* e = nullptr;
      if (Sw(term::kSetApplicationCursorKeys)) e = FindEntry(entries, vk, m, term::kModeAppCursor);
      if (!e && Sw(term::kSetApplicationKeypad)) e = FindEntry(entries, vk, m, term::kModeAppKeypad);
      if (!e) e = FindEntry(entries, vk, m, term::kModeNormal);
      return e;
    };
    const term::KeyEntry* e = find(mods);
    if (!e && mods) {
      const term::KeyEntry* base = find(0);
      if (base && base->action.kind == Action::kString &&
          strncasecmp(term_type.c_str(), "xterm", 5) == 0) {
        std::string seq = WithModifiers(base->action.text, mods);
        if (!seq.empty()) {
          tmp->kind = Action::kString;
          tmp->text = seq;
          return tmp;
        }
      }
      e = base;
    }
    if (!e || e->action.kind == Action::kNone) return nullptr;
    return &e->action;
  }

  uint8_t Mods() const { return mask & (TERM_MOD_SHIFT | TERM_MOD_ALT | TERM_MOD_CONTROL); }

  void ScrollToBottomOnKey() {
    if (Sw(term::kSetScrollOnKey)) SetTop(buf.screen_top());
  }

  void SendToHost(const std::string& bytes) {
    if (bytes.empty()) return;
    ScrollToBottomOnKey();
    if (Sw(term::kSetLocalEcho) || Sw(term::kSetLocalMode)) Queue(Op::kEcho, bytes);
    if (!Sw(term::kSetLocalMode)) ToHost(bytes.data(), bytes.size());
    Flush();
  }

  void SendTyped(int ch) {
    std::string bytes;
    if (ch == 0x08 && Sw(term::kSetBackspaceIsDelete)) {
      bytes = "\x7f";
    } else if (ch == '\r' && return_crlf) {
      bytes = "\r\n";
    } else if (ch >= 0 && ch < 0x80) {
      bytes = static_cast<char>(ch);
    } else if (page->utf8) {
      uint32_t cp = ch < 0x100 ? 0 : static_cast<uint32_t>(ch);
      if (ch < 0x100) {
        const term::CodePage* cp1252 = term::DefaultCodePage();
        bytes.assign(cp1252->dec[ch], cp1252->dec_len[ch]);
      } else if (cp < 0x800) {
        bytes += static_cast<char>(0xc0 | (cp >> 6));
        bytes += static_cast<char>(0x80 | (cp & 0x3f));
      } else if (cp < 0x10000) {
        bytes += static_cast<char>(0xe0 | (cp >> 12));
        bytes += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        bytes += static_cast<char>(0x80 | (cp & 0x3f));
      }
    } else if (ch < 0x100) {
      bytes = static_cast<char>(ch);
    } else {
      uint8_t b = cell_page->Encode(static_cast<uint32_t>(ch));
      if (b) bytes = static_cast<char>(b);
    }
    SendToHost(bytes);
  }

  void RunAction(const Action& a, int vk, const TermKeyMsg* msg, int depth_left = 2) {
    switch (a.kind) {
      case Action::kNone:
        break;
      case Action::kString:
        if (msg) KeyToChars(vk, TERM_MOD_FLUSH_DEAD, 0, msg);
        if (vk == kVkDelete && Sw(term::kSetDeleteIsBackspace)) SendToHost("\x08");
        else SendToHost(a.text);
        break;
      case Action::kSpecialKey: {
        term::SpecialKey k = term::SpecialKeyBehaviour(a.arg);
        if (k.ch >= 0) {
          SendTyped(k.ch);
        } else if (k.bytes) {
          SendToHost(k.bytes);
        } else if (k.vk >= 0 && depth_left > 0) {
          Action tmp;
          const Action* inner = Lookup(k.vk, 0, &tmp);
          if (inner) RunAction(*inner, k.vk, nullptr, depth_left - 1);
        }
        break;
      }
      case Action::kChars:
      case Action::kCharsMeta:
        KeyToChars(vk, mask, a.kind == Action::kCharsMeta, msg);
        break;
      case Action::kModifier:
        if (a.arg != TERM_MOD_CAPS) mask |= static_cast<unsigned>(a.arg);
        break;
      case Action::kSet:
        SetSwitch(static_cast<term::SetSwitch>(a.arg),
                  a.arg2 == term::kSetToggle ? !Sw(static_cast<term::SetSwitch>(a.arg))
                                             : a.arg2 == term::kSetOn,
                  a.arg2 == term::kSetToggle);
        break;
      case Action::kForeground:
        SetPenColour(true, a.arg);
        break;
      case Action::kBackground:
        SetPenColour(false, a.arg);
        break;
      case Action::kDefaultForeground:
        default_fg = a.arg;
        all_dirty = true;
        break;
      case Action::kDefaultBackground:
        default_bg = a.arg;
        all_dirty = true;
        break;
      case Action::kClearSavedLines:
        DoClearScrollback();
        break;
      case Action::kCopySelection:
        ActionCb(0);
        break;
      case Action::kPasteSelection:
        ActionCb(1);
        break;
      case Action::kPasteClipboard:
        ActionCb(2);
        break;
      case Action::kRedraw:
        BeginChange();
        all_dirty = true;
        break;
      case Action::kScrollBack:
      case Action::kScrollForward: {
        int unit = a.arg2 == term::kUnitPage ? rows()
                   : a.arg2 == term::kUnitHalfPage ? std::max(rows() / 2, 1) : 1;
        int delta = a.arg * unit * (a.kind == Action::kScrollBack ? -1 : 1);
        SetTop(Clamp(vis_top + delta, buf.first_used(), buf.screen_top()));
        break;
      }
    }
    Flush();
  }

  void SetSwitch(term::SetSwitch s, bool on, bool toggled) {
    bool was = Sw(s);
    Sw(s) = on;
    switch (s) {
      case term::kSetAutoPrintOnExitLine:
        Sw(s) = was;
        SetAutoPrint(on);
        break;
      case term::kSetAutolinefeed:
        newline_mode = on;
        Inject(on ? "\x1b[20h" : "\x1b[20l");
        break;
      case term::kSetAutowrap:
        Inject(on ? "\x1b[?7h" : "\x1b[?7l");
        break;
      case term::kSetInsertMode:
        insert_mode = on;
        Inject(on ? "\x1b[4h" : "\x1b[4l");
        break;
      case term::kSetReverseVideo:
        Sw(s) = was;  // libvterm reports the change
        Inject(on ? "\x1b[?5h" : "\x1b[?5l");
        break;
      case term::kSetShowCursor:
        Inject(on ? "\x1b[?25h" : "\x1b[?25l");
        break;
      case term::kSetCursorBlinks:
        Config("CursorBlinks", toggled ? "toggle" : on ? "true" : "false");
        break;
      case term::kSetDisableColors:
        Sw(term::kSetLinuxColorCompat) = !on;
        all_dirty = true;
        break;
      case term::kSetLinuxColorCompat:
        Sw(term::kSetDisableColors) = !on;
        all_dirty = true;
        break;
      case term::kSetEightBitControls:
        pre.SetEightBitControls(on);
        break;
      case term::kSetPrinterOn:
        Sw(s) = was;
        SetPrinterController(on);
        Sw(s) = pre.printer_controller();
        break;
      case term::kSetLockFunctionKeys:
        if (!on) user_keys_locked = false;
        break;
      default:
        break;
    }
  }

  // ======================================================================
  // Settings by name.

  int ConfigChange(const char* name, const char* value) {
    if (!name) return 0;
    if (!value) value = "";
    bool b = false;
    bool is_bool = ParseBool(value, &b);
    static const struct {
      const char* name;
      term::SetSwitch sw;
    } kSwitches[] = {
        {"BSIsDel", term::kSetBackspaceIsDelete},
        {"DelIsBS", term::kSetDeleteIsBackspace},
        {"AutoWrap", term::kSetAutowrap},
        {"LockFunctionKeys", term::kSetLockFunctionKeys},
        {"ApplicationKeypad", term::kSetApplicationKeypad},
        {"ApplicationCursorKeys", term::kSetApplicationCursorKeys},
        {"EightBitControls", term::kSetEightBitControls},
        {"DisableColors", term::kSetDisableColors},
        {"FastScroll", term::kSetFastScroll},
        {"ScrollToEndOnOutput", term::kSetScrollOnScreenOutput},
        {"ScrollOnKey", term::kSetScrollOnKey},
        {"LocalEcho", term::kSetLocalEcho},
    };
    for (const auto& s : kSwitches) {
      if (strcmp(name, s.name) == 0) {
        if (!is_bool) return 0;
        SetSwitch(s.sw, b, false);
        Flush();
        return 1;
      }
    }
    if (!strcmp(name, "ReverseVideo")) {
      if (!is_bool) return 0;
      // The caller's own setting: kept in the flags, not reported back.
      flags.reverse_video = b;
      Sw(term::kSetReverseVideo) = b;
      return 1;
    }
    if (!strcmp(name, "ReturnIsCRLF")) {
      if (!is_bool) return 0;
      return_crlf = b;
      return 1;
    }
    if (!strcmp(name, "TerminalFixedSize")) {
      if (!is_bool) return 0;
      fixed_size = b;
      return 1;
    }
    if (!strcmp(name, "TerminalType")) {
      term_type = value;
      return 1;
    }
    if (!strcmp(name, "ForegroundColor") || !strcmp(name, "BackgroundColor") ||
        !strcmp(name, "DefaultForegroundColor") || !strcmp(name, "DefaultBackgroundColor")) {
      char* end;
      long v = strtol(value, &end, 10);
      if (*value == 0 || *end != 0 || v < 0 || v > 8) return 0;
      if (!strcmp(name, "ForegroundColor")) SetPenColour(true, static_cast<int>(v));
      else if (!strcmp(name, "BackgroundColor")) SetPenColour(false, static_cast<int>(v));
      else {
        (!strcmp(name, "DefaultForegroundColor") ? default_fg : default_bg) = static_cast<int>(v);
        BeginChange();
        all_dirty = true;
        Flush();
      }
      return 1;
    }
    if (!strcmp(name, "CharSet")) {
      char* end;
      long v = strtol(value, &end, 10);
      if (*value == 0 || *end != 0) return 0;
      charset_setting = static_cast<int>(v);
      ChooseCodePage();
      return 1;
    }
    return 0;
  }

  void ChooseCodePage() {
    page = map_charset.empty() ? term::CodePageForCharset(charset_setting)
                               : term::CodePageByName(map_charset);
    if (!page) page = term::DefaultCodePage();
    cell_page = page->utf8 ? term::DefaultCodePage() : page;
    pre.SetCodePage(page);
  }

  void ApplyOutMap(const SshTermOutMapRec* om, const SshTermOutMapExtraRec* extra) {
    map_charset = om ? om->charset : std::string();
    pre.SetMap(om ? om->map : nullptr);
    for (int i = 0; i < 256; ++i) line_table[i] = static_cast<uint8_t>(i);
    if (om) memcpy(line_table, om->line, sizeof line_table);
    if (extra) memcpy(line_table, extra->line, sizeof line_table);
    ChooseCodePage();
  }

  // ======================================================================
  // Logs.

  void CloseLogs() {
    if (log_fd >= 0) close(log_fd);
    if (raw_fd >= 0) close(raw_fd);
    log_fd = raw_fd = -1;
    pre.SetLogging(false);
  }

  // ======================================================================
  // Text.

  // The cells of a line as text: blanks as spaces, trailing blanks cut when
  // the range reaches the line's end.
  std::string LineText(int line, int from, int to) {
    term::LineRef l = buf.Line(line);
    int scale = (*l.flags & (term::kLineDoubleWidth | term::kLineTopHalf |
                             term::kLineBottomHalf)) ? 2 : 1;
    int width = buf.LineWidth(l);
    int a = Clamp(from / scale, 0, width);
    int b = Clamp((to + scale - 1) / scale, a, width);
    if (b == width && !(*l.flags & term::kLineWrapped))
      while (b > a && IsBlankCell(l.chars[b - 1])) --b;
    std::string s(reinterpret_cast<const char*>(l.chars + a), b - a);
    for (char& c : s)
      if (c == 0) c = ' ';
    return s;
  }

  int CellClass(int line, int col, int mode) {
    term::LineRef l = buf.Line(line);
    uint8_t c = col < buf.LineWidth(l) ? l.chars[col] : 0;
    if (IsBlankCell(c)) return 0;
    bool word = isalnum(c) || c == '_' || c >= 0x80;
    if (mode == TERM_SELECT_URL) {
      return word || strchr("-._~:/?#[]@!$&'()*+,;=%", c) ? 1 : 0;
    }
    return word ? 1 : 0x100 + c;
  }

  void FindRegion(int col, int line, int mode, int dir, int* out_col, int* out_line) {
    int first = buf.first_used(), last = buf.total() - 1;
    line = Clamp(line, first, last);
    col = Clamp(col, 0, cols());
    auto scale_of = [&](int ln) {
      return (*buf.Line(ln).flags & (term::kLineDoubleWidth | term::kLineTopHalf |
                                     term::kLineBottomHalf)) ? 2 : 1;
    };
    auto wrapped = [&](int ln) { return ln >= 0 && (*buf.Line(ln).flags & term::kLineWrapped); };
    switch (mode) {
      case TERM_SELECT_LINE:
        *out_line = line;
        *out_col = dir ? 0 : cols();
        return;
      case TERM_SELECT_WRAPPED_LINE:
        if (dir) {
          while (line > first && wrapped(line - 1)) --line;
          *out_col = 0;
        } else {
          while (line < last && wrapped(line)) ++line;
          *out_col = cols();
        }
        *out_line = line;
        return;
      case TERM_SELECT_WORD:
      case TERM_SELECT_URL: {
        int scale = scale_of(line);
        int c = std::min(col / scale, buf.LineWidth(buf.Line(line)) - 1);
        int cls = CellClass(line, c, mode);
        if (cls == 0 && mode == TERM_SELECT_URL) {
          *out_col = col;
          *out_line = line;
          return;
        }
        if (dir) {
          for (;;) {
            if (c > 0 && CellClass(line, c - 1, mode) == cls) {
              --c;
            } else if (c == 0 && cls != 0 && line > first && wrapped(line - 1) &&
                       CellClass(line - 1, buf.LineWidth(buf.Line(line - 1)) - 1, mode) == cls) {
              --line;
              c = buf.LineWidth(buf.Line(line)) - 1;
            } else {
              break;
            }
          }
          *out_col = c * scale_of(line);
        } else {
          for (;;) {
            int width = buf.LineWidth(buf.Line(line));
            if (c + 1 < width && CellClass(line, c + 1, mode) == cls) {
              ++c;
            } else if (c + 1 == width && cls != 0 && line < last && wrapped(line) &&
                       CellClass(line + 1, 0, mode) == cls) {
              ++line;
              c = 0;
            } else {
              break;
            }
          }
          *out_col = (c + 1) * scale_of(line);
        }
        *out_line = line;
        return;
      }
      default:
        *out_line = line;
        *out_col = dir ? col : std::min(col + 1, cols());
        return;
    }
  }
};

// One entry point of the engine: depth counting and what follows when the
// outermost call ends.
namespace {
void LastOut(SshTerm e) { e->Leave(); }
using Entry = SshReentry<SshTermRec, LastOut>;

bool Usable(SshTerm e) { return e && !e->dead; }
}  // namespace

extern "C" {

SshTerm term_create(int cols, int rows, SshTermKeymap km, SshTermKeymapExtra,
                    SshTermOutMap om, SshTermDrawTextCB draw_text,
                    SshTermClearAreaCB clear_area, SshTermCursorCB cursor,
                    SshTermMoveCB move, SshTermResizeCB resize, SshTermBellCB bell,
                    SshTermVisibleNotifyCB visible_notify, SshTermConfigChangeCB config_change,
                    SshTermKeyToCharsCB key_to_chars, SshTermActionCB action,
                    SshTermPrinterCharCB printer_char, void* draw_ctx,
                    SshTermProtocolInputCB protocol_input,
                    SshTermProtocolResizeCB protocol_resize, void* proto_ctx) {
  auto* e = new SshTermRec;
  e->cb_draw_text = draw_text;
  e->cb_clear_area = clear_area;
  e->cb_cursor = cursor;
  e->cb_move = move;
  e->cb_resize = resize;
  e->cb_bell = bell;
  e->cb_visible = visible_notify;
  e->cb_config = config_change;
  e->cb_key_to_chars = key_to_chars;
  e->cb_action = action;
  e->cb_printer_char = printer_char;
  e->draw_ctx = draw_ctx;
  e->cb_input = protocol_input;
  e->cb_proto_resize = protocol_resize;
  e->proto_ctx = proto_ctx;

  cols = Clamp(cols, 1, kMaxSize);
  rows = Clamp(rows, 1, kMaxSize);
  e->buf.Init(rows + kDefaultScrollback, rows, cols);
  e->vis_top = e->buf.screen_top();
  e->ResetDrawState();
  e->Sw(term::kSetAutowrap) = true;
  e->Sw(term::kSetShowCursor) = true;
  e->Sw(term::kSetCursorBlinks) = true;
  e->Sw(term::kSetLinuxColorCompat) = true;
  e->Sw(term::kSetInterpretControls) = true;
  e->Sw(term::kSetScrollbar) = true;
  if (km) {
    e->have_keymap = true;
    e->keymap = *km;
  }
  e->ApplyOutMap(om, nullptr);

  e->creating = true;
  e->vt = vterm_new(rows, cols);
  vterm_set_utf8(e->vt, 1);
  e->state = vterm_obtain_state(e->vt);
  static const VTermStateCallbacks kState = {
      SshTermRec::OnPutGlyph, SshTermRec::OnMoveCursor, SshTermRec::OnScrollRect,
      SshTermRec::OnMoveRect, SshTermRec::OnErase,      nullptr,
      SshTermRec::OnSetPenAttr, SshTermRec::OnSetTermProp, SshTermRec::OnBell,
      SshTermRec::OnResize,   SshTermRec::OnSetLineInfo,
  };
  vterm_state_set_callbacks(e->state, &kState, e);
  static const VTermParserCallbacks kFallbacks = {
      nullptr, nullptr, nullptr, SshTermRec::OnUnknownCsi, SshTermRec::OnUnknownString,
      SshTermRec::OnUnknownString, nullptr,
  };
  vterm_state_set_unrecognised_fallbacks(e->state, &kFallbacks, e);
  vterm_output_set_callback(e->vt, SshTermRec::OnOutput, e);
  vterm_state_reset(e->state, 1);
  e->creating = false;
  return e;
}

void term_set_printer_output_cb(SshTerm e, SshTermPrintBlockCB print_block, void* ctx) {
  if (!e) return;
  e->cb_print_block = print_block;
  e->print_ctx = ctx;
}

void term_destroy(SshTerm e) {
  if (!e || e->dead) return;
  e->CloseLogs();
  e->dead = true;
  if (Entry::Idle(e)) delete e;
}

SshTermFlags* term_get_flags(SshTerm e) { return e ? &e->flags : nullptr; }

int term_get_scrollback_lines(SshTerm e) { return e ? e->buf.total() : 0; }

void term_resize_scrollback_buffer(SshTerm e, int total_lines) {
  if (!Usable(e)) return;
  if (!Entry::Idle(e)) {
    e->Queue(SshTermRec::Op::kScrollback, std::string(), total_lines);
    return;
  }
  Entry entry(e);
  e->DoSetTotal(total_lines);
}

int term_clear_scrollback_buffer(SshTerm e) {
  if (!Usable(e)) return 0;
  if (!Entry::Idle(e)) {
    e->Queue(SshTermRec::Op::kClearScrollback, std::string());
    return 0;
  }
  Entry entry(e);
  e->DoClearScrollback();
  return 0;
}

void term_receive_resize(SshTerm e, int cols, int rows) {
  if (!Usable(e)) return;
  if (!Entry::Idle(e)) {
    e->Queue(SshTermRec::Op::kResize, std::string(), cols, rows);
    return;
  }
  Entry entry(e);
  e->DoResize(cols, rows);
}

void term_receive_redraw_region(SshTerm e, int left, int top, int right, int bottom) {
  if (!Usable(e)) return;
  Entry entry(e);
  left = Clamp(left, 0, e->cols());
  right = Clamp(right, left, e->cols());
  top = Clamp(top, 0, e->rows());
  bottom = Clamp(bottom, top, e->rows());
  if (left >= right || top >= bottom) return;
  e->FlushMove();
  if (e->cursor_shown && e->shown_row >= top && e->shown_row < bottom &&
      e->shown_col >= left && e->shown_col < right)
    e->BeginChange();
  for (int vr = top; vr < bottom && !e->dead; ++vr) e->DrawRow(vr, left, right);
  if (!e->dead) e->ReportCursor();
}

void term_receive_visible_region(SshTerm e, int, int top_line, int, int) {
  if (!Usable(e)) return;
  Entry entry(e);
  int top = Clamp(top_line, 0, e->buf.screen_top());
  if (top == e->vis_top) {
    e->notified_top = top;
    return;
  }
  if (e->cursor_shown) {
    // The view is about to move its pixels: take the cursor away first.
    e->cursor_shown = false;
    e->CursorCb(e->shown_col, e->shown_row, 0, 0);
  }
  if (e->any_dirty || e->move.active) e->all_dirty = true;
  e->move.active = false;
  e->vis_top = top;
  e->notified_top = top;
  e->cursor_reported = false;
}

void term_emulate_output(SshTerm e, const unsigned char* bytes, size_t len) {
  if (!Usable(e) || (!bytes && len)) return;
  if (!Entry::Idle(e)) {
    e->Queue(SshTermRec::Op::kOutput, std::string(reinterpret_cast<const char*>(bytes), len));
    return;
  }
  Entry entry(e);
  e->ProcessOutput(bytes, len, true);
}

void term_receive_keypress(SshTerm e, int ch) {
  if (!Usable(e)) return;
  Entry entry(e);
  e->SendTyped(ch);
}

void term_receive_raw_keypress(SshTerm e, int vk, int up, const TermKeyMsg* msg) {
  if (!Usable(e)) return;
  Entry entry(e);
  Action tmp;
  if (up) {
    const Action* a = e->Lookup(vk, e->Mods(), &tmp);
    if (!a) a = e->Lookup(vk, 0, &tmp);
    if (a && a->kind == Action::kModifier && a->arg != TERM_MOD_CAPS)
      e->mask &= ~static_cast<unsigned>(a->arg);
    return;
  }
  const Action* a = e->Lookup(vk, e->Mods(), &tmp);
  if (!a) {
    e->KeyToChars(vk, e->mask, 0, msg);
    return;
  }
  Action copy = *a;
  e->RunAction(copy, vk, msg);
}

int term_is_keypress_mapped(SshTerm e, int vk, int, const TermKeyMsg*) {
  if (!Usable(e)) return 0;
  Action tmp;
  return e->Lookup(vk, e->Mods(), &tmp) ? 1 : 0;
}

unsigned int term_get_set_modifier_mask(SshTerm e, unsigned int mask) {
  if (!e) return 0;
  unsigned int old = e->mask;
  e->mask = mask;
  return old;
}

int term_add_mapping(SshTerm e, int vk, const char* mods, const char* action) {
  if (!e || !mods || !action) return -1;
  term::KeyEntry entry;
  entry.vk = vk;
  entry.mode = term::kModeNormal;
  if (!term::ParseModifierText(mods, &entry.mods) || !term::ParseAction(action, &entry.action))
    return -1;
  e->bindings.push_back(entry);
  return 0;
}

void term_protocol_input(const unsigned char* bytes, size_t len, SshTerm e) {
  if (!Usable(e) || !bytes) return;
  Entry entry(e);
  e->SendToHost(std::string(reinterpret_cast<const char*>(bytes), len));
}

void term_receive_mouse_click(SshTerm e, int col, int row, int button, int release) {
  if (!Usable(e) || !(e->flags.mouse_reporting & 1) || e->in_vterm) return;
  Entry entry(e);
  int b = button == 0x2 ? 3 : 1;
  VTermModifier mod = static_cast<VTermModifier>(e->Mods());
  vterm_mouse_move(e->vt, Clamp(row, 0, e->rows() - 1), Clamp(col, 0, e->cols() - 1), mod);
  vterm_mouse_button(e->vt, b, release == 0, mod);
}

int term_query_selection(SshTerm e) {
  return e && e->sel && (e->sel_sl < e->sel_el || e->sel_sc < e->sel_ec) ? 1 : 0;
}

int term_read_selection(SshTerm e, char** text, size_t* len, const char* sep) {
  if (text) *text = nullptr;
  if (len) *len = 0;
  if (!term_query_selection(e) || !text) return 0;
  if (!sep) sep = "";
  std::string out;
  for (int line = e->sel_sl; line <= e->sel_el; ++line) {
    int from, to;
    e->SelectedRange(line, &from, &to);
    out += e->LineText(line, from, to);
    if (line < e->sel_el && !(*e->buf.Line(line).flags & term::kLineWrapped && to >= e->cols()))
      out += sep;
  }
  *text = static_cast<char*>(ssh_xmemdup(out.data(), out.size()));
  if (len) *len = out.size();
  return 1;
}

int term_read_selection_coordinates(SshTerm e, int* start_col, int* start_line, int* end_col,
                                    int* end_line) {
  if (!term_query_selection(e)) return 0;
  if (start_col) *start_col = e->sel_sc;
  if (start_line) *start_line = e->sel_sl;
  if (end_col) *end_col = e->sel_ec;
  if (end_line) *end_line = e->sel_el;
  return 1;
}

void term_receive_selection_region(SshTerm e, int start_col, int start_line, int end_col,
                                   int end_line) {
  if (!Usable(e)) return;
  Entry entry(e);
  e->BeginChange();
  e->ClearSelection();
  if (start_col || start_line || end_col || end_line) {
    if (end_line < start_line || (end_line == start_line && end_col < start_col)) {
      std::swap(start_col, end_col);
      std::swap(start_line, end_line);
    }
    int first = e->buf.first_used(), last = e->buf.total() - 1;
    if (end_line >= first && start_line <= last) {
      if (start_line < first) start_line = first, start_col = 0;
      if (end_line > last) end_line = last, end_col = e->cols();
      e->sel = true;
      e->sel_sc = Clamp(start_col, 0, e->cols());
      e->sel_sl = start_line;
      e->sel_ec = Clamp(end_col, 0, e->cols());
      e->sel_el = end_line;
      e->MarkSelectionDirty();
    }
  }
  e->Flush();
}

void term_find_select_region(SshTerm e, int col, int line, int mode, int dir, int* out_col,
                             int* out_line) {
  if (!e) return;
  int c = col, l = line;
  e->FindRegion(col, line, mode, dir, &c, &l);
  if (out_col) *out_col = c;
  if (out_line) *out_line = l;
}

int term_read_character(SshTerm e, int col, int line, int* ch, unsigned int* attr) {
  if (ch) *ch = 0;
  if (attr) *attr = 0;
  if (!e || line < 0 || line >= e->buf.total() || col < 0 || col >= e->cols()) return 0;
  term::LineRef l = e->buf.Line(line);
  uint32_t size_bits;
  int height;
  int scale = SshTermRec::RowSize(*l.flags, &size_bits, &height);
  int c = col / scale;
  int from, to;
  e->SelectedRange(line, &from, &to);
  bool selected = col >= from && col < to;
  uint32_t raw = c < e->buf.LineWidth(l) ? l.attrs[c] : 0;
  if (ch) *ch = c < e->buf.LineWidth(l) ? l.chars[c] : 0;
  if (attr) *attr = e->ViewAttr(raw) | size_bits | (selected ? TERM_ATTR_SELECTED : 0);
  return 1;
}

int term_read_scrollback_buffer(SshTerm e, char** text, size_t* len, const char* sep, int flag) {
  if (text) *text = nullptr;
  if (len) *len = 0;
  if (!e || !text) return 0;
  if (!sep) sep = "";
  std::vector<std::string> lines;
  for (int line = e->buf.first_used(); line < e->buf.total(); ++line)
    lines.push_back(e->LineText(line, 0, e->cols()));
  if (flag == 0)
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += sep;
    out += lines[i];
  }
  *text = static_cast<char*>(ssh_xmemdup(out.data(), out.size()));
  if (len) *len = out.size();
  return 1;
}

void term_update_keymap(SshTerm e, SshTermKeymap map, SshTermKeymapExtra) {
  if (!e) return;
  e->have_keymap = map != nullptr;
  e->keymap = map ? *map : SshTermKeymapRec();
}

void term_update_outputmap(SshTerm e, SshTermOutMap map, SshTermOutMapExtra extra) {
  if (!e) return;
  e->ApplyOutMap(map, extra);
}

void term_start_raw_logging(SshTerm e, int fd) {
  if (!e) {
    if (fd >= 0) close(fd);
    return;
  }
  if (e->raw_fd >= 0 && e->raw_fd != fd) close(e->raw_fd);
  e->raw_fd = fd;
}

void term_stop_raw_logging(SshTerm e) {
  if (!e || e->raw_fd < 0) return;
  close(e->raw_fd);
  e->raw_fd = -1;
}

void term_start_logging(SshTerm e, int fd) {
  if (!e) {
    if (fd >= 0) close(fd);
    return;
  }
  if (e->log_fd >= 0 && e->log_fd != fd) close(e->log_fd);
  e->log_fd = fd;
  e->pre.SetLogging(fd >= 0);
}

void term_stop_logging(SshTerm e, const char* footer, size_t len) {
  if (!e || e->log_fd < 0) return;
  e->pre.Flush();
  if (footer && len) platform::WriteAll(e->log_fd, footer, len);
  close(e->log_fd);
  e->log_fd = -1;
  e->pre.SetLogging(false);
}

int term_receive_config_change(SshTerm e, const char* name, const char* value) {
  if (!Usable(e)) return 0;
  Entry entry(e);
  return e->ConfigChange(name, value);
}

}  // extern "C"
