// The terminal engine: interprets host output into a cell buffer with
// scrollback, draws it through the caller's callbacks, and turns keys,
// mouse clicks and key bindings into bytes for the host.
//
// Character model: a cell holds one Unicode character (with the combining
// marks that join it); a double-width character takes two cells, the
// character in the left one.  Every text that crosses this interface is
// UTF-8 (printer-controller data excepted: it passes the host's bytes
// untouched), and typed characters are Unicode code points.  Host bytes
// are read in the host's code set: the output map's "charset" line, else
// the "CharSet" setting (0: the code set of the user's locale, UTF-8 for a
// UTF-8 or plain ASCII locale), else Windows-1252; typed and pasted text
// goes out in the same code set.  An invalid UTF-8 sequence shows as
// U+FFFD and the text after it is read normally.  Cells that hold a DEC
// line-drawing character (from the DEC set, or the same character sent by
// the host) carry character set 1 in their attribute word and the
// character's DEC byte (0x60-0x7e) as their character; texts read from the
// buffer give such cells as the Unicode character of that byte.
//
// Coordinates: the buffer has term_get_scrollback_lines() lines, numbered
// from 0; the screen is the last `rows` of them.  The first line that holds
// data is total - lines_in_use.  Draw callbacks get screen rows of the
// visible region (row = line - top line of the region) and columns counted
// in cells (a double-width character covers two).
//
// Every engine call runs callbacks synchronously on the caller's thread.  A
// callback may call back into the engine: term_emulate_output, resizes and
// scrollback changes made while an engine call is running are queued and
// run, in order, when the outermost call returns; term_destroy inside a
// callback takes effect when the outermost call returns (no callback runs
// after it).
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SshTermRec* SshTerm;
typedef struct SshTermKeymapRec* SshTermKeymap;
typedef struct SshTermKeymapExtraRec* SshTermKeymapExtra;  // always NULL today
typedef struct SshTermOutMapRec* SshTermOutMap;
typedef struct SshTermOutMapExtraRec* SshTermOutMapExtra;  // the line-drawing table

// Kept current by the engine for its whole life.  The caller may clear bit
// 0 of mouse_reporting; clicks are then not reported until the host
// switches reporting on again.
typedef struct {
  int reverse_video;    // nonzero while the screen is in reverse video
  int mouse_reporting;  // bit 0: the host has mouse reporting on
} SshTermFlags;

// A key event as the window system gave it.  The engine only hands it back
// to the KeyToChars callback.
typedef struct {
  int vk;              // Windows virtual-key code
  int scan;            // hardware scan code
  unsigned int mods;   // TERM_MOD_* of the event
  int extended;        // the extended-key bit
  int repeat;          // nonzero for an auto-repeat
  int sys;             // a system key (Alt held, or F10)
  int keyup;           // nonzero for a release
  unsigned int hw_keycode;
  unsigned int gdk_state;
} TermKeyMsg;

// Modifier mask bits (term_get_set_modifier_mask, KeyToChars).
#define TERM_MOD_SHIFT 0x1
#define TERM_MOD_ALT 0x2
#define TERM_MOD_CONTROL 0x4
#define TERM_MOD_CAPS 0x10
#define TERM_MOD_CAPS_ALT 0x20       // also Caps Lock, for KeyToChars
#define TERM_MOD_FLUSH_DEAD 0x8000   // KeyToChars: emit a pending dead key

// Attribute word of a run of cells.
#define TERM_ATTR_BOLD 0x1
#define TERM_ATTR_UNDERLINE 0x2
#define TERM_ATTR_BLINK 0x4
#define TERM_ATTR_REVERSE 0x8
#define TERM_ATTR_DOUBLE_WIDTH 0x10
#define TERM_ATTR_DOUBLE_HEIGHT 0x20
#define TERM_ATTR_DRAWN_WIDTH_HALF 0x40
#define TERM_ATTR_DRAWN_HEIGHT_HALF 0x80
#define TERM_ATTR_SIZE_MASK 0xf0  // the four size bits above
#define TERM_ATTR_FG(a) (((a) >> 8) & 0xf)   // 0-7 palette, 8 default
#define TERM_ATTR_BG(a) (((a) >> 12) & 0xf)
#define TERM_ATTR_SELECTED 0x10000
#define TERM_ATTR_CHARSET(a) (((a) >> 20) & 0xf)
#define TERM_CHARSET_LINE_DRAWING 1  // TERM_ATTR_CHARSET of DEC line drawing

