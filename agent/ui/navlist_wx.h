// CNavListCtrl: the column of large buttons on the left of the main window.
// Each row is a rounded gradient button with a 27 x 27 picture and a label;
// the row under the pointer lights up, the selected row carries an arrow
// towards the page frame, and selecting a row (by mouse or keyboard) posts
// the row's command to the parent as a wxEVT_MENU event with the command's
// id.  A click below the rows selects the current row again (and posts
// again), so one row is always selected; a click then moves the keyboard
// focus on to the next control.
//
// wxGTK's list control cannot be drawn by its owner, so this is a window of
// its own: arrow keys, Home and End move the selection, Tab and Shift+Tab
// leave.  The pointer is polled every 50 ms while the window's top-level
// window is active (there is no mouse-leave worth trusting while a button
// is held), and nothing lights up while another window is active.
#pragma once

#include <memory>
#include <vector>

#include <wx/font.h>
#include <wx/pen.h>
#include <wx/longlong.h>
#include <wx/timer.h>
#include <wx/window.h>

#include "agent/ui/banner_wx.h"
#include "agent/ui/colours.h"

class wxDC;

// One row: its picture, the picture's transparent colour and the command
// posted when the row becomes selected.
struct NavItem {
  CPaletteBitmap picture;
  RgbColour transparent{255, 0, 255};
  int command = 0;
};

class CNavListCtrl : public wxWindow {
 public:
  // Hover kinds of a row.
  enum HoverKind { kHoverNone = 0, kHoverOver = 1, kHoverPressed = 2 };
  // The corners' ellipse of the buttons.
  static constexpr int kCornerSize = 18;
  // The pictures' size.
  static constexpr int kPictureSize = 27;
  // The hover polling period.
  static constexpr int kHoverPollMs = 50;

  CNavListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize);
  ~CNavListCtrl() override;

  // Stores the scheme colours (the buttons' normal, pressed and selected
  // gradients, the background and the border) and makes the pens; the first
  // time also the row metrics and the hover polling.
  void Initialise(RgbColour normal_start, RgbColour normal_end, RgbColour pressed_start,
                  RgbColour pressed_end, RgbColour selected_start, RgbColour selected_end,
                  RgbColour background, RgbColour border);
  // Inserts a row at `index` (clamped to the rows there are) with `label`
  // (a "\n" breaks it) and `item`, which the list then owns.  The row's
  // index, or -1 when the item has no picture.
  int InsertItem(int index, const wxString& label, std::unique_ptr<NavItem> item);
  // Merges every row's picture colours into `palette`.
  size_t MergePalette(std::vector<RgbColour>* palette, int tolerance) const;

  // Selects `row` (-1: none); a row that becomes selected posts its
  // command.  Selecting the selected row again does nothing.
  void SelectRow(int row);
  int GetSelection() const { return selected_; }
  int GetRowCount() const { return static_cast<int>(rows_.size()); }
  int GetLastSelected() const { return last_selected_; }
  int GetHoverRow() const { return hover_row_; }
  int GetHoverKind() const { return hover_kind_; }
  const wxString& GetLabel(int row) const { return rows_.at(row).label; }
  int GetCommand(int row) const { return rows_.at(row).item->command; }

  // Row geometry in client coordinates: each row is RowHeight() high.
  int RowHeight() const { return row_height_; }
  int RowTop(int row) const { return row * row_height_; }
  wxRect RowRect(int row) const;
  // The row at client point `point`; -1 below the rows or outside.
  int HitTest(const wxPoint& point) const;
  // The row under the pointer and its hover kind now; -1 when the list's
  // top-level window is not active or the pointer is not over a row.
  int HitTestHot(int* kind) const;
  // One poll of the pointer: repaints the rows whose hover state changed.
  void UpdateHover();
  bool IsHoverPolling() const { return timer_.IsRunning(); }
  // Whether the scheme and gradients are drawn (rich colour).
  bool UsesScheme() const { return rich_; }

  bool AcceptsFocus() const override { return true; }

 protected:
  wxSize DoGetBestSize() const override;

 private:
  struct Row {
    wxString label;
    std::unique_ptr<NavItem> item;
  };

  void OnPaint(wxPaintEvent& event);
  void OnMouse(wxMouseEvent& event);
  void OnKeyDown(wxKeyEvent& event);
  void OnFocus(wxFocusEvent& event);
  void OnSize(wxSizeEvent& event);
  void OnTimer(wxTimerEvent& event);
  void OnTopLevelActivate(wxActivateEvent& event);
  void OnSysColourChanged(wxSysColourChangedEvent& event);
  void OnDisplayChanged(wxDisplayChangedEvent& event);
  void MoveFocusOn();
  void CreatePens();
  void StartOrStopPolling(bool active);
  void RefreshRow(int row);
  void PostCommand(int row);
  void DrawItem(wxDC& dc, int row, int kind);
  void DrawLabel(wxDC& dc, const wxString& label, const wxRect& rect);

  // How long after a click its late focus still moves on.
  static constexpr int kMoveOnWindowMs = 1000;

  bool initialised_ = false;
  wxLongLong move_on_at_ = 0;
  int selected_ = -1;
  int last_selected_ = -1;
  int hover_row_ = -1;
  int hover_kind_ = kHoverNone;
  int row_height_ = 0;
  int margin_ = 0;
  int picture_x_ = 0;
  int picture_y_ = 0;
  bool rich_ = false;
  RgbColour normal_start_, normal_end_, pressed_start_, pressed_end_;
  RgbColour selected_start_, selected_end_, background_, border_;
  wxPen border_pen_;
  wxColour hover_colour_;
  wxFont label_font_;
  wxTimer timer_;
  wxWindow* top_level_ = nullptr;
  std::vector<Row> rows_;
};
