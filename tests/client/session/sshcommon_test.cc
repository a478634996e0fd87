// The client's SSH2 connection layer against our server role, joined in
// process: rekey timing, keep-alive packets, the end of the connection
// when its last channel goes, and the order of the reports at a
// disconnect.
#include "client/session/sshcommon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "qsh32/ssh2/sshconnserver.h"
#include "tests/client/session/channel_types_scope.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"
#include "tests/qsh32/ssh2/ssh2_test_methods.h"
#include "tests/qsh32/ssh2/ssh2_test_stack.h"

namespace {

using namespace ssh2test;
using Clock = std::chrono::steady_clock;

// A client layer (password method) over the fake transport, and a server
// stack that takes the password "pw".
class CommonRig {
  // First: the channel types a case installs go when its layer has gone.
  sessiontest::ChannelTypesScope channel_types_;

 public:
  // The configuration exists before Build runs, so a case can set its intervals first and the
  // layer is then created from them.
  CommonRig() { config_ = ssh_client_config_allocate(); }
  // Teardown order matters. The layer goes first, unless OnDestroyed has already reported its end,
  // then the server connection; Settle gives work that either of them deferred time to run, and
  // only then is the configuration freed. A case that destroys the layer itself must set common_
  // to null, or it would be destroyed a second time here.
  ~CommonRig() {
    if (common_ != nullptr && !destroyed_) ssh_common_destroy(common_);
    if (server_conn_) ssh_conn_destroy(server_conn_);
    Settle();
    ssh_config_free(config_);
  }
  // The callbacks hold the rig's address as their context and the rig frees raw handles, so a copy
  // would free them twice.
  CommonRig(const CommonRig&) = delete;
  CommonRig& operator=(const CommonRig&) = delete;

  // Stacks authentication and connection layers on both ends of one fake transport and starts it
  // last, when both ends are in place. A server_password other than "pw" makes the login fail,
  // since the client has nothing else to offer; compat passes peer bug flags to the client layer.
  void Build(const char* server_password = "pw", const SshTransportCompatFlagsStruct* compat =
                                                     nullptr) {
    client_.passwords = {"pw"};
    SshStream auth = ssh_auth_client_wrap(transport_.TakeClientStream(), "alice",
                                          "ssh-connection",
                                          MethodTable({{"password", PasswordMethod}}), &client_,
                                          nullptr, nullptr, ReleaseTable, &released_);
    // The rig itself is the context of the three callbacks, which is how these static functions
    // reach events_ and common_.
    common_ = ssh_common_wrap(nullptr, auth, 1, config_, "example.test", OnDisconnect, nullptr,
                              OnAuthenticated, OnDestroyed, compat, this);
    // params is a local that merely points to the method record; the record is a member so that it
    // outlives this call.
    server_method_ = ServerPassword(server_password);
    SshAuthServerParamsStruct params = {};
    params.methods = &server_method_;
    params.num_methods = 1;
    SshStream server_auth = ssh_auth_server_wrap(transport_.TakeServerStream(), &params);
    // Both tables hold nothing but an entry of nulls, so the server side brings no channel type
    // and no global request of its own.
    SshConnChannelTypeStruct types[] = {{nullptr, nullptr, nullptr}};
    SshConnGlobalRequestStruct requests[] = {{nullptr, nullptr, nullptr}};
    server_conn_ = ssh_conn_wrap(server_auth, "ssh-connection", requests, types,
                                 ConnRecorder::OnDisconnect, ConnRecorder::OnDebug,
                                 ConnRecorder::OnSpecial, nullptr, &server_rec_);
    transport_.Start();
  }

  // Waits for success or for the first event of whatever kind, so a failed login ends the wait
  // early instead of running into the time limit. The second test tells the two apart: after a
  // refused password the first event is "auth 0 (none)", the flag is still 0 and the result is
  // false.
  bool RunUntilAuthenticated() {
    return RunUntil([this] { return common_->authenticated || !events_.empty(); }) &&
           common_->authenticated;
  }

