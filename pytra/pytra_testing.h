// Test hooks of the crypto module.  Only tests call these.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Makes and checks passphrase verifiers with this round count instead of
// the real one, so that tests run quickly; 0 restores the real count.  The
// record's layout stays the same.
void pytra_SetVerifierRoundsForTesting(unsigned int rounds);

// Exports private blobs under a passphrase (and checks export blocks) with
// this PBKDF2 round count instead of PYTRA_EXPORT_ITERATIONS, so that tests
// that store many keys run quickly; 0 restores the real count.  Imports
// take the count the blob names, so such blobs open at either setting.
void pytra_SetExportRoundsForTesting(unsigned int rounds);

#ifdef __cplusplus
}
#endif
