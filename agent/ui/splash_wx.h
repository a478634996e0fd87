// The agent's splash and About window: a borderless picture (bitmap 415)
// with the product name, the program's version and the crypto module's
// version and capabilities written over it.  At start-up it closes by
// itself after its close time; it also closes on any key and on the
// release of a mouse button over it.  Without the picture it is a plain
// window of its template's size that closes on a key or a click only.
//
// Runs modally outside the agent's modal-dialog stack: the caller goes on
// once it has closed.
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/timer.h>

class CAgentSplashDlg : public wxDialog {
 public:
  // close_ms 0: no close time.  parent none: centred on the screen.
  CAgentSplashDlg(wxWindow* parent, int close_ms);
  ~CAgentSplashDlg() override;

  // The picture was loaded (and the window has its size).
  bool HasPicture() const { return picture_.IsOk(); }
  // The text block drawn over the picture, line by line as shown.
  static wxString VersionLine();
  static wxString NoticeText();

 private:
  void OnPaint(wxPaintEvent& event);
  void OnDismissKey(wxKeyEvent& event);
  void OnDismissMouse(wxMouseEvent& event);
  void OnTimer(wxTimerEvent& event);
  void Dismiss();

  wxBitmap picture_;
  wxWindow* canvas_ = nullptr;
  wxTimer timer_;
  int close_ms_;
};

// The start-up splash (close_ms 1000) and the About window (close_ms 0),
// both without parent: shown modally until they close.
void RunAgentSplash(int close_ms);
