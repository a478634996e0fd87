// The debug facility: level texts, module patterns, delivery of every kind
// to the one callback, the last warning, and the fatal and assert paths.
#include "qsh32/core/sshdebug.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qsh32/core/sshmalloc.h"

// Checks the library's diagnostics by setting levels, producing messages and comparing what
// arrives at a registered callback or on standard error. Levels, callback and last warning are
// process-wide state, so the DebugTest fixture installs its own Recorder before a test and removes
// it afterwards. The tests first ask ssh_debug_enabled about level settings, then follow real
// messages into Recorder::lines. The ones that end the program run inside EXPECT_DEATH, whose
// child process keeps their callback changes out of the parent. The macro below is the module name
// that SSH_DEBUG and SSH_ASSERT report from here.
#define SSH_DEBUG_MODULE "SshDebugTest"

namespace {

// Holds the strings as its own copies, so a record can be examined after the callback has
// returned.
struct Line {
  SshDebugKind kind;
  std::string module;
  int level;
  SshLogFacility facility;
  SshLogSeverity severity;
  std::string text;
};

// Besides storing messages, it detects two callers being inside the callback at once, which the
// worker thread test relies on.
struct Recorder {
  std::mutex mutex;
  std::vector<Line> lines;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};

  static void Callback(const SshDebugMessage* m, void* context) {
    Recorder* self = static_cast<Recorder*>(context);
    // fetch_add returns the count before this entry, so anything but 0 means another call is still
    // inside. This has to come before the mutex is taken: the lock would make callers queue up and
    // hide the overlap.
    if (self->inside.fetch_add(1) != 0) self->overlapped = true;
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->lines.push_back({m->kind, m->module ? m->module : "", m->level, m->facility,
                             m->severity, m->text});
    }
    self->inside.fetch_sub(1);
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const Line& l : lines) out.push_back(l.text);
    return out;
  }
};

class DebugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ssh_debug_set_level_string(""));
    ssh_debug_register_callback(&Recorder::Callback, &recorder_);
  }
  // The callback goes first because its context points at recorder_, which is destroyed with the
  // fixture.
  void TearDown() override {
    ssh_debug_register_callback(nullptr, nullptr);
    ssh_debug_set_level_string("");
  }
  Recorder recorder_;
};

struct Probe {
  const char* module;
  int level;
  bool enabled;
};

struct LevelCase {
  const char* name;
  const char* text;
  std::vector<Probe> probes;
};

// A line is produced when its level is at most the larger of the global level and the level of the
// last pattern matching its module. With "4,winProtClient=1" that is max(4, 1) = 4, so level 4 is
// on and 5 is off; with "*=3,winProtClient=1" the global level is 0 and the last match gives 1.
TEST_F(DebugTest, LevelTextsDecideWhichLinesAreProduced) {
  const LevelCase cases[] = {
      {"empty text leaves only level 0", "", {{"Any", 0, true}, {"Any", 1, false}}},
      {"bare number is every module's level", "2", {{"Any", 2, true}, {"Any", 3, false}}},
      {"module entries",
       "Module=3,Other=1",
       {{"Module", 3, true},
        {"Module", 4, false},
        {"Other", 1, true},
        {"Other", 2, false},
        {"Third", 0, true},
        {"Third", 1, false}}},
      {"blanks and empty entries are ignored",
       " Module = 3 , ,",
       {{"Module", 3, true}, {"Module", 4, false}}},
      {"names match without regard to case", "module=5", {{"MODULE", 5, true}}},
      {"wildcards", "Ssh*=4,a?c=2",
       {{"SshWinuser", 4, true}, {"Other", 1, false}, {"abc", 2, true}, {"abbc", 2, false}}},
      {"later pattern wins over an earlier one",
       "*=3,winProtClient=1",
       {{"winProtClient", 1, true}, {"winProtClient", 2, false}, {"winApp", 3, true}}},
      {"global level still counts for a lowered module",
       "4,winProtClient=1",
       {{"winProtClient", 4, true}, {"winProtClient", 5, false}}},
      {"last of two bare numbers", "7,2", {{"Any", 2, true}, {"Any", 3, false}}},
  };
  // Levels are not reset between cases, so a new text must replace the old one whole: after "2",
  // module "Third" is expected to be off at level 1.
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ssh_debug_set_level_string(c.text));
    for (const Probe& p : c.probes) {
      EXPECT_EQ(ssh_debug_enabled(p.module, p.level), p.enabled) << p.module << " " << p.level;
    }
  }
}

