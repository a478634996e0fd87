// The Status page tests' agent: a real CAgentApp in a scratch home whose
// user interface answers every passphrase prompt with one passphrase,
// records the event log's rows and passes refreshes on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/core/agentapp.h"
#include "agent/core/agentui.h"
#include "pytra/pytra_testing.h"
#include "tests/agent/core/agent_test_env.h"

namespace statustest {

class PassphraseUi : public AgentUi {
 public:
  bool PromptUnlock(const std::string&, std::string* passphrase) override {
    *passphrase = kPassphrase;
    return true;
  }
  bool PromptNewPassphrase(const std::string&, bool, const std::string&,
                           std::string* passphrase) override {
    *passphrase = kPassphrase;
    return true;
  }
  bool PromptChangePassphrase(std::string*, std::string*) override { return false; }
  bool ConfirmKeyOperation(const std::string&, const std::string&, const std::string&,
                           const std::string&) override {
    return false;
  }
  int ShowMessageBox(unsigned int, const std::string&, unsigned) override { return 1; }
  void OpenMainWindow() override {}
  void RefreshMainWindow() override {
    if (on_refresh) on_refresh();
  }
  void ShowLockState(bool) override {
    if (on_refresh) on_refresh();
  }
  void AddEventLogRow(int level, int, const std::string&, const std::string& message) override {
    log.push_back({level, message});
  }
  void RemoveFirstEventLogRow() override {}

  static constexpr const char* kPassphrase = "status page";
  std::function<void()> on_refresh;
  std::vector<agenttest::LoggedEvent> log;
};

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
  PassphraseUi& ui() { return ui_; }

 private:
  agenttest::AgentTestEnv env_;
  PassphraseUi ui_;
  std::unique_ptr<CAgentApp> app_;
  bool ok_ = false;
};

}  // namespace statustest
