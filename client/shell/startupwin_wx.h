// The two small windows of start-up: the random-seed dialog, which feeds
// mouse movements into the random pool when there is no seed file yet, and
// the splash box with the product picture, which also serves as the About
// box.
#pragma once

#include <wx/dialog.h>

#include "client/shell/dib_wx.h"

class wxGauge;

// Noise gathered from mouse movements; the dialog closes at the movement
// after the pool has more than 2048 units (410 movements of 5).
class RandomSeedGatherer {
 public:
  // One mouse movement at (x, y) at tick count `ticks` (milliseconds).
  // Returns true when enough has been gathered (the dialog then closes);
  // otherwise adds a 4-byte sample to the random pool when both x and y
  // changed.
  bool Move(int x, int y, unsigned ticks);
  unsigned gathered() const { return gathered_; }
  // The progress shown, 0 to 100.
  int progress() const { return progress_; }

 private:
  unsigned gathered_ = 0;
  int progress_ = 0;
  int last_x_ = 0, last_y_ = 0;
};

class CRandomSeedDlg : public wxDialog {
 public:
  enum { kIdProgress = 2006, kIdText = 1091 };
  explicit CRandomSeedDlg(wxWindow* parent = nullptr);
  // A mouse movement in the dialog (also the test's way in).
  void MouseMovedTo(int x, int y, unsigned ticks);

 private:
  void OnMouseMove(wxMouseEvent& event);
  RandomSeedGatherer gatherer_;
  wxGauge* progress_ = nullptr;
};

class CSplashDlg : public wxDialog {
 public:
  // Makes the box; Run shows it modally and returns when it has closed
  // (after auto_close_ms when that is not 0, at a key or a released mouse
  // button in any case).
  CSplashDlg(unsigned bitmap_id, unsigned auto_close_ms, wxWindow* parent = nullptr);
  int Run();
  const CDib& picture() const { return picture_; }

 private:
  void OnPaint(wxPaintEvent& event);
  void OnClose();

  CDib picture_;
  unsigned bitmap_id_;
  unsigned auto_close_ms_;
};
