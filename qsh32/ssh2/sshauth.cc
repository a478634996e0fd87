// The user-authentication layer: one record for both roles.  It sits
// between the transport's upper stream (below) and a stream pair whose
// other end it hands to the connection protocol (above); until the user is
// authenticated it answers the authentication messages itself, afterwards
// it passes every frame through.
#include "qsh32/ssh2/sshauth.h"

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshreentry.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/crypto/sshnamelist.h"
#include "qsh32/net/sshpacketwrapper.h"
#include "qsh32/ssh2/sshcross.h"
#include "qsh32/util/sshwire.h"

#define SSH_DEBUG_MODULE "Ssh2Auth"

namespace {

using sshwire::Reader;
using sshwire::Writer;

// Starts per entry for the life of the layer; the counts are not reset between failures. These two
// methods get three because a user can mistype; the others get kOtherStarts.
constexpr int kInteractiveStarts = 3;  // password and keyboard-interactive
constexpr int kOtherStarts = 1;
constexpr unsigned int kDefaultMaxFailures = 20;

// The client begins in kWaitingForService and the server in kAuthenticating. Completions of
// methods count only in kAuthenticating.
enum class Phase {
  kWaitingForService,  // client: the transport has not yet accepted "ssh-userauth"
  kAuthenticating,
  kAuthenticated,      // transparent
  kFinished            // disconnected; nothing more is done
};

struct AuthLayer;

struct ClientEntry;

// One start of a client method: the completion context of every call of
// that start, so that a late completion of an earlier start (a method
// whose state machine is not in its slot) is told apart.  Kept until the
// layer goes.
struct Attempt {
  AuthLayer* layer;
  ClientEntry* entry;
};

// One method of the client's table. A started entry is found again by its address, through
// Attempt, so the vector that holds it must not grow or shrink once methods have been started.
struct ClientEntry {
  AuthLayer* layer;
  std::string name;
  SshAuthClientMethodProc method;
  // The method's own state, which it reaches through &slot. Non-null means that there is something
  // to abort.
  void* slot = nullptr;
  int starts = 0;
  bool disabled = false;
  bool passed = false;  // partial success: not started again
  Attempt* attempt = nullptr;  // the latest start
};

// One method of the server. Its address is the completion context, so server_entries must not be
// changed after setup either.
struct ServerEntry {
  AuthLayer* layer;
  std::string name;
  SshAuthServerMethodStruct method;
  void* slot = nullptr;
  bool passed = false;
};

// The state of one connection's authentication. The flags awaiting_completion, awaiting_reply and
// awaiting_client say whose turn it is, and the message handlers use them to tell an expected
// answer from a late one. Code that changes the attempt has to keep them in step with current and
// generation.
struct AuthLayer {
  bool server = false;
  SshPacketWrapper down = nullptr;  // the transport's upper stream
  SshPacketWrapper up = nullptr;    // our end of the pair towards the connection protocol
  Phase phase = Phase::kWaitingForService;
  std::string user;                 // client: the configured user; server: the last request's
  std::string service;
  std::string session_id;
  int depth = 0;
  // Set by Kill. The layer's memory may stay a while longer, until no call into the layer is
  // running, and completions that come meanwhile are ignored.
  bool dead = false;
  // Lets ClientFailure see, after calling a method, whether that method has already completed
  // within the call.
  unsigned int generation = 0;      // changes whenever an attempt changes state

  // Client role.
  AuthMethodEntry* table = nullptr;
  SshAuthReleaseProc release = nullptr;
  void* release_context = nullptr;
  void* client = nullptr;
  SshAuthBannerProc banner = nullptr;
  void* banner_context = nullptr;
  std::vector<ClientEntry> entries;
  std::vector<std::unique_ptr<Attempt>> attempts;
  // Index of the running method, in entries for the client and in server_entries for the server;
  // -1 when none runs.
  int current = -1;
  // The method owes a completion. Cleared by the first one, so that a second for the same step is
  // ignored.
  bool awaiting_completion = false;
  // A packet of the method has gone out and the server's answer is due. It can be set together
  // with awaiting_completion, after SSH_AUTH_RESULT_SEND_NO_WAIT.
  bool awaiting_reply = false;
  bool route_all = false;           // result 7: FAILURE and SUCCESS go to the method
  bool have_list = false;
  // The methods named by the latest FAILURE. They restrict the choice only once have_list is set;
  // until then an empty list does not mean that nothing is allowed.
  std::vector<std::string> can_continue;
  std::string request_user;         // user of the last request sent

