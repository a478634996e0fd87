// The main window's navigation list (see navlist_wx.h).
#include "agent/ui/navlist_wx.h"

#include <algorithm>

#include <wx/dcbuffer.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/toplevel.h>
#include <wx/time.h>
#include <wx/utils.h>

#include "agent/ui/gradient_wx.h"

namespace {

// Draws a column of button-like rows, keeps one selected and one hovered, and posts a newly
// selected row's command to the parent as a menu event. Initialise() comes first: it sets the
// colours and the measures that hit testing and drawing rely on. Mouse and key handlers go through
// SelectRow(), which repaints and posts. Hover is polled: a timer that runs while the top-level
// window is active calls UpdateHover(), and painting reads the same state afresh. After a click
// the focus moves on to the next control, at once or when a late focus event arrives.
wxColour System(wxSystemColour index) { return wxSystemSettings::GetColour(index); }

// Breaks `label` into lines no wider than `width` at spaces and at "\n".
std::vector<wxString> WrapLabel(wxDC& dc, const wxString& label, int width) {
  // Fills lines greedily. With a width of 50, "Event" at 30 fits but "Event Log" at 55 does not,
  // which gives the lines "Event" and "Log".
  std::vector<wxString> lines;
  // The '\0' turns off wxSplit's escape character, so a backslash in a label stays as it is.
  for (const wxString& paragraph : wxSplit(label, '\n', '\0')) {
    wxString line;
    for (const wxString& word : wxSplit(paragraph, ' ', '\0')) {
      wxString candidate = line.empty() ? word : line + " " + word;
      // A single word wider than `width` still gets a line of its own, as an empty line is never
      // pushed here; DrawLabel() clips the excess.
      if (!line.empty() && dc.GetTextExtent(candidate).x > width) {
        lines.push_back(line);
        line = word;
      } else {
        line = candidate;
      }
    }
    // Pushed even when empty, so that a blank paragraph keeps its height: "a\n\nb" gives three
    // lines.
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

// wxWANTS_CHARS brings the arrow keys and Tab to OnKeyDown() instead of the dialog's own
// navigation, which is why Tab is handled by hand there. The full repaint on resize is needed
// because the rows' right-hand parts depend on the width.
CNavListCtrl::CNavListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                           const wxSize& size)
    : wxWindow(parent, id, pos, size, wxWANTS_CHARS | wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE),
      timer_(this) {
  // wxAutoBufferedPaintDC requires this style; OnPaint() then fills the whole background itself.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CNavListCtrl::OnPaint, this);
  for (auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_RIGHT_DOWN,
                    wxEVT_RIGHT_UP, wxEVT_RIGHT_DCLICK})
    Bind(type, &CNavListCtrl::OnMouse, this);
  Bind(wxEVT_KEY_DOWN, &CNavListCtrl::OnKeyDown, this);
  Bind(wxEVT_SET_FOCUS, &CNavListCtrl::OnFocus, this);
  Bind(wxEVT_KILL_FOCUS, &CNavListCtrl::OnFocus, this);
  Bind(wxEVT_SIZE, &CNavListCtrl::OnSize, this);
  Bind(wxEVT_TIMER, &CNavListCtrl::OnTimer, this, timer_.GetId());
  Bind(wxEVT_SYS_COLOUR_CHANGED, &CNavListCtrl::OnSysColourChanged, this);
  Bind(wxEVT_DISPLAY_CHANGED, &CNavListCtrl::OnDisplayChanged, this);
}

CNavListCtrl::~CNavListCtrl() {
  timer_.Stop();
  // This handler sits on another window, so it is taken off by hand when the list goes.
  if (top_level_) top_level_->Unbind(wxEVT_ACTIVATE, &CNavListCtrl::OnTopLevelActivate, this);
}

void CNavListCtrl::Initialise(RgbColour normal_start, RgbColour normal_end,
                              RgbColour pressed_start, RgbColour pressed_end,
                              RgbColour selected_start, RgbColour selected_end,
                              RgbColour background, RgbColour border) {
  normal_start_ = normal_start;
  normal_end_ = normal_end;
  pressed_start_ = pressed_start;
  pressed_end_ = pressed_end;
  selected_start_ = selected_start;
  selected_end_ = selected_end;
  background_ = background;
  border_ = border;
  CreatePens();
  // Later calls only change colours and repaint. Going on would bind the activation handler a
  // second time.
  if (initialised_) {
    Refresh();
    return;
  }
  initialised_ = true;
  // Row height and right margin from the dialog units of the list's font:
  // 23 and 3 vertical units.
  row_height_ = ConvertDialogToPixels(wxSize(0, 23)).y;
  // Rows over 46 pixels lose one: 50 becomes 49, while 46 stays.
  if (row_height_ > 46) row_height_ -= 1;
  margin_ = ConvertDialogToPixels(wxSize(0, 3)).y;
  picture_x_ = (row_height_ - kPictureSize) / 2 - 3;
  picture_y_ = (row_height_ - kPictureSize) / 2;
  label_font_ = GetFont();
  top_level_ = wxGetTopLevelParent(this);
  if (top_level_) {
    top_level_->Bind(wxEVT_ACTIVATE, &CNavListCtrl::OnTopLevelActivate, this);
    auto* tlw = wxDynamicCast(top_level_, wxTopLevelWindow);
    // The window may be active already, in which case no activation event would come to start the
    // timer, so its present state is asked for.
    StartOrStopPolling(tlw != nullptr && tlw->IsActive());
  }
  Refresh();
}

// Derives drawing state from the stored colours and the display, so it must run again whenever
// either changes. `hover_colour_` is used only when `rich_` is false.
void CNavListCtrl::CreatePens() {
  rich_ = WindowHasRichColours(this);
  border_pen_ = wxPen(ToWxColour(border_), 1);
  hover_colour_ = wxDisplayDepth() > 8 ? ToWxColour(pressed_end_) : System(wxSYS_COLOUR_BTNSHADOW);
}

int CNavListCtrl::InsertItem(int index, const wxString& label, std::unique_ptr<NavItem> item) {
  // Refusing a null item here lets DrawItem() and PostCommand() dereference each row's item
  // unchecked. A refused item is destroyed on return, since its ownership was passed in.
  if (!item || !item->picture.IsOk()) return -1;
  // Out-of-range positions are pulled in: with three rows, -5 inserts at the front and 99 appends.
  index = std::clamp(index, 0, GetRowCount());
  rows_.insert(rows_.begin() + index, Row{label, std::move(item)});
  // Keeps the selection on the same item: with row 1 selected, an insert at 1 moves it to 2. No
  // command is posted, and -1 stays -1 because `index` is at least 0.
  if (selected_ >= index) ++selected_;
  if (last_selected_ >= index) ++last_selected_;
  InvalidateBestSize();
  Refresh();
  return index;
}

size_t CNavListCtrl::MergePalette(std::vector<RgbColour>* palette, int tolerance) const {
  size_t added = 0;
  for (const Row& row : rows_) added += row.item->picture.MergeInto(palette, tolerance);
  return added;
}

void CNavListCtrl::SelectRow(int row) {
  // Selecting the current row again does nothing and posts nothing, so callers may repeat a
  // selection freely. -1 is accepted and clears the selection without a command.
  if (row < -1 || row >= GetRowCount() || row == selected_) return;
  if (selected_ >= 0) {
    last_selected_ = selected_;
    RefreshRow(selected_);
  }
  selected_ = row;
  if (row < 0) return;
  RefreshRow(row);
  PostCommand(row);
}

void CNavListCtrl::PostCommand(int row) {
  wxWindow* parent = GetParent();
  if (!parent) return;
  wxCommandEvent event(wxEVT_MENU, rows_[row].item->command);
  event.SetEventObject(this);
  event.SetInt(row);
  // Queued, not handled at once: the parent acts after the current mouse or key handler has
  // returned. wxPostEvent copies the event, so the local one may go.
  wxPostEvent(parent, event);
}

wxRect CNavListCtrl::RowRect(int row) const {
  return wxRect(0, RowTop(row), GetClientSize().x, row_height_);
}

int CNavListCtrl::HitTest(const wxPoint& point) const {
  // The height test prevents a division by zero below. The lower edge of the window is not tested
  // here; HitTestHot() does that itself.
  if (row_height_ <= 0 || point.x < 0 || point.y < 0 || point.x >= GetClientSize().x)
    return -1;
  // With rows 40 high, y = 85 gives row 2; with three rows, y = 120 gives 3, which is past the end
  // and becomes -1.
  const int row = point.y / row_height_;
  return row < GetRowCount() ? row : -1;
}

int CNavListCtrl::HitTestHot(int* kind) const {
  *kind = kHoverNone;
  auto* tlw = wxDynamicCast(top_level_, wxTopLevelWindow);
  if (!tlw || !tlw->IsActive() || !IsShownOnScreen()) return -1;
  // Asks for the pointer's position instead of relying on mouse events, so the timer also notices
  // when the pointer has left the list.
  const wxPoint point = ScreenToClient(wxGetMousePosition());
  if (point.y >= GetClientSize().y) return -1;
  const int row = HitTest(point);
  if (row < 0) return -1;
  *kind = wxGetMouseState().LeftIsDown() ? kHoverPressed : kHoverOver;
  return row;
}

void CNavListCtrl::UpdateHover() {
  int kind;
  const int row = HitTestHot(&kind);
  // The old row loses its highlight here and the new one gains it below. When only the kind
  // changes, as from over to pressed, the row is repainted once, below. RefreshRow() ignores -1.
  if (row != hover_row_) RefreshRow(hover_row_);
  if (row != hover_row_ || kind != hover_kind_) {
    hover_row_ = row;
    hover_kind_ = kind;
    RefreshRow(row);
  }
}

void CNavListCtrl::RefreshRow(int row) {
  if (row >= 0 && row < GetRowCount()) RefreshRect(RowRect(row), false);
}

void CNavListCtrl::StartOrStopPolling(bool active) {
  if (active) {
    // Starting a running timer would restart its interval, so a repeated activation leaves it
    // alone.
    if (!timer_.IsRunning()) timer_.Start(kHoverPollMs);
    UpdateHover();
  } else {
    timer_.Stop();
    // Nothing lights up while another window is active.
    if (hover_row_ >= 0) RefreshRow(hover_row_);
    hover_row_ = -1;
    hover_kind_ = kHoverNone;
  }
}

wxSize CNavListCtrl::DoGetBestSize() const {
  // Counts at least one row, so that an empty list still asks for a row's height.
  return wxSize(ConvertDialogToPixels(wxSize(82, 0)).x, std::max(1, GetRowCount()) * row_height_);
}

void CNavListCtrl::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(wxBrush(rich_ ? ToWxColour(background_) : System(wxSYS_COLOUR_WINDOW)));
  dc.Clear();
  // The hover state is taken afresh while painting, as the timer does.
  int kind = kHoverNone;
  // A stopped timer means the window is inactive, and then no row is drawn as hovered.
  const int hot = timer_.IsRunning() ? HitTestHot(&kind) : -1;
  if (hot != hover_row_ || kind != hover_kind_) {
    // Stored so that the next poll compares with the latest state; no RefreshRow() here, as it
    // would queue another paint from within this one.
    hover_row_ = hot;
    hover_kind_ = kind;
  }
  for (int row = 0; row < GetRowCount(); ++row) DrawItem(dc, row, row == hot ? kind : kHoverNone);
}

