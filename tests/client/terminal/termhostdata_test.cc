// Host data of a terminal session: chunk order under re-entry, the remote
// directory capture, initial-directory commands and paste conversion.
#include "client/terminal/termhostdata.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/row_name.h"

namespace {

// The pump pushes B before A is handled, and A's handler then pushes C. Both calls happen inside
// the outer Push of A, so the order A, B, C shows that a nested Push only queues its chunk and
// leaves the outer call to work through the queue.
TEST(HostDataQueueTest, ChunksArrivingDuringAChunkWaitTheirTurn) {
  std::vector<std::string> handled;
  // The callbacks need the queue before its constructor has returned, so they reach it through
  // this pointer. It must be set before the first Push, because both callbacks dereference it.
  HostDataQueue* self = nullptr;
  int pumps = 0;
  HostDataQueue queue(
      [&]() {
        // Pumping window events delivers the next chunk re-entrantly.
        if (++pumps == 1) self->Push(reinterpret_cast<const unsigned char*>("B"), 1);
      },
      [&](const unsigned char* d, size_t n) {
        handled.emplace_back(reinterpret_cast<const char*>(d), n);
        // Only the first chunk pushes another. Without the condition each handled chunk would add
        // one more and the queue would never run empty.
        if (handled.size() == 1) self->Push(reinterpret_cast<const unsigned char*>("C"), 1);
      });
  self = &queue;
  queue.Push(reinterpret_cast<const unsigned char*>("A"), 1);
  EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), handled);
  EXPECT_EQ(0u, queue.Pending());
  EXPECT_EQ(3, pumps);  // the pump runs before each chunk
}

struct QueryCase {
  const char* name;
  std::vector<std::string> chunks;
  // Feeding stops at this chunk, so it has to be the last one in a case that expects an answer.
  int answered_at;  // index of the chunk that completes the answer, -1 none
  const char* directory;
  // Output that follows the answer's line end within the completing chunk.
  const char* rest;
};

// Prints as its name in failures.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class DirectoryQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(DirectoryQuery, CapturesTheAnswerLine) {
  const QueryCase& c = GetParam();
  RemoteDirectoryQuery q;
  q.Start();
  int answered = -1;
  std::string rest;
  for (size_t i = 0; i < c.chunks.size(); i++) {
    std::string r;
    // A fresh string for each chunk means the rest that is compared comes from the completing
    // chunk alone.
    if (q.Feed(c.chunks[i], &r)) {
      answered = static_cast<int>(i);
      rest = r;
      break;
    }
  }
  EXPECT_EQ(c.answered_at, answered) << c.name;
  if (answered >= 0) {
    EXPECT_EQ(c.directory, q.directory()) << c.name;
    EXPECT_EQ(c.rest, rest) << c.name;
    EXPECT_FALSE(q.active());
  } else {
    EXPECT_TRUE(q.active());
  }
}

// In "echo arrives in parts" the first three chunks only make up the echoed command, so the answer
// completes at index 3. In the split case "/tmp\r" has no line feed yet; the "\n" of chunk 2
// completes the line and "$ " is passed on. The Windows echo carries an extra carriage return, and
// the blank line after its answer belongs to the rest.
INSTANTIATE_TEST_SUITE_P(
    Table, DirectoryQuery,
    ::testing::Values(
        QueryCase{"echo and answer in one chunk", {"pwd\r\n/home/u\r\n"}, 0, "/home/u", ""},
        QueryCase{"prompt after the answer is passed on", {"pwd\r\n/home/u\r\nuser$ "}, 0,
                  "/home/u", "user$ "},
        QueryCase{"echo arrives in parts", {"p", "wd", "\r\n", "/srv/x\r\n"}, 3, "/srv/x", ""},
        QueryCase{"answer split from its line end", {"pwd\r\n", "/tmp\r", "\n$ "}, 2, "/tmp", "$ "},
        QueryCase{"windows echo", {"cd\r\r\n", "C:\\Users\\u\r\n\r\nC:\\> "}, 1, "C:\\Users\\u",
                  "\r\nC:\\> "},
        QueryCase{"no answer yet", {"pwd"}, -1, "", ""}),
    RowName());

TEST(DirectoryQueryCommand, DependsOnTheHost) {
  EXPECT_STREQ("cd\r\n", RemoteDirectoryCommand(true));
  EXPECT_STREQ("pwd\n", RemoteDirectoryCommand(false));
}

struct DirCase {
  const char* dir;
  bool windows;
  // The expected writes in order; an empty list means the directory is refused and nothing is
  // sent.
  std::vector<std::string> writes;
};

