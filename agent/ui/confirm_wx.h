// The question before a private-key operation: which key (comment and
// name), which operation as the client sent it and from where.  Allow ends
// the dialog with wxID_OK, Deny with wxID_CANCEL; Deny is the default
// button and has the focus, so Enter denies.  The dialog raises itself
// when it is shown, since a client's request brings it up while the user
// works elsewhere.
#pragma once

#include <string>

#include "agent/ui/agentdialog_wx.h"

class AgentCommands;

enum {
  kIdConfirmOperation = 1038,
  kIdConfirmKeyName = 1039,
  kIdConfirmKeyComment = 1100,
  kIdConfirmSource = 1104,
};

class CDlgConfirmKeyOp : public CAgentDialog {
 public:
  explicit CDlgConfirmKeyOp(wxWindow* parent);

  std::string comment;
  std::string name;
  std::string operation;
  std::string source;

 private:
  void InitControls() override;
  void OnShown(wxShowEvent& event);
  void BringForward();
};

// True when the user allowed the operation.
bool RunConfirmKeyOperation(AgentCommands& commands, wxWindow* parent, const std::string& comment,
                            const std::string& name, const std::string& operation,
                            const std::string& source);
