// The application object's locking rules with a scripted user interface and
// a fake clock: the unlock flow (first use, wrong passphrases, Cancel,
// re-entry, clients with UnlockOnAccess off), the automatic lock and the
// tick, the modal-dialog stack's limit, the passphrase change, the
// confirmation before a key operation and message boxes.
#include "agent/core/agentapp.h"

#include <sys/stat.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/core/agentclock.h"
#include "agent/core/agentkey.h"
#include "agent/core/agentrequests.h"
#include "agent/core/agentsettings.h"
#include "agent/core/agentui.h"
#include "agent/core/keystore.h"
#include "platform/registry.h"
#include "pytra/pytra_testing.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/test_sshd.h"

namespace {

// In the clock's own units, so deadlines can be written as kStart + n * kMinute.
constexpr uint64_t kMinute = 60 * kAgentTimePerSecond;
// 2026-12-16 10:00:00 UTC as a FILETIME.
constexpr uint64_t kStart = (1797415200ull + 11644473600ull) * kAgentTimePerSecond;

// One dialog the user would have seen. text is the reason or explanation; for "confirm" it is
// comment, name, operation and source joined by |, and for "change" it is empty.
struct Prompt {
  std::string kind;  // "unlock", "new", "change", "confirm"
  std::string text;
};
// One message box, kept with its id and flags so that a test can tell boxes with similar texts
// apart.
struct Box {
  unsigned int id;
  std::string text;
  unsigned flags;
};

// Answers from a script and records what the user would have seen.
class ScriptedUi : public AgentUi {
 public:
  // Consumed from the front, one entry per prompt and two for a passphrase change. An empty queue
  // also acts as Cancel, so a test that scripts too little fails instead of hanging.
  std::deque<std::optional<std::string>> passphrases;  // nullopt: Cancel
  // An empty queue denies the operation.
  std::deque<bool> confirms;
  std::vector<Prompt> prompts;
  std::vector<Box> boxes;
  std::vector<std::pair<int, std::string>> log;
  std::vector<bool> states;  // true: shown locked
  int open_window = 0;
  // Runs inside the next prompt or confirmation (a request served by the
  // dialog's loop), then is cleared.
  std::function<void()> inside_prompt;

  // The reason is recorded even when the answer is Cancel, so tests can check the wording in both
  // cases.
  bool PromptUnlock(const std::string& reason, std::string* passphrase) override {
    return Answer("unlock", reason, passphrase);
  }
  bool PromptNewPassphrase(const std::string& explanation, bool, const std::string&,
                           std::string* passphrase) override {
    return Answer("new", explanation, passphrase);
  }
  // Takes two entries, the old passphrase and then the new one. If either is missing or a Cancel,
  // the remaining script is dropped and the outputs are not written.
  bool PromptChangePassphrase(std::string* old_passphrase, std::string* new_passphrase) override {
    prompts.push_back({"change", ""});
    // Runs before the script is looked at, because the inner action may itself change or consume
    // answers.
    RunInside();
    if (passphrases.size() < 2 || !passphrases[0] || !passphrases[1]) {
      passphrases.clear();
      return false;
    }
    *old_passphrase = *passphrases[0];
    *new_passphrase = *passphrases[1];
    passphrases.pop_front();
    passphrases.pop_front();
    return true;
  }
  bool ConfirmKeyOperation(const std::string& comment, const std::string& name,
                           const std::string& operation, const std::string& source) override {
    // Joined into one string so that a test can compare all four arguments, and their order, at
    // once.
    prompts.push_back({"confirm", comment + "|" + name + "|" + operation + "|" + source});
    RunInside();
    bool allow = !confirms.empty() && confirms.front();
    if (!confirms.empty()) confirms.pop_front();
    return allow;
  }
  // Answers at once without running inside_prompt: message boxes are not a place where these tests
  // serve nested requests.
  int ShowMessageBox(unsigned int id, const std::string& text, unsigned flags) override {
    boxes.push_back({id, text, flags});
    return kAgentIdOk;
  }
  void OpenMainWindow() override { ++open_window; }
  void RefreshMainWindow() override {}
  void ShowLockState(bool locked) override { states.push_back(locked); }
  // Keeps the level and the message; the other two arguments play no part in these tests.
  void AddEventLogRow(int level, int, const std::string&, const std::string& message) override {
    log.emplace_back(level, message);
  }
  void RemoveFirstEventLogRow() override {}

