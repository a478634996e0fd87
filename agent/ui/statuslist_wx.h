// The Status page's list: three columns without a header, each row drawn
// from its StatusRow record (agent/ui/statussummary.h) over a soft
// gradient, with an image, bold texts, lines above rows and link cells
// drawn as hyperlinks.  A link is activated by a click on its text or by
// Enter on the focused link and is reported to the parent with one posted
// EVT_STATUS_LINK event: GetInt() the link's parameter, GetClientData()
// its target item (CStatusItem*).  Tab and Shift+Tab go from link to link
// and then leave the list.  Rows are never selected.
//
// The list keeps pointers to the row records and owns none of them; their
// owner (CStatusSummary) must outlive the list's use of them.  Drawing a
// link writes the drawn extent of its text back into its cell; hits are
// tested against that extent.  GUI thread only.
#pragma once

#include <wx/event.h>
#include <wx/window.h>

#include <array>
#include <string>
#include <vector>

#include "agent/ui/banner_wx.h"
#include "agent/ui/colours.h"
#include "agent/ui/statuslinks.h"
#include "agent/ui/statussummary.h"

class CGradientPanel;

wxDECLARE_EVENT(EVT_STATUS_LINK, wxCommandEvent);

class CStatusListCtrl : public wxWindow, public StatusRowList {
 public:
  // The six pictures of the list's images 0 to 5.
  using PictureIds = std::array<int, kStatusImageCount>;

  CStatusListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                  const wxSize& size = wxDefaultSize);
  ~CStatusListCtrl() override;

  // Runs once (later calls do nothing): the colours, and when the first
  // picture id is not 0 the six pictures.  The scheme colours are used on
  // displays with rich colour unless force_system_colours; otherwise the
  // system's window colours, with cyan links on a dark window.
  void Initialise(const PictureIds& pictures, bool force_system_colours, RgbColour background,
                  RgbColour text, RgbColour link, RgbColour separator);
  bool IsInitialised() const { return initialised_; }
  // Merges the six pictures' colours into `palette` (CPaletteBitmap::
  // MergeInto); how many were added.
  size_t MergePalette(std::vector<RgbColour>* palette, int tolerance) const;

  // The frame around the page: it paints the list's background and
  // carries the caption.  Null for none.
  void SetPageFrame(CGradientPanel* frame);

  // StatusRowList.
  void SetColumns(int units0, int units1) override;
  int AddRow(StatusRow* row) override;
  bool UpdateRow(int index) override;
  void SetPanelCaption(const std::string& text) override;

  // The link whose drawn text holds `point` (client coordinates): its
  // parameter and target; with make_focus it becomes the focus link.
  bool HitTestLink(const wxPoint& point, bool make_focus, int* param, CStatusItem** target);
  // The keyboard's link; none clears it.  Repaints the rows concerned.
  void SetFocusLink(StatusLinkRef link);
  StatusLinkRef FocusLink() const { return focus_link_; }
  // A click: clears the focus link, hit-tests with make_focus and posts
  // the link's event on a hit.
  void ActivateLinkAt(const wxPoint& point);

  // Geometry and colours as drawn.
  int RowCount() const { return static_cast<int>(rows_.size()); }
  int RowHeight() const { return row_height_; }
  // The record of row `index`, null outside the list.
  const StatusRow* RowRecord(int index) const {
    return index >= 0 && index < RowCount() ? rows_[index] : nullptr;
  }
  wxRect RowRect(int row) const;
  std::array<int, 3> ColumnWidths() const;
  wxColour BackgroundColour() const { return background_; }
  wxColour TextColour() const { return text_; }
  wxColour LinkColour() const { return link_; }
  bool ImagesLoaded() const { return images_loaded_; }

 private:
  void ResolveColours();
  void LoadImages();
  void ApplyCaptionOffset();
  void PostLink(const StatusCell& cell);
  std::vector<const StatusRow*> ConstRows() const;
  wxRect CellRect(int row, int cell) const;
  void DrawCell(wxDC& dc, int row, int cell);
  void RefreshRowOf(StatusLinkRef link);

  void OnPaint(wxPaintEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void OnMotion(wxMouseEvent& event);
  void OnKeyDown(wxKeyEvent& event);
  void OnKillFocus(wxFocusEvent& event);
  void OnSize(wxSizeEvent& event);
  void OnSysColourChanged(wxSysColourChangedEvent& event);

  // Tab, Shift+Tab and Enter.
  void OnNextLink();
  void OnPrevLink();
  void OnActivateLink();

  bool initialised_ = false;
  bool images_loaded_ = false;
  bool force_system_colours_ = false;
  wxColour background_, text_, link_, separator_;
  RgbColour scheme_background_, scheme_text_, scheme_link_, scheme_separator_;
  PictureIds picture_ids_{};
  std::array<CPaletteBitmap, kStatusImageCount> pictures_;
  int row_height_ = 22;
  int image_offset_ = 0;
  wxFont underline_font_, bold_font_;
  bool hand_cursor_ = false;
  StatusLinkRef focus_link_;
  CGradientPanel* frame_ = nullptr;
  std::string caption_;
  bool has_caption_ = false;
  int units0_ = 0, units1_ = 0;
  std::vector<StatusRow*> rows_;
};
