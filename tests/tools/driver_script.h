// What the headless drivers share: the output lines (one a line, newlines
// in texts printed as "\n"), the script that answers every prompt and box
// of a login from the command line, and the login options:
//   --host H --port P --user U --preset-password PW --methods LIST
//   --set NAME=VALUE        a setting by its key name ("RekeyInterval=2")
//   --profile FILE          the settings of a profile file, read as the client
//                           reads a profile; HostName, PortNumber and UserName
//                           become the host, port and user unless --host,
//                           --port or --user say otherwise.  A --set before
//                           it is overwritten, one after it wins.
//   --password TEXT         answer of the next password dialog
//   --change OLD,NEW,NEW2   answer of the next password-change dialog
//   --kbd A|B|...           answers of the next keyboard-interactive dialog
//   --passphrase TEXT, --pam TEXT
//   --passcode TEXT         answer of the next SecurID passcode dialog
//                           (none left: Cancel)
//   --new-pin PIN,CONFIRM   answer of the next SecurID new-PIN dialog
//                           (none left: Cancel)
//   --yes-no yes|no         answer of the next SecurID question (none left: No)
//   --hostkey yes|no|cancel|ok|yes-yes|yes-no   answer of the next host-key box
//                           (none left: the key is refused)
//   --box ok|cancel         answer of the next message box (default ok)
//   --hold-prompt SECONDS   keep every prompt and host-key box open that long
//                           (the event loop runs meanwhile, as in a dialog)
//   --hold-prompt-until-closed SECONDS
//                           keep every prompt and host-key box open until the
//                           server has closed the connection, at most that
//                           long; prints HOLD closed|time-out when it returns
//   --timeout S             give up after S seconds
//   --debug LEVEL           library debug output on stderr ("module: text")
// The script prints what the user would have seen:
//   BOX text_id caption_id wrapper_id buttons icon | caption | text -> answer
//   BANNER text
//   PROMPT password|passphrase|pam|kbd ... -> answer
//   PROMPT securid-passcode next=0|1 -> answer|cancel
//   PROMPT securid-new-pin | message -> answer|cancel
//   BOX text_id yes-no | caption | text -> yes|no     (a SecurID question)
//   WARNING text_id | caption | text                  (a SecurID warning box)
//   HOSTKEY kind | first | second -> answer
//   EVENT log <text>        an event for the system's log (ssh_log_event)
// Library warnings go to standard error as "warning: <text>" (with --debug
// every line as "module: text").
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/socket.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "client/session/sshconnectprep.h"
#include "client/session/sshprotocolclient.h"
#include "client/session/sshsecuriddlg.h"
#include "client/settings/config.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingscatalogue.h"
#include "qsh32/core/sshdebug.h"
#include "tests/tools/driver_output.h"

namespace kvdriver {

// Standard output, or standard error while standard output carries
// something else (a command's output).
inline int g_report_fd = STDOUT_FILENO;

// Writes all of text, waiting while the descriptor is full (a command's
// streams make the descriptors non-blocking).
inline void WriteWaiting(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p = {fd, POLLOUT, 0};
      poll(&p, 1, -1);
    } else if (n < 0 && errno != EINTR) {
      return;
    }
  }
}

inline void Print(const std::string& line) { WriteWaiting(g_report_fd, line + "\n"); }

inline std::string Take(std::deque<std::string>* queue, bool* had) {
  *had = !queue->empty();
  if (!*had) return "";
  std::string v = queue->front();
  queue->pop_front();
  return v;
}

inline std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

// Runs the event loop for a while inside a "dialog", or until done() holds
// (checked on every turn); returns whether it ended by done().
inline bool RunNested(double seconds, const std::function<bool()>& done = nullptr) {
  gint64 until = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
  while (g_get_monotonic_time() < until) {
    if (done && done()) return true;
    g_main_context_iteration(nullptr, FALSE), g_usleep(2000);
  }
  return false;
}

// Lets deferred releases run at the end of a driver: turns of the loop
// until nothing is due any more (at most 0.1 s), not a fixed pause.
inline void RunDeferredReleases() {
  RunNested(0.1, [] { return !g_main_context_pending(nullptr); });
}

