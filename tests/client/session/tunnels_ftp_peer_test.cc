// An "ftp" tunnel through OpenSSH's sshd to a python3 FTP server (pyftpdlib)
// serving curl in passive mode (227 replies) and in active mode (PORT
// commands): the filter turns each into a one-shot data tunnel, the file
// arrives intact, and the data tunnels' bytes reach the control tunnel's
// statistics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/client/session/tunnels_peer_support.h"

namespace tunneltest {
namespace {

constexpr char kFtpServer[] =
    "import sys\n"
    "from pyftpdlib.authorizers import DummyAuthorizer\n"
    "from pyftpdlib.handlers import FTPHandler\n"
    "from pyftpdlib.servers import FTPServer\n"
    "authorizer = DummyAuthorizer()\n"
    "authorizer.add_anonymous(sys.argv[1])\n"
    "FTPHandler.authorizer = authorizer\n"
    "server = FTPServer(('127.0.0.1', 0), FTPHandler)\n"
    "print(server.address[1], flush=True)\n"
    "server.serve_forever()\n";

// The Debian interpreter, which has the packaged FTP server module.
constexpr char kSystemPython[] = "/usr/bin/python3";

constexpr size_t kFileSize = 1500000;

class FtpTunnel : public TunnelTest {
 protected:
  void SetUp() override {
    TunnelTest::SetUp();
    if (HasFatalFailure()) return;
    body_ = Body(kFileSize);
    kvtest::WriteTextFile(dir_.file("file.bin"), body_, 0644);
    ftp_ = std::make_unique<PortServer>(
        std::vector<std::string>{kSystemPython, "-c", kFtpServer, dir_.path()});
    ASSERT_TRUE(ftp_->Ready()) << ftp_->output();
  }
  void TearDown() override {
    TunnelTest::TearDown();
    ftp_.reset();
  }

  std::string body_;
  std::unique_ptr<PortServer> ftp_;
};

struct ModeCase {
  const char* label;
  std::vector<std::string> options;
};

TEST_F(FtpTunnel, CurlFetchesTheFileIntactInPassiveAndActiveMode) {
  const ModeCase cases[] = {
      {"passive, 227 replies", {"--disable-epsv"}},
      {"active, PORT commands", {"-P", "127.0.0.1", "--disable-eprt"}},
  };
  std::string port = StartTunnel(ftp_->port(), "ftp");
  ASSERT_FALSE(port.empty());
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Without the filter's rewrite curl would reach the server's data port
    // directly and only the control lines would count: each data
    // connection has a tunnel of its own, which reports to this one.
    std::vector<std::string> args = c.options;
    args.push_back("ftp://127.0.0.1:" + port + "/file.bin");
    ExpectFetched(args, body_, *ftp_);
  }
}

}  // namespace
}  // namespace tunneltest
