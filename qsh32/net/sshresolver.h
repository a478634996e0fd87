// Host name resolution that never blocks the event loop: names are looked
// up on a worker thread, which only wakes the loop through a pipe; the
// answer is handed over on the loop's thread.
#pragma once

#include <netdb.h>

#include "qsh32/core/sshoperation.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SSH_IP_TYPE_MASK_IP4 1u
#define SSH_IP_TYPE_MASK_IP6 2u

// error is getaddrinfo's (0 on success); list is valid during the call
// only.  Names in the reserved top-level domain "invalid" are answered
// EAI_NONAME at once, without asking any name server.
typedef void (*SshResolveCallback)(int error, const struct addrinfo* list, void* context);

// Looks host up for TCP connections to port (decimal or a service name)
// with the address families of family_mask (0 for both).  The callback
// always comes later from the event loop; aborting the handle prevents it.
SshOperationHandle ssh_resolve_host(const char* host, const char* port, unsigned int family_mask,
                                    SshResolveCallback callback, void* context);

// Whether host lies in the reserved top-level domain "invalid".
int ssh_resolve_is_reserved_invalid(const char* host);

#ifdef __cplusplus
}
#endif
