// The question before a private-key operation.
#include "agent/ui/confirm_wx.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "agent/res/dlgstrings.h"
#include "agent/ui/agentcommands_wx.h"

namespace {
constexpr unsigned int kStrAgentCaption = 176;
}  // namespace

CDlgConfirmKeyOp::CDlgConfirmKeyOp(wxWindow* parent)
    : CAgentDialog(parent, nullptr, Text(kStrAgentCaption)) {
  Bind(wxEVT_SHOW, &CDlgConfirmKeyOp::OnShown, this);
}

void CDlgConfirmKeyOp::InitControls() {
  wxStaticText* intro = AddMessage(Text(kStrConfirmOpIntro), 220);
  const int width = 160;
  wxTextCtrl* comment_edit = AddReadOnlyEntry(kIdConfirmKeyComment, comment, width);
  wxTextCtrl* name_edit = AddReadOnlyEntry(kIdConfirmKeyName, name, width);
  wxTextCtrl* operation_edit = AddReadOnlyEntry(kIdConfirmOperation, operation, width);
  wxTextCtrl* source_edit = AddReadOnlyEntry(kIdConfirmSource, source, width);
  wxWindow* labels[] = {AddLabel(Text(kStrConfirmCommentLabel)), AddLabel(Text(kStrConfirmNameLabel)),
                        AddLabel(Text(kStrConfirmOperationLabel)),
                        AddLabel(Text(kStrConfirmSourceLabel))};
  AddOkCancel(Text(kStrAllowButton), Text(kStrDenyButton));
  // Deny is the answer of a user who just presses Enter.
  CancelButton()->SetDefault();

  auto* content = new wxBoxSizer(wxVERTICAL);
  content->Add(intro, 0, wxEXPAND);
  content->AddSpacer(DluY(8));
  content->Add(Fields({{labels[0], comment_edit},
                       {labels[1], name_edit},
                       {labels[2], operation_edit},
                       {labels[3], source_edit}}),
               0, wxEXPAND);
  Arrange(content);
  SetFocusTarget(CancelButton());
}

void CDlgConfirmKeyOp::OnShown(wxShowEvent& event) {
  // Raised once the window manager has mapped it, as a posted step.
  if (event.IsShown()) CallAfter([this] { BringForward(); });
  event.Skip();
}

void CDlgConfirmKeyOp::BringForward() {
  // Twice: a window manager may refuse the first raise of a window that
  // appeared while another program had the focus.
  for (int i = 0; i < 2; ++i) {
    Raise();
    Show();
  }
  CancelButton()->SetFocus();
}

bool RunConfirmKeyOperation(AgentCommands& commands, wxWindow* parent, const std::string& comment,
                            const std::string& name, const std::string& operation,
                            const std::string& source) {
  CDlgConfirmKeyOp dialog(parent);
  dialog.comment = comment;
  dialog.name = name;
  dialog.operation = operation;
  dialog.source = source;
  return commands.RunModalDialog(dialog) == wxID_OK;
}
