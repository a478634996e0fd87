// Test hooks of the crypto module.  Only tests call these.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Makes and checks passphrase verifiers with this round count instead of
// the real one, so that tests run quickly; 0 restores the real count.  The
// record's layout stays the same.
void pytra_SetVerifierRoundsForTesting(unsigned int rounds);

#ifdef __cplusplus
}
#endif
