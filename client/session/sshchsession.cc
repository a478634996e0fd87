// The client's "session" channel: start requests in one pass, exit status
// and signal from the server, window size changes and close.
#include "client/session/sshchsession.h"

#include <string.h>

#include <string>

#include "client/res/resstrings.h"
#include "client/session/sshchagent.h"
#include "client/settings/sshappcommon.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshregex.h"
#include "qsh32/util/sshwire.h"

// Carries one session channel from open to destruction in a single heap record, which is also the
// context of the connection library's callbacks. ssh_channel_session_start copies its arguments
// and asks for the channel; once it is open, ssh_channel_session_open_done sends the optional
// requests and then the one that starts the shell, command or subsystem, without waiting for
// replies in between. The reply to that last request decides the outcome reported through
// open_done. ssh_channel_session_destroy frees the record before it calls close_notify, so the
// pointer that start returned is dead by then.
#define SSH_DEBUG_MODULE "Ssh2ChannelSession"

namespace {

// Both hooks are shared by all sessions and may be null; the X11 request or the signal report is
// then simply left out.
SshSessionX11RequestProc g_x11_request = nullptr;
SshSessionExitSignalProc g_exit_signal = nullptr;

// Why a start failed: the channel refused (reason, the server's words),
// or the final request refused (the subsystem or command).
constexpr unsigned kStrSessionChannelRefused = 34506;
constexpr unsigned kStrSubsystemRefused = 34507;
constexpr unsigned kStrCommandRefused = 34508;
constexpr unsigned kStrShellRefused = 34509;

// A definition is name=value; the name is any run of bytes but "=".
const char kEnvPattern[] = "^([^=]+)=(.*)$";

// Window and largest packet offered for a session channel, and for the
// "sftp" subsystem (the values bulk SFTP clients offer).
constexpr uint32_t kSessionWindowSize = 100000;
constexpr uint32_t kSessionMaxPacket = 8192;
constexpr uint32_t kSftpWindowSize = 2 * 1024 * 1024;
constexpr uint32_t kSftpMaxPacket = 32768;

// Stops at the first null entry, so the list must have no gaps; SendEnvironment closes those it
// makes.
void FreeEnvironment(char** environment) {
  if (!environment) return;
  for (char** p = environment; *p; p++) ssh_xfree(*p);
  ssh_xfree(environment);
}

// A missing or empty list gives null, which SendEnvironment takes as nothing to send.
char** CopyEnvironment(const char* const* environment) {
  if (!environment || !environment[0]) return nullptr;
  size_t n = 0;
  while (environment[n]) n++;
  // The extra zeroed entry is the terminator that FreeEnvironment and SendEnvironment stop at.
  char** copy = static_cast<char**>(ssh_xcalloc(n + 1, sizeof(char*)));
  for (size_t i = 0; i < n; i++) copy[i] = ssh_xstrdup(environment[i]);
  return copy;
}

// The server's words in a text of ours: printable characters only (any
// other byte becomes '?'), at most 200 of them.
std::string ServerWords(const unsigned char* text, size_t len) {
  std::string words;
  for (size_t i = 0; i < len && words.size() < 200; i++)
    words += (text[i] >= 0x20 && text[i] < 0x7f) ? static_cast<char>(text[i]) : '?';
  return words;
}

// The record's failure text (replacing any earlier one).
void SetFailure(SessionChannel s, const std::string& text) {
  ssh_xfree(s->failure);
  s->failure = ssh_xstrdup(text.c_str());
}

// The copies needed only while the start requests go out.
void ReleaseStartCopies(SessionChannel s) {
  // Each pointer is cleared as it is freed, because this runs once when the start is settled and
  // again from ssh_channel_session_destroy.
  ssh_xfree(s->command_or_subsystem);
  s->command_or_subsystem = nullptr;
  ssh_xfree(s->terminal_type);
  s->terminal_type = nullptr;
  FreeEnvironment(s->environment);
  s->environment = nullptr;
}

// Every reply gets the session record as its context. A null reply sends the request without
// asking for an answer, so a refusal then goes unnoticed.
void SendRequest(SessionChannel s, const char* name, const sshwire::Writer& payload,
                 SshConnChannelReplyProc reply) {
  ssh_conn_send_channel_request(s->common->conn, s->channel_id, name, payload.data(),
                                payload.size(), reply, s);
}

// Sends one "env" per definition that parses; keeps the sent definitions
// at the front of the list, in order, for the replies.
void SendEnvironment(SessionChannel s) {
  if (!s->environment) return;
  SshRegexMatcher re =
      ssh_regex_create(ssh_app_get_global_regex_context(), kEnvPattern, SSH_REGEX_SYNTAX_EGREP);
  SSH_ASSERT(re != nullptr);
  size_t kept = 0;
  // Compacts the list in place. For "A=1", "bad", "B=2" the second is freed and "B=2" moves to
  // index 1, which leaves "A=1", "B=2", null and env_sent at 2.
  for (size_t i = 0; s->environment[i]; i++) {
    char* def = s->environment[i];
    // From here the loop owns def until it is freed or stored again. kept is never greater than i,
    // so storing can't overwrite an entry not yet visited.
    s->environment[i] = nullptr;
    char* name = nullptr;
    char* value = nullptr;
    // The name ends at the first "=": "A=b=c" gives the name "A" and the value "b=c". "=x" and a
    // bare "NAME" don't match.
    if (re && ssh_regex_match_cstr(re, def)) {
      name = ssh_regex_get_submatch(re, 1);
      value = ssh_regex_get_submatch(re, 2);
    }
    if (!name) {
      ssh_warning("Couldn't parse environment variable definition: `%s'", def);
      ssh_xfree(def);
      ssh_xfree(value);
      continue;
    }
    sshwire::Writer payload;
    payload.String(name).String(value);
    // Stored and counted before the request goes out, so that its reply finds the definition at
    // the matching index.
    s->environment[kept++] = def;
    s->env_sent++;
    SendRequest(s, "env", payload, ssh_channel_session_env_reply);
    ssh_xfree(name);
    ssh_xfree(value);
  }
  ssh_regex_free(re);
}

}  // namespace

