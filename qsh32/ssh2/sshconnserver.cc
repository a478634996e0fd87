// Server-side session channels and server-initiated opens.  A session is a
// record per "session" channel: the channel runs on one end of a stream
// pair and the command gets the other; the exit status waits until the
// channel has sent the command's last output and its EOF.
#include "qsh32/ssh2/sshconnserver.h"

#include <string>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshwire.h"

#define SSH_DEBUG_MODULE "Ssh2ConnServer"

// SessionOpen creates the record and SessionDestroy frees it; in between it is the context of the
// channel's request, EOF and destroy handlers. The exit message needs both exited and eof_sent,
// which can come in either order, and whichever comes second sends it.
struct SshConnServerSessionRec {
  const SshConnServerSessionParamsStruct* params;
  SshConn conn;
  int channel;
  // Non-null means the session still owns this end and must destroy it; SessionRequest clears it
  // when the command takes over.
  SshStream io;           // the command's ends, until a start request
  SshStream err;
  bool started = false;
  bool eof_sent = false;
  bool exited = false;    // the command called an exit function
  bool exit_sent = false;
  bool signal = false;
  uint32_t status = 0;
  std::string signal_name;
  // Keeps a null signal name apart from an empty one, since the two are encoded differently.
  bool signal_named = false;
  uint32_t signal_number = 0;
  bool core_dumped = false;
  std::string message;
};

