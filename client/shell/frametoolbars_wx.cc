/*
 * Draws the toolbar and status bar pictures and runs the frame toolbars and the icon status bar on
 * wxWidgets. A toolbar picture comes from the desktop's icon theme or else from DrawOwnArt; status
 * pictures are drawn here without asking the theme. The status bar knows its panes by id and keeps
 * the width each one wants in widths_, from which ApplyWidths works out what fits. A click is
 * turned into a pane, then its id, then a settings page or a popup menu.
 */
#include "client/shell/frametoolbars_wx.h"

#include <wx/artprov.h>
#include <wx/brush.h>
#include <wx/dc.h>
#include <wx/graphics.h>
#include <wx/pen.h>
#include <wx/menu.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "client/res/commandids.h"
#include "client/res/resstrings.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/windowlayout.h"
#include "wxcommon/wxtext_wx.h"

namespace {

// Shared by all status bars. DoubleClickAt does nothing while it is empty.
SettingsPageHook g_settings_page_hook;

// A status pane's room beside its text, and the icon of an icon pane.
constexpr int kPaneTextMargin = 14;
// In device-independent pixels where widths are worked out: an icon pane gets at least 16 + 8 =
// 24.
constexpr int kStatusIconSize = 16;
constexpr int kIconMargin = 8;
// The size grip takes this much of the last pane.
constexpr int kSizeGripWidth = 20;

// The strip's pictures for which the desktop's icon theme has a likeness:
// the art provider's name (a wx art id or an icon-theme name).
wxArtID ThemeArt(int index) {
  // An index without a case gives an empty id, which sends ToolbarStripImage to our own drawing.
  // Indexes 5, 6, 7 and 21 are listed here and also drawn in DrawOwnArt, for themes that lack
  // them; the others listed here fall back to the plain page.
  switch (index) {
    case 0: return wxART_FILE_SAVE;
    case 3: return wxART_COPY;
    case 4: return wxART_PASTE;
    case 5: return "utilities-terminal";
    case 6: return "folder-remote";
    case 7: return "preferences-system";
    case 11: return wxART_REFRESH;
    case 12: return wxART_GO_DOWN;
    case 13: return wxART_GO_UP;
    case 18: return wxART_HELP_BOOK;
    case 20: return wxART_PRINT;
    case 21: return "document-print-preview";
    case 23: return wxART_FIND;
    case 34: return wxART_STOP;
  }
  return wxArtID();
}

// Our own pictures, drawn on a transparent strip cell.
const wxColour kInk(64, 64, 64);
const wxColour kBlue(52, 101, 164);
const wxColour kGreen(78, 154, 6);
const wxColour kRed(204, 0, 0);
const wxColour kPaper(250, 250, 250);

// The half-unit shift puts the one-unit pen on pixel centres, so the outline is sharp and stays
// inside the w by h cells. With x 3 and w 10 the edges run at 3.5 and 12.5, covering pixels 3 to
// 12.
void Frame(wxGraphicsContext* gc, double x, double y, double w, double h,
           const wxColour& fill) {
  gc->SetPen(wxPen(kInk, 1));
  gc->SetBrush(wxBrush(fill));
  gc->DrawRectangle(x + 0.5, y + 0.5, w - 1, h - 1);
}

// The width is cut to a whole number, so a fraction is lost. The pen stays set afterwards; later
// shapes must set their own.
void Line(wxGraphicsContext* gc, const wxColour& colour, double width, double x1, double y1,
          double x2, double y2) {
  gc->SetPen(wxPen(colour, static_cast<int>(width)));
  gc->StrokeLine(x1, y1, x2, y2);
}

// The order of x1 and x2 gives the direction. From 6 to 15 the tip lies at 16 and the head's base
// at 12; from 16 to 6 the tip lies at 5 and the base at 9.
void Arrow(wxGraphicsContext* gc, const wxColour& colour, double x1, double x2, double y) {
  Line(gc, colour, 2, x1, y, x2, y);
  double d = x2 > x1 ? -3 : 3;
  wxGraphicsPath head = gc->CreatePath();
  head.MoveToPoint(x2 + (x2 > x1 ? 1 : -1), y);
  head.AddLineToPoint(x2 + d, y - 3);
  head.AddLineToPoint(x2 + d, y + 3);
  head.CloseSubpath();
  gc->SetPen(*wxTRANSPARENT_PEN);
  gc->SetBrush(wxBrush(colour));
  gc->FillPath(head);
}

void Letters(wxGraphicsContext* gc, const wxString& text, const wxColour& colour, double x,
             double y, int points) {
  gc->SetFont(wxFont(wxFontInfo(points).Family(wxFONTFAMILY_SWISS).Bold()), colour);
  gc->DrawText(text, x, y);
}

// A plug and its socket: joined, or pulled apart.
void Plug(wxGraphicsContext* gc, bool joined) {
  // Pulled apart, the left half moves from x 3 to 0 and the right half from 9 to 12. Both are 4
  // wide, so 3 is the most the gap can be in a cell 16 wide.
  double gap = joined ? 0 : 3;
  Line(gc, kInk, 2, 0, 7.5, 4 - gap, 7.5);
  Line(gc, kInk, 2, 12 + gap, 7.5, 16, 7.5);
  Frame(gc, 3 - gap, 4, 4, 7, joined ? kGreen : kRed);
  Frame(gc, 9 + gap, 4, 4, 7, joined ? kGreen : kRed);
  Line(gc, kInk, 1, 7 - gap, 6, 9 + gap, 6);
  Line(gc, kInk, 1, 7 - gap, 9, 9 + gap, 9);
}

// The tunnel: an arch over the road.
void Tunnel(wxGraphicsContext* gc) {
  wxGraphicsPath arch = gc->CreatePath();
  arch.MoveToPoint(1.5, 14);
  arch.AddLineToPoint(1.5, 7);
  // Runs clockwise from the left foot at (1.5, 7) over the top to (14.5, 7), where the right wall
  // goes down.
  arch.AddArc(8, 7, 6.5, M_PI, 0, true);
  arch.AddLineToPoint(14.5, 14);
  gc->SetPen(wxPen(kInk, 2));
  gc->SetBrush(wxBrush(wxColour(200, 200, 200)));
  gc->DrawPath(arch);
  gc->SetBrush(wxBrush(wxColour(40, 40, 40)));
  gc->SetPen(*wxTRANSPARENT_PEN);
  gc->DrawEllipse(4.5, 5, 7, 9);
}

void Page(wxGraphicsContext* gc) {
  Frame(gc, 3, 1, 10, 13, kPaper);
  // Gives three lines of text, at 4.5, 7 and 9.5; the next, 12, ends the loop.
  for (double y = 4.5; y < 12; y += 2.5) Line(gc, wxColour(150, 150, 150), 1, 5, y, 11, y);
}

// Coordinates are those of a strip cell 16 wide and 15 high, with y growing downwards. Cases
// return; whatever leaves the switch gets the plain page, so an unknown index still shows a
// picture.
void DrawOwnArt(wxGraphicsContext* gc, int index) {
  switch (index) {
    case 1: Plug(gc, true); return;
    case 2: Plug(gc, false); return;
    case 5:  // a terminal window with its prompt
      Frame(gc, 0, 1, 16, 13, wxColour(30, 30, 30));
      Letters(gc, ">_", wxColour(120, 220, 80), 2, 2, 7);
      return;
    case 6:  // a folder with a transfer arrow
      Frame(gc, 0, 4, 12, 9, wxColour(252, 200, 80));
      Line(gc, kBlue, 2, 13, 2, 13, 13);
      Arrow(gc, kBlue, 6, 15, 3);
      return;
    case 7:  // a cog
      // Four strokes through the centre, 45 degrees apart, make eight teeth. They reach 7 units
      // out and the disc drawn over them only 5, so the ends stick out.
      for (int i = 0; i < 4; ++i) {
        double a = i * M_PI / 4;
        Line(gc, kInk, 3, 8 - 7 * cos(a), 7.5 - 7 * sin(a), 8 + 7 * cos(a), 7.5 + 7 * sin(a));
      }
      gc->SetPen(wxPen(kInk, 1));
      gc->SetBrush(wxBrush(wxColour(180, 180, 180)));
      gc->DrawEllipse(3, 2.5, 10, 10);
      gc->SetBrush(wxBrush(kPaper));
      gc->DrawEllipse(6, 5.5, 4, 4);
      return;
    case 14:  // large icons
      for (double x : {1.0, 9.0})
        for (double y : {0.0, 8.0}) Frame(gc, x, y, 6, 6, kBlue);
      return;
    case 15:  // small icons
      for (double x : {1.0, 6.0, 11.0})
        for (double y : {1.0, 6.0, 11.0}) Frame(gc, x, y, 4, 3, kBlue);
      return;
    case 16:  // a list
      for (double y : {1.0, 6.0, 11.0}) {
        Frame(gc, 1, y, 3, 3, kBlue);
        Line(gc, kInk, 1, 6, y + 1.5, 15, y + 1.5);
      }
      return;
    case 17:  // a list with details
      for (double y : {1.5, 5.5, 9.5, 13.5}) {
        Line(gc, kInk, 1, 1, y, 7, y);
        Line(gc, wxColour(150, 150, 150), 1, 9, y, 15, y);
      }
      return;
    case 19: {  // the pointer that asks
      wxGraphicsPath pointer = gc->CreatePath();
      pointer.MoveToPoint(1, 1);
      pointer.AddLineToPoint(1, 12);
      pointer.AddLineToPoint(4, 9);
      pointer.AddLineToPoint(6.5, 14);
      pointer.AddLineToPoint(8, 13);
      pointer.AddLineToPoint(5.5, 8.5);
      pointer.AddLineToPoint(9, 8.5);
      pointer.CloseSubpath();
      gc->SetPen(wxPen(kInk, 1));
      gc->SetBrush(wxBrush(kPaper));
      gc->DrawPath(pointer);
      Letters(gc, "?", kBlue, 9, 0, 8);
      return;
    }
    case 21:  // a page under a lens
      Page(gc);
      gc->SetPen(wxPen(kBlue, 2));
      gc->SetBrush(*wxTRANSPARENT_BRUSH);
      gc->DrawEllipse(6, 5, 6, 6);
      Line(gc, kBlue, 2, 11, 10, 14.5, 13.5);
      return;
    case 22:  // a clipboard with the selected line
      Frame(gc, 2, 1, 12, 14, wxColour(190, 150, 90));
      Frame(gc, 4, 3, 8, 10, kPaper);
      gc->SetPen(*wxTRANSPARENT_PEN);
      gc->SetBrush(wxBrush(kBlue));
      gc->DrawRectangle(5, 6, 6, 2);
      Line(gc, wxColour(150, 150, 150), 1, 5, 10.5, 11, 10.5);
      return;
    case 24:  // into the tunnel from here
      Tunnel(gc);
      Arrow(gc, kGreen, 0, 10, 11);
      return;
    case 25:  // out of the tunnel from there
      Tunnel(gc);
      Arrow(gc, kBlue, 16, 6, 11);
      return;
    case 26: Tunnel(gc); return;
    case 27: Letters(gc, "A", kInk, 3, 0, 9); return;
    case 28: Letters(gc, "01", kInk, 0, 0, 8); return;
    case 29:
      Letters(gc, "A", kInk, 0, -1, 7);
      Letters(gc, "01", kBlue, 6, 5, 6);
      return;
    case 41:  // a window whose lower pane comes and goes
      Frame(gc, 1, 1, 14, 13, kPaper);
      gc->SetPen(*wxTRANSPARENT_PEN);
      gc->SetBrush(wxBrush(kBlue));
      gc->DrawRectangle(2, 9, 12, 4);
      return;
  }
  Page(gc);
}

wxImage OwnArt(int index) {
  return DrawnImage(kToolbarImageWidth, kToolbarImageHeight,
                    [index](wxGraphicsContext* gc) { DrawOwnArt(gc, index); });
}

// The theme's picture at 16 x 16 in a strip cell: its last row (the
// picture's margin) is cut off.
wxImage ThemeImage(int index) {
  // Gives an invalid image when the theme has nothing, which the caller must test with IsOk.
  wxArtID art = ThemeArt(index);
  if (art.empty()) return wxImage();
  wxBitmap bitmap = wxArtProvider::GetBitmap(art, wxART_TOOLBAR, wxSize(16, 16));
  if (!bitmap.IsOk()) return wxImage();
  wxImage image = bitmap.ConvertToImage();
  // A provider may answer with another size than the one asked for, and the crop below counts on
  // 16 x 16.
  if (image.GetWidth() != 16 || image.GetHeight() != 16)
    image.Rescale(16, 16, wxIMAGE_QUALITY_HIGH);
  // The picture needs an alpha channel to keep its see-through parts on the toolbar.
  if (!image.HasAlpha()) image.InitAlpha();
  return image.Size(wxSize(kToolbarImageWidth, kToolbarImageHeight), wxPoint(0, 0));
}

}  // namespace

