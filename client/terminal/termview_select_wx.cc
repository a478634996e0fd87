// The terminal view's mouse and selection: clicks and drags select text by
// character, word or line, an address under the mouse is underlined and
// opened on a click, and the selection goes to and comes from the
// clipboard and the PRIMARY selection.
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/menu.h>
#include <wx/toplevel.h>

#include <algorithm>

#include "client/res/commandids.h"
#include "client/res/resstrings.h"
#include "client/settings/settingids.h"
#include "client/shell/commandids_wx.h"
#include "client/terminal/termview_internal.h"
#include "client/terminal/termview_wx.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "wxcommon/hyperlink_wx.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

using termview::SettingBool;

using termview::NowMs;

namespace {

// The selection with LF line ends; false when there is none or it begins
// with a line end (such a selection is neither copied nor pasted).
bool ReadSelectionText(SshTerm engine, char** text, size_t* len) {
  *text = nullptr;
  *len = 0;
  return engine && term_read_selection(engine, text, len, "\n") && *text && *len > 0 &&
         (*text)[0] != '\n';
}

// The terminal's context menu ("Terminal Popup"); command 0 is a separator.
struct PopupItem {
  int command;
  const char* text;
};
const PopupItem kTerminalPopup[] = {
    {kCmdEditCopy, "&Copy"},
    {kCmdEditPaste, "&Paste"},
    {kCmdPasteSelection, "Paste &Selection"},
    {0, ""},
    {kCmdSelectAll, "Select &All"},
    {kCmdSelectScreen, "Select Sc&reen"},
    {kCmdSelectNone, "Select &None"},
    {0, ""},
    {kCmdEditFind, "F&ind..."},
    {0, ""},
    {kCmdNewTerminal, "New &Terminal"},
    {kCmdNewFileTransfer, "New &File Transfer"},
    {kCmdClose, "Close &Window"},
    {0, ""},
    {kCmdSettings, "S&ettings..."},
};

}  // namespace

void CSshTermEmulView::CellFromPoint(int x, int y, int* col, int* line) const {
  x -= kMargin;
  y -= kMargin;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  int c = cell_width_ > 0 ? x / cell_width_ + left_column_ : 0;
  int l = cell_height_ > 0 ? y / cell_height_ + top_line_ : 0;
  *line = std::min(l, top_line_ + rows_ - 1);
  *col = std::min(c, left_column_ + columns_ - 1);
}

void CSshTermEmulView::UpdateUrlHover(int col, int line) {
  int sc = 0, sl = 0, ec = 0, el = 0;
  term_find_select_region(engine_, col, line, TERM_SELECT_URL, 1, &sc, &sl);
  term_find_select_region(engine_, col, line, TERM_SELECT_URL, 0, &ec, &el);
  bool hovered = false;
  if (el > sl || ec > sc + 1) {
    std::string url;
    bool first = true;
    for (int l = sl; l <= el; l++) {
      int from = l == sl ? sc : 0;
      int to = l == el ? ec : columns_;
      std::string segment;
      int cells = 0;
      unsigned int line_attr = 0;
      for (int c = from; c < to; c++) {
        int ch = 0;
        unsigned int attr = 0;
        if (!term_read_character(engine_, c, l, &ch, &attr)) break;
        if (c == from) line_attr = attr;
        else if (attr != line_attr) break;
        if (ch > 0) termview::AppendCellChar(ch, &segment);
        if (ch != 0) ++cells;
      }
      if (first) {
        first = false;
        if (segment.compare(0, 4, "http") != 0) break;
        if (url_hovered_) return;  // the same address is still under the mouse
        hovered = true;
      }
      if (!segment.empty() && segment.back() == ',') segment.pop_back(), --cells;
      url += segment;
      int row = l - top_line_;
      if (row >= 0 && row < rows_ && !segment.empty())
        DrawTextRun(from, row, segment.data(), static_cast<int>(segment.size()),
                    line_attr | TERM_ATTR_UNDERLINE, cells);
    }
    if (hovered) {
      url_hovered_ = true;
      url_text_ = url;
      if (frame_) {
        saved_status_text_ = frame_->GetIdleText();
        frame_->ShowIdleText(url);
      }
      SetCursor(wxCursor(wxCURSOR_HAND));
      return;
    }
  }
  url_hovered_ = false;
  if (!url_text_.empty()) {
    term_receive_redraw_region(engine_, 0, 0, columns_, rows_);
    if (frame_) frame_->ShowIdleText(saved_status_text_);
    url_text_.clear();
    SetCursor(wxCursor(wxCURSOR_IBEAM));
  }
}

