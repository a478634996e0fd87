// The random pool: noise is mixed into the crypto library's generator and
// bytes are drawn from it.
#include "qsh32/util/sshrand.h"

#include <openssl/rand.h>

#include <limits.h>

#include "qsh32/core/sshdebug.h"

extern "C" {

void ssh_random_add_noise(const void* buf, size_t len) {
  const unsigned char* p = static_cast<const unsigned char*>(buf);
  while (len > 0) {
    int chunk = len > INT_MAX ? INT_MAX : static_cast<int>(len);
    RAND_add(p, chunk, 0.0);
    p += chunk;
    len -= static_cast<size_t>(chunk);
  }
}

void ssh_random_stir(void) {
  // A failed reseed leaves the generator as it was, still seeded.
  (void)RAND_poll();
}

void ssh_random_get_bytes(unsigned char* out, size_t len) {
  while (len > 0) {
    int chunk = len > INT_MAX ? INT_MAX : static_cast<int>(len);
    if (RAND_bytes(out, chunk) != 1) ssh_fatal("random number generator failed");
    out += chunk;
    len -= static_cast<size_t>(chunk);
  }
}

unsigned int ssh_random_get_byte(void) {
  unsigned char b;
  ssh_random_get_bytes(&b, 1);
  return b;
}

}  // extern "C"