// Callback flags: bit 0 means "do nothing".  Cursor flags 2: the cell under
// the cursor is about to be redrawn; hide the cursor without drawing.
// Resize flags 0xF00 are reserved for the caller.  VisibleNotify bit 0:
// store the top line, do not draw.
#define TERM_CB_FLAG_NOTHING 0x1
#define TERM_CURSOR_FLAG_CELL_CHANGES 0x2

// DrawText: `text` is len bytes of UTF-8 (NUL-terminated) covering w1 cells
// from col.  When w1 is the number of characters, each character takes one
// cell; otherwise the run is one cell's character with its combining marks,
// or a double-width character (w1 2).  w2 is 0.
typedef void (*SshTermDrawTextCB)(void* ctx, int col, int row, const char* text, int len,
                                  unsigned int attr, int w1, int w2, int flags);
typedef void (*SshTermClearAreaCB)(void* ctx, int col, int row, int width, int height,
                                   unsigned int attr);
typedef void (*SshTermCursorCB)(void* ctx, int col, int row, int visible, int flags);
// Returns 1 when the pixels were moved, 0 when the engine must redraw the
// destination.  yoff and yhei only describe the scroll for diagnostics.
typedef int (*SshTermMoveCB)(void* ctx, int scol, int srow, int dcol, int drow, int width,
                             int height, int yoff, int yhei, int flags);
typedef void (*SshTermResizeCB)(void* ctx, int cols, int rows, int flags);
typedef void (*SshTermBellCB)(void* ctx);
typedef void (*SshTermVisibleNotifyCB)(void* ctx, int left, int top, int right, int bottom,
                                       int cols, int lines_in_use, int flags);
typedef int (*SshTermConfigChangeCB)(void* ctx, const char* name, const char* value);
typedef void (*SshTermKeyToCharsCB)(void* ctx, int vk, unsigned int mask, int meta,
                                    const TermKeyMsg* msg);
// 0 copy, 1 paste the selection, 2 paste the clipboard
typedef void (*SshTermActionCB)(void* ctx, int action);
// code 0 a data byte, 1 end of printing, 2 page break
typedef void (*SshTermPrinterCharCB)(void* ctx, int byte, int code);
typedef void (*SshTermProtocolInputCB)(void* ctx, const unsigned char* bytes, size_t len,
                                       int ignored);
typedef void (*SshTermProtocolResizeCB)(void* ctx, int cols, int rows);
typedef void (*SshTermPrintBlockCB)(void* ctx, const char* text, size_t len);

// ---------------------------------------------------------------------------
// Keyboard and output maps.  user_file 0: a plain file name looked up in the
// program's data directories (beside the program, then
// ../share/kelvarin/ from it); 1: a path.  Return 0 and fill both outputs
// on success; otherwise both are NULL.  The engine copies what it is given,
// so the caller frees its maps whenever it likes.  NULL maps mean the
// compiled-in defaults.
int term_read_keyboard_config(const char* name, SshTermKeymap* map, SshTermKeymapExtra* extra,
                              int user_file);
int term_read_out_map_config(const char* name, SshTermOutMap* map, SshTermOutMapExtra* extra,
                             int user_file);
// The same from bytes in memory.
int term_parse_keyboard_map(const unsigned char* text, size_t len, SshTermKeymap* map,
                            SshTermKeymapExtra* extra);
int term_parse_out_map(const unsigned char* text, size_t len, SshTermOutMap* map,
                       SshTermOutMapExtra* extra);
void term_destroy_keymaps(SshTermKeymap map);
void term_destroy_out_map(SshTermOutMap map, SshTermOutMapExtra extra);
// The text of the compiled-in keyboard map (as shipped in keymap.map).
const char* term_default_keyboard_map_text(void);

