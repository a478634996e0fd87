// The terminal view: engine life and settings, key maps, the engine's
// callbacks, the session and its host data, and the window's events.
// Drawing is in termview_draw_wx.cc, the key road in termview_keys_wx.cc, mouse,
// selection and clipboard in termview_select_wx.cc.
#include "client/terminal/termview_wx.h"

#include <wx/clipbrd.h>
#include <wx/dcclient.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/event.h>
#include <wx/settings.h>
#include <wx/utils.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>

#include "client/res/resstrings.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "client/terminal/keybindings.h"
#include "client/terminal/termview_internal.h"
#include "client/terminal/textprinter.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

using termview::Settings;
using termview::SettingBool;
using termview::SettingInt;
using termview::SettingText;
using termview::kResizeByView;

namespace {

// ApplyTerminalConfig clamps the scrollback setting to 0..kMaxScrollback and then adds the visible
// rows, so the engine's buffer can be longer than this by one screen.
const int kMaxScrollback = 30000;
// This is half a blink: the timer flips the phase on each tick, so a full on and off takes 1060
// ms.
const int kBlinkMs = 530;
// Host output is drawn at most once in this time.
const int kFrameMs = 20;

TermColor FromWx(const wxColour& c) { return TermRgb(c.Red(), c.Green(), c.Blue()); }

// Glyphs that reach furthest above and below the baseline: accented
// capitals, descenders, the underscore.
const char kTallGlyphs[] =
    "\xc3\x80\xc3\x81\xc3\x82\xc3\x83\xc3\x84\xc3\x85"  // A with accents
    "\xc3\x87\xc3\x89\xc3\x8a\xc3\x91\xc3\x96\xc3\x9c"  // C E E N O U with accents
    "gjpqy_";

// How far the font's drawn glyphs reach above and below the baseline, in
// pixels.  Faces may report an ascent that their accented capitals pass,
// so the glyphs are drawn and their ink measured.
void GlyphInkExtent(const wxFont& font, int ascent, int height, int* above, int* below) {
  wxString text = wxString::FromUTF8(kTallGlyphs);
  // The width of the text must be known before the real bitmap can be sized, and a memory DC needs
  // some bitmap selected before it can measure, so a tiny one stands in.
  wxBitmap probe(8, 8);
  wxMemoryDC dc(probe);
  dc.SetFont(font);
  int width = dc.GetTextExtent(text).x + 2;
  // The text is drawn one line height down, with a line height of room
  // above and below.
  wxBitmap bitmap(std::max(width, 1), 3 * height);
  dc.SelectObject(bitmap);
  dc.SetFont(font);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  dc.SetTextForeground(*wxBLACK);
  dc.DrawText(text, 1, height);
  // The bitmap is taken out of the DC before it is converted, because its pixels are not sure to
  // be readable while a DC still holds it.
  dc.SelectObject(wxNullBitmap);
  wxImage image = bitmap.ConvertToImage();
  int first = -1, last = -1;
  for (int y = 0; y < image.GetHeight(); y++) {
    const unsigned char* row = image.GetData() + 3 * y * image.GetWidth();
    bool ink = false;
    // The scan runs over bytes, three to a pixel. Any channel darker than 240 counts as ink, so
    // the faintest smoothing at a glyph's edge on the white ground does not stretch the extent.
    for (int x = 0; x < 3 * image.GetWidth() && !ink; x++) ink = row[x] < 240;
    if (!ink) continue;
    if (first < 0) first = y;
    last = y;
  }
  // The text's top is at y = height, so its baseline is ascent below that. With height 20 and
  // ascent 15 the baseline is row 35; first ink at row 18 gives 17 above, and last ink at row 38
  // gives 38 + 1 - 35 = 4 below.
  int baseline = height + ascent;
  *above = first < 0 ? 0 : baseline - first;
  *below = last < 0 ? 0 : last + 1 - baseline;
}

}  // namespace

// Host-style output posted to a view (PostAcceptData).
wxDEFINE_EVENT(kEvtAcceptData, wxThreadEvent);

// Host bytes reach HandleHostChunk through host_data_, which is also given a way to pump the
// frame's messages. Both calls capture this view, and the first tests frame_ because the view can
// be without one.
CSshTermEmulView::CSshTermEmulView()
    : host_data_([this] { if (frame_) frame_->PumpFrameMessages(); },
                 [this](const unsigned char* d, size_t n) { HandleHostChunk(d, n); }),
      output_frame_(kFrameMs),
      now_ms_(termview::NowMs) {}

CSshTermEmulView::~CSshTermEmulView() {
  CloseFindDialog();
  host_print_.Discard();
  // An open print preview draws through this view's text printer.
  if (text_printer_) text_printer_->ClosePreview();
  // Timeouts registered with this view as their context would otherwise fire on a deleted object.
  ssh_cancel_timeouts(SSH_ALL_CALLBACKS, this);
  // OpenSession was given this pointer, so the host must let go of it before the view is gone.
  if (session_.host()) session_.host()->Detach(this);
  autoscroll_timer_.Stop();
  clock_.timer.Stop();
  blink_.timer.Stop();
  bell_.timer.Stop();
  output_frame_.timer.Stop();
  output_frame_.echo_timer.Stop();
  // The engine's callbacks hold this view as a raw context pointer, so the engine is destroyed
  // while the members those callbacks use still exist.
  DestroyEngine();
  if (mem_dc_) mem_dc_->SelectObject(wxNullBitmap);
}

