#include "client/shell/clientapp_wx.h"

#include <unistd.h>

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dialog.h>
#include <wx/menu.h>

#include <clocale>
#include <cstdlib>

#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/settings/legacysettings.h"
#include "platform/pathutil.h"
#include "client/settings/randomseed.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "client/settings/tempfiles.h"
#include "client/settings/userdirs.h"
#include "client/session/cryptoapi.h"
#include "client/session/externalkeys.h"
#include "client/session/sshprotocolclient_services.h"
#include "client/shell/addprofile.h"
#include "client/shell/authprompt_wx.h"
#include "client/shell/barstate.h"
#include "client/session/sshconfig.h"
#include "client/settings/sshuser.h"
#include "client/shell/convertkeys_wx.h"
#include "client/shell/debugdialog_wx.h"
#include "client/shell/debuglog.h"
#include "client/shell/framepump_wx.h"
#include "client/shell/frametoolbars_wx.h"
#include "client/shell/helpweb.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/printsetup_wx.h"
#include "client/shell/profilesmenu_wx.h"
#include "client/shell/profilecommands.h"
#include "client/shell/profilesmenu.h"
#include "client/shell/settingspages.h"
#include "client/shell/startupwin_wx.h"
#include "client/shell/troubleshooting.h"
#include "client/shell/troubleshooting_wx.h"
#include "client/shell/windowlayout.h"
#include "platform/instancelock.h"
#include "platform/process.h"
#include "platform/userinfo.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/util/sshprofile.h"
#include "wxcommon/help.h"
#include "wxcommon/help_wx.h"
#include "wxcommon/loopgate_wx.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

#define SSH_DEBUG_MODULE "winApp"

namespace {

void ReapQuietly(pid_t, int, void*) {}

// The sessions' notice about tunnels that keep the connection open.
void ActiveTunnelsNotice(unsigned int text_id, unsigned int caption_id) {
  ShowMessageBoxAsyncById(text_id, caption_id, MB_OK, MB_ICONINFORMATION, 1);
}

const char kProfileKey[] = "Software\\Kelvarin\\Kelvarin SSH Client\\";
const char kLegacyProfileKey[] = "Software\\Ambersley\\Kelvarin SSH 2.0\\";

// Once per user: the user object and the client configuration are made
// once while the profile store points at the older program's key, which
// takes its keys over.
void ImportLegacyKeysOnce() {
  bool imported = false;
  if (ProfileGetBool("Settings", "KeysImported", &imported) && imported) return;
  ProfileInitialize(1, PROFILE_HKEY_CURRENT_USER, kLegacyProfileKey, 1);
  SshUser user = ssh_user_initialize(nullptr, true);
  SshConfig config = ssh_client_config_allocate();
  ProfileInitialize(1, PROFILE_HKEY_CURRENT_USER, kProfileKey, 1);
  ProfileSetBool("Settings", "KeysImported", true);
  if (user) ssh_user_free(user, false);
  if (config) ssh_config_free(config);
}

// The profile file type, written at every start so that it follows the
// program when it moves; what cannot be written is left as it is.  A new
// MIME package is taken into the user's MIME database in the background.
void RegisterFileAssociation() {
  std::string data = UserDataFolder();
  bool mime_changed = false;
  if (WriteProfileFileType(platform::ExecutablePath(), LoadResString(128), data,
                           platform::AppDataDir(), &mime_changed) != 0 ||
      !mime_changed)
    return;
  platform::ChildStreams quiet;
  quiet.errors_to_null = true;
  pid_t pid = platform::SpawnProcess({"update-mime-database", JoinPath(data, "mime")}, &quiet);
  if (pid > 0) ssh_event_loop_register_process(pid, ReapQuietly, nullptr);
}

}  // namespace

CSshClientApp& CSshClientApp::Get() {
  static CSshClientApp app;
  return app;
}

void CSshClientApp::ResetForTesting() {
  connection_->Reset();
  command_line_ = CommandLine();
  profile_path_.clear();
  default_profile_path_.clear();
  settings_modified_ = exit_timer_armed_ = false;
  exit_retries_ = 0;
  agent_state_ = provider_state_ = -2;
  open_settings_dialog_ = nullptr;
}

void CSshClientApp::SetFrameFactory(int kind, FrameFactory factory) {
  if (kind >= 0 && kind < 3) factories_[kind] = std::move(factory);
}

namespace {

void SettingsChanged(int key_id, void* context) {
  static_cast<CSshClientApp*>(context)->OnSettingsChanged(key_id);
}

class AppLayoutHost : public StoredLayoutHost {
 public:
  // leaving: a frame that closes once the layout is made, left out of the
  // layout saved meanwhile.
  explicit AppLayoutHost(CSshClientApp* app, CMainFrame* leaving = nullptr)
      : app_(app), leaving_(leaving) {}
  void ScreenSize(int* width, int* height) override {
    wxRect area = wxGetClientDisplayRect();
    *width = area.width;
    *height = area.height;
  }
  bool CreateFrame(int kind, const FrameRect& rect, bool default_size) override {
    return app_->CreateFrame(kind, rect.left, rect.top, rect.width, rect.height,
                             default_size) != nullptr;
  }
  void SaveLayout() override { app_->SaveWindowLayout(leaving_); }
  void FinishRestore() override {
    SetActiveFrame(FrameList().empty() ? nullptr : FrameList().front());
    app_->UpdateFrameTitles();
  }