namespace {

using sshwire::Reader;
using sshwire::Writer;

void SendExit(SshConnServerSession s) {
  if (s->exit_sent) return;
  s->exit_sent = true;
  if (s->signal)
    ssh_conn_send_exit_signal(s->conn, s->channel, s->signal_named ? s->signal_name.c_str() : nullptr,
                              s->signal_number, s->core_dumped, s->message.c_str());
  else
    ssh_conn_send_exit_status(s->conn, s->channel, s->status);
  // The channel was accepted without close_on_eof, so nothing else closes it from this side. The
  // close must follow the exit request, because no request may be sent on a channel after its
  // CLOSE.
  ssh_conn_channel_close(s->conn, s->channel);
}

// Only our own EOF matters here; the peer's merely ends the command's input. If the command is
// still running, the flag is left for the exit functions to find.
void SessionEof(SshConn, int, SshConnEofEvent event, void* context) {
  SshConnServerSession s = static_cast<SshConnServerSession>(context);
  if (event != SSH_CONN_EOF_SENT) return;
  s->eof_sent = true;
  if (s->exited) SendExit(s);
}

bool SessionRequest(SshConn, int, const char* name, const unsigned char* data, size_t len,
                    void* context) {
  SshConnServerSession s = static_cast<SshConnServerSession>(context);
  const SshConnServerSessionParamsStruct* p = s->params;
  // The observer sees each request before it is parsed or judged, including those refused below.
  if (p->observe) p->observe(s, name, data, len, p->context);
  std::string request = name;
  SshConnServerStartKind kind;
  std::string argument;
  Reader r(data, len);
  if (request == "exec" || request == "subsystem") {
    kind = request == "exec" ? SSH_CONN_SERVER_EXEC : SSH_CONN_SERVER_SUBSYSTEM;
    // The payload must be exactly one string: "ls" takes 4 length bytes plus 2, and a seventh byte
    // gets the request refused. Since started is still false then, a later valid request can start
    // the command.
    if (!r.String(&argument) || !r.AtEnd()) return false;
  } else if (request == "shell") {
    kind = SSH_CONN_SERVER_SHELL;
  } else {
    // Accepted by name alone, with the payload unparsed; the observer is the only one to get their
    // contents.
    static const char* const kAccepted[] = {"pty-req",        "env",
                                            "x11-req",        "auth-agent-req",
                                            "auth-ssh1-agent-req", "auth-agent-req@openssh.com",
                                            "window-change",  "signal",
                                            "eow@openssh.com"};
    for (const char* accepted : kAccepted)
      if (request == accepted) return true;
    return false;
  }
  // A session starts one command at most, so a second shell, exec or subsystem request is refused.
  if (s->started || !p->command) return false;
  s->started = true;
  SshStream io = s->io;
  // Cleared before the callback so that SessionDestroy cannot destroy a stream the command now
  // owns.
  s->io = nullptr;
  SSH_DEBUG(3, ("channel %d: starting %s", s->channel, request.c_str()));
  // The argument points into a local string and is valid only during this call; a command that
  // needs it later must copy it. The peer is told success whatever the command does, so a failed
  // start can show only in the exit status.
  p->command(s, kind, kind == SSH_CONN_SERVER_SHELL ? nullptr : argument.c_str(), io, p->context);
  return true;
}

// The closed callback runs first, while the record and its stderr stream still exist. After this
// the session pointer is dead, so the command must drop it in that callback.
void SessionDestroy(int, void* context) {
  SshConnServerSession s = static_cast<SshConnServerSession>(context);
  if (s->params->closed) s->params->closed(s, s->params->context);
  if (s->io) ssh_stream_destroy(s->io);
  ssh_stream_destroy(s->err);
  delete s;
}

void SessionOpen(SshConn conn, const char*, int channel_id, const unsigned char*, size_t len,
                 SshConnOpenCompletionProc completion, void* completion_context, void* context) {
  const SshConnServerSessionParamsStruct* p =
      static_cast<const SshConnServerSessionParamsStruct*>(context);
  // Refused before anything is allocated, so there is nothing to undo.
  if (len != 0) {
    completion(SSH_OPEN_ADMINISTRATIVELY_PROHIBITED, nullptr, false, false, 0, 0, nullptr, 0,
               nullptr, nullptr, nullptr, completion_context);
    return;
  }
  SshConnServerSession s = new SshConnServerSessionRec;
  s->params = p;
  s->conn = conn;
  s->channel = channel_id;
  SshStream channel_end, err_channel_end;
  // What the command writes to its end comes out at channel_end and goes to the peer, and the
  // reverse for input.
  ssh_stream_pair_create(&channel_end, &s->io);
  ssh_stream_pair_create(&err_channel_end, &s->err);
  // Takes auto_close but not close_on_eof: the channel must outlive both EOFs so that the exit
  // status can still be sent. The open is accepted first because the two calls below look the
  // channel up by its id.
  completion(SSH_OPEN_OK, channel_end, true, false, p->window_size, p->max_packet_size, nullptr, 0,
             SessionRequest, SessionDestroy, s, completion_context);
  ssh_conn_channel_register_extended(conn, channel_id, SSH_EXTENDED_DATA_STDERR, err_channel_end,
                                     false, true);
  ssh_conn_channel_set_eof_notify(conn, channel_id, SessionEof, s);
}

// On -1 from a failed writer the stream has not been passed on and done is not called. Both
// auto_close and close_on_eof are set, as no exit status has to follow the data; the zeros select
// the default window and packet size.
int OpenTowardsClient(SshConn conn, const char* type, SshStream stream, const Writer& data,
                      SshConnOpenDoneProc done, void* context) {
  if (!data.ok()) return -1;
  return ssh_conn_send_channel_open(conn, type, stream, true, true, 0, 0, data.data(), data.size(),
                                    nullptr, nullptr, nullptr, done, context);
}

}  // namespace

