/*
 * Carries one SSH connection from the Connect command to its end, and starts the tunnels that go
 * with it. AppConnection collects host, user, port and methods, has its factory make a
 * ClientConnection, and keeps that object in pending_ until connect_done moves it to current_.
 * From there the callbacks drive everything: authentication starts the tunnels and, for SSH2, the
 * frames' sessions; destruction returns the frames to idle. SshClientConnection is the
 * engine-backed connection: it wraps a CSshProtocolClient, and static CB functions turn the
 * engine's C callbacks into those of AppConnection. Since these callbacks run inside the
 * connection object, its deletion is put off to the event loop wherever one of them gives it up.
 */
#include "client/shell/clientconn_wx.h"

#include <wx/app.h>

#include <cstdlib>
#include <cstring>

#include "client/res/resstrings.h"
#include "client/session/sshforward.h"
#include "client/session/sshprotocolclient.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "client/shell/authprompt_hostkey.h"
#include "client/shell/authprompt_wx.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/connectdlg_wx.h"
#include "client/shell/debuglog.h"
#include "client/shell/profilesmenu.h"
#include "platform/pathutil.h"
#include "platform/process.h"
#include "platform/userinfo.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshprofile.h"
#include "wxcommon/help.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

#define SSH_DEBUG_MODULE "winApp"

namespace {

std::string Res(unsigned id) { return LoadResString(id); }

// Strips blanks and tabs at both ends and keeps inner ones; text of nothing else gives "". For "
// ab " a is 1 and b is 2, so substr takes 2 characters from position 1.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// Ignores the exit status. It serves started programs whose end has no consequence for the client.
void ReapQuietly(pid_t, int, void*) {}

// Calls op on the frames listed at the start. The loop runs over a copy, so a frame that joins or
// leaves the list during a call does not upset the iteration.
void ServeFrames(void (CMainFrame::*op)()) {
  std::vector<CMainFrame*> frames = FrameList();
  for (CMainFrame* f : frames) (f->*op)();
}

}  // namespace

// The application's connection.

void AppConnection::BeginStartup(bool show_dialog, bool auto_connect_pending,
                                 bool names_from_command_line) {
  // These flags steer the next OnConnect: whether it may show the dialog, whether one automatic
  // connect may skip that dialog, and whether the names came from the command line. OnConnect
  // clears the last two itself once they have been used.
  sessions_open_ = false;
  show_connect_dialog_ = show_dialog;
  auto_connect_pending_ = auto_connect_pending;
  names_from_command_line_ = names_from_command_line;
}

// Destroys both objects at once, without the detour over the event loop that OnConnectDone and
// OnConnectionDestroyed take. It must therefore not run from inside a callback of the connection.
void AppConnection::ReleaseConnections() {
  current_.reset();
  pending_.reset();
}

// Returns names and flags to their initial state. The connection factory, the dialog runner and
// the transfers question stay installed.
void AppConnection::Reset() {
  ReleaseConnections();
  host_.clear();
  user_.clear();
  show_connect_dialog_ = auto_connect_pending_ = names_from_command_line_ = false;
  closed_ = sessions_open_ = false;
}

