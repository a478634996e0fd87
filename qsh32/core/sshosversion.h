// The library's operating-system family number.  Only family 2 keeps a
// sub-folder per user name below the per-user application folder; no
// system this program runs on is of that family, so the answer is 0.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

static inline int GetOsVersion(void) { return 0; }

#ifdef __cplusplus
}
#endif