  // Records the reason before destroying the layer, so "disconnect" comes before "destroyed" in
  // events_. The layer is destroyed from inside its own callback, which it has to withstand.
  // common_ keeps its old value afterwards; destroyed_ is what later shows that the handle is
  // dead.
  static void OnDisconnect(int reason, bool, const char*, void* context) {
    CommonRig* f = static_cast<CommonRig*>(context);
    f->events_.push_back("disconnect " + std::to_string(reason));
    ssh_common_destroy(f->common_);
  }
  // The user is null when authentication failed, and a std::string cannot be built from null,
  // hence the substitute text.
  static void OnAuthenticated(const char* user, int success, void* context) {
    static_cast<CommonRig*>(context)->events_.push_back(
        "auth " + std::to_string(success) + " " + (user ? user : "(none)"));
  }
  // Marks the real end of the layer, which can come later than the call to ssh_common_destroy or
  // the closing of the last channel.
  static void OnDestroyed(void* context) {
    CommonRig* f = static_cast<CommonRig*>(context);
    f->destroyed_ = true;
    f->events_.push_back("destroyed");
  }

  // Message number 2 is SSH_MSG_IGNORE in the SSH transport protocol.
  size_t IgnoresFromClient() const { return transport_.CountFromClient(2); }
  // Counts over the whole run and is not reset, so the cases compare it with a threshold such as 1
  // for the first request and 2 for the second.
  size_t RekeyRequests() const {
    size_t n = 0;
    for (const auto& f : transport_.cross_from_client)
      if (f.type == SSH_CROSS_REKEY_REQUEST) n++;
    return n;
  }

  // Owned by the rig and freed after the layer, because the layer also writes to it:
  // ssh_common_set_noop_interval stores the new setting here.
  SshConfig config_ = nullptr;
  FakeTransport transport_;
  TestClient client_;
  int released_ = 0;
  SshAuthServerMethodStruct server_method_;
  ConnRecorder server_rec_;
  SshConn server_conn_ = nullptr;
  SshCommon common_ = nullptr;
  // Set by OnDestroyed alone. The destructor reads it together with common_ to decide whether the
  // layer still has to be destroyed.
  bool destroyed_ = false;
  std::vector<std::string> events_;
};

// Gives the TEST_F cases the rig's members directly. The cases that loop over a table build a
// CommonRig themselves instead, to start each round with a fresh connection.
class CommonFixture : public ::testing::Test, public CommonRig {};

TEST_F(CommonFixture, AuthenticationIsReportedWithTheUserAndAlgorithmsAreKept) {
  Build();
  ASSERT_TRUE(RunUntilAuthenticated());
  // Exactly one event: success is reported once, and no disconnect or destruction has followed it.
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0], "auth 1 alice");
  EXPECT_STREQ(common_->authenticatedUser, "alice");
  // These names are kept because a later rekey request has to send the current ones again.
  ASSERT_NE(common_->cipherCtoS, nullptr);
  EXPECT_STREQ(common_->cipherCtoS, "aes128-cbc");
  EXPECT_STREQ(common_->macStoC, "hmac-sha1");
  EXPECT_STREQ(common_->hostKeyAlg, "ssh-rsa");
  EXPECT_STREQ(common_->remoteAddress, "UNKNOWN");
}

