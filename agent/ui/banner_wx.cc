// The banner and small picture of the main window and the pictures of its
// owner-drawn lists (see banner_wx.h).
#include "agent/ui/banner_wx.h"

#include <algorithm>

#include <wx/cursor.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/utils.h>

#include "agent/ui/agentbitmaps_wx.h"
#include "platform/shellopen.h"

namespace {

// Loads the picture that suits the display's depth and the control's size and paints it with its
// transparent colour left out. SetPictures stores the ids, ChooseLayout loads a variant and works
// out its place, DrawnBitmap builds the bitmap for that layout, and OnPaint runs the last two.
// laid_out_ with laid_out_size_ guards the layout and drawn_ caches the bitmap; a change of
// pictures or size has to renew both, or the old picture stays on screen.
constexpr size_t kMaxPaletteColours = 256;

std::vector<RgbColour> PictureColours(const wxImage& image) {
  std::vector<RgbColour> colours;
  const unsigned char* data = image.GetData();
  const long pixels = static_cast<long>(image.GetWidth()) * image.GetHeight();
  for (long n = 0; n < pixels; ++n) {
    RgbColour c(data[3 * n], data[3 * n + 1], data[3 * n + 2]);
    if (std::find(colours.begin(), colours.end(), c) != colours.end()) continue;
    // Reached only with a colour not yet listed, so a picture with exactly 256 colours keeps them
    // all and the 257th distinct one empties the list.
    if (colours.size() == kMaxPaletteColours) return {};
    colours.push_back(c);
  }
  return colours;
}

// The picture scaled to `size`: its mask becomes alpha first, so that the
// edges stay smooth and no magenta bleeds into them.
wxBitmap Stretched(const wxImage& picture, RgbColour transparent, wxSize size) {
  // Copies of a wxImage share their pixels, so a real copy is needed before the data is changed in
  // place.
  wxImage image = picture.Copy();
  image.SetMaskColour(transparent.red, transparent.green, transparent.blue);
  image.InitAlpha();
  unsigned char* data = image.GetData();
  const unsigned char* alpha = image.GetAlpha();
  const long pixels = static_cast<long>(image.GetWidth()) * image.GetHeight();
  for (long n = 0; n < pixels; ++n) {
    // Fully transparent pixels still hold the mask colour. They turn white before Rescale, which
    // blends neighbouring pixels.
    if (alpha[n] != 0) continue;
    data[3 * n] = data[3 * n + 1] = data[3 * n + 2] = 255;
  }
  image.Rescale(size.x, size.y, wxIMAGE_QUALITY_BILINEAR);
  return wxBitmap(image);
}

}  // namespace

bool CPaletteBitmap::SetResources(int high_colour_id, int colour256_id, int low_colour_id) {
  // The old picture goes first, so unlike a plain Load a failure here leaves no picture; the new
  // ids are kept for a later try.
  Release();
  high_colour_id_ = high_colour_id;
  colour256_id_ = colour256_id;
  low_colour_id_ = low_colour_id;
  return Load();
}

bool CPaletteBitmap::Load() {
  const int id = ChoosePictureVariant(wxDisplayDepth(), high_colour_id_, colour256_id_,
                                      low_colour_id_);
  if (id == 0) return false;
  wxImage image = LoadAgentImage(id);
  if (!image.IsOk()) return false;
  wxBitmap bitmap(image);
  if (!bitmap.IsOk()) return false;
  // The members change only after the image and the bitmap have both proved usable.
  image_ = image;
  bitmap_ = bitmap;
  colours_ = PictureColours(image_);
  loaded_id_ = id;
  width_ = image.GetWidth();
  height_ = image.GetHeight();
  return true;
}

void CPaletteBitmap::Release() {
  bitmap_ = wxNullBitmap;
  image_ = wxImage();
  colours_.clear();
  loaded_id_ = 0;
  width_ = height_ = 0;
}

size_t CPaletteBitmap::MergeInto(std::vector<RgbColour>* target, int tolerance) const {
  // The leading :: picks the free function; without it the name would find this method.
  return ::MergeInto(target, colours_, {}, tolerance);
}

CBannerStatic::CBannerStatic(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                             const wxSize& size)
    : wxControl(parent, id, pos, size, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE),
      opener_([](const std::string& address) { return platform::ShellOpen(address); }) {
  // wxAutoBufferedPaintDC in OnPaint requires this background style.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CBannerStatic::OnPaint, this);
  Bind(wxEVT_LEFT_UP, &CBannerStatic::OnLeftUp, this);
  Bind(wxEVT_SIZE, &CBannerStatic::OnSize, this);
  Bind(wxEVT_SYS_COLOUR_CHANGED, &CBannerStatic::OnSysColourChanged, this);
}

