// The terminal view: the client window of a terminal frame.  It owns one
// terminal engine, draws what the engine reports into an off-screen
// backing bitmap, turns keys, mouse and clipboard into engine calls, and
// carries the session's host data into the engine and the engine's bytes
// back to the host.
#pragma once

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "client/terminal/termdraw.h"
#include "client/terminal/termhostdata.h"
#include "client/terminal/terminalhost.h"
#include "qsh32/term/term.h"
#include "qsh32/term/termcodepage.h"

class CFrameTerminal;

// Called with the answer of a remote-directory query (none: no answer).
typedef void (*RemoteDirectoryCallback)(const char* directory, void* context);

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

class CSshTermEmulView : public wxWindow, public TerminalHostEvents {
 public:
  static const int kMargin = 4;

  CSshTermEmulView();
  ~CSshTermEmulView() override;
  CSshTermEmulView(const CSshTermEmulView&) = delete;
  CSshTermEmulView& operator=(const CSshTermEmulView&) = delete;

  bool Create(wxWindow* parent, wxWindowID id = wxID_ANY);
  void AttachFrame(CFrameTerminal* frame) { m_frame = frame; }
  // The connection side of the session (not owned; none: no connection).
  void SetTerminalHost(TerminalHost* host) { m_host = host; }
  TerminalHost* GetTerminalHost() const { return m_host; }

  // Engine and settings.
  int CreateEmulator();
  void CreateColorsAndFonts();
  void LoadTerminalColors();
  void CreateTerminalFonts(int explicit_height);
  void ApplyTerminalConfig(int rows);
  void SendBoolConfig(bool value, const char* name);
  void ApplySettings();
  void EnsureEngine();
  void GetTerminalSizeFromWindow(int* cols, int* rows);
  void ResizeFrameWindow(int cols, int rows);
  void ScrollToLine(int top, bool force);
  void AdjustScrollBar(int first, int end, int position, int page);
  void ScrollWindowBitmap(int lines);
  bool IsWindowFullyVisible() const { return true; }
  void DrawTextRun(int col, int row, const char* text, int len, unsigned int attr);
  void ShowCursor(int col, int row);
  void HideCursor(int col, int row);
  void EmulateOutput(const unsigned char* bytes, size_t len);
  bool IsSessionOpen() const;
  // Reset Terminal: asks, then replaces the engine; the session goes on.
  void OnResetTerminal();
  // Log Session: starts or stops the frame's session log of this engine.
  void OnLogSession();
  bool IsSessionLogOn() const { return m_sessionLog; }

  // Session.
  int StartSession();
  void RequestSessionClose(bool close_frame);
  bool IsSessionStarting() const { return m_sessionStarting; }
  void SetCloseWhenStarted() { m_closeWhenStarted = true; }
  void ReloadKeymaps();
  bool ReloadKeymapSetting(int setting_id);
  void QueryRemoteDirectory(RemoteDirectoryCallback callback, void* context);
  void SetInitialRemoteDirectory(const std::string& directory);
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
  void OnSelectAll();
  void OnSelectScreen();
  void OnSelectNone();
  // For the Find dialog.  Lines count from the first used line.
  void GetSelectionPosition(int* col, int* line);
  // The whole buffer with CR LF line ends, every line kept; free with
  // ssh_xfree.  False when there is no engine.
  bool ReadScrollbackText(char** text, size_t* len);
  void SelectFoundText(int col, int line, int len);
  void SetLastFindText(const std::string& text) { m_lastFindText = text; }
  const std::string& GetLastFindText() const { return m_lastFindText; }
  // Mouse, in client pixels.
  void MouseDown(int x, int y, bool right_held);
  void MouseMove(int x, int y, bool left_held);
  void MouseUp(int x, int y);

  // State for the frame and for tests.
  SshTerm GetEngine() const { return m_engine; }
  int GetColumns() const { return m_columns; }
  int GetRows() const { return m_rows; }
  int GetTopLine() const { return m_topLine; }
  int GetChannel() const { return m_channel; }
  int GetCellWidth() const { return m_cellWidth; }
  int GetCellHeight() const { return m_cellHeight; }
  bool IsSessionNotUp() const { return m_sessionNotUp; }
  // The text of a buffer line as the engine holds it (one byte per cell,
  // trailing blanks dropped).
  std::string ReadBufferLine(int line) const;
  // The text of a screen row.
  std::string ReadScreenRow(int row) const { return ReadBufferLine(m_topLine + row); }
  const wxBitmap& GetBackingBitmap() const { return m_backing; }
  // Sees every run drawn (screen row, column, text as Unicode, attributes).
  void SetDrawObserver(std::function<void(int, int, const wxString&, unsigned int)> observer) {
    m_drawObserver = std::move(observer);
  }
  // Runs before each host chunk is emulated (the application lets pending
  // window input run first).
  void SetPumpHook(std::function<void()> pump) { m_pumpHook = std::move(pump); }
  // Cursor position last reported, counted from 0.
  int GetReportedCursorColumn() const { return m_reportedCol; }
  int GetReportedCursorRow() const { return m_reportedRow; }
  bool IsCursorDrawn() const { return m_cursorDrawn; }
  int GetBellCount() const { return m_bellCount; }

  // TerminalHostEvents.
  void OnSessionUp(bool success, int channel) override;
  void OnHostData(const unsigned char* data, size_t len) override;
  int OnSessionClosed(int exit_status) override;