// Paints from back to front: background, button, arrow, picture, label, focus rectangle. Each may
// cover what came before, so the order matters.
void CNavListCtrl::DrawItem(wxDC& dc, int row, int kind) {
  const wxRect rect = RowRect(row);
  const int h = rect.height;
  const int right = rect.x + rect.width, top = rect.y, bottom = rect.y + rect.height;
  const bool selected = row == selected_;
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(rich_ ? ToWxColour(background_) : System(wxSYS_COLOUR_WINDOW)));
  dc.DrawRectangle(rect);
  dc.SetTextForeground(rich_ ? *wxBLACK : System(wxSYS_COLOUR_BTNTEXT));

  // The button: the row less the margin on the right, one pixel inside.
  wxRect button(rect.x, rect.y, rect.width - margin_, rect.height);
  // For a row 150 by 40 with a margin of 5, the button is 145 wide, then 143 by 38 after this
  // step, and 36 high in rich colours.
  button.Deflate(1);
  if (rich_) {
    button.Deflate(0, 1);
    dc.SetPen(border_pen_);
    if (selected) {
      // A selected row looks different only while pressed; mere hovering doesn't change it. An
      // unselected pressed row falls through to the normal look below.
      if (kind == kHoverPressed)
        FillRoundGradient(dc, button, kCornerSize, kCornerSize, pressed_start_, pressed_end_,
                          true, true);
      else
        FillRoundGradient(dc, button, kCornerSize, kCornerSize, selected_start_, selected_end_,
                          true, true);
    } else if (kind == kHoverOver) {
      // A ring in the selected colours around a normal button.
      FillRoundGradient(dc, button, kCornerSize, kCornerSize, selected_end_, selected_start_,
                        true, true);
      // Drawing the normal button 3 pixels smaller leaves the first fill showing as the ring.
      button.Deflate(3);
      FillRoundGradient(dc, button, kCornerSize - 2, kCornerSize - 2, normal_start_, normal_end_,
                        true, false);
    } else {
      FillRoundGradient(dc, button, kCornerSize, kCornerSize, normal_start_, normal_end_, true,
                        true);
    }
  } else {
    // Low colour: a rounded 3-D button in the system colours, raised or,
    // when selected, sunken.
    const wxColour dark = System(wxSYS_COLOUR_3DDKSHADOW), light = System(wxSYS_COLOUR_3DLIGHT);
    wxColour inside = System(wxSYS_COLOUR_WINDOW);
    if (kind == kHoverPressed)
      inside = light;
    else if (kind == kHoverOver)
      inside = hover_colour_;
    const double radius = kCornerSize / 2.0;
    dc.SetBrush(wxBrush(inside));
    // Two outlines one pixel apart make the relief: the filled one lies to the lower right, the
    // hollow one to the upper left. Swapping light and dark turns raised into sunken.
    dc.SetPen(wxPen(selected ? light : dark));
    dc.DrawRoundedRectangle(button.x + 1, button.y + 1, button.width - 1, button.height - 1,
                            radius);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetPen(wxPen(selected ? dark : light));
    dc.DrawRoundedRectangle(button.x, button.y, button.width - 1, button.height - 1, radius);
  }

  if (selected) {
    // The arrow towards the page frame and the line joining the two.
    const wxColour window = System(wxSYS_COLOUR_WINDOW);
    // With right 150, margin 5, top 0 and height 40, the points are (135, 25), (135, 14) and (141,
    // 20): an arrowhead pointing right.
    const wxPoint arrow[] = {
        wxPoint(right - h / 5 - margin_ - 2, bottom - h / 3 - 2),
        wxPoint(right - h / 5 - margin_ - 2, top + h / 3 + 1),
        wxPoint(right - margin_ - 4, top + h / 2),
    };
    dc.SetPen(wxPen(window));
    dc.SetBrush(wxBrush(window));
    dc.DrawPolygon(3, arrow);
    dc.SetPen(rich_ ? border_pen_ : wxPen(System(wxSYS_COLOUR_3DDKSHADOW)));
    dc.DrawLine(right - margin_ - 1, top + h / 2, right, top + h / 2);
  }

  const NavItem& item = *rows_[row].item;
  dc.DrawBitmap(item.picture.Bitmap(), rect.x + picture_x_, top + picture_y_, true);

  const int label_left = rect.x + picture_x_ + 32;
  // Ends 2 pixels before the arrow's base, at 133 in a row 150 wide and 40 high with a margin of
  // 5. Unselected rows keep the same room, so a label doesn't wrap differently once selected.
  const wxRect label(label_left, top + 1, right - h / 5 - margin_ - 4 - label_left, h - 1);
  dc.SetFont(label_font_);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  DrawLabel(dc, rows_[row].label, label);

  if (selected && HasFocus()) {
    // Measures the label before wrapping; one too long for its line is capped at the label's
    // width.
    const wxSize extent = dc.GetMultiLineTextExtent(rows_[row].label);
    wxRect focus(label.x - 2, top + 6, std::min(extent.x, label.width) + 3, h - 12);
    wxRendererNative::Get().DrawFocusRect(this, dc, focus);
  }
}

