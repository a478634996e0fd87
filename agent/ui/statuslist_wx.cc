// The Status page's owner-drawn list: rows from their records, link cells
// with the hand cursor, Tab between links and a posted event per link.
#include "agent/ui/statuslist_wx.h"

#include <wx/control.h>
#include <wx/dcclient.h>
#include <wx/settings.h>

#include <algorithm>

#include "agent/ui/gradient_wx.h"
#include "agent/ui/gradientpanel_wx.h"

wxDEFINE_EVENT(EVT_STATUS_LINK, wxCommandEvent);

namespace {

// The pictures' size.
constexpr int kImageSize = 22;
// Space between a cell's edges and its text.
constexpr int kCellPadding = 4;
// The separator line runs from here to kSeparatorRightGap before the
// right edge.
constexpr int kSeparatorLeft = 23;
constexpr int kSeparatorRightGap = 4;

wxColour LowColourLink(const wxColour& window) {
  return StatusLinkIsCyan(window.Red(), window.Green(), window.Blue()) ? wxColour(0, 255, 255)
                                                                       : wxColour(0, 0, 255);
}

}  // namespace

// wxWANTS_CHARS is what lets Tab and Enter reach OnKeyDown instead of being used up by dialog
// navigation.
CStatusListCtrl::CStatusListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                 const wxSize& size)
    : wxWindow(parent, id, pos, size, wxWANTS_CHARS | wxFULL_REPAINT_ON_RESIZE | wxBORDER_NONE) {
  // With this style the system does not erase the background, so OnPaint has to cover the whole
  // client area itself.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  // The row height of a list with 11 dialog units per row, as the page's
  // template lays it out, never below the pictures' height.
  int h = ConvertDialogToPixels(wxSize(0, 11)).y;
  // One pixel is taken off only above the pictures' height: 25 becomes 24, with the picture 1
  // pixel down; 22 or less gives 22 and no offset.
  if (h > kImageSize) --h;
  row_height_ = std::max(h, kImageSize);
  image_offset_ = (row_height_ - kImageSize) / 2;
  Bind(wxEVT_PAINT, &CStatusListCtrl::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &CStatusListCtrl::OnLeftDown, this);
  Bind(wxEVT_MOTION, &CStatusListCtrl::OnMotion, this);
  Bind(wxEVT_KEY_DOWN, &CStatusListCtrl::OnKeyDown, this);
  Bind(wxEVT_KILL_FOCUS, &CStatusListCtrl::OnKillFocus, this);
  Bind(wxEVT_SIZE, &CStatusListCtrl::OnSize, this);
  Bind(wxEVT_SYS_COLOUR_CHANGED, &CStatusListCtrl::OnSysColourChanged, this);
}

CStatusListCtrl::~CStatusListCtrl() = default;

void CStatusListCtrl::Initialise(const PictureIds& pictures, bool force_system_colours,
                                 RgbColour background, RgbColour text, RgbColour link,
                                 RgbColour separator) {
  if (initialised_) return;
  initialised_ = true;
  force_system_colours_ = force_system_colours;
  scheme_background_ = background;
  scheme_text_ = text;
  scheme_link_ = link;
  scheme_separator_ = separator;
  // Reads the force flag and the scheme colours, so it has to follow their assignment.
  ResolveColours();
  picture_ids_ = pictures;
  // A first id of 0 turns all pictures off, whatever the other ids are. images_loaded_ then stays
  // false, which also keeps DrawCell and a colour change away from them.
  if (pictures[0] != 0) {
    LoadImages();
    images_loaded_ = true;
  }
  // Both fonts are derived from the window's font as it is now; a later SetFont would not reach
  // them. OnPaint draws no cells before this point, so DrawCell can rely on them.
  underline_font_ = GetFont().Underlined();
  bold_font_ = GetFont().Bold();
}

// Chooses the whole colour set at once, from the scheme or from the system, never a mixture. It
// can be run again, since the scheme colours are kept separately from the resolved ones.
void CStatusListCtrl::ResolveColours() {
  if (!force_system_colours_ && WindowHasRichColours(this)) {
    background_ = ToWxColour(scheme_background_);
    text_ = ToWxColour(scheme_text_);
    link_ = ToWxColour(scheme_link_);
    separator_ = ToWxColour(scheme_separator_);
    return;
  }
  background_ = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
  text_ = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
  // Depends on background_, which must already hold the system's window colour.
  link_ = LowColourLink(background_);
  separator_ = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
}

