// Host data of a terminal session without a window: the ordered queue of
// received chunks, the capture of a remote-directory query, the commands
// that change to an initial directory, and the text conversions of paste.
#pragma once

#include <stddef.h>
#include <time.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

// Chunks from the host in arrival order.  Only the outermost Push drains
// the queue, so a chunk that arrives while an earlier one is being handled
// (the handler pumps window events) waits its turn and output never
// reorders.
class HostDataQueue {
 public:
  // `pump` runs before each chunk (window input first); `handle` gets each
  // chunk in order.
  HostDataQueue(std::function<void()> pump,
                std::function<void(const unsigned char*, size_t)> handle)
      : pump_(std::move(pump)), handle_(std::move(handle)) {}
  void Push(const unsigned char* data, size_t len);
  // Drops what is queued (the view is going away).
  void Clear() { queue_.clear(); }
  size_t Pending() const { return queue_.size(); }

 private:
  std::function<void()> pump_;
  std::function<void(const unsigned char*, size_t)> handle_;
  std::deque<std::string> queue_;
  bool draining_ = false;
};

// The capture of the answer to "pwd" / "cd": host output is held back
// until the echo and the answer line have arrived.
class RemoteDirectoryQuery {
 public:
  void Start() {
    active_ = true;
    lines_ = 0;
    directory_.clear();
  }
  bool active() const { return active_; }
  void Stop() { active_ = false; }
  // Feeds one chunk while active.  Returns true when the answer is
  // complete; *rest then gets the output that followed the answer line in
  // this chunk (to be shown) and the query is no longer active.
  bool Feed(const std::string& chunk, std::string* rest);
  const std::string& directory() const { return directory_; }

 private:
  bool active_ = false;
  int lines_ = 0;
  std::string directory_;
};

// The query command: "cd\r\n" for a Windows host, else "pwd\n".
const char* RemoteDirectoryCommand(bool windows_host);

// The separate writes that change a new shell to `dir`; empty when nothing
// may be sent.  Windows host: the drive up to ':' and "\r\n", then cd with
// the double-quoted path ('/' as '\'); nothing without ':' or when the name
// holds '"', '%', '&', '|', '<', '>', '^' or a control character.  Other
// hosts: cd with the path in single quotes ("'" written as '\'') and "\n";
// nothing when the name holds a control character.
std::vector<std::string> InitialDirectoryWrites(const std::string& dir, bool windows_host);
// The initial directory as stored: for a Windows host leading '/' removed.
std::string StoredInitialDirectory(const std::string& dir, bool windows_host);

// A session log's header or footer line: "\r\n<<< " + the pattern with
// the host and the time ("March 05, 2004, 14:07:09") + " >>>\r\n".
std::string SessionLogLine(const std::string& pattern, const std::string& host,
                           const struct tm& when);

// True for a text that may be handed to the desktop's opener as a web
// address: "http://" or "https://" and then only URL characters.
bool IsOpenableUrl(const std::string& text);

// Pasted text for the host: CR LF pairs become CR, other LFs CR.
std::string PasteTextForHost(const std::string& text);