 private:
  CSshClientApp* app_;
  CMainFrame* leaving_;
};

}  // namespace

int CSshClientApp::LoadSettingsFile(const std::string& path) {
  CConfigStorage* store = GetGlobalSettings();
  if (!store) return -1;
  int result = store->Load(path, GetUserDirectory(kUserDirBase));
  profile_path_ = path;
  settings_modified_ = false;
  return result;
}

void CSshClientApp::CreateDefaultProfile(const std::string& path) {
  // The user's global settings are read as for any profile; only the new
  // profile file is written: a missing profile never resets global.dat.
  LoadSettingsFile(path);
  CConfigStorage* store = GetGlobalSettings();
  if (store && !store->WriteScope(path, false))
    SSH_DEBUG(0, ("Creating the default profile '%s' failed.", path.c_str()));
}

int CSshClientApp::SaveSettingsFile(const std::string& path) {
  CConfigStorage* store = GetGlobalSettings();
  if (!store) return -1;
  int result = store->Save(path, GetUserDirectory(kUserDirBase));
  if (result == 0) {
    profile_path_ = path;
    settings_modified_ = false;
    UpdateFrameTitles();
  }
  return result;
}

namespace {

void ShowExternalKeyBox(const std::string& text, const std::string& caption) {
  ShowMessageBox(text, caption.c_str(), MB_OK, MB_ICONEXCLAMATION, 1);
}

// The token's PIN through the Enter PIN dialog (the dialog wipes its copy).
bool AskTokenPin(const std::string& provider_label, const std::string& prompt, std::string* pin) {
  CDlgEnterPin dialog(GetActiveFrame());
  dialog.provider = provider_label;
  dialog.message = prompt;
  if (dialog.ShowModal() != kDlgResultOk) return false;
  *pin = dialog.pin;
  return true;
}

void RunConnectCommand() { CSshClientApp::Get().connection().OnConnect(); }

// The provider commands refresh the panes with the state they show.
void RefreshProviderPanes(CSshClientApp& app) {
  app.SetProviderAndAgentStatus(app.LastProviderStatus(), -2);
}

void OpenSettingsOnPage(CSshClientApp& app, int title_id) {
  SelectSettingsPage(title_id);
  app.OnSettings();
}

}  // namespace

bool CSshClientApp::InitInstance(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  // Library callbacks wait while the toolkit yields for the clipboard.
  InstallLibraryLoopGate();
  InitDefaultSettings();
  CConfigStorage* store = GetGlobalSettings();
  RegisterFileAssociation();
  ssh_debug_set_module_level("*", 2);
  LoadCryptoApi();
  // The SecurID method's prompts as dialogs and boxes.
  static WxSecurIdPrompter securid_prompter;
  ssh_securid_dlg_set_prompter(&securid_prompter);
  ProfileInitialize(1, PROFILE_HKEY_CURRENT_USER, kProfileKey, 1);
  // Only the first instance shows the splash screen; the lock stays for the
  // life of the process.
  if (platform::TakeInstanceLock("tarnwick") != platform::InstanceLock::kHeldElsewhere) {
    bool show_splash = true;
    if (!ProfileGetBool("Settings", "ShowSplash", &show_splash))
      ProfileSetBool("Settings", "ShowSplash", true);
    if (show_splash) {
      CSplashDlg splash(415, 3000);
      splash.Run();
    }
  }
  store->SetChangeCallback(SettingsChanged, this);
  open_settings_dialog_ = nullptr;
  // The status bars' icon panes open the Settings dialog on their page.
  SetStatusPaneSettingsHook(SelectSettingsPage);
  ssh_services_set_notice_proc(ActiveTunnelsNotice);
  AddProfileServices services;
  services.save_profile_as = [this](const std::string& path) {
    profile_path_ = path;
    OnSaveSettings();
  };
  services.rebuild_profiles_menu = [this] { BuildProfilesMenu(); };
  SetAddProfileServices(services);

  std::string base = GetUserDirectory(kUserDirBase);
  ParseCommandLine(argc, argv, base, &command_line_);
  SettleStartupModes(argc, &command_line_);
  ApplySectionQualifier(command_line_, store);
  std::string profile = StartupProfilePath(command_line_, base);
  bool default_profile = command_line_.profile_path.empty();
  if (default_profile) default_profile_path_ = profile;
  if (default_profile && access(profile.c_str(), F_OK) != 0)
    CreateDefaultProfile(profile);
  else
    LoadSettingsFile(profile);
  if (!store->ListGetAt(setting::kFileTransferLocalFavorites, 0))
    AddDriveFavorites(store, platform::HomeDir());

  // Debugging: the library's lines go to the terminal echo and the debug
  // file, a fatal error to the troubleshooting report; then the levels and
  // the file as the profile sets them.
  RegisterDebugCallbacks();
  InstallFatalTroubleshootingReport();
  ConfigureDebugging(*store, base);

  if (ApplyCommandLineOverrides(command_line_, store)) settings_modified_ = true;

  // External keys: the configured token providers and the agent; their
  // events set every frame's provider and agent panes.
  EkSetMessageBoxProc(ShowExternalKeyBox);
  EkSetStatusProc(
      [](int provider, int agent) { Get().SetProviderAndAgentStatus(provider, agent); });
  EkSetPinPromptProc(AskTokenPin);
  EkShellProcs shell;
  shell.connect = RunConnectCommand;
  shell.disconnect_timeout = AppConnection::OnDisconnectTimeout;
  shell.disconnect_context = this;
  EkSetShellProcs(shell);
  EkInitialize();

  // The program ends when the Exit command has finished, not when its last
  // window goes: closing the last frame is the Exit command.
  if (wxTheApp) wxTheApp->SetExitOnFrameDelete(false);
  SetLastFrameCloseHandler(
      [this](CMainFrame*, bool can_veto) { return OnLastFrameClose(can_veto); });

  AppLayoutHost layout(this);
  RestoreWindowLayout(&layout, false, LayoutMode());
  // -r: the bars start from their defaults.
  if (command_line_.reset_toolbars && wxTheApp)
    wxTheApp->CallAfter([this] { OnCommand(kCmdResetToolbars); });

  StartupConnectDecision d =
      DecideStartupConnect(StartupConnectInputFor(command_line_, profile_path_, *store));
  connection_->BeginStartup(d.show_connect_dialog, d.auto_connect_pending,
                            !command_line_.host.empty() || !command_line_.user.empty());
  if (d.post_connect_now) PostConnect();
  if (d.post_connect_after_2s) ssh_register_timeout(2, 0, PostConnectCommand, this);

  ImportLegacyKeysOnce();
  if (!LoadRandomSeed()) {
    CRandomSeedDlg seed;
    seed.ShowModal();
    SaveRandomSeed();
  }
  OfferKeyConversion(convert_keys_ask_);
  return true;
}


