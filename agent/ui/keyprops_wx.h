// The properties of one stored key pair: type and size, name, comment,
// whether it may answer SSH1 challenges, its remaining lifetime and its two
// fingerprints.  Name, comment, the SSH1 permission and the lifetime can be
// changed; the first change turns OK into "Apply", and an applied change is
// written to the key's registry record at once.
#pragma once

#include <cstdint>
#include <string>

#include "agent/ui/agentdialog_wx.h"

class AgentCommands;
class wxCheckBox;
class wxTextCtrl;

enum {
  kIdPropMd5 = 1022,
  kIdPropName = 1030,
  kIdPropComment = 1031,
  kIdPropSeconds = 1032,
  kIdPropType = 1033,
  kIdPropSsh1 = 1034,
  kIdPropExpiry = 1035,
  kIdPropSha1 = 1036,
};

class CDlgKeyProperties : public CAgentDialog {
 public:
  // services: where the word about a field that holds no number goes.
  CDlgKeyProperties(wxWindow* parent, AgentServices* services);

  // True once anything was changed (the OK button then reads "Apply").
  bool IsChanged() const { return changed_; }

  std::string type;
  std::string name;
  std::string comment;
  bool ssh1 = true;
  bool expires = false;
  uint32_t seconds = 0;
  std::string sha1;
  std::string md5;

 private:
  void InitControls() override;
  bool OnOk() override;
  void MarkChanged();

  bool changed_ = false;
  wxTextCtrl* name_ = nullptr;
  wxTextCtrl* comment_ = nullptr;
  wxTextCtrl* seconds_ = nullptr;
  wxCheckBox* ssh1_ = nullptr;
  wxCheckBox* expiry_ = nullptr;
};

// The seconds a lifetime of the key record can hold: a larger count would
// turn negative in the record's signed lifetime.
int32_t ClampLifetimeSeconds(uint64_t seconds);

// Shows the stored key with index `key_index` (the caller has had the agent
// unlocked) and, when the user applied a change, writes it to the key's
// record: the comment and name cleaned, logged with the name as typed; a
// failed write is told in a box owned by `parent`.  A key that is gone
// (deleted or expired while the dialog was open) is not written.  Ends by
// raising the innermost open agent dialog.  The caller shows the store
// again afterwards.
void RunKeyProperties(AgentCommands& commands, wxWindow* parent, int key_index);
