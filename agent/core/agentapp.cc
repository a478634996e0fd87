// The agent's application object: start-up, exit, locking, the tick and the
// modal-dialog stack.
#include "agent/core/agentapp.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "agent/core/agentclock.h"
#include "agent/core/agentkey.h"
#include "agent/core/agentregkey.h"
#include "agent/core/agentrequests.h"
#include "agent/core/agentsettings.h"
#include "agent/core/agentui.h"
#include "agent/core/eventlog.h"
#include "agent/core/keystore.h"
#include "agent/core/requestwindow.h"
#include "agent/res/agentstrings.h"
#include "platform/atomicfile.h"
#include "platform/instancelock.h"
#include "platform/msgwindow.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshreentry.h"
#include "qsh32/core/sshwipe.h"

#define SSH_DEBUG_MODULE "AgentApp"
#include "qsh32/core/sshdebug.h"

const char* const CAgentApp::kWindowTitle = "Kelvarin SSH Authentication Agent";
const char* const CAgentApp::kInstanceName = "pellwode";
const char* const CAgentApp::kTriggerName = "pellwode.trigger";

namespace {

// String ids of this object's messages.
enum : unsigned int {
  kStrAgentStarted = 140,
  kStrUnlockCancelled = 152,
  kStrRequestUnlock = 155,
  kStrWrongPassphraseThrice = 157,
  kStrRequestChangePassphrase = 182,
  kStrChooseFirstPassphrase = 185,
  kStrDeniedByUser = 231,
  kStrStartingAgent = 234,
  kStrLockedAfterInactivity = 235,
  kStrConfirmExit = 245,
  kStrPassphraseChangeFailed = 258,
  kStrInvalidPassphrase = 32802,
};

// The reason of the first-use prompt: never shown, the prompt has its own
// text.
const char kFirstUseReason[] = "-";
// FILETIME units in one minute.
constexpr int64_t kFileTimePerMinute = 600000000;
// The request that opens the main window.
constexpr uint32_t kOpenWindowCode = 0x416;

// The write end of the signal pipe, for the signal handler.
volatile int g_signal_fd = -1;

// Runs in signal context, so it confines itself to write() and restores errno for the code it
// interrupted. The pipe is non-blocking: if it is full the byte is dropped, which does no harm,
// since a byte already waiting brings SignalThunk to Exit.
void OnExitSignal(int) {
  const int saved = errno;
  const char byte = 1;
  if (g_signal_fd >= 0) (void)!write(g_signal_fd, &byte, 1);
  errno = saved;
}

}  // namespace

// Hands the event log's row changes to the user interface.
class CAgentApp::LogRows : public AgentLogObserver {
 public:
  // Keeps a reference, so the AgentUi must outlive the application object.
  explicit LogRows(AgentUi& ui) : ui_(ui) {}
  void OnLogRowAdded(int level, int slot, const std::string& time_text,
                     const std::string& message) override {
    ui_.AddEventLogRow(level, slot, time_text, message);
  }
  void OnLogFirstRowRemoved() override { ui_.RemoveFirstEventLogRow(); }
  void OnLogChanged() override { ui_.RefreshMainWindow(); }

 private:
  AgentUi& ui_;
};

// The event log is built from *settings_, so settings_ has to be declared and initialised first.
// The store and the request server are created in the body because they receive *this and may use
// its services; by then the settings, the log and its observer exist.
CAgentApp::CAgentApp(AgentUi& ui)
    : ui_(ui),
      settings_(new CAgentSettings),
      event_log_(new CEventLog(*settings_)),
      log_rows_(new LogRows(ui)) {
  event_log_->SetObserver(log_rows_.get());
  store_.reset(new CKeyStore(*this));
  requests_.reset(new CAgentRequests(*this, *store_));
}

