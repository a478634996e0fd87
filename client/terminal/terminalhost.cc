// The in-process terminal host used by tests and drivers.
#include "client/terminal/terminalhost.h"

#include "qsh32/core/ssheloop.h"

// Plays the far side of a terminal connection inside the process, over a pair of linked streams.
// OpenSession makes the pair and lets a zero-delay timeout report the session, so the caller's own
// setup finishes first. User bytes collect in a pending buffer and move into the near stream as
// far as it takes them; data written to the peer is read until the stream blocks, and its end
// closes the session.
StreamPairTerminalHost::StreamPairTerminalHost() = default;

StreamPairTerminalHost::~StreamPairTerminalHost() {
  ssh_cancel_timeouts(SSH_ALL_CALLBACKS, this);
  DropStreams();
}

void StreamPairTerminalHost::DropStreams() {
  if (near_) ssh_stream_destroy(near_);
  if (peer_) ssh_stream_destroy(peer_);
  near_ = peer_ = nullptr;
  pending_.clear();
}

int StreamPairTerminalHost::OpenSession(int cols, int rows, TerminalHostEvents* events) {
  if (!connected_) return -1;
  // A report still queued from an earlier open would otherwise announce this session a second
  // time.
  ssh_cancel_timeouts(CBUp, this);
  DropStreams();
  events_ = events;
  sizes_.push_back({cols, rows});
  sessions_opened_++;
  ssh_stream_pair_create(&near_, &peer_);
  ssh_stream_set_callback(near_, CBStream, this);
  ssh_register_timeout(0, 0, CBUp, this);
  return 0;
}

void StreamPairTerminalHost::CBUp(void* context) {
  auto* self = static_cast<StreamPairTerminalHost*>(context);
  if (self->events_) self->events_->OnSessionUp(self->near_ != nullptr, self->near_ ? 1 : 0);
}

void StreamPairTerminalHost::CBStream(SshStreamNotification notification, void* context) {
  auto* self = static_cast<StreamPairTerminalHost*>(context);
  if (notification == SSH_STREAM_CAN_OUTPUT) {
    self->FlushOutput();
    return;
  }
  self->ReadAvailable();
}

void StreamPairTerminalHost::ReadAvailable() {
  unsigned char buffer[4096];
  // The handler may close the session from inside OnHostData, which clears near_, so it is tested
  // again before each read.
  while (near_) {
    int n = ssh_stream_read(near_, buffer, sizeof buffer);
    if (n < 0) return;
    if (n == 0) {
      EndSession(0);
      return;
    }
    if (events_) events_->OnHostData(buffer, static_cast<size_t>(n));
  }
}

void StreamPairTerminalHost::FlushOutput() {
  while (near_ && !pending_.empty()) {
    int n = ssh_stream_write(near_, reinterpret_cast<const unsigned char*>(pending_.data()),
                             pending_.size());
    // What is left stays in pending_ until the stream reports that it can take output again.
    if (n <= 0) return;
    pending_.erase(0, static_cast<size_t>(n));
  }
}

void StreamPairTerminalHost::WriteSessionInput(const unsigned char* data, size_t len) {
  if (!near_) return;
  pending_.append(reinterpret_cast<const char*>(data), len);
  FlushOutput();
}

void StreamPairTerminalHost::SetWindowSize(int cols, int rows) {
  if (near_) sizes_.push_back({cols, rows});
}

void StreamPairTerminalHost::EndSession(int exit_status) {
  if (!near_) return;
  // The streams go before the report, so a handler that opens a new session at once keeps its new
  // pair.
  DropStreams();
  if (events_) events_->OnSessionClosed(exit_status);
}

void StreamPairTerminalHost::CloseSession() { EndSession(0); }

void StreamPairTerminalHost::Detach(TerminalHostEvents* events) {
  if (events_ == events) events_ = nullptr;
}
