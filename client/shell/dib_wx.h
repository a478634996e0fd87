// A picture from the program's resources (or a BMP file) with a palette
// made from its own colour table, so that it draws with its colours on
// displays with few colours too.  Pictures without a colour table get a
// halftone palette.
#pragma once

#include <wx/bitmap.h>
#include <wx/palette.h>

#include <string>
#include <vector>

class wxColour;
class wxDC;
class wxImage;

// The images of a picture of the program's resources that holds a strip of
// them side by side, each `width` pixels wide, with `mask` as their
// transparent colour; none when the picture cannot be read.
std::vector<wxBitmap> LoadImageStrip(unsigned id, int width, const wxColour& mask);

class CDib {
 public:
  CDib() = default;
  CDib(const CDib&) = delete;
  CDib& operator=(const CDib&) = delete;

  void DeleteObject();
  // Picture `id` of the program's resources.
  bool Load(unsigned id);
  bool Load(const std::string& file_name);
  // Takes the picture; false when it is no picture.
  bool Attach(const wxImage& image);

  bool IsOk() const { return bitmap_.IsOk(); }
  wxSize GetSize() const { return IsOk() ? bitmap_.GetSize() : wxSize(0, 0); }
  const wxPalette& GetPalette() const { return palette_; }
  // Entries of the palette made for the picture (its colour table, or 256
  // for the halftone palette); 0 without a picture.
  int GetPaletteSize() const { return palette_.IsOk() ? palette_.GetColoursCount() : 0; }
  bool HasColourTable() const { return colour_table_; }

  // Draws the source rectangle (none: the whole picture) into the
  // destination rectangle (none: the source's size at its position); the
  // same sizes copy, other sizes stretch.  false without a picture.
  bool Draw(wxDC& dc, const wxRect* dest = nullptr, const wxRect* source = nullptr,
            const wxPalette* palette = nullptr, bool foreground = false) const;
  // How the last Draw copied: true when it stretched.
  bool LastDrawStretched() const { return last_stretched_; }

 private:
  bool AttachBytes(const unsigned char* data, size_t size);

  wxBitmap bitmap_;
  wxPalette palette_;
  bool colour_table_ = false;
  mutable bool last_stretched_ = false;
};