// Returns the hook that was set before, so that a caller can put it back later.
SshSessionX11RequestProc ssh_channel_session_set_x11_request_proc(SshSessionX11RequestProc proc) {
  SshSessionX11RequestProc previous = g_x11_request;
  g_x11_request = proc;
  return previous;
}

void ssh_channel_session_set_exit_signal_proc(SshSessionExitSignalProc proc) {
  g_exit_signal = proc;
}

// Strings are copied because they are needed when the open is confirmed, possibly after the
// caller's own are gone. Streams are kept as passed. The returned record does not mean success;
// that comes through open_done, which shares its context pointer with close_notify.
SessionChannel ssh_channel_session_start(uint32_t columns, uint32_t rows, SshCommon common,
                                         SshStream stream, SshStream stderr_stream,
                                         bool auto_close, bool is_subsystem,
                                         const char* command_or_subsystem, bool allocate_pty,
                                         const char* terminal_type,
                                         const char* const* environment, bool forward_x11,
                                         SshSessionOpenDoneProc open_done,
                                         SshSessionCloseNotifyProc close_notify, void* context) {
  SessionChannel s = static_cast<SessionChannel>(ssh_xcalloc(1, sizeof(*s)));
  s->common = common;
  // Negative until the server confirms the channel; the window change and close functions test
  // this before sending anything.
  s->channel_id = -1;
  s->close_notify = close_notify;
  s->close_context = context;
  s->columns = columns;
  s->rows = rows;
  s->stderr_stream = stderr_stream;
  s->stderr_auto_close = auto_close ? 1 : 0;
  s->is_subsystem = is_subsystem ? 1 : 0;
  s->command_or_subsystem = command_or_subsystem ? ssh_xstrdup(command_or_subsystem) : nullptr;
  s->allocate_pty = allocate_pty ? 1 : 0;
  s->terminal_type = terminal_type ? ssh_xstrdup(terminal_type) : nullptr;
  s->environment = CopyEnvironment(environment);
  s->forward_x11 = forward_x11 ? 1 : 0;
  s->open_done = open_done;
  s->open_context = context;
  // Without a stream no channel is asked for or counted, and the caller just gets the filled
  // record.
  if (!stream) return s;
  // Counted before the open request is sent; ssh_channel_session_destroy takes the count back.
  ssh_common_channel_opened(common);
  // The "sftp" subsystem moves files in bulk: a window of 100000 bytes in
  // 8192-byte packets holds a download to a few round trips' worth of
  // data, so it gets the window and packet size that bulk clients use.
  bool bulk = is_subsystem && command_or_subsystem && strcmp(command_or_subsystem, "sftp") == 0;
  ssh_conn_send_channel_open(common->conn, "session", stream, auto_close, false,
                             bulk ? kSftpWindowSize : kSessionWindowSize,
                             bulk ? kSftpMaxPacket : kSessionMaxPacket,
                             nullptr, 0, ssh_channel_session_request,
                             ssh_channel_session_destroy, s, ssh_channel_session_open_done, s);
  return s;
}

