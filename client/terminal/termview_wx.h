// The terminal view: the client window of a terminal frame.  It owns one
// terminal engine, draws what the engine reports into an off-screen
// backing bitmap, turns keys, mouse and clipboard into engine calls, and
// carries the session's host data into the engine and the engine's bytes
// back to the host.
#pragma once

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/window.h>

#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "client/terminal/termdraw.h"
#include "client/terminal/termframelink.h"
#include "client/terminal/termhostdata.h"
#include "client/terminal/termhostprint.h"
#include "client/terminal/terminalhost.h"
#include "client/terminal/termselection.h"
#include "client/terminal/termsessionlink.h"
#include "client/terminal/termtimers_wx.h"
#include "qsh32/term/term.h"

class wxClipboardEvent;
class wxThreadEvent;
class wxMenu;

class CDlgFind;
class CTextPrinter;

// A key event as the keystroke road sees it, taken from the window system.
struct TermKeyInput {
  int vk = 0;               // virtual key (before the road's rewrites)
  bool extended = false;    // the extended-key bit
  bool shift = false, control = false, alt = false;
  bool left_alt = false;    // the left Alt key is held (not AltGr)
  bool caps_lock = false;   // Caps Lock is on
  bool repeat = false;      // auto-repeat of a held key
  int unicode = 0;          // the character the key types with its modifiers
  unsigned int raw_key = 0;    // window-system key value
  unsigned int raw_flags = 0;  // hardware key code
};

// The view keeps layout, events and drawing; its state is in member
// objects: the session (TermSessionLink), the selection (TermSelection)
// and the host's printer file (TermHostPrint).  It asks its frame only
// through TermFrameLink.  Its code: termview_wx.cc (engine life, settings,
// key maps, engine callbacks, session events, window events),
// termview_draw_wx.cc (drawing, cursor, scrolling, size), termview_keys_wx.cc
// (the key road) and termview_select_wx.cc (mouse, address hover,
// clipboard).
class CSshTermEmulView : public wxWindow, public TerminalHostEvents {
 public:
  static const int kMargin = 4;  // pixels around the cells

  CSshTermEmulView();
  ~CSshTermEmulView() override;
  CSshTermEmulView(const CSshTermEmulView&) = delete;
  CSshTermEmulView& operator=(const CSshTermEmulView&) = delete;

  bool Create(wxWindow* parent, wxWindowID id = wxID_ANY);
  // Binds the view to its frame and makes its text printer.
  void AttachFrame(TermFrameLink* frame);
  TermFrameLink* GetFrame() const { return frame_; }
  // The connection side of the session (not owned; none: no connection).
  void SetTerminalHost(TerminalHost* host) { session_.SetHost(host); }
  TerminalHost* GetTerminalHost() const { return session_.host(); }

  // Engine and settings.
  void ApplySettings();
  void EmulateOutput(const unsigned char* bytes, size_t len);
  // Host-style output that any part of the program, on any thread, hands
  // the view: a copy is emulated after the current event (OnAcceptData),
  // never inside the caller's own call.
  void PostAcceptData(const std::string& bytes);
  bool IsSessionOpen() const { return session_.IsSessionOpen(); }
  // Reset Terminal: asks, then replaces the engine; the session goes on.
  void OnResetTerminal();
  // Log Session: starts or stops the frame's session log of this engine.
  void OnLogSession();
  bool IsSessionLogOn() const { return session_log_; }
  // Raw Log Session: starts or stops recording the host's bytes, as they
  // arrive, in a file the user chooses.
  void OnRawLogSession();
  bool IsRawLogOn() const { return raw_log_; }

  // Session.
  int StartSession();
  void RequestSessionClose(bool close_frame);
  bool IsSessionStarting() const { return session_.IsStarting(); }
  void SetCloseWhenStarted() { session_.SetCloseWhenStarted(); }
  void ReloadKeymaps();
  bool ReloadKeymapSetting(int setting_id);
  void QueryRemoteDirectory(RemoteDirectoryCallback callback, void* context) {
    session_.QueryRemoteDirectory(callback, context);
  }
  void SetInitialRemoteDirectory(const std::string& directory) {
    session_.SetInitialDirectory(directory);
  }
  void LoadKeyBindingsFile(const std::string& path);

  // Keys.  HandleKeyDown is the keystroke road (true: consumed); HandleChar
  // a typed character; HandleKeyUp a release.
  bool HandleKeyDown(const TermKeyInput& key);
  void HandleChar(int unicode, bool control, bool alt);
  bool HandleKeyUp(const TermKeyInput& key);

