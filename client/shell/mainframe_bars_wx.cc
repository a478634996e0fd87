// The frame base's bars: the pane manager with the main toolbar and the
// profiles bar, their stored state and Reset Toolbars.
#include <wx/aui/framemanager.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include <memory>

#include "client/res/commandids.h"
#include "client/res/resstrings.h"
#include "client/shell/barstate.h"
#include "client/shell/buttonbar_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/mainframe_wx.h"
#include "wxcommon/wxtext_wx.h"

const char CMainFrame::kMainToolBarPane[] = "Toolbar";
const char CMainFrame::kProfilesBarPane[] = "Profiles";

namespace {

const char kViewPane[] = "View";

// Both bars sit in the outermost top dock, the main toolbar's row first.
wxAuiPaneInfo& DockBar(wxAuiPaneInfo& pane, int row) {
  // ToolbarPane() comes first because it turns docking on for all four sides; the left and right
  // sides are switched off after it. A pane's name and caption are not touched, so ResetBars can
  // run this on a pane already managed.
  return pane.ToolbarPane().Top().Layer(10).Row(row).Position(0).LeftDockable(false).RightDockable(
      false);
}

bool IsCentre(const wxAuiPaneInfo& pane) { return pane.dock_direction == wxAUI_DOCK_CENTER; }

}  // namespace

// Null before the manager is made, after ReleaseBarManager, and when it manages no window. Unlike
// PaneManager this never creates one, so callers must handle null.
wxAuiManager* CMainFrame::GetBarManager() const {
  return bar_manager_ && bar_manager_->GetManagedWindow() ? bar_manager_ : nullptr;
}

// Made on first use, so panes can be added before InstallBars runs.
wxAuiManager& CMainFrame::PaneManager() {
  if (!bar_manager_) bar_manager_ = new wxAuiManager(this);
  return *bar_manager_;
}

void CMainFrame::ReleaseBarManager() {
  if (!bar_manager_) return;
  // UnInit must precede the delete: it detaches the manager from the frame's event handling, which
  // would otherwise still reach a deleted object. Clearing the pointer makes a second call
  // harmless.
  bar_manager_->UnInit();
  delete bar_manager_;
  bar_manager_ = nullptr;
}

