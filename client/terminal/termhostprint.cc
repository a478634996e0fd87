// The host's printer data collected in a private temporary file.
#include "client/terminal/termhostprint.h"

#include <errno.h>
#include <unistd.h>

#include "client/terminal/hostprint.h"
#include "qsh32/core/sshdebug.h"

// Collects printer bytes from the host in a file. Start opens it, Write appends single bytes, and
// then either Take passes on the open file and its name or Discard closes and deletes it. After
// Take, Discard does nothing, so removing the file is up to the taker.
#define SSH_DEBUG_MODULE "winView"

bool TermHostPrint::Start(const std::string& folder) {
  if (file_.valid()) return true;  // already collecting: the same file goes on
  if (folder.empty() || access(folder.c_str(), W_OK | X_OK) != 0) {
    SSH_DEBUG(2, ("GetTempFileName fails: LastError %d", errno));
    return false;
  }
  file_.Reset(OpenHostPrintFile(folder, &file_name_));
  if (!file_.valid()) SSH_DEBUG(2, ("CreateFile fails: LastError %d", errno));
  return file_.valid();
}

// Code 2 writes a form feed instead of byte; other nonzero codes are ignored and count as success.
bool TermHostPrint::Write(int byte, int code) {
  if (!file_.valid() || (code != 0 && code != 2)) return true;
  unsigned char c = code == 2 ? 0x0C : static_cast<unsigned char>(byte);
  ssize_t n;
  do {
    n = write(file_.get(), &c, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

platform::UniqueFd TermHostPrint::Take(std::string* name) {
  platform::UniqueFd file(file_.Release());
  *name = file_name_;
  file_name_.clear();
  if (file.valid()) lseek(file.get(), 0, SEEK_SET);
  return file;
}

void TermHostPrint::Discard() {
  if (!file_.valid()) return;
  file_.Reset();
  unlink(file_name_.c_str());
  file_name_.clear();
}
