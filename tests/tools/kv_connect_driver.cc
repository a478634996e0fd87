// Headless driver of the connection object: connects with the real code,
// answers every prompt and box from the command line (the script of
// driver_script.h, with its BOX, BANNER, PROMPT and HOSTKEY lines), and
// prints what the user would have seen, one line each:
//   DIR hostkeys|userkeys PATH
//   EVENT connect-done|authenticated|disconnected|destroyed ...
//   TRANSPORT kex host-key cipher mac (client to server) cipher mac (server
//            to client), from the transport statistics, after authentication
//   EXIT status
// Newlines in texts are printed as "\n".
//
// Options: the login options and prompt answers of driver_script.h
// (--timeout defaults to 30 seconds), and:
//   --disconnect-after S    Disconnect S seconds after authentication
//   --exec COMMAND          after the login, run COMMAND on the host in a
//                           session channel without a terminal: our standard
//                           input goes to it (its end of input at ours), its
//                           standard output to ours and its standard error
//                           to ours.  The lines above then go to standard
//                           error, with these beside them:
//                             EVENT exec-started | exec-failed
//                             EVENT exec-ended STATUS
//                             SIGNAL name-or-number core|-
//                             TRANSFERRED in N out M   (payload bytes the
//                                          transport received and sent)
//                           --timeout then covers the login and the start of
//                           the command, not the command's run.  Not with
//                           --disconnect-after.
//   --ssh1-stdio 1          when the server speaks only protocol 1: the SSH1
//                           session's terminal is our standard input and
//                           output (a shell with a pseudo-terminal, as the
//                           terminal window gets it).  The lines above go to
//                           standard error, with
//                             EVENT ssh1-ended STATUS
//                           and the run ends with the session's exit status
//                           (as with --exec; a session that ended with -1,
//                           the SSH1 client's failure, gives 4, or 6 when
//                           the login was refused).  Not with --exec or
//                           --disconnect-after.
//   --generate-key rsa|dsa:BITS:NAME   no login: a new key pair NAME in
//                           UserKeys under --passphrase (driver_keygen.h);
//                           prints KEY <path> <fingerprint>
//   --local-forward L:HOST:P   after the login, a local tunnel from port L
//                           (127.0.0.1) to HOST:P, as the profile's tunnels
//                           are started (repeatable); prints
//                             EVENT local-forward L ok|failed
//   --remote-forward R:HOST:P  after the login, a remote tunnel from the
//                           server's port R to HOST:P (repeatable); prints
//                             EVENT remote-forward R ok|failed
//                           (over SSH1 both are part of the session's set-up:
//                           they are asked for before the shell starts, and
//                           a remote tunnel counts as asked for at once).
//   --upload-key PATH, --upload-set ...   after the login, upload the public
//                           key and disconnect (driver_upload.h)
//   --provider, --pin, --again, --again-pause, --ek-poll-ms   token
//                           providers, PIN answers and repeated logins
//                           (driver_tokens.h); with --again the exit status
//                           is the first failing login's, else 0
//
// Exit status (also printed as "EXIT status"):
//   0  authenticated; with --disconnect-after also disconnected cleanly at
//      our request (without it the connection stays up until --timeout,
//      which then ends the run with 0)
//   1  the settings could not prepare a connection
//   2  bad command line
//   3  time-out: --timeout passed before the login, or before the asked
//      Disconnect had ended the connection
//   4  connection error: no connection came up, or it ended other than at
//      our request
//   5  the host key was refused (by an answer, or by the check itself)
//   6  authentication failed
//   7  with --exec: the command could not be started (the channel or the
//      command was refused)
// With --exec, once the command has run, the driver ends with the
// command's own exit status instead; a command killed by a signal gives
// 128 + the signal's number (255 for a signal this system does not know),
// and a connection lost before the command ended gives 4.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/session/externalkeys.h"
#include "client/session/sshprotocolclient.h"
#include "client/settings/userdirs.h"
#include "client/ssh1/ssh1protocol.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/net/sshfdstream.h"
#include "qsh32/ssh2/sshtransport.h"
#include "tests/tools/driver_script.h"
#include "tests/tools/driver_keygen.h"
#include "tests/tools/driver_tokens.h"
#include "tests/tools/driver_upload.h"