int CSshClientApp::ExitInstance() {
  SSH_DEBUG(2, ("ExitInstance()"));
  SetLastFrameCloseHandler(nullptr);
  ShutdownHelp();
  for (const auto& hook : exit_hooks_) hook();
  SaveRandomSeed();
  ssh_cancel_timeouts(SSH_ALL_CALLBACKS, this);
  ssh_debug_set_global_level(10);
  ssh_services_set_notice_proc(nullptr);
  SetAddProfileServices(AddProfileServices());
  connection_->ReleaseConnections();
  ssh_cancel_timeouts(AppConnection::OnDisconnectTimeout, SSH_ALL_CONTEXTS);
  EkDestroy();
  EkSetMessageBoxProc(nullptr);
  EkSetStatusProc(nullptr);
  EkSetPinPromptProc(nullptr);
  EkSetShellProcs(EkShellProcs());
  FreeGlobalSettings();
  // The old client's firewall password, should an import have read it.
  WipeLegacyFirewallPassword();
  UnloadCryptoApi();
  return 0;
}

void CSshClientApp::PostConnectCommand(void* context) {
  static_cast<CSshClientApp*>(context)->PostConnect();
}

void CSshClientApp::PostConnect() {
  if (wxTheApp) wxTheApp->CallAfter([this] { OnCommand(kCmdConnect); });
}

CMainFrame* CSshClientApp::CreateFrame(int kind, int left, int top, int width, int height,
                                       bool default_size) {
  if (kind < 0 || kind > 2 || !factories_[kind]) return nullptr;
  wxPoint pos = left < 0 ? wxDefaultPosition : wxPoint(left, top);
  wxSize size = left < 0 ? wxDefaultSize : wxSize(width, height);
  CMainFrame* frame = factories_[kind](pos, size, default_size);
  if (!frame) return nullptr;
  frame->SetTitleBase(kind == kFrameTerminal       ? kTitleBaseTerminal
                      : kind == kFrameFileTransfer ? kTitleBaseFileTransfer
                                                   : kTitleBaseTunnel);
  if (left < 0) frame->PlaceNewFrame();
  frame->UpdateProviderAndAgentStatus(provider_state_ >= -1 ? provider_state_ : -1,
                                      agent_state_ >= -1 ? agent_state_ : -1);
  frame->UpdateFirewallStatus(connection_->current() != nullptr);
  // The bars and the view take their sizes before the window is first
  // mapped: otherwise the toolkit lays them out at a few pixels and
  // complains on standard error.
  frame->SetClientSize(frame->GetClientSize());
  frame->Show();
  return frame;
}

CMainFrame* CSshClientApp::NewFrameOfKind(int kind) {
  FrameRect r;
  if (StoredPlacementForNextFrame(GetGlobalSettings(), kind, GetFrameCount(kind), &r))
    return CreateFrame(kind, r.left, r.top, r.width, r.height, false);
  return CreateFrame(kind, -1, -1, -1, -1, false);
}

CMainFrame* CSshClientApp::OpenNewFrame(int kind, const std::string& folder) {
  CMainFrame* frame =
      kind == kFrameTunnel ? CreateFrame(kind, -1, -1, -1, -1, false) : NewFrameOfKind(kind);
  if (!frame) return nullptr;
  SetActiveFrame(frame);
  UpdateFrameTitles();
  if (!folder.empty()) frame->SetInitialRemoteFolder(folder);
  if (connection_->sessions_open()) frame->OnConnected();
  return frame;
}

