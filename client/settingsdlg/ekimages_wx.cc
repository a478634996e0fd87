// The token pages' images, drawn in code.
#include "client/settingsdlg/ekimages_wx.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/imaglist.h>

#include "client/keys/ekstatus.h"

namespace {

// The width and height of each image, which are also the cell size of the list and the pixel count
// Grey() walks.
constexpr int kSize = 16;
// The background of each drawing and the colour Masked() makes transparent. Grey() tests for the
// same three numbers, so they must change together.
const wxColour kTransparent(192, 192, 192);

// dx and dy move the whole key: Draw() passes 0, 0 for the key alone and 0, 4 to place it lower
// over the card.
void DrawKey(wxDC& dc, int dx, int dy) {
  dc.SetPen(wxPen(wxColour(120, 90, 0)));
  dc.SetBrush(wxBrush(wxColour(240, 200, 40)));
  dc.DrawCircle(dx + 4, dy + 8, 3);
  dc.DrawRectangle(dx + 7, dy + 7, 8, 3);
  dc.DrawRectangle(dx + 11, dy + 10, 2, 3);
  dc.DrawRectangle(dx + 14, dy + 10, 2, 2);
  dc.SetPen(wxPen(wxColour(255, 255, 255)));
  dc.DrawPoint(dx + 3, dy + 7);
}

void DrawReader(wxDC& dc) {
  dc.SetPen(wxPen(wxColour(40, 40, 40)));
  dc.SetBrush(wxBrush(wxColour(90, 100, 120)));
  dc.DrawRoundedRectangle(0, 8, 16, 7, 2);
  dc.SetBrush(wxBrush(wxColour(20, 20, 20)));
  dc.DrawRectangle(3, 8, 10, 2);
  dc.SetPen(wxPen(wxColour(0, 200, 0)));
  dc.DrawPoint(13, 12);
  dc.DrawPoint(12, 12);
}

void DrawCard(wxDC& dc) {
  dc.SetPen(wxPen(wxColour(0, 60, 140)));
  dc.SetBrush(wxBrush(wxColour(120, 170, 240)));
  dc.DrawRectangle(4, 1, 8, 9);
  dc.SetPen(wxPen(wxColour(150, 110, 0)));
  dc.SetBrush(wxBrush(wxColour(230, 190, 60)));
  dc.DrawRectangle(6, 3, 4, 3);
}

void DrawCertificate(wxDC& dc) {
  dc.SetPen(wxPen(wxColour(90, 90, 90)));
  dc.SetBrush(wxBrush(wxColour(255, 255, 250)));
  dc.DrawRectangle(1, 2, 14, 11);
  dc.SetPen(wxPen(wxColour(60, 60, 160)));
  for (int y : {5, 7, 9}) dc.DrawLine(3, y, 10, y);
  dc.SetPen(wxPen(wxColour(160, 0, 0)));
  dc.SetBrush(wxBrush(wxColour(220, 30, 30)));
  dc.DrawCircle(12, 11, 2);
  dc.DrawLine(11, 13, 10, 15);
  dc.DrawLine(13, 13, 14, 15);
}

// A number without a case, such as 0, gives a blank, fully transparent image, so that a position
// in the list equals the image number.
wxBitmap Draw(int image) {
  wxBitmap bitmap(kSize, kSize, 24);
  {
    // The inner block ends the DC before the bitmap is returned, because a bitmap still selected
    // into a DC must not be used elsewhere.
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(kTransparent));
    dc.Clear();
    switch (image) {
      case kEkImageKey: DrawKey(dc, 0, 0); break;
      case kEkImageProvider: DrawReader(dc); break;
      // The card is drawn second and covers the reader where they overlap, in rows 8 and 9, so
      // that it seems to stand in the slot.
      case kEkImageProviderWithKeys: DrawReader(dc); DrawCard(dc); break;
      case 4: DrawCard(dc); break;
      case 5: DrawCard(dc); DrawKey(dc, 0, 4); break;
      case kEkImageCertificate: DrawCertificate(dc); break;
      default: break;
    }
  }
  return bitmap;
}

// The grey form: each visible pixel turned lighter grey; the transparent
// colour stays as it is.
wxBitmap Grey(const wxBitmap& bitmap) {
  wxImage image = bitmap.ConvertToImage();
  unsigned char* p = image.GetData();
  for (int i = 0; i < kSize * kSize; ++i, p += 3) {
    if (p[0] == 192 && p[1] == 192 && p[2] == 192) continue;
    // A weighted brightness of 0 to 255 becomes a level of 100 to 185. The key's fill (240, 200,
    // 40) has brightness 194, a third of it is 64, and the level is 164.
    int level = 100 + (p[0] * 30 + p[1] * 59 + p[2] * 11) / 100 / 3;
    if (level == 192) level = 191;
    p[0] = p[1] = p[2] = static_cast<unsigned char>(level);
  }
  return wxBitmap(image, 24);
}

wxBitmap Masked(wxBitmap bitmap) {
  // The bitmap takes ownership of the mask.
  bitmap.SetMask(new wxMask(bitmap, kTransparent));
  return bitmap;
}

}  // namespace

wxImageList* MakeEkImageList() {
  auto* list = new wxImageList(kSize, kSize, true, kEkImageCount);
  for (int i = 0; i < kEkImageDisabledShift; ++i) list->Add(Masked(Draw(i)));
  // The second pass appends the grey forms in the same order, so the grey form of image i is at i
  // + kEkImageDisabledShift. Grey() runs before Masked() because it knows the background by its
  // colour.
  for (int i = 0; i < kEkImageDisabledShift; ++i) list->Add(Masked(Grey(Draw(i))));
  return list;
}
