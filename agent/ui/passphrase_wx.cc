// The agent's passphrase dialogs and the functions that run them.
#include "agent/ui/passphrase_wx.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "agent/core/agentapp.h"
#include "agent/core/agentservices.h"
#include "agent/res/dlgstrings.h"
#include "agent/ui/agentbitmaps_wx.h"
#include "agent/ui/agentcommands_wx.h"
#include "qsh32/core/sshwipe.h"
#include "wxcommon/secretentry_wx.h"
#include "wxcommon/wxtext_wx.h"

namespace {

// The agent's name, the caption of its dialogs.
constexpr unsigned int kStrAgentCaption = 176;
// The picture of the locked agent (the tray shows it too).
constexpr int kLockedPicture = 141;
// Width of the dialogs' texts in dialog units.
constexpr int kTextWidth = 200;

// The caller's copy of a passphrase the dialog read.
void HandBack(const std::string& from, std::string* to) {
  // The old content is wiped before the assignment, because assign may fill just part of the old
  // buffer or move to a new one, leaving bytes of an earlier passphrase in memory. `to` must not
  // be null.
  ssh_wipe_string(to);
  to->assign(from);
}

}  // namespace

// ---------------------------------------------------------------------------
// CDlgUnlockAgent

CDlgUnlockAgent::CDlgUnlockAgent(wxWindow* parent)
    : CAgentDialog(parent, nullptr, Text(kStrAgentCaption)) {}

// The dialog's own copy goes here, so whoever ran the dialog must copy the passphrase out while
// the object still exists.
CDlgUnlockAgent::~CDlgUnlockAgent() { ssh_wipe_string(&passphrase); }

// Reads `reason` once, while building the controls, so the caller sets it after construction and
// before the dialog runs. The entry is created ahead of the two reason texts although it also
// stands above them on screen; wxWidgets takes the tab order from the order of creation.
void CDlgUnlockAgent::InitControls() {
  wxStaticText* intro = AddMessage(Text(kStrUnlockIntro), kTextWidth);
  wxStaticText* label = AddLabel(Text(kStrPassphraseLabel));
  edit_ = AddPassphraseEntry(kIdPassphraseEdit, 120);
  wxStaticText* reason_intro = AddMessage(Text(kStrUnlockReasonIntro), kTextWidth);
  wxStaticText* reason_text = AddMessage(WxTextFromBytes(reason), kTextWidth, kIdUnlockReason);
  AddOkCancel();

  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(intro, 0, wxEXPAND);
  column->AddSpacer(DluY(6));
  column->Add(Fields({{label, edit_}}), 0, wxEXPAND);
  column->AddSpacer(DluY(10));
  column->Add(reason_intro, 0, wxEXPAND);
  column->AddSpacer(DluY(3));
  column->Add(reason_text, 0, wxEXPAND | wxLEFT, DluX(8));
  auto* content = new wxBoxSizer(wxHORIZONTAL);
  wxBitmap picture = LoadAgentBitmap(kLockedPicture);
  // The picture is optional: if it does not load, the text column simply starts at the left edge
  // and the dialog still works.
  if (picture.IsOk()) {
    content->Add(new wxStaticBitmap(this, wxID_STATIC, picture), 0, wxALIGN_TOP);
    content->AddSpacer(DluX(8));
  }
  // Proportion 1 gives the column the width left over beside the picture, which keeps its own
  // size.
  content->Add(column, 1, wxEXPAND);
  Arrange(content);
  SetFocusTarget(edit_);
}

void CDlgUnlockAgent::UpdateOk() { OkButton()->Enable(!SecretEntryEmpty(edit_)); }

bool CDlgUnlockAgent::OnOk() {
  // Enter in an empty entry does nothing.
  if (SecretEntryEmpty(edit_)) return false;
  HandBack(TakeSecretEntry(edit_), &passphrase);
  return true;
}

// ---------------------------------------------------------------------------
// CDlgNewAgentPassphrase

CDlgNewAgentPassphrase::CDlgNewAgentPassphrase(wxWindow* parent, AgentServices* services)
    : CAgentDialog(parent, services, Text(kStrAgentCaption)) {}

CDlgNewAgentPassphrase::~CDlgNewAgentPassphrase() { ssh_wipe_string(&passphrase); }

