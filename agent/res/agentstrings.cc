// Lookup in the agent's compiled string table.
#include "agent/res/agentstrings.h"

#include <algorithm>

#include "agent/res/strtable_data.h"

namespace {

// Finds texts by binary search, which works only while the table is sorted by id. Loading, testing
// and formatting all go through this lookup.
const kv_agent_res::StringEntry* Find(unsigned int id) {
  const kv_agent_res::StringEntry* begin = kv_agent_res::kStringTable;
  const kv_agent_res::StringEntry* end = begin + kv_agent_res::kStringTableSize;
  const kv_agent_res::StringEntry* found =
      std::lower_bound(begin, end, id, [](const kv_agent_res::StringEntry& e, unsigned int key) {
        return e.id < key;
      });
  // The search yields the first id not below the key: with 242 and 244 present, 243 lands on 244.
  if (found == end || found->id != id) return nullptr;
  return found;
}

}  // namespace

std::string LoadAgentString(unsigned int id) {
  const kv_agent_res::StringEntry* entry = Find(id);
  return entry ? entry->text : std::string();
}

bool HasAgentString(unsigned int id) { return Find(id) != nullptr; }

std::string FormatAgentString(unsigned int id, std::initializer_list<ResArg> args) {
  return FillResString(LoadAgentString(id), args);
}