// The driver's TCP connections (a driver holds one) as they are when a
// prompt opens, each held by a descriptor of our own, so that the server's
// close is seen as the peer's hang-up on it: the client may read the close
// in a turn of the loop before we look, and close its descriptor, but the
// socket stays open on ours.  Nothing is read.
class HeldConnections {
 public:
  HeldConnections() {
    std::vector<int> found;
    if (DIR* dir = opendir("/proc/self/fd")) {
      while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        long fd = strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
        if (IsTcpConnection(static_cast<int>(fd))) found.push_back(static_cast<int>(fd));
      }
      closedir(dir);
    }
    for (int fd : found) {
      int held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (held >= 0) held_.push_back(held);
    }
  }
  ~HeldConnections() {
    for (int fd : held_) close(fd);
  }
  HeldConnections(const HeldConnections&) = delete;
  HeldConnections& operator=(const HeldConnections&) = delete;

  // Whether the server has closed its end of one of them.
  bool ServerClosed() const {
    for (int fd : held_) {
      pollfd p = {fd, POLLRDHUP, 0};
      if (poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return true;
    }
    return false;
  }

 private:
  static bool IsTcpConnection(int fd) {
    sockaddr_storage local = {};
    socklen_t len = sizeof local;
    int type = 0, listening = 0;
    socklen_t int_len = sizeof type;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        (local.ss_family != AF_INET && local.ss_family != AF_INET6))
      return false;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &int_len) != 0 || type != SOCK_STREAM)
      return false;
    int_len = sizeof listening;
    return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &int_len) == 0 && !listening;
  }

  std::vector<int> held_;
};

struct Script : public SshReportSink,
                public SshAuthPrompter,
                public HostKeyPrompts,
                public SecurIdPrompter {
  std::deque<std::string> passwords, changes, kbd, passphrases, pams, hostkeys, boxes;
  std::deque<std::string> passcodes, new_pins, yes_no;
  double hold_prompt = 0;
  bool hold_until_closed = false;

  // Keeps a prompt open as --hold-prompt and --hold-prompt-until-closed ask.
  void Hold() {
    if (hold_prompt <= 0) return;
    if (!hold_until_closed) {
      RunNested(hold_prompt);
      return;
    }
    HeldConnections connections;
    bool closed = RunNested(hold_prompt, [&] { return connections.ServerClosed(); });
    Print(closed ? "HOLD closed" : "HOLD time-out");
  }

  int ShowBox(const SshReportBox& box) override {
    bool had;
    std::string answer = Take(&boxes, &had);
    int result = answer == "cancel" ? kSshAnswerCancel : kSshAnswerOk;
    Print("BOX " + std::to_string(box.text_id) + " " + std::to_string(box.caption_id) + " " +
          std::to_string(box.wrapper_id) + " " + std::to_string(box.buttons) + " " +
          std::to_string(box.icon) + " | " + Flat(box.caption) + " | " + Flat(box.text) +
          " -> " + (result == kSshAnswerOk ? "ok" : "cancel"));
    return result;
  }
  void ShowBanner(const std::string& text) override { Print("BANNER " + Flat(text)); }
  bool Answer(const char* kind, const std::string& detail, std::deque<std::string>* queue,
              std::string* out) {
    Hold();
    bool had;
    std::string v = Take(queue, &had);
    Print(std::string("PROMPT ") + kind + " " + Flat(detail) + " -> " + (had ? "answer" : "cancel"));
    if (had) *out = v;
    return had;
  }
  bool AskPassword(std::string* password) override {
    return Answer("password", "(ssh1)", &passwords, password);
  }
  bool AskPassphrase(const std::string& prompt, const std::string& comment,
                     std::string* passphrase) override {
    return Answer("passphrase", prompt + " | " + comment, &passphrases, passphrase);
  }
  bool AskPam(const std::string& prompt, bool echo, std::string* answer) override {
    return Answer("pam", prompt + (echo ? " (echo)" : ""), &pams, answer);
  }
  bool AskPassword(const std::string& caption, std::string* password) override {
    return Answer("password", caption, &passwords, password);
  }
  bool AskPasswordChange(const std::string& message, std::string* old_password,
                         std::string* new_password, std::string* retyped) override {
    std::string v;
    if (!Answer("change", message, &changes, &v)) return false;
    std::vector<std::string> parts = Split(v, ',');
    parts.resize(3);
    *old_password = parts[0];
    *new_password = parts[1];
    *retyped = parts[2];
    return true;
  }
  void ShowPasswordMismatch() override { Print("BOX mismatch | Passwords didn't match!"); }
  bool AskKbdInteractive(const std::string& name, const std::string& instruction,
                         const std::vector<SshAuthKbdPrompt>& prompts,
                         std::vector<std::string>* answers) override {
    std::string detail = name + " | " + instruction;
    for (const SshAuthKbdPrompt& p : prompts) detail += " | " + p.text + (p.echo ? " (echo)" : "");
    if (prompts.empty() && kbd.empty()) {
      // A round without prompts: the dialog only shows the texts; OK.
      Print("PROMPT kbd " + Flat(detail) + " -> ok");
      answers->clear();
      return true;
    }
    std::string v;
    if (!Answer("kbd", detail, &kbd, &v)) return false;
    *answers = Split(v, '|');
    return true;
  }
  int HostKeyMessage(int kind, const std::string& first, const std::string& second) override {
    Hold();
    bool had;
    std::string v = Take(&hostkeys, &had);
    // No answer refuses the key (for an unknown host "no" would accept it
    // without storing).
    int result = kind == kHostKeyMessageUnknown ? kHostKeyButtonCancel : kHostKeyButtonNo;
    if (v == "no") result = kHostKeyButtonNo;
    if (v == "yes" || v == "yes-yes") result = kHostKeyButtonYes;
    if (v == "cancel" || v == "yes-no") result = kHostKeyButtonCancel;
    if (v == "ok") result = kHostKeyButtonOk;
    Print("HOSTKEY " + std::to_string(kind) + " | " + Flat(first) + " | " + Flat(second) +
          " -> " + (had ? v : "refused"));
    return result;
  }
  void HostKeyBox(int text_id, const std::string& argument) override {
    Print("BOX " + std::to_string(text_id) + " hostkey | " + Flat(argument) + " -> ok");
  }
  // The SecurID prompts.  Entries are never printed; the box showing the
  // server's PIN is, as the user is meant to read it.
  bool AskPasscode(bool next_code, std::string* passcode) override {
    return Answer("securid-passcode", next_code ? "next=1" : "next=0", &passcodes, passcode);
  }
  bool AskNewPin(const std::string& message, std::string* pin, std::string* confirm) override {
    std::string v;
    if (!Answer("securid-new-pin", "| " + message, &new_pins, &v)) return false;
    size_t comma = v.find(',');
    *pin = v.substr(0, comma);
    *confirm = comma == std::string::npos ? "" : v.substr(comma + 1);
    return true;
  }
  void Warn(unsigned int text_id, const std::string& text, const std::string& caption) override {
    Hold();
    Print("WARNING " + std::to_string(text_id) + " | " + Flat(caption) + " | " + Flat(text));
  }
  bool AskYesNo(unsigned int text_id, const std::string& text,
                const std::string& caption) override {
    Hold();
    bool had;
    bool yes = Take(&yes_no, &had) == "yes";
    Print("BOX " + std::to_string(text_id) + " yes-no | " + Flat(caption) + " | " + Flat(text) +
          " -> " + (yes ? "yes" : "no"));
    return yes;
  }
};

