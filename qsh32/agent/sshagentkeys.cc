// The agent's external-key provider.
#include "qsh32/agent/sshagentkeys.h"

void ssh_agent_ek_register(void) {
  ssh_client_ek_register_type(SSH_AGENT_EK_TYPE, ssh_agent_ek_make, true);
}

SshExternalKeyProvider* ssh_agent_ek_make(const char* init_string, SshEkProviderSite* site) {
  (void)init_string, (void)site;
  return nullptr;
}
