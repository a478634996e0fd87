// The agent's pictures (PNG files, "<id>-<name>.png" in agent/res/bitmaps,
// drawn by bitmaps/draw.py), compiled into the program and found by id.
// Magenta (255,0,255) marks their transparent pixels.
#pragma once

#include <stddef.h>

namespace kv_agent_res {

struct BitmapResource {
  unsigned id;
  const unsigned char* data;
  size_t size;
};

// Ends with an entry whose data is null.
extern const BitmapResource kBitmaps[];

}  // namespace kv_agent_res

// The bytes of picture `id` (a PNG file); false when there is none.
bool LoadAgentPictureBytes(unsigned id, const unsigned char** data, size_t* size);
