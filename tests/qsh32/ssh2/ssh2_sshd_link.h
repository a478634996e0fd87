// The client's way in to the loopback sshd for the peer tests: a TCP
// connection started at once and our transport wrapped around it.
#pragma once

#include <string>

#include "qsh32/net/sshtcp.h"
#include "qsh32/ssh2/sshtransport.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"

namespace ssh2test {

// The version our client announces to sshd.
constexpr char kSshdClientVersion[] = "3.2.3 KELVARIN SSH for Windows";

// A TCP connection to sshd, begun when constructed.
class SshdTcp {
 public:
  explicit SshdTcp(const kvtest::TestSshd& sshd) {
    ssh_tcp_connect("127.0.0.1", std::to_string(sshd.port()).c_str(), nullptr, Connected, this);
  }
  SshdTcp(const SshdTcp&) = delete;
  SshdTcp& operator=(const SshdTcp&) = delete;

  // The connected stream once there is one; null when the connection
  // failed or did not come within limit_ms.
  SshStream Wait(int limit_ms = 10000) {
    if (!RunUntil([&] { return tcp_ || failed_; }, limit_ms)) return nullptr;
    return tcp_;
  }

 private:
  static void Connected(SshTcpError error, SshStream stream, void* context) {
    SshdTcp* self = static_cast<SshdTcp*>(context);
    self->tcp_ = error == SSH_TCP_OK ? stream : nullptr;
    self->failed_ = error != SSH_TCP_OK;
  }
  SshStream tcp_ = nullptr;
  bool failed_ = false;
};

// Our client transport with default parameters on tcp, asking for the
// authentication service; host keys are accepted unchecked.
inline SshStream SshdClientTransport(SshStream tcp, const char* version = kSshdClientVersion) {
  SshTransportParams params = ssh_transport_create_params();
  SshStream transport =
      ssh_transport_client_wrap(tcp, version, "ssh-userauth", params, "127.0.0.1", nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  ssh_transport_destroy_params(params);
  return transport;
}

}  // namespace ssh2test