namespace {

using kvdriver::Flat;
using kvdriver::Login;
using kvdriver::Print;
using kvdriver::RunNested;

enum ExitStatus {
  kExitSuccess = 0,
  kExitPrepareFailed = 1,
  kExitUsage = 2,
  kExitTimeout = 3,
  kExitConnectionError = 4,
  kExitHostKeyRefused = 5,
  kExitAuthFailed = 6,
  kExitCommandNotStarted = 7,
};

// The command of --exec and how it went.
struct ExecRun {
  std::string command;  // empty: no --exec
  SessionChannel channel = nullptr;
  bool started = false;  // the host accepted the command
  bool failed = false;   // the channel or the command was refused
  bool ended = false;    // the channel is gone
  uint32_t status = 0;
  bool signalled = false;
  int signal_status = 0;  // 128 + number, or 255
};
ExecRun g_exec;

// The SSH1 session of --ssh1-stdio and how it went.
struct Ssh1Run {
  bool wanted = false;
  SshStream terminal = nullptr;  // our standard input and output
  bool ended = false;
  int status = 0;
};
Ssh1Run g_ssh1;

// A tunnel of --local-forward or --remote-forward.
struct TunnelOption {
  bool local = true;
  int listen = 0;
  std::string host;
  int port = 0;
};
std::vector<TunnelOption> g_tunnels;

// "L:HOST:P" with both ports numbers in 1..65535.
bool ParseTunnel(const std::string& text, bool local, TunnelOption* out) {
  size_t a = text.find(':'), b = text.rfind(':');
  if (a == std::string::npos || a == b) return false;
  auto port = [](const std::string& p, int* value) {
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos)
      return false;
    *value = atoi(p.c_str());
    return *value >= 1 && *value <= 65535;
  };
  out->local = local;
  out->host = text.substr(a + 1, b - a - 1);
  return !out->host.empty() && port(text.substr(0, a), &out->listen) &&
         port(text.substr(b + 1), &out->port);
}

struct Driver {
  CSshProtocolClient* connection = nullptr;
  bool finished = false;
  double disconnect_after = -1;
  // How the run went.
  bool connect_failed = false;
  bool authenticated = false;
  bool auth_failed = false;
  bool host_key_refused = false;
  bool disconnect_requested = false;
  bool disconnected_by_us = false;  // the asked Disconnect, reason 11
  int disconnect_reason = -1;       // of the first "disconnected" event
  bool ended = false;               // the connection object went
  bool lost_before_asked = false;   // a disconnect came before we asked for one
};
Driver g_driver;
kvdriver::Login* g_login = nullptr;

// The status of a run with --exec once the login succeeded.
int ExitStatusOfCommand(const Driver& d, const ExecRun& e) {
  if (e.failed) return kExitCommandNotStarted;
  if (!e.started || !e.ended || d.lost_before_asked) return kExitConnectionError;
  return e.signalled ? e.signal_status : static_cast<int>(e.status);
}

