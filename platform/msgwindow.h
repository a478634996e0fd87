// The message-window transport: how a program reaches another program's
// hidden window by its title.  A window is a Unix-domain stream socket in
// the user's private folder RuntimeDir() + "/kelvarin-msgwin" (mode 0700),
// named after the window title with "/" written "_".  Messages are frames:
// three little-endian 32-bit words {code, flags, length}, then length bytes
// of data.  Flag bit 0 says that the sender waits for an answer (it "has a
// sender window"); answers are frames on the same connection.
//
// Both sides check who is at the other end: a server accepts only
// connections whose peer (SO_PEERCRED) has our effective uid, and a client
// talks only to a socket owned by our effective uid.
//
// Only the descriptors and the frame codec live here; serving them from the
// event loop is the caller's (the agent's request window, the library's
// agent transport).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

constexpr uint32_t kMsgFrameHasSender = 1;        // flag bit 0
constexpr size_t kMsgFrameHeaderSize = 12;
constexpr size_t kMsgFrameMaxData = 256 * 1024;  // larger frames end the connection

// The transport's folder, created 0700 when missing; "" when it cannot be
// made or is not a directory of ours with mode 0700 (lstat: no link).
std::string MessageWindowDir();
// The socket of the window with this title; "" when there is no folder or
// the path does not fit a socket address.
std::string MessageWindowSocketPath(const std::string& title);

// Starts listening as the window `title`: removes a stale socket of that
// name first, so only the holder of the program's instance lock may call
// it.  Returns a non-blocking, close-on-exec listening descriptor, or -1.
int MessageWindowListen(const std::string& title);
// Accepts one connection from a listening descriptor: a non-blocking,
// close-on-exec descriptor, or -1 (nothing waiting, or an error).  A peer
// of another uid is closed at once; *refused_uid (when given) is then set
// to its uid and -1 returned, else left alone.
int MessageWindowAccept(int listen_fd, uid_t* refused_uid);
// Connects to the window `title`: a non-blocking, close-on-exec descriptor,
// or -1 when no such window listens or the socket (or its peer) is not
// ours.
int MessageWindowConnect(const std::string& title);
// The uid of a connected peer; false when the system cannot tell.
bool MessageWindowPeerUid(int fd, uid_t* uid);

// One frame.
struct MsgFrame {
  uint32_t code = 0;
  uint32_t flags = 0;
  std::string data;
};

// The bytes of a frame.
std::string EncodeMsgFrame(uint32_t code, uint32_t flags, const std::string& data);

// Cuts frames out of a byte stream as it arrives.
class MsgFrameReader {
 public:
  MsgFrameReader() = default;
  MsgFrameReader(const MsgFrameReader&) = delete;
  MsgFrameReader& operator=(const MsgFrameReader&) = delete;
  // Wipes what it held (frames may carry private keys).
  ~MsgFrameReader();
  enum Result {
    kNeedMore,  // no whole frame yet
    kFrame,     // *frame holds the next frame
    kTooLarge,  // a header announced more than kMsgFrameMaxData: drop the connection
  };
  // Appends received bytes.
  void Feed(const char* data, size_t len);
  // Takes the next whole frame out.
  Result Next(MsgFrame* frame);
  // Bytes held that are not yet a whole frame (at the end of the stream: a
  // frame cut short, never served).
  size_t pending() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  size_t start_ = 0;
};

// Sends one frame to the window `title` and closes the connection, without
// waiting for an answer (flags without kMsgFrameHasSender).  False when no
// such window of ours listens or the frame could not be written whole.
bool PostMessageWindowFrame(const std::string& title, uint32_t code, const std::string& data);

}  // namespace platform
