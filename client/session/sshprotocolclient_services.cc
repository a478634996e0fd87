// The connection's services for windows: session channels for terminals,
// file transfer and the connection id, terminal input and size, closing,
// session counting, transport information, tunnels with their traffic
// counters, the remembered remote newline and connection holds.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "client/session/sshchsession.h"
#include "client/session/sshcommon.h"
#include "client/session/sshforward.h"
#include "client/session/sshprotocolclient.h"
#include "client/session/sshprotocolclient_services.h"
#include "client/session/sshprotocolstream.h"
#include "client/session/sshseams.h"
#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "qsh32/core/sshadt.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/ssh2/sshtransport.h"

// Opens and ends the channels of one connection and keeps the counts that decide when it may go.
// Each session start wraps the window's callbacks in a SessionContext; the library answers through
// CBSessionUp and CBSessionClose, which call the window and then settle holds, pending closes and
// the connection-id channel. Tunnels are recorded in the connection's list, and traffic reports
// find their record there by kind, port and host. SSH1 connections take other branches: tunnels
// are written into the configuration before login, and closing the one session disconnects.
#define SSH_DEBUG_MODULE "winProtClient"

namespace {

// One procedure for the whole process, shared by all connections; while it is null the tunnel
// notice is skipped.
SshServicesNoticeProc g_notice = nullptr;

// Runs from the event loop, not from CBSessionClose itself, because the library may still touch
// the error stream until the channel's close handler has returned.
void CBDestroyBogusStream(void* context) {
  SSH_DEBUG(6, ("CBDestroyBogusStream"));
  delete static_cast<CSshProtocolStream*>(context);
}

// A stream whose output nobody reads (the error stream of subsystems).
CSshProtocolStream* NewBogusStream() {
  // With no owner callback, whatever the host writes is accepted and discarded. A null result is
  // tolerated by the callers, which then start the channel without an error stream.
  CSshProtocolStream* s = new CSshProtocolStream();
  if (s->Init(nullptr, nullptr) != 0) {
    delete s;
    return nullptr;
  }
  return s;
}

// The library ends a channel's stream after the channel's destroy handler
// has returned, so the owner releases it from the event loop.
void CBDestroyStreamLater(void* context) { ssh_stream_destroy(static_cast<SshStream>(context)); }

std::string Decimal(int value) { return std::to_string(value); }

// The context travels with the tunnel as the argument of CBTunnelTraffic. Its kind counts from 0
// (local 0, remote 1), while the tunnel records count from 1, so the two must be compared with an
// offset of one.
ForwardContext* NewForwardContext(CSshProtocolClient* connection, int listenPort,
                                  const char* targetHost, int targetPort, int kind) {
  ForwardContext* context = new ForwardContext();
  context->connection = connection;
  context->listenPort = listenPort;
  // The host name is copied because traffic reports use it long after the caller's string may be
  // gone.
  context->targetHost = targetHost ? ssh_xstrdup(targetHost) : nullptr;
  context->targetPort = targetPort;
  context->kind = kind;
  return context;
}

// Made before the channel starts and deleted at the end of CBSessionClose, so it must stay valid
// from the start call through both callbacks.
SessionContext* NewSessionContext(CSshProtocolClient* connection, void* userData,
                                  SshSessionOpenDoneProc opened,
                                  SshSessionCloseNotifyProc closed) {
  SessionContext* context = new SessionContext();
  context->connection = connection;
  context->userData = userData;
  context->opened = opened;
  context->closed = closed;
  return context;
}

// A list that has not been created counts as empty, which lets CBSessionClose add up both kinds of
// tunnel without checking either.
size_t ActiveCount(SshADTContainer list) { return list ? ssh_adt_num_objects(list) : 0; }

// Appends "listen:host:port" to a forward chain of the configuration: the
// SSH1 client asks for the tunnels in the chain's order, which must be the
// order they were asked for (the parser puts a new element first).
void AppendForward(SshForward* chain, int listenPort, const char* targetHost, int targetPort) {
  // For port 8080, host "intranet" and port 80 this gives "8080:intranet:80"; a null host leaves
  // the middle part empty.
  std::string text =
      Decimal(listenPort) + ":" + (targetHost ? targetHost : "") + ":" + Decimal(targetPort);
  SshForward added = nullptr;
  // Parsing starts from an empty chain of its own, so the parser's habit of putting new elements
  // first cannot disturb the existing order. Text it refuses leaves the configuration unchanged.
  if (ssh_config_parse_forward(&added, text.c_str()) != 0 || added == nullptr) return;
  // Walks the links rather than the elements: the pointer ends on the null link itself, so an
  // empty chain and a filled one are extended by the same assignment.
  SshForward* end = chain;
  while (*end != nullptr) end = &(*end)->next;
  *end = added;
}

}  // namespace