  // Matches the whole message, so a text with a number in it must be spelled out in full.
  bool Logged(const std::string& message) const {
    for (const auto& entry : log)
      if (entry.second == message) return true;
    return false;
  }
  // Adds the comparison result, 0 or 1, for each row. Used where a second "Locked" would be the
  // error.
  int CountLogged(const std::string& message) const {
    int n = 0;
    for (const auto& entry : log) n += entry.second == message;
    return n;
  }

 private:
  void RunInside() {
    // Taken out and cleared before it runs: if the action opens another prompt, that one finds
    // nothing to run and there is no endless recursion. The explicit nullptr is needed because a
    // moved-from std::function has no specified content.
    std::function<void()> run = std::move(inside_prompt);
    inside_prompt = nullptr;
    if (run) run();
  }
  // The prompt is recorded first, then the nested action runs, and the answer is read last, as if
  // the user typed after the nested request. With the script {Cancel, "right"} the first call
  // returns false, leaves *passphrase alone and keeps "right" for the next.
  bool Answer(const char* kind, const std::string& text, std::string* passphrase) {
    prompts.push_back({kind, text});
    RunInside();
    if (passphrases.empty()) return false;
    std::optional<std::string> answer = passphrases.front();
    passphrases.pop_front();
    if (!answer) return false;
    *passphrase = *answer;
    return true;
  }
};

class AgentAppTest : public ::testing::Test {
 protected:
  // env_ is built from dir_'s path, which works because dir_ is declared before it and members are
  // constructed in that order.
  AgentAppTest()
      : env_({{"HOME", dir_.path().c_str()},
              {"XDG_CONFIG_HOME", dir_.path().c_str()},
              {"XDG_RUNTIME_DIR", dir_.path().c_str()},
              {"LC_ALL", "C"}}) {
    // The folder also serves as XDG_RUNTIME_DIR, which has to be accessible to its owner alone.
    chmod(dir_.path().c_str(), 0700);
    platform::SetRegistryRoot(dir_.file("registry"));
    // The lambda reads now_ at each call, so a test moves time by assigning to now_. It captures
    // this, which is why the destructor must remove it.
    SetAgentClockForTesting([this] { return now_; });
    // The real verifier costs a quarter second per unlock; these tests are
    // about the prompts around it.
    pytra_SetVerifierRoundsForTesting(1000);
  }
  ~AgentAppTest() override {
    // The application goes first, while the clock, the registry root and the verifier setting it
    // was built with are still in place. The rest is process-wide state and has to be reset for
    // the next test.
    app_.reset();
    pytra_SetVerifierRoundsForTesting(0);
    SetAgentClockForTesting(nullptr);
    platform::SetRegistryRoot("");
  }

  // A new application object over the registry as it is, settings loaded
  // (adjust runs before they are applied).
  CAgentApp& NewApp(const std::function<void(CAgentSettings&)>& adjust = nullptr) {
    // The old application was built on ui_, so it is destroyed before ui_ is replaced. The
    // replacement empties the script as well: answers must be set after this call, not before it.
    app_.reset();
    ui_ = ScriptedUi();
    app_.reset(new CAgentApp(ui_));
    // The registry is kept between calls, so settings and a passphrase stored by an earlier
    // application of the same test are found again.
    app_->InitSettings(adjust);
    return *app_;
  }
  // An application whose store has the agent passphrase "right" and is
  // locked again.
  CAgentApp& LockedAppWithPassphrase(const std::function<void(CAgentSettings&)>& adjust = nullptr) {
    // The same answer fits both situations: on an empty registry "right" is chosen as the new
    // passphrase, and on later calls within a test, as in the tables below, it unlocks the
    // existing store.
    CAgentApp& app = NewApp(adjust);
    ui_.passphrases = {std::string("right")};
    EXPECT_TRUE(app.RequestUnlock("-", false));
    app.Lock();
    // Drops what the preparation itself recorded, so tests count prompts, rows, boxes and states
    // from zero. The one scripted answer has been used up by the unlock.
    ui_.prompts.clear();
    ui_.log.clear();
    ui_.boxes.clear();
    ui_.states.clear();
    return app;
  }

