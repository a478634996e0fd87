// TCP connect and listen.  A connect goes: look the name up (off the
// loop's thread), try each address in turn without blocking, and, through
// a SOCKS server, speak its greeting and request before handing the socket
// over as a stream.  One time-out covers each attempt.
#include "qsh32/net/sshtcp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshreentry.h"
#include "qsh32/net/sshfdstream.h"
#include "qsh32/net/sshsocks.h"
#include "qsh32/util/sshbuffer.h"

#define SSH_DEBUG_MODULE "SshTcp"

namespace {

// ---------------------------------------------------------------------------
// Codes

SshTcpError FromLookup(int error) {
  // Only the no-such-name errors become SSH_TCP_NO_ADDRESS, the one code on which EndAttempt gives
  // up at once. Any other lookup error maps to SSH_TCP_FAILURE and can be retried while attempts
  // remain. The #ifdefs are there because not every platform defines those two constants.
  switch (error) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return SSH_TCP_NO_ADDRESS;
    default:
      return SSH_TCP_FAILURE;
  }
}

SshTcpError FromErrno(int error) {
  switch (error) {
    case ECONNREFUSED:
      return SSH_TCP_REFUSED;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
      return SSH_TCP_UNREACHABLE;
    case ETIMEDOUT:
      return SSH_TCP_TIMEOUT;
    default:
      return SSH_TCP_FAILURE;
  }
}

SshTcpError FromSocksReply(unsigned int version, unsigned int code) {
  // The two protocol versions number their replies differently, so the version has to be tested
  // before the code means anything. A reply value not listed for its version counts as a plain
  // failure.
  if (version == 4) {
    switch (code) {
      case SSH_SOCKS4_REPLY_GRANTED:
        return SSH_TCP_OK;
      case SSH_SOCKS4_REPLY_FAILED:
      case SSH_SOCKS4_REPLY_NO_IDENTD:
      case SSH_SOCKS4_REPLY_IDENTD_MISMATCH:
        return SSH_TCP_REFUSED;
      default:
        return SSH_TCP_FAILURE;
    }
  }
  switch (code) {
    case SSH_SOCKS5_REPLY_SUCCESS:
      return SSH_TCP_OK;
    case SSH_SOCKS5_REPLY_NOT_ALLOWED:
    case SSH_SOCKS5_REPLY_REFUSED:
      return SSH_TCP_REFUSED;
    case SSH_SOCKS5_REPLY_NET_UNREACHABLE:
    case SSH_SOCKS5_REPLY_HOST_UNREACHABLE:
      return SSH_TCP_UNREACHABLE;
    case SSH_SOCKS5_REPLY_TTL_EXPIRED:
      return SSH_TCP_TIMEOUT;
    default:
      return SSH_TCP_FAILURE;
  }
}

// Of the failures met on the addresses of one attempt, the one that got
// furthest is reported.
int Rank(SshTcpError e) {
  // A higher number wins in NoteFailure. If three addresses give unreachable (1), refused (3) and
  // timed out (2), the attempt reports refused, whatever the order they were tried in.
  switch (e) {
    case SSH_TCP_REFUSED:
      return 3;
    case SSH_TCP_TIMEOUT:
      return 2;
    case SSH_TCP_UNREACHABLE:
      return 1;
    default:
      return 0;
  }
}