TEST_F(CommonFixture, RekeyRepeatsEveryIntervalCountedFromEachCompletedExchange) {
  // Has to be set before Build, where the layer gets its configuration.
  config_->RekeyIntervalSeconds = 1;
  Build();
  ASSERT_TRUE(RunUntilAuthenticated());
  Clock::time_point authenticated = Clock::now();
  // A key exchange that the server started completes half-way through the
  // interval: the interval starts again from there.
  Settle(500);
  EXPECT_EQ(RekeyRequests(), 0u);
  // Plays the server's part by announcing algorithms to the client, which the layer takes as a
  // completed exchange.
  transport_.CrossToClient(SSH_CROSS_ALGORITHMS, FakeTransport::Algorithms());
  ASSERT_TRUE(RunUntil([this] { return RekeyRequests() >= 1; }, 3000));
  double first = std::chrono::duration<double>(Clock::now() - authenticated).count();
  // The exchange at about 0.5 s restarts the 1 s interval, so the request is due at about 1.5 s.
  // Without the restart it would come at 1.0 s and fail this lower bound; the upper bound leaves a
  // slow machine one second to spare.
  EXPECT_GT(first, 1.35);
  EXPECT_LT(first, 2.5);
  // The fake transport completes our exchange at once; the next request
  // follows one interval later.
  Clock::time_point after_first = Clock::now();
  ASSERT_TRUE(RunUntil([this] { return RekeyRequests() >= 2; }, 3000));
  double second = std::chrono::duration<double>(Clock::now() - after_first).count();
  // The clock was read only after the first request had been noticed, so slightly less than the
  // full second may be measured.
  EXPECT_GT(second, 0.8);
  // The completion comes on a later turn of the loop than the request.
  EXPECT_TRUE(RunUntil([this] { return common_->rekeyInProgress == 0; }, 1000));
  // The request carries the seven current names.
  std::string expected;
  // The order is fixed: the two ciphers, the two MACs, the two compression methods, then the
  // single host key algorithm.
  for (const char* n : {"aes128-cbc", "aes128-cbc", "hmac-sha1", "hmac-sha1", "none", "none",
                        "ssh-rsa"})
    expected += Str(n);
  EXPECT_EQ(transport_.cross_from_client.back().data, expected);
}

