// The agent's event log: which levels are kept, continuation lines, the
// ring's eviction, missing strings, the 1000-byte cut, escaping, and the
// log file's lines, mode and failures.
#include "agent/core/eventlog.h"

#include <sys/stat.h>

#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/core/agentclock.h"
#include "agent/core/agentsettings.h"
#include "agent/res/agentstrings.h"
#include "tests/agent/core/agent_test_env.h"

namespace {

using agenttest::AgentTestEnv;

// The rows the Event Log page would show.
class PageRows : public AgentLogObserver {
 public:
  struct Row {
    int level;
    int slot;
    std::string time;
    std::string message;
  };
  void OnLogRowAdded(int level, int slot, const std::string& time,
                     const std::string& message) override {
    // The braces fill Row by position, so its fields have to keep the order of this callback's
    // arguments.
    rows.push_back({level, slot, time, message});
  }
  // Each call drops exactly one row, so removed counts evicted slots and not evictions: an entry
  // that leaves together with its two source lines adds three.
  void OnLogFirstRowRemoved() override {
    // A fatal assertion returns from this void function, so erase never runs on an empty vector,
    // where it would be undefined behaviour.
    ASSERT_FALSE(rows.empty());
    rows.erase(rows.begin());
    ++removed;
  }
  // Only counted, so that a test can compare the number of refreshes with the number of entries
  // added.
  void OnLogChanged() override { ++refreshed; }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const Row& r : rows) out.push_back(r.message);
    return out;
  }

  std::vector<Row> rows;
  int removed = 0;
  int refreshed = 0;
};

// The kept entries, oldest first.
std::vector<std::string> Kept(const CEventLog& log) {
  std::vector<std::string> out;
  // Head is the slot the next entry will take, so the walk stops just before it and wraps from the
  // last slot to slot 0. Tail equal to Head means an empty log and gives an empty list.
  for (int slot = log.Tail(); slot != log.Head(); slot = (slot + 1) % kAgentLogSlots)
    out.push_back(log.GetLogEntry(slot).message);
  return out;
}

// Keeps the permission bits and masks off the file type. A failed stat gives 0, so a missing file
// cannot pass for one with mode 0600.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class EventLogTest : public ::testing::Test {
 protected:
  // The settings are registered before a test changes any of them, and the page is attached before
  // the first entry, so page_ sees each row from the start and can be compared with the ring.
  void SetUp() override {
    RegisterAgentSettings(&settings_);
    log_.SetObserver(&page_);
  }
  // The test clock is set through a free function and would outlive the fixture. Resetting it here
  // also covers a test that a fatal assertion ended early.
  void TearDown() override { SetAgentClockForTesting(nullptr); }

  // ApplyFileSetting takes no path, so the setting has to be stored before it is called. Calling
  // this again with another path, or with an empty one, changes the target in the middle of a
  // test.
  void UseFile(const std::string& path) {
    settings_.SetString(kSetLogToFile, path);
    log_.ApplyFileSetting();
  }

  AgentTestEnv env_;
  CAgentSettings settings_;
  // Members are built in the order they are declared, so settings_ has to stay above log_, whose
  // initialiser uses it.
  CEventLog log_{settings_};
  PageRows page_;
};

// Pairs a level with the setting that decides whether it is kept. The relation is not one to one,
// so both are spelled out in each row.
struct LevelCase {
  int level;
  unsigned int setting;
  const char* name;
};