void CNavListCtrl::DrawLabel(wxDC& dc, const wxString& label, const wxRect& rect) {
  if (rect.width <= 0) return;
  std::vector<wxString> lines = WrapLabel(dc, label, rect.width);
  const int line_height = dc.GetCharHeight();
  // Centres the block of lines: two lines of 15 in a height of 39 start 4 pixels down. A block
  // taller than the row starts above it, and the clipping cuts both ends.
  int y = rect.y + (rect.height - line_height * static_cast<int>(lines.size())) / 2;
  dc.SetClippingRegion(rect);
  for (const wxString& line : lines) {
    dc.DrawText(line, rect.x, y);
    y += line_height;
  }
  // Lifted again, or the focus rectangle drawn next, which reaches left of the label, would be
  // cut.
  dc.DestroyClippingRegion();
}

void CNavListCtrl::OnMouse(wxMouseEvent& event) {
  const wxEventType type = event.GetEventType();
  const int row = HitTest(event.GetPosition());
  if (type == wxEVT_LEFT_DOWN || type == wxEVT_RIGHT_DOWN) {
    // A new press cancels a focus move still pending from an earlier click.
    move_on_at_ = 0;
    SetFocus();
    if (row >= 0) SelectRow(row);
    UpdateHover();
    return;
  }
  if (type == wxEVT_LEFT_DCLICK || type == wxEVT_RIGHT_DCLICK) {
    if (row >= 0) SelectRow(row);
    return;
  }
  // The end of a click: below the rows the selected row is selected again
  // and posts its command once more; then the focus moves on.
  if (row < 0 && selected_ >= 0) {
    last_selected_ = selected_;
    RefreshRow(selected_);
    // Posted directly because SelectRow() ignores a row that is already selected.
    PostCommand(selected_);
  }
  UpdateHover();
  // Deferred until this mouse event is finished, so the focus doesn't change in the middle of the
  // click.
  CallAfter(&CNavListCtrl::MoveFocusOn);
}

