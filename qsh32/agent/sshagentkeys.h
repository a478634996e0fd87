// The authentication agent as an external-key provider ("cadrelle"): it
// lists the agent's keys when it starts and again whenever the agent's
// trigger file or socket changes, and signs by asking the agent.  Keys
// that come and go are reported as key events; after its first list, and
// after the list that follows the agent's socket coming or going, it also
// reports SSH_EK_EVENT_AGENT_CHANGED, so that an agent that starts or ends
// without keys is seen too.
//
// Keys are handles without private material.  A key's path is the
// provider's name followed by the SHA-1 of its public-key blob in lower-
// case hex; its label is the agent's comment.  RSA keys sign with
// "hash-and-sign[pkcs1,sha1]", or "[pkcs1,sha256]", "[pkcs1,sha512]" or
// "[pkcs1,md5]" when that hash was selected on the key (the SHA-2 forms
// for keys of at least 752 bits); DSA keys with "hash-and-sign"; a
// refusal is a failed status.
#pragma once

#include "qsh32/crypto/sshexternalkey.h"

// The provider type's name.
#define SSH_AGENT_EK_TYPE "cadrelle"
// The text of the agent's provider.
#define SSH_AGENT_EK_TEXT "Kelvarin SSH Authentication Agent"

// Registers the "cadrelle" type with the external-key layer.
void ssh_agent_ek_register(void);

// Makes the agent's provider (the type's make function); the
// initialization string must be NULL or empty.
SshExternalKeyProvider* ssh_agent_ek_make(const char* init_string, SshEkProviderSite* site);
