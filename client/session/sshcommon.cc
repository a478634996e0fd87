// The SSH2 connection layer of a client connection (see sshcommon.h).
#include "client/session/sshcommon.h"

#include <string.h>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/net/sshtcp.h"
#include "qsh32/ssh2/sshcross.h"
#include "qsh32/util/sshrand.h"
#include "qsh32/util/sshwire.h"

// Ties one SSH2 connection protocol object to the client's channel modules, forward lists, timers
// and callbacks. Wrapping copies the global channel-type table into per-connection tables and then
// starts the protocol, which reports back through the special, disconnect and debug callbacks.
// Authentication and finished key exchanges arm the rekey and keep-alive timers. Channels and
// holds are counted, and when both are gone a client connection is destroyed from the event loop.
// Destruction has two steps: timers, hooks and type contexts go at once, the remaining memory only
// after the protocol is gone.
#define SSH_DEBUG_MODULE "Ssh2Common"

namespace {

enum { kMsgIgnore = 2 };

// Turns down a session channel opened by the other side: the completion is called at once with the
// prohibited reason and no stream or callbacks.
void RefuseSessionOpen(SshConn, const char*, int, const unsigned char*, size_t,
                       SshConnOpenCompletionProc completion, void* completion_context, void*) {
  ssh_warning("Opening a session to client denied.");
  completion(SSH_OPEN_ADMINISTRATIVELY_PROHIBITED, nullptr, false, false, 0, 0, nullptr, 0,
             nullptr, nullptr, nullptr, completion_context);
}

// One row of the channel-type table.  The handlers of the rows other than
// "session" belong to the channel modules, which install them.
struct ChannelTypeRow {
  const char* type;
  SshConnOpenProc open;
  // When false, an open handler offered for this type is dropped and the slot stays null, as for
  // "direct-tcpip".
  bool accepts_opens;
  SshCommonTypeInitProc init;
  SshCommonTypeDestroyProc destroy;
};

// A row's index is also its index in each connection's channelTable and typeContexts, so rows must
// not move while a connection exists. Row 0 must stay "session", because the installer skips it.
ChannelTypeRow g_channel_types[] = {
    {"session", RefuseSessionOpen, true, nullptr, nullptr},
    {"x11", nullptr, true, nullptr, nullptr},
    {"auth-agent", nullptr, true, nullptr, nullptr},
    {"auth-ssh1-agent", nullptr, true, nullptr, nullptr},
    {"forwarded-tcpip", nullptr, true, nullptr, nullptr},
    {"direct-tcpip", nullptr, false, nullptr, nullptr},
};
constexpr size_t kNumTypes = sizeof g_channel_types / sizeof g_channel_types[0];

// Runs for forwards still listed when their list is destroyed. A forward removed earlier is
// detached first and has its destroy called by the remover instead.
void ReleaseListedForward(void* object, void*) {
  ActiveForward forward = static_cast<ActiveForward>(object);
  if (forward->destroy) forward->destroy(forward);
}

struct CleanupHook {
  SshCommonCleanupHook hook;
  void* context;
};

void FreeCleanupHook(void* object, void*) { ssh_xfree(object); }

SshADTContainer NewForwardList() {
  return ssh_adt_create_generic(SSH_ADT_LIST, nullptr, ReleaseListedForward, nullptr);
}

// Gives null for an unknown kind. Adding a forward asserts against that, while removing one merely
// logs it.
SshADTContainer ForwardListOf(SshCommon common, int kind) {
  switch (kind) {
    case SSH_FORWARD_KIND_LOCAL:
      return common->localForwards;
    case SSH_FORWARD_KIND_REMOTE:
      return common->remoteForwards;
    case SSH_FORWARD_KIND_X11:
      return common->x11Forwards;
    default:
      return nullptr;
  }
}

// Leaves a terminated string in the buffer even without a stream or when the getter fails. The
// size must be at least 1, and 8 to hold "UNKNOWN" whole.
void FillText(char* buffer, size_t size, bool (*getter)(SshStream, char*, size_t),
              SshStream stream) {
  if (stream == nullptr || !getter(stream, buffer, size)) {
    strncpy(buffer, "UNKNOWN", size - 1);
    buffer[size - 1] = '\0';
  }
}

// Clearing the pointer lets the same field be freed again later, as happens at each key exchange
// and once more at destruction.
void FreeText(char** text) {
  ssh_xfree(*text);
  *text = nullptr;
}

void FreeAlgorithmNames(SshCommon common) {
  FreeText(&common->hostKeyAlg);
  FreeText(&common->cipherCtoS);
  FreeText(&common->cipherStoC);
  FreeText(&common->macCtoS);
  FreeText(&common->macStoC);
  FreeText(&common->compressionCtoS);
  FreeText(&common->compressionStoC);
}

// Timer callback that asks the protocol for a new key exchange with the algorithm names now in
// use. The names come from HandleAlgorithms, so one ALGORITHMS packet must have arrived before
// this runs. It does not re-arm itself; the next ALGORITHMS packet does that.
void SendRekeyRequest(void* context) {
  SshCommon common = static_cast<SshCommon>(context);
  SSH_ASSERT(common->cipherCtoS != NULL);
  SSH_ASSERT(common->cipherStoC != NULL);
  SSH_ASSERT(common->macCtoS != NULL);
  SSH_ASSERT(common->macStoC != NULL);
  SSH_ASSERT(common->compressionCtoS != NULL);
  SSH_ASSERT(common->compressionStoC != NULL);
  SSH_ASSERT(common->hostKeyAlg != NULL);
  if (common->rekeyInProgress) {
    SSH_DEBUG(4, ("Rekey already in progress..."));
    return;
  }
  if (common->compatFlags->rekey_bug) {
    SSH_DEBUG(4, ("Remote version has rekey incompatibility bug."));
    return;
  }
  // Set before sending, so that a second request is dropped until HandleAlgorithms clears the
  // flag.
  common->rekeyInProgress = 1;
  SSH_DEBUG(4, ("Sending rekey request..."));
  // The order is part of the packet format: ciphers, MACs and compressions, each client to server
  // first, then the host key algorithm. The ALGORITHMS packet puts the host key algorithm ahead of
  // the ciphers instead.
  const char* names[] = {common->cipherCtoS,      common->cipherStoC,      common->macCtoS,
                         common->macStoC,         common->compressionCtoS, common->compressionStoC,
                         common->hostKeyAlg};
  sshwire::Writer packet;
  for (const char* name : names) packet.String(name);
  ssh_conn_send_cross_packet(common->conn, SSH_CROSS_REKEY_REQUEST, packet.data(), packet.size());
}

void ArmRekeyTimer(SshCommon common) {
  if (common->config == nullptr || common->config->RekeyIntervalSeconds == 0) return;
  // Cancelling first keeps at most one rekey timer per connection, so the interval counts from the
  // latest call. With an interval of 3600, a key exchange finishing at second 1000 moves the next
  // request to second 4600.
  ssh_cancel_timeouts(SendRekeyRequest, common);
  ssh_register_timeout(static_cast<long>(common->config->RekeyIntervalSeconds), 0,
                       SendRekeyRequest, common);
}

void SendIgnorePacket(void* context) {
  SshCommon common = static_cast<SshCommon>(context);
  // The mask gives a length from 0 to 255, which fits the 256-byte buffer; a length of 0 sends an
  // empty string.
  size_t n = ssh_random_get_byte() & 0xff;
  unsigned char random_bytes[256];
  ssh_random_get_bytes(random_bytes, n);
  SSH_DEBUG(6, ("Sending IGNORE packet..."));
  sshwire::Writer packet;
  packet.Byte(kMsgIgnore).String(random_bytes, n);
  ssh_conn_send_cross_packet(common->conn, SSH_CROSS_PACKET, packet.data(), packet.size());
  // Re-arms itself with the interval as it stands now; 0 ends the chain.
  if (common->noopInterval != 0) {
    ssh_register_timeout(common->noopInterval, 0, SendIgnorePacket, common);
  }
}

void AutoDestroy(void* context) { ssh_common_destroy(static_cast<SshCommon>(context)); }

// The last channel or hold is gone: a client connection ends (from the
// event loop, never inside the caller).
void MaybeScheduleEnd(SshCommon common) {
  // Holds and channels count together: with one hold left, closing the last channel gives a sum of
  // 1 and nothing happens, and releasing that hold gives 0 and schedules the end. Setting keepOpen
  // suppresses this, and the destroying test stops closures during teardown from arming a new
  // timer.
  if (common->client && common->numChannels + common->holdCount == 0 && !common->keepOpen &&
      !common->destroying) {
    ssh_cancel_timeouts(AutoDestroy, common);
    ssh_register_timeout(0, 0, AutoDestroy, common);
  }
}

void HandleAuthenticated(SshCommon common, const unsigned char* data, size_t len) {
  SSH_DEBUG(4, ("Received SSH_CROSS_AUTHENTICATED packet from connection protocol."));
  const unsigned char* user = nullptr;
  size_t user_len = 0;
  sshwire::Reader r(data, len);
  // The packet must hold exactly one string, the user name; a short packet or trailing bytes are
  // fatal.
  if (!r.View(&user, &user_len) || !r.AtEnd()) {
    ssh_fatal("ssh_common_special: bad AUTHENTICATED packet");
  }
  ssh_xfree(common->authenticatedUser);
  common->authenticatedUser = static_cast<char*>(ssh_xmemdup(user, user_len));
  common->authenticated = 1;
  if (common->onAuthenticated) {
    common->onAuthenticated(common->authenticatedUser, 1, common->context);
  }
  // The callback may have called ssh_common_destroy, which has already cancelled the timers.
  // Arming new ones here would leave them pointing at an object about to be freed.
  if (common->destroying) return;
  ArmRekeyTimer(common);
  common->noopInterval = 0;
  // Keep-alives need a configuration with send_noop equal to 1, a peer that copes with IGNORE
  // packets and a positive interval. Otherwise noopInterval stays 0 and no timer is started.
  if (common->config != nullptr && common->config->send_noop == 1 &&
      !common->compatFlags->ignore_bug && common->config->NoOpTimeout > 0) {
    common->noopInterval = common->config->NoOpTimeout;
    ssh_cancel_timeouts(SendIgnorePacket, common);
    ssh_register_timeout(common->noopInterval, 0, SendIgnorePacket, common);
  }
}

// Handles the end of a key exchange: it clears the in-progress flag, replaces the stored algorithm
// names and restarts the rekey interval.
void HandleAlgorithms(SshCommon common, const unsigned char* data, size_t len) {
  common->rekeyInProgress = 0;
  FreeAlgorithmNames(common);
  // The key exchange, the host key algorithm, the host key type, then
  // the ciphers, MACs and compressions of both directions.
  const unsigned char* names[7];
  size_t lens[7];
  sshwire::Reader r(data, len);
  // Nine strings are expected. The first and third are skipped, the second goes to names[0], and
  // the fourth to ninth go to names[1] to names[6]. Once a read fails, ok stays false and the
  // later reads are not attempted.
  bool ok = r.String(nullptr) && r.View(&names[0], &lens[0]) && r.String(nullptr);
  for (int i = 1; i < 7; i++) ok = ok && r.View(&names[i], &lens[i]);
  if (!ok || !r.AtEnd()) {
    ssh_fatal("ssh_common_special: bad ALGORITHMS packet");
  }
  // Must stay in the same order as names, since the two arrays are matched by index.
  char** fields[7] = {&common->hostKeyAlg,     &common->cipherCtoS, &common->cipherStoC,
                      &common->macCtoS,        &common->macStoC,    &common->compressionCtoS,
                      &common->compressionStoC};
  // The views point into the packet data, so the names are copied to outlive this call.
  for (int i = 0; i < 7; i++) *fields[i] = static_cast<char*>(ssh_xmemdup(names[i], lens[i]));
  SSH_DEBUG(4, ("Received SSH_CROSS_ALGORITHMS packet from connection protocol."));
  // Before authentication the timer is left alone; HandleAuthenticated arms it once the login
  // succeeds.
  if (common->authenticated) ArmRekeyTimer(common);
}

}  // namespace

