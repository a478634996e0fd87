// TCP forwarding channels: local listeners opening "direct-tcpip", remote
// forwards answered by "forwarded-tcpip", and the live-connection records
// (see sshforward.h).
#include "client/session/sshforward.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "client/session/sshftpfilter.h"
#include "client/session/sshsocksfilter.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshwire.h"

#define SSH_DEBUG_MODULE "Ssh2ChannelTcpFwd"

namespace {

// Originator address and port texts are cut to this many characters.
constexpr size_t kAddressTextMax = 20;

// The result is a heap copy even for the fallback, so a record can release its texts with FreeText
// without knowing where they came from.
char* CopyOr(const char* text, const char* fallback) {
  return ssh_xstrdup(text != nullptr ? text : fallback);
}

// Overwrites the characters up to the terminating NUL before releasing them, so text must be a
// terminated heap string. NULL is accepted.
void FreeText(char* text) {
  if (text == nullptr) return;
  memset(text, 'F', strlen(text));
  ssh_xfree(text);
}

// A port's decimal text as the uint32 of the wire; 0 when it is no number.
uint32_t PortValue(const char* text) {
  if (text == nullptr) return 0;
  char* end = nullptr;
  // strtoul reports overflow through errno but does not clear it on success, so an older error
  // would otherwise make a good number count as bad.
  errno = 0;
  unsigned long value = strtoul(text, &end, 10);
  // Only a text without leading digits or a value beyond 32 bits gives 0. "22x" gives 22,
  // "UNKNOWN" gives 0, and 99999999999 gives 0 through errno or through the comparison, depending
  // on the width of long.
  if (end == text || errno != 0 || value > 0xffffffffUL) return 0;
  return static_cast<uint32_t>(value);
}

// How a forward's connections are handled.
enum class Protocol { kTcp, kFtp, kFtpData, kSocks };

// The name must not be NULL, which the records ensure by storing "tcp" when none was given. Remote
// forwards pass socks_allowed as false, so "socks" there reaches the last warning and is handled
// as plain TCP.
Protocol ProtocolOf(const char* name, bool socks_allowed) {
  if (strcasecmp(name, "tcp") == 0) return Protocol::kTcp;
  if (strcasecmp(name, "http") == 0) {
    ssh_warning("forwarding protocol \"http\" defaults to \"tcp\"");
    return Protocol::kTcp;
  }
  if (strcasecmp(name, "ftp") == 0) return Protocol::kFtp;
  if (strcasecmp(name, "ftp-data") == 0) return Protocol::kFtpData;
  if (socks_allowed && strcasecmp(name, "socks") == 0) return Protocol::kSocks;
  ssh_warning("forwarding protocol \"%s\" defaults to \"tcp\"", name);
  return Protocol::kTcp;
}

// Handed to the FTP filter in both directions, so that it can start further forwards through the
// same functions as everybody else.
const SshFtpForwarder kFtpForwarder = {ssh_channel_start_local_forward,
                                       ssh_channel_start_remote_forward};

// ---------------------------------------------------------------------------
// Type contexts

// An incoming "forwarded-tcpip" waiting for its target's connect.
struct PendingRemote {
  PendingRemote* next;
  struct RemoteContext* owner;
  // Borrowed from the owner's list. Records leave that list only in RemoteDestroy, which empties
  // the pending list first, so the pointer holds as long as this entry does.
  RemoteForwardRecord forward;
  int channel_id;
  SshConnOpenCompletionProc completion;
  void* completion_context;
  char* originator_address;
  char* originator_port;
  SshOperationHandle connect;
};

// The "direct-tcpip" state of one connection. It owns the records in head, each with its listener,
// and starts empty because LocalInit allocates it zeroed.
struct LocalContext {
  SshCommon common;
  LocalForwardRecord head;
};

// The "forwarded-tcpip" state of one connection. head owns the requested forwards; pending owns
// the opens whose target connect has not finished, and these point into head.
struct RemoteContext {
  SshCommon common;
  RemoteForwardRecord head;
  PendingRemote* pending;
};

void* LocalInit(SshCommon common) {
  LocalContext* c = static_cast<LocalContext*>(ssh_xcalloc(1, sizeof(LocalContext)));
  c->common = common;
  return c;
}

void FreeLocalRecord(LocalForwardRecord f) {
  // The listener goes first because its callback uses this record as context. It is already NULL
  // after an "ftp-data" forward has taken its connection.
  if (f->listener != nullptr) ssh_tcp_destroy_listener(f->listener);
  FreeText(f->targetHost);
  FreeText(f->targetPort);
  FreeText(f->listenPort);
  FreeText(f->protocol);
  memset(f, 'F', sizeof *f);
  ssh_xfree(f);
}

// The local ports close with the connection.
void LocalDestroy(void* context) {
  LocalContext* c = static_cast<LocalContext*>(context);
  while (c->head != nullptr) {
    LocalForwardRecord f = c->head;
    // The head moves on before the record is released, so the list never refers to freed memory.
    c->head = f->next;
    FreeLocalRecord(f);
  }
  memset(c, 'F', sizeof *c);
  ssh_xfree(c);
}

void* RemoteInit(SshCommon common) {
  RemoteContext* c = static_cast<RemoteContext*>(ssh_xcalloc(1, sizeof(RemoteContext)));
  c->common = common;
  return c;
}

// Walks the links rather than the entries, so the first entry needs no special case. The entry
// itself is not freed and stays readable; one that is not in the list changes nothing.
void UnlinkPending(PendingRemote* p) {
  for (PendingRemote** link = &p->owner->pending; *link != nullptr; link = &(*link)->next) {
    if (*link == p) {
      *link = p->next;
      break;
    }
  }
}

// Neither unlinks the entry nor aborts its connect; the caller must have dealt with both.
void FreePending(PendingRemote* p) {
  FreeText(p->originator_address);
  FreeText(p->originator_port);
  memset(p, 'F', sizeof *p);
  ssh_xfree(p);
}

// Remote forwards are dropped without "cancel-tcpip-forward"; connects
// still under way are abandoned (the connection goes with them).
void RemoteDestroy(void* context) {
  RemoteContext* c = static_cast<RemoteContext*>(context);
  // Pending entries must go before the forwards, since each refers to a record in head. Their
  // completions are not called.
  while (c->pending != nullptr) {
    PendingRemote* p = c->pending;
    c->pending = p->next;
    if (p->connect != nullptr) ssh_operation_abort(p->connect);
    FreePending(p);
  }
  while (c->head != nullptr) {
    RemoteForwardRecord f = c->head;
    c->head = f->next;
    FreeText(f->bindAddress);
    FreeText(f->bindPort);
    FreeText(f->targetHost);
    FreeText(f->targetPort);
    FreeText(f->protocol);
    memset(f, 'F', sizeof *f);
    ssh_xfree(f);
  }
  memset(c, 'F', sizeof *c);
  ssh_xfree(c);
}

// The type name must be the one used in ssh_forward_install, because it is the key to the context.
// The result can be NULL, and callers test for it.
LocalContext* LocalOf(SshCommon common) {
  return static_cast<LocalContext*>(ssh_common_get_type_context(common, "direct-tcpip"));
}

RemoteContext* RemoteOf(SshCommon common) {
  return static_cast<RemoteContext*>(ssh_common_get_type_context(common, "forwarded-tcpip"));
}

// ---------------------------------------------------------------------------
// Active forwards

ActiveForwardRecord* Rec(ActiveForward forward) {
  // The cast relies on head being the first member of ActiveForwardRecord, so that both addresses
  // are equal. Nothing may be placed before it.
  return reinterpret_cast<ActiveForwardRecord*>(forward);
}

void ReplaceText(char** field, const char* text) {
  // The copy is made before the old text is freed, so text may point into the field being
  // replaced.
  char* copy = CopyOr(text, "");
  FreeText(*field);
  *field = copy;
}

// The SOCKS negotiation's end reaches the forward through this token, so
// that a forward gone in between is never touched.
struct SocksToken {
  // Set to NULL by whichever comes first, the record's destruction or its hand-over to a channel.
  // SocksSettled then has only the token left to free.
  ActiveForwardRecord* forward;
};

// After the filter has ended: a forward whose connection never reached a
// channel leaves the list now instead of at the connection's end.
void SocksSettled(void* context) {
  SocksToken* token = static_cast<SocksToken*>(context);
  ActiveForwardRecord* f = token->forward;
  ssh_xfree(token);
  if (f == nullptr) return;
  // The token has just been freed. Without this line ssh_forward_active_destroy would still write
  // through it.
  f->pendingToken = nullptr;
  if (f->handedOver) return;
  // The record may or may not have a list to leave, but it must be detached before it is
  // destroyed, or the list would keep a dead entry.
  SshADTContainer list = f->head.common->localForwards;
  if (list != nullptr) ssh_adt_detach_object(list, f);
  ssh_forward_active_destroy(&f->head);
}

// The filter is done with the forward: it either hands the connection over
// to ssh_channel_dtcp_open right after this call or has ended.
void SocksDone(void* context) {
  SocksToken* token = static_cast<SocksToken*>(context);
  // With pending cleared, a later destruction of the record does not abort an operation that has
  // already ended.
  if (token->forward != nullptr) token->forward->pending = nullptr;  // the handle is retired
  // The zero timeout puts the check after the hand-over. Run directly, SocksSettled would find the
  // forward not yet handed over and destroy it just before ssh_channel_dtcp_open needs it.
  ssh_register_timeout(0, 0, SocksSettled, token);
}

void DtcpOpenDone(int result, int channel_id, const unsigned char*, size_t, void* context) {
  ActiveForwardRecord* f = static_cast<ActiveForwardRecord*>(context);
  SSH_DEBUG(5, ("direct TCP/IP open of channel %d: %d", channel_id, result));
  f->channelId = channel_id;
}

}  // namespace

