// The entry points into parts that come later: the SSH1 hand-over.
#include "client/session/sshseams.h"

#include <gtest/gtest.h>

#include <string>

#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/client/session/ssh1_wrap_recorder.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"

namespace {

using sessiontest::Ssh1LastWrapCall;
using sessiontest::Ssh1WrapCall;

TEST(Ssh1HandOver, RecordsItsArgumentsAndEndsFromTheEventLoop) {
  ssh_event_loop_initialize();
  sessiontest::RecordSsh1WrapCalls();
  SshStream mine, theirs;
  ssh_stream_pair_create(&mine, &theirs);
  UserKeyFileEntry* keys =
      static_cast<UserKeyFileEntry*>(ssh_xcalloc(2, sizeof(UserKeyFileEntry)));
  keys[0].path = ssh_xstrdup("/keys/id_rsa");
  struct Done {
    int calls = 0;
    int status = 0;
  } done;
  int before = Ssh1LastWrapCall().calls;
  SshOperationHandle handle = ssh1_protocol_wrap(
      theirs, "SSH-1.5-Test", nullptr,
      [](int status, void* c) {
        static_cast<Done*>(c)->calls++;
        static_cast<Done*>(c)->status = status;
      },
      keys, nullptr, [](char**, void*) { return 0; }, nullptr, &done);
  EXPECT_NE(handle, nullptr);
  const Ssh1WrapCall& call = Ssh1LastWrapCall();
  EXPECT_EQ(call.calls, before + 1);
  EXPECT_EQ(call.version, "SSH-1.5-Test");
  ASSERT_EQ(call.key_files.size(), 1u);
  EXPECT_EQ(call.key_files[0], "/keys/id_rsa");
  EXPECT_TRUE(call.had_ask_password);
  EXPECT_FALSE(call.had_ask_passphrase);
  EXPECT_EQ(done.calls, 0);  // never inside the call
  ASSERT_TRUE(ssh2test::RunUntil([&] { return done.calls > 0; }, 2000));
  EXPECT_EQ(done.status, -1);
  // The stream it took was released: our end sees the end of input.
  unsigned char b;
  EXPECT_EQ(ssh_stream_read(mine, &b, 1), 0);
  ssh_stream_destroy(mine);

  // Aborted before the event loop ran: no report.
  Done aborted;
  SshOperationHandle h2 = ssh1_protocol_wrap(
      nullptr, "SSH-1.5-Test", nullptr,
      [](int, void* c) { static_cast<Done*>(c)->calls++; }, nullptr, nullptr, nullptr, nullptr,
      &aborted);
  ssh_operation_abort(h2);
  ssh2test::Settle(50);
  EXPECT_EQ(aborted.calls, 0);
}

}  // namespace
