// The agent's passphrase dialogs: the unlock prompt, the new agent (or
// export) passphrase typed twice, the change of the agent passphrase and the
// passphrase of a key file being imported.  They only collect and check
// text; the callers decide what it is for.  Every passphrase entry is
// masked; each dialog keeps OK disabled until its entries make sense, and
// empties its entries when it ends.  Outputs are read after OK and wiped
// when the dialog goes.
//
// The Run* functions run a dialog as one agent dialog through
// AgentCommands::RunModalDialog and return false on Cancel or when the run
// was refused (the modal stack is full); the passphrases handed back are
// the caller's to wipe.
#pragma once

#include <functional>
#include <string>

#include "agent/ui/agentdialog_wx.h"

class AgentCommands;
class wxTextCtrl;

// Control ids.
enum {
  kIdPassphraseEdit = 1004,
  kIdSecondPassphraseEdit = 1005,
  kIdThirdPassphraseEdit = 1006,
  kIdUnlockReason = 1028,
  kIdNewPassphraseExplanation = 1029,
  kIdKeyCommentEdit = 1100,
  kIdKeyPassphraseEdit = 1102,
};

// The unlock prompt: the picture of the locked agent, the reason the agent
// must be unlocked and the agent passphrase.  OK (and Enter) only with a passphrase.
class CDlgUnlockAgent : public CAgentDialog {
 public:
  explicit CDlgUnlockAgent(wxWindow* parent);
  ~CDlgUnlockAgent() override;

  std::string reason;
  std::string passphrase;

 private:
  void InitControls() override;
  bool OnOk() override;
  void UpdateOk() override;
  wxTextCtrl* edit_ = nullptr;
};

// A new passphrase typed twice, under an explanation.  OK while both
// entries agree and, unless empty_allowed, are not empty; OK with an empty
// passphrase (empty_allowed) asks `question` first: Yes accepts it, No
// goes back to the entries, Cancel cancels the dialog.
class CDlgNewAgentPassphrase : public CAgentDialog {
 public:
  // services: where the question is asked.
  CDlgNewAgentPassphrase(wxWindow* parent, AgentServices* services);
  ~CDlgNewAgentPassphrase() override;

  std::string explanation;
  bool empty_allowed = false;
  std::string question;
  std::string passphrase;

 private:
  void InitControls() override;
  bool OnOk() override;
  void UpdateOk() override;
  wxTextCtrl* new_ = nullptr;
  wxTextCtrl* retype_ = nullptr;
};

// The change of the agent passphrase: OK while the old and the new one are
// not empty and the new one equals its retyped copy.
class CDlgChangeAgentPassphrase : public CAgentDialog {
 public:
  explicit CDlgChangeAgentPassphrase(wxWindow* parent);
  ~CDlgChangeAgentPassphrase() override;

  std::string old_passphrase;
  std::string new_passphrase;

 private:
  void InitControls() override;
  bool OnOk() override;
  void UpdateOk() override;
  wxTextCtrl* old_ = nullptr;
  wxTextCtrl* new_ = nullptr;
  wxTextCtrl* retype_ = nullptr;
};

// The passphrase of a private key file: the key's comment shown read-only,
// the window title the caller's (the agent's name when none is given).  OK
// only with a passphrase.
class CDlgKeyPassphrase : public CAgentDialog {
 public:
  explicit CDlgKeyPassphrase(wxWindow* parent);
  ~CDlgKeyPassphrase() override;

  std::string title;
  std::string comment;
  std::string passphrase;

 private:
  void InitControls() override;
  bool OnOk() override;
  void UpdateOk() override;
  wxTextCtrl* edit_ = nullptr;
};

bool RunUnlockPrompt(AgentCommands& commands, wxWindow* parent, const std::string& reason,
                     std::string* passphrase);
bool RunNewPassphrasePrompt(AgentCommands& commands, wxWindow* parent,
                            const std::string& explanation, bool empty_allowed,
                            const std::string& question, std::string* passphrase);
bool RunChangePassphrasePrompt(AgentCommands& commands, wxWindow* parent,
                               std::string* old_passphrase, std::string* new_passphrase);
// title: the window's title (the key's name on import); empty keeps the
// agent's name.
bool RunKeyPassphrasePrompt(AgentCommands& commands, wxWindow* parent, const std::string& comment,
                            std::string* passphrase, const std::string& title = std::string());