void CSshClientApp::OpenNewFrameInCurrentFolder(int kind) {
  CMainFrame* active = GetActiveFrame();
  auto open = [kind](const std::string& folder) {
    // The answer may come inside the asking frame's session callback: the
    // new frame, which opens a session of its own, is made after it.
    wxTheApp->CallAfter([kind, folder]() { Get().OpenNewFrame(kind, folder); });
  };
  if (active && active->QueryRemoteFolder(open)) return;
  OpenNewFrame(kind);
}

CMainFrame* CSshClientApp::GetOrCreateTerminalFrame() {
  CMainFrame* frame = FindFrameOfKind(kFrameTerminal);
  if (!frame) {
    frame = CreateFrame(kFrameTerminal, -1, -1, -1, -1, false);
    UpdateFrameTitles();
  }
  if (frame) SetActiveFrame(frame);
  return frame;
}

void CSshClientApp::UpdateFrameTitles() {
  std::string profile = ProfileTitleName(profile_path_);
  const auto& frames = FrameList();
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i]->HasHostTitle()) continue;
    frames[i]->SetFrameTitle(static_cast<int>(i + 1), profile, connection_->host(),
                             settings_modified_, frames.size() > 1);
  }
}

void CSshClientApp::RefreshAllFrameBars() {
  for (CMainFrame* frame : FrameList()) {
    if (CButtonBar* bar = frame->GetMainToolBar()) bar->Refresh();
    if (wxWindow* bar = frame->GetProfilesBar()) bar->Refresh();
    if (wxStatusBar* bar = frame->GetStatusBar()) bar->Refresh();
  }
}

void CSshClientApp::BuildProfilesMenu() {
  ProfilesMenuModel profiles;
  profiles.Build();
  for (CMainFrame* f : FrameList()) {
    wxMenuBar* bar = f->GetMenuBar();
    int at = bar ? bar->FindMenu("Profiles") : wxNOT_FOUND;
    if (at == wxNOT_FOUND) continue;
    wxMenu* menu = new wxMenu;
    FillProfilesMenu(menu, profiles);
    delete bar->Replace(static_cast<size_t>(at), menu, "&Profiles");
  }
}

void CSshClientApp::PumpFrameMessages() { PumpFrameEvents(FrameList()); }

void CSshClientApp::SaveAllBarStates() {
  for (int kind = 0; kind < 3; ++kind)
    if (CMainFrame* f = FindFrameOfKind(kind)) f->SaveBarState();
}

void CSshClientApp::SaveWindowLayout(const CMainFrame* except) {
  std::vector<FrameLayoutEntry> entries;
  for (CMainFrame* f : FrameList())
    if (f != except) entries.push_back({f->GetFrameKind(), f->GetFrameRect()});
  if (CConfigStorage* store = GetGlobalSettings()) ::SaveWindowLayout(store, entries);
}

void CSshClientApp::SetProviderAndAgentStatus(int provider, int agent) {
  for (CMainFrame* f : FrameList()) f->UpdateProviderAndAgentStatus(provider, agent);
  if (agent >= -1) agent_state_ = agent;
  if (provider >= -1) provider_state_ = provider;
}

bool CSshClientApp::IsCommandEnabled(int id) const {
  return IsCommandEnabledIn(id, kFrameTerminal);
}

bool CSshClientApp::IsCommandEnabledIn(int id, int frame_kind) const {
  if (IsCommandWithoutWindowIn(id, frame_kind)) return false;
  switch (id) {
    case kCmdConnect: return !connection_->busy();
    case kCmdDisconnect: return connection_->current() != nullptr;
    case kCmdSaveSettings: return !profile_path_.empty();
    // The windows' commands in the current folder need the connection.
    case kCmdNewTerminalInCurrentDirectory:
    case kCmdNewFileTransferInCurrentDirectory: return connection_->current() != nullptr;
    // The tunnel window's new tunnels start at once on the connection.
    case kCmdNewLocalTunnel:
    case kCmdNewRemoteTunnel: return connection_->current() != nullptr;
    case kCmdRefresh: return frame_kind != kFrameTunnel || connection_->current() != nullptr;
    case kCmdAgentOpen:
    case kCmdAgentKeys: return IsAgentAvailable();
    case kCmdEnableAllProviders: return !EkAllProvidersEnabled();
    case kCmdDisableAllProviders: return !EkAllProvidersDisabled();
  }
  return true;
}

bool IsCommandWithoutWindow(int command) {
  // The windows and dialogs these commands open are not part of this
  // program yet; their menu items and buttons stay greyed out.
  static const int kWithoutWindow[] = {
      57669,                       // context Help
      // File-transfer window: transfer view, the four views.
      34182, 59408, 59409, 59410, 59411,
  };
  for (int c : kWithoutWindow)
    if (c == command) return true;
  return false;
}

