// What the agent's windows ask of the program that shows them.  The
// program (agent/pellwode_main.cc) implements it over CAgentApp, its hidden
// frame and its tray icon; window tests give one of their own.
//
// Everything runs on the GUI thread.  Message boxes go through the
// application object (CAgentApp::MessageBoxId and MessageBoxText), which
// hands them to the program's AgentUi.
#pragma once

class CAgentApp;
class wxDialog;

class AgentCommands {
 public:
  virtual ~AgentCommands() = default;

  virtual CAgentApp& App() = 0;

  // Runs `dialog` modally as one agent dialog, through CAgentApp::RunModal:
  // while it runs it is the innermost modal dialog, the one that
  // BringModalToFront raises (the configuration sheet is the outermost).
  // Returns the dialog's answer; wxID_CANCEL, without showing it, when the
  // modal stack is full.  Exit ends every open one as cancelled.
  virtual int RunModalDialog(wxDialog& dialog) = 0;
  // Raises the innermost open modal agent dialog; false when none is open.
  virtual bool BringModalToFront() = 0;

  // Shows the agent's help book at help context `context` (0: its default
  // topic); box 260 when the book is missing.
  virtual void ShowHelp(int context) = 0;

  // The Status page's "Add key..." link: opens the main window on its Keys
  // page and starts the import there.
  virtual void OpenKeysImport() = 0;
  // The Status page's "Settings" link: the configuration sheet (raised
  // when it is open already).
  virtual void OpenConfiguration() = 0;
};