// The order of the requests matters: the server handles them as they arrive, so the terminal,
// forwarding and environment must precede the request that starts the program.
void ssh_channel_session_open_done(int result, int channel_id, const unsigned char* data,
                                   size_t len, void* context) {
  SessionChannel s = static_cast<SessionChannel>(context);
  if (result != SSH_OPEN_OK) {
    ssh_warning("Opening session channel failed.");
    // Set before open_done runs. That callback gets a null session, but the text can be read from
    // the record that ssh_channel_session_start returned.
    SetFailure(s, FormatResString(kStrSessionChannelRefused, {result, ServerWords(data, len)}));
    if (s->open_done) s->open_done(0, nullptr, s->open_context);
    if (s->stderr_auto_close && s->stderr_stream) {
      ssh_stream_destroy(s->stderr_stream);
      // Cleared so that ssh_channel_session_destroy, which still has the record to free, does not
      // destroy the stream a second time.
      s->stderr_stream = nullptr;
    }
    ReleaseStartCopies(s);
    return;
  }
  // Must be set before the requests below, since SendRequest addresses the channel by it.
  s->channel_id = channel_id;
  SshConn conn = s->common->conn;
  if (s->stderr_stream) {
    ssh_conn_channel_register_extended(conn, channel_id, SSH_EXTENDED_DATA_STDERR,
                                       s->stderr_stream, true, s->stderr_auto_close != 0);
    // From here the library closes the error stream as it was told to, and
    // ssh_channel_session_destroy leaves it alone.
    s->stderr_handed_over = 1;
  }
  if (s->allocate_pty) {
    SSH_DEBUG(2, ("Requesting pty"));
    const char* term = s->terminal_type ? s->terminal_type : "";
    sshwire::Writer payload;
    // The sizes are read from the record now, so a window change made while the open was pending
    // is already included.
    payload.String(term)
        .Uint32(s->columns)
        .Uint32(s->rows)
        .Uint32(s->width_pixels)
        .Uint32(s->height_pixels)
        .String("");  // no terminal modes
    SendRequest(s, "pty-req", payload, nullptr);
  }
  if (s->forward_x11) {
    SSH_DEBUG(2, ("Requesting x11 forwarding"));
    if (g_x11_request) g_x11_request(s->common, channel_id);
  }
  SshConfig config = s->common->config;
  if (config && config->ForwardAgent) {
    SSH_DEBUG(2, ("Requesting SSH2 agent forwarding"));
    ssh_channel_agent_send_request(s->common, channel_id);
    // Any nonzero mode sends the request, but AgentOpen accepts the resulting channels only in
    // mode 2.
    if (config->Ssh1AgentCompatibility != 0) {
      SSH_DEBUG(2, ("Requesting SSH1 agent forwarding"));
      ssh_channel_ssh1_agent_send_request(s->common, channel_id);
    }
  }
  SendEnvironment(s);
  sshwire::Writer payload;
  const char* name;
  // Only a null command selects the shell; an empty string goes out as "exec" with an empty
  // command. A subsystem without a name is sent with an empty one.
  if (s->is_subsystem) {
    const char* sub = s->command_or_subsystem ? s->command_or_subsystem : "";
    SSH_DEBUG(2, ("Requesting subsystem %s", sub));
    payload.String(sub);
    name = "subsystem";
  } else if (s->command_or_subsystem) {
    SSH_DEBUG(2, ("Requesting command %s", s->command_or_subsystem));
    payload.String(s->command_or_subsystem);
    name = "exec";
  } else {
    SSH_DEBUG(2, ("Requesting shell"));
    name = "shell";
  }
  SendRequest(s, name, payload, ssh_channel_session_start_reply);
}

