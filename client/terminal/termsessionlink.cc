// The terminal view's session state: the channel, its start and close, the
// initial folder and the current-folder question.
#include "client/terminal/termsessionlink.h"

#include <string.h>

#include "qsh32/core/ssheloop.h"

// Keeps a session's state between the view and its host, and lets bytes and sizes through while a
// channel is open. Closing and the one-second limit of a folder question run as event-loop
// timeouts that hold a raw pointer to this object, so they are cancelled when it goes. The Take
// calls for closing hand out a remembered wish and clear it. During a folder question TakeAnswer
// must see host output before the terminal does.
TermSessionLink::~TermSessionLink() { ssh_cancel_timeouts(SSH_ALL_CALLBACKS, this); }

void TermSessionLink::BeginStart() {
  close_pending_ = false;
  not_up_ = true;
  starting_ = true;
}

void TermSessionLink::Up(int channel) {
  channel_ = channel;
  not_up_ = false;
}

bool TermSessionLink::TakeCloseWhenStarted() {
  bool close = close_when_started_;
  close_when_started_ = false;
  return close;
}

void TermSessionLink::RequestClose(bool close_frame) {
  if (IsSessionOpen()) {
    // A second request changes nothing, so the first caller decides whether the window closes too.
    if (close_pending_) return;
    close_pending_ = true;
    close_frame_ = close_frame;
    // Delayed so that the host does not tear the channel down beneath a caller that is still using
    // it.
    ssh_register_timeout(0, 0, CBCloseChannel, this);
    return;
  }
  channel_ = 0;
  not_up_ = true;
}

void TermSessionLink::CBCloseChannel(void* ctx) {
  auto* link = static_cast<TermSessionLink*>(ctx);
  if (link->host_) link->host_->CloseSession();
}

void TermSessionLink::Closed() {
  channel_ = 0;
  close_pending_ = false;
}

bool TermSessionLink::TakeCloseFrame() {
  bool close = close_frame_;
  close_frame_ = false;
  return close;
}

void TermSessionLink::Input(const unsigned char* bytes, size_t len) {
  if (IsSessionOpen() && len > 0) host_->WriteSessionInput(bytes, len);
}

void TermSessionLink::Resize(int cols, int rows) {
  if (IsSessionOpen()) host_->SetWindowSize(cols, rows);
}

void TermSessionLink::SetInitialDirectory(const std::string& directory) {
  bool windows = IsConnected() && host_->IsWindowsServer();
  directory_ = StoredInitialDirectory(directory, windows);
}

void TermSessionLink::WriteInitialDirectory() {
  if (directory_.empty() || !IsConnected()) return;
  // The folder may have been given before there was a host to tell what
  // kind of server it is.
  bool windows = host_->IsWindowsServer();
  for (const std::string& w :
       InitialDirectoryWrites(StoredInitialDirectory(directory_, windows), windows))
    host_->WriteSessionInput(reinterpret_cast<const unsigned char*>(w.data()), w.size());
}

void TermSessionLink::QueryRemoteDirectory(RemoteDirectoryCallback callback, void* context) {
  if (!IsSessionOpen()) {
    callback(nullptr, context);
    return;
  }
  const char* command = RemoteDirectoryCommand(host_->IsWindowsServer());
  host_->WriteSessionInput(reinterpret_cast<const unsigned char*>(command), strlen(command));
  query_.Start();
  directory_.clear();
  query_callback_ = callback;
  query_context_ = context;
  ssh_register_timeout(1, 0, CBRemoteDirectoryTimeout, this);
}

void TermSessionLink::CBRemoteDirectoryTimeout(void* ctx) {
  auto* link = static_cast<TermSessionLink*>(ctx);
  // With the question stopped, TakeAnswer leaves later output to the terminal.
  link->query_.Stop();
  RemoteDirectoryCallback callback = link->query_callback_;
  link->query_callback_ = nullptr;
  if (callback) callback(nullptr, link->query_context_);
}

bool TermSessionLink::TakeAnswer(const unsigned char* data, size_t len, std::string* rest) {
  rest->clear();
  if (!query_.active()) return false;
  // Until the answer is complete the whole chunk is withheld, and true with an empty rest tells
  // the view to draw nothing.
  if (!query_.Feed(std::string(reinterpret_cast<const char*>(data), len), rest)) {
    rest->clear();
    return true;
  }
  ssh_cancel_timeouts(CBRemoteDirectoryTimeout, this);
  RemoteDirectoryCallback callback = query_callback_;
  // Cleared before the call, so the callback may ask a new question without losing it here.
  query_callback_ = nullptr;
  std::string directory = query_.directory();
  if (callback) callback(directory.c_str(), query_context_);
  return true;
}
