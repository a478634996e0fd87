/*
 * Shows a list of button records as wxAuiToolBar tools and routes mouse input on them. buttons_ is
 * the master copy: SetButtons, InsertButtonAt and RemoveButtonAt change it, adjust selected_ and
 * call Rebuild, which recreates the tools. Ids of profile and profile menu tools are computed from
 * their position, so records and tools have to stay in step. OnToolClick maps an id back to its
 * record, handles the profile kinds through the installed callbacks and lets command clicks travel
 * on to the frame.
 */
#include "client/shell/buttonbar_wx.h"

#include <wx/aui/framemanager.h>
#include <wx/brush.h>
#include <wx/frame.h>
#include <wx/graphics.h>
#include <wx/menu.h>
#include <wx/pen.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "client/res/resstrings.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/frametoolbars.h"
#include "client/shell/frametoolbars_wx.h"
#include "client/shell/profilesmenu.h"
#include "wxcommon/wxtext_wx.h"

namespace {

// Profile and profile menu buttons get tool ids of the bar's own, one per
// place on the bar, from a range no command id maps to.
constexpr int kOwnToolIdFirst = 23000;
constexpr int kOwnToolIdLast = 23999;

bool IsOwnTool(const BarButton& button) {
  return button.kind == BarButtonKind::kProfile || button.kind == BarButtonKind::kProfileMenu;
}

// An index without a case draws nothing. The half coordinates centre one-unit lines on pixels,
// where whole ones would straddle two.
void DrawUserArt(wxGraphicsContext* gc, int index) {
  const wxColour ink(64, 64, 64);
  gc->SetPen(wxPen(ink, 1));
  switch (index) {
    case kUserImageProfileFolder: {
      gc->SetBrush(wxBrush(wxColour(252, 200, 80)));
      wxGraphicsPath folder = gc->CreatePath();
      folder.MoveToPoint(0.5, 3.5);
      folder.AddLineToPoint(5.5, 3.5);
      folder.AddLineToPoint(7.5, 5.5);
      folder.AddLineToPoint(15.5, 5.5);
      folder.AddLineToPoint(15.5, 13.5);
      folder.AddLineToPoint(0.5, 13.5);
      folder.CloseSubpath();
      gc->DrawPath(folder);
      return;
    }
    case kUserImageProfile: {
      // A page with a connection mark.
      gc->SetBrush(wxBrush(wxColour(250, 250, 250)));
      gc->DrawRectangle(2.5, 0.5, 10, 13);
      gc->SetPen(wxPen(wxColour(52, 101, 164), 2));
      gc->StrokeLine(5, 4.5, 10, 4.5);
      gc->StrokeLine(5, 7.5, 10, 7.5);
      gc->SetBrush(wxBrush(wxColour(78, 154, 6)));
      // Back to the ink pen, or the ellipse would get the thick blue outline of the two strokes
      // above.
      gc->SetPen(wxPen(ink, 1));
      gc->DrawEllipse(9.5, 8.5, 6, 6);
      return;
    }
    case kUserImageQuickConnect: {
      // A lightning bolt.
      gc->SetBrush(wxBrush(wxColour(237, 212, 0)));
      wxGraphicsPath bolt = gc->CreatePath();
      bolt.MoveToPoint(9.5, 0.5);
      bolt.AddLineToPoint(3.5, 8.5);
      bolt.AddLineToPoint(7.5, 8.5);
      bolt.AddLineToPoint(5.5, 14.5);
      bolt.AddLineToPoint(12.5, 5.5);
      bolt.AddLineToPoint(8.5, 5.5);
      bolt.CloseSubpath();
      gc->DrawPath(bolt);
      return;
    }
  }
}

// The image number indexes one of two sets, chosen by user_image. A button without an image still
// gets a bitmap of the usual size, drawn for index -1.
wxBitmap ButtonImage(const BarButton& button) {
  if (button.image >= 0)
    return button.user_image ? BarUserImage(button.image) : ToolbarStripImage(button.image);
  return BarUserImage(-1);
}

std::vector<std::string> ProfilesMenuFiles() {
  ProfilesMenuModel profiles;
  profiles.Build();
  std::vector<std::string> files;
  for (int i = 0; i < profiles.GetProfileCount(); ++i) files.push_back(profiles.GetProfileName(i));
  return files;
}

}  // namespace

