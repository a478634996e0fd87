// The agent without windows: the real application object (start-up, key
// store, request server, tick, locking) with every prompt, question and
// message box answered from the command line, and what the user would
// have seen printed on standard output, one line each, fields separated by
// a tab (texts with control characters, tabs and backslashes escaped as
// "\xNN" and "\\"):
//   READY                                  start-up done, requests served
//   PROMPT  unlock|new|change  reason  ok|cancel
//   CONFIRM comment  name  operation  source  allow|deny
//   BOX     string-id  flags  text  answer (ok, cancel, yes or no)
//   LOG     level  message                 an event-log entry that was kept
//   OPEN-WINDOW                            the main window was asked for
//   STATE   locked|unlocked                the tray's state
//   HOLD    released|time-out              how a held prompt ended (with
//                                          --hold-prompt-until-released)
//   EXIT                                   the agent ends
// Passphrases are never printed.
//
// Options:
//   --passphrase P     the answer of the next passphrase prompt (in order:
//                      an unlock or first-use prompt takes one, a change
//                      takes the old and the new one); none left: Cancel
//   --confirm allow|deny   the answer of the next confirmation; none: deny
//   --box ok|cancel|yes|no the answer of the next message box; none left:
//                      its first button (OK, or Yes)
//   --hold-prompt S    every prompt and confirmation keeps the event loop
//                      running for S seconds (may be fractional) before it
//                      answers, as a dialog on the screen would
//   --hold-prompt-until-released S
//                      as --hold-prompt, but SIGUSR1 ends the hold sooner
//                      (one that comes while no prompt is open ends the
//                      next prompt's hold at once)
//   --set Name=Value   a setting by its registry value name, after the
//                      stored settings are loaded (booleans 0 or 1)
//   --lock-after S     the Lock command S seconds after READY
//   --debug LEVELS     debug output on standard error ("99" for all)
// SIGTERM and SIGINT end it as the tray's Exit does.
//
// Exit status: 0 after SIGTERM/SIGINT, and for a second start that handed
// over to the running agent (which prints OPEN-WINDOW); 1 when start-up
// failed; 2 for a bad command line.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "agent/core/agentapp.h"
#include "agent/core/agentsettings.h"
#include "agent/core/agentui.h"
#include "agent/core/eventlog.h"
#include "agent/res/agentstrings.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshwipe.h"

#define SSH_DEBUG_MODULE "AgentHeadless"
#include "qsh32/core/sshdebug.h"

namespace {

// Prints one line of tab-separated fields.
void PrintLine(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string& field : fields) {
    if (!line.empty()) line += '\t';
    std::string escaped = EscapeLogText(field);
    for (char c : escaped) {
      if (c == '\t')
        line += "\\x09";
      else
        line += c;
    }
  }
  line += '\n';
  fputs(line.c_str(), stdout);
  fflush(stdout);
}

void AbortNestedLoop(void*) { ssh_event_loop_abort(); }

// SIGUSR1 reaches the event loop through this pipe.
int g_release_pipe[2] = {-1, -1};

void OnReleaseSignal(int) {
  const int saved = errno;
  (void)!write(g_release_pipe[1], "r", 1);
  errno = saved;
}

class HeadlessUi : public AgentUi {
 public:
  std::deque<std::string> passphrases;
  std::deque<bool> confirms;
  std::deque<int> boxes;
  double hold_seconds = 0;
  bool until_released = false;

