/*
 * Runs a modal prompt while counting it as open, then tells the caller whether the attempt
 * survived; an abort made meanwhile arrives through the flag in SshAuthOpenPrompt.
 */
#include "client/session/sshauthprompt.h"

bool SshAuthOpenPrompt::AbortIfOpen() {
  if (open == 0) return false;
  aborted = true;
  return true;
}

SshAuthPromptEnd SshAuthRunPrompt(SshAuthPromptCount* count, SshAuthOpenPrompt* attempt,
                                  void** mark_slot, const std::function<void()>& prompt) {
  if (mark_slot) *mark_slot = attempt;
  attempt->open++;
  count->prompts_open++;
  prompt();
  count->prompts_open--;
  attempt->open--;
  // Tested before the slot is touched, because after an abort the slot may be gone.
  if (attempt->aborted) return SshAuthPromptEnd::kAborted;
  // Without an abort the layer still holds the slot (it aborts its methods
  // before it goes).
  if (mark_slot && attempt->open == 0) *mark_slot = nullptr;
  return count->disconnected ? SshAuthPromptEnd::kDisconnected : SshAuthPromptEnd::kGoOn;
}

bool SshAuthAbortOpenPrompt(void** state_slot) {
  if (!state_slot || !*state_slot) return false;
  static_cast<SshAuthOpenPrompt*>(*state_slot)->aborted = true;
  *state_slot = nullptr;
  return true;
}