wxBitmap BarUserImage(int index) {
  return wxBitmap(DrawnImage(kToolbarImageWidth, kToolbarImageHeight,
                             [index](wxGraphicsContext* gc) { DrawUserArt(gc, index); }));
}

CButtonBar::CButtonBar(wxWindow* parent, wxWindowID id)
    : wxAuiToolBar(parent, id, wxDefaultPosition, wxDefaultSize,
                   wxAUI_TB_DEFAULT_STYLE | wxAUI_TB_HORZ_LAYOUT) {
  SetToolBitmapSize(wxSize(kToolbarImageWidth, kToolbarImageHeight));
  menu_shower_ = [](wxWindow* owner, wxMenu* menu, const wxPoint& client) {
    owner->PopupMenu(menu, client);
  };
  profile_opener_ = [](const std::string& path) { CSshClientApp::Get().OpenProfile(path); };
  // Bound without an id, so clicks on command tools arrive here too and have to be skipped onward.
  // The update handler below is limited to the bar's own ids, which leaves the other tools'
  // updates to the frame.
  Bind(wxEVT_TOOL, &CButtonBar::OnToolClick, this);
  Bind(wxEVT_UPDATE_UI, &CButtonBar::OnOwnToolUpdate, this, kOwnToolIdFirst, kOwnToolIdLast);
  Bind(wxEVT_AUITOOLBAR_RIGHT_CLICK, &CButtonBar::OnToolRightClick, this);
  Bind(wxEVT_MOTION, &CButtonBar::OnMotion, this);
  Bind(wxEVT_LEAVE_WINDOW, &CButtonBar::OnLeave, this);
}

CButtonBar::~CButtonBar() = default;

void CButtonBar::SetButtons(std::vector<BarButton> buttons) {
  buttons_ = std::move(buttons);
  // The selection is a position, not a button: it survives a replacement of the list as long as
  // the new list reaches that far.
  if (selected_ >= static_cast<int>(buttons_.size())) selected_ = -1;
  Rebuild();
}

bool CButtonBar::ResetToolbar() {
  SetButtons({});
  return true;
}

void CButtonBar::InsertButtonAt(int index, const BarButton& button) {
  if (index < 0 || index > static_cast<int>(buttons_.size()))
    index = static_cast<int>(buttons_.size());
  buttons_.insert(buttons_.begin() + index, button);
  // The rule works on the list in place, so the button must already be inserted at index.
  ApplyDropRule(&buttons_, index, ProfilesMenuFiles());
  // With button 2 selected, an insertion at 1 or 2 moves the selection to 3, while one at 3 leaves
  // it. No selection (-1) is below any index here and stays.
  if (selected_ >= index) ++selected_;
  Rebuild();
}

void CButtonBar::RemoveButtonAt(int index) {
  if (index < 0 || index >= static_cast<int>(buttons_.size())) return;
  buttons_.erase(buttons_.begin() + index);
  if (selected_ == index)
    selected_ = -1;
  else if (selected_ > index)
    --selected_;
  Rebuild();
}

int CButtonBar::ButtonIndexAt(const wxPoint& client) const {
  bool vertical = m_orientation == wxVERTICAL;
  int count = static_cast<int>(buttons_.size());
  // Relies on Rebuild adding one tool per record in the same order, separators included, so that
  // tool i belongs to button i.
  for (int i = 0; i < count && i < static_cast<int>(GetToolCount()); ++i) {
    wxAuiToolBarItem* item = const_cast<CButtonBar*>(this)->FindToolByIndex(i);
    if (!item || !item->GetSizerItem()) continue;
    wxRect r = item->GetSizerItem()->GetRect();
    // A point in a button's first half goes before it, in its second half
    // after it.
    if (vertical ? client.y < r.y + r.height / 2 : client.x < r.x + r.width / 2) return i;
  }
  return count;
}