void CNavListCtrl::MoveFocusOn() {
  // The press focused this window, but the toolkit may report that focus
  // only after the click: then the focus moves on when it arrives.
  if (HasFocus()) {
    move_on_at_ = 0;
    Navigate(wxNavigationKeyEvent::IsForward);
  } else {
    // Leaves a time stamp for OnFocus() to find; 0 means that no move is pending.
    move_on_at_ = wxGetLocalTimeMillis();
  }
}

// Handled keys are consumed, and others are skipped so that they travel on. Up and Down stop at
// the ends, where SelectRow() sees the same row and posts nothing; with no selection both start at
// row 0.
void CNavListCtrl::OnKeyDown(wxKeyEvent& event) {
  const int count = GetRowCount();
  switch (event.GetKeyCode()) {
    case WXK_UP:
    case WXK_NUMPAD_UP:
      if (count > 0) SelectRow(selected_ < 0 ? 0 : std::max(0, selected_ - 1));
      return;
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN:
      if (count > 0) SelectRow(selected_ < 0 ? 0 : std::min(count - 1, selected_ + 1));
      return;
    case WXK_HOME:
    case WXK_NUMPAD_HOME:
      if (count > 0) SelectRow(0);
      return;
    case WXK_END:
    case WXK_NUMPAD_END:
      if (count > 0) SelectRow(count - 1);
      return;
    case WXK_TAB:
      Navigate(event.ShiftDown() ? wxNavigationKeyEvent::IsBackward
                                 : wxNavigationKeyEvent::IsForward);
      return;
    default:
      event.Skip();
  }
}

