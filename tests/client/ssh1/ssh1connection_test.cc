// The SSH1 client's connection: the server's version and the client's
// reply, the record's set-up, the entries behind the seams, abort in every
// state and destruction that waits for a slow terminal.
#include <gtest/gtest.h>

#include "client/session/sshseams.h"
#include "tests/client/ssh1/ssh1_core_test_util.h"
#include "tests/client/ssh1/ssh1_parts_for_core.h"

using namespace ssh1test;

namespace {

class Ssh1ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { Calls().Clear(); }
  void TearDown() override { PumpPending(); }
};

UserKeyFileEntry* KeyList() {
  UserKeyFileEntry* list = static_cast<UserKeyFileEntry*>(ssh_xcalloc(2, sizeof *list));
  list[0].path = ssh_xstrdup("/home/u/.ssh2/id_rsa_1024_a");
  return list;
}

TEST_F(Ssh1ConnectionTest, ServerVersionDecidesModeAndReply) {
  struct Row {
    const char* version;
    const char* warning;
    const char* reply;  // nullptr: refused
    int full_protocol;
    int mask_password;
  } rows[] = {
      {"SSH-1.5-OpenSSH_1.2.3", "Remote server talks SSH-1.5 protocol.", "SSH-1.5-1.5.4 KELVARIN\n", 1, 0},
      {"SSH-1.3-Old", "Remote server talks SSH-1.3 protocol.  (terminal mode emulation only)",
       "SSH-1.3-1.5.4 KELVARIN\n", 0, 0},
      {"SSH-1.0-Older", "Remote server talks SSH-1.0 protocol.  (terminal mode emulation only)",
       "SSH-1.0-1.5.4 KELVARIN\n", 0, 0},
      {"SSH-1.4-", "Remote server talks SSH-1.4 protocol.  (terminal mode emulation only)",
       "SSH-1.4-1.5.4 KELVARIN\n", 0, 0},
      {"SSH-1.5-Cisco-1.25", "Remote server talks SSH-1.5 protocol.", "SSH-1.5-1.5.4 KELVARIN\n", 1, 1},
      {"SSH-1.5-xCiScOx", "Remote server talks SSH-1.5 protocol.", "SSH-1.5-1.5.4 KELVARIN\n", 1, 1},
      {"SSH-1.7-Future", "Protocol version 1.7 is not supported.", nullptr, 0, 0},
      {"SSH-1.6-x", "Protocol version 1.6 is not supported.", nullptr, 0, 0},
      {"SSH-1.10-Odd", "Unrecognized server version.", nullptr, 0, 0},
      {"SSH-2.0-New", "Unrecognized server version.", nullptr, 0, 0},
      {"SSH-1.5", "Unrecognized server version.", nullptr, 0, 0},
      {"", "Unrecognized server version.", nullptr, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.version);
    Warnings w;
    Harness h;
    SshOperationHandle handle = ssh1_client_wrap(h.client_end, r.version, &h.client,
                                                 [](int status, void* ctx) {
                                                   Harness* hh = static_cast<Harness*>(ctx);
                                                   hh->done_called = true;
                                                   hh->done_count++;
                                                   hh->exit_status = status;
                                                 },
                                                 KeyList(), nullptr, nullptr, nullptr, &h);
    EXPECT_TRUE(w.Has(r.warning)) << w.All();
    if (r.reply == nullptr) {
      EXPECT_EQ(nullptr, handle);
      // done ran inside the call; the stream went with the record.
      EXPECT_EQ(1, h.done_count);
      EXPECT_EQ(-1, h.exit_status);
      EXPECT_TRUE(Pump([&] { return h.server->eof(); }));
      EXPECT_EQ(0, h.client.ssh1);
      continue;
    }
    ASSERT_NE(nullptr, handle);
    h.handle = handle;
    EXPECT_EQ(r.reply, h.server->ReadLine());
    Ssh1Connection* c = h.record();
    EXPECT_EQ(r.full_protocol, c->full_protocol);
    EXPECT_EQ(SSH1_STATE_VERSION_SENT, c->state);
    EXPECT_EQ(r.mask_password, h.client.config->Ssh1MaskPasswordLength);
    EXPECT_EQ(1, h.client.ssh1);
    EXPECT_FALSE(h.done_called);
  }
}