int CButtonBar::ToolIdAt(int index) const {
  if (index < 0 || index >= static_cast<int>(buttons_.size())) return wxID_NONE;
  const BarButton& button = buttons_[index];
  if (button.kind == BarButtonKind::kSeparator) return wxID_NONE;
  // The button at index 4 gets 23004. The id changes when the button moves, so ids must not be
  // kept across a Rebuild.
  if (IsOwnTool(button)) return kOwnToolIdFirst + index;
  return CommandToWxId(button.command);
}

int CButtonBar::ButtonIndexOfTool(int tool_id) const {
  if (tool_id >= kOwnToolIdFirst && tool_id <= kOwnToolIdLast) {
    int index = tool_id - kOwnToolIdFirst;
    // The record is checked as well as the range, since the place may now hold a command button or
    // a separator.
    return index < static_cast<int>(buttons_.size()) && IsOwnTool(buttons_[index]) ? index : -1;
  }
  // Buttons with the same command share one tool id, so the first of them is returned.
  for (size_t i = 0; i < buttons_.size(); ++i)
    if (!IsOwnTool(buttons_[i]) && buttons_[i].kind != BarButtonKind::kSeparator &&
        CommandToWxId(buttons_[i].command) == tool_id)
      return static_cast<int>(i);
  return -1;
}

// Does not take ownership. OnToolClick deletes its popup as soon as this returns, so an installed
// shower must not keep the pointer.
void CButtonBar::ShowMenu(wxMenu* menu, const wxPoint& client) {
  if (menu && menu_shower_) menu_shower_(this, menu, client);
}

void CButtonBar::Rebuild() {
  ClearTools();
  // The text style applies to the whole bar: one labelled button switches it on, and buttons
  // without show_label are then given an empty label.
  bool labels = std::any_of(buttons_.begin(), buttons_.end(),
                            [](const BarButton& b) { return b.show_label; });
  long style = GetWindowStyleFlag();
  long wanted = labels ? style | wxAUI_TB_TEXT : style & ~wxAUI_TB_TEXT;
  if (wanted != style) SetWindowStyleFlag(wanted);
  int count = static_cast<int>(buttons_.size());
  // Stops when the bar's own ids run out, after 1000 places; separators and command buttons use up
  // places too.
  for (int i = 0; i < count && kOwnToolIdFirst + i <= kOwnToolIdLast; ++i) {
    const BarButton& button = buttons_[i];
    if (button.kind == BarButtonKind::kSeparator) {
      AddSeparator();
      continue;
    }
    int id = ToolIdAt(i);
    wxString label = button.show_label ? WxTextFromBytes(button.label) : wxString();
    wxString tip = IsOwnTool(button) ? WxTextFromBytes(button.label)
                                     : WxTextFromBytes(CommandTooltip(button.command));
    // A command without a tooltip falls back to the button's label.
    if (tip.empty()) tip = WxTextFromBytes(button.label);
    wxString prompt = IsOwnTool(button) ? tip : WxTextFromBytes(CommandPrompt(button.command));
    AddTool(id, label, ButtonImage(button), tip, wxITEM_NORMAL);
    SetToolLongHelp(id, prompt);
  }
  // Needed after the tools change: it lays them out, and the best size read below depends on it.
  Realize();
  // The pane manager sizes the pane from the bar's best size.
  if (wxAuiManager* manager = wxAuiManager::GetManager(this)) {
    wxAuiPaneInfo& pane = manager->GetPane(this);
    // A bar not yet added as a pane gets an invalid pane record here, as may happen while
    // CProfilesBar is being constructed.
    if (pane.IsOk()) {
      pane.BestSize(GetBestSize());
      manager->Update();
    }
  }
}