// For a POSIX shell a single quote is closed, escaped and reopened, so it's becomes 'it'\''s',
// while $( ) and backquotes stay literal inside the quotes. Control characters are refused. For
// Windows the drive goes first on a line of its own, because a plain cd does not switch drives,
// and slashes become backslashes: C:/work/x gives C: and then cd "\work\x". A Windows path without
// a drive, or with a character such as % or |, yields no writes.
TEST(InitialDirectory, QuotedSoThatTheShellRunsNothingElse) {
  const DirCase cases[] = {
      {"/home/u", false, {"cd '/home/u'\n"}},
      {"/home/u/it's", false, {"cd '/home/u/it'\\''s'\n"}},
      {"/tmp/$(touch x)", false, {"cd '/tmp/$(touch x)'\n"}},
      {"/tmp/a\"b`c`", false, {"cd '/tmp/a\"b`c`'\n"}},
      {"/tmp/line\nrm -rf x", false, {}},
      {"/tmp/esc\x1b[", false, {}},
      {"", false, {}},
      {"C:/work/x", true, {"C:", "\r\n", "cd \"\\work\\x", "\"\r\n"}},
      {"D:", true, {"D:", "\r\n", "cd \"", "\"\r\n"}},
      {"/work/x", true, {}},
      {"C:/a\"&calc", true, {}},
      {"C:/100%", true, {}},
      {"C:/a|b", true, {}},
      {"C:/a<b", true, {}},
      {"C:/a^b", true, {}},
      {"C:/a\rb", true, {}},
  };
  for (const DirCase& c : cases)
    EXPECT_EQ(c.writes, InitialDirectoryWrites(c.dir, c.windows)) << c.dir;
}

// On Windows all leading slashes go, so "///" ends up empty. Elsewhere the slash is the root of
// the path and has to stay.
TEST(InitialDirectory, StoredFormLosesLeadingSlashesOnWindowsOnly) {
  EXPECT_EQ("C:/dir", StoredInitialDirectory("/C:/dir", true));
  EXPECT_EQ("C:/dir", StoredInitialDirectory("//C:/dir", true));
  EXPECT_EQ("/C:/dir", StoredInitialDirectory("/C:/dir", false));
  EXPECT_EQ("", StoredInitialDirectory("///", true));
}

// A CR LF pair counts as one line end. In "\r\r\n" the first CR stands alone and the pair becomes
// one CR, which gives two in total.
TEST(PasteText, LineEndsBecomeCarriageReturns) {
  EXPECT_EQ("a\rb\rc", PasteTextForHost("a\r\nb\nc"));
  EXPECT_EQ("\r\r", PasteTextForHost("\r\r\n"));
  EXPECT_EQ("x\r", PasteTextForHost("x\n"));
  EXPECT_EQ("", PasteTextForHost(""));
}

}  // namespace

namespace {

TEST(SessionLogLine, NamesTheHostAndTheTimeWithTheFullMonth) {
  struct tm when = {};
  when.tm_year = 2004 - 1900;
  // Months count from 0 in struct tm, so 2 is March.
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 14;
  when.tm_min = 7;
  when.tm_sec = 9;
  EXPECT_EQ("\r\n<<< Log from server started March 05, 2004, 14:07:09 >>>\r\n",
            SessionLogLine("Log from %s started %s", "server", when));
  // A host holding "%s" is not expanded again.
  EXPECT_EQ("\r\n<<< Log from a%sb ended March 05, 2004, 14:07:09 >>>\r\n",
            SessionLogLine("Log from %s ended %s", "a%sb", when));
}

}  // namespace

namespace {

TEST(OpenableUrl, OnlyPlainWebAddressesGoToTheOpener) {
  const std::pair<const char*, bool> cases[] = {
      {"http://example.com/", true},
      {"https://example.com/a?b=c&d=%20#x", true},
      {"http://", false},
      {"ftp://example.com/", false},
      {"file:///etc/passwd", false},
      {"httpx://example.com", false},
      {"http://example.com/a b", false},
      {"http://example.com/$(id)`x`", false},
      {"http://exa\tmple.com", false},
      {"http://example.com/\x80", false},
      {"-http://example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, IsOpenableUrl(c.first)) << c.first;
  // Each character here is acceptable in an address, so it is the length alone that gets it
  // refused.
  EXPECT_FALSE(IsOpenableUrl("http://" + std::string(2000, 'a')));
}

}  // namespace
