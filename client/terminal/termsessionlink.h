// The terminal view's side of its session: the connection it talks
// through (not owned), the session's channel once the host has opened it,
// the steps of starting and closing it, the folder the shell changes to
// when it is up, and the question for the shell's current folder, whose
// answer is taken out of the host's output.  No window here: the view
// draws and reports, this object keeps the session's state.
//
//   TermSessionLink session;
//   session.SetHost(host);
//   session.BeginStart();
//   if (session.IsConnected()) session.host()->OpenSession(cols, rows, events);
//   ... events->OnSessionUp(true, channel) -> session.Up(channel) ...
//   session.Input(bytes, len);           // written only while the session is open
#pragma once

#include <stddef.h>

#include <string>

#include "client/terminal/termhostdata.h"
#include "client/terminal/terminalhost.h"

// Called with the answer of a remote-directory query (none: no answer).
typedef void (*RemoteDirectoryCallback)(const char* directory, void* context);

class TermSessionLink {
 public:
  TermSessionLink() = default;
  // Cancels the close and the question still pending.
  ~TermSessionLink();
  TermSessionLink(const TermSessionLink&) = delete;
  TermSessionLink& operator=(const TermSessionLink&) = delete;

  void SetHost(TerminalHost* host) { host_ = host; }
  TerminalHost* host() const { return host_; }
  // The host has a connection (a session may be opened on it).
  bool IsConnected() const { return host_ && host_->IsConnected(); }
  // The session gate: a connection and an open channel.
  bool IsSessionOpen() const { return IsConnected() && channel_ != 0; }
  int channel() const { return channel_; }
  // No session has come up since the last start (keys then only connect).
  bool IsNotUp() const { return not_up_; }

  // Starting: a start begins, the host answers (Started), and on success
  // the session is up on its channel.
  void BeginStart();
  void Started() { starting_ = false; }
  void Up(int channel);
  bool IsStarting() const { return starting_; }
  // A close asked for while the session was starting; taken once it is up.
  void SetCloseWhenStarted() { close_when_started_ = true; }
  bool TakeCloseWhenStarted();

  // Closing: with an open session the channel is closed after the current
  // call returns (once, however often asked), remembering whether the
  // window goes with it; otherwise the session counts as not up at once.
  void RequestClose(bool close_frame);
  // The host closed the session: the channel is gone.  Whether the window
  // was to close with it (asked once).
  void Closed();
  bool TakeCloseFrame();

  // Bytes for the host: written only while the session is open.
  void Input(const unsigned char* bytes, size_t len);
  // The terminal's size changed: the host hears of it while the session is
  // open.
  void Resize(int cols, int rows);

  // The folder the shell changes to when the session comes up (in the
  // form the server's kind wants); forgotten when the session closes.
  void SetInitialDirectory(const std::string& directory);
  void ForgetInitialDirectory() { directory_.clear(); }
  // The session is up: the shell is told to change to that folder.
  void WriteInitialDirectory();

  // Asks the shell for its current folder; the callback gets the answer,
  // or none when there is no open session or no answer within a second.
  void QueryRemoteDirectory(RemoteDirectoryCallback callback, void* context);
  // Host output while a question is under way: the answer is taken out of
  // it (the callback runs) and *rest gets what follows the answer.  False
  // when no question is under way: the output is all the terminal's.
  bool TakeAnswer(const unsigned char* data, size_t len, std::string* rest);

 private:
  static void CBCloseChannel(void* ctx);
  static void CBRemoteDirectoryTimeout(void* ctx);

  TerminalHost* host_ = nullptr;
  int channel_ = 0;
  bool not_up_ = true;
  bool starting_ = false;
  bool close_when_started_ = false;
  bool close_pending_ = false;
  bool close_frame_ = false;
  std::string directory_;
  RemoteDirectoryQuery query_;
  RemoteDirectoryCallback query_callback_ = nullptr;
  void* query_context_ = nullptr;
};
