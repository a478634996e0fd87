// What the terminal view asks of the frame that holds it: its window, the
// status bar and title, the session log of the view's engine, the cursor
// pane, and the posted Connect and Close.  The terminal frame implements
// it; a view's test may give it a small fake instead.  Texts are UTF-8.
#pragma once

#include <string>

#include "qsh32/term/term.h"

class wxWindow;

class TermFrameLink {
 public:
  virtual ~TermFrameLink() = default;

  // The frame's own window: the parent of the view's boxes, and the window
  // whose title, size and resize border the view reads and sets.
  virtual wxWindow* GetFrameWindow() = 0;
  // Whether the window was opened at the standard 80 x 24.
  virtual bool IsStandardSize() const = 0;
  // How many client frames are open (this one included).
  virtual int GetFrameCount() const = 0;

  // The status bar: a pane's text, the idle message (pane 0) and what it
  // shows now.
  virtual void ShowStatusPaneText(int pane, const std::string& text) = 0;
  virtual void ShowIdleText(const std::string& text) = 0;
  virtual std::string GetIdleText() const = 0;
  // The host set the window title.
  virtual void ShowHostTitle(const std::string& title) = 0;
  // The status bar's firewall notice: shown while a session is up.
  virtual void UpdateFirewallStatus(bool show) = 0;
  // The cursor pane: the cursor's column and row, counted from 1.
  virtual void OnCursorPosition(int column, int row) = 0;

  // The session log of the view's engine: ToggleSessionLog gives 1 when
  // logging has just started, 0 otherwise; StopLog ends it with its
  // footer; ForgetLogEngine drops an engine that is going away.
  virtual int ToggleSessionLog(SshTerm engine) = 0;
  virtual void StopLog(SshTerm engine) = 0;
  virtual void ForgetLogEngine(SshTerm engine) = 0;
  // The raw log of the view's engine: OpenRawLogFile asks for the file as
  // the session log does (LogFileDirectory, which then holds its folder;
  // overwrite or append an existing one) and opens it for writing: the
  // descriptor, or -1 when cancelled or failed.  SetRawLogOn keeps the
  // frame's check mark of the command.  A frame without them has no raw
  // log.
  virtual int OpenRawLogFile() { return -1; }
  virtual void SetRawLogOn(bool on) { (void)on; }

  // The window input already queued for the program's frames runs now,
  // before the view takes in host data that came after it.
  virtual void PumpFrameMessages() = 0;

  // Posted to the frame, run after the current event: the Connect command
  // and the close of the window.
  virtual void PostConnect() = 0;
  virtual void PostClose() = 0;
};
