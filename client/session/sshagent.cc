// The client's agent connection: the agent packet protocol over the
// library's agent transport, one request at a time, each under a timeout.
#include "client/session/sshagent.h"

#include <string.h>

#include <string>
#include <vector>

#include "qsh32/agent/sshagentconnect.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/crypto/sshpkexport.h"
#include "qsh32/net/sshpacketwrapper.h"
#include "qsh32/util/sshwire.h"

// Opens a connection to the agent, agrees on a version, and then carries one request at a time as
// typed packets. A public request function checks that the record is idle, stores its callback and
// context, and hands the payload to Start, which arms the timeout and sends. The answer comes back
// through Received, whose meaning for a packet depends on the state, and ends in the stored
// callback. Timeout and ReceivedEof end a request that gets no answer. The record passed to the
// open callback stays valid until ssh_agent_close.
#define SSH_DEBUG_MODULE "SshAgentClient"

namespace {

const char kAgentTitle[] = KV_AGENT_WINDOW_TITLE;
// Sent with the first version request. An agent that answers FAILURE gets the request again
// without it.
const char kClientName[] = "Kelvarin SSH Windows Client 5.4 Build 34";

// Packet types.
enum : unsigned int {
  // Type 1 and the types from 202 up are sent by the client; 2 and 101 to 106 are what Received
  // accepts from the agent.
  kVersionRequest = 1,
  kVersionResponseOld = 2,
  kSuccess = 101,
  kFailure = 102,
  kVersionResponse = 103,
  kKeyList = 104,
  kOpComplete = 105,
  kRandomComplete = 106,
  kAddKey = 202,
  kDeleteAllKeys = 203,
  kListKeys = 204,
  kPrivateKeyOp = 205,
  kDeleteKey = 207,
  kLock = 208,
  kUnlock = 209,
  kRandom = 213
};

// Connection states.
enum { kIdle = 0, kSimple = 1, kList = 2, kOperation = 3, kConnecting = 4 };

// Constraint tags of the add request.
enum : unsigned int {
  // Each tag goes out as one byte followed by its value: a 32-bit number for 50 to 52, a string
  // for 100, a boolean for 150. Only 150 is sent with every add request.
  kConstraint50 = 50,
  kConstraint51 = 51,
  kConstraint52 = 52,
  kConstraintText = 100,
  kConstraintFlag = 150
};

unsigned int g_timeout_ms = 0;  // 0: the standard 30 seconds

// Carries the caller's callback across the asynchronous connect, when there is no agent record yet
// to hold it. Connected deletes it.
struct OpenRequest {
  SshAgentOpenProc on_open;
  void* context;
};

}  // namespace

// Zero-filled at creation, overwritten with 'F' before it is freed.
struct SshAgentRec {
  // Members have to stay plain C types: the record comes from ssh_xcalloc and goes through memset
  // and ssh_xfree, so no constructor or destructor runs.
  SshPacketWrapper packets;
  unsigned int version;
  int state;
  // Set when the agent refused the version request that carried the client name;
  // ssh_agent_add_with_constraints then refuses to send.
  int oldAgent;
  SshAgentOpenProc onOpen;
  SshAgentResultProc onResult;
  SshAgentListProc onList;
  SshAgentOpProc onOperation;
  SshAgentOpProc onRandom;
  // Shared by the open callback and all request callbacks. Each request overwrites it, which works
  // because a new one starts only when the record is idle.
  void* context;
  // The SSH1 challenge's own completion (its operation's context is the
  // record itself).
  SshAgentSsh1ResponseProc onSsh1Response;
  void* ssh1Context;
};

