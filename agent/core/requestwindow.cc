// The agent's request window on the message-window transport: accepting,
// framing, queueing and answering; the requests themselves are
// CAgentRequests'.
#include "agent/core/requestwindow.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "agent/core/agentrequests.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshwipe.h"

// Accepts clients on a listening socket, cuts their byte streams into frames and queues each whole
// frame with the id of its connection. A zero-delay timeout per record then takes the oldest one,
// has it dispatched, and sends any reply through the output buffer of that connection. Records
// refer to connections by id and not by pointer, because a connection can be dropped while its
// records wait or are being served. Reading pauses while too many request bytes are queued and
// resumes as the queue drains. Code that calls something able to drop a connection must not touch
// its pointer afterwards without looking up the id again.
#define SSH_DEBUG_MODULE "AgentRequestWindow"

// Owned by connections_, while the event loop holds its raw address as callback context; it must
// therefore stay at one address until Drop has unregistered the descriptor.
struct CRequestWindow::Connection {
  CRequestWindow* window = nullptr;
  uint64_t id = 0;
  int fd = -1;
  platform::MsgFrameReader reader;
  std::string out;      // frames not yet written
  size_t queued = 0;    // bytes of this connection's records in the queue
  size_t records = 0;   // this connection's records in the queue
  bool reading = true;  // read interest on
  bool ended = false;   // the client's end of stream came
};

CRequestWindow::CRequestWindow(CAgentRequests& requests, std::function<void()> open_main_window)
    : requests_(requests),
      open_main_window_(std::move(open_main_window)),
      alive_(std::make_shared<bool>(true)) {}

CRequestWindow::~CRequestWindow() {
  Close();
  *alive_ = false;
}

bool CRequestWindow::Listen(const std::string& title) {
  return ListenOnDescriptor(platform::MessageWindowListen(title));
}

bool CRequestWindow::ListenOnDescriptor(int listen_fd) {
  // The descriptor is owned from here on, so each failure path closes it. A second listener is
  // refused and the first keeps running.
  if (listen_fd < 0 || listen_fd_ >= 0) {
    if (listen_fd >= 0) close(listen_fd);
    return false;
  }
  if (!ssh_io_register_fd(listen_fd, &CRequestWindow::OnListenReady, this)) {
    close(listen_fd);
    return false;
  }
  listen_fd_ = listen_fd;
  ssh_io_set_fd_request(listen_fd_, SSH_IO_READ);
  return true;
}

void CRequestWindow::Close() {
  if (listen_fd_ >= 0) {
    ssh_io_unregister_fd(listen_fd_, false);
    listen_fd_ = -1;
  }
  while (!connections_.empty()) Drop(connections_.begin()->first);
  // Pending timeouts carry this object as their context, so none may outlive it.
  ssh_cancel_timeouts(&CRequestWindow::OnServeTimeout, this);
  for (QueuedRecord& record : queue_) ssh_wipe_string(&record.data);
  queue_.clear();
}

void CRequestWindow::OnListenReady(unsigned int, void* context) {
  static_cast<CRequestWindow*>(context)->AcceptAll();
}

void CRequestWindow::AcceptAll() {
  for (;;) {
    // The value -1 tells the two failures apart: still -1 means no client is waiting, any other
    // uid means one peer was refused and the loop goes on to the next.
    uid_t refused = static_cast<uid_t>(-1);
    int fd = platform::MessageWindowAccept(listen_fd_, &refused);
    if (fd < 0) {
      if (refused == static_cast<uid_t>(-1)) return;  // nothing more waiting
      SSH_DEBUG(2, ("refused a connection from uid %u", static_cast<unsigned>(refused)));
      continue;
    }
    AddConnection(fd);
  }
}

bool CRequestWindow::AdoptConnection(int fd) {
  if (fd < 0) return false;
  // ReadFrom reads until EAGAIN; on a blocking descriptor that last read would stall the whole
  // event loop.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    close(fd);
    return false;
  }
  return AddConnection(fd);
}

