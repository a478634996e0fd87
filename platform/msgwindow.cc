// The message-window transport: Unix-domain sockets named after window
// titles in a private folder, with the peer's uid checked on both sides.
#include "platform/msgwindow.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/byteorder.h"
#include "platform/fdio.h"
#include "platform/pathutil.h"
#include "platform/userinfo.h"

namespace platform {
namespace {

// Maps a window title to a socket file in a per-user folder and carries length-prefixed frames
// over stream connections to it. Listening, accepting and connecting give the caller a bare
// descriptor to own; until that point a UniqueFd holds it, so a failed check closes it. Received
// bytes go into MsgFrameReader::Feed, after which Next is called until it stops returning kFrame.
// PostMessageWindowFrame is the one-way path through the same pieces: connect, encode, send,
// close.
constexpr char kFolderName[] = "kelvarin-msgwin";
constexpr int kPostTimeoutMs = 5000;

// The socket address of path; false when it does not fit.
bool SocketAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // One byte is kept for the terminating NUL: where sun_path holds 108 bytes, a path of 107 fits
  // and one of 108 does not. Refusing an empty path is also how a failure in
  // MessageWindowSocketPath reaches the listen and connect calls.
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

int NewSocket() { return socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

// A word of a frame header at offset `at` of `buffer`, which holds it whole.
uint32_t HeaderWord(const std::string& buffer, size_t at) {
  return GetLe32(reinterpret_cast<const unsigned char*>(buffer.data()) + at);
}

void PutWord(std::string* out, uint32_t value) {
  unsigned char word[4];
  PutLe32(word, value);
  out->append(reinterpret_cast<const char*>(word), sizeof word);
}

// Writes all of data to a non-blocking socket, waiting up to timeout_ms
// each time it is full.
bool SendWaiting(int fd, const std::string& data, int timeout_ms) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL makes a peer that has gone show up as an EPIPE error here instead of a SIGPIPE
    // that could end the process.
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The limit applies to one wait, not to the whole send: after progress or an interrupted
      // poll the next wait starts again with the full timeout_ms.
      struct pollfd p = {fd, POLLOUT, 0};
      int rc = poll(&p, 1, timeout_ms);
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

std::string MessageWindowDir() {
  const std::string runtime = RuntimeDir();
  if (runtime.empty()) return std::string();
  const std::string dir = JoinPath(runtime, kFolderName);
  if (mkdir(dir.c_str(), 0700) == 0) chmod(dir.c_str(), 0700);  // past the umask
  struct stat st;
  // This check also covers a folder that already existed, whose mode is not repaired. The mask
  // takes in the setuid, setgid and sticky bits, so 02700 is refused as well.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 07777) != 0700) {
    return std::string();
  }
  return dir;
}

std::string MessageWindowSocketPath(const std::string& title) {
  // "." and ".." would name the folder itself or its parent, and a NUL would cut the path short
  // once it is used as a C string.
  if (title.empty() || title == "." || title == ".." || title.find('\0') != std::string::npos)
    return std::string();
  const std::string dir = MessageWindowDir();
  if (dir.empty()) return std::string();
  std::string name = title;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const std::string path = JoinPath(dir, name);
  sockaddr_un address;
  if (!SocketAddress(path, &address)) return std::string();
  return path;
}

int MessageWindowListen(const std::string& title) {
  sockaddr_un address;
  if (!SocketAddress(MessageWindowSocketPath(title), &address)) return -1;
  struct stat st;
  if (lstat(address.sun_path, &st) == 0) {
    // Only a socket left by an earlier holder of the instance lock goes.
    if (!S_ISSOCK(st.st_mode) || unlink(address.sun_path) != 0) return -1;
  }
  UniqueFd fd(NewSocket());
  if (!fd.valid()) return -1;
  // bind creates the socket file and fails if the name is still taken, so the stale one had to go
  // first. From here on, a failure must remove the new file again.
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  if (listen(fd.get(), SOMAXCONN) != 0) {
    unlink(address.sun_path);
    return -1;
  }
  return fd.Release();
}

int MessageWindowAccept(int listen_fd, uid_t* refused_uid) {
  int accepted;
  do {
    accepted = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (accepted < 0 && errno == EINTR);
  if (accepted < 0) return -1;
  UniqueFd fd(accepted);
  // The preset value is what *refused_uid receives when the peer's uid cannot be read.
  uid_t uid = static_cast<uid_t>(-1);
  if (!MessageWindowPeerUid(fd.get(), &uid) || uid != geteuid()) {
    if (refused_uid) *refused_uid = uid;
    return -1;  // closed unread
  }
  return fd.Release();
}

int MessageWindowConnect(const std::string& title) {
  sockaddr_un address;
  if (!SocketAddress(MessageWindowSocketPath(title), &address)) return -1;
  struct stat st;
  if (lstat(address.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
    return -1;
  UniqueFd fd(NewSocket());
  if (!fd.valid()) return -1;
  int rc;
  do {
    rc = connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return -1;  // also a full backlog (EAGAIN): the window is not taking calls
  // The socket file may have been swapped after the lstat: the process
  // that accepted must be ours as well.
  uid_t uid;
  if (!MessageWindowPeerUid(fd.get(), &uid) || uid != geteuid()) return -1;
  return fd.Release();
}

bool MessageWindowPeerUid(int fd, uid_t* uid) {
  struct ucred credentials;
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials) {
    return false;
  }
  *uid = credentials.uid;
  return true;
}

// The size is not checked here, so callers keep data within kMsgFrameMaxData themselves. Code 7,
// flags 1 and five data bytes give 17 bytes: the words 7, 1 and 5, then the data.
std::string EncodeMsgFrame(uint32_t code, uint32_t flags, const std::string& data) {
  std::string out;
  out.reserve(kMsgFrameHeaderSize + data.size());
  PutWord(&out, code);
  PutWord(&out, flags);
  PutWord(&out, static_cast<uint32_t>(data.size()));
  out += data;
  return out;
}

MsgFrameReader::~MsgFrameReader() {
  // Taken frames leave their bytes behind in the spare capacity, beyond size(). Growing to the
  // full capacity reallocates nothing and brings them within reach of the wipe.
  buffer_.resize(buffer_.capacity());
  explicit_bzero(&buffer_[0], buffer_.size());
}

void MsgFrameReader::Feed(const char* data, size_t len) {
  // Used bytes are dropped only once they fill half the buffer, so a move never copies more than
  // was consumed. With 600 of 1000 used, 400 move; with 100 of 1000 used, nothing does.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(data, len);
}

MsgFrameReader::Result MsgFrameReader::Next(MsgFrame* frame) {
  if (pending() < kMsgFrameHeaderSize) return kNeedMore;
  // The length is judged as soon as the 12 header bytes are there, before any data is waited for.
  // kTooLarge consumes nothing, so calling again gives the same answer.
  const uint32_t length = HeaderWord(buffer_, start_ + 8);
  if (length > kMsgFrameMaxData) return kTooLarge;
  if (pending() - kMsgFrameHeaderSize < length) return kNeedMore;
  frame->code = HeaderWord(buffer_, start_);
  frame->flags = HeaderWord(buffer_, start_ + 4);
  frame->data.assign(buffer_, start_ + kMsgFrameHeaderSize, length);
  // A frame with 5 data bytes moves start_ on by 17, to the header of the next frame if one has
  // arrived.
  start_ += kMsgFrameHeaderSize + length;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return kFrame;
}

bool PostMessageWindowFrame(const std::string& title, uint32_t code, const std::string& data) {
  if (data.size() > kMsgFrameMaxData) return false;
  UniqueFd fd(MessageWindowConnect(title));
  if (!fd.valid()) return false;
  return SendWaiting(fd.get(), EncodeMsgFrame(code, 0, data), kPostTimeoutMs);
}

}  // namespace platform
