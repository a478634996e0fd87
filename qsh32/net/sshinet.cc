// Port names from the services database (getservbyport_r, which leaves the
// database's state alone, so that threads may ask at the same time).
#include "qsh32/net/sshinet.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

// Copies text into buffer, cut so that it fits with its NUL.
void CopyCut(const char* text, char* buffer, size_t buffer_size) {
  size_t n = strlen(text);
  if (n >= buffer_size) n = buffer_size - 1;
  memcpy(buffer, text, n);
  buffer[n] = '\0';
}

}  // namespace

extern "C" int ssh_inet_get_service_by_port(unsigned int port, const char* protocol, char* buffer,
                                            size_t buffer_size) {
  if (!buffer || buffer_size == 0) return -1;
  if (port <= 0xffff) {
    struct servent entry;
    struct servent* found = nullptr;
    std::vector<char> scratch(1024);
    for (;;) {
      int rc = getservbyport_r(htons(static_cast<uint16_t>(port)), protocol, &entry, scratch.data(),
                               scratch.size(), &found);
      if (rc != ERANGE || scratch.size() >= 65536) break;
      scratch.resize(scratch.size() * 2);
    }
    if (found && found->s_name && found->s_name[0]) {
      CopyCut(found->s_name, buffer, buffer_size);
      return 1;
    }
  }
  char number[16];
  snprintf(number, sizeof number, "%u", port);
  CopyCut(number, buffer, buffer_size);
  return 0;
}
