/*
 * Keeps the list of top-level frames and gives each frame its status bar, title, placement and
 * closing behaviour. A frame joins the list in its constructor and leaves it in Destroy, or in the
 * destructor if it is deleted directly; the application object holds the active frame and a
 * separate count of live frame objects. Create has to run before status texts and icons can show,
 * because it makes the bar and sizes the pane arrays. A close event passes through TryBefore
 * first, where the last listed frame may be kept open by an installed handler.
 */
#include "client/shell/mainframe_wx.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/statusbr.h>

#include <algorithm>

#include "client/res/resstrings.h"
#include "client/session/externalkeys.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/addprofile.h"
#include "client/shell/addprofile_wx.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/frametoolbars_wx.h"
#include "qsh32/core/sshdebug.h"
#include "wxcommon/wxtext_wx.h"

#define SSH_DEBUG_MODULE "winMainFrame"

namespace {

// Empty until a handler is installed; TryBefore tests it before use, so setting an empty function
// restores the plain close.
LastFrameCloseHandler g_last_frame_close;

// The framework's id of the idle message.
constexpr int kIdleMessageId = 57345;

wxString Res(unsigned id) { return WxTextFromBytes(LoadResString(id)); }

CSshClientApp& App() { return CSshClientApp::Get(); }

// The application's current connection, as the frames see it.
const FrameConnectionView* Connection() { return App().connection().current(); }

}  // namespace

void SetLastFrameCloseHandler(LastFrameCloseHandler handler) {
  g_last_frame_close = std::move(handler);
}

// The list is built on first use and handed out by reference: the constructor, the destructor and
// Destroy all edit this one vector. It holds plain pointers and owns no frame.
std::vector<CMainFrame*>& FrameList() {
  static std::vector<CMainFrame*> frames;
  return frames;
}

CMainFrame* GetActiveFrame() { return App().active_frame(); }

void SetActiveFrame(CMainFrame* frame) {
  // Null asks for the newest listed frame. With an empty list it stays null, which clears both the
  // active frame and the toolkit's top window.
  if (!frame && !FrameList().empty()) frame = FrameList().back();
  App().set_active_frame(frame);
  if (wxTheApp) wxTheApp->SetTopWindow(frame);
}

int GetFrameCount(int kind) {
  return static_cast<int>(std::count_if(FrameList().begin(), FrameList().end(),
                                        [kind](CMainFrame* f) { return f->GetFrameKind() == kind; }));
}

// The active frame wins over older frames of the same kind; otherwise the earliest created one is
// taken.
CMainFrame* FindFrameOfKind(int kind) {
  CMainFrame* active = GetActiveFrame();
  if (active && active->GetFrameKind() == kind) return active;
  for (CMainFrame* f : FrameList())
    if (f->GetFrameKind() == kind) return f;
  return nullptr;
}

CMainFrame::CMainFrame() {
  App().CountFrame(1);
  SSH_DEBUG(1, ("constructor, frames %d", App().frame_count()));
  // The frame is listed before the derived constructor runs, when GetFrameKind is still pure
  // virtual. Code that asks listed frames for their kind must not run from here.
  FrameList().push_back(this);
}

CMainFrame::~CMainFrame() {
  // The bar manager is released while the window and its bars still exist; the base class
  // destructor comes later.
  ReleaseBarManager();
  App().CountFrame(-1);
  SSH_DEBUG(1, ("destructor, frames %d", App().frame_count()));
  auto& list = FrameList();
  // After Destroy the frame is no longer listed and this removes nothing; it matters for a frame
  // that is deleted directly.
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  if (GetActiveFrame() == this) App().set_active_frame(list.empty() ? nullptr : list.back());
}

int CMainFrame::FrameCount() { return App().frame_count(); }

bool CMainFrame::Create(const wxString& title, const wxPoint& pos, const wxSize& size,
                        int pane_count) {
  if (!wxFrame::Create(nullptr, wxID_ANY, title, pos, size)) return false;
  // GetFrameKind is called while the status bar is made, so Create belongs after construction of
  // the derived frame.
  Bind(wxEVT_MENU_HIGHLIGHT, &CMainFrame::OnMenuHighlight, this);
  // The icon status bar of the frame's kind sizes its panes to their texts.
  CreateStatusBar(pane_count);
  // An image of -1 means that the pane has no icon yet. The array sizes also set the range that
  // SetPaneIcon accepts.
  pane_images_.assign(pane_count, -1);
  pane_tips_.assign(pane_count, wxString());
  // Without a connection, or on an SSH2 one, the frame invites a connect.
  SetIdleStatusText(Res(33211));
  return true;
}

int CMainFrame::OnConnected() {
  if (!Connection()) return -1;
  if (Connection()->IsSsh2()) ShowConnectionInfo();
  return 0;
}

void CMainFrame::OnDisconnected() {
  SetStatusPaneText(1, wxString());
  SetIdleStatusText(Res(33211));
  host_title_ = false;
}