inline bool SetByName(CConfig* store, const std::string& name, const std::string& value) {
  int count = 0;
  const SettingDefinition* defs = SettingCatalogue(&count);
  for (int i = 0; i < count; i++) {
    if (defs[i].key == nullptr || name != defs[i].key) continue;
    switch (defs[i].kind) {
      case KIND_BOOL:
        store->SetBool(defs[i].id, value == "1" || value == "yes" || value == "true");
        return true;
      case KIND_INT:
        store->SetInt(defs[i].id, atoi(value.c_str()));
        return true;
      case KIND_STRING:
        store->SetString(defs[i].id, value.c_str());
        return true;
      default:
        return false;
    }
  }
  return false;
}

// Where and as whom a driver logs in.
struct Login {
  std::string host = "127.0.0.1", port = "22", user, preset, methods;
  bool methods_given = false;
  bool host_given = false, port_given = false, user_given = false;
  double timeout;
  Script script;
  CConfig store;

  explicit Login(double default_timeout) : timeout(default_timeout) {
    RegisterDefaultSettings(&store);
    ssh_debug_register_callback(Diagnostic, nullptr);
  }

  enum Option { kTaken, kNotMine, kBad };

  // Takes one login option and its value; kBad has printed why.
  Option TakeOption(const std::string& name, const std::string& value) {
    if (name == "--host") host = value, host_given = true;
    else if (name == "--port") port = value, port_given = true;
    else if (name == "--user") user = value, user_given = true;
    else if (name == "--preset-password") preset = value;
    else if (name == "--methods") methods = value, methods_given = true;
    else if (name == "--password") script.passwords.push_back(value);
    else if (name == "--change") script.changes.push_back(value);
    else if (name == "--kbd") script.kbd.push_back(value);
    else if (name == "--passphrase") script.passphrases.push_back(value);
    else if (name == "--pam") script.pams.push_back(value);
    else if (name == "--passcode") script.passcodes.push_back(value);
    else if (name == "--new-pin") script.new_pins.push_back(value);
    else if (name == "--yes-no") script.yes_no.push_back(value);
    else if (name == "--hostkey") script.hostkeys.push_back(value);
    else if (name == "--box") script.boxes.push_back(value);
    else if (name == "--hold-prompt") script.hold_prompt = atof(value.c_str());
    else if (name == "--hold-prompt-until-closed")
      script.hold_prompt = atof(value.c_str()), script.hold_until_closed = true;
    else if (name == "--timeout") timeout = atof(value.c_str());
    else if (name == "--debug") EnableDebug(atoi(value.c_str()));
    else if (name == "--set") return TakeSetting(value);
    else if (name == "--profile") return TakeProfile(value);
    else return kNotMine;
    return kTaken;
  }