bool CSshTermEmulView::Create(wxWindow* parent, wxWindowID id) {
  // wxWANTS_CHARS makes keys such as Tab and Enter arrive here instead of moving the focus.
  // wxALWAYS_SHOW_SB keeps the scroll bar in place when there is nothing to scroll, so the client
  // width, and with it the column count, does not jump.
  if (!wxWindow::Create(parent, id, wxDefaultPosition, wxDefaultSize,
                        wxVSCROLL | wxALWAYS_SHOW_SB | wxWANTS_CHARS | wxBORDER_SUNKEN))
    return false;
  // The paint handler covers what needs drawing from the backing bitmap, so wx is told not to
  // clear the background first; that would show as flicker.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetCursor(wxCursor(wxCURSOR_IBEAM));
  bell_.timer.OnFire([this] { bell_.allowed = true; });
  output_frame_.timer.OnFire([this] { EndFrame(); });
  output_frame_.echo_timer.OnFire([this] { ShowHeld(); });
  clock_.timer.OnFire([this] {
    SetStatusPane(7, WxTextFromBytes(TermClockText(static_cast<long>(time(nullptr) - clock_.start))));
  });
  // blink_.redraw is true just around the redraw call, which marks the drawing done inside it as a
  // blink and not as new output. Without an open session the phase stands still.
  blink_.timer.OnFire([this] {
    if (IsSessionOpen() && engine_) {
      blink_.phase = !blink_.phase;
      blink_.redraw = true;
      term_receive_redraw_region(engine_, 0, 0, columns_, rows_);
      blink_.redraw = false;
    }
  });
  // The selection follows the mouse past the window's top or bottom edge.
  autoscroll_timer_.OnFire([this] {
    if (engine_ && selection_.IsDragging()) {
      int first, last;
      ScrollLimits(&first, &last);
      // The stored mouse position is relative to the text area, inside the margin, so a negative y
      // is above the first row. The replay further down adds kMargin back to get window
      // coordinates.
      if (selection_.mouse_y() < 0)
        ScrollToLine(TermScrollTarget(kTermLineUp, top_line_, first, last, rows_, 0), false);
      else if (selection_.mouse_y() + kMargin > GetClientSize().y)
        ScrollToLine(TermScrollTarget(kTermLineDown, top_line_, first, last, rows_, 0), false);
      // The mouse may be resting outside the window and sending no events, so its last position is
      // replayed after the scroll; this is what extends the selection over the lines that came
      // into view.
      MouseMove(selection_.mouse_x() + kMargin, selection_.mouse_y() + kMargin, true);
    }
  });
  Bind(wxEVT_PAINT, &CSshTermEmulView::OnPaint, this);
  Bind(wxEVT_ERASE_BACKGROUND, &CSshTermEmulView::OnEraseBackground, this);
  Bind(wxEVT_SIZE, &CSshTermEmulView::OnSizeEvent, this);
  Bind(wxEVT_SCROLLWIN_TOP, &CSshTermEmulView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_BOTTOM, &CSshTermEmulView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_LINEUP, &CSshTermEmulView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_LINEDOWN, &CSshTermEmulView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_PAGEUP, &CSshTermEmulView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_PAGEDOWN, &CSshTermEmulView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_THUMBTRACK, &CSshTermEmulView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_THUMBRELEASE, &CSshTermEmulView::OnScroll, this);
  Bind(wxEVT_MOUSEWHEEL, &CSshTermEmulView::OnMouseWheel, this);
  Bind(wxEVT_SET_FOCUS, &CSshTermEmulView::OnSetFocusEvent, this);
  Bind(wxEVT_KILL_FOCUS, &CSshTermEmulView::OnKillFocusEvent, this);
  Bind(wxEVT_CHAR_HOOK, &CSshTermEmulView::OnCharHook, this);
  Bind(wxEVT_KEY_DOWN, &CSshTermEmulView::OnKeyDownEvent, this);
  Bind(wxEVT_KEY_UP, &CSshTermEmulView::OnKeyUpEvent, this);
  Bind(wxEVT_CHAR, &CSshTermEmulView::OnCharEvent, this);
  Bind(wxEVT_LEFT_DOWN, &CSshTermEmulView::OnMouseEvent, this);
  // wx reports the second press of a double click as DCLICK in place of a plain DOWN, so both must
  // reach the handler for it to see each press.
  Bind(wxEVT_LEFT_DCLICK, &CSshTermEmulView::OnMouseEvent, this);
  Bind(wxEVT_LEFT_UP, &CSshTermEmulView::OnMouseEvent, this);
  Bind(wxEVT_MOTION, &CSshTermEmulView::OnMouseEvent, this);
  Bind(wxEVT_MIDDLE_DOWN, &CSshTermEmulView::OnMouseEvent, this);
  Bind(wxEVT_RIGHT_DOWN, &CSshTermEmulView::OnMouseEvent, this);
  Bind(wxEVT_RIGHT_UP, &CSshTermEmulView::OnMouseEvent, this);
  Bind(wxEVT_MENU, &CSshTermEmulView::OnMenuCommand, this);
  Bind(wxEVT_CONTEXT_MENU, &CSshTermEmulView::OnContextMenuEvent, this);
  // Another window took the mouse while a drag held it: the drag ends.
  Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) {
    // The button releases will go to the other window, so both held flags are cleared here; left
    // set, they would make later movement look like a drag.
    left_held_ = right_held_ = false;
    selection_.EndDrag();
    autoscroll_timer_.Stop();
  });
  Bind(kEvtAcceptData, &CSshTermEmulView::OnAcceptData, this);
  return true;
}

void CSshTermEmulView::PostAcceptData(const std::string& bytes) {
  // The bytes are copied into the event, so the caller's string need not outlive the call.
  // QueueEvent takes ownership of the event, which is why it is not deleted here, and OnAcceptData
  // runs later from the event loop.
  auto* event = new wxThreadEvent(kEvtAcceptData);
  event->SetPayload(bytes);
  QueueEvent(event);
}

