/*
 * Decodes BMP pictures from resources or disk and pairs each with a palette for drawing. Both ways
 * of loading meet in AttachBytes, which decodes and passes the image to Attach. A failed load does
 * not leave the previous picture in place. Draw copies from the held bitmap and notes whether it
 * stretched. LoadImageStrip stands apart and keeps no state.
 */
#include "client/shell/dib_wx.h"

#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <vector>

#include "client/res/resbitmaps.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshfileio.h"

namespace {

// A halftone palette: a 6 x 6 x 6 colour cube and a grey ramp, 256 entries.
wxPalette HalftonePalette() {
  std::vector<unsigned char> r, g, b;
  // Red changes slowest and blue fastest, in steps of 51 from 0 to 255. Entry 100 is red 2, green
  // 4, blue 4, which gives (102, 204, 204).
  for (int i = 0; i < 216; ++i) {
    r.push_back(static_cast<unsigned char>((i / 36) * 51));
    g.push_back(static_cast<unsigned char>(((i / 6) % 6) * 51));
    b.push_back(static_cast<unsigned char>((i % 6) * 51));
  }
  // 40 greys fill the table from 216 to 256 entries; i = 39 gives exactly 255.
  for (int i = 0; i < 40; ++i) {
    unsigned char v = static_cast<unsigned char>(i * 255 / 39);
    r.push_back(v);
    g.push_back(v);
    b.push_back(v);
  }
  return wxPalette(static_cast<int>(r.size()), r.data(), g.data(), b.data());
}

}  // namespace

void CDib::DeleteObject() {
  palette_ = wxPalette();
  bitmap_ = wxBitmap();
  colour_table_ = false;
}

std::vector<wxBitmap> LoadImageStrip(unsigned id, int width, const wxColour& mask) {
  std::vector<wxBitmap> images;
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (width <= 0 || !LoadResBitmap(id, &data, &size)) return images;
  wxMemoryInputStream stream(data, size);
  wxImage strip;
  {
    wxLogNull quiet;
    if (!strip.LoadFile(stream, wxBITMAP_TYPE_BMP)) return images;
  }
  // Set on the whole strip before cutting, so that each sub-image carries the mask.
  strip.SetMaskColour(mask.Red(), mask.Green(), mask.Blue());
  // Only full widths are cut: a strip 40 pixels wide with width 16 gives two images, and the last
  // 8 columns are left out.
  for (int x = 0; x + width <= strip.GetWidth(); x += width)
    images.emplace_back(strip.GetSubImage(wxRect(x, 0, width, strip.GetHeight())));
  return images;
}

bool CDib::AttachBytes(const unsigned char* data, size_t size) {
  wxMemoryInputStream stream(data, size);
  wxImage image;
  {
    wxLogNull quiet;  // a damaged file is reported by the result only
    if (!image.LoadFile(stream, wxBITMAP_TYPE_BMP)) {
      DeleteObject();
      return false;
    }
  }
  return Attach(image);
}

bool CDib::Load(unsigned id) {
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (!LoadResBitmap(id, &data, &size)) {
    DeleteObject();
    return false;
  }
  return AttachBytes(data, size);
}

bool CDib::Load(const std::string& file_name) {
  unsigned char* data = nullptr;
  size_t size = 0;
  if (!ssh_read_file(file_name.c_str(), &data, &size)) {
    DeleteObject();
    return false;
  }
  bool ok = AttachBytes(data, size);
  // The stream reads this buffer in place, so it is freed only after decoding, whether that worked
  // or not.
  ssh_xfree(data);
  return ok;
}

bool CDib::Attach(const wxImage& image) {
  // Dropping the old picture first also resets colour_table_, which the halftone branch below does
  // not touch.
  DeleteObject();
  if (!image.IsOk()) return false;
  bitmap_ = wxBitmap(image);
  if (!bitmap_.IsOk()) return false;
  // The picture's own colour table when it has one (at most 256 entries).
  const wxPalette& table = image.GetPalette();
  if (table.IsOk() && table.GetColoursCount() > 0) {
    int n = table.GetColoursCount() > 256 ? 256 : table.GetColoursCount();
    std::vector<unsigned char> r(n), g(n), b(n);
    for (int i = 0; i < n; ++i) table.GetRGB(i, &r[i], &g[i], &b[i]);
    palette_ = wxPalette(n, r.data(), g.data(), b.data());
    colour_table_ = true;
  } else {
    palette_ = HalftonePalette();
  }
  return palette_.IsOk();
}

bool CDib::Draw(wxDC& dc, const wxRect* dest, const wxRect* source, const wxPalette* palette,
                bool foreground) const {
  (void)palette;
  (void)foreground;  // true-colour displays need no realized palette
  if (!IsOk()) return false;
  wxRect from = source ? *source : wxRect(wxPoint(0, 0), bitmap_.GetSize());
  wxRect to = dest ? *dest : from;
  wxMemoryDC memory;
  // Selecting as a source only lets a const Draw use the bitmap without the device context being
  // able to change it.
  memory.SelectObjectAsSource(bitmap_);
  bool ok;
  // Only sizes count, not positions: 32 x 32 to 32 x 32 elsewhere is a plain copy, 32 x 32 to 64 x
  // 64 stretches.
  last_stretched_ = from.GetSize() != to.GetSize();
  if (!last_stretched_) {
    ok = dc.Blit(to.GetPosition(), to.GetSize(), &memory, from.GetPosition());
  } else {
    ok = dc.StretchBlit(to.GetPosition(), to.GetSize(), &memory, from.GetPosition(),
                        from.GetSize());
  }
  // Releases the bitmap from the memory device context before that is destroyed.
  memory.SelectObject(wxNullBitmap);
  return ok;
}