// "socks://host[:port][/]"; host may be "[IPv6]".
bool ParseSocksUrl(const std::string& url, std::string* host, std::string* port) {
  const std::string scheme = "socks://";
  // The scheme is compared without regard to case, and the size test also rejects text shorter
  // than the scheme.
  if (url.size() < scheme.size() || strncasecmp(url.c_str(), scheme.c_str(), scheme.size()) != 0)
    return false;
  std::string rest = url.substr(scheme.size());
  // One trailing slash is dropped. Any other slash ends up in the host or the port text and fails
  // the checks further down, so a URL with a path is refused.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  *port = "1080";
  std::string port_text;
  bool has_port = false;
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos) return false;
    *host = rest.substr(1, close - 1);
    // After the closing bracket there may be nothing, which leaves the port at 1080, or a colon
    // and a port. Anything else is malformed.
    std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port_text = after.substr(1);
      has_port = true;
    }
  } else {
    // Exactly one colon separates host and port: "proxy:1081" gives "proxy" and "1081". Two or
    // more colons, as in "a::b", make the whole text the host, so an IPv6 address that needs a
    // port must be written in brackets.
    size_t colon = rest.find(':');
    if (colon != std::string::npos && rest.find(':', colon + 1) == std::string::npos) {
      *host = rest.substr(0, colon);
      port_text = rest.substr(colon + 1);
      has_port = true;
    } else {
      *host = rest;  // no port, or a bare IPv6 address
    }
  }
  if (host->empty() || host->find('/') != std::string::npos) return false;
  if (has_port) {
    // A colon with nothing after it is an error, not a request for the default. Limiting the text
    // to five digits before std::stoul keeps the conversion in range: "99999" converts and is then
    // refused for exceeding 65535, while longer text is never converted.
    if (port_text.empty() || port_text.size() > 5 ||
        port_text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port_text) > 65535)
      return false;
    *port = port_text;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Connecting

enum class Phase { kIdle, kResolving, kConnecting, kSocksMethod, kSocksReply };

// State of one connect operation, from ssh_tcp_connect until FreeConnect deletes it, which happens
// through Done (callback called) or AbortConnect (callback not called). Many of the functions
// below can end in Done, so a caller must not touch the record after calling one of them.
struct Connect {
  std::string host;
  std::string port;
  bool via_socks = false;
  unsigned int socks_version = 4;
  std::string proxy_host;
  std::string proxy_port;
  // Counts the attempt now running, so 1 means that its failure is final.
  unsigned int attempts_left = 1;
  // Seconds allowed for one attempt; 0 starts no timer.
  unsigned int timeout_s = 0;
  unsigned int family_mask = 0;
  SshTcpCallback callback = nullptr;
  void* context = nullptr;
  SshOperationHandle handle = nullptr;
  SshOperationHandle lookup = nullptr;
  // Copies of the resolver's results, because later addresses are tried from socket events, long
  // after OnAddresses has returned.
  std::vector<std::pair<sockaddr_storage, socklen_t>> addresses;
  size_t next_address = 0;
  std::string target_ip;  // SOCKS 4: the target's address
  int fd = -1;
  // Tells who has to close fd: once it is registered with the event loop, unregistering closes it;
  // before that, CloseSocket does so itself.
  bool fd_watched = false;
  SshTimeout timer = nullptr;
  // The best-ranked failure among the addresses tried so far; StartAttempt resets it.
  SshTcpError attempt_error = SSH_TCP_FAILURE;
  Phase phase = Phase::kIdle;
  // Bytes still to be sent to the SOCKS server. While this is not empty the handshake is writing;
  // once it is empty the handshake is reading. Both buffers need ssh_buffer_init before use and
  // ssh_buffer_uninit at the end, since creating a Connect does not set them up.
  SshBufferStruct out;
  SshBufferStruct in;
};

void StartAttempt(Connect* c);
void TryNextAddress(Connect* c);

void CloseSocket(Connect* c) {
  if (c->fd < 0) return;
  if (c->fd_watched)
    ssh_io_unregister_fd(c->fd, false);
  else
    close(c->fd);
  c->fd = -1;
  c->fd_watched = false;
}

// Stops whatever the attempt has under way and empties the buffers, so that StartAttempt can run
// again on the same record. The timer and lookup callbacks clear their own handle first, so a
// handle that has already fired is not cancelled here.
void CleanUpAttempt(Connect* c) {
  ssh_cancel_timeout(c->timer);
  c->timer = nullptr;
  ssh_operation_abort(c->lookup);
  c->lookup = nullptr;
  CloseSocket(c);
  ssh_buffer_clear(&c->out);
  ssh_buffer_clear(&c->in);
  c->phase = Phase::kIdle;
}

void FreeConnect(Connect* c) {
  CleanUpAttempt(c);
  // The zero-delay start set by ssh_tcp_connect has no handle in the record, so it is cancelled by
  // its context. Otherwise an abort before the first turn of the loop would leave a timeout
  // pointing at freed memory.
  ssh_cancel_timeouts(SSH_ALL_CALLBACKS, c);
  ssh_buffer_uninit(&c->out);
  ssh_buffer_uninit(&c->in);
  delete c;
}