int ExitStatusOfRun(const Driver& d) {
  if (d.host_key_refused) return kExitHostKeyRefused;
  // A connection that ends before the login also reports the login as
  // failed; only the end of the methods (or of the user's answers) is a
  // failed authentication.
  bool lost = d.disconnect_reason >= 0 && !d.disconnected_by_us &&
              d.disconnect_reason != SSH_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE &&
              d.disconnect_reason != SSH_DISCONNECT_AUTH_CANCELLED_BY_USER;
  if (d.auth_failed && (!lost || g_ssh1.ended)) return kExitAuthFailed;
  // The SSH1 client ends every session through the same disconnection:
  // its exit status tells how it went.
  if (g_ssh1.wanted && g_ssh1.ended && d.authenticated)
    return g_ssh1.status >= 0 ? g_ssh1.status : kExitConnectionError;
  if (d.connect_failed || lost) return kExitConnectionError;
  if (!d.authenticated) return d.ended ? kExitConnectionError : kExitTimeout;
  if (!g_exec.command.empty()) return ExitStatusOfCommand(d, g_exec);
  if (d.disconnect_after < 0 && !kvdriver::KeyUploadWanted()) return d.ended ? kExitConnectionError : kExitSuccess;
  if (d.disconnected_by_us && d.ended) return kExitSuccess;
  if (d.ended) return kExitConnectionError;
  return kExitTimeout;
}

void Finish(void*) {
  g_driver.finished = true;
  ssh_event_loop_abort();
}

void DisconnectNow(void*) {
  if (g_driver.connection != nullptr && !g_driver.disconnect_requested) {
    // As the application's Disconnect command: the user asked for it, so
    // no failure box follows.
    Print("EVENT disconnect-requested");
    g_driver.disconnect_requested = true;
    g_driver.connection->SetReportErrors(0);
    g_driver.connection->Disconnect();
  }
}

void OnConnectDone(int code, void*) {
  Print("EVENT connect-done " + std::to_string(code));
  // A failed connect releases the object itself.
  if (code != 0) {
    g_driver.connect_failed = true;
    g_driver.connection = nullptr;
    if (kvdriver::KeyUploadWanted()) kvdriver::CheckKeyUploadWithoutConnection(&g_login->script.boxes);
    ssh_register_timeout(0, 200000, Finish, nullptr);
  }
}
void OnDisconnected(int reason, int local, const char* message, void*) {
  Print("EVENT disconnected " + std::to_string(reason) + " " + std::to_string(local) + " " +
        Flat(message ? message : ""));
  if (g_driver.disconnect_reason < 0) g_driver.disconnect_reason = reason;
  kvdriver::KeyUploadConnectionLost();
  if (!g_driver.disconnect_requested) g_driver.lost_before_asked = true;
  // The transport refused the host key (the second code with old
  // disconnect codes).
  if (local && !g_driver.authenticated &&
      (reason == SSH_DISCONNECT_HOST_KEY_NOT_VERIFIABLE ||
       reason == SSH_DISCONNECT_OLD_HOST_AUTHENTICATION_FAILED))
    g_driver.host_key_refused = true;
  if (local && g_driver.disconnect_requested && reason == SSH_DISCONNECT_BY_APPLICATION)
    g_driver.disconnected_by_us = true;
}
void PrintTransport() {
  SshTransportStatisticsStruct st;
  if (!g_driver.connection || !g_driver.connection->GetTransportStatistics(&st)) return;
  auto name = [](const char* n) { return std::string(n ? n : "-"); };
  Print("TRANSPORT " + name(st.kex_name) + " " + name(st.host_key_algorithm) + " " +
        name(st.cipher_c_to_s) + " " + name(st.mac_c_to_s) + " " + name(st.cipher_s_to_c) + " " +
        name(st.mac_s_to_c));
}

// --- The command of --exec ---------------------------------------------

void OnTimeout(void*);

