// The agent's key generation wizard: step 1 chooses the key type and
// length, step 2 generates the key on the job's worker thread while it
// shows a changing pattern and polls for the end, step 3 names the key and
// stores it.  The three steps share one KeyGenJob.
//
// The wizard cannot close while the worker runs: Cancel then asks message
// 178 once, and the wizard stays until the worker has reported.  Going
// back and on with the same choice reuses the key; another choice
// generates anew.
#pragma once

#include <random>

#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/wizard.h>

#include "agent/ui/agentcommands_wx.h"
#include "agent/ui/keygenjob.h"
#include "agent/ui/propsheet_wx.h"

enum KeyGenControlId {
  kIdcKeyType = 1116,
  kIdcKeyLength = 1114,
  kIdcGenerateText = 1041,
  kIdcGeneratePattern = 1043,
  kIdcKeyComment = 1100,
  kIdcKeyName = 1117,
};

class CKeyGenWizard;

// A step of the wizard with its help context and caption (the wizard's
// title while the step is shown).
class CKeyGenWizardPage : public wxWizardPageSimple, public CAgentSheetPage {
 public:
  CKeyGenWizardPage(CKeyGenWizard* wizard, int template_id, unsigned int caption_id);
  int HelpContext() const override { return template_id_; }
  wxString Caption() const;

 protected:
  CKeyGenWizard* wizard_;
  // Enables the wizard's Back and Next (Finish) buttons.
  void SetButtons(bool back, bool next);

 private:
  int template_id_;
  unsigned int caption_id_;
};

class CWizardPageKvcKeygenStart : public CKeyGenWizardPage {
 public:
  explicit CWizardPageKvcKeygenStart(CKeyGenWizard* wizard);
  void OnSetActive();
  // false keeps the wizard on this step.
  bool OnWizardNext();
};

class CWizardPageKvcKeygenGenerate : public CKeyGenWizardPage {
 public:
  static constexpr int kPollMs = 500;
  static constexpr int kKeptKeyPollMs = 100;
  // The pattern: 208 groups of eight characters, 16 groups a line.
  static constexpr int kNoiseGroups = 208;
  static constexpr int kGroupsPerLine = 16;

  explicit CWizardPageKvcKeygenGenerate(CKeyGenWizard* wizard);
  void OnSetActive();
  void OnPoll();
  // false keeps the wizard open.
  bool OnQueryCancel();
  void OnKillActive();
  // All dots, or a random pattern.
  void DrawNoise(bool dots);
  // The pattern for the group numbers `next()` gives.
  static wxString NoiseText(const std::function<unsigned()>& next);

 private:
  wxTimer timer_;
  bool fresh_generation_ = false;
  std::minstd_rand random_;
};

class CWizardPageKvcKeygenFinish : public CKeyGenWizardPage {
 public:
  explicit CWizardPageKvcKeygenFinish(CKeyGenWizard* wizard);
  void OnSetActive();
  // false keeps the wizard on this step (with a message).
  bool OnWizardFinish();
};

class CKeyGenWizard : public CMyPropertySheet<wxWizard> {
 public:
  CKeyGenWizard(AgentCommands& commands, wxWindow* parent, KeyGenJob& job);
  // Starts on the first step (through AgentCommands::RunModalDialog).
  int ShowModal() override;

  KeyGenJob& Job() { return job_; }
  CWizardPageKvcKeygenStart* StartPage() { return start_; }
  CWizardPageKvcKeygenGenerate* GeneratePage() { return generate_; }
  CWizardPageKvcKeygenFinish* FinishPage() { return finish_; }

 private:
  KeyGenJob& job_;
  CWizardPageKvcKeygenStart* start_;
  CWizardPageKvcKeygenGenerate* generate_;
  CWizardPageKvcKeygenFinish* finish_;
};

// The wizard of the Keys page's "&Generate New Keypair...", run once the
// agent is unlocked: a new job (DSA, 2048 bits) through
// AgentCommands::RunModalDialog; the job's worker is stopped and joined
// before this returns.  True when it ended with Finish (the key is stored).
// The command around it tells the program that the store changed
// (NotifyStoreChanged) and raises the open modal dialog, whatever the end.
bool RunKeyGenWizard(AgentCommands& commands, wxWindow* parent);