wxBitmap ToolbarStripImage(int index) {
  wxImage image = ThemeImage(index);
  if (!image.IsOk()) image = OwnArt(index);
  return wxBitmap(image);
}

namespace {

// A key: gold when it opens something, grey otherwise.
void Key(wxGraphicsContext* gc, const wxColour& colour) {
  gc->SetPen(wxPen(kInk, 1));
  gc->SetBrush(wxBrush(colour));
  gc->DrawEllipse(1, 4, 7, 7);
  gc->DrawRectangle(7, 6.5, 8, 2);
  gc->DrawRectangle(11, 8.5, 2, 3);
  // The hole goes on last, over the bow; drawn earlier it would be covered.
  gc->SetBrush(wxBrush(kPaper));
  gc->DrawEllipse(3, 6, 3, 3);
}

// The numbers are the images chosen by ProviderStatusIcon, AgentStatusIcon and FirewallStatusIcon
// in framebase.cc, and both sides must change together. A provider's enabled and disabled numbers
// (2 and 9, 3 and 10, 5 and 12) share one shape and differ in colour. An index without a case
// leaves a valid but fully transparent picture, so its pane looks empty.
void DrawStatusArt(wxGraphicsContext* gc, int index) {
  const wxColour grey(170, 170, 170);
  const wxColour gold(230, 180, 40);
  bool disabled = index == 9 || index == 10 || index == 12;
  switch (index) {
    case 2:
    case 9:  // a card reader
      Frame(gc, 1, 5, 14, 8, disabled ? grey : kBlue);
      Frame(gc, 4, 2, 8, 5, kPaper);
      return;
    case 3:
    case 10:  // a token
      Frame(gc, 5, 1, 6, 14, disabled ? grey : kGreen);
      Frame(gc, 6, 3, 4, 3, kPaper);
      return;
    case 5:
    case 12: Key(gc, disabled ? grey : gold); return;
    case 14:  // a wall of bricks
      // Odd rows are shifted by 3, half a brick. Columns start at -1 so that the shifted rows have
      // a brick at the left edge too: row 1 begins at x -2.
      for (int row = 0; row < 4; ++row)
        for (int col = -1; col < 3; ++col)
          Frame(gc, col * 6 + (row % 2) * 3 + 1, row * 3.5 + 1.5, 6, 4, kRed);
      return;
    case 15:  // no agent
      Key(gc, grey);
      Line(gc, kRed, 2, 2, 14, 14, 2);
      return;
    case 16: Key(gc, grey); return;
    case 17: Key(gc, gold); return;
  }
  // 18 and the rest: nothing to show.
}

}  // namespace

