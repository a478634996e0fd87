// The terminal view: engine binding, drawing into the backing bitmap,
// cursor, scrolling, size, keys, mouse selection, clipboard and the
// session's host data.
#include "client/terminal/termview.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dcclient.h>
#include <wx/dcscreen.h>
#include <wx/settings.h>
#include <wx/utils.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "client/shell/messagebox.h"
#include "client/shell/wxtext.h"
#include "client/terminal/frameterminal.h"
#include "client/terminal/keybindings.h"
#include "client/terminal/keytable.h"
#include "platform/shellopen.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshrand.h"

namespace {

// Connects the terminal engine, the session host and the window. Host bytes pass through
// m_hostData to the engine, whose callbacks draw into a backing bitmap that OnPaint copies to the
// screen; keys and pasted text travel the other way. EnsureEngine builds the engine late, once the
// fonts have given a cell size. Scrolling, cursor and selection share m_topLine, the buffer line
// shown in the first row. Two flags describe the cursor, one for wanting it and one for its being
// on the bitmap, and code that moves or clears pixels has to keep them true.
enum : int { kTimerSelect = 1, kTimerClock = 2, kTimerBlink = 10, kTimerBell = 11 };
// The view's own calls pass this to DrawResize as flags, so that it can tell them from the
// engine's and fit the frame to the grid without further tests.
const int kResizeByView = 0xF00;
const int kMaxScrollback = 30000;
const int kBlinkMs = 530;
const unsigned int kGdkAltL = 0xffe9;
const int kDefaultCharSet = 0;

CConfigStorage* Settings() { return GetSettings(); }
bool SettingBool(int id) { return Settings() && Settings()->GetBool(id); }
int SettingInt(int id) { return Settings() ? Settings()->GetInt(id) : 0; }
std::string SettingText(int id) { return Settings() ? Settings()->GetCString(id) : std::string(); }

wxColour WxColor(TermColor c) { return wxColour(TermRed(c), TermGreen(c), TermBlue(c)); }
TermColor FromWx(const wxColour& c) { return TermRgb(c.Red(), c.Green(), c.Blue()); }

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

wxString Format(unsigned int id, const std::string& arg) {
  std::string pattern = LoadResString(id);
  size_t at = pattern.find("%s");
  // Replaced by hand rather than by a format call, so a percent sign inside the argument stays
  // plain text. A pattern without %s is shown as it is.
  if (at != std::string::npos) pattern.replace(at, 2, arg);
  return WxTextFromBytes(pattern);
}

// The Unicode character of a DEC special-graphics byte that is drawn as a
// glyph rather than as lines.
wxUniChar DecGlyph(unsigned char b) {
  switch (b) {
    case '`': return 0x25C6;
    case 'a': return 0x2592;
    case 'b': return 0x2409;
    case 'c': return 0x240C;
    case 'd': return 0x240D;
    case 'e': return 0x240A;
    case 'f': return 0x00B0;
    case 'g': return 0x00B1;
    case 'h': return 0x2424;
    case 'i': return 0x240B;
    case 'o': return 0x23BA;
    case 'p': return 0x23BB;
    case 'r': return 0x23BC;
    case 's': return 0x23BD;
    case 'y': return 0x2264;
    case 'z': return 0x2265;
    case '{': return 0x03C0;
    case '|': return 0x2260;
    case '}': return 0x00A3;
    case '~': return 0x00B7;
    default: return b;
  }
}

// Which arms of a box-drawing byte reach the cell's edges: 1 left, 2 right,
// 4 up, 8 down; 0 when the byte is not a box part.
int BoxArms(unsigned char b) {
  // The bits add up: 'j' gives 1 + 4 = 5, a line from the left edge and one from the top that meet
  // in the middle, and 'n' gives 15, a cross.
  switch (b) {
    case 'j': return 1 | 4;
    case 'k': return 1 | 8;
    case 'l': return 2 | 8;
    case 'm': return 2 | 4;
    case 'n': return 15;
    case 'q': return 1 | 2;
    case 't': return 2 | 4 | 8;
    case 'u': return 1 | 4 | 8;
    case 'v': return 1 | 2 | 4;
    case 'w': return 1 | 2 | 8;
    case 'x': return 4 | 8;
    default: return 0;
  }
}

}  // namespace

CSshTermEmulView::CSshTermEmulView()
    : m_hostData([this]() { if (m_pumpHook) m_pumpHook(); },
                 [this](const unsigned char* d, size_t n) { HandleHostChunk(d, n); }) {}

// Timeouts and the host keep a pointer to the view, so they are cut off before anything is torn
// down. The bitmap is taken out of the memory DC at the end, since it must not be destroyed while
// selected.
CSshTermEmulView::~CSshTermEmulView() {
  ssh_cancel_timeouts(SSH_ALL_CALLBACKS, this);
  if (m_host) m_host->Detach(this);
  m_timerSelect.Stop();
  m_timerClock.Stop();
  m_timerBlink.Stop();
  m_timerBell.Stop();
  DestroyEngine();
  if (m_memDC) m_memDC->SelectObject(wxNullBitmap);
}

// Makes the window and its event bindings but no engine: that waits until a paint, a size query or
// a session start calls EnsureEngine. wxWANTS_CHARS brings Tab and Enter to the view instead of to
// dialog navigation.
bool CSshTermEmulView::Create(wxWindow* parent, wxWindowID id) {
  if (!wxWindow::Create(parent, id, wxDefaultPosition, wxDefaultSize,
                        wxVSCROLL | wxALWAYS_SHOW_SB | wxWANTS_CHARS | wxBORDER_SUNKEN))
    return false;
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetCursor(wxCursor(wxCURSOR_IBEAM));
  m_timerSelect.SetOwner(this, kTimerSelect);
  m_timerClock.SetOwner(this, kTimerClock);
  m_timerBlink.SetOwner(this, kTimerBlink);
  m_timerBell.SetOwner(this, kTimerBell);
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
  Bind(wxEVT_LEFT_DCLICK, &CSshTermEmulView::OnMouseEvent, this);
  Bind(wxEVT_LEFT_UP, &CSshTermEmulView::OnMouseEvent, this);
  Bind(wxEVT_MOTION, &CSshTermEmulView::OnMouseEvent, this);
  Bind(wxEVT_MIDDLE_DOWN, &CSshTermEmulView::OnMouseEvent, this);
  Bind(wxEVT_RIGHT_DOWN, &CSshTermEmulView::OnMouseEvent, this);
  Bind(wxEVT_RIGHT_UP, &CSshTermEmulView::OnMouseEvent, this);
  Bind(wxEVT_TIMER, &CSshTermEmulView::OnTimerEvent, this);
  Bind(wxEVT_MENU, &CSshTermEmulView::OnMenuCommand, this);
  Bind(wxEVT_CONTEXT_MENU, &CSshTermEmulView::OnContextMenuEvent, this);
  return true;
}

// ---------------------------------------------------------------------------
// Engine life

int CSshTermEmulView::CreateEmulator() {
  term_read_keyboard_config("keymap.map", &m_keymap, &m_keymapExtra, 0);
  term_read_out_map_config("output.map", &m_outMap, &m_outMapExtra, 0);
  m_engineReady = true;
  if (SettingBool(setting::kIsFixedSizeTerminal)) {
    m_columns = SettingInt(setting::kTerminalFixedXSize);
    m_rows = SettingInt(setting::kTerminalFixedYSize);
  } else if (m_frame && m_frame->IsStandardSize()) {
    m_columns = 80;
    m_rows = 24;
  } else {
    GetTerminalSizeFromWindow(&m_columns, &m_rows);
  }
  m_columns = std::min(500, std::max(1, m_columns));
  m_rows = std::min(500, std::max(1, m_rows));
  m_engine = term_create(m_columns, m_rows, m_keymap, m_keymapExtra, m_outMap, CBEmulDrawText,
                         CBEmulDrawClearArea, CBEmulDrawCursor, CBEmulDrawMove,
                         CBEmulDrawResize, CBEmulDrawBell, CBEmulDrawVisibleNotify,
                         CBEmulDrawConfigChange, CBEmulKeyToChars, CBEmulDrawAction,
                         CBEmulPrinterChar, this, CBEmulProtocolInput, CBEmulProtocolResize,
                         this);
  if (!m_engine) return 0;
  term_set_printer_output_cb(m_engine, CBEmulPrintBlock, this);
  std::string bindings = SettingText(setting::kSimpleKeyboardMapFile);
  if (!bindings.empty()) LoadKeyBindingsFile(bindings);
  ApplyTerminalConfig(m_rows);
  // m_flags stays null while the configuration is applied, so code the engine calls back meanwhile
  // has to test it, as EnsureBacking does.
  m_flags = term_get_flags(m_engine);
  return 0;
}

// The flags pointer came from the engine and is dropped with it. The maps go after the engine that
// was created with them, and the pointers are cleared so that CreateEmulator can run again.
void CSshTermEmulView::DestroyEngine() {
  if (m_engine) term_destroy(m_engine);
  m_engine = nullptr;
  m_flags = nullptr;
  if (m_keymap) term_destroy_keymaps(m_keymap);
  m_keymap = nullptr;
  m_keymapExtra = nullptr;
  if (m_outMap || m_outMapExtra) term_destroy_out_map(m_outMap, m_outMapExtra);
  m_outMap = nullptr;
  m_outMapExtra = nullptr;
}

// Runs once. The fonts come first because the grid size is computed from the cell size, and the
// bitmap second so that the engine has something to draw on as soon as it exists.
void CSshTermEmulView::EnsureEngine() {
  if (m_engineCreated) return;
  // Set before the work starts: CreateEmulator may call GetTerminalSizeFromWindow, which calls
  // back into this method.
  m_engineCreated = true;
  CreateColorsAndFonts();
  EnsureBacking();
  CreateEmulator();
  DrawResize(m_columns, m_rows, kResizeByView);
}

void CSshTermEmulView::CreateColorsAndFonts() {
  LoadTerminalColors();
  CreateTerminalFonts(0);
}