namespace {

// Declared ahead because arming and cancelling name it as the callback, while its own body needs
// FailOpen, which cancels.
void Timeout(void* context);

void ArmTimeout(SshAgent agent) {
  // The override is split into seconds and microseconds: 2500 ms becomes 2 seconds and 500 * 1000
  // = 500000 microseconds.
  if (g_timeout_ms)
    ssh_register_timeout(g_timeout_ms / 1000, (g_timeout_ms % 1000) * 1000, Timeout, agent);
  else
    ssh_register_timeout(30, 0, Timeout, agent);
}

void CancelTimeout(SshAgent agent) { ssh_cancel_timeouts(Timeout, agent); }

void Send(SshAgent agent, unsigned int type, sshwire::Writer& payload) {
  ssh_packet_wrapper_send_fields(agent->packets, type, payload);
}

void SendVersionRequest(SshAgent agent, bool named) {
  sshwire::Writer payload;
  if (named) payload.String(kClientName);
  ssh_packet_wrapper_send_fields(agent->packets, kVersionRequest, payload);
}

// Ends a connection that never opened: onOpen(NULL), then the record goes.
void FailOpen(SshAgent agent) {
  CancelTimeout(agent);
  // The callback and context are copied out first, since ssh_agent_close overwrites and frees the
  // record that holds them.
  SshAgentOpenProc on_open = agent->onOpen;
  void* context = agent->context;
  ssh_agent_close(agent);
  if (on_open) on_open(nullptr, context);
}

// A finished request: back to idle, then its callback (which may close).
void FinishResult(SshAgent agent, int code) {
  CancelTimeout(agent);
  // The timeout is cancelled and the state reset before the callback, so the callback can start
  // the next request at once. The record is not touched after the call, because the callback may
  // have freed it.
  agent->state = kIdle;
  if (agent->onResult) agent->onResult(code, agent->context);
}
void FinishList(SshAgent agent, int code, unsigned int count, const SshAgentKeyInfo* keys) {
  CancelTimeout(agent);
  agent->state = kIdle;
  if (agent->onList) agent->onList(code, count, keys, agent->context);
}
// The data pointer leads into the received packet, so the callback has to copy whatever it wants
// to keep.
void FinishOperation(SshAgent agent, int code, const unsigned char* data, size_t len) {
  CancelTimeout(agent);
  agent->state = kIdle;
  if (agent->onOperation) agent->onOperation(code, data, len, agent->context);
}

// Parses the whole list before reporting anything: a short or overlong packet gives the caller a
// failure with no keys, not a partial list. The blobs point into the packet and the comments into
// a local vector, so both are valid only during the callback.
void ReceivedKeyList(SshAgent agent, const unsigned char* data, size_t len) {
  sshwire::Reader r(data, len);
  uint32_t count = 0;
  if (!r.Uint32(&count)) {
    SSH_DEBUG(2, ("ssh_agent_received_packet: KEY_LIST bad data"));
    FinishList(agent, SSH_AGENT_ERROR_FAILURE, 0, nullptr);
    return;
  }
  std::vector<std::string> comments;
  std::vector<SshAgentKeyInfo> keys;
  // The count comes from the agent and is not used to reserve memory. A count larger than the data
  // ends at the first key that cannot be read.
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* blob = nullptr;
    size_t blob_len = 0;
    std::string comment;
    if (!r.View(&blob, &blob_len) || !r.String(&comment)) {
      SSH_DEBUG(2, ("ssh_agent_received_packet: bad data key %d", static_cast<int>(i)));
      FinishList(agent, SSH_AGENT_ERROR_FAILURE, 0, nullptr);
      return;
    }
    comments.push_back(comment);
    // The comment pointer stays null for now: a later push_back may reallocate the vector and move
    // the strings, which would leave earlier c_str pointers dangling. The loop after parsing fills
    // them in once the vector has its final size.
    keys.push_back(SshAgentKeyInfo{nullptr, blob, blob_len});
  }
  if (!r.AtEnd()) {
    SSH_DEBUG(2, ("ssh_agent_received_packet: data left after keys"));
    FinishList(agent, SSH_AGENT_ERROR_FAILURE, 0, nullptr);
    return;
  }
  for (size_t i = 0; i < keys.size(); ++i) keys[i].comment = comments[i].c_str();
  FinishList(agent, SSH_AGENT_ERROR_OK, count, keys.empty() ? nullptr : keys.data());
}