// The caller owns the new record until it is added to the active list or given to a channel. All
// texts are copied, so the arguments may be temporary.
ActiveForward ssh_forward_active_create(SshCommon common, int kind,
                                        const char* originator_address,
                                        const char* originator_port, const char* listen_port,
                                        const char* target_host, const char* target_port,
                                        SshCommonTrafficCallback statistics,
                                        void* statistics_context) {
  ActiveForwardRecord* f =
      static_cast<ActiveForwardRecord*>(ssh_xcalloc(1, sizeof(ActiveForwardRecord)));
  f->head.common = common;
  f->head.kind = kind;
  // Lets the common layer release a record of which it knows only the head.
  f->head.destroy = ssh_forward_active_destroy;
  f->originatorAddress = CopyOr(originator_address, "");
  f->originatorPort = CopyOr(originator_port, "");
  f->listenPort = CopyOr(listen_port, "");
  f->targetHost = CopyOr(target_host, "");
  f->targetPort = CopyOr(target_port, "");
  // Must be set explicitly: 0 counts as a real channel id in ssh_forward_active_destroy, and the
  // zeroed allocation would leave just that.
  f->channelId = -1;
  f->statistics = statistics;
  f->statisticsContext = statistics_context;
  return &f->head;
}

// Does not take the record out of a list; the caller sees to that. The order matters: counters are
// read first, then the token is cut loose, then the operation is aborted, and the memory goes
// last.
void ssh_forward_active_destroy(ActiveForward forward) {
  if (forward == nullptr) return;
  ActiveForwardRecord* f = Rec(forward);
  // The callback is called even if no channel ever existed, for example after a failed SOCKS
  // negotiation. It then gets 0 and 0.
  if (f->statistics != nullptr) {
    uint64_t received = 0, sent = 0;
    if (f->conn != nullptr && f->channelId >= 0)
      ssh_conn_get_channel_statistic(f->conn, f->channelId, &received, &sent);
    // The library's counters in the order (second, first).
    f->statistics(sent, received, f->statisticsContext);
  }
  // The token is written before the abort below, because the abort may free it along with the
  // operation.
  if (f->pendingToken != nullptr) {
    static_cast<SocksToken*>(f->pendingToken)->forward = nullptr;
    f->pendingToken = nullptr;
  }
  if (f->pending != nullptr) {
    // Ends the negotiation; the token goes with the operation.
    SshOperationHandle pending = f->pending;
    // Cleared before the abort, so that code running during it finds no handle to abort a second
    // time.
    f->pending = nullptr;
    ssh_operation_abort(pending);
  }
  FreeText(f->originatorAddress);
  FreeText(f->originatorPort);
  FreeText(f->listenPort);
  FreeText(f->targetHost);
  FreeText(f->targetPort);
  memset(f, 'F', sizeof *f);
  ssh_xfree(f);
}

