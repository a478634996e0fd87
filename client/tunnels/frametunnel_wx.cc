// The tunnel window: the frame around the tunnel list, its menus and
// commands, the elapsed connection time and the closing rules.
#include "client/tunnels/frametunnel_wx.h"

#include <wx/menu.h>

#include <cstdlib>
#include <ctime>

#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/tunnels/tcpforward_wx.h"
#include "client/tunnels/tunnellist_wx.h"
#include "client/tunnels/tunnellistmodel.h"
#include "qsh32/util/sshrand.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

namespace {

CSshClientApp& App() { return CSshClientApp::Get(); }

// The function-local static is built on first use and shared by every tunnel window. The returned
// reference lets SetTunnelDialogRunner assign through it, while an empty runner makes RunDialog
// use the built-in dialog.
CFrameTunnel::TunnelDialogRunner& DialogRunner() {
  static CFrameTunnel::TunnelDialogRunner runner;
  return runner;
}

bool RunDialog(wxWindow* parent, int mode, TcpForwardValues* values) {
  if (DialogRunner()) return DialogRunner()(parent, mode, values);
  return RunTcpForwardDialog(parent, mode, values);
}

// What goes into the random pool for one key or mouse event.
struct InputNoise {
  int type;
  // The key code of a key event, or the button number of a mouse event, which is wxMOUSE_BTN_NONE
  // for plain motion.
  int code;
  int x, y;
  long timestamp;
  clock_t clock;
};

}  // namespace

// The timer's owner is this frame, so its ticks arrive here as wxEVT_TIMER events, which Create
// binds by the timer's id.
CFrameTunnel::CFrameTunnel() : elapsed_timer_(this) {}

CFrameTunnel::~CFrameTunnel() { elapsed_timer_.Stop(); }

void CFrameTunnel::SetTunnelDialogRunner(TunnelDialogRunner runner) {
  DialogRunner() = std::move(runner);
}

// The base window must exist first because the list is created as its child. On failure nothing is
// bound and list_ is not created; MakeTunnelFrame then destroys the frame.
bool CFrameTunnel::Create(const wxString& title, const wxPoint& pos, const wxSize& size) {
  if (!CMainFrame::Create(title, pos, size, kPaneCount)) return false;
  list_ = new CTunnelList(this);
  // The list stays disabled until OnConnected finds a usable SSH2 connection.
  list_->Enable(false);
  Bind(wxEVT_CLOSE_WINDOW, &CFrameTunnel::OnCloseEvent, this);
  Bind(wxEVT_TIMER, &CFrameTunnel::OnElapsedTimer, this, elapsed_timer_.GetId());
  // wxEVT_CHAR_HOOK reaches the top-level window before the focused child gets the key, so the
  // frame also sees keys typed in the list.
  Bind(wxEVT_CHAR_HOOK, &CFrameTunnel::OnCharHook, this);
  Bind(wxEVT_SET_FOCUS, &CFrameTunnel::OnFocus, this);
  Bind(wxEVT_ACTIVATE, &CFrameTunnel::OnActivate, this);
  // Mouse events go to the window under the pointer: the list and the
  // windows it is made of.
  std::vector<wxWindow*> windows = {list_};
  // The children are gathered once, here; a window the list creates later would contribute no
  // mouse noise.
  for (wxWindow* child : list_->GetChildren()) windows.push_back(child);
  for (wxWindow* window : windows) {
    for (const wxEventTypeTag<wxMouseEvent>& type :
         {wxEVT_MOTION, wxEVT_LEFT_DOWN, wxEVT_RIGHT_DOWN, wxEVT_LEFT_UP})
      window->Bind(type, &CFrameTunnel::OnMouseNoise, this);
  }
  return true;
}

// ---- Connection ------------------------------------------------------------------