// ---------------------------------------------------------------------------
// Life.
SshTerm term_create(int cols, int rows, SshTermKeymap km, SshTermKeymapExtra kx,
                    SshTermOutMap om, SshTermDrawTextCB draw_text,
                    SshTermClearAreaCB clear_area, SshTermCursorCB cursor,
                    SshTermMoveCB move, SshTermResizeCB resize, SshTermBellCB bell,
                    SshTermVisibleNotifyCB visible_notify, SshTermConfigChangeCB config_change,
                    SshTermKeyToCharsCB key_to_chars, SshTermActionCB action,
                    SshTermPrinterCharCB printer_char, void* draw_ctx,
                    SshTermProtocolInputCB protocol_input,
                    SshTermProtocolResizeCB protocol_resize, void* proto_ctx);
void term_set_printer_output_cb(SshTerm e, SshTermPrintBlockCB print_block, void* ctx);
// Closes both logs (the session log without a footer) and frees the engine.
void term_destroy(SshTerm e);
SshTermFlags* term_get_flags(SshTerm e);

// ---------------------------------------------------------------------------
// Size and scrollback.  The total (rows + scrollback) stays the same across
// resizes: more rows leave less scrollback; lines that leave the screen on
// a shrink go to the scrollback.
int term_get_scrollback_lines(SshTerm e);
void term_resize_scrollback_buffer(SshTerm e, int total_lines);
int term_clear_scrollback_buffer(SshTerm e);
// Columns and rows 1..500.  Reports the size through the Resize callback
// (flags 0), then the ProtocolResize callback.
void term_receive_resize(SshTerm e, int cols, int rows);

// ---------------------------------------------------------------------------
// Drawing.  Bounds are exclusive; the redraw runs before the call returns.
void term_receive_redraw_region(SshTerm e, int left, int top, int right, int bottom);
void term_receive_visible_region(SshTerm e, int left, int top_line, int right, int bottom_line);
void term_emulate_output(SshTerm e, const unsigned char* bytes, size_t len);

// ---------------------------------------------------------------------------
// Keys and mouse.
// ch: a Unicode code point; a character the host's code set lacks is not
// sent.
void term_receive_keypress(SshTerm e, int ch);
void term_receive_raw_keypress(SshTerm e, int vk, int up, const TermKeyMsg* msg);
int term_is_keypress_mapped(SshTerm e, int vk, int unused, const TermKeyMsg* msg);
unsigned int term_get_set_modifier_mask(SshTerm e, unsigned int mask);
// mods: "+" or "-" before each of "Alt", "Shift", "Control"
// ("-Alt+Shift-Control").  Returns 0 when the binding was added, -1 when the
// modifier text or the action is not understood.
int term_add_mapping(SshTerm e, int vk, const char* mods, const char* action);
// Drops every binding term_add_mapping added (a key-binding file about to
// be read again); the keyboard maps stay.
void term_remove_mappings(SshTerm e);
void term_protocol_input(const unsigned char* bytes, size_t len, SshTerm e);
// UTF-8 text (a paste) in the host's code set, '?' for characters the set
// lacks; returns 1 with a new text (free with ssh_xfree), 0 without an
// engine.
int term_encode_host_text(SshTerm e, const char* utf8, size_t len, char** out, size_t* out_len);
// button 0x10 (the left button); release 0 press, 1 release.
void term_receive_mouse_click(SshTerm e, int col, int row, int button, int release);

// ---------------------------------------------------------------------------
// Selection and text.  Selections run from (start col, start line) to the
// end column exclusive on the end line, in buffer lines.
int term_query_selection(SshTerm e);
// A new NUL-terminated text (free with ssh_xfree) with sep between lines
// (none after an auto-wrapped line); returns 0 and NULL when nothing is
// selected.
int term_read_selection(SshTerm e, char** text, size_t* len, const char* sep);
int term_read_selection_coordinates(SshTerm e, int* start_col, int* start_line, int* end_col,
                                    int* end_line);