void ssh_forward_install(void) {
  // Both types get a context per connection, but only "forwarded-tcpip" has an open handler.
  // "direct-tcpip" channels are opened from this side, so its entry is there for the list of
  // listeners.
  ssh_common_set_type_handlers("forwarded-tcpip", ssh_channel_ftcp_open, RemoteInit,
                               RemoteDestroy);
  ssh_common_set_type_handlers("direct-tcpip", nullptr, LocalInit, LocalDestroy);
}

LocalForwardRecord ssh_forward_local_list(SshCommon common) {
  LocalContext* c = LocalOf(common);
  return c ? c->head : nullptr;
}

RemoteForwardRecord ssh_forward_remote_list(SshCommon common) {
  RemoteContext* c = RemoteOf(common);
  return c ? c->head : nullptr;
}

// ---------------------------------------------------------------------------
// Local forwards

bool ssh_channel_start_local_forward(SshCommon common, const char* listen_address,
                                     const char* listen_port, const char* target_host,
                                     const char* target_port, const char* protocol,
                                     SshCommonTrafficCallback statistics,
                                     void* statistics_context) {
  SSH_DEBUG(2, ("requesting local forwarding for port %s to %s:%s", listen_port, target_host,
                target_port));
  LocalContext* c = LocalOf(common);
  if (c == nullptr || listen_port == nullptr) return false;
  // Read like atol: leading digits; anything at 65536 or more is refused
  // before a listener exists.
  long port = strtol(listen_port, nullptr, 10);
  if (port >= 65536) {
    ssh_warning("Tried to forward port above 65535 (%ld).", port);
    errno = EINVAL;
    return false;
  }
  LocalForwardRecord f =
      static_cast<LocalForwardRecord>(ssh_xcalloc(1, sizeof(LocalForwardRecordStruct)));
  f->common = common;
  // The record is the callback's context and so must exist before the listener. Its texts are
  // filled in only afterwards, which relies on connections being reported later, from the event
  // loop, and not during this call.
  f->listener = ssh_tcp_make_listener(listen_address, listen_port, nullptr,
                                      ssh_channel_dtcp_incoming_connection, f);
  if (f->listener == nullptr) {
    // The debug output and the free could change errno, which the caller reads to learn why the
    // port was not available.
    const int error = errno;
    SSH_DEBUG(1, ("creating listener failed"));
    // No text has been copied yet, so releasing the bare record is enough.
    ssh_xfree(f);
    errno = error;
    return false;
  }
  f->targetHost = CopyOr(target_host, "");
  f->targetPort = CopyOr(target_port, "");
  f->listenPort = CopyOr(listen_port, "");
  f->protocol = CopyOr(protocol, "tcp");
  f->statistics = statistics;
  f->statisticsContext = statistics_context;
  // From here on LocalDestroy owns the record and closes its listener.
  f->next = c->head;
  c->head = f;
  return true;
}

