// The client's one connection to the library's external-key layer: started
// at application start-up (and by the headless drivers), destroyed at exit.
// It adds the configured token providers and, last, the authentication
// agent, tells whether the agent is running, and turns the layer's token
// and key events into the frames' provider and agent indicators.
// Everything runs on the event loop's thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qsh32/crypto/sshexternalkey.h"

// Starts the layer: the enabled "PKCS #11" entries of the "Providers"
// setting, then the agent ("cadrelle").  Returns the library's result
// (callers ignore it).  A started layer is destroyed first.
int EkInitialize();
// Destroys the layer; afterwards there is no handle.
void EkDestroy();
// The layer, or NULL when there is none.
SshExternalKeys EkGetHandle();

// True while the authentication agent can be reached (its socket exists
// and its instance lock is held; nothing is connected).
bool IsAgentAvailable();
// Brings up the agent's window: the running agent is asked to show it;
// when no agent takes the request, the agent program (beside this program,
// else found in PATH) is started, without arguments.
void OpenAgentGui();

// The values of the frames' two indicators (the status seam below takes
// them): the provider pane shows "Provider", "Token" or "Key"; the agent
// pane shows not running, running without keys or keys available.  The
// "unchanged" values leave a pane as it is.
enum ProviderStatusKind : int {
  kProviderStatusUnchanged = -2,
  kProviderStatusProvider = 0,
  kProviderStatusToken = 1,
  kProviderStatusKey = 2
};
enum AgentStatusKind : int {
  kAgentStatusUnchanged = -2,
  kAgentStatusNotRunning = -1,
  kAgentStatusNoKeys = 0,
  kAgentStatusKeys = 1
};

// Where the indicators go (the application passes them to every frame);
// NULL, the default, drops them.
typedef void (*EkStatusProc)(int provider, int agent);
void EkSetStatusProc(EkStatusProc proc);

// What the layer knows when one of its events comes, and the indicator
// updates that the event makes, in order: each provider status as
// (status, unchanged), the agent status last as (unchanged, status).  An
// event outside 1-6 only refreshes the agent status.
struct EkEventFacts {
  int event = 0;
  bool agent_provider = false;  // the event's provider is the agent's
  bool agent_key = false;       // the event's key is one of the agent's
  unsigned int agent_keys = 0;  // keys offered now by the agent
  unsigned int other_keys = 0;  // keys offered now by the other providers
  bool agent_available = false;
};
std::vector<std::pair<int, int>> EkStatusUpdates(const EkEventFacts& facts);

// How the agent program is started by OpenAgentGui (tests record the
// argument vector instead); NULL restores the real start.
typedef void (*EkAgentStarter)(const std::vector<std::string>& argv);
void EkSetAgentStarterForTesting(EkAgentStarter starter);

// Shows a message box with an OK button and an exclamation icon (the
// application installs its own; without one the text goes to the debug
// output).  NULL restores that default.
typedef void (*EkMessageBoxProc)(const std::string& text, const std::string& caption);
void EkSetMessageBoxProc(EkMessageBoxProc proc);
