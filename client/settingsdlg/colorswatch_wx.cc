// The colour swatch button: drawing, mouse and key handling, and the
// colour chooser behind it.
#include "client/settingsdlg/colorswatch_wx.h"

#include <wx/colordlg.h>
#include <wx/dcbuffer.h>
#include <wx/settings.h>

namespace {

// Holds the replacement chooser for the whole process. It is empty until SetColorChooser fills it,
// and ChooseColor tests for that.
ColorChooser& ChooserSlot() {
  static ColorChooser chooser;
  return chooser;
}

// Writes *chosen only when the user confirms; after a cancel it returns false and the caller's
// colour is untouched.
bool SystemChooser(wxWindow* parent, const wxColour& initial, bool full, wxColour* chosen) {
  wxColourData data;
  data.SetColour(initial);
  data.SetChooseFull(full);
  data.SetChooseAlpha(false);
  wxColourDialog dialog(parent, &data);
  if (dialog.ShowModal() != wxID_OK) return false;
  const wxColour& c = dialog.GetColourData().GetColour();
  *chosen = wxColour(c.Red(), c.Green(), c.Blue());
  return true;
}

// Black on light colours, white on dark ones.
wxColour Contrasting(const wxColour& c) {
  // Weighted brightness in whole numbers: the weights add up to 1000, so the limit is 128 times
  // 1000. Pure green gives 149685 and gets black; pure red gives 76245 and gets white.
  int light = c.Red() * 299 + c.Green() * 587 + c.Blue() * 114;
  return light >= 128 * 1000 ? *wxBLACK : *wxWHITE;
}

// One pixel wide lines along the edges of `r`: top and left in `top_left`,
// bottom and right in `bottom_right` (which owns the two far corners).
void Draw3dFrame(wxDC& dc, const wxRect& r, const wxColour& top_left,
                 const wxColour& bottom_right) {
  // The lines are filled rectangles one pixel thick; a visible pen would draw its own outline over
  // them.
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(top_left));
  dc.DrawRectangle(r.x, r.y, r.width - 1, 1);
  dc.DrawRectangle(r.x, r.y, 1, r.height - 1);
  dc.SetBrush(wxBrush(bottom_right));
  dc.DrawRectangle(r.x + r.width - 1, r.y, 1, r.height);
  dc.DrawRectangle(r.x, r.y + r.height - 1, r.width, 1);
}

}  // namespace

bool CColorSwatchButton::Create(wxWindow* parent, int id) {
  // The frame is painted by DrawItem, hence no native border. wxWANTS_CHARS lets Enter reach
  // OnKeyDown instead of being taken by the dialog.
  if (!wxControl::Create(parent, id, wxDefaultPosition, wxDefaultSize,
                         wxBORDER_NONE | wxWANTS_CHARS))
    return false;
  // wxAutoBufferedPaintDC requires this style; it must be set before the first paint.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CColorSwatchButton::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &CColorSwatchButton::OnLeftDown, this);
  // The second press of a quick pair arrives as a double click, so without this binding every
  // other fast click would be lost.
  Bind(wxEVT_LEFT_DCLICK, &CColorSwatchButton::OnLeftDown, this);
  Bind(wxEVT_LEFT_UP, &CColorSwatchButton::OnLeftUp, this);
  Bind(wxEVT_MOTION, &CColorSwatchButton::OnMotion, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &CColorSwatchButton::OnCaptureLost, this);
  Bind(wxEVT_KEY_DOWN, &CColorSwatchButton::OnKeyDown, this);
  Bind(wxEVT_KEY_UP, &CColorSwatchButton::OnKeyUp, this);
  Bind(wxEVT_SET_FOCUS, &CColorSwatchButton::OnFocusChange, this);
  Bind(wxEVT_KILL_FOCUS, &CColorSwatchButton::OnFocusChange, this);
  SetInitialSize();
  return true;
}

wxSize CColorSwatchButton::DoGetBestClientSize() const { return FromDIP(wxSize(44, 22)); }

void CColorSwatchButton::SetColor(const wxColour& color) {
  color_ = color;
  Refresh();
}

