// The main window's pictures: CPaletteBitmap, a picture of the agent's
// resources chosen among up to three variants by the display's depth, and
// CBannerStatic, a control that shows one with its magenta pixels
// transparent, aligned, cropped or stretched, swapping in a larger variant
// when the control is large enough, and that opens a web address when
// clicked.
//
// X has no palettes: a CPaletteBitmap's "palette" is the list of the
// picture's colours, which MergeInto adds to another colour list (the main
// window reports the size of the merged list once); nothing is realised.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/image.h>

#include "agent/ui/colours.h"
#include "agent/ui/picture.h"

class CPaletteBitmap {
 public:
  // Releases the current picture, stores the three variants' ids (0: none)
  // and loads the one the display takes (ChoosePictureVariant).  Whether a
  // picture was loaded.
  bool SetResources(int high_colour_id, int colour256_id, int low_colour_id);
  // Loads the variant again (after a change of display); false when none
  // is set or it could not be loaded, the previous picture then stays.
  bool Load();
  void Release();

  bool IsOk() const { return bitmap_.IsOk(); }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int LoadedId() const { return loaded_id_; }
  // The picture with its magenta mask.
  const wxBitmap& Bitmap() const { return bitmap_; }
  const wxImage& Image() const { return image_; }
  // The picture's colours in the order they first appear, at most 256 (a
  // picture with more has none, as a true-colour bitmap has no colour
  // table).  Empty before a picture is loaded.
  const std::vector<RgbColour>& Colours() const { return colours_; }

  // ::MergeInto with this picture's colours; X has no system palette.
  size_t MergeInto(std::vector<RgbColour>* target, int tolerance) const;

 private:
  wxBitmap bitmap_;
  wxImage image_;
  std::vector<RgbColour> colours_;
  int high_colour_id_ = 0;
  int colour256_id_ = 0;
  int low_colour_id_ = 0;
  int loaded_id_ = 0;
  int width_ = 0;
  int height_ = 0;
};

// The opener of a banner's web address; platform::ShellOpen by default.
using LinkOpener = std::function<bool(const std::string& address)>;

class CBannerStatic : public wxControl {
 public:
  CBannerStatic(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);

  // Stores the small and large variants (0: none), the transparent colour
  // and the layout flags (picture.h) and lays out.
  void SetPictures(int small_high, int small_256, int small_low, int large_high, int large_256,
                   int large_low, RgbColour transparent, int flags);
  // A web address opened on a click ("" none); the cursor over the control
  // while it is set: resource 105, the hand, whatever the id.
  void SetLink(const std::string& address, int cursor_id);
  void SetLinkOpener(LinkOpener opener) { opener_ = std::move(opener); }

  const std::string& Link() const { return link_; }
  // The layout of the last drawing (or ChooseLayout); choice kNone when no
  // picture could be loaded.
  const PictureLayout& Layout() const { return layout_; }
  const CPaletteBitmap& Picture() const { return picture_; }
  // Lays the picture out for the current client size; false when no
  // picture could be loaded (nothing is drawn then).
  bool ChooseLayout();
  // A click: opens the link, if any.
  void OpenLink();

  bool AcceptsFocus() const override { return false; }
  // Reloads the variants for a new display depth and redraws.
  void ReloadPictures();

 protected:
  wxSize DoGetBestSize() const override;

 private:
  void OnPaint(wxPaintEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnSize(wxSizeEvent& event);
  void OnSysColourChanged(wxSysColourChangedEvent& event);
  const wxBitmap& DrawnBitmap();

  int small_ids_[3] = {0, 0, 0};
  int large_ids_[3] = {0, 0, 0};
  RgbColour transparent_{255, 0, 255};
  int flags_ = 0;
  CPaletteBitmap picture_;
  PictureLayout layout_;
  wxSize laid_out_size_;
  bool laid_out_ = false;
  wxBitmap drawn_;  // the picture at its drawn size, built at the first paint
  std::string link_;
  LinkOpener opener_;
};
