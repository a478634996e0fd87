// The modeless Add Profile dialog: a name field and one button that saves
// the current connection's settings as a new profile under that name.
// Shown by a frame after connecting, it blinks its button and goes away by
// itself unless the user turns to it.
#pragma once

#include <wx/dialog.h>
#include <wx/timer.h>

#include <string>

#include "client/shell/addprofile.h"

class wxButton;
class wxTextCtrl;

class CDlgAddProfile : public wxDialog {
 public:
  enum { kIdName = 1187, kIdAdd = 1188 };

  explicit CDlgAddProfile(wxWindow* parent);
  ~CDlgAddProfile() override;

  // Set by the frame that shows the dialog after a connection was made.
  void SetAuto(bool shown_after_connect) { auto_ = shown_after_connect; }
  // Shows the dialog without taking the keyboard from the window that has
  // it: the name field is left as one that lost the focus (a dialog shown
  // after connecting starts blinking).
  void ShowInactive();

  wxTextCtrl* name_field() const { return name_field_; }
  wxButton* add_button() const { return add_button_; }
  const std::string& name() const { return name_; }
  bool IsBlinking() const { return timer_.IsRunning(); }
  int BlinkIntervalMs() const { return timer_.GetInterval(); }
  // The add button shows the highlight colour (the invitation).
  bool IsButtonHighlighted() const;
  // The dialog went away (it is destroyed later).
  bool IsClosed() const { return closed_; }

  // The handlers, reachable from tests without real focus changes.
  void OnNameSetFocus();
  void OnNameKillFocus();
  void OnAddCurrentConnection();
  void BlinkStep();
  void StartBlinking();
  void StopBlinking();

 private:
  void ReadName();
  void SetButtonHighlight(bool highlight);
  void CloseDialog();
  void OnNameFocusEvent(wxFocusEvent& event);
  void OnTimer(wxTimerEvent& event);
  void OnAddButton(wxCommandEvent& event);
  void OnCloseWindow(wxCloseEvent& event);
  void OnActivate(wxActivateEvent& event);

  bool auto_ = false;
  wxTextCtrl* name_field_ = nullptr;
  wxButton* add_button_ = nullptr;
  std::string name_;
  wxTimer timer_;
  AddProfileBlink blink_;
  bool highlighted_ = false;
  bool closed_ = false;
};