int CFrameTunnel::OnConnected() {
  CMainFrame::OnConnected();
  int result = list_->OnConnected();
  ClientConnection* connection = App().connection().current();
  // A negative result from the list, no current connection or a protocol other than SSH2 leaves
  // the list disabled, yet the timer below starts in each case.
  if (result < 0 || !connection || !connection->IsSsh2()) {
    list_->Enable(false);
  } else {
    CConfigStorage* settings = GetSettings();
    std::string host = settings ? settings->GetCString(setting::kHostName) : std::string();
    SetIdleStatusText(WxTextFromBytes(FormatResString(33284, {host})));
    list_->Enable(true);
  }
  // A steady clock keeps the elapsed time from jumping when the system time is changed.
  connect_time_ = std::chrono::steady_clock::now();
  elapsed_timer_.Start(1000);
  return result;
}

void CFrameTunnel::OnDisconnected() {
  CMainFrame::OnDisconnected();
  elapsed_timer_.Stop();
  list_->ReleaseHold();
  list_->Enable(false);
  list_->RefreshTunnels(false);
}

void CFrameTunnel::ApplySettings() { list_->RefreshTunnels(false); }

// Which setting changed is not looked at: each change refreshes the list, just as ApplySettings
// does.
int CFrameTunnel::OnSettingChanged(int) {
  list_->RefreshTunnels(false);
  return 1;
}

void CFrameTunnel::OnElapsedTimer(wxTimerEvent&) { ShowElapsedTime(); }

void CFrameTunnel::ShowElapsedTime() {
  // The cast drops fractions: 61.9 seconds after connecting, 61 is formatted.
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                  connect_time_);
  SetStatusPaneText(kElapsedPane, WxTextFromBytes(FormatElapsedTime(elapsed.count())));
}

// ---- Input -----------------------------------------------------------------------

void CFrameTunnel::OnCharHook(wxKeyEvent& event) {
  InputNoise noise{static_cast<int>(event.GetEventType()),
                   event.GetKeyCode(),
                   event.GetX(),
                   event.GetY(),
                   event.GetTimestamp(),
                   clock()};
  // The noise is added before the key is interpreted, so keys that open the Connect dialog count
  // too.
  ssh_random_add_noise(&noise, sizeof noise);
  int code = event.GetKeyCode();
  bool connect_key = code == WXK_RETURN || code == WXK_NUMPAD_ENTER || code == WXK_SPACE;
  // HasAnyModifiers includes Shift, so Shift+Enter does not connect. While a connection exists
  // these keys fall through to the list.
  if (connect_key && !App().connection().current() && !event.HasAnyModifiers()) {
    // Posted: the Connect dialog runs after this key has been handled.
    CallAfter([this] {
      if (connect_) connect_();
    });
    // Returning without Skip consumes the key, so the list does not act on it as well.
    return;
  }
  event.Skip();
}

void CFrameTunnel::OnMouseNoise(wxMouseEvent& event) {
  InputNoise noise{static_cast<int>(event.GetEventType()),
                   event.GetButton(),
                   event.GetX(),
                   event.GetY(),
                   event.GetTimestamp(),
                   clock()};
  ssh_random_add_noise(&noise, sizeof noise);
  // Without Skip the list would lose its clicks and motion, because this handler is bound on its
  // own windows.
  event.Skip();
}

void CFrameTunnel::OnFocus(wxFocusEvent& event) {
  SetActiveFrame(this);
  if (list_) list_->SetFocus();
  event.Skip();
}

void CFrameTunnel::OnActivate(wxActivateEvent& event) {
  // Deactivation is ignored, so this frame remains the recorded active one until something else
  // replaces it.
  if (event.GetActive()) SetActiveFrame(this);
  event.Skip();
}

// ---- Menus and commands ----------------------------------------------------------

