// The key properties dialog under X over a real key store in a scratch
// home: what it shows, OK without changes writing and logging nothing, the
// first change turning OK into Apply, applied changes reaching the key's
// registry record (cleaned name, clamped lifetime, no expiry, SSH1
// permission) and the log with the name as typed, 0 seconds expiring at the
// next tick, a failed write told in a box, a field without a number refused.
#include <gtest/gtest.h>
#include <wx/checkbox.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/core/agentclock.h"
#include "agent/core/agentkey.h"
#include "agent/core/agentregkey.h"
#include "agent/ui/keyprops_wx.h"
#include "tests/agent/ui/dlg_test_support.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/screenshot.h"

namespace {

using dlgtest::Press;
using dlgtest::Script;
using dlgtest::Type;
using dlgtest::Value;

// 2026-12-17 03:00:00 UTC as a FILETIME.
constexpr uint64_t kNow = (1797476400ull + 11644473600ull) * kAgentTimePerSecond;

class KeyProperties : public dlgtest::DialogSuite {
 protected:
  void SetUpAgent() override { SetAgentClockForTesting([this] { return now_; }); }
  void SetUp() override {
    DialogSuite::SetUp();
    index_ = agent_->AddKey("laptop");
    ASSERT_GE(index_, 0);
    agent_->ui().log.clear();
  }
  void TearDown() override {
    DialogSuite::TearDown();
    SetAgentClockForTesting(nullptr);
  }

  CKeyStore& store() { return agent_->app().Store(); }
  const CAgentKey* Key() { return store().FindByIndex(index_); }
  // Gives the stored key a lifetime of `seconds` from now (-1: never).
  void SetStoredLifetime(int32_t seconds) {
    CAgentKey key = *Key();
    key.SetLifetime(seconds);
    ASSERT_TRUE(store().UpdateKeyRecord(key));
  }
  // The stored key as a store freshly loaded from the registry has it.
  CAgentKey Reloaded() {
    agenttest::RecordingServices services;
    CKeyStore fresh(services);
    const CAgentKey* key = fresh.FindByIndex(index_);
    return key ? *key : CAgentKey();
  }
  void Run(std::vector<dlgtest::Step> steps) {
    Script script(std::move(steps));
    RunKeyProperties(agent_->commands(), nullptr, index_);
    EXPECT_TRUE(script.finished()) << "stopped at step " << script.position();
    EXPECT_EQ(agent_->commands().raised, 1) << "the modal in front is raised at the end";
  }

