// What the agent's parts use of the application object (CAgentApp): the
// event log, the question before a private-key operation, the notice that
// the stored keys changed, message boxes, the unlock prompt and the
// settings.  CAgentApp implements it; tests give the parts a recorder.
//
// Every call is made on the one thread that runs the event loop.
#pragma once

#include <string>
#include <vector>

class CAgentKey;
class CAgentSettings;

// Event-log levels.
enum AgentLogLevel {
  kAgentLogInfo = 0,
  kAgentLogError = 1,
  kAgentLogOperation = 2,
  kAgentLogAdd = 3,
  kAgentLogDelete = 4,
  kAgentLogLock = 5,
  kAgentLogUnlock = 6,
  kAgentLogList = 7,
  kAgentLogContinuation = 8,  // a line that continues the entry before it
};

// Hints of NotifyStoreChanged.
enum AgentStoreChange {
  kAgentStoreAdded = 2,
  kAgentStoreDeleted = 3,
  kAgentStoreLocked = 5,
};

// Message-box flags and answers, numbered as the system's message boxes
// number them.
enum AgentBoxFlags : unsigned {
  kAgentBoxOk = 0x0,
  kAgentBoxOkCancel = 0x1,
  kAgentBoxYesNoCancel = 0x3,
  kAgentBoxYesNo = 0x4,
  kAgentBoxIconError = 0x10,
  kAgentBoxIconQuestion = 0x20,
  kAgentBoxIconWarning = 0x30,
  kAgentBoxIconInformation = 0x40,
  kAgentBoxDefault2 = 0x100,
};
enum AgentBoxAnswer { kAgentIdOk = 1, kAgentIdCancel = 2, kAgentIdYes = 6, kAgentIdNo = 7 };

// A request's source chain: "local client" first, then the names of the
// hosts that forwarded it, in the order the request carried them.
typedef std::vector<std::string> AgentSourceChain;

class AgentServices {
 public:
  virtual ~AgentServices() = default;

  // Adds an entry to the event log (and the log file).  With a chain, a
  // " from : <name>" continuation line follows for each element, the last
  // element first.
  virtual void LogEvent(int level, const std::string& text,
                        const AgentSourceChain* chain = nullptr) = 0;
  // The settings (registered and loaded).
  virtual CAgentSettings& Settings() = 0;
  // Asks before a private-key operation when the settings say so; true to
  // go ahead.  The source is the chain's last element.
  virtual bool ConfirmPrivateKeyOp(const CAgentKey& key, const std::string& operation,
                                   const std::string& source) = 0;
  // Called after key pairs were added or deleted and after every lock.
  virtual void NotifyStoreChanged(int hint) = 0;
  // A message box with the agent's caption; "" texts and missing strings
  // show nothing and answer OK.
  virtual int MessageBoxText(const std::string& text, unsigned flags) = 0;
  virtual int MessageBoxId(unsigned int string_id, unsigned flags) = 0;
  // Asks for the agent passphrase with a reason (a string id, or text);
  // true once the store is unlocked.  from_client: asked for a client's
  // request.
  virtual bool RequestUnlock(const std::string& reason, bool from_client) = 0;
};