TEST(CommonRekey, NoRekeyWithoutIntervalOrTowardsAPeerWithTheRekeyBugOrDuringARekey) {
  // Each row holds exactly one reason not to rekey. The last two keep the interval at 1 s, so that
  // only the bug flag or the running exchange can hold the request back.
  struct Case {
    const char* name;
    uint32_t interval;
    bool rekey_bug;
    bool in_progress;
  } cases[] = {{"interval 0", 0, false, false},
               {"rekey bug", 1, true, false},
               {"exchange already running", 1, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommonRig r;
    r.config_->RekeyIntervalSeconds = c.interval;
    SshTransportCompatFlagsStruct compat = {};
    compat.rekey_bug = c.rekey_bug;
    r.Build("pw", &compat);
    ASSERT_TRUE(r.RunUntilAuthenticated());
    if (c.in_progress) {
      // The call takes the address of a handle, so a local copy is passed rather than the rig's
      // own member.
      SshCommon slot = r.common_;
      ssh_common_rekey_notify(&slot);
      EXPECT_EQ(r.common_->rekeyInProgress, 1);
    }
    // Longer than the 1 s interval, so a timer that was wrongly running would have fired by now.
    Settle(1600);
    EXPECT_EQ(r.RekeyRequests(), 0u);
  }
}

TEST_F(CommonFixture, KeepAliveSendsIgnorePacketsOfUpTo255RandomBytes) {
  // The switch and the interval are separate settings; the layer combines them into noopInterval,
  // which is 0 when keep-alive is off.
  config_->send_noop = 1;
  config_->NoOpTimeout = 1;
  Build();
  ASSERT_TRUE(RunUntilAuthenticated());
  EXPECT_EQ(common_->noopInterval, 1);
  // Three packets at one a second take about 3 s, and the limit allows 5 s.
  ASSERT_TRUE(RunUntil([this] { return IgnoresFromClient() >= 3; }, 5000));
  std::vector<size_t> lengths;
  for (const std::string& m : transport_.from_client) {
    if (m.empty() || static_cast<unsigned char>(m[0]) != 2) continue;
    ASSERT_GE(m.size(), 5u);
    // An ignore message is one type byte, a four-byte length and the data. With 16 data bytes the
    // length field reads 16 and the whole message is 5 + 16 = 21 bytes.
    uint32_t n = ssh_get_uint32(reinterpret_cast<const unsigned char*>(m.data()) + 1);
    EXPECT_LE(n, 255u);
    EXPECT_EQ(m.size(), 5u + n);
    lengths.push_back(n);
  }
  // Random lengths: three equal lengths in a row would be a broken source.
  ASSERT_GE(lengths.size(), 3u);
  // If lengths are spread evenly over 0 to 255, three equal ones in a row come up about once in
  // 65,536 runs.
  EXPECT_FALSE(lengths[0] == lengths[1] && lengths[1] == lengths[2]);
}

TEST_F(CommonFixture, ChangingTheKeepAliveIntervalOnALiveConnectionRestartsTheTimer) {
  config_->send_noop = 1;
  config_->NoOpTimeout = 1;
  Build();
  ASSERT_TRUE(RunUntilAuthenticated());
  ASSERT_TRUE(RunUntil([this] { return IgnoresFromClient() >= 1; }, 3000));

  // Switching off wins over the interval passed with it: noopInterval becomes 0 although 1 is
  // given, and the configuration is changed to match.
  ssh_common_set_noop_interval(common_, 0, 1);  // switched off
  EXPECT_EQ(common_->noopInterval, 0);
  EXPECT_EQ(config_->send_noop, 0);
  // The count is taken after switching off, and the wait below is longer than the old 1 s
  // interval, so a timer left running would raise it.
  size_t before = IgnoresFromClient();
  Settle(1500);
  EXPECT_EQ(IgnoresFromClient(), before);

  ssh_common_set_noop_interval(common_, 1, 2);  // on again, every 2 s
  EXPECT_EQ(common_->noopInterval, 2);
  EXPECT_EQ(config_->NoOpTimeout, 2);
  Clock::time_point t0 = Clock::now();
  ASSERT_TRUE(RunUntil([&] { return IgnoresFromClient() > before; }, 4000));
  double waited = std::chrono::duration<double>(Clock::now() - t0).count();
  // More than the old interval of 1 s, so this holds only if the restarted timer uses the new 2 s.
  EXPECT_GT(waited, 1.7);
}

TEST_F(CommonFixture, NoKeepAliveTowardsAPeerWithTheIgnoreBug) {
  config_->send_noop = 1;
  config_->NoOpTimeout = 1;
  SshTransportCompatFlagsStruct compat = {};
  compat.ignore_bug = 1;
  Build("pw", &compat);
  ASSERT_TRUE(RunUntilAuthenticated());
  // The bug flag has to win twice: over the configured setting during Build and over this explicit
  // request on the live connection.
  ssh_common_set_noop_interval(common_, 1, 1);
  Settle(1500);
  EXPECT_EQ(IgnoresFromClient(), 0u);
}

TEST(CommonEnd, LastChannelClosedEndsTheConnectionUnlessAHoldRemains) {
  for (int holds : {0, 1}) {
    SCOPED_TRACE(holds);
    CommonRig r;
    r.Build();
    ASSERT_TRUE(r.RunUntilAuthenticated());
    ssh_common_channel_opened(r.common_);
    // The hold is taken before the channel closes; a hold taken later could come after the end had
    // already been set in motion.
    for (int i = 0; i < holds; i++) ssh_common_hold(r.common_);
    ssh_common_channel_closed(r.common_);
    // The end is deferred, so a caller may still use the layer after ssh_common_channel_closed
    // returns.
    EXPECT_FALSE(r.destroyed_);  // never inside the call
    Settle(100);
    EXPECT_EQ(r.destroyed_, holds == 0);
    if (holds == 1) {
      // With no channel left, giving up the last hold ends the connection just as closing the last
      // channel does.
      ssh_common_release_hold(r.common_);
      Settle(100);
      EXPECT_TRUE(r.destroyed_);
    }
    // The server saw the connection end.
    EXPECT_TRUE(RunUntil([&] { return !r.server_rec_.disconnects.empty(); }, 2000));
  }
}

TEST_F(CommonFixture, KeepOpenKeepsTheConnectionAfterItsLastChannel) {
  Build();
  ASSERT_TRUE(RunUntilAuthenticated());
  // The same open and close without this flag or a hold destroys the layer within the same 100 ms,
  // as the case above shows. Here the rig's destructor has to destroy it.
  common_->keepOpen = 1;
  ssh_common_channel_opened(common_);
  ssh_common_channel_closed(common_);
  Settle(100);
  EXPECT_FALSE(destroyed_);
}

TEST_F(CommonFixture, DisconnectBeforeAuthenticationReportsTheFailureFirst) {
  // The scripted client has one password; the retry finds none and
  // cancels, which ends the connection with reason 13.
  Build("other password");
  ASSERT_TRUE(RunUntil([this] { return destroyed_; }, 5000));
  // The exact count shows that nothing is reported twice. The third event follows from the second,
  // because OnDisconnect destroys the layer.
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[0], "auth 0 (none)");
  EXPECT_EQ(events_[1], "disconnect 13");
  EXPECT_EQ(events_[2], "destroyed");
}