void CStatusListCtrl::LoadImages() {
  for (int i = 0; i < kStatusImageCount; ++i) pictures_[i].SetResources(0, picture_ids_[i], 0);
}

size_t CStatusListCtrl::MergePalette(std::vector<RgbColour>* palette, int tolerance) const {
  size_t added = 0;
  for (const CPaletteBitmap& picture : pictures_) added += picture.MergeInto(palette, tolerance);
  return added;
}

void CStatusListCtrl::SetPageFrame(CGradientPanel* frame) {
  frame_ = frame;
  // A caption that arrived before there was a frame was only stored; this hands it on.
  if (has_caption_) SetPanelCaption(caption_);
  Refresh();
}

void CStatusListCtrl::SetColumns(int units0, int units1) {
  // Only the pointers are dropped; the records stay with their owner. The focus link is an index
  // into these rows, so it has to be cleared along with them.
  rows_.clear();
  units0_ = units0;
  units1_ = units1;
  focus_link_ = {};
  Refresh();
}

int CStatusListCtrl::AddRow(StatusRow* row) {
  // The pointer must not be null, because DrawCell dereferences it unchecked. The returned index
  // is what UpdateRow takes, and it holds until SetColumns empties the list.
  rows_.push_back(row);
  Refresh();
  return RowCount() - 1;
}

bool CStatusListCtrl::UpdateRow(int index) {
  if (index < 0 || index >= RowCount()) return false;
  RefreshRect(RowRect(index));
  return true;
}

// The text is remembered even without a frame, so that SetPageFrame can apply it later.
void CStatusListCtrl::SetPanelCaption(const std::string& text) {
  caption_ = text;
  has_caption_ = true;
  if (!frame_) return;
  ApplyCaptionOffset();
  frame_->SetCaption(wxString::FromUTF8(text));
}

void CStatusListCtrl::ApplyCaptionOffset() {
  if (!frame_ || RowCount() == 0) return;
  // The caption lines up with row 0's text, which follows its image.
  const int text_left = ClientToScreen(CellRect(0, 0).GetTopLeft()).x;
  // The list and the frame have different client origins, so both edges are compared in screen
  // coordinates. Row 0's text starts 26 pixels into the list (image 22, padding 4); a list 10
  // pixels inside the frame gives an offset of 36.
  const int frame_left = frame_->ClientToScreen(wxPoint(0, 0)).x;
  frame_->SetCaptionOffset(text_left - frame_left);
}

wxRect CStatusListCtrl::RowRect(int row) const {
  return wxRect(0, row * row_height_, GetClientSize().x, row_height_);
}

// The widths are computed anew on each call from the current client width, with the width of "C"
// as the unit, so no cached value can go stale after a resize.
std::array<int, 3> CStatusListCtrl::ColumnWidths() const {
  return StatusColumnWidths(GetClientSize().x, units0_, units1_, GetTextExtent("C").x);
}

// The rectangle that a cell's text may fill. With a client width of 300 and no column units the
// columns are 150, 100 and 50: cell 0 runs from 26 to 146 and cell 1 from 154 to 246.
wxRect CStatusListCtrl::CellRect(int row, int cell) const {
  const std::array<int, 3> widths = ColumnWidths();
  int left = 0;
  for (int i = 0; i < cell; ++i) left += widths[i];
  int right = left + widths[cell];
  // Column 0's text follows the row's image.
  if (cell == 0) left += kImageSize;
  left += kCellPadding;
  right -= kCellPadding;
  const wxRect r = RowRect(row);
  // A column narrower than its padding and image would give a negative width; it becomes 0.
  return wxRect(left, r.y, std::max(0, right - left), r.height);
}

// A vector of StatusRow* does not convert to one of const StatusRow*, so the pointers are copied.
// The records themselves are shared, including the extents that drawing wrote into them.
std::vector<const StatusRow*> CStatusListCtrl::ConstRows() const {
  return std::vector<const StatusRow*>(rows_.begin(), rows_.end());
}

void CStatusListCtrl::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  const wxRect client = GetClientRect();
  if (frame_) {
    frame_->PaintChildBackground(this, dc);
  } else {
    dc.SetPen(*wxTRANSPARENT_PEN);
    // Before Initialise background_ is not a valid colour, and the window's own colour stands in.
    dc.SetBrush(wxBrush(background_.IsOk() ? background_ : GetBackgroundColour()));
    dc.DrawRectangle(client);
  }
  if (!initialised_) return;
  // One gradient over the whole client area, shown where the rows are.
  if (!force_system_colours_ && !rows_.empty()) {
    // The clip limits the gradient to the rows while its shades are still spread over the full
    // height, so adding a row does not shift the colours above it. It ends with this block, before
    // the cells are drawn.
    wxDCClipper clip(dc, wxRect(0, 0, client.width, RowCount() * row_height_));
    FillGradient(dc, client, scheme_background_, ParseColourString(kColourFrameEnd), true);
  }
  for (int row = 0; row < RowCount(); ++row)
    for (int cell = 0; cell < kStatusColumnCount; ++cell) DrawCell(dc, row, cell);
}