bool IsCommandWithoutWindowIn(int command, int frame_kind) {
  if (frame_kind == kFrameFileTransfer) {
    // The file-transfer window's own refresh, transfer view and views.
    static const int kOwn[] = {33070, 34182, 59408, 59409, 59410, 59411};
    for (int c : kOwn)
      if (c == command) return false;
  } else {
    // The transfers (download and upload dialogs, transfer modes, cancel)
    // belong to the file-transfer window alone.
    static const int kFileTransferOnly[] = {33072, 33071, 34090, 34091, 34092, 34183};
    for (int c : kFileTransferOnly)
      if (c == command) return true;
  }
  if (frame_kind != kFrameTunnel) {
    // New tunnels are asked for in the tunnel window alone.
    if (command == kCmdNewLocalTunnel || command == kCmdNewRemoteTunnel) return true;
  }
  // Refresh belongs to the file-transfer and the tunnel window.
  if (command == kCmdRefresh && frame_kind == kFrameTerminal) return true;
  if (frame_kind != kFrameTerminal) {
    // Printing, its preview and Find work on a terminal's text.
    static const int kTerminalOnly[] = {57607, 34009, 34010, 57636};
    for (int c : kTerminalOnly)
      if (c == command) return true;
  }
  return IsCommandWithoutWindow(command);
}

void CSshClientApp::OpenProfile(const std::string& path_or_name) {
  std::string path = path_or_name.find('/') == std::string::npos
                         ? JoinPath(GetUserDirectory(kUserDirBase), path_or_name)
                         : path_or_name;
  SaveAllBarStates();
  // The running connection is left alone: the profile opens in a client
  // of its own.  A connection still being made counts as running.
  if (connection_->busy()) {
    StartClientWithProfile(path);
    return;
  }
  if (ConfirmSaveSettings() == IDCANCEL) return;
  if (path != profile_path_) {
    LoadSettingsFile(path);
    ReopenLayout();
  }
  for (CMainFrame* frame : std::vector<CMainFrame*>(FrameList())) frame->ReloadQueueBar();
  CConfigStorage* store = GetGlobalSettings();
  if (store && store->GetBool(setting::kAutoConnect)) {
    connection_->SetAutoConnectPending();
    PostConnect();
  }
}

void CSshClientApp::StartClientWithProfile(const std::string& path) {
  // Without a profile the new client starts as a plain start does.
  std::vector<std::string> argv = {platform::ExecutablePath()};
  if (!path.empty()) argv.push_back(path);
  if (client_starter_) {
    client_starter_(argv);
    return;
  }
  // A client that cannot be started is not reported.
  pid_t pid = platform::SpawnProcess(argv);
  if (pid > 0) ssh_event_loop_register_process(pid, ReapQuietly, nullptr);
}

void CSshClientApp::OnNewProcess() { StartClientWithProfile(std::string()); }

void CSshClientApp::ReopenLayout() {
  OnCommand(kCmdCloseOthers);
  // A frame that refused to close keeps the layout it belongs to.
  if (FrameList().size() > 1) return;
  CMainFrame* old_frame = FrameList().empty() ? nullptr : FrameList().front();
  AppLayoutHost layout(this, old_frame);
  RestoreWindowLayout(&layout, false, LayoutMode());
  if (old_frame && FrameList().size() > 1) old_frame->Close();
  if (!FrameList().empty()) {
    SetActiveFrame(FrameList().front());
    FrameList().front()->SetFocus();
  }
  UpdateFrameTitles();
}

StartupMode CSshClientApp::LayoutMode() const {
  return command_line_.file_transfer_mode ? StartupMode::kFileTransfer
         : command_line_.tunnel_mode      ? StartupMode::kTunnel
                                          : StartupMode::kTerminal;
}

void CSshClientApp::OnSaveSettings() {
  CConfigStorage* store = GetGlobalSettings();
  if (!store) return;
  if (profile_path_.empty()) {
    OnSaveSettingsAs();
    return;
  }
  // With the clear options on, the file holds no host or user name, but
  // the running client keeps both.
  std::string host = store->GetCString(setting::kHostName);
  std::string user = store->GetCString(setting::kUserName);
  if (store->GetBool(setting::kClearHostname)) store->SetString(setting::kHostName, "");
  if (store->GetBool(setting::kClearUsername)) store->SetString(setting::kUserName, "");
  SaveSettingsFile(profile_path_);
  store->SetString(setting::kHostName, host.c_str());
  store->SetString(setting::kUserName, user.c_str());
}

