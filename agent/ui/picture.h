// Window-free layout of the main window's pictures: which variant of a
// picture a display depth takes, whether the large banner fits, and where
// the chosen picture goes in its control (aligned, cropped around its
// centre, or stretched).
#pragma once

// Layout flags of a picture control; other bits have no effect.
enum PictureLayoutFlags : int {
  kPictureAlignRight = 0x02,
  kPictureAlignBottom = 0x08,
  kPictureCentreHorizontally = 0x10,
  kPictureCentreVertically = 0x20,
  kPictureStretch = 0x40,
};

// The resource id that a display of `depth` bits per pixel loads from the
// three variants (0: none): above 8 bits the high-colour one when set; else
// above 7 the 256-colour one when set; else the first set of low-colour,
// 256-colour, high-colour.  0 when none is set.
int ChoosePictureVariant(int depth, int high_colour_id, int colour256_id, int low_colour_id);

struct PictureSize {
  int width = 0;
  int height = 0;
};

enum class PictureChoice { kNone, kLarge, kSmall };

// Where the chosen picture is drawn: the part (source_x, source_y) of
// width x height of it at (dest_x, dest_y); with stretch, the whole picture
// scaled to width x height at 0,0.
struct PictureLayout {
  PictureChoice choice = PictureChoice::kNone;
  bool stretch = false;
  int source_x = 0;
  int source_y = 0;
  int dest_x = 0;
  int dest_y = 0;
  int width = 0;
  int height = 0;
};

// Chooses between a large and a small picture for a control of `client`
// size and lays the chosen one out by `flags`.  `large` and `small` are the
// loaded pictures' sizes, 0 x 0 when a picture is not set or did not load.
// The large picture is taken when it is at most 2 pixels wider and higher
// than the control; otherwise the small one; neither: kNone.
PictureLayout ChoosePicture(PictureSize client, PictureSize large, PictureSize small, int flags);
