// CMyPropertySheet: the agent's modal sheets, the configuration sheet (a
// wxPropertySheetDialog) and the key generation wizard (a wxWizard).  What
// it adds to either is Help: the sheet's Help button, F1 and the help
// event all show the help of the page in front, through the program's
// help (AgentCommands::ShowHelp) with the page's own context.  A sheet
// without an active page, or whose page has no context, ignores Help.
#pragma once

#include <wx/accel.h>
#include <wx/bookctrl.h>
#include <wx/propdlg.h>
#include <wx/wizard.h>

#include "agent/ui/agentcommands_wx.h"

// A page of an agent sheet names its help context (its dialog id).
class CAgentSheetPage {
 public:
  virtual ~CAgentSheetPage() = default;
  virtual int HelpContext() const = 0;
};

// Shows the help of `page` when it is an agent sheet page; false (nothing
// shown) for none.
bool ShowSheetPageHelp(AgentCommands& commands, wxWindow* page);

inline wxWindow* ActiveSheetPage(wxPropertySheetDialog& sheet) {
  wxBookCtrlBase* book = sheet.GetBookCtrl();
  return book ? book->GetCurrentPage() : nullptr;
}
inline wxWindow* ActiveSheetPage(wxWizard& wizard) { return wizard.GetCurrentPage(); }

template <class SheetBase>
class CMyPropertySheet : public SheetBase {
 public:
  explicit CMyPropertySheet(AgentCommands& commands) : commands_(commands) {}

  // Shows the active page's help; false when there is no page to ask.
  bool OnHelp() { return ShowSheetPageHelp(commands_, ActiveSheetPage(*this)); }

  AgentCommands& Commands() { return commands_; }

 protected:
  // Called by the derived sheet once its window exists: routes the Help
  // button, F1 and the help event to OnHelp.
  void RouteHelp() {
    // Bound handlers run before the sheet's own table (the wizard's Help
    // button would otherwise go to its page as a wizard event).
    this->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnHelp(); }, wxID_HELP);
    this->Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnHelp(); }, wxID_HELP);
    this->Bind(wxEVT_HELP, [this](wxHelpEvent&) { OnHelp(); });
    wxAcceleratorEntry f1(wxACCEL_NORMAL, WXK_F1, wxID_HELP);
    this->SetAcceleratorTable(wxAcceleratorTable(1, &f1));
  }

 private:
  AgentCommands& commands_;
};