TEST_F(CommonFixture, SessionOpensFromTheServerAreRefusedAndUnhandledTypesTooReason1) {
  Build();
  ASSERT_TRUE(RunUntilAuthenticated());
  struct Result {
    // Starts at -1, below every result code, so the wait below can tell that a callback has run.
    int code = -1;
  } session, agent;
  // Captures nothing, so it converts to a plain function pointer; the result goes out through the
  // context.
  auto done = [](int result, int, const unsigned char*, size_t, void* context) {
    static_cast<Result*>(context)->code = result;
  };
  // One end of each pair goes to the server with the open request. The other ends, b and d, stay
  // with the test, which destroys them at the end.
  SshStream a, b, c, d;
  ssh_stream_pair_create(&a, &b);
  ssh_stream_pair_create(&c, &d);
  ssh_conn_server_open_session(server_conn_, a, done, &session);
  ssh_conn_server_open_agent(server_conn_, c, false, done, &agent);
  ASSERT_TRUE(RunUntil([&] { return session.code >= 0 && agent.code >= 0; }));
  EXPECT_EQ(session.code, SSH_OPEN_ADMINISTRATIVELY_PROHIBITED);
  EXPECT_EQ(agent.code, SSH_OPEN_ADMINISTRATIVELY_PROHIBITED);
  ssh_stream_destroy(b);
  ssh_stream_destroy(d);
}

// Forward records begin with the common head; the lists release them.
struct TestForward {
  // Must stay the first member: ReleaseTestForward gets a pointer to the head and casts it back to
  // the whole record.
  SshActiveForwardHead head;
  int* released;
};
// Frees the record, so a record that was handed over must not be touched once its release has run.
void ReleaseTestForward(SshActiveForwardHead* head) {
  TestForward* f = reinterpret_cast<TestForward*>(head);
  (*f->released)++;
  delete f;
}

TEST_F(CommonFixture, ActiveForwardsAreReleasedWhenRemovedAndWithTheLayer) {
  Build();
  ASSERT_TRUE(RunUntilAuthenticated());
  int released = 0;
  TestForward* kinds[3];
  // Each kind number ends up in a list of its own, and each record stands for one open channel, so
  // numChannels is 3 after the loop.
  for (int kind = 0; kind < 3; kind++) {
    kinds[kind] = new TestForward{{common_, kind, ReleaseTestForward}, &released};
    ssh_common_channel_opened(common_);
    ssh_common_add_active_forward(&kinds[kind]->head);
  }
  EXPECT_EQ(ssh_adt_num_objects(common_->localForwards), 1u);
  EXPECT_EQ(ssh_adt_num_objects(common_->remoteForwards), 1u);
  EXPECT_EQ(ssh_adt_num_objects(common_->x11Forwards), 1u);
  ssh_common_hold(common_);  // the removals must not end the connection here
  // One call does three things: it takes the record off its list, releases it and counts its
  // channel closed, so numChannels goes from 3 to 2.
  ssh_common_active_forward_channel_destroy(7, &kinds[1]->head);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(common_->numChannels, 2);
  EXPECT_EQ(ssh_adt_num_objects(common_->remoteForwards), 0u);
  // Releases the two records still listed before it returns, which brings the count from 1 to 3.
  ssh_common_destroy(common_);
  // Keeps the rig's destructor from destroying the layer again.
  common_ = nullptr;
  EXPECT_EQ(released, 3);
}