// Runs draw on a transparent image of the given size. If no graphics context can be made, draw is
// not called and the image stays empty but valid.
wxImage DrawnImage(int width, int height, const std::function<void(wxGraphicsContext*)>& draw) {
  wxImage image(width, height);
  image.InitAlpha();
  // InitAlpha makes every pixel opaque; without this the picture would stand on a black block.
  memset(image.GetAlpha(), 0, static_cast<size_t>(width) * height);
  // The context puts its drawing into the image when it goes.
  std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(image));
  if (gc) draw(gc.get());
  gc.reset();
  return image;
}

wxBitmap StatusPaneImage(int index) {
  return wxBitmap(DrawnImage(kStatusIconSize, kStatusIconSize,
                             [index](wxGraphicsContext* gc) { DrawStatusArt(gc, index); }));
}

CFrameToolBar::CFrameToolBar(wxWindow* parent, int frame_kind, wxWindowID id)
    : CButtonBar(parent, id), frame_kind_(frame_kind) {
  SetName("Toolbar");
  ResetToolbar();
}

// Puts the default buttons of the bar's kind in place of the present ones, so frame_kind_ must be
// set before the constructor calls this.
bool CFrameToolBar::ResetToolbar() {
  SetButtons(DefaultFrameBarButtons(frame_kind_));
  SetLabel(WxTextFromBytes(LoadResString(61254)));
  return true;
}