void CFrameTunnel::SetMenuBar(wxMenuBar* menu_bar) {
  if (menu_bar) {
    auto item = [](wxMenu* menu, int command, const char* text, bool check) {
      menu->Append(CommandToWxId(command), wxString::FromUTF8(text), wxEmptyString,
                   check ? wxITEM_CHECK : wxITEM_NORMAL);
    };
    wxMenu* view = new wxMenu;
    item(view, kCmdViewToolbarAlt, "&Toolbar", true);
    item(view, kCmdViewProfilesBar, "&Profiles Bar", true);
    item(view, kCmdResetToolbars, "R&eset Toolbars", false);
    view->AppendSeparator();
    // The text after the tab also makes F5 the item's accelerator.
    item(view, kCmdRefresh, "&Refresh\tF5", false);
    wxMenu* tunnel = new wxMenu;
    item(tunnel, kCmdNewLocalTunnel, "New &Local Tunnel", false);
    item(tunnel, kCmdNewRemoteTunnel, "New &Remote Tunnel", false);
    // Both go before the application's Window menu.
    int at = menu_bar->FindMenu("&Window");
    if (at == wxNOT_FOUND) at = menu_bar->FindMenu("Window");
    if (at == wxNOT_FOUND) {
      menu_bar->Append(view, "&View");
      menu_bar->Append(tunnel, "&Tunnel");
    } else {
      // With Window at index 3, View goes in at 3 and Tunnel at 4, which moves Window to 5.
      menu_bar->Insert(static_cast<size_t>(at), view, "&View");
      menu_bar->Insert(static_cast<size_t>(at) + 1, tunnel, "&Tunnel");
    }
  }
  CMainFrame::SetMenuBar(menu_bar);
}

// TryBefore runs ahead of the frame's own handlers, and returning true ends the event's
// processing. Commands that are not the tunnel window's go on to CMainFrame.
bool CFrameTunnel::TryBefore(wxEvent& event) {
  wxEventType type = event.GetEventType();
  if (type == wxEVT_MENU) {
    if (DoTunnelCommand(CommandFromWxId(event.GetId()))) return true;
  } else if (type == wxEVT_UPDATE_UI) {
    if (UpdateTunnelCommand(CommandFromWxId(event.GetId()), static_cast<wxUpdateUIEvent&>(event)))
      return true;
  }
  return CMainFrame::TryBefore(event);
}

bool CFrameTunnel::DoTunnelCommand(int command) {
  switch (command) {
    case kCmdNewLocalTunnel: OnNewLocalTunnel(); return true;
    case kCmdNewRemoteTunnel: OnNewRemoteTunnel(); return true;
    // The list refreshes itself.
    case kCmdRefresh: return true;
  }
  return false;
}

// True means the item's state has been decided here. All three commands are enabled only while
// there is a current connection.
bool CFrameTunnel::UpdateTunnelCommand(int command, wxUpdateUIEvent& event) {
  switch (command) {
    case kCmdNewLocalTunnel:
    case kCmdNewRemoteTunnel:
    case kCmdRefresh: event.Enable(App().connection().current() != nullptr); return true;
  }
  return false;
}

// ---- New tunnels -----------------------------------------------------------------

bool CFrameTunnel::CheckListenPortFree(int kind, const TcpForwardValues& values) {
  ClientConnection* connection = App().connection().current();
  // The connection may have ended while the dialog was open.
  if (!connection) return false;
  // The kind is 1 for a local and 2 for a remote tunnel, as the two callers pass it.
  if (!connection->HasTunnel(kind, std::atoi(values.listen_port.c_str()))) return true;
  ShowMessageBox(FormatResString(kind == 1 ? 20004 : 20005, {values.listen_port}),
                 LoadResString(128).c_str(), MB_OK, MB_ICONEXCLAMATION, 1);
  return false;
}

