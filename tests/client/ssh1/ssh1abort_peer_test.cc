// The whole SSH1 client against the test server role, aborted in each
// state it passes through on the way to a session: the handle's abort
// tears everything down at once (authentication, session and channels
// included), never calls done, and leaves nothing behind for the loop (the
// sanitizer build checks that nothing is freed twice or kept).
#include <gtest/gtest.h>

#define SSH1_TEST_KEYS KV_TESTDATA_DIR "/ssh1"
#include "tests/client/ssh1/ssh1session_test_harness.h"

namespace {

using ssh1peer::Harness;

// Turns the loop one step at a time until the connection is in state, so
// that no state the client passes through is missed.
bool StepUntilState(Harness* h, int state) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    Ssh1Connection* c = h->conn();
    if (h->done || c == nullptr) return false;
    if (c->state == state) return true;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(200);
  }
  return false;
}

TEST(Ssh1AbortPeer, AbortInEachStateOfTheWayEndsWithoutDone) {
  const int states[] = {
      SSH1_STATE_VERSION_SENT,     SSH1_STATE_SESSION_KEY_SENT, SSH1_STATE_USER_SENT,
      SSH1_STATE_PASSWORD_SENT,    SSH1_STATE_COMPRESSION,      SSH1_STATE_PTY,
      SSH1_STATE_REMOTE_FORWARD,   SSH1_STATE_AGENT_FORWARDING, SSH1_STATE_X11_FORWARDING,
      SSH1_STATE_INTERACTIVE,      SSH1_STATE_INTERACTIVE_EOF,
  };
  for (int state : states) {
    SCOPED_TRACE(ssh1_state_name(state));
    Harness h;
    h.config->Compression = 1;
    h.config->CompressionLevel = 6;
    h.config->ForwardAgent = 1;
    h.config->ForwardX11 = 1;
    // Refused by the server, so that it listens on no fixed port.
    ASSERT_EQ(0, ssh_config_parse_forward(&h.config->RemoteForward, "8022:127.0.0.1:9"));
    h.server.denied_forwards = {1};
    h.config->Ssh1AgentCompatibility = 2;
    ASSERT_TRUE(h.Start());
    if (state == SSH1_STATE_INTERACTIVE_EOF) {
      ASSERT_TRUE(StepUntilState(&h, SSH1_STATE_INTERACTIVE));
      h.EndInput();
    }
    ASSERT_TRUE(StepUntilState(&h, state)) << (h.conn() ? h.conn()->state : -1);
    SshOperationHandle handle = h.handle();
    ssh_operation_abort(handle);
    EXPECT_FALSE(h.done);
    EXPECT_EQ(nullptr, ssh_operation_get_context(handle));
    // Nothing of the client runs afterwards.
    ssh1peer::Pump([] { return false; }, 150);
    EXPECT_FALSE(h.done);
  }
}

}  // namespace
