// What the client's password and keyboard-interactive methods need from
// the connection: the prompts (behind an interface, so the methods carry no
// window code), the password given with the connection and the switch that
// silences the connection's later error boxes; and the prompt bookkeeping
// that every authentication method (publickey too) shares.
//
// Prompts are modal and the library's event loop keeps running inside them,
// so a disconnect can arrive while one is open.  The owner therefore marks
// the context disconnected instead of freeing it while PromptOpen() holds;
// a method whose prompt returns after an abort or a disconnect wipes what
// was typed and answers nothing.  Every method runs its prompts through
// SshAuthRunPrompt, which does that bookkeeping.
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

// The connection's side of the prompt bookkeeping, in each record the
// methods get as their client pointer.  The owner calls MarkDisconnected
// when the connection goes and must keep the record (and whatever the
// methods' completions reach) until PromptOpen() is false.
struct SshAuthPromptCount {
  int prompts_open = 0;
  bool disconnected = false;
  bool PromptOpen() const { return prompts_open > 0; }
  void MarkDisconnected() { disconnected = true; }
};

// Handed to the methods as their client pointer.
struct SshAuthClientContext : SshAuthPromptCount {
  SshAuthPrompter* prompter = nullptr;
  // The configuration's preset password field (may be NULL): taken once by
  // the password method, which clears the field.
  char** preset_password = nullptr;
  // The setting "PasswordPrompt"; empty keeps "Enter Password".
  std::string password_caption;
  // The connection's SetReportErrors; may be empty.
  std::function<void(int)> set_report_errors;
};

// The attempt's side: where the method's abort (operation 3) finds it
// while a prompt of the attempt is open: in the method's state, or, for a
// method that keeps none, in the state slot itself (the marker).
struct SshAuthOpenPrompt {
  int open = 0;          // prompts of the attempt open now
  bool aborted = false;  // the layer aborted the attempt meanwhile

  // For the method's abort: marks the attempt aborted when a prompt of it
  // is open; true when it did (the code around the prompt then ends the
  // attempt).
  bool AbortIfOpen();
};

enum class SshAuthPromptEnd {
  kGoOn,          // the attempt goes on with what the prompt gave
  kAborted,       // the layer let go of the attempt: touch neither the slot
                  // nor what the layer handed over; free the method's state
                  // once attempt->open is 0
  kDisconnected,  // the connection went: send nothing
};

// Runs one modal prompt counted on both sides, then checks for an abort
// and a disconnect, in that order.  mark_slot, when given, is the state
// slot of a method without state: it holds the attempt for the run and is
// cleared afterwards unless the layer aborted (which clears it itself).
SshAuthPromptEnd SshAuthRunPrompt(SshAuthPromptCount* count, SshAuthOpenPrompt* attempt,
                                  void** mark_slot, const std::function<void()>& prompt);

// The abort of a method without state: marks the attempt in the slot
// aborted and clears the slot; true when the slot held one.
bool SshAuthAbortOpenPrompt(void** state_slot);