// Runs in three stages: refuse when a connection exists or is under way, settle the names, then
// start. Each early return leaves the frames as they were, so the command can simply be given
// again.
void AppConnection::OnConnect() {
  if (current_ || pending_) return;
  if (!GetActiveFrame()) return;
  CConfigStorage* store = GetGlobalSettings();
  if (!store) return;
  // SOCKS without a server name cannot work, so the user is told before any name is asked for.
  if (store->GetBool(setting::kUseSocks) && store->GetCString(setting::kSocksHostName).empty()) {
    ShowMessageBoxById(33263, 33262, MB_OK, MB_ICONEXCLAMATION, 1);
    return;
  }
  std::string host = store->GetCString(setting::kHostName);
  std::string user = store->GetCString(setting::kUserName);
  std::string methods = store->GetCString(setting::kAuthMethods);
  long port = store->GetInt(setting::kPortNumber);
  // On the dialog path the names are trimmed, written back and checked for being empty. On the
  // other path the stored names are used exactly as they are.
  if (ConnectTakesDialogPath(host, user, app_.profile_path(), names_from_command_line_)) {
    // The condition covers both tests: the field starts empty when the clear option is on or the
    // stored name is "*". With the option off, "srv" stays "srv" and "*" becomes "".
    std::string d_host = store->GetBool(setting::kClearHostname) || host == "*" ? "" : host;
    std::string d_user = store->GetBool(setting::kClearUsername) || user == "*" ? "" : user;
    long d_port = port;
    std::string d_methods = methods;
    if (show_connect_dialog_) {
      // An automatic connect skips the dialog only when both names are known, and only once,
      // because the flag is cleared here. With a name missing the dialog still opens and the flag
      // stays set.
      if (auto_connect_pending_ && !d_host.empty() && !d_user.empty()) {
        auto_connect_pending_ = false;
      } else {
        bool ok;
        // An installed runner replaces the window. It works on the same four variables and, like
        // the dialog, returns false for a cancel, which leaves the settings untouched.
        if (dialog_runner_) {
          ok = dialog_runner_(&d_host, &d_user, &d_port, &d_methods);
        } else {
          CDlgConnect dialog(GetActiveFrame());
          dialog.host = d_host;
          dialog.user = d_user;
          dialog.port = d_port;
          dialog.methods = d_methods;
          ok = dialog.ShowModal() == wxID_OK;
          d_host = dialog.host;
          d_user = dialog.user;
          d_port = dialog.port;
          d_methods = dialog.methods;
        }
        if (!ok) return;
      }
    }
    // The modal dialog runs an event loop, so another connect may have started while it was open.
    // Without this second test that connection would be overwritten.
    if (current_ || pending_) return;
    d_host = Trim(d_host);
    d_user = Trim(d_user);
    // A stored "*" stays in the settings, so the name is asked for again next time. If "*" is
    // stored and "srv" is typed, the settings keep "*" while host_ becomes "srv".
    if (host != "*") store->SetString(setting::kHostName, d_host.c_str());
    if (user != "*") store->SetString(setting::kUserName, d_user.c_str());
    // A name of blanks only counts as missing here, as it was trimmed above. Setting the flag
    // makes the next Connect show the dialog, even if this one was not allowed to.
    if (d_host.empty() || d_user.empty()) {
      show_connect_dialog_ = true;
      return;
    }
    // Port and methods can only differ from the settings if the dialog was allowed. After a
    // skipped dialog the same values are written back.
    if (show_connect_dialog_) {
      store->SetInt(setting::kPortNumber, static_cast<int>(d_port));
      store->SetString(setting::kAuthMethods, d_methods.c_str());
      port = d_port;
      methods = d_methods;
    }
    host_ = d_host;
    user_ = d_user;
  } else {
    host_ = host;
    user_ = user;
  }
  // Names from the command line count for one attempt; the next Connect decides by the settings
  // and the profile alone.
  names_from_command_line_ = false;
  if (current_ || !factory_) return;

  // The settings supply the remaining parameters, such as the SOCKS server and the timeout. The
  // four values set below replace the stored ones, because the settings may still hold "*" where
  // the user typed a real name.
  ConnectParameters parameters = ConnectParametersFromSettings(*store);
  parameters.host = host_;
  parameters.user = user_;
  parameters.port = std::to_string(port);
  parameters.methods = methods;
  if (CMainFrame* f = GetActiveFrame()) {
    f->SetIdleStatusText(WxTextFromBytes(FormatResString(33264, {host_})));
  }
  app_.UpdateFrameTitles();

  // The SecurID prompts go over the window the connection starts from.
  ssh_securid_dlg_set_window(static_cast<wxWindow*>(GetActiveFrame()), nullptr);
  // pending_ is set before Start, so that a connect_done arriving while Start is still running
  // finds the object to move to current_ or to release.
  pending_ = factory_();
  if (!pending_) return;
  ClientConnection::Callbacks cb;
  cb.connect_done = [this](int code) { OnConnectDone(code); };
  cb.closed = [this](int reason, bool local, const std::string& message) {
    OnConnectionClosed(reason, local, message);
  };
  cb.authenticated = [this](int result) { OnAuthenticated(result); };
  cb.destroyed = [this] { OnConnectionDestroyed(); };
  cb.before_ssh1 = [this] { OnBeforeSsh1Session(); };
  // False means that the attempt never began. After true, the outcome arrives through
  // connect_done.
  if (!pending_->Start(parameters, cb)) {
    pending_.reset();
    if (CMainFrame* f = GetActiveFrame()) f->OnDisconnected();
  }
}

