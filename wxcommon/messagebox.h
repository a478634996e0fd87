// The program's message boxes: every message of the program is shown through
// these helpers, which supply the caption, the default button, the owner, the
// Help button while a help context is set, and the record of the last texts.
// The window itself is drawn by a backend; tests install a recording one.
#pragma once

#include <functional>
#include <string>

#include "wxcommon/msgbox_compat.h"

class wxWindow;

// One box as handed to the backend, with every decision already taken.
struct MessageBoxRequest {
  std::string text;
  std::string caption;
  unsigned int style = 0;     // button set | picture | default button | MB_HELP
  wxWindow* owner = nullptr;  // a live window, or none
  int help_context = 0;       // topic of the Help button (0: no Help button)
};

// What draws the boxes.  ShowModal runs on the GUI thread and returns the
// answer; ShowModeless runs on the GUI thread and returns at once, the box
// going away by itself when answered.
class MessageBoxBackend {
 public:
  virtual ~MessageBoxBackend() = default;
  virtual bool IsGuiThread() = 0;
  // Runs `task` on the GUI thread later (callable from any thread); false
  // when there is no GUI thread to run it.
  virtual bool PostToGuiThread(std::function<void()> task) = 0;
  // True while `window` still exists (never dereferences a stale pointer).
  virtual bool IsWindow(wxWindow* window) = 0;
  // The application's main window (the active frame), or none.
  virtual wxWindow* MainWindow() = 0;
  virtual int ShowModal(const MessageBoxRequest& request) = 0;
  virtual void ShowModeless(const MessageBoxRequest& request) = 0;
};

// Installs the backend (none: the default one); returns the previous one.
MessageBoxBackend* SetMessageBoxBackend(MessageBoxBackend* backend);
// The default backend: our wx message-box dialog.
MessageBoxBackend& DefaultMessageBoxBackend();

// Shows a box and returns the button pressed (IDOK, IDCANCEL, IDYES ...).
// caption none: "Error" for MB_ICONERROR boxes, else the application title.
// default_button 1 to 4 picks that button; any other number the first.
// From a thread other than the GUI thread, the box is shown by the GUI thread
// and the caller waits for the answer.
int ShowMessageBox(const std::string& text, const char* caption, unsigned int buttons,
                   unsigned int icon, int default_button);
// The same with string-table ids; caption id 0 gives the default caption.
int ShowMessageBoxById(unsigned int text_id, unsigned int caption_id, unsigned int buttons,
                       unsigned int icon, int default_button);

// Shows a box without waiting for it (callable from any thread): the GUI
// thread shows it modelessly; the answer is not reported.  The box takes
// the help context that is set at the call and clears it.
void ShowMessageBoxAsync(const std::string& text, const char* caption, unsigned int buttons,
                         unsigned int icon, int default_button);
void ShowMessageBoxAsyncById(unsigned int text_id, unsigned int caption_id,
                             unsigned int buttons, unsigned int icon, int default_button);

// Sets the window that owns the boxes (none: the main window); returns the
// previous owner.  A modal dialog sets itself for its lifetime and puts the
// previous owner back afterwards.
wxWindow* SetMessageBoxOwner(wxWindow* owner);

// Makes `owner` the owner of the boxes for the scope's lifetime, then puts
// the previous owner back.
class MessageBoxOwnerScope {
 public:
  explicit MessageBoxOwnerScope(wxWindow* owner) : previous_(SetMessageBoxOwner(owner)) {}
  ~MessageBoxOwnerScope() { SetMessageBoxOwner(previous_); }
  MessageBoxOwnerScope(const MessageBoxOwnerScope&) = delete;
  MessageBoxOwnerScope& operator=(const MessageBoxOwnerScope&) = delete;

 private:
  wxWindow* previous_;
};

// The Help button of a box: shows the help of `help_context` and leaves the
// box open.
void ShowMessageBoxHelp(int help_context);