// Draws one cell and, for links, records where the text landed. OnPaint calls it in column order,
// left to right, which the separator line relies on.
void CStatusListCtrl::DrawCell(wxDC& dc, int row, int cell) {
  StatusRow& record = *rows_[row];
  StatusCell& c = record.cells[cell];
  const wxRect row_rect = RowRect(row);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  if (cell == 0 && images_loaded_ && record.image >= 0 && record.image < kStatusImageCount &&
      pictures_[record.image].IsOk())
    dc.DrawBitmap(pictures_[record.image].Bitmap(), row_rect.x, row_rect.y + image_offset_, true);

  if (!c.text.empty()) {
    const bool link = c.IsLink();
    dc.SetFont(record.bold && !link ? bold_font_ : GetFont());
    const wxRect cell_rect = CellRect(row, cell);
    wxString text = wxString::FromUTF8(c.text);
    if (dc.GetTextExtent(text).x > cell_rect.width)
      text = wxControl::Ellipsize(text, dc, wxELLIPSIZE_END, cell_rect.width);
    const wxSize extent = dc.GetTextExtent(text);
    // wxRect::GetRight is the last pixel inside the rectangle, so 1 is added to get the edge just
    // past it, which StatusTextLeft expects.
    const int left =
        StatusTextLeft(cell_rect.x, cell_rect.GetRight() + 1, c.draw_flags & kStatusDrawRight, extent.x);
    const int top = row_rect.y + (row_rect.height - extent.y) / 2;
    dc.SetTextBackground(background_);
    if (link) {
      dc.SetTextForeground(link_);
      // Trailing spaces and bars are drawn plainly after the link.
      const std::string full = text.utf8_string();
      // Measured on the text as shortened to fit, so the recorded extent matches what is on screen
      // and not the full text.
      const size_t length = StatusLinkLength(full);
      const wxString linked = wxString::FromUTF8(full.substr(0, length));
      const int link_width = dc.GetTextExtent(linked).x;
      if (length < full.size())
        dc.DrawText(wxString::FromUTF8(full.substr(length)), left + link_width, top);
      dc.SetFont(underline_font_);
      dc.DrawText(linked, left, top);
      // HitTestStatusLink compares against these values. They are in client coordinates and change
      // only when the cell is drawn again.
      c.text_left = left;
      c.text_right = left + link_width;
      // The dotted frame needs both the focus link and the keyboard focus, and reaches 2 pixels
      // beyond the text at each side and 1 above and below.
      if (HasFocus() && focus_link_ == StatusLinkRef{row, cell}) {
        dc.SetPen(wxPen(text_, 1, wxPENSTYLE_DOT));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawRectangle(left - 2, top - 1, link_width + 4, extent.y + 2);
      }
    } else {
      dc.SetTextForeground(text_);
      // Clears any extent left from a time when this cell was drawn as a link.
      c.text_left = c.text_right = 0;
      dc.DrawText(text, left, top);
    }
    dc.SetFont(GetFont());
  }

  // Drawn with the last cell so that it lies over the whole finished row, along its top edge.
  if (cell == kStatusColumnCount - 1 && record.separator) {
    dc.SetPen(wxPen(separator_, 1, wxPENSTYLE_SOLID));
    dc.DrawLine(kSeparatorLeft, row_rect.y, GetClientSize().x - kSeparatorRightGap, row_rect.y);
  }
}

bool CStatusListCtrl::HitTestLink(const wxPoint& point, bool make_focus, int* param,
                                  CStatusItem** target) {
  // Division rounds towards zero, so a y of -5 would otherwise count as row 0. The outputs are
  // left untouched when there is no hit.
  if (point.y < 0 || row_height_ <= 0) return false;
  const StatusLinkRef hit = HitTestStatusLink(ConstRows(), point.y / row_height_, point.x);
  if (!hit.IsSet()) return false;
  const StatusCell& c = rows_[hit.row]->cells[hit.cell];
  if (param) *param = c.link_param;
  if (target) *target = c.link_target;
  if (make_focus) SetFocusLink(hit);
  return true;
}