// Code 0 means connected. Moving the pointer leaves the object itself in place, which matters
// because it is the caller of this function.
void AppConnection::OnConnectDone(int code) {
  closed_ = false;
  if (code == 0 && pending_) {
    current_ = std::move(pending_);
  }
  if (code != 0) {
    if (CMainFrame* f = GetActiveFrame()) f->OnDisconnected();
    // A connection that never became current is released later, from the
    // event loop, once it has finished calling us.
    if (pending_) {
      // release() empties pending_ at once, so a new Connect is possible before the old object is
      // deleted.
      ClientConnection* failed = pending_.release();
      if (wxTheApp) wxTheApp->CallAfter([failed] { delete failed; });
      else delete failed;
    }
  }
  if (CMainFrame* f = GetActiveFrame()) f->UpdateFirewallStatus(code == 0);
}

// Only notes the close. current_ stays set until OnConnectionDestroyed, and until then OnConnect
// refuses a new connection.
void AppConnection::OnConnectionClosed(int, bool, const std::string&) {
  closed_ = true;
  if (CMainFrame* f = GetActiveFrame()) f->UpdateFirewallStatus(false);
}

// A result of 0 is a failed authentication and changes nothing. On success the order is: recent
// lists, profile offer, local tunnels, the chain of remote tunnels, then the sessions of the
// frames.
void AppConnection::OnAuthenticated(int result) {
  if (result == 0 || !current_) return;
  CConfigStorage* settings = GetGlobalSettings();
  if (settings && !settings->GetBool(setting::kClearHostname))
    ProfileAddToList("Recent Host List", 0, "Host",
                     settings->GetCString(setting::kHostName).c_str(), 10);
  if (settings && !settings->GetBool(setting::kClearUsername))
    ProfileAddToList("Recent User List", 0, "User",
                     settings->GetCString(setting::kUserName).c_str(), 10);
  // The offer to add a profile is made only while the client runs on the default profile.
  if (BaseName(app_.profile_path()) == kDefaultProfileName)
    if (CMainFrame* f = GetActiveFrame()) f->ShowAddProfileDialog();
  StartLocalForwards();
  // The chain asks for the tunnels the profile holds now; one added while
  // it runs is asked for by whoever added it.
  StartRemoteForwards(0, settings ? settings->GetInt(setting::kNumberOfRemoteTunnels) : 0);
  // The connection may have gone during the steps above. An SSH1 connection stops here, since
  // OnBeforeSsh1Session gives its single session to the terminal frame.
  if (!current_ || !current_->IsSsh2()) return;
  // Set before the frames are told, so that whatever they do in OnConnected already finds the
  // sessions open.
  sessions_open_ = true;
  current_->OpenConnectionIdChannel();
  CConfigStorage* store = GetGlobalSettings();
  bool terminal = !store || store->GetBool(setting::kEnableTerminal);
  bool hide = store && store->GetBool(setting::kConnectionHideAllWindowsAfterConnect);
  for (CMainFrame* f : std::vector<CMainFrame*>(FrameList())) {
    if (hide) f->Iconize(true);
    // With the terminal switched off in the settings, a terminal frame opens no session and shows
    // an idle text with the host instead. Frames of other kinds connect regardless.
    if (terminal || f->GetFrameKind() != kFrameTerminal) {
      f->OnConnected();
    } else {
      std::string text = FormatResString(33284, {host_});
      f->SetIdleStatusText(WxTextFromBytes(text + " - " + Res(61289)));
    }
  }
}