  // Selection and clipboard.
  bool HasSelection();
  void OnEditCopy();
  void OnEditPaste();
  void OnPasteSelection();
  // Whether Paste Selection has something to paste: with copy on select
  // (X11Select) a selection here; otherwise the PRIMARY selection of any
  // program, which is asked only when pasting (asking is a round trip to
  // its owner), so always.
  bool CanPasteSelection();
  void OnSelectAll();
  void OnSelectScreen();
  void OnSelectNone();
  // For the Find dialog.  Lines count from the first used line.
  void GetSelectionPosition(int* col, int* line);
  // The whole buffer with CR LF line ends, every line kept; free with
  // ssh_xfree.  False when there is no engine.
  bool ReadScrollbackText(char** text, size_t* len);
  void SelectFoundText(int col, int line, int len);
  void SetLastFindText(const std::string& text) { last_find_text_ = text; }
  const std::string& GetLastFindText() const { return last_find_text_; }
  // Find: opens the view's Find dialog, or raises it (termview_find_wx.cc).
  void OnEditFind();
  CDlgFind* GetFindDialog() const { return find_dialog_; }
  // The Find dialog tells its view that it has closed.
  void FindDialogGone(CDlgFind* dialog) {
    if (find_dialog_ == dialog) find_dialog_ = nullptr;
  }

  // Printing the terminal's text: Print, Print Preview, Page Setup
  // (termview_print_wx.cc).
  void OnFilePrint();
  void OnFilePrintPreview();
  void OnPageSetup();
  CTextPrinter* GetTextPrinter() const { return text_printer_.get(); }
  // The host's printer (termview_hostprint_wx.cc): asks, then prints or saves
  // what the host sent and removes the collected file.
  void PrintRemotePrinterFile();
  // The file collecting the host's printer data; empty when none is open.
  const std::string& GetPrintFileName() const { return host_print_.file_name(); }
  // Sees the text of each block the engine prints as it goes to the text
  // printer (a trailing form feed already dropped); returning false stops
  // there, before the print dialog (tests).
  void SetPrintBlockObserver(std::function<bool(const std::string&)> observer) {
    host_print_.SetBlockObserver(std::move(observer));
  }
  // Mouse, in client pixels.
  void MouseDown(int x, int y, bool right_held);
  void MouseMove(int x, int y, bool left_held);
  void MouseUp(int x, int y);

  // State for the frame and for tests.
  SshTerm GetEngine() const { return engine_; }
  int GetColumns() const { return columns_; }
  int GetRows() const { return rows_; }
  int GetTopLine() const { return top_line_; }
  int GetChannel() const { return session_.channel(); }
  int GetCellWidth() const { return cell_width_; }
  int GetCellHeight() const { return cell_height_; }
  // The text of a screen row as the engine holds it (one byte per cell,
  // trailing blanks dropped).
  std::string ReadScreenRow(int row) const { return ReadBufferLine(top_line_ + row); }
  const wxBitmap& GetBackingBitmap() const { return backing_; }
  // Sees every run drawn (screen row, column, text as Unicode, attributes).
  void SetDrawObserver(std::function<void(int, int, const wxString&, unsigned int)> observer) {
    draw_observer_ = std::move(observer);
  }
  int GetBellCount() const { return bell_.count; }
  // Sees the context menu, its items' states up to date, as it is about to
  // be shown.
  void SetContextMenuObserver(std::function<void(wxMenu*)> observer) {
    context_menu_observer_ = std::move(observer);
  }
  // Host output drawn at most once in `ms` (tests lengthen the frame so
  // that a slow machine does not end it between two chunks).
  void SetFrameTimeForTesting(int ms) { output_frame_.clock = TermFrameClock(ms); }
  // The clock of the output frames, in milliseconds (tests set the time).
  void SetClockForTesting(std::function<long long()> now) { now_ms_ = std::move(now); }

  // TerminalHostEvents.
  void OnSessionUp(bool success, int channel) override;
  void OnHostData(const unsigned char* data, size_t len) override;
  int OnSessionClosed(int exit_status) override;

 private:
  // Engine life and settings (termview_wx.cc).
  int CreateEmulator();
  void CreateColorsAndFonts();
  void LoadTerminalColors();
  void CreateTerminalFonts(int explicit_height);
  void CreateTerminalFontsOfSize(const std::string& face, int pixels);
  void ApplyTerminalConfig(int rows);
  void SendBoolConfig(bool value, const char* name);
  void EnsureEngine();
  void DestroyEngine();
  void GetTerminalSizeFromWindow(int* cols, int* rows);
  // The raw-log state, which the frame's check mark follows.
  void SetRawLog(bool on);
  // The text of a buffer line (UTF-8, trailing blanks dropped).
  std::string ReadBufferLine(int line) const;

