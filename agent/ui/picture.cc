// Choosing and laying out the main window's pictures (see picture.h).
#include "agent/ui/picture.h"

namespace {

bool Loaded(PictureSize size) { return size.width > 0 && size.height > 0; }

// One direction of the layout: a shorter picture at its own length, placed
// by the flags; a longer one cropped around its centre to the client.
void LayOutAxis(int picture, int client, bool at_end, bool centred, int* source, int* dest,
                int* length) {
  if (picture < client) {
    *length = picture;
    if (at_end)
      *dest = client - picture;
    else if (centred)
      *dest = (client - picture) / 2;
  } else {
    *source = (picture - client) / 2;
    *length = client;
  }
}

}  // namespace

int ChoosePictureVariant(int depth, int high_colour_id, int colour256_id, int low_colour_id) {
  if (depth > 8 && high_colour_id != 0) return high_colour_id;
  if (depth > 7 && colour256_id != 0) return colour256_id;
  if (low_colour_id != 0) return low_colour_id;
  if (colour256_id != 0) return colour256_id;
  return high_colour_id;
}

PictureLayout ChoosePicture(PictureSize client, PictureSize large, PictureSize small, int flags) {
  PictureLayout layout;
  PictureSize picture;
  if (Loaded(large) && large.width <= client.width + 2 && large.height <= client.height + 2) {
    layout.choice = PictureChoice::kLarge;
    picture = large;
  } else if (Loaded(small)) {
    layout.choice = PictureChoice::kSmall;
    picture = small;
  } else {
    return layout;
  }
  if (flags & kPictureStretch) {
    layout.stretch = true;
    layout.width = client.width;
    layout.height = client.height;
    return layout;
  }
  LayOutAxis(picture.width, client.width, flags & kPictureAlignRight,
             flags & kPictureCentreHorizontally, &layout.source_x, &layout.dest_x, &layout.width);
  LayOutAxis(picture.height, client.height, flags & kPictureAlignBottom,
             flags & kPictureCentreVertically, &layout.source_y, &layout.dest_y, &layout.height);
  return layout;
}