// Ends the operation and reports the result. The callback and its context are copied out and the
// record is freed first, so the callback runs with nothing of this operation left and may start
// another connect.
void Done(Connect* c, SshTcpError error, SshStream stream = nullptr) {
  SSH_DEBUG(5, ("connect to %s:%s: result %d", c->host.c_str(), c->port.c_str(), error));
  ssh_operation_unregister(c->handle);
  SshTcpCallback callback = c->callback;
  void* context = c->context;
  FreeConnect(c);
  callback(error, stream, context);
}

void EndAttempt(Connect* c, SshTcpError error) {
  CleanUpAttempt(c);
  // With attempts_left at 3, two failures each start a new attempt and the third is reported. A
  // name that does not exist is reported at once, because asking again would not help.
  if (error != SSH_TCP_NO_ADDRESS && c->attempts_left > 1) {
    c->attempts_left--;
    SSH_DEBUG(5, ("attempt failed (%d); trying again", error));
    StartAttempt(c);
    return;
  }
  Done(c, error);
}

void NoteFailure(Connect* c, int error) {
  SshTcpError code = FromErrno(error);
  // The codes describe the target; failing to reach the SOCKS server is
  // reported as a plain failure, its time-out still as a time-out.
  if (c->via_socks && code != SSH_TCP_TIMEOUT) code = SSH_TCP_FAILURE;
  SSH_DEBUG(6, ("connect failed: %s", strerror(error)));
  // Starting from SSH_TCP_FAILURE with rank 0, the first failure noted is always taken, and a
  // later one replaces it only if it ranks at least as high.
  if (Rank(code) >= Rank(c->attempt_error)) c->attempt_error = code;
}

void Succeed(Connect* c) {
  // Passing true takes the descriptor out of the loop but leaves it open for the stream;
  // CloseSocket passes false to have it closed.
  if (c->fd_watched) ssh_io_unregister_fd(c->fd, true);
  int fd = c->fd;
  // The record gives up the descriptor before Done runs. If it kept it, the clean-up in
  // FreeConnect would close the socket under the new stream.
  c->fd = -1;
  c->fd_watched = false;
  SshStream stream = ssh_stream_fd_wrap(fd, true);
  if (!stream) {
    close(fd);
    Done(c, SSH_TCP_FAILURE);
    return;
  }
  Done(c, SSH_TCP_OK, stream);
}

void WatchFor(Connect* c, unsigned int events);

void SendSocksRequest(Connect* c) {
  SocksInfoStruct info{};
  info.socks_version_number = c->socks_version;
  info.command_code = SSH_SOCKS_COMMAND_CONNECT;
  std::string user;
  // SOCKS 4 is sent the address that OnTargetAddress found, while SOCKS 5 is sent the host as the
  // caller gave it, leaving the lookup to the server. The struct only points at strings held by
  // the record and this function, which must stay unchanged during the call.
  info.ip = const_cast<char*>(c->socks_version == 4 ? c->target_ip.c_str() : c->host.c_str());
  info.port = const_cast<char*>(c->port.c_str());
  info.username = const_cast<char*>(user.c_str());
  if (ssh_socks_client_generate_open(&c->out, &info) != SSH_SOCKS_SUCCESS) {
    SSH_DEBUG(3, ("cannot ask the SOCKS server for %s:%s", c->host.c_str(), c->port.c_str()));
    Done(c, SSH_TCP_FAILURE);
    return;
  }
  c->phase = Phase::kSocksReply;
  WatchFor(c, SSH_IO_WRITE);
}

void Connected(Connect* c) {
  if (!c->via_socks) {
    Succeed(c);
    return;
  }
  SSH_DEBUG(6, ("connected to SOCKS server %s:%s", c->proxy_host.c_str(), c->proxy_port.c_str()));
  // Version 5 takes two round trips, first agreeing on a method and then sending the request.
  // Version 4 has no method step and goes straight to the request.
  if (c->socks_version == 5) {
    ssh_socks_client_generate_methods(&c->out, 5);
    c->phase = Phase::kSocksMethod;
    WatchFor(c, SSH_IO_WRITE);
  } else {
    SendSocksRequest(c);
  }
}