  // Drawing, cursor, scrolling and size (termview_draw_wx.cc).
  void ResizeFrameWindow(int cols, int rows);
  void ScrollToLine(int top, bool force);
  void AdjustScrollBar(int first, int end, int position, int page);
  void ScrollWindowBitmap(int lines);
  bool IsWindowFullyVisible() const { return true; }
  // A run of UTF-8 text covering `cells` cells (-1: one per character).
  void DrawTextRun(int col, int row, const char* text, int len, unsigned int attr,
                   int cells = -1);
  void ShowCursor(int col, int row);
  void HideCursor(int col, int row);
  void DrawResize(int cols, int rows, int flags);
  void DrawCursor(int col, int row, int visible, int flags);
  void VisibleNotify(int left, int top, int cols, int lines_in_use, int flags);
  void ClearArea(int col, int row, int width, int height, unsigned int attr);
  int DrawMove(int scol, int srow, int dcol, int drow, int width, int height);
  void EnsureBacking();
  void DrawCell(int col, int row, bool as_cursor);
  // Cells drawn over the drawn cursor took it away: it is drawn again.
  void RestoreCursorUnder(int col, int row, int width, int height);
  void DrawOnBaseline(wxDC* dc, const wxString& text, int x, int y, int cell_h) const;
  void DrawLineChars(wxDC& dc, const TermRect& rect, const char* text, int len, int cell_w,
                     TermColor fg, TermColor bg);
  void Invalidate(const wxRect& rect);
  static wxString CellText(const char* text, int len);
  void ReportCursorPosition(int col, int row);
  // Host output within a frame: rows are marked instead of drawn, and the
  // frame's end draws them (the frame timer).
  void MarkRows(int top, int bottom);
  void MarkAllRows() { MarkRows(0, rows_); }
  void EndFrame();
  // Pixels are about to move: rows still marked would move stale, so the
  // frame's end draws every row.
  void MarkAllIfPending();
  // Input went to the host: its echo is drawn at once, and what is drawn
  // until then is shown with it (or after a frame at the latest).
  void AwaitEcho();
  void ShowHeld();
  long long OutputClockMs() const { return now_ms_(); }

  // What the engine reports, the status bar, focus and scrolling limits
  // (termview_wx.cc).
  int ConfigChange(const std::string& name, const std::string& value);
  void Bell();
  void SetStatusPane(int pane, const wxString& text);
  void SetIdleText(const wxString& text);
  void FocusGained();
  void FocusLost();
  // First used line and the last top line of the scroll range.
  void ScrollLimits(int* first, int* last) const;

  // Printing (termview_print_wx.cc, termview_hostprint_wx.cc).
  // Hands the text printer the Printing settings (margins, font, header).
  void ConfigureTextPrinter();
  // "PrinterOn" from the engine: "True" starts collecting, anything else
  // ends it.
  void OnPrinterOnChange(const std::string& value);
  void OnPrinterByte(int byte, int code);
  void OnPrintBlock(const char* text, size_t len);
  // Find (termview_find_wx.cc): closes the Find dialog of a view that goes.
  void CloseFindDialog();

  // Session and host data (termview_wx.cc).
  void HandleHostChunk(const unsigned char* data, size_t len);
  std::string EncodeForHost(const wxString& text) const;
  void SendToHost(const std::string& bytes);

  // Keys (termview_keys_wx.cc).
  TermKeyInput KeyInputFromEvent(const wxKeyEvent& event) const;

  // Mouse and selection (termview_select_wx.cc).
  void CellFromPoint(int x, int y, int* col, int* line) const;
  void UpdateUrlHover(int col, int line);
  void OwnPrimarySelection();
  void PasteFrom(bool primary);