TEST_F(EventLogTest, EachLevelIsKeptOnlyWhileItsSettingIsOn) {
  // Lock and Unlock share one setting. Numbers that name no level, 9 and -1 here, are shown as "?"
  // and follow the error setting, so they are still kept while errors are.
  const LevelCase table[] = {
      {kAgentLogInfo, kSetLogInfo, "Info"},
      {kAgentLogError, kSetLogError, "ERROR"},
      {kAgentLogOperation, kSetLogOps, "Operation"},
      {kAgentLogAdd, kSetLogAdd, "Add"},
      {kAgentLogDelete, kSetLogDelete, "Delete"},
      {kAgentLogLock, kSetLogLock, "Lock"},
      {kAgentLogUnlock, kSetLogLock, "Unlock"},
      {kAgentLogList, kSetLogList, "List"},
      {9, kSetLogError, "?"},
      {-1, kSetLogError, "?"},
  };
  for (const LevelCase& c : table) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(CEventLog::LevelName(c.level), c.name);
    settings_.SetBool(c.setting, false);
    // The count is taken anew for each row, since the entries kept by earlier rows stay in the
    // log. Ten rows leave ten entries, too few for an eviction to disturb the sums.
    int before = log_.Count();
    log_.AddLogEntry(c.level, "dropped");
    EXPECT_EQ(log_.Count(), before);
    settings_.SetBool(c.setting, true);
    log_.AddLogEntry(c.level, "kept");
    EXPECT_EQ(log_.Count(), before + 1);
    // The newest entry sits one slot before Head. Adding kAgentLogSlots before subtracting 1 keeps
    // the index from going negative when Head is 0.
    EXPECT_EQ(log_.GetLogEntry((log_.Head() + kAgentLogSlots - 1) % kAgentLogSlots).level, c.level);
  }
  // A continuation line has no level name, which fits its lines in the log file: they carry
  // neither a time nor a level.
  EXPECT_EQ(CEventLog::LevelName(kAgentLogContinuation), "");
}

TEST_F(EventLogTest, ContinuationLinesFollowTheFateOfTheirEntry) {
  const AgentSourceChain chain = {"local client", "build-host"};
  // LogOps off: the operation, its source lines and a " Failed" that
  // follows all leave no trace.
  settings_.SetBool(kSetLogOps, false);
  log_.LogEvent(kAgentLogOperation, "op one", &chain);
  // The line is added on its own, after LogEvent has returned, so the log has to remember between
  // calls that the last real entry was dropped.
  log_.AddLogEntry(kAgentLogContinuation, " Failed");
  EXPECT_EQ(log_.Count(), 0);
  // A kept entry after it keeps its own continuation lines again.
  log_.LogEvent(kAgentLogError, "an error", &chain);
  EXPECT_EQ(Kept(log_),
            (std::vector<std::string>{"an error", " from : build-host", " from : local client"}));
  // LogError off: a kept operation's source lines are dropped.
  settings_.SetBool(kSetLogOps, true);
  settings_.SetBool(kSetLogError, false);
  log_.LogEvent(kAgentLogOperation, "op two", &chain);
  // Three lines from the error and one from the operation make 4. A continuation line therefore
  // needs two things: its entry was kept, and the error setting is on.
  EXPECT_EQ(log_.Count(), 4);
  EXPECT_EQ(Kept(log_).back(), "op two");
}

TEST_F(EventLogTest, SourceLinesComeLastElementFirst) {
  const AgentSourceChain chain = {"local client", "first-host", "second-host"};
  log_.LogEvent(kAgentLogOperation, "signed", &chain);
  EXPECT_EQ(Kept(log_), (std::vector<std::string>{"signed", " from : second-host",
                                                  " from : first-host", " from : local client"}));
  EXPECT_EQ(page_.Messages(), Kept(log_));
  // Row 0 is the entry itself, so row 1 is the first source line. The page tells the two apart by
  // level and not by the leading blank in the text.
  EXPECT_EQ(page_.rows[1].level, kAgentLogContinuation);
}

TEST_F(EventLogTest, AMissingStringAddsNothingNotEvenItsSourceLines) {
  const AgentSourceChain chain = {"local client"};
  // The test rests on this id having no string. If one were ever added under it, this stops the
  // test at once instead of letting the counts below mislead.
  ASSERT_FALSE(HasAgentString(39999));
  log_.LogId(kAgentLogError, 39999, {"x"}, &chain);
  // An empty message given directly is treated like a missing string: the entry is skipped, and
  // its chain with it.
  log_.LogEvent(kAgentLogError, "", &chain);
  EXPECT_EQ(log_.Count(), 0);
  EXPECT_TRUE(page_.rows.empty());
  // An id that does have a string gets its argument put into the text, and the source line appears
  // again, so the two skipped events have no lasting effect.
  log_.LogId(kAgentLogError, 226, {"/x/y"}, &chain);
  EXPECT_EQ(Kept(log_), (std::vector<std::string>{"Cannot write to log file : '/x/y'",
                                                  " from : local client"}));
}