void CButtonBar::OnToolClick(wxCommandEvent& event) {
  int index = ButtonIndexOfTool(event.GetId());
  if (index < 0 || !IsOwnTool(buttons_[index])) {
    event.Skip();  // a command button: the frame runs its command
    return;
  }
  // A copy, so the record stays valid if a callback changes buttons_.
  BarButton button = buttons_[index];
  std::string path;
  if (ProfileButtonClick(button, &path)) {
    if (profile_opener_) profile_opener_(path);
    return;
  }
  if (button.kind != BarButtonKind::kProfileMenu || !popup_maker_) return;
  std::unique_ptr<wxMenu> menu(popup_maker_(button));
  if (!menu) return;
  // The popup opens at the tool's lower left corner, in the bar's client coordinates.
  wxRect rect = GetToolRect(event.GetId());
  ShowMenu(menu.get(), rect.GetBottomLeft());
}

// Sends the event to the bar itself, so it takes the same path as a real click: OnToolClick first,
// then the parents if that skips it.
void CButtonBar::OnLeftClick(int tool_id, bool toggle_down) {
  wxCommandEvent event(wxEVT_TOOL, tool_id);
  event.SetEventObject(this);
  event.SetInt(toggle_down ? 1 : 0);
  ProcessWindowEvent(event);
}

void CButtonBar::UpdateWindowUI(long flags) {
  // The base class does this itself for idle updates; without the test they would run it twice.
  if (!(flags & wxUPDATE_UI_FROMIDLE)) DoIdleUpdate();
  wxAuiToolBar::UpdateWindowUI(flags);
}

void CButtonBar::OnOwnToolUpdate(wxUpdateUIEvent& event) {
  // Profile and profile menu buttons are always enabled; their ids are the
  // bar's own and mean nothing to the frame's command rules.
  event.Enable(ButtonIndexOfTool(event.GetId()) >= 0);
}

void CButtonBar::OnToolRightClick(wxAuiToolBarEvent& event) {
  // On a button or beside them: the bars' menu where the click was.
  if (context_handler_) context_handler_(this, event.GetClickPoint());
}

void CButtonBar::OnMouseEnter(int tool_id) {
  auto* frame = dynamic_cast<wxFrame*>(wxGetTopLevelParent(this));
  if (!frame) return;
  wxAuiToolBarItem* item = tool_id == -1 ? nullptr : FindTool(tool_id);
  // The long help is the prompt Rebuild stored. Passing false ends the help and lets the frame
  // restore its earlier status text.
  if (item)
    frame->DoGiveHelp(item->GetLongHelp(), true);
  else
    frame->DoGiveHelp(wxString(), false);
}

void CButtonBar::OnMotion(wxMouseEvent& event) {
  // Handlers added with Bind run before the toolbar's own, which still needs the event for its
  // hover drawing.
  event.Skip();
  wxAuiToolBarItem* item = FindToolByPosition(event.GetX(), event.GetY());
  int id = item && item->GetKind() != wxITEM_SEPARATOR ? item->GetId() : -1;
  // Motion events come in streams; the status bar is touched just when the tool under the pointer
  // changes. Separators and gaps count as -1.
  if (id == hover_tool_) return;
  hover_tool_ = id;
  OnMouseEnter(id);
}

void CButtonBar::OnLeave(wxMouseEvent& event) {
  event.Skip();
  if (hover_tool_ == -1) return;
  hover_tool_ = -1;
  OnMouseEnter(-1);
}

CProfilesBar::CProfilesBar(wxWindow* parent, wxWindowID id) : CButtonBar(parent, id) {
  SetName("Profiles");
  // The base constructor could not do this: a virtual call made there would reach
  // CButtonBar::ResetToolbar and leave the bar empty.
  ResetToolbar();
}

bool CProfilesBar::ResetToolbar() {
  SetButtons(DefaultProfilesBarButtons());
  // The same string resource names the last category of BuildCustomizeCategories.
  SetLabel(WxTextFromBytes(LoadResString(61247)));
  return true;
}
