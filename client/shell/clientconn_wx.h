// The application's connection: the object that makes it on the Connect
// command, answers its callbacks (the frames follow, the profile's tunnels
// start once the user is in), ends it on Disconnect and starts the tunnels'
// applications; and the session engine's connection object with the
// window prompts and boxes of this program.
#pragma once

#include <sys/types.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/session/sshconnectprep.h"
#include "client/shell/mainframe_wx.h"
#include "client/shell/tunnelsnapshot.h"

// The connection as the application drives it.  One exists from the
// Connect command until it reports that it was destroyed.
class ClientConnection : public FrameConnectionView {
 public:
  struct Callbacks {
    std::function<void(int code)> connect_done;
    std::function<void(int reason, bool local, const std::string& message)> closed;
    std::function<void(int result)> authenticated;
    std::function<void()> destroyed;
    // An SSH1 session is about to start: its terminal must hand over its
    // stream before this returns.
    std::function<void()> before_ssh1;
  };
  // Prepares the connection from the settings (algorithm lists, key
  // folders, forwarding) and starts it; false when it cannot start (the
  // reason was shown to the user).
  virtual bool Start(const ConnectParameters& parameters, const Callbacks& callbacks) = 0;
  virtual void SetReportErrors(bool on) = 0;
  virtual void Disconnect() = 0;
  virtual void OpenConnectionIdChannel() = 0;
  // Tunnels of the authenticated connection.  ForwardLocal returns false
  // when the listener cannot be set up; ForwardRemote reports the server's
  // answer later through `done` (which may also run before it returns).
  // local_only: the listener takes connections from this machine only.
  virtual bool ForwardLocal(int listen_port, const std::string& host, int port,
                            const std::string& protocol, bool local_only = true) {
    (void)listen_port, (void)host, (void)port, (void)protocol, (void)local_only;
    return false;
  }
  // Why the last ForwardLocal failed: the system's error number, 0 when
  // unknown.
  virtual int LastForwardError() const { return 0; }
  virtual void ForwardRemote(int listen_port, const std::string& host, int port,
                             const std::string& protocol, std::function<void(bool ok)> done) {
    (void)listen_port, (void)host, (void)port, (void)protocol;
    if (done) done(false);
  }
  virtual void SetTunnelStatus(int kind, int listen_port, int status) {
    (void)kind, (void)listen_port, (void)status;
  }
  virtual void SetX11Display(int display) { (void)display; }
  // The keep-alive packets of an SSH2 connection layer: on or off, and
  // their interval in seconds (nothing without such a layer).
  virtual void SetNoopInterval(bool enabled, int seconds) { (void)enabled, (void)seconds; }
  // What the tunnel window reads: the tunnels asked for and the live
  // forwarded connections (false without a connection object).
  virtual bool GetTunnelSnapshot(TunnelSnapshot* snapshot) const {
    (void)snapshot;
    return false;
  }
  // A tunnel of the kind (1 local, 2 remote) on the listen port exists.
  virtual bool HasTunnel(int kind, int listen_port) const {
    (void)kind, (void)listen_port;
    return false;
  }
  // Holds keep the connection while no channel is open (the tunnel
  // window's); releasing the last with no channel open ends it.
  virtual void AddConnectionHold() {}
  virtual void ReleaseConnectionHold() {}
  // The number of open session channels.
  virtual int GetSessionCount() const { return 0; }
};
using ClientConnectionFactory = std::function<std::unique_ptr<ClientConnection>()>;

class CSshClientApp;

// The connection as the application holds it: the current one, the one
// being made, and what the Connect command decides before it makes one.
// The frames, the tunnel window and the exit sequence ask it whether a
// connection exists.
class AppConnection {
 public:
  explicit AppConnection(CSshClientApp& app) : app_(app) {}

  void SetFactory(ClientConnectionFactory factory) { factory_ = std::move(factory); }
  // What the disconnect confirmation asks first about the running file
  // transfers (the file-transfer windows install it): 1 keeps them and the
  // connection, anything else has settled them.
  void SetActiveTransfersQuestion(std::function<int()> question) {
    transfers_question_ = std::move(question);
  }
  // Test hook: the Connect dialog (true to connect, with the values set).
  using ConnectDialogRunner =
      std::function<bool(std::string* host, std::string* user, long* port, std::string* methods)>;
  void SetConnectDialogRunnerForTesting(ConnectDialogRunner runner) {
    dialog_runner_ = std::move(runner);
  }

  // The current connection, which the frames show too (none: not
  // connected).
  ClientConnection* current() const { return current_.get(); }
  // A connection exists or is being made.
  bool busy() const { return current_ || pending_; }
  bool IsDisconnected() const { return closed_; }
  bool sessions_open() const { return sessions_open_; }
  // The host of the last Connect, which the frame titles show.
  const std::string& host() const { return host_; }

  // At start-up, before any Connect: no sessions are open, and how the
  // first Connect asks for host and user.  show_dialog runs the Connect
  // dialog; auto_connect_pending lets a profile that names both connect
  // without it once; names_from_command_line: the command line named a
  // host or user, which the first Connect takes as given.
  void BeginStartup(bool show_dialog, bool auto_connect_pending, bool names_from_command_line);
  void ShowConnectDialogNextTime() { show_connect_dialog_ = true; }
  void SetAutoConnectPending() { auto_connect_pending_ = true; }