CAgentApp::~CAgentApp() {
  // Teardown runs against the order of use: the request window refers to *requests_, which refers
  // to *store_. The observer is detached last, while log_rows_ still exists, because log_rows_ is
  // declared after event_log_ and so destroyed before it.
  ExitInstance();
  requests_.reset();
  store_.reset();  // the store wipes the passphrase it holds
  event_log_->SetObserver(nullptr);
}

CAgentApp::StartResult CAgentApp::InitInstance(const std::function<void(CAgentSettings&)>& adjust) {
  // The registry keys; failures leave the store and settings with what
  // they can read.
  CreateRegistryKey("Software\\Kelvarin");
  CreateRegistryKey(kAgentRegistryPath);
  CreateRegistryKey(kAgentKeyPairsPath);

  // The lock is settled before the settings, the trigger file and the socket are touched, so a
  // second start leaves the running agent's state alone.
  switch (platform::TakeInstanceLock(kInstanceName, platform::MessageWindowDir())) {
    case platform::InstanceLock::kTaken: break;
    case platform::InstanceLock::kHeldElsewhere:
      // Another agent runs: it opens or raises its main window.
      if (!platform::PostMessageWindowFrame(kWindowTitle, kOpenWindowCode, std::string()))
        SSH_DEBUG(2, ("no running agent answered the hand-over"));
      return StartResult::kHandedOver;
    case platform::InstanceLock::kUnavailable:
      SSH_DEBUG(0, ("the instance lock cannot be taken"));
      return StartResult::kFailed;
  }

  unlock_prompt_open_ = false;
  InitSettings(adjust);

  const std::string msgwin = platform::MessageWindowDir();
  trigger_path_ = msgwin.empty() ? std::string() : msgwin + "/" + kTriggerName;
  std::string old_count;
  // Counting goes on from the previous run: a file holding 41 makes the next store change write
  // 42, so whoever compares the number still sees a change after a restart. With no readable file
  // the count starts at 0.
  if (!trigger_path_.empty() && platform::ReadWholeFile(trigger_path_, 64, &old_count) == 0)
    trigger_count_ = std::strtoull(old_count.c_str(), nullptr, 10);

  request_window_.reset(new CRequestWindow(*requests_, [this] { OpenMainWindow(); }));
  // On failure running_ is still false, so a later ExitInstance does not unlink a socket this
  // object never listened on.
  if (!request_window_->Listen(kWindowTitle)) {
    SSH_DEBUG(0, ("the request window cannot listen"));
    request_window_.reset();
    return StartResult::kFailed;
  }
  running_ = true;
  ssh_register_timeout(1, 0, TickThunk, this);
  tick_armed_ = true;
  ui_.ShowLockState(true);

  LogEvent(kAgentLogInfo, LoadAgentString(kStrAgentStarted), nullptr);
  // Either prompt runs a nested event loop, in which an exit can be asked for; that is why the
  // second one tests exit_requested_ first. If the first prompt unlocked the store, RequestUnlock
  // returns true here without asking again.
  if (store_->IsFirstUse()) RequestUnlock(kFirstUseReason, false);
  if (!exit_requested_ && settings_->GetBool(kSetUnlockOnStartup))
    RequestUnlock(LoadAgentString(kStrStartingAgent), false);
  return StartResult::kRunning;
}

// Each part is guarded by its own state and resets it, so a second call, such as the destructor's,
// finds nothing left to do.
void CAgentApp::ExitInstance() {
  if (tick_armed_) {
    ssh_cancel_timeouts(TickThunk, this);
    tick_armed_ = false;
  }
  if (signal_pipe_[0] >= 0) {
    // The default handlers come back before g_signal_fd is cleared and the pipe is taken down, so
    // no late signal writes to a closed or reused descriptor.
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    g_signal_fd = -1;
    ssh_io_unregister_fd(signal_pipe_[0], false);
    close(signal_pipe_[1]);
    signal_pipe_[0] = signal_pipe_[1] = -1;
  }
  if (request_window_) {
    request_window_->Close();
    request_window_.reset();
  }
  if (running_) {
    // Only the lock holder listened, so only it removes the socket.
    const std::string socket_path = platform::MessageWindowSocketPath(kWindowTitle);
    if (!socket_path.empty()) unlink(socket_path.c_str());
    running_ = false;
  }
}

