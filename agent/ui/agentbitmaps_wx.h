// The agent's pictures as wx images, bitmaps and icons, by resource id
// (agent/res/agentpictures.h).  Magenta (255,0,255) pixels become the mask.
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/image.h>

// The colour that the agent's pictures use for their transparent pixels.
constexpr unsigned char kPictureMaskRed = 255;
constexpr unsigned char kPictureMaskGreen = 0;
constexpr unsigned char kPictureMaskBlue = 255;

// Picture `id` with magenta as its mask colour; an invalid image (IsOk()
// false) for an unknown id.
wxImage LoadAgentImage(int id);
// The same as a bitmap with a mask; wxNullBitmap for an unknown id.
wxBitmap LoadAgentBitmap(int id);
// The same as an icon (the tray icons 128 and 141); wxNullIcon for an
// unknown id.
wxIcon LoadAgentIcon(int id);