void CSshTermEmulView::MouseDown(int x, int y, bool right_held) {
  url_clicked_ = url_hovered_;
  if (selection_.IsFocusClick() || !engine_ready_ || !engine_) return;
  if (right_held && SettingBool(setting::kEmulate3ButtonMouse)) {
    selection_.SetSwallowRightUp(true);
    OnPasteSelection();
    return;
  }
  selection_.SetSwallowRightUp(false);
  selection_.BeginDrag();
  autoscroll_timer_.Start(20);
  selection_.TrackMouse(x - kMargin, y - kMargin);
  if (flags_ && (flags_->mouse_reporting & 1) && cell_width_ > 0)
    term_receive_mouse_click(engine_, std::max(0, x - kMargin) / cell_width_,
                             std::max(0, y - kMargin) / cell_height_, 0x10, 0);
  int col, line;
  CellFromPoint(x, y, &col, &line);
  selection_.Press(engine_, NowMs(), col, line);
}

void CSshTermEmulView::MouseMove(int x, int y, bool left_held) {
  if (!engine_) return;
  selection_.SetFocusClick(false);
  selection_.TrackMouse(x - kMargin, y - kMargin);
  int col, line;
  CellFromPoint(x, y, &col, &line);
  UpdateUrlHover(col, line);
  if (!selection_.IsDragging() || !left_held) return;
  selection_.Extend(engine_, col, line);
}

void CSshTermEmulView::MouseUp(int x, int y) {
  // A click that began and ended on an address opens it, when it is one
  // the desktop may be given.
  if (url_hovered_ && url_clicked_ && IsOpenableUrl(url_text_))
    CHyperLink::OpenLink(url_text_);
  url_clicked_ = false;
  if (!selection_.IsDragging()) return;
  selection_.EndDrag();
  autoscroll_timer_.Stop();
  if (flags_ && (flags_->mouse_reporting & 1) && cell_width_ > 0)
    term_receive_mouse_click(engine_, std::max(0, x - kMargin) / cell_width_,
                             std::max(0, y - kMargin) / cell_height_, 0x10, 1);
  if (!HasSelection()) return;
  OwnPrimarySelection();
  if (SettingBool(setting::kX11Select)) OnEditCopy();  // copy on select
}

// A selection the user made becomes the PRIMARY selection, as in every X
// program.
void CSshTermEmulView::OwnPrimarySelection() {
  char* text = nullptr;
  size_t len = 0;
  if (ReadSelectionText(engine_, &text, &len) && wxTheClipboard->Open()) {
    wxTheClipboard->UsePrimarySelection(true);
    wxTheClipboard->SetData(new wxTextDataObject(CellText(text, static_cast<int>(len))));
    wxTheClipboard->UsePrimarySelection(false);
    wxTheClipboard->Close();
  }
  ssh_xfree(text);
}

bool CSshTermEmulView::CanPasteSelection() {
  if (SettingBool(setting::kX11Select)) return engine_ && term_query_selection(engine_);
  return true;
}

// Whether the other of the left and right buttons is held as one of them
// is pressed, as the events told so far: a press and release of each come
// to the view in order (the pressed window keeps the pointer until the
// release), also when the view handles them late.  The press's own
// state, where the desktop fills it in, says so too.  (Asking the pointer
// now would be wrong when the events come late: the other button may be
// up again by then.)
bool CSshTermEmulView::OtherButtonHeld(const wxMouseEvent& event) const {
  if (event.GetEventType() == wxEVT_RIGHT_DOWN) return left_held_ || event.LeftIsDown();
  return right_held_ || event.RightIsDown();
}

void CSshTermEmulView::OnMouseEvent(wxMouseEvent& event) {
  wxEventType t = event.GetEventType();
  if (t == wxEVT_LEFT_DOWN || t == wxEVT_LEFT_DCLICK) {
    if (!HasFocus()) SetFocus();
    bool was_selecting = selection_.IsDragging();
    bool right_held = OtherButtonHeld(event);
    left_held_ = true;
    MouseDown(event.GetX(), event.GetY(), right_held);
    if (selection_.IsDragging() && !was_selecting && !HasCapture()) CaptureMouse();
  } else if (t == wxEVT_MOTION) {
    MouseMove(event.GetX(), event.GetY(), event.LeftIsDown());
  } else if (t == wxEVT_LEFT_UP) {
    left_held_ = false;
    MouseUp(event.GetX(), event.GetY());
    if (HasCapture()) ReleaseMouse();
  } else if (t == wxEVT_MIDDLE_DOWN) {
    OnPasteSelection();
  } else if (t == wxEVT_RIGHT_DOWN) {
    selection_.SetSwallowRightUp(OtherButtonHeld(event) &&
                                 SettingBool(setting::kEmulate3ButtonMouse));
    right_held_ = true;
    if (selection_.IsSwallowingRightUp()) {
      // The press was the third button: no context menu follows it.
      OnPasteSelection();
      return;
    }
  } else if (t == wxEVT_RIGHT_UP) {
    right_held_ = false;
    if (selection_.IsSwallowingRightUp()) {
      selection_.SetSwallowRightUp(false);
      return;
    }
  }
  event.Skip();
}