namespace {

// One command of the application: its id and what it does (the id is
// passed on for the commands that share a handler).
struct AppCommand {
  int id;
  void (*run)(CSshClientApp& app, int id);
};

void OpenFrameOfKind(CSshClientApp& app, int kind) {
  app.SaveAllBarStates();
  app.OpenNewFrame(kind);
}

void CloseOtherFrames() {
  CMainFrame* active = GetActiveFrame();
  if (!active) return;
  std::vector<CMainFrame*> others;
  for (CMainFrame* f : FrameList())
    if (f != active) others.push_back(f);
  for (CMainFrame* f : others) f->Close();
}

// The web page of a Help command.
void OpenHelpWebPage(CSshClientApp&, int id) { OpenUrl(HelpWebAddress(id)); }

// The active frame's own handler of a command, when there is a frame.
template <auto handler>
void RunInActiveFrame(CSshClientApp&, int) {
  if (CMainFrame* f = GetActiveFrame()) (f->*handler)();
}

constexpr AppCommand kAppCommands[] = {
    {kCmdConnect, [](CSshClientApp& app, int) { app.connection().OnConnect(); }},
    {kCmdDisconnect, [](CSshClientApp& app, int) { app.connection().OnDisconnect(); }},
    {kCmdExit, [](CSshClientApp& app, int) { app.OnExit(); }},
    {kCmdNewProcess, [](CSshClientApp& app, int) { app.OnNewProcess(); }},
    {kCmdNewTerminal, [](CSshClientApp& app, int) { OpenFrameOfKind(app, kFrameTerminal); }},
    {kCmdNewFileTransfer,
     [](CSshClientApp& app, int) { OpenFrameOfKind(app, kFrameFileTransfer); }},
    {kCmdNewTunnelView, [](CSshClientApp& app, int) { OpenFrameOfKind(app, kFrameTunnel); }},
    {kCmdNewTerminalInCurrentDirectory,
     [](CSshClientApp& app, int) { app.OpenNewFrameInCurrentFolder(kFrameTerminal); }},
    {kCmdNewFileTransferInCurrentDirectory,
     [](CSshClientApp& app, int) {
       app.SaveAllBarStates();
       app.OpenNewFrameInCurrentFolder(kFrameFileTransfer);
     }},
    {kCmdClose,
     [](CSshClientApp&, int) {
       if (CMainFrame* f = GetActiveFrame()) f->Close();
     }},
    {kCmdCloseOthers, [](CSshClientApp&, int) { CloseOtherFrames(); }},
    {kCmdSaveSettings, [](CSshClientApp& app, int) { app.OnSaveSettings(); }},
    {kCmdSaveSettingsAs, [](CSshClientApp& app, int) { app.OnSaveSettingsAs(); }},
    // The profile commands of the frames.
    {kCmdEditProfiles, RunInActiveFrame<&CMainFrame::OnEditProfiles>},
    {kCmdImportProfiles, RunInActiveFrame<&CMainFrame::OnImportProfiles>},
    {kCmdAddProfile, RunInActiveFrame<&CMainFrame::OnAddProfile>},
    {kCmdOpenProfile, RunInActiveFrame<&CMainFrame::OnOpenProfile>},
    {kCmdSettings, [](CSshClientApp& app, int) { app.OnSettings(); }},
    {kCmdSaveLayout,
     [](CSshClientApp& app, int) {
       app.SaveWindowLayout();
       app.OnSaveSettings();
     }},
    {kCmdPrintSetup, [](CSshClientApp&, int) { RunPrintSetup(GetActiveFrame()); }},
    {kCmdAbout,
     [](CSshClientApp&, int) {
       CSplashDlg about(415, 0, GetActiveFrame());
       about.Run();
     }},
    {kCmdHelpContents, [](CSshClientApp&, int) { ShowHelp(0); }},
    {kCmdHelpHomePage, OpenHelpWebPage},
    {kCmdHelpOnline, OpenHelpWebPage},
    {kCmdHelpMembersPage, OpenHelpWebPage},
    {kCmdTroubleshooting,
     [](CSshClientApp&, int) { ShowTroubleshootingReport(false, std::string()); }},
    {kCmdQuickConnect, [](CSshClientApp& app, int) { app.OnQuickConnect(); }},
    {kCmdCustomize, RunInActiveFrame<&CMainFrame::OnCustomizeToolbars>},
    {kCmdDebugging,
     [](CSshClientApp& app, int) {
       // The dialog has set the library's levels from what it stored.
       if (ShowDebuggingDialog(GetActiveFrame())) {
         app.SetSettingsModified(true);
         app.UpdateFrameTitles();
       }
     }},
    {kCmdResetToolbars, [](CSshClientApp& app, int) { app.OnResetToolbars(); }},
    {kCmdAgentOpen, [](CSshClientApp&, int) { OpenAgentGui(); }},
    {kCmdAgentKeys, [](CSshClientApp& app, int) { OpenSettingsOnPage(app, 3157); }},
    {kCmdProviderStatus, [](CSshClientApp& app, int) { OpenSettingsOnPage(app, 61339); }},
    {kCmdProviderConfiguration, [](CSshClientApp& app, int) { OpenSettingsOnPage(app, 61336); }},
    {kCmdEnableAllProviders,
     [](CSshClientApp& app, int) {
       EkEnableProviders(true);
       RefreshProviderPanes(app);
     }},
    {kCmdDisableAllProviders,
     [](CSshClientApp& app, int) {
       EkEnableProviders(false);
       RefreshProviderPanes(app);
     }},
};

// A command of the table has one entry: a second would never run.
constexpr bool CommandIdsAreUnique() {
  constexpr size_t n = sizeof(kAppCommands) / sizeof(kAppCommands[0]);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (kAppCommands[i].id == kAppCommands[j].id) return false;
  return true;
}
static_assert(CommandIdsAreUnique(), "a command id appears twice in the application's table");

}  // namespace

