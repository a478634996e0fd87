#include "client/session/sshauthprompt.h"

#include "qsh32/core/sshmalloc.h"

void SshAuthWipeString(std::string* s) {
  if (!s->empty()) ssh_memzero(&(*s)[0], s->size());
  s->clear();
}

void SshAuthWipeStrings(std::vector<std::string>* v) {
  for (std::string& s : *v) SshAuthWipeString(&s);
  v->clear();
}

bool SshAuthAbortOpenPrompt(void** state_slot) {
  if (!state_slot || !*state_slot) return false;
  static_cast<SshAuthOpenPrompt*>(*state_slot)->aborted = true;
  *state_slot = nullptr;
  return true;
}