// Fills the handlers of an existing row and returns false for a null or unknown type. Connections
// copy the open handler when they are wrapped, so a later change does not reach their channel
// table.
bool ssh_common_set_type_handlers(const char* type, SshConnOpenProc open,
                                  SshCommonTypeInitProc init, SshCommonTypeDestroyProc destroy) {
  if (type == nullptr) return false;
  // Starting at 1 keeps the refusing "session" handler from being replaced.
  for (size_t i = 1; i < kNumTypes; i++) {
    ChannelTypeRow& row = g_channel_types[i];
    if (strcmp(row.type, type) != 0) continue;
    row.open = row.accepts_opens ? open : nullptr;
    row.init = init;
    row.destroy = destroy;
    return true;
  }
  return false;
}

struct SshCommonTypeHandlersRec {
  ChannelTypeRow rows[kNumTypes];
};

// Takes a heap copy of the whole table, which the matching restore call frees. A snapshot can
// therefore be restored only once.
SshCommonTypeHandlers ssh_common_save_type_handlers(void) {
  SshCommonTypeHandlers saved =
      static_cast<SshCommonTypeHandlers>(ssh_xcalloc(1, sizeof(SshCommonTypeHandlersRec)));
  memcpy(saved->rows, g_channel_types, sizeof g_channel_types);
  return saved;
}

