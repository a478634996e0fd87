// xclip as the other X program of the window tests' selections: it reads
// what this process offers as PRIMARY or CLIPBOARD, and offers text of its
// own.  Both run while the test's event loops serve this process's side of
// the selection, so neither waits for the other.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/peer_events.h"

namespace kvtest {

// Reaps the child without waiting; true once it has exited (*status set).
inline bool ChildExited(pid_t pid, int* status) {
  int raw = 0;
  pid_t r = waitpid(pid, &raw, WNOHANG);
  if (r == 0) return false;
  *status = (r == pid && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
  return true;
}

// What `xclip -o -selection <selection>` prints (in the target type when
// one is given), with the event loops pumped while it runs; "<xclip
// failed>" when it did not exit 0 within ms.
inline std::string XclipRead(const std::string& selection, int ms = 5000,
                             const std::string& type = std::string()) {
  platform::ChildStreams streams;
  streams.output_to_pipe = true;
  streams.errors_to_null = true;
  std::vector<std::string> argv = {"xclip", "-o", "-selection", selection};
  if (!type.empty()) argv.insert(argv.end(), {"-t", type});
  pid_t pid = platform::SpawnProcess(argv, &streams);
  if (pid < 0) return "<xclip failed>";
  fcntl(streams.output.get(), F_SETFL, O_NONBLOCK);
  std::string out;
  int status = -1;
  bool exited = false, eof = false;
  PumpUntil(
      [&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(streams.output.get(), buf, sizeof buf)) > 0) out.append(buf, n);
        if (n == 0) eof = true;
        if (!exited) exited = ChildExited(pid, &status);
        return exited && eof;
      },
      ms);
  if (!exited) {
    kill(pid, SIGKILL);
    platform::WaitProcess(pid);
  }
  return exited && status == 0 ? out : "<xclip failed>";
}

// An xclip that offers the bytes of a file as the selection in the given
// type until it goes (or another program takes the selection).
class XclipOffer {
 public:
  XclipOffer(const std::string& selection, const std::string& file,
             const std::string& type = "UTF8_STRING") {
    platform::ChildStreams streams;
    streams.errors_to_null = true;
    // -quiet keeps it in the foreground, so that this pid is the owner.
    pid_ = platform::SpawnProcess(
        {"xclip", "-quiet", "-i", "-selection", selection, "-t", type, file}, &streams);
  }
  ~XclipOffer() { End(); }
  XclipOffer(const XclipOffer&) = delete;
  XclipOffer& operator=(const XclipOffer&) = delete;

  bool started() const { return pid_ > 0; }
  // Ends the offer: the selection then has no owner.
  void End() { EndChild(&pid_); }

 private:
  pid_t pid_ = -1;
};

}  // namespace kvtest
