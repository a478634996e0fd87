// What the remote tree of a file-transfer window needs of the connection:
// a session channel with the subsystem "sftp" that carries one end of an
// in-process stream pair, its close, and the connection's state.  The
// client's connection implements it for real windows; StreamPairSftpHost
// serves tests with our in-process SFTP server on the far end.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <utility>

#include "qsh32/net/sshstream.h"
#include "qsh32/sftp/sshfileserver.h"

class CSshProtocolClient;

// What the session reports to its tree.
class SftpSessionEvents {
 public:
  virtual ~SftpSessionEvents() = default;
  // The channel is up, or it could not be opened (reason: the server's
  // refusal when it gave one, else empty).
  virtual void OnSftpSessionUp(bool success, const std::string& reason) = 0;
  // The channel closed (by us, by the server, or with the connection);
  // exit_value is what the server's subsystem returned.
  virtual void OnSftpSessionClosed(uint32_t exit_value) = 0;
};

class SftpSessionHost {
 public:
  virtual ~SftpSessionHost() = default;
  // A connection object exists.
  virtual bool HasConnection() = 0;
  virtual bool IsSsh2() = 0;
  // The connection is being disconnected on request.
  virtual bool IsDisconnectRequested() = 0;
  // The application reports the whole connection closed.
  virtual bool IsDisconnected() = 0;
  // The profile's host name (the idle text's first part).
  virtual std::string HostName() = 0;
  // Asks for the session channel that carries `stream`, which the host
  // owns from now on (also when it refuses).  0 when asked: the answer
  // comes later through OnSftpSessionUp; -1 when it cannot be.
  virtual int OpenSftpSession(SshStream stream, SftpSessionEvents* events) = 0;
  // Closes the current session's channel; OnSftpSessionClosed follows.
  virtual void CloseChannel() = 0;
  // The events object is going away: nothing more reaches it.
  virtual void Detach(SftpSessionEvents* events) = 0;
};

// The session over the client's SSH connection (the application's current
// connection unless one is given).
class SshSftpSessionHost : public SftpSessionHost {
 public:
  explicit SshSftpSessionHost(CSshProtocolClient* connection = nullptr) : fixed_(connection) {}
  // A channel still open is closed; its record stays until the connection
  // reports the channel gone.
  ~SshSftpSessionHost() override;
  SshSftpSessionHost(const SshSftpSessionHost&) = delete;
  SshSftpSessionHost& operator=(const SshSftpSessionHost&) = delete;

  bool HasConnection() override { return Connection() != nullptr; }
  bool IsSsh2() override;
  bool IsDisconnectRequested() override;
  bool IsDisconnected() override;
  std::string HostName() override;
  int OpenSftpSession(SshStream stream, SftpSessionEvents* events) override;
  void CloseChannel() override;
  void Detach(SftpSessionEvents* events) override;

 private:
  struct Session;
  CSshProtocolClient* Connection() const;
  static void CBOpened(int success, struct SessionChannelRec* channel, void* context);
  static void CBClosed(uint32_t exit_value, void* context);

  CSshProtocolClient* fixed_;
  Session* session_ = nullptr;  // the current channel's record
};

// A host whose channel end is served in process by ssh_file_server_wrap
// (the local file system, relative paths from the current folder).  The
// session comes up from a zero-delay timeout, as a channel would.
class StreamPairSftpHost : public SftpSessionHost {
 public:
  StreamPairSftpHost() = default;
  ~StreamPairSftpHost() override;
  StreamPairSftpHost(const StreamPairSftpHost&) = delete;
  StreamPairSftpHost& operator=(const StreamPairSftpHost&) = delete;

  // Test controls.
  void SetConnected(bool on) { connected_ = on; }
  void SetSsh2(bool on) { ssh2_ = on; }
  void SetDisconnectRequested(bool on) { disconnect_requested_ = on; }
  void SetDisconnected(bool on) { disconnected_ = on; }
  // The next sessions fail to come up.
  void SetFailOpen(bool on) { fail_open_ = on; }
  // The server's misbehaviour for the next sessions (none: a plain server).
  void SetServerOptions(const SshFileServerTestOptions* options);
  // Another server for the next sessions: it takes the channel end (and
  // owns it from then on).
  void SetServer(std::function<void(SshStream)> serve) { serve_ = std::move(serve); }
  // The next sessions have no server: the channel comes up, its stream
  // ends at once and the channel closes with that exit value, as when the
  // server's subsystem cannot run.
  void SetServerMissing(bool on, uint32_t exit_value) {
    server_missing_ = on;
    missing_exit_ = exit_value;
  }
  // Ends the session as the server would, with that exit value (the close
  // is reported from a zero-delay timeout).
  void EndSession(uint32_t exit_value);
  int SessionsOpened() const { return sessions_opened_; }
  int ChannelsClosed() const { return channels_closed_; }
  bool SessionActive() const { return active_; }

  bool HasConnection() override { return connected_; }
  bool IsSsh2() override { return ssh2_; }
  bool IsDisconnectRequested() override { return disconnect_requested_; }
  bool IsDisconnected() override { return disconnected_; }
  std::string HostName() override { return "127.0.0.1"; }
  int OpenSftpSession(SshStream stream, SftpSessionEvents* events) override;
  void CloseChannel() override;
  void Detach(SftpSessionEvents* events) override;

 private:
  static void CBUp(void* context);
  static void CBClosed(void* context);

  bool connected_ = true;
  bool ssh2_ = true;
  bool disconnect_requested_ = false;
  bool disconnected_ = false;
  bool fail_open_ = false;
  bool use_options_ = false;
  bool server_missing_ = false;
  uint32_t missing_exit_ = 0;
  SshFileServerTestOptions options_{};
  int sessions_opened_ = 0;
  int channels_closed_ = 0;
  bool active_ = false;
  uint32_t exit_value_ = 0;
  SftpSessionEvents* events_ = nullptr;
  std::function<void(SshStream)> serve_;
};
