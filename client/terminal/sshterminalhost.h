// The terminal host over the client's SSH connection: a terminal view's
// session is a "session" channel with a pseudo-terminal (or the one SSH1
// session), its bytes run through a protocol stream.
#pragma once

#include <functional>
#include <string>

#include "client/session/sshprotocolclient.h"
#include "client/terminal/terminalhost.h"

class SshTerminalHost : public TerminalHost {
 public:
  // connection none: the application's current connection, looked up on
  // each call.
  explicit SshTerminalHost(CSshProtocolClient* connection = nullptr) : fixed_(connection) {}
  // A session still open is closed; its stream stays alive until the
  // connection reports the channel gone.
  ~SshTerminalHost() override;
  SshTerminalHost(const SshTerminalHost&) = delete;
  SshTerminalHost& operator=(const SshTerminalHost&) = delete;

  bool IsConnected() override { return Connection() != nullptr; }
  bool IsWindowsServer() override;
  std::string ConnectedHostName() override;
  int OpenSession(int cols, int rows, TerminalHostEvents* events) override;
  void WriteSessionInput(const unsigned char* data, size_t len) override;
  void SetWindowSize(int cols, int rows) override;
  void CloseSession() override;
  void Detach(TerminalHostEvents* events) override;

  // What runs when an SSH1 session has started (its first host data),
  // before the view hears that the session is up: the frame shows the
  // connection's information and starts the tunnels' applications.  It may
  // run the event loop (a box); the session may end or the host go
  // meanwhile, and the view then hears nothing of the start.
  void SetSsh1StartHook(std::function<void()> hook) { ssh1_start_ = std::move(hook); }

  // The SSH1 session's channel number.
  static const int kSsh1Channel = 11111;

 private:
  struct Session;
  CSshProtocolClient* Connection() const;
  static void CBData(const unsigned char* data, size_t len, void* context);
  static void CBOpened(int success, SessionChannel channel, void* context);
  static void CBClosed(uint32_t exit_status, void* context);
  static void CBSsh1Closed(int status, void* context);
  static void CBSsh1Opened(void* context);
  static void SessionEnded(Session* session, int status);
  static void CBFreeSession(void* context);
  static void FreeSessionIfOrphaned(Session* session);

  CSshProtocolClient* fixed_;
  TerminalHostEvents* events_ = nullptr;
  Session* session_ = nullptr;  // the current session, owned until it ends
  std::function<void()> ssh1_start_;
};
