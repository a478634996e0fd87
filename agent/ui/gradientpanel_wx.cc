// The page frame of the main window (see gradientpanel_wx.h).
#include "agent/ui/gradientpanel_wx.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>

#include "agent/ui/gradient_wx.h"
#include "agent/ui/navlist_wx.h"

// Draws the rounded, captioned frame behind the main window's pages and lends its fill to the
// windows laid over it. SetStyle stores both colour sets, and UpdateColours picks the pair in use
// according to HasGradient. Caption and alignment changes repaint at once; OnPaint works out the
// frame rectangle and records it in frame_. PaintChildBackground reads frame_ to place the same
// gradient in a child's device context. SetStyle drops an earlier alignment, so AlignToList or
// AlignToRows has to come after it.
CGradientPanel::CGradientPanel(wxWindow* parent, wxWindowID id, const wxString& label,
                               const wxPoint& pos, const wxSize& size)
    : wxControl(parent, id, pos, size, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE) {
  // The label must be in place before SetStyle, which ends by moving it into caption_.
  SetLabel(label);
  // wxAutoBufferedPaintDC in OnPaint needs this style, which leaves the background to the paint
  // handler.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  const RgbColour text = FromWxColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
  const RgbColour face = FromWxColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
  SetStyle(18, "Arial", 140, wxSYS_COLOUR_BTNTEXT, wxSYS_COLOUR_BTNFACE, text, face,
           std::nullopt, 0);
  Bind(wxEVT_PAINT, &CGradientPanel::OnPaint, this);
  Bind(wxEVT_SYS_COLOUR_CHANGED, &CGradientPanel::OnSysColourChanged, this);
}

void CGradientPanel::SetStyle(int corner, const std::string& font_name, int font_size_tenths,
                              wxSystemColour system_border, wxSystemColour system_fill,
                              RgbColour scheme_border, RgbColour scheme_fill,
                              std::optional<RgbColour> gradient_end, int direction) {
  corner_ = corner;
  system_border_ = system_border;
  system_fill_ = system_fill;
  scheme_border_ = scheme_border;
  scheme_fill_ = scheme_fill;
  gradient_end_ = gradient_end;
  direction_ = direction;
  caption_font_ = wxFont(wxFontInfo(font_size_tenths / 10.0).FaceName(font_name));
  // Comes last because the colours it resolves depend on gradient_end_ and the stored colours
  // above.
  TakeCaptionFromText();
}

void CGradientPanel::TakeCaptionFromText() {
  top_offset_ = bottom_offset_ = 0;
  UpdateColours();
  // Once a caption other than ">" is held, later SetStyle calls leave it alone.
  if (caption_ == kCaptionFromLabel) {
    caption_ = GetLabel();
    SetLabel(wxEmptyString);
  }
}

bool CGradientPanel::HasGradient() const {
  return gradient_end_.has_value() && WindowHasRichColours(this);
}

void CGradientPanel::UpdateColours() {
  if (HasGradient()) {
    border_ = scheme_border_;
    fill_ = scheme_fill_;
  } else {
    border_ = FromWxColour(wxSystemSettings::GetColour(system_border_));
    fill_ = FromWxColour(wxSystemSettings::GetColour(system_fill_));
  }
}

wxColour CGradientPanel::BorderColour() const { return ToWxColour(border_); }
wxColour CGradientPanel::FillColour() const { return ToWxColour(fill_); }

// The gradient functions run from left or top, so the horizontal case swaps the two colours.
// Without an end colour both ends are the fill colour.
RgbColour CGradientPanel::GradientStart() const {
  return GradientVertical() ? fill_ : gradient_end_.value_or(fill_);
}

RgbColour CGradientPanel::GradientStop() const {
  return GradientVertical() ? gradient_end_.value_or(fill_) : fill_;
}

void CGradientPanel::AlignToList(const CNavListCtrl& list, int rows) {
  AlignToRows(list.ClientToScreen(wxPoint(0, list.RowTop(0))).y, list.RowHeight(), rows);
}