// Turns one accepted connection into an active forward and lets the protocol decide how it goes
// on. Plain, FTP and FTP data connections get their channel at the end of this call; SOCKS returns
// early, because its target is not known yet.
void ssh_channel_dtcp_incoming_connection(SshTcpError event, SshStream stream, void* context) {
  LocalForwardRecord forward = static_cast<LocalForwardRecord>(context);
  if (event != SSH_TCP_NEW_CONNECTION) {
    // The listener goes on; nothing here is worth ending the program.
    SSH_DEBUG(0, ("ssh_channel_dtcp_incoming_connection: op %d", static_cast<int>(event)));
    if (stream != nullptr) ssh_stream_destroy(stream);
    return;
  }
  if (stream == nullptr) return;
  SshCommon common = forward->common;
  char address[kAddressTextMax + 1], port[kAddressTextMax + 1];
  if (!ssh_tcp_get_remote_address(stream, address, sizeof address))
    snprintf(address, sizeof address, "UNKNOWN");
  // "UNKNOWN" also passes through PortValue later and goes out as port 0.
  if (!ssh_tcp_get_remote_port(stream, port, sizeof port)) snprintf(port, sizeof port, "UNKNOWN");

  ActiveForward af = ssh_forward_active_create(
      common, SSH_FORWARD_KIND_LOCAL, address, port, forward->listenPort, forward->targetHost,
      forward->targetPort, forward->statistics, forward->statisticsContext);

  switch (ProtocolOf(forward->protocol, true)) {
    case Protocol::kTcp:
      break;
    case Protocol::kFtp:
      // The filter's stream takes the place of the accepted one, and only the returned stream may
      // be used from here on. The forward fills the local slot and the remote slot is NULL;
      // ssh_channel_ftcp_connected does the reverse.
      stream = ssh_ftp_filter_wrap(stream, common, forward, nullptr, forward->statistics,
                                   forward->statisticsContext, &kFtpForwarder);
      break;
    case Protocol::kFtpData:
      // One connection only; the record stays without a listener.
      ssh_tcp_destroy_listener(forward->listener);
      // Keeps FreeLocalRecord from destroying the listener again. The record has to stay, as its
      // texts are still read below.
      forward->listener = nullptr;
      break;
    // Neither the active list nor the channel is touched here. The filter receives both functions
    // in info and calls them once it has learned the target.
    case Protocol::kSocks: {
      ActiveForwardRecord* f = Rec(af);
      SocksToken* token = static_cast<SocksToken*>(ssh_xcalloc(1, sizeof(SocksToken)));
      token->forward = f;
      // The texts are the record's own copies and not the local address and port buffers, which
      // end with this call while the negotiation goes on.
      SshSocksFilterForward info = {f->originatorAddress, f->originatorPort, f->listenPort,
                                    ssh_common_add_active_forward, ssh_channel_dtcp_open};
      SshOperationHandle handle =
          ssh_socks_filter_create(stream, common, af, SocksDone, token, &info);
      if (handle == nullptr) {
        // The filter took nothing over but the stream, which it destroyed.
        ssh_xfree(token);
        // The record is in no list yet, so it can be destroyed directly.
        ssh_forward_active_destroy(af);
        return;
      }
      // The token is freed after the filter has ended (SocksSettled), or with
      // the operation when the record dies first.
      f->pending = handle;
      f->pendingToken = token;
      ssh_operation_attach_destructor(handle, ssh_xfree, token);
      return;
    }
  }
  SSH_DEBUG(2, ("local open host=\"%s\" port=\"%s\" proto=\"%s\"", forward->targetHost,
                forward->targetPort, forward->protocol));
  // Must come before the open: when that fails, ssh_channel_dtcp_open removes the forward from the
  // list.
  ssh_common_add_active_forward(af);
  ssh_channel_dtcp_open(common, stream, forward->targetHost, forward->targetPort, address, port,
                        af);
}