void CNavListCtrl::OnFocus(wxFocusEvent& event) {
  event.Skip();
  if (event.GetEventType() == wxEVT_SET_FOCUS && move_on_at_ != 0) {
    // The focus that the click gave arrived after the click was handled.
    const bool recent = wxGetLocalTimeMillis() - move_on_at_ < kMoveOnWindowMs;
    // Cleared whether recent or not: one click moves the focus at most once, and a stale stamp
    // can't push away a focus gained later by other means.
    move_on_at_ = 0;
    if (recent) CallAfter([this] { Navigate(wxNavigationKeyEvent::IsForward); });
  }
  // The focus rectangle is drawn on the selected row only while the list has the focus, so gaining
  // and losing it both repaint that row.
  RefreshRow(selected_);
}

void CNavListCtrl::OnSize(wxSizeEvent& event) {
  event.Skip();
  Refresh(false);
}

void CNavListCtrl::OnTimer(wxTimerEvent&) { UpdateHover(); }

void CNavListCtrl::OnTopLevelActivate(wxActivateEvent& event) {
  // The event belongs to the top-level window, whose other activation handlers must still get it.
  event.Skip();
  StartOrStopPolling(event.GetActive());
}

void CNavListCtrl::OnSysColourChanged(wxSysColourChangedEvent& event) {
  event.Skip();
  // Must precede the repaint, which uses the pens and the colour mode set there.
  CreatePens();
  Refresh();
}

void CNavListCtrl::OnDisplayChanged(wxDisplayChangedEvent& event) {
  event.Skip();
  // The new depth may choose other variants of the pictures.
  for (Row& row : rows_) row.item->picture.Load();
  // Reads the colour depth again, which may switch between the gradient and the 3-D look. Row
  // height and margins keep the values from Initialise().
  CreatePens();
  Refresh(false);
}
