// X11 forwarding through OpenSSH's sshd (X11Forwarding on, xauth on the
// server side) to a local Xvfb listening on TCP: a remote xdpyinfo reaches
// the X server through our "x11" channel, and a client presenting another
// cookie is turned away while the session goes on.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "client/session/sshchx11.h"
#include "tests/client/session/sshforward_test_support.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/ssh2/ssh2_test_session.h"

namespace forwardtest {
namespace {

// A display whose TCP port and socket are free.
int FreeDisplay() {
  for (int d = 73; d < 200; d++) {
    struct stat st;
    std::string sock = "/tmp/.X11-unix/X" + std::to_string(d);
    std::string lock = "/tmp/.X" + std::to_string(d) + "-lock";
    if (stat(sock.c_str(), &st) == 0 || stat(lock.c_str(), &st) == 0) continue;
    TcpClient probe(std::to_string(SSH_X11_BASE_PORT + d));
    if (probe.WaitConnected()) continue;
    return d;
  }
  return 0;
}

// Xvfb listening on TCP on a free display.
class XServer : public SpawnedServer {
 public:
  XServer() : XServer(FreeDisplay()) {}
  int display() const { return display_; }

 private:
  explicit XServer(int display)
      : SpawnedServer({"Xvfb", ":" + std::to_string(display), "-listen", "tcp", "-ac"},
                      std::to_string(SSH_X11_BASE_PORT + display), true),
        display_(display) {}
  int display_;
};

class X11AgainstSshd : public ::testing::Test {
 protected:
  void SetUp() override {
    ssh_forward_install();
    ssh_channel_x11_install();
    ASSERT_TRUE(xserver_.Ready());
    ASSERT_TRUE(sshd_.Start()) << sshd_.log();
    login_ = std::make_unique<SshdLogin>(sshd_);
    login_->config()->x11_display = xserver_.display();
    ASSERT_TRUE(login_->LogIn()) << sshd_.log();
    login_->common->x11TrafficCallback = Traffic::Cb;
    login_->common->x11TrafficContext = &traffic_;
  }

  // Runs command on a session with X11 forwarding; its output.
  std::string Run(const std::string& command, uint32_t* status) {
    ssh2test::ClientSession s;
    s.Open(login_->common->conn);
    if (!RunUntil([&] { return s.open_result >= 0; }, 10000) || s.open_result != SSH_OPEN_OK)
      return "(no session)";
    ssh_channel_x11_send_request(login_->common, s.id);
    s.Exec(command);
    RunUntil([&] { return s.destroyed > 0; }, 30000);
    *status = s.has_exit_status ? s.exit_status : 999;
    return s.app->received + s.err->received;
  }

  Traffic traffic_;
  XServer xserver_;
  kvtest::TestSshd sshd_{{"X11Forwarding yes", "XAuthLocation /usr/bin/xauth"}};
  std::unique_ptr<SshdLogin> login_;
};

TEST_F(X11AgainstSshd, RemoteClientReachesTheLocalXServerAndAWrongCookieIsRefused) {
  uint32_t status = 0;
  std::string out = Run("xdpyinfo -display \"$DISPLAY\" | grep 'version number'", &status);
  EXPECT_EQ(status, 0u) << out << sshd_.log();
  EXPECT_NE(out.find("version number:"), std::string::npos) << out;
  // The x11 channel closes on its own schedule: it may still be going when
  // the session channel has gone.
  EXPECT_TRUE(RunUntil([&] { return login_->common->numChannels == 0; }, 5000))
      << login_->common->numChannels;
  // The X connection went through an "x11" channel of ours, both ways.
  ASSERT_TRUE(RunUntil([&] { return !traffic_.calls.empty(); }, 5000));
  EXPECT_GT(traffic_.calls[0].first, 0u);
  EXPECT_GT(traffic_.calls[0].second, 0u);

  // Another cookie for the display: our filter closes that X connection;
  // the session itself ends normally.
  out = Run("xauth add \"$DISPLAY\" . 00000000000000000000000000000000; "
            "xdpyinfo -display \"$DISPLAY\" >/dev/null 2>&1; echo \"xdpyinfo=$?\"",
            &status);
  EXPECT_EQ(status, 0u) << out;
  EXPECT_NE(out.find("xdpyinfo=1"), std::string::npos) << out;
  ASSERT_NE(login_->common, nullptr);
}

}  // namespace
}  // namespace forwardtest