void CDlgNewAgentPassphrase::InitControls() {
  wxStaticText* text = AddMessage(WxTextFromBytes(explanation), kTextWidth,
                                  kIdNewPassphraseExplanation);
  wxStaticText* new_label = AddLabel(Text(kStrNewPassphraseLabel));
  new_ = AddPassphraseEntry(kIdPassphraseEdit, 120);
  wxStaticText* retype_label = AddLabel(Text(kStrRetypePassphraseLabel));
  retype_ = AddPassphraseEntry(kIdSecondPassphraseEdit, 120);
  AddOkCancel();

  auto* content = new wxBoxSizer(wxVERTICAL);
  content->Add(text, 0, wxEXPAND);
  content->AddSpacer(DluY(8));
  content->Add(Fields({{new_label, new_}, {retype_label, retype_}}), 0, wxEXPAND);
  Arrange(content);
  SetFocusTarget(new_);
}

// Equality alone is not enough, since two empty entries also agree. With both empty, OK stays
// disabled while empty_allowed is false and is enabled when it is true; "abc" against "abd"
// disables it in either case.
void CDlgNewAgentPassphrase::UpdateOk() {
  bool equal = SecretEntriesEqual(new_, retype_);
  OkButton()->Enable(equal && (empty_allowed || !SecretEntryEmpty(new_)));
}

// Repeats the checks of UpdateOk, as Enter can get here without the button. Returning false means
// the passphrase was not accepted: the dialog either stays open or has already been ended as
// cancelled.
bool CDlgNewAgentPassphrase::OnOk() {
  if (!SecretEntriesEqual(new_, retype_)) return false;
  if (SecretEntryEmpty(new_)) {
    if (!empty_allowed) return false;
    // Reached only when both entries are empty and that is allowed. Yes leaves the switch and
    // falls through to the normal hand-back below.
    switch (AskText(question, kAgentBoxYesNoCancel | kAgentBoxIconQuestion)) {
      case kAgentIdYes:
        break;
      case kAgentIdNo:
        new_->SetFocus();
        return false;
      // Cancel and any answer other than Yes or No land here. The dialog is ended with wxID_CANCEL
      // first, and false then keeps this from counting as an OK.
      default:
        EndModal(wxID_CANCEL);
        return false;
    }
  }
  // After a Yes this stores an empty string, which is a valid result here.
  HandBack(TakeSecretEntry(new_), &passphrase);
  return true;
}

// ---------------------------------------------------------------------------
// CDlgChangeAgentPassphrase

CDlgChangeAgentPassphrase::CDlgChangeAgentPassphrase(wxWindow* parent)
    : CAgentDialog(parent, nullptr, Text(kStrAgentCaption)) {}

CDlgChangeAgentPassphrase::~CDlgChangeAgentPassphrase() {
  ssh_wipe_string(&old_passphrase);
  ssh_wipe_string(&new_passphrase);
}

void CDlgChangeAgentPassphrase::InitControls() {
  wxStaticText* old_label = AddLabel(Text(kStrOldPassphraseLabel));
  old_ = AddPassphraseEntry(kIdPassphraseEdit, 120);
  wxStaticText* text = AddMessage(Text(kStrChangePassphraseIntro), kTextWidth);
  wxStaticText* new_label = AddLabel(Text(kStrNewPassphraseLabel));
  // The ids follow the position in the dialog, not the meaning: kIdSecondPassphraseEdit is the new
  // passphrase here but the retyped copy in CDlgNewAgentPassphrase.
  new_ = AddPassphraseEntry(kIdSecondPassphraseEdit, 120);
  wxStaticText* retype_label = AddLabel(Text(kStrRetypePassphraseLabel));
  retype_ = AddPassphraseEntry(kIdThirdPassphraseEdit, 120);
  AddOkCancel();

  auto* content = new wxBoxSizer(wxVERTICAL);
  content->Add(Fields({{old_label, old_}}), 0, wxEXPAND);
  content->AddSpacer(DluY(10));
  content->Add(text, 0, wxEXPAND);
  content->AddSpacer(DluY(6));
  content->Add(Fields({{new_label, new_}, {retype_label, retype_}}), 0, wxEXPAND);
  Arrange(content);
  SetFocusTarget(old_);
}

// The retyped entry needs no emptiness test of its own, because it must equal a new passphrase
// that is not empty. The old and new passphrases are not compared with each other.
void CDlgChangeAgentPassphrase::UpdateOk() {
  OkButton()->Enable(!SecretEntryEmpty(old_) && !SecretEntryEmpty(new_) &&
                     SecretEntriesEqual(new_, retype_));
}