void CAgentApp::OnExitCommand() {
  if (MessageBoxId(kStrConfirmExit, kAgentBoxYesNo | kAgentBoxIconQuestion) == kAgentIdYes) Exit();
}

void CAgentApp::Exit() {
  // Set before any loop is ended: RunModal and RequestUnlock read it to refuse new dialogs while
  // the nested loops unwind.
  exit_requested_ = true;
  if (exit_handler_)
    exit_handler_();
  else
    ssh_event_loop_abort();
}

bool CAgentApp::InstallExitSignals() {
  // A second call is a no-op that reports success, so the pipe is created once.
  if (signal_pipe_[0] >= 0) return true;
  if (pipe2(signal_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  if (!ssh_io_register_fd(signal_pipe_[0], SignalThunk, this)) {
    close(signal_pipe_[0]);
    close(signal_pipe_[1]);
    signal_pipe_[0] = signal_pipe_[1] = -1;
    return false;
  }
  ssh_io_set_fd_request(signal_pipe_[0], SSH_IO_READ);
  // The write end is published before sigaction installs the handler; in the other order an early
  // signal would find -1 and be lost.
  g_signal_fd = signal_pipe_[1];
  struct sigaction action = {};
  action.sa_handler = OnExitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  return true;
}

void CAgentApp::SignalThunk(unsigned int, void* context) {
  CAgentApp* app = static_cast<CAgentApp*>(context);
  char bytes[16];
  // Empties the non-blocking pipe until read fails or returns nothing, so several signals that
  // arrived together lead to one Exit.
  while (read(app->signal_pipe_[0], bytes, sizeof bytes) > 0) {
  }
  SSH_DEBUG(2, ("ending on a signal"));
  app->Exit();
}

void CAgentApp::TickThunk(void* context) {
  CAgentApp* app = static_cast<CAgentApp*>(context);
  // Re-arms first, then works: the timeout is registered anew for each tick, and if the work ends
  // up in a nested event loop the next tick is already pending there.
  ssh_register_timeout(1, 0, TickThunk, app);
  app->OnSecondTick();
}

// ---------------------------------------------------------------------------
// Services

void CAgentApp::LogEvent(int level, const std::string& text, const AgentSourceChain* chain) {
  event_log_->LogEvent(level, text, chain);
}

CAgentSettings& CAgentApp::Settings() { return *settings_; }
CKeyStore& CAgentApp::Store() { return *store_; }
CEventLog& CAgentApp::EventLog() { return *event_log_; }
CAgentRequests& CAgentApp::Requests() { return *requests_; }

bool CAgentApp::ConfirmPrivateKeyOp(const CAgentKey& key, const std::string& operation,
                                    const std::string& source) {
  if (!settings_->GetBool(kSetAskBeforeAgentOp)) return true;
  // Copies: a request served inside the dialog may delete the key.
  const std::string comment = key.GetComment();
  const std::string name = key.GetName();
  const std::string op = operation;
  const std::string from = source;
  // Stays false when RunModal refuses to show the dialog, so a full dialog stack or an ending
  // agent counts as a denial, logged like the user's No.
  bool allowed = false;
  const bool shown = RunModal([&] { allowed = ui_.ConfirmKeyOperation(comment, name, op, from); });
  if (shown && allowed) return true;
  LogEvent(kAgentLogContinuation, LoadAgentString(kStrDeniedByUser), nullptr);
  return false;
}

void CAgentApp::NotifyStoreChanged(int) {
  WriteTrigger();
  ui_.RefreshMainWindow();
}

void CAgentApp::WriteTrigger() {
  // The counter advances even when there is no trigger path or the write fails, so TriggerCount
  // still tells of each change; the file catches up at the next successful write.
  ++trigger_count_;
  if (trigger_path_.empty()) return;
  int rc = platform::WriteFileAtomically(trigger_path_, std::to_string(trigger_count_) + "\n");
  if (rc != 0) SSH_DEBUG(2, ("the trigger file cannot be written (%d)", rc));
}

int CAgentApp::MessageBoxText(const std::string& text, unsigned flags) {
  // Empty text shows nothing and answers OK, so callers need not test for it; MessageBoxId does
  // the same for an id without a string.
  if (text.empty()) return kAgentIdOk;
  return ui_.ShowMessageBox(0, text, flags);
}

int CAgentApp::MessageBoxId(unsigned int string_id, unsigned flags) {
  if (!HasAgentString(string_id)) return kAgentIdOk;
  return ui_.ShowMessageBox(string_id, LoadAgentString(string_id), flags);
}

bool CAgentApp::RunModal(const std::function<void()>& run) {
  if (exit_requested_) return false;
  // With nine dialogs open a tenth still runs; with ten open the next is refused and run is not
  // called. Callers must therefore treat false as an unanswered dialog.
  if (modal_depth_ >= kMaxModalDepth) {
    SSH_DEBUG(2, ("modal-dialog stack full: a dialog is refused"));
    return false;
  }
  {
    SshReentry<CAgentApp, nullptr, &CAgentApp::modal_depth_> modal(this);
    run();
  }
  // An exit asked for inside the dialog ends the loops outside it too (an
  // exit handler has ended them all already).
  if (exit_requested_ && !exit_handler_) ssh_event_loop_abort();
  return true;
}

// ---------------------------------------------------------------------------
// Locking

bool CAgentApp::IsLocked() const { return store_->IsLocked(); }

bool CAgentApp::RequestUnlock(const std::string& reason, bool from_client) {
  // The prompt's nested loop can serve another request that needs the store. That one gets false
  // at once instead of a second prompt on top of the first, and PromptFlag clears the mark on
  // every return path.
  if (unlock_prompt_open_) return false;
  struct PromptFlag {
    bool& flag;
    explicit PromptFlag(bool& f) : flag(f) { flag = true; }
    ~PromptFlag() { flag = false; }
  } prompt_flag(unlock_prompt_open_);

  if (!store_->IsLocked()) return true;
  for (int failed = 0;;) {
    // Checked on each round, not just at entry, because the setting or the exit flag may have
    // changed while the previous prompt or message box was open.
    if (from_client && !settings_->GetBool(kSetUnlockOnAccess)) return false;
    if (exit_requested_) return false;
    std::string passphrase;
    bool answered = false;
    const bool first_use = store_->IsFirstUse();
    const bool shown = RunModal([&] {
      answered = first_use ? ui_.PromptNewPassphrase(LoadAgentString(kStrChooseFirstPassphrase),
                                                     false, std::string(), &passphrase)
                           : ui_.PromptUnlock(reason, &passphrase);
    });
    if (!shown) return false;
    // A cancelled prompt may have left typed text behind. Wiping it lets the test below treat a
    // cancel and an empty answer alike: one log entry and false.
    if (!answered) ssh_wipe_string(&passphrase);
    if (passphrase.empty()) {
      LogEvent(kAgentLogInfo, LoadAgentString(kStrUnlockCancelled), nullptr);
      return false;
    }
    const bool unlocked = store_->UnlockStore(passphrase);
    // Wiped before the result is looked at, so the passphrase does not stay in memory while the
    // error box waits for the user.
    ssh_wipe_string(&passphrase);
    if (unlocked) {
      ui_.ShowLockState(false);
      RearmAutoLock();
      ui_.RefreshMainWindow();
      return true;
    }
    MessageBoxId(kStrInvalidPassphrase, kAgentBoxIconError);
    // The first and second failure take failed to 1 and 2 and prompt again; the third makes it 3,
    // logs and gives up. The error box appears all three times.
    if (++failed >= 3) {
      LogEvent(kAgentLogInfo, LoadAgentString(kStrWrongPassphraseThrice), nullptr);
      return false;
    }
    // The store may have been unlocked while the error box was open; then there is nothing left to
    // ask.
    if (!store_->IsLocked()) return true;
  }
}

bool CAgentApp::Unlock() { return RequestUnlock(LoadAgentString(kStrRequestUnlock), false); }

void CAgentApp::RearmAutoLock() {
  if (store_->IsLocked() || !settings_->GetBool(kSetAutoLockCheck)) {
    auto_lock_deadline_ = kAgentTimeNever;
    return;
  }
  const int32_t minutes = settings_->GetInt(kSetAutoLockMinutes);
  // The product is taken in 64 bits: four minutes is already 2,400,000,000 units, more than an
  // int32_t holds.
  auto_lock_deadline_ = AgentNowFileTime() +
                        static_cast<uint64_t>(static_cast<int64_t>(minutes) * kFileTimePerMinute);
}

void CAgentApp::OnSecondTick() {
  if (modal_depth_ > 0) return;
  // Comes before the deadline test, so keys expire even when the automatic lock is off.
  store_->ExpireKeys();
  // Has to precede the signed comparison below: kAgentTimeNever cast to int64_t is -1, which would
  // look long past and lock at once.
  if (auto_lock_deadline_ == kAgentTimeNever) return;
  const uint64_t now = AgentNowFileTime();
  if (static_cast<int64_t>(auto_lock_deadline_) >= static_cast<int64_t>(now)) return;
  // Cleared before logging and locking, so nothing reached from those calls meets the expired
  // deadline again.
  auto_lock_deadline_ = kAgentTimeNever;
  LogEvent(kAgentLogInfo,
           FormatAgentString(kStrLockedAfterInactivity, {settings_->GetInt(kSetAutoLockMinutes)}),
           nullptr);
  Lock();
}

void CAgentApp::Lock() {
  store_->LockStore();
  auto_lock_deadline_ = kAgentTimeNever;
  ui_.ShowLockState(true);
}

void CAgentApp::ChangeAgentPassphrase() {
  if (!RequestUnlock(LoadAgentString(kStrRequestChangePassphrase), false)) return;
  // RequestUnlock returns true for an open store without touching the deadline, so the command
  // itself has to restart the inactivity period.
  RearmAutoLock();
  std::string old_passphrase, new_passphrase;
  bool answered = false;
  const bool shown =
      RunModal([&] { answered = ui_.PromptChangePassphrase(&old_passphrase, &new_passphrase); });
  if (shown && answered) {
    if (!store_->ChangeStorePassphrase(old_passphrase, new_passphrase))
      MessageBoxId(kStrPassphraseChangeFailed, kAgentBoxIconError);
    ui_.RefreshMainWindow();
    // The tick is idle while the dialog is open but the deadline keeps running. Without this
    // second restart, a dialog left open longer than the period would be followed by a lock at the
    // next tick.
    RearmAutoLock();
  }
  ssh_wipe_string(&old_passphrase);
  ssh_wipe_string(&new_passphrase);
}

// ---------------------------------------------------------------------------
// Settings and windows

void CAgentApp::InitSettings(const std::function<void(CAgentSettings&)>& adjust) {
  RegisterAgentSettings(settings_.get());
  settings_->Load();
  // Runs between load and apply, so the caller's overrides win over the stored values and take
  // effect in the same ApplySettings.
  if (adjust) adjust(*settings_);
  ApplySettings();
}

void CAgentApp::ApplySettings() {
  SetFipsMode(settings_->GetBool(kSetFipsMode));
  event_log_->ApplyFileSetting();
  ui_.RefreshMainWindow();
  RearmAutoLock();
}

void CAgentApp::OpenMainWindow() {
  ui_.OpenMainWindow();
  // Opening the window counts as activity and restarts the inactivity period.
  RearmAutoLock();
}
