// Lookup in the string table compiled from strings.txt.
#include "client/res/resstrings.h"

#include <stdlib.h>

#include <algorithm>

#include "client/res/strtable_data.h"

std::string LoadResString(unsigned int id) {
  const kv_res::StringEntry* begin = kv_res::kStringTable;
  const kv_res::StringEntry* end = begin + kv_res::kStringTableSize;
  // The binary search relies on the table being sorted by id. It stops at the first entry whose id
  // is not below the key: with ids 5 and 9, asking for 7 lands on 9, so the id is compared again
  // below.
  const kv_res::StringEntry* found = std::lower_bound(
      begin, end, id, [](const kv_res::StringEntry& e, unsigned int key) { return e.id < key; });
  if (found == end || found->id != id) return std::string();
  return found->text;
}

std::string FormatResString(unsigned int id, std::initializer_list<ResArg> args) {
  return FillResString(LoadResString(id), args);
}