void term_receive_selection_region(SshTerm e, int start_col, int start_line, int end_col,
                                   int end_line);
// Modes: 0 character, 1 web-address word, 2 word, 3 line, 4 the line with
// its auto-wrapped continuations.  dir 1 gives the start, 0 the exclusive
// end.
#define TERM_SELECT_CHAR 0
#define TERM_SELECT_URL 1
#define TERM_SELECT_WORD 2
#define TERM_SELECT_LINE 3
#define TERM_SELECT_WRAPPED_LINE 4
void term_find_select_region(SshTerm e, int col, int line, int mode, int dir, int* out_col,
                             int* out_line);
// *ch: the cell's character (without combining marks); empty cells read
// as 0, the right half of a double-width character as -1.  Returns 0
// outside the buffer.
int term_read_character(SshTerm e, int col, int line, int* ch, unsigned int* attr);
// The buffer from its first used line as text, sep between lines.  flag 1
// keeps every line (line n of the text is line first-used + n); flag 0
// drops the blank lines at the end.  Free with ssh_xfree.
int term_read_scrollback_buffer(SshTerm e, char** text, size_t* len, const char* sep, int flag);

// ---------------------------------------------------------------------------
// Maps, logs, names, settings.
void term_update_keymap(SshTerm e, SshTermKeymap map, SshTermKeymapExtra extra);
void term_update_outputmap(SshTerm e, SshTermOutMap map, SshTermOutMapExtra extra);
// The engine owns fd from here and closes it when logging stops.
void term_start_raw_logging(SshTerm e, int fd);
void term_stop_raw_logging(SshTerm e);
void term_start_logging(SshTerm e, int fd);
void term_stop_logging(SshTerm e, const char* footer, size_t len);

// Windows virtual-key names without the "VK_" prefix ("F5", "RETURN",
// "NUMPAD0"); names match regardless of case.  The returned text is static.
const char* term_key_to_string(int vk);
int term_string_to_key(const char* name);
// Names of key-binding actions and their arguments, in the engine's order;
// NULL past the end.  Static texts.  The switches ("set-autowrap" ... 31),
// the names special-key() takes ("TH_BackSpace" ... "TH_MAX", 134) and the
// colour names of foreground() and the other colour actions ("Black" ...
// "White", 16).
int term_switch_action_count(void);
const char* term_switch_action_name(int index);
int term_special_key_count(void);
const char* term_special_key_name(int index);
int term_color_name_count(void);
const char* term_color_name(int index);

// Settings by name.  Switches take "true"/"false" (any case, also "on",
// "off", "1", "0"): "ReverseVideo" (kept in the flags record, not reported
// back), "BSIsDel", "DelIsBS", "AutoWrap", "ReturnIsCRLF",
// "LockFunctionKeys", "ApplicationKeypad", "ApplicationCursorKeys",
// "EightBitControls", "DisableColors", "FastScroll", "ScrollToEndOnOutput",
// "ScrollOnKey", "LocalEcho", "TerminalFixedSize".  Others:
// "TerminalType" (the answer to device-attribute queries, xterm-style
// modified keys for "xterm..."), "ForegroundColor" and "BackgroundColor"
// 0-8 (the pen; 8 the default colour), "DefaultForegroundColor" and
// "DefaultBackgroundColor" 0-8 (the index drawn for default-coloured cells),
// "CharSet" (the Windows character-set number of the font: the code page
// when the output map names none; 0 the locale's code set).  Returns 1 when the name and value are
// understood.
//
// The engine reports to the ConfigChange callback: "ReverseVideo" and
// "AutoRepeat" "True"/"False", "PrinterOn" "True" (collecting starts; the
// end comes as PrinterChar code 1), "MouseButtonsEnabled" "1"/"0",
// "WindowTitle" (UTF-8), "CursorBlinks" "true"/"false"/"toggle".
// KeyToChars may get a NULL message for keys that key bindings name.
int term_receive_config_change(SshTerm e, const char* name, const char* value);

#ifdef __cplusplus
}
#endif