// Reached from the listener's callback and from the SOCKS filter. The stream and the forward are
// given away in either outcome, so the caller must not use them afterwards.
void ssh_channel_dtcp_open(SshCommon common, SshStream stream, const char* target_host,
                           const char* target_port, const char* originator_address,
                           const char* originator_port, ActiveForward forward) {
  ActiveForwardRecord* f = Rec(forward);
  SSH_DEBUG(5, ("opening direct TCP/IP connection to %s:%s originator %s:%s", target_host,
                target_port, originator_address, originator_port));
  // When the caller passes the record's own field, replacing it would free the text that
  // target_host still points to and that the payload below reads again.
  if (target_host != f->targetHost) ReplaceText(&f->targetHost, target_host);
  if (target_port != f->targetPort) ReplaceText(&f->targetPort, target_port);
  if (f->pendingToken != nullptr) {
    // The SOCKS filter hands over: the channel owns the forward from now on.
    f->handedOver = 1;
    // The operation is no longer the record's to abort, and the token forgets the record. When
    // SocksSettled runs later it frees the token and leaves the forward to the channel.
    f->pending = nullptr;
    static_cast<SocksToken*>(f->pendingToken)->forward = nullptr;
    f->pendingToken = nullptr;
  }
  ssh_common_channel_opened(common);
  sshwire::Writer payload;
  // The order is fixed by the SSH2 protocol: target host and port, then originator address and
  // port. Ports travel as numbers, so "80" becomes the uint32 80.
  payload.String(target_host)
      .Uint32(PortValue(target_port))
      .String(originator_address)
      .Uint32(PortValue(originator_port));
  // Kept so that ssh_forward_active_destroy can ask for the channel's byte counters.
  f->conn = common->conn;
  int id = -1;
  // Without a connection or a complete payload id stays -1, so these cases share the failure path
  // with a refused send.
  if (common->conn != nullptr && payload.End()) {
    id = ssh_conn_send_channel_open(
        common->conn, "direct-tcpip", stream, true, false, SSH_FORWARD_WINDOW_SIZE,
        SSH_FORWARD_DTCP_MAX_PACKET, payload.data(), payload.size(), nullptr,
        ssh_common_active_forward_channel_destroy, forward, DtcpOpenDone, forward);
  }
  if (id < 0) {
    // No channel will ever report back: undo the bookkeeping now.
    if (stream != nullptr) ssh_stream_destroy(stream);
    ssh_common_remove_active_forward(forward);
    return;
  }
  // Recorded without waiting for DtcpOpenDone, which reports the id again when the server has
  // answered.
  f->channelId = id;
}