// Dispatches one packet by type, then by state. A case that breaks out of the switch falls to the
// "unexpected" debug line at the end and leaves the pending request and its timeout alone; a case
// that handled its packet returns.
void Received(unsigned int type, const unsigned char* data, size_t len, void* context) {
  SshAgent agent = static_cast<SshAgent>(context);
  switch (type) {
    case kVersionResponseOld:
      if (agent->state == kConnecting) {
        SSH_DEBUG(2, ("ssh_agent_received_packet: packet number 2 (version response from 1.x "
                      "agent)"));
        agent->version = 1;
        agent->state = kIdle;
        FailOpen(agent);
        return;
      }
      SSH_DEBUG(2, ("ssh_agent_received_packet: unexpected %d", static_cast<int>(type)));
      return;
    case kSuccess:
      if (agent->state != kSimple) break;
      if (len) SSH_DEBUG(2, ("ssh_agent_received_packet: SUCCESS bad data"));
      FinishResult(agent, SSH_AGENT_ERROR_OK);
      return;
    case kFailure: {
      if (agent->state == kConnecting) {
        // While connecting, FAILURE means the agent did not take the named version request, so the
        // unnamed form is tried. The timeout armed in Connected keeps running and limits both
        // attempts together.
        agent->oldAgent = 1;
        SendVersionRequest(agent, false);
        return;
      }
      if (agent->state != kSimple && agent->state != kOperation) break;
      uint32_t code = 0;
      sshwire::Reader r(data, len);
      // The agent's own code is passed on only when the packet holds exactly one number; a missing
      // number or trailing bytes turn it into the general failure code.
      if (!r.Uint32(&code) || !r.AtEnd()) {
        SSH_DEBUG(2, ("ssh_agent_received_packet: FAILURE bad data"));
        code = SSH_AGENT_ERROR_FAILURE;
      }
      if (agent->state == kSimple)
        FinishResult(agent, static_cast<int>(code));
      else
        FinishOperation(agent, static_cast<int>(code), nullptr, 0);
      return;
    }
    case kVersionResponse: {
      if (agent->state != kConnecting) break;
      uint32_t version = 0;
      sshwire::Reader r(data, len);
      if (!r.Uint32(&version) || !r.AtEnd()) {
        SSH_DEBUG(2, ("ssh_agent_received_packet: VERSION_RESPONSE bad data"));
        return;  // the timeout ends the attempt
      }
      agent->version = version;
      CancelTimeout(agent);
      // The connection becomes idle before the open callback runs, so the callback may send its
      // first request straight away.
      agent->state = kIdle;
      if (agent->onOpen) agent->onOpen(agent, agent->context);
      return;
    }
    case kKeyList:
      if (agent->state != kList) break;
      ReceivedKeyList(agent, data, len);
      return;
    case kOpComplete: {
      if (agent->state != kOperation) {
        SSH_DEBUG(2, ("ssh_agent_received_packet: unexpected OP_COMPLETE"));
        return;
      }
      const unsigned char* result = nullptr;
      size_t result_len = 0;
      sshwire::Reader r(data, len);
      // A malformed reply does not finish the operation: the state stays as it is and the timeout
      // later reports the request to the caller.
      if (!r.View(&result, &result_len) || !r.AtEnd()) {
        SSH_DEBUG(2, ("ssh_agent_received_packet: OP_COMPLETE bad data"));
        return;
      }
      FinishOperation(agent, SSH_AGENT_ERROR_OK, result, result_len);
      return;
    }
    case kRandomComplete: {
      const unsigned char* bytes = nullptr;
      size_t bytes_len = 0;
      sshwire::Reader r(data, len);
      if (!r.View(&bytes, &bytes_len) || !r.AtEnd()) {
        SSH_DEBUG(2, ("ssh_agent_received_packet: RANDOM_COMPLETE bad data"));
        return;
      }
      CancelTimeout(agent);
      agent->state = kIdle;
      if (agent->onRandom) agent->onRandom(SSH_AGENT_ERROR_OK, bytes, bytes_len, agent->context);
      return;
    }
    default:
      SSH_DEBUG(2,
                ("ssh_agent_received_packet: received unknown packet %d", static_cast<int>(type)));
      return;
  }
  SSH_DEBUG(2, ("ssh_agent_received_packet: unexpected %d", static_cast<int>(type)));
}

