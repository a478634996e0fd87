// The agent sheets' help: the active page's context.
#include "agent/ui/propsheet_wx.h"

bool ShowSheetPageHelp(AgentCommands& commands, wxWindow* page) {
  auto* sheet_page = dynamic_cast<CAgentSheetPage*>(page);
  if (!sheet_page) return false;
  commands.ShowHelp(sheet_page->HelpContext());
  return true;
}
