#include "client/shell/frametoolbars_wx.h"

#include <wx/artprov.h>
#include <wx/dcmemory.h>
#include <wx/menu.h>
#include <wx/toplevel.h>

#include <utility>

#include "client/res/commandids.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/windowlayout.h"

namespace {

SettingsPageHook g_settings_page_hook;

// The strip's pictures that the art provider has a likeness for.
wxArtID StripArt(int index) {
  switch (index) {
    case 0: return wxART_FILE_SAVE;
    case 3: return wxART_COPY;
    case 4: return wxART_PASTE;
    case 5: return wxART_NEW;
    case 6: return wxART_FOLDER_OPEN;
    case 11: return wxART_REDO;
    case 12: return wxART_GO_DOWN;
    case 13: return wxART_GO_UP;
    case 16: return wxART_LIST_VIEW;
    case 17: return wxART_REPORT_VIEW;
    case 18: return wxART_HELP_BOOK;
    case 19: return wxART_HELP;
    case 20: return wxART_PRINT;
    case 23: return wxART_FIND;
    case 34: return wxART_CROSS_MARK;
  }
  return wxArtID();
}

// A picture of our own: a framed square in a colour of the index.
wxBitmap DrawnImage(int index) {
  wxBitmap bitmap(kToolbarImageWidth, kToolbarImageHeight);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  unsigned char r = static_cast<unsigned char>(60 + (index * 53) % 190);
  unsigned char g = static_cast<unsigned char>(60 + (index * 97) % 190);
  unsigned char b = static_cast<unsigned char>(60 + (index * 31) % 190);
  dc.SetPen(*wxBLACK_PEN);
  dc.SetBrush(wxBrush(wxColour(r, g, b)));
  dc.DrawRoundedRectangle(1, 1, kToolbarImageWidth - 2, kToolbarImageHeight - 2, 3);
  dc.SelectObject(wxNullBitmap);
  return bitmap;
}

}  // namespace

wxBitmap ToolbarStripImage(int index) {
  wxArtID art = StripArt(index);
  if (!art.empty()) {
    wxBitmap bitmap = wxArtProvider::GetBitmap(art, wxART_TOOLBAR);
    if (bitmap.IsOk()) {
      wxImage image = bitmap.ConvertToImage();
      image.Rescale(kToolbarImageWidth, kToolbarImageHeight, wxIMAGE_QUALITY_HIGH);
      return wxBitmap(image);
    }
  }
  return DrawnImage(index);
}

CFrameToolBar::CFrameToolBar(wxWindow* parent, int frame_kind, wxWindowID id)
    : wxToolBar(parent, id, wxDefaultPosition, wxDefaultSize, wxTB_HORIZONTAL | wxTB_FLAT),
      frame_kind_(frame_kind) {
  SetToolBitmapSize(wxSize(kToolbarImageWidth, kToolbarImageHeight));
  ResetToolbar();
}

bool CFrameToolBar::ResetToolbar() {
  ClearTools();
  buttons_ = DefaultToolbarButtons(frame_kind_);
  for (const ToolbarButtonSpec& spec : buttons_) {
    if (spec.command == 0) {
      AddSeparator();
    } else {
      AddTool(CommandToWxId(spec.command), wxString(), ToolbarStripImage(spec.image));
    }
  }
  Realize();
  return true;
}

int CFrameToolBar::ImageIndexOf(int command) const {
  for (const ToolbarButtonSpec& spec : buttons_)
    if (spec.command != 0 && spec.command == command) return spec.image;
  return -1;
}

CFrameTerminalToolBar::CFrameTerminalToolBar(wxWindow* parent, wxWindowID id)
    : CFrameToolBar(parent, kFrameTerminal, id) {}
CFrameFileTransferToolBar::CFrameFileTransferToolBar(wxWindow* parent, wxWindowID id)
    : CFrameToolBar(parent, kFrameFileTransfer, id) {}
CFrameTunnelToolBar::CFrameTunnelToolBar(wxWindow* parent, wxWindowID id)
    : CFrameToolBar(parent, kFrameTunnel, id) {}

SettingsPageHook SetStatusPaneSettingsHook(SettingsPageHook hook) {
  std::swap(g_settings_page_hook, hook);
  return hook;
}

CIconStatusBar::CIconStatusBar(wxWindow* parent, wxWindowID id, long style)
    : wxStatusBar(parent, id, style, "kvIconStatusBar") {
  menu_shower_ = [](wxWindow* owner, wxMenu* menu, const wxPoint& client) {
    owner->PopupMenu(menu, client);
  };
  Bind(wxEVT_LEFT_DCLICK, &CIconStatusBar::OnDoubleClick, this);
  Bind(wxEVT_RIGHT_DOWN, &CIconStatusBar::OnRightDown, this);
}

int CIconStatusBar::PaneId(int index) const {
  return index >= 0 && index < static_cast<int>(pane_ids_.size()) ? pane_ids_[index] : -1;
}

int CIconStatusBar::GetKindPane(int logical_pane) const {
  return FindPaneById(pane_ids_, KindPaneId(logical_pane));
}

int CIconStatusBar::PaneAt(const wxPoint& screen) const {
  wxPoint client = ScreenToClient(screen);
  for (int i = 0; i < GetFieldsCount(); ++i) {
    wxRect rect;
    if (GetFieldRect(i, rect) && rect.Contains(client)) return i;
  }
  return -1;
}

bool CIconStatusBar::DoubleClickAt(const wxPoint& screen) {
  // The icon panes are tried in this order: PKCS #11, firewall, agent.
  int pane = PaneAt(screen);
  int id = PaneId(pane);
  if (pane < 0 || id == kStatusPaneIdMessage) return false;
  int page = SettingsPageForPane(id);
  if (page == 0 || !g_settings_page_hook) return false;
  g_settings_page_hook(page);
  if (wxWindow* frame = wxGetTopLevelParent(this)) {
    wxCommandEvent settings(wxEVT_MENU, CommandToWxId(kCmdSettings));
    settings.SetEventObject(this);
    frame->GetEventHandler()->ProcessEvent(settings);
  }
  return true;
}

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

CIconStatusBar* CreateIconStatusBar(wxWindow* frame, int frame_kind, int number, long style,
                                    wxWindowID id) {
  auto* bar = new CIconStatusBar(frame, id, style);
  bar->SetFieldsCount(number);
  bar->SetPaneIds(StatusPaneIdsForKind(frame_kind, number));
  return bar;
}