// Replies to channel requests arrive in the order the requests were sent, so a counter is enough
// to match them: the second reply has index 1 and belongs to environment[1]. A refused variable is
// only logged and the start goes on.
void ssh_channel_session_env_reply(bool success, const unsigned char*, size_t, void* context) {
  SessionChannel s = static_cast<SessionChannel>(context);
  size_t index = s->env_answered++;
  const char* def =
      (s->environment && index < s->env_sent) ? s->environment[index] : "(unknown)";
  if (success)
    SSH_DEBUG(3, ("Setting `%s' to remote environment succeeded.", def));
  else
    SSH_DEBUG(0, ("Failed to set `%s' to remote environment.", def));
}

// Settles the start. On failure open_done must leave the record alive, because it is read again
// afterwards to close the channel.
void ssh_channel_session_start_reply(bool success, const unsigned char*, size_t len,
                                     void* context) {
  SessionChannel s = static_cast<SessionChannel>(context);
  SSH_DEBUG(4, ("all session start requests sent"));
  // A success reply to a channel request has no payload, so extra bytes turn it into a failure and
  // the channel is closed.
  if (success && len > 0) {
    SSH_DEBUG(2, ("extra data at end of session start request reply"));
    success = false;
  }
  if (!success) {
    const char* what = s->command_or_subsystem ? s->command_or_subsystem : "";
    unsigned id = s->is_subsystem ? kStrSubsystemRefused
                                  : (s->command_or_subsystem ? kStrCommandRefused
                                                             : kStrShellRefused);
    SetFailure(s, FormatResString(id, {what}));
  }
  // Has to follow the failure text, whose argument points into the command copy released here.
  ReleaseStartCopies(s);
  if (success) {
    s->started = 1;
    if (s->open_done) s->open_done(1, s, s->open_context);
    return;
  }
  SSH_DEBUG(2, ("starting session failed: result %d", 0));
  if (s->open_done) s->open_done(0, nullptr, s->open_context);
  // Comes last because closing can lead to ssh_channel_session_destroy, which frees the record.
  ssh_conn_channel_close(s->common->conn, s->channel_id);
}

// Tries both layouts and requires each to use up the data exactly. On success a null *signal_name
// tells the caller that the signal came by number, and the name and message are heap copies for
// the caller to free. On failure both pointers are null and *core_dumped is not written.
bool ssh_channel_session_decode_exit_signal(const unsigned char* data, size_t len,
                                            char** signal_name, uint32_t* signal_number,
                                            bool* core_dumped, char** message) {
  *signal_name = nullptr;
  *signal_number = 0;
  *message = nullptr;
  const unsigned char *name, *msg;
  size_t name_len, msg_len;
  bool core = false;
  // The signal by name (RFC 4254), or by number as older servers send it.
  sshwire::Reader by_name(data, len);
  // A numeric message normally fails here: number 9 with empty texts is 13 bytes, the 9 is taken
  // as a name length, the name swallows the remaining 9 bytes and nothing is left for the boolean.
  if (by_name.View(&name, &name_len) && by_name.Boolean(&core) && by_name.View(&msg, &msg_len) &&
      by_name.String(nullptr) && by_name.AtEnd()) {
    *signal_name = static_cast<char*>(ssh_xmemdup(name, name_len));
    *core_dumped = core;
    *message = static_cast<char*>(ssh_xmemdup(msg, msg_len));
    return true;
  }
  uint32_t number = 0;
  // Starts again from the first byte, because the attempt by name has already consumed part of its
  // reader.
  sshwire::Reader by_number(data, len);
  if (by_number.Uint32(&number) && by_number.Boolean(&core) && by_number.View(&msg, &msg_len) &&
      by_number.String(nullptr) && by_number.AtEnd()) {
    *signal_number = number;
    *core_dumped = core;
    *message = static_cast<char*>(ssh_xmemdup(msg, msg_len));
    return true;
  }
  return false;
}