// The stream has ended, so no answer can come: a pending request is reported as failed and an
// unfinished open as a null agent. The record itself is freed only in the connecting case;
// otherwise its owner still has to close it.
void ReceivedEof(void* context) {
  SshAgent agent = static_cast<SshAgent>(context);
  CancelTimeout(agent);
  switch (agent->state) {
    case kIdle: return;
    case kSimple:
      if (agent->onResult) agent->onResult(SSH_AGENT_ERROR_FAILURE, agent->context);
      return;
    case kList:
      if (agent->onList) agent->onList(SSH_AGENT_ERROR_FAILURE, 0, nullptr, agent->context);
      return;
    case kOperation:
      if (agent->onOperation)
        agent->onOperation(SSH_AGENT_ERROR_FAILURE, nullptr, 0, agent->context);
      return;
    case kConnecting: FailOpen(agent); return;
    default: SSH_DEBUG(2, ("ssh_agent_received_eof: bad state %d", agent->state));
  }
}

// Reports the pending request as timed out. Unlike the Finish functions it leaves the state
// unchanged, so later requests on this record are answered as busy. While connecting, the open
// fails and the record is freed.
void Timeout(void* context) {
  SshAgent agent = static_cast<SshAgent>(context);
  switch (agent->state) {
    // Not expected, since each path that returns the record to idle also cancels the timeout.
    case kIdle: SSH_DEBUG(2, ("ssh_agent_timeout when IDLE???")); return;
    case kSimple:
      if (agent->onResult) agent->onResult(SSH_AGENT_ERROR_TIMEOUT, agent->context);
      return;
    case kList:
      if (agent->onList) agent->onList(SSH_AGENT_ERROR_TIMEOUT, 0, nullptr, agent->context);
      return;
    case kOperation:
      if (agent->onOperation)
        agent->onOperation(SSH_AGENT_ERROR_TIMEOUT, nullptr, 0, agent->context);
      return;
    case kConnecting: FailOpen(agent); return;
    default: SSH_DEBUG(2, ("ssh_agent_timeout: bad state %d", agent->state));
  }
}

void Connected(SshStream stream, void* context) {
  OpenRequest* request = static_cast<OpenRequest*>(context);
  SshAgentOpenProc on_open = request->on_open;
  void* open_context = request->context;
  // Freed before either outcome is handled, so the failed and the successful connect both release
  // it.
  delete request;
  if (!stream) {
    if (on_open) on_open(nullptr, open_context);
    return;
  }
  SshAgent agent = static_cast<SshAgent>(ssh_xcalloc(1, sizeof(SshAgentRec)));
  // State, callback and context are filled in before the wrapper is created, because Received and
  // ReceivedEof depend on them from their first call.
  agent->state = kConnecting;
  agent->onOpen = on_open;
  agent->context = open_context;
  agent->packets = ssh_packet_wrap(stream, Received, ReceivedEof, nullptr, agent);
  ssh_packet_wrapper_can_receive(agent->packets, true);
  ArmTimeout(agent);
  SendVersionRequest(agent, true);
}

// Step 1 of every request: false (and the debug text) when one is
// outstanding.
bool Idle(SshAgent agent, const char* request) {
  if (agent->state == kIdle) return true;
  SSH_DEBUG(2, ("%s: busy", request));
  return false;
}

// Step 2: the timeout, the state and the callbacks, then the request.
// The payload's own buffer is wiped when it goes (requests carry keys
// and passphrases).
void Start(SshAgent agent, int state, unsigned int type, sshwire::Writer& payload) {
  // The caller has already passed Idle and stored its callback. The timeout and state are in place
  // before the packet goes out, so a reply always finds the request it belongs to.
  ArmTimeout(agent);
  agent->state = state;
  Send(agent, type, payload);
}

void StartSimple(SshAgent agent, unsigned int type, sshwire::Writer& payload,
                 SshAgentResultProc on_result, void* context) {
  agent->onResult = on_result;
  agent->context = context;
  Start(agent, kSimple, type, payload);
}