  // Serves SIGUSR1 for --hold-prompt-until-released.
  bool InstallReleaseSignal() {
    if (pipe2(g_release_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    if (!ssh_io_register_fd(g_release_pipe[0], ReleaseThunk, this)) return false;
    ssh_io_set_fd_request(g_release_pipe[0], SSH_IO_READ);
    struct sigaction action = {};
    action.sa_handler = OnReleaseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGUSR1, &action, nullptr) == 0;
  }

  ~HeadlessUi() override {
    for (std::string& p : passphrases) ssh_wipe_string(&p);
  }

  bool PromptUnlock(const std::string& reason, std::string* passphrase) override {
    return Prompt("unlock", reason, passphrase);
  }
  bool PromptNewPassphrase(const std::string& explanation, bool, const std::string&,
                           std::string* passphrase) override {
    return Prompt("new", explanation, passphrase);
  }
  bool PromptChangePassphrase(std::string* old_passphrase, std::string* new_passphrase) override {
    const bool ok = passphrases.size() >= 2;
    PrintLine({"PROMPT", "change", "", ok ? "ok" : "cancel"});
    Hold();
    if (!ok) return false;
    TakePassphrase(old_passphrase);
    TakePassphrase(new_passphrase);
    return true;
  }
  bool ConfirmKeyOperation(const std::string& comment, const std::string& name,
                           const std::string& operation, const std::string& source) override {
    bool allow = false;
    if (!confirms.empty()) {
      allow = confirms.front();
      confirms.pop_front();
    }
    PrintLine({"CONFIRM", comment, name, operation, source, allow ? "allow" : "deny"});
    Hold();
    return allow;
  }
  int ShowMessageBox(unsigned int string_id, const std::string& text, unsigned flags) override {
    int answer = (flags & 0xF) == kAgentBoxYesNo || (flags & 0xF) == kAgentBoxYesNoCancel
                     ? kAgentIdYes
                     : kAgentIdOk;
    if (!boxes.empty()) {
      answer = boxes.front();
      boxes.pop_front();
    }
    PrintLine({"BOX", std::to_string(string_id), std::to_string(flags), text, AnswerName(answer)});
    return answer;
  }
  void OpenMainWindow() override { PrintLine({"OPEN-WINDOW"}); }
  void RefreshMainWindow() override {}
  void ShowLockState(bool locked) override { PrintLine({"STATE", locked ? "locked" : "unlocked"}); }
  void AddEventLogRow(int level, int, const std::string&, const std::string& message) override {
    PrintLine({"LOG", std::to_string(level), message});
  }
  void RemoveFirstEventLogRow() override {}

 private:
  static std::string AnswerName(int answer) {
    switch (answer) {
      case kAgentIdOk: return "ok";
      case kAgentIdCancel: return "cancel";
      case kAgentIdYes: return "yes";
      case kAgentIdNo: return "no";
    }
    return std::to_string(answer);
  }
  bool Prompt(const char* kind, const std::string& text, std::string* passphrase) {
    const bool ok = !passphrases.empty();
    PrintLine({"PROMPT", kind, text, ok ? "ok" : "cancel"});
    Hold();
    if (!ok) return false;
    TakePassphrase(passphrase);
    return true;
  }
  void TakePassphrase(std::string* out) {
    *out = passphrases.front();
    ssh_wipe_string(&passphrases.front());
    passphrases.pop_front();
  }
  // Runs the event loop for the hold time, as a modal dialog's loop does;
  // with --hold-prompt-until-released a release ends it sooner.
  void Hold() {
    if (hold_seconds <= 0) return;
    if (until_released && releases_ > 0) {
      releases_--;
      PrintLine({"HOLD", "released"});
      return;
    }
    const long whole = static_cast<long>(hold_seconds);
    const long micro = static_cast<long>((hold_seconds - whole) * 1e6);
    SshTimeout timeout = ssh_register_timeout(whole, micro, AbortNestedLoop, this);
    holding_ = true;
    released_ = false;
    ssh_event_loop_run();
    holding_ = false;
    ssh_cancel_timeout(timeout);
    if (until_released) PrintLine({"HOLD", released_ ? "released" : "time-out"});
  }

 private:
  static void ReleaseThunk(unsigned int, void* context) {
    HeadlessUi* ui = static_cast<HeadlessUi*>(context);
    char bytes[16];
    ssize_t n;
    while ((n = read(g_release_pipe[0], bytes, sizeof bytes)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (ui->holding_ && !ui->released_) {
          ui->released_ = true;
          ssh_event_loop_abort();
        } else {
          ui->releases_++;
        }
      }
    }
  }

  bool holding_ = false;   // a prompt's loop runs
  bool released_ = false;  // the held prompt was released
  int releases_ = 0;       // releases that came while no prompt was held
};

void PrintDebug(const char* text, void*) {
  fputs(text, stderr);
  fputc('\n', stderr);
}

// Applies one --set Name=Value; false when the name is no setting.
bool ApplySetting(CAgentSettings& settings, const std::string& assignment) {
  const size_t eq = assignment.find('=');
  if (eq == std::string::npos) return false;
  const std::string name = assignment.substr(0, eq);
  const std::string value = assignment.substr(eq + 1);
  for (unsigned int id : settings.Ids()) {
    if (LoadAgentString(id) != name) continue;
    if (id == kSetLogToFile) {
      settings.SetString(id, value);
    } else if (id == kSetAutoLockMinutes) {
      settings.SetInt(id, atoi(value.c_str()));
    } else {
      settings.SetBool(id, value == "1" || value == "true" || value == "on");
    }
    return true;
  }
  return false;
}

void LockThunk(void* context) { static_cast<CAgentApp*>(context)->Lock(); }

int Usage(const char* message) {
  fprintf(stderr, "kv_agent_headless: %s\n", message);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  HeadlessUi ui;
  std::vector<std::string> sets;
  double lock_after = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage(("missing value of " + arg).c_str());
    const std::string value = argv[++i];
    if (arg == "--passphrase") {
      ui.passphrases.push_back(value);
    } else if (arg == "--confirm") {
      if (value != "allow" && value != "deny") return Usage("--confirm takes allow or deny");
      ui.confirms.push_back(value == "allow");
    } else if (arg == "--box") {
      if (value == "ok")
        ui.boxes.push_back(kAgentIdOk);
      else if (value == "cancel")
        ui.boxes.push_back(kAgentIdCancel);
      else if (value == "yes")
        ui.boxes.push_back(kAgentIdYes);
      else if (value == "no")
        ui.boxes.push_back(kAgentIdNo);
      else
        return Usage("--box takes ok, cancel, yes or no");
    } else if (arg == "--hold-prompt") {
      ui.hold_seconds = atof(value.c_str());
    } else if (arg == "--hold-prompt-until-released") {
      ui.hold_seconds = atof(value.c_str());
      ui.until_released = true;
    } else if (arg == "--set") {
      sets.push_back(value);
    } else if (arg == "--lock-after") {
      lock_after = atof(value.c_str());
    } else if (arg == "--debug") {
      if (!ssh_debug_set_level_string(value.c_str())) return Usage("bad --debug levels");
      ssh_debug_register_callbacks(PrintDebug, PrintDebug, PrintDebug, nullptr);
    } else {
      return Usage(("unknown option " + arg).c_str());
    }
  }