bool CSshClientApp::OnCommand(int id) {
  if (id >= kProfileCommandFirst && id <= kProfileCommandQuickConnect) {
    ProfilesMenuModel profiles;
    profiles.Build();
    profiles.OnProfileCommand(id, [this](const std::string& path) { OpenProfile(path); });
    return true;
  }
  for (const AppCommand& command : kAppCommands) {
    if (command.id != id) continue;
    command.run(*this, id);
    return true;
  }
  return false;
}

// Exit.

void CSshClientApp::OnExit() {
  SSH_DEBUG(4, ("OnExit()"));
  SaveAllBarStates();
  if (ClientConnection* current = connection_->current()) {
    if (ShowMessageBoxById(33268, 33267, MB_OKCANCEL, MB_ICONQUESTION, 2) != IDOK) return;
    current->SetReportErrors(false);
    current->Disconnect();
  }
  FinishExit(true);
}

bool CSshClientApp::OnLastFrameClose(bool can_veto) {
  if (!can_veto) {
    // A close that cannot be refused (the session ends): the frame goes
    // and so does the program, without questions.
    if (wxTheApp) wxTheApp->ExitMainLoop();
    return false;
  }
  if (!exit_timer_armed_) OnExit();
  return true;
}

void CSshClientApp::FinishExit(bool remove_work_directories) {
  CConfigStorage* store = GetGlobalSettings();
  if (store && store->GetBool(setting::kClearClipboard) && wxTheClipboard->Open()) {
    wxTheClipboard->Clear();
    wxTheClipboard->Close();
  }
  if (store) {
    int method = store->GetInt(setting::kDeleteTempFilesMethod);
    TrackTempFiles(method, nullptr);
    TrackKeptTempFiles(method, nullptr);
    if (remove_work_directories && method != 2) RemoveTempWorkDirectories();
  }
  exit_timer_armed_ = true;
  ssh_register_timeout(0, 0, OnExitTimer, this);
}

void CSshClientApp::OnExitTimer(void* context) {
  CSshClientApp* app = static_cast<CSshClientApp*>(context);
  if (app->connection_->busy() && app->exit_retries_ < 10) {
    ++app->exit_retries_;
    ssh_register_timeout(0, 400, OnExitTimer, app);
    return;
  }
  if (app->ConfirmSaveSettings() == IDCANCEL) {
    app->exit_retries_ = 0;
    app->exit_timer_armed_ = false;
    return;
  }
  SSH_DEBUG(4, ("Destroy frames"));
  std::vector<CMainFrame*> frames = FrameList();
  for (CMainFrame* f : frames) f->DetachFrame();
  if (wxTheApp) wxTheApp->ExitMainLoop();
}

int CSshClientApp::ConfirmSaveSettings() {
  int answer = IDYES;
  if (settings_modified_) {
    answer = ShowMessageBoxById(33270, 33269, MB_YESNOCANCEL, MB_ICONQUESTION, 1);
    if (answer == IDYES) OnCommand(kCmdSaveSettings);
  }
  // The file-transfer window's queues are saved with the settings (or
  // whenever the settings are left as they are).
  if (!settings_modified_ || answer != IDYES)
    for (CMainFrame* frame : FrameList())
      if (frame->GetFrameKind() == kFrameFileTransfer) {
        frame->CheckQueueBarProfile();
        break;
      }
  return answer;
}

// Settings.

void CSshClientApp::OnSettings() {
  if (open_settings_dialog_) {
    open_settings_dialog_->Raise();
    return;
  }
  CConfigStorage* store = GetGlobalSettings();
  if (!store || !settings_dialog_factory_) return;
  auto copy = std::make_unique<CConfig>(*store);
  wxDialog* dialog = settings_dialog_factory_(copy.get());
  if (!dialog) return;
  open_settings_dialog_ = dialog;
  wxWindow* previous_owner = SetMessageBoxOwner(dialog);
  const bool ok = dialog->ShowModal() == wxID_OK;
  SetMessageBoxOwner(previous_owner);
  open_settings_dialog_ = nullptr;
  delete dialog;
  if (!ok) return;
  // Every changed setting reaches the change callback.
  store->AssignFrom(copy.get());
  copy.reset();
  for (CMainFrame* f : std::vector<CMainFrame*>(FrameList())) f->ApplySettings();
  // A mark set by other means (the Debugging dialog) stays: OK without
  // changes must not hide it from the save question.
  if (store->IsModified()) {
    settings_modified_ = true;
    UpdateFrameTitles();
  }
  if (ClientConnection* current = connection_->current())
    current->SetNoopInterval(store->GetBool(setting::kSendNoopPackets),
                             store->GetInt(setting::kNoOpInterval));
}

void CSshClientApp::OnSettingsChanged(int setting_id) {
  if (setting_id == setting::kProviders) {
    // The layer starts again with the new providers; their events set the
    // panes.
    EkDestroy();
    EkInitialize();
    return;
  }
  if (setting_id == setting::kX11Display) {
    if (ClientConnection* current = connection_->current())
      if (CConfigStorage* store = GetGlobalSettings())
        current->SetX11Display(store->GetInt(setting::kX11Display));
    return;
  }
  for (CMainFrame* f : std::vector<CMainFrame*>(FrameList()))
    if (f->OnSettingChanged(setting_id) == 0) break;
}