// The add request: the key exported under "none" and an empty passphrase,
// then the constraints.  flag is the boolean sent in constraint 150.
void Add(SshAgent agent, const char* request, SshPrivateKey private_key, const unsigned char* blob,
         size_t blob_len, const char* comment, const SshAgentConstraints* constraints, int flag,
         SshAgentResultProc on_result, void* context) {
  if (!Idle(agent, request)) {
    if (on_result) on_result(SSH_AGENT_ERROR_BUSY, context);
    return;
  }
  unsigned char* exported = nullptr;
  size_t exported_len = 0;
  // Without a private key nothing is exported, and the key field goes out as an empty string ahead
  // of the public blob.
  if (private_key && ssh_private_key_export(private_key, "none", nullptr, 0, &exported,
                                            &exported_len) != SSH_CRYPTO_OK) {
    SSH_DEBUG(2, ("ssh_agent_add: export failed"));
    if (on_result) on_result(SSH_AGENT_ERROR_NOT_BUILT, context);
    return;
  }
  sshwire::Writer w;
  w.String(exported, exported_len);
  if (exported) {
    // The export is the private key without passphrase protection, so this copy is wiped before it
    // is freed, as soon as the payload has its own.
    ssh_memzero(exported, exported_len);
    ssh_xfree(exported);
  }
  w.String(blob, blob_len).String(comment);
  if (constraints) {
    uint32_t low = static_cast<uint32_t>(constraints->value50 & 0xffffffffu);
    // Unset values are left out of the packet: 0 means unset for value50, but -1 for value51 and
    // value52, where 0 is a real value and is sent. ssh_agent_constraints_init sets exactly these
    // defaults.
    if (constraints->value50 != 0) w.Byte(kConstraint50).Uint32(low);
    if (constraints->value51 != -1)
      w.Byte(kConstraint51).Uint32(static_cast<uint32_t>(constraints->value51));
    if (constraints->value52 != -1)
      w.Byte(kConstraint52).Uint32(static_cast<uint32_t>(constraints->value52));
    if (constraints->text) w.Byte(kConstraintText).String(constraints->text);
  }
  w.Byte(kConstraintFlag).Boolean(flag != 0);
  StartSimple(agent, kAddKey, w, on_result, context);
}

void Passphrase(SshAgent agent, const char* request, unsigned int type, const char* passphrase,
                SshAgentResultProc on_result, void* context) {
  if (!Idle(agent, request)) {
    if (on_result) on_result(SSH_AGENT_ERROR_BUSY, context);
    return;
  }
  sshwire::Writer w;
  StartSimple(agent, type, w.String(passphrase), on_result, context);
}

}  // namespace

const char* ssh_agent_op_name(int op) {
  // Indexed by the operation number, so the order is fixed. The empty slot at 7 keeps 8 and 9 in
  // place; operation 7 returns null just like a number outside 0 to 9, and ssh_agent_op then
  // answers NOT_BUILT.
  static const char* const kNames[] = {"sign",
                                       "sign[pkcs1,sha1]",
                                       "sign[pkcs1,md5]",
                                       "hash-and-sign",
                                       "hash-and-sign[pkcs1,sha1]",
                                       "hash-and-sign[pkcs1,md5]",
                                       "decrypt",
                                       nullptr,
                                       "ssh1-challenge-response",
                                       "sign[pkcs1v2,oaep]"};
  if (op < 0 || op >= static_cast<int>(sizeof kNames / sizeof kNames[0])) return nullptr;
  return kNames[op];
}

void ssh_agent_constraints_init(SshAgentConstraints* constraints) {
  constraints->value50 = 0;
  constraints->value51 = -1;
  constraints->value52 = -1;
  constraints->text = nullptr;
  constraints->flag = 1;
}

void ssh_agent_open(SshAgentOpenProc onOpen, void* context) {
  // Returns nothing, because success and failure both arrive through onOpen. The request belongs
  // to Connected from here on.
  kv_pseudo_gafp_connect(kAgentTitle, Connected, new OpenRequest{onOpen, context});
}

void ssh_agent_close(SshAgent agent) {
  if (!agent) return;
  // The timeout goes first so that it cannot fire on a freed record, and the wrapper is destroyed
  // while its pointer is still readable. A request still pending gets no callback.
  CancelTimeout(agent);
  if (agent->packets) ssh_packet_wrapper_destroy(agent->packets);
  memset(agent, 'F', sizeof *agent);
  ssh_xfree(agent);
}

// The version is known by the time onOpen hands out the record; a null agent gives 0.
unsigned int ssh_agent_version(SshAgent agent) { return agent ? agent->version : 0; }

void ssh_agent_list(SshAgent agent, SshAgentListProc onList, void* context) {
  if (!Idle(agent, "ssh_agent_list")) {
    if (onList) onList(SSH_AGENT_ERROR_BUSY, 0, nullptr, context);
    return;
  }
  agent->onList = onList;
  agent->context = context;
  sshwire::Writer w;
  Start(agent, kList, kListKeys, w);
}