bool CRequestWindow::AddConnection(int fd) {
  auto connection = std::make_unique<Connection>();
  connection->window = this;
  // Ids count up and are not reused, unlike descriptor numbers, so a late reply cannot reach a
  // newer client that was given the same descriptor.
  connection->id = next_connection_++;
  connection->fd = fd;
  if (!ssh_io_register_fd(fd, &CRequestWindow::OnConnectionReady, connection.get())) {
    close(fd);
    return false;
  }
  ssh_io_set_fd_request(fd, SSH_IO_READ);
  // Moving the unique_ptr leaves the object where it is, so the address registered above stays
  // valid.
  connections_[connection->id] = std::move(connection);
  return true;
}

void CRequestWindow::OnConnectionReady(unsigned int events, void* context) {
  Connection* connection = static_cast<Connection*>(context);
  CRequestWindow* window = connection->window;
  // Copied first, because FlushOutput may drop the connection and free the object; the id then
  // shows whether it is still there.
  uint64_t id = connection->id;
  if (events & SSH_IO_WRITE) {
    window->FlushOutput(connection);
    if (window->connections_.count(id) == 0) return;
  }
  if ((events & SSH_IO_READ) && connection->reading) window->ReadFrom(connection);
}

void CRequestWindow::ReadFrom(Connection* connection) {
  uint64_t id = connection->id;
  char buffer[16384];
  for (;;) {
    ssize_t n = read(connection->fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) {
      Drop(id);
      return;
    }
    if (n == 0) {
      // End of stream: a frame cut short is never served; whole ones
      // still are, and answered, before the connection closes.
      connection->ended = true;
      connection->reading = false;
      FinishIfDone(connection);
      return;
    }
    connection->reader.Feed(buffer, static_cast<size_t>(n));
    platform::MsgFrame frame;
    // One read can complete several frames, or none; the reader keeps a partial frame for the next
    // Feed.
    for (;;) {
      platform::MsgFrameReader::Result result = connection->reader.Next(&frame);
      if (result == platform::MsgFrameReader::kNeedMore) break;
      if (result == platform::MsgFrameReader::kTooLarge) {
        SSH_DEBUG(
            3, ("connection %llu: frame too large, closed", static_cast<unsigned long long>(id)));
        Drop(id);
        return;
      }
      OnCopyData(id, frame);
      ssh_wipe_string(&frame.data);
    }
    // Checked after the whole chunk has been framed, so the queue may pass the limit before
    // reading stops: 1048576 queued bytes read on, 1048577 pause.
    if (connection->queued > kMaxUnsentReply) {
      // Served requests make room again; until then the socket waits.
      connection->reading = false;
      ssh_io_set_fd_request(connection->fd, connection->out.empty() ? 0 : SSH_IO_WRITE);
      return;
    }
  }
}

// Only queues, so no request handler runs inside ReadFrom's loop, where it could free the
// connection that the loop is still using.
bool CRequestWindow::OnCopyData(uint64_t connection, const platform::MsgFrame& frame) {
  QueuedRecord record;
  record.connection = connection;
  record.has_sender = (frame.flags & platform::kMsgFrameHasSender) != 0;
  record.code = frame.code;
  // A copy of its own, since ReadFrom wipes the frame as soon as this returns.
  record.data = frame.data;
  auto it = connections_.find(connection);
  if (it != connections_.end()) {
    it->second->queued += record.data.size();
    it->second->records++;
  }
  queue_.push_back(std::move(record));
  ssh_register_timeout(0, 0, &CRequestWindow::OnServeTimeout, this);
  return true;
}

void CRequestWindow::OnServeTimeout(void* context) {
  static_cast<CRequestWindow*>(context)->OnAgentRequest();
}