void AppConnection::OnDisconnectTimeout(void* context) {
  (void)context;
  // Takes the connection that is current when the timer fires, not the one that was current when
  // it was set. That is why OnConnectionDestroyed cancels these timers: a leftover one would end
  // the next connection.
  ClientConnection* current = CSshClientApp::Get().connection().current();
  if (!current) return;
  SSH_DEBUG(3, ("the authenticated key's token went: disconnecting"));
  current->SetReportErrors(false);
  current->Disconnect();
}

// The timers go first, then the object, and the frames are told last. By then current_ is empty
// and sessions_open_ is false, so a frame's OnDisconnected sees a client without a connection.
void AppConnection::OnConnectionDestroyed() {
  ssh_cancel_timeouts(OnDisconnectTimeout, SSH_ALL_CONTEXTS);
  if (current_) {
    ClientConnection* gone = current_.release();
    // Deleted from the event loop: the object is still calling us.
    if (wxTheApp) wxTheApp->CallAfter([gone] { delete gone; });
    else delete gone;
  }
  sessions_open_ = false;
  ServeFrames(&CMainFrame::OnDisconnected);
}

void AppConnection::OnBeforeSsh1Session() {
  // SSH1 has one session per connection: the terminal frame takes it, the
  // other frames say why they stay idle.
  CMainFrame* terminal = app_.GetOrCreateTerminalFrame();
  if (!terminal) return;
  wxString disabled = WxTextFromBytes(Res(33212));
  for (CMainFrame* f : std::vector<CMainFrame*>(FrameList()))
    if (f != terminal) f->SetIdleStatusText(disabled);
  terminal->OnConnected();
}

// Tunnels.

namespace {

// A tunnel entry of the settings with its numbers read.
struct TunnelEntry {
  std::string protocol, listen, host, port, application;
  int listen_port = 0, target_port = 0;
};

// Reads entry `index` of the local or remote list; false when GetTunnel has no such entry, which
// ends the loops of the callers. The ports are kept as text for messages and as numbers for the
// engine; atoi turns "8080" into 8080 and text without a leading number into 0.
bool ReadTunnel(bool local, int index, TunnelEntry* t) {
  std::string name;
  int extra = 0;
  if (!GetTunnel(local, index, &t->protocol, &t->listen, &t->host, &t->port, &t->application, &name,
                 &extra))
    return false;
  t->listen_port = std::atoi(t->listen.c_str());
  t->target_port = std::atoi(t->port.c_str());
  return true;
}

// A started application that the client watches: the client ends when it
// does.
struct ForwardedAppWatch {
  // Not owned. The watch itself belongs to the event loop's registration and is freed by
  // OnForwardedAppExit when the process ends.
  AppConnection* connection;
  pid_t pid;
};

}  // namespace

// Starts argv as a child process. On failure *pid is left as it was.
bool StartProcess(const std::vector<std::string>& argv, pid_t* pid) {
  pid_t child = platform::SpawnProcess(argv);
  if (child < 0) return false;
  *pid = child;
  return true;
}