// Searches the present buttons, not the defaults, so a command taken off the bar gives -1. Buttons
// with a user image are passed over.
int CFrameToolBar::ImageIndexOf(int command) const {
  for (const BarButton& button : buttons_)
    if (button.kind == BarButtonKind::kCommand && button.command == command && !button.user_image)
      return button.image;
  return -1;
}

CFrameTerminalToolBar::CFrameTerminalToolBar(wxWindow* parent, wxWindowID id)
    : CFrameToolBar(parent, kFrameTerminal, id) {}
CFrameFileTransferToolBar::CFrameFileTransferToolBar(wxWindow* parent, wxWindowID id)
    : CFrameToolBar(parent, kFrameFileTransfer, id) {}
CFrameTunnelToolBar::CFrameTunnelToolBar(wxWindow* parent, wxWindowID id)
    : CFrameToolBar(parent, kFrameTunnel, id) {}

// Returns the hook that was set before, so a caller can put it back. An empty hook turns the
// double-click off.
SettingsPageHook SetStatusPaneSettingsHook(SettingsPageHook hook) {
  std::swap(g_settings_page_hook, hook);
  return hook;
}

CIconStatusBar::CIconStatusBar(wxWindow* parent, wxWindowID id, long style)
    : wxStatusBar(parent, id, style, "kvIconStatusBar") {
  // Kept in a member so that the way a menu is shown can be replaced. RightClickAt deletes the
  // menu as soon as this returns, so a replacement must be done with it by then.
  menu_shower_ = [](wxWindow* owner, wxMenu* menu, const wxPoint& client) {
    owner->PopupMenu(menu, client);
  };
  Bind(wxEVT_LEFT_DCLICK, &CIconStatusBar::OnDoubleClick, this);
  Bind(wxEVT_RIGHT_DOWN, &CIconStatusBar::OnRightDown, this);
  Bind(wxEVT_SIZE, &CIconStatusBar::OnSize, this);
  Bind(wxEVT_MOTION, &CIconStatusBar::OnMotion, this);
}