// The SOCKS answer has come whole.
void TakeSocksAnswer(Connect* c) {
  // The phase tells which answer this is. An accepted method leads on to the request; a reply to
  // the request ends the operation. Failures from here on go to Done and not to EndAttempt, so
  // neither the proxy's other addresses nor the remaining attempts are used.
  if (c->phase == Phase::kSocksMethod) {
    if (ssh_socks_client_parse_method(&c->in) != SSH_SOCKS_SUCCESS) {
      SSH_DEBUG(3, ("the SOCKS server accepts none of our methods"));
      Done(c, SSH_TCP_FAILURE);
      return;
    }
    SendSocksRequest(c);
    return;
  }
  SocksInfoStruct reply{};
  if (ssh_socks_client_parse_reply(&c->in, c->socks_version, &reply) != SSH_SOCKS_SUCCESS) {
    SSH_DEBUG(3, ("malformed SOCKS reply"));
    Done(c, SSH_TCP_FAILURE);
    return;
  }
  // The code is copied out before the reply struct is cleared.
  unsigned int code = reply.command_code;
  ssh_socks_info_clear(&reply);
  SshTcpError result = FromSocksReply(c->socks_version, code);
  SSH_DEBUG(5, ("SOCKS server answered %u", code));
  if (result == SSH_TCP_OK)
    Succeed(c);
  else
    Done(c, result);
}

void SocksWrite(Connect* c) {
  while (ssh_buffer_len(&c->out) > 0) {
    // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a
    // SIGPIPE that could end the process.
    ssize_t n = send(c->fd, ssh_buffer_ptr(&c->out), ssh_buffer_len(&c->out), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // The socket is full. The request for write events still stands, so OnSocketEvent comes back
    // here with the rest of the buffer.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      SSH_DEBUG(3, ("SOCKS server connection lost while sending"));
      Done(c, SSH_TCP_FAILURE);
      return;
    }
    ssh_buffer_consume(&c->out, static_cast<size_t>(n));
  }
  WatchFor(c, SSH_IO_READ);
}

// Reads exactly the answer: what follows it belongs to the tunnel.
void SocksRead(Connect* c) {
  for (;;) {
    // The size is worked out anew each round, because the length of a reply may only become known
    // from its first bytes. A size of 0 means that the bytes cannot be a reply.
    size_t have = ssh_buffer_len(&c->in);
    size_t need = c->phase == Phase::kSocksMethod
                      ? 2
                      : ssh_socks_client_reply_size(ssh_buffer_ptr(&c->in), have,
                                                    c->socks_version);
    if (need == 0) {
      SSH_DEBUG(3, ("the SOCKS server's answer is no SOCKS reply"));
      Done(c, SSH_TCP_FAILURE);
      return;
    }
    if (have >= need) {
      TakeSocksAnswer(c);
      return;
    }
    unsigned char* space;
    if (ssh_buffer_append_space(&c->in, &space, need - have) != SSH_BUFFER_OK) {
      Done(c, SSH_TCP_FAILURE);
      return;
    }
    ssize_t n = recv(c->fd, space, need - have, 0);
    // Space was reserved for all the missing bytes, so the part not filled is cut off again. With
    // 2 bytes needed and 1 received, 1 is removed and the next round asks for just the other one.
    // Without this, unfilled space would count as received data.
    ssh_buffer_consume_end(&c->in, n > 0 ? need - have - static_cast<size_t>(n) : need - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      SSH_DEBUG(3, ("the SOCKS server closed the connection"));
      Done(c, SSH_TCP_FAILURE);
      return;
    }
  }
}

