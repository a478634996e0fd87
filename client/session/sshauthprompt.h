// What the client's password and keyboard-interactive methods need from
// the connection: the prompts (behind an interface, so the methods carry no
// window code), the password given with the connection and the switch that
// silences the connection's later error boxes.
//
// Prompts are modal and the library's event loop keeps running inside them,
// so a disconnect can arrive while one is open.  The owner therefore marks
// the context disconnected instead of freeing it while PromptOpen() holds;
// a method whose prompt returns after an abort or a disconnect wipes what
// was typed and answers nothing.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct SshAuthKbdPrompt {
  std::string text;
  bool echo;
};

class SshAuthPrompter {
 public:
  virtual ~SshAuthPrompter() = default;
  // The password dialog with the given caption; false on Cancel.
  virtual bool AskPassword(const std::string& caption, std::string* password) = 0;
  // The password change dialog showing message; the three fields come in
  // empty.  false on Cancel.
  virtual bool AskPasswordChange(const std::string& message, std::string* old_password,
                                 std::string* new_password, std::string* retyped) = 0;
  // The plain box "Passwords didn't match!".
  virtual void ShowPasswordMismatch() = 0;
  // One dialog for all prompts of an information request; answers receives
  // what the dialog could take (it may hold fewer entries than there are
  // prompts).  false on Cancel.
  virtual bool AskKbdInteractive(const std::string& name, const std::string& instruction,
                                 const std::vector<SshAuthKbdPrompt>& prompts,
                                 std::vector<std::string>* answers) = 0;
};

// Handed to the methods as their client pointer.
struct SshAuthClientContext {
  SshAuthPrompter* prompter = nullptr;
  // The configuration's preset password field (may be NULL): taken once by
  // the password method, which clears the field.
  char** preset_password = nullptr;
  // The setting "PasswordPrompt"; empty keeps "Enter Password".
  std::string password_caption;
  // The connection's SetReportErrors; may be empty.
  std::function<void(int)> set_report_errors;

  // Prompt bookkeeping.  The owner calls MarkDisconnected when the
  // connection goes and must keep the context (and whatever the methods'
  // completions reach) until PromptOpen() is false.
  int prompts_open = 0;
  bool disconnected = false;
  bool PromptOpen() const { return prompts_open > 0; }
  void MarkDisconnected() { disconnected = true; }
};

// Overwrites the string's bytes, then empties it.
void SshAuthWipeString(std::string* s);
void SshAuthWipeStrings(std::vector<std::string>* v);

// The marker a method keeps in its state slot while its prompt is open, so
// that the library's abort (operation 3) reaches it during the prompt.
struct SshAuthOpenPrompt {
  bool aborted = false;
};

// Marks the prompt aborted when the slot holds one; true when it did.
bool SshAuthAbortOpenPrompt(void** state_slot);