// The -1 for a position without an id leads to no settings page and no menu, so callers can pass
// the result on.
int CIconStatusBar::PaneId(int index) const {
  return index >= 0 && index < static_cast<int>(pane_ids_.size()) ? pane_ids_[index] : -1;
}

int CIconStatusBar::PaneWidthFor(const wxString& text) const {
  // The field's border and the text's inset on either side.
  return GetTextExtent(text).x + FromDIP(kPaneTextMargin);
}

// An icon pane holds no text, so its text width would be the margin of 14 alone, too narrow for an
// icon of 16. The minimum of 24 applies even before an icon is set.
int CIconStatusBar::FixedPaneWidth(int pane, const wxString& text) const {
  int width = PaneWidthFor(text);
  int id = PaneId(pane);
  if (id == kStatusPaneIdFirewall || id == kStatusPaneIdAgent || id == kStatusPaneIdProvider)
    width = std::max(width, FromDIP(kStatusIconSize + kIconMargin));
  return width;
}

// Measures the texts the panes hold now, so the ids and any sizing texts must be in place first.
// Pane 0 keeps -1, which wxStatusBar takes as a share of the free room. Call it again whenever the
// number of fields changes, since SetStatusWidths expects one width for each field.
void CIconStatusBar::SizePanesToText() {
  widths_.assign(GetFieldsCount(), -1);
  for (size_t i = 1; i < widths_.size(); ++i)
    widths_[i] = FixedPaneWidth(static_cast<int>(i), GetStatusText(static_cast<int>(i)));
  ApplyWidths();
}