// The seams reach the client once it is registered: statistics start with
// "none", "crc32", "none" and the names of the key exchange.
TEST_F(Ssh1ConnectionTest, RegisteredEntriesServeStatisticsAndWindowSize) {
  const Ssh1ProtocolEntries* before = ssh1_protocol_set_entries(nullptr);
  ssh1_client_register();
  Harness h;
  h.handle = ssh1_protocol_wrap(h.client_end, "SSH-1.5-Test", &h.client, nullptr, nullptr,
                                nullptr, nullptr, nullptr, &h);
  ASSERT_NE(nullptr, h.handle);
  EXPECT_EQ(h.handle, h.record()->handle);
  SshTransportStatisticsStruct s;
  memset(&s, 0, sizeof s);
  ssh1_protocol_get_info(h.handle, &s);
  EXPECT_STREQ("none", s.cipher_c_to_s);
  EXPECT_STREQ("crc32", s.mac_c_to_s);
  EXPECT_STREQ("none", s.compression_c_to_s);
  EXPECT_STREQ("none", s.cipher_s_to_c);
  EXPECT_STREQ("crc32", s.mac_s_to_c);
  EXPECT_STREQ("none", s.compression_s_to_c);
  EXPECT_STREQ("ssh-rsa", s.kex_name);
  EXPECT_EQ(0u, s.incoming_packets);
  EXPECT_EQ(sizeof(void*) * 16, sizeof s);
  ssh1_protocol_window_change(h.handle, 132, 43, 0, 0);
  EXPECT_EQ(132, h.record()->window_columns);
  EXPECT_EQ(43, h.record()->window_rows);
  ssh_operation_abort(h.handle);
  h.handle = nullptr;
  // A retired handle reaches nothing.
  ssh1_protocol_get_info(h.handle, &s);
  ssh1_protocol_set_entries(before);
}

// A server end that is gone before the version line goes out: the
// connection ends inside the call, done(-1) included, and the caller gets
// no handle.
TEST_F(Ssh1ConnectionTest, FailedVersionWriteEndsInsideTheCall) {
  Warnings w;
  Harness h;
  h.server->Close();
  PumpPending();
  EXPECT_EQ(nullptr, h.Start("SSH-1.5-Test"));
  EXPECT_TRUE(h.done_called);
  EXPECT_EQ(-1, h.exit_status);
  EXPECT_TRUE(w.Has("SSH1 PROTOCOL ERROR: Write failed because of the remote server.")) << w.All();
  EXPECT_EQ(1, Calls().auth_free);
  EXPECT_EQ(1, Calls().channels_deleted);
}

// Aborting the handle in any state frees everything once, at once, and
// never calls done, even with output the terminal has not taken.
TEST_F(Ssh1ConnectionTest, AbortInEveryStateFreesOnceWithoutDone) {
  for (int state = 1; state <= 16; state++) {
    SCOPED_TRACE(state);
    Calls().Clear();
    Harness h;
    if (state == 1) {
      ASSERT_TRUE(h.Start("SSH-1.5-Test"));
    } else {
      ASSERT_TRUE(h.KeyExchange("3des"));
      h.record()->state = state;
    }
    Ssh1Connection* c = h.record();
    ssh_buffer_append(c->stdout_buf, reinterpret_cast<const unsigned char*>("unread"), 6);
    ssh_operation_abort(h.handle);
    EXPECT_FALSE(h.done_called);
    EXPECT_EQ(1, Calls().auth_free);
    EXPECT_EQ(1, Calls().listeners_closed);
    EXPECT_EQ(1, Calls().channels_deleted);
    // Once more does nothing.
    ssh_operation_abort(h.handle);
    h.handle = nullptr;
    EXPECT_TRUE(Pump([&] { return h.server->eof(); }));
    PumpPending();
    EXPECT_FALSE(h.done_called);
  }
}

