// The agent's event log: level filter, ring of the last entries, log file.
#include "agent/core/eventlog.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "agent/core/agentclock.h"
#include "agent/core/agentsettings.h"
#include "agent/res/agentstrings.h"
#include "platform/fdio.h"

namespace {

constexpr unsigned int kFromLineId = 40050;
// Indexed by level 0 to 7, in the order of AgentLogLevel; the continuation level has no name here.
constexpr unsigned int kLevelNameIds[] = {40051, 40052, 40053, 40054, 40055, 40056, 40057, 40058};
constexpr unsigned int kUnknownLevelId = 40059;
constexpr unsigned int kCannotWriteLogId = 226;

// The setting that keeps each level 0 … 7; others go by LogError.
constexpr unsigned int kLevelSettings[] = {kSetLogInfo,   kSetLogError, kSetLogOps,  kSetLogAdd,
                                           kSetLogDelete, kSetLogLock,  kSetLogLock, kSetLogList};

// Guards the indexing of both level tables, so it must change together with their length.
bool IsKnownLevel(int level) { return level >= 0 && level <= 7; }

// Gives the current local time in the given strftime format, or an empty text when the conversion
// fails or the result does not fit the buffer.
std::string FormatNow(const char* format) {
  time_t now = static_cast<time_t>(AgentUnixFromFileTime(AgentNowFileTime()));
  struct tm local;
  char text[101];
  if (!localtime_r(&now, &local) || strftime(text, sizeof text, format, &local) == 0) return "";
  return text;
}

}  // namespace

// Keeps each entry on one line: a newline becomes the four characters \x0a. Backslashes are
// doubled so that a literal \x0a in the text stays distinguishable. Bytes from 0x80 up pass
// unchanged, which leaves UTF-8 intact; the unsigned loop variable keeps them from comparing as
// negative.
std::string EscapeLogText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

CEventLog::CEventLog(CAgentSettings& settings) : settings_(settings) {}

std::string CEventLog::LevelName(int level) {
  if (level == kAgentLogContinuation) return "";
  return LoadAgentString(IsKnownLevel(level) ? kLevelNameIds[level] : kUnknownLevelId);
}

const AgentLogEntry& CEventLog::GetLogEntry(int slot) const {
  static const AgentLogEntry kNone;
  return slot >= 0 && slot < kAgentLogSlots ? ring_[slot] : kNone;
}

// Adding the slot count keeps the dividend from going negative once head_ has wrapped: head 2 and
// tail 5 give the slot count minus 3. Equal indexes mean empty, so one slot fewer than the ring's
// size can be in use.
int CEventLog::Count() const { return (head_ - tail_ + kAgentLogSlots) % kAgentLogSlots; }

void CEventLog::FillEventLogPage(AgentLogObserver& observer) const {
  for (int slot = tail_; slot != head_; slot = (slot + 1) % kAgentLogSlots)
    observer.OnLogRowAdded(ring_[slot].level, slot, ring_[slot].time_text, ring_[slot].message);
}

// Also clears the stop that a failed write sets in AddLogEntry, so file logging is tried again
// when a path is set.
void CEventLog::ApplyFileSetting() { file_off_ = settings_.GetString(kSetLogToFile).empty(); }

// The text is cut before escaping, so the stored message can be longer than the limit. An empty
// text drops the chain lines too.
void CEventLog::LogEvent(int level, const std::string& text, const AgentSourceChain* chain) {
  if (text.empty()) return;
  AddLogEntry(level,
              text.size() > kAgentLogMessageMax ? text.substr(0, kAgentLogMessageMax) : text);
  if (!chain) return;
  for (auto it = chain->rbegin(); it != chain->rend(); ++it)
    AddLogEntry(kAgentLogContinuation, FormatAgentString(kFromLineId, {*it}));
}

void CEventLog::LogId(int level, unsigned int id, std::initializer_list<ResArg> args,
                      const AgentSourceChain* chain) {
  if (!HasAgentString(id)) return;
  LogEvent(level, FormatAgentString(id, args), chain);
}

bool CEventLog::LevelKept(int level) const {
  return settings_.GetBool(IsKnownLevel(level) ? kLevelSettings[level] : kSetLogError);
}

// Opens and closes the file for each line. A failed close counts as a failed write, because some
// write errors surface only there; the descriptor is closed even when writing failed.
bool CEventLog::WriteFileLine(const AgentLogEntry& entry) const {
  const std::string path = settings_.GetString(kSetLogToFile);
  std::string line;
  if (entry.level != kAgentLogContinuation)
    line = entry.date_text + " " + LevelName(entry.level) + ":";
  line += entry.message;
  line += '\n';
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = platform::WriteAll(fd, line.data(), line.size());
  bool closed = close(fd) == 0;
  return written && closed;
}

void CEventLog::AddLogEntry(int level, const std::string& message) {
  // 1. The filter: a continuation line follows the fate of its entry.
  if (level == kAgentLogContinuation && last_dropped_) return;
  if (!LevelKept(level)) {
    last_dropped_ = true;
    return;
  }
  last_dropped_ = false;

  // 2.-4. Store the entry at the head and show it.
  AgentLogEntry& entry = ring_[head_];
  entry.level = level;
  // Escaped once here, so the ring, the observer and the file all get the same text.
  entry.message = EscapeLogText(message);
  entry.time_text = FormatNow("%X");
  entry.date_text = FormatNow("%c");
  if (observer_) observer_->OnLogRowAdded(level, head_, entry.time_text, entry.message);

  // 5. The file; its failure is logged once the entry is complete.
  bool file_failed = false;
  if (!file_off_ && !WriteFileLine(entry)) {
    // Set before the failure is logged, because that error entry passes through this method too
    // and would otherwise try the file again.
    file_off_ = true;
    file_failed = true;
  }

  // 6. Advance; a full ring drops the oldest entry with its continuation
  // lines.
  head_ = (head_ + 1) % kAgentLogSlots;
  // A full ring would look empty with equal indexes, so the tail moves on: head arriving at 0 with
  // tail 0 makes tail 1.
  if (head_ == tail_) {
    tail_ = (tail_ + 1) % kAgentLogSlots;
    if (observer_) observer_->OnLogFirstRowRemoved();
    // Without this the log could begin with source lines whose entry is gone. The test against
    // head_ ends the loop if only continuation lines remain.
    while (tail_ != head_ && ring_[tail_].level == kAgentLogContinuation) {
      tail_ = (tail_ + 1) % kAgentLogSlots;
      if (observer_) observer_->OnLogFirstRowRemoved();
    }
  }

  // 7. Refresh.
  if (observer_) observer_->OnLogChanged();

  // This calls back into AddLogEntry, so it must wait until head_ has advanced; earlier, the error
  // would overwrite the entry just stored.
  if (file_failed) LogId(kAgentLogError, kCannotWriteLogId, {settings_.GetString(kSetLogToFile)});
}