void CIconStatusBar::ApplyWidths() {
  // A size event can arrive before SizePanesToText has run.
  if (widths_.empty()) return;
  // The message pane stretches over what the other panes leave.  A bar too
  // narrow for them all keeps it as wide as its margins, and the widest
  // of the others gives up the rest (its whole text is its tip), so that
  // no pane is pushed past the bar's end.
  std::vector<int> widths = widths_;
  // The extra room and the squeezing below go into a copy; widths_ keeps what the panes want, so a
  // bar made wider again gets its full panes back.
  if (widths.size() > 1 && HasFlag(wxSTB_SIZEGRIP)) widths.back() += FromDIP(kSizeGripWidth);
  const int margin = FromDIP(kPaneTextMargin);
  int rest = GetClientSize().x;
  for (size_t i = 1; i < widths.size(); ++i) rest -= widths[i] + GetBorderX();
  // Say the margin is 14, the border 2, the bar 300 wide and the other panes want 100, 150 and 60.
  // Then rest is 300 - 316 = -16, so 30 are missing and the widest pane goes from 150 to 120. The
  // sum is now 14 + 280 + 6 = 300.
  if (rest < margin) {
    widths[0] = margin;
    if (widths.size() > 1) {
      auto widest = std::max_element(widths.begin() + 1, widths.end());
      *widest = std::max(margin, *widest - (margin - rest));
    }
  }
  SetStatusWidths(static_cast<int>(widths.size()), widths.data());
}

void CIconStatusBar::OnSize(wxSizeEvent& event) {
  ApplyWidths();
  // Lets the base class handle the new size as well.
  event.Skip();
}

void CIconStatusBar::SetPaneIcon(int pane, const wxBitmap& icon, const wxString& tip) {
  // The message pane is refused along with positions out of range; it shows text only.
  if (pane <= 0 || pane >= GetFieldsCount()) return;
  // Both lists grow together, so a pane that has an icon slot also has a tip slot.
  if (icons_.size() < static_cast<size_t>(GetFieldsCount())) {
    icons_.resize(GetFieldsCount());
    tips_.resize(GetFieldsCount());
  }
  icons_[pane] = icon;
  tips_[pane] = tip;
  // The icon stands in place of text; an old text would otherwise still be there for GetStatusText
  // and for measuring.
  SetStatusText(wxString(), pane);
  Refresh();
}

wxBitmap CIconStatusBar::PaneIcon(int pane) const {
  return pane >= 0 && pane < static_cast<int>(icons_.size()) ? icons_[pane] : wxBitmap();
}

// Called by wxStatusBar for each field it paints. An icon is centred and the base class is left
// out, so no text is drawn over it; panes without a valid icon are painted as usual.
void CIconStatusBar::DrawFieldText(wxDC& dc, const wxRect& rect, int pane, int text_height) {
  if (pane >= 0 && pane < static_cast<int>(icons_.size()) && icons_[pane].IsOk()) {
    wxSize size = icons_[pane].GetSize();
    dc.DrawBitmap(icons_[pane], rect.x + (rect.width - size.x) / 2,
                  rect.y + (rect.height - size.y) / 2, true);
    return;
  }
  wxStatusBar::DrawFieldText(dc, rect, pane, text_height);
}

void CIconStatusBar::OnMotion(wxMouseEvent& event) {
  // An icon pane tells what its icon means.
  int pane = PaneAt(ClientToScreen(event.GetPosition()));
  wxString tip = pane >= 0 && pane < static_cast<int>(tips_.size()) ? tips_[pane] : wxString();
  // The comparison avoids setting the same tip again at each mouse move.
  if (!tip.empty() && GetToolTipText() != tip) {
    SetToolTip(tip);
    // Remembers that the tip is ours; only then is it removed when the pointer leaves the icon
    // panes.
    icon_tip_ = true;
  } else if (tip.empty() && icon_tip_) {
    // Elsewhere the bar's own tips (a cut text in full) are left alone.
    UnsetToolTip();
    icon_tip_ = false;
  }
  event.Skip();
}

// Fits the pane to its new text, growing or shrinking, and lays out the bar only when the width
// really changes. The message pane is not measured because it stretches. Before SizePanesToText
// has run, just the text is set.
void CIconStatusBar::SetPaneText(int pane, const wxString& text) {
  if (pane < 0 || pane >= GetFieldsCount()) return;
  if (pane > 0 && pane < static_cast<int>(widths_.size())) {
    int needed = FixedPaneWidth(pane, text);
    if (needed != widths_[pane]) {
      widths_[pane] = needed;
      ApplyWidths();
    }
  }
  SetStatusText(text, pane);
}

// Sets the text but leaves the painting to a later paint event. The flag covers just this call:
// SetStatusText reaches DoUpdateStatusText before it returns, and that is where the flag is read.
void CIconStatusBar::SetPaneTextLater(int pane, const wxString& text) {
  update_later_ = true;
  SetPaneText(pane, text);
  update_later_ = false;
}

