// What a terminal view needs of the connection: open one interactive
// session, send it the user's bytes and the window size, close it, and
// report host data and the session's state back.  The connection object
// implements it for real sessions; StreamPairTerminalHost serves tests and
// headless drivers with an in-process peer.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "qsh32/net/sshstream.h"

// What the session reports to its view.
class TerminalHostEvents {
 public:
  virtual ~TerminalHostEvents() = default;
  // The session channel is up (channel nonzero) or could not be opened.
  virtual void OnSessionUp(bool success, int channel) = 0;
  // Bytes the host sent; valid during the call only.
  virtual void OnHostData(const unsigned char* data, size_t len) = 0;
  // The session ended (the host ended the shell, the channel was closed or
  // the connection dropped).
  virtual int OnSessionClosed(int exit_status) = 0;
};

class TerminalHost {
 public:
  virtual ~TerminalHost() = default;
  // A connection exists (keys for a closed session reopen it; without a
  // connection they ask for one).
  virtual bool IsConnected() = 0;
  virtual bool IsWindowsServer() = 0;
  virtual std::string ConnectedHostName() = 0;
  // Asks for a session with a terminal of that size; the answer comes
  // later through OnSessionUp.  0 when asked, -1 when it cannot be.
  virtual int OpenSession(int cols, int rows, TerminalHostEvents* events) = 0;
  // Queues bytes for the session's input.
  virtual void WriteSessionInput(const unsigned char* data, size_t len) = 0;
  virtual void SetWindowSize(int cols, int rows) = 0;
  // Closes the session; OnSessionClosed follows.
  virtual void CloseSession() = 0;
  // The view is going away: no more events reach it.
  virtual void Detach(TerminalHostEvents* events) = 0;
};

// A host whose far end is an in-process stream that the caller (a test,
// a driver) holds: what the view sends is read from the peer stream, what
// is written into the peer stream reaches the view as host data.  The
// session comes up from a zero-delay timeout, as a channel would.
class StreamPairTerminalHost : public TerminalHost {
 public:
  StreamPairTerminalHost();
  ~StreamPairTerminalHost() override;
  StreamPairTerminalHost(const StreamPairTerminalHost&) = delete;
  StreamPairTerminalHost& operator=(const StreamPairTerminalHost&) = delete;

  // Test controls.
  void SetConnected(bool connected) { connected_ = connected; }
  void SetWindowsServer(bool windows) { windows_ = windows; }
  // The far end of the current session (NULL without one); the caller
  // writes host output into it and reads what the view sent.
  SshStream PeerStream() const { return peer_; }
  // Every window size the view reported, in order.
  const std::vector<std::pair<int, int>>& WindowSizes() const { return sizes_; }
  int SessionsOpened() const { return sessions_opened_; }
  // Ends the session as the host would (exit status given).
  void EndSession(int exit_status);

  bool IsConnected() override { return connected_; }
  bool IsWindowsServer() override { return windows_; }
  std::string ConnectedHostName() override { return "127.0.0.1"; }
  int OpenSession(int cols, int rows, TerminalHostEvents* events) override;
  void WriteSessionInput(const unsigned char* data, size_t len) override;
  void SetWindowSize(int cols, int rows) override;
  void CloseSession() override;
  void Detach(TerminalHostEvents* events) override;

 private:
  static void CBUp(void* context);
  static void CBStream(SshStreamNotification notification, void* context);
  void ReadAvailable();
  void FlushOutput();
  void DropStreams();

  bool connected_ = true;
  bool windows_ = false;
  int sessions_opened_ = 0;
  TerminalHostEvents* events_ = nullptr;
  SshStream near_ = nullptr;
  SshStream peer_ = nullptr;
  std::string pending_;  // input the near end could not take yet
  std::vector<std::pair<int, int>> sizes_;
};
