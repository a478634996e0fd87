// The agent's help: its own book, "pellwode.hhp" in the documentation
// folder beside the program, shown at a help context through the book's
// id map (0, or a context the map lacks: the book's default topic).  When
// the book cannot be shown the user is told 260 "Help file is not
// available." with the stop icon.
#pragma once

class AgentServices;
class HelpBackend;

extern const char kAgentHelpBook[];  // "pellwode.hhp"

// True when the book came up.
bool ShowAgentHelp(HelpBackend& backend, AgentServices& services, int context);
