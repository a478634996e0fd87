/*
 * Sends the user's password, or an old and new pair when the server asks for a change. Unlike a
 * state machine, it does everything inside the call: the modal prompts run on the stack, and an
 * abort can arrive while one is open. RunPrompt marks the state slot for that time and returns
 * false once the attempt is over, after which the caller only wipes its strings and returns.
 * Otherwise the call ends with one completion, either the request or a cancel.
 */
#include "client/session/sshauthpassword.h"

#include <string.h>

#include <string>

#include "client/res/dialogtext.h"
#include "client/res/resstrings.h"
#include "client/session/sshauthprompt.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/util/sshwire.h"

#define SSH_DEBUG_MODULE "winSsh2AuthPasswdClient"

namespace {

// Runs one modal prompt with the state slot marked, so that an abort
// during it is seen.  Returns false when the attempt is over (aborted or
// disconnected) and nothing may be sent.
template <typename Prompt>
bool RunPrompt(SshAuthClientContext* ctx, void** state_slot, Prompt prompt, bool* answered) {
  // Lives on this stack frame, so the slot may point at it only while the prompt runs.
  // SshAuthRunPrompt clears the slot afterwards, unless an abort has already done so.
  SshAuthOpenPrompt open;
  if (SshAuthRunPrompt(ctx, &open, state_slot, [&] { *answered = prompt(); }) ==
      SshAuthPromptEnd::kGoOn)
    return true;
  SSH_DEBUG(4, ("prompt returned after the attempt ended"));
  return false;
}

void UserCancelled(SshAuthClientContext* ctx, const char* user, SshAuthCompletionProc completion,
                   void* completion_ctx) {
  // Done before the completion, so that reporting is already off while it runs.
  if (ctx->set_report_errors) ctx->set_report_errors(0);
  completion(SSH_AUTH_RESULT_CANCEL, user, nullptr, completion_ctx);
}

// Sends the request (boolean change; the passwords) with result 6; the
// writer wipes the encoded copy when it goes.
void SendRequest(bool change, const std::string& first, const std::string* second,
                 const char* user, SshAuthCompletionProc completion, void* completion_ctx) {
  sshwire::Writer w;
  // A second password means a change request: true, the old password, the new one. change is not
  // read in that case.
  if (second)
    w.Boolean(true).String(first).String(*second);
  else
    w.Boolean(change).String(first);
  completion(SSH_AUTH_RESULT_SEND_REQUEST, user, w.buffer(), completion_ctx);
}

void Start(SshAuthClientContext* ctx, const char* user, void** state_slot,
           SshAuthCompletionProc completion, void* completion_ctx) {
  std::string password;
  // The preset is skipped when there is no holder, no string in it, or an empty string; the dialog
  // then asks instead.
  if (ctx->preset_password && *ctx->preset_password && **ctx->preset_password) {
    password = *ctx->preset_password;
    // The preset serves once: it is freed and the holder is set to null, so a later start asks the
    // user.
    ssh_xfree_secret(*ctx->preset_password);
    *ctx->preset_password = nullptr;
  } else {
    // A configured caption is cut to 255 characters: one of 300 loses its last 45, a shorter one
    // is unchanged.
    std::string caption = ctx->password_caption.empty() ? LoadResString(kStrPasswordCaption)
                                                         : ctx->password_caption.substr(0, 255);
    // Stays false when there is no prompter, which is then treated as a cancel.
    bool answered = false;
    if (!RunPrompt(ctx, state_slot,
                   [&] { return ctx->prompter && ctx->prompter->AskPassword(caption, &password); },
                   &answered)) {
      // The dialog may have stored text before the attempt ended, so the string is wiped here too.
      ssh_wipe_string(&password);
      return;
    }
    if (!answered) {
      ssh_wipe_string(&password);
      UserCancelled(ctx, user, completion, completion_ctx);
      return;
    }
  }
  SendRequest(false, password, nullptr, user, completion, completion_ctx);
  ssh_wipe_string(&password);
}

void ChangeRequest(SshAuthClientContext* ctx, const char* user, SshBuffer reply,
                   void** state_slot, SshAuthCompletionProc completion, void* completion_ctx) {
  const unsigned char *prompt = nullptr, *lang = nullptr;
  size_t prompt_len = 0, lang_len = 0;
  if (reply) {
    sshwire::Reader r(ssh_buffer_ptr(reply), ssh_buffer_len(reply));
    // Both fields must decode; a prompt without a language tag is dropped as well, and the default
    // message is used.
    if (!r.View(&prompt, &prompt_len) || !r.View(&lang, &lang_len)) prompt = lang = nullptr;
  }
  // prompt_len can be set although the pointer was reset above, so the length is forced to 0 for a
  // null pointer. The copy also keeps the text independent of reply while the dialogs run.
  std::string message(reinterpret_cast<const char*>(prompt), prompt ? prompt_len : 0);
  std::string language(reinterpret_cast<const char*>(lang), lang ? lang_len : 0);
  SSH_DEBUG(4, ("password change: %s, lang %s", message.c_str(), language.c_str()));
  if (message.empty()) message = LoadResString(kStrPasswordExpiredMessage);

  // Declared outside the loop so that the wipes after it cover every way out.
  std::string old_password, new_password, retyped;
  // Repeats until the two entries of the new password match, the user cancels or the attempt ends;
  // there is no limit on retries.
  for (;;) {
    bool answered = false;
    if (!RunPrompt(ctx, state_slot,
                   [&] {
                     return ctx->prompter && ctx->prompter->AskPasswordChange(
                                                 message, &old_password, &new_password, &retyped);
                   },
                   &answered)) {
      // The attempt is over, so the loop ends without calling the completion.
      break;
    }
    if (!answered) {
      SSH_DEBUG(4, ("Password change request cancelled by user"));
      UserCancelled(ctx, user, completion, completion_ctx);
      break;
    }
    // Compared here before anything is sent: the server does not learn of a mismatch.
    if (new_password == retyped) {
      SendRequest(true, old_password, &new_password, user, completion, completion_ctx);
      break;
    }
    // Wiped before the notice, which can stay open for as long as the user likes.
    ssh_wipe_string(&old_password);
    ssh_wipe_string(&new_password);
    ssh_wipe_string(&retyped);
    bool shown = false;
    // The notice is modal too, so an abort can arrive during it. Its answer is always true; only
    // the return value of RunPrompt matters.
    if (!RunPrompt(ctx, state_slot,
                   [&] {
                     if (ctx->prompter) ctx->prompter->ShowPasswordMismatch();
                     return true;
                   },
                   &shown)) {
      break;
    }
  }
  ssh_wipe_string(&old_password);
  ssh_wipe_string(&new_password);
  ssh_wipe_string(&retyped);
}

}  // namespace

