// A "socks" tunnel through OpenSSH's sshd serving curl with SOCKS 4 and
// SOCKS 5 (host name resolved at the far end) against a python3 HTTP
// server: the body arrives intact and its bytes went through the channel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/client/session/tunnels_peer_support.h"

namespace tunneltest {
namespace {

constexpr size_t kBodySize = 700000;

struct SocksCase {
  const char* option;
  const char* host;  // as the URL names it
};

TEST_F(TunnelTest, SocksTunnelServesCurlWithTheBodyIntact) {
  const std::string body = Body(kBodySize);
  kvtest::WriteTextFile(dir_.file("payload.bin"), body, 0644);
  PortServer http({"python3", "-c", nettest::kHttpServerScript, dir_.path()});
  ASSERT_TRUE(http.Ready()) << http.output();
  // The tunnel's own target is never used: the application names it.
  std::string port = StartTunnel("1", "socks");
  ASSERT_FALSE(port.empty());
  const SocksCase cases[] = {
      {"--socks4", "127.0.0.1"},
      {"--socks5-hostname", "localhost"},
  };
  for (const SocksCase& c : cases) {
    SCOPED_TRACE(c.option);
    ExpectFetched({c.option, "127.0.0.1:" + port,
                   "http://" + std::string(c.host) + ":" + http.port() + "/payload.bin"},
                  body, http);
  }
}

}  // namespace
}  // namespace tunneltest
