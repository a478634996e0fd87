// A client authentication layer with our password and keyboard-interactive
// methods against the library's server role with scripted methods, joined
// in process, and a prompter that answers from a script.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/session/sshauthkbdint.h"
#include "client/session/sshauthpassword.h"
#include "client/session/sshauthprompt.h"
#include "qsh32/ssh2/sshauthscript.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"
#include "tests/qsh32/ssh2/ssh2_test_methods.h"
#include "tests/qsh32/ssh2/ssh2_test_stack.h"

namespace authtest {

// Every Ask method works the same way: it records the call, runs during_prompt, then compares the
// record's new length with its script. Call n takes entry n - 1, and a call past the end returns
// false. With passwords {"pw"}, the first AskPassword gives "pw" and the second cancels.
class ScriptedPrompter : public SshAuthPrompter {
 public:
  // One entry per dialog run; none left cancels.
  std::vector<std::string> passwords;
  struct Change {
    std::string old_password, new_password, retyped;
  };
  std::vector<Change> changes;
  std::vector<std::vector<std::string>> kbd_answers;
  // Runs inside every prompt (the library's loop keeps going in a modal
  // dialog); may disconnect.
  std::function<void()> during_prompt;

  // The lengths of these records double as the positions in the scripts, so clearing one of them
  // restarts its script.
  std::vector<std::string> captions, change_messages;
  int mismatches = 0;
  struct KbdCall {
    std::string name, instruction;
    std::vector<SshAuthKbdPrompt> prompts;
  };
  std::vector<KbdCall> kbd_calls;

  bool AskPassword(const std::string& caption, std::string* password) override {
    captions.push_back(caption);
    if (during_prompt) during_prompt();
    if (captions.size() > passwords.size()) return false;
    *password = passwords[captions.size() - 1];
    return true;
  }
  bool AskPasswordChange(const std::string& message, std::string* old_password,
                         std::string* new_password, std::string* retyped) override {
    // The caller must hand in empty strings, because on a cancel they go back untouched and old
    // content would look like an answer.
    EXPECT_TRUE(old_password->empty() && new_password->empty() && retyped->empty());
    change_messages.push_back(message);
    if (during_prompt) during_prompt();
    if (change_messages.size() > changes.size()) return false;
    const Change& c = changes[change_messages.size() - 1];
    *old_password = c.old_password;
    *new_password = c.new_password;
    *retyped = c.retyped;
    return true;
  }
  void ShowPasswordMismatch() override { mismatches++; }
  bool AskKbdInteractive(const std::string& name, const std::string& instruction,
                         const std::vector<SshAuthKbdPrompt>& prompts,
                         std::vector<std::string>* answers) override {
    kbd_calls.push_back({name, instruction, prompts});
    if (during_prompt) during_prompt();
    if (kbd_calls.size() > kbd_answers.size()) return false;
    *answers = kbd_answers[kbd_calls.size() - 1];
    return true;
  }
};

// Both stacks; Build starts them.
class AuthPair : public ssh2test::BareConnPair {
 public:
  // The context gets the address of preset, not its value, so a test can still set preset after
  // construction.
  AuthPair() {
    context.prompter = &prompter;
    context.preset_password = &preset;
    context.set_report_errors = [this](int on) { report_errors.push_back(on); };
  }
  // Close has to run here: the stacks point at prompter, context and report_errors, which are gone
  // by the time the base destructor runs. A preset set by a test must come from the library's
  // allocator, since it is freed here.
  ~AuthPair() {
    ssh_xfree_secret(preset);
    Close();
  }

  ScriptedPrompter prompter;
  SshAuthClientContext context;
  char* preset = nullptr;
  std::vector<int> report_errors;

  // Join hands &context to the client methods as their context argument, which is how they reach
  // the prompter and the preset.
  void Build(const std::vector<AuthMethodEntry>& methods,
             const std::vector<SshAuthServerMethodStruct>& server_methods) {
    Join(methods, &context, server_methods);
  }

  // A settled login may also be a failed one, so both ends must have recorded success as well.
  bool Authenticated(int limit_ms = 5000) {
    return RunUntilLoginSettled(limit_ms) && client_rec.authenticated &&
           server_rec.authenticated;
  }
  int DisconnectReason(int limit_ms = 5000) { return BareConnPair::DisconnectReason(limit_ms); }
};

inline AuthMethodEntry PasswordEntry() { return {"password", ssh_client_auth_password}; }
inline AuthMethodEntry KbdEntry() {
  return {"keyboard-interactive", ssh_client_auth_kbd_interactive};
}

}  // namespace authtest