void ssh_services_set_notice_proc(SshServicesNoticeProc proc) { g_notice = proc; }

// --- Sessions --------------------------------------------------------------

SessionChannel CSshProtocolClient::OpenTerminalSession(uint32_t columns, uint32_t rows,
                                                       SshStream stream, SshStream errorStream,
                                                       SshSessionOpenDoneProc opened,
                                                       SshSessionCloseNotifyProc closed,
                                                       void* userData) {
  // The type is stored on the connection before the checks below, so it is updated even when no
  // channel is opened, and OpenCommandSession later passes the same string.
  std::string type = Settings().GetCString(setting::kTerminalType);
  if (type.empty()) type = "vt100";
  ssh_xfree(terminalType);
  terminalType = ssh_xstrdup(type.c_str());
  if (!m_client->common || !stream) return nullptr;
  // Allocated only after the checks, since a context whose channel never starts would have no
  // close callback to delete it.
  SessionContext* context = NewSessionContext(this, userData, opened, closed);
  return ssh_channel_session_start(columns, rows, m_client->common, stream, errorStream, true,
                                   false, nullptr, true, terminalType, nullptr, forwardX11 != 0,
                                   CBSessionUp, CBSessionClose, context);
}

// Starts the "sftp" subsystem without a terminal. The subsystem's error output goes to a
// discarding stream that belongs to the context and is released after the channel closes.
SessionChannel CSshProtocolClient::OpenSftpSession(SshStream stream,
                                                   SshSessionOpenDoneProc opened,
                                                   SshSessionCloseNotifyProc closed,
                                                   void* userData) {
  if (!m_client->common || !stream) return nullptr;
  SessionContext* context = NewSessionContext(this, userData, opened, closed);
  context->errorStream = NewBogusStream();
  return ssh_channel_session_start(
      80, 24, m_client->common, stream,
      context->errorStream ? context->errorStream->GetStream() : nullptr, false, true, "sftp",
      false, nullptr, nullptr, false, CBSessionUp, CBSessionClose, context);
}

// Runs one command in place of a shell. Unlike OpenTerminalSession it passes false for X11
// forwarding whatever the connection's setting, and it does not read the terminal type from the
// settings again.
SessionChannel CSshProtocolClient::OpenCommandSession(uint32_t columns, uint32_t rows,
                                                      SshStream stream, SshStream errorStream,
                                                      const char* command,
                                                      SshSessionOpenDoneProc opened,
                                                      SshSessionCloseNotifyProc closed,
                                                      void* userData) {
  if (!m_client->common || !stream) return nullptr;
  SessionContext* context = NewSessionContext(this, userData, opened, closed);
  return ssh_channel_session_start(columns, rows, m_client->common, stream, errorStream, true,
                                   false, command, false, terminalType, nullptr, false,
                                   CBSessionUp, CBSessionClose, context);
}

// Only remembers the stream and callback; no channel is opened, because an SSH1 connection carries
// a single session that is not addressed by a channel handle.
void CSshProtocolClient::SetSsh1TerminalStream(SshStream stream, SshSsh1SessionClosedCB closed,
                                               void* userData) {
  ssh1TerminalStream = stream;
  onSsh1SessionClosed = closed;
  ssh1SessionContext = userData;
}

// First answer to a session start, successful or not. The context stays alive afterwards because
// CBSessionClose still needs it.
void CSshProtocolClient::CBSessionUp(int success, SessionChannel channel, void* context) {
  SessionContext* session = static_cast<SessionContext*>(context);
  CSshProtocolClient* self = session->connection;
  SSH_DEBUG(3, ("CBSessionUp(success = %d)", success));
  // The hold is added before the window is told, so a window that asks GetSessionCount from its
  // callback already sees it.
  if (self->Settings().GetBool(setting::kKeepConnectionOpen)) self->AddConnectionHold();
  if (session->opened) session->opened(success, channel, session->userData);
}

