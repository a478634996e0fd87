// A small push button that shows one colour, drawn by us: a one-pixel
// frame, raised (white top and left, black bottom and right) or sunken
// while pressed, and 3 pixels in a rectangle filled with the colour, or the
// focus rectangle there while the button has the focus.  A click with the
// mouse, Space or Enter sends wxEVT_BUTTON with the button's id; the page
// that owns the button opens the colour chooser (ChooseColor).
#pragma once

#include <wx/control.h>

#include <functional>

class wxDC;

class CColorSwatchButton : public wxControl {
 public:
  // What the button shows until a colour is set.
  static const unsigned char kInitialGrey = 128;
  // The frame is 1 pixel wide; the colour starts this far in.
  static const int kFillInset = 3;

  CColorSwatchButton() = default;
  CColorSwatchButton(wxWindow* parent, int id) { Create(parent, id); }
  bool Create(wxWindow* parent, int id);

  // Stores the colour and repaints the button.
  void SetColor(const wxColour& color);
  const wxColour& GetColor() const { return color_; }
  bool IsPressed() const { return pressed_; }

  // Draws the button over `rect` as the paint handler does: the frame
  // (sunken when `pressed`), then the colour, and the focus rectangle on it
  // when `focused`.
  void DrawItem(wxDC& dc, const wxRect& rect, bool pressed, bool focused) const;

 protected:
  wxSize DoGetBestClientSize() const override;
  bool AcceptsFocus() const override { return IsEnabled(); }

 private:
  void OnPaint(wxPaintEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnMotion(wxMouseEvent& event);
  void OnCaptureLost(wxMouseCaptureLostEvent& event);
  void OnKeyDown(wxKeyEvent& event);
  void OnKeyUp(wxKeyEvent& event);
  void OnFocusChange(wxFocusEvent& event);
  void SetPressed(bool pressed);
  void Click();

  wxColour color_{kInitialGrey, kInitialGrey, kInitialGrey};
  bool pressed_ = false;
  bool tracking_ = false;  // the mouse went down on the button
};

// The system colour chooser opened on `initial`.  `full` asks for the fully
// opened chooser that offers any colour (else solid colours only); GTK's
// chooser has one form, so both open the same chooser, without alpha.
// True, with *chosen set, when the user confirmed.
bool ChooseColor(wxWindow* parent, const wxColour& initial, bool full, wxColour* chosen);
// Test seam: a chooser that answers in place of the system one (none: the
// system chooser).  Returns the previous one.
using ColorChooser =
    std::function<bool(wxWindow* parent, const wxColour& initial, bool full, wxColour* chosen)>;
ColorChooser SetColorChooser(ColorChooser chooser);
