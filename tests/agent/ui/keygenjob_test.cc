// The key generation job without a window: the proposed name, the comment,
// a generation that ends done with its key, one stopped through the
// module's callback, a job that goes while its worker runs, and storing
// the key in a real key store.
#include "agent/ui/keygenjob.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/core/agentkey.h"
#include "agent/core/keystore.h"
#include "pytra/pytra_handles.h"
#include "pytra/pytra_testing.h"
#include "tests/agent/core/agent_test_env.h"

namespace {

// Waits (bounded) until the job leaves the running states.
KeyGenJob::State WaitForEnd(const KeyGenJob& job, int seconds = 120) {
  // On a timeout the last state seen is returned, still kRunning or kCancelRequested, so the
  // caller's comparison fails instead of the test hanging.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    KeyGenJob::State state = job.state();
    // A requested cancel still counts as running, since the worker has not ended yet.
    if (state != KeyGenJob::kRunning && state != KeyGenJob::kCancelRequested) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return job.state();
}


TEST(KeyGenName, SmallestFreeNumberIgnoringCase) {
  struct Case {
    std::vector<std::string> stored;  // compared without letter case
    std::string expected;
  };
  // With AGENTKEY1 and AgentKey3 stored, 1 is taken and 2 is the first gap, so the answer is
  // AgentKey2 and not a number after the highest. The trailing space in "AgentKey1 " makes it
  // another name, which leaves AgentKey1 free.
  const Case cases[] = {
      {{}, "AgentKey1"},
      {{"AgentKey1", "agentkey2"}, "AgentKey3"},
      {{"AGENTKEY1", "AgentKey3"}, "AgentKey2"},
      {{"AgentKey2"}, "AgentKey1"},
      {{"AgentKey1 ", "MyKey"}, "AgentKey1"},
  };
  for (const Case& c : cases) {
    std::set<std::string> lower;
    for (std::string name : c.stored) {
      // tolower is undefined for negative values other than EOF, and a plain char may be negative,
      // hence the cast to unsigned char first.
      for (char& ch : name) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      lower.insert(name);
    }
    // The lookup folds the proposed name just as the stored ones were folded; without that
    // "AgentKey1" would never match the lower-case set.
    std::string got = DefaultAgentKeyName([&](const std::string& name) {
      std::string key = name;
      for (char& ch : key) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      return lower.count(key) > 0;
    });
    EXPECT_EQ(c.expected, got) << c.stored.size() << " stored";
  }
}

TEST(KeyGenComment, BitsKindAndTimeWithoutLineFeed) {
  // The expected texts hold a UTC clock time, so the zone is fixed here; tzset makes the C library
  // take up the changed variable.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2026-12-16 10:00:00 UTC.
  EXPECT_EQ("[1024-bit rsa, Wed Dec 16 10:00:00 2026 Kelvarin SSH Agent]",
            KeyGenComment(1024, KeyGenJob::kRsa, 1797415200));
  EXPECT_EQ("[3072-bit dsa, Wed Dec 16 10:00:00 2026 Kelvarin SSH Agent]",
            KeyGenComment(3072, KeyGenJob::kDsa, 1797415200));
}

TEST(KeyGenJobRun, DoneComesWithItsKeyAndTheSameChoiceKeepsIt) {
  KeyGenJob job;
  EXPECT_EQ(KeyGenJob::kDsa, job.type());
  EXPECT_EQ(2048, job.bits());
  EXPECT_FALSE(job.HasKey());
  job.Choose(KeyGenJob::kRsa, 1024);
  ASSERT_TRUE(job.Start());
  // Whoever sees done sees the key: read the key right after the state.
  KeyGenJob::State state;
  // The loop polls without sleeping so that the key is read as soon as possible after the worker
  // publishes kDone. A worker that set the state before the key could be caught here.
  do {
    state = job.state();
    if (state == KeyGenJob::kDone) {
      ASSERT_NE(nullptr, job.key());
    }
  } while (state == KeyGenJob::kRunning);
  ASSERT_EQ(KeyGenJob::kDone, state);
  PytraPrivateKey first = job.key();
  PytraPublicKey derived = nullptr;
  ASSERT_EQ(PYTRA_OK, pytra_PrivateKeyDerivePublic(&derived, first, 0));
  // Ownership of the derived public handle is taken only after the call succeeded; the private
  // handle in `first` stays with the job.
  pytra::PublicKeyPtr owned(derived);
  CAgentKey described;
  ASSERT_TRUE(described.SetFromPublicHandle(derived));
  EXPECT_EQ("RSA (1024 bits)", described.Describe());

  job.Choose(KeyGenJob::kRsa, 1024);
  EXPECT_EQ(first, job.key()) << "the same choice keeps the key";
  // From here on `first` must not be used, because the job no longer holds that key.
  job.Choose(KeyGenJob::kRsa, 768);
  EXPECT_FALSE(job.HasKey()) << "another length drops it";
  EXPECT_EQ(768, job.bits());
  job.Choose(KeyGenJob::kDsa, 768);
  EXPECT_EQ(KeyGenJob::kDsa, job.type());
}

TEST(KeyGenJobRun, CancelStopsTheGenerationThroughTheCallback) {
  KeyGenJob job;
  // DSA parameters of 3072 bits take far longer than this test waits.
  job.Choose(KeyGenJob::kDsa, 3072);
  ASSERT_TRUE(job.Start());
  EXPECT_FALSE(job.Start()) << "one worker at a time";
  // Let the module report progress first, so the stop comes through it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!job.TakeProgress() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Had the generation ended by now, the cancel below would have nothing to stop and the test
  // would prove nothing.
  ASSERT_EQ(KeyGenJob::kRunning, job.state());
  job.RequestCancel();
  EXPECT_EQ(KeyGenJob::kCancelRequested, job.state());
  EXPECT_EQ(KeyGenJob::kCancelled, WaitForEnd(job, 30));
  EXPECT_FALSE(job.HasKey());
  job.Join();
  EXPECT_FALSE(job.WorkerRunning());
  // A cancel while nothing runs changes nothing; a new start runs again.
  job.RequestCancel();
  // The state stays at kCancelled and does not go back to kCancelRequested, and the start below
  // shows that no old request stops the next generation.
  EXPECT_EQ(KeyGenJob::kCancelled, job.state());
  job.Choose(KeyGenJob::kRsa, 768);
  ASSERT_TRUE(job.Start());
  EXPECT_EQ(KeyGenJob::kDone, WaitForEnd(job));
}

// The job is destroyed at the end of the inner block, and the clock is read after it, so the
// measured time includes the destructor's wait for its worker. A destructor that let the 3072-bit
// generation run to its end would overrun the 20 seconds.
TEST(KeyGenJobRun, AJobThatGoesWhileGeneratingStopsAndJoinsItsWorker) {
  auto started = std::chrono::steady_clock::now();
  {
    KeyGenJob job;
    job.Choose(KeyGenJob::kDsa, 3072);
    ASSERT_TRUE(job.Start());
    EXPECT_TRUE(job.WorkerRunning());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(KeyGenJobRun, AModuleFailureEndsInErrorWithItsCode) {
  KeyGenJob job;
  // Neither Choose nor Start refuses the length; the failure shows up only as the state the worker
  // ends in.
  job.Choose(KeyGenJob::kRsa, 100000);  // beyond what the module generates
  ASSERT_TRUE(job.Start());
  ASSERT_EQ(KeyGenJob::kError, WaitForEnd(job));
  EXPECT_GT(job.error_code(), PYTRA_ERROR_BASE);
  EXPECT_FALSE(job.HasKey());
}

class StoreGenerated : public ::testing::Test {
 protected:
  // The round counts are global to the module, not tied to a store or key, so they are lowered
  // before the test body creates its store and reset with 0 afterwards.
  void SetUp() override {
    pytra_SetVerifierRoundsForTesting(1000);
    pytra_SetExportRoundsForTesting(100);
  }
  void TearDown() override {
    pytra_SetVerifierRoundsForTesting(0);
    pytra_SetExportRoundsForTesting(0);
  }
  agenttest::AgentTestEnv env_;
  agenttest::RecordingServices services_;
};

// One job serves all the calls, so each refusal has a single cause: first no key, then a locked
// store, and last a taken name. The key must survive both the failed calls and the successful one
// for the later steps to mean anything.
TEST_F(StoreGenerated, StoresThePairUnderTheAgentPassphraseAndRefusesATakenName) {
  CKeyStore store(services_);
  KeyGenJob job;
  EXPECT_EQ(kKeyGenDeriveFailed, StoreGeneratedKey(services_, store, job, "k", "c"))
      << "no key yet";
  job.Choose(KeyGenJob::kRsa, 1024);
  ASSERT_TRUE(job.Start());
  ASSERT_EQ(KeyGenJob::kDone, WaitForEnd(job));
  EXPECT_EQ(kKeyGenPrivateFailed, StoreGeneratedKey(services_, store, job, "k", "c"))
      << "a locked store has no passphrase";
  ASSERT_TRUE(store.UnlockStore("agent pass"));
  // Earlier events are dropped so that the row checked at the end can only come from storing the
  // key.
  services_.events.clear();
  ASSERT_EQ(kKeyGenStored,
            StoreGeneratedKey(services_, store, job, "AgentKey1", "made \"here\""));
  ASSERT_EQ(1u, store.Count());
  const CAgentKey* stored = store.KeyAt(0);
  EXPECT_EQ("AgentKey1", stored->GetName());
  // The double quotes typed into the comment are removed on the way into the store.
  EXPECT_EQ("made here", stored->GetComment());
  EXPECT_EQ("RSA (1024 bits)", stored->Describe());
  // The private half is read back from the store rather than taken from the job, so the checks
  // cover what was really saved. It opens with the agent passphrase and not with an empty one,
  // which shows it was not stored unprotected.
  std::unique_ptr<CAgentPrivateKey> private_half;
  ASSERT_TRUE(store.ReadPrivateKey(stored->GetIndex(), &private_half));
  EXPECT_TRUE(VerifyKeyPair(*private_half, "agent pass", *stored));
  EXPECT_FALSE(private_half->TestPassphrase(""));
  ASSERT_FALSE(services_.events.empty());
  EXPECT_EQ((agenttest::LoggedEvent{kAgentLogAdd,
                                    "Generated and added private keypair \"AgentKey1\" : rsa "
                                    "1024-bit"}),
            services_.events.back());

  // The name differs from the stored AgentKey1 only in letter case, which is enough to refuse it,
  // and the count shows that nothing was added or replaced.
  EXPECT_EQ(kKeyGenNameExists, StoreGeneratedKey(services_, store, job, "agentKEY1", "c"));
  EXPECT_EQ(1u, store.Count());
}

}  // namespace