void CMainFrame::InstallBars(CButtonBar* main_toolbar) {
  if (!main_toolbar) return;
  // The bars are installed once; a second toolbar would stay an unmanaged
  // child of the frame.
  if (main_toolbar_) {
    main_toolbar->Destroy();
    return;
  }
  wxAuiManager& manager = PaneManager();
  main_toolbar_ = main_toolbar;
  profiles_bar_ = new CProfilesBar(this);
  for (CButtonBar* bar : {main_toolbar_, static_cast<CButtonBar*>(profiles_bar_)}) {
    bar->SetPopupMaker([this](const BarButton& button) { return CreateProfilesPopup(button); });
    bar->SetContextHandler(
        [this](CButtonBar* at, const wxPoint& client) { OnBarContextMenu(at, client); });
  }

  // The frame's view (a child no pane holds) fills the client area.
  bool has_centre = false;
  // A centre pane added earlier through PaneManager is kept, and no child is picked for the role.
  for (size_t i = 0; i < manager.GetAllPanes().GetCount(); ++i)
    has_centre = has_centre || IsCentre(manager.GetAllPanes()[i]);
  if (!has_centre) {
    for (wxWindow* child : GetChildren()) {
      // Bars, status bars, toolbars, top-level windows and children that already have a pane are
      // passed over; the first child left becomes the centre, and the search stops there.
      if (child == main_toolbar_ || child == profiles_bar_ || child->IsTopLevel() ||
          dynamic_cast<wxStatusBar*>(child) || dynamic_cast<wxToolBar*>(child) ||
          dynamic_cast<wxAuiToolBar*>(child) || manager.GetPane(child).IsOk())
        continue;
      manager.AddPane(child, wxAuiPaneInfo().Name(kViewPane).CenterPane());
      break;
    }
  }

  // The stored bars replace the defaults; a record that does not decode
  // leaves them.
  FrameBarState state;
  // Stored buttons go in before the panes are added, so the best sizes taken below measure the
  // buttons that will be shown. Records whose name matches neither bar are ignored.
  bool stored = LoadFrameBarState(GetFrameKind(), &state);
  if (stored) {
    for (const BarStateRecord& record : state.bars)
      if (CButtonBar* bar = FindBarByName(record.name)) bar->SetButtons(record.buttons);
  }
  wxAuiPaneInfo toolbar_pane;
  DockBar(toolbar_pane, 0).Name(kMainToolBarPane).Caption(WxTextFromBytes(LoadResString(61254)));
  manager.AddPane(main_toolbar_, toolbar_pane);
  wxAuiPaneInfo profiles_pane;
  DockBar(profiles_pane, 1).Name(kProfilesBarPane).Caption(WxTextFromBytes(LoadResString(61247)));
  manager.AddPane(profiles_bar_, profiles_pane);
  // The manager hands its gripper to each bar when it adds it: only then
  // does the bar know its whole size.
  for (CButtonBar* bar : {main_toolbar_, static_cast<CButtonBar*>(profiles_bar_)})
    manager.GetPane(bar).BestSize(bar->GetBestSize());
  if (stored) {
    if (!state.layout.empty()) {
      // Passing false puts off the layout, so the visibility changes that follow take effect
      // together in the single Update at the end. Loading hides every pane the layout string
      // doesn't name, which is why the centre is shown again.
      manager.LoadPerspective(WxTextFromBytes(state.layout), false);
      // The centre pane and any pane the layout does not name stay shown.
      for (size_t i = 0; i < manager.GetAllPanes().GetCount(); ++i) {
        wxAuiPaneInfo& pane = manager.GetAllPanes()[i];
        if (IsCentre(pane)) pane.Show(true);
      }
    }
    for (const BarStateRecord& record : state.bars) {
      // The record's own visible flag is applied after the layout and so wins over what the layout
      // says. An unknown name yields a pane that fails IsOk.
      wxAuiPaneInfo& pane = manager.GetPane(record.name.c_str());
      if (pane.IsOk() && FindBarByName(record.name)) pane.Show(record.visible);
    }
    // Runs only when a stored state was loaded, and before Update, so pane changes made in it join
    // the same layout.
    AfterBarLayoutLoaded();
  }
  manager.Update();
}

CButtonBar* CMainFrame::FindBarByName(const std::string& name) const {
  if (name == kMainToolBarPane) return main_toolbar_;
  if (name == kProfilesBarPane) return profiles_bar_;
  return nullptr;
}

// The pane's flag decides where there is one, since the manager shows or hides the window from it
// at Update. A bar without a pane answers for itself.
bool CMainFrame::IsBarShown(wxWindow* bar) const {
  if (!bar) return false;
  wxAuiManager* manager = GetBarManager();
  if (!manager) return bar->IsShown();
  wxAuiPaneInfo& pane = manager->GetPane(bar);
  return pane.IsOk() ? pane.IsShown() : bar->IsShown();
}

void CMainFrame::ShowBar(wxWindow* bar, bool show) {
  if (!bar) return;
  wxAuiManager* manager = GetBarManager();
  wxAuiPaneInfo* pane = manager ? &manager->GetPane(bar) : nullptr;
  // GetPane returns a reference even when the bar has no pane, so IsOk has to be tested. A pane's
  // new flag needs Update to take effect; a bar outside the manager needs a size event to make the
  // frame lay itself out again.
  if (pane && pane->IsOk()) {
    pane->Show(show);
    manager->Update();
  } else {
    bar->Show(show);
    SendSizeEvent();
  }
}

// The caller owns the menu. Its check marks are set once, from the bars' visibility at this
// moment, so it should be built anew for each popup.
wxMenu* CMainFrame::CreateBarsMenu() const {
  auto* menu = new wxMenu;
  menu->AppendCheckItem(CommandToWxId(kCmdViewToolbarAlt), WxTextFromBytes(LoadResString(61254)))
      ->Check(IsBarShown(main_toolbar_));
  menu->AppendCheckItem(CommandToWxId(kCmdViewProfilesBar), WxTextFromBytes(LoadResString(61247)))
      ->Check(IsBarShown(profiles_bar_));
  menu->AppendSeparator();
  menu->Append(CommandToWxId(kCmdCustomize), "Customize...");
  return menu;
}