 private:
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
  static void CBCloseChannel(void* ctx);
  static void CBPasteRearm(void* ctx);
  static void CBRemoteDirectoryTimeout(void* ctx);

  void DrawResize(int cols, int rows, int flags);
  void DrawCursor(int col, int row, int visible, int flags);
  void VisibleNotify(int left, int top, int cols, int lines_in_use, int flags);
  int ConfigChange(const std::string& name, const std::string& value);
  void ClearArea(int col, int row, int width, int height, unsigned int attr);
  int DrawMove(int scol, int srow, int dcol, int drow, int width, int height);
  void Bell();
  void ProtocolInput(const unsigned char* bytes, size_t len);
  void HandleHostChunk(const unsigned char* data, size_t len);
  void DestroyEngine();
  void EnsureBacking();
  void DrawCell(int col, int row, bool as_cursor);
  void DrawLineChars(wxDC& dc, const TermRect& rect, const char* text, int len, int cell_w,
                     TermColor fg, TermColor bg);
  void Invalidate(const wxRect& rect);
  wxString CellText(const char* text, int len) const;
  std::string EncodeForHost(const wxString& text) const;
  void SendToHost(const std::string& bytes);
  void SetStatusPane(int pane, const wxString& text);
  void SetIdleText(const wxString& text);
  void FocusGained();
  void FocusLost();
  void CellFromPoint(int x, int y, int* col, int* line) const;
  void ReportCursorPosition(int col, int row);
  int TypedCode(int c) const;
  // First used line and the last top line of the scroll range.
  void ScrollLimits(int* first, int* last) const;
  int ModeFromClicks() const;
  void UpdateSelection(int col, int line);
  void UpdateUrlHover(int col, int line);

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
  void OnTimerEvent(wxTimerEvent& event);
  void OnMenuCommand(wxCommandEvent& event);
  void OnContextMenuEvent(wxContextMenuEvent& event);
  TermKeyInput KeyInputFromEvent(const wxKeyEvent& event) const;

  CFrameTerminal* m_frame = nullptr;
  TerminalHost* m_host = nullptr;
  bool m_engineCreated = false;
  int m_cellWidth = 0, m_cellHeight = 0;
  SshTermKeymap m_keymap = nullptr;
  SshTermKeymapExtra m_keymapExtra = nullptr;
  SshTermOutMap m_outMap = nullptr;
  SshTermOutMapExtra m_outMapExtra = nullptr;
  wxFont m_fonts[24];
  int m_fontWeightBold = 700;
  bool m_blinkRedraw = false;
  bool m_blinkPhase = false;
  TermColors m_colors;
  bool m_cursorVisible = false;
  bool m_cursorDrawn = false;
  bool m_hasFocus = false;
  bool m_savedCursorVisible = false;
  int m_reportedCol = 0, m_reportedRow = 0;
  bool m_autoRepeat = true;
  bool m_frameResizing = false;
  bool m_bellAllowed = true;
  int m_bellCount = 0;
  SshTerm m_engine = nullptr;
  SshTermFlags* m_flags = nullptr;
  int m_leftColumn = 0;
  int m_topLine = 0;
  int m_visibleColumns = 1;
  int m_linesInUse = 1;
  int m_columns = 80, m_rows = 24;
  int m_clientWidth = 0, m_clientHeight = 0;
  int m_resizeClientWidth = 0, m_resizeClientHeight = 0;
  // Selection.
  bool m_extendForward = true;
  bool m_anchorPending = false;
  int m_anchorCol = 0, m_anchorLine = 0;
  int m_startCol = 0, m_startLine = 0, m_endCol = 0, m_endLine = 0;
  long long m_lastClickMs = 0;
  int m_clickCount = 0;
  int m_lastMouseX = 0, m_lastMouseY = 0;
  bool m_selecting = false;
  bool m_focusClick = false;
  bool m_swallowRightUp = false;
  // Session.
  int m_channel = 0;
  bool m_closeFrame = false;
  bool m_sessionNotUp = true;
  bool m_engineReady = false;
  bool m_pasteAllowed = true;
  bool m_sessionStarting = false;
  bool m_closeWhenStarted = false;
  bool m_closePending = false;
  std::string m_directory;
  RemoteDirectoryQuery m_query;
  RemoteDirectoryCallback m_queryCallback = nullptr;
  void* m_queryContext = nullptr;
  int m_syncRows = 24;
  int m_lastSyncCellHeight = -1;
  time_t m_sessionStart = 0;
  // Keys held down, for auto-repeat detection.
  std::set<int> m_keysDown;
  TermKeyInput m_currentKey;
  bool m_haveCurrentKey = false;
  bool m_urlHovered = false;
  bool m_urlClicked = false;
  std::string m_urlText;
  wxString m_savedStatusText;
  bool m_sessionLog = false;
  std::string m_lastFindText;
  bool m_leftAltDown = false;
  bool m_charHookSeen = false;
  // Drawing.
  wxBitmap m_backing;
  std::unique_ptr<wxMemoryDC> m_memDC;
  const term::CodePage* m_codePage = nullptr;
  HostDataQueue m_hostData;
  std::function<void(int, int, const wxString&, unsigned int)> m_drawObserver;
  std::function<void()> m_pumpHook;
  wxTimer m_timerSelect;  // 1: selection autoscroll
  wxTimer m_timerClock;   // 2: connection clock
  wxTimer m_timerBlink;   // 10: text blink
  wxTimer m_timerBell;    // 11: bell gate
};