void ssh_common_restore_type_handlers(SshCommonTypeHandlers saved) {
  if (saved == nullptr) return;
  memcpy(g_channel_types, saved->rows, sizeof g_channel_types);
  ssh_xfree(saved);
}

// Builds the object in dependency order: fields and address texts, then the channel tables and
// type contexts, and last the protocol that uses them. A disconnect callback is mandatory because
// ssh_common_disconnect calls it without a null test.
SshCommon ssh_common_wrap(SshStream tcp_stream, SshStream auth_stream, int client,
                          SshConfig config, const char* host_name,
                          SshCommonDisconnectProc on_disconnect, SshCommonDebugProc on_debug,
                          SshCommonAuthenticatedProc on_authenticated,
                          SshCommonDestroyedProc on_destroyed,
                          const SshTransportCompatFlagsStruct* compat, void* context) {
  if (on_disconnect == nullptr) ssh_fatal("ssh_common_wrap: disconnect must not be NULL.");
  SSH_DEBUG(5, ("creating SshCommon object"));
  SshCommon common = static_cast<SshCommon>(ssh_xcalloc(1, sizeof(SshCommonRec)));
  common->client = client;
  common->config = config;
  common->numChannels = 0;
  common->localForwards = NewForwardList();
  common->remoteForwards = NewForwardList();
  common->x11Forwards = NewForwardList();
  common->cleanupHooks = ssh_adt_create_generic(SSH_ADT_LIST, nullptr, FreeCleanupHook, nullptr);
  common->onDisconnect = on_disconnect;
  common->onDebug = on_debug;
  common->onAuthenticated = on_authenticated;
  common->onDestroyed = on_destroyed;
  common->context = context;
  common->hostName = ssh_xstrdup(host_name ? host_name : "");
  // Without caller flags this points at the object's own zeroed storage, so compatFlags can be
  // read without a null test. Flags passed in are not copied and must outlive the connection.
  common->compatFlags = compat ? compat : &common->compatStorage;
  common->authStream = auth_stream;
  common->scratchSize = SSH_COMMON_SCRATCH_LEN;
  common->scratch = static_cast<unsigned char*>(ssh_xcalloc(1, common->scratchSize));

  FillText(common->remoteAddress, sizeof common->remoteAddress, ssh_tcp_get_remote_address,
           tcp_stream);
  FillText(common->remotePort, sizeof common->remotePort, ssh_tcp_get_remote_port, tcp_stream);
  if (!ssh_tcp_get_host_name(common->localHostName, sizeof common->localHostName)) {
    strcpy(common->localHostName, "UNKNOWN");
  }
  FillText(common->localAddress, sizeof common->localAddress, ssh_tcp_get_local_address,
           tcp_stream);
  FillText(common->localPort, sizeof common->localPort, ssh_tcp_get_local_port, tcp_stream);
  SSH_DEBUG(0, ("local ip = %s, local port = %s", common->localAddress, common->localPort));
  SSH_DEBUG(0, ("remote ip = %s, remote port = %s", common->remoteAddress, common->remotePort));

  SSH_DEBUG(5, ("initializing channel types and requests"));
  size_t num_types = 0;
  for (size_t i = 0; i < kNumTypes; i++) num_types++;
  SSH_ASSERT(num_types == kNumTypes);
  // No type declares global requests: the table holds its terminator only.
  common->requestTable =
      static_cast<SshConnGlobalRequestStruct*>(ssh_xcalloc(1, sizeof(SshConnGlobalRequestStruct)));
  // The extra zeroed entry ends the table for the protocol.
  common->channelTable = static_cast<SshConnChannelTypeStruct*>(
      ssh_xcalloc(num_types + 1, sizeof(SshConnChannelTypeStruct)));
  common->typeContexts = static_cast<void**>(ssh_xcalloc(num_types, sizeof(void*)));
  for (size_t i = 0; i < num_types; i++) {
    const ChannelTypeRow& row = g_channel_types[i];
    common->channelTable[i].type = row.type;
    common->channelTable[i].open = row.open;
    common->channelTable[i].context = nullptr;
    // The init handlers run before the protocol exists, so they see common->conn as null and must
    // not send anything. What they return is handed to the row's destroy handler at teardown.
    common->typeContexts[i] = row.init ? row.init(common) : nullptr;
  }

  common->holdCount = 0;
  common->x11TrafficCallback = nullptr;
  common->x11TrafficContext = nullptr;
  common->remoteHost = ssh_xstrdup(common->remoteAddress);

  SSH_DEBUG(4, ("Creating connection protocol."));
  // Both tables are passed by pointer and stay allocated until FinishDestroy. The last argument
  // makes this object the context of the three callbacks.
  common->conn = ssh_conn_wrap(auth_stream, "ssh-connection", common->requestTable,
                               common->channelTable, ssh_common_disconnect, ssh_common_debug,
                               ssh_common_special, common->compatFlags, common);
  SSH_DEBUG(5, ("connection protocol created"));
  return common;
}