void AppConnection::StartLocalForwards() {
  TunnelEntry t;
  // current_ is tested again in each round because the steps inside may end the connection.
  for (int index = 0; current_ && ReadTunnel(true, index, &t); ++index) {
    if (!current_->ForwardLocal(t.listen_port, t.host, t.target_port, t.protocol)) {
      // The system's reason follows, as the other connection errors give it.
      std::string text = FormatResString(33290, {t.listen_port, t.host, t.target_port});
      // The reason must be read right after the failed call, since it describes the last forward.
      // An error of 0 adds nothing to the text.
      if (int error = current_->LastForwardError()) text += std::string(": ") + strerror(error);
      SetHelpContext(4003);
      ShowMessageBoxAsync(text, Res(33271).c_str(), MB_OK, MB_ICONEXCLAMATION, 1);
      // One failed tunnel does not stop the others, but its application is not started, as it
      // would have nothing to connect to.
      continue;
    }
    if (current_->IsSsh2() && !t.application.empty()) StartTunnelApplication(t.application);
  }
}

// Starts the applications that StartLocalForwards passes over on an SSH1 connection. It goes by
// the settings alone and does not check whether a tunnel is listening.
void AppConnection::StartSsh1TunnelApplications() {
  TunnelEntry t;
  for (int index = 0; ReadTunnel(true, index, &t); ++index)
    if (!t.application.empty()) StartTunnelApplication(t.application);
}

// False, after a message with the line, when the line cannot be made into arguments or the program
// does not start. Failing to watch a started program is no failure.
bool AppConnection::StartTunnelApplication(const std::string& line) {
  std::vector<std::string> argv;
  pid_t pid = 0;
  if (!BuildApplicationArgv(line, app_.profile_path(), platform::ExecutablePath(), &argv) ||
      !StartProcess(argv, &pid)) {
    ShowMessageBox(FormatResString(20039, {line}), Res(128).c_str(), MB_OK, MB_ICONEXCLAMATION, 1);
    return false;
  }
  CConfigStorage* store = GetGlobalSettings();
  if (store && store->GetBool(setting::kExitAfterForwardedApplicationExits)) {
    auto* watch = new ForwardedAppWatch{this, pid};
    // Once registered, the watch is freed by the exit callback. If registering fails it is deleted
    // here, and the process is handled below like one whose end does not matter.
    if (ssh_event_loop_register_handle(pid, OnForwardedAppExit, watch)) return true;
    delete watch;
  }
  ssh_event_loop_register_process(pid, ReapQuietly, nullptr);
  return true;
}

void AppConnection::OnForwardedAppExit(void* context) {
  // Takes ownership, so the watch is freed on return. The callback runs once for each watch.
  std::unique_ptr<ForwardedAppWatch> watch(static_cast<ForwardedAppWatch*>(context));
  AppConnection* self = watch->connection;
  SSH_DEBUG(2, ("forwarded application %d ended", static_cast<int>(watch->pid)));
  // The bar states are saved while the frames are still connected. Error reports are then switched
  // off, so that the intended disconnect shows no message, and the exit begins.
  self->app_.SaveAllBarStates();
  if (self->current_) {
    self->current_->SetReportErrors(false);
    self->current_->Disconnect();
  }
  self->app_.FinishExit(false);
}

// Asks for the entries from index up to, but not including, end, one at a time: the answer to one
// sends the next. With (0, 3) entries 0, 1 and 2 are asked for and the call with index 3 returns.
// A refused tunnel is reported and the chain goes on; a lost connection ends it.
void AppConnection::StartRemoteForwards(int index, int end) {
  TunnelEntry t;
  if (!current_ || index >= end || !ReadTunnel(false, index, &t)) return;
  // The answer is shown for the entry as it was asked for.
  current_->ForwardRemote(
      t.listen_port, t.host, t.target_port, t.protocol, [this, t, index, end](bool ok) {
        if (!current_) return;
        if (!ok) {
          SetHelpContext(4003);
          ShowMessageBoxAsync(FormatResString(33274, {t.listen, t.host, t.port}),
                              Res(33273).c_str(), MB_OK, MB_ICONEXCLAMATION, 1);
        }
        current_->SetTunnelStatus(2, t.listen_port, ok ? 1 : 0);
        StartRemoteForwards(index + 1, end);
      });
}