  {
    CAgentSettings names;
    RegisterAgentSettings(&names);
    for (const std::string& s : sets)
      if (!ApplySetting(names, s)) return Usage(("unknown setting in --set " + s).c_str());
  }

  ssh_event_loop_initialize();
  ssh_event_loop_dont_check_termination();
  CAgentApp app(ui);
  if (!app.InstallExitSignals()) return Usage("signals cannot be served");
  if (ui.until_released && !ui.InstallReleaseSignal()) return Usage("signals cannot be served");
  const CAgentApp::StartResult started = app.InitInstance([&](CAgentSettings& settings) {
    for (const std::string& s : sets) ApplySetting(settings, s);
  });
  if (started == CAgentApp::StartResult::kHandedOver) return 0;
  if (started == CAgentApp::StartResult::kFailed) return 1;

  if (!app.ExitRequested()) {
    PrintLine({"READY"});
    if (lock_after >= 0) {
      const long whole = static_cast<long>(lock_after);
      ssh_register_timeout(whole, static_cast<long>((lock_after - whole) * 1e6), LockThunk, &app);
    }
    ssh_event_loop_run();
  }
  ssh_cancel_timeouts(LockThunk, &app);
  PrintLine({"EXIT"});
  app.ExitInstance();
  return 0;
}