// Last callback of a session. It uses the connection after calling the window's closed procedure,
// so that procedure must not delete the connection.
void CSshProtocolClient::CBSessionClose(uint32_t status, void* context) {
  SessionContext* session = static_cast<SessionContext*>(context);
  CSshProtocolClient* self = session->connection;
  SSH_DEBUG(3, ("CBSessionClose(stat = %d)", static_cast<int>(status)));
  // Only closes asked for through CloseChannel were counted. When the host ends the session the
  // counter may already be zero, and the test keeps it from going negative.
  if (self->pendingCloses > 0) self->pendingCloses--;
  if (session->closed) session->closed(status, session->userData);
  if (session->errorStream) ssh_register_timeout(0, 0, CBDestroyBogusStream, session->errorStream);
  delete session;

  // The client may already be gone when a channel closes during teardown; that is handled like
  // having no channels left.
  SshCommon common = self->m_client ? self->m_client->common : nullptr;
  if (!common || common->numChannels == 0) {
    SSH_DEBUG(3, ("CBSessionClose() num_channels == 0"));
    return;
  }
  SSH_DEBUG(3, ("CBSessionClose() num_channels != 0, not destroying protocol"));
  // With reports switched off neither the notice nor the closing of the connection-id channel
  // below takes place.
  if (!self->GetReportErrors()) return;
  // The notice appears only if tunnels account for all remaining channels. With 2 channels, 1
  // remote forward and 1 X11 forward the sums agree; with 3 channels some other session is still
  // open and nothing is shown.
  size_t tunnels = ActiveCount(common->remoteForwards) + ActiveCount(common->x11Forwards);
  if (static_cast<size_t>(common->numChannels) == tunnels && g_notice)
    g_notice(kSshTextActiveTunnels, kSshCaptionActiveTunnels);
  // Reports are switched off before the input ends, because the disconnection that follows is
  // expected and must not bring up an error box.
  if (common->numChannels == 1 && self->connidLocalEnd) {
    // Only the connection-id channel is left: ending its input lets it
    // and then the connection close.
    self->SetReportErrors(0);
    ssh_stream_output_eof(self->connidLocalEnd);
  }
}

// Passes on AppendInput's result; a missing stream gives -1, the same answer as dropped input, so
// callers need only one check for it.
int CSshProtocolClient::WriteSessionInput(CSshProtocolStream* stream, const unsigned char* data,
                                          size_t len) {
  if (!stream) return -1;
  return stream->AppendInput(data, len);
}

// Sends the size by one of three routes: the SSH2 channel, the running SSH1 client, or the pending
// fields. Pixel sizes are given as 0. An SSH2 call without a channel is ignored and not
// remembered.
void CSshProtocolClient::SetWindowSize(SessionChannel channel, uint32_t columns, uint32_t rows) {
  SSH_DEBUG(5, ("SetWindowSize %d,%d", static_cast<int>(columns), static_cast<int>(rows)));
  if (IsSsh2()) {
    if (channel) ssh_channel_session_window_change(channel, columns, rows, 0, 0);
    return;
  }
  if (ssh1Handle != nullptr) {
    ssh1_protocol_window_change(ssh1Handle, static_cast<int>(columns), static_cast<int>(rows), 0,
                                0);
    return;
  }
  // Before the SSH1 client has taken over: the size goes to it as soon as
  // it has (CBVersionCheck).
  ssh1PendingColumns_ = static_cast<int>(columns);
  ssh1PendingRows_ = static_cast<int>(rows);
}

// For SSH1 the session and the connection are one, so closing the channel disconnects and the
// handle is not looked at.
void CSshProtocolClient::CloseChannel(SessionChannel channel) {
  if (!IsSsh2()) {
    pendingCloses++;
    Disconnect();
    return;
  }
  if (!channel) return;
  // Counted before the close call: if the library ran CBSessionClose from inside it, a later
  // increment would find nothing to cancel it and GetSessionCount would stay one too low.
  pendingCloses++;
  ssh_channel_session_close(channel);
}