void CStatusListCtrl::RefreshRowOf(StatusLinkRef link) {
  // The focus link may name a row that no longer exists; there is then nothing to repaint.
  if (link.IsSet() && link.row < RowCount()) RefreshRect(RowRect(link.row));
}

void CStatusListCtrl::SetFocusLink(StatusLinkRef link) {
  // The old row is repainted to remove its focus frame and the new one to show it, so the
  // assignment stands between the two calls.
  RefreshRowOf(focus_link_);
  focus_link_ = link;
  RefreshRowOf(focus_link_);
}

void CStatusListCtrl::PostLink(const StatusCell& cell) {
  if (!GetParent()) return;
  auto* event = new wxCommandEvent(EVT_STATUS_LINK, GetId());
  event->SetEventObject(this);
  event->SetInt(cell.link_param);
  event->SetClientData(cell.link_target);
  // Queued rather than handled at once: the parent acts on it after the mouse or key handler has
  // returned. The queue takes ownership of the event, but the target is a bare pointer that must
  // still be valid on delivery.
  GetParent()->GetEventHandler()->QueueEvent(event);
}

void CStatusListCtrl::ActivateLinkAt(const wxPoint& point) {
  // Cleared first, so that a click beside the links leaves no focus link behind.
  SetFocusLink({});
  int param = 0;
  CStatusItem* target = nullptr;
  if (!HitTestLink(point, true, &param, &target)) return;
  // HitTestLink has just set focus_link_ to the hit, so its row and cell are valid here.
  PostLink(rows_[focus_link_.row]->cells[focus_link_.cell]);
}

void CStatusListCtrl::OnLeftDown(wxMouseEvent& event) {
  SetFocus();
  ActivateLinkAt(event.GetPosition());
}

void CStatusListCtrl::OnMotion(wxMouseEvent& event) {
  const bool over_link = HitTestLink(event.GetPosition(), false, nullptr, nullptr);
  // The cursor is set only when the pointer enters or leaves a link, not on each movement.
  if (over_link == hand_cursor_) return;
  hand_cursor_ = over_link;
  SetCursor(over_link ? wxCursor(wxCURSOR_HAND) : wxNullCursor);
}

void CStatusListCtrl::OnKeyDown(wxKeyEvent& event) {
  switch (event.GetKeyCode()) {
    case WXK_TAB:
      // The modifiers are compared exactly, so Ctrl+Tab, for example, matches neither case and is
      // skipped on to other handlers.
      if (event.GetModifiers() == wxMOD_SHIFT) {
        OnPrevLink();
        return;
      }
      if (event.GetModifiers() == wxMOD_NONE) {
        OnNextLink();
        return;
      }
      break;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
      if (event.GetModifiers() == wxMOD_NONE) {
        OnActivateLink();
        return;
      }
      break;
    default:
      break;
  }
  event.Skip();
}

void CStatusListCtrl::OnNextLink() {
  const StatusLinkRef next = NextStatusLink(ConstRows(), focus_link_);
  SetFocusLink(next);
  // Past the last link the focus link is already cleared, and the focus moves on to the next
  // control. A list without links is left at the first Tab.
  if (!next.IsSet()) Navigate(wxNavigationKeyEvent::IsForward);
}

void CStatusListCtrl::OnPrevLink() {
  const StatusLinkRef prev = PrevStatusLink(ConstRows(), focus_link_);
  SetFocusLink(prev);
  if (!prev.IsSet()) Navigate(wxNavigationKeyEvent::IsBackward);
}

void CStatusListCtrl::OnActivateLink() {
  if (focus_link_.IsSet() && focus_link_.row < RowCount())
    PostLink(rows_[focus_link_.row]->cells[focus_link_.cell]);
}

void CStatusListCtrl::OnKillFocus(wxFocusEvent& event) {
  // Without a focus link, the next Tab into the links starts again at the first one and Shift+Tab
  // at the last.
  SetFocusLink({});
  event.Skip();
}

void CStatusListCtrl::OnSize(wxSizeEvent& event) {
  // Cell positions follow the client width and the list may have moved within the frame, so the
  // caption's offset is worked out again.
  if (has_caption_) ApplyCaptionOffset();
  Refresh();
  event.Skip();
}

void CStatusListCtrl::OnSysColourChanged(wxSysColourChangedEvent& event) {
  event.Skip();
  if (!initialised_) return;
  // The resolved colours may be copies of system colours that have just changed. Pictures are
  // reloaded only if Initialise loaded them.
  ResolveColours();
  if (images_loaded_) LoadImages();
  Refresh();
}