void CMainFrame::OnBarContextMenu(CButtonBar* bar, const wxPoint& client) {
  // The menu is deleted when this handler returns, so ShowMenu must be done with it by then.
  std::unique_ptr<wxMenu> menu(CreateBarsMenu());
  bar->ShowMenu(menu.get(), client);
}

// Returns true only when the command was carried out; false covers unknown commands and bars not
// yet installed. The view commands toggle: a shown bar is hidden and a hidden one shown.
bool CMainFrame::DoBarCommand(int command) {
  switch (command) {
    case kCmdViewToolbar:  // the terminal's View menu
    case kCmdViewToolbarAlt:
      if (!main_toolbar_) return false;
      ShowBar(main_toolbar_, !IsBarShown(main_toolbar_));
      return true;
    case kCmdViewProfilesBar:
      if (!profiles_bar_) return false;
      ShowBar(profiles_bar_, !IsBarShown(profiles_bar_));
      return true;
    case kCmdCustomize:
      if (!main_toolbar_) return false;
      OnCustomizeToolbars();
      return true;
  }
  return false;
}

// Menu events run the command, while update events set the check mark from the bar's present
// visibility. False leaves the event to the caller, as with an update event for kCmdCustomize,
// which has no bar to check.
bool CMainFrame::HandleBarEvent(wxEvent& event) {
  if (!main_toolbar_) return false;
  int command = CommandFromWxId(event.GetId());
  if (event.GetEventType() == wxEVT_MENU) return DoBarCommand(command);
  if (event.GetEventType() != wxEVT_UPDATE_UI) return false;
  bool toolbar = command == kCmdViewToolbarAlt || command == kCmdViewToolbar;
  wxWindow* bar = toolbar                          ? static_cast<wxWindow*>(main_toolbar_)
                  : command == kCmdViewProfilesBar ? static_cast<wxWindow*>(profiles_bar_)
                                                   : nullptr;
  if (!bar) return false;
  auto& update = static_cast<wxUpdateUIEvent&>(event);
  update.Enable(true);
  update.Check(IsBarShown(bar));
  return true;
}

// Must run before ReleaseBarManager, since without a manager nothing is saved.
void CMainFrame::SaveBarState() {
  wxAuiManager* manager = GetBarManager();
  if (!manager || !main_toolbar_) return;
  FrameBarState state;
  for (CButtonBar* bar : {main_toolbar_, static_cast<CButtonBar*>(profiles_bar_)}) {
    BarStateRecord record;
    // These names are the keys FindBarByName matches on loading, so renaming a pane would orphan
    // its stored buttons and visibility.
    record.name = bar == main_toolbar_ ? kMainToolBarPane : kProfilesBarPane;
    record.visible = IsBarShown(bar);
    record.buttons = bar->buttons();
    state.bars.push_back(std::move(record));
  }
  state.layout = manager->SavePerspective().utf8_string();
  SaveFrameBarState(GetFrameKind(), state);
}

void CMainFrame::ResetBars() {
  wxAuiManager* manager = GetBarManager();
  if (!manager || !main_toolbar_) return;
  int row = 0;
  for (CButtonBar* bar : {main_toolbar_, static_cast<CButtonBar*>(profiles_bar_)}) {
    bar->ResetToolbar();
    wxAuiPaneInfo& pane = manager->GetPane(bar);
    // The size is read after ResetToolbar so that it fits the default buttons. Dock() brings back
    // a floating bar, and the row counter gives the main toolbar row 0 and the profiles bar row 1,
    // as at installation. The stored state is not rewritten here.
    DockBar(pane, row++).Dock().BestSize(bar->GetBestSize()).Show(true);
  }
  manager->Update();
}

// Repaints the shown bars, then has the manager lay out its panes again; hidden bars are left out.
void CMainFrame::RefreshBars() {
  wxAuiManager* manager = GetBarManager();
  if (!manager || !main_toolbar_) return;
  for (CButtonBar* bar : {main_toolbar_, static_cast<CButtonBar*>(profiles_bar_)})
    if (IsBarShown(bar)) bar->Refresh();
  manager->Update();
}