// Returns true only for a request that was recognised and decoded in full; other names, malformed
// data and requests on the server side give false.
bool ssh_channel_session_request(SshConn, int, const char* name, const unsigned char* data,
                                 size_t len, void* context) {
  SessionChannel s = static_cast<SessionChannel>(context);
  SSH_DEBUG(5, ("session request '%s' received", name));
  if (!s->common->client) return false;
  if (strcmp(name, "exit-status") == 0) {
    uint32_t status = 0;
    sshwire::Reader r(data, len);
    // The payload must be exactly one four-byte number; shorter or longer data leaves the stored
    // status unchanged.
    if (!r.Uint32(&status) || !r.AtEnd()) {
      SSH_DEBUG(2, ("bad data"));
      return false;
    }
    // Kept until ssh_channel_session_destroy passes it to close_notify. The record starts zeroed,
    // so an owner that sees 0 can't tell a reported 0 from a status that never came.
    s->exit_status = status;
    SSH_DEBUG(2, ("received exit status : %d", static_cast<int>(status)));
    return true;
  }
  if (strcmp(name, "exit-signal") == 0) {
    char* signal_name;
    uint32_t signal_number;
    bool core;
    char* message;
    if (!ssh_channel_session_decode_exit_signal(data, len, &signal_name, &signal_number, &core,
                                                &message)) {
      SSH_DEBUG(2, ("bad data"));
      return false;
    }
    if (signal_name)
      SSH_DEBUG(2, ("received exit signal. signal name: %s; core dumped: %s; error msg: \"%s\"",
                    signal_name, core ? "TRUE" : "FALSE", message));
    else
      SSH_DEBUG(2, ("received exit signal. signal number: %d; core dumped: %s; error msg: \"%s\"",
                    static_cast<int>(signal_number), core ? "TRUE" : "FALSE", message));
    // The name is only lent to the hook and is null for a numeric signal. It is freed right after
    // the call, so a hook that needs it longer must copy it.
    if (g_exit_signal) g_exit_signal(s, signal_name, signal_number, core);
    ssh_xfree(signal_name);
    ssh_xfree(message);
    return true;
  }
  return false;
}

void ssh_channel_session_window_change(SessionChannel session, uint32_t columns, uint32_t rows,
                                       uint32_t width_pixels, uint32_t height_pixels) {
  session->columns = columns;
  session->rows = rows;
  session->width_pixels = width_pixels;
  session->height_pixels = height_pixels;
  // The sizes are already stored, so a change made before the channel opens isn't lost: the
  // terminal request carries it.
  if (session->channel_id < 0) return;
  SSH_DEBUG(5, ("sending a window size change request %lu x %lu",
                static_cast<unsigned long>(columns), static_cast<unsigned long>(rows)));
  sshwire::Writer payload;
  payload.Uint32(columns).Uint32(rows).Uint32(width_pixels).Uint32(height_pixels);
  SendRequest(session, "window-change", payload, nullptr);
}

// Asks only for the channel to be closed; the record stays valid until ssh_channel_session_destroy
// runs. Before the channel is open this does nothing.
void ssh_channel_session_close(SessionChannel session) {
  if (session->channel_id < 0) return;
  ssh_conn_channel_close(session->common->conn, session->channel_id);
}

// The library's last callback for the channel, and the place where the record is freed.
void ssh_channel_session_destroy(int, void* context) {
  SessionChannel s = static_cast<SessionChannel>(context);
  SSH_DEBUG(4, ("destroying session channel"));
  // An error stream the library never took (the open did not complete) is
  // still ours to release.
  if (!s->stderr_handed_over && s->stderr_auto_close && s->stderr_stream)
    ssh_stream_destroy(s->stderr_stream);
  s->stderr_stream = nullptr;
  // These four are copied out first because they are needed after the record has been overwritten
  // and freed.
  SshCommon common = s->common;
  SshSessionCloseNotifyProc notify = s->close_notify;
  void* notify_context = s->close_context;
  uint32_t status = s->exit_status;
  ReleaseStartCopies(s);
  ssh_xfree(s->failure);
  memset(s, 'F', sizeof(*s));
  ssh_xfree(s);
  // The count goes first, so that the notified caller sees what is left;
  // the common layer ends the connection only from a later timeout.
  if (common) ssh_common_channel_closed(common);
  // Runs last and gets only the status and the owner's context, as the record no longer exists.
  if (notify) notify(status, notify_context);
}

// Refuses every session open from the other side, whichever role this end has; the role only
// decides whether a warning is logged.
void ssh_channel_session_open(SshConn, const char*, int, const unsigned char*, size_t,
                              SshConnOpenCompletionProc completion, void* completion_context,
                              void* context) {
  SshCommon common = static_cast<SshCommon>(context);
  SSH_DEBUG(5, ("session channel open request received"));
  if (!common || common->client) ssh_warning("Opening a session to client denied.");
  completion(SSH_OPEN_ADMINISTRATIVELY_PROHIBITED, nullptr, false, false, 0, 0, nullptr, 0,
             nullptr, nullptr, nullptr, completion_context);
}