namespace {
void FinishDestroy(void* context);
}  // namespace

// Starts the teardown and accepts null. A repeated call, for instance from a hook or a destroy
// handler run below, returns at once because of the destroying flag.
void ssh_common_destroy(SshCommon common) {
  if (common == nullptr) return;
  if (common->destroying) {
    SSH_DEBUG(3, ("SshCommon already being destroyed, returning."));
    return;
  }
  SSH_DEBUG(4, ("Destroying SshCommon object."));
  common->destroying = 1;
  // The timers carry a raw pointer to this object, so they must be gone before it is freed.
  ssh_cancel_timeouts(AutoDestroy, common);
  ssh_cancel_timeouts(SendRekeyRequest, common);
  ssh_cancel_timeouts(SendIgnorePacket, common);

  SSH_DEBUG(3, ("Calling clean-up hooks."));
  // Hooks run in the order they were added, while the type contexts and the protocol still exist.
  for (SshADTHandle h = ssh_adt_enumerate_start(common->cleanupHooks); h != SSH_ADT_INVALID;
       h = ssh_adt_enumerate_next(common->cleanupHooks, h)) {
    CleanupHook* hook = static_cast<CleanupHook*>(ssh_adt_get(common->cleanupHooks, h));
    hook->hook(common, hook->context);
  }
  ssh_adt_destroy(common->cleanupHooks);
  common->cleanupHooks = nullptr;

  void** contexts = common->typeContexts;
  // Cleared before the handlers run, so that ssh_common_get_type_context answers null instead of a
  // context already released.
  common->typeContexts = nullptr;
  for (size_t i = 0; i < kNumTypes; i++) {
    // The destroy handler is read from the global table now, not from a copy made at wrap time.
    // The handlers that made a context must therefore still be installed when its connection ends.
    if (contexts[i] != nullptr && g_channel_types[i].destroy != nullptr) {
      g_channel_types[i].destroy(contexts[i]);
    }
  }
  ssh_xfree(contexts);

  // The owner is told before the protocol is taken down, so channel destroy handlers may still run
  // after this callback.
  if (common->onDestroyed) common->onDestroyed(common->context);

  // The channels' destroy handlers still count their channels closed and
  // release their forward records here while the connection protocol goes,
  // which is later than this call when it comes from one of the protocol's
  // own handlers: the rest waits until the protocol is gone.
  SshConn conn = common->conn;
  common->conn = nullptr;
  ssh_conn_destroy_then(conn, FinishDestroy, common);
}

