// CGradientPanel: the main window's page frame, a rounded frame with an
// optional caption set into its top edge, filled with a vertical (or
// horizontal) gradient on displays with rich colour.  The windows laid over
// it (the pages, the Status list) call PaintChildBackground from their own
// background painting, so that the frame's gradient continues behind them.
//
//   frame->SetStyle(20, "Arial", 140, wxSYS_COLOUR_BTNSHADOW, wxSYS_COLOUR_WINDOW,
//                   ParseColourString(kColourBorder),
//                   ParseColourString(kColourBackground),
//                   ParseColourString(kColourFrameEnd), 1);
//   frame->AlignToList(*nav_list, 6);
#pragma once

#include <optional>
#include <string>

#include <wx/control.h>
#include <wx/font.h>
#include <wx/settings.h>

#include "agent/ui/colours.h"

class CNavListCtrl;
class wxDC;

class CGradientPanel : public wxControl {
 public:
  // The caption that means: take the control's own label.
  static constexpr const char* kCaptionFromLabel = ">";

  // Default style: corner 18, 14-point "Arial", the system's button text
  // (border) and button face (fill) colours, no gradient, caption offset 0.
  CGradientPanel(wxWindow* parent, wxWindowID id, const wxString& label = wxEmptyString,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);

  // Stores the style: the corners' ellipse size, the caption font (size in
  // tenths of a point), the system colours used without rich colour or
  // without a gradient, the scheme's border and fill colours, the gradient
  // end colour (none: no gradient) and the direction (0: horizontal, from
  // the end colour at the left to the fill colour at the right; otherwise
  // vertical, from the fill colour at the top to the end colour at the
  // bottom).  Then TakeCaptionFromText.
  void SetStyle(int corner, const std::string& font_name, int font_size_tenths,
                wxSystemColour system_border, wxSystemColour system_fill, RgbColour scheme_border,
                RgbColour scheme_fill, std::optional<RgbColour> gradient_end, int direction);
  // Resets the alignment to the list, resolves the colours and, while the
  // caption is still ">", takes the label as the caption and empties the
  // label.
  void TakeCaptionFromText();
  // Border and fill: the scheme's with rich colour and a gradient,
  // otherwise the system colours.  Also on a system colour change.
  void UpdateColours();

  // Lines the frame's top and bottom up with `rows` rows of `list`, which
  // begin at its row 0 (screen coordinates), and redraws at once.
  void AlignToList(const CNavListCtrl& list, int rows);
  // The same from row 0's top on the screen and the rows' height.
  void AlignToRows(int row0_screen_top, int row_height, int rows);
  void SetCaption(const wxString& caption);
  void SetCaptionOffset(int x);

  // Paints the frame's fill behind `child` (a window laid over the frame)
  // into the child's `dc`: the gradient, positioned as the frame draws it,
  // or the fill colour without rich colour or gradient.  Nothing before the
  // frame's first painting.
  void PaintChildBackground(wxWindow* child, wxDC& dc) const;

  const wxString& Caption() const { return caption_; }
  // The frame as last painted, in the panel's client coordinates; empty
  // before the first painting.
  const wxRect& FrameRect() const { return frame_; }
  wxColour BorderColour() const;
  wxColour FillColour() const;
  bool HasGradient() const;
  int TopOffset() const { return top_offset_; }
  int BottomOffset() const { return bottom_offset_; }

  bool AcceptsFocus() const override { return false; }

 private:
  void OnPaint(wxPaintEvent& event);
  void OnSysColourChanged(wxSysColourChangedEvent& event);
  void RedrawNow();
  bool GradientVertical() const { return direction_ != 0; }
  RgbColour GradientStart() const;
  RgbColour GradientStop() const;

  wxString caption_ = kCaptionFromLabel;
  wxFont caption_font_;
  wxSystemColour system_border_ = wxSYS_COLOUR_BTNTEXT;
  wxSystemColour system_fill_ = wxSYS_COLOUR_BTNFACE;
  RgbColour border_;
  RgbColour fill_;
  RgbColour scheme_border_;
  RgbColour scheme_fill_;
  std::optional<RgbColour> gradient_end_;
  int direction_ = 0;
  int corner_ = 18;
  int caption_offset_ = 0;
  int top_offset_ = 0;
  int bottom_offset_ = 0;
  wxRect frame_;
};
