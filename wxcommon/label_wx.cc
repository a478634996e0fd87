/*
 * Draws a static text from stored settings, and can make it blink or open its own text on a click.
 * Setters store a value, and OnPaint later draws from what is stored. Font changes go through one
 * description, from which RebuildFont makes the font used for both measuring and drawing. A
 * repeating timer flips phase_, and the blink kind decides whether that empties the label or
 * switches the background colour; StopBlink undoes either. Clicks go to the same opener as the
 * hyperlink control.
 */
#include "wxcommon/label_wx.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

#include "wxcommon/hyperlink_wx.h"

CLabel::CLabel(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& pos,
               const wxSize& size, long style)
    : wxControl(parent, id, pos, size, style | wxBORDER_NONE),
      text_colour_(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT)),
      background_(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)),
      blink_colour_(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)),
      description_(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT)),
      timer_(this, 1) {
  // OnPaint fills the whole client area, so wx need not erase it first.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  wxControl::SetLabel(text);
  RebuildFont();
  Bind(wxEVT_PAINT, &CLabel::OnPaint, this);
  Bind(wxEVT_TIMER, &CLabel::OnTimer, this);
  Bind(wxEVT_LEFT_DOWN, &CLabel::OnLeftDown, this);
  // The best size is measured with label_font_, so RebuildFont has to come first.
  if (size == wxDefaultSize) SetInitialSize(size);
}

CLabel::~CLabel() { timer_.Stop(); }

CLabel& CLabel::SetText(const wxString& text) {
  wxControl::SetLabel(text);
  Refresh();
  return *this;
}

CLabel& CLabel::SetTextColor(const wxColour& colour) {
  text_colour_ = colour;
  Refresh();
  Update();
  return *this;
}

CLabel& CLabel::SetBackgroundColor(const wxColour& colour) {
  background_ = colour;
  return *this;
}

CLabel& CLabel::SetFontBold(bool bold) {
  description_.SetNumericWeight(bold ? 700 : 400);
  RebuildFont();
  return *this;
}

CLabel& CLabel::SetFontItalic(bool italic) {
  description_.SetStyle(italic ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL);
  RebuildFont();
  return *this;
}

CLabel& CLabel::SetFontUnderline(bool underline) {
  description_.SetUnderlined(underline);
  RebuildFont();
  return *this;
}

CLabel& CLabel::SetFontSize(int size) {
  // The character height is the font's em (the line without its
  // leading), set through the display's resolution; the toolkit's own
  // pixel size would be the whole line's height.
  wxClientDC dc(this);
  // Pixels to points: at 96 pixels per inch, a size of 16 becomes 16 * 72 / 96 = 12 points.
  description_.SetFractionalPointSize(size * 72.0 / dc.GetPPI().y);
  RebuildFont();
  return *this;
}

CLabel& CLabel::SetFontName(const wxString& face) {
  description_.SetFaceName(face);
  RebuildFont();
  return *this;
}

CLabel& CLabel::SetSunkenEdge(bool on) {
  sunken_ = on;
  Refresh();
  return *this;
}

CLabel& CLabel::SetBorderLine(bool on) {
  border_ = on;
  Refresh();
  return *this;
}

void CLabel::RebuildFont() {
  label_font_ = wxFont(description_);
  wxControl::SetFont(label_font_);
  InvalidateBestSize();
  Refresh();
  Update();
}

wxColour CLabel::PaintedBackground() const {
  // phase_ starts false, which means the blink colour here but visible text in a text blink.
  return blink_kind_ == kBlinkBackground && !phase_ ? blink_colour_ : background_;
}

void CLabel::StopBlink() {
  if (!blinking_) return;
  timer_.Stop();
  // blink_kind_ is read before it is cleared, since only a text blink has a label to put back.
  if (blink_kind_ == kBlinkText) wxControl::SetLabel(saved_text_);
  blink_kind_ = kBlinkNone;
  blinking_ = false;
  phase_ = false;
  Refresh();
  Update();
}

