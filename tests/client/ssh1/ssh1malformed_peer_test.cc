// What a malformed or misplaced packet from the test server role does to
// the whole SSH1 client once it is logged in: the connection ends with
// "SSH1 PROTOCOL ERROR: " and the text, exit status -1; the messages the
// packet layer only notes leave the session going.
#include <gtest/gtest.h>

#define SSH1_TEST_KEYS KV_TESTDATA_DIR "/ssh1"
#include "tests/client/ssh1/ssh1session_test_harness.h"

namespace {

using ssh1peer::Harness;

TEST(Ssh1MalformedPeer, PacketsAfterLoginEndTheConnectionWithTheirText) {
  struct Row {
    const char* fault;
    bool compression;
    const char* text;
  } rows[] = {
      {"login:stdout-early", false, "Unexpected stdout_data."},
      {"login:exitstatus-early", false, "Unexpected exitstatus."},
      {"shell:data-nonexistent", false, "Server sent channel_data to nonexistent channel."},
      {"shell:bad-crc", false, "CRC doesn't match."},
      {"shell:bad-crc", true, "CRC doesn't match."},
      {"shell:trailing", false, "Trash in the tail of the packet."},
      {"shell:type-26", true, "Unknown packet type."},
      {"shell:type-9", false, "Server sent a client packet."},
      {"shell:length-4", false, "Packet too short."},
      {"shell:length-262145", false, "Packet too long."},
      {"shell:zip-bomb", true, "Packet too long."},
      {"shell:tis-challenge", false, "Unexpected tis_challenge."},
      {"shell:eof", false, "Unexpected EOF from the server."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.fault) + (r.compression ? " compressed" : ""));
    Harness h;
    h.config->Compression = r.compression ? 1 : 0;
    h.config->CompressionLevel = 6;
    h.server.faults = {r.fault};
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.WaitDone());
    EXPECT_EQ(-1, h.status);
    EXPECT_TRUE(h.HasWarning(std::string("SSH1 PROTOCOL ERROR: ") + r.text));
  }
}

TEST(Ssh1MalformedPeer, NotedMessagesLeaveTheSessionGoing) {
  for (const char* fault : {"shell:debug-no-string", "shell:none", "shell:split",
                            "shell:length-262144"}) {
    SCOPED_TRACE(fault);
    Harness h;
    h.server.faults = {fault};
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.WaitInteractive());
    h.Type("echo still here\n");
    EXPECT_TRUE(h.WaitOutput("still here"));
    h.Type("exit 5\n");
    ASSERT_TRUE(h.WaitDone());
    EXPECT_EQ(5, h.status);
  }
}

}  // namespace