// The exit status of a command killed by the signal (as a shell gives it).
int SignalStatus(const char* name, uint32_t number) {
  static const struct {
    const char* name;
    int number;
  } kSignals[] = {{"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"ILL", SIGILL},
                  {"ABRT", SIGABRT}, {"FPE", SIGFPE},   {"KILL", SIGKILL}, {"SEGV", SIGSEGV},
                  {"PIPE", SIGPIPE}, {"ALRM", SIGALRM}, {"TERM", SIGTERM}, {"USR1", SIGUSR1},
                  {"USR2", SIGUSR2}, {"BUS", SIGBUS},   {"TRAP", SIGTRAP}};
  if (!name) return number > 0 && number < 128 ? 128 + static_cast<int>(number) : 255;
  for (const auto& s : kSignals)
    if (strcmp(name, s.name) == 0) return 128 + s.number;
  return 255;
}

void OnExitSignal(SessionChannel session, const char* name, uint32_t number, bool core) {
  if (session != g_exec.channel) return;
  g_exec.signalled = true;
  g_exec.signal_status = SignalStatus(name, number);
  Print(std::string("SIGNAL ") + (name ? name : std::to_string(number).c_str()) + " " +
        (core ? "core" : "-"));
}

void OnCommandStarted(int success, SessionChannel, void*) {
  Print(success ? "EVENT exec-started" : "EVENT exec-failed");
  if (!success) {
    g_exec.failed = true;
    ssh_register_timeout(0, 0, DisconnectNow, nullptr);
    return;
  }
  g_exec.started = true;
  // The command may run as long as it needs.
  ssh_cancel_timeouts(OnTimeout, nullptr);
}

void OnCommandEnded(uint32_t status, void*) {
  g_exec.ended = true;
  g_exec.status = status;
  g_exec.channel = nullptr;
  Print("EVENT exec-ended " + std::to_string(status));
  SshTransportStatisticsStruct st;
  if (g_driver.connection && g_driver.connection->GetTransportStatistics(&st))
    Print("TRANSFERRED in " + std::to_string(st.compressed_incoming_bytes) + " out " +
          std::to_string(st.compressed_outgoing_bytes));
  ssh_register_timeout(0, 0, DisconnectNow, nullptr);
}

// A descriptor of ours for a stream that closes it (-1 when fd is closed).
int Duplicate(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }

// Opens the command's session channel: our standard input and output are
// its channel stream, our standard error receives its extended data.
void StartCommand() {
  SshStream io = ssh_stream_fd_wrap2(Duplicate(STDIN_FILENO), Duplicate(STDOUT_FILENO), true);
  SshStream errors = ssh_stream_fd_wrap2(-1, Duplicate(STDERR_FILENO), true);
  if (io && errors)
    g_exec.channel = g_driver.connection->OpenCommandSession(
        80, 24, io, errors, g_exec.command.c_str(), OnCommandStarted, OnCommandEnded, nullptr);
  if (g_exec.channel) return;
  if (io) ssh_stream_destroy(io);
  if (errors) ssh_stream_destroy(errors);
  Print("EVENT exec-failed");
  g_exec.failed = true;
  ssh_register_timeout(0, 0, DisconnectNow, nullptr);
}

// The session of the SSH1 client ended (it reports no other end).
void OnSsh1Closed(int status, void*) {
  g_ssh1.ended = true;
  g_ssh1.status = status;
  Print("EVENT ssh1-ended " + std::to_string(status));
}

void OnRemoteForwardResult(int ok, void* context) {
  const TunnelOption* t = static_cast<const TunnelOption*>(context);
  Print("EVENT remote-forward " + std::to_string(t->listen) + (ok ? " ok" : " failed"));
}

// The tunnels of the command line, in their order, as the application
// starts the profile's after the login.
void StartTunnels() {
  for (TunnelOption& t : g_tunnels) {
    if (g_driver.connection == nullptr) return;
    if (t.local) {
      int ok = g_driver.connection->ForwardLocal(t.listen, t.host.c_str(), t.port, 1, "tcp");
      Print("EVENT local-forward " + std::to_string(t.listen) + (ok ? " ok" : " failed"));
      continue;
    }
    g_driver.connection->ForwardRemote(t.listen, t.host.c_str(), t.port, "tcp",
                                       OnRemoteForwardResult, &t);
    // Over SSH1 the request is part of the session's set-up: no answer
    // comes, it is taken as made.
    if (g_driver.connection && !g_driver.connection->IsSsh2()) OnRemoteForwardResult(1, &t);
  }
}

void OnAuthenticated(int result, void*) {
  Print("EVENT authenticated " + std::to_string(result));
  if (result != 0) {
    g_driver.authenticated = true;
    PrintTransport();
    StartTunnels();
    // The shell may run as long as it needs.
    if (g_ssh1.wanted) ssh_cancel_timeouts(OnTimeout, nullptr);
  } else {
    g_driver.auth_failed = true;
  }
  if (result != 0 && !g_exec.command.empty()) StartCommand();
  if (result != 0 && kvdriver::KeyUploadWanted())
    kvdriver::StartKeyUpload(g_driver.connection, &g_login->store, &g_login->script.boxes,
                             [] { ssh_register_timeout(0, 0, DisconnectNow, nullptr); });
  if (result != 0 && g_driver.disconnect_after >= 0) {
    long us = static_cast<long>(g_driver.disconnect_after * 1e6);
    ssh_register_timeout(us / 1000000, us % 1000000, DisconnectNow, nullptr);
  }
}
void OnDestroyed(void*) {
  Print("EVENT destroyed");
  g_driver.ended = true;
  CSshProtocolClient* c = CSshProtocolClient::GetCurrentConnection();
  CSshProtocolClient::SetCurrentConnection(nullptr);
  delete c;
  g_driver.connection = nullptr;
  ssh_register_timeout(0, 0, Finish, nullptr);
}
void OnDebug(int always, const char* text, void*) {
  if (always) Print("DEBUG " + Flat(text ? text : ""));
}
void OnBeforeSsh1(void*) {
  Print("EVENT before-ssh1");
  // As the terminal window does: the session's stream goes to the
  // connection before the SSH1 client takes over.
  if (g_ssh1.wanted && g_driver.connection)
    g_driver.connection->SetSsh1TerminalStream(g_ssh1.terminal, OnSsh1Closed, nullptr);
}
void OnTimeout(void*) {
  Print("EVENT timeout");
  Finish(nullptr);
}

// One login on a fresh connection object, as the command line asks:
// its exit status.
int RunOneLogin(Login& login) {
  const double disconnect_after = g_driver.disconnect_after;
  g_driver = Driver();
  g_driver.disconnect_after = disconnect_after;
  CSshProtocolClient* connection = login.Prepare();
  if (connection == nullptr) return kExitPrepareFailed;
  g_driver.connection = connection;
  if (g_ssh1.wanted) {
    g_ssh1.terminal = ssh_stream_fd_wrap2(Duplicate(STDIN_FILENO), Duplicate(STDOUT_FILENO), true);
    if (g_ssh1.terminal == nullptr) {
      fprintf(stderr, "cannot use standard input and output\n");
      return kExitUsage;
    }
  }
  long us = static_cast<long>(login.timeout * 1e6);
  ssh_register_timeout(us / 1000000, us % 1000000, OnTimeout, nullptr);
  login.Connect(connection, OnConnectDone, OnDisconnected, OnAuthenticated, OnDestroyed, OnDebug,
                OnBeforeSsh1, &g_driver);
  ssh_event_loop_dont_check_termination();
  ssh_event_loop_run();
  ssh_cancel_timeouts(OnTimeout, nullptr);
  if (g_driver.connection != nullptr) {
    // Timed out with the connection still there.
    CSshProtocolClient::SetCurrentConnection(nullptr);
    delete g_driver.connection;
    g_driver.connection = nullptr;
  }
  int status = ExitStatusOfRun(g_driver);
  kvdriver::RunDeferredReleases();
  if (g_ssh1.terminal != nullptr) ssh_stream_destroy(g_ssh1.terminal);
  g_ssh1.terminal = nullptr;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  ssh1_client_register();
  Login login(30);
  g_login = &login;
  std::string generate_key;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (i + 1 >= argc) {
      fprintf(stderr, "missing value for %s\n", a.c_str());
      return kExitUsage;
    }
    std::string v = argv[++i];
    Login::Option taken = login.TakeOption(a, v);
    if (taken == Login::kBad) return kExitUsage;
    if (taken == Login::kTaken) continue;
    kvdriver::UploadOption upload = kvdriver::TakeUploadOption(a, v);
    if (upload == kvdriver::UploadOption::kBad) return kExitUsage;
    if (upload == kvdriver::UploadOption::kTaken) continue;
    kvdriver::TokenOption token = kvdriver::TakeTokenOption(a, v);
    if (token == kvdriver::TokenOption::kBad) return kExitUsage;
    if (token == kvdriver::TokenOption::kTaken) continue;
    if (a == "--generate-key") generate_key = v;
    else if (a == "--disconnect-after") g_driver.disconnect_after = atof(v.c_str());
    else if (a == "--exec") g_exec.command = v;
    else if (a == "--ssh1-stdio") g_ssh1.wanted = v == "1";
    else if (a == "--local-forward" || a == "--remote-forward") {
      TunnelOption t;
      if (!ParseTunnel(v, a == "--local-forward", &t)) {
        fprintf(stderr, "bad tunnel %s\n", v.c_str());
        return kExitUsage;
      }
      g_tunnels.push_back(t);
    }
    else {
      fprintf(stderr, "unknown option %s\n", a.c_str());
      return kExitUsage;
    }
  }

  if (!generate_key.empty()) {
    std::string passphrase;
    if (!login.script.passphrases.empty()) passphrase = login.script.passphrases.front();
    return kvdriver::GenerateKeyFromOption(generate_key, passphrase);
  }
  if (!g_exec.command.empty() && g_driver.disconnect_after >= 0) {
    fprintf(stderr, "--exec and --disconnect-after exclude each other\n");
    return kExitUsage;
  }
  if (g_ssh1.wanted && (!g_exec.command.empty() || g_driver.disconnect_after >= 0)) {
    fprintf(stderr, "--ssh1-stdio excludes --exec and --disconnect-after\n");
    return kExitUsage;
  }
  if (kvdriver::AgainCount() > 0 &&
      (!g_exec.command.empty() || g_ssh1.wanted || kvdriver::KeyUploadWanted())) {
    fprintf(stderr, "--again excludes --exec, --ssh1-stdio and --upload-key\n");
    return kExitUsage;
  }
  // The command's streams make our descriptors non-blocking; they are
  // given back as they came.
  int flags[3];
  for (int fd = 0; fd < 3; fd++) flags[fd] = fcntl(fd, F_GETFL);
  if (!g_exec.command.empty() || g_ssh1.wanted) {
    kvdriver::g_report_fd = STDERR_FILENO;
    signal(SIGPIPE, SIG_IGN);
    ssh_channel_session_set_exit_signal_proc(OnExitSignal);
  }

  ssh_event_loop_initialize();
  // External keys (the agent's among them), as the application starts them.
  kvdriver::PrepareTokens();
  EkInitialize();
  Print("DIR hostkeys " + GetUserDirectory(kUserDirHostKeys));
  Print("DIR userkeys " + GetUserDirectory(kUserDirUserKeys));

  int status = kExitSuccess;
  const int runs = 1 + kvdriver::AgainCount();
  for (int k = 0; k < runs; k++) {
    if (k > 0) RunNested(kvdriver::AgainPause());
    if (runs > 1) Print("RUN " + std::to_string(k));
    int run_status = RunOneLogin(login);
    if (runs > 1) Print("RESULT " + std::to_string(k) + " " + std::to_string(run_status));
    if (status == kExitSuccess) status = run_status;
    if (run_status == kExitUsage) break;
  }
  Print("EXIT " + std::to_string(status));
  EkDestroy();
  kvdriver::FinishTokens();
  ssh_event_loop_uninitialize();
  for (int fd = 0; fd < 3; fd++)
    if (flags[fd] >= 0) fcntl(fd, F_SETFL, flags[fd]);
  return status;
}