void ssh_agent_op(SshAgent agent, int op, const unsigned char* blob, size_t blob_len,
                  const unsigned char* data, size_t data_len, SshAgentOpProc onOperation,
                  void* context) {
  if (!Idle(agent, "ssh_agent_op")) {
    if (onOperation) onOperation(SSH_AGENT_ERROR_BUSY, nullptr, 0, context);
    return;
  }
  const char* name = ssh_agent_op_name(op);
  if (!name) {
    if (onOperation) onOperation(SSH_AGENT_ERROR_NOT_BUILT, nullptr, 0, context);
    return;
  }
  sshwire::Writer w;
  w.String(name).String(blob, blob_len);
  // The SSH1 challenge data goes out without a length in front, as the session id and challenge
  // already joined; the other operations send theirs as a length-prefixed string.
  if (op == SSH_AGENT_OP_SSH1_CHALLENGE)
    w.Raw(data, data_len);
  else
    w.String(data, data_len);
  agent->onOperation = onOperation;
  agent->context = context;
  Start(agent, kOperation, kPrivateKeyOp, w);
}

namespace {

constexpr size_t kSsh1SessionIdLength = 16;
constexpr size_t kSsh1ResponseLength = 16;

// string(challenge) || string(session id) -> session id || challenge, the
// order the agent reads.  False for anything else.
bool Ssh1ChallengeData(const unsigned char* data, size_t len, std::vector<unsigned char>* out) {
  sshwire::Reader r(data, len);
  const unsigned char *challenge = nullptr, *sid = nullptr;
  size_t challenge_len = 0, sid_len = 0;
  if (!r.View(&challenge, &challenge_len) || !r.View(&sid, &sid_len) || !r.AtEnd() ||
      challenge_len == 0 || sid_len != kSsh1SessionIdLength) {
    return false;
  }
  out->assign(sid, sid + sid_len);
  out->insert(out->end(), challenge, challenge + challenge_len);
  return true;
}

// Completes the operation started by ssh_agent_ssh1_challenge and turns its variable-length result
// into a fixed 16-byte response. The caller gets a readable buffer on errors too, filled with
// zeros, and it is valid only during the callback.
void Ssh1Answered(int code, const unsigned char* data, size_t len, void* context) {
  SshAgent agent = static_cast<SshAgent>(context);
  // Taken out and cleared before the call, since the callback may close the agent or start another
  // challenge that fills these fields again.
  SshAgentSsh1ResponseProc on_response = agent->onSsh1Response;
  void* caller_context = agent->ssh1Context;
  agent->onSsh1Response = nullptr;
  agent->ssh1Context = nullptr;
  unsigned char response[kSsh1ResponseLength] = {};
  if (code == SSH_AGENT_ERROR_OK) {
    // An answer of another length, say 20 bytes, is reported as a failure even though the agent
    // said success.
    if (data && len == kSsh1ResponseLength) {
      memcpy(response, data, len);
    } else {
      SSH_DEBUG(2, ("ssh_agent_ssh1_challenge: answer of %u bytes", static_cast<unsigned>(len)));
      code = SSH_AGENT_ERROR_FAILURE;
    }
  }
  if (on_response) on_response(code, response, caller_context);
  ssh_memzero(response, sizeof response);
}

}  // namespace

void ssh_agent_ssh1_challenge(SshAgent agent, const unsigned char* blob, size_t blob_len,
                              const unsigned char* data, size_t data_len,
                              SshAgentSsh1ResponseProc onResponse, void* context) {
  const unsigned char zeros[kSsh1ResponseLength] = {};
  std::vector<unsigned char> op_data;
  if (!Ssh1ChallengeData(data, data_len, &op_data)) {
    SSH_DEBUG(2, ("ssh_agent_ssh1_challenge: malformed challenge data"));
    if (onResponse) onResponse(SSH_AGENT_ERROR_FAILURE, zeros, context);
    return;
  }
  // Checked here as well as in ssh_agent_op, because storing the callback below would otherwise
  // replace the one of a challenge still waiting for its answer.
  if (!Idle(agent, "ssh_agent_op")) {
    if (onResponse) onResponse(SSH_AGENT_ERROR_BUSY, zeros, context);
    return;
  }
  agent->onSsh1Response = onResponse;
  agent->ssh1Context = context;
  // The agent itself is the operation's context, so Ssh1Answered can find the caller's callback
  // and context in the record.
  ssh_agent_op(agent, SSH_AGENT_OP_SSH1_CHALLENGE, blob, blob_len, op_data.data(), op_data.size(),
               Ssh1Answered, agent);
}

