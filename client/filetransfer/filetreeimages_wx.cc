// The remote folder tree's images, drawn in code.
#include "client/filetransfer/filetreeimages.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/imaglist.h>

#include "client/filetransfer/filetreemodel.h"

namespace {

// Draws the tree's state pictures with plain device-context calls and collects them in one image
// list. A table pairs a look with the link flag; for each row the folder is painted first, then
// the mark of its state, then the link arrow on top. The row order has to agree with
// FileTreeItemImages, whose numbers index this list, so the two must change together.
enum Look { kClosed, kOpen, kFailed, kReading, kUnread };

constexpr int kSize = 16;

void DrawFolder(wxDC& dc, const wxColour& fill, bool open) {
  dc.SetPen(wxPen(wxColour(128, 96, 0)));
  dc.SetBrush(wxBrush(fill));
  dc.DrawRectangle(1, 3, 6, 3);  // the tab
  dc.DrawRectangle(1, 4, 14, 10);
  if (!open) return;
  dc.SetBrush(wxBrush(fill.ChangeLightness(120)));
  wxPoint flap[] = {{3, 7}, {15, 7}, {13, 13}, {1, 13}};
  dc.DrawPolygon(4, flap);
}

void DrawMark(wxDC& dc, Look look) {
  if (look == kFailed) {
    dc.SetPen(wxPen(wxColour(200, 0, 0), 2));
    dc.DrawLine(8, 7, 14, 13);
    dc.DrawLine(14, 7, 8, 13);
  } else if (look == kReading) {
    dc.SetPen(wxPen(wxColour(0, 0, 160)));
    dc.SetBrush(wxBrush(wxColour(255, 255, 255)));
    dc.DrawCircle(11, 10, 4);
    dc.DrawLine(11, 10, 11, 7);
    dc.DrawLine(11, 10, 13, 10);
  }
}

void DrawLinkArrow(wxDC& dc) {
  dc.SetPen(wxPen(wxColour(0, 0, 0)));
  dc.SetBrush(wxBrush(wxColour(255, 255, 255)));
  dc.DrawRectangle(0, 9, 7, 7);
  dc.SetPen(wxPen(wxColour(0, 0, 200)));
  dc.DrawLine(2, 14, 5, 11);
  dc.DrawLine(3, 11, 5, 11);
  dc.DrawLine(5, 11, 5, 13);
}

wxBitmap Draw(Look look, bool linked) {
  wxBitmap bitmap(kSize, kSize, 24);
  {
    // The inner scope ends the device context before the mask is made, because a bitmap should not
    // be used elsewhere while it is selected into one.
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(wxColour(255, 0, 255)));
    dc.Clear();
    wxColour fill = look == kUnread ? wxColour(200, 200, 180) : wxColour(240, 200, 80);
    DrawFolder(dc, fill, look == kOpen);
    DrawMark(dc, look);
    if (linked) DrawLinkArrow(dc);
  }
  // Magenta is the colour the canvas was cleared with and the mask makes it transparent, so a
  // drawing colour must not equal it.
  bitmap.SetMask(new wxMask(bitmap, wxColour(255, 0, 255)));
  return bitmap;
}

}  // namespace

wxImageList* MakeFileTreeImageList() {
  // Index: 0 closed, 1 open, 2 failed, 3 reading, 4 unread, then the link
  // variants 5 closed, 6 unread, 7 failed, 8 open, 9 reading.
  static const struct {
    Look look;
    bool linked;
  } kImages[kFileTreeImageCount] = {{kClosed, false}, {kOpen, false},   {kFailed, false},
                                    {kReading, false}, {kUnread, false}, {kClosed, true},
                                    {kUnread, true},   {kFailed, true},  {kOpen, true},
                                    {kReading, true}};
  auto* list = new wxImageList(kSize, kSize, true, kFileTreeImageCount);
  // Add appends, so a row's position becomes its index: the seventh row, an unread link, is image
  // 6.
  for (const auto& image : kImages) list->Add(Draw(image.look, image.linked));
  return list;
}
