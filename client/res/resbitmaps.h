// The program's pictures, compiled into it and found by resource id.
#pragma once

#include <stddef.h>

namespace kv_res {

struct BitmapResource {
  unsigned id;
  const unsigned char* data;
  size_t size;
};

// Ends with an entry whose data is null.
extern const BitmapResource kBitmaps[];

}  // namespace kv_res

// The bytes of picture `id` (a BMP file); false when there is none.
bool LoadResBitmap(unsigned id, const unsigned char** data, size_t* size);
