// A static text with its own colours and font, an optional sunken edge or
// border line drawn by the label itself, blinking of its text or of its
// background, and an optional click that opens its text as a web address
// or file.  The settings dialog's caption and the key generation page's
// progress text use it; every setter returns the label so that calls can
// be chained:
//
//   caption->SetFontName("Arial").SetFontSize(18).SetFontBold(true)
//       .SetSunkenEdge(true);
//
// Blinking runs on a 500 ms timer: a text blink starts visible, hides the
// text at the first tick and shows it again at the next; a background
// blink starts on the blink colour (button face) and shows the background
// colour at the first tick.  Starting or stopping either first stops a
// running blink, which puts the text back and repaints the background.
#pragma once

#include <wx/control.h>
#include <wx/cursor.h>
#include <wx/font.h>
#include <wx/timer.h>

class CLabel : public wxControl {
 public:
  enum BlinkKind { kBlinkNone = 0, kBlinkText = 1, kBlinkBackground = 2 };
  static const int kBlinkMs = 500;

  CLabel(wxWindow* parent, wxWindowID id, const wxString& text = wxEmptyString,
         const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
         long style = 0);
  ~CLabel() override;

  CLabel& SetText(const wxString& text);
  // Stored and shown at once.
  CLabel& SetTextColor(const wxColour& colour);
  // Stored only: it shows at the next repaint.
  CLabel& SetBackgroundColor(const wxColour& colour);
  // The font setters change the label font's description, make the font
  // again and repaint at once.
  CLabel& SetFontBold(bool bold);
  CLabel& SetFontItalic(bool italic);
  CLabel& SetFontUnderline(bool underline);
  // The character height in pixels (without the line's leading).
  CLabel& SetFontSize(int size);
  CLabel& SetFontName(const wxString& face);
  // The one-pixel sunken edge, and the border line, drawn by the label.
  CLabel& SetSunkenEdge(bool on);
  CLabel& SetBorderLine(bool on);
  CLabel& BlinkText(bool on);
  CLabel& BlinkBackground(bool on);
  // Whether a left click opens the label's text.
  CLabel& EnableLink(bool on);
  // The cursor over the label; wxNullCursor for the default one.
  CLabel& SetLinkCursor(const wxCursor& cursor);

  const wxColour& GetTextColor() const { return text_colour_; }
  const wxColour& GetBackgroundColor() const { return background_; }
  // The colour the background is painted in now: the blink colour in the
  // dark phase of a background blink, else the background colour.
  wxColour PaintedBackground() const;
  const wxFont& GetLabelFont() const { return label_font_; }
  bool HasSunkenEdge() const { return sunken_; }
  bool HasBorderLine() const { return border_; }
  bool IsBlinking() const { return blinking_; }
  BlinkKind GetBlinkKind() const { return blink_kind_; }
  bool GetBlinkPhase() const { return phase_; }
  bool IsLinkEnabled() const { return link_; }
  bool TakesClicks() const { return notify_; }
  const wxTimer& BlinkTimer() const { return timer_; }

  // One step of a running blink: what the timer does every 500 ms (tests
  // call it in place of the timer).
  void OnBlinkTick();

 protected:
  wxSize DoGetBestClientSize() const override;

 private:
  void RebuildFont();
  void StopBlink();
  void OnPaint(wxPaintEvent& event);
  void OnTimer(wxTimerEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  int EdgeWidth() const;

  wxColour text_colour_;
  wxColour background_;
  wxColour blink_colour_;
  wxFont description_;
  wxFont label_font_;
  wxString saved_text_;
  bool sunken_ = false;
  bool border_ = false;
  bool blinking_ = false;
  bool phase_ = false;
  BlinkKind blink_kind_ = kBlinkNone;
  bool link_ = true;
  bool notify_ = false;  // clicks reach the label
  wxCursor link_cursor_;
  wxTimer timer_;
};