namespace {

// Runs once the protocol is gone, when nothing reads the tables or changes the forward lists
// through it. Destroying the lists also releases the forwards still in them.
void FinishDestroy(void* context) {
  SshCommon common = static_cast<SshCommon>(context);
  ssh_xfree(common->requestTable);
  ssh_xfree(common->channelTable);
  ssh_adt_destroy(common->localForwards);
  ssh_adt_destroy(common->remoteForwards);
  ssh_adt_destroy(common->x11Forwards);
  if (common->forwardNames != nullptr || common->forwardValues != nullptr) {
    ssh_free_name_value_arrays(common->forwardCount, common->forwardNames,
                               common->forwardValues);
  }
  ssh_xfree(common->hostName);
  ssh_xfree(common->authenticatedUser);
  ssh_xfree(common->remoteHost);
  ssh_xfree(common->scratch);
  FreeAlgorithmNames(common);
  if (common->remoteForwardLists != nullptr && common->remoteForwardListsFree != nullptr) {
    common->remoteForwardListsFree(common->remoteForwardLists);
  }
  // Overwrites the record before freeing it, so that use through a stale pointer shows up as a
  // recognisable pattern.
  memset(common, 'F', sizeof *common);
  ssh_xfree(common);
}

}  // namespace

// Returns null for an unknown type, for a type without an init handler and once teardown has
// begun, so callers must be ready for null.
void* ssh_common_get_type_context(SshCommon common, const char* type) {
  if (common->typeContexts == nullptr) {
    SSH_DEBUG(5, ("type_contexts is already destroyed."));
    return nullptr;
  }
  for (size_t i = 0; i < kNumTypes; i++) {
    if (type != nullptr && strcmp(g_channel_types[i].type, type) == 0) {
      return common->typeContexts[i];
    }
  }
  SSH_DEBUG(5, ("type '%s' not found", type ? type : "(null)"));
  return nullptr;
}

