// The protocol stream between a channel and a window: the library's first
// notice after installing its callback comes from a zero-delay timeout,
// later ones at once; reads take the queued window input; host data goes
// to the owner; the 100 MiB input limit drops new input whole and keeps
// what is queued; after the library destroyed the stream input is ignored.
#include "client/session/sshprotocolstream.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qsh32/core/ssheloop.h"

namespace {

void RunPending() {
  for (int i = 0; i < 10; i++) g_main_context_iteration(nullptr, FALSE);
}

enum class Op { kInstall, kRead, kAppend, kHostWrite, kDestroy, kRun };

struct Step {
  Op op;
  std::string data;    // appended, written, or expected from a read
  int n;               // read size; expected result of read, append, write
  int result;
  std::string library;  // notices the library has had since the last check
  std::string owner;    // host data the owner has had so far
};

Step Install(const std::string& lib) { return {Op::kInstall, "", 0, 0, lib, ""}; }
Step Read(int size, int result, const std::string& data = "") {
  return {Op::kRead, data, size, result, "", ""};
}
Step Append(const std::string& data, int result, const std::string& lib) {
  return {Op::kAppend, data, 0, result, lib, ""};
}
Step HostWrite(const std::string& data, const std::string& owner) {
  return {Op::kHostWrite, data, 0, static_cast<int>(data.size()), "", owner};
}
Step Destroy() { return {Op::kDestroy, "", 0, 0, "", ""}; }
Step Run(const std::string& lib) { return {Op::kRun, "", 0, 0, lib, ""}; }

struct StreamCase {
  const char* name;
  bool with_owner;
  std::vector<Step> steps;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class ProtocolStreamTest : public ::testing::TestWithParam<StreamCase> {
 protected:
  void SetUp() override { ssh_event_loop_initialize(); }
  void TearDown() override {
    RunPending();
    ssh_event_loop_uninitialize();
  }
  static void Owner(const unsigned char* data, size_t len, void* context) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), len);
  }
  static void Library(SshStreamNotification n, void* context) {
    static_cast<std::string*>(context)->push_back("IOD"[n]);
  }
};