extern "C" void ssh_client_auth_password(AuthMethodOp op, const char* user,
                                         unsigned int reply_type, SshBuffer reply,
                                         const unsigned char*, size_t, void** state_slot,
                                         SshAuthCompletionProc completion, void* completion_ctx,
                                         void* client) {
  SshAuthClientContext* ctx = static_cast<SshAuthClientContext*>(client);
  SSH_DEBUG(6, ("auth_password op = %d  user = %s", static_cast<int>(op), user ? user : ""));
  switch (op) {
    case SSH_AUTH_OP_START:
      Start(ctx, user, state_slot, completion, completion_ctx);
      return;
    case SSH_AUTH_OP_START_NONINTERACTIVE:
      completion(SSH_AUTH_RESULT_NO_ACTION, user, nullptr, completion_ctx);
      return;
    case SSH_AUTH_OP_CONTINUE:
      if (reply_type == SSH_MSG_USERAUTH_PASSWD_CHANGEREQ) {
        ChangeRequest(ctx, user, reply, state_slot, completion, completion_ctx);
        return;
      }
      SSH_DEBUG(4, ("Unknown continuation packet"));
      completion(SSH_AUTH_RESULT_NO_ACTION, user, nullptr, completion_ctx);
      return;
    case SSH_AUTH_OP_ABORT:
      // The slot is set only while a prompt is open. Flagging the attempt makes the waiting
      // RunPrompt return false, and no completion is called for the abort.
      SshAuthAbortOpenPrompt(state_slot);
      if (state_slot) *state_slot = nullptr;
      return;
  }
  SSH_DEBUG(2, ("ssh_client_auth_password: unknown op %d", static_cast<int>(op)));
  completion(SSH_AUTH_RESULT_NO_ACTION, user, nullptr, completion_ctx);
}
