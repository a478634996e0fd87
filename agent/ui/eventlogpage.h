// What the Event Log page shows of one entry of the agent's event log ring
// when the user opens it: its date, its level in brackets (none for a
// continuation line) and its message.
#pragma once

#include <string>

struct AgentLogEntry;

// "<date> [<level name>] : <message>"; a continuation line is
// "<date><message>", its text starting with its own separator.
std::string EventLogEntryText(const AgentLogEntry& entry);