void OnSocketEvent(unsigned int events, void* context) {
  Connect* c = static_cast<Connect*>(context);
  if (c->phase == Phase::kConnecting) {
    int error = 0;
    socklen_t len = sizeof error;
    // A non-blocking connect reports its outcome through SO_ERROR once the socket becomes
    // writable; being writable alone does not mean that it succeeded.
    if (getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    if (error == 0) {
      Connected(c);
    } else {
      NoteFailure(c, error);
      CloseSocket(c);
      TryNextAddress(c);
    }
    return;
  }
  if (ssh_buffer_len(&c->out) > 0) {
    if (events & SSH_IO_WRITE) SocksWrite(c);
  } else if (events & SSH_IO_READ) {
    SocksRead(c);
  }
}

void WatchFor(Connect* c, unsigned int events) {
  // Registration is left until events are needed, since a connect that succeeds at once without a
  // proxy never needs the loop. Later calls only change which events are wanted.
  if (!c->fd_watched) {
    ssh_io_register_fd(c->fd, OnSocketEvent, c);
    c->fd_watched = true;
  }
  ssh_io_set_fd_request(c->fd, events);
}

void TryNextAddress(Connect* c) {
  while (c->next_address < c->addresses.size()) {
    // The index moves on before the address is tried, so when OnSocketEvent calls back after a
    // failure, the loop continues with the next one.
    const auto& a = c->addresses[c->next_address++];
    const sockaddr* sa = reinterpret_cast<const sockaddr*>(&a.first);
    c->fd = socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c->fd < 0) {
      NoteFailure(c, errno);
      continue;
    }
    int r;
    do {
      r = connect(c->fd, sa, a.second);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
      Connected(c);
      return;
    }
    if (errno == EINPROGRESS) {
      c->phase = Phase::kConnecting;
      WatchFor(c, SSH_IO_WRITE);
      return;
    }
    NoteFailure(c, errno);
    // Every address gets a fresh socket, because the state of a socket after a failed connect is
    // not something to rely on.
    CloseSocket(c);
  }
  EndAttempt(c, c->attempt_error);
}

void OnAddresses(int error, const addrinfo* list, void* context) {
  Connect* c = static_cast<Connect*>(context);
  c->lookup = nullptr;
  if (error != 0) {
    SshTcpError code = FromLookup(error);
    if (c->via_socks) {
      SSH_DEBUG(3, ("SOCKS server %s: %s", c->proxy_host.c_str(), gai_strerror(error)));
      // The missing name is the proxy's, not the target's, so SSH_TCP_NO_ADDRESS would mislead the
      // caller. As a plain failure it can also be retried.
      code = SSH_TCP_FAILURE;
    }
    EndAttempt(c, code);
    return;
  }
  c->addresses.clear();
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    std::pair<sockaddr_storage, socklen_t> a{};
    // Guards the fixed-size copy below; an entry too large for sockaddr_storage is skipped. If no
    // address is left, TryNextAddress ends the attempt with SSH_TCP_FAILURE.
    if (ai->ai_addrlen > sizeof a.first) continue;
    memcpy(&a.first, ai->ai_addr, ai->ai_addrlen);
    a.second = ai->ai_addrlen;
    c->addresses.push_back(a);
  }
  c->next_address = 0;
  c->phase = Phase::kIdle;
  TryNextAddress(c);
}

void ResolveProxy(Connect* c) {
  c->phase = Phase::kResolving;
  c->lookup = ssh_resolve_host(c->proxy_host.c_str(), c->proxy_port.c_str(), c->family_mask,
                               OnAddresses, c);
}

// SOCKS 4: the target's IPv4 address is looked up here.
void OnTargetAddress(int error, const addrinfo* list, void* context) {
  Connect* c = static_cast<Connect*>(context);
  c->lookup = nullptr;
  if (error != 0) {
    EndAttempt(c, FromLookup(error));
    return;
  }
  char text[INET_ADDRSTRLEN];
  // The lookup asked for IPv4 only, which is what makes this cast valid. The first address is used
  // and any others are ignored.
  const sockaddr_in* sin = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
  inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
  c->target_ip = text;
  ResolveProxy(c);
}

void OnTimeout(void* context) {
  Connect* c = static_cast<Connect*>(context);
  c->timer = nullptr;
  SSH_DEBUG(5, ("connect to %s:%s timed out", c->host.c_str(), c->port.c_str()));
  // Ends the attempt in whatever phase it is, a lookup or the SOCKS exchange included. The
  // time-out is reported even if an address had already failed with a higher-ranked error.
  EndAttempt(c, SSH_TCP_TIMEOUT);
}