  // Declared first because env_ needs its path during construction; it is also destroyed last,
  // after everything that points into the folder.
  kvtest::TempDir dir_;
  kvtest::EnvScope env_;
  uint64_t now_ = kStart;
  // Must outlive app_, which is built on it; as the earlier member it is destroyed later.
  ScriptedUi ui_;
  std::unique_ptr<CAgentApp> app_;
};

TEST_F(AgentAppTest, FirstUseAsksForANewPassphraseAndUnlocksWithIt) {
  CAgentApp& app = NewApp();
  ASSERT_TRUE(app.Store().IsFirstUse());
  // Set after NewApp, which would have cleared it.
  ui_.passphrases = {std::string("first secret")};
  EXPECT_TRUE(app.RequestUnlock("-", false));
  ASSERT_EQ(ui_.prompts.size(), 1u);
  EXPECT_EQ(ui_.prompts[0].kind, "new");
  // At first use the passed reason "-" is not shown; the fixed explanation takes its place.
  EXPECT_EQ(ui_.prompts[0].text,
            "Please choose a passphrase that will be used to protect keys stored in Agent. This "
            "passphrase can not be empty.");
  EXPECT_FALSE(app.IsLocked());
  // One entry, false: the user interface is told once that the agent is now unlocked.
  EXPECT_EQ(ui_.states, std::vector<bool>{false});
  // Default: AutoLockCheck on, 5 minutes.
  EXPECT_EQ(app.AutoLockDeadline(), kStart + 5 * kMinute);

  // The stored passphrase holds for the next application object.
  CAgentApp& again = NewApp();
  // A new object over the same registry, so what it knows of the passphrase was stored by the
  // first one.
  EXPECT_FALSE(again.Store().IsFirstUse());
  ui_.passphrases = {std::string("first secret")};
  EXPECT_TRUE(again.RequestUnlock("Request to unlock the Agent", false));
  ASSERT_EQ(ui_.prompts.size(), 1u);
  EXPECT_EQ(ui_.prompts[0].kind, "unlock");
  EXPECT_EQ(ui_.prompts[0].text, "Request to unlock the Agent");
}

// The answers of one unlock and what they lead to.
struct UnlockCase {
  const char* name;
  std::vector<std::optional<std::string>> answers;
  bool unlocked;
  size_t prompts;
  size_t invalid_boxes;
  bool cancelled_logged;
  bool gave_up_logged;
};

TEST_F(AgentAppTest, UnlockAnswersTable) {
  const std::optional<std::string> cancel;
  // "three wrong" scripts a correct fourth answer that must stay unused: after three attempts the
  // unlock gives up. An empty passphrase is treated as Cancel, so it brings no "Invalid
  // passphrase" box. "wrong then cancel" shows one box and is still logged as cancelled.
  const UnlockCase cases[] = {
      {"right at once", {std::string("right")}, true, 1, 0, false, false},
      {"two wrong then right",
       {std::string("wrong1"), std::string("wrong2"), std::string("right")},
       true,
       3,
       2,
       false,
       false},
      {"three wrong",
       {std::string("wrong1"), std::string("wrong2"), std::string("wrong3"), std::string("right")},
       false,
       3,
       3,
       false,
       true},
      {"cancel", {cancel}, false, 1, 0, true, false},
      {"empty passphrase", {std::string("")}, false, 1, 0, true, false},
      {"wrong then cancel", {std::string("wrong"), cancel}, false, 2, 1, true, false},
  };
  for (const UnlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a fresh application, so attempts and log rows of one case do not carry over
    // into the next.
    CAgentApp& app = LockedAppWithPassphrase();
    ui_.passphrases.assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(app.RequestUnlock("Request to unlock the Agent", false), c.unlocked);
    EXPECT_EQ(app.IsLocked(), !c.unlocked);
    EXPECT_EQ(ui_.prompts.size(), c.prompts);
    // One box per wrong answer, the third included, although no prompt follows that one.
    ASSERT_EQ(ui_.boxes.size(), c.invalid_boxes);
    for (const Box& box : ui_.boxes) {
      EXPECT_EQ(box.id, 32802u);
      EXPECT_EQ(box.text, "Invalid passphrase");
      EXPECT_EQ(box.flags, unsigned(kAgentBoxIconError));
    }
    EXPECT_EQ(ui_.Logged("Unlock cancelled by user"), c.cancelled_logged);
    EXPECT_EQ(ui_.Logged("User could not enter correct passphrase to unlock Agent"),
              c.gave_up_logged);
    // A failed unlock must not report any state, since nothing changed.
    EXPECT_EQ(ui_.states, c.unlocked ? std::vector<bool>{false} : std::vector<bool>{});
  }
}

TEST_F(AgentAppTest, ClientRequestsWithUnlockOnAccessOffAreRefusedSilently) {
  CAgentApp& app =
      LockedAppWithPassphrase([](CAgentSettings& s) { s.SetBool(kSetUnlockOnAccess, false); });
  ui_.passphrases = {std::string("right")};
  // The second argument marks a request that comes from a client; that, not the reason text,
  // decides whether UnlockOnAccess applies.
  EXPECT_FALSE(app.RequestUnlock("Request to perform operation", true));
  // The answer "right" was ready, so a prompt would have succeeded. Neither a prompt nor a log row
  // may appear, and the answer is left for the call below.
  EXPECT_TRUE(ui_.prompts.empty());
  EXPECT_TRUE(ui_.log.empty());
  // Not from a client: the prompt comes.
  EXPECT_TRUE(app.RequestUnlock("Request to unlock the Agent", false));
  EXPECT_EQ(ui_.prompts.size(), 1u);
}

TEST_F(AgentAppTest, ClientRequestsWithUnlockOnAccessOnGetThePrompt) {
  // No adjustment: UnlockOnAccess is on by default.
  CAgentApp& app = LockedAppWithPassphrase();
  ui_.passphrases = {std::string("right")};
  EXPECT_TRUE(app.RequestUnlock("Request to add a new key \"k\"", true));
  ASSERT_EQ(ui_.prompts.size(), 1u);
  EXPECT_EQ(ui_.prompts[0].text, "Request to add a new key \"k\"");
}

TEST_F(AgentAppTest, ASecondUnlockWhileThePromptIsOpenIsRefusedAtOnce) {
  CAgentApp& app = LockedAppWithPassphrase();
  // Starts as true, so the later check fails if the nested request never ran as well as if it was
  // granted.
  bool inner = true;
  // Plays a client request that the dialog's own event loop serves while the user is still typing.
  ui_.inside_prompt = [&] { inner = app.RequestUnlock("Request from a client", true); };
  ui_.passphrases = {std::string("right")};
  EXPECT_TRUE(app.RequestUnlock("Request to unlock the Agent", false));
  EXPECT_FALSE(inner);
  EXPECT_EQ(ui_.prompts.size(), 1u);  // only one prompt was ever shown
  // The guard is cleared again afterwards: a locked store prompts anew.
  app.Lock();
  ui_.passphrases = {std::string("right")};
  EXPECT_TRUE(app.RequestUnlock("Request to unlock the Agent", false));
  EXPECT_EQ(ui_.prompts.size(), 2u);
}

TEST_F(AgentAppTest, UnlockedStoreAnswersWithoutAPrompt) {
  CAgentApp& app = LockedAppWithPassphrase();
  ui_.passphrases = {std::string("right")};
  ASSERT_TRUE(app.RequestUnlock("x", false));
  ui_.prompts.clear();
  // No answer is scripted any more, so success here can come only from the store being unlocked
  // already.
  EXPECT_TRUE(app.RequestUnlock("Request to perform operation", true));
  EXPECT_TRUE(ui_.prompts.empty());
}

TEST_F(AgentAppTest, AutomaticLockComesAtTheFirstTickAfterTheDeadline) {
  CAgentApp& app = LockedAppWithPassphrase();
  ui_.passphrases = {std::string("right")};
  ASSERT_TRUE(app.RequestUnlock("x", false));
  ASSERT_EQ(app.AutoLockDeadline(), kStart + 5 * kMinute);
  ui_.log.clear();

  // Client traffic in between: it neither prompts nor postpones the lock.
  now_ = kStart + 4 * kMinute;
  EXPECT_TRUE(app.RequestUnlock("Request to perform operation", true));
  // Asking before an operation is off by default, so this is allowed without a dialog.
  EXPECT_TRUE(app.ConfirmPrivateKeyOp(CAgentKey(), "hash-and-sign", "local client"));
  // A list request built by hand: an integer, then the chain of hosts it came through. It passes
  // through the same dispatcher as real client traffic.
  AgentBuffer list;
  list.AppendIntField(7);
  WriteSourceChain(list, {"build-host"});
  AgentResponse listed = app.Requests().Dispatch(kAgentRequestList, list.ToString());
  EXPECT_EQ(listed.kind, AgentResponse::kReply);
  EXPECT_EQ(listed.code, kAgentReplyList);
  // Unchanged after an unlock request, a confirmation and a list: the deadline runs from the
  // unlock, not from the last request.
  EXPECT_EQ(app.AutoLockDeadline(), kStart + 5 * kMinute);

  // At 5 minutes exactly the agent stays unlocked; one clock unit later the tick locks it.
  // Changing the comparison from "earlier than" to "not later than" would break this step.
  now_ = kStart + 5 * kMinute;  // the deadline itself is not earlier than now
  app.OnSecondTick();
  EXPECT_FALSE(app.IsLocked());
  now_ += 1;
  app.OnSecondTick();
  EXPECT_TRUE(app.IsLocked());
  // Locking clears the deadline, which is what keeps later ticks from locking and logging again.
  EXPECT_EQ(app.AutoLockDeadline(), kAgentTimeNever);
  ASSERT_GE(ui_.log.size(), 2u);
  // The reason is logged before the "Locked" row, so the log reads in the order of cause and
  // effect.
  EXPECT_EQ(ui_.log[0].second, "Agent locked after 5 minutes of inactivity");
  EXPECT_EQ(ui_.log[0].first, kAgentLogInfo);
  EXPECT_EQ(ui_.log[1].second, "Locked");
  EXPECT_EQ(ui_.states.back(), true);

  // Later ticks change nothing.
  now_ += 10 * kMinute;
  app.OnSecondTick();
  EXPECT_EQ(ui_.CountLogged("Locked"), 1);
}

TEST_F(AgentAppTest, AnAutomaticLockDueDuringAModalDialogWaitsForItsEnd) {
  CAgentApp& app = LockedAppWithPassphrase();
  ui_.passphrases = {std::string("right")};
  ASSERT_TRUE(app.RequestUnlock("x", false));
  // The clock moves to one minute past the deadline while the dialog is open. Both ticks must
  // leave the agent unlocked because the modal depth is 1.
  bool shown = app.RunModal([&] {
    EXPECT_EQ(app.ModalDepth(), 1);
    now_ = kStart + 6 * kMinute;
    app.OnSecondTick();
    app.OnSecondTick();
    EXPECT_FALSE(app.IsLocked());
  });
  EXPECT_TRUE(shown);
  EXPECT_EQ(app.ModalDepth(), 0);
  // Closing the dialog does not lock by itself; the overdue deadline is still set and the next
  // tick acts on it.
  EXPECT_FALSE(ui_.Logged("Locked"));
  app.OnSecondTick();
  EXPECT_TRUE(app.IsLocked());
  EXPECT_TRUE(ui_.Logged("Agent locked after 5 minutes of inactivity"));
}

TEST_F(AgentAppTest, AManualLockForgetsTheOldDeadline) {
  CAgentApp& app = LockedAppWithPassphrase();
  ui_.passphrases = {std::string("right")};
  ASSERT_TRUE(app.RequestUnlock("x", false));
  app.Lock();
  EXPECT_EQ(app.AutoLockDeadline(), kAgentTimeNever);
  // Well past the old deadline. Had the manual lock kept it, this tick would log a second "Locked"
  // and a false claim of inactivity.
  now_ = kStart + 60 * kMinute;
  app.OnSecondTick();
  EXPECT_EQ(ui_.CountLogged("Locked"), 1);
  EXPECT_FALSE(ui_.Logged("Agent locked after 5 minutes of inactivity"));
}

TEST_F(AgentAppTest, RearmFollowsTheSettings) {
  // deadline is the expected result; kAgentTimeNever stands for no automatic lock.
  struct Case {
    const char* name;
    bool check;
    int minutes;
    bool unlocked;
    uint64_t deadline;
  } cases[] = {
      {"locked: none", true, 5, false, kAgentTimeNever},
      {"check off: none", false, 5, true, kAgentTimeNever},
      {"7 minutes", true, 7, true, kStart + 7 * kMinute},
      {"0 minutes: now", true, 0, true, kStart},
      {"30000 minutes", true, 30000, true, kStart + 30000ull * kMinute},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock is put back for each row, since the expected deadlines all count from kStart.
    now_ = kStart;
    CAgentApp& app = LockedAppWithPassphrase([&](CAgentSettings& s) {
      s.SetBool(kSetAutoLockCheck, c.check);
      s.SetInt(kSetAutoLockMinutes, c.minutes);
    });
    // The helper returns a locked application, so the first row simply skips the unlock.
    if (c.unlocked) {
      ui_.passphrases = {std::string("right")};
      ASSERT_TRUE(app.RequestUnlock("x", false));
    }
    // Called explicitly so that the locked row exercises it too. For the unlocked rows it repeats
    // what the unlock did, at the same time and with the same result.
    app.RearmAutoLock();
    EXPECT_EQ(app.AutoLockDeadline(), c.deadline);
  }
}

TEST_F(AgentAppTest, ZeroMinutesLocksAtTheFirstTickAfterApplyingTheSettings) {
  CAgentApp& app = LockedAppWithPassphrase();
  ui_.passphrases = {std::string("right")};
  ASSERT_TRUE(app.RequestUnlock("x", false));
  // The unlock set a deadline 5 minutes ahead. Applying the new value replaces it with the present
  // moment, and one clock unit later it has passed.
  app.Settings().SetInt(kSetAutoLockMinutes, 0);
  app.ApplySettings();
  now_ += 1;
  app.OnSecondTick();
  EXPECT_TRUE(app.IsLocked());
  EXPECT_TRUE(ui_.Logged("Agent locked after 0 minutes of inactivity"));
}

TEST_F(AgentAppTest, TheStackRefusesAnEleventhModalDialog) {
  CAgentApp& app =
      LockedAppWithPassphrase([](CAgentSettings& s) { s.SetBool(kSetAskBeforeAgentOp, true); });
  int deepest = 0;
  // Both start as true so that a call that never ran cannot pass for a refusal.
  bool unlock_result = true, confirm_result = true;
  // Opens one dialog inside another by calling itself, which a lambda can do here through the
  // std::function variable. Levels 1 to 9 go one deeper; level 10 runs the checks.
  std::function<void(int)> nest = [&](int level) {
    ASSERT_TRUE(app.RunModal([&] {
      deepest = app.ModalDepth();
      if (level < CAgentApp::kMaxModalDepth) {
        nest(level + 1);
        return;
      }
      // Ten dialogs are open: an eleventh is refused without being shown.
      EXPECT_FALSE(app.RunModal([] { ADD_FAILURE() << "an eleventh dialog ran"; }));
      // Good answers are ready for both questions, so a refusal can come only from the full stack
      // and not from an empty script.
      ui_.passphrases = {std::string("right")};
      ui_.confirms = {true};
      unlock_result = app.RequestUnlock("Request from a client", true);
      confirm_result = app.ConfirmPrivateKeyOp(CAgentKey(), "sign", "local client");
    }));
  };
  nest(1);
  EXPECT_EQ(deepest, CAgentApp::kMaxModalDepth);
  // The depth is back to 0 after ten nested returns, so no dialog has left its place occupied.
  EXPECT_EQ(app.ModalDepth(), 0);
  EXPECT_FALSE(unlock_result);
  EXPECT_FALSE(confirm_result);
  EXPECT_TRUE(ui_.prompts.empty());
  EXPECT_TRUE(app.IsLocked());
  // An operation that could not be asked about is treated, and logged, like one the user denied.
  EXPECT_TRUE(ui_.Logged(" private key operation denied by user."));
  // With room again, both are asked.
  ui_.confirms = {true};
  EXPECT_TRUE(app.ConfirmPrivateKeyOp(CAgentKey(), "sign", "local client"));
  // Uses the "right" scripted at the deepest level, which the refused unlock left in the queue.
  EXPECT_TRUE(app.RequestUnlock("Request from a client", true));
  EXPECT_EQ(ui_.prompts.size(), 2u);
}

TEST_F(AgentAppTest, ExitFromInsideAPromptRunsTheHandlerOnceAndShowsNoMoreDialogs) {
  CAgentApp& app = LockedAppWithPassphrase();
  int handled = 0;
  app.SetExitHandler([&] { ++handled; });
  // SIGTERM served by the prompt's loop: the prompt is left as cancelled.
  ui_.inside_prompt = [&] { app.Exit(); };
  // The Cancel ends the open prompt. The correct answer after it is a trap: a further prompt would
  // take it and unlock the agent.
  ui_.passphrases = {std::nullopt, std::string("right")};
  EXPECT_FALSE(app.Unlock());
  EXPECT_EQ(handled, 1);
  EXPECT_TRUE(app.ExitRequested());
  EXPECT_EQ(ui_.prompts.size(), 1u);
  EXPECT_EQ(app.ModalDepth(), 0);
  // Nothing asks the user any more: neither a dialog of the stack nor the
  // unlock a client request would start.
  EXPECT_FALSE(app.RunModal([] { ADD_FAILURE() << "a dialog ran after the exit"; }));
  EXPECT_FALSE(app.Unlock());
  // Still the one prompt from before the exit; the second Unlock failed without showing anything.
  EXPECT_EQ(ui_.prompts.size(), 1u);
  EXPECT_TRUE(app.IsLocked());
}

TEST_F(AgentAppTest, ConfirmationFollowsTheSettingAndTheAnswer) {
  // allowed is the expected return value, asked whether a dialog may appear. With the setting off
  // the operation is allowed although no answer exists.
  struct Case {
    const char* name;
    bool ask;
    std::deque<bool> answers;
    bool allowed;
    bool asked;
  } cases[] = {
      {"setting off: no question", false, {}, true, false},
      {"allow", true, {true}, true, true},
      {"deny", true, {false}, false, true},
      {"no answer counts as deny", true, {}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The store is never unlocked in this test: the confirmation does not depend on the lock
    // state.
    CAgentApp& app = NewApp([&](CAgentSettings& s) { s.SetBool(kSetAskBeforeAgentOp, c.ask); });
    CAgentKey key;
    key.SetComment("office: my key");
    key.SetName("mykey");
    ui_.confirms = c.answers;
    EXPECT_EQ(app.ConfirmPrivateKeyOp(key, "sign[pkcs1,sha1]", "build-host"), c.allowed);
    ASSERT_EQ(ui_.prompts.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(ui_.prompts[0].text, "office: my key|mykey|sign[pkcs1,sha1]|build-host");
      EXPECT_EQ(app.ModalDepth(), 0);
    }
    // The log row appears exactly when the operation is refused, whether by an answer or for lack
    // of one.
    EXPECT_EQ(ui_.Logged(" private key operation denied by user."), !c.allowed);
  }
}

TEST_F(AgentAppTest, ChangePassphraseWhileLockedAsksToUnlockFirst) {
  CAgentApp& app = LockedAppWithPassphrase();
  // Cancels the unlock. The single recorded prompt then shows that the change dialog does not open
  // on a locked store.
  ui_.passphrases = {std::nullopt};
  app.ChangeAgentPassphrase();
  ASSERT_EQ(ui_.prompts.size(), 1u);
  EXPECT_EQ(ui_.prompts[0].kind, "unlock");
  EXPECT_EQ(ui_.prompts[0].text, "Request to change passphrase");
  EXPECT_TRUE(app.IsLocked());
}

TEST_F(AgentAppTest, ChangePassphraseTakesTheNewOneAndRefusesAWrongOldOne) {
  CAgentApp& app = LockedAppWithPassphrase();
  // Wrong old passphrase: the box, and nothing changes.
  ui_.passphrases = {std::string("right"), std::string("not it"), std::string("newer")};
  // Takes three answers: "right" unlocks the store, then "not it" and "newer" go to the change
  // dialog as the old and the new passphrase.
  app.ChangeAgentPassphrase();
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].id, 258u);
  EXPECT_EQ(ui_.boxes[0].text, "Passphrase change failed.");
  // Locking and opening again with "right" proves that the failed change left the stored
  // passphrase as it was.
  app.Lock();
  ui_.passphrases = {std::string("right")};
  ASSERT_TRUE(app.RequestUnlock("x", false));