  // Server role.
  std::vector<ServerEntry> server_entries;
  // Methods that must all be passed. Empty: one accepted method is enough.
  std::vector<std::string> required;
  std::string banner_text;
  bool banner_pending = false;
  // Rejections over the whole connection. A change of user does not reset the count.
  unsigned int failures = 0;
  unsigned int max_failures = kDefaultMaxFailures;
  bool awaiting_client = false;     // a method sent a packet and waits for the client
};

// ---------------------------------------------------------------------------
// Lifetime

void ClientCompletion(AuthMethodResult result, const char* user, SshBuffer data, void* context);
void ServerCompletion(SshAuthServerResult result, const unsigned char* packet, size_t len,
                      void* context);

// Clears the pointer so that the caller's table is given back once at most.
void ReleaseClientTable(AuthLayer* a) {
  if (a->table && a->release) a->release(a->table, a->release_context);
  a->table = nullptr;
}

// Without a slot there is no state to end and the method is not called. Clearing the slot
// afterwards makes a second abort harmless, which matters because Disconnect, TransportEnded and
// Free each go through all the entries.
void AbortClientEntry(AuthLayer* a, ClientEntry& e) {
  if (!e.slot) return;
  SSH_DEBUG(5, ("aborting method %s", e.name.c_str()));
  e.method(SSH_AUTH_OP_ABORT, a->user.c_str(), 0, nullptr,
           reinterpret_cast<const unsigned char*>(a->session_id.data()), a->session_id.size(),
           &e.slot, ClientCompletion, e.attempt, a->client);
  e.slot = nullptr;
}

// The server's counterpart of AbortClientEntry, with the same rule: no slot, no call. It leaves
// e.passed alone, so an accepted method stays accepted after its state has gone.
void AbortServerEntry(AuthLayer* a, ServerEntry& e) {
  if (!e.slot) return;
  e.method.method(SSH_AUTH_SERVER_OP_ABORT, a->user.c_str(), 0, nullptr, 0,
                  reinterpret_cast<const unsigned char*>(a->session_id.data()),
                  a->session_id.size(), &e.slot, ServerCompletion, &e, e.method.context);
  e.slot = nullptr;
}

void Free(AuthLayer* a);
using Entry = SshReentry<AuthLayer, SshFreeIfDead<AuthLayer, Free>>;

void Free(AuthLayer* a) {
  SSH_DEBUG(5, ("destroying the authentication layer"));
  Entry::Pin(a);  // method aborts below must not free us again
  // The methods go first, while the user, the session identifier and the client pointer that they
  // are given still exist. The table is released only after its methods have been aborted.
  for (ClientEntry& e : a->entries) AbortClientEntry(a, e);
  for (ServerEntry& e : a->server_entries) {
    AbortServerEntry(a, e);
    // Called for each entry, whether or not the method was ever started, because the context
    // belongs to the layer and not to an attempt.
    if (e.method.destroy) e.method.destroy(e.method.context);
  }
  ReleaseClientTable(a);
  ssh_cancel_timeouts(SSH_ALL_CALLBACKS, a);
  ssh_packet_wrapper_destroy(a->down);
  ssh_packet_wrapper_destroy(a->up);
  // Wiped before the delete, which would otherwise leave the identifier's bytes in freed memory.
  ssh_wipe_string(&a->session_id);
  delete a;
}

// Frees at once only when no call into the layer is on the stack. Otherwise dead is left for the
// Entry guard, so that the functions still running do not return into freed memory.
void Kill(AuthLayer* a) {
  if (a->dead) return;
  a->dead = true;
  if (Entry::Idle(a)) Free(a);
}

// ---------------------------------------------------------------------------
// Sending

void SendUp(AuthLayer* a, unsigned int type, const unsigned char* data, size_t len) {
  if (!ssh_packet_wrapper_send(a->up, type, data, len))
    SSH_DEBUG(3, ("cross packet %u could not be passed up", type));
}

void SendDown(AuthLayer* a, unsigned int type, const unsigned char* data, size_t len) {
  if (!ssh_packet_wrapper_send(a->down, type, data, len))
    SSH_DEBUG(3, ("cross packet %u could not be passed down", type));
}

void SendMessage(AuthLayer* a, const Writer& w) {
  if (!w.ok()) {
    SSH_DEBUG(1, ("message could not be encoded"));
    return;
  }
  SendDown(a, SSH_CROSS_PACKET, w.data(), w.size());
}

// Ends the connection from this side: the connection protocol hears of it
// at once, the transport sends the disconnect message and closes.
void Disconnect(AuthLayer* a, uint32_t reason, const char* text) {
  // Makes a second call do nothing, so the first reason is the one that both sides hear.
  if (a->phase == Phase::kFinished) return;
  SSH_DEBUG(2, ("disconnecting, reason %u: %s", reason, text));
  // Set before the aborts below: a method that completes while it is being aborted then finds the
  // phase changed, and its result is ignored.
  a->phase = Phase::kFinished;
  a->awaiting_completion = a->awaiting_reply = a->awaiting_client = false;
  a->generation++;
  Writer up;
  // The two frames have different layouts: the one going up begins with a flag and ends with an
  // empty string, and the one going down has only reason and text.
  up.Boolean(true).Uint32(reason).String(text).String("");
  SendUp(a, SSH_CROSS_DISCONNECT, up.data(), up.size());
  Writer down;
  down.Uint32(reason).String(text);
  SendDown(a, SSH_CROSS_DISCONNECT, down.data(), down.size());
  for (ClientEntry& e : a->entries) AbortClientEntry(a, e);
  for (ServerEntry& e : a->server_entries) AbortServerEntry(a, e);
}

void ProtocolError(AuthLayer* a, const char* text) {
  Disconnect(a, SSH_DISCONNECT_PROTOCOL_ERROR, text);
}

// From here on FromTransport hands every packet to the connection protocol. The user name travels
// with the frame, because it may differ from the one first configured.
void SendAuthenticated(AuthLayer* a, const std::string& user) {
  a->phase = Phase::kAuthenticated;
  Writer w;
  w.String(user);
  SendUp(a, SSH_CROSS_AUTHENTICATED, w.data(), w.size());
}

// ---------------------------------------------------------------------------
// Client role

const unsigned char* SessionId(AuthLayer* a) {
  return reinterpret_cast<const unsigned char*>(a->session_id.data());
}

// Runs one step of a client method. The method may complete before this returns, so the caller
// must set current, attempt and the awaiting flags first and must not rely on their old values
// afterwards.
void CallClientMethod(AuthLayer* a, ClientEntry& e, AuthMethodOp op, unsigned int reply_type,
                      const unsigned char* reply, size_t reply_len) {
  SshBuffer buffer = nullptr;
  if (op == SSH_AUTH_OP_CONTINUE) {
    // Only a CONTINUE has a reply to hand over. The method borrows this copy and must not keep it,
    // as it is freed right after the call.
    buffer = ssh_xbuffer_allocate();
    if (ssh_buffer_append(buffer, reply, reply_len) != SSH_BUFFER_OK) {
      ssh_buffer_free(buffer);
      ProtocolError(a, "Authentication reply too long");
      return;
    }
  }
  // Holds the layer alive through the method's call, which may lead to Kill.
  Entry entry(a);
  e.method(op, a->user.c_str(), reply_type, buffer, SessionId(a), a->session_id.size(), &e.slot,
           ClientCompletion, e.attempt, a->client);
  ssh_buffer_free(buffer);
}

int StartLimit(const std::string& name) {
  return name == "password" || name == "keyboard-interactive" ? kInteractiveStarts
                                                              : kOtherStarts;
}

// Starts the first usable entry, searching from the top each time, so the table's order is the
// order of preference. With password before publickey, and both allowed, password is started three
// times before publickey gets its turn. When nothing is left the connection is closed.
void NextMethod(AuthLayer* a) {
  if (a->dead || a->phase != Phase::kAuthenticating) return;
  for (size_t i = 0; i < a->entries.size(); i++) {
    ClientEntry& e = a->entries[i];
    if (e.disabled || e.passed || e.starts >= StartLimit(e.name)) continue;
    // Skipped for now but not disabled: a later FAILURE may name the method again.
    if (a->have_list && !ssh_name_list_contains(a->can_continue, e.name)) continue;
    a->current = static_cast<int>(i);
    e.starts++;
    // A new record for each start: when a method is started again, its entry is the same, and only
    // the attempt shows that a completion belongs to the earlier start. Old records are kept
    // because late completions still point to them.
    a->attempts.push_back(std::make_unique<Attempt>(Attempt{a, &e}));
    e.attempt = a->attempts.back().get();
    // The state is complete before the call below, since the method may complete inside it;
    // ClientCompletion would ignore a result that no one awaits.
    a->awaiting_completion = true;
    a->awaiting_reply = false;
    a->route_all = false;
    a->generation++;
    SSH_DEBUG(3, ("starting method %s (attempt %d)", e.name.c_str(), e.starts));
    CallClientMethod(a, e, SSH_AUTH_OP_START, 0, nullptr, 0);
    return;
  }
  a->current = -1;
  Disconnect(a, SSH_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE,
             "No more authentication methods available.");
}

// The current attempt is over (failed, disabled or passed): its state goes.
void EndAttempt(AuthLayer* a) {
  if (a->current >= 0) AbortClientEntry(a, a->entries[a->current]);
  a->current = -1;
  a->awaiting_completion = a->awaiting_reply = a->route_all = false;
  a->generation++;
}

// Builds the common head of a request and adds the method's data unchanged behind it. A null user
// stands for the configured one. request_user is kept because SUCCESS does not say who was let in.
void SendRequest(AuthLayer* a, const char* user, const ClientEntry& e, SshBuffer data) {
  a->request_user = user ? user : a->user;
  Writer w;
  w.Byte(SSH_MSG_USERAUTH_REQUEST).String(a->request_user).String(a->service).String(e.name);
  if (data) w.Raw(ssh_buffer_ptr(data), ssh_buffer_len(data));
  SSH_DEBUG(4, ("sending %s request for user %s (%zu bytes of method data)", e.name.c_str(),
                a->request_user.c_str(), data ? ssh_buffer_len(data) : static_cast<size_t>(0)));
  SendMessage(a, w);
}

// The first request names the method "none" (RFC 4252 section 5.2): the
// server's banner and the list of methods that can continue come before
// any method prompts the user, and a server that lets the user in without
// authentication does so here.  Its FAILURE starts the table; no method is
// current meanwhile.
void SendNoneRequest(AuthLayer* a) {
  a->request_user = a->user;
  Writer w;
  w.Byte(SSH_MSG_USERAUTH_REQUEST).String(a->user).String(a->service).String("none");
  SSH_DEBUG(4, ("sending none request for user %s", a->user.c_str()));
  SendMessage(a, w);
}

void ClientCompletion(AuthMethodResult result, const char* user, SshBuffer data, void* context) {
  Attempt* attempt = static_cast<Attempt*>(context);
  ClientEntry* e = attempt->entry;
  AuthLayer* a = attempt->layer;
  // A result counts only from the latest start of the current method, and only while one is
  // awaited. This drops completions of aborted attempts, repeated ones and those that arrive after
  // the end.
  if (a->dead || a->phase != Phase::kAuthenticating || a->current < 0 ||
      &a->entries[a->current] != e || e->attempt != attempt || !a->awaiting_completion) {
    SSH_DEBUG(3, ("completion of %s (result %d) ignored", e->name.c_str(), result));
    return;
  }
  Entry entry(a);
  a->awaiting_completion = false;
  a->generation++;
  SSH_DEBUG(4, ("method %s completed with result %d", e->name.c_str(), result));
  bool packet_result = result == SSH_AUTH_RESULT_SEND_FINAL ||
                       result == SSH_AUTH_RESULT_SEND_NO_WAIT ||
                       result == SSH_AUTH_RESULT_SEND_CONTINUATION;
  // These results send the method's data as a whole message, whose first byte is the message
  // number, so it must hold at least one byte. A request may come without data, because
  // SendRequest writes the head itself.
  if (packet_result && (!data || ssh_buffer_len(data) == 0)) {
    SSH_DEBUG(1, ("method %s gave an empty packet; disabling it", e->name.c_str()));
    result = SSH_AUTH_RESULT_DISABLE;
  }
  switch (result) {
    case SSH_AUTH_RESULT_NO_ACTION:
      // Ends this attempt only: the start has been counted, but the method may be started again
      // while it is below its limit.
      EndAttempt(a);
      NextMethod(a);
      break;
    case SSH_AUTH_RESULT_DISABLE:
      e->disabled = true;
      EndAttempt(a);
      NextMethod(a);
      break;
    case SSH_AUTH_RESULT_CANCEL:
      Disconnect(a, SSH_DISCONNECT_AUTH_CANCELLED_BY_USER, "Authentication cancelled by user.");
      break;
    // For these three, data holds just the method's own fields and SendRequest puts the head in
    // front. They differ only in who hears of the outcome: with SSH_AUTH_RESULT_SEND_REQUEST_ALL
    // the method itself gets FAILURE and SUCCESS.
    case SSH_AUTH_RESULT_NEXT_CODE:
    case SSH_AUTH_RESULT_SEND_REQUEST:
    case SSH_AUTH_RESULT_SEND_REQUEST_ALL:
      SendRequest(a, user, *e, data);
      a->awaiting_reply = true;
      a->route_all = result == SSH_AUTH_RESULT_SEND_REQUEST_ALL;
      break;
    case SSH_AUTH_RESULT_SEND_FINAL:
    case SSH_AUTH_RESULT_SEND_CONTINUATION:
    case SSH_AUTH_RESULT_SEND_NO_WAIT: {
      // Keeps the name for ClientSuccess when the method has changed the user; otherwise that of
      // the last request stands.
      if (user) a->request_user = user;
      SSH_DEBUG(4, ("sending method packet %u (%zu bytes)", ssh_buffer_ptr(data)[0],
                    ssh_buffer_len(data)));
      SendDown(a, SSH_CROSS_PACKET, ssh_buffer_ptr(data), ssh_buffer_len(data));
      a->awaiting_reply = true;
      a->route_all = false;
      // Result 5: the method goes on at once and completes again.
      if (result == SSH_AUTH_RESULT_SEND_NO_WAIT) a->awaiting_completion = true;
      break;
    }
    default:
      SSH_DEBUG(1, ("method %s gave unknown result %d; disabling it", e->name.c_str(), result));
      e->disabled = true;
      EndAttempt(a);
      NextMethod(a);
      break;
  }
}

// Three cases: no method runs yet (the answer to the "none" request), the method wants to see
// failures itself, or the attempt simply ends here and the next is chosen.
void ClientFailure(AuthLayer* a, const unsigned char* payload, size_t len) {
  Reader r(payload, len);
  std::string list;
  bool partial = false;
  if (!r.String(&list) || !r.Boolean(&partial) || !r.AtEnd()) {
    ProtocolError(a, "Malformed USERAUTH_FAILURE message");
    return;
  }
  // Stored before any method is called or chosen, because NextMethod filters by it.
  a->have_list = true;
  a->can_continue = ssh_name_list_split(list);
  SSH_DEBUG(3, ("authentication failure, can continue: %s, partial success: %d", list.c_str(),
                partial));
  if (a->current < 0) {
    if (!a->awaiting_completion) NextMethod(a);
    return;
  }
  ClientEntry& e = a->entries[a->current];
  if (a->route_all && a->awaiting_reply) {
    a->awaiting_reply = false;
    a->awaiting_completion = true;
    // If the counter stands at 7 here and the method completes within the call, ClientCompletion
    // raises it to 8 or more and has already acted on the result. Going on would then end the
    // attempt that it has just continued or replaced.
    unsigned int generation = ++a->generation;
    CallClientMethod(a, e, SSH_AUTH_OP_CONTINUE, SSH_MSG_USERAUTH_FAILURE, payload, len);
    if (a->dead || generation != a->generation) return;  // the method has answered
    if (!partial) return;  // it goes on with its next candidate
    // Partial success after the method's last request: the method has
    // finished silently.
  }
  // Partial success is the only way in which an entry is marked as passed; NextMethod then leaves
  // it out even if the server lists it again.
  if (partial) e.passed = true;
  EndAttempt(a);
  NextMethod(a);
}

// Also serves the answer to the "none" request, when no method is current.
void ClientSuccess(AuthLayer* a, const unsigned char* payload, size_t len) {
  if (len != 0) SSH_DEBUG(2, ("USERAUTH_SUCCESS with %zu trailing bytes", len));
  SSH_DEBUG(2, ("user %s authenticated", a->request_user.c_str()));
  if (a->current >= 0 && a->route_all) {
    // The method is told of its success so that it can finish, but with both flags cleared a
    // completion it gives now is ignored: the outcome is settled.
    a->awaiting_reply = false;
    a->awaiting_completion = false;
    CallClientMethod(a, a->entries[a->current], SSH_AUTH_OP_CONTINUE, SSH_MSG_USERAUTH_SUCCESS,
                     payload, len);
    if (a->dead || a->phase != Phase::kAuthenticating) return;
  }
  // Comes before the frame goes up, so that no method state is left when the connection protocol
  // starts.
  EndAttempt(a);
  std::string user = a->request_user.empty() ? a->user : a->request_user;
  SendAuthenticated(a, user);
}

void ClientBanner(AuthLayer* a, const unsigned char* payload, size_t len) {
  Reader r(payload, len);
  std::string text;
  // The language tag behind the text may be missing. When it is there it is checked and dropped,
  // and nothing may follow it.
  if (!r.String(&text) || (!r.AtEnd() && (!r.String(nullptr) || !r.AtEnd()))) {
    ProtocolError(a, "Malformed USERAUTH_BANNER message");
    return;
  }
  SSH_DEBUG(3, ("banner of %zu bytes", text.size()));
  if (a->banner) a->banner(text.c_str(), a->banner_context);
}

void ClientMessage(AuthLayer* a, unsigned int msg, const unsigned char* payload, size_t len) {
  // Handled before the phase test, as a banner needs no running method and changes no state of the
  // attempt.
  if (msg == SSH_MSG_USERAUTH_BANNER) {
    ClientBanner(a, payload, len);
    return;
  }
  if (a->phase != Phase::kAuthenticating) {
    ProtocolError(a, "Authentication message before the service was accepted");
    return;
  }
  switch (msg) {
    case SSH_MSG_USERAUTH_FAILURE:
      ClientFailure(a, payload, len);
      return;
    case SSH_MSG_USERAUTH_SUCCESS:
      ClientSuccess(a, payload, len);
      return;
    default:
      break;
  }
  if (msg >= SSH_MSG_USERAUTH_METHOD_FIRST && msg <= SSH_MSG_USERAUTH_METHOD_LAST &&
      a->current >= 0 && a->awaiting_reply) {
    SSH_DEBUG(4, ("method packet %u for %s", msg, a->entries[a->current].name.c_str()));
    // One answer for one packet: a second method packet that arrives before the method has
    // completed finds awaiting_reply cleared and is ignored below.
    a->awaiting_reply = false;
    a->awaiting_completion = true;
    a->generation++;
    CallClientMethod(a, a->entries[a->current], SSH_AUTH_OP_CONTINUE, msg, payload, len);
    return;
  }
  if (msg >= SSH_MSG_USERAUTH_METHOD_FIRST && msg <= SSH_MSG_USERAUTH_METHOD_LAST) {
    // A late packet of an attempt that is over.
    SSH_DEBUG(2, ("method packet %u ignored: no method waits for it", msg));
    return;
  }
  SSH_DEBUG(1, ("unexpected message %u during authentication", msg));
  ProtocolError(a, "Unexpected message during authentication");
}

void ClientServiceAccepted(AuthLayer* a, const unsigned char* data, size_t len) {
  Reader r(data, len);
  std::string name;
  if (!r.String(&name)) {
    ProtocolError(a, "Malformed service accept");
    return;
  }
  // A second accept, or one for another service, is ignored, so authentication is not started over
  // in the middle.
  if (a->phase != Phase::kWaitingForService || name != "ssh-userauth") {
    SSH_DEBUG(3, ("service accept for %s ignored", name.c_str()));
    return;
  }
  SSH_DEBUG(3, ("ssh-userauth accepted; starting authentication of %s", a->user.c_str()));
  a->phase = Phase::kAuthenticating;
  SendNoneRequest(a);
}

// ---------------------------------------------------------------------------
// Server role

std::string ServerCanContinue(AuthLayer* a) {
  // The names follow the order of the server's entries and not that of the required list. With
  // entries password and publickey, both required and password already passed, the result is
  // "publickey". "none" is left out because it is no way to go on.
  std::string list;
  for (const ServerEntry& e : a->server_entries) {
    if (e.passed || e.name == "none") continue;
    if (!a->required.empty() && !ssh_name_list_contains(a->required, e.name)) continue;
    if (!list.empty()) list += ",";
    list += e.name;
  }
  return list;
}

// Asked only after a method has been accepted, which is why an empty required list counts as
// fulfilled. A required name that has no entry can never be passed, so the user then only gets
// partial success.
bool ServerAllPassed(AuthLayer* a) {
  if (a->required.empty()) return true;
  for (const std::string& name : a->required) {
    bool passed = false;
    for (const ServerEntry& e : a->server_entries)
      if (e.name == name && e.passed) passed = true;
    if (!passed) return false;
  }
  return true;
}

void ServerSendFailure(AuthLayer* a, bool partial) {
  Writer w;
  w.Byte(SSH_MSG_USERAUTH_FAILURE).String(ServerCanContinue(a)).Boolean(partial);
  SendMessage(a, w);
}

// With max_failures 3, the third rejection still sends its FAILURE and then disconnects. current
// and the method's slot are left as they are: a new request for the same method finds its state
// again, and one for another method makes ServerRequest abort it.
void ServerReject(AuthLayer* a) {
  a->failures++;
  ServerSendFailure(a, false);
  if (a->failures >= a->max_failures)
    Disconnect(a, SSH_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE,
               "Too many authentication failures.");
}

// As on the client, current and awaiting_completion must be set before this is called, since the
// method may answer within the call. The entry itself is the completion context.
void CallServerMethod(AuthLayer* a, ServerEntry& e, SshAuthServerOp op, unsigned int msg,
                      const unsigned char* data, size_t len) {
  Entry entry(a);
  e.method.method(op, a->user.c_str(), msg, data, len, SessionId(a), a->session_id.size(),
                  &e.slot, ServerCompletion, &e, e.method.context);
}

void ServerCompletion(SshAuthServerResult result, const unsigned char* packet, size_t len,
                      void* context) {
  ServerEntry* e = static_cast<ServerEntry*>(context);
  AuthLayer* a = e->layer;
  // Drops results that no one waits for: from a method that has been replaced by a newer request,
  // repeated ones, and those after the end.
  if (a->dead || a->phase != Phase::kAuthenticating || a->current < 0 ||
      &a->server_entries[a->current] != e || !a->awaiting_completion) {
    SSH_DEBUG(3, ("server completion of %s (result %d) ignored", e->name.c_str(), result));
    return;
  }
  Entry entry(a);
  a->awaiting_completion = false;
  a->generation++;
  SSH_DEBUG(4, ("server method %s answered %d", e->name.c_str(), result));
  // A method that wants to send but gives no bytes is treated as having rejected the user, which
  // also counts as a failure.
  if ((result == SSH_AUTH_SERVER_SEND || result == SSH_AUTH_SERVER_SEND_AND_REJECT) &&
      (!packet || len == 0)) {
    result = SSH_AUTH_SERVER_REJECT;
  }
  switch (result) {
    case SSH_AUTH_SERVER_ACCEPT:
      // Marked before ServerAllPassed and ServerCanContinue are asked, which both read it.
      e->passed = true;
      AbortServerEntry(a, *e);
      a->current = -1;
      if (ServerAllPassed(a)) {
        SSH_DEBUG(2, ("user %s authenticated with %s", a->user.c_str(), e->name.c_str()));
        Writer w;
        w.Byte(SSH_MSG_USERAUTH_SUCCESS);
        // SUCCESS goes down before the connection protocol hears of it, so nothing that it sends
        // in response can get ahead of SUCCESS.
        SendMessage(a, w);
        for (ServerEntry& other : a->server_entries) AbortServerEntry(a, other);
        SendAuthenticated(a, a->user);
      } else {
        // This method was accepted but others are still required: partial success, with the list
        // of those that remain. It does not count as a failure.
        ServerSendFailure(a, true);
      }
      break;
    case SSH_AUTH_SERVER_SEND:
      SendDown(a, SSH_CROSS_PACKET, packet, len);
      a->awaiting_client = true;
      break;
    // Nothing to send, but the method expects a further packet from the client, as after
    // SSH_AUTH_SERVER_SEND.
    case SSH_AUTH_SERVER_WAIT:
      a->awaiting_client = true;
      break;
    case SSH_AUTH_SERVER_SEND_AND_REJECT:
      // The method's last packet has to leave before the FAILURE that ServerReject sends.
      SendDown(a, SSH_CROSS_PACKET, packet, len);
      ServerReject(a);
      break;
    case SSH_AUTH_SERVER_PROTOCOL_ERROR:
      ProtocolError(a, "Protocol error in authentication method");
      break;
    case SSH_AUTH_SERVER_REJECT:
    default:
      ServerReject(a);
      break;
  }
}

// Every request starts afresh: whatever the last one was waiting for is dropped, then exactly one
// method is called or the list is sent.
void ServerRequest(AuthLayer* a, const unsigned char* payload, size_t len) {
  Reader r(payload, len);
  std::string user, service, method;
  const unsigned char* data;
  size_t data_len;
  if (!r.String(&user) || !r.String(&service) || !r.String(&method)) {
    ProtocolError(a, "Malformed USERAUTH_REQUEST message");
    return;
  }
  r.Rest(&data, &data_len);
  // Sent once, with the first well-formed request and ahead of its answer, even when that request
  // is then refused.
  if (a->banner_pending) {
    a->banner_pending = false;
    Writer w;
    w.Byte(SSH_MSG_USERAUTH_BANNER).String(a->banner_text).String("");
    SendMessage(a, w);
  }
  if (service != a->service) {
    SSH_DEBUG(1, ("request for unknown service %s", service.c_str()));
    Disconnect(a, SSH_DISCONNECT_SERVICE_NOT_AVAILABLE, "Service not available.");
    return;
  }
  if (user != a->user) {
    // Another user: what was passed for the previous one counts no more.
    for (ServerEntry& e : a->server_entries) {
      // The state goes together with the mark. Without this, a method passed as one user would
      // count towards the required list of another.
      AbortServerEntry(a, e);
      e.passed = false;
    }
    a->user = user;
  }
  SSH_DEBUG(3, ("request of user %s for method %s", user.c_str(), method.c_str()));
  int index = -1;
  for (size_t i = 0; i < a->server_entries.size(); i++)
    if (a->server_entries[i].name == method) index = static_cast<int>(i);
  // Only a change of method aborts. A repeated request for the same one keeps its slot, so the
  // method can carry its state over to the next try.
  if (a->current >= 0 && a->current != index) AbortServerEntry(a, a->server_entries[a->current]);
  a->current = -1;
  a->awaiting_client = a->awaiting_completion = false;
  a->generation++;
  if (index < 0 || method == "none") {
    // "none" and unknown methods only learn the list; they do not count.
    ServerSendFailure(a, false);
    return;
  }
  // A method is not run twice for the same user. The answer repeats the partial success and names
  // what is still missing, without counting a failure.
  if (a->server_entries[index].passed) {
    ServerSendFailure(a, true);
    return;
  }
  a->current = index;
  a->awaiting_completion = true;
  CallServerMethod(a, a->server_entries[index], SSH_AUTH_SERVER_OP_REQUEST,
                   SSH_MSG_USERAUTH_REQUEST, data, data_len);
}

void ServerMessage(AuthLayer* a, unsigned int msg, const unsigned char* payload, size_t len) {
  if (msg == SSH_MSG_USERAUTH_REQUEST) {
    ServerRequest(a, payload, len);
    return;
  }
  if (msg >= SSH_MSG_USERAUTH_METHOD_FIRST && msg <= SSH_MSG_USERAUTH_METHOD_LAST &&
      a->current >= 0 && a->awaiting_client) {
    // Cleared until the method asks for more, so the client gets one packet through for each
    // SSH_AUTH_SERVER_SEND or SSH_AUTH_SERVER_WAIT.
    a->awaiting_client = false;
    a->awaiting_completion = true;
    a->generation++;
    CallServerMethod(a, a->server_entries[a->current], SSH_AUTH_SERVER_OP_CONTINUE, msg, payload,
                     len);
    return;
  }
  if (msg >= SSH_MSG_USERAUTH_METHOD_FIRST && msg <= SSH_MSG_USERAUTH_METHOD_LAST) {
    // A client that pipelines (a MIC after its last token) may send into
    // an attempt that the server has already ended.
    SSH_DEBUG(2, ("method packet %u ignored: no method waits for it", msg));
    return;
  }
  SSH_DEBUG(1, ("unexpected message %u from the client during authentication", msg));
  ProtocolError(a, "Unexpected message during authentication");
}

// ---------------------------------------------------------------------------
// Frames from below and from above

void FromTransport(unsigned int type, const unsigned char* data, size_t len, void* context) {
  AuthLayer* a = static_cast<AuthLayer*>(context);
  // Keeps the layer until this function returns: a handler below may lead to Kill, and a->dead is
  // still read at the end.
  Entry entry(a);
  switch (type) {
    case SSH_CROSS_SESSION_ID: {
      Reader r(data, len);
      std::string id;
      // Only the first identifier is kept, so a later one cannot replace the value that the
      // methods work with.
      if (r.String(&id) && r.AtEnd() && a->session_id.empty()) {
        a->session_id = id;
        ssh_wipe_string(&id);
      } else {
        SSH_DEBUG(2, ("session identifier packet ignored"));
      }
      break;
    }
    case SSH_CROSS_SERVICE_ACCEPT:
      if (!a->server) ClientServiceAccepted(a, data, len);
      break;
    case SSH_CROSS_DISCONNECT:
      // The layer above hears of the end in every phase. Before authentication this also stops the
      // methods' results from counting; their state goes in TransportEnded.
      SendUp(a, type, data, len);
      if (a->phase != Phase::kAuthenticated) {
        a->phase = Phase::kFinished;
        a->generation++;
      }
      break;
    case SSH_CROSS_PACKET:
      if (len == 0) {
        ProtocolError(a, "Empty message");
        break;
      }
      // Messages numbered below USERAUTH_REQUEST do not belong to authentication, so they go up in
      // every phase, even before the user is authenticated.
      if (a->phase == Phase::kAuthenticated || data[0] < SSH_MSG_USERAUTH_REQUEST) {
        // Passed on as it came, without a copy when it can be.
        if (!ssh_packet_wrapper_pass_on(a->down, a->up))
          SSH_DEBUG(3, ("cross packet %u could not be passed up", type));
      } else if (a->phase == Phase::kFinished) {
        SSH_DEBUG(4, ("message %u after the end ignored", data[0]));
      } else if (a->server) {
        // The message number is passed apart from the rest, so the handlers' payload begins behind
        // it.
        ServerMessage(a, data[0], data + 1, len - 1);
      } else {
        ClientMessage(a, data[0], data + 1, len - 1);
      }
      break;
    default:
      SendUp(a, type, data, len);
      break;
  }
  // The connection protocol reads slowly: hold the transport back.
  if (!a->dead && !ssh_packet_wrapper_can_send(a->up))
    ssh_packet_wrapper_can_receive(a->down, false);
}

// The mirror of the end of FromTransport: when the transport can take no more, reading from above
// stops until DownCanSend.
void FromAbove(unsigned int type, const unsigned char* data, size_t len, void* context) {
  AuthLayer* a = static_cast<AuthLayer*>(context);
  SendDown(a, type, data, len);
  if (!ssh_packet_wrapper_can_send(a->down)) ssh_packet_wrapper_can_receive(a->up, false);
}

// Does not free the layer. It passes the end of the stream up, and the layer lives on until the
// connection protocol closes its side, which leads to AboveEnded.
void TransportEnded(void* context) {
  AuthLayer* a = static_cast<AuthLayer*>(context);
  SSH_DEBUG(4, ("the transport stream ended"));
  Entry entry(a);
  if (a->phase != Phase::kAuthenticated) {
    a->phase = Phase::kFinished;
    for (ClientEntry& e : a->entries) AbortClientEntry(a, e);
    for (ServerEntry& e : a->server_entries) AbortServerEntry(a, e);
  }
  ssh_packet_wrapper_send_eof(a->up);
}

// The one place that calls Kill: the holder of the returned stream decides how long the layer
// lives.
void AboveEnded(void* context) {
  AuthLayer* a = static_cast<AuthLayer*>(context);
  SSH_DEBUG(4, ("the connection protocol closed its stream"));
  Kill(a);
}

// Undoes the hold that FromTransport puts on the transport when the stream above is full. Without
// it, reading from the transport would not start again.
void UpCanSend(void* context) {
  AuthLayer* a = static_cast<AuthLayer*>(context);
  ssh_packet_wrapper_can_receive(a->down, true);
}

void DownCanSend(void* context) {
  AuthLayer* a = static_cast<AuthLayer*>(context);
  ssh_packet_wrapper_can_receive(a->up, true);
}

// Puts the layer between the transport and a new stream pair and returns the far end. No one else
// holds a pointer to the layer, so closing the returned stream is how its owner ends it.
SshStream Wire(AuthLayer* a, SshStream transport) {
  SshStream mine, theirs;
  ssh_stream_pair_create(&mine, &theirs);
  a->down = ssh_packet_wrap(transport, FromTransport, TransportEnded, DownCanSend, a);
  a->up = ssh_packet_wrap(mine, FromAbove, AboveEnded, UpCanSend, a);
  ssh_packet_wrapper_can_receive(a->down, true);
  ssh_packet_wrapper_can_receive(a->up, true);
  return theirs;
}

}  // namespace