// A chain of one entry: with index 4 the range is 4 to 5, so the call that follows the answer
// stops at once.
void AppConnection::StartRemoteTunnel(int index) { StartRemoteForwards(index, index + 1); }

// Returns 1 when the disconnect may go ahead, with error reports already off, and 0 without a
// connection or when the user declines. An answer of 1 from the transfers question also means stay
// connected, and then the second question is not asked.
int AppConnection::ConfirmDisconnect() {
  if (!current_) return 0;
  if (transfers_question_ && transfers_question_() == 1) return 0;
  SetHelpContext(4002);
  if (ShowMessageBoxById(33266, 33265, MB_OKCANCEL, MB_ICONQUESTION, 2) != IDOK) return 0;
  current_->SetReportErrors(false);
  return 1;
}

void AppConnection::OnDisconnect() {
  if (ConfirmDisconnect() == 1 && current_) current_->Disconnect();
}

// The session engine's connection.

SshClientConnection::SshClientConnection()
    : reports_(std::make_unique<WxReportSink>()),
      prompter_(std::make_unique<WxAuthPrompter>()),
      host_keys_(std::make_unique<MessageBoxHostKeyPrompts>()) {}

SshClientConnection::~SshClientConnection() {
  // Runs before the members are destroyed, so the report sink and the prompters still exist while
  // the client is being deleted. A client is owned only after its connection came up.
  if (owns_client_) delete client_;
}

bool SshClientConnection::Start(const ConnectParameters& parameters,
                                const Callbacks& callbacks) {
  CConfigStorage* settings = GetGlobalSettings();
  // An object serves one connection at a time; a second Start while a client exists is refused.
  if (client_ || !settings) return false;
  callbacks_ = callbacks;
  client_ = new CSshProtocolClient(settings);
  SshConnectionUi ui;
  // The client gets plain pointers; the objects stay owned here and must live as long as the
  // client uses them.
  ui.reports = reports_.get();
  ui.auth = prompter_.get();
  ui.host_keys = host_keys_.get();
  client_->SetUserInterface(ui);
  if (!PrepareConnection(client_, *settings, reports_.get())) {
    // Connect has not been called yet, so the client cannot release itself and has to be deleted
    // here.
    delete client_;
    client_ = nullptr;
    return false;
  }
  // `this` is handed over as the context, which the CB functions cast back. The object must
  // therefore stay at its address while the client can still call.
  client_->Connect(parameters.host.c_str(), parameters.user.c_str(), "",
                   parameters.port.c_str(),
                   parameters.socks_server.empty() ? nullptr : parameters.socks_server.c_str(),
                   parameters.has_socks_port ? parameters.socks_port.c_str() : nullptr,
                   parameters.methods.c_str(), parameters.timeout, CBConnectDone,
                   CBDisconnected, CBAuthenticated, CBDestroyed,
                   // The server's texts marked "always display" go to the
                   // terminal echo.
                   EchoDebugToTerminal, CBBeforeSsh1, this);
  return true;
}

void SshClientConnection::CBConnectDone(int code, void* app) {
  auto* self = static_cast<SshClientConnection*>(app);
  // A connection that came up is ours to delete when it is destroyed; one
  // that failed releases itself.
  if (code == 0) self->owns_client_ = true;
  else self->client_ = nullptr;
  // Ownership is settled before the callback runs, because AppConnection reacts to a failure by
  // scheduling this object's deletion, and client_ must be null by then.
  if (self->callbacks_.connect_done) self->callbacks_.connect_done(code);
}

void SshClientConnection::CBDisconnected(int reason, int local, const char* message, void* app) {
  auto* self = static_cast<SshClientConnection*>(app);
  if (self->callbacks_.closed) self->callbacks_.closed(reason, local != 0, message ? message : "");
}

void SshClientConnection::CBAuthenticated(int result, void* app) {
  auto* self = static_cast<SshClientConnection*>(app);
  if (self->callbacks_.authenticated) self->callbacks_.authenticated(result);
}