void ssh_common_channel_opened(SshCommon common) {
  common->numChannels++;
  SSH_DEBUG(1, ("num_channels now %d", static_cast<int>(common->numChannels)));
}

// Must be paired with an earlier ssh_common_channel_opened. The call that brings channels and
// holds to 0 schedules the end of a client connection.
void ssh_common_channel_closed(SshCommon common) {
  common->numChannels--;
  SSH_DEBUG(1, ("num_channels now %d", static_cast<int>(common->numChannels)));
  MaybeScheduleEnd(common);
}

// Keeps a client connection alive while it has no channels; each hold needs its own release.
void ssh_common_hold(SshCommon common) { common->holdCount++; }

void ssh_common_release_hold(SshCommon common) {
  if (common->holdCount > 0) common->holdCount--;
  MaybeScheduleEnd(common);
}

// Lists the forward without counting a channel. Since removal does lower the count,
// ssh_common_channel_opened has to be called separately for it.
void ssh_common_add_active_forward(ActiveForward forward) {
  SshADTContainer list = ForwardListOf(forward->common, forward->kind);
  SSH_ASSERT(list != NULL);
  ssh_adt_insert_to(list, SSH_ADT_END, forward);
}

void ssh_common_remove_active_forward(ActiveForward forward) {
  SshCommon common = forward->common;
  SshADTContainer list = ForwardListOf(common, forward->kind);
  if (list == nullptr || ssh_adt_detach_object(list, forward) == nullptr) {
    SSH_DEBUG(2, ("Forward not found in list (bug?)."));
  }
  // The forward may be freed here, which is why its common pointer was read at the top. The
  // channel is counted closed last, after the forward's own cleanup.
  if (forward->destroy) forward->destroy(forward);
  ssh_common_channel_closed(common);
}

void ssh_common_active_forward_channel_destroy(int, void* context) {
  ssh_common_remove_active_forward(static_cast<ActiveForward>(context));
}

