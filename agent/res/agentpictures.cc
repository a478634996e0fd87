// Lookup in the agent's compiled pictures.
#include "agent/res/agentpictures.h"

// Scans the picture table up to its null-data end; on a miss, the outputs stay untouched.
bool LoadAgentPictureBytes(unsigned id, const unsigned char** data, size_t* size) {
  for (const kv_agent_res::BitmapResource* b = kv_agent_res::kBitmaps; b->data; ++b) {
    if (b->id != id) continue;
    *data = b->data;
    *size = b->size;
    return true;
  }
  return false;
}
