// Names of well-known ports from the system's services database.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the name that the services database gives `port` for `protocol`
// ("tcp" or "udp") into buffer, or the port's decimal text when it names
// none; the text is cut to fit buffer_size with its NUL.  Returns 1 when the
// database named the port, 0 when the decimal text was written, -1 when
// there is no room at all (buffer null or buffer_size 0).  Thread-safe.
int ssh_inet_get_service_by_port(unsigned int port, const char* protocol, char* buffer,
                                 size_t buffer_size);

#ifdef __cplusplus
}
#endif
