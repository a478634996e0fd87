// The agent's event log: entries filtered by level through the settings,
// kept in a ring of the last entries for the Event Log page, and appended
// to the log file the settings name.
//
// The ring has kAgentLogSlots slots and keeps at most kAgentLogSlots - 1
// entries (empty when head == tail).  When a new entry fills it, the
// oldest entry leaves together with the continuation lines that follow it,
// so the ring never starts with a continuation line.
//
// The log file gets one LF-terminated line per kept entry: "<date> <level
// name>:<message>", a continuation line only its message.  The file is
// opened for each line (append, created 0600) so that it can be emptied or
// moved at any time; the first failure switches file logging off and adds
// the ERROR entry 226 naming the path.  Control characters and backslashes
// in a message are written escaped ("\n" as "\x0a", "\" as "\\"), so that a
// name or comment from a client or a file cannot forge a line of its own.
//
// Everything runs on the event-loop thread; the observer is called inside
// AddLogEntry.
#pragma once

#include <initializer_list>
#include <string>

#include "agent/core/agentservices.h"
#include "qsh32/util/sshresfill.h"

class CAgentSettings;

constexpr int kAgentLogSlots = 100;
// Messages are cut to this many bytes before they are stored.
constexpr size_t kAgentLogMessageMax = 1000;

struct AgentLogEntry {
  int level = 0;
  std::string message;
  std::string time_text;  // local time, strftime "%X"
  std::string date_text;  // local date and time, strftime "%c"
};

// What the Event Log page and the main window learn of the ring.
class AgentLogObserver {
 public:
  virtual ~AgentLogObserver() = default;
  // A new entry in `slot` (add it as the last row).
  virtual void OnLogRowAdded(int level, int slot, const std::string& time_text,
                             const std::string& message) = 0;
  // The oldest entry left the ring (remove the first row).
  virtual void OnLogFirstRowRemoved() = 0;
  // An entry was completed (refresh the window).
  virtual void OnLogChanged() = 0;
};

class CEventLog {
 public:
  // `settings` chooses the levels kept and the file; it must outlive the
  // log.  File logging starts off until ApplyFileSetting.
  explicit CEventLog(CAgentSettings& settings);

  // Sets (or clears, with null) the observer of the rows.
  void SetObserver(AgentLogObserver* observer) { observer_ = observer; }

  // Adds `text` (already filled, cut to kAgentLogMessageMax) at `level`,
  // then with a chain one continuation line " from : <name>" per element,
  // the last element first.  An empty text adds nothing at all (the text
  // of a missing string), continuation lines included.
  void LogEvent(int level, const std::string& text, const AgentSourceChain* chain = nullptr);
  // The same with string `id` filled with `args`; a missing string adds
  // nothing.
  void LogId(int level, unsigned int id, std::initializer_list<ResArg> args = {},
             const AgentSourceChain* chain = nullptr);

  // Filters, stores, shows and writes one entry.
  void AddLogEntry(int level, const std::string& message);

  // File logging: on when the LogToFile setting is not empty, off
  // otherwise (the settings were applied).
  void ApplyFileSetting();
  bool FileLoggingOn() const { return !file_off_; }

  // The level's name ("Info", "ERROR", …; "" for a continuation line, "?"
  // for an unknown level).
  static std::string LevelName(int level);
  // The entry in `slot` (0 … kAgentLogSlots - 1).
  const AgentLogEntry& GetLogEntry(int slot) const;
  int Head() const { return head_; }
  int Tail() const { return tail_; }
  // Number of kept entries.
  int Count() const;
  // Calls observer.OnLogRowAdded for every kept entry, oldest first.
  void FillEventLogPage(AgentLogObserver& observer) const;

 private:
  bool LevelKept(int level) const;
  bool WriteFileLine(const AgentLogEntry& entry) const;

  CAgentSettings& settings_;
  AgentLogObserver* observer_ = nullptr;
  AgentLogEntry ring_[kAgentLogSlots];
  int head_ = 0;
  int tail_ = 0;
  bool last_dropped_ = false;
  bool file_off_ = true;
};

// `text` with every control character (below 0x20 and 0x7f) written as
// "\xNN" and every backslash doubled.
std::string EscapeLogText(const std::string& text);
