// Gradient drawing of the main window and its controls over wx's graphics
// context: a linear gradient brush, optionally inside a rounded rectangle.
// wx always has a gradient fill, so the band drawing of colours.h is never
// needed on screen; without rich colour (8 bits per pixel or fewer) nothing
// is drawn and the callers fall back to system colours.
#pragma once

#include <wx/colour.h>
#include <wx/dc.h>
#include <wx/gdicmn.h>

#include "agent/ui/colours.h"

class wxWindow;

wxColour ToWxColour(RgbColour colour);
RgbColour FromWxColour(const wxColour& colour);

// Whether the display behind `dc` (or `window`) shows the colour scheme:
// IsRichColourDepth of the display's depth (X has one depth per screen).
bool HasRichColours(const wxDC& dc);
bool WindowHasRichColours(const wxWindow* window);

// Fills `rect` with a linear gradient from `from` (left or top) to `to`
// (right or bottom).  Nothing, and false, without rich colour or when no
// graphics context can be made for `dc`.
bool FillGradient(wxDC& dc, const wxRect& rect, RgbColour from, RgbColour to, bool vertical);

// FillGradient inside the rounded rectangle `rect` with corner ellipses of
// corner_width x corner_height; with `border`, then outlines that rounded
// rectangle with the device context's current pen and no fill.  Result:
// that of the gradient fill (no outline when it failed).
bool FillRoundGradient(wxDC& dc, const wxRect& rect, int corner_width, int corner_height,
                       RgbColour from, RgbColour to, bool vertical, bool border);
