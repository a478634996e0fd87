// The HTTP client through real middlemen to Python's HTTP server: through
// tinyproxy (the absolute URL goes to the proxy, which fetches it) and
// through OpenSSH's dynamic forwarding as a SOCKS server.
#include <gtest/gtest.h>

#include <string>

#include "qsh32/net/sshhttp.h"
#include "tests/fixtures/ssh_dynamic_forward.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/test_tinyproxy.h"
#include "tests/fixtures/text_file.h"
#include "tests/qsh32/net/net_test_support.h"

namespace {

using nettest::RunUntil;

// Collects what the client reports. The callback copies the body, so the test can compare it after
// the request is over, and it skips a null body, which leaves the text empty. The initial result
// is a failure, so an answer that never came cannot pass for success.
struct Outcome {
  bool done = false;
  SshHttpResult result = SSH_HTTP_RESULT_BAD_URL;
  int status = 0;
  std::string body;
  static void Callback(SshHttpResult result, int status, const char*, const unsigned char* body,
                       size_t body_len, void* context) {
    Outcome* o = static_cast<Outcome*>(context);
    o->done = true;
    o->result = result;
    o->status = status;
    if (body) o->body.assign(reinterpret_cast<const char*>(body), body_len);
  }
};

class HttpPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ssh_event_loop_initialize();
    // The shifted term moves the pattern on by one every 256 bytes: byte 0 is 0, while byte 256 is
    // 7936 + 1, which is 1 in its low eight bits. A neighbouring block dropped or repeated would
    // therefore show in the comparison.
    for (int i = 0; i < 70000; i++) crl_.push_back(static_cast<char>(i * 31 + (i >> 8)));
    kvtest::WriteTextFile(dir_.file("root.crl"), crl_);
    server_ = std::make_unique<nettest::Child>(
        std::vector<std::string>{"python3", "-c", nettest::kHttpServerScript, dir_.path()});
    ASSERT_TRUE(RunUntil(
        [&] {
          server_->Poll();
          size_t nl = server_->output().find('\n');
          // The port is taken only once its newline has come, so a number that was read in part is
          // not used.
          if (nl != std::string::npos) port_ = server_->output().substr(0, nl);
          return !port_.empty();
        },
        15000))
        << server_->output();
  }
  void TearDown() override {
    // The server's handle goes first, while the event loop still exists.
    server_.reset();
    nettest::RunPending();
    ssh_event_loop_uninitialize();
  }

  Outcome Get(const std::string& path, const SshHttpParamsStruct& params) {
    Outcome o;
    ssh_http_request(("http://127.0.0.1:" + port_ + path).c_str(), nullptr, nullptr, 0, &params,
                     Outcome::Callback, &o);
    // Waits longer than the 20000 ms the tests set in the parameters, so the client's own timeout
    // is reported before this wait gives up.
    EXPECT_TRUE(RunUntil([&] { return o.done; }, 30000)) << "no result";
    return o;
  }

  kvtest::TempDir dir_;
  std::string crl_;
  std::unique_ptr<nettest::Child> server_;
  std::string port_;
};

TEST_F(HttpPeerTest, ThroughTinyproxy) {
  kvtest::TestTinyproxy proxy;
  ASSERT_TRUE(proxy.Start()) << proxy.log();
  // Kept in a variable because the parameters hold only a pointer to its characters.
  const std::string proxy_url = proxy.url();
  SshHttpParamsStruct params{nullptr, proxy_url.c_str(), 20000, 0};
  Outcome o = Get("/root.crl", params);
  ASSERT_EQ(o.result, SSH_HTTP_RESULT_OK) << proxy.log();
  EXPECT_EQ(o.status, 200);
  EXPECT_EQ(o.body, crl_);
  EXPECT_EQ(Get("/missing.crl", params).status, 404);
  // The proxy was asked for the whole URL.
  EXPECT_NE(proxy.log().find("GET http://127.0.0.1:" + port_ + "/root.crl"), std::string::npos)
      << proxy.log();

  // A proxy that has gone: the connect fails.
  proxy.Stop();
  // The same parameters worked a moment ago, so only the stopped proxy can account for the
  // failure.
  EXPECT_EQ(Get("/root.crl", params).result, SSH_HTTP_RESULT_CONNECT_FAILED);
}

TEST_F(HttpPeerTest, ThroughSshDynamicForwarding) {
  kvtest::TestSshd sshd;
  ASSERT_TRUE(sshd.Start()) << sshd.log();
  kvtest::SshDynamicForward socks;
  ASSERT_TRUE(socks.Start(&sshd)) << socks.log() << sshd.log();
  // One forwarding serves both spellings of the server address.
  for (const std::string& server : {socks.url(), "socks5://127.0.0.1:" + std::to_string(socks.port())}) {
    SCOPED_TRACE(server);
    SshHttpParamsStruct params{server.c_str(), nullptr, 20000, 0};
    Outcome o = Get("/root.crl", params);
    ASSERT_EQ(o.result, SSH_HTTP_RESULT_OK) << socks.log();
    EXPECT_EQ(o.body, crl_);
  }
}

}  // namespace
