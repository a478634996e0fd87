// The text of an Event Log entry as its box shows it.
#include "agent/ui/eventlogpage.h"

#include "agent/core/agentservices.h"
#include "agent/core/eventlog.h"

std::string EventLogEntryText(const AgentLogEntry& entry) {
  std::string text = entry.date_text;
  if (entry.level != kAgentLogContinuation) text += " [" + CEventLog::LevelName(entry.level) + "] : ";
  return text + entry.message;
}
