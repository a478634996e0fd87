// Headless driver of the file-copy engine: logs in with the real connection
// object (answering prompts as the script of driver_script.h does), opens
// the "sftp" subsystem on a stream pair, lends the SFTP client to a copy
// run (file_transfer_start) as a file-transfer window does, and prints
// what the run reported, one line each (a newline in a text as "\n"):
//   PERFILE src | dst | size
//   ERROR code | text
//   PROGRESS name read written skipped secs finished
//   OVERWRITE dst -> yes|no|rename:NAME
//   RENAMED old | new
//   NEWLINE src|dst -> unix|windows
//   STARTED yes|no
//   DONE code | text
//   EXIT status
// A login that fails, or an "sftp" subsystem that does not come up, is
// reported as "ERROR 4 | ..." before EXIT.
//
// Options (besides the login options of driver_script.h):
//   --upload | --download   the direction (one of them)
//   --location L, or any word that is not an option (all words after
//                           "--"): a source location, in order (repeatable)
//   --dest PATH             the destination folder
//   --buffers N --buffer-size N   requests in flight and their size
//   --checksum --incremental --preserve-time
//   --text-mode N           the transfer mode bits (1 all text, 2 by
//                           extension, 4 ask for newlines)
//   --ascii-ext LIST        extensions of text files ("txt,c,h")
//   --overwrite yes|no|rename:NAME   answer of the next overwrite question
//                           (NAME is the whole destination path); without
//                           the option the run has no overwrite question,
//                           with it the answers left over are "no"
//   --newline unix|windows  answer of the next newline question (left over:
//                           unix); with it the run has no newlines of its
//                           own, so a side whose server announces none is
//                           asked
//   --abort-after-bytes N   abort the run through the handle given at
//                           STARTED once the files read so far reach N
//                           bytes (0: at once); no DONE follows
//   --server-cmd PROGRAM    no login: speak SFTP to PROGRAM over a socket
//                           pair (its standard input and output)
//   --timeout S             give up after S seconds (default 600)
//   --debug LEVEL           library debug output on stderr
//
// Exit status (also printed as "EXIT status"): 0 when DONE gave 0 and no
// ERROR came, 1 after errors (or an aborted run, which has no DONE), 2 bad
// usage, 3 time-out.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "client/filecopy/filetransferwin.h"
#include "client/session/sshprotocolclient.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/net/sshfdstream.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/sftp/sshfileclient.h"
#include "tests/tools/driver_script.h"