  // The right one: already unlocked, so only the change prompt.
  ui_.prompts.clear();
  ui_.boxes.clear();
  // The store is open now, so the two answers are the old and the new passphrase, with none needed
  // for an unlock.
  ui_.passphrases = {std::string("right"), std::string("newer")};
  app.ChangeAgentPassphrase();
  ASSERT_EQ(ui_.prompts.size(), 1u);
  EXPECT_EQ(ui_.prompts[0].kind, "change");
  // Other boxes are tolerated here; just the failure box, 258, must be absent.
  for (const Box& box : ui_.boxes) EXPECT_NE(box.id, 258u);
  app.Lock();
  ui_.passphrases = {std::string("right")};
  // One wrong answer, then the empty script acts as Cancel, so the unlock ends without needing
  // three attempts.
  EXPECT_FALSE(app.RequestUnlock("x", false));
  ui_.passphrases = {std::string("newer")};
  EXPECT_TRUE(app.RequestUnlock("x", false));
}

TEST_F(AgentAppTest, MessageBoxesOfMissingStringsShowNothing) {
  CAgentApp& app = NewApp();
  // A missing string and an empty text both return as if the user had pressed OK. The scripted
  // interface returns the same value, so the empty list of boxes is what shows that no box was
  // opened.
  EXPECT_EQ(app.MessageBoxId(65000, kAgentBoxOk), kAgentIdOk);
  EXPECT_EQ(app.MessageBoxText("", kAgentBoxOk), kAgentIdOk);
  EXPECT_TRUE(ui_.boxes.empty());
  // An id that does have a string, to show that the silence above depends on the missing text.
  app.MessageBoxId(260, kAgentBoxIconError);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "Help file is not available.");
}

}  // namespace
