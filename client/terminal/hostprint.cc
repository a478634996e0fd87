// The host's printer data on disk and on its way to a printer or a file.
#include "client/terminal/hostprint.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/shell/framebase.h"
#include "platform/fdio.h"
#include "platform/pathutil.h"
#include "platform/process.h"

const char kRawPrintJobTitle[] = "Kelvarin SSH Client Remote Printing";

namespace {

// Blocks of the raw job, as the host's data goes to the printer.
constexpr size_t kRawBlock = 256;

// Reads what is there on the (non-blocking) error pipe without waiting:
// it is drained while the command runs, so a chatty command never blocks
// on it.  At its end the descriptor is closed.
void DrainErrors(platform::UniqueFd* error_fd, std::string* errors) {
  char buf[512];
  for (;;) {
    ssize_t n = read(error_fd->get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (n < 0 && errno != EAGAIN)) error_fd->Reset();
    if (n <= 0) return;
    if (errors->size() < 65536) errors->append(buf, static_cast<size_t>(n));
  }
}

// Waits until the command can take more input (true) or has gone quiet
// for stall_ms or closed its input (false); its error output is read
// meanwhile.
bool WaitWritable(int input, platform::UniqueFd* error_fd, std::string* errors, int stall_ms) {
  for (;;) {
    struct pollfd fds[2] = {{input, POLLOUT, 0}, {error_fd->get(), POLLIN, 0}};
    int ready = poll(fds, error_fd->valid() ? 2 : 1, stall_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    if (error_fd->valid() && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
      DrainErrors(error_fd, errors);
    if (fds[0].revents & (POLLERR | POLLHUP)) return false;
    if (fds[0].revents & POLLOUT) return true;
  }
}

// Reads the rest of the error output until the command has closed it,
// giving up after stall_ms of silence.
void ReadErrorsToEnd(platform::UniqueFd* error_fd, std::string* errors, int stall_ms) {
  while (error_fd->valid()) {
    struct pollfd wait_for = {error_fd->get(), POLLIN, 0};
    int ready = poll(&wait_for, 1, stall_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    DrainErrors(error_fd, errors);
  }
}

}  // namespace

int OpenHostPrintFile(const std::string& folder, std::string* name) {
  name->clear();
  std::string path = folder + "/kvhXXXXXX";
  // mkstemp makes the file 0600 whatever the umask; O_CLOEXEC keeps it
  // from the programs the client starts.
  int fd = mkostemp(&path[0], O_CLOEXEC);
  if (fd < 0) return -1;
  *name = path;
  return fd;
}

bool BuildRawPrintArgv(const std::string& command_line, const std::string& printer,
                       const std::string& title, std::vector<std::string>* argv) {
  argv->clear();
  std::vector<std::string> words;
  if (!SplitShellWords(command_line, &words) || words.empty()) return false;
  // One pass per word and placeholder: a printer name that itself holds
  // "{title}" is not replaced again.
  for (std::string& w : words) {
    std::string out;
    for (size_t i = 0; i < w.size();) {
      if (w.compare(i, 9, "{printer}") == 0) {
        out += printer;
        i += 9;
      } else if (w.compare(i, 7, "{title}") == 0) {
        out += title;
        i += 7;
      } else {
        out += w[i++];
      }
    }
    w = std::move(out);
  }
  *argv = std::move(words);
  return true;
}

RawPrintResult SendRawPrintJob(const std::vector<std::string>& argv, int fd, std::string* errors,
                               int stall_ms) {
  errors->clear();
  platform::ChildStreams streams;
  streams.input_from_pipe = true;
  streams.errors_to_pipe = true;
  streams.output_to_errors = true;  // what it says goes to the debug file
  pid_t pid = platform::SpawnProcess(argv, &streams);
  if (pid < 0) return RawPrintResult::kNotStarted;
  fcntl(streams.errors.get(), F_SETFL, fcntl(streams.errors.get(), F_GETFL) | O_NONBLOCK);

  bool failed = false;
  char block[kRawBlock];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    if (!WaitWritable(streams.input.get(), &streams.errors, errors, stall_ms) ||
        !platform::WriteToChild(streams.input.get(), block, static_cast<size_t>(n))) {
      failed = true;
      break;
    }
  }
  // The end of the data is the command's end of file.
  streams.input.Reset();
  ReadErrorsToEnd(&streams.errors, errors, stall_ms);
  // A command that still runs now hangs: it is not waited for forever.
  for (int waited = 0; waited < stall_ms; waited += 10) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      return failed || !ok ? RawPrintResult::kWriteFailed : RawPrintResult::kPrinted;
    }
    if (done < 0 && errno != EINTR) return RawPrintResult::kWriteFailed;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  platform::WaitProcess(pid);
  return RawPrintResult::kWriteFailed;
}

int CreateNewOutputFile(const std::string& path) {
  // O_EXCL also refuses a symbolic link at the name, dangling or not.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

int CopyToFileReplacing(int fd, const std::string& target) {
  std::string temp = DirName(target) + "/.kvhXXXXXX";
  platform::UniqueFd out(mkostemp(&temp[0], O_CLOEXEC));
  if (!out.valid()) return errno;
  // mkstemp's 0600 is for secrets; the user's file gets the usual mode.
  mode_t mask = umask(0);
  umask(mask);
  int err = 0;
  if (fchmod(out.get(), 0666 & ~mask) != 0 || lseek(fd, 0, SEEK_SET) < 0) err = errno;
  char buf[65536];
  while (err == 0) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    if (!platform::WriteAll(out.get(), buf, static_cast<size_t>(n))) err = errno;
  }
  if (err == 0 && fsync(out.get()) != 0) err = errno;
  if (err == 0 && close(out.Release()) != 0) err = errno;
  if (err == 0 && rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) unlink(temp.c_str());
  return err;
}

std::vector<std::string> ListPrinters() {
  std::vector<std::string> printers;
  std::string output;
  if (platform::ReadProcessOutput({"lpstat", "-e"}, &output) != 0) return printers;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) printers.push_back(line);
    start = end + 1;
  }
  return printers;
}