void CBannerStatic::SetPictures(int small_high, int small_256, int small_low, int large_high,
                                int large_256, int large_low, RgbColour transparent, int flags) {
  small_ids_[0] = small_high;
  small_ids_[1] = small_256;
  small_ids_[2] = small_low;
  large_ids_[0] = large_high;
  large_ids_[1] = large_256;
  large_ids_[2] = large_low;
  transparent_ = transparent;
  flags_ = flags;
  // Without this an unchanged client size would make ChooseLayout keep the layout of the old
  // pictures.
  laid_out_ = false;
  drawn_ = wxNullBitmap;
  ChooseLayout();
  Refresh();
}

void CBannerStatic::SetLink(const std::string& address, int /*cursor_id*/) {
  link_ = address;
  SetCursor(link_.empty() ? wxNullCursor : wxCursor(wxCURSOR_HAND));
}

bool CBannerStatic::ChooseLayout() {
  const wxSize client = GetClientSize();
  // This runs at each paint, so an unchanged client size must return without loading again.
  if (laid_out_ && client == laid_out_size_) return layout_.choice != PictureChoice::kNone;
  laid_out_ = true;
  laid_out_size_ = client;
  drawn_ = wxNullBitmap;

  // Each variant is loaded only when the choice needs it: the large one
  // first, the small one when the large one does not fit.
  PictureSize large, small;
  const bool any_large = large_ids_[0] || large_ids_[1] || large_ids_[2];
  if (any_large && picture_.SetResources(large_ids_[0], large_ids_[1], large_ids_[2]))
    large = {picture_.Width(), picture_.Height()};
  layout_ = ChoosePicture({client.x, client.y}, large, {}, flags_);
  // picture_ holds one variant at a time, so loading the small one releases the large one, and
  // layout_ is worked out afresh from the small size.
  if (layout_.choice == PictureChoice::kNone) {
    if (picture_.SetResources(small_ids_[0], small_ids_[1], small_ids_[2]))
      small = {picture_.Width(), picture_.Height()};
    layout_ = ChoosePicture({client.x, client.y}, {}, small, flags_);
  }
  return layout_.choice != PictureChoice::kNone;
}

void CBannerStatic::ReloadPictures() {
  laid_out_ = false;
  ChooseLayout();
  Refresh(false);
}

void CBannerStatic::OpenLink() {
  if (link_.empty()) return;
  SetCursor(wxCursor(wxCURSOR_ARROWWAIT));
  // A failure to start the browser is not reported.
  if (opener_) opener_(link_);
  SetCursor(wxCursor(wxCURSOR_HAND));
}

wxSize CBannerStatic::DoGetBestSize() const {
  return picture_.IsOk() ? wxSize(picture_.Width(), picture_.Height()) : wxSize(16, 16);
}

const wxBitmap& CBannerStatic::DrawnBitmap() {
  // When there is no picture the bitmap returned is not usable; OnPaint tests for that.
  if (drawn_.IsOk() || !picture_.IsOk()) return drawn_;
  const wxImage& image = picture_.Image();
  if (layout_.stretch) {
    const wxSize size(layout_.width, layout_.height);
    // A stretch to the picture's own size reuses the loaded bitmap and skips the scaling.
    if (size == wxSize(image.GetWidth(), image.GetHeight()))
      drawn_ = picture_.Bitmap();
    else if (size.x > 0 && size.y > 0)
      drawn_ = Stretched(image, transparent_, size);
  } else if (layout_.width > 0 && layout_.height > 0) {
    wxImage part = image.GetSubImage(
        wxRect(layout_.source_x, layout_.source_y, layout_.width, layout_.height));
    // Set before the conversion, so that the cut piece has a mask when OnPaint draws it with
    // transparency on.
    part.SetMaskColour(transparent_.red, transparent_.green, transparent_.blue);
    drawn_ = wxBitmap(part);
  }
  return drawn_;
}

void CBannerStatic::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  // Transparent pixels show the background the parent gave this control.
  dc.SetBackground(wxBrush(GetBackgroundColour()));
  dc.Clear();
  if (!ChooseLayout()) return;
  const wxBitmap& bitmap = DrawnBitmap();
  if (!bitmap.IsOk()) return;
  const wxPoint at = layout_.stretch ? wxPoint(0, 0) : wxPoint(layout_.dest_x, layout_.dest_y);
  dc.DrawBitmap(bitmap, at, true);
}

void CBannerStatic::OnLeftUp(wxMouseEvent& event) {
  event.Skip();
  OpenLink();
}

// Only asks for a repaint: OnPaint calls ChooseLayout, which notices the new client size.
void CBannerStatic::OnSize(wxSizeEvent& event) {
  event.Skip();
  Refresh(false);
}

void CBannerStatic::OnSysColourChanged(wxSysColourChangedEvent& event) {
  event.Skip();
  if (small_ids_[0] || small_ids_[1] || small_ids_[2] || large_ids_[0] || large_ids_[1] ||
      large_ids_[2])
    ReloadPictures();
}
