// Host data queue, remote-directory capture and initial-directory commands
// of a terminal session.
#include "client/terminal/termhostdata.h"

#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <iomanip>
#include <locale>
#include <sstream>

#include "client/res/resstrings.h"

// Prepares the text that passes between a terminal session and its host, and checks what may be
// sent or opened. Push runs received chunks through pump_ and handle_ in order;
// RemoteDirectoryQuery picks the directory out of the echoed answer. The remaining functions are
// stateless; the result of StoredInitialDirectory is in the form InitialDirectoryWrites expects,
// with the drive first for a Windows host.
void HostDataQueue::Push(const unsigned char* data, size_t len) {
  queue_.emplace_back(reinterpret_cast<const char*>(data), len);
  if (draining_) return;
  draining_ = true;
  while (!queue_.empty()) {
    if (pump_) pump_();
    // pump_ may have led to Clear, which leaves no front to take.
    if (queue_.empty()) break;
    // Moved out before handling, so a Push or Clear made by the handler cannot free the bytes it
    // is reading.
    std::string chunk = std::move(queue_.front());
    queue_.pop_front();
    handle_(reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
  }
  draining_ = false;
}

bool RemoteDirectoryQuery::Feed(const std::string& chunk, std::string* rest) {
  rest->clear();
  if (!active_) return false;
  size_t cr = chunk.find('\r'), lf = chunk.find('\n');
  std::string candidate;
  if (lines_ == 0) {
    // The echo of the command: the answer starts after its line break.
    if (cr != std::string::npos || lf != std::string::npos) {
      // Taking the later of the two breaks skips a whole CR LF: in "pwd\r\n/home/u\r\n" p is 4 and
      // the candidate is "/home/u".
      size_t p = cr == std::string::npos ? lf : (lf == std::string::npos ? cr : std::max(cr, lf));
      size_t end = chunk.find_first_of("\r\n", p + 1);
      candidate = chunk.substr(p + 1, (end == std::string::npos ? chunk.size() : end) - p - 1);
    }
  } else {
    candidate = chunk.substr(0, chunk.find_first_of("\r\n"));
  }
  // A chunk holding just the closing line break has no candidate and must not wipe the directory
  // already captured.
  if (!candidate.empty()) directory_ = candidate;
  // Count the line feeds; the one that completes the second line ends the
  // answer, and what follows it is ordinary output.
  for (size_t i = 0; i < chunk.size(); i++) {
    if (chunk[i] != '\n') continue;
    if (++lines_ >= 2) {
      active_ = false;
      *rest = chunk.substr(i + 1);
      return true;
    }
  }
  return false;
}

const char* RemoteDirectoryCommand(bool windows_host) { return windows_host ? "cd\r\n" : "pwd\n"; }

namespace {
bool HasControl(const std::string& s) {
  // Unsigned, so that UTF-8 bytes from 0x80 up do not count as below 0x20.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}
}  // namespace

std::vector<std::string> InitialDirectoryWrites(const std::string& dir, bool windows_host) {
  std::vector<std::string> writes;
  // A line break in the name would end the command early and run the rest as another.
  if (dir.empty() || HasControl(dir)) return writes;
  if (windows_host) {
    if (dir.find_first_of("\"%&|<>^") != std::string::npos) return writes;
    size_t colon = dir.find(':');
    if (colon == std::string::npos) return writes;
    std::string path = dir.substr(colon + 1);
    for (char& c : path)
      if (c == '/') c = '\\';
    // The drive is a command of its own because cd alone does not switch drives. "C:/tmp" is sent
    // as C: and a line break, then cd "\tmp" and a line break.
    writes.push_back(dir.substr(0, colon + 1));
    writes.push_back("\r\n");
    writes.push_back("cd \"" + path);
    writes.push_back("\"\r\n");
    return writes;
  }
  std::string quoted = "cd '";
  for (char c : dir) {
    // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  quoted += "'\n";
  writes.push_back(quoted);
  return writes;
}

std::string StoredInitialDirectory(const std::string& dir, bool windows_host) {
  if (!windows_host) return dir;
  size_t b = dir.find_first_not_of('/');
  // "/C:/tmp" becomes "C:/tmp"; a name of slashes alone becomes empty, for which nothing is sent.
  return b == std::string::npos ? std::string() : dir.substr(b);
}

std::string PasteTextForHost(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += '\r';
      i++;
    } else if (text[i] == '\n') {
      out += '\r';
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string SessionLogLine(const std::string& pattern, const std::string& host,
                           const struct tm& when) {
  std::ostringstream time_text;
  // The classic locale keeps month names English whatever the program's locale.
  time_text.imbue(std::locale::classic());
  time_text << std::put_time(&when, "%B %d, %Y, %H:%M:%S");
  return "\r\n<<< " + FillResString(pattern, {host, time_text.str()}) + " >>>\r\n";
}

bool IsOpenableUrl(const std::string& text) {
  size_t rest;
  if (text.compare(0, 7, "http://") == 0) rest = 7;
  else if (text.compare(0, 8, "https://") == 0) rest = 8;
  else return false;
  if (text.size() == rest || text.size() > 2000) return false;
  static const char kAllowed[] = "-._~:/?#[]@!$&'()*+,;=%";
  for (size_t i = rest; i < text.size(); i++) {
    // isalnum is undefined for negative values, which a plain char may hold.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!isalnum(c) && !strchr(kAllowed, c)) return false;
  }
  return true;
}