int CMainFrame::OnSettingChanged(int) { return 0; }

wxString CMainFrame::GetMessageString(int command) const {
  // The idle message is this frame's own text; the other ids are looked up as command prompts.
  if (command == kIdleMessageId) return idle_text_;
  return WxTextFromBytes(CommandPrompt(command));
}

void CMainFrame::OnMenuHighlight(wxMenuEvent& event) {
  // Closing the menu puts the text back that the pane showed before.
  if (event.GetMenuId() != wxID_NONE && event.GetMenuId() != wxID_SEPARATOR)
    DoGiveHelp(GetMessageString(CommandFromWxId(event.GetMenuId())), true);
}

void CMainFrame::SetIdleStatusText(const wxString& text) {
  // The text is stored as well as shown, so that GetMessageString can return it after a menu
  // prompt has replaced it in the pane.
  idle_text_ = text;
  SetStatusPaneText(0, text);
}

void CMainFrame::SetStatusPaneText(int pane, const wxString& text) {
  // Without a status bar, or with one of another class, the cast gives null and the text is
  // dropped.
  if (auto* bar = dynamic_cast<CIconStatusBar*>(GetStatusBar())) bar->SetPaneText(pane, text);
}

wxString CMainFrame::GetStatusPaneText(int pane) const {
  wxStatusBar* bar = GetStatusBar();
  if (!bar || pane < 0 || pane >= bar->GetFieldsCount()) return wxString();
  return bar->GetStatusText(pane);
}

void CMainFrame::ShowConnectionInfo() {
  const FrameConnectionView* connection = Connection();
  if (!connection) return;
  std::string cipher, mac, compression;
  // Before the transport is negotiated there are no names to show, and pane 1 keeps its text.
  if (!connection->TransportInfo(&cipher, &mac, &compression)) return;
  std::string none = LoadResString(59425);
  for (std::string* name : {&cipher, &mac, &compression})
    if (*name == "none") *name = none;
  std::string text = std::string(connection->IsSsh2() ? "SSH2" : "SSH1") + " - " + cipher +
                     " - " + mac + " - " + compression;
  SetStatusPaneText(1, WxTextFromBytes(text));
}

void CMainFrame::SetPaneIcon(int pane, const StatusIcon& icon) {
  // Pane 0 holds the message text and takes no icon. The check also drops an index outside the
  // arrays, so a frame kind may lack a pane.
  if (pane <= 0 || pane >= static_cast<int>(pane_images_.size())) return;
  pane_images_[pane] = icon.image;
  pane_tips_[pane] = Res(icon.tip_id);
  if (auto* bar = dynamic_cast<CIconStatusBar*>(GetStatusBar()))
    bar->SetPaneIcon(pane, StatusPaneImage(icon.image), pane_tips_[pane]);
}

wxString CMainFrame::GetStatusPaneTip(int pane) const {
  return pane >= 0 && pane < static_cast<int>(pane_tips_.size()) ? pane_tips_[pane] : wxString();
}

int CMainFrame::GetStatusPaneImage(int pane) const {
  return pane >= 0 && pane < static_cast<int>(pane_images_.size()) ? pane_images_[pane] : -1;
}

void CMainFrame::UpdateProviderAndAgentStatus(int provider, int agent) {
  // "Provider" with nothing but the agent configured reads as no provider.
  if (provider == 0) {
    std::vector<std::string> names;
    EkGetProviders(&names, nullptr);
    if (names.empty()) provider = -1;
  }
  // Values below -1 leave the icon as it is, so a caller can update the provider or the agent
  // alone.
  if (provider >= -1)
    SetPaneIcon(GetStatusPaneIndex(kPaneProvider),
                ProviderStatusIcon(provider, EkAllProvidersDisabled()));
  if (agent >= -1) SetPaneIcon(GetStatusPaneIndex(kPaneAgent), AgentStatusIcon(agent));
}

void CMainFrame::UpdateFirewallStatus(bool show) {
  bool via = show && Connection() && Connection()->ViaSocks();
  SetPaneIcon(GetStatusPaneIndex(kPaneFirewall), FirewallStatusIcon(via));
}

void CMainFrame::SetFrameTitle(int index, const std::string& profile, const std::string& host,
                               bool modified, bool several_frames) {
  FrameTitleInput in;
  in.index = index;
  in.profile = profile;
  in.host = host;
  in.modified = modified;
  in.several_frames = several_frames;
  in.title_base = title_base_;
  // Without a settings store the host, file and custom title fields keep their defaults.
  if (CConfigStorage* store = GetGlobalSettings()) {
    in.show_host = store->GetBool(setting::kShowHostnameInTitle);
    in.show_file = store->GetBool(setting::kShowFilenameInTitle);
    int custom = title_base_ == kTitleBaseTerminal       ? setting::kWindowTitleTerminal
                 : title_base_ == kTitleBaseFileTransfer ? setting::kWindowTitleFileTransfer
                 : title_base_ == kTitleBaseTunnel       ? setting::kWindowTitleTunnel
                                                         : 0;
    // A zero id means that this title base has no custom title setting. A longer custom title is
    // cut to its first 256 bytes.
    if (custom) in.custom_title = store->GetCString(custom).substr(0, 256);
  }
  SetTitle(WxTextFromBytes(ComposeFrameTitle(in)));
}

