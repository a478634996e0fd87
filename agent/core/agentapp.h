// The agent's application object: it owns the key store, the settings, the
// event log and the request window, runs start-up and exit, the locked and
// unlocked states with the automatic lock and the one-second tick, the
// modal-dialog stack and the small services the other parts use
// (AgentServices).  It opens no window: everything the user sees goes
// through AgentUi, so the windowed program, the headless agent and tests
// drive the same object.
//
// Lifetime: one object per process.  Construct it with the AgentUi, call
// InitInstance, run the event loop until Exit (or SIGTERM/SIGINT after
// InstallExitSignals) aborts it, then call ExitInstance (the destructor does
// it when forgotten).  Every call is made on the event loop's thread.
//
// Modal-dialog stack: every modal agent dialog (prompts, the confirmation,
// later the configuration sheet and the Keys page's dialogs) runs through
// RunModal.  At most kMaxModalDepth may be open at once; a further one is
// refused without being shown (an unlock is then refused and a
// confirmation denied).  While any is open the one-second tick does
// nothing.  Message boxes do not count.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "agent/core/agentservices.h"

class AgentUi;
class CKeyStore;
class CAgentRequests;
class CEventLog;
class CRequestWindow;

class CAgentApp : public AgentServices {
 public:
  static constexpr int kMaxModalDepth = 10;
  // The window title the agent listens as and its instance-lock name.
  static const char* const kWindowTitle;   // "Kelvarin SSH Authentication Agent"
  static const char* const kInstanceName;  // "pellwode"
  static const char* const kTriggerName;   // "pellwode.trigger"

  // The key store is loaded from the registry here (before start-up).
  explicit CAgentApp(AgentUi& ui);
  ~CAgentApp() override;
  CAgentApp(const CAgentApp&) = delete;
  CAgentApp& operator=(const CAgentApp&) = delete;

  enum class StartResult {
    kRunning,     // this process is the agent now: run the event loop
    kHandedOver,  // another agent runs: it was asked to open its main window; exit 0
    kFailed,      // the request server could not be started
  };
  // Start-up: the registry keys, the instance lock (a second start posts
  // 0x416 to the running agent), the settings (adjust, when given, runs
  // after they are loaded and before they are applied), the trigger file,
  // the request server, the one-second tick, log 140 "Agent started", the
  // first-use prompt (reason "-") and, with UnlockOnStartup, the unlock
  // prompt (234).
  StartResult InitInstance(const std::function<void(CAgentSettings&)>& adjust = nullptr);
  // The end: stops the tick and the request server (its socket is
  // removed), and the store forgets its passphrase.  Safe to call twice.
  void ExitInstance();
  // The tray's Exit command: asks 245 (Yes, No) and exits on Yes.
  void OnExitCommand();
  // Ends the agent: runs the exit handler, or without one aborts the event
  // loop run by the program's main (also from inside modal dialogs, which
  // are left as cancelled).  Once asked, no further modal dialog is shown.
  void Exit();
  // What ends the program's loop, for a program whose loop is not the
  // library's own (a window toolkit's): it must end every open modal
  // dialog as cancelled and then the main loop.  Called once per Exit.
  void SetExitHandler(std::function<void()> handler) { exit_handler_ = std::move(handler); }
  bool ExitRequested() const { return exit_requested_; }
  // SIGTERM and SIGINT end the agent as Exit does (served from the loop).
  bool InstallExitSignals();

  // AgentServices.
  void LogEvent(int level, const std::string& text, const AgentSourceChain* chain) override;
  CAgentSettings& Settings() override;
  bool ConfirmPrivateKeyOp(const CAgentKey& key, const std::string& operation,
                           const std::string& source) override;
  void NotifyStoreChanged(int hint) override;
  int MessageBoxText(const std::string& text, unsigned flags) override;
  int MessageBoxId(unsigned int string_id, unsigned flags) override;
  bool RequestUnlock(const std::string& reason, bool from_client) override;

  // Locking.
  // Restarts the inactivity period: no deadline while locked or with
  // AutoLockCheck off, else now + AutoLockMinutes.
  void RearmAutoLock();
  // Each second: nothing while a modal dialog is open; expire keys; the
  // automatic lock when its deadline has passed (log 235, then Lock).
  void OnSecondTick();
  // The Lock command: the store forgets its passphrase (133, trigger), no
  // deadline, the tray shows locked.
  void Lock();
  // The Unlock command: RequestUnlock with 155, not from a client.
  bool Unlock();
  // The Change Passphrase command: unlock (182), prompt, change.
  void ChangeAgentPassphrase();
  bool IsLocked() const;
  // The automatic-lock deadline as a FILETIME, kAgentTimeNever for none.
  uint64_t AutoLockDeadline() const { return auto_lock_deadline_; }

  // Settings: registers the seventeen settings with their defaults, loads
  // them and applies them; ApplySettings sets the module mode, file
  // logging, refreshes the main window and re-arms the automatic lock.
  void InitSettings(const std::function<void(CAgentSettings&)>& adjust = nullptr);
  void ApplySettings();

  // Creates or raises the main window (the tray's Open, request 0x416).
  void OpenMainWindow();

  // Runs one modal agent dialog: pushes it, calls run, pops it.  false
  // (run not called) when kMaxModalDepth dialogs are open already, or once
  // the agent is ending.
  bool RunModal(const std::function<void()>& run);
  int ModalDepth() const { return modal_depth_; }

  // The parts the application owns.
  CKeyStore& Store();
  CEventLog& EventLog();
  CAgentRequests& Requests();
  AgentUi& Ui() { return ui_; }

  // The trigger file and its current counter (0 before the first change).
  std::string TriggerFilePath() const { return trigger_path_; }
  uint64_t TriggerCount() const { return trigger_count_; }

 private:
  class LogRows;
  static void TickThunk(void* context);
  static void SignalThunk(unsigned int events, void* context);
  void WriteTrigger();

  AgentUi& ui_;
  std::unique_ptr<CAgentSettings> settings_;
  std::unique_ptr<CEventLog> event_log_;
  std::unique_ptr<LogRows> log_rows_;
  std::unique_ptr<CKeyStore> store_;
  std::unique_ptr<CAgentRequests> requests_;
  std::unique_ptr<CRequestWindow> request_window_;
  uint64_t auto_lock_deadline_ = UINT64_MAX;
  bool unlock_prompt_open_ = false;
  int modal_depth_ = 0;
  bool running_ = false;
  bool exit_requested_ = false;
  std::function<void()> exit_handler_;
  bool tick_armed_ = false;
  std::string trigger_path_;
  uint64_t trigger_count_ = 0;
  int signal_pipe_[2] = {-1, -1};
};
