// Worker threads whose end the event loop learns of: the worker runs the
// work, then writes one byte into the job's pipe, which the loop reads
// before calling done.  Whoever lets go of the job last closes the pipe,
// so abandoned work finishes harmlessly.
#include "qsh32/core/sshworker.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshdebug.h"

namespace {

struct WorkerJob {
  std::atomic<bool> finished{false};
  int pipe_fds[2] = {-1, -1};

  ~WorkerJob() {
    for (int fd : pipe_fds)
      if (fd >= 0) close(fd);
  }

  void Finish() {
    finished.store(true, std::memory_order_release);
    char byte = 1;
    ssize_t n;
    do {
      n = write(pipe_fds[1], &byte, 1);
    } while (n < 0 && errno == EINTR);
  }
};

struct WorkerRequest {
  std::shared_ptr<WorkerJob> job;
  std::function<void()> done;
  std::function<void()> cancel;
  SshOperationHandle handle = nullptr;
};

void Release(WorkerRequest* r) {
  ssh_io_unregister_fd(r->job->pipe_fds[0], true);
  delete r;
}

void OnReady(unsigned int, void* context) {
  WorkerRequest* r = static_cast<WorkerRequest*>(context);
  char byte;
  ssize_t n = read(r->job->pipe_fds[0], &byte, 1);
  (void)n;
  if (!r->job->finished.load(std::memory_order_acquire)) return;
  ssh_operation_unregister(r->handle);
  std::function<void()> done = std::move(r->done);
  Release(r);
  done();
}

void Abort(void* context) {
  WorkerRequest* r = static_cast<WorkerRequest*>(context);
  std::function<void()> cancel = std::move(r->cancel);
  Release(r);
  if (cancel) cancel();
}

}  // namespace

SshOperationHandle ssh_worker_start(std::function<void()> work, std::function<void()> done,
                                    std::function<void()> cancel, bool threaded) {
  auto job = std::make_shared<WorkerJob>();
  if (pipe2(job->pipe_fds, O_CLOEXEC) != 0) ssh_fatal("ssh_worker_start: no pipe");
  auto* r = new WorkerRequest{job, std::move(done), std::move(cancel), nullptr};
  ssh_io_register_fd(job->pipe_fds[0], OnReady, r);
  ssh_io_set_fd_request(job->pipe_fds[0], SSH_IO_READ);
  r->handle = ssh_operation_register(Abort, r);
  if (threaded) {
    try {
      std::thread([job, work] {
        work();
        job->Finish();
      }).detach();
      return r->handle;
    } catch (const std::exception&) {
      // No thread to be had: the work runs here rather than not at all.
    }
  }
  work();
  job->Finish();
  return r->handle;
}
