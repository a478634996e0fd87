// The terminal engine's record, shared by the files of the engine only:
// termengine.cc (entry points, re-entrancy, drawing, size, selection,
// settings, logs, text), termengine_sink.cc (the pre-filter's sink),
// termengine_vterm.cc (libvterm's input and callbacks) and
// termengine_keys.cc (key lookup and actions).  Nothing outside
// qsh32/term includes it; callers use term.h.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <vterm.h>

#include <array>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "qsh32/term/term.h"
#include "qsh32/term/termbuffer.h"
#include "qsh32/term/termcodepage.h"
#include "qsh32/term/termkeys.h"
#include "qsh32/term/termprefilter.h"

namespace term {

const int kMaxSize = 500;
// Internal attribute words keep the colour fields XOR 8, so that a zeroed
// cell has the default colours.
const uint32_t kColourFlip = 0x8800;
const uint32_t kBgMask = 0xf000;

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
inline bool IsBlankCell(uint32_t c) { return c == 0 || c == ' '; }

}  // namespace term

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
  const term::CodePage* page = nullptr;  // the host's code set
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
  ~SshTermRec() override;

  int rows() const { return buf.rows(); }
  int cols() const { return buf.cols(); }
  bool& Sw(term::SetSwitch s) { return sw[s]; }
  bool Sw(term::SetSwitch s) const { return sw[s]; }

  // ======================================================================
  // Callbacks to the caller; none runs once the engine is being destroyed.

  void DrawText(int col, int row, const std::string& text, int cells, unsigned attr) {
    if (!dead && cb_draw_text)
      cb_draw_text(draw_ctx, col, row, text.c_str(), static_cast<int>(text.size()), attr, cells,
                   0, 0);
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

  void Leave();
  void RunOp(const Op& op);
  void Queue(Op::Kind kind, std::string bytes, int a = 0, int b = 0);
  void Inject(const char* bytes);
  void TryInject();

  // ======================================================================
  // Host output.

  void ProcessOutput(const uint8_t* bytes, size_t len, bool from_host);

  // ======================================================================
  // The pre-filter's sink (termengine_sink.cc): printer, modes, device
  // attributes, user-defined keys, the session log.

  void PrinterStart() override;
  void PrinterByte(uint8_t b) override;
  void PrinterEnd() override;
  void AutoPrint(bool on) override;
  void SetAutoPrint(bool on);
  void SetPrinterController(bool on);
  std::string ScreenLineText(int row);
  void PrintBlock(const std::string& text);
  void PrintScreen() override;
  void PrintLine() override;
  void AutoPrintLineEnd(uint8_t control) override;
  void DeviceAttributes(bool secondary) override;
  void DecMode(int mode, bool set) override;
  void AnsiMode(int mode, bool set) override;
  void Keypad(bool application) override;
  void Reset(bool hard) override;
  void ScrollRegion(int top, int bottom) override;
  void UserKeys(const std::string& body) override;
  void LogText(const char* bytes, size_t len) override;

  // ======================================================================
  // libvterm (termengine_vterm.cc): the parser's input and its state
  // callbacks, which write the cell buffer and mark what changed.

  void Parse(const char* bytes, size_t len) override;
  uint32_t CellWord(const VTermGlyphInfo* info, uint32_t* attr);
  int PutWideOrMarked(const VTermGlyphInfo* info, int row, int col, int width);
  static int OnPutGlyph(VTermGlyphInfo* info, VTermPos pos, void* user);
  static int OnMoveCursor(VTermPos pos, VTermPos, int visible, void* user);
  void ShiftCells(VTermRect r, int down, int right);
  static int OnScrollRect(VTermRect rect, int downward, int rightward, void* user);
  void AfterScroll(int top, int bottom, int n, int pushed);
  static int OnMoveRect(VTermRect dest, VTermRect src, void* user);
  static int OnErase(VTermRect rect, int, void* user);
  static int OnSetPenAttr(VTermAttr attr, VTermValue* val, void* user);
  void SetPenColour(bool foreground, int index);
  static std::string TitleText(const char* utf8);
  static int OnSetTermProp(VTermProp prop, VTermValue* val, void* user);
  static int OnBell(void* user);
  static int OnResize(int, int, VTermPos* delta, void* user);
  static int OnSetLineInfo(int row, const VTermLineInfo* info, const VTermLineInfo*, void* user);
  static void OnOutput(const char* s, size_t len, void* user);
  static int OnUnknownCsi(const char*, const long[], int, const char*, char, void*);
  static int OnUnknownString(const char*, size_t, void*);

  // ======================================================================
  // Drawing.

  // The cursor is about to be drawn over: the view forgets it and we redraw
  // its cell.
  void BeginChange();
  void MarkDirty(int row, int from, int to);
  // The same for a screen row in range whose line flags the caller has.
  void MarkDirtyOn(int row, uint8_t line_flags, int from, int to) {
    if (line_flags & (term::kLineDoubleWidth | term::kLineTopHalf | term::kLineBottomHalf)) {
      from = 0;
      to = cols();
    }
    if (from < dirty_lo[row]) dirty_lo[row] = from;
    if (to > dirty_hi[row]) dirty_hi[row] = to;
    any_dirty = true;
  }
  void MarkRowsDirty(int top, int bottom);
  void ClearDirty();
  void ResetDrawState();
  uint32_t ViewAttr(uint32_t a) const;
  void SelectedRange(int line, int* from, int* to) const;
  static uint8_t RowSize(uint8_t fl, uint32_t* size_bits, int* height);
  void DrawRow(int vr, int c0, int c1);
  void DrawCells(int vr, const term::LineRef& l, int from, int to, int scale, uint32_t attr);
  void FlushMove();
  void ReportCursor();
  void DrawDirty();
  void SetTop(int top);
  void Flush();

  // ======================================================================
  // Size.

  void DoResize(int c, int r);
  void DoSetTotal(int total);
  void DoClearScrollback();

  // ======================================================================
  // Selection.

  void ClearSelection();
  void MarkSelectionDirty();

  // ======================================================================
  // Keys (termengine_keys.cc): the bindings, the key maps and what an
  // action sends.

  const term::KeyEntry* FindEntry(const std::vector<term::KeyEntry>& entries, int vk,
                                  uint8_t mods, uint8_t mode) const;
  // The action of a key with the given modifiers, or nullptr when the key
  // is not mapped.  *tmp holds actions made up on the way.
  const term::Action* Lookup(int vk, uint8_t mods, term::Action* tmp) const;
  uint8_t Mods() const { return mask & (TERM_MOD_SHIFT | TERM_MOD_ALT | TERM_MOD_CONTROL); }
  void ScrollToBottomOnKey();
  void SendToHost(const std::string& bytes);
  void SendTyped(int ch);
  // A character in the host's code set; false when the set has none.
  bool EncodeForHost(uint32_t cp, std::string* out) const;
  void RunAction(const term::Action& a, int vk, const TermKeyMsg* msg, int depth_left = 2);

  // ======================================================================
  // Settings.

  void SetSwitch(term::SetSwitch s, bool on, bool toggled);
  int ConfigChange(const char* name, const char* value);
  void ChooseCodePage();
  void ApplyOutMap(const SshTermOutMapRec* om, const SshTermOutMapExtraRec* extra);

  // ======================================================================
  // Logs.

  void CloseLogs();

  // ======================================================================
  // Text.

  std::string LineText(int line, int from, int to);
  // Whether cell c of a line holds a double-width character (its right
  // half follows).
  bool IsWideHead(const term::LineRef& l, int c) const {
    return c + 1 < buf.LineWidth(l) && l.chars[c + 1] == term::kCellWideTail;
  }
  // Appends the UTF-8 text of cell c: nothing for the right half of a
  // double-width character, a blank for an empty cell.
  void AppendCellText(const term::LineRef& l, int c, std::string* out) const;
  int CellClass(int line, int col, int mode);
  void FindRegion(int col, int line, int mode, int dir, int* out_col, int* out_line);
};