  // Engine callbacks.
  static void CBEmulDrawText(void* ctx, int col, int row, const char* text, int len,
                             unsigned int attr, int w1, int w2, int flags);
  static void CBEmulDrawClearArea(void* ctx, int col, int row, int width, int height,
                                  unsigned int attr);
  static void CBEmulDrawCursor(void* ctx, int col, int row, int visible, int flags);
  static int CBEmulDrawMove(void* ctx, int scol, int srow, int dcol, int drow, int width,
                            int height, int yoff, int yhei, int flags);
  static void CBEmulDrawResize(void* ctx, int cols, int rows, int flags);
  static void CBEmulDrawBell(void* ctx);
  static void CBEmulDrawVisibleNotify(void* ctx, int left, int top, int right, int bottom,
                                      int cols, int lines_in_use, int flags);
  static int CBEmulDrawConfigChange(void* ctx, const char* name, const char* value);
  static void CBEmulKeyToChars(void* ctx, int vk, unsigned int mask, int meta,
                               const TermKeyMsg* msg);
  static void CBEmulDrawAction(void* ctx, int action);
  static void CBEmulPrinterChar(void* ctx, int byte, int code);
  static void CBEmulProtocolInput(void* ctx, const unsigned char* bytes, size_t len, int ignored);
  static void CBEmulProtocolResize(void* ctx, int cols, int rows);
  static void CBEmulPrintBlock(void* ctx, const char* text, size_t len);
  // Library timeouts.
  static void CBPasteRearm(void* ctx);

  // Window events.
  void OnPaint(wxPaintEvent& event);
  void OnEraseBackground(wxEraseEvent& event);
  void OnSizeEvent(wxSizeEvent& event);
  void OnScroll(wxScrollWinEvent& event);
  void OnMouseWheel(wxMouseEvent& event);
  void OnSetFocusEvent(wxFocusEvent& event);
  void OnKillFocusEvent(wxFocusEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnKeyDownEvent(wxKeyEvent& event);
  void OnKeyUpEvent(wxKeyEvent& event);
  void OnCharEvent(wxKeyEvent& event);
  void OnMouseEvent(wxMouseEvent& event);
  bool OtherButtonHeld(const wxMouseEvent& event) const;
  void OnMenuCommand(wxCommandEvent& event);
  void OnAcceptData(wxThreadEvent& event);
  void OnContextMenuEvent(wxContextMenuEvent& event);

  TermFrameLink* frame_ = nullptr;
  TermSessionLink session_;
  bool engine_created_ = false;
  int cell_width_ = 0, cell_height_ = 0;
  int text_top_ = 0;  // how far below a cell's top its text is drawn
  SshTermKeymap keymap_ = nullptr;
  SshTermKeymapExtra keymap_extra_ = nullptr;
  SshTermOutMap out_map_ = nullptr;
  SshTermOutMapExtra out_map_extra_ = nullptr;
  wxFont fonts_[24];
  int font_weight_bold_ = 700;
  TermBlink blink_;
  TermColors colors_;
  bool cursor_visible_ = false;
  bool cursor_drawn_ = false;
  bool drawing_cell_ = false;  // DrawCell is drawing a single cell
  bool has_focus_ = false;
  bool saved_cursor_visible_ = false;
  int reported_col_ = 0, reported_row_ = 0;
  bool auto_repeat_ = true;
  bool frame_resizing_ = false;
  TermBellGate bell_;
  SshTerm engine_ = nullptr;
  SshTermFlags* flags_ = nullptr;
  int left_column_ = 0;
  int top_line_ = 0;
  int visible_columns_ = 1;
  int lines_in_use_ = 1;
  int columns_ = 80, rows_ = 24;
  int client_width_ = 0, client_height_ = 0;
  int resize_client_width_ = 0, resize_client_height_ = 0;
  TermSelection selection_;
  // Session.
  bool engine_ready_ = false;
  bool paste_allowed_ = true;
  int sync_rows_ = 24;
  int last_sync_cell_height_ = -1;
  TermSessionClock clock_;
  // Keys held down, for auto-repeat detection.
  std::set<int> keys_down_;
  TermKeyInput current_key_;
  bool have_current_key_ = false;
  bool url_hovered_ = false;
  bool url_clicked_ = false;
  // The left and right buttons pressed on the view and not yet released,
  // as its events told.
  bool left_held_ = false;
  bool right_held_ = false;
  std::string url_text_;
  std::string saved_status_text_;
  bool session_log_ = false;
  bool raw_log_ = false;
  std::string last_find_text_;
  CDlgFind* find_dialog_ = nullptr;
  // Printing.
  std::unique_ptr<CTextPrinter> text_printer_;
  TermHostPrint host_print_;
  bool left_alt_down_ = false;
  bool char_hook_seen_ = false;
  // Drawing.
  wxBitmap backing_;
  std::unique_ptr<wxMemoryDC> mem_dc_;
  HostDataQueue host_data_;
  std::function<void(int, int, const wxString&, unsigned int)> draw_observer_;
  std::function<void(wxMenu*)> context_menu_observer_;
  TermTimer autoscroll_timer_;  // the selection's autoscroll
  TermOutputFrame output_frame_;
  std::function<long long()> now_ms_;
};
