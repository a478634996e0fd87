#include "client/session/sshauthpam.h"

#include <assert.h>

#include <string>

#include "client/settings/sshappcommon.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshfsm.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshwire.h"

#define SSH_DEBUG_MODULE "Ssh2AuthPAMClient"

namespace {

// The server's conversation packet.
constexpr unsigned int kPamConversation = 60;

// Message styles.
constexpr unsigned int kPromptEchoOff = 0x41;
constexpr unsigned int kPromptEchoOn = 0x42;
constexpr unsigned int kErrorMessage = 0x43;
constexpr unsigned int kTextInfo = 0x44;
constexpr unsigned int kBinaryPrompt = 0x45;
constexpr unsigned int kBinaryMessage = 0x46;

// One per conversation packet.
struct SshPamState {
  SshFSM fsm = nullptr;
  SshFSMThread main_thread = nullptr;
  SshAuthPamClient* client = nullptr;
  SshBuffer request = nullptr;   // the packet, consumed while decoding
  SshBuffer response = nullptr;  // the response being built
  uint32_t message_count = 0;
  uint32_t message_index = 0;
  std::string user;
  std::string text;      // of the message being answered
  char* answer = nullptr;  // of the message being answered; NULL: none
  unsigned int response_code = 0;  // written before each answer
  void** state_slot = nullptr;
  SshAuthCompletionProc completion = nullptr;
  void* completion_ctx = nullptr;
  // The attempt, held in the state slot while the machine runs; its
  // aborted flag says that the layer let go (nothing may be sent, neither
  // the slot nor the client may be touched).
  SshAuthOpenPrompt attempt;
  bool done = false;  // the completion was called: the slot is no longer ours
};

SSH_FSM_STEP(ssh_pamc_process_packet);
SSH_FSM_STEP(ssh_pamc_process_next_msg);
SSH_FSM_STEP(ssh_pamc_append_response);
SSH_FSM_STEP(ssh_pamc_send_response_packet);
SSH_FSM_STEP(ssh_pamc_error);
SSH_FSM_STEP(ssh_pamc_finish);

const SshFSMStateDebugStruct kStates[] = {
    {"ssh_pamc_process_packet", "Process received packet.", ssh_pamc_process_packet},
    {"ssh_pamc_process_next_msg", "Process next message in packet", ssh_pamc_process_next_msg},
    {"ssh_pamc_append_response", "Append a response to return packet",
     ssh_pamc_append_response},
    {"ssh_pamc_send_response_packet", "Send response packet to userauth-layer",
     ssh_pamc_send_response_packet},
    {"ssh_pamc_error", "Send disable method packet to userauth", ssh_pamc_error},
    {"ssh_pamc_finish", "Destroy FSM.", ssh_pamc_finish},
};

// The machine may no longer report: the layer aborted the attempt, the
// connection went, or the completion was called.
bool Over(const SshPamState* s) { return s->attempt.aborted || s->done; }

// Lets go of the slot and reports; nothing more may be reported.
void Complete(SshPamState* s, AuthMethodResult result, SshBuffer data) {
  *s->state_slot = nullptr;
  s->done = true;
  s->completion(result, s->user.c_str(), data, s->completion_ctx);
}

void DropAnswer(SshPamState* s) {
  if (s->answer) ssh_xfree_secret(s->answer);
  s->answer = nullptr;
}

// Asks the connection's PAM prompt; the answer (NULL when cancelled) goes
// to s->answer unless the attempt ended meanwhile, in which case it is
// wiped and the machine ends.
void AskUser(SshPamState* s, int echo) {
  char* line = nullptr;
  SshAuthPamClient* client = s->client;
  SshAuthPromptEnd end = SshAuthRunPrompt(client, &s->attempt, nullptr, [&] {
    if (client->ask_pam) client->ask_pam(s->text.c_str(), echo, &line, client->callback_context);
  });
  if (end == SshAuthPromptEnd::kGoOn) {
    DropAnswer(s);
    s->answer = line;
    return;
  }
  if (line) ssh_xfree_secret(line);
  if (end == SshAuthPromptEnd::kDisconnected) {
    // The layer has not aborted us yet, so it still holds the slot.
    *s->state_slot = nullptr;
    s->done = true;
  }
}

// The echoing prompt, from a zero-delay timeout: a windowed program has no
// console, so the line is read through the PAM dialog unmasked.
void EchoPrompt(void* context) {
  SshPamState* s = static_cast<SshPamState*>(context);
  if (!Over(s)) {
    AskUser(s, 1);
    if (!Over(s)) {
      char* line = s->answer;
      s->answer = nullptr;
      pam_echo_line_done(line, s->main_thread);
      if (line) ssh_xfree_secret(line);
      return;
    }
  }
  pam_echo_line_done(nullptr, s->main_thread);
}

SSH_FSM_STEP(ssh_pamc_process_packet) {
  SshPamState* s = static_cast<SshPamState*>(thread_context);
  if (Over(s)) {
    SSH_FSM_SET_NEXT(ssh_pamc_finish);
    return SSH_FSM_CONTINUE;
  }
  sshwire::Reader r(ssh_buffer_ptr(s->request), ssh_buffer_len(s->request));
  uint32_t count = 0;
  if (!r.Uint32(&count)) {
    SSH_DEBUG(0, ("Invalid packet."));
    SSH_FSM_SET_NEXT(ssh_pamc_error);
    return SSH_FSM_CONTINUE;
  }
  ssh_buffer_consume(s->request, ssh_buffer_len(s->request) - r.remaining());
  // The count sizes nothing: decoding stops at the first message missing.
  s->message_count = count;
  SSH_DEBUG(4, ("Received %d messages.", static_cast<int>(count)));
  sshwire::Writer(s->response).Boolean(true).Uint32(count);
  SSH_FSM_SET_NEXT(ssh_pamc_process_next_msg);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(ssh_pamc_process_next_msg) {
  SshPamState* s = static_cast<SshPamState*>(thread_context);
  if (Over(s)) {
    SSH_FSM_SET_NEXT(ssh_pamc_finish);
    return SSH_FSM_CONTINUE;
  }
  if (s->message_index >= s->message_count) {
    SSH_FSM_SET_NEXT(ssh_pamc_send_response_packet);
    return SSH_FSM_CONTINUE;
  }
  s->message_index++;
  sshwire::Reader r(ssh_buffer_ptr(s->request), ssh_buffer_len(s->request));
  unsigned int style = 0;
  if (!r.Byte(&style) || !r.String(&s->text)) {
    SSH_DEBUG_HEXDUMP(6, ("Rest of received conversation packet:"), ssh_buffer_ptr(s->request),
                      ssh_buffer_len(s->request));
    SSH_DEBUG(0, ("Invalid packet."));
    SSH_FSM_SET_NEXT(ssh_pamc_error);
    return SSH_FSM_CONTINUE;
  }
  ssh_buffer_consume(s->request, ssh_buffer_len(s->request) - r.remaining());
  SSH_FSM_SET_NEXT(ssh_pamc_append_response);
  DropAnswer(s);

  const bool prompt = style == kPromptEchoOff || style == kPromptEchoOn;
  if (prompt && s->client->config && s->client->config->Batchmode) {
    SSH_DEBUG(2, ("In Batchmode, so we're not asking the user anything. (prompt: %s)",
                  s->text.c_str()));
    return SSH_FSM_CONTINUE;
  }
  switch (style) {
    case kPromptEchoOff:
      AskUser(s, 0);
      return SSH_FSM_CONTINUE;
    case kPromptEchoOn:
      // Resumed by pam_echo_line_done.
      ssh_fsm_set_callback_flag(thread);
      ssh_register_timeout(0, 0, EchoPrompt, s);
      return SSH_FSM_SUSPENDED;
    case kErrorMessage:
      ssh_app_emit_message("pam-error: %s\n", s->text.c_str());
      return SSH_FSM_CONTINUE;
    case kTextInfo:
      ssh_app_emit_message("pam-info: %s\n", s->text.c_str());
      return SSH_FSM_CONTINUE;
    case kBinaryPrompt:
    case kBinaryMessage:
      SSH_DEBUG(2, ("Received binary prompt or message. (msg_style: %d) Currently, these are "
                    "not handled.",
                    static_cast<int>(style)));
      SSH_DEBUG_HEXDUMP(4, ("Hexdump of received packet:"), s->text.data(), s->text.size());
      return SSH_FSM_CONTINUE;
    default:
      SSH_DEBUG(2, ("Invalid msg_style %d.", static_cast<int>(style)));
      SSH_DEBUG(0, ("Invalid packet."));
      SSH_FSM_SET_NEXT(ssh_pamc_error);
      return SSH_FSM_CONTINUE;
  }
}

SSH_FSM_STEP(ssh_pamc_append_response) {
  SshPamState* s = static_cast<SshPamState*>(thread_context);
  if (Over(s)) {
    DropAnswer(s);
    SSH_FSM_SET_NEXT(ssh_pamc_finish);
    return SSH_FSM_CONTINUE;
  }
  SSH_FSM_SET_NEXT(ssh_pamc_process_next_msg);
  sshwire::Writer(s->response).Byte(s->response_code).String(s->answer ? s->answer : "");
  DropAnswer(s);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(ssh_pamc_send_response_packet) {
  SshPamState* s = static_cast<SshPamState*>(thread_context);
  SSH_FSM_SET_NEXT(ssh_pamc_finish);
  if (Over(s)) return SSH_FSM_CONTINUE;
  SSH_DEBUG(5, ("Sending response packet."));
  Complete(s, SSH_AUTH_RESULT_SEND_REQUEST, s->response);
  ssh_buffer_clear(s->response);  // wipes the answers
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(ssh_pamc_error) {
  SshPamState* s = static_cast<SshPamState*>(thread_context);
  SSH_FSM_SET_NEXT(ssh_pamc_finish);
  if (!Over(s)) Complete(s, SSH_AUTH_RESULT_DISABLE, nullptr);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(ssh_pamc_finish) {
  SshPamState* s = static_cast<SshPamState*>(thread_context);
  if (!Over(s) && *s->state_slot == &s->attempt) *s->state_slot = nullptr;
  ssh_fsm_destroy(s->fsm);
  return SSH_FSM_FINISH;
}

void FreeState(SshFSM, void* thread_context) {
  SshPamState* s = static_cast<SshPamState*>(thread_context);
  ssh_cancel_timeouts(EchoPrompt, s);
  DropAnswer(s);
  ssh_buffer_free(s->request);  // each wiped as it goes
  ssh_buffer_free(s->response);
  delete s;
}

void StartConversation(SshAuthPamClient* client, const char* user, SshBuffer reply,
                       void** state_slot, SshAuthCompletionProc completion,
                       void* completion_ctx) {
  if (*state_slot) {
    // The server did not wait for the answer: the conversation being
    // answered ends without sending anything, and so does the method.
    SSH_DEBUG(2, ("conversation packet while one is being answered"));
    SshAuthAbortOpenPrompt(state_slot);
    completion(SSH_AUTH_RESULT_DISABLE, user, nullptr, completion_ctx);
    return;
  }
  SshPamState* s = new SshPamState;
  s->client = client;
  s->user = user ? user : "";
  s->state_slot = state_slot;
  s->completion = completion;
  s->completion_ctx = completion_ctx;
  s->request = ssh_xbuffer_allocate();
  s->response = ssh_xbuffer_allocate();
  if (reply) ssh_buffer_append(s->request, ssh_buffer_ptr(reply), ssh_buffer_len(reply));
  s->fsm = ssh_fsm_create(nullptr);
  ssh_fsm_register_debug_names(s->fsm, kStates, sizeof(kStates) / sizeof(kStates[0]));
  *state_slot = &s->attempt;
  s->main_thread = ssh_fsm_thread_create(s->fsm, ssh_pamc_process_packet, nullptr, FreeState, s);
}

}  // namespace

void pam_echo_line_done(const char* line, void* thread) {
  SshFSMThread t = static_cast<SshFSMThread>(thread);
  SshPamState* s = static_cast<SshPamState*>(ssh_fsm_get_tdata(t));
  DropAnswer(s);
  if (line) s->answer = ssh_xstrdup(line);
  ssh_fsm_drop_callback_flag(t);
  ssh_fsm_continue(t);
}

void ssh_client_auth_pam(AuthMethodOp op, const char* user, unsigned int reply_type,
                         SshBuffer reply, const unsigned char*, size_t, void** state_slot,
                         SshAuthCompletionProc completion, void* completion_ctx, void* client) {
  SshAuthPamClient* ctx = static_cast<SshAuthPamClient*>(client);
  assert(ctx != nullptr);
  switch (op) {
    case SSH_AUTH_OP_START: {
      SSH_DEBUG(4, ("Starting pam auth..."));
      sshwire::Writer w;
      completion(SSH_AUTH_RESULT_SEND_REQUEST, user, w.Boolean(false).buffer(), completion_ctx);
      return;
    }
    case SSH_AUTH_OP_START_NONINTERACTIVE:
      completion(SSH_AUTH_RESULT_NO_ACTION, user, nullptr, completion_ctx);
      return;
    case SSH_AUTH_OP_CONTINUE:
      if (reply_type == kPamConversation) {
        StartConversation(ctx, user, reply, state_slot, completion, completion_ctx);
        return;
      }
      SSH_DEBUG(4, ("unknown packet type %d for continuation packet",
                    static_cast<int>(reply_type)));
      completion(SSH_AUTH_RESULT_NO_ACTION, user, nullptr, completion_ctx);
      return;
    case SSH_AUTH_OP_ABORT:
      // The machine notices when it next runs (or its prompt returns) and
      // ends without reporting.
      SshAuthAbortOpenPrompt(state_slot);
      return;
  }
  SSH_DEBUG(2, ("unknown op %d", static_cast<int>(op)));
  completion(SSH_AUTH_RESULT_NO_ACTION, user, nullptr, completion_ctx);
}