// Both offsets are relative to the client area's edges and inset the frame by one pixel. With the
// client top at 100, height 200, row 0 at 110 and 6 rows of 20, they are 11 and -71, so OnPaint
// makes the frame start at 11 with height 200 - 71 - 11 = 118. A positive bottom offset is cut to
// 0, which keeps the frame inside the panel when the rows reach below it.
void CGradientPanel::AlignToRows(int row0_screen_top, int row_height, int rows) {
  const wxRect client(ClientToScreen(wxPoint(0, 0)), GetClientSize());
  top_offset_ = row0_screen_top - client.GetTop() + 1;
  bottom_offset_ = row0_screen_top + rows * row_height - (client.GetTop() + client.height) - 1;
  if (bottom_offset_ > 0) bottom_offset_ = 0;
  RedrawNow();
}

void CGradientPanel::SetCaption(const wxString& caption) {
  caption_ = caption;
  RedrawNow();
}

void CGradientPanel::SetCaptionOffset(int x) {
  caption_offset_ = x;
  RedrawNow();
}

void CGradientPanel::RedrawNow() {
  Refresh();
  // Paints without waiting for the event loop, so for a visible window frame_ is current when the
  // caller continues.
  Update();
}

void CGradientPanel::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(wxBrush(GetBackgroundColour()));
  dc.Clear();
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.SetFont(caption_font_);
  const wxString text = " " + caption_ + " ";
  const int space = dc.GetTextExtent(" ").x;
  const wxSize extent = dc.GetTextExtent(text);

  // The frame: the client area, or the rows of the list it is aligned to;
  // the caption straddles its top edge.
  wxRect frame(wxPoint(0, 0), GetClientSize());
  int caption_top;
  // A top offset of 0 stands for "not aligned"; the bottom offset is then ignored.
  if (top_offset_ != 0) {
    frame.y += top_offset_;
    frame.height += bottom_offset_ - top_offset_;
    caption_top = frame.y - extent.y / 2;
  } else {
    caption_top = frame.y;
    frame.y += extent.y / 2;
    frame.height -= extent.y / 2;
  }
  // The text starts with a space, so the box begins one space further left and the first letter
  // lands at caption_offset_.
  const wxRect caption(frame.x + caption_offset_ - space, caption_top,
                       frame.width - corner_ - (caption_offset_ - space), extent.y);
  const wxColour border = BorderColour(), fill = FillColour();
  if (caption.width > 0) {
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(fill));
    dc.DrawRectangle(caption);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
  }
  dc.SetPen(wxPen(border, 1));
  if (HasGradient()) {
    FillRoundGradient(dc, frame, corner_, corner_, GradientStart(), GradientStop(),
                      GradientVertical(), true);
  } else {
    dc.DrawRoundedRectangle(frame, corner_ / 2.0);
  }
  if (!caption_.empty()) {
    // The caption hides the border behind it.
    dc.SetPen(wxPen(fill, 1));
    dc.DrawLine(caption.x, frame.y, caption.x + extent.x, frame.y);
    dc.SetTextForeground(border);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.DrawText(text, caption.x, caption.y);
  }
  frame_ = frame;
}

void CGradientPanel::PaintChildBackground(wxWindow* child, wxDC& dc) const {
  if (frame_.IsEmpty() || child == nullptr || child->IsBeingDeleted()) return;
  // Panel coordinates in the child's device context.
  const wxPoint child_origin = child->ClientToScreen(wxPoint(0, 0));
  const wxPoint panel_origin = ClientToScreen(wxPoint(0, 0));
  const wxPoint shift = panel_origin - child_origin;
  const wxPoint old_origin = dc.GetDeviceOrigin();
  // With the panel at screen (100,100) and the child at (110,130), shift is (-10,-30): panel point
  // (10,30) falls on the child's (0,0), and area starts at (10,30).
  dc.SetDeviceOrigin(old_origin.x + shift.x, old_origin.y + shift.y);
  const wxRect area(-shift, child->GetClientSize());
  dc.SetClippingRegion(area);
  // The plain fill also serves when FillGradient cannot get a graphics context.
  if (!HasGradient() ||
      !FillGradient(dc, frame_, GradientStart(), GradientStop(), GradientVertical())) {
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(FillColour()));
    dc.DrawRectangle(area);
  }
  dc.DestroyClippingRegion();
  dc.SetDeviceOrigin(old_origin.x, old_origin.y);
}

void CGradientPanel::OnSysColourChanged(wxSysColourChangedEvent& event) {
  event.Skip();
  UpdateColours();
  Refresh();
}
