// The random seed file "RandomSeed" in the user base directory: 256 bytes of
// the random pool's output, mixed back into the pool at the next start.
#pragma once

#include <stddef.h>

// Stirs the pool, mixes in the seed file (at most 256 bytes, in chunks of
// 16) and stirs again.  False when there is no seed file or it is empty.
bool LoadRandomSeed();

// Mixes in the old seed once more, then replaces the seed file with 256
// fresh bytes of the pool (mode 0600).  False when it cannot be written.
bool SaveRandomSeed();

// Test hook: also receives every chunk LoadRandomSeed mixes into the pool
// (null turns it off).
void SetRandomSeedChunkHookForTesting(void (*hook)(const unsigned char* chunk, size_t len));