TEST_F(EventLogTest, MessagesAreCutAtAThousandBytes) {
  // 1500 bytes lose their last 500, while exactly 1000 bytes pass unchanged, so the limit itself
  // is still allowed. No mark is added where the text was cut.
  log_.LogEvent(kAgentLogInfo, std::string(1500, 'm'));
  log_.LogEvent(kAgentLogInfo, std::string(1000, 'n'));
  EXPECT_EQ(Kept(log_), (std::vector<std::string>{std::string(1000, 'm'), std::string(1000, 'n')}));
}

TEST_F(EventLogTest, TheHundredthEntryEvictsTheOldestAndThePageKeeps99Rows) {
  for (int i = 0; i < 99; ++i) log_.AddLogEntry(kAgentLogInfo, "entry " + std::to_string(i));
  EXPECT_EQ(log_.Count(), 99);
  EXPECT_EQ(page_.removed, 0);
  // The ring holds at most 99 entries, so this one pushes out "entry 0" and the count stays at 99.
  log_.AddLogEntry(kAgentLogInfo, "entry 99");
  EXPECT_EQ(log_.Count(), 99);
  EXPECT_EQ(page_.removed, 1);
  EXPECT_EQ(page_.rows.size(), 99u);
  EXPECT_EQ(Kept(log_).front(), "entry 1");
  EXPECT_EQ(Kept(log_).back(), "entry 99");
  EXPECT_EQ(page_.Messages(), Kept(log_));
  // One refresh per added entry, 100 in all. The last one both removed a row and added one, yet it
  // refreshed the page only once.
  EXPECT_EQ(page_.refreshed, 100);
  // The ring goes on wrapping.
  for (int i = 100; i < 250; ++i) log_.AddLogEntry(kAgentLogInfo, "entry " + std::to_string(i));
  EXPECT_EQ(log_.Count(), 99);
  // Of the 250 entries numbered 0 to 249 the last 99 remain, and 250 - 99 = 151.
  EXPECT_EQ(Kept(log_).front(), "entry 151");
  EXPECT_EQ(page_.Messages(), Kept(log_));
}

TEST_F(EventLogTest, AnEvictedEntryTakesItsSourceLinesWithIt) {
  const AgentSourceChain chain = {"local client", "build-host"};
  log_.LogEvent(kAgentLogOperation, "oldest", &chain);  // three slots
  // 3 slots for the first entry and its sources plus 96 more fill the ring to exactly 99 without
  // evicting anything yet.
  for (int i = 0; i < 96; ++i) log_.AddLogEntry(kAgentLogInfo, "entry " + std::to_string(i));
  EXPECT_EQ(log_.Count(), 99);
  log_.AddLogEntry(kAgentLogInfo, "newest");
  // 99 + 1 - 3 = 97: the oldest entry goes, and its two source lines go with it, although one free
  // slot would have been enough. Otherwise the log would open with sources that belong to no
  // entry.
  EXPECT_EQ(log_.Count(), 97);
  EXPECT_EQ(page_.removed, 3);
  EXPECT_EQ(Kept(log_).front(), "entry 0");
  EXPECT_NE(log_.GetLogEntry(log_.Tail()).level, kAgentLogContinuation);
  EXPECT_EQ(page_.Messages(), Kept(log_));
}

TEST_F(EventLogTest, TheRingNeverStartsWithAContinuationLineWhenOnlyThoseFollow) {
  // The only entry here that is not a continuation line. The first 98 lines after it fill the ring
  // to 99, and the 99th starts the eviction.
  log_.AddLogEntry(kAgentLogInfo, "head");
  for (int i = 0; i < 99; ++i) log_.AddLogEntry(kAgentLogContinuation, " more");
  // The full ring drops the head entry and, with it, every continuation
  // line after it, the newest included: nothing is left that could start
  // the ring with a continuation line.
  EXPECT_EQ(log_.Count(), 0);
  // The entry and its 99 lines were each shown as a row first and then removed, which makes 100
  // removals. The page learns of the newest line too before that line goes.
  EXPECT_EQ(page_.removed, 100);
  EXPECT_EQ(page_.rows.size(), 0u);
  // Emptying the ring this way leaves it usable: the next ordinary entry becomes both the oldest
  // and the newest.
  log_.AddLogEntry(kAgentLogInfo, "next");
  EXPECT_EQ(Kept(log_), std::vector<std::string>{"next"});
}