namespace {

using kvdriver::Flat;
using kvdriver::Login;
using kvdriver::Print;
using kvdriver::RunNested;

enum ExitStatus { kExitSuccess = 0, kExitErrors = 1, kExitUsage = 2, kExitTimeout = 3 };

struct Options {
  int direction = -1;  // 1 upload, 0 download
  std::vector<std::string> locations;
  std::string dest;
  bool dest_given = false;
  SshFileCopyTransferAttrsStruct attrs;
  std::string ascii_extensions;
  bool ask_overwrite = false;
  std::deque<std::string> overwrite;
  bool ask_newline = false;
  std::deque<std::string> newline;
  bool abort_given = false;
  uint64_t abort_after = 0;
  std::string server_cmd;
};

struct Run {
  Options options;
  CSshProtocolClient* connection = nullptr;
  SshStream app_end = nullptr;  // our end of the sftp channel until wrapped
  // The channel's end of the pair: the session channel does not destroy
  // it, so it is ours again once the channel has gone.
  SshStream channel_end = nullptr;
  SshFileClient client = nullptr;
  pid_t server_pid = -1;
  SshOperationHandle handle = nullptr;
  bool started = false;
  bool done = false;
  int done_code = -1;
  bool errors = false;
  bool aborted = false;
  bool timed_out = false;
  bool ending = false;
  // Bytes read of the files that have finished, for --abort-after-bytes.
  uint64_t bytes_finished = 0;
};
Run g_run;

bool ParseNumber(const std::string& text, uint64_t* out) {
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

bool ParseNumber32(const std::string& text, uint32_t* out) {
  uint64_t v;
  if (!ParseNumber(text, &v) || v > 0xffffffffu) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ValidOverwrite(const std::string& answer) {
  return answer == "yes" || answer == "no" ||
         (answer.compare(0, 7, "rename:") == 0 && answer.size() > 7);
}

// --- The run's callbacks ---------------------------------------------------

void Finish(void*) { ssh_event_loop_abort(); }

void EndRun(void*);

void EndSoon() {
  if (g_run.ending) return;
  g_run.ending = true;
  ssh_register_timeout(0, 0, EndRun, nullptr);
}

void OnError(SshFileCopyError error, const char* message, void*) {
  g_run.errors = true;
  Print("ERROR " + std::to_string(error) + " | " + Flat(message ? message : ""));
}

void OnDone(SshFileCopyError error, const char* message, void*) {
  g_run.done = true;
  g_run.done_code = error;
  g_run.handle = nullptr;
  Print("DONE " + std::to_string(error) + " | " + Flat(message ? message : ""));
  EndSoon();
}

void OnPerFile(const char* source, const char* dest, uint64_t size, void*) {
  Print(std::string("PERFILE ") + Flat(source) + " | " + Flat(dest) + " | " +
        std::to_string(size));
}

void AbortNow(void*) {
  if (g_run.handle == nullptr || g_run.aborted) return;
  g_run.aborted = true;
  ssh_operation_abort(g_run.handle);
  g_run.handle = nullptr;
  // Long enough to show that nothing of the run follows.
  RunNested(0.3);
  EndSoon();
}

// As a user's click would: from the event loop, after the current call.
void AbortLater() { ssh_register_timeout(0, 0, AbortNow, nullptr); }

void OnStarted(SshOperationHandle handle, void*) {
  g_run.started = true;
  g_run.handle = handle;
  Print(std::string("STARTED ") + (handle ? "yes" : "no"));
  if (handle && g_run.options.abort_given && g_run.options.abort_after == 0) AbortLater();
}

void OnProgress(SshFileCopyConnection, SshFileCopyFile source_file, SshFileCopyConnection,
                SshFileCopyFile, uint64_t read_bytes, uint64_t written_bytes,
                uint64_t skipped_bytes, uint64_t elapsed_seconds, int finished, void*) {
  Print("PROGRESS " + Flat(ssh_file_copy_file_get_name(source_file)) + " " +
        std::to_string(read_bytes) + " " + std::to_string(written_bytes) + " " +
        std::to_string(skipped_bytes) + " " + std::to_string(elapsed_seconds) + " " +
        std::to_string(finished));
  uint64_t total = g_run.bytes_finished + read_bytes;
  if (finished) g_run.bytes_finished = total;
  if (g_run.options.abort_given && total >= g_run.options.abort_after) AbortLater();
}

void OnOverwrite(SshFileCopyFile, SshFileCopyFile destination,
                 SshFileCopyOverwriteAnswerCB answer, void* answer_context, void*) {
  bool had;
  std::string v = kvdriver::Take(&g_run.options.overwrite, &had);
  if (!had) v = "no";
  Print("OVERWRITE " + Flat(ssh_file_copy_file_get_name(destination)) + " -> " + v);
  if (v == "yes")
    answer(1, answer_context, nullptr);
  else if (v == "no")
    answer(0, answer_context, nullptr);
  else
    answer(2, answer_context, v.substr(7).c_str());
}

void OnNameChanged(SshFileCopyFile, const char* old_name, const char* new_name, void*) {
  Print(std::string("RENAMED ") + Flat(old_name) + " | " + Flat(new_name));
}

void OnNewlineQuery(int side, SshFileCopyNewlineAnswerCB answer, void* answer_context, void*) {
  bool had;
  std::string v = kvdriver::Take(&g_run.options.newline, &had);
  if (!had) v = "unix";
  Print(std::string("NEWLINE ") + (side == 0 ? "src" : "dst") + " -> " + v);
  answer(v == "windows" ? "\r\n" : "\n", answer_context);
}

void StartCopy(void*) {
  Options& o = g_run.options;
  o.attrs.progress_cb = OnProgress;
  o.attrs.name_changed_cb = OnNameChanged;
  if (o.ask_overwrite) o.attrs.overwrite_cb = OnOverwrite;
  if (o.ask_newline) {
    // The answers decide where no server announces its newline.
    o.attrs.newline_query_cb = OnNewlineQuery;
    o.attrs.src_newline = o.attrs.dest_newline = nullptr;
  }
  if (!o.ascii_extensions.empty()) o.attrs.ascii_extensions = o.ascii_extensions.c_str();
  SshADTContainer locations = ssh_adt_create_generic(SSH_ADT_LIST, nullptr, nullptr, nullptr);
  for (const std::string& l : o.locations) ssh_adt_insert(locations, const_cast<char*>(l.c_str()));
  file_transfer_start(g_run.client, o.direction == 1, locations, o.dest.c_str(), &o.attrs,
                      OnDone, OnError, OnPerFile, OnStarted, nullptr);
  ssh_adt_destroy(locations);
}

void OnClientReady(void*) { StartCopy(nullptr); }

// --- The way to the server -------------------------------------------------

void LoginFailed(const std::string& why) {
  if (g_run.ending) return;
  OnError(SSH_FC_ERROR_CONNECTION_FAILED, why.c_str(), nullptr);
  EndSoon();
}

void OnSftpOpened(int success, SessionChannel, void*) {
  SshStream app_end = g_run.app_end;
  g_run.app_end = nullptr;
  if (!success) {
    ssh_stream_destroy(app_end);
    LoginFailed("the sftp subsystem was refused");
    return;
  }
  g_run.client = ssh_file_client_wrap(app_end, OnClientReady, nullptr);
}

void DestroyChannelEnd() {
  if (g_run.channel_end) ssh_stream_destroy(g_run.channel_end);
  g_run.channel_end = nullptr;
}

void OnSftpClosed(uint32_t, void*) { DestroyChannelEnd(); }

void OnConnectDone(int code, void*) {
  // A failed connect releases the object itself.
  if (code == 0) return;
  g_run.connection = nullptr;
  LoginFailed("connecting failed");
}

void OnDisconnected(int, int, const char*, void*) {}

void OnAuthenticated(int result, void*) {
  if (result == 0) {
    LoginFailed("authentication failed");
    return;
  }
  ssh_stream_pair_create(&g_run.channel_end, &g_run.app_end);
  if (g_run.connection->OpenSftpSession(g_run.channel_end, OnSftpOpened, OnSftpClosed, nullptr) ==
      nullptr) {
    DestroyChannelEnd();
    ssh_stream_destroy(g_run.app_end);
    g_run.app_end = nullptr;
    LoginFailed("no sftp session could be opened");
  }
}

void OnDestroyed(void*) {
  CSshProtocolClient* c = CSshProtocolClient::GetCurrentConnection();
  CSshProtocolClient::SetCurrentConnection(nullptr);
  delete c;
  g_run.connection = nullptr;
  // With the run going on, the client has lost its stream and the run
  // ends with its own DONE.
  if (g_run.ending)
    ssh_register_timeout(0, 0, Finish, nullptr);
  else if (g_run.client == nullptr)
    LoginFailed("the connection ended");
}

void OnDebug(int, const char*, void*) {}
void OnBeforeSsh1(void*) {}

// Starts PROGRAM with a socket pair as its standard input and output.
SshStream StartServerProgram(const std::string& program) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 0);
    dup2(fds[1], 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return nullptr;
  }
  g_run.server_pid = pid;
  return ssh_stream_fd_wrap(fds[0], true);
}

// Waits a little for the server program to end by itself, then kills it.
void ReapServerProgram() {
  if (g_run.server_pid <= 0) return;
  for (int i = 0; i < 200; i++) {
    if (waitpid(g_run.server_pid, nullptr, WNOHANG) != 0) return;
    usleep(10000);
  }
  kill(g_run.server_pid, SIGKILL);
  waitpid(g_run.server_pid, nullptr, 0);
}

void EndRun(void*) {
  if (g_run.client) ssh_file_client_destroy(g_run.client);
  g_run.client = nullptr;
  if (g_run.connection == nullptr) {
    Finish(nullptr);
    return;
  }
  g_run.connection->SetReportErrors(0);
  g_run.connection->Disconnect();
  // The connection goes through OnDestroyed; this is the last resort.
  ssh_register_timeout(5, 0, Finish, nullptr);
}

void OnTimeout(void*) {
  g_run.timed_out = true;
  Finish(nullptr);
}

// --- Command line ------------------------------------------------------------

bool IsFlag(const std::string& a) {
  return a == "--upload" || a == "--download" || a == "--checksum" || a == "--incremental" ||
         a == "--preserve-time";
}

void TakeFlag(const std::string& a, Options* o) {
  if (a == "--upload") o->direction = 1;
  else if (a == "--download") o->direction = 0;
  else if (a == "--checksum") o->attrs.checksum = true;
  else if (a == "--incremental") o->attrs.incremental_checksum = true;
  else o->attrs.preserve_time = true;
}

bool TakeCopyOption(const std::string& a, const std::string& v, Options* o) {
  if (a == "--location") o->locations.push_back(v);
  else if (a == "--dest") o->dest = v, o->dest_given = true;
  else if (a == "--buffers") return ParseNumber32(v, &o->attrs.max_buffers);
  else if (a == "--buffer-size") return ParseNumber32(v, &o->attrs.max_buf_size);
  else if (a == "--text-mode") return ParseNumber32(v, &o->attrs.transfer_mode);
  else if (a == "--ascii-ext") o->ascii_extensions = v;
  else if (a == "--overwrite") {
    o->ask_overwrite = true;
    o->overwrite.push_back(v);
    return ValidOverwrite(v);
  } else if (a == "--newline") {
    o->ask_newline = true;
    o->newline.push_back(v);
    return v == "unix" || v == "windows";
  } else if (a == "--abort-after-bytes") {
    o->abort_given = true;
    return ParseNumber(v, &o->abort_after);
  } else if (a == "--server-cmd") o->server_cmd = v;
  else return false;
  return true;
}

// Fills the options and login; false after printing why on bad usage.
bool ParseCommandLine(int argc, char** argv, Options* o, Login* login) {
  bool words_only = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (words_only || a.compare(0, 2, "--") != 0) {
      o->locations.push_back(a);
    } else if (a == "--") {
      words_only = true;
    } else if (IsFlag(a)) {
      TakeFlag(a, o);
    } else if (i + 1 >= argc) {
      fprintf(stderr, "missing value for %s\n", a.c_str());
      return false;
    } else {
      std::string v = argv[++i];
      Login::Option taken = login->TakeOption(a, v);
      if (taken == Login::kBad) return false;
      if (taken == Login::kNotMine && !TakeCopyOption(a, v, o)) {
        fprintf(stderr, "bad option or value: %s %s\n", a.c_str(), v.c_str());
        return false;
      }
    }
  }
  const char* missing = o->direction < 0           ? "--upload or --download"
                        : o->locations.empty()      ? "a location"
                        : !o->dest_given            ? "--dest"
                                                    : nullptr;
  if (missing) fprintf(stderr, "missing %s\n", missing);
  return missing == nullptr;
}

