// The agent's request window: listens as the window "Kelvarin SSH
// Authentication Agent" on the message-window transport, reads frames from
// its clients, queues each whole frame and serves the queue one record at
// a time, answering on the connection the request came from.
//
// Rules a caller may rely on:
// - Everything runs on the event loop's thread.  Each queued record is
//   served from a zero-delay timeout of its own, in arrival order, so a
//   handler that opens a prompt (a nested loop) lets the records behind it
//   be served meanwhile.
// - A peer of another uid is closed at once: nothing read or answered, no
//   event-log entry, one debug line naming the uid.
// - A frame announcing more than platform::kMsgFrameMaxData closes its
//   connection unread; a frame cut short by the end of the stream is never
//   served.  Other connections go on.  Whole frames that came before a
//   client's end of stream are served and answered, then the connection
//   closes.
// - A record without the sender flag is served only for 0x416 (the open
//   callback); other codes are dropped, since there is no one to answer.
// - Replies never block: each connection has its own output queue; a client
//   that leaves more than kMaxUnsentReply bytes unread is disconnected.  A
//   reply to a connection that has gone is dropped.
// - Destroying the window (also from inside a handler) stops serving: the
//   pending timeouts are cancelled and every connection is closed.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/msgwindow.h"

class CAgentRequests;

class CRequestWindow {
 public:
  static constexpr size_t kMaxUnsentReply = 1024 * 1024;

  // `requests` serves the records; `open_main_window` is called for 0x416.
  CRequestWindow(CAgentRequests& requests, std::function<void()> open_main_window);
  ~CRequestWindow();
  CRequestWindow(const CRequestWindow&) = delete;
  CRequestWindow& operator=(const CRequestWindow&) = delete;

  // Starts listening as the window `title` (the caller holds the instance
  // lock).  False when the socket cannot be made.
  bool Listen(const std::string& title);
  // Serves an already listening descriptor (taken over).
  bool ListenOnDescriptor(int listen_fd);
  // Serves one connected stream descriptor of ours (a socket pair's end,
  // taken over) as a client connection, without a peer check.
  bool AdoptConnection(int fd);
  // Stops listening and closes every connection; queued records are
  // dropped.
  void Close();

  // A whole frame from connection `connection`: copies and queues it and
  // registers the zero-delay timeout that serves it.  False when it was
  // not queued.
  bool OnCopyData(uint64_t connection, const platform::MsgFrame& frame);
  // Serves the oldest queued record.
  void OnAgentRequest();

  size_t ConnectionCount() const { return connections_.size(); }
  size_t QueuedCount() const { return queue_.size(); }

 private:
  struct Connection;
  struct QueuedRecord {
    uint64_t connection = 0;
    bool has_sender = false;
    uint32_t code = 0;
    std::string data;
  };

  static void OnListenReady(unsigned int events, void* context);
  static void OnConnectionReady(unsigned int events, void* context);
  static void OnServeTimeout(void* context);

  void AcceptAll();
  bool AddConnection(int fd);
  void ReadFrom(Connection* connection);
  void FlushOutput(Connection* connection);
  void Send(uint64_t connection, uint32_t code, const std::string& data);
  void Drop(uint64_t connection);
  // Closes a connection whose client has ended once its records are served
  // and its answers written.
  void FinishIfDone(uint64_t connection);
  void FinishIfDone(Connection* connection);

  CAgentRequests& requests_;
  std::function<void()> open_main_window_;
  int listen_fd_ = -1;
  uint64_t next_connection_ = 1;
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;
  std::deque<QueuedRecord> queue_;
  // Cleared when the window goes, so a handler returning into a destroyed
  // window notices.
  std::shared_ptr<bool> alive_;
};