// A known setting is put back before each bad text, and both its parts are probed afterwards. A
// parser that took the 2 from "2;3" before giving up would turn on level 2 for "Any" and fail the
// last check.
TEST_F(DebugTest, MalformedLevelTextChangesNothing) {
  const char* bad[] = {"x", "Module=", "=3", "Module=-1", "Module=3x", "99999999999", "2;3"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(ssh_debug_set_level_string("Keep=6,1"));
    EXPECT_FALSE(ssh_debug_set_level_string(text));
    EXPECT_TRUE(ssh_debug_enabled("Keep", 6));
    EXPECT_TRUE(ssh_debug_enabled("Any", 1));
    EXPECT_FALSE(ssh_debug_enabled("Any", 2));
  }
}

TEST_F(DebugTest, ModuleLevelsSetOneByOne) {
  ssh_debug_set_module_level("*", 3);
  ssh_debug_set_module_level("winProtClient", 1);
  EXPECT_FALSE(ssh_debug_enabled("winProtClient", 2));
  EXPECT_TRUE(ssh_debug_enabled("winApp", 3));

  // Setting a pattern again makes it the most recent one.
  ssh_debug_set_module_level("*", 4);
  EXPECT_TRUE(ssh_debug_enabled("winProtClient", 4));

  // Clearing the patterns leaves the global level in force: winApp falls from the 4 given by "*"
  // to 2.
  ssh_debug_set_global_level(2);
  ssh_debug_clear_modules();
  EXPECT_FALSE(ssh_debug_enabled("winApp", 3));
  EXPECT_TRUE(ssh_debug_enabled("winApp", 2));
}

TEST_F(DebugTest, EnabledLinesReachTheCallbackAndOthersAreNotEvenFormatted) {
  ASSERT_TRUE(ssh_debug_set_level_string("SshDebugTest=3"));
  int formatted = 0;
  // Counts how often the macro's arguments are evaluated; a final count of 1 shows that the
  // disabled level 4 line never touched them.
  auto count = [&formatted]() { return ++formatted; };
  SSH_DEBUG(3, ("opened %s #%d", "file", count()));
  SSH_DEBUG(4, ("hidden %d", count()));
  ssh_debug("Other", 1, "not for %s", "Other");
  ssh_debug("SshDebugTest", 2, "plain %d", 5);

  ASSERT_EQ(recorder_.lines.size(), 2u);
  EXPECT_EQ(formatted, 1);
  const Line& first = recorder_.lines[0];
  EXPECT_EQ(first.kind, SSH_DEBUG_KIND_DEBUG);
  EXPECT_EQ(first.module, "SshDebugTest");
  EXPECT_EQ(first.level, 3);
  EXPECT_EQ(first.text, "opened file #1");
  EXPECT_EQ(recorder_.lines[1].text, "plain 5");
}

TEST_F(DebugTest, HexDumpGivesHeadingAndOneLinePer16Bytes) {
  ASSERT_TRUE(ssh_debug_set_level_string("7"));
  // The literal is split because a hex escape takes in every hex digit that follows, so "\xffABCD"
  // would be read as one escape. The first 16 bytes end with \xff, which leaves ABCD for the
  // second row; the length 20 omits the terminating zero.
  const char data[] = "Hello, world!\n\x01\xff" "ABCD";
  SSH_DEBUG_HEXDUMP(7, ("signature (%d bytes):", 20), data, 20);
  SSH_DEBUG_HEXDUMP(8, ("hidden"), data, 20);
  EXPECT_EQ(recorder_.Texts(),
            (std::vector<std::string>{
                "signature (20 bytes):",
                "00000000: 4865 6c6c 6f2c 2077 6f72 6c64 210a 01ff  Hello, world!...",
                "00000010: 4142 4344                                ABCD"}));
}

// The caller owns the string from ssh_get_last_warning and releases it with ssh_xfree. Nothing is
// expected of the first one, as an earlier test may have left a warning behind.
TEST_F(DebugTest, WarningsAreDeliveredAndTheLastOneKept) {
  char* none = ssh_get_last_warning();
  ssh_xfree(none);
  ssh_warning("first %d", 1);
  ssh_warning("Remote server talks SSH-%d.%d protocol.", 1, 5);
  char* last = ssh_get_last_warning();
  EXPECT_STREQ(last, "Remote server talks SSH-1.5 protocol.");
  ssh_xfree(last);
  ASSERT_EQ(recorder_.lines.size(), 2u);
  EXPECT_EQ(recorder_.lines[1].kind, SSH_DEBUG_KIND_WARNING);
  EXPECT_EQ(recorder_.lines[1].text, "Remote server talks SSH-1.5 protocol.");
}

TEST_F(DebugTest, LogEventsCarryFacilityAndSeverity) {
  ssh_log_event(SSH_LOGFACILITY_AUTH, SSH_LOG_WARNING, "Cannot find %s. GSSAPI disabled.",
                "the library");
  ASSERT_EQ(recorder_.lines.size(), 1u);
  const Line& l = recorder_.lines[0];
  EXPECT_EQ(l.kind, SSH_DEBUG_KIND_LOG_EVENT);
  EXPECT_EQ(l.facility, SSH_LOGFACILITY_AUTH);
  EXPECT_EQ(l.severity, SSH_LOG_WARNING);
  EXPECT_EQ(l.text, "Cannot find the library. GSSAPI disabled.");
}

