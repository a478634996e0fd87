// The agent's application object: start-up, exit, locking, the tick and the
// modal-dialog stack.
#include "agent/core/agentapp.h"

#include "agent/core/agentui.h"

const char* const CAgentApp::kWindowTitle = "Kelvarin SSH Authentication Agent";
const char* const CAgentApp::kInstanceName = "pellwode";
const char* const CAgentApp::kTriggerName = "pellwode.trigger";