bool CDlgChangeAgentPassphrase::OnOk() {
  // The same condition as in UpdateOk, negated; change the two together, or the button and Enter
  // will disagree.
  if (SecretEntryEmpty(old_) || SecretEntryEmpty(new_) || !SecretEntriesEqual(new_, retype_))
    return false;
  HandBack(TakeSecretEntry(old_), &old_passphrase);
  HandBack(TakeSecretEntry(new_), &new_passphrase);
  return true;
}

// ---------------------------------------------------------------------------
// CDlgKeyPassphrase

CDlgKeyPassphrase::CDlgKeyPassphrase(wxWindow* parent)
    : CAgentDialog(parent, nullptr, Text(kStrAgentCaption)) {}

CDlgKeyPassphrase::~CDlgKeyPassphrase() { ssh_wipe_string(&passphrase); }

void CDlgKeyPassphrase::InitControls() {
  // An empty title leaves the caption set by the constructor, the agent's name.
  if (!title.empty()) SetTitle(WxTextFromBytes(title));
  wxStaticText* text = AddMessage(Text(kStrKeyPassphraseIntro), kTextWidth);
  wxStaticText* comment_label = AddLabel(Text(kStrKeyCommentLabel));
  // The comment is shown in a read-only entry so that the user can tell which key is meant; it is
  // never read back.
  wxTextCtrl* comment_edit = AddReadOnlyEntry(kIdKeyCommentEdit, comment, 150);
  wxStaticText* label = AddLabel(Text(kStrKeyPassphraseLabel));
  edit_ = AddPassphraseEntry(kIdKeyPassphraseEdit, 150);
  AddOkCancel();

  auto* content = new wxBoxSizer(wxVERTICAL);
  content->Add(text, 0, wxEXPAND);
  content->AddSpacer(DluY(8));
  content->Add(Fields({{comment_label, comment_edit}, {label, edit_}}), 0, wxEXPAND);
  Arrange(content);
  SetFocusTarget(edit_);
}

void CDlgKeyPassphrase::UpdateOk() { OkButton()->Enable(!SecretEntryEmpty(edit_)); }

bool CDlgKeyPassphrase::OnOk() {
  if (SecretEntryEmpty(edit_)) return false;
  HandBack(TakeSecretEntry(edit_), &passphrase);
  return true;
}

// ---------------------------------------------------------------------------
// The runs

bool RunUnlockPrompt(AgentCommands& commands, wxWindow* parent, const std::string& reason,
                     std::string* passphrase) {
  CDlgUnlockAgent dialog(parent);
  dialog.reason = reason;
  // On any result but OK the caller's string is left exactly as it was, neither wiped nor changed.
  if (commands.RunModalDialog(dialog) != wxID_OK) return false;
  // Must come before the return: the dialog is a local object, and its destructor wipes the source
  // of this copy.
  HandBack(dialog.passphrase, passphrase);
  return true;
}

bool RunNewPassphrasePrompt(AgentCommands& commands, wxWindow* parent,
                            const std::string& explanation, bool empty_allowed,
                            const std::string& question, std::string* passphrase) {
  // This dialog alone is given the services, since it is the one that may have to ask a question
  // while it is open.
  CDlgNewAgentPassphrase dialog(parent, &commands.App());
  dialog.explanation = explanation;
  dialog.empty_allowed = empty_allowed;
  dialog.question = question;
  if (commands.RunModalDialog(dialog) != wxID_OK) return false;
  // The string may be empty when empty_allowed is set, so callers must tell success from
  // cancelling by the return value, not by the text.
  HandBack(dialog.passphrase, passphrase);
  return true;
}

bool RunChangePassphrasePrompt(AgentCommands& commands, wxWindow* parent,
                               std::string* old_passphrase, std::string* new_passphrase) {
  CDlgChangeAgentPassphrase dialog(parent);
  if (commands.RunModalDialog(dialog) != wxID_OK) return false;
  // Both strings are written or neither is. The two pointers must name different strings, or the
  // new passphrase would replace the old one.
  HandBack(dialog.old_passphrase, old_passphrase);
  HandBack(dialog.new_passphrase, new_passphrase);
  return true;
}

bool RunKeyPassphrasePrompt(AgentCommands& commands, wxWindow* parent, const std::string& comment,
                            std::string* passphrase, const std::string& title) {
  CDlgKeyPassphrase dialog(parent);
  // Comment and title are set before the run because InitControls uses them to fill the window.
  dialog.comment = comment;
  dialog.title = title;
  if (commands.RunModalDialog(dialog) != wxID_OK) return false;
  HandBack(dialog.passphrase, passphrase);
  return true;
}
