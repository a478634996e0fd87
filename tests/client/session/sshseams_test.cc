// The SSH1 hand-over: the entries that the SSH1 client registers, and the
// stand-in that answers without one.
#include "client/session/sshseams.h"

#include <gtest/gtest.h>

#include <string>

#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"

namespace {

// Checks the SSH1 entry points in two states: with no table registered, where a wrap call must
// take over its arguments and report failure later from the event loop, and with a fake table,
// where the same calls must land in the table's functions. Completion is recorded in a Done that
// travels as the callback's context, while the fake table writes to a global, since two of its
// entries receive no context. Each test keeps the table that was registered before it and puts it
// back.
struct Done {
  int calls = 0;
  int status = 0;
};

void CountDone(int status, void* context) {
  static_cast<Done*>(context)->calls++;
  static_cast<Done*>(context)->status = status;
}

TEST(Ssh1HandOver, WithoutAClientTheStandInReleasesEverythingAndEndsFromTheEventLoop) {
  ssh_event_loop_initialize();
  const Ssh1ProtocolEntries* before = ssh1_protocol_set_entries(nullptr);
  SshStream mine, theirs;
  ssh_stream_pair_create(&mine, &theirs);
  // The array is zeroed and one entry longer than its contents, so the second entry's null path
  // can end the list. The array and the path are heap memory because the wrap call takes the list
  // over.
  UserKeyFileEntry* keys =
      static_cast<UserKeyFileEntry*>(ssh_xcalloc(2, sizeof(UserKeyFileEntry)));
  keys[0].path = ssh_xstrdup("/keys/id_rsa");
  Done done;
  SshOperationHandle handle = ssh1_protocol_wrap(theirs, "SSH-1.5-Test", nullptr, CountDone, keys,
                                                 nullptr, nullptr, nullptr, &done);
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(done.calls, 0);  // never inside the call
  // Without a client there are no statistics and no terminal size to take.
  SshTransportStatisticsStruct block = {};
  block.cipher_c_to_s = "untouched";
  ssh1_protocol_get_info(handle, &block);
  EXPECT_STREQ(block.cipher_c_to_s, "untouched");
  ssh1_protocol_window_change(handle, 100, 40, 0, 0);
  ASSERT_TRUE(ssh2test::RunUntil([&] { return done.calls > 0; }, 2000));
  EXPECT_EQ(done.calls, 1);
  EXPECT_EQ(done.status, -1);
  // The stream it took was released: our end sees the end of input.
  unsigned char b;
  EXPECT_EQ(ssh_stream_read(mine, &b, 1), 0);
  ssh_stream_destroy(mine);

  // Aborted before the event loop ran: no report.
  Done aborted;
  // A null stream and a null key list are accepted as well, so this call leaves nothing but the
  // pending report to cancel.
  SshOperationHandle h2 = ssh1_protocol_wrap(nullptr, "SSH-1.5-Test", nullptr, CountDone, nullptr,
                                             nullptr, nullptr, nullptr, &aborted);
  ssh_operation_abort(h2);
  // A report still queued after the abort would need time to fire, so the count is checked only
  // after this wait.
  ssh2test::Settle(50);
  EXPECT_EQ(aborted.calls, 0);
  ssh1_protocol_set_entries(before);
}

// A registered table serves all three entries; taking it away brings the
// stand-in back.
struct TableCalls {
  int wraps = 0, infos = 0, sizes = 0;
  int columns = 0, rows = 0;
  std::string version;
};
TableCalls g_table_calls;
// Only its address matters: it is a recognisable non-null handle. No operation stands behind it,
// so it must not be passed to ssh_operation_abort.
int g_handle_target;

SshOperationHandle TableWrap(SshStream stream, const char* version, SshClient*,
                             Ssh1ProtocolDoneCB, UserKeyFileEntry* key_files, SshKeyCheckCB,
                             Ssh1AskPasswordCB, Ssh1AskPassphraseCB, void*) {
  g_table_calls.wraps++;
  g_table_calls.version = version;
  ssh_user_key_file_list_free(key_files);
  if (stream) ssh_stream_destroy(stream);
  return reinterpret_cast<SshOperationHandle>(&g_handle_target);
}
void TableInfo(SshOperationHandle handle, SshTransportStatisticsStruct* block) {
  EXPECT_EQ(handle, reinterpret_cast<SshOperationHandle>(&g_handle_target));
  g_table_calls.infos++;
  block->cipher_c_to_s = "3des-icbc";
}
void TableSize(SshOperationHandle, int columns, int rows, int, int) {
  g_table_calls.sizes++;
  g_table_calls.columns = columns;
  g_table_calls.rows = rows;
}

TEST(Ssh1HandOver, TheRegisteredTableServesTheEntriesUntilItIsTakenAway) {
  ssh_event_loop_initialize();
  // Static because the registration keeps the pointer, which comes back as the previous table
  // further down.
  static const Ssh1ProtocolEntries table = {TableWrap, TableInfo, TableSize};
  const Ssh1ProtocolEntries* before = ssh1_protocol_set_entries(&table);
  g_table_calls = TableCalls();
  Done done;
  SshOperationHandle handle = ssh1_protocol_wrap(nullptr, "SSH-1.5-Table", nullptr, CountDone,
                                                 nullptr, nullptr, nullptr, nullptr, &done);
  EXPECT_EQ(handle, reinterpret_cast<SshOperationHandle>(&g_handle_target));
  EXPECT_EQ(g_table_calls.wraps, 1);
  EXPECT_EQ(g_table_calls.version, "SSH-1.5-Table");
  SshTransportStatisticsStruct block = {};
  ssh1_protocol_get_info(handle, &block);
  EXPECT_STREQ(block.cipher_c_to_s, "3des-icbc");
  ssh1_protocol_window_change(handle, 100, 40, 0, 0);
  EXPECT_EQ(g_table_calls.sizes, 1);
  EXPECT_EQ(g_table_calls.columns, 100);
  EXPECT_EQ(g_table_calls.rows, 40);
  // No handle (the client has not taken over, or has ended): nothing.
  ssh1_protocol_get_info(nullptr, &block);
  ssh1_protocol_window_change(nullptr, 1, 1, 0, 0);
  EXPECT_EQ(g_table_calls.infos, 1);
  EXPECT_EQ(g_table_calls.sizes, 1);

  EXPECT_EQ(ssh1_protocol_set_entries(before), &table);
  SshOperationHandle h2 = ssh1_protocol_wrap(nullptr, "SSH-1.5-Table", nullptr, CountDone,
                                             nullptr, nullptr, nullptr, nullptr, &done);
  EXPECT_EQ(g_table_calls.wraps, 1);
  ASSERT_TRUE(ssh2test::RunUntil([&] { return done.calls > 0; }, 2000));
  EXPECT_EQ(done.status, -1);
  (void)h2;
}

}  // namespace