// The right button or the menu key: the frame comes to the front, then
// either the selection is pasted (PasteOnRight) or the context menu opens
// where the mouse is.  Its commands take the road of the frame's menus,
// and so do their states.
void CSshTermEmulView::OnContextMenuEvent(wxContextMenuEvent& event) {
  if (wxWindow* top = wxGetTopLevelParent(this)) {
    auto* frame = dynamic_cast<wxTopLevelWindow*>(top);
    if (frame && frame->IsIconized()) frame->Iconize(false);
    top->Show();
    top->Raise();
  }
  wxPoint at = event.GetPosition();
  if (at.x < 0 || at.y < 0) at = wxGetMousePosition();
  if (SettingBool(setting::kPasteOnRight)) {
    OnPasteSelection();
    return;
  }
  wxMenu menu;
  for (const PopupItem& item : kTerminalPopup) {
    if (item.command == 0) {
      menu.AppendSeparator();
    } else {
      menu.Append(CommandToWxId(item.command), wxString::FromUTF8(item.text));
    }
  }
  if (context_menu_observer_) {
    menu.UpdateUI(GetEventHandler());
    context_menu_observer_(&menu);
  }
  // The menu takes the pointer: the view sees no release of a button held
  // now.
  left_held_ = right_held_ = false;
  PopupMenu(&menu, ScreenToClient(at));
}

bool CSshTermEmulView::HasSelection() { return TermSelection::HasText(engine_); }

void CSshTermEmulView::OnEditCopy() {
  char* text = nullptr;
  size_t len = 0;
  if (ReadSelectionText(engine_, &text, &len)) {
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

void CSshTermEmulView::CBPasteRearm(void* ctx) { static_cast<CSshTermEmulView*>(ctx)->paste_allowed_ = true; }

void CSshTermEmulView::OnEditPaste() {
  if (!paste_allowed_) return;
  paste_allowed_ = false;
  ssh_register_timeout(0, 0, CBPasteRearm, this);
  PasteFrom(false);
}

// With copy on select the clipboard takes the selection's place; otherwise
// the PRIMARY selection is pasted, whichever program holds it.
void CSshTermEmulView::OnPasteSelection() {
  if (SettingBool(setting::kX11Select)) {
    OnEditPaste();
    return;
  }
  PasteFrom(true);
}

void CSshTermEmulView::PasteFrom(bool primary) {
  wxString text;
  bool ok = ReadClipboardText(primary, &text);
  if (ok) SendToHost(PasteTextForHost(EncodeForHost(text)));
}

void CSshTermEmulView::GetSelectionPosition(int* col, int* line) {
  TermSelection::StartOf(engine_, lines_in_use_, col, line);
}

bool CSshTermEmulView::ReadScrollbackText(char** text, size_t* len) {
  *text = nullptr;
  *len = 0;
  return engine_ && term_read_scrollback_buffer(engine_, text, len, "\r\n", 1);
}

void CSshTermEmulView::SelectFoundText(int col, int line, int len) {
  if (!engine_) return;
  int total = term_get_scrollback_lines(engine_);
  if (total >= lines_in_use_) line += total - lines_in_use_;
  term_receive_selection_region(engine_, col, line, col + len, line);
  if (line > top_line_ && line < top_line_ + rows_) return;
  int first, last;
  ScrollLimits(&first, &last);
  int top = std::min(std::max(line - rows_ / 3, first), last);
  ScrollToLine(top, true);
}

void CSshTermEmulView::OnSelectAll() {
  if (!engine_) return;
  TermSelection::SelectAll(engine_, lines_in_use_, columns_);
  OwnPrimarySelection();
}

void CSshTermEmulView::OnSelectScreen() {
  if (!engine_) return;
  TermSelection::SelectScreen(engine_, top_line_, columns_, rows_);
  OwnPrimarySelection();
}

void CSshTermEmulView::OnSelectNone() { TermSelection::SelectNone(engine_); }