TEST_F(CommonFixture, TypeContextsComeFromTheInstalledHandlers) {
  // Static because the handlers below are lambdas without captures and could not reach ordinary
  // locals.
  static int inits = 0, destroys = 0;
  static int context_value = 42;
  // Handlers are installed without naming a layer, and the context is made when a layer is built,
  // so this has to come before Build.
  ASSERT_TRUE(ssh_common_set_type_handlers(
      "forwarded-tcpip", nullptr,
      [](SshCommon) -> void* {
        inits++;
        return &context_value;
      },
      [](void* c) {
        EXPECT_EQ(c, &context_value);
        destroys++;
      }));
  // The return value tells whether the name takes handlers: "session" is refused just like a name
  // that does not exist.
  EXPECT_FALSE(ssh_common_set_type_handlers("session", nullptr, nullptr, nullptr));
  EXPECT_FALSE(ssh_common_set_type_handlers("no-such-type", nullptr, nullptr, nullptr));
  Build();
  // The context is made during Build itself, without waiting for authentication.
  EXPECT_EQ(inits, 1);
  EXPECT_EQ(ssh_common_get_type_context(common_, "forwarded-tcpip"), &context_value);
  // A known type without handlers and an unknown type give the same null answer, so a caller
  // cannot tell them apart by it.
  EXPECT_EQ(ssh_common_get_type_context(common_, "x11"), nullptr);
  EXPECT_EQ(ssh_common_get_type_context(common_, "unknown"), nullptr);
  ssh_common_destroy(common_);
  common_ = nullptr;
  EXPECT_EQ(destroys, 1);
  // The installed handlers do not belong to the layer just destroyed, so they are taken out again
  // by hand.
  ssh_common_set_type_handlers("forwarded-tcpip", nullptr, nullptr, nullptr);
}

}  // namespace

namespace {

// A channel of the layer: counted open, and counted closed again when the
// connection protocol lets it go.
void CountedChannelGone(int, void* context) {
  // The layer is the context here, so it must still be valid whenever the protocol gets round to
  // this call.
  ssh_common_channel_closed(static_cast<SshCommon>(context));
}

}  // namespace

TEST_F(CommonFixture, ChannelsGoneAfterADisconnectInsideTheProtocolStillFindTheLayer) {
  // The disconnect handler destroys the layer from inside the connection
  // protocol; the protocol lets its channels go only after the handler has
  // returned, and their destroy handlers still count them closed on the
  // layer (a freed layer here is reported by the sanitizer build).
  Build();
  ASSERT_TRUE(RunUntilAuthenticated());
  SshStream a = nullptr, b = nullptr;
  ssh_stream_pair_create(&a, &b);
  // The channel is opened straight on the connection protocol below, past the layer's own
  // bookkeeping, so the test counts it by hand.
  ssh_common_channel_opened(common_);
  ASSERT_GE(ssh_conn_send_channel_open(common_->conn, "session", a, true, false, 0, 0, nullptr,
                                       0, nullptr, CountedChannelGone, common_, nullptr,
                                       nullptr),
            0);
  // Comes from the server, so that the client's OnDisconnect runs while the protocol still holds
  // an open channel.
  ssh_conn_send_disconnect(server_conn_, 11, "bye");
  ASSERT_TRUE(RunUntil([this] { return destroyed_; }, 5000));
  Settle(100);
  ssh_stream_destroy(b);
  // The late channel close adds no report after the end of the layer.
  EXPECT_EQ(events_.back(), "destroyed");
}