// ---------------------------------------------------------------------------
// Remote forwards

void ssh_channel_start_remote_forward(SshCommon common, const char* bind_address,
                                      const char* bind_port, const char* target_host,
                                      const char* target_port, const char* protocol,
                                      SshConnGlobalReplyProc result, void* result_context,
                                      SshCommonTrafficCallback statistics,
                                      void* statistics_context) {
  SSH_DEBUG(2, ("requesting remote forwarding for port %s", bind_port));
  RemoteContext* c = RemoteOf(common);
  // Failures on this side reach the caller the same way as a refusal by the server: result is
  // called with false, here and when the request cannot be sent.
  if (c == nullptr) {
    if (result) result(false, nullptr, 0, result_context);
    return;
  }
  RemoteForwardRecord f =
      static_cast<RemoteForwardRecord>(ssh_xcalloc(1, sizeof(RemoteForwardRecordStruct)));
  f->common = common;
  f->bindAddress = CopyOr(bind_address, "");
  f->bindPort = CopyOr(bind_port, "");
  f->targetHost = CopyOr(target_host, "");
  f->targetPort = CopyOr(target_port, "");
  f->protocol = CopyOr(protocol, "tcp");
  f->statistics = statistics;
  f->statisticsContext = statistics_context;
  // The record is linked before the request goes out, so an open from the server finds it. As the
  // newest comes first, a second forward for the same address and port takes over the connections
  // of the earlier one.
  f->next = c->head;
  c->head = f;

  sshwire::Writer payload;
  // Reads the record's copy, in which a NULL address has already become "".
  payload.String(f->bindAddress).Uint32(PortValue(f->bindPort));
  bool sent = payload.End() && common->conn != nullptr &&
              ssh_conn_send_global_request(common->conn, "tcpip-forward", payload.data(),
                                           payload.size(), result, result_context);
  if (!sent && result) result(false, nullptr, 0, result_context);
}

// The server finds the forward by address and port, so both must be the values given when it was
// started.
void ssh_channel_cancel_remote_forward(SshCommon common, const char* bind_address,
                                       const char* bind_port, SshConnGlobalReplyProc result,
                                       void* result_context) {
  SSH_DEBUG(5, ("cancelling remote forwarding for port %s", bind_port));
  sshwire::Writer payload;
  payload.String(bind_address).Uint32(PortValue(bind_port));
  bool sent = payload.End() && common->conn != nullptr &&
              ssh_conn_send_global_request(common->conn, "cancel-tcpip-forward", payload.data(),
                                           payload.size(), result, result_context);
  if (!sent && result) result(false, nullptr, 0, result_context);
}

namespace {

// Answers an open request with a reason code and no stream, callbacks or context. The request is
// thereby finished, and the completion must not be called again.
void Refuse(SshConnOpenCompletionProc completion, void* completion_context, int reason) {
  completion(reason, nullptr, false, false, 0, 0, nullptr, 0, nullptr, nullptr, nullptr,
             completion_context);
}

}  // namespace