// A terminal stream that takes nothing until told to.
struct StuckTerminal {
  bool taking = false;
  std::string taken;
  SshStreamCallback callback = nullptr;
  void* callback_context = nullptr;
  SshStream stream = nullptr;

  StuckTerminal() {
    static const SshStreamMethodsStruct methods = {
        [](void*, unsigned char*, size_t) { return -1; },
        [](void* ctx, const unsigned char* data, size_t len) {
          StuckTerminal* t = static_cast<StuckTerminal*>(ctx);
          if (!t->taking) return -1;
          t->taken.append(reinterpret_cast<const char*>(data), len);
          return static_cast<int>(len);
        },
        [](void*) {},
        [](void* ctx, SshStreamCallback cb, void* cb_ctx) {
          StuckTerminal* t = static_cast<StuckTerminal*>(ctx);
          t->callback = cb;
          t->callback_context = cb_ctx;
        },
        [](void*) {},
    };
    stream = ssh_stream_create(&methods, this);
  }
  ~StuckTerminal() { ssh_stream_destroy(stream); }
};

// Destruction waits in 100 ms steps while the terminal takes nothing, with
// one retry pending however often it is asked for; done comes once, with
// the output delivered, when the terminal takes it.
TEST_F(Ssh1ConnectionTest, DestructionWaitsForTheTerminalWithOneRetry) {
  StuckTerminal term;
  Warnings w;
  Harness h;
  h.client.ssh1TerminalStream = term.stream;
  ASSERT_TRUE(h.KeyExchange("3des"));
  Ssh1Connection* c = h.record();
  ssh_buffer_append(c->stdout_buf, reinterpret_cast<const unsigned char*>("last words"), 10);
  h.server->SendMessage(Bytes{26});
  ASSERT_TRUE(Pump([&] { return c->state == SSH1_STATE_DESTROYING; }));
  EXPECT_TRUE(w.Has("SSH1 PROTOCOL ERROR: Unknown packet type.")) << w.All();
  for (int i = 0; i < 3; i++) EXPECT_EQ(0, ssh1_protocol_destroy(c, 0));
  EXPECT_EQ(1, c->destroy_retry_pending);
  EXPECT_FALSE(Pump([&] { return h.done_called; }, 350));
  EXPECT_EQ(1, Calls().auth_free);
  term.taking = true;
  ASSERT_TRUE(h.WaitDone(1000));
  EXPECT_EQ(1, h.done_count);
  EXPECT_EQ(-1, h.exit_status);
  EXPECT_EQ("last words", term.taken);
  EXPECT_EQ(1, Calls().channels_deleted);
  EXPECT_EQ(nullptr, term.callback);
}

// The handle aborted while the retry is pending: the record goes at once
// and the retry never runs on it.
TEST_F(Ssh1ConnectionTest, AbortDuringTheFlushRetryCancelsIt) {
  StuckTerminal term;
  Harness h;
  h.client.ssh1TerminalStream = term.stream;
  ASSERT_TRUE(h.KeyExchange("none"));
  Ssh1Connection* c = h.record();
  ssh_buffer_append(c->stdout_buf, reinterpret_cast<const unsigned char*>("x"), 1);
  EXPECT_EQ(0, ssh1_protocol_error("Test failure.", c));
  EXPECT_EQ(1, c->destroy_retry_pending);
  SshOperationHandle handle = h.handle;
  h.handle = nullptr;
  ssh_operation_abort(handle);
  EXPECT_EQ(1, Calls().channels_deleted);
  term.taking = true;
  EXPECT_FALSE(Pump([&] { return h.done_called; }, 300));
  EXPECT_EQ(1, Calls().channels_deleted);
  EXPECT_EQ("", term.taken);
}

}  // namespace
