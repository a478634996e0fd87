// A stand-in for the agent's user interface, for tests that run a real
// CAgentApp without the program's windows: passphrase prompts answered
// with one passphrase, message boxes from a script, log rows recorded,
// refreshes passed on.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "agent/core/agentservices.h"
#include "agent/core/agentui.h"
#include "tests/agent/core/agent_test_env.h"

namespace dlgtest {

struct Box {
  unsigned int id;
  std::string text;
  unsigned flags;
};

// Answers message boxes from `answers` (OK when it runs out) and records
// them with the log rows.  The first-use and unlock prompts take
// "agent pw"; nothing else is expected to prompt through it.  A refresh
// of the main window or of the lock state calls `on_refresh` when set.
class ScriptedUi : public AgentUi {
 public:
  bool PromptUnlock(const std::string&, std::string* passphrase) override {
    *passphrase = "agent pw";
    return true;
  }
  bool PromptNewPassphrase(const std::string&, bool, const std::string&,
                           std::string* passphrase) override {
    *passphrase = "agent pw";
    return true;
  }
  bool PromptChangePassphrase(std::string*, std::string*) override { return false; }
  bool ConfirmKeyOperation(const std::string&, const std::string&, const std::string&,
                           const std::string&) override {
    return false;
  }
  int ShowMessageBox(unsigned int id, const std::string& text, unsigned flags) override {
    boxes.push_back({id, text, flags});
    if (answers.empty()) return kAgentIdOk;
    int answer = answers.front();
    answers.pop_front();
    return answer;
  }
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

  std::deque<int> answers;
  std::vector<Box> boxes;
  std::vector<agenttest::LoggedEvent> log;
  std::function<void()> on_refresh;
};

}  // namespace dlgtest