void SshClientConnection::CBDestroyed(void* app) {
  auto* self = static_cast<SshClientConnection*>(app);
  if (self->callbacks_.destroyed) self->callbacks_.destroyed();
}

void SshClientConnection::CBBeforeSsh1(void* app) {
  auto* self = static_cast<SshClientConnection*>(app);
  if (self->callbacks_.before_ssh1) self->callbacks_.before_ssh1();
}

void SshClientConnection::SetReportErrors(bool on) {
  if (client_) client_->SetReportErrors(on ? 1 : 0);
}

void SshClientConnection::Disconnect() {
  if (client_) client_->Disconnect();
}

void SshClientConnection::OpenConnectionIdChannel() {
  if (client_) client_->OpenConnectionIdChannel();
}

bool SshClientConnection::IsSsh2() const { return client_ && client_->IsSsh2(); }

bool SshClientConnection::ViaSocks() const { return client_ && client_->IsViaSocks(); }

// True when at least one of the three names is known; unknown ones become "". Without a client the
// output strings are not touched. The names arrive as allocated C strings, which are copied and
// then freed.
bool SshClientConnection::TransportInfo(std::string* cipher, std::string* mac,
                                        std::string* compression) const {
  if (!client_) return false;
  char *c = nullptr, *m = nullptr, *z = nullptr;
  client_->GetTransportInfo(&c, &m, &z);
  bool any = c || m || z;
  *cipher = c ? c : "";
  *mac = m ? m : "";
  *compression = z ? z : "";
  ssh_xfree(c);
  ssh_xfree(m);
  ssh_xfree(z);
  return any;
}

bool SshClientConnection::ForwardLocal(int listen_port, const std::string& host, int port,
                                       const std::string& protocol, bool local_only) {
  if (!client_) return false;
  return client_->ForwardLocal(listen_port, host.c_str(), port, local_only ? 1 : 0,
                               protocol.c_str()) != 0;
}

int SshClientConnection::LastForwardError() const {
  return client_ ? client_->GetLastForwardError() : 0;
}

// Each request puts its callback in a queue, and `done` runs once when the answer comes, possibly
// before this function returns. sending_remote_forward_ marks the time in which an answer belongs
// to the newest entry instead of the oldest.
void SshClientConnection::ForwardRemote(int listen_port, const std::string& host, int port,
                                        const std::string& protocol,
                                        std::function<void(bool ok)> done) {
  if (!client_) {
    if (done) done(false);
    return;
  }
  // An empty callback is queued too. It holds the request's place, so that later answers still
  // meet their own callbacks.
  remote_forward_done_.push_back(std::move(done));
  sending_remote_forward_ = true;
  client_->ForwardRemote(listen_port, host.c_str(), port, protocol.c_str(), CBRemoteForward, this);
  if (!sending_remote_forward_) return;  // answered while it was being sent
  // An SSH1 request is part of the session set-up and gets no answer; an
  // SSH2 connection without its connection layer sends nothing.
  if (!client_->IsSsh2())
    AnswerRemoteForward(true);
  else if (!client_->GetProtocolConnection())
    AnswerRemoteForward(false);
  else
    sending_remote_forward_ = false;
}

void SshClientConnection::CBRemoteForward(int ok, void* context) {
  static_cast<SshClientConnection*>(context)->AnswerRemoteForward(ok != 0);
}

// Normally the oldest entry is answered, which relies on answers arriving in the order of the
// requests. Suppose A waits for the server and B fails while being sent: B is taken from the back,
// and the server's later answer finds A at the front.
void SshClientConnection::AnswerRemoteForward(bool ok) {
  if (remote_forward_done_.empty()) return;
  std::function<void(bool ok)> done;
  if (sending_remote_forward_) {
    // The request being sent is answered before it left: the answer is its
    // own, not that of an earlier request still waiting for the server.
    sending_remote_forward_ = false;
    done = std::move(remote_forward_done_.back());
    remote_forward_done_.pop_back();
  } else {
    done = std::move(remote_forward_done_.front());
    remote_forward_done_.pop_front();
  }
  // Called last, with the entry removed and the flag cleared, because the callback may call
  // ForwardRemote again, as the chain in StartRemoteForwards does.
  if (done) done(ok);
}

