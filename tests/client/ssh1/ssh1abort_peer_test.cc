// The whole SSH1 client against the test server role, aborted in each
// state it passes through on the way to a session: the handle's abort
// tears everything down at once (authentication, session and channels
// included), never calls done, and leaves nothing behind for the loop (the
// sanitizer build checks that nothing is freed twice or kept).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#define SSH1_TEST_KEYS KV_TESTDATA_DIR "/ssh1"
#include "tests/client/ssh1/ssh1session_test_harness.h"

namespace {

using ssh1peer::Harness;

// Watches the connection from a zero-delay timeout of its own that
// registers itself again each time, so that it runs between every two
// rounds of the loop's timeouts: a chain of hand-overs between the client
// and the in-process server can take the client through several states in
// one turn of the loop, but each round leaves it in one state.  The steps
// are taken in order: when the connection is in a step's state, the
// watcher runs the step's action there, inside the loop, before anything
// else of the client runs, and goes on watching for the next step.
struct Step {
  int state;
  std::function<void()> act;
};

struct StateWatch {
  Harness* h;
  std::vector<Step> steps;
  size_t reached = 0;
  bool ended = false;  // done, or the connection went, before the last step

  static void Look(void* context) {
    StateWatch* w = static_cast<StateWatch*>(context);
    Ssh1Connection* c = w->h->conn();
    if (w->h->done || c == nullptr) {
      w->ended = true;
      return;
    }
    if (c->state == w->steps[w->reached].state) {
      w->steps[w->reached++].act();
      if (w->reached == w->steps.size()) return;
    }
    ssh_register_timeout(0, 0, Look, w);
  }
};

// Runs the loop until every step was taken; false when the connection
// ended first or 20 seconds passed.
bool RunSteps(Harness* h, std::vector<Step> steps) {
  StateWatch w{h, std::move(steps)};
  ssh_register_timeout(0, 0, StateWatch::Look, &w);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (w.reached < w.steps.size() && !w.ended &&
         std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(200);
  }
  ssh_cancel_timeouts(StateWatch::Look, &w);
  return w.reached == w.steps.size();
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
    SshOperationHandle handle = h.handle();
    std::vector<Step> steps;
    if (state == SSH1_STATE_INTERACTIVE_EOF)
      steps.push_back({SSH1_STATE_INTERACTIVE, [&h] { h.EndInput(); }});
    steps.push_back({state, [handle] { ssh_operation_abort(handle); }});
    ASSERT_TRUE(RunSteps(&h, std::move(steps))) << (h.conn() ? h.conn()->state : -1);
    EXPECT_FALSE(h.done);
    EXPECT_EQ(nullptr, ssh_operation_get_context(handle));
    // Nothing of the client runs afterwards.
    ssh1peer::Pump([] { return false; }, 150);
    EXPECT_FALSE(h.done);
  }
}

}  // namespace
