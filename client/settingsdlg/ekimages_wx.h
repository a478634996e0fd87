// Bitmap 269: the token pages' strip of 14 images of 16 x 16 (1 key,
// 2 provider, 3 provider holding keys, 6 certificate, and their grey forms
// 7 places further on), drawn in code on light grey, which is transparent.
#pragma once

class wxImageList;

// A new image list (the caller owns it).
wxImageList* MakeEkImageList();
