// The application's connection: the session engine's connection object
// with the window prompts and boxes of this program.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "client/shell/authprompt_hostkey.h"
#include "client/shell/authprompt_wx.h"
#include "client/shell/clientapp_wx.h"

class CSshProtocolClient;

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
  WxReportSink reports_;
  WxAuthPrompter prompter_;
  MessageBoxHostKeyPrompts host_keys_;
};
