/*
 * Scans the picture table for the id up to its null-data entry; a miss leaves both outputs
 * untouched.
 */
#include "client/res/resbitmaps.h"

bool LoadResBitmap(unsigned id, const unsigned char** data, size_t* size) {
  for (const kv_res::BitmapResource* b = kv_res::kBitmaps; b->data; ++b) {
    if (b->id != id) continue;
    *data = b->data;
    *size = b->size;
    return true;
  }
  return false;
}
