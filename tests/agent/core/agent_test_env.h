// A private environment for one agent-core test: its own HOME,
// XDG_CONFIG_HOME and XDG_RUNTIME_DIR (0700), LC_ALL=C, and the registry
// moved into the test's folder.  Also a recorder of what the agent's parts
// ask of the application object.
#pragma once

#include <sys/stat.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "agent/core/agentregkey.h"
#include "agent/core/agentservices.h"
#include "agent/core/agentsettings.h"
#include "platform/atomicfile.h"
#include "platform/registry.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/test_sshd.h"

namespace agenttest {

class AgentTestEnv {
 public:
  AgentTestEnv()
      : home_(Folder("home")),
        config_(Folder("config")),
        runtime_(Folder("runtime")),
        env_({{"HOME", home_.c_str()},
              {"XDG_CONFIG_HOME", config_.c_str()},
              {"XDG_RUNTIME_DIR", runtime_.c_str()},
              {"LC_ALL", "C"}}) {
    platform::SetRegistryRoot(tmp_.file("registry"));
  }
  ~AgentTestEnv() { platform::SetRegistryRoot(""); }

  const kvtest::TempDir& tmp() const { return tmp_; }
  std::string file(const std::string& name) const { return tmp_.file(name); }
  // The folder holding the registry key at `path` (backslash-separated).
  std::string KeyFolder(const std::string& path) const {
    CAgentRegKey opened(path, false);
    return opened.IsOpen() ? opened.GetHandle().dir() : "";
  }

 private:
  std::string Folder(const std::string& name) {
    std::string path = tmp_.file(name);
    mkdir(path.c_str(), 0700);
    return path;
  }

  kvtest::TempDir tmp_;
  std::string home_, config_, runtime_;
  kvtest::EnvScope env_;
};

// Makes registry writes below `folder` fail for one scope: after the first
// `allowed` of them went through, the next `failing` ones fail and later
// ones go through again.  Every value written (or deleted) replaces its
// key's values file, so each counts one.
class FailRegistryWrites {
 public:
  FailRegistryWrites(const std::string& folder, int allowed, int failing = 1) {
    Folder() = folder;
    Allowed() = allowed;
    Failing() = failing;
    Refused() = 0;
    platform::SetAtomicWriteHookForTesting(&Hook);
  }
  ~FailRegistryWrites() { platform::SetAtomicWriteHookForTesting(nullptr); }
  // Writes refused so far.
  static int refused() { return Refused(); }

 private:
  static std::string& Folder() {
    static std::string folder;
    return folder;
  }
  static int& Allowed() {
    static int allowed;
    return allowed;
  }
  static int& Failing() {
    static int failing;
    return failing;
  }
  static int& Refused() {
    static int refused;
    return refused;
  }
  static bool Hook(const std::string&, const std::string& target) {
    if (target.compare(0, Folder().size(), Folder()) != 0) return true;
    if (Allowed() > 0) {
      --Allowed();
      return true;
    }
    if (Refused() >= Failing()) return true;
    ++Refused();
    return false;
  }
};

struct LoggedEvent {
  int level;
  std::string text;
  bool operator==(const LoggedEvent& o) const { return level == o.level && text == o.text; }
};

inline std::ostream& operator<<(std::ostream& os, const LoggedEvent& e) {
  return os << "{" << e.level << ", \"" << e.text << "\"}";
}

// Records every call; confirmations answer `confirm`, unlock requests
// `unlock`.
class RecordingServices : public AgentServices {
 public:
  RecordingServices() { RegisterAgentSettings(&settings_); }

  void LogEvent(int level, const std::string& text, const AgentSourceChain* chain) override {
    events.push_back({level, text});
    if (chain)
      for (auto it = chain->rbegin(); it != chain->rend(); ++it)
        events.push_back({kAgentLogContinuation, " from : " + *it});
  }
  CAgentSettings& Settings() override { return settings_; }
  bool ConfirmPrivateKeyOp(const CAgentKey&, const std::string&, const std::string&) override {
    return confirm;
  }
  void NotifyStoreChanged(int hint) override { notified.push_back(hint); }
  int MessageBoxText(const std::string& text, unsigned) override {
    boxes.push_back(text);
    return kAgentIdOk;
  }
  int MessageBoxId(unsigned int id, unsigned) override {
    box_ids.push_back(id);
    return kAgentIdOk;
  }
  bool RequestUnlock(const std::string&, bool) override { return unlock; }

  std::vector<LoggedEvent> events;
  std::vector<int> notified;
  std::vector<std::string> boxes;
  std::vector<unsigned int> box_ids;
  bool confirm = true;
  bool unlock = false;

 private:
  CAgentSettings settings_;
};

}  // namespace agenttest