TEST_F(EventLogTest, FillingAPageListsTheKeptEntriesOldestFirstWithTheirSlots) {
  // Of 120 entries the last 99 remain, so the oldest is number 120 - 99 = 21. That number is odd,
  // which is why the first row is expected at the info level.
  for (int i = 0; i < 120; ++i)
    log_.AddLogEntry(i % 2 ? kAgentLogInfo : kAgentLogError, "entry " + std::to_string(i));
  // This page is never set as the observer, so its rows can only come from FillEventLogPage. They
  // have to match those page_ gathered one at a time.
  PageRows fresh;
  log_.FillEventLogPage(fresh);
  ASSERT_EQ(fresh.rows.size(), 99u);
  EXPECT_EQ(fresh.rows.front().slot, log_.Tail());
  EXPECT_EQ(fresh.rows.front().message, "entry 21");
  EXPECT_EQ(fresh.rows.front().level, kAgentLogInfo);
  EXPECT_EQ(fresh.rows.back().slot, (log_.Head() + kAgentLogSlots - 1) % kAgentLogSlots);
  EXPECT_EQ(fresh.Messages(), page_.Messages());
}

TEST_F(EventLogTest, ControlCharactersFromClientsAreStoredAndWrittenEscaped) {
  UseFile(env_.file("agent.log"));
  const AgentSourceChain chain = {"local client", "evil\nhost"};
  // The text holds a line break that would otherwise start a second, false entry in the file, a
  // terminal escape sequence, and a typed "\x0a". Doubling the backslash of the last keeps it
  // distinct from a real line feed that was escaped.
  log_.LogEvent(kAgentLogOperation,
                "Private key operation (sign\r\nMon Jan 1 Operation:forged) with \\x0a \x1b[2J",
                &chain);
  const std::string first =
      "Private key operation (sign\\x0d\\x0aMon Jan 1 Operation:forged) with \\\\x0a \\x1b[2J";
  EXPECT_EQ(Kept(log_),
            (std::vector<std::string>{first, " from : evil\\x0ahost", " from : local client"}));
  std::string text = kvtest::ReadTextFile(env_.file("agent.log"));
  // One entry and two source lines make three line ends, so none of the line breaks inside the
  // texts reached the file.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // The test clock is not set here, so the time at the start of the line varies and the text is
  // searched for instead of compared whole.
  EXPECT_NE(text.find(first + "\n from : evil\\x0ahost\n from : local client\n"),
            std::string::npos);
}

// Bytes below 0x20 and 0x7f become \x and two hex digits, and a backslash is doubled. Bytes from
// 0x80 up have to pass untouched even where char is signed and they compare as negative, or UTF-8
// text would be broken.
TEST(LogEscaping, OnlyControlCharactersAndBackslashesChange) {
  // The entry with a NUL is built with an explicit length of 5, since a plain literal would end at
  // the NUL.
  struct Case {
    std::string in, out;
  } table[] = {
      {"plain text: key (1) \"x\"", "plain text: key (1) \"x\""},
      {"tab\there", "tab\\x09here"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"utf-8 \xc3\xa9", "utf-8 \xc3\xa9"},
  };
  for (const Case& c : table) EXPECT_EQ(EscapeLogText(c.in), c.out) << c.in;
}

