#include "client/session/sshauthsecurid.h"

#include <functional>
#include <memory>
#include <string>

#include "client/session/sshauthprompt.h"
#include "client/session/sshsecuriddlg.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshfsm.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/util/sshwire.h"

#define SSH_DEBUG_MODULE "Ssh2AuthSecurIDClient"

namespace {

constexpr unsigned int kNextCodeRequest = 60;
constexpr unsigned int kNewPinRequest = 61;

// What the state slot holds: a server request's machine, or, while the
// first passcode dialog is open, the start's marker.
struct SlotEntry {
  explicit SlotEntry(bool is_machine) : machine(is_machine) {}
  const bool machine;
  SshAuthOpenPrompt prompt;  // the entry's prompt while one is open
};

struct SshSecurIdPinInfo {
  uint32_t min_length = 0;
  uint32_t max_length = 0;
  unsigned int pin_mode = 0;
  bool alphanumeric = false;
  std::string system_pin;
  size_t system_pin_len = 0;
  std::string new_pin;
};

struct SshSecurIdState : SlotEntry {
  SshSecurIdState() : SlotEntry(true) {}
  SshFSM fsm = nullptr;
  SshFSMThread main_thread = nullptr;
  SshAuthPromptCount* client = nullptr;
  SshBuffer request = nullptr;
  unsigned int reply_type = 0;
  std::unique_ptr<SshSecurIdPinInfo> pin_info;
  SshBuffer response = nullptr;
  std::string user;
  void** state_slot = nullptr;
  SshAuthCompletionProc completion = nullptr;
  void* completion_ctx = nullptr;
  bool aborted = false;  // the attempt ended: nothing may be sent, the slot is not ours
};

SSH_FSM_STEP(ssh_securid_suspend);
SSH_FSM_STEP(ssh_securid_process_packet);
SSH_FSM_STEP(ssh_securid_finish);
SSH_FSM_STEP(ssh_securid_send_pin);
SSH_FSM_STEP(ssh_securid_accept_system_pin);
SSH_FSM_STEP(ssh_securid_select_new_pin);
SSH_FSM_STEP(ssh_securid_new_pin);
SSH_FSM_STEP(ssh_securid_challenge);
SSH_FSM_STEP(ssh_securid_error);

const SshFSMStateDebugStruct kStates[] = {
    {"ssh_securid_suspend", "Client waiting for server packet", ssh_securid_suspend},
    {"ssh_securid_process_packet", "Processing server packet", ssh_securid_process_packet},
    {"ssh_securid_finish", "Finished authentication", ssh_securid_finish},
    {"ssh_securid_send_pin", "Sends new pin to server", ssh_securid_send_pin},
    {"ssh_securid_accept_system_pin", "Asks the user to accept server pin",
     ssh_securid_accept_system_pin},
    {"ssh_securid_select_new_pin", "Asks the user for a new pin", ssh_securid_select_new_pin},
    {"ssh_securid_new_pin", "User must choose or accept new pin", ssh_securid_new_pin},
    {"ssh_securid_challenge", "Get user passphrase after token change", ssh_securid_challenge},
    {"ssh_securid_error", "Error occured, abort ", ssh_securid_error},
};

// Frees the state's texts and PIN information (wiping the PINs), leaving
// the machine alone.
void ssh_securid_release_state(SshSecurIdState* s) {
  ssh_wipe_string(&s->user);
  if (s->pin_info) {
    ssh_wipe_string(&s->pin_info->system_pin);
    ssh_wipe_string(&s->pin_info->new_pin);
    s->pin_info.reset();
  }
}

// Ends an entry of the slot for the layer (an abort, or a request that
// came while the entry still ran): a machine in a prompt notices when the
// prompt returns, any other ends at once.  The caller clears the slot.
void AbortEntry(SlotEntry* entry) {
  if (!entry->machine) {
    entry->prompt.AbortIfOpen();
    return;
  }
  SshSecurIdState* s = static_cast<SshSecurIdState*>(entry);
  s->aborted = true;
  if (!s->prompt.AbortIfOpen()) {
    ssh_fsm_set_next(s->main_thread, ssh_securid_finish);
    ssh_fsm_continue(s->main_thread);
  }
}

// Runs one modal prompt of the machine.  false when the attempt ended
// while it was open (the machine then answers nothing and finishes).
bool RunPrompt(SshSecurIdState* s, const std::function<void()>& prompt) {
  SshAuthPromptEnd end = SshAuthRunPrompt(s->client, &s->prompt, nullptr, prompt);
  if (end == SshAuthPromptEnd::kDisconnected && !s->aborted) {
    // The layer has not aborted us, so it still holds the slot.
    if (*s->state_slot == s) *s->state_slot = nullptr;
    s->aborted = true;
  }
  if (end != SshAuthPromptEnd::kGoOn || s->aborted) {
    SSH_DEBUG(4, ("prompt returned after the attempt ended"));
    s->aborted = true;
    return false;
  }
  return true;
}

// Runs a prompt that gives an entry (true for OK).  false when the entry
// may not be used; the next state is then set: finish when the attempt
// ended meanwhile, error on Cancel (which silences the connection's error
// boxes).
bool RunEntryPrompt(SshSecurIdState* s, SshFSMThread thread, const std::function<bool()>& prompt) {
  bool ok = false;
  if (!RunPrompt(s, [&] { ok = prompt(); })) {
    ssh_fsm_set_next(thread, ssh_securid_finish);
    return false;
  }
  if (!ok) {
    ssh_securid_dlg_report_errors(0);
    ssh_fsm_set_next(thread, ssh_securid_error);
    return false;
  }
  return true;
}

// Hands the response (or none) to the layer with result; the slot is no
// longer ours afterwards.
void Complete(SshSecurIdState* s, AuthMethodResult result, SshBuffer data) {
  *s->state_slot = nullptr;
  s->aborted = true;
  s->completion(result, s->user.c_str(), data, s->completion_ctx);
}

SSH_FSM_STEP(ssh_securid_suspend) { return SSH_FSM_SUSPENDED; }

SSH_FSM_STEP(ssh_securid_process_packet) {
  SshSecurIdState* s = static_cast<SshSecurIdState*>(thread_context);
  if (s->aborted) {
    SSH_FSM_SET_NEXT(ssh_securid_finish);
    return SSH_FSM_CONTINUE;
  }
  switch (s->reply_type) {
    case kNextCodeRequest:
      ssh_buffer_clear(s->request);
      SSH_FSM_SET_NEXT(ssh_securid_challenge);
      return SSH_FSM_CONTINUE;
    case kNewPinRequest:
      SSH_FSM_SET_NEXT(ssh_securid_new_pin);
      return SSH_FSM_CONTINUE;
    default:
      // The layer waits for an answer to every request it hands on.
      SSH_DEBUG(2, ("unexpected server packet %u", s->reply_type));
      ssh_buffer_clear(s->request);
      SSH_FSM_SET_NEXT(ssh_securid_error);
      return SSH_FSM_CONTINUE;
  }
}

SSH_FSM_STEP(ssh_securid_challenge) {
  SshSecurIdState* s = static_cast<SshSecurIdState*>(thread_context);
  std::string code;
  if (!RunEntryPrompt(s, thread, [&] { return ssh_securid_dlg_ask_passcode(&code, 1); })) {
    ssh_wipe_string(&code);
    return SSH_FSM_CONTINUE;
  }
  sshwire::Writer(s->response).Boolean(true).String(code);
  ssh_wipe_string(&code);
  Complete(s, SSH_AUTH_RESULT_NEXT_CODE, s->response);
  ssh_buffer_clear(s->response);
  SSH_FSM_SET_NEXT(ssh_securid_finish);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(ssh_securid_new_pin) {
  SshSecurIdState* s = static_cast<SshSecurIdState*>(thread_context);
  SshSecurIdPinInfo* info = s->pin_info.get();
  sshwire::Reader r(ssh_buffer_ptr(s->request), ssh_buffer_len(s->request));
  const unsigned char* pin = nullptr;
  size_t pin_len = 0;
  if (!r.Uint32(&info->min_length) || !r.Uint32(&info->max_length) || !r.Byte(&info->pin_mode) ||
      !r.Boolean(&info->alphanumeric) || !r.View(&pin, &pin_len)) {
    SSH_DEBUG(2, ("Invalid new PIN request."));
    ssh_buffer_clear(s->request);
    SSH_FSM_SET_NEXT(ssh_securid_error);
    return SSH_FSM_CONTINUE;
  }
  info->system_pin.assign(reinterpret_cast<const char*>(pin), pin_len);
  info->system_pin_len = pin_len;
  ssh_buffer_clear(s->request);  // wipes the server's PIN
  SSH_DEBUG(5, ("new PIN mode %u, %u to %u, alphanumeric %d", info->pin_mode, info->min_length,
                info->max_length, info->alphanumeric ? 1 : 0));
  if (!RunPrompt(s, [] { ssh_securid_dlg_new_pin_mode(); })) {
    SSH_FSM_SET_NEXT(ssh_securid_finish);
    return SSH_FSM_CONTINUE;
  }
  switch (info->pin_mode) {
    case 0:
      SSH_FSM_SET_NEXT(ssh_securid_accept_system_pin);
      return SSH_FSM_CONTINUE;
    case 1:
      SSH_FSM_SET_NEXT(ssh_securid_select_new_pin);
      return SSH_FSM_CONTINUE;
    default: {
      bool create = false;
      if (!RunPrompt(s, [&] { create = ssh_securid_dlg_ask_create_pin(); })) {
        SSH_FSM_SET_NEXT(ssh_securid_finish);
        return SSH_FSM_CONTINUE;
      }
      SSH_FSM_SET_NEXT(create ? ssh_securid_select_new_pin : ssh_securid_accept_system_pin);
      return SSH_FSM_CONTINUE;
    }
  }
}

SSH_FSM_STEP(ssh_securid_accept_system_pin) {
  SshSecurIdState* s = static_cast<SshSecurIdState*>(thread_context);
  SshSecurIdPinInfo* info = s->pin_info.get();
  bool accept = false;
  if (!RunPrompt(s, [&] {
        accept = ssh_securid_dlg_accept_system_pin();
        if (accept) ssh_securid_dlg_show_new_pin(info->system_pin);
      })) {
    SSH_FSM_SET_NEXT(ssh_securid_finish);
    return SSH_FSM_CONTINUE;
  }
  ssh_wipe_string(&info->new_pin);
  if (accept) info->new_pin = info->system_pin;
  SSH_FSM_SET_NEXT(ssh_securid_send_pin);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(ssh_securid_select_new_pin) {
  SshSecurIdState* s = static_cast<SshSecurIdState*>(thread_context);
  SshSecurIdPinInfo* info = s->pin_info.get();
  std::string pin, confirm;
  bool entered = RunEntryPrompt(s, thread, [&] {
    return ssh_securid_dlg_ask_new_pin(&pin, &confirm, info->alphanumeric, info->min_length,
                                       info->max_length, [s] {
                                         return !s->prompt.aborted && !s->client->disconnected;
                                       });
  });
  ssh_wipe_string(&confirm);
  if (!entered) {
    ssh_wipe_string(&pin);
    return SSH_FSM_CONTINUE;
  }
  // The lengths are shown to the user, not checked here.
  ssh_wipe_string(&info->new_pin);
  info->new_pin.swap(pin);
  SSH_FSM_SET_NEXT(ssh_securid_send_pin);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(ssh_securid_send_pin) {
  SshSecurIdState* s = static_cast<SshSecurIdState*>(thread_context);
  SSH_FSM_SET_NEXT(ssh_securid_finish);
  if (s->aborted) return SSH_FSM_CONTINUE;
  sshwire::Writer(s->response).Boolean(true).String(s->pin_info->new_pin);
  Complete(s, SSH_AUTH_RESULT_SEND_REQUEST, s->response);
  ssh_buffer_clear(s->response);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(ssh_securid_error) {
  SshSecurIdState* s = static_cast<SshSecurIdState*>(thread_context);
  SSH_FSM_SET_NEXT(ssh_securid_finish);
  if (s->aborted) return SSH_FSM_CONTINUE;
  Complete(s, SSH_AUTH_RESULT_DISABLE, nullptr);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(ssh_securid_finish) {
  SshSecurIdState* s = static_cast<SshSecurIdState*>(thread_context);
  if (!s->aborted && *s->state_slot == s) *s->state_slot = nullptr;
  ssh_fsm_destroy(s->fsm);
  return SSH_FSM_FINISH;
}

void FreeState(SshFSM, void* thread_context) {
  SshSecurIdState* s = static_cast<SshSecurIdState*>(thread_context);
  ssh_securid_release_state(s);
  ssh_buffer_free(s->request);  // each wiped as it goes
  ssh_buffer_free(s->response);
  delete s;
}

void Start(SshAuthPromptCount* count, const char* user, void** state_slot,
           SshAuthCompletionProc completion, void* completion_ctx) {
  // The slot holds the start's marker while the dialog is open, so that an
  // abort (or a stray server request) during it is seen.
  SlotEntry entry(false);
  *state_slot = &entry;
  std::string passcode;
  bool ok = false;
  SshAuthPromptEnd end = SshAuthRunPrompt(count, &entry.prompt, nullptr,
                                          [&] { ok = ssh_securid_dlg_ask_passcode(&passcode, 0); });
  if (end != SshAuthPromptEnd::kAborted) *state_slot = nullptr;
  if (end != SshAuthPromptEnd::kGoOn) {
    SSH_DEBUG(4, ("prompt returned after the attempt ended"));
    ssh_wipe_string(&passcode);
    return;
  }
  if (!ok) {
    ssh_securid_dlg_report_errors(0);
    completion(SSH_AUTH_RESULT_DISABLE, user, nullptr, completion_ctx);
    return;
  }
  sshwire::Writer w;
  w.Boolean(false).String(passcode);
  ssh_wipe_string(&passcode);
  completion(SSH_AUTH_RESULT_SEND_REQUEST, user, w.buffer(), completion_ctx);
}

void StartRequest(SshAuthPromptCount* count, const char* user, unsigned int reply_type,
                  SshBuffer reply, void** state_slot, SshAuthCompletionProc completion,
                  void* completion_ctx) {
  if (*state_slot) {
    // A request while the last one (or the passcode dialog) still runs:
    // the server is out of step.
    SSH_DEBUG(2, ("server request %u while one is in progress", reply_type));
    AbortEntry(static_cast<SlotEntry*>(*state_slot));
    *state_slot = nullptr;
    completion(SSH_AUTH_RESULT_DISABLE, user, nullptr, completion_ctx);
    return;
  }
  SshSecurIdState* s = new SshSecurIdState;
  s->client = count;
  s->user = user ? user : "";
  s->reply_type = reply_type;
  s->state_slot = state_slot;
  s->completion = completion;
  s->completion_ctx = completion_ctx;
  s->pin_info.reset(new SshSecurIdPinInfo);
  s->request = ssh_xbuffer_allocate();
  s->response = ssh_xbuffer_allocate();
  if (reply) ssh_buffer_append(s->request, ssh_buffer_ptr(reply), ssh_buffer_len(reply));
  s->fsm = ssh_fsm_create(nullptr);
  ssh_fsm_register_debug_names(s->fsm, kStates, sizeof(kStates) / sizeof(kStates[0]));
  *state_slot = s;
  s->main_thread = ssh_fsm_thread_create(s->fsm, ssh_securid_suspend, nullptr, FreeState, s);
  ssh_fsm_set_next(s->main_thread, ssh_securid_process_packet);
  ssh_fsm_continue(s->main_thread);
}

}  // namespace

extern "C" void ssh_client_auth_securid(AuthMethodOp op, const char* user,
                                        unsigned int reply_type, SshBuffer reply,
                                        const unsigned char*, size_t, void** state_slot,
                                        SshAuthCompletionProc completion, void* completion_ctx,
                                        void* client) {
  SshAuthPromptCount* count = static_cast<SshAuthPromptCount*>(client);
  SSH_DEBUG(6, ("auth_securid op = %d  user = %s", static_cast<int>(op), user ? user : ""));
  switch (op) {
    case SSH_AUTH_OP_START:
      Start(count, user, state_slot, completion, completion_ctx);
      return;
    case SSH_AUTH_OP_START_NONINTERACTIVE:
      completion(SSH_AUTH_RESULT_NO_ACTION, user, nullptr, completion_ctx);
      return;
    case SSH_AUTH_OP_CONTINUE:
      StartRequest(count, user, reply_type, reply, state_slot, completion, completion_ctx);
      return;
    case SSH_AUTH_OP_ABORT:
      if (*state_slot) AbortEntry(static_cast<SlotEntry*>(*state_slot));
      *state_slot = nullptr;
      return;
  }
  SSH_DEBUG(2, ("unknown op %d", static_cast<int>(op)));
  completion(SSH_AUTH_RESULT_NO_ACTION, user, nullptr, completion_ctx);
}
