// What the agent shows its user: the passphrase prompts, the question before
// a private-key operation, message boxes, the main window, the locked or
// unlocked state and the rows of the Event Log page.  The agent's core never
// opens a window itself; the windowed program implements this over its
// dialogs, the headless agent answers from its command line, and tests
// script it.
//
// Every call is made on the event loop's thread.  The modal calls (the
// prompts, the confirmation and the message box) run a modal loop of their
// own, in which the event loop goes on serving requests and timeouts; the
// application object (CAgentApp) has already put them on its modal-dialog
// stack when it makes them, except the message box, which never counts as
// a modal agent dialog.  A passphrase handed back is the caller's to wipe.
#pragma once

#include <string>

class AgentUi {
 public:
  virtual ~AgentUi() = default;

  // The unlock prompt: shows the reason and asks for the agent passphrase.
  // false on Cancel (the passphrase is then left empty).
  virtual bool PromptUnlock(const std::string& reason, std::string* passphrase) = 0;
  // A new passphrase, typed twice: the explanation above the fields; with
  // empty_allowed an empty passphrase may be accepted after the question
  // (Yes, No, Cancel).  false on Cancel.
  virtual bool PromptNewPassphrase(const std::string& explanation, bool empty_allowed,
                                   const std::string& question, std::string* passphrase) = 0;
  // The change of the agent passphrase: the old one and the new one (the
  // retyped copy is checked by the prompt).  false on Cancel.
  virtual bool PromptChangePassphrase(std::string* old_passphrase, std::string* new_passphrase) = 0;
  // The question before a private-key operation: the key's comment and
  // name, the operation name as the client sent it and the request's
  // source.  true for Allow; Deny is the default answer.
  virtual bool ConfirmKeyOperation(const std::string& comment, const std::string& name,
                                   const std::string& operation, const std::string& source) = 0;
  // A message box with the agent's caption and no owner: string_id is the
  // id the text was loaded from (0 for a text of the caller's), flags and
  // the answer as in agent/core/agentservices.h (kAgentBox*, kAgentId*).
  virtual int ShowMessageBox(unsigned int string_id, const std::string& text, unsigned flags) = 0;

  // Creates or raises the main window (the tray's Open command, request
  // 0x416 and a second start of the agent).
  virtual void OpenMainWindow() = 0;
  // Asks the main window, when it is open, to show the store and log again.
  virtual void RefreshMainWindow() = 0;
  // The tray icon and its tip: locked (icon 141, "... : Locked") or
  // unlocked (icon 128, "... : Unlocked").
  virtual void ShowLockState(bool locked) = 0;

  // The Event Log page, when it is open: a row for the entry written into
  // ring slot `slot`, and the removal of the page's first (oldest) row.
  virtual void AddEventLogRow(int level, int slot, const std::string& time_text,
                              const std::string& message) = 0;
  virtual void RemoveFirstEventLogRow() = 0;
};