TEST_F(EventLogTest, TheFileGetsOneLfLinePerEntryAndIsMadePrivate) {
  kvtest::EnvScope tz("TZ", "UTC0");
  // The C library caches the time zone, so the new TZ value has to be read in before a time is
  // formatted.
  tzset();
  SetAgentClockForTesting(
      [] { return AgentFileTimeFromUnix(1797415200); });  // 2026-12-16 10:00 UTC
  const std::string path = env_.file("agent.log");
  UseFile(path);
  ASSERT_TRUE(log_.FileLoggingOn());
  const AgentSourceChain chain = {"local client", "build-host"};
  log_.LogEvent(kAgentLogOperation, "Private key operation (sign) with public key (mykey)", &chain);
  // Only the entry itself starts with the date and the level name. The source lines follow bare,
  // so a reader of the file ties them to the line above.
  EXPECT_EQ(kvtest::ReadTextFile(path),
            "Wed Dec 16 10:00:00 2026 Operation:Private key operation (sign) with public key "
            "(mykey)\n"
            " from : build-host\n"
            " from : local client\n");
  EXPECT_EQ(ModeOf(path), 0600u);
  // The first entry of a fresh log lands in slot 0, its source lines in 1 and 2. The entry holds
  // the short time and the full date as separate texts, and the file line uses the full one.
  EXPECT_EQ(log_.GetLogEntry(0).time_text, "10:00:00");
  EXPECT_EQ(log_.GetLogEntry(0).date_text, "Wed Dec 16 10:00:00 2026");
  // Appended to, never rewritten: an emptied file gets the next line alone.
  kvtest::WriteTextFile(path, "");
  log_.LogEvent(kAgentLogLock, "Locked");
  EXPECT_EQ(kvtest::ReadTextFile(path), "Wed Dec 16 10:00:00 2026 Lock:Locked\n");
}

TEST_F(EventLogTest, WithoutAFileSettingNothingIsWritten) {
  log_.AddLogEntry(kAgentLogInfo, "Agent started");
  EXPECT_FALSE(log_.FileLoggingOn());
  // An empty path means no file. It is not treated as a file that failed to open, so no error
  // entry appears and the count below is 2.
  UseFile("");
  EXPECT_FALSE(log_.FileLoggingOn());
  log_.AddLogEntry(kAgentLogInfo, "again");
  EXPECT_EQ(log_.Count(), 2);
}

struct FileFailure {
  const char* what;
  const char* path;  // relative to the test folder unless absolute
};

TEST_F(EventLogTest, AFileThatCannotBeWrittenSwitchesFileLoggingOffWithOneError) {
  // The rows fail at different points: the first file cannot be created, a folder cannot be opened
  // for writing, and /dev/full opens normally but refuses the data with a "no space" error. The
  // last shows that a failed write is noticed as well as a failed open.
  const FileFailure table[] = {
      {"a folder that does not exist", "missing/agent.log"},
      {"a folder", "."},
      {"a device that is always full", "/dev/full"},
  };
  for (const FileFailure& c : table) {
    SCOPED_TRACE(c.what);
    const std::string path = c.path[0] == '/' ? c.path : env_.file(c.path);
    // The row before left file logging switched off, so each row has to apply its own path to turn
    // it on again.
    UseFile(path);
    int before = log_.Count();
    log_.AddLogEntry(kAgentLogInfo, "Agent started");
    log_.AddLogEntry(kAgentLogInfo, "later");
    EXPECT_FALSE(log_.FileLoggingOn());
    std::vector<std::string> kept = Kept(log_);
    // Two entries and one error make 3. The error comes after the entry whose write failed, and
    // "later" brings no second one because file logging is off by then.
    ASSERT_EQ(log_.Count(), before + 3);
    EXPECT_EQ(kept[before], "Agent started");
    EXPECT_EQ(kept[before + 1], "Cannot write to log file : '" + path + "'");
    // Position before + 1 counts from the oldest entry, so Tail is added to turn it into a slot.
    // The whole table adds nine entries, too few to evict any.
    EXPECT_EQ(log_.GetLogEntry((log_.Tail() + before + 1) % kAgentLogSlots).level, kAgentLogError);
    EXPECT_EQ(kept[before + 2], "later");
  }
  // Applying the settings with a good path switches it on again.
  UseFile(env_.file("good.log"));
  log_.AddLogEntry(kAgentLogInfo, "back");
  // Only the end of the line is searched for, because the date in front of it comes from the real
  // clock.
  EXPECT_NE(kvtest::ReadTextFile(env_.file("good.log")).find(" Info:back\n"), std::string::npos);
}

}  // namespace