  // Connect: host and user from the settings, the command line or the
  // Connect dialog, then a connection from the factory.
  void OnConnect();
  // A library timeout callback: ends the current connection without its
  // error boxes (registered when the authenticated key's token goes,
  // cancelled when the connection object is destroyed).
  static void OnDisconnectTimeout(void* context);
  // Disconnect, after the confirmation.
  void OnDisconnect();
  // The questions before a disconnect (running transfers, then "Do you
  // want to disconnect?"): 1 when the connection may end (it no longer
  // reports errors), 0 when it stays.
  int ConfirmDisconnect();

  // The tunnel window's commands.  Requests the profile's remote tunnel
  // `index` from the connection (one request; its answer is shown as at
  // start-up).
  void StartRemoteTunnel(int index);
  // Starts a tunnel's application line; false (after showing why) when it
  // cannot be started.
  bool StartTunnelApplication(const std::string& line);
  // An SSH1 session has started: the applications of the profile's local
  // tunnels start (SSH1 sets its tunnels up itself, before the shell).
  void StartSsh1TunnelApplications();

  // The connections go (at exit).
  void ReleaseConnections();
  // Forgets every connection and state of a previous run.
  void Reset();

 private:
  void OnConnectDone(int code);
  void OnConnectionClosed(int reason, bool local, const std::string& message);
  void OnAuthenticated(int result);
  void OnConnectionDestroyed();
  void OnBeforeSsh1Session();
  void StartLocalForwards();
  // Asks for the remote tunnels index .. end - 1, one after the other.
  void StartRemoteForwards(int index, int end);
  static void OnForwardedAppExit(void* context);

  CSshClientApp& app_;
  ClientConnectionFactory factory_;
  std::unique_ptr<ClientConnection> current_;
  // A connection being made that is not current yet.
  std::unique_ptr<ClientConnection> pending_;
  std::string host_, user_;
  bool show_connect_dialog_ = false;
  bool auto_connect_pending_ = false;
  bool names_from_command_line_ = false;
  bool closed_ = false;
  bool sessions_open_ = false;
  ConnectDialogRunner dialog_runner_;
  std::function<int()> transfers_question_;
};

// Starts a program from its argument vector (platform::SpawnProcess: searched
// in PATH, no shell, none of our descriptors); false when it cannot be started.
bool StartProcess(const std::vector<std::string>& argv, pid_t* pid);

class CSshProtocolClient;
class MessageBoxHostKeyPrompts;
class WxAuthPrompter;
class WxReportSink;

class SshClientConnection : public ClientConnection {
 public:
  SshClientConnection();
  // The connection object goes with this one once it was current; a
  // connect that failed releases the object by itself.
  ~SshClientConnection() override;

  bool Start(const ConnectParameters& parameters, const Callbacks& callbacks) override;
  void SetReportErrors(bool on) override;
  void Disconnect() override;
  void OpenConnectionIdChannel() override;
  bool ForwardLocal(int listen_port, const std::string& host, int port,
                    const std::string& protocol, bool local_only = true) override;
  int LastForwardError() const override;
  void ForwardRemote(int listen_port, const std::string& host, int port,
                     const std::string& protocol, std::function<void(bool ok)> done) override;
  void SetTunnelStatus(int kind, int listen_port, int status) override;
  void SetX11Display(int display) override;
  void SetNoopInterval(bool enabled, int seconds) override;
  bool GetTunnelSnapshot(TunnelSnapshot* snapshot) const override;
  bool HasTunnel(int kind, int listen_port) const override;
  void AddConnectionHold() override;
  void ReleaseConnectionHold() override;
  int GetSessionCount() const override;
  // The connection object (none before Start or after a failed connect).
  CSshProtocolClient* client() const { return client_; }

  bool IsSsh2() const override;
  bool TransportInfo(std::string* cipher, std::string* mac,
                     std::string* compression) const override;
  bool ViaSocks() const override;

 private:
  static void CBConnectDone(int code, void* app);
  static void CBDisconnected(int reason, int local, const char* message, void* app);
  static void CBAuthenticated(int result, void* app);
  static void CBDestroyed(void* app);
  static void CBBeforeSsh1(void* app);
  static void CBRemoteForward(int ok, void* context);
  // Hands a remote tunnel answer to the request it belongs to.
  void AnswerRemoteForward(bool ok);

  CSshProtocolClient* client_ = nullptr;
  bool owns_client_ = false;
  Callbacks callbacks_;
  // The remote tunnel requests waiting for the server's answers, oldest
  // first: the server answers global requests in the order they were sent.
  std::deque<std::function<void(bool ok)>> remote_forward_done_;
  // A request is being sent: an answer now is that request's own (it could
  // not be sent, or the protocol gives none).
  bool sending_remote_forward_ = false;
  // The window prompts and boxes of this connection.
  std::unique_ptr<WxReportSink> reports_;
  std::unique_ptr<WxAuthPrompter> prompter_;
  std::unique_ptr<MessageBoxHostKeyPrompts> host_keys_;
};
