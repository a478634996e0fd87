// The Status page tests' agent: a real CAgentApp in a scratch home whose
// user interface is the scripted one (one passphrase for every prompt, the
// event log's rows recorded, refreshes passed on).
#pragma once

#include <memory>

#include "agent/core/agentapp.h"
#include "pytra/pytra_testing.h"
#include "tests/agent/core/agent_test_env.h"
#include "tests/agent/ui/scripted_ui.h"

namespace statustest {

// A started agent (settings loaded, unlocked with a fresh passphrase).
class AgentFixture {
 public:
  AgentFixture() {
    pytra_SetVerifierRoundsForTesting(1000);
    app_ = std::make_unique<CAgentApp>(ui_);
    app_->InitSettings();
    ok_ = app_->RequestUnlock("-", false) && !app_->IsLocked();
  }
  ~AgentFixture() {
    app_.reset();
    pytra_SetVerifierRoundsForTesting(0);
  }
  bool ok() const { return ok_; }
  CAgentApp& app() { return *app_; }
  dlgtest::ScriptedUi& ui() { return ui_; }

 private:
  agenttest::AgentTestEnv env_;
  dlgtest::ScriptedUi ui_;
  std::unique_ptr<CAgentApp> app_;
  bool ok_ = false;
};

}  // namespace statustest