void CRequestWindow::OnAgentRequest() {
  if (queue_.empty()) return;
  // Taken off the queue before it is served, so a nested event loop inside the handler goes on
  // with the next record and not with this one again.
  QueuedRecord record = std::move(queue_.front());
  queue_.pop_front();
  // The client may have gone already; its request is still dispatched, and Send then drops the
  // reply.
  auto it = connections_.find(record.connection);
  if (it != connections_.end()) {
    Connection* connection = it->second.get();
    connection->queued -= std::min(connection->queued, record.data.size());
    connection->records--;
    // Undoes the pause made in ReadFrom. With 1100000 bytes queued, serving a record of 60000
    // leaves 1040000, which is under 1048576, so reading starts again. An ended connection must
    // stay off.
    if (!connection->reading && !connection->ended && connection->queued <= kMaxUnsentReply) {
      connection->reading = true;
      ssh_io_set_fd_request(connection->fd,
                            SSH_IO_READ | (connection->out.empty() ? 0 : SSH_IO_WRITE));
    }
  }
  if (!record.has_sender && record.code != kAgentRequestOpenWindow) {
    ssh_wipe_string(&record.data);
    FinishIfDone(record.connection);
    return;  // no one to answer
  }

  // The handler may run a nested loop or destroy this window. The local shared_ptr keeps the flag
  // readable after that, and the iterator found above must not be used past this call.
  std::shared_ptr<bool> alive = alive_;
  AgentResponse response = requests_.Dispatch(record.code, record.data);
  ssh_wipe_string(&record.data);
  if (!*alive) return;  // the window went while the request was served
  switch (response.kind) {
    case AgentResponse::kNothing: break;
    case AgentResponse::kOpenWindow:
      if (open_main_window_) open_main_window_();
      break;
    case AgentResponse::kReply:
      if (record.has_sender) Send(record.connection, response.code, response.data);
      ssh_wipe_string(&response.data);  // a decrypted plaintext is a secret
      break;
  }
  FinishIfDone(record.connection);
}

// For callers that hold only an id, whose connection may have been dropped in the meantime.
void CRequestWindow::FinishIfDone(uint64_t id) {
  auto it = connections_.find(id);
  if (it != connections_.end()) FinishIfDone(it->second.get());
}

void CRequestWindow::FinishIfDone(Connection* connection) {
  if (connection->ended && connection->records == 0 && connection->out.empty()) {
    Drop(connection->id);
  } else if (connection->ended) {
    // A socket at its end of stream stays readable, so read interest is left off; otherwise the
    // loop would wake again and again.
    ssh_io_set_fd_request(connection->fd, connection->out.empty() ? 0 : SSH_IO_WRITE);
  }
}

void CRequestWindow::Send(uint64_t id, uint32_t code, const std::string& data) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;  // the client has gone
  Connection* connection = it->second.get();
  connection->out += platform::EncodeMsgFrame(code, 0, data);
  if (connection->out.size() > kMaxUnsentReply) {
    SSH_DEBUG(3, ("connection %llu: over %zu bytes unread, closed",
                  static_cast<unsigned long long>(id), kMaxUnsentReply));
    Drop(id);
    return;
  }
  FlushOutput(connection);
}

// Writes as much as the socket takes and leaves the rest for the next write event. It may free the
// connection, either on an error or through FinishIfDone at the end.
void CRequestWindow::FlushOutput(Connection* connection) {
  while (!connection->out.empty()) {
    ssize_t n = send(connection->fd, connection->out.data(), connection->out.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      Drop(connection->id);
      return;
    }
    // A send may be partial: of 100 bytes with 60 taken, the last 40 stay at the front.
    connection->out.erase(0, static_cast<size_t>(n));
  }
  if (connection->out.empty()) ssh_wipe_string(&connection->out);
  ssh_io_set_fd_request(connection->fd, (connection->reading ? SSH_IO_READ : 0) |
                                            (connection->out.empty() ? 0 : SSH_IO_WRITE));
  FinishIfDone(connection);
}

// Frees the Connection, so raw pointers to it dangle afterwards. An unknown id is ignored. Its
// queued records stay in the queue.
void CRequestWindow::Drop(uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  // Unregistered before the erase, because the event loop's context points into the object.
  ssh_io_unregister_fd(it->second->fd, false);
  ssh_wipe_string(&it->second->out);
  connections_.erase(it);
}
