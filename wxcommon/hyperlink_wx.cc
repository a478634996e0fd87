// The hyperlink control.
#include "wxcommon/hyperlink_wx.h"

#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/utils.h>

#include "wxcommon/hyperlink.h"
#include "wxcommon/messagebox.h"

namespace {

wxColour SystemHighlight() { return wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT); }

}  // namespace

CHyperLink::CHyperLink() { Init(); }

CHyperLink::CHyperLink(wxWindow* parent, wxWindowID id, const wxString& text,
                       const wxString& target, const wxPoint& pos, const wxSize& size, long style) {
  Init();
  Create(parent, id, text, target, pos, size, style);
}

CHyperLink::~CHyperLink() {
  // wx does not allow a window to be destroyed while it holds the mouse, as a hovered link does.
  if (HasCapture()) ReleaseMouse();
}

void CHyperLink::Init() {
  link_colour_ = wxColour(0, 0, 238);
  visited_colour_ = wxColour(85, 26, 139);
  hover_colour_ = SystemHighlight();
}

bool CHyperLink::Create(wxWindow* parent, wxWindowID id, const wxString& text,
                        const wxString& target, const wxPoint& pos, const wxSize& size,
                        long style) {
  if (!wxGenericStaticText::Create(parent, id, text, pos, size, style | wxST_NO_AUTORESIZE))
    return false;
  target_ = target;
  // GetLabelText drops mnemonic markers, so the text "&Home" gives the target "Home"; SetLabelText
  // escapes them, so an "&" in an address is shown as it is.
  if (target_.empty())
    target_ = GetLabelText();
  else if (text.empty())
    SetLabelText(target_);
  // The font comes before the fit, which measures the label with it.
  ApplyLinkFont();
  ApplyColour();
  FitToText();
  if (!hand_cursor_.IsOk()) hand_cursor_ = wxCursor(wxCURSOR_HAND);
  SetCursor(hand_cursor_);
  SetToolTip(target_);
  Bind(wxEVT_MOTION, &CHyperLink::OnMotion, this);
  Bind(wxEVT_LEFT_UP, &CHyperLink::OnLeftUp, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &CHyperLink::OnCaptureLost, this);
  return true;
}

int CHyperLink::OpenLink(const std::string& target) { return OpenLinkTarget(target); }

// Leaves the visible text alone, even when it was taken from the old target.
void CHyperLink::SetURL(const wxString& target) {
  target_ = target;
  if (!GetHandle()) return;
  FitToText();
  SetToolTip(target_);
}

void CHyperLink::SetLinkColors(const wxColour& link, const wxColour& visited,
                               const wxColour& hover) {
  link_colour_ = link;
  visited_colour_ = visited;
  hover_colour_ = hover.IsOk() ? hover : SystemHighlight();
  if (GetHandle()) ApplyColour();
}

wxColour CHyperLink::GetTextColor() const {
  if (hovering_) return hover_colour_;
  return visited_ ? visited_colour_ : link_colour_;
}

void CHyperLink::MarkVisited(bool visited) {
  visited_ = visited;
  if (GetHandle()) ApplyColour();
}

void CHyperLink::SetHandCursor(const wxCursor& cursor) {
  hand_cursor_ = cursor.IsOk() ? cursor : wxCursor(wxCURSOR_HAND);
  if (GetHandle()) SetCursor(hand_cursor_);
}

void CHyperLink::SetUnderlined(bool underlined) {
  underlined_ = underlined;
  if (!GetHandle()) return;
  ApplyLinkFont();
  Refresh();
}

void CHyperLink::SetFitToText(bool fit) {
  fit_to_text_ = fit;
  FitToText();
}

void CHyperLink::ApplyLinkFont() {
  wxFont font = GetFont();
  font.SetUnderlined(underlined_);
  SetFont(font);
}

void CHyperLink::ApplyColour() {
  SetForegroundColour(GetTextColor());
  Refresh();
}

// Moves x or y while rect still holds the old width or height. With x 10, width 100 and a text 40
// wide, right alignment gives GetRight() 109 and x 70, so the right edge stays at 109; centring
// gives x 40. Once the size matches the text, another call moves nothing.
void CHyperLink::FitToText() {
  if (!GetHandle() || !fit_to_text_) return;
  wxRect rect = GetRect();
  wxClientDC dc(this);
  dc.SetFont(GetFont());
  wxSize text = dc.GetMultiLineTextExtent(GetLabelText());
  long style = GetWindowStyle();
  if (style & wxALIGN_CENTRE_VERTICAL) rect.y += (rect.height - text.y) / 2;
  rect.height = text.y;
  if (style & wxALIGN_CENTRE_HORIZONTAL)
    rect.x += (rect.width - text.x) / 2;
  else if (style & wxALIGN_RIGHT)
    rect.x = rect.GetRight() + 1 - text.x;
  rect.width = text.x;
  SetSize(rect);
}

// The first motion starts the hover and takes the mouse, so that motion outside the window still
// arrives here; that is how leaving is noticed. hovering_ changes before ApplyColour because
// GetTextColor reads it.
void CHyperLink::OnMotion(wxMouseEvent& event) {
  event.Skip();
  if (!hovering_) {
    hovering_ = true;
    ApplyColour();
    Update();
    if (!HasCapture()) CaptureMouse();
  } else if (!GetClientRect().Contains(event.GetPosition())) {
    EndHover();
  }
}

void CHyperLink::EndHover() {
  hovering_ = false;
  if (HasCapture()) ReleaseMouse();
  ApplyColour();
  Update();
}

// The capture is already gone, so unlike EndHover this must not release it. wx expects a window
// that captures the mouse to handle this event.
void CHyperLink::OnCaptureLost(wxMouseCaptureLostEvent&) {
  hovering_ = false;
  ApplyColour();
}

void CHyperLink::OnLeftUp(wxMouseEvent& event) {
  event.Skip();
  // While the mouse is captured, a button released outside the link arrives here too and must not
  // open it.
  if (GetClientRect().Contains(event.GetPosition())) Click();
}

void CHyperLink::Click() {
  int code = OpenLink(target_.ToStdString(wxConvUTF8));
  // A message box would find the mouse held by the link.
  if (hovering_) EndHover();
  // A failed attempt also clears an earlier visited mark: code 33 sets it and returns, code 31
  // clears it and goes on to the message.
  MarkVisited(code > 32);
  if (code > 32) return;
  wxBell();
  ShowMessageBox(LinkOpenErrorText(code), nullptr, MB_OK, MB_ICONEXCLAMATION, 1);
}