wxMenuBar* CreateClientMenuBar(const ProfilesMenuModel& profiles) {
  auto item = [](wxMenu* menu, int command, const char* text) {
    menu->Append(CommandToWxId(command), wxString::FromUTF8(text));
  };
  wxMenu* file = new wxMenu;
  item(file, kCmdConnect, "&Connect...\tEnter");
  item(file, kCmdDisconnect, "&Disconnect");
  file->AppendSeparator();
  item(file, kCmdSaveSettings, "&Save Settings");
  item(file, kCmdSaveSettingsAs, "Save &As...");
  item(file, kCmdSaveLayout, "Save La&yout");
  file->AppendSeparator();
  item(file, kCmdQuickConnect, "&Quick Connect...");
  wxMenu* profiles_popup = new wxMenu;
  item(profiles_popup, kCmdEditProfiles, "&Edit Profiles...");
  item(profiles_popup, kCmdAddProfile, "&Add Profile...");
  item(profiles_popup, kCmdImportProfiles, "&Import Profiles");
  file->AppendSubMenu(profiles_popup, "Pr&ofiles");
  file->AppendSeparator();
  item(file, kCmdClose, "&Close");
  item(file, kCmdExit, "E&xit");
  wxMenu* window = new wxMenu;
  item(window, kCmdNewTerminal, "New &Terminal");
  item(window, kCmdNewFileTransfer, "New &File Transfer");
  item(window, kCmdNewTunnelView, "New T&unnel View");
  window->AppendSeparator();
  item(window, kCmdNewTerminalInCurrentDirectory, "New Te&rminal In Current Directory");
  item(window, kCmdNewFileTransferInCurrentDirectory, "New F&ile Transfer In Current Directory");
  window->AppendSeparator();
  item(window, kCmdCloseOthers, "Close &All Others");
  wxMenu* profile_menu = new wxMenu;
  FillProfilesMenu(profile_menu, profiles);
  // The online help (33098) has a command but no item.
  wxMenu* web = new wxMenu;
  item(web, kCmdHelpMembersPage, "&Members Page");
  web->AppendSeparator();
  item(web, kCmdHelpHomePage, "&Home Page");
  wxMenu* help = new wxMenu;
  item(help, kCmdHelpContents, "&Contents");
  help->AppendSeparator();
  help->AppendSubMenu(web, "Kelvarin on the &Web");
  help->AppendSeparator();
  item(help, kCmdTroubleshooting, "&Troubleshooting...");
  item(help, kCmdDebugging, "&Debugging...");
  help->AppendSeparator();
  item(help, kCmdAbout, "&About...");
  wxMenuBar* bar = new wxMenuBar;
  bar->Append(file, "&File");
  bar->Append(profile_menu, "&Profiles");
  bar->Append(window, "&Window");
  bar->Append(help, "&Help");
  return bar;
}

void ConnectFrameToApp(CMainFrame* frame) {
  ProfilesMenuModel profiles;
  profiles.Build();
  frame->SetMenuBar(CreateClientMenuBar(profiles));
  CFrameToolBar* toolbar = nullptr;
  switch (frame->GetFrameKind()) {
    case kFrameFileTransfer: toolbar = new CFrameFileTransferToolBar(frame); break;
    case kFrameTunnel: toolbar = new CFrameTunnelToolBar(frame); break;
    default: toolbar = new CFrameTerminalToolBar(frame); break;
  }
  frame->InstallBars(toolbar);
  frame->Bind(wxEVT_MENU, [](wxCommandEvent& event) {
    if (!CSshClientApp::Get().OnCommand(CommandFromWxId(event.GetId()))) event.Skip();
  });
  int kind = frame->GetFrameKind();
  frame->Bind(wxEVT_UPDATE_UI, [kind](wxUpdateUIEvent& event) {
    int command = CommandFromWxId(event.GetId());
    event.Enable(CSshClientApp::Get().IsCommandEnabledIn(command, kind));
  });
}

void CSshClientApp::OnQuickConnect() {
  SaveAllBarStates();
  // The running connection is left alone: the current profile connects
  // again in a client of its own.
  if (connection_->busy()) {
    // The tokens are left to the new client.
    EkEnableProviders(false);
    StartClientWithProfile(profile_path_);
    return;
  }
  if (ConfirmSaveSettings() == IDCANCEL) return;
  UpdateFrameTitles();
  for (CMainFrame* frame : std::vector<CMainFrame*>(FrameList())) frame->ReloadQueueBar();
  connection_->ShowConnectDialogNextTime();
  PostConnect();
}

void CSshClientApp::OnResetToolbars() {
  DeleteFrameBarStates();
  CMainFrame* active = GetActiveFrame();
  if (!active) return;
  int kind = active->GetFrameKind();
  for (CMainFrame* f : FrameList())
    if (f->GetFrameKind() == kind) f->ResetBars();
}

void CSshClientApp::RenameProfileButtonsInFrames(const std::vector<std::string>& old_names,
                                                 const std::vector<std::string>& new_names) {
  for (CMainFrame* frame : FrameList()) frame->RenameProfileButtons(old_names, new_names);
}
