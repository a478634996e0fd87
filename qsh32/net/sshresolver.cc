// Name resolution off the loop's thread.  A job is shared between the loop
// and its worker: the worker fills in the answer and writes one byte into
// the job's pipe; the loop reads it and calls back.  Whoever lets go of the
// job last closes the pipe, so an abandoned lookup finishes harmlessly.
#include "qsh32/net/sshresolver.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"

#define SSH_DEBUG_MODULE "SshResolver"

namespace {

struct Job {
  std::string host;
  std::string port;
  int family = AF_UNSPEC;
  int error = 0;
  addrinfo* result = nullptr;
  std::atomic<bool> done{false};
  int pipe_fds[2] = {-1, -1};

  ~Job() {
    if (result) freeaddrinfo(result);
    for (int fd : pipe_fds)
      if (fd >= 0) close(fd);
  }

  void Lookup(int extra_flags) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = extra_flags;
    error = getaddrinfo(host.c_str(), port.c_str(), &hints, &result);
    if (error == 0 && !result) error = EAI_NONAME;
  }

  void Finish() {
    done.store(true, std::memory_order_release);
    char byte = 1;
    ssize_t n;
    do {
      n = write(pipe_fds[1], &byte, 1);
    } while (n < 0 && errno == EINTR);
  }
};

struct Request {
  std::shared_ptr<Job> job;
  SshResolveCallback callback;
  void* context;
  SshOperationHandle handle;
};

void Release(Request* r) {
  ssh_io_unregister_fd(r->job->pipe_fds[0], true);
  delete r;
}

void OnReady(unsigned int, void* context) {
  Request* r = static_cast<Request*>(context);
  char byte;
  ssize_t n = read(r->job->pipe_fds[0], &byte, 1);
  (void)n;
  if (!r->job->done.load(std::memory_order_acquire)) return;
  ssh_operation_unregister(r->handle);
  std::shared_ptr<Job> job = r->job;
  SshResolveCallback callback = r->callback;
  void* callback_context = r->context;
  Release(r);
  SSH_DEBUG(7, ("lookup of \"%s\": %s", job->host.c_str(),
                job->error ? gai_strerror(job->error) : "ok"));
  callback(job->error, job->result, callback_context);
}

void Abort(void* context) {
  Request* r = static_cast<Request*>(context);
  SSH_DEBUG(7, ("lookup of \"%s\" abandoned", r->job->host.c_str()));
  Release(r);
}

}  // namespace

extern "C" {

int ssh_resolve_is_reserved_invalid(const char* host) {
  std::string name(host ? host : "");
  if (!name.empty() && name.back() == '.') name.pop_back();
  for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  const std::string tld = "invalid";
  if (name == tld) return 1;
  return name.size() > tld.size() + 1 &&
         name.compare(name.size() - tld.size() - 1, tld.size() + 1, "." + tld) == 0;
}

SshOperationHandle ssh_resolve_host(const char* host, const char* port, unsigned int family_mask,
                                    SshResolveCallback callback, void* context) {
  auto job = std::make_shared<Job>();
  job->host = host ? host : "";
  job->port = port ? port : "0";
  family_mask &= SSH_IP_TYPE_MASK_IP4 | SSH_IP_TYPE_MASK_IP6;
  job->family = family_mask == SSH_IP_TYPE_MASK_IP4   ? AF_INET
                : family_mask == SSH_IP_TYPE_MASK_IP6 ? AF_INET6
                                                      : AF_UNSPEC;
  if (pipe2(job->pipe_fds, O_CLOEXEC) != 0) ssh_fatal("ssh_resolve_host: no pipe");
  auto* r = new Request{job, callback, context, nullptr};
  ssh_io_register_fd(job->pipe_fds[0], OnReady, r);
  ssh_io_set_fd_request(job->pipe_fds[0], SSH_IO_READ);
  r->handle = ssh_operation_register(Abort, r);

  if (job->host.empty() || ssh_resolve_is_reserved_invalid(job->host.c_str())) {
    // Reserved names never exist; no name server is asked.
    job->error = EAI_NONAME;
    job->Finish();
  } else {
    // An address literal needs no lookup; anything else goes to a worker.
    job->Lookup(AI_NUMERICHOST);
    if (job->error == EAI_NONAME) {
      try {
        std::thread([job] {
          job->Lookup(0);
          job->Finish();
        }).detach();
      } catch (const std::exception&) {
        // No thread to be had: look it up here rather than not at all.
        job->Lookup(0);
        job->Finish();
      }
    } else {
      job->Finish();
    }
  }
  return r->handle;
}

}  // extern "C"