int ExitStatusOfRun() {
  if (g_run.timed_out) return kExitTimeout;
  if (g_run.done && g_run.done_code == 0 && !g_run.errors) return kExitSuccess;
  return kExitErrors;
}

// Starts the way to the server; false when it could not even begin.
bool Connect(Login* login) {
  if (!g_run.options.server_cmd.empty()) {
    SshStream stream = StartServerProgram(g_run.options.server_cmd);
    if (stream == nullptr) return false;
    g_run.client = ssh_file_client_wrap(stream, OnClientReady, nullptr);
    return true;
  }
  g_run.connection = login->Prepare();
  if (g_run.connection == nullptr) return false;
  login->Connect(g_run.connection, OnConnectDone, OnDisconnected, OnAuthenticated, OnDestroyed,
                 OnDebug, OnBeforeSsh1, nullptr);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Login login(600);
  file_transfer_default_attributes(&g_run.options.attrs);
  if (!ParseCommandLine(argc, argv, &g_run.options, &login)) {
    Print("EXIT " + std::to_string(kExitUsage));
    return kExitUsage;
  }
  signal(SIGPIPE, SIG_IGN);
  ssh_event_loop_initialize();
  long us = static_cast<long>(login.timeout * 1e6);
  ssh_register_timeout(us / 1000000, us % 1000000, OnTimeout, nullptr);
  if (!Connect(&login)) LoginFailed("the connection could not be prepared");
  ssh_event_loop_dont_check_termination();
  ssh_event_loop_run();
  ssh_cancel_timeouts(OnTimeout, nullptr);
  ssh_cancel_timeouts(Finish, nullptr);
  ssh_cancel_timeouts(EndRun, nullptr);
  if (g_run.timed_out) {
    // The run may still hold the client: nothing more of it is served.
    if (g_run.server_pid > 0) kill(g_run.server_pid, SIGKILL);
    ReapServerProgram();
    Print("EXIT " + std::to_string(kExitTimeout));
    _exit(kExitTimeout);
  }
  if (g_run.client) ssh_file_client_destroy(g_run.client);
  if (g_run.connection != nullptr) {
    CSshProtocolClient::SetCurrentConnection(nullptr);
    delete g_run.connection;
  }
  // With the connection gone no channel is left to use it.
  DestroyChannelEnd();
  ReapServerProgram();
  int status = ExitStatusOfRun();
  kvdriver::RunDeferredReleases();
  Print("EXIT " + std::to_string(status));
  ssh_event_loop_uninitialize();
  return status;
}