void CIconStatusBar::DoUpdateStatusText(int pane) {
  // The base class paints the pane at once and waits for the display.
  if (!update_later_) return wxStatusBar::DoUpdateStatusText(pane);
  wxRect rect;
  // Only marks the area as needing paint, so several changes in a row can be painted at one go.
  if (GetFieldRect(pane, rect)) RefreshRect(rect);
}

// Goes from logical pane to id to position: in a terminal frame's bar 4 becomes 3130 and then
// index 5. A bar without that pane gives the message pane.
int CIconStatusBar::GetKindPane(int logical_pane) const {
  return FindPaneById(pane_ids_, KindPaneId(logical_pane));
}

// Gives -1 for a point outside the bar or between two panes.
int CIconStatusBar::PaneAt(const wxPoint& screen) const {
  wxPoint client = ScreenToClient(screen);
  for (int i = 0; i < GetFieldsCount(); ++i) {
    wxRect rect;
    if (GetFieldRect(i, rect) && rect.Contains(client)) return i;
  }
  return -1;
}

// Returns true only when the click was used, so that OnDoubleClick can pass the others on. A click
// on the firewall pane, id 3129, hands page 33114 to the hook.
bool CIconStatusBar::DoubleClickAt(const wxPoint& screen) {
  // The icon panes are tried in this order: PKCS #11, firewall, agent.
  int pane = PaneAt(screen);
  int id = PaneId(pane);
  if (pane < 0 || id == kStatusPaneIdMessage) return false;
  int page = SettingsPageForPane(id);
  if (page == 0 || !g_settings_page_hook) return false;
  // The page is handed over first because ProcessEvent runs the settings command at once, before
  // it returns.
  g_settings_page_hook(page);
  if (wxWindow* frame = wxGetTopLevelParent(this)) {
    wxCommandEvent settings(wxEVT_MENU, CommandToWxId(kCmdSettings));
    settings.SetEventObject(this);
    frame->GetEventHandler()->ProcessEvent(settings);
  }
  return true;
}

// Gives null for a pane without a menu; otherwise the caller owns the menu and must delete it.
wxMenu* CIconStatusBar::CreatePaneMenu(int pane_index) const {
  if (pane_index < 0) return nullptr;
  const PaneMenu& spec = PaneMenuForPane(PaneId(pane_index));
  if (spec.items.empty()) return nullptr;
  // The popup shows its items only; its name ("Providers", "Agent") is the
  // menu's, not a line of it.
  auto* menu = new wxMenu;
  for (const PaneMenuItem& item : spec.items) {
    if (item.command == 0) {
      menu->AppendSeparator();
    } else {
      menu->Append(CommandToWxId(item.command), wxString::FromUTF8(item.text));
    }
  }
  return menu;
}

// The menu is shown on the frame, not on the bar, so its commands start at the frame's handlers;
// the point is converted to the frame's coordinates to match.
bool CIconStatusBar::RightClickAt(const wxPoint& screen) {
  wxMenu* menu = CreatePaneMenu(PaneAt(screen));
  if (!menu) return false;
  wxWindow* frame = wxGetTopLevelParent(this);
  if (!frame) frame = this;
  menu_shower_(frame, menu, frame->ScreenToClient(screen));
  delete menu;
  return true;
}

void CIconStatusBar::OnDoubleClick(wxMouseEvent& event) {
  if (!DoubleClickAt(wxGetMousePosition())) event.Skip();
}

void CIconStatusBar::OnRightDown(wxMouseEvent& event) {
  if (!RightClickAt(wxGetMousePosition())) event.Skip();
}

// The order matters: the fields must exist before they are measured, and the ids must be set
// before SizePanesToText, which gives icon panes their minimum width by id. The frame, as parent,
// owns the bar.
CIconStatusBar* CreateIconStatusBar(wxWindow* frame, int frame_kind, int number, long style,
                                    wxWindowID id) {
  auto* bar = new CIconStatusBar(frame, id, style);
  bar->SetFieldsCount(number);
  bar->SetPaneIds(StatusPaneIdsForKind(frame_kind, number));
  bar->SizePanesToText();
  return bar;
}