// Checks the request and finds its forward, then only starts the connect to the target. Unless
// refused here, the server gets its answer from ssh_channel_ftcp_connected, and the PendingRemote
// carries what is needed until then.
void ssh_channel_ftcp_open(SshConn, const char*, int channel_id, const unsigned char* data,
                           size_t len, SshConnOpenCompletionProc completion,
                           void* completion_context, void* context) {
  SshCommon common = static_cast<SshCommon>(context);
  SSH_DEBUG(2, ("open request for remote forwarded TCP/IP channel"));
  const unsigned char *connected, *originator;
  size_t connected_len, originator_len;
  uint32_t connected_port, originator_port;
  sshwire::Reader r(data, len);
  // The views point into data and have no terminating NUL, hence the std::string copies below.
  // Bytes left over after the last port also make the request malformed.
  if (!(r.View(&connected, &connected_len) && r.Uint32(&connected_port) &&
        r.View(&originator, &originator_len) && r.Uint32(&originator_port) && r.AtEnd())) {
    SSH_DEBUG(0, ("bad data"));
    Refuse(completion, completion_context, SSH_OPEN_RESOURCE_SHORTAGE);
    return;
  }
  std::string address(reinterpret_cast<const char*>(connected), connected_len);
  std::string from(reinterpret_cast<const char*>(originator), originator_len);
  // The port is compared in plain decimal: 8080 matches a bindPort of "8080" but not one of
  // "08080".
  std::string port_text = std::to_string(connected_port);
  SSH_DEBUG(2, ("Received remote TCP/IP forward connect for port %s from %s:%ld",
                port_text.c_str(), from.c_str(), static_cast<long>(originator_port)));

  RemoteContext* c = RemoteOf(common);
  RemoteForwardRecord forward = c ? c->head : nullptr;
  // Exact text, newest first: an embedded NUL never matches.
  while (forward != nullptr &&
         !(address.size() == strlen(forward->bindAddress) && address == forward->bindAddress &&
           port_text == forward->bindPort))
    forward = forward->next;
  if (forward == nullptr) {
    ssh_warning("Received remote TCP/IP connect for non-forwarded port %s from %s:%ld",
                port_text.c_str(), from.c_str(), static_cast<long>(originator_port));
    Refuse(completion, completion_context, SSH_OPEN_ADMINISTRATIVELY_PROHIBITED);
    return;
  }
  PendingRemote* p = static_cast<PendingRemote*>(ssh_xcalloc(1, sizeof(PendingRemote)));
  p->owner = c;
  p->forward = forward;
  p->channel_id = channel_id;
  p->completion = completion;
  p->completion_context = completion_context;
  p->originator_address = ssh_xstrdup(from.c_str());
  p->originator_port = ssh_xstrdup(std::to_string(originator_port).c_str());
  // Linked before the connect starts, so that RemoteDestroy can find and abort it if the
  // connection ends in the meantime.
  p->next = c->pending;
  c->pending = p;
  p->connect = ssh_tcp_connect(forward->targetHost, forward->targetPort, nullptr,
                               ssh_channel_ftcp_connected, p);
}

void ssh_channel_ftcp_connected(SshTcpError error, SshStream stream, void* context) {
  PendingRemote* p = static_cast<PendingRemote*>(context);
  // Taken off the list first, so that RemoteDestroy cannot free it as well. The entry stays
  // readable until FreePending on either way out.
  UnlinkPending(p);
  RemoteForwardRecord forward = p->forward;
  SshCommon common = forward->common;
  if (error != SSH_TCP_OK || stream == nullptr) {
    ssh_warning("Connecting to %s:%s failed (remote forward, port %s)", forward->targetHost,
                forward->targetPort, forward->bindPort);
    if (stream != nullptr) ssh_stream_destroy(stream);
    Refuse(p->completion, p->completion_context, SSH_OPEN_CONNECT_FAILED);
    FreePending(p);
    return;
  }
  switch (ProtocolOf(forward->protocol, false)) {
    case Protocol::kFtp:
      stream = ssh_ftp_filter_wrap(stream, common, nullptr, forward, forward->statistics,
                                   forward->statisticsContext, &kFtpForwarder);
      break;
    case Protocol::kFtpData:
      // The server stops listening after this one connection.
      ssh_channel_cancel_remote_forward(common, forward->bindAddress, forward->bindPort, nullptr,
                                        nullptr);
      break;
    default:
      break;
  }
  SSH_DEBUG(2, ("remote open host=\"%s\" port=\"%s\" proto=\"%s\"", forward->targetHost,
                forward->targetPort, forward->protocol));
  ssh_common_channel_opened(common);
  ActiveForward af = ssh_forward_active_create(
      common, SSH_FORWARD_KIND_REMOTE, p->originator_address, p->originator_port,
      forward->bindPort, forward->targetHost, forward->targetPort, forward->statistics,
      forward->statisticsContext);
  // The id came with the server's open request, so unlike a local forward the record has its
  // channel from the start.
  Rec(af)->channelId = p->channel_id;
  Rec(af)->conn = common->conn;
  // Listed before the completion runs, since the channel's destroy callback given there works on a
  // forward that is already in the list.
  ssh_common_add_active_forward(af);
  // Hands the stream and af to the channel. From here on the destroy callback is what releases af,
  // so it must not be touched after this call.
  p->completion(SSH_OPEN_OK, stream, true, true, SSH_FORWARD_WINDOW_SIZE, 0, nullptr, 0, nullptr,
                ssh_common_active_forward_channel_destroy, af, p->completion_context);
  // The active forward has its own copies of the originator texts, so the entry can go now.
  FreePending(p);
}
