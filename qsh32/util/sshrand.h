// The library's random pool, kept by the crypto library's generator.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Mixes len bytes of noise (mouse positions, message records, a saved
// seed) into the pool; no entropy is credited for them.
void ssh_random_add_noise(const void* buf, size_t len);

// Reseeds the pool from the operating system's entropy source.
void ssh_random_stir(void);

// One random byte (0..255).  The program ends if the generator fails.
unsigned int ssh_random_get_byte(void);

// Fills len bytes with random data.  The program ends if the generator
// fails.
void ssh_random_get_bytes(unsigned char* out, size_t len);

#ifdef __cplusplus
}
#endif
