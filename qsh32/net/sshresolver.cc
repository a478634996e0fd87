// Name resolution off the loop's thread: a lookup that needs the name
// service runs on a worker (qsh32/core/sshworker.h); an address literal or
// a reserved name is answered at once, from a later turn of the loop.
#include "qsh32/net/sshresolver.h"

#include <sys/socket.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshworker.h"

#define SSH_DEBUG_MODULE "SshResolver"

namespace {

struct Job {
  std::string host;
  std::string port;
  int family = AF_UNSPEC;
  int error = 0;
  addrinfo* result = nullptr;

  ~Job() {
    if (result) freeaddrinfo(result);
  }

  void Lookup(int extra_flags) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = extra_flags;
    error = getaddrinfo(host.c_str(), port.c_str(), &hints, &result);
    if (error == 0 && !result) error = EAI_NONAME;
  }
};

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
  bool threaded = false;
  if (job->host.empty() || ssh_resolve_is_reserved_invalid(job->host.c_str())) {
    // Reserved names never exist; no name server is asked.
    job->error = EAI_NONAME;
  } else {
    // An address literal needs no lookup; anything else goes to a worker.
    job->Lookup(AI_NUMERICHOST);
    threaded = job->error == EAI_NONAME;
  }
  return ssh_worker_start(
      [job, threaded] {
        if (threaded) job->Lookup(0);
      },
      [job, callback, context] {
        SSH_DEBUG(7, ("lookup of \"%s\": %s", job->host.c_str(),
                      job->error ? gai_strerror(job->error) : "ok"));
        callback(job->error, job->result, context);
      },
      [job] { SSH_DEBUG(7, ("lookup of \"%s\" abandoned", job->host.c_str())); }, threaded);
}

}  // extern "C"
