// The agent's compiled string table: entries sorted by id, generated at
// build time from the strings*.txt files here.  Only agentstrings.cc reads
// it.
#pragma once

namespace kv_agent_res {

struct StringEntry {
  unsigned short id;
  const char* text;
};

extern const StringEntry kStringTable[];
extern const unsigned kStringTableSize;

}  // namespace kv_agent_res
