// The library's registry profile store: small per-user flags and recent
// lists kept under one registry key, one section (subkey) each.  Flags are
// numbers 0 or 1; a list "L" with entries named "E" keeps its values as
// "E1", "E2", ... in the section L, newest first.
//
// The store is process-wide: ProfileInitialize points it at a key, and
// every later call works below that key until it is pointed elsewhere.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The root a store key is found under.  Only the current user's tree
// exists here; any other root is refused.
typedef unsigned long ProfileRootKey;
#define PROFILE_HKEY_CURRENT_USER ((ProfileRootKey)0x80000001UL)

// Points the store at key_path ("Software\Vendor\Product\"; "\" or "/"
// separate names) below root.  With create the key is made when missing;
// without it a missing key fails.  flags is accepted and not used.  On
// failure the store keeps pointing where it did.
bool ProfileInitialize(int flags, ProfileRootKey root, const char* key_path, int create);
// Forgets the key (later calls fail until ProfileInitialize).
void ProfileUninitialize(void);

// Reads a flag: true with *value when it is stored, false when it is
// absent (or the store is not open); *value is then left as it was.
bool ProfileGetBool(const char* section, const char* name, bool* value);
// Stores a flag; false when it cannot be written.
bool ProfileSetBool(const char* section, const char* name, bool value);

// Reads a text value: true when it is stored, with its length (without the
// terminator) in *length when length is given and as much of it as fits
// in buf (cut to size - 1 bytes, NUL-terminated; buf may be NULL with size
// 0 to ask for the length first).  false when it is absent, not a text or
// the store is not open (buf then holds "" when size > 0).
bool ProfileGetString(const char* section, const char* name, char* buf, size_t size,
                      size_t* length);
// Stores a text value; false when it cannot be written.
bool ProfileSetString(const char* section, const char* name, const char* value);

// Puts value at the top of the list section: an equal entry further down
// (ASCII letter case ignored) is removed and the list is cut to max_entries
// (at least 1).  false when it cannot be written.  flags is accepted and
// not used.
bool ProfileAddToList(const char* section, int flags, const char* entry_name, const char* value,
                      int max_entries);
// Number of entries of the list (entries 1, 2, ... up to the first missing
// one); 0 when there is none or the store is not open.
int ProfileGetListCount(const char* section, const char* entry_name);
// Entry n (1-based) into buf, cut to size - 1 bytes and NUL-terminated.
// false when there is no such entry (buf then holds "" when size > 0).
bool ProfileGetFromList(const char* section, const char* entry_name, int n, char* buf,
                        size_t size);

// Deletes the section with everything in it; an absent section is no
// failure.  flags is accepted and not used.
bool ProfileDelSection(const char* section, int flags);

#ifdef __cplusplus
}
#endif