void CSshTermEmulView::OnAcceptData(wxThreadEvent& event) {
  const std::string bytes = event.GetPayload<std::string>();
  // Posted bytes go straight to the engine. They pass neither host_data_ nor the session's answer
  // check in HandleHostChunk.
  EmulateOutput(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// ---------------------------------------------------------------------------
// Engine life

int CSshTermEmulView::CreateEmulator() {
  // The maps are read before the engine is made because term_create takes them as arguments.
  term_read_keyboard_config("keymap.map", &keymap_, &keymap_extra_, 0);
  term_read_out_map_config("output.map", &out_map_, &out_map_extra_, 0);
  engine_ready_ = true;
  // The size comes from the first rule that fits: the fixed size in the settings, then 80 by 24
  // for a standard-size frame, then what the window can hold.
  if (SettingBool(setting::kIsFixedSizeTerminal)) {
    TermFixedSize(SettingInt(setting::kTerminalFixedXSize),
                  SettingInt(setting::kTerminalFixedYSize), &columns_, &rows_);
  } else if (frame_ && frame_->IsStandardSize()) {
    columns_ = 80;
    rows_ = 24;
  } else {
    GetTerminalSizeFromWindow(&columns_, &rows_);
  }
  // A window too small for one cell must still give a usable engine, so 0 columns become 1, and
  // 700 are cut to 500. The same limits hold for a fixed size from the settings.
  columns_ = std::min(500, std::max(1, columns_));
  rows_ = std::min(500, std::max(1, rows_));
  // The view is passed twice, once as context for the drawing, key and printer callbacks and once
  // for the two protocol callbacks. The static CBEmul functions cast it back.
  engine_ = term_create(columns_, rows_, keymap_, keymap_extra_, out_map_, CBEmulDrawText,
                         CBEmulDrawClearArea, CBEmulDrawCursor, CBEmulDrawMove,
                         CBEmulDrawResize, CBEmulDrawBell, CBEmulDrawVisibleNotify,
                         CBEmulDrawConfigChange, CBEmulKeyToChars, CBEmulDrawAction,
                         CBEmulPrinterChar, this, CBEmulProtocolInput, CBEmulProtocolResize,
                         this);
  // The result is 0 whether or not the engine was made, so callers must test engine_ to learn what
  // happened.
  if (!engine_) return 0;
  term_set_printer_output_cb(engine_, CBEmulPrintBlock, this);
  std::string bindings = SettingText(setting::kSimpleKeyboardMapFile);
  if (!bindings.empty()) LoadKeyBindingsFile(bindings);
  ApplyTerminalConfig(rows_);
  // This pointer comes from the current engine. DestroyEngine clears it, and it has to be fetched
  // again for each new engine.
  flags_ = term_get_flags(engine_);
  return 0;
}

void CSshTermEmulView::DestroyEngine() {
  // The engine goes before the maps it was created with. Each pointer is nulled after its release,
  // so a second call does nothing; the destructor and OnResetTerminal both come through here.
  if (engine_) term_destroy(engine_);
  engine_ = nullptr;
  flags_ = nullptr;
  if (keymap_) term_destroy_keymaps(keymap_);
  keymap_ = nullptr;
  keymap_extra_ = nullptr;
  if (out_map_ || out_map_extra_) term_destroy_out_map(out_map_, out_map_extra_);
  out_map_ = nullptr;
  out_map_extra_ = nullptr;
}

void CSshTermEmulView::EnsureEngine() {
  if (engine_created_) return;
  // The flag is set before the work, not after it. CreateEmulator may call
  // GetTerminalSizeFromWindow, which calls this method again, and the flag stops that from
  // recursing. It also means a failed creation is not tried again from here.
  engine_created_ = true;
  // The order matters: the fonts set the cell size, and the engine's size in cells is worked out
  // from that when it follows the window.
  CreateColorsAndFonts();
  EnsureBacking();
  CreateEmulator();
  DrawResize(columns_, rows_, kResizeByView);
}

void CSshTermEmulView::CreateColorsAndFonts() {
  LoadTerminalColors();
  CreateTerminalFonts(0);
}

void CSshTermEmulView::LoadTerminalColors() {
  TermColorSources system;
  // The system colours serve as the fallback given to ComputeTerminalColors. With no settings
  // object they are also passed as the chosen colours, so the view can draw before any
  // configuration exists.
  system.text = FromWx(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
  system.background = FromWx(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
  system.disconnected_text = FromWx(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
  system.disconnected_background = system.background;
  system.selection_text = FromWx(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT));
  system.selection_background = FromWx(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT));
  TermColorSources settings = Settings() ? ColorSourcesFromConfig(*Settings()) : system;
  colors_ = ComputeTerminalColors(settings, system, SettingBool(setting::kReverseVideo),
                                   SettingBool(setting::kWindowsColors));
}

void CSshTermEmulView::CreateTerminalFonts(int explicit_height) {
  int points = Settings() ? SettingInt(setting::kFontSize) : 10;
  // A missing, zero or negative font size becomes 10 points, and a screen that reports no
  // resolution is taken as 96 pixels per inch.
  if (points <= 0) points = 10;
  wxSize ppi = wxScreenDC().GetPPI();
  int height = TermFontHeight(points, ppi.y > 0 ? ppi.y : 96, explicit_height);
  std::string face = SettingText(setting::kFontName).substr(0, 32);
  font_weight_bold_ = TermBoldWeight(face);
  // An explicit positive height is the cell height: the font is the
  // largest whose cells fit in it.
  for (int pixels = std::abs(height);; pixels--) {
    CreateTerminalFontsOfSize(face, pixels);
    // With no explicit height the first font is taken. Otherwise the size drops a pixel at a time:
    // for a wanted cell of 20, a 20 pixel font with a 23 pixel cell is dropped and 19 is tried
    // next. The floor of 3 ends the loop when no font fits.
    if (explicit_height <= 0 || cell_height_ <= explicit_height || pixels <= 3) break;
  }
}

void CSshTermEmulView::CreateTerminalFontsOfSize(const std::string& face, int pixels) {
  // A width of 0 lets the system pick the natural width for this pixel height.
  wxFontInfo info(wxSize(0, pixels));
  info.Family(wxFONTFAMILY_TELETYPE);
  if (!face.empty()) info.FaceName(WxTextFromBytes(face));
  wxFont base(info);
  // If the named face cannot give a font, the fixed-width family alone is asked for.
  if (!base.IsOk()) base = wxFont(wxFontInfo(wxSize(0, pixels)).Family(wxFONTFAMILY_TELETYPE));
  // Double sizes are drawn scaled from the normal font, and the
  // line-drawing characters are drawn by the view, so every size and the
  // line-drawing slots share the text fonts of their style.
  for (int style = 0; style < 4; style++) {
    // Bit 0 of the style is bold and bit 1 is underline, and each style has four size slots. Bold
    // is therefore in slots 4 to 7, underline in 8 to 11 and both in 12 to 15; slot 4 * 3 + 2 = 14
    // is bold and underlined at size 2.
    wxFont font = base;
    if (style & 1) font.SetNumericWeight(font_weight_bold_);
    if (style & 2) font.SetUnderlined(true);
    for (int size = 0; size < 4; size++) fonts_[4 * style + size] = font;
  }
  for (int size = 0; size < 4; size++) {
    // Slots 16 to 19 are the plain line-drawing fonts and 20 to 23 the underlined ones, taken from
    // slot 8, the first underlined text font.
    fonts_[16 + size] = base;
    fonts_[20 + size] = fonts_[8];
  }
  wxMemoryDC dc;
  wxBitmap probe(8, 8);
  dc.SelectObject(probe);
  dc.SetFont(base);
  wxFontMetrics metrics = dc.GetFontMetrics();
  // The cell width and height are kept at 1 or more because the size handler divides by them.
  cell_width_ = std::max(1, static_cast<int>(dc.GetCharWidth()));
  dc.SelectObject(wxNullBitmap);
  // The cell holds the font's full ascent and descent, and its leading:
  // the reported ones, or further where the glyphs' ink reaches; text is
  // drawn lower by what the ink adds above.
  int above = 0, below = 0;
  GlyphInkExtent(base, metrics.ascent, std::max(1, metrics.height), &above, &below);
  // With a reported ascent of 15 but ink reaching 17, text_top_ becomes 2. If the descent is 5,
  // the ink below 4 and the leading 1, the cell is 17 + 5 + 1 = 23 pixels high.
  above = std::max(above, metrics.ascent);
  below = std::max(below, metrics.descent);
  text_top_ = above - metrics.ascent;
  cell_height_ = std::max(1, above + below + metrics.externalLeading);
}

void CSshTermEmulView::SendBoolConfig(bool value, const char* name) {
  // The engine takes its options as text, with booleans in lower case. Its own reports, read in
  // ConfigChange, use "True" with a capital.
  if (engine_) term_receive_config_change(engine_, name, value ? "true" : "false");
}

void CSshTermEmulView::ApplyTerminalConfig(int rows) {
  if (!engine_) return;
  SendBoolConfig(SettingBool(setting::kReverseVideo), "ReverseVideo");
  term_receive_config_change(engine_, "ForegroundColor", "8");
  term_receive_config_change(engine_, "DefaultForegroundColor", "8");
  term_receive_config_change(engine_, "BackgroundColor", "8");
  term_receive_config_change(engine_, "DefaultBackgroundColor", "8");
  term_receive_config_change(engine_, "TerminalType", SettingText(setting::kTerminalType).c_str());
  // The engine reads host bytes in the code page of the font's character
  // set unless the output map names one.
  char charset[16];
  snprintf(charset, sizeof charset, "%d", SettingInt(setting::kFontCharSet));
  term_receive_config_change(engine_, "CharSet", charset);
  // The engine's option is the opposite of the setting here, and again for EightBitControls below,
  // so both values are negated on the way.
  SendBoolConfig(!SettingBool(setting::kLinuxColorCompat), "DisableColors");
  SendBoolConfig(SettingBool(setting::kBsIsDel), "BSIsDel");
  SendBoolConfig(SettingBool(setting::kDelIsBS), "DelIsBS");
  SendBoolConfig(SettingBool(setting::kAutoWrap), "AutoWrap");
  SendBoolConfig(SettingBool(setting::kReturnIsCRLF), "ReturnIsCRLF");
  SendBoolConfig(SettingBool(setting::kLockFunctionKeys), "LockFunctionKeys");
  SendBoolConfig(SettingBool(setting::kApplicationKeypad), "ApplicationKeypad");
  SendBoolConfig(!SettingBool(setting::kIgnore8bitControls), "EightBitControls");
  // The engine's fixed-size option is off while a new size is sent to it, and gets the setting's
  // value only afterwards.
  SendBoolConfig(false, "TerminalFixedSize");
  bool fixed = SettingBool(setting::kIsFixedSizeTerminal);
  if (fixed) {
    int cols, fixed_rows;
    TermFixedSize(SettingInt(setting::kTerminalFixedXSize),
                  SettingInt(setting::kTerminalFixedYSize), &cols, &fixed_rows);
    term_receive_resize(engine_, cols, fixed_rows);
  }
  if (frame_) {
    wxWindow* window = frame_->GetFrameWindow();
    // Only the resize border bit changes; the frame's other style bits are read first and written
    // back as they were.
    long style = window->GetWindowStyleFlag();
    window->SetWindowStyleFlag(fixed ? (style & ~wxRESIZE_BORDER) : (style | wxRESIZE_BORDER));
  }
  SendBoolConfig(fixed, "TerminalFixedSize");
  SendBoolConfig(true, "FastScroll");
  SendBoolConfig(SettingBool(setting::kTerminalScrollBottom), "ScrollToEndOnOutput");
  SendBoolConfig(true, "ScrollOnKey");
  int n = std::max(0, std::min(kMaxScrollback, SettingInt(setting::kScrollBackBufferSize)));
  term_resize_scrollback_buffer(engine_, rows + n);
  ScrollToLine(n, true);
}

void CSshTermEmulView::ApplySettings() {
  int cols = columns_, rows = rows_;
  // The size in cells is measured before CreateColorsAndFonts can change the cell, so DrawResize
  // is asked for the columns and rows that the old font gave.
  GetTerminalSizeFromWindow(&cols, &rows);
  CreateColorsAndFonts();
  ApplyTerminalConfig(rows);
  if (!SettingBool(setting::kIsFixedSizeTerminal)) DrawResize(cols, rows, kResizeByView);
  EnsureBacking();
}

void CSshTermEmulView::OnResetTerminal() {
  if (ShowMessageBoxById(61217, 61216, MB_OKCANCEL, MB_ICONQUESTION, 1) != IDOK) return;
  // Nothing may keep the old engine: its log ends with it.
  if (frame_) {
    frame_->StopLog(engine_);
    frame_->ForgetLogEngine(engine_);
  }
  session_log_ = false;
  // The raw log ends with its engine too.
  SetRawLog(false);
  // Only the engine and its maps are replaced. session_ is not touched, so an open session carries
  // on with the new engine.
  DestroyEngine();
  CreateEmulator();
  EnsureBacking();
}

void CSshTermEmulView::OnLogSession() {
  // The frame owns the session log and toggles it; a nonzero answer is taken to mean that the log
  // is now on.
  if (frame_ && engine_) session_log_ = frame_->ToggleSessionLog(engine_) != 0;
}

void CSshTermEmulView::OnRawLogSession() {
  if (raw_log_) {
    // Stopping needs no frame, so this branch comes before the test for one.
    if (engine_) term_stop_raw_logging(engine_);
    SetRawLog(false);
    return;
  }
  if (!frame_ || !engine_) return;
  int fd = frame_->OpenRawLogFile();
  // A negative descriptor means no log file was opened, and the logging state stays as it was.
  if (fd < 0) return;
  term_start_raw_logging(engine_, fd);  // the engine owns the descriptor now
  SetRawLog(true);
}

void CSshTermEmulView::SetRawLog(bool on) {
  // Both the start and the stop of raw logging come through here, which keeps the view's flag and
  // the frame's in step.
  raw_log_ = on;
  if (frame_) frame_->SetRawLogOn(on);
}

void CSshTermEmulView::GetTerminalSizeFromWindow(int* cols, int* rows) {
  // The cell size is known only once the fonts exist, so the engine and fonts are made first if
  // this is the earliest use.
  EnsureEngine();
  wxSize client = GetClientSize();
  TermCellsForClient(client.x, client.y, kMargin, cell_width_, cell_height_, cols, rows);
}

// ---------------------------------------------------------------------------
// Reading and loading

std::string CSshTermEmulView::ReadBufferLine(int line) const {
  // The engine's text read, as copy and find see it (marks and line
  // drawing included).
  std::string text;
  char* all = nullptr;
  size_t len = 0;
  if (!engine_ || !term_read_scrollback_buffer(engine_, &all, &len, "\n", 1)) return text;
  int first = term_get_scrollback_lines(engine_) - lines_in_use_;
  std::string buffer(all, len);
  // The engine allocated this text and the caller must free it, so it is copied with its explicit
  // length and released at once.
  ssh_xfree(all);
  size_t at = 0;
  for (int n = first; n < line && at != std::string::npos; ++n) {
    at = buffer.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  // A line older than the text, or past its end, gives an empty string.
  if (line < first || at == std::string::npos) return text;
  // For a last line with no newline, find returns npos, and the large count that results is cut by
  // substr to the rest of the buffer.
  text = buffer.substr(at, buffer.find('\n', at) - at);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void CSshTermEmulView::LoadKeyBindingsFile(const std::string& path) {
  std::string full = path;
  // A relative path is taken from the user's base directory; one that starts with a slash is used
  // as it is.
  if (!full.empty() && full[0] != '/') full = GetUserBaseDirectory() + "/" + full;
  KeymapFileResult result = ReadKeymapFile(full);
  // Nothing is bound from a file whose header was not accepted. The warning below is decided from
  // the read result alone, so it can appear even with no engine.
  if (engine_ && result.header_ok) {
    for (const KeymapFileEntry& e : result.entries)
      term_add_mapping(engine_, e.binding.key, KeyBindingModifierText(e.binding.flags).c_str(),
                       e.action.c_str());
  }
  if (KeymapFileNeedsWarning(result))
    ShowMessageBoxById(59429, 33208, MB_OK, MB_ICONEXCLAMATION, 1);
}

void CSshTermEmulView::ReloadKeymaps() {
  // The new maps are read into locals, not into keymap_ and out_map_. Those fields keep the maps
  // the engine was created with until DestroyEngine frees them.
  SshTermKeymap km = nullptr;
  SshTermKeymapExtra kx = nullptr;
  std::string file = SettingText(setting::kKeymapFile);
  if (!file.empty()) {
    // A nonzero result means the named file could not be used, and the default map is read
    // instead. The terminal type chooses a map only when no file is named.
    if (term_read_keyboard_config(file.c_str(), &km, &kx, 1) != 0)
      term_read_keyboard_config("keymap.map", &km, &kx, 0);
  } else {
    const char* name = SettingText(setting::kTerminalType) == "qnx" ? "keymap_qnx.map" : "keymap.map";
    term_read_keyboard_config(name, &km, &kx, 0);
  }
  SshTermOutMap om = nullptr;
  SshTermOutMapExtra ox = nullptr;
  file = SettingText(setting::kOutputMapFile);
  if (file.empty() || term_read_out_map_config(file.c_str(), &om, &ox, 1) != 0)
    term_read_out_map_config("output.map", &om, &ox, 0);
  if (engine_) {
    term_update_keymap(engine_, km, kx);
    term_update_outputmap(engine_, om, ox);
  }
  // The engine keeps copies.
  if (km) term_destroy_keymaps(km);
  if (om || ox) term_destroy_out_map(om, ox);
  // The file is read again from the start: what it bound before goes, so
  // that a binding removed from it (or the whole file) stops working.
  if (engine_) term_remove_mappings(engine_);
  std::string bindings = SettingText(setting::kSimpleKeyboardMapFile);
  if (!bindings.empty()) LoadKeyBindingsFile(bindings);
}

bool CSshTermEmulView::ReloadKeymapSetting(int setting_id) {
  bool ok = true;
  if (setting_id == setting::kKeymapFile) {
    SshTermKeymap km = nullptr;
    SshTermKeymapExtra kx = nullptr;
    std::string file = SettingText(setting::kKeymapFile);
    if (file.empty() || term_read_keyboard_config(file.c_str(), &km, &kx, 1) != 0) {
      // Naming no file is a valid choice and counts as success. A named file that cannot be read
      // makes the result false, though the default map is still put in its place.
      ok = file.empty();
      term_read_keyboard_config("keymap.map", &km, &kx, 0);
    }
    if (engine_) term_update_keymap(engine_, km, kx);
    if (km) term_destroy_keymaps(km);
  } else if (setting_id == setting::kOutputMapFile) {
    SshTermOutMap om = nullptr;
    SshTermOutMapExtra ox = nullptr;
    std::string file = SettingText(setting::kOutputMapFile);
    if (file.empty() || term_read_out_map_config(file.c_str(), &om, &ox, 1) != 0) {
      ok = file.empty();
      term_read_out_map_config("output.map", &om, &ox, 0);
    }
    if (engine_) term_update_outputmap(engine_, om, ox);
    if (om || ox) term_destroy_out_map(om, ox);
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Bell, status and settings the engine reports

void CSshTermEmulView::Bell() {
  // Bells that arrive while the flag is down are dropped and not counted, so a host that sends
  // many makes one sound; the timer set below raises the flag again.
  if (!bell_.allowed) return;
  wxBell();
  bell_.count++;
  bell_.allowed = false;
  if (!bell_.timer.IsRunning()) bell_.timer.Start(1000);
}

void CSshTermEmulView::SetStatusPane(int pane, const wxString& text) {
  if (frame_) frame_->ShowStatusPaneText(pane, text.ToStdString(wxConvUTF8));
}

void CSshTermEmulView::SetIdleText(const wxString& text) {
  if (frame_) frame_->ShowIdleText(text.ToStdString(wxConvUTF8));
}

int CSshTermEmulView::ConfigChange(const std::string& name, const std::string& value) {
  if (name == "ReverseVideo") {
    // The setting is stored before the colours are loaded, because LoadTerminalColors reads
    // reverse video from the settings.
    if (Settings()) Settings()->SetBool(setting::kReverseVideo, value == "True");
    LoadTerminalColors();
    EnsureBacking();
    return 1;
  }
  if (name == "WindowTitle") {
    if (frame_) frame_->ShowHostTitle(value);
    return 1;
  }
  if (name == "AutoRepeat") {
    auto_repeat_ = value == "True";
    return 1;
  }
  if (name == "MouseButtonsEnabled") {
    // An arrow replaces the text cursor while mouse buttons go to the host; the value "0" brings
    // the text cursor back.
    SetCursor(wxCursor(value == "0" ? wxCURSOR_IBEAM : wxCURSOR_ARROW));
    return 1;
  }
  if (name == "PrinterOn") {
    OnPrinterOnChange(value);
    return 1;
  }
  if (name == "CursorBlinks") {
    // Losing and regaining the focus is used to restart the cursor: the first stops the blink
    // timer and hides the cursor, the second shows it and starts the timer again.
    FocusLost();
    std::string v;
    // The value is compared in lower case, so "True" and "true" are alike. The cast is needed
    // because tolower is undefined for negative char values.
    for (char c : value) v += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (Settings()) {
      if (v == "true") Settings()->SetBool(setting::kCursorBlinks, true);
      else if (v == "false") Settings()->SetBool(setting::kCursorBlinks, false);
      else if (v == "toggle")
        Settings()->SetBool(setting::kCursorBlinks, !Settings()->GetBool(setting::kCursorBlinks));
    }
    // FocusLost has just saved the old visibility; this overrides it so that the cursor is shown
    // when the focus returns, either at once below or later.
    saved_cursor_visible_ = true;
    cursor_drawn_ = false;
    if (FindFocus() == this) FocusGained();
    return 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Engine callbacks

void CSshTermEmulView::CBEmulDrawText(void* ctx, int col, int row, const char* text, int len,
                                      unsigned int attr, int cells, int, int flags) {
  if (!(flags & TERM_CB_FLAG_NOTHING))
    static_cast<CSshTermEmulView*>(ctx)->DrawTextRun(col, row, text, len, attr, cells);
}
void CSshTermEmulView::CBEmulDrawClearArea(void* ctx, int col, int row, int width, int height,
                                           unsigned int attr) {
  static_cast<CSshTermEmulView*>(ctx)->ClearArea(col, row, width, height, attr);
}
void CSshTermEmulView::CBEmulDrawCursor(void* ctx, int col, int row, int visible, int flags) {
  static_cast<CSshTermEmulView*>(ctx)->DrawCursor(col, row, visible, flags);
}
int CSshTermEmulView::CBEmulDrawMove(void* ctx, int scol, int srow, int dcol, int drow, int width,
                                     int height, int, int, int flags) {
  // The engine is told 0 when it asks for no drawing, and nothing is moved.
  if (flags & TERM_CB_FLAG_NOTHING) return 0;
  return static_cast<CSshTermEmulView*>(ctx)->DrawMove(scol, srow, dcol, drow, width, height);
}
void CSshTermEmulView::CBEmulDrawResize(void* ctx, int cols, int rows, int flags) {
  static_cast<CSshTermEmulView*>(ctx)->DrawResize(cols, rows, flags);
}
void CSshTermEmulView::CBEmulDrawBell(void* ctx) { static_cast<CSshTermEmulView*>(ctx)->Bell(); }
void CSshTermEmulView::CBEmulDrawVisibleNotify(void* ctx, int left, int top, int, int, int cols,
                                               int lines_in_use, int flags) {
  static_cast<CSshTermEmulView*>(ctx)->VisibleNotify(left, top, cols, lines_in_use, flags);
}
int CSshTermEmulView::CBEmulDrawConfigChange(void* ctx, const char* name, const char* value) {
  // A std::string cannot be built from a null pointer, so a missing name or value becomes an empty
  // one.
  return static_cast<CSshTermEmulView*>(ctx)->ConfigChange(name ? name : "", value ? value : "");
}
void CSshTermEmulView::CBEmulDrawAction(void* ctx, int action) {
  auto* view = static_cast<CSshTermEmulView*>(ctx);
  if (action == 0) view->OnEditCopy();
  else if (action == 1) view->OnPasteSelection();
  else if (action == 2) view->OnEditPaste();
}
void CSshTermEmulView::CBEmulPrinterChar(void* ctx, int byte, int code) {
  static_cast<CSshTermEmulView*>(ctx)->OnPrinterByte(byte, code);
}
void CSshTermEmulView::CBEmulPrintBlock(void* ctx, const char* text, size_t len) {
  static_cast<CSshTermEmulView*>(ctx)->OnPrintBlock(text, len);
}
void CSshTermEmulView::CBEmulProtocolInput(void* ctx, const unsigned char* bytes, size_t len, int) {
  auto* view = static_cast<CSshTermEmulView*>(ctx);
  view->session_.Input(bytes, len);
  // After input goes out the view waits for its echo. The wait ends when EmulateOutput shows what
  // was held, or when the echo timer fires.
  if (view->IsSessionOpen() && len > 0) view->AwaitEcho();
}
void CSshTermEmulView::CBEmulProtocolResize(void* ctx, int cols, int rows) {
  static_cast<CSshTermEmulView*>(ctx)->session_.Resize(cols, rows);
}

// ---------------------------------------------------------------------------
// Session

void CSshTermEmulView::EmulateOutput(const unsigned char* bytes, size_t len) {
  if (!engine_) return;
  long long now = OutputClockMs();
  // Output that comes too soon after the last draw is deferred: after a draw at 100 ms, a chunk at
  // 105 ms falls inside the 20 ms frame and is left for the timer to draw. A call that finds
  // deferring already set does not take it over.
  bool defer = output_frame_.clock.Defer(now) && !output_frame_.deferring;
  if (defer) {
    // A timer that is already running is left alone, so a steady stream of chunks cannot keep
    // pushing the draw back.
    if (!output_frame_.timer.IsRunning()) output_frame_.timer.StartOnce(output_frame_.clock.Schedule(now));
    output_frame_.deferring = true;
  }
  term_emulate_output(engine_, bytes, len);
  // A block move may have taken the cursor away; put it back.
  if (cursor_visible_ && !cursor_drawn_ && has_focus_ && IsSessionOpen())
    ShowCursor(reported_col_, reported_row_);
  // Only the call that set the flag clears it. The clock is marked as drawn only when nothing is
  // being deferred, since only then did the chunk reach the window.
  if (defer) output_frame_.deferring = false;
  else if (!output_frame_.deferring) output_frame_.clock.Drawn(OutputClockMs());
  // The echo (or what came instead) is here: show it with what waited.
  ShowHeld();
}

std::string CSshTermEmulView::EncodeForHost(const wxString& text) const {
  std::string out;
  // The converted text is held in a local so that its bytes stay valid during the engine call.
  // With no engine, or when the encoding fails, the result is empty.
  wxScopedCharBuffer utf8 = text.utf8_str();
  char* bytes = nullptr;
  size_t len = 0;
  if (engine_ && term_encode_host_text(engine_, utf8.data(), utf8.length(), &bytes, &len)) {
    out.assign(bytes, len);
    ssh_xfree(bytes);
  }
  return out;
}

void CSshTermEmulView::SendToHost(const std::string& bytes) {
  // These bytes go to the session directly, past the engine, and start no wait for an echo.
  session_.Input(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

int CSshTermEmulView::StartSession() {
  // Only a session that is already open gives -1. A failed OpenSession still returns 0 here,
  // because OnSessionUp reports it to the user.
  if (IsSessionOpen()) return -1;
  session_.BeginStart();
  if (engine_) term_get_set_modifier_mask(engine_, 0);
  if (!session_.IsConnected()) return 0;
  // OpenSession sends the terminal's size, so columns_ and rows_ must be settled first.
  EnsureEngine();
  if (session_.host()->OpenSession(columns_, rows_, this) != 0) OnSessionUp(false, 0);
  return 0;
}

void CSshTermEmulView::OnSessionUp(bool success, int channel) {
  // The start is over whatever its outcome, so this is recorded before the failure exit. A channel
  // of 0 counts as failure even when success is true.
  session_.Started();
  if (!success || channel == 0) {
    ShowMessageBox(LoadResString(33285), nullptr, MB_OK, MB_ICONERROR, 1);
    SetIdleText(WxTextFromBytes(LoadResString(33285)));
    return;
  }
  session_.Up(channel);
  if (frame_) frame_->UpdateFirewallStatus(true);
  EnsureBacking();
  SetIdleText(WxTextFromBytes(
      FormatResString(33284, {session_.host() ? session_.host()->ConnectedHostName() : std::string()})));
  int cols = columns_, rows = rows_;
  GetTerminalSizeFromWindow(&cols, &rows);
  if (engine_ && cols >= 1 && rows >= 1) {
    // The engine cannot show more rows than its buffer holds, so a tall window is limited to the
    // buffer's length.
    rows = std::min(rows, term_get_scrollback_lines(engine_));
    term_receive_resize(engine_, cols, rows);
  }
  clock_.start = time(nullptr);
  clock_.timer.Start(1000);
  session_.WriteInitialDirectory();
  // A close asked for while the session was still starting is carried out now that there is a
  // channel to close.
  if (session_.TakeCloseWhenStarted()) RequestSessionClose(true);
}

void CSshTermEmulView::OnHostData(const unsigned char* data, size_t len) { host_data_.Push(data, len); }

void CSshTermEmulView::HandleHostChunk(const unsigned char* data, size_t len) {
  std::string rest;
  // The session sees each chunk first and may take some of it as an answer. If it takes nothing
  // the whole chunk is emulated; otherwise only what it leaves in rest reaches the screen.
  if (!session_.TakeAnswer(data, len, &rest)) {
    EmulateOutput(data, len);
    return;
  }
  if (!rest.empty()) EmulateOutput(reinterpret_cast<const unsigned char*>(rest.data()), rest.size());
}

void CSshTermEmulView::RequestSessionClose(bool close_frame) { session_.RequestClose(close_frame); }

int CSshTermEmulView::OnSessionClosed(int exit_status) {
  (void)exit_status;
  // While the window is being destroyed, the frame, status panes and backing are left alone.
  if (IsBeingDeleted()) return 0;
  if (frame_) frame_->UpdateFirewallStatus(false);
  clock_.timer.Stop();
  session_.ForgetInitialDirectory();
  SetStatusPane(7, wxEmptyString);
  // The host may have gone without turning mouse reporting off. Clearing just this bit, and
  // restoring the text cursor, gives the mouse back to local selection.
  if (flags_ && (flags_->mouse_reporting & 1)) {
    flags_->mouse_reporting &= ~1;
    SetCursor(wxCursor(wxCURSOR_IBEAM));
  }
  if (engine_) {
    term_receive_config_change(engine_, "ForegroundColor", "8");
    term_receive_config_change(engine_, "BackgroundColor", "8");
    SendBoolConfig(SettingBool(setting::kReverseVideo), "ReverseVideo");
  }
  cursor_visible_ = false;
  HideCursor(reported_col_, reported_row_);
  session_.Closed();
  EnsureBacking();
  SetIdleText(WxTextFromBytes(LoadResString(33164)));
  // The request is taken before the test, so it is used up even when there is no frame to close.
  bool close_frame = session_.TakeCloseFrame();
  // An explicit request closes the frame even if it is the last one. The setting does so only
  // while another frame is open, so it never closes the final window.
  if (frame_ && (close_frame || (SettingBool(setting::kCloseWindowOnSessionClose) &&
                                  frame_->GetFrameCount() > 1)))
    frame_->PostClose();
  if (SettingBool(setting::kClearAfterDisconnect) && engine_)
    return term_clear_scrollback_buffer(engine_);
  return 0;
}

// ---------------------------------------------------------------------------
// Window events

void CSshTermEmulView::OnPaint(wxPaintEvent&) {
  // wx needs a paint DC in every paint handler, even one that returns early; without it the area
  // stays marked as damaged and paint events keep coming.
  wxPaintDC dc(this);
  EnsureEngine();
  if (!mem_dc_) return;
  // Drawing goes to the backing bitmap, so a paint only copies the damaged rectangles from it and
  // does not need the engine to redraw.
  for (wxRegionIterator it(GetUpdateRegion()); it; ++it) {
    wxRect r = it.GetRect();
    dc.Blit(r.x, r.y, r.width, r.height, mem_dc_.get(), r.x, r.y);
  }
}

// Left empty on purpose with respect to wx: handling the event without Skip keeps the default
// erase from running.
void CSshTermEmulView::OnEraseBackground(wxEraseEvent&) {}

void CSshTermEmulView::OnSizeEvent(wxSizeEvent& event) {
  event.Skip();
  wxSize client = GetClientSize();
  // While the frame is being resized only the size in cells is shown. The engine, and so the host,
  // is not sent every step in between.
  if (frame_resizing_ && cell_width_ > 0 && cell_height_ > 0) {
    SetStatusPane(2, wxString::Format(" %dx%d", (client.x - 2 * kMargin) / cell_width_,
                                      (client.y - 2 * kMargin) / cell_height_));
    return;
  }
  client_width_ = client.x;
  client_height_ = client.y;
  if (!engine_) return;
  bool cell_changed = false;
  if (SettingBool(setting::kFontSynchronizeSize) && sync_rows_ > 0) {
    // With synchronized fonts the row count stays and the cell height follows the window. Fonts
    // are rebuilt only when this height really changes, since size events often repeat it.
    int c = (client.y - 2 * kMargin) / sync_rows_;
    if (c != last_sync_cell_height_ && c > 0) {
      int ppi = wxScreenDC().GetPPI().y;
      // Pixels become points, rounded to the nearest by adding half the divisor: 21 pixels at 96
      // per inch are 15.75 points, and (1512 + 48) / 96 gives 16.
      if (Settings() && ppi > 0) Settings()->SetInt(setting::kFontSize, (c * 72 + ppi / 2) / ppi);
      CreateTerminalFonts(c);
      last_sync_cell_height_ = c;
      cell_changed = true;
    }
  }
  int cols, rows;
  TermCellsForClient(client.x, client.y, kMargin, cell_width_, cell_height_, &cols, &rows);
  EnsureBacking();
  // A new cell size goes to the engine even when the columns and rows come out the same.
  if (cols == columns_ && rows == rows_ && !cell_changed) {
    resize_client_width_ = client.x;
    resize_client_height_ = client.y;
    SetStatusPane(2, wxString::Format(" %dx%d", cols, rows));
  } else if (cols >= 1 && rows >= 1) {
    rows = std::min(rows, term_get_scrollback_lines(engine_));
    term_receive_resize(engine_, cols, rows);
    SetStatusPane(2, wxString::Format(" %dx%d", cols, rows));
  }
}

void CSshTermEmulView::ScrollLimits(int* first, int* last) const {
  // Lines in use sit at the end of the buffer. With 1024 lines, 30 in use and 24 rows, the top
  // line can run from 994 to 1000. The engine must exist; the callers here test for it.
  int total = term_get_scrollback_lines(engine_);
  *first = std::max(0, total - lines_in_use_);
  *last = total - rows_;
}

void CSshTermEmulView::OnScroll(wxScrollWinEvent& event) {
  if (!engine_) return;
  int first, last;
  ScrollLimits(&first, &last);
  wxEventType t = event.GetEventType();
  TermScrollCode code;
  // wx event types are variables, not compile-time constants, so they cannot be switch labels.
  if (t == wxEVT_SCROLLWIN_LINEUP) code = kTermLineUp;
  else if (t == wxEVT_SCROLLWIN_LINEDOWN) code = kTermLineDown;
  else if (t == wxEVT_SCROLLWIN_PAGEUP) code = kTermPageUp;
  else if (t == wxEVT_SCROLLWIN_PAGEDOWN) code = kTermPageDown;
  else if (t == wxEVT_SCROLLWIN_TOP) code = kTermTop;
  else if (t == wxEVT_SCROLLWIN_BOTTOM) code = kTermBottom;
  else code = kTermThumb;
  ScrollToLine(TermScrollTarget(code, top_line_, first, last, rows_, event.GetPosition() + first),
               false);
}

void CSshTermEmulView::OnMouseWheel(wxMouseEvent& event) {
  if (!engine_) return;
  int first, last;
  ScrollLimits(&first, &last);
  TermScrollCode code = event.GetWheelRotation() > 0 ? kTermLineUp : kTermLineDown;
  int top = top_line_;
  // One wheel event moves three lines whatever its size. The target is worked out step by step, so
  // each step respects the limits, and the view is then scrolled once.
  for (int i = 0; i < 3; i++) top = TermScrollTarget(code, top, first, last, rows_, 0);
  ScrollToLine(top, false);
}

void CSshTermEmulView::FocusGained() {
  has_focus_ = true;
  selection_.SetFocusClick(true);
  // The visibility saved by FocusLost is restored, so a cursor the host had hidden stays hidden.
  cursor_visible_ = saved_cursor_visible_;
  if (cursor_visible_) ShowCursor(reported_col_, reported_row_);
  blink_.timer.Start(kBlinkMs);
}

void CSshTermEmulView::FocusLost() {
  // Keys released while another window has the focus send no key-up here, so the modifier mask,
  // and below it the record of held keys, are cleared; otherwise a key could seem stuck on return.
  if (engine_) term_get_set_modifier_mask(engine_, 0);
  blink_.phase = true;
  blink_.timer.Stop();
  has_focus_ = false;
  // The visibility must be saved before it is cleared, since FocusGained restores the cursor from
  // this copy.
  saved_cursor_visible_ = cursor_visible_;
  cursor_visible_ = false;
  HideCursor(reported_col_, reported_row_);
  keys_down_.clear();
  left_alt_down_ = false;
}

void CSshTermEmulView::OnSetFocusEvent(wxFocusEvent& event) {
  // The event is passed on so that wx's own focus handling still runs; the kill-focus handler does
  // the same.
  event.Skip();
  FocusGained();
}

void CSshTermEmulView::OnKillFocusEvent(wxFocusEvent& event) {
  event.Skip();
  FocusLost();
}

void CSshTermEmulView::OnMenuCommand(wxCommandEvent& event) {
  // Commands go up to the frame, which hands the view's own back to it.
  event.Skip();
}