CLabel& CLabel::BlinkText(bool on) {
  // Must come before GetLabel: in the hidden phase of a running text blink the label is empty, and
  // that would be saved as the text.
  StopBlink();
  if (!on) return *this;
  saved_text_ = GetLabel();
  phase_ = false;
  blink_kind_ = kBlinkText;
  blinking_ = true;
  timer_.Start(kBlinkMs);
  return *this;
}

CLabel& CLabel::BlinkBackground(bool on) {
  StopBlink();
  if (!on) return *this;
  phase_ = false;
  blink_kind_ = kBlinkBackground;
  blinking_ = true;
  timer_.Start(kBlinkMs);
  Refresh(false);  // the dark phase shows at once
  return *this;
}

void CLabel::OnBlinkTick() {
  if (!blinking_) return;
  phase_ = !phase_;
  if (blink_kind_ == kBlinkText) {
    wxControl::SetLabel(phase_ ? wxString() : saved_text_);
    Refresh();
  } else if (blink_kind_ == kBlinkBackground) {
    Refresh(false);
    Update();
  }
}

void CLabel::OnTimer(wxTimerEvent& event) {
  OnBlinkTick();
  event.Skip();
}

CLabel& CLabel::EnableLink(bool on) {
  link_ = on;
  notify_ = on;
  return *this;
}

CLabel& CLabel::SetLinkCursor(const wxCursor& cursor) {
  link_cursor_ = cursor;
  SetCursor(cursor.IsOk() ? cursor : wxNullCursor);
  return *this;
}

// The result code is dropped, so a target that is refused or fails to open gives no message.
void CLabel::OnLeftDown(wxMouseEvent& event) {
  if (notify_) {
    // Opened as a link is: only a web address or an existing file.
    CHyperLink::OpenLink(std::string(GetLabel().utf8_str()));
  }
  event.Skip();
}

// One pixel a side for each line, matching the Deflate calls in OnPaint; with both on, a text of
// 50 by 16 needs 54 by 20.
int CLabel::EdgeWidth() const { return (sunken_ ? 1 : 0) + (border_ ? 1 : 0); }

wxSize CLabel::DoGetBestClientSize() const {
  wxClientDC dc(const_cast<CLabel*>(this));
  dc.SetFont(label_font_);
  wxCoord width = 0, height = 0;
  // An empty label is measured as "M", which keeps one line's height.
  dc.GetMultiLineTextExtent(GetLabel().empty() ? wxString("M") : GetLabel(), &width, &height);
  int edge = 2 * EdgeWidth();
  return wxSize(width + edge, height + edge);
}

// Works inwards: fill, border line, sunken edge, then the text in what is left.
void CLabel::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  wxRect rect(GetClientSize());
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(PaintedBackground()));
  dc.DrawRectangle(rect);
  if (border_) {
    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(rect);
    rect.Deflate(1);
  }
  if (sunken_) {
    // A static edge: shadow at the top and left, highlight at the bottom
    // and right.
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
    // DrawLine leaves out its end point: this line stops short of the top left pixel, which the
    // next one draws, and the + 1 there takes it through the last column.
    dc.DrawLine(rect.GetLeft(), rect.GetBottom(), rect.GetLeft(), rect.GetTop());
    dc.DrawLine(rect.GetLeft(), rect.GetTop(), rect.GetRight() + 1, rect.GetTop());
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT)));
    dc.DrawLine(rect.GetLeft() + 1, rect.GetBottom(), rect.GetRight() + 1, rect.GetBottom());
    dc.DrawLine(rect.GetRight(), rect.GetTop() + 1, rect.GetRight(), rect.GetBottom());
    rect.Deflate(1);
  }
  dc.SetFont(label_font_);
  dc.SetTextForeground(text_colour_);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  // Keeps a text too large for the label off the edges drawn above.
  dc.SetClippingRegion(rect);
  int align = wxALIGN_TOP;
  if (HasFlag(wxALIGN_RIGHT))
    align |= wxALIGN_RIGHT;
  else if (HasFlag(wxALIGN_CENTRE_HORIZONTAL))
    align |= wxALIGN_CENTRE_HORIZONTAL;
  dc.DrawLabel(GetLabel(), rect, align);
}