TEST_P(ProtocolStreamTest, Events) {
  const StreamCase& c = GetParam();
  std::string owner, library;
  auto* ps = new CSshProtocolStream;
  ASSERT_EQ(ps->Init(c.with_owner ? Owner : nullptr, &owner), 0);
  SshStream stream = ps->GetStream();
  ASSERT_NE(stream, nullptr);
  int index = 0;
  for (const Step& s : c.steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    switch (s.op) {
      case Op::kInstall:
        ssh_stream_set_callback(stream, Library, &library);
        EXPECT_EQ(library, s.library);
        break;
      case Op::kRead: {
        std::vector<unsigned char> buf(s.n);
        int n = ssh_stream_read(stream, buf.data(), buf.size());
        EXPECT_EQ(n, s.result);
        if (n > 0) {
          EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), n), s.data);
        }
        break;
      }
      case Op::kAppend:
        EXPECT_EQ(ps->AppendInput(reinterpret_cast<const unsigned char*>(s.data.data()),
                                  s.data.size()),
                  s.result);
        EXPECT_EQ(library, s.library) << "notice not given at once";
        break;
      case Op::kHostWrite:
        EXPECT_EQ(ssh_stream_write(stream, reinterpret_cast<const unsigned char*>(s.data.data()),
                                   s.data.size()),
                  s.result);
        EXPECT_EQ(owner, s.owner);
        break;
      case Op::kDestroy:
        ssh_stream_destroy(stream);
        stream = nullptr;
        EXPECT_EQ(ps->GetStream(), nullptr);
        break;
      case Op::kRun:
        RunPending();
        EXPECT_EQ(library, s.library);
        break;
    }
    library.clear();
  }
  if (stream) ssh_stream_destroy(stream);
  delete ps;
  RunPending();
  EXPECT_EQ(library, "") << "a notice came after the stream was gone";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProtocolStreamTest,
    ::testing::Values(
        StreamCase{"first_notice_after_install_comes_from_the_loop",
                   true,
                   {Install(""), Run("I"), Run("")}},
        StreamCase{"empty_read_would_block_then_append_notifies_at_once",
                   true,
                   {Install(""), Run("I"), Read(100, -1), Append("ls\r", 0, "I"),
                    Read(100, 3, "ls\r"), Read(100, -1)}},
        StreamCase{"later_appends_notify_at_once_each_time",
                   true,
                   {Install(""), Run("I"), Append("a", 0, "I"), Append("b", 0, "I"),
                    Read(10, 2, "ab")}},
        StreamCase{"input_before_install_waits_for_the_first_notice",
                   true,
                   {Append("early", 0, ""), Install(""), Run("I"), Read(100, 5, "early")}},
        StreamCase{"reads_come_in_the_size_asked",
                   true,
                   {Install(""), Append("abcdef", 0, "I"), Read(4, 4, "abcd"),
                    Read(10, 2, "ef")}},
        StreamCase{"installing_again_keeps_one_pending_notice",
                   true,
                   {Install(""), Install(""), Run("I")}},
        StreamCase{"host_data_goes_to_the_owner",
                   true,
                   {Install(""), HostWrite("login: ", "login: "), HostWrite("$ ", "login: $ ")}},
        StreamCase{"host_data_without_owner_is_consumed_and_dropped",
                   false,
                   {Install(""), HostWrite("discarded", "")}},
        StreamCase{"destroy_cancels_the_pending_first_notice",
                   true,
                   {Install(""), Destroy(), Run("")}},
        StreamCase{"input_after_destroy_is_ignored",
                   true,
                   {Install(""), Run("I"), Destroy(), Append("late", -1, "")}}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit: input is taken while less than 100 MiB are queued; what
// arrives at or above it is dropped whole and the queue stays intact.
TEST(ProtocolStreamLimitTest, InputAtTheLimitIsDroppedAndQueuedBytesSurvive) {
  ssh_event_loop_initialize();
  const size_t kLimit = CSshProtocolStream::kMaxQueuedInput;
  ASSERT_EQ(kLimit, 104857600u);
  std::vector<unsigned char> big(kLimit - 1);
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<unsigned char>(i % 251);

  CSshProtocolStream ps;
  ASSERT_EQ(ps.Init(nullptr, nullptr), 0);
  int notices = 0;
  ssh_stream_set_callback(
      ps.GetStream(), [](SshStreamNotification, void* p) { ++*static_cast<int*>(p); }, &notices);
  RunPending();
  notices = 0;

  EXPECT_EQ(ps.AppendInput(big.data(), big.size()), 0);  // one byte below the limit
  EXPECT_EQ(ps.AppendInput(reinterpret_cast<const unsigned char*>("AB"), 2), 0);  // taken whole
  EXPECT_EQ(ps.AppendInput(reinterpret_cast<const unsigned char*>("C"), 1), -1);  // at the limit
  EXPECT_EQ(notices, 2) << "a dropped input must not be announced";

  // Everything queued comes out in order, and once the queue is below the
  // limit again new input is taken behind it.
  std::vector<unsigned char> chunk(1 << 20);
  size_t total = 0;
  bool intact = true;
  for (bool first = true;; first = false) {
    int n = ssh_stream_read(ps.GetStream(), chunk.data(), chunk.size());
    if (n < 0) break;
    for (int i = 0; i < n && intact; i++) {
      size_t pos = total + i;
      unsigned char want = pos < big.size()       ? big[pos]
                           : pos < big.size() + 2 ? "AB"[pos - big.size()]
                                                  : '!';
      intact = chunk[i] == want;
    }
    total += n;
    if (first) {
      EXPECT_EQ(ps.AppendInput(reinterpret_cast<const unsigned char*>("!"), 1), 0);
    }
  }
  EXPECT_TRUE(intact);
  EXPECT_EQ(total, kLimit + 2);
  ssh_stream_destroy(ps.GetStream());
  RunPending();
  ssh_event_loop_uninitialize();
}

}  // namespace