void StartAttempt(Connect* c) {
  c->attempt_error = SSH_TCP_FAILURE;
  // The timer starts before the lookup, so one limit covers the lookups, all the addresses and the
  // SOCKS exchange together. A retry gets the full time again.
  if (c->timeout_s > 0) c->timer = ssh_register_timeout(c->timeout_s, 0, OnTimeout, c);
  c->phase = Phase::kResolving;
  // Three routes lead from here: a direct connect resolves the target, SOCKS 4 resolves the target
  // and then the proxy, and SOCKS 5 resolves only the proxy. For SOCKS 4 the port passed to the
  // lookup is "0", as only the address is used; the real port goes into the request.
  if (!c->via_socks) {
    c->lookup =
        ssh_resolve_host(c->host.c_str(), c->port.c_str(), c->family_mask, OnAddresses, c);
  } else if (c->socks_version == 4) {
    c->lookup =
        ssh_resolve_host(c->host.c_str(), "0", SSH_IP_TYPE_MASK_IP4, OnTargetAddress, c);
  } else if (c->host.empty() || c->host.size() > 255 ||
             ssh_resolve_is_reserved_invalid(c->host.c_str())) {
    // No such name can exist; the SOCKS server is not bothered with it.
    EndAttempt(c, SSH_TCP_NO_ADDRESS);
  } else {
    ResolveProxy(c);
  }
}

void Begin(void* context) { StartAttempt(static_cast<Connect*>(context)); }

void AbortConnect(void* context) {
  Connect* c = static_cast<Connect*>(context);
  SSH_DEBUG(5, ("connect to %s:%s aborted", c->host.c_str(), c->port.c_str()));
  FreeConnect(c);
}

// ---------------------------------------------------------------------------
// Address queries

bool Unknown(char* buffer, size_t size) {
  // Failed queries still leave a terminated string, cut to fit: a buffer of 5 bytes receives
  // "UNKN". Callers must test the result to tell it from an answer. With size 0 nothing is
  // written.
  if (size > 0) snprintf(buffer, size, "%s", "UNKNOWN");
  return false;
}

bool Describe(SshStream stream, bool remote, bool port, char* buffer, size_t size) {
  int fd = stream ? ssh_stream_fd_get_fd(stream) : -1;
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  if (fd < 0) return Unknown(buffer, size);
  int r = remote ? getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len)
                 : getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  if (r != 0) return Unknown(buffer, size);
  char text[INET6_ADDRSTRLEN] = "";
  if (sa.ss_family == AF_INET) {
    const sockaddr_in* sin = reinterpret_cast<const sockaddr_in*>(&sa);
    if (port)
      snprintf(text, sizeof text, "%u", ntohs(sin->sin_port));
    else
      inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
  } else if (sa.ss_family == AF_INET6) {
    const sockaddr_in6* sin6 = reinterpret_cast<const sockaddr_in6*>(&sa);
    if (port)
      snprintf(text, sizeof text, "%u", ntohs(sin6->sin6_port));
    else
      inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text);
  }
  // The text stays empty for a socket that is neither IPv4 nor IPv6, such as a Unix one. The extra
  // byte is the terminator, so port "65535" needs a buffer of 6.
  if (!text[0] || strlen(text) + 1 > size) return Unknown(buffer, size);
  memcpy(buffer, text, strlen(text) + 1);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Listening

namespace {

// Event context of one listening socket, leading OnAccept to both the descriptor and the listener.
// Each is allocated on its own so that its address stays valid while the vector grows.
struct ListenSocket {
  SshTcpListenerRec* listener;
  int fd;
};

}  // namespace

struct SshTcpListenerRec {
  std::vector<ListenSocket*> sockets;
  SshTcpCallback callback;
  void* context;
  int depth;  // accept callbacks running
  // Set by ssh_tcp_destroy_listener; when a callback is running, the record outlives this flag
  // until that callback has returned.
  bool dead;
};