void CColorSwatchButton::DrawItem(wxDC& dc, const wxRect& rect, bool pressed, bool focused) const {
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
  dc.DrawRectangle(rect);
  if (pressed)
    Draw3dFrame(dc, rect, *wxBLACK, *wxWHITE);
  else
    Draw3dFrame(dc, rect, *wxWHITE, *wxBLACK);
  wxRect inner = rect;
  inner.Deflate(kFillInset);
  // A rectangle too small for the inset shows just the frame.
  if (inner.width <= 0 || inner.height <= 0) return;
  // A filled rectangle: the colour, outlined with the default black pen.
  dc.SetPen(*wxBLACK_PEN);
  dc.SetBrush(wxBrush(color_));
  dc.DrawRectangle(inner);
  // The dotted focus outline lies one pixel inside the fill, in a colour that stands out from it,
  // and needs more than 2 pixels each way.
  if (focused && inner.width > 2 && inner.height > 2) {
    dc.SetPen(wxPen(Contrasting(color_), 1, wxPENSTYLE_DOT));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    wxRect focus = inner;
    dc.DrawRectangle(focus.Deflate(1));
  }
}

void CColorSwatchButton::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  DrawItem(dc, wxRect(GetClientSize()), pressed_, HasFocus());
}

void CColorSwatchButton::SetPressed(bool pressed) {
  // Motion events during a drag repeat the same state many times; they cause no repaint.
  if (pressed_ == pressed) return;
  pressed_ = pressed;
  Refresh();
}

// Reports the click as an ordinary button event and does not open the chooser; that is left to
// whoever handles the event.
void CColorSwatchButton::Click() {
  wxCommandEvent click(wxEVT_BUTTON, GetId());
  click.SetEventObject(this);
  ProcessWindowEvent(click);
}

void CColorSwatchButton::OnLeftDown(wxMouseEvent&) {
  if (!IsEnabled()) return;
  SetFocus();
  tracking_ = true;
  // Capture keeps motion and release events coming while the pointer is outside the button, which
  // OnMotion and OnLeftUp depend on.
  if (!HasCapture()) CaptureMouse();
  SetPressed(true);
}

void CColorSwatchButton::OnMotion(wxMouseEvent& event) {
  if (tracking_) SetPressed(wxRect(GetClientSize()).Contains(event.GetPosition()));
}

void CColorSwatchButton::OnLeftUp(wxMouseEvent& event) {
  if (!tracking_) return;
  tracking_ = false;
  if (HasCapture()) ReleaseMouse();
  bool inside = wxRect(GetClientSize()).Contains(event.GetPosition());
  SetPressed(false);
  // A release outside cancels the click. The event goes out last, once capture and pressed state
  // are cleared, since its handler may open a modal dialog.
  if (inside) Click();
}

// Capture is already gone here, so there is nothing to release, and the press ends without a
// click.
void CColorSwatchButton::OnCaptureLost(wxMouseCaptureLostEvent&) {
  tracking_ = false;
  SetPressed(false);
}

void CColorSwatchButton::OnKeyDown(wxKeyEvent& event) {
  switch (event.GetKeyCode()) {
    // Space only presses here and clicks in OnKeyUp, while Enter clicks at once. Key repeat of a
    // held Space changes nothing.
    case WXK_SPACE: SetPressed(true); break;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER: Click(); break;
    default: event.Skip();  // Tab and the rest go on to the dialog
  }
}

void CColorSwatchButton::OnKeyUp(wxKeyEvent& event) {
  // Space clicks only if it pressed the button: its release is passed on when the press was
  // dropped by a focus change, or when the mouse is holding the button.
  if (event.GetKeyCode() != WXK_SPACE || !pressed_ || tracking_) {
    event.Skip();
    return;
  }
  SetPressed(false);
  Click();
}

void CColorSwatchButton::OnFocusChange(wxFocusEvent& event) {
  // Drops a press held by Space, so that its later release does not click. A mouse press is kept,
  // as OnMotion and OnLeftUp look after it.
  if (event.GetEventType() == wxEVT_KILL_FOCUS && !tracking_) pressed_ = false;
  Refresh();
  event.Skip();
}

bool ChooseColor(wxWindow* parent, const wxColour& initial, bool full, wxColour* chosen) {
  if (ChooserSlot()) return ChooserSlot()(parent, initial, full, chosen);
  return SystemChooser(parent, initial, full, chosen);
}

ColorChooser SetColorChooser(ColorChooser chooser) {
  // After the swap the parameter holds the previous chooser, which the caller can pass back later
  // to restore it; an empty one brings back the system dialog.
  std::swap(ChooserSlot(), chooser);
  return chooser;
}
