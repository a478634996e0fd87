// The one way the authentication methods run a prompt: the prompt is
// counted for the connection and for the attempt while it is open, and
// afterwards an abort of the attempt wins over a disconnect; a marker slot
// is given back to the layer unless the layer took it itself.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client/session/sshauthprompt.h"

namespace {

// What happens while the prompt is open.
enum class During { kNothing, kAbort, kDisconnect, kAbortAndDisconnect };

struct RunCase {
  const char* name;
  bool marker_slot;  // a method without state: the attempt marks the slot
  During during;
  SshAuthPromptEnd end;
  bool slot_cleared;  // by the runner, after the prompt
};

class PromptRunner : public ::testing::TestWithParam<RunCase> {};

// The layer's slot after an abort: it may hold another attempt already,
// which the runner must leave alone.
int g_next_attempt;

TEST_P(PromptRunner, CountsTheOpenPromptAndReportsHowTheAttemptEnded) {
  const RunCase& c = GetParam();
  SshAuthPromptCount count;
  SshAuthOpenPrompt attempt;
  void* slot = c.marker_slot ? nullptr : &attempt;  // a method's state sits there itself
  bool ran = false;
  SshAuthPromptEnd end =
      SshAuthRunPrompt(&count, &attempt, c.marker_slot ? &slot : nullptr, [&] {
        ran = true;
        EXPECT_TRUE(count.PromptOpen());
        EXPECT_EQ(attempt.open, 1);
        EXPECT_EQ(slot, static_cast<void*>(&attempt));
        if (c.during == During::kAbort || c.during == During::kAbortAndDisconnect) {
          // The layer's abort, as each kind of method does it.
          if (c.marker_slot) {
            EXPECT_TRUE(SshAuthAbortOpenPrompt(&slot));
            EXPECT_EQ(slot, nullptr);
          } else {
            EXPECT_TRUE(attempt.AbortIfOpen());
          }
          slot = &g_next_attempt;
        }
        if (c.during == During::kDisconnect || c.during == During::kAbortAndDisconnect)
          count.MarkDisconnected();
      });
  EXPECT_TRUE(ran);
  EXPECT_EQ(end, c.end);
  EXPECT_FALSE(count.PromptOpen());
  EXPECT_EQ(attempt.open, 0);
  if (c.slot_cleared) {
    EXPECT_EQ(slot, nullptr);
  } else if (c.end == SshAuthPromptEnd::kAborted) {
    EXPECT_EQ(slot, static_cast<void*>(&g_next_attempt));
  } else {
    EXPECT_EQ(slot, static_cast<void*>(&attempt));
  }
}

const RunCase kRunCases[] = {
    {"MarkerAnswered", true, During::kNothing, SshAuthPromptEnd::kGoOn, true},
    {"MarkerAborted", true, During::kAbort, SshAuthPromptEnd::kAborted, false},
    {"MarkerDisconnected", true, During::kDisconnect, SshAuthPromptEnd::kDisconnected, true},
    {"MarkerAbortWinsOverDisconnect", true, During::kAbortAndDisconnect,
     SshAuthPromptEnd::kAborted, false},
    {"StateAnswered", false, During::kNothing, SshAuthPromptEnd::kGoOn, false},
    {"StateAborted", false, During::kAbort, SshAuthPromptEnd::kAborted, false},
    {"StateDisconnected", false, During::kDisconnect, SshAuthPromptEnd::kDisconnected, false},
    {"StateAbortWinsOverDisconnect", false, During::kAbortAndDisconnect,
     SshAuthPromptEnd::kAborted, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, PromptRunner, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(PromptRunnerNesting, AnAbortDuringAnInnerPromptEndsBothAndTheStateGoesLast) {
  SshAuthPromptCount count;
  SshAuthOpenPrompt attempt;
  int open_after_inner = -1;
  SshAuthPromptEnd inner = SshAuthPromptEnd::kGoOn;
  SshAuthPromptEnd outer = SshAuthRunPrompt(&count, &attempt, nullptr, [&] {
    inner = SshAuthRunPrompt(&count, &attempt, nullptr, [&] {
      EXPECT_EQ(count.prompts_open, 2);
      EXPECT_TRUE(attempt.AbortIfOpen());
    });
    // The outer prompt is still open: the state must live on.
    open_after_inner = attempt.open;
  });
  EXPECT_EQ(inner, SshAuthPromptEnd::kAborted);
  EXPECT_EQ(open_after_inner, 1);
  EXPECT_EQ(outer, SshAuthPromptEnd::kAborted);
  EXPECT_EQ(attempt.open, 0);
  EXPECT_FALSE(count.PromptOpen());
}

TEST(PromptRunnerNesting, WithoutAnOpenPromptTheAbortIsNotTheRunnersBusiness) {
  SshAuthOpenPrompt attempt;
  EXPECT_FALSE(attempt.AbortIfOpen());
  EXPECT_FALSE(attempt.aborted);
  void* empty = nullptr;
  EXPECT_FALSE(SshAuthAbortOpenPrompt(&empty));
  EXPECT_FALSE(SshAuthAbortOpenPrompt(nullptr));
}

}  // namespace
