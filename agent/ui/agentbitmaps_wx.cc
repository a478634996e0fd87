// Decoding the agent's compiled PNG pictures into wx objects.
#include "agent/ui/agentbitmaps_wx.h"

#include <wx/mstream.h>

#include "agent/res/agentpictures.h"

// Decodes a compiled PNG from memory and builds the bitmap from that image and the icon from that
// bitmap, each step passing on an invalid result as its own null object.
wxImage LoadAgentImage(int id) {
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (id <= 0 || !LoadAgentPictureBytes(static_cast<unsigned>(id), &data, &size)) return wxImage();
  // Registered once, on first use; wxImage owns the handler from then on.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxMemoryInputStream stream(data, size);
  wxImage image;
  if (!image.LoadFile(stream, wxBITMAP_TYPE_PNG)) return wxImage();
  image.SetMaskColour(kPictureMaskRed, kPictureMaskGreen, kPictureMaskBlue);
  return image;
}

wxBitmap LoadAgentBitmap(int id) {
  wxImage image = LoadAgentImage(id);
  if (!image.IsOk()) return wxNullBitmap;
  return wxBitmap(image);
}

wxIcon LoadAgentIcon(int id) {
  wxBitmap bitmap = LoadAgentBitmap(id);
  if (!bitmap.IsOk()) return wxNullIcon;
  wxIcon icon;
  icon.CopyFromBitmap(bitmap);
  return icon;
}