// Channels already being closed are left out although the library still counts them. With 3
// channels, 1 hold and 1 pending close the result is 3. An SSH1 connection always answers 1.
int CSshProtocolClient::GetSessionCount() {
  if (!IsSsh2()) return 1;
  SshCommon common = m_client->common;
  int count = common ? common->numChannels + common->holdCount : 0;
  count -= pendingCloses;
  SSH_DEBUG(5, ("GetSessionCount() == %d", count));
  return count;
}

// --- Transport and remote host ----------------------------------------------

bool CSshProtocolClient::GetTransportStatistics(SshTransportStatisticsStruct* statistics) const {
  // Cleared first, so a caller that gets false still holds zeros and null names and not stale
  // data.
  memset(statistics, 0, sizeof *statistics);
  if (!isSsh2) {
    if (ssh1Handle == nullptr) return false;
    ssh1_protocol_get_info(ssh1Handle, statistics);
    return true;
  }
  if (!transportContext) return false;
  ssh_transport_get_statistics(transportContext, statistics);
  return true;
}

// Reports the client-to-server algorithms only. Each result is a heap copy owned by the caller,
// and any argument may be null. When there are no statistics the caller's pointers are left as
// they were, so they need a value beforehand.
void CSshProtocolClient::GetTransportInfo(char** cipher, char** mac, char** compression) {
  // Nothing before the transport (or the SSH1 client) exists.
  SshTransportStatisticsStruct statistics;
  if (!GetTransportStatistics(&statistics)) return;
  if (cipher)
    *cipher = statistics.cipher_c_to_s ? ssh_xstrdup(statistics.cipher_c_to_s) : nullptr;
  if (mac) *mac = statistics.mac_c_to_s ? ssh_xstrdup(statistics.mac_c_to_s) : nullptr;
  if (compression)
    *compression =
        statistics.compression_c_to_s ? ssh_xstrdup(statistics.compression_c_to_s) : nullptr;
}