void ssh_agent_add(SshAgent agent, SshPrivateKey private_key, const unsigned char* blob,
                   size_t blob_len, const char* comment, const SshAgentConstraints* constraints,
                   SshAgentResultProc onResult, void* context) {
  Add(agent, "ssh_agent_add", private_key, blob, blob_len, comment, constraints,
      constraints ? constraints->flag : 1, onResult, context);
}

void ssh_agent_add_with_constraints(SshAgent agent, SshPrivateKey private_key,
                                    const unsigned char* blob, size_t blob_len, const char* comment,
                                    const SshAgentConstraints* constraints,
                                    SshAgentResultProc onResult, void* context) {
  // Tested only while idle, so a busy connection is still answered with BUSY by Add.
  if (agent->state == kIdle && agent->oldAgent) {
    SSH_DEBUG(2, ("ssh_agent_add: remote agent broken"));
    if (onResult) onResult(SSH_AGENT_ERROR_FAILURE, context);
    return;
  }
  SshAgentConstraints defaults;
  ssh_agent_constraints_init(&defaults);
  if (!constraints) constraints = &defaults;
  // The flag is sent inverted here, while ssh_agent_add sends it as it is. With null constraints
  // the default flag is 1, so this function sends false and ssh_agent_add sends true; the packets
  // are otherwise the same.
  Add(agent, "ssh_agent_add", private_key, blob, blob_len, comment, constraints, !constraints->flag,
      onResult, context);
}

void ssh_agent_delete_all(SshAgent agent, SshAgentResultProc onResult, void* context) {
  if (!Idle(agent, "ssh_agent_delete_all")) {
    if (onResult) onResult(SSH_AGENT_ERROR_BUSY, context);
    return;
  }
  sshwire::Writer w;
  StartSimple(agent, kDeleteAllKeys, w, onResult, context);
}

void ssh_agent_delete(SshAgent agent, const unsigned char* blob, size_t blob_len,
                      const char* description, SshAgentResultProc onResult, void* context) {
  if (!Idle(agent, "ssh_agent_delete")) {
    if (onResult) onResult(SSH_AGENT_ERROR_BUSY, context);
    return;
  }
  sshwire::Writer w;
  StartSimple(agent, kDeleteKey, w.String(blob, blob_len).String(description), onResult, context);
}

void ssh_agent_lock(SshAgent agent, const char* passphrase, SshAgentResultProc onResult,
                    void* context) {
  Passphrase(agent, "ssh_agent_lock", kLock, passphrase, onResult, context);
}

void ssh_agent_unlock(SshAgent agent, const char* passphrase, SshAgentResultProc onResult,
                      void* context) {
  Passphrase(agent, "ssh_agent_unlock", kUnlock, passphrase, onResult, context);
}

void ssh_agent_random(SshAgent agent, unsigned int count, SshAgentOpProc onRandom, void* context) {
  if (!Idle(agent, "ssh_agent_random")) {
    if (onRandom) onRandom(SSH_AGENT_ERROR_BUSY, nullptr, 0, context);
    return;
  }
  agent->onRandom = onRandom;
  // Random requests run in the simple state, whose failure, timeout and end-of-stream paths call
  // onResult. Clearing it keeps a callback left from an earlier request from being called with
  // this request's context.
  agent->onResult = nullptr;  // a failure reply ends it without a report
  agent->context = context;
  sshwire::Writer w;
  Start(agent, kSimple, kRandom, w.Uint32(count));
}

void* ssh_agent_forwarding_listener(void) { return nullptr; }

// Applies to timeouts armed after the call; 0 brings back the standard 30 seconds.
void ssh_agent_set_timeout_for_testing(unsigned int milliseconds) { g_timeout_ms = milliseconds; }
