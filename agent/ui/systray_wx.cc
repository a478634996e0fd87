// The tray icon: state, tip, menu 130 and the clicks.
#include "agent/ui/systray_wx.h"

#include <wx/menu.h>

#include "agent/res/agentstrings.h"
#include "agent/ui/agentbitmaps_wx.h"
#include "agent/ui/agentcommandids.h"

namespace {

enum : unsigned int {
  kStrTitle = 57344,
  kStrUnlocked = 32803,
  kStrLocked = 32804,
  // The menu's item labels.
  kStrMenuOpen = 46901,
  kStrMenuAbout = 46902,
  kStrMenuUnlock = 46903,
  kStrMenuChangePassphrase = 46904,
  kStrMenuLock = 46905,
  kStrMenuHelp = 46906,
  kStrMenuExit = 46907,
};
constexpr int kIconUnlocked = 128;
constexpr int kIconLocked = 141;

}  // namespace

CSystemTray::CSystemTray(Hooks hooks) : hooks_(std::move(hooks)) {
  Bind(wxEVT_TASKBAR_LEFT_DOWN, &CSystemTray::OnLeftDown, this);
  Bind(wxEVT_TASKBAR_LEFT_DCLICK, &CSystemTray::OnLeftDoubleClick, this);
  // Choices from the popup menu arrive here as menu events; the right click needs no handler, as
  // wxTaskBarIcon calls CreatePopupMenu for it.
  Bind(wxEVT_MENU, &CSystemTray::OnMenu, this);
}

CSystemTray::~CSystemTray() { RemoveIcon(); }

wxString CSystemTray::TipText(bool locked) {
  return wxString::FromUTF8(LoadAgentString(kStrTitle) + " : " +
                            LoadAgentString(locked ? kStrLocked : kStrUnlocked));
}

bool CSystemTray::ShowState(bool locked) {
  // Stored before the picture is loaded, so locked() gives the requested state even when this
  // returns false.
  locked_ = locked;
  const wxBitmap picture = LoadAgentBitmap(locked ? kIconLocked : kIconUnlocked);
  // Without a picture SetIcon is not reached, and an icon shown earlier stays with its old tip.
  if (!picture.IsOk()) return false;
  return SetIcon(wxBitmapBundle(picture), TipText(locked));
}

wxMenu* CSystemTray::BuildMenu() const {
  // Asks the program rather than using locked_, which only holds the state last passed to
  // ShowState.
  const bool locked = hooks_.is_locked();
  auto* menu = new wxMenu;
  auto add = [&](int command, unsigned int label, bool enabled) {
    menu->Append(AgentCommandToWxId(command), wxString::FromUTF8(LoadAgentString(label)));
    // Enable finds the item by its id, so it has to follow Append.
    menu->Enable(AgentCommandToWxId(command), enabled);
  };
  // Open, the double click's command, comes first: wxGTK shows no item in
  // bold.
  add(kCmdOpen, kStrMenuOpen, true);
  add(kCmdAbout, kStrMenuAbout, true);
  menu->AppendSeparator();
  // When locked, only Unlock of these three is enabled; when unlocked, only the other two.
  add(kCmdUnlock, kStrMenuUnlock, locked);
  add(kCmdChangePassphrase, kStrMenuChangePassphrase, !locked);
  add(kCmdLock, kStrMenuLock, !locked);
  menu->AppendSeparator();
  add(kCmdHelp, kStrMenuHelp, true);
  menu->AppendSeparator();
  add(kCmdExit, kStrMenuExit, true);
  return menu;
}

bool CSystemTray::RaiseModalInstead() {
  // Depth 0 means no modal dialog, and the caller carries on with the click.
  if (hooks_.modal_depth() <= 0) return false;
  hooks_.bring_modal_to_front();
  return true;
}

wxMenu* CSystemTray::CreatePopupMenu() {
  // A null menu makes wxWidgets show none. Otherwise it deletes the returned menu after use, so
  // each click needs a new one.
  if (RaiseModalInstead()) return nullptr;
  return BuildMenu();
}

void CSystemTray::OnLeftDown(wxTaskBarIconEvent& event) {
  // wxGTK activates the icon on a left click: a click left unhandled here
  // comes back as the double click.
  if (!RaiseModalInstead()) event.Skip();
}

void CSystemTray::OnLeftDoubleClick(wxTaskBarIconEvent&) {
  if (RaiseModalInstead()) return;
  // The event is not skipped: the double click ends with this command.
  hooks_.run_command(kCmdOpen);
}

void CSystemTray::OnMenu(wxCommandEvent& event) {
  // Reverses the mapping BuildMenu applied, so the hook receives the program's own command number.
  hooks_.run_command(AgentCommandFromWxId(event.GetId()));
}