// The exact comparison also proves that the debug line, though enabled by level 9, printed
// nothing. The "warning: " prefix belongs to the output only, not to the text that is kept.
TEST_F(DebugTest, WithoutCallbackDebugIsSilentAndWarningsGoToStandardError) {
  ssh_debug_register_callback(nullptr, nullptr);
  ASSERT_TRUE(ssh_debug_set_level_string("9"));
  ::testing::internal::CaptureStderr();
  ssh_debug("Any", 1, "quiet line");
  ssh_warning("loud %s", "line");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "warning: loud line\n");
  char* last = ssh_get_last_warning();
  EXPECT_STREQ(last, "loud line");
  ssh_xfree(last);
}

TEST_F(DebugTest, CallbackMayProduceDiagnosticsItself) {
  struct Echo {
    static void Callback(const SshDebugMessage* m, void* context) {
      auto* texts = static_cast<std::vector<std::string>*>(context);
      texts->push_back(m->text);
      // Echoing only warnings ends the recursion, since the echo itself arrives here as a debug
      // message. Level 0 is enabled even under the empty level text.
      if (m->kind == SSH_DEBUG_KIND_WARNING) ssh_debug("Inner", 0, "echo of %s", m->text);
    }
  };
  std::vector<std::string> texts;
  ssh_debug_register_callback(&Echo::Callback, &texts);
  ssh_warning("outer");
  EXPECT_EQ(texts, (std::vector<std::string>{"outer", "echo of outer"}));
}

TEST_F(DebugTest, WorkerThreadsNeverEnterTheCallbackTogether) {
  ASSERT_TRUE(ssh_debug_set_level_string("Worker*=5"));
  const int kThreads = 4, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t]() {
      std::string module = "Worker" + std::to_string(t);
      for (int i = 0; i < kLines; ++i) {
        ssh_debug(module.c_str(), 5, "line %d", i);
        if (i % 50 == 0) ssh_warning("worker %d", t);
      }
    });
  }
  // Changes the level table while the workers consult it. The pattern matches no worker's module,
  // so the number of lines stays predictable.
  for (int i = 0; i < 200; ++i) ssh_debug_set_module_level("Unrelated", i % 7);
  for (std::thread& th : threads) th.join();
  EXPECT_FALSE(recorder_.overlapped.load());
  // Each worker warns at i = 0, 50, ..., 250, which is 6 times, so the total is 4 * (300 + 6) =
  // 1224.
  EXPECT_EQ(recorder_.lines.size(), static_cast<size_t>(kThreads * (kLines + kLines / 50)));
}

using DebugDeathTest = DebugTest;

// GoogleTest runs suites whose names end in DeathTest ahead of the others, so these fork before
// the worker threads test has run.
TEST_F(DebugDeathTest, FatalEndsTheProgramAfterTheCallback) {
  struct Loud {
    static void Callback(const SshDebugMessage* m, void*) {
      if (m->kind == SSH_DEBUG_KIND_FATAL) fprintf(stderr, "callback saw: %s\n", m->text);
    }
  };
  EXPECT_DEATH(
      {
        ssh_debug_register_callback(&Loud::Callback, nullptr);
        ssh_fatal("boom %d", 7);
      },
      "callback saw: boom 7");
  EXPECT_DEATH(
      {
        ssh_debug_register_callback(nullptr, nullptr);
        ssh_fatal("no callback");
      },
      "fatal: no callback");
}

// The nested fatal message must go to standard error rather than back into the callback, which
// would otherwise call itself without end.
TEST_F(DebugDeathTest, FatalInsideTheFatalCallbackStillEnds) {
  struct Again {
    static void Callback(const SshDebugMessage* m, void*) {
      if (m->kind == SSH_DEBUG_KIND_FATAL) ssh_fatal("again after %s", m->text);
    }
  };
  EXPECT_DEATH(
      {
        ssh_debug_register_callback(&Again::Callback, nullptr);
        ssh_fatal("first");
      },
      "fatal: again after first");
}

// The expected text is a regular expression searched for in the child's standard error; it
// requires the expression as written, the source file and the module name.
TEST_F(DebugDeathTest, FailedAssertionIsFatalAndNamesTheExpression) {
  int value = 1;
  SSH_ASSERT(value == 1);  // holds: nothing happens
  EXPECT_TRUE(recorder_.lines.empty());
  EXPECT_DEATH(
      {
        ssh_debug_register_callback(nullptr, nullptr);
        SSH_ASSERT(value == 2);
      },
      "Assertion failed: value == 2 .*sshdebug_test.cc:.*module SshDebugTest");
}

}  // namespace
