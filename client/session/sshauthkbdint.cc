/*
 * Answers each keyboard-interactive information request with its own small state machine.
 * StartRequest copies the packet into a new SshKbdState, stores that in the caller's state slot
 * and starts the thread. The first step decodes the packet, runs one modal dialog and fills the
 * response; the next step either sends it or disables the method, and ssh_kbd_finish tears the
 * machine down. The slot and the aborted flag tie the machine to the layer: once aborted is set,
 * the completion is not called and the slot is left alone.
 */
#include "client/session/sshauthkbdint.h"

#include <assert.h>

#include <string>
#include <vector>

#include "client/session/sshauthprompt.h"
#include "client/settings/sshappcommon.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshfsm.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/util/sshwire.h"

#define SSH_DEBUG_MODULE "Ssh2AuthKbdInteractiveClient"

namespace {

// One per information request: StartRequest allocates it and FreeState deletes it. request holds
// the part of the packet not yet decoded, response the reply being built.
struct SshKbdState {
  SshFSM fsm = nullptr;
  SshFSMThread main_thread = nullptr;
  SshAuthClientContext* client = nullptr;
  SshBuffer request = nullptr;
  SshBuffer response = nullptr;
  uint32_t prompt_count = 0;
  std::string user;
  // Belongs to the caller. It points at this state while the machine runs and must be cleared
  // before the completion is called.
  void** state_slot = nullptr;
  SshAuthCompletionProc completion = nullptr;
  void* completion_ctx = nullptr;
  SshAuthOpenPrompt prompt;  // the answer dialog while it is open
  bool aborted = false;  // the attempt ended: nothing may be sent or touched
};

SSH_FSM_STEP(ssh_kbd_process_packet);
SSH_FSM_STEP(ssh_kbd_send_response_packet);
SSH_FSM_STEP(ssh_kbd_error);
SSH_FSM_STEP(ssh_kbd_finish);

const SshFSMStateDebugStruct kStates[] = {
    {"ssh_kbd_process_packet", "Process received packet.", ssh_kbd_process_packet},
    {"ssh_kbd_send_response_packet", "Send response packet to userauth-layer",
     ssh_kbd_send_response_packet},
    {"ssh_kbd_error", "Send disable method packet to userauth", ssh_kbd_error},
    {"ssh_kbd_finish", "Destroy FSM.", ssh_kbd_finish},
};

// Decodes the prompt list, shows it and appends one answer per prompt to
// the response.  false when the list is malformed or the user cancelled.
bool ssh_kbd_prompt_dialog(SshKbdState* s, const std::string& name,
                           const std::string& instruction) {
  std::vector<SshAuthKbdPrompt> prompts;
  for (uint32_t i = 0; i < s->prompt_count; i++) {
    const unsigned char* text;
    size_t len;
    bool echo = false;
    // The reader is rebuilt on each pass because the consume below moves the start of the buffer.
    // With 20 bytes left, a three-letter prompt uses 4 + 3 + 1 = 8, so remaining() is 12 and 20 -
    // 12 = 8 bytes are consumed.
    sshwire::Reader r(ssh_buffer_ptr(s->request), ssh_buffer_len(s->request));
    if (!r.View(&text, &len) || !r.Boolean(&echo)) {
      SSH_DEBUG_HEXDUMP(6, ("Rest of received info request packet:"), ssh_buffer_ptr(s->request),
                        ssh_buffer_len(s->request));
      return false;
    }
    // text points into the request buffer, so it is copied before the consume.
    prompts.push_back({std::string(reinterpret_cast<const char*>(text), len), echo});
    ssh_buffer_consume(s->request, ssh_buffer_len(s->request) - r.remaining());
  }
  std::vector<std::string> answers;
  bool answered = false;
  // No slot is passed for marking: it already holds the SshKbdState, and the abort operation casts
  // it to that type.
  SshAuthPromptEnd end = SshAuthRunPrompt(s->client, &s->prompt, nullptr, [&] {
    answered = s->client->prompter &&
               s->client->prompter->AskKbdInteractive(name, instruction, prompts, &answers);
  });
  if (end == SshAuthPromptEnd::kDisconnected) {
    // The layer has not aborted us yet, so it still holds the slot.
    *s->state_slot = nullptr;
    // Makes the calling step go to ssh_kbd_finish without reporting anything.
    s->aborted = true;
  }
  if (end != SshAuthPromptEnd::kGoOn || !answered) {
    // Error reports are switched off only when the user cancelled; after an abort or a disconnect
    // the callback is not used.
    if (end == SshAuthPromptEnd::kGoOn && s->client->set_report_errors)
      s->client->set_report_errors(0);
    ssh_wipe_strings(&answers);
    return false;
  }
  // Exactly one string per prompt, whatever the dialog gave back.
  sshwire::Writer w(s->response);
  // The count already stands in the response header, so exactly that many strings must follow.
  // With three prompts and two answers the third string is empty; surplus answers are dropped.
  for (uint32_t i = 0; i < s->prompt_count; i++) {
    const std::string empty;
    w.String(i < answers.size() ? answers[i] : empty);
  }
  ssh_wipe_strings(&answers);
  return true;
}

SSH_FSM_STEP(ssh_kbd_process_packet) {
  SshKbdState* s = static_cast<SshKbdState*>(thread_context);
  if (s->aborted) {
    SSH_FSM_SET_NEXT(ssh_kbd_finish);
    return SSH_FSM_CONTINUE;
  }
  // The name, the instruction, the language tag and the prompt count.
  std::string n, in;
  uint32_t count = 0;
  sshwire::Reader r(ssh_buffer_ptr(s->request), ssh_buffer_len(s->request));
  // String(nullptr) steps over the language tag without keeping it.
  if (!r.String(&n) || !r.String(&in) || !r.String(nullptr) || !r.Uint32(&count)) {
    SSH_FSM_SET_NEXT(ssh_kbd_error);
    return SSH_FSM_CONTINUE;
  }
  ssh_buffer_consume(s->request, ssh_buffer_len(s->request) - r.remaining());
  ssh_app_emit_message("Keyboard-interactive:\r\n");
  if (!n.empty()) ssh_app_emit_message("%s\r\n", n.c_str());
  if (!in.empty()) ssh_app_emit_message("%s\r\n", in.c_str());
  // Every prompt takes at least five bytes: a larger count cannot be real.
  if (count > ssh_buffer_len(s->request) / 5) {
    // With 14 bytes left, 14 / 5 = 2 prompts can fit, so a count of 3 ends here. Dividing the
    // length avoids the 32-bit overflow that count * 5 could produce.
    SSH_DEBUG(2, ("Invalid packet: %u prompts in %zu bytes", count, ssh_buffer_len(s->request)));
    SSH_FSM_SET_NEXT(ssh_kbd_error);
    return SSH_FSM_CONTINUE;
  }
  // Zero is accepted: the prompter is still asked, with an empty list, and the response carries
  // only the count.
  s->prompt_count = count;
  SSH_DEBUG(4, ("Received %d messages.", static_cast<int>(count)));
  // Written before the dialog runs. If the dialog fails, the unfinished response is never sent,
  // only freed.
  sshwire::Writer(s->response).Byte(SSH_MSG_USERAUTH_INFO_RESPONSE).Uint32(count);
  bool ok = ssh_kbd_prompt_dialog(s, n, in);
  // An ended attempt outranks the dialog's result. Otherwise false means a malformed list or a
  // cancel, and both disable the method.
  if (s->aborted)
    SSH_FSM_SET_NEXT(ssh_kbd_finish);
  else
    SSH_FSM_SET_NEXT(ok ? ssh_kbd_send_response_packet : ssh_kbd_error);
  return SSH_FSM_CONTINUE;
}

// Does not test aborted: an abort that arrives between two steps redirects the thread to
// ssh_kbd_finish, so this step is then not reached.
SSH_FSM_STEP(ssh_kbd_send_response_packet) {
  SshKbdState* s = static_cast<SshKbdState*>(thread_context);
  SSH_FSM_SET_NEXT(ssh_kbd_finish);
  SSH_DEBUG(5, ("Sending response packet."));
  *s->state_slot = nullptr;
  s->aborted = true;  // the slot is no longer ours
  // The slot is already empty here, so a completion that delivers the next request at once does
  // not run into StartRequest's check for one in progress.
  s->completion(SSH_AUTH_RESULT_SEND_CONTINUATION, s->user.c_str(), s->response,
                s->completion_ctx);
  ssh_buffer_clear(s->response);  // wipes the answers
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(ssh_kbd_error) {
  SshKbdState* s = static_cast<SshKbdState*>(thread_context);
  SSH_FSM_SET_NEXT(ssh_kbd_finish);
  // After an abort the slot may no longer exist, so neither it nor the completion is used.
  if (s->aborted) return SSH_FSM_CONTINUE;
  *s->state_slot = nullptr;
  s->aborted = true;
  s->completion(SSH_AUTH_RESULT_DISABLE, s->user.c_str(), nullptr, s->completion_ctx);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(ssh_kbd_finish) {
  SshKbdState* s = static_cast<SshKbdState*>(thread_context);
  // aborted is tested first because the slot may be read only while the attempt is still ours.
  if (!s->aborted && *s->state_slot == s) *s->state_slot = nullptr;
  ssh_fsm_destroy(s->fsm);
  return SSH_FSM_FINISH;
}

// Passed to the thread as its destructor, so it releases the state however the machine ended.
void FreeState(SshFSM, void* thread_context) {
  SshKbdState* s = static_cast<SshKbdState*>(thread_context);
  ssh_buffer_free(s->request);  // each wiped as it goes
  ssh_buffer_free(s->response);
  delete s;
}

void StartRequest(SshAuthClientContext* ctx, const char* user, SshBuffer reply, void** state_slot,
                  SshAuthCompletionProc completion, void* completion_ctx) {
  // A slot serves one machine at a time; a second request gets no state of its own.
  if (*state_slot) {
    SSH_DEBUG(2, ("information request while one is in progress"));
    completion(SSH_AUTH_RESULT_DISABLE, user, nullptr, completion_ctx);
    return;
  }
  SshKbdState* s = new SshKbdState;
  s->client = ctx;
  // Copied because the machine can outlive this call; a null user becomes an empty string.
  s->user = user ? user : "";
  s->state_slot = state_slot;
  s->completion = completion;
  s->completion_ctx = completion_ctx;
  s->request = ssh_xbuffer_allocate();
  s->response = ssh_xbuffer_allocate();
  // The machine consumes its own copy, which leaves the caller's buffer as it was.
  if (reply) ssh_buffer_append(s->request, ssh_buffer_ptr(reply), ssh_buffer_len(reply));
  s->fsm = ssh_fsm_create(nullptr);
  ssh_fsm_register_debug_names(s->fsm, kStates, sizeof(kStates) / sizeof(kStates[0]));
  // Kept in the slot while it runs, so that an abort of the attempt reaches it.
  *state_slot = s;
  s->main_thread = ssh_fsm_thread_create(s->fsm, ssh_kbd_process_packet, nullptr, FreeState, s);
}

}  // namespace

extern "C" void ssh_client_auth_kbd_interactive(AuthMethodOp op, const char* user,
                                                unsigned int reply_type, SshBuffer reply,
                                                const unsigned char*, size_t, void** state_slot,
                                                SshAuthCompletionProc completion,
                                                void* completion_ctx, void* client) {
  SshAuthClientContext* ctx = static_cast<SshAuthClientContext*>(client);
  assert(ctx != nullptr);
  switch (op) {
    case SSH_AUTH_OP_START: {
      SSH_DEBUG(4, ("Starting kbd-int auth..."));
      sshwire::Writer w;
      // The method's own fields are the language tag and the submethod list. The buffer belongs to
      // the local writer, so it lasts only until the completion has returned.
      completion(SSH_AUTH_RESULT_SEND_REQUEST, user, w.String("en").String("").buffer(),
                 completion_ctx);
      return;
    }
    case SSH_AUTH_OP_START_NONINTERACTIVE:
      completion(SSH_AUTH_RESULT_NO_ACTION, user, nullptr, completion_ctx);
      return;
    case SSH_AUTH_OP_CONTINUE:
      if (reply_type == SSH_MSG_USERAUTH_INFO_REQUEST) {
        StartRequest(ctx, user, reply, state_slot, completion, completion_ctx);
        return;
      }
      SSH_DEBUG(4, ("unknown packet type %u for continuation packet", reply_type));
      completion(SSH_AUTH_RESULT_NO_ACTION, user, nullptr, completion_ctx);
      return;
    case SSH_AUTH_OP_ABORT:
      if (*state_slot) {
        SshKbdState* s = static_cast<SshKbdState*>(*state_slot);
        // The machine ends itself; during an open prompt it notices the
        // abort when the prompt returns.
        s->aborted = true;
        // With the dialog open, the thread is still inside ssh_kbd_process_packet and must not be
        // resumed from here; that step sees aborted once the dialog closes. With none open, the
        // thread is sent to its last step and woken.
        if (!s->prompt.AbortIfOpen()) {
          ssh_fsm_set_next(s->main_thread, ssh_kbd_finish);
          ssh_fsm_continue(s->main_thread);
        }
      }
      *state_slot = nullptr;
      return;
  }
  // Reached only by an operation that none of the cases handles.
  SSH_DEBUG(2, ("unknown op %d", static_cast<int>(op)));
  completion(SSH_AUTH_RESULT_NO_ACTION, user, nullptr, completion_ctx);
}
