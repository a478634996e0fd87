// The frames' main toolbars with their default buttons, and the status bar
// whose icon panes open settings pages on a double-click and the provider
// and agent menus on a right-click.
#pragma once

#include <wx/statusbr.h>

#include <functional>
#include <vector>

#include "client/shell/buttonbar_wx.h"
#include "client/shell/frametoolbars.h"

class wxMenu;

class wxGraphicsContext;

// A transparent image of the size with what `draw` paints on it (our own
// art for the bars and the status panes).
wxImage DrawnImage(int width, int height, const std::function<void(wxGraphicsContext*)>& draw);

// The toolbar strip's image `index` (16 x 15 pixels): the desktop icon
// theme's picture where one fits the command, our own art elsewhere.
wxBitmap ToolbarStripImage(int index);

// The status panes' picture `index` (16 x 16 pixels), our own art.
wxBitmap StatusPaneImage(int index);

// A frame kind's main toolbar: a button bar whose defaults are the kind's
// buttons.  The commands' wx ids are those of the menu bar (CommandToWxId).
class CFrameToolBar : public CButtonBar {
 public:
  CFrameToolBar(wxWindow* parent, int frame_kind, wxWindowID id = wxID_ANY);

  int frame_kind() const { return frame_kind_; }
  // Removes every button, adds the default buttons and lays the bar out.
  bool ResetToolbar() override;
  // The strip image of the command's button; -1 when it has none.
  int ImageIndexOf(int command) const;

 private:
  int frame_kind_;
};

class CFrameTerminalToolBar : public CFrameToolBar {
 public:
  explicit CFrameTerminalToolBar(wxWindow* parent, wxWindowID id = wxID_ANY);
};
class CFrameFileTransferToolBar : public CFrameToolBar {
 public:
  explicit CFrameFileTransferToolBar(wxWindow* parent, wxWindowID id = wxID_ANY);
};
class CFrameTunnelToolBar : public CFrameToolBar {
 public:
  explicit CFrameTunnelToolBar(wxWindow* parent, wxWindowID id = wxID_ANY);
};

// Makes the settings page with the title string id the one the Settings
// dialog opens on next.  The application sets it; while none is set the
// icon panes' double-clicks do nothing.
using SettingsPageHook = std::function<void(int page_title_id)>;
SettingsPageHook SetStatusPaneSettingsHook(SettingsPageHook hook);

class CIconStatusBar : public wxStatusBar {
 public:
  CIconStatusBar(wxWindow* parent, wxWindowID id = wxID_ANY, long style = wxSTB_DEFAULT_STYLE);

  // The id of each pane, in pane order.
  void SetPaneIds(std::vector<int> ids) { pane_ids_ = std::move(ids); }
  // Sizes every pane but the stretching message pane to the text it shows,
  // measured in the bar's font (an empty pane to its margins, an icon pane
  // at least as wide as its icon); the message pane takes the rest.
  void SizePanesToText();
  // Shows the text in the pane, which becomes as wide as the text (the
  // message pane stretches instead).
  void SetPaneText(int pane, const wxString& text);
  // The same for a pane whose text changes often: the bar repaints it with
  // its next paint instead of at once (no synchronous update).
  void SetPaneTextLater(int pane, const wxString& text);
  // The width a pane needs to show the text whole.
  int PaneWidthFor(const wxString& text) const;
  // Shows the icon in the pane instead of a text, with the tip that tells
  // what it means.
  void SetPaneIcon(int pane, const wxBitmap& icon, const wxString& tip);
  // The pane's icon; a null bitmap for a pane that shows none.
  wxBitmap PaneIcon(int pane) const;
  const std::vector<int>& pane_ids() const { return pane_ids_; }
  // The index of the pane that shows a logical pane (3 firewall, 4 agent,
  // 5 PKCS #11); the message pane's index for anything else.
  int GetKindPane(int logical_pane) const;
  // The pane index under a point in screen coordinates, -1 outside.
  int PaneAt(const wxPoint& screen) const;

  // A double-click at the point: selects the pane's settings page and runs
  // the Settings command.  True when it did.
  bool DoubleClickAt(const wxPoint& screen);
  // A right-click at the point: shows the pane's menu, owned by the frame.
  // True when there was one.
  bool RightClickAt(const wxPoint& screen);
  // The pane's popup menu (the caller owns it), none for a pane without.
  wxMenu* CreatePaneMenu(int pane_index) const;

  // How a popup is shown (tests record it instead).
  using MenuShower = std::function<void(wxWindow* owner, wxMenu* menu, const wxPoint& client)>;
  void SetMenuShower(MenuShower shower) { menu_shower_ = std::move(shower); }

 private:
  void OnDoubleClick(wxMouseEvent& event);
  void OnRightDown(wxMouseEvent& event);
  void OnSize(wxSizeEvent& event);
  void OnMotion(wxMouseEvent& event);
  void DrawFieldText(wxDC& dc, const wxRect& rect, int pane, int text_height) override;
  void DoUpdateStatusText(int pane) override;
  // Sets the panes' widths on the bar as wide as it is now.
  void ApplyWidths();
  int PaneId(int index) const;
  // The width a fixed pane needs for the text (and its icon).
  int FixedPaneWidth(int pane, const wxString& text) const;

  std::vector<int> pane_ids_;
  std::vector<int> widths_;
  std::vector<wxBitmap> icons_;
  std::vector<wxString> tips_;
  bool icon_tip_ = false;  // the tooltip shown is an icon pane's
  bool update_later_ = false;  // a text change waits for the next paint
  MenuShower menu_shower_;
};

// For a frame's OnCreateStatusBar: the icon status bar with the pane ids of
// the frame kind.
CIconStatusBar* CreateIconStatusBar(wxWindow* frame, int frame_kind, int number, long style,
                                    wxWindowID id);
