// Gradient fills through wxGraphicsContext (see gradient_wx.h).
#include "agent/ui/gradient_wx.h"

#include <memory>

#include <wx/dcclient.h>
#include <wx/graphics.h>
#include <wx/utils.h>
#include <wx/window.h>

namespace {

std::unique_ptr<wxGraphicsContext> ContextFor(wxDC& dc) {
  std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
  if (!gc) return nullptr;
  // Coordinates are exact: no half-pixel shift for thin pens.
  gc->DisableOffset();
  // The device context's own origin and clipping already hold for `gc`;
  // only its logical-to-device offset must be carried over.
  wxPoint origin = dc.GetDeviceOrigin();
  wxPoint logical = dc.GetLogicalOrigin();
  gc->Translate(origin.x - logical.x, origin.y - logical.y);
  return gc;
}

wxGraphicsBrush GradientBrush(wxGraphicsContext* gc, const wxRect& rect, RgbColour from,
                              RgbColour to, bool vertical) {
  double x1 = rect.x, y1 = rect.y;
  double x2 = vertical ? rect.x : rect.x + rect.width;
  double y2 = vertical ? rect.y + rect.height : rect.y;
  return gc->CreateLinearGradientBrush(x1, y1, x2, y2, ToWxColour(from), ToWxColour(to));
}

}  // namespace

wxColour ToWxColour(RgbColour colour) { return wxColour(colour.red, colour.green, colour.blue); }

RgbColour FromWxColour(const wxColour& colour) {
  return RgbColour(colour.Red(), colour.Green(), colour.Blue());
}

bool HasRichColours(const wxDC&) { return IsRichColourDepth(wxDisplayDepth()); }

bool WindowHasRichColours(const wxWindow* window) {
  return window != nullptr && IsRichColourDepth(wxDisplayDepth());
}

bool FillGradient(wxDC& dc, const wxRect& rect, RgbColour from, RgbColour to, bool vertical) {
  if (!HasRichColours(dc) || rect.IsEmpty()) return false;
  std::unique_ptr<wxGraphicsContext> gc = ContextFor(dc);
  if (!gc) return false;
  gc->SetAntialiasMode(wxANTIALIAS_NONE);
  gc->SetPen(*wxTRANSPARENT_PEN);
  gc->SetBrush(GradientBrush(gc.get(), rect, from, to, vertical));
  gc->DrawRectangle(rect.x, rect.y, rect.width, rect.height);
  return true;
}

bool FillRoundGradient(wxDC& dc, const wxRect& rect, int corner_width, int corner_height,
                       RgbColour from, RgbColour to, bool vertical, bool border) {
  if (!HasRichColours(dc) || rect.IsEmpty()) return false;
  std::unique_ptr<wxGraphicsContext> gc = ContextFor(dc);
  if (!gc) return false;
  const double radius = (corner_width + corner_height) / 4.0;
  // The fill covers the rectangle's pixels; the outline runs through the
  // middle of its edge pixels, so that a 1-pixel pen stays inside it.
  gc->SetPen(*wxTRANSPARENT_PEN);
  gc->SetBrush(GradientBrush(gc.get(), rect, from, to, vertical));
  gc->DrawRoundedRectangle(rect.x, rect.y, rect.width, rect.height, radius);
  if (border) {
    gc->SetBrush(*wxTRANSPARENT_BRUSH);
    gc->SetPen(dc.GetPen());
    gc->DrawRoundedRectangle(rect.x + 0.5, rect.y + 0.5, rect.width - 1, rect.height - 1, radius);
  }
  return true;
}