extern "C" {

void ssh_conn_server_session_type(const SshConnServerSessionParamsStruct* params,
                                  SshConnChannelTypeStruct* entry) {
  entry->type = "session";
  entry->open = SessionOpen;
  // The pointer is kept, not copied, and each session reads through it until it is destroyed, so
  // params must outlive them all.
  entry->context = const_cast<SshConnServerSessionParamsStruct*>(params);
}

SshConn ssh_conn_server_session_conn(SshConnServerSession session) { return session->conn; }

int ssh_conn_server_session_channel(SshConnServerSession session) { return session->channel; }

// The stream stays the session's, which destroys it with the channel; callers must not.
SshStream ssh_conn_server_session_stderr(SshConnServerSession session) { return session->err; }

// The first exit call of either kind wins. With status 3 reported while output is still queued,
// nothing is sent yet; SessionEof later sends 3 and closes the channel.
void ssh_conn_server_session_exit(SshConnServerSession session, uint32_t status) {
  if (session->exited) return;
  session->exited = true;
  // Ends only stderr. The main stream belongs to the command, which must end its output itself, or
  // the status keeps waiting for the EOF.
  ssh_stream_output_eof(session->err);
  session->status = status;
  if (session->eof_sent) SendExit(session);
}

void ssh_conn_server_session_exit_signal(SshConnServerSession session, const char* signal_name,
                                         uint32_t signal_number, bool core_dumped,
                                         const char* message) {
  if (session->exited) return;
  session->exited = true;
  ssh_stream_output_eof(session->err);
  session->signal = true;
  session->signal_named = signal_name != nullptr;
  // The strings are copied because sending may happen long after the caller's buffers are gone.
  session->signal_name = signal_name ? signal_name : "";
  session->signal_number = signal_number;
  session->core_dumped = core_dumped;
  session->message = message ? message : "";
  if (session->eof_sent) SendExit(session);
}

bool ssh_conn_send_exit_status(SshConn conn, int channel_id, uint32_t status) {
  Writer w;
  w.Uint32(status);
  return ssh_conn_send_channel_request(conn, channel_id, "exit-status", w.data(), w.size(),
                                       nullptr, nullptr);
}

bool ssh_conn_send_exit_signal(SshConn conn, int channel_id, const char* signal_name,
                               uint32_t signal_number, bool core_dumped, const char* message) {
  Writer w;
  // A null name selects the numeric form. For "TERM" with an empty message the payload is 8+1+4+4
  // = 17 bytes, in numeric form 4+1+4+4 = 13. The last empty string is the language tag.
  if (signal_name)
    w.String(signal_name);
  else
    w.Uint32(signal_number);
  w.Boolean(core_dumped).String(message ? message : "").String("");
  return ssh_conn_send_channel_request(conn, channel_id, "exit-signal", w.data(), w.size(),
                                       nullptr, nullptr);
}

// No session record is made for this direction, so the session exit functions do not apply to it.
int ssh_conn_server_open_session(SshConn conn, SshStream stream, SshConnOpenDoneProc done,
                                 void* context) {
  Writer none;
  return OpenTowardsClient(conn, "session", stream, none, done, context);
}

int ssh_conn_server_open_x11(SshConn conn, SshStream stream, const char* originator,
                             uint32_t originator_port, bool old_form, SshConnOpenDoneProc done,
                             void* context) {
  Writer w;
  w.String(originator ? originator : "");
  // The old form carries the originator alone: a 9-character one gives 13 bytes instead of 17.
  if (!old_form) w.Uint32(originator_port);
  return OpenTowardsClient(conn, "x11", stream, w, done, context);
}

int ssh_conn_server_open_agent(SshConn conn, SshStream stream, bool ssh1,
                               SshConnOpenDoneProc done, void* context) {
  Writer none;
  return OpenTowardsClient(conn, ssh1 ? "auth-ssh1-agent" : "auth-agent", stream, none, done,
                           context);
}

int ssh_conn_server_open_forwarded_tcpip(SshConn conn, SshStream stream,
                                         const char* connected_address, uint32_t connected_port,
                                         const char* originator, uint32_t originator_port,
                                         SshConnOpenDoneProc done, void* context) {
  Writer w;
  // The order is fixed by the protocol: the address and port that were connected to, then the
  // originator's. A null address is sent as an empty string.
  w.String(connected_address ? connected_address : "").Uint32(connected_port);
  w.String(originator ? originator : "").Uint32(originator_port);
  return OpenTowardsClient(conn, "forwarded-tcpip", stream, w, done, context);
}

}  // extern "C"