wxStatusBar* CMainFrame::OnCreateStatusBar(int number, long style, wxWindowID id,
                                           const wxString&) {
  return CreateIconStatusBar(this, GetFrameKind(), number, style, id);
}

FrameRect CMainFrame::GetFrameRect() const {
  wxRect r = GetRect();
  return FrameRect{r.x, r.y, r.width, r.height};
}

void CMainFrame::PlaceNewFrame() {
  CMainFrame* active = GetActiveFrame();
  // The first frame has no other frame to be placed against and keeps the position that Create
  // gave it.
  if (!active || active == this) return;
  wxRect area = wxDisplay(0u).GetClientArea();
  FrameRect r = PlaceNewFrameRect(active->GetFrameRect(),
                                  FrameRect{area.x, area.y, area.width, area.height});
  SetSize(r.left, r.top, r.width, r.height);
}

void CMainFrame::DetachFrame() { Destroy(); }

// A window may be deleted some time after this call, so the frame leaves the list now. With frames
// A, B and C listed, destroying C makes B active. A second call finds no entry and goes straight
// to the base class.
bool CMainFrame::Destroy() {
  auto& list = FrameList();
  auto at = std::find(list.begin(), list.end(), this);
  if (at != list.end()) {
    list.erase(at);
    if (GetActiveFrame() == this) App().set_active_frame(nullptr);
    SetActiveFrame(nullptr);
  }
  return wxFrame::Destroy();
}

bool CMainFrame::TryBefore(wxEvent& event) {
  if (HandleBarEvent(event)) return true;
  if (event.GetEventType() == wxEVT_CLOSE_WINDOW && g_last_frame_close) {
    const auto& list = FrameList();
    // Other frames close as usual; this branch is for the one remaining entry of the list.
    if (list.size() == 1 && list.front() == this) {
      auto& close = static_cast<wxCloseEvent&>(event);
      PrepareLastFrameClose();
      // The bar state is saved before the handler is called, since the program may not come back
      // here to save it.
      SaveBarState();
      // The handler may end the program: keep it alive during the call.
      LastFrameCloseHandler handler = g_last_frame_close;
      // True from the handler keeps the frame: the close is vetoed and the event stops here. On
      // false the event goes on to the frame's own close handler.
      if (handler(this, close.CanVeto())) {
        close.Veto();
        return true;
      }
    }
  }
  return wxFrame::TryBefore(event);
}

CDlgAddProfile* CMainFrame::ShowAddProfileDialog() {
  CConfigStorage* store = GetGlobalSettings();
  if (!store || !store->GetBool(setting::kShowAddProfileDlg) || IsAddProfileDlgOpen())
    return nullptr;
  auto* dialog = new CDlgAddProfile(this);
  dialog->SetAuto(true);
  // Right edge 20 pixels in from the frame's, 70 pixels below the client
  // area's top.
  wxPoint origin = ClientToScreen(wxPoint(0, 0));
  wxRect frame = GetScreenRect();
  wxSize size = dialog->GetSize();
  // With the frame's right edge at 999 and a dialog 300 wide, the dialog starts at x = 999 - 20 -
  // 300 = 679.
  dialog->Move(frame.GetRight() - 20 - size.GetWidth(), origin.y + 70);
  // The frame keeps the keyboard: what the user types right after the
  // login goes to the session, not into the dialog.
  dialog->ShowInactive();
  // Focus is taken back after the dialog is shown, so that showing it cannot leave the keyboard
  // elsewhere.
  TakeFocus();
  SetAddProfileDlgOpen(true);
  return dialog;
}

void CMainFrame::TakeFocus() {
  // The toolkit would hand a frame's focus to its first child; the frame's
  // own focus handler decides where it goes (the terminal frame: its view).
  SetFocus();
  wxFocusEvent focus(wxEVT_SET_FOCUS, GetId());
  focus.SetEventObject(this);
  ProcessWindowEvent(focus);
}

CDlgAddProfile* CMainFrame::OnAddProfile() {
  // The command shares the open flag with the automatic offer, so the two cannot both show a
  // dialog. It does not consult the setting that turns the offer off.
  if (IsAddProfileDlgOpen()) return nullptr;
  auto* dialog = new CDlgAddProfile(this);
  dialog->SetAuto(false);
  dialog->CentreOnParent();
  dialog->Show();
  SetAddProfileDlgOpen(true);
  return dialog;
}
