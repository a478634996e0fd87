// "Waiting...": a modal dialog that waits for a local program to end (the
// editor of a remote file's copy).  Every 100 ms it checks whether the
// child has ended, which the event loop's child watch reports, and then
// ends by itself with OK; Cancel stops waiting (the child runs on and is
// still reaped when it ends).
//
// The dialog has no parent window: the window it is placed over (the
// remote list) may go while the dialog is open, and cannot take with it a
// dialog that lives on its caller's stack.
#pragma once

#include <wx/timer.h>
// (after a wx header: it needs what they bring)
#include <wx/weakref.h>

#include <string>

#include "client/filetransfer/ftdialogs_wx.h"

class CWaitProcessDialog : public CFtDialog {
 public:
  static constexpr int kIdText = 1218;
  static constexpr int kCheckMs = 100;

  // pid: our child to wait for, from now on; 0 or less (nothing to wait
  // for) or a pid the loop cannot watch ends the wait at the first check.
  // owner: the window it is shown over while that lives.
  CWaitProcessDialog(wxWindow* owner, const std::string& text, long pid);
  ~CWaitProcessDialog() override;

 protected:
  void OnOpen() override;

 private:
  void OnTimer(wxTimerEvent& event);

  wxWeakRef<wxWindow> owner_;
  std::string text_;
  wxStaticText* label_ = nullptr;
  wxTimer timer_;
  // Shared with the child watch, which frees it once the child has ended
  // and the dialog is gone.
  struct Watch;
  Watch* watch_ = nullptr;
};