void SshClientConnection::SetTunnelStatus(int kind, int listen_port, int status) {
  if (client_) client_->SetTunnelStatus(kind, listen_port, status);
}

void SshClientConnection::SetX11Display(int display) {
  if (client_) client_->SetX11Display(display);
}

void SshClientConnection::SetNoopInterval(bool enabled, int seconds) {
  // Has an effect only on an SSH2 connection whose protocol connection exists; otherwise the
  // setting is dropped, not remembered.
  if (!client_ || !client_->IsSsh2()) return;
  if (SshCommon common = client_->GetProtocolConnection())
    ssh_common_set_noop_interval(common, enabled ? 1 : 0, seconds);
}

// Copies the tunnel state into plain values, so the caller holds no pointers into the engine.
// False only without a client; true with has_connection_layer unset means that just the records
// were available, as on SSH1.
bool SshClientConnection::GetTunnelSnapshot(TunnelSnapshot* snapshot) const {
  *snapshot = TunnelSnapshot();
  if (!client_) return false;
  snapshot->connected = true;
  if (SshDlList list = client_->GetTunnels()) {
    // The walk moves the list's own cursor, so nothing called inside the loop may walk the same
    // list.
    for (ssh_dllist_rewind(list); ssh_dllist_is_current_valid(list); ssh_dllist_fw(list, 1)) {
      const auto* r = static_cast<const TunnelRecord*>(ssh_dllist_current(list));
      TunnelRecordInfo info;
      info.kind = r->kind;
      info.listen_port = r->listenPort;
      info.target_port = r->targetPort;
      info.target_host = r->targetHost ? r->targetHost : "";
      info.status = r->status;
      info.bytes_first = r->bytesFirst;
      info.bytes_second = r->bytesSecond;
      snapshot->records.push_back(std::move(info));
    }
  }
  SshCommon common = client_->IsSsh2() ? client_->GetProtocolConnection() : nullptr;
  if (!common || !common->conn) return true;
  snapshot->has_connection_layer = true;
  for (SshADTContainer container :
       {common->localForwards, common->remoteForwards, common->x11Forwards}) {
    // A container may be missing while the others exist; it then adds no entries.
    if (!container) continue;
    for (SshADTHandle h = ssh_adt_enumerate_start(container); h != SSH_ADT_INVALID;
         h = ssh_adt_enumerate_next(container, h)) {
      const auto* forward = static_cast<const ActiveForwardRecord*>(ssh_adt_get(container, h));
      ActiveForwardInfo info;
      info.type = forward->head.kind;
      info.listen_port = forward->listenPort ? forward->listenPort : "";
      info.target_host = forward->targetHost ? forward->targetHost : "";
      info.target_port = forward->targetPort ? forward->targetPort : "";
      info.channel_id = forward->channelId;
      // A channel id of -1 means there is no channel to ask, so has_statistic and the byte counts
      // keep their defaults.
      if (forward->channelId != -1) {
        info.has_statistic = ssh_conn_get_channel_statistic(common->conn, forward->channelId,
                                                            &info.received, &info.sent);
      }
      snapshot->forwards.push_back(std::move(info));
    }
  }
  return true;
}

bool SshClientConnection::HasTunnel(int kind, int listen_port) const {
  return client_ && client_->HasTunnel(kind, listen_port);
}

void SshClientConnection::AddConnectionHold() {
  if (client_) client_->AddConnectionHold();
}

void SshClientConnection::ReleaseConnectionHold() {
  if (client_) client_->ReleaseConnectionHold();
}

int SshClientConnection::GetSessionCount() const {
  return client_ ? client_->GetSessionCount() : 0;
}
