// The compiled string table: entries sorted by id, generated at build time
// from strings.txt.  Only resstrings.cc reads it.
#pragma once

namespace kv_res {

struct StringEntry {
  unsigned short id;
  const char* text;
};

extern const StringEntry kStringTable[];
extern const unsigned kStringTableSize;

}  // namespace kv_res
