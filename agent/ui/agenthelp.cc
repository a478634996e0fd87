// The agent's help book at a help context.
#include "agent/ui/agenthelp.h"

#include <string>
#include <vector>

#include "agent/core/agentservices.h"
#include "wxcommon/help.h"

// Turns a help context into a page of the agent's book through the book's id map, and falls back
// to a message box when the book cannot be loaded or shown.
const char kAgentHelpBook[] = "pellwode.hhp";

namespace {
constexpr unsigned int kStrHelpNotAvailable = 260;
}  // namespace

bool ShowAgentHelp(HelpBackend& backend, AgentServices& services, int context) {
  const std::string book = backend.DocumentationDirectory() + "/" + kAgentHelpBook;
  if (backend.LoadBook(book)) {
    std::string page;
    if (context != 0) {
      std::vector<HelpMapRow> rows;
      ReadHelpIdMap(book, &rows);
      page = FindHelpTopic(rows, context);
    }
    // Zero means the page was shown; any other result ends in the message below.
    if (backend.ShowBookPage(book, page) == 0) return true;
  }
  services.MessageBoxId(kStrHelpNotAvailable, kAgentBoxOk | kAgentBoxIconError);
  return false;
}