// Collects the system's colours and those of the settings for ComputeTerminalColors; without a
// settings store the system's serve as both. Then it picks the code page that maps bytes to
// characters.
void CSshTermEmulView::LoadTerminalColors() {
  TermColorSources system;
  system.text = FromWx(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
  system.background = FromWx(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
  system.disconnected_text = FromWx(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
  system.disconnected_background = system.background;
  system.selection_text = FromWx(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT));
  system.selection_background = FromWx(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT));
  TermColorSources settings = Settings() ? ColorSourcesFromConfig(*Settings()) : system;
  m_colors = ComputeTerminalColors(settings, system, SettingBool(setting::kReverseVideo),
                                   SettingBool(setting::kWindowsColors));
  int charset = Settings() ? SettingInt(setting::kFontCharSet) : kDefaultCharSet;
  m_codePage = term::CodePageForCharset(charset);
  // The view draws one byte per cell, which a multibyte encoding would break, so UTF-8 and an
  // unknown character set give way to the default page.
  if (!m_codePage || m_codePage->utf8) m_codePage = term::DefaultCodePage();
}

// Fills the font slots and measures the cell. An explicit height, used when the font follows the
// window's size, is handed to TermFontHeight; the absolute value is taken because font heights may
// be negative.
void CSshTermEmulView::CreateTerminalFonts(int explicit_height) {
  int points = Settings() ? SettingInt(setting::kFontSize) : 10;
  if (points <= 0) points = 10;
  wxSize ppi = wxScreenDC().GetPPI();
  int height = TermFontHeight(points, ppi.y > 0 ? ppi.y : 96, explicit_height);
  int pixels = std::abs(height);
  std::string face = SettingText(setting::kFontName).substr(0, 32);
  m_fontWeightBold = TermBoldWeight(face);
  wxFontInfo info(wxSize(0, pixels));
  info.Family(wxFONTFAMILY_TELETYPE);
  if (!face.empty()) info.FaceName(WxTextFromBytes(face));
  wxFont base(info);
  if (!base.IsOk()) base = wxFont(wxFontInfo(wxSize(0, pixels)).Family(wxFONTFAMILY_TELETYPE));
  // Double sizes are drawn scaled from the normal font, and the
  // line-drawing characters are drawn by the view, so every size and the
  // line-drawing slots share the text fonts of their style.
  for (int style = 0; style < 4; style++) {
    // A slot is 4 * style + size, where style value 1 means bold and 2 underlined: bold and
    // underlined at size 2 is 4 * 3 + 2 = 14. TermRunFontIndex has to agree with this layout.
    wxFont font = base;
    if (style & 1) font.SetNumericWeight(m_fontWeightBold);
    if (style & 2) font.SetUnderlined(true);
    for (int size = 0; size < 4; size++) m_fonts[4 * style + size] = font;
  }
  for (int size = 0; size < 4; size++) {
    m_fonts[16 + size] = base;
    m_fonts[20 + size] = m_fonts[8];
  }
  wxMemoryDC dc;
  wxBitmap probe(8, 8);
  dc.SelectObject(probe);
  dc.SetFont(base);
  wxCoord w = 0, h = 0, descent = 0, leading = 0;
  dc.GetTextExtent("M", &w, &h, &descent, &leading);
  m_cellHeight = std::max(1, static_cast<int>(h + leading));
  m_cellWidth = std::max(1, static_cast<int>(dc.GetCharWidth()));
  dc.SelectObject(wxNullBitmap);
}

void CSshTermEmulView::SendBoolConfig(bool value, const char* name) {
  if (m_engine) term_receive_config_change(m_engine, name, value ? "true" : "false");
}

// Sends the terminal settings to the engine by name. It runs for a new engine and again after a
// change of settings, so it must not rely on what the engine held before.
void CSshTermEmulView::ApplyTerminalConfig(int rows) {
  if (!m_engine) return;
  SendBoolConfig(SettingBool(setting::kReverseVideo), "ReverseVideo");
  term_receive_config_change(m_engine, "ForegroundColor", "8");
  term_receive_config_change(m_engine, "DefaultForegroundColor", "8");
  term_receive_config_change(m_engine, "BackgroundColor", "8");
  term_receive_config_change(m_engine, "DefaultBackgroundColor", "8");
  term_receive_config_change(m_engine, "TerminalType", SettingText(setting::kTerminalType).c_str());
  // The engine reads host bytes in the code page of the font's character
  // set unless the output map names one.
  char charset[16];
  snprintf(charset, sizeof charset, "%d", SettingInt(setting::kFontCharSet));
  term_receive_config_change(m_engine, "CharSet", charset);
  SendBoolConfig(!SettingBool(setting::kLinuxColorCompat), "DisableColors");
  SendBoolConfig(SettingBool(setting::kBsIsDel), "BSIsDel");
  SendBoolConfig(SettingBool(setting::kDelIsBS), "DelIsBS");
  SendBoolConfig(SettingBool(setting::kAutoWrap), "AutoWrap");
  SendBoolConfig(SettingBool(setting::kReturnIsCRLF), "ReturnIsCRLF");
  SendBoolConfig(SettingBool(setting::kLockFunctionKeys), "LockFunctionKeys");
  SendBoolConfig(SettingBool(setting::kApplicationKeypad), "ApplicationKeypad");
  SendBoolConfig(!SettingBool(setting::kIgnore8bitControls), "EightBitControls");
  // The fixed-size flag is down while the configured size is sent and gets its real value
  // afterwards; keep this order.
  SendBoolConfig(false, "TerminalFixedSize");
  bool fixed = SettingBool(setting::kIsFixedSizeTerminal);
  if (fixed)
    term_receive_resize(m_engine, SettingInt(setting::kTerminalFixedXSize),
                        SettingInt(setting::kTerminalFixedYSize));
  if (m_frame) {
    long style = m_frame->GetWindowStyleFlag();
    m_frame->SetWindowStyleFlag(fixed ? (style & ~wxRESIZE_BORDER) : (style | wxRESIZE_BORDER));
  }
  SendBoolConfig(fixed, "TerminalFixedSize");
  SendBoolConfig(true, "FastScroll");
  SendBoolConfig(SettingBool(setting::kTerminalScrollBottom), "ScrollToEndOnOutput");
  SendBoolConfig(true, "ScrollOnKey");
  int n = std::max(0, std::min(kMaxScrollback, SettingInt(setting::kScrollBackBufferSize)));
  term_resize_scrollback_buffer(m_engine, rows + n);
  ScrollToLine(n, true);
}

// The cells are counted before the fonts change: with a new font the frame is then resized to hold
// the same number of cells, instead of the grid shrinking or growing. A fixed size is left to
// ApplyTerminalConfig.
void CSshTermEmulView::ApplySettings() {
  int cols = m_columns, rows = m_rows;
  GetTerminalSizeFromWindow(&cols, &rows);
  CreateColorsAndFonts();
  ApplyTerminalConfig(rows);
  if (!SettingBool(setting::kIsFixedSizeTerminal)) DrawResize(cols, rows, kResizeByView);
  EnsureBacking();
}

void CSshTermEmulView::OnResetTerminal() {
  if (ShowMessageBoxById(61217, 61216, MB_OKCANCEL, MB_ICONQUESTION, 1) != IDOK) return;
  // Nothing may keep the old engine: its log ends with it.
  if (m_frame) {
    m_frame->StopLog(m_engine);
    m_frame->ForgetLogEngine(m_engine);
  }
  m_sessionLog = false;
  // Built again directly, since EnsureEngine does nothing after its first run. The channel is
  // untouched, so an open session goes on with the new engine.
  DestroyEngine();
  CreateEmulator();
  EnsureBacking();
}

void CSshTermEmulView::OnLogSession() {
  if (m_frame && m_engine) m_sessionLog = m_frame->ToggleSessionLog(m_engine) != 0;
}

// May build the engine as a side effect, since the cell size is unknown before that.
void CSshTermEmulView::GetTerminalSizeFromWindow(int* cols, int* rows) {
  EnsureEngine();
  wxSize client = GetClientSize();
  TermCellsForClient(client.x, client.y, kMargin, m_cellWidth, m_cellHeight, cols, rows);
}

// ---------------------------------------------------------------------------
// Reading and loading

std::string CSshTermEmulView::ReadBufferLine(int line) const {
  std::string text;
  if (!m_engine) return text;
  for (int col = 0; col < m_columns; col++) {
    int ch = 0;
    unsigned int attr = 0;
    if (!term_read_character(m_engine, col, line, &ch, &attr)) break;
    text += ch ? static_cast<char>(ch) : ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void CSshTermEmulView::LoadKeyBindingsFile(const std::string& path) {
  std::string full = path;
  if (!full.empty() && full[0] != '/') full = GetUserBaseDirectory() + "/" + full;
  KeymapFileResult result = ReadKeymapFile(full);
  if (m_engine && result.header_ok) {
    for (const KeymapFileEntry& e : result.entries)
      term_add_mapping(m_engine, e.binding.key, KeyBindingModifierText(e.binding.flags).c_str(),
                       e.action.c_str());
  }
  if (KeymapFileNeedsWarning(result))
    ShowMessageBoxById(59429, 33208, MB_OK, MB_ICONEXCLAMATION, 1);
}

// A file named in the settings is tried first, and the standard one takes its place when it cannot
// be read. The maps are held locally, apart from m_keymap and m_outMap, which stay with the engine
// until DestroyEngine.
void CSshTermEmulView::ReloadKeymaps() {
  SshTermKeymap km = nullptr;
  SshTermKeymapExtra kx = nullptr;
  std::string file = SettingText(setting::kKeymapFile);
  if (!file.empty()) {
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
  if (m_engine) {
    term_update_keymap(m_engine, km, kx);
    term_update_outputmap(m_engine, om, ox);
  }
  // The engine keeps copies.
  if (km) term_destroy_keymaps(km);
  if (om || ox) term_destroy_out_map(om, ox);
  std::string bindings = SettingText(setting::kSimpleKeyboardMapFile);
  if (!bindings.empty()) LoadKeyBindingsFile(bindings);
}

// Reloads just the map whose setting changed. False means that a named file could not be read and
// the standard map was asked for instead; an empty name counts as success, as does an id that
// neither branch handles.
bool CSshTermEmulView::ReloadKeymapSetting(int setting_id) {
  bool ok = true;
  if (setting_id == setting::kKeymapFile) {
    SshTermKeymap km = nullptr;
    SshTermKeymapExtra kx = nullptr;
    std::string file = SettingText(setting::kKeymapFile);
    if (file.empty() || term_read_keyboard_config(file.c_str(), &km, &kx, 1) != 0) {
      ok = file.empty();
      term_read_keyboard_config("keymap.map", &km, &kx, 0);
    }
    if (m_engine) term_update_keymap(m_engine, km, kx);
    if (km) term_destroy_keymaps(km);
  } else if (setting_id == setting::kOutputMapFile) {
    SshTermOutMap om = nullptr;
    SshTermOutMapExtra ox = nullptr;
    std::string file = SettingText(setting::kOutputMapFile);
    if (file.empty() || term_read_out_map_config(file.c_str(), &om, &ox, 1) != 0) {
      ok = file.empty();
      term_read_out_map_config("output.map", &om, &ox, 0);
    }
    if (m_engine) term_update_outputmap(m_engine, om, ox);
    if (om || ox) term_destroy_out_map(om, ox);
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Drawing

void CSshTermEmulView::EnsureBacking() {
  // Brings the bitmap to the window's size and repaints it in full, which is also how a change of
  // colours or of the session's state reaches the screen. A window without area still gets a
  // bitmap of 1 by 1, since an empty one cannot be selected.
  wxSize client = GetClientSize();
  int w = std::max(1, client.x), h = std::max(1, client.y);
  if (!m_backing.IsOk() || m_backing.GetWidth() != w || m_backing.GetHeight() != h) {
    if (m_memDC) m_memDC->SelectObject(wxNullBitmap);
    m_backing = wxBitmap(w, h);
    if (!m_memDC) m_memDC.reset(new wxMemoryDC);
    m_memDC->SelectObject(m_backing);
  }
  bool reverse = m_flags && m_flags->reverse_video;
  // Decided by the channel: the area around the cells takes the connected or disconnected colour,
  // and reverse video swaps in the text colour.
  TermColor fill = m_channel ? (reverse ? m_colors.text_brush : m_colors.background_brush)
                             : (reverse ? m_colors.disconnected_text_brush
                                        : m_colors.disconnected_background_brush);
  m_memDC->SetBrush(wxBrush(WxColor(fill)));
  m_memDC->SetPen(*wxTRANSPARENT_PEN);
  m_memDC->DrawRectangle(0, 0, w, h);
  if (m_engine) {
    // The fill has wiped the cursor, so the flag goes down first and ShowCursor draws it again.
    // With the flag left up ShowCursor would take it as still drawn.
    bool drawn = m_cursorDrawn;
    m_cursorDrawn = false;
    term_receive_redraw_region(m_engine, 0, 0, m_columns, m_rows);
    if (drawn && m_cursorVisible) ShowCursor(m_reportedCol, m_reportedRow);
  }
  Refresh(false);
}

void CSshTermEmulView::Invalidate(const wxRect& rect) { RefreshRect(rect, false); }

// Converts the engine's bytes by the view's code page. A byte without a character becomes a blank
// instead of vanishing, which keeps the text's index equal to the cell's column; DrawTextRun
// relies on that.
wxString CSshTermEmulView::CellText(const char* text, int len) const {
  const term::CodePage* page = m_codePage ? m_codePage : term::DefaultCodePage();
  wxString out;
  for (int i = 0; i < len; i++) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b == 0 || page->dec_len[b] == 0) {
      out += ' ';
      continue;
    }
    out += wxString::FromUTF8(page->dec[b], page->dec_len[b]);
  }
  return out;
}

std::string CSshTermEmulView::EncodeForHost(const wxString& text) const {
  const term::CodePage* page = m_codePage ? m_codePage : term::DefaultCodePage();
  std::string out;
  for (wxUniChar u : text) {
    uint32_t cp = u.GetValue();
    uint8_t b = page->Encode(cp);
    // Encode answers 0 for a character the page lacks, and 0 is also the code of NUL; so it is
    // accepted for NUL itself, and otherwise a question mark is sent.
    out += (b || cp == 0) ? static_cast<char>(b) : '?';
  }
  return out;
}

void CSshTermEmulView::DrawLineChars(wxDC& dc, const TermRect& rect, const char* text, int len,
                                     int cell_w, TermColor fg, TermColor bg) {
  (void)bg;
  wxPen pen(WxColor(fg), std::max(1, m_cellHeight / 12));
  dc.SetPen(pen);
  dc.SetTextForeground(WxColor(fg));
  for (int i = 0; i < len; i++) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    int x0 = rect.x + i * cell_w, y0 = rect.y;
    int cx = x0 + cell_w / 2, cy = y0 + rect.height / 2;
    int arms = BoxArms(b);
    if (arms) {
      // DrawLine leaves out the end point, so the left and upper arms go one pixel past the centre
      // to meet the others.
      if (arms & 1) dc.DrawLine(x0, cy, cx + 1, cy);
      if (arms & 2) dc.DrawLine(cx, cy, x0 + cell_w, cy);
      if (arms & 4) dc.DrawLine(cx, y0, cx, cy + 1);
      if (arms & 8) dc.DrawLine(cx, cy, cx, y0 + rect.height);
    } else if (b != ' ' && b != 0) {
      dc.DrawText(wxString(DecGlyph(b)), x0, y0);
    }
  }
}

// Draws a run of one attribute into the bitmap: colours, rectangle, background, glyphs, and then
// the window area to refresh. A run for which TermRunSize is negative or TermRunColors answers
// false leaves the bitmap as it is.
void CSshTermEmulView::DrawTextRun(int col, int row, const char* text, int len,
                                   unsigned int attr) {
  if (len <= 0 || !m_memDC || m_cellWidth <= 0) return;
  int size = TermRunSize(attr);
  if (size < 0) return;
  TermRunState state;
  state.session_open = IsSessionOpen();
  state.blink_redraw = m_blinkRedraw;
  state.blink_phase = m_blinkPhase;
  TermColor fg, bg;
  if (!TermRunColors(attr, state, m_colors, &fg, &bg)) return;
  TermRect rect = TermRunRect(col, row, len, size, m_cellWidth, m_cellHeight);
  rect.x += kMargin;
  rect.y += kMargin;
  bool line_drawing = ((attr >> 20) & 0xF) == 1;
  const wxFont& font = m_fonts[TermRunFontIndex(attr, size)];

  // Double sizes: draw at normal size, then scale into place.
  wxBitmap scratch;
  wxMemoryDC scratch_dc;
  wxDC* dc = m_memDC.get();
  TermRect target = rect;
  // A run of 5 cells of 8 by 16 pixels is drawn on a 40 by 16 scratch bitmap, at its origin, and
  // then stretched to the rectangle of TermRunRect.
  if (size != 0) {
    scratch = wxBitmap(len * m_cellWidth, m_cellHeight);
    scratch_dc.SelectObject(scratch);
    dc = &scratch_dc;
    target = TermRect{0, 0, len * m_cellWidth, m_cellHeight};
  }
  // Glyphs may reach beyond their cells; the clip keeps them from spoiling neighbours that are not
  // redrawn.
  dc->SetClippingRegion(target.x, target.y, target.width, target.height);
  dc->SetPen(*wxTRANSPARENT_PEN);
  dc->SetBrush(wxBrush(WxColor(bg)));
  dc->DrawRectangle(target.x, target.y, target.width, target.height);
  dc->SetFont(font.IsOk() ? font : *wxNORMAL_FONT);
  dc->SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc->SetTextForeground(WxColor(fg));
  wxString shown;
  if (line_drawing) {
    DrawLineChars(*dc, target, text, len, m_cellWidth, fg, bg);
    if (attr & 0x2) {
      dc->SetPen(wxPen(WxColor(fg)));
      dc->DrawLine(target.x, target.y + target.height - 1, target.x + target.width,
                   target.y + target.height - 1);
    }
  } else {
    shown = CellText(text, len);
    bool ascii = true;
    for (int i = 0; i < len && ascii; i++) ascii = static_cast<unsigned char>(text[i]) < 0x80;
    if (ascii) {
      dc->DrawText(shown, target.x, target.y);
    } else {
      // One call per cell keeps wide glyphs of a fallback font in their cells.
      for (size_t i = 0; i < shown.length(); i++)
        dc->DrawText(wxString(shown[i]), target.x + static_cast<int>(i) * m_cellWidth, target.y);
    }
  }
  // The memory DC outlives this call and a new clip would be intersected with the old one, so it
  // is removed here.
  dc->DestroyClippingRegion();
  if (size != 0) {
    m_memDC->StretchBlit(rect.x, rect.y, rect.width, rect.height, &scratch_dc, 0, 0,
                         target.width, target.height);
    scratch_dc.SelectObject(wxNullBitmap);
  }
  Invalidate(wxRect(rect.x, rect.y, rect.width, rect.height));
  if (m_drawObserver) m_drawObserver(row, col, line_drawing ? CellText(text, len) : shown, attr);
}

void CSshTermEmulView::ClearArea(int col, int row, int width, int height, unsigned int attr) {
  // A blink pass leaves cleared areas alone, since nothing but text changes with the phase.
  if (m_blinkRedraw || width <= 0 || height <= 0 || !m_memDC) return;
  TermColor color = TermClearColor(attr, IsSessionOpen(), m_colors);
  wxRect rect(kMargin + col * m_cellWidth, kMargin + row * m_cellHeight, width * m_cellWidth,
              height * m_cellHeight);
  m_memDC->SetPen(*wxTRANSPARENT_PEN);
  m_memDC->SetBrush(wxBrush(WxColor(color)));
  m_memDC->DrawRectangle(rect);
  Invalidate(rect);
}

// A cell redrawn on its own: for the cursor with the colours swapped.
void CSshTermEmulView::DrawCell(int col, int row, bool as_cursor) {
  if (!m_engine) return;
  int ch = 0;
  unsigned int attr = 0;
  if (!term_read_character(m_engine, col, m_topLine + row, &ch, &attr)) return;
  attr &= ~0xF0u;  // the cursor covers one cell whatever the line's size
  // Toggled, not set: on a cell that is already reversed the cursor shows in normal colours and
  // stays visible.
  if (as_cursor) attr ^= TERM_ATTR_REVERSE;
  char c = ch ? static_cast<char>(ch) : ' ';
  // Blink flag and observer are put aside for this one cell: it is drawn as in an ordinary redraw,
  // and the observer does not hear of it as text. Both are restored afterwards.
  bool redraw = m_blinkRedraw;
  m_blinkRedraw = false;
  auto observer = std::move(m_drawObserver);
  m_drawObserver = nullptr;
  DrawTextRun(col, row, &c, 1, attr);
  m_drawObserver = std::move(observer);
  m_blinkRedraw = redraw;
}

// Besides telling the frame, this sets the place where HideCursor will erase, so the old cursor
// has to be off the bitmap before a new position is reported. The frame counts from 1: cell (0, 0)
// is reported as 1, 1.
void CSshTermEmulView::ReportCursorPosition(int col, int row) {
  if (col == m_reportedCol && row == m_reportedRow) return;
  m_reportedCol = col;
  m_reportedRow = row;
  if (m_frame) m_frame->OnCursorPosition(col + 1, row + 1);
}

// Draws the cursor when it is wanted, not yet drawn and the session is open. The wish is saved
// while the session is open, so that FocusGained can bring it back.
void CSshTermEmulView::ShowCursor(int col, int row) {
  if (m_cursorVisible && !m_cursorDrawn && IsSessionOpen()) {
    DrawCell(col, row, true);
    m_cursorDrawn = true;
  } else if (!IsSessionOpen() && m_cursorDrawn) {
    HideCursor(col, row);
    return;
  }
  if (IsSessionOpen()) m_savedCursorVisible = m_cursorVisible;
  ReportCursorPosition(col, row);
}

// Erases only when the caller has cleared m_cursorVisible, and restores the cell at the last
// reported position; the position passed in is just the new one to report.
void CSshTermEmulView::HideCursor(int col, int row) {
  if (!m_cursorVisible && m_cursorDrawn) {
    DrawCell(m_reportedCol, m_reportedRow, false);
    m_cursorDrawn = false;
  }
  ReportCursorPosition(col, row);
}

// Follows the engine's cursor. A call that asks for no drawing ends first, then the one announcing
// a redraw of the cell. Without the focus the position is still recorded, so that FocusGained
// shows the cursor in the right place.
void CSshTermEmulView::DrawCursor(int col, int row, int visible, int flags) {
  if (flags & TERM_CB_FLAG_NOTHING) return;
  if (flags == TERM_CURSOR_FLAG_CELL_CHANGES) {
    // The engine redraws the cell under the cursor next.
    m_cursorVisible = false;
    m_cursorDrawn = false;
    return;
  }
  if (!m_hasFocus) {
    if (col != m_reportedCol || row != m_reportedRow) {
      m_reportedCol = col;
      m_reportedRow = row;
      if (m_frame) m_frame->OnCursorPosition(col + 1, row + 1);
    }
    return;
  }
  if (m_blinkRedraw || !IsSessionOpen()) return;
  // The cursor can lie below the visible rows; it is then taken off the screen, but its position
  // is still reported.
  if (row >= m_rows) {
    m_cursorVisible = false;
    HideCursor(col, row);
    return;
  }
  // The old cell is restored before the new one is drawn. HideCursor erases only with the wish
  // cleared, so the flag is lowered around the call.
  if (m_cursorDrawn && (col != m_reportedCol || row != m_reportedRow)) {
    bool v = m_cursorVisible;
    m_cursorVisible = false;
    HideCursor(m_reportedCol, m_reportedRow);
    m_cursorVisible = v;
  }
  m_cursorVisible = visible != 0;
  if (m_cursorVisible) ShowCursor(col, row);
  else HideCursor(col, row);
}

// Makes top the first visible line and keeps scroll bar, engine and pixels in step. Where
// possible, rows that stay visible are moved within the bitmap and the uncovered ones redrawn;
// force asks for a full redraw even when top has not changed.
void CSshTermEmulView::ScrollToLine(int top, bool force) {
  if (!m_engine) return;
  int total = term_get_scrollback_lines(m_engine);
  int first = std::max(0, total - m_linesInUse);
  bool hidden = false;
  // The cursor must be off the bitmap before it is moved, or a copy of it would travel along with
  // the text.
  if (m_cursorDrawn) {
    hidden = true;
    m_cursorVisible = false;
    HideCursor(m_reportedCol, m_reportedRow);
  }
  int delta = top - m_topLine;
  // Stored before the engine is told, so that a VisibleNotify in answer finds the same top line
  // and does not scroll again for it.
  m_topLine = top;
  AdjustScrollBar(first, total, top, 0);
  term_receive_visible_region(m_engine, m_leftColumn, top, m_leftColumn + m_columns, top + m_rows);
  if (delta != 0 || force) {
    if (std::abs(delta) < m_rows && !force && IsWindowFullyVisible()) {
      ScrollWindowBitmap(-delta);
      if (delta > 0) term_receive_redraw_region(m_engine, 0, m_rows - delta, m_columns, m_rows);
      else term_receive_redraw_region(m_engine, 0, 0, m_columns, -delta);
    } else {
      term_receive_redraw_region(m_engine, 0, 0, m_columns, m_rows);
    }
  }
  if (hidden) {
    m_cursorVisible = true;
    ShowCursor(m_reportedCol, m_reportedRow);
  }
}

void CSshTermEmulView::AdjustScrollBar(int first, int end, int position, int page) {
  if (page == 0) page = m_rows;
  if (position < first) position = first;
  position = std::min(position, end - 1);
  int range = std::max(0, end - first);
  SetScrollbar(wxVERTICAL, std::max(0, position - first), page, range, true);
}

// Copies a block of pixels inside the backing bitmap.
static bool BlitWithin(wxMemoryDC* dc, int sx, int sy, int dx, int dy, int w, int h) {
  // An empty block counts as done. The copy goes through a second bitmap because source and target
  // may overlap.
  if (w <= 0 || h <= 0) return true;
  wxBitmap block(w, h);
  wxMemoryDC tmp(block);
  if (!tmp.Blit(0, 0, w, h, dc, sx, sy)) return false;
  return dc->Blit(dx, dy, w, h, &tmp, 0, 0);
}

// A positive n moves the picture down, a negative one up. With rows of 16 pixels, n = -3 moves it
// up by 48. The uncovered rows keep their old pixels until the caller redraws them.
void CSshTermEmulView::ScrollWindowBitmap(int n) {
  if (n == 0 || !m_memDC) return;
  int k = std::abs(n);
  int width = kMargin + m_columns * m_cellWidth;
  int height = (m_rows - k) * m_cellHeight;
  if (height <= 0) return;
  if (n > 0) {
    BlitWithin(m_memDC.get(), 0, kMargin, 0, kMargin + n * m_cellHeight, width, height);
  } else {
    BlitWithin(m_memDC.get(), 0, kMargin + k * m_cellHeight, 0, kMargin, width, height + kMargin);
  }
  Refresh(false);
}

int CSshTermEmulView::DrawMove(int scol, int srow, int dcol, int drow, int width, int height) {
  if (!m_memDC) return 0;
  // Flipping the wish takes a visible cursor off before its pixels are moved, while a hidden one
  // is left alone; flipping back restores the wish. EmulateOutput draws the cursor again
  // afterwards.
  m_cursorVisible = !m_cursorVisible;
  HideCursor(m_reportedCol, m_reportedRow);
  m_cursorVisible = !m_cursorVisible;
  if (!BlitWithin(m_memDC.get(), kMargin + scol * m_cellWidth, kMargin + srow * m_cellHeight,
                  kMargin + dcol * m_cellWidth, kMargin + drow * m_cellHeight,
                  width * m_cellWidth, height * m_cellHeight))
    return 0;
  Invalidate(wxRect(kMargin + dcol * m_cellWidth, kMargin + drow * m_cellHeight,
                    width * m_cellWidth, height * m_cellHeight));
  return 1;
}

void CSshTermEmulView::VisibleNotify(int left, int top, int cols, int lines_in_use, int flags) {
  // Compared before the fields are overwritten. m_topLine keeps its old value because ScrollToLine
  // works out the distance from it; a call that forbids drawing stores the new one directly.
  bool changed = left != m_leftColumn || top != m_topLine || lines_in_use != m_linesInUse;
  m_leftColumn = left;
  m_visibleColumns = cols;
  m_linesInUse = lines_in_use;
  if (flags & TERM_CB_FLAG_NOTHING) {
    m_topLine = top;
    return;
  }
  if (changed) ScrollToLine(top, false);
}

void CSshTermEmulView::DrawResize(int cols, int rows, int flags) {
  if (flags & TERM_CB_FLAG_NOTHING) return;
  if (flags == kResizeByView) SetStatusPane(2, wxString::Format(" %dx%d", cols, rows));
  if (cols < 1 || cols > 500 || rows < 1 || rows > 500) return;
  wxSize client = GetClientSize();
  // The client area is as the last resize left it, so the user has not dragged the window: the new
  // size came through the engine, and the frame follows it. After a drag the frame keeps the
  // user's size.
  bool untouched = client.x == m_resizeClientWidth && client.y == m_resizeClientHeight;
  if (flags == kResizeByView || (untouched && (rows != m_rows || cols != m_columns)))
    ResizeFrameWindow(cols, rows);
  m_columns = cols;
  m_rows = rows;
  client = GetClientSize();
  m_resizeClientWidth = client.x;
  m_resizeClientHeight = client.y;
  if (!m_engine) return;
  int top = m_topLine;
  int total = term_get_scrollback_lines(m_engine);
  if (top + rows >= total) top = total - rows;
  ScrollToLine(std::max(0, top), true);
}

// The frame changes by the difference between the wanted and the present client area, so its other
// parts keep their size: a view 40 pixels too narrow makes the frame 40 wider.
void CSshTermEmulView::ResizeFrameWindow(int cols, int rows) {
  wxWindow* frame = m_frame ? static_cast<wxWindow*>(m_frame) : nullptr;
  if (!frame) return;
  wxSize client = GetClientSize();
  wxSize want(cols * m_cellWidth + 2 * kMargin, rows * m_cellHeight + 2 * kMargin);
  wxSize size = frame->GetSize();
  wxSize next(size.x + want.x - client.x, size.y + want.y - client.y);
  // OnSizeEvent sees this and does not send the new size back to the engine.
  m_frameResizing = true;
  if (next != size) frame->SetSize(next);
  else Refresh(false);
  m_frameResizing = false;
}

// A ring closes the gate, and further bells are dropped, not queued. The timer repeats, so once
// started it is left running and its next tick opens the gate.
void CSshTermEmulView::Bell() {
  if (!m_bellAllowed) return;
  wxBell();
  m_bellCount++;
  m_bellAllowed = false;
  if (!m_timerBell.IsRunning()) m_timerBell.Start(1000);
}

void CSshTermEmulView::SetStatusPane(int pane, const wxString& text) {
  if (m_frame) m_frame->SetStatusPaneText(pane, text);
}

void CSshTermEmulView::SetIdleText(const wxString& text) {
  if (m_frame) m_frame->SetIdleStatusText(text);
}

// Receives a named change from the engine. 1 means that the change was taken; CursorBlinks and
// unknown names give 0.
int CSshTermEmulView::ConfigChange(const std::string& name, const std::string& value) {
  if (name == "ReverseVideo") {
    if (Settings()) Settings()->SetBool(setting::kReverseVideo, value == "True");
    LoadTerminalColors();
    EnsureBacking();
    return 1;
  }
  if (name == "WindowTitle") {
    if (m_frame) m_frame->SetHostTitle(WxTextFromBytes(value));
    return 1;
  }
  if (name == "AutoRepeat") {
    m_autoRepeat = value == "True";
    return 1;
  }
  if (name == "MouseButtonsEnabled") {
    SetCursor(wxCursor(value == "0" ? wxCURSOR_IBEAM : wxCURSOR_ARROW));
    return 1;
  }
  if (name == "PrinterOn") return 1;  // host printing is not offered: data is discarded
  if (name == "CursorBlinks") {
    // Treated like a change of focus: the cursor goes away and the blink timer stops before the
    // setting changes, and FocusGained starts both again if the view has the focus.
    FocusLost();
    std::string v;
    for (char c : value) v += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (Settings()) {
      if (v == "true") Settings()->SetBool(setting::kCursorBlinks, true);
      else if (v == "false") Settings()->SetBool(setting::kCursorBlinks, false);
      else if (v == "toggle")
        Settings()->SetBool(setting::kCursorBlinks, !Settings()->GetBool(setting::kCursorBlinks));
    }
    m_savedCursorVisible = true;
    m_cursorDrawn = false;
    if (FindFocus() == this) FocusGained();
    return 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Engine callbacks

void CSshTermEmulView::CBEmulDrawText(void* ctx, int col, int row, const char* text, int len,
                                      unsigned int attr, int, int, int flags) {
  // The engine hands back the view's pointer as ctx, and these static functions lead to the
  // methods. Calls flagged as not to be drawn end here or in the method that tests the flag
  // itself.
  if (!(flags & TERM_CB_FLAG_NOTHING))
    static_cast<CSshTermEmulView*>(ctx)->DrawTextRun(col, row, text, len, attr);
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
  return static_cast<CSshTermEmulView*>(ctx)->ConfigChange(name ? name : "", value ? value : "");
}
void CSshTermEmulView::CBEmulDrawAction(void* ctx, int action) {
  auto* view = static_cast<CSshTermEmulView*>(ctx);
  if (action == 0) view->OnEditCopy();
  else if (action == 1) view->OnPasteSelection();
  else if (action == 2) view->OnEditPaste();
}
void CSshTermEmulView::CBEmulPrinterChar(void*, int, int) {
  // Host-driven printing is not offered yet: the data is discarded.
}
void CSshTermEmulView::CBEmulPrintBlock(void*, const char*, size_t) {}
void CSshTermEmulView::CBEmulProtocolInput(void* ctx, const unsigned char* bytes, size_t len, int) {
  static_cast<CSshTermEmulView*>(ctx)->ProtocolInput(bytes, len);
}
void CSshTermEmulView::CBEmulProtocolResize(void* ctx, int cols, int rows) {
  auto* view = static_cast<CSshTermEmulView*>(ctx);
  if (view->IsSessionOpen()) view->m_host->SetWindowSize(cols, rows);
}

void CSshTermEmulView::CBEmulKeyToChars(void* ctx, int vk, unsigned int mask, int meta,
                                        const TermKeyMsg* msg) {
  // Turns a key code from the engine into a character and feeds it back as a key press. Letters
  // come from the key code and the modifiers, other keys from the character of the current press;
  // digits and the blank fall back on the key code.
  auto* view = static_cast<CSshTermEmulView*>(ctx);
  if (!view->m_engine || mask == TERM_MOD_FLUSH_DEAD) return;
  int c = 0;
  bool shift = mask & TERM_MOD_SHIFT;
  bool caps = mask & (TERM_MOD_CAPS | TERM_MOD_CAPS_ALT);
  if (msg && view->m_haveCurrentKey && msg->vk == view->m_currentKey.vk)
    c = view->m_currentKey.unicode;
  if (vk >= 'A' && vk <= 'Z') {
    // Shift and Caps Lock cancel each other: either alone gives 'A', both together or neither give
    // 'a'.
    c = (shift != caps) ? vk : vk - 'A' + 'a';
  } else if (c == 0 && ((vk >= '0' && vk <= '9') || vk == ' ')) {
    c = vk;
  }
  if (c == 0) return;
  if (mask & TERM_MOD_CONTROL) {
    // Keeps the low five bits: Ctrl with 'C' (0x43) or 'c' (0x63) gives 3. Characters outside
    // these ranges, such as digits, stay as they are.
    if ((c >= '@' && c <= '_') || (c >= 'a' && c <= 'z')) c &= 0x1F;
  }
  c = view->TypedCode(c);
  if (c < 0) return;
  // Meta sets the high bit: 'a' (0x61) becomes 0xE1. Codes from 0x80 up have no room for it.
  if (meta && c < 0x80) c |= 0x80;
  term_receive_keypress(view->m_engine, c);
}

// ---------------------------------------------------------------------------
// Session

bool CSshTermEmulView::IsSessionOpen() const {
  // The channel number can outlast a dropped connection, so the host is asked as well. Callers
  // that pass this test may use m_host without testing it again.
  return m_host && m_host->IsConnected() && m_channel != 0;
}

void CSshTermEmulView::EmulateOutput(const unsigned char* bytes, size_t len) {
  if (!m_engine) return;
  term_emulate_output(m_engine, bytes, len);
  // A block move may have taken the cursor away; put it back.
  if (m_cursorVisible && !m_cursorDrawn && m_hasFocus && IsSessionOpen())
    ShowCursor(m_reportedCol, m_reportedRow);
}

void CSshTermEmulView::SendToHost(const std::string& bytes) {
  ProtocolInput(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

void CSshTermEmulView::ProtocolInput(const unsigned char* bytes, size_t len) {
  if (IsSessionOpen() && len > 0) m_host->WriteSessionInput(bytes, len);
}

int CSshTermEmulView::StartSession() {
  if (IsSessionOpen()) return -1;
  m_closePending = false;
  m_sessionNotUp = true;
  if (m_engine) term_get_set_modifier_mask(m_engine, 0);
  m_sessionStarting = true;
  if (!m_host || !m_host->IsConnected()) return 0;
  EnsureEngine();
  if (m_host->OpenSession(m_columns, m_rows, this) != 0) OnSessionUp(false, 0);
  return 0;
}

void CSshTermEmulView::OnSessionUp(bool success, int channel) {
  m_sessionStarting = false;
  if (!success || channel == 0) {
    ShowMessageBox(LoadResString(33285), nullptr, MB_OK, MB_ICONERROR, 1);
    SetIdleText(WxTextFromBytes(LoadResString(33285)));
    return;
  }
  // Set before EnsureBacking, which picks the colours of an open session by it.
  m_channel = channel;
  if (m_frame) m_frame->UpdateFirewallStatus(true);
  EnsureBacking();
  SetIdleText(Format(33284, m_host ? m_host->ConnectedHostName() : std::string()));
  int cols = m_columns, rows = m_rows;
  GetTerminalSizeFromWindow(&cols, &rows);
  if (m_engine && cols >= 1 && rows >= 1) {
    rows = std::min(rows, term_get_scrollback_lines(m_engine));
    term_receive_resize(m_engine, cols, rows);
  }
  // From here on keys are no longer held back. The folder is sent next, and a close asked for
  // while starting comes last, as there was no channel to close before.
  m_sessionNotUp = false;
  m_sessionStart = time(nullptr);
  m_timerClock.Start(1000);
  if (!m_directory.empty() && m_host && m_host->IsConnected()) {
    // The directory may have been given before this view had a host to
    // tell what kind of server it is.
    bool windows = m_host->IsWindowsServer();
    for (const std::string& w :
         InitialDirectoryWrites(StoredInitialDirectory(m_directory, windows), windows))
      m_host->WriteSessionInput(reinterpret_cast<const unsigned char*>(w.data()), w.size());
  }
  if (m_closeWhenStarted) {
    m_closeWhenStarted = false;
    RequestSessionClose(true);
  }
}

void CSshTermEmulView::OnHostData(const unsigned char* data, size_t len) { m_hostData.Push(data, len); }

void CSshTermEmulView::HandleHostChunk(const unsigned char* data, size_t len) {
  // While the shell is being asked for its folder, its output is kept from the screen until the
  // answer is complete. What follows the answer is drawn as usual.
  if (!m_query.active()) {
    EmulateOutput(data, len);
    return;
  }
  std::string rest;
  if (!m_query.Feed(std::string(reinterpret_cast<const char*>(data), len), &rest)) return;
  ssh_cancel_timeouts(CBRemoteDirectoryTimeout, this);
  RemoteDirectoryCallback callback = m_queryCallback;
  // Cleared before the call, so the callback may start another question.
  m_queryCallback = nullptr;
  std::string directory = m_query.directory();
  if (callback) callback(directory.c_str(), m_queryContext);
  if (!rest.empty()) EmulateOutput(reinterpret_cast<const unsigned char*>(rest.data()), rest.size());
}

// Closes by a zero-delay timeout rather than at once, because the call may come from inside one of
// the host's own events, as it does from OnSessionUp. Repeated calls do not queue a second close,
// and the first decides about the window. Without an open session the state is just reset.
void CSshTermEmulView::RequestSessionClose(bool close_frame) {
  if (m_host && m_host->IsConnected() && IsSessionOpen()) {
    if (m_closePending) return;
    m_closePending = true;
    m_closeFrame = close_frame;
    ssh_register_timeout(0, 0, CBCloseChannel, this);
    return;
  }
  m_channel = 0;
  m_sessionNotUp = true;
}

void CSshTermEmulView::CBCloseChannel(void* ctx) {
  auto* view = static_cast<CSshTermEmulView*>(ctx);
  if (view->m_host) view->m_host->CloseSession();
}

int CSshTermEmulView::OnSessionClosed(int exit_status) {
  (void)exit_status;
  if (IsBeingDeleted()) return 0;
  if (m_frame) m_frame->UpdateFirewallStatus(false);
  m_timerClock.Stop();
  m_directory.clear();
  SetStatusPane(7, wxEmptyString);
  // Mouse reporting was asked for by the host, so it ends with the session and the text pointer
  // returns.
  if (m_flags && (m_flags->mouse_reporting & 1)) {
    m_flags->mouse_reporting &= ~1;
    SetCursor(wxCursor(wxCURSOR_IBEAM));
  }
  if (m_engine) {
    term_receive_config_change(m_engine, "ForegroundColor", "8");
    term_receive_config_change(m_engine, "BackgroundColor", "8");
    SendBoolConfig(SettingBool(setting::kReverseVideo), "ReverseVideo");
  }
  // The order counts: the cursor is erased, then the channel is cleared, and after that
  // EnsureBacking repaints in the disconnected colours.
  m_cursorVisible = false;
  HideCursor(m_reportedCol, m_reportedRow);
  m_channel = 0;
  m_closePending = false;
  EnsureBacking();
  SetIdleText(WxTextFromBytes(LoadResString(33164)));
  // Closing by the setting spares the last window, while a close asked for together with the
  // window does not.
  if (m_frame && (m_closeFrame || (SettingBool(setting::kCloseWindowOnSessionClose) &&
                                   m_frame->GetFrameCount() > 1)))
    m_frame->PostClose();
  m_closeFrame = false;
  if (SettingBool(setting::kClearAfterDisconnect) && m_engine)
    return term_clear_scrollback_buffer(m_engine);
  return 0;
}

// Types a command into the shell and lets HandleHostChunk pick the answer from the output. The
// callback gets null at once when no session is open, and null after one second without an answer.
void CSshTermEmulView::QueryRemoteDirectory(RemoteDirectoryCallback callback, void* context) {
  if (!IsSessionOpen()) {
    callback(nullptr, context);
    return;
  }
  const char* command = RemoteDirectoryCommand(m_host->IsWindowsServer());
  m_host->WriteSessionInput(reinterpret_cast<const unsigned char*>(command), strlen(command));
  m_query.Start();
  m_directory.clear();
  m_queryCallback = callback;
  m_queryContext = context;
  ssh_register_timeout(1, 0, CBRemoteDirectoryTimeout, this);
}

void CSshTermEmulView::CBRemoteDirectoryTimeout(void* ctx) {
  auto* view = static_cast<CSshTermEmulView*>(ctx);
  // Stopping the question gives the output back to the terminal. The callback is cleared before it
  // runs, as it may ask again.
  view->m_query.Stop();
  RemoteDirectoryCallback callback = view->m_queryCallback;
  view->m_queryCallback = nullptr;
  if (callback) callback(nullptr, view->m_queryContext);
}

void CSshTermEmulView::SetInitialRemoteDirectory(const std::string& directory) {
  bool windows = m_host && m_host->IsConnected() && m_host->IsWindowsServer();
  m_directory = StoredInitialDirectory(directory, windows);
}

// ---------------------------------------------------------------------------
// Keys

static TermKeyMsg KeyMessage(const TermKeyInput& key, int vk, bool up) {
  TermKeyMsg msg;
  memset(&msg, 0, sizeof msg);
  msg.vk = vk;
  msg.scan = static_cast<int>(key.raw_flags);
  msg.mods = (key.shift ? TERM_MOD_SHIFT : 0) | (key.alt ? TERM_MOD_ALT : 0) |
             (key.control ? TERM_MOD_CONTROL : 0) | (key.caps_lock ? TERM_MOD_CAPS : 0);
  msg.extended = key.extended;
  msg.repeat = key.repeat;
  msg.sys = key.alt || vk == kVkF10;
  msg.keyup = up;
  msg.hw_keycode = key.raw_flags;
  return msg;
}

// True means that the key is used up; false lets the event go on, so that a plain character comes
// back through OnCharEvent to HandleChar. Mapped keys go to the engine raw. Keys with Alt and F10
// take the second half of the method.
bool CSshTermEmulView::HandleKeyDown(const TermKeyInput& key) {
  ssh_random_add_noise(&key, sizeof key);
  if (m_engine) {
    unsigned int mask = term_get_set_modifier_mask(m_engine, 0);
    // Caps Lock is a state, not a held key, so the engine's mask is brought up to date on each
    // press.
    mask = key.caps_lock ? (mask | TERM_MOD_CAPS) : (mask & ~TERM_MOD_CAPS);
    term_get_set_modifier_mask(m_engine, mask);
  }
  if (!m_autoRepeat && key.repeat) return true;
  if (key.vk == 0) return false;
  int vk = key.vk == kVkReturn && key.extended ? kVkExecute : key.vk;
  bool sys = key.alt || vk == kVkF10;
  if (!sys) vk = RewriteRoadKey(key.vk, key.extended);
  ssh_random_stir();
  // CBEmulKeyToChars takes the character of the press from here, so it is set before the engine
  // gets the key.
  m_currentKey = key;
  m_currentKey.vk = vk;
  m_haveCurrentKey = true;
  TermKeyMsg msg = KeyMessage(key, vk, false);
  bool connected = m_host && m_host->IsConnected();
  bool alt_meta = SettingBool(setting::kAltKeyAsMeta);
  // Evaluated at each use, because the Alt branch below changes the engine's modifiers before it
  // asks.
  auto mapped = [&]() { return m_engine && (term_is_keypress_mapped(m_engine, vk, 0, &msg) & 0xFF); };

  if (!sys) {
    if (vk == kVkCapital) return false;
    if (!connected) {
      if (IsConnectKey(vk) && m_frame) m_frame->PostConnect();
    } else if (m_sessionNotUp) {
      // Keys wait until the session is up.
    } else if (!IsSessionOpen()) {
      // The session has ended but the connection remains; Enter or Space opens a new session.
      if (vk == kVkReturn || vk == kVkSpace) StartSession();
    } else {
      if (vk == kVkMenu) return true;
      if (alt_meta && key.left_alt && m_engine && key.unicode != 0 && !mapped()) {
        term_receive_keypress(m_engine, 27);
        term_receive_raw_keypress(m_engine, vk, 0, &msg);
        return true;
      }
      if (mapped()) {
        term_receive_raw_keypress(m_engine, vk, 0, &msg);
        return true;
      }
    }
    return vk == kVkF10;
  }

  // Keys with Alt held, and F10.
  if (vk == kVkF10 && !key.alt) {
    if (m_engine) term_receive_raw_keypress(m_engine, vk, 0, &msg);
    return true;
  }
  if (!connected) {
    if ((IsConnectKey(vk) && vk != kVkExecute && !key.alt) || vk == kVkExecute) {
      if (m_frame) m_frame->PostConnect();
    }
    return false;
  }
  if (m_sessionNotUp) return false;
  if (!IsSessionOpen()) {
    if (vk == kVkReturn || vk == kVkSpace) StartSession();
    return false;
  }
  if (!m_engine) return false;
  if (alt_meta) {
    if (vk == kVkMenu) return true;
    if (key.left_alt) {
      // The lookup runs with Alt in the mask, so a binding for Alt with this key wins. Without one
      // Alt is taken out again and the key is sent after an escape: Alt+x becomes 27 followed by
      // x.
      unsigned int mask = TERM_MOD_ALT | (key.shift ? TERM_MOD_SHIFT : 0) |
                          (key.caps_lock ? TERM_MOD_CAPS : 0);
      term_get_set_modifier_mask(m_engine, mask);
      if (key.unicode != 0 && !mapped()) {
        term_get_set_modifier_mask(m_engine, mask & ~TERM_MOD_ALT);
        term_receive_keypress(m_engine, 27);
        term_receive_raw_keypress(m_engine, vk, 0, &msg);
        return true;
      }
    }
  }
  if (mapped()) {
    term_receive_raw_keypress(m_engine, vk, 0, &msg);
    // Cleared so that Alt does not stick to the next key.
    term_get_set_modifier_mask(m_engine, 0);
    return true;
  }
  term_get_set_modifier_mask(m_engine, 0);
  return false;
}

// Applies the same key changes as HandleKeyDown, so that press and release reach the engine under
// one code. With a session up the event is passed on even after the engine had it.
bool CSshTermEmulView::HandleKeyUp(const TermKeyInput& key) {
  int vk = key.vk == kVkReturn && key.extended ? kVkExecute : key.vk;
  if (!(key.alt || vk == kVkF10)) vk = RewriteRoadKey(key.vk, key.extended);
  bool connected = m_host && m_host->IsConnected();
  if (connected && !m_sessionNotUp) {
    if (SettingBool(setting::kAltKeyAsMeta) && vk == kVkMenu) return true;
    if (m_engine && vk) {
      TermKeyMsg msg = KeyMessage(key, vk, true);
      term_receive_raw_keypress(m_engine, vk, 1, &msg);
    }
    return false;
  }
  return vk == kVkF10;
}

// A typed character for the engine: its byte in the font's code page;
// characters beyond Latin-1 that the page lacks are left to the engine;
// -1 for a Latin-1 character the page cannot show.
int CSshTermEmulView::TypedCode(int c) const {
  if (c < 0x80) return c;
  const term::CodePage* page = m_codePage ? m_codePage : term::DefaultCodePage();
  // A page that has the character gives its byte, and 0 means that it has none. A character from
  // 0x80 to 0xFF is then dropped, while one such as 0x20AC goes to the engine under its own code.
  uint8_t b = page->Encode(static_cast<uint32_t>(c));
  if (b) return b;
  return c < 0x100 ? -1 : c;
}

void CSshTermEmulView::HandleChar(int unicode, bool control, bool alt) {
  if (!m_engineReady || !m_engine) return;
  if (control && (unicode == ' ' || unicode == 0)) return;  // Ctrl+Space sends nothing
  if (alt && !control) return;  // Alt combinations are system keys, not typed text
  int c = TypedCode(unicode);
  if (c >= 0) term_receive_keypress(m_engine, c);
}

TermKeyInput CSshTermEmulView::KeyInputFromEvent(const wxKeyEvent& event) const {
  TermKeyInput key;
  VirtualKey v = VirtualKeyFromWxKey(event.GetKeyCode());
  key.vk = v.vk;
  key.extended = v.extended;
  key.shift = event.ShiftDown();
  key.control = event.RawControlDown();
  key.alt = event.AltDown();
  // AltDown does not tell the two Alt keys apart, so the key handlers track the left one by its
  // raw code.
  key.left_alt = key.alt && m_leftAltDown;
  key.caps_lock = wxGetKeyState(WXK_CAPITAL);
  key.unicode = static_cast<int>(event.GetUnicodeKey());
  if (key.unicode == WXK_NONE) key.unicode = 0;
  // Key events name a letter by its capital; it is made small unless exactly one of Shift and Caps
  // Lock is on. A alone gives 'A' + 32 = 'a'.
  if (key.unicode >= 'A' && key.unicode <= 'Z' && !(key.shift != key.caps_lock))
    key.unicode += 'a' - 'A';
  key.raw_key = event.GetRawKeyCode();
  key.raw_flags = event.GetRawKeyFlags();
  // A key still in the set has not been released, so this is a repeat. Callers add the key after
  // this call; added before, a first press would count as a repeat too.
  key.repeat = m_keysDown.count(event.GetKeyCode()) != 0;
  return key;
}

void CSshTermEmulView::OnCharHook(wxKeyEvent& event) {
  if (event.GetRawKeyCode() == kGdkAltL) m_leftAltDown = true;
  TermKeyInput key = KeyInputFromEvent(event);
  m_keysDown.insert(event.GetKeyCode());
  // Tells OnKeyDownEvent that this press has been handled, since an event passed on here arrives
  // there again.
  m_charHookSeen = true;
  if (HandleKeyDown(key)) return;
  event.Skip();
}

void CSshTermEmulView::OnKeyDownEvent(wxKeyEvent& event) {
  if (m_charHookSeen) {
    m_charHookSeen = false;
    event.Skip();
    return;
  }
  if (event.GetRawKeyCode() == kGdkAltL) m_leftAltDown = true;
  TermKeyInput key = KeyInputFromEvent(event);
  m_keysDown.insert(event.GetKeyCode());
  if (!HandleKeyDown(key)) event.Skip();
}

void CSshTermEmulView::OnKeyUpEvent(wxKeyEvent& event) {
  m_charHookSeen = false;
  TermKeyInput key = KeyInputFromEvent(event);
  // The key is still in the set at this point and would look like a repeat.
  key.repeat = false;
  m_keysDown.erase(event.GetKeyCode());
  if (event.GetRawKeyCode() == kGdkAltL) m_leftAltDown = false;
  if (!HandleKeyUp(key)) event.Skip();
}

void CSshTermEmulView::OnCharEvent(wxKeyEvent& event) {
  m_charHookSeen = false;
  int c = static_cast<int>(event.GetUnicodeKey());
  if (c == WXK_NONE) return;
  HandleChar(c, event.RawControlDown(), event.AltDown());
}

// ---------------------------------------------------------------------------
// Mouse and selection

void CSshTermEmulView::CellFromPoint(int x, int y, int* col, int* line) const {
  // A point outside the cells goes to the nearest edge of the visible ones. At 8 pixels per cell,
  // 20 pixels past the margin is column 2, counted from the view's left column.
  x -= kMargin;
  y -= kMargin;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  int c = m_cellWidth > 0 ? x / m_cellWidth + m_leftColumn : 0;
  int l = m_cellHeight > 0 ? y / m_cellHeight + m_topLine : 0;
  *line = std::min(l, m_topLine + m_rows - 1);
  *col = std::min(c, m_leftColumn + m_columns - 1);
}

int CSshTermEmulView::ModeFromClicks() const {
  static const int kModes[4] = {TERM_SELECT_CHAR, TERM_SELECT_WORD, TERM_SELECT_LINE,
                                TERM_SELECT_WRAPPED_LINE};
  return kModes[(std::max(1, m_clickCount) - 1) % 4];
}

void CSshTermEmulView::UpdateSelection(int col, int line) {
  int mode = ModeFromClicks();
  if (m_anchorPending) {
    m_startCol = m_endCol = m_anchorCol;
    m_startLine = m_endLine = m_anchorLine;
    m_anchorPending = false;
  }
  // The anchor's unit stays inside whichever way the mouse goes. Dragging back from a word at
  // column 20 to one at column 5 selects from the beginning of the second word to the end of the
  // first.
  bool before = line < m_anchorLine || (line == m_anchorLine && col < m_anchorCol);
  if (before) {
    m_extendForward = false;
    term_find_select_region(m_engine, m_anchorCol, m_anchorLine, mode, 0, &m_endCol, &m_endLine);
    term_find_select_region(m_engine, col, line, mode, 1, &m_startCol, &m_startLine);
  } else {
    m_extendForward = true;
    term_find_select_region(m_engine, m_anchorCol, m_anchorLine, mode, 1, &m_startCol,
                            &m_startLine);
    term_find_select_region(m_engine, col, line, mode, 0, &m_endCol, &m_endLine);
  }
  term_receive_selection_region(m_engine, m_startCol, m_startLine, m_endCol, m_endLine);
}

// Marks a web address under the mouse. The engine gives its borders, the end column being
// exclusive, and the text is collected line by line, since a long address may wrap. The underline
// goes into the bitmap and not into the engine, so it takes a full redraw to remove it.
void CSshTermEmulView::UpdateUrlHover(int col, int line) {
  int sc = 0, sl = 0, ec = 0, el = 0;
  term_find_select_region(m_engine, col, line, TERM_SELECT_URL, 1, &sc, &sl);
  term_find_select_region(m_engine, col, line, TERM_SELECT_URL, 0, &ec, &el);
  bool hovered = false;
  if (el > sl || ec > sc + 1) {
    std::string url;
    bool first = true;
    for (int l = sl; l <= el; l++) {
      int from = l == sl ? sc : 0;
      int to = l == el ? ec : m_columns;
      std::string segment;
      unsigned int line_attr = 0;
      for (int c = from; c < to; c++) {
        int ch = 0;
        unsigned int attr = 0;
        if (!term_read_character(m_engine, c, l, &ch, &attr)) break;
        if (c == from) line_attr = attr;
        else if (attr != line_attr) break;
        if (ch) segment += static_cast<char>(ch);
      }
      if (first) {
        first = false;
        // The first piece decides: if it does not begin with http, nothing is marked and the code
        // below removes an earlier mark.
        if (segment.compare(0, 4, "http") != 0) break;
        if (m_urlHovered) return;  // the same address is still under the mouse
        hovered = true;
      }
      if (!segment.empty() && segment.back() == ',') segment.pop_back();
      url += segment;
      int row = l - m_topLine;
      if (row >= 0 && row < m_rows && !segment.empty())
        DrawTextRun(from, row, segment.data(), static_cast<int>(segment.size()),
                    line_attr | TERM_ATTR_UNDERLINE);
    }
    if (hovered) {
      m_urlHovered = true;
      m_urlText = url;
      if (m_frame) {
        m_savedStatusText = m_frame->GetIdleStatusText();
        m_frame->SetIdleStatusText(WxTextFromBytes(url));
      }
      SetCursor(wxCursor(wxCURSOR_HAND));
      return;
    }
  }
  m_urlHovered = false;
  if (!m_urlText.empty()) {
    term_receive_redraw_region(m_engine, 0, 0, m_columns, m_rows);
    if (m_frame) m_frame->SetIdleStatusText(m_savedStatusText);
    m_urlText.clear();
    SetCursor(wxCursor(wxCURSOR_IBEAM));
  }
}

void CSshTermEmulView::MouseDown(int x, int y, bool right_held) {
  // Recorded before the early returns, so that it is current even for a click that selects
  // nothing.
  m_urlClicked = m_urlHovered;
  if (m_focusClick || !m_engineReady || !m_engine) return;
  if (right_held && SettingBool(setting::kEmulate3ButtonMouse)) {
    m_swallowRightUp = true;
    OnPasteSelection();
    return;
  }
  m_swallowRightUp = false;
  m_selecting = true;
  m_timerSelect.Start(20);
  m_lastMouseX = x - kMargin;
  m_lastMouseY = y - kMargin;
  long long now = NowMs();
  // Less than 500 ms after the last press counts as a further click; the place is not compared.
  m_clickCount = now - m_lastClickMs < 500 ? m_clickCount + 1 : 1;
  m_lastClickMs = now;
  if (m_flags && (m_flags->mouse_reporting & 1) && m_cellWidth > 0)
    term_receive_mouse_click(m_engine, std::max(0, x - kMargin) / m_cellWidth,
                             std::max(0, y - kMargin) / m_cellHeight, 0x10, 0);
  int col, line;
  CellFromPoint(x, y, &col, &line);
  if (m_clickCount == 1) {
    m_anchorCol = m_startCol = m_endCol = col;
    m_anchorLine = m_startLine = m_endLine = line;
    m_extendForward = true;
    m_anchorPending = true;
    term_receive_selection_region(m_engine, m_startCol, m_startLine, m_endCol, m_endLine);
    return;
  }
  UpdateSelection(col, line);
}

// Called for real moves and by the selection timer, which passes the last position with the button
// held. That position is kept relative to the cells, so it is negative above or left of them.
void CSshTermEmulView::MouseMove(int x, int y, bool left_held) {
  if (!m_engine) return;
  m_focusClick = false;
  m_lastMouseX = x - kMargin;
  m_lastMouseY = y - kMargin;
  int col, line;
  CellFromPoint(x, y, &col, &line);
  UpdateUrlHover(col, line);
  if (!m_selecting || !left_held) return;
  UpdateSelection(col, line);
}

void CSshTermEmulView::MouseUp(int x, int y) {
  // A click that began and ended on an address opens it, when it is one
  // the desktop may be given.
  if (m_urlHovered && m_urlClicked && IsOpenableUrl(m_urlText)) platform::ShellOpen(m_urlText);
  m_urlClicked = false;
  if (!m_selecting) return;
  m_selecting = false;
  m_timerSelect.Stop();
  if (m_flags && (m_flags->mouse_reporting & 1) && m_cellWidth > 0)
    term_receive_mouse_click(m_engine, std::max(0, x - kMargin) / m_cellWidth,
                             std::max(0, y - kMargin) / m_cellHeight, 0x10, 1);
  if (HasSelection() && SettingBool(setting::kX11Select)) {
    // Copy on select goes to the PRIMARY selection.
    char* text = nullptr;
    size_t len = 0;
    if (term_read_selection(m_engine, &text, &len, "\n") && text) {
      if (wxTheClipboard->Open()) {
        // wxTheClipboard is shared, so it is set back to the ordinary clipboard before it closes.
        // It takes over the data object.
        wxTheClipboard->UsePrimarySelection(true);
        wxTheClipboard->SetData(new wxTextDataObject(CellText(text, static_cast<int>(len))));
        wxTheClipboard->UsePrimarySelection(false);
        wxTheClipboard->Close();
      }
    }
    ssh_xfree(text);
  }
}

void CSshTermEmulView::OnMouseEvent(wxMouseEvent& event) {
  wxEventType t = event.GetEventType();
  if (t == wxEVT_LEFT_DOWN || t == wxEVT_LEFT_DCLICK) {
    if (!HasFocus()) SetFocus();
    // The mouse is captured when this press began a drag, so that moves and the release arrive
    // even from outside the window.
    bool was_selecting = m_selecting;
    MouseDown(event.GetX(), event.GetY(), event.RightIsDown());
    if (m_selecting && !was_selecting && !HasCapture()) CaptureMouse();
  } else if (t == wxEVT_MOTION) {
    MouseMove(event.GetX(), event.GetY(), event.LeftIsDown());
  } else if (t == wxEVT_LEFT_UP) {
    MouseUp(event.GetX(), event.GetY());
    if (HasCapture()) ReleaseMouse();
  } else if (t == wxEVT_MIDDLE_DOWN) {
    OnPasteSelection();
  } else if (t == wxEVT_RIGHT_DOWN) {
    m_swallowRightUp = event.LeftIsDown() && SettingBool(setting::kEmulate3ButtonMouse);
    if (m_swallowRightUp) OnPasteSelection();
  } else if (t == wxEVT_RIGHT_UP) {
    if (m_swallowRightUp) {
      m_swallowRightUp = false;
      return;
    }
  }
  event.Skip();
}

void CSshTermEmulView::OnContextMenuEvent(wxContextMenuEvent& event) {
  if (SettingBool(setting::kPasteOnRight)) {
    OnPasteSelection();
    return;
  }
  event.Skip();
}

// Asking also tidies up: a selection of nothing, one line end or one blank is removed and reported
// as none.
bool CSshTermEmulView::HasSelection() {
  if (!m_engine || !term_query_selection(m_engine)) return false;
  char* text = nullptr;
  size_t len = 0;
  term_read_selection(m_engine, &text, &len, "\n");
  bool trivial = !text || len == 0 || (len == 1 && (text[0] == '\n' || text[0] == ' '));
  ssh_xfree(text);
  if (trivial) {
    OnSelectNone();
    return false;
  }
  return true;
}

void CSshTermEmulView::OnEditCopy() {
  if (!m_engine) return;
  // Lines are joined by CR LF here, as text for other programs. The bytes become characters by the
  // view's code page, and the clipboard takes over the object made for it.
  char* text = nullptr;
  size_t len = 0;
  if (term_read_selection(m_engine, &text, &len, "\r\n") && text && len > 0 &&
      !(len >= 2 && text[0] == '\r' && text[1] == '\n')) {
    bool ok = false;
    if (wxTheClipboard->Open()) {
      ok = wxTheClipboard->SetData(new wxTextDataObject(CellText(text, static_cast<int>(len))));
      wxTheClipboard->Close();
    }
    if (!ok) ShowMessageBox(LoadResString(33006), nullptr, MB_OK, MB_ICONEXCLAMATION, 1);
  }
  ssh_xfree(text);
}

static bool ReadClipboardText(bool primary, wxString* text) {
  if (!wxTheClipboard->Open()) return false;
  wxTheClipboard->UsePrimarySelection(primary);
  bool ok = false;
  if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || wxTheClipboard->IsSupported(wxDF_TEXT)) {
    wxTextDataObject data;
    ok = wxTheClipboard->GetData(data);
    if (ok) *text = data.GetText();
  }
  wxTheClipboard->UsePrimarySelection(false);
  wxTheClipboard->Close();
  return ok;
}

void CSshTermEmulView::CBPasteRearm(void* ctx) { static_cast<CSshTermEmulView*>(ctx)->m_pasteAllowed = true; }

void CSshTermEmulView::OnEditPaste() {
  if (!m_pasteAllowed) return;
  // A second request before the event loop comes round is dropped, so one action does not paste
  // twice.
  m_pasteAllowed = false;
  ssh_register_timeout(0, 0, CBPasteRearm, this);
  wxString text;
  if (!ReadClipboardText(false, &text)) return;
  // The text becomes bytes of the view's code page, PasteTextForHost prepares them, and they go to
  // the host without passing the engine.
  SendToHost(PasteTextForHost(EncodeForHost(text)));
}

void CSshTermEmulView::OnPasteSelection() {
  if (SettingBool(setting::kX11Select)) {
    // The X PRIMARY selection takes the place of the clipboard.
    if (!m_pasteAllowed) return;
    m_pasteAllowed = false;
    ssh_register_timeout(0, 0, CBPasteRearm, this);
    wxString text;
    if (ReadClipboardText(true, &text)) SendToHost(PasteTextForHost(EncodeForHost(text)));
    return;
  }
  // Without the X11 setting the terminal's own selection is typed back to the host. Its lines are
  // joined by CR, the code of the Enter key, and the engine's bytes are sent without conversion.
  if (!m_engine) return;
  char* text = nullptr;
  size_t len = 0;
  if (term_read_selection(m_engine, &text, &len, "\r") && text && len > 0 &&
      !(len >= 2 && text[0] == '\r' && text[1] == '\n'))
    ProtocolInput(reinterpret_cast<const unsigned char*>(text), len);
  ssh_xfree(text);
}

void CSshTermEmulView::GetSelectionPosition(int* col, int* line) {
  *col = *line = -1;
  if (!m_engine) return;
  char* text = nullptr;
  size_t len = 0;
  bool none = !term_read_selection(m_engine, &text, &len, "\n") || !text || len == 0 ||
              (len == 1 && text[0] == '\n');
  ssh_xfree(text);
  if (none) return;
  int start_col, start_line, end_col, end_line;
  if (!term_read_selection_coordinates(m_engine, &start_col, &start_line, &end_col, &end_line))
    return;
  int total = term_get_scrollback_lines(m_engine);
  if (m_linesInUse < total) start_line -= total - m_linesInUse;
  *col = start_col;
  *line = start_line;
}

bool CSshTermEmulView::ReadScrollbackText(char** text, size_t* len) {
  *text = nullptr;
  *len = 0;
  return m_engine && term_read_scrollback_buffer(m_engine, text, len, "\r\n", 1);
}

void CSshTermEmulView::SelectFoundText(int col, int line, int len) {
  if (!m_engine) return;
  int total = term_get_scrollback_lines(m_engine);
  if (total >= m_linesInUse) line += total - m_linesInUse;
  term_receive_selection_region(m_engine, col, line, col + len, line);
  if (line > m_topLine && line < m_topLine + m_rows) return;
  int first, last;
  ScrollLimits(&first, &last);
  int top = std::min(std::max(line - m_rows / 3, first), last);
  ScrollToLine(top, true);
}

void CSshTermEmulView::OnSelectAll() {
  if (!m_engine) return;
  int total = term_get_scrollback_lines(m_engine);
  term_receive_selection_region(m_engine, 0, total - m_linesInUse, m_columns, total - 1);
}

void CSshTermEmulView::OnSelectScreen() {
  if (m_engine)
    term_receive_selection_region(m_engine, 0, m_topLine, m_columns, m_topLine + m_rows - 1);
}

void CSshTermEmulView::OnSelectNone() {
  if (m_engine) term_receive_selection_region(m_engine, 0, 0, 0, 0);
}

// ---------------------------------------------------------------------------
// Window events

void CSshTermEmulView::OnPaint(wxPaintEvent&) {
  // The paint DC has to be made even when nothing is drawn, or the system may keep asking for a
  // paint. The first paint also builds the engine if nothing did before.
  wxPaintDC dc(this);
  EnsureEngine();
  if (!m_memDC) return;
  for (wxRegionIterator it(GetUpdateRegion()); it; ++it) {
    wxRect r = it.GetRect();
    dc.Blit(r.x, r.y, r.width, r.height, m_memDC.get(), r.x, r.y);
  }
}

// Empty so that nothing clears the window before a paint, which would flicker.
void CSshTermEmulView::OnEraseBackground(wxEraseEvent&) {}

void CSshTermEmulView::OnSizeEvent(wxSizeEvent& event) {
  event.Skip();
  wxSize client = GetClientSize();
  // The view is resizing the frame itself and DrawResize records the result, so the size is just
  // shown; sending it to the engine would start the resize again.
  if (m_frameResizing && m_cellWidth > 0 && m_cellHeight > 0) {
    SetStatusPane(2, wxString::Format(" %dx%d", (client.x - 2 * kMargin) / m_cellWidth,
                                      (client.y - 2 * kMargin) / m_cellHeight));
    return;
  }
  m_clientWidth = client.x;
  m_clientHeight = client.y;
  if (!m_engine) return;
  bool cell_changed = false;
  if (SettingBool(setting::kFontSynchronizeSize) && m_syncRows > 0) {
    int c = (client.y - 2 * kMargin) / m_syncRows;
    if (c != m_lastSyncCellHeight && c > 0) {
      int ppi = wxScreenDC().GetPPI().y;
      // Pixels to points, rounded: 21 pixels at 96 per inch give (21 * 72 + 48) / 96 = 16.
      if (Settings() && ppi > 0) Settings()->SetInt(setting::kFontSize, (c * 72 + ppi / 2) / ppi);
      CreateTerminalFonts(c);
      m_lastSyncCellHeight = c;
      cell_changed = true;
    }
  }
  int cols, rows;
  TermCellsForClient(client.x, client.y, kMargin, m_cellWidth, m_cellHeight, &cols, &rows);
  EnsureBacking();
  if (cols == m_columns && rows == m_rows && !cell_changed) {
    // Recorded as the settled size, with which DrawResize compares, so a later resize from the
    // engine may change the frame.
    m_resizeClientWidth = client.x;
    m_resizeClientHeight = client.y;
    SetStatusPane(2, wxString::Format(" %dx%d", cols, rows));
  } else if (cols >= 1 && rows >= 1) {
    rows = std::min(rows, term_get_scrollback_lines(m_engine));
    term_receive_resize(m_engine, cols, rows);
    SetStatusPane(2, wxString::Format(" %dx%d", cols, rows));
  }
}

void CSshTermEmulView::ScrollLimits(int* first, int* last) const {
  // With 1000 lines, 40 used and 24 rows, the top line may lie between 960 and 976. When fewer
  // lines are used than the screen has rows, first is larger than last.
  int total = term_get_scrollback_lines(m_engine);
  *first = std::max(0, total - m_linesInUse);
  *last = total - m_rows;
}

void CSshTermEmulView::OnScroll(wxScrollWinEvent& event) {
  if (!m_engine) return;
  int first, last;
  ScrollLimits(&first, &last);
  wxEventType t = event.GetEventType();
  TermScrollCode code;
  if (t == wxEVT_SCROLLWIN_LINEUP) code = kTermLineUp;
  else if (t == wxEVT_SCROLLWIN_LINEDOWN) code = kTermLineDown;
  else if (t == wxEVT_SCROLLWIN_PAGEUP) code = kTermPageUp;
  else if (t == wxEVT_SCROLLWIN_PAGEDOWN) code = kTermPageDown;
  else if (t == wxEVT_SCROLLWIN_TOP) code = kTermTop;
  else if (t == wxEVT_SCROLLWIN_BOTTOM) code = kTermBottom;
  else code = kTermThumb;
  ScrollToLine(TermScrollTarget(code, m_topLine, first, last, m_rows, event.GetPosition() + first),
               false);
}

void CSshTermEmulView::OnMouseWheel(wxMouseEvent& event) {
  if (!m_engine) return;
  int first, last;
  ScrollLimits(&first, &last);
  TermScrollCode code = event.GetWheelRotation() > 0 ? kTermLineUp : kTermLineDown;
  int top = m_topLine;
  // Three lines for each wheel event, whatever its size, with the limits applied at each step.
  for (int i = 0; i < 3; i++) top = TermScrollTarget(code, top, first, last, m_rows, 0);
  ScrollToLine(top, false);
}

// Brings back the cursor as it was when the focus left. The click that may have caused this is
// marked, so that MouseDown does not start a selection with it.
void CSshTermEmulView::FocusGained() {
  m_hasFocus = true;
  m_focusClick = true;
  m_cursorVisible = m_savedCursorVisible;
  if (m_cursorVisible) ShowCursor(m_reportedCol, m_reportedRow);
  m_timerBlink.Start(kBlinkMs);
}

// The wish is saved before it is cleared, as HideCursor needs it cleared to erase. Held keys are
// forgotten because their release goes to another window; a key left in the set would count as a
// repeat at its next press.
void CSshTermEmulView::FocusLost() {
  if (m_engine) term_get_set_modifier_mask(m_engine, 0);
  m_blinkPhase = true;
  m_timerBlink.Stop();
  m_hasFocus = false;
  m_savedCursorVisible = m_cursorVisible;
  m_cursorVisible = false;
  HideCursor(m_reportedCol, m_reportedRow);
  m_keysDown.clear();
  m_leftAltDown = false;
}

void CSshTermEmulView::OnSetFocusEvent(wxFocusEvent& event) {
  event.Skip();
  FocusGained();
}

void CSshTermEmulView::OnKillFocusEvent(wxFocusEvent& event) {
  event.Skip();
  FocusLost();
}

void CSshTermEmulView::OnTimerEvent(wxTimerEvent& event) {
  switch (event.GetId()) {
    case kTimerBell:
      m_bellAllowed = true;
      break;
    case kTimerClock:
      SetStatusPane(7, WxTextFromBytes(TermClockText(static_cast<long>(time(nullptr) - m_sessionStart))));
      break;
    case kTimerBlink:
      if (IsSessionOpen() && m_engine) {
        m_blinkPhase = !m_blinkPhase;
        // Up just during this redraw, which tells DrawTextRun and ClearArea that it is a blink
        // pass.
        m_blinkRedraw = true;
        term_receive_redraw_region(m_engine, 0, 0, m_columns, m_rows);
        m_blinkRedraw = false;
      }
      break;
    case kTimerSelect:
      if (m_engine && m_selecting) {
        int first, last;
        ScrollLimits(&first, &last);
        // Above or below the window the view scrolls a line at each tick, and the move that
        // follows extends the selection to the line now under the mouse, though the mouse itself
        // stood still.
        if (m_lastMouseY < 0)
          ScrollToLine(TermScrollTarget(kTermLineUp, m_topLine, first, last, m_rows, 0), false);
        else if (m_lastMouseY + kMargin > GetClientSize().y)
          ScrollToLine(TermScrollTarget(kTermLineDown, m_topLine, first, last, m_rows, 0), false);
        MouseMove(m_lastMouseX + kMargin, m_lastMouseY + kMargin, true);
      }
      break;
  }
}

void CSshTermEmulView::OnMenuCommand(wxCommandEvent& event) {
  // Commands go up to the frame, which hands the view's own back to it.
  event.Skip();
}