bool CFrameTunnel::StoreTunnel(bool local, const TcpForwardValues& values) {
  // Without settings the tunnel is refused silently; the message below is only for a failed write.
  CConfigStorage* settings = GetSettings();
  if (!settings) return false;
  if (!settings->WriteTunnelSetting(local, values.protocol.c_str(), values.listen_port.c_str(),
                                    values.host.c_str(), values.port.c_str(),
                                    local ? values.application.c_str() : "", values.name.c_str())) {
    // All 44 entries of the direction are taken: the tunnel could not be
    // kept, so it is not started either.
    ShowMessageBoxById(local ? 20006 : 20007, 128, MB_OK, MB_ICONINFORMATION, 1);
    return false;
  }
  // The profile changed: Exit asks whether to save it.
  App().SetSettingsModified(true);
  App().UpdateFrameTitles();
  return true;
}

void CFrameTunnel::OnNewLocalTunnel() {
  if (!App().connection().current()) return;
  TcpForwardValues values;
  if (!RunDialog(this, kTcpForwardAddLocal, &values)) return;
  // The port is checked before storing, so a port already in use leaves the profile unchanged.
  if (!CheckListenPortFree(1, values) || !StoreTunnel(true, values)) return;
  // Fetched again because the connection tested at the top may have ended while the dialog ran;
  // CheckListenPortFree has just required a current one.
  ClientConnection* connection = App().connection().current();
  // A listener that cannot be set up leaves a failed record: its row says
  // so.
  connection->ForwardLocal(std::atoi(values.listen_port.c_str()), values.host,
                           std::atoi(values.port.c_str()), values.protocol, true);
  if (!values.application.empty()) App().connection().StartTunnelApplication(values.application);
  list_->RefreshTunnels(false);
}

void CFrameTunnel::OnNewRemoteTunnel() {
  if (!App().connection().current()) return;
  TcpForwardValues values;
  if (!RunDialog(this, kTcpForwardAddRemote, &values)) return;
  values.application.clear();
  if (!CheckListenPortFree(2, values)) return;
  CConfigStorage* settings = GetSettings();
  // The count is read before StoreTunnel adds the entry, which makes it the new tunnel's index:
  // with three stored at 0 to 2, the new one is 3. Read afterwards, it would be one too high. The
  // fallback 0 is never used, since StoreTunnel fails without settings.
  int index = settings ? settings->GetInt(setting::kNumberOfRemoteTunnels) : 0;
  if (!StoreTunnel(false, values)) return;
  App().connection().StartRemoteTunnel(index);
  list_->RefreshTunnels(false);
}

// ---- Closing ---------------------------------------------------------------------

void CFrameTunnel::OnCloseEvent(wxCloseEvent& event) {
  // The bars are saved first, so their state is kept even when the close is vetoed below.
  SaveBarState();
  int frames = frame_count_ ? frame_count_() : static_cast<int>(FrameList().size());
  // A forced close cannot be vetoed and skips both this branch and the disconnect question.
  if (event.CanVeto() && frames < 2) {
    // The last window: the Exit command with its questions.
    event.Veto();
    App().OnExit();
    return;
  }
  ClientConnection* connection = App().connection().current();
  // Only this window's hold keeps the connection: closing it ends the
  // connection, which the user confirms.
  if (event.CanVeto() && connection && list_->HoldsConnection() &&
      connection->GetSessionCount() <= 1 && App().connection().ConfirmDisconnect() != 1) {
    event.Veto();
    return;
  }
  // The hold must go before the sessions are counted. If it was the only one, the count falls from
  // 1 to 0 and the connection is ended; with another session left, the connection stays up.
  list_->ReleaseHold();
  // Fetched again, since the confirmation or the release may have changed the current connection.
  connection = App().connection().current();
  if (connection && connection->GetSessionCount() <= 0) connection->Disconnect();
  DetachFrame();
}

CMainFrame* MakeTunnelFrame(const wxPoint& pos, const wxSize& size, bool) {
  auto* frame = new CFrameTunnel();
  if (!frame->Create(kTitleBaseTunnel, pos, size)) {
    // Destroy, not delete, is how wx disposes of a top-level window: deletion waits until pending
    // events have been handled.
    frame->Destroy();
    return nullptr;
  }
  return WireClientFrame(frame);
}