  uint64_t now_ = kNow;
  int index_ = -1;
};

wxString OkLabel(wxWindow* d) { return wxDynamicCast(d->FindWindow(wxID_OK), wxButton)->GetLabel(); }

wxCheckBox* Check(wxWindow* d, int id) { return wxDynamicCast(d->FindWindow(id), wxCheckBox); }

// A click on a check box: its value turns and its handler hears of it.
void Click(wxWindow* d, int id) {
  wxCheckBox* box = Check(d, id);
  ASSERT_NE(box, nullptr) << id;
  box->SetValue(!box->GetValue());
  wxCommandEvent click(wxEVT_CHECKBOX, id);
  click.SetEventObject(box);
  click.SetInt(box->GetValue() ? 1 : 0);
  box->GetEventHandler()->ProcessEvent(click);
}

TEST_F(KeyProperties, ShowsTheKeyAndOkWithoutChangesWritesAndLogsNothing) {
  const std::string folder = agent_->env().KeyFolder(kAgentKeyPairsPath);
  ASSERT_FALSE(folder.empty());
  agenttest::FailRegistryWrites writes(folder, 0, 1000);
  const CAgentKey before = *Key();
  Run({[&](CAgentDialog* d) {
    EXPECT_EQ(d->GetTitle(), "laptop");
    EXPECT_EQ(Value(d, kIdPropType), "RSA (1024 bits)");
    EXPECT_EQ(Value(d, kIdPropName), "laptop");
    EXPECT_EQ(Value(d, kIdPropComment), "laptop comment");
    EXPECT_EQ(Value(d, kIdPropSha1), KeyFingerprint(before, kKeyFingerprintSha1));
    EXPECT_EQ(Value(d, kIdPropMd5), KeyFingerprint(before, kKeyFingerprintMd5));
    EXPECT_EQ(Value(d, kIdPropMd5).length(), 48u);
    EXPECT_TRUE(Check(d, kIdPropSsh1)->GetValue());
    // Never expires: the box is clear and the seconds, 0, cannot be edited.
    EXPECT_FALSE(Check(d, kIdPropExpiry)->GetValue());
    EXPECT_EQ(Value(d, kIdPropSeconds), "0");
    EXPECT_FALSE(d->FindWindow(kIdPropSeconds)->IsEnabled());
    EXPECT_NE(OkLabel(d), "&Apply");
    kvtest::SaveScreenshot("properties-142");
    Press(d, wxID_OK);
    return true;
  }});
  EXPECT_EQ(writes.refused(), 0) << "a record was written";
  EXPECT_TRUE(agent_->ui().log.empty());
  EXPECT_EQ(Key()->GetName(), "laptop");
}

TEST_F(KeyProperties, ALifetimeBeyondThe32BitRangeShowsTheLargestCount) {
  CAgentKey key = *Key();
  key.SetExpiry(kNow + 5000000000ull * kAgentTimePerSecond);
  ASSERT_TRUE(store().UpdateKeyRecord(key));
  Run({[](CAgentDialog* d) {
    EXPECT_TRUE(Check(d, kIdPropExpiry)->GetValue());
    EXPECT_TRUE(d->FindWindow(kIdPropSeconds)->IsEnabled());
    EXPECT_EQ(Value(d, kIdPropSeconds), "4294967295");
    Press(d, wxID_CANCEL);
    return true;
  }});
}

// One change made in the dialog.
struct ChangeCase {
  const char* name;
  std::function<void(wxWindow*)> change;
};

TEST_F(KeyProperties, TheFirstChangeTurnsOkIntoApply) {
  SetStoredLifetime(600);
  const ChangeCase cases[] = {
      {"name", [](wxWindow* d) { Type(d, kIdPropName, "desk"); }},
      {"comment", [](wxWindow* d) { Type(d, kIdPropComment, "new comment"); }},
      {"seconds", [](wxWindow* d) { Type(d, kIdPropSeconds, "60"); }},
      {"SSH1 box", [](wxWindow* d) { Click(d, kIdPropSsh1); }},
      {"expiry box", [](wxWindow* d) { Click(d, kIdPropExpiry); }},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    agent_->commands().raised = 0;
    Run({[&](CAgentDialog* d) {
      EXPECT_NE(OkLabel(d), "&Apply");
      c.change(d);
      EXPECT_EQ(OkLabel(d), "&Apply");
      if (std::string(c.name) == "name") kvtest::SaveScreenshot("properties-142-apply");
      Press(d, wxID_CANCEL);
      return true;
    }});
  }
  // Unchecking the expiry box also disables the seconds.
  agent_->commands().raised = 0;
  Run({[](CAgentDialog* d) {
    EXPECT_TRUE(d->FindWindow(kIdPropSeconds)->IsEnabled());
    Click(d, kIdPropExpiry);
    EXPECT_FALSE(d->FindWindow(kIdPropSeconds)->IsEnabled());
    Press(d, wxID_CANCEL);
    return true;
  }});
  EXPECT_TRUE(agent_->ui().log.empty());
}

// A change applied, and what the stored record then holds.
struct ApplyCase {
  const char* name;
  int32_t lifetime_before;  // -1: never
  std::function<void(wxWindow*)> change;
  std::string stored_name;
  std::string stored_comment;
  int ssh1;
  bool never;
  uint32_t remaining;
  std::string logged;
};

TEST_F(KeyProperties, AppliedChangesReachTheRecordAndTheLog) {
  const ApplyCase cases[] = {
      {"a quote and a backslash are cleaned but logged as typed",
       -1,
       [](wxWindow* d) {
         Type(d, kIdPropName, "my \"work\" key\\");
         Type(d, kIdPropComment, "a \"quoted\" comment");
       },
       "my work key",
       "a quoted comment",
       1,
       true,
       0,
       // (the log doubles a backslash so that no text can forge a line)
       "Properties changed for key pair 'my \"work\" key\\\\'"},
      {"4294967295 seconds are stored as 2147483647",
       -1,
       [](wxWindow* d) {
         Click(d, kIdPropExpiry);
         Type(d, kIdPropSeconds, "4294967295");
       },
       "laptop",
       "laptop comment",
       1,
       false,
       2147483647u,
       "Properties changed for key pair 'laptop'"},
      {"unchecking the expiry makes the key permanent",
       3600,
       [](wxWindow* d) { Click(d, kIdPropExpiry); },
       "laptop",
       "laptop comment",
       1,
       true,
       0,
       "Properties changed for key pair 'laptop'"},
      {"a new lifetime counts from now",
       3600,
       [](wxWindow* d) { Type(d, kIdPropSeconds, "90"); },
       "laptop",
       "laptop comment",
       1,
       false,
       90,
       "Properties changed for key pair 'laptop'"},
      {"SSH1 use switched off",
       -1,
       [](wxWindow* d) { Click(d, kIdPropSsh1); },
       "laptop",
       "laptop comment",
       0,
       true,
       0,
       "Properties changed for key pair 'laptop'"},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the key as it was first stored.
    CAgentKey fresh = *Key();
    fresh.SetName("laptop");
    fresh.SetComment("laptop comment");
    fresh.SetSsh1Permission(1);
    fresh.SetLifetime(c.lifetime_before);
    ASSERT_TRUE(store().UpdateKeyRecord(fresh));
    agent_->ui().log.clear();
    agent_->commands().raised = 0;
    now_ += 1000 * kAgentTimePerSecond;  // the dialog's lifetime counts from the moment of Apply

    Run({[&](CAgentDialog* d) {
      c.change(d);
      Press(d, wxID_OK);
      return true;
    }});
    for (const CAgentKey& key : {*Key(), Reloaded()}) {
      EXPECT_EQ(key.GetName(), c.stored_name);
      EXPECT_EQ(key.GetComment(), c.stored_comment);
      EXPECT_EQ(key.GetSsh1Permission(), c.ssh1);
      EXPECT_EQ(key.NeverExpires(), c.never);
      EXPECT_EQ(key.RemainingSeconds(), c.remaining);
    }
    ASSERT_EQ(agent_->ui().log.size(), 1u);
    EXPECT_EQ(agent_->ui().log[0].level, int(kAgentLogInfo));
    EXPECT_EQ(agent_->ui().log[0].text, c.logged);
    EXPECT_TRUE(agent_->ui().boxes.empty());
  }
}

TEST_F(KeyProperties, ZeroSecondsExpireTheKeyAtTheNextTick) {
  Run({[](CAgentDialog* d) {
    Click(d, kIdPropExpiry);
    Type(d, kIdPropSeconds, "0");
    Press(d, wxID_OK);
    return true;
  }});
  ASSERT_NE(Key(), nullptr) << "gone before the tick";
  agent_->app().OnSecondTick();
  EXPECT_EQ(Key(), nullptr);
  EXPECT_TRUE(agent_->Logged("Key \"laptop comment\" expired and was deleted"));
}

TEST_F(KeyProperties, AFailedWriteIsToldAndNotLogged) {
  agenttest::FailRegistryWrites writes(agent_->env().KeyFolder(kAgentKeyPairsPath), 0, 1000);
  Run({[](CAgentDialog* d) {
    Type(d, kIdPropName, "renamed");
    Press(d, wxID_OK);
    return true;
  }});
  EXPECT_GT(writes.refused(), 0);
  ASSERT_EQ(agent_->ui().boxes.size(), 1u);
  EXPECT_EQ(agent_->ui().boxes[0].id, 243u);
  EXPECT_EQ(agent_->ui().boxes[0].text, "Can not save key.");
  EXPECT_EQ(agent_->ui().boxes[0].flags, unsigned(kAgentBoxIconWarning));
  EXPECT_TRUE(agent_->ui().log.empty());
  EXPECT_EQ(Reloaded().GetName(), "laptop");
}

TEST_F(KeyProperties, SecondsThatAreNoNumberKeepTheDialogOpen) {
  SetStoredLifetime(600);
  Run({
      [](CAgentDialog* d) {
        Type(d, kIdPropSeconds, "");
        Press(d, wxID_OK);
        return true;
      },
      [&](CAgentDialog* d) {
        // Still open after the word about the number; the user puts one in.
        EXPECT_EQ(agent_->ui().boxes.size(), 1u);
        Type(d, kIdPropSeconds, "30");
        Press(d, wxID_OK);
        return true;
      },
  });
  ASSERT_EQ(agent_->ui().boxes.size(), 1u);
  EXPECT_EQ(agent_->ui().boxes[0].text, "Please enter a positive integer.");
  EXPECT_EQ(Key()->RemainingSeconds(), 30u);
}

TEST_F(KeyProperties, AKeyGoneWhileTheDialogWasOpenIsNotWritten) {
  Run({[&](CAgentDialog* d) {
    Type(d, kIdPropName, "renamed");
    EXPECT_TRUE(store().DeleteKeyPair(index_));
    Press(d, wxID_OK);
    return true;
  }});
  EXPECT_EQ(Key(), nullptr);
  EXPECT_EQ(Reloaded().GetIndex(), -1);
  ASSERT_EQ(agent_->ui().boxes.size(), 1u);
  EXPECT_EQ(agent_->ui().boxes[0].id, 243u);
  EXPECT_TRUE(agent_->ui().log.empty());
}

}  // namespace