namespace {

void FreeListener(SshTcpListener l) {
  // Releases memory only. The descriptors must already have been unregistered by
  // ssh_tcp_destroy_listener.
  for (ListenSocket* s : l->sockets) delete s;
  delete l;
}

using Entry = SshReentry<SshTcpListenerRec, SshFreeIfDead<SshTcpListenerRec, FreeListener>>;

void OnAccept(unsigned int, void* context) {
  ListenSocket* s = static_cast<ListenSocket*>(context);
  SshTcpListener l = s->listener;
  // The callback may destroy the listener. This guard keeps the record, and the socket entry with
  // it, until the function is left, and the loop tests `dead` before it uses the descriptor again.
  Entry entry(l);
  // A bounded number per turn, so that one busy port cannot starve others.
  for (int i = 0; i < 16 && !l->dead; i++) {
    // The flags are given here because on Linux an accepted socket does not inherit non-blocking
    // mode from the listening one.
    int fd = accept4(s->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        SSH_DEBUG(3, ("accept failed: %s", strerror(errno)));
      break;
    }
    SshStream stream = ssh_stream_fd_wrap(fd, true);
    if (!stream) {
      close(fd);
      continue;
    }
    l->callback(SSH_TCP_NEW_CONNECTION, stream, l->context);
  }
}

// Binds one socket; false with errno set on failure.
int BindOne(const addrinfo* ai, int backlog) {
  // The result is the listening descriptor, or -1 on failure.
  int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  // Lets a restarted program bind its port again while old connections on it are still in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, backlog) != 0) {
    // close may change errno, and the caller decides from it whether to skip this address or give
    // up.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

extern "C" {

SshOperationHandle ssh_tcp_connect(const char* host, const char* port,
                                   const SshTcpConnectParamsStruct* params,
                                   SshTcpCallback callback, void* context) {
  Connect* c = new Connect;
  c->host = host ? host : "";
  c->port = port ? port : "";
  c->callback = callback;
  c->context = context;
  ssh_buffer_init(&c->out);
  ssh_buffer_init(&c->in);
  bool bad_url = false;
  if (params) {
    // 0 attempts is taken as 1. Likewise, any socks_type other than 5 selects version 4, and an
    // empty proxy URL means a direct connect.
    c->attempts_left = params->connection_attempts > 0 ? params->connection_attempts : 1;
    c->timeout_s = params->connection_timeout;
    c->family_mask = params->protocol_mask;
    if (params->socks_server_url && *params->socks_server_url) {
      c->via_socks = true;
      c->socks_version = params->socks_type == 5 ? 5 : 4;
      bad_url = !ParseSocksUrl(params->socks_server_url, &c->proxy_host, &c->proxy_port);
    }
  }
  c->handle = ssh_operation_register(AbortConnect, c);
  if (bad_url) {
    SSH_DEBUG(2, ("bad SOCKS server URL \"%s\"", params->socks_server_url));
    c->attempts_left = 1;
    // Even a bad URL is reported from a timeout, so the callback cannot run before the caller has
    // received the handle.
    ssh_register_timeout(0, 0, [](void* p) { Done(static_cast<Connect*>(p), SSH_TCP_FAILURE); },
                         c);
  } else {
    ssh_register_timeout(0, 0, Begin, c);
  }
  return c->handle;
}

bool ssh_tcp_get_remote_address(SshStream stream, char* buffer, size_t size) {
  return Describe(stream, true, false, buffer, size);
}

bool ssh_tcp_get_remote_port(SshStream stream, char* buffer, size_t size) {
  return Describe(stream, true, true, buffer, size);
}

bool ssh_tcp_get_local_address(SshStream stream, char* buffer, size_t size) {
  return Describe(stream, false, false, buffer, size);
}

bool ssh_tcp_get_local_port(SshStream stream, char* buffer, size_t size) {
  return Describe(stream, false, true, buffer, size);
}

bool ssh_tcp_get_host_name(char* buffer, size_t size) {
  char name[256];
  if (gethostname(name, sizeof name) != 0) return Unknown(buffer, size);
  // gethostname need not terminate a name that it had to cut.
  name[sizeof name - 1] = '\0';
  if (strlen(name) + 1 > size) return Unknown(buffer, size);
  memcpy(buffer, name, strlen(name) + 1);
  return true;
}

SshTcpListener ssh_tcp_make_listener(const char* local_address, const char* port,
                                     const SshTcpListenerParamsStruct* params,
                                     SshTcpCallback callback, void* context) {
  const char* address = local_address && *local_address ? local_address : "0.0.0.0";
  int backlog = params && params->listen_backlog > 0 ? params->listen_backlog : SOMAXCONN;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // A numeric address is tried first, so that one needs no name lookup; only text that is not
  // numeric goes through the second call.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
  addrinfo* list = nullptr;
  int error = getaddrinfo(address, port ? port : "0", &hints, &list);
  if (error == EAI_NONAME) {
    hints.ai_flags = AI_PASSIVE;  // a local name such as "localhost"
    error = getaddrinfo(address, port ? port : "0", &hints, &list);
  }
  if (error != 0) {
    SSH_DEBUG(2, ("cannot listen on %s:%s: %s", address, port ? port : "", gai_strerror(error)));
    errno = error == EAI_SYSTEM ? errno : EADDRNOTAVAIL;
    return nullptr;
  }
  std::vector<int> fds;
  bool failed = false;
  int failure = EADDRNOTAVAIL;  // when no address of the name is this machine's
  std::string bound_port;  // with port "0", every address gets the first one's port
  for (addrinfo* ai = list; ai && !failed; ai = ai->ai_next) {
    // A name can have several addresses. If port "0" is asked for and the first bind is given
    // 49160, the remaining addresses are bound to 49160 too. With a fixed port this stores the
    // value already there.
    if (!bound_port.empty()) {
      in_port_t p = htons(static_cast<in_port_t>(std::stoul(bound_port)));
      if (ai->ai_family == AF_INET) reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_port = p;
      if (ai->ai_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_port = p;
    }
    int fd = BindOne(ai, backlog);
    if (fd < 0) {
      failure = errno;
      // A machine without IPv6, for example, can still listen on the IPv4 address of the same
      // name. Other errors, such as a port already in use, make the whole call fail.
      if (failure == EAFNOSUPPORT || failure == EADDRNOTAVAIL) continue;  // family not here
      SSH_DEBUG(2, ("cannot listen on %s:%s: %s", address, port ? port : "", strerror(failure)));
      failed = true;
      break;
    }
    if (bound_port.empty()) {
      sockaddr_storage sa{};
      socklen_t len = sizeof sa;
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
      in_port_t p = sa.ss_family == AF_INET6
                        ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&sa)->sin_port;
      bound_port = std::to_string(ntohs(p));
    }
    fds.push_back(fd);
  }
  freeaddrinfo(list);
  // Either every usable address is listening or none is: sockets already bound are closed again.
  // errno is set last so that close cannot overwrite it.
  if (failed || fds.empty()) {
    for (int fd : fds) close(fd);
    errno = failure;
    return nullptr;
  }
  SshTcpListener l = new SshTcpListenerRec{{}, callback, context, 0, false};
  for (int fd : fds) {
    ListenSocket* s = new ListenSocket{l, fd};
    l->sockets.push_back(s);
    ssh_io_register_fd(fd, OnAccept, s);
    ssh_io_set_fd_request(fd, SSH_IO_READ);
  }
  SSH_DEBUG(5, ("listening on %s:%s", address, bound_port.c_str()));
  return l;
}

void ssh_tcp_destroy_listener(SshTcpListener listener) {
  if (!listener || listener->dead) return;
  listener->dead = true;
  // The sockets are closed at once, even from within an accept callback, so no more connections
  // are taken. Only the memory waits, and then the guard in OnAccept frees it.
  for (ListenSocket* s : listener->sockets) ssh_io_unregister_fd(s->fd, false);
  if (Entry::Idle(listener)) FreeListener(listener);
}

bool ssh_tcp_listener_get_local_port(SshTcpListener listener, char* buffer, size_t size) {
  if (!listener || listener->sockets.empty()) return Unknown(buffer, size);
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  // The first socket can speak for all of them, since ssh_tcp_make_listener binds each to the same
  // port.
  if (getsockname(listener->sockets[0]->fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    return Unknown(buffer, size);
  in_port_t p = sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&sa)->sin_port;
  std::string text = std::to_string(ntohs(p));
  if (text.size() + 1 > size) return Unknown(buffer, size);
  memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // extern "C"