// Changes the keep-alive on a live connection and records it in the configuration. Before
// authentication only the configuration changes, and HandleAuthenticated picks it up later. With a
// peer that has the IGNORE bug nothing is recorded.
void ssh_common_set_noop_interval(SshCommon common, int enabled, long seconds) {
  if (common == nullptr || common->destroying || common->compatFlags->ignore_bug) return;
  long interval = enabled ? seconds : 0;
  if (interval < 0) interval = 0;
  // An unchanged interval leaves the running timer alone. Going from 60 to disabled gives interval
  // 0, which cancels the timer and starts no other.
  if (common->authenticated && interval != common->noopInterval) {
    ssh_cancel_timeouts(SendIgnorePacket, common);
    common->noopInterval = interval;
    if (interval != 0) ssh_register_timeout(interval, 0, SendIgnorePacket, common);
  }
  if (common->config != nullptr) {
    common->config->send_noop = enabled ? 1 : 0;
    common->config->NoOpTimeout = static_cast<int32_t>(seconds);
  }
}

void ssh_common_rekey_notify(void* context) {
  SSH_DEBUG(4, ("Rekey notification received from transport layer."));
  // The context is the address of a variable holding the object, not the object itself, so a
  // notification that arrives while the variable is null is ignored.
  SshCommon* slot = static_cast<SshCommon*>(context);
  if (slot == nullptr || *slot == nullptr) return;
  SshCommon common = *slot;
  SSH_DEBUG(4, ("Cancelling rekey timeouts..."));
  ssh_cancel_timeouts(SendRekeyRequest, common);
  // Marks an exchange that this layer did not request, so no request is sent on top of it; the
  // next ALGORITHMS packet clears the flag.
  common->rekeyInProgress = 1;
}

void ssh_common_special(int type, const unsigned char* data, size_t len, void* context) {
  SshCommon common = static_cast<SshCommon>(context);
  switch (type) {
    case SSH_CROSS_AUTHENTICATED:
      HandleAuthenticated(common, data, len);
      break;
    case SSH_CROSS_STARTUP:
      SSH_DEBUG(4, ("Received SSH_CROSS_STARTUP packet from connection protocol."));
      break;
    case SSH_CROSS_ALGORITHMS:
      HandleAlgorithms(common, data, len);
      break;
    default:
      SSH_DEBUG(0, ("Unknown special packet %d received from connection protocol", type));
      break;
  }
}

void ssh_common_disconnect(int reason, bool locally_generated, const char* message,
                           void* context) {
  SshCommon common = static_cast<SshCommon>(context);
  const char* text = message ? message : "";
  SSH_DEBUG(3, ("DISCONNECT received: %s", text));
  int facility = common->config ? common->config->SysLogFacility : SSH_LOGFACILITY_USER;
  // A configured facility outside the accepted range falls back to the user facility before the
  // cast to the enum.
  if (facility < SSH_LOGFACILITY_AUTH || facility > SSH_LOGFACILITY_LOCAL0) {
    facility = SSH_LOGFACILITY_USER;
  }
  ssh_log_event(static_cast<SshLogFacility>(facility), SSH_LOG_INFORMATIONAL,
                "%s disconnected: %s", locally_generated ? "Local" : "Remote host", text);
  // A connection lost before login first reports failed authentication, with a null user and 0,
  // and then the disconnect. Code waiting for the login result thus gets an answer.
  if (!common->authenticated && common->onAuthenticated) {
    common->onAuthenticated(nullptr, 0, common->context);
  }
  common->onDisconnect(reason, locally_generated, text, common->context);
}

void ssh_common_debug(bool always_display, const char* message, void* context) {
  SshCommon common = static_cast<SshCommon>(context);
  SSH_DEBUG(3, ("DEBUG received: %s", message ? message : ""));
  if (common->onDebug) common->onDebug(always_display, message ? message : "", common->context);
}

// The list owns the small record and frees it at teardown, but the context stays the caller's.
// Hooks must be added before teardown, which destroys the list and clears its pointer.
void ssh_common_add_cleanup_hook(SshCommon common, SshCommonCleanupHook hook, void* context) {
  CleanupHook* record = static_cast<CleanupHook*>(ssh_xcalloc(1, sizeof(CleanupHook)));
  record->hook = hook;
  record->context = context;
  ssh_adt_insert_to(common->cleanupHooks, SSH_ADT_END, record);
}