extern "C" {

SshStream ssh_auth_client_wrap(SshStream transport, const char* user, const char* service,
                               AuthMethodEntry* methods, void* client, SshAuthBannerProc banner,
                               void* banner_context, SshAuthReleaseProc release,
                               void* release_context) {
  // The table is given back on this path too, so a caller that passes a release function need not
  // do so itself after a null result.
  if (!transport) {
    if (methods && release) release(methods, release_context);
    return nullptr;
  }
  AuthLayer* a = new AuthLayer;
  a->user = user ? user : "";
  a->service = service ? service : "ssh-connection";
  a->table = methods;
  a->release = release;
  a->release_context = release_context;
  a->client = client;
  a->banner = banner;
  a->banner_context = banner_context;
  size_t count = 0;
  while (methods && methods[count].name) count++;
  // The entries are complete before Wire starts any traffic, and none is added later, so the
  // addresses kept in Attempt stay good.
  a->entries.reserve(count);
  for (size_t i = 0; i < count; i++) {
    ClientEntry e;
    e.layer = a;
    e.name = methods[i].name;
    e.method = methods[i].method;
    // An entry without a function is left out but does not end the table; only a null name does.
    if (!e.method) continue;
    a->entries.push_back(e);
  }
  SSH_DEBUG(4, ("client authentication layer for %s with %zu methods", a->user.c_str(),
                a->entries.size()));
  return Wire(a, transport);
}

SshStream ssh_auth_server_wrap(SshStream transport, const SshAuthServerParamsStruct* params) {
  if (!transport || !params) return nullptr;
  AuthLayer* a = new AuthLayer;
  a->server = true;
  // The server waits for no service accept: it takes requests as soon as it is wired up.
  a->phase = Phase::kAuthenticating;
  a->service = params->service ? params->service : "ssh-connection";
  if (params->required) a->required = ssh_name_list_split(params->required);
  if (params->banner) {
    a->banner_text = params->banner;
    a->banner_pending = true;
  }
  // 0 keeps the default of 20.
  if (params->max_failures) a->max_failures = params->max_failures;
  a->server_entries.reserve(params->num_methods);
  for (size_t i = 0; i < params->num_methods; i++) {
    ServerEntry e;
    e.layer = a;
    // Copies the record, context pointer included. Free later calls destroy on that context once
    // for each entry, so two entries should not share a context that destroy releases.
    e.method = params->methods[i];
    e.name = e.method.name ? e.method.name : "";
    e.method.name = nullptr;  // the copy in e.name is used
    a->server_entries.push_back(e);
  }
  return Wire(a, transport);
}

}  // extern "C"