// Looks for "windows" anywhere in the remote version string, in any letter case, working on a copy
// so that the stored version stays as the server sent it.
bool CSshProtocolClient::IsWindowsServer() const {
  std::string version = remoteVersion;
  // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
  // above 127 would have where char is signed.
  std::transform(version.begin(), version.end(), version.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return version.find("windows") != std::string::npos;
}

// Null and an empty string both mean that no newline is remembered, and GetRemoteNewline then
// returns 0.
void CSshProtocolClient::SetRemoteNewline(const char* text) {
  remoteNewline = text ? text : "";
}

// Returns 0 and leaves the text alone when nothing is remembered. The text pointer may be null if
// the caller only wants to know whether there is one.
int CSshProtocolClient::GetRemoteNewline(std::string* text) const {
  if (remoteNewline.empty()) return 0;
  if (text) *text = remoteNewline;
  return 1;
}

// Without a client configuration the number is not kept anywhere.
void CSshProtocolClient::SetX11Display(int number) {
  if (m_client && m_client->config) m_client->config->x11_display = number;
}

// --- Tunnels -----------------------------------------------------------------

int CSshProtocolClient::ForwardLocal(int listenPort, const char* targetHost, int targetPort,
                                     int localOnly, const char* protocol) {
  // The library takes ports as text; these strings must live until the start call below has
  // returned.
  std::string listen = Decimal(listenPort), target = Decimal(targetPort);
  if (!IsSsh2()) {
    // The SSH1 client sets its tunnels up itself, after the login.
    if (m_client->config)
      AppendForward(&m_client->config->LocalForward, listenPort, targetHost, targetPort);
    // Status 1 here means that the tunnel was asked for. There is no context, since
    // CBTunnelTraffic is not registered for SSH1 tunnels.
    AddTunnel(1, listenPort, targetHost, targetPort, 1, nullptr);
    return 1;
  }
  ForwardContext* context = NewForwardContext(this, listenPort, targetHost, targetPort, 0);
  // Cleared so that the value read after a failure comes from this attempt and not from an earlier
  // call. If there is no connection yet, the attempt fails with error 0.
  errno = 0;
  bool ok = m_client->common &&
            ssh_channel_start_local_forward(m_client->common, localOnly ? "127.0.0.1" : "0.0.0.0",
                                            listen.c_str(), targetHost, target.c_str(), protocol,
                                            CBTunnelTraffic, context);
  last_forward_error_ = ok ? 0 : errno;
  if (!ok) {
    SSH_DEBUG(1, ("ForwardLocal(%d, %s, %d) failed", listenPort, targetHost ? targetHost : "",
                  targetPort));
  }
  // A failed tunnel is recorded too, with status 0, so the list shows it along with the working
  // ones.
  AddTunnel(1, listenPort, targetHost, targetPort, ok ? 1 : 0, context);
  return ok ? 1 : 0;
}

namespace {

// The server's answer to "tcpip-forward".
void RemoteForwardReply(bool success, const unsigned char*, size_t, void* context) {
  // This context is the connection itself, not the ForwardContext used for traffic; ForwardRemote
  // passes both, one for each callback.
  CSshProtocolClient* self = static_cast<CSshProtocolClient*>(context);
  int result = success ? 1 : 0;
  SSH_DEBUG(3, ("CBRemoteForward result %d", result));
  if (self->onRemoteForwardResult) self->onRemoteForwardResult(result, self->remoteForwardContext);
}

}  // namespace

// Entry for callers that have an int result; it shares RemoteForwardReply so that both routes tell
// the same callback.
void CSshProtocolClient::CBRemoteForward(int result, void* context) {
  RemoteForwardReply(result != 0, nullptr, 0, context);
}

void CSshProtocolClient::ForwardRemote(int listenPort, const char* targetHost, int targetPort,
                                       const char* protocol, SshRemoteForwardResultCB result,
                                       void* resultContext) {
  // The connection keeps one result callback, and a later call replaces it. It is stored before
  // the request goes out, so that a reply arriving during the start call finds it.
  onRemoteForwardResult = result;
  remoteForwardContext = resultContext;
  std::string listen = Decimal(listenPort), target = Decimal(targetPort);
  if (!IsSsh2()) {
    // A request of the SSH1 session's set-up, which follows the login;
    // the server's answer reaches nobody (SSH1 has no reply to route).
    if (m_client->config)
      AppendForward(&m_client->config->RemoteForward, listenPort, targetHost, targetPort);
    AddTunnel(2, listenPort, targetHost, targetPort, 1, nullptr);
    return;
  }
  ForwardContext* context = NewForwardContext(this, listenPort, targetHost, targetPort, 1);
  // Recorded before the request is sent, because CBTunnelTraffic can only count bytes for a tunnel
  // it finds in the list. Status 1 is therefore set before the server has answered;
  // SetTunnelStatus can change it afterwards.
  AddTunnel(2, listenPort, targetHost, targetPort, 1, context);
  if (m_client->common)
    ssh_channel_start_remote_forward(m_client->common, "0.0.0.0", listen.c_str(), targetHost,
                                     target.c_str(), protocol, RemoteForwardReply, this,
                                     CBTunnelTraffic, context);
}

// Adds the two byte counts to the matching tunnel record. It searches the list for each report and
// keeps no record pointer, so a record that has been removed is simply not found.
void CSshProtocolClient::CBTunnelTraffic(uint64_t a, uint64_t b, void* context) {
  ForwardContext* forward = static_cast<ForwardContext*>(context);
  if (!forward || !forward->connection) return;
  SshDlList list = forward->connection->tunnels;
  if (!list) return;
  for (ssh_dllist_rewind(list); ssh_dllist_is_current_valid(list); ssh_dllist_fw(list, 1)) {
    TunnelRecord* r = static_cast<TunnelRecord*>(ssh_dllist_current(list));
    // A context of kind 0 belongs to records of kind 1 and kind 1 to records of kind 2. The
    // listening port alone is not enough: a local and a remote tunnel may both use 8080.
    if (r->kind != forward->kind + 1 || r->listenPort != forward->listenPort ||
        r->targetPort != forward->targetPort)
      continue;
    // A record without a host matches on kind and ports alone; a record with a host needs a
    // context naming exactly the same one, letter case included.
    if (r->targetHost &&
        (!forward->targetHost || strcmp(r->targetHost, forward->targetHost) != 0))
      continue;
    r->bytesFirst += a;
    r->bytesSecond += b;
  }
}

// Matches on kind (1 local, 2 remote) and listening port, whatever the target. The list carries
// its own cursor, so even this const method moves it and must not be called from inside another
// walk of the same list.
bool CSshProtocolClient::HasTunnel(int kind, int listenPort) const {
  if (!tunnels) return false;
  for (ssh_dllist_rewind(tunnels); ssh_dllist_is_current_valid(tunnels);
       ssh_dllist_fw(tunnels, 1)) {
    TunnelRecord* r = static_cast<TunnelRecord*>(ssh_dllist_current(tunnels));
    if (r->kind == kind && r->listenPort == listenPort) return true;
  }
  return false;
}

// Changes the first record with this kind and port and stops there; false means there was none.
bool CSshProtocolClient::SetTunnelStatus(int kind, int listenPort, int status) {
  if (!tunnels) return false;
  for (ssh_dllist_rewind(tunnels); ssh_dllist_is_current_valid(tunnels);
       ssh_dllist_fw(tunnels, 1)) {
    TunnelRecord* r = static_cast<TunnelRecord*>(ssh_dllist_current(tunnels));
    if (r->kind == kind && r->listenPort == listenPort) {
      r->status = status;
      return true;
    }
  }
  return false;
}

// --- Connection id -------------------------------------------------------------

void CSshProtocolClient::OpenConnectionIdChannel() {
  std::string value = Settings().GetCString(setting::kConnectionId);
  // A non-null local end also serves as the mark that the channel is already open, so a second
  // call does nothing.
  if (value.empty() || !m_client->common || connidLocalEnd) return;
  // The connection is its own user data here: CBSessionUp and CBSessionClose run as for any
  // session and then pass it to CBConnidUp and CBConnidClose.
  SessionContext* context = NewSessionContext(this, this, CBConnidUp, CBConnidClose);
  context->errorStream = NewBogusStream();
  // What is written to the local end comes out at the channel end, which lets this code feed the
  // channel without a window or a stream object of its own.
  ssh_stream_pair_create(&connidLocalEnd, &connidChannelEnd);
  ssh_channel_session_start(0, 0, m_client->common, connidChannelEnd,
                            context->errorStream ? context->errorStream->GetStream() : nullptr,
                            false, true, "connection-id", false, nullptr, nullptr, false,
                            CBSessionUp, CBSessionClose, context);
}

void CSshProtocolClient::CBConnidUp(int success, SessionChannel, void* context) {
  CSshProtocolClient* self = static_cast<CSshProtocolClient*>(context);
  SSH_DEBUG(3, ("CBConnidUp(success = %d)", success));
  // The local end may have been released before the answer arrives; then there is nothing left to
  // write to.
  if (!self->connidLocalEnd) return;
  if (!success) {
    ssh_stream_destroy(self->connidLocalEnd);
    // Cleared after destruction so that CBConnidClose does not destroy it again and CBSessionClose
    // does not end its input.
    self->connidLocalEnd = nullptr;
    return;
  }
  // The id goes out as one line: an id of 5 characters makes 7 bytes with the line end. The stream
  // stays open afterwards, and CBSessionClose ends it once this is the last channel.
  std::string line = self->Settings().GetCString(setting::kConnectionId) + "\r\n";
  int written = ssh_stream_write(self->connidLocalEnd,
                                 reinterpret_cast<const unsigned char*>(line.data()), line.size());
  if (written != static_cast<int>(line.size()))
    SSH_DEBUG(1, ("connection id: %d of %d bytes written", written, static_cast<int>(line.size())));
}

void CSshProtocolClient::CBConnidClose(uint32_t, void* context) {
  CSshProtocolClient* self = static_cast<CSshProtocolClient*>(context);
  // Our own end can go at once, whereas the channel end below has to wait until the library has
  // finished with it.
  if (self->connidLocalEnd) ssh_stream_destroy(self->connidLocalEnd);
  self->connidLocalEnd = nullptr;
  // Opened without auto-close, the channel leaves its end to us.
  if (self->connidChannelEnd)
    ssh_register_timeout(0, 0, CBDestroyStreamLater, self->connidChannelEnd);
  self->connidChannelEnd = nullptr;
}