  // The connection object, with the script as its user interface; NULL
  // (deleted) when the settings could not prepare it.
  CSshProtocolClient* Prepare() {
    CSshProtocolClient* connection = new CSshProtocolClient(&store);
    SshConnectionUi ui;
    ui.reports = &script;
    ui.auth = &script;
    ui.host_keys = &script;
    connection->SetUserInterface(ui);
    ssh_securid_dlg_set_prompter(&script);
    ssh_securid_dlg_set_window(nullptr, nullptr);
    if (PrepareConnection(connection, store, &script)) return connection;
    delete connection;
    return nullptr;
  }

  // Starts the login on a prepared connection.
  void Connect(CSshProtocolClient* connection, SshConnectDoneCB on_connect_done,
               SshDisconnectedCB on_disconnected, SshAuthenticatedCB on_authenticated,
               SshDestroyedCB on_destroyed, SshDebugTextCB on_debug,
               SshBeforeSsh1CB on_before_ssh1, void* context) {
    ConnectParameters params = ConnectParametersFromSettings(store);
    connection->Connect(host.c_str(), user.c_str(), preset.c_str(), port.c_str(),
                        params.socks_server.c_str(),
                        params.has_socks_port ? params.socks_port.c_str() : nullptr,
                        methods_given ? methods.c_str() : params.methods.c_str(), params.timeout,
                        on_connect_done, on_disconnected, on_authenticated, on_destroyed,
                        on_debug, on_before_ssh1, context);
  }

 private:
  static bool& DebugOn() {
    static bool on = false;
    return on;
  }
  static void EnableDebug(int level) {
    ssh_debug_set_global_level(level);
    DebugOn() = true;
  }
  static void Diagnostic(const SshDebugMessage* m, void*) {
    const char* text = m->text ? m->text : "";
    if (m->kind == SSH_DEBUG_KIND_LOG_EVENT) Print("EVENT log " + Flat(text));
    if (DebugOn())
      fprintf(stderr, "%s: %s\n", m->module ? m->module : "-", text);
    else if (m->kind == SSH_DEBUG_KIND_WARNING)
      fprintf(stderr, "warning: %s\n", text);
    else if (m->kind == SSH_DEBUG_KIND_FATAL)
      fprintf(stderr, "fatal: %s\n", text);
  }

  // The profile read into a store of every setting, which the login's
  // store then takes over.
  Option TakeProfile(const std::string& path) {
    if (access(path.c_str(), R_OK) != 0) {
      fprintf(stderr, "cannot read the profile %s\n", path.c_str());
      return kBad;
    }
    CConfigStorage profile;
    RegisterDefaultSettings(&profile);
    profile.ReadFile(path, false);
    store.AssignFrom(&profile);
    if (!host_given) host = store.GetCString(setting::kHostName);
    if (!port_given) port = std::to_string(store.GetInt(setting::kPortNumber));
    if (!user_given) user = store.GetCString(setting::kUserName);
    return kTaken;
  }

  Option TakeSetting(const std::string& value) {
    size_t eq = value.find('=');
    if (eq != std::string::npos && SetByName(&store, value.substr(0, eq), value.substr(eq + 1)))
      return kTaken;
    fprintf(stderr, "unknown setting %s\n", value.c_str());
    return kBad;
  }
};

}  // namespace kvdriver
