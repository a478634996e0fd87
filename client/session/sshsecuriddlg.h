// The SecurID prompts: the passcode dialog (251), the new-PIN dialog (252)
// and the method's boxes, as plain functions over one process-wide
// prompter.  The program installs a windowed prompter, the connect driver
// and the tests scripted ones; with none installed every prompt answers
// Cancel or No and every box is skipped.
//
// The passcode, the PIN and its confirmation are cut to 99 bytes (at a
// character boundary), the new-PIN message to 199 and the PIN shown in the
// "Your new PIN is" box to 99.  Texts come from the string table, each cut
// to 254 bytes.  Whatever the prompter hands back is wiped by the caller
// of these functions once it has been used.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

// What the SecurID prompts show.  Boxes carry the string id of their text,
// so that a recorder can tell them apart.
class SecurIdPrompter {
 public:
  virtual ~SecurIdPrompter() = default;
  // Dialog 251; next_code shows the "Wait for token to change" line.  The
  // passcode comes in empty; false on Cancel.
  virtual bool AskPasscode(bool next_code, std::string* passcode) = 0;
  // Dialog 252 showing message; both fields come in empty.  false on Cancel.
  virtual bool AskNewPin(const std::string& message, std::string* pin, std::string* confirm) = 0;
  // A box with an exclamation icon and OK.
  virtual void Warn(unsigned int text_id, const std::string& text, const std::string& caption) = 0;
  // A box with a question icon, Yes and No; true for Yes.
  virtual bool AskYesNo(unsigned int text_id, const std::string& text,
                        const std::string& caption) = 0;
  // The window the prompts are placed over, as handed to
  // ssh_securid_dlg_set_window (an opaque handle; may be gone by the time
  // a prompt shows, so a prompter keeps it as a weak reference).
  virtual void SetOwner(void* owner) { (void)owner; }
};

// String ids of the prompts.
enum : unsigned int {
  kStrSecurIdPinAlphanumeric = 61296,
  kStrSecurIdPinDigits = 61297,
  kStrSecurIdPinMismatch = 61298,
  kStrSecurIdAcceptPin = 61299,
  kStrSecurIdShowPin = 61300,
  kStrSecurIdNewPinMode = 61301,
  kStrSecurIdCreatePin = 61302,
  kStrSecurIdMismatchCaption = 61303,
  kStrSecurIdAcceptPinCaption = 61304,
  kStrSecurIdShowPinCaption = 61305,
  kStrSecurIdNewPinModeCaption = 61306,
  kStrSecurIdCreatePinCaption = 61307,
};

// Installs the prompter (none: no prompts); returns the previous one.
SecurIdPrompter* ssh_securid_dlg_set_prompter(SecurIdPrompter* prompter);

// The owner of the prompts, handed on to the installed prompter.  The
// instance is not used: the string table is compiled in.
void ssh_securid_dlg_set_window(void* owner, void* instance);

// Registers the current connection's switch for its error boxes, under
// the connection's address; a later registration replaces it.
void ssh_securid_dlg_set_report_flag(const void* connection, std::function<void(int)> setter);
// Takes the connection's switch out again, if it is still the registered
// one (a connection calls this when it goes).
void ssh_securid_dlg_clear_report_flag(const void* connection);
// Hands value to the registered switch (0 silences the connection's error
// boxes); nothing when none is registered.
void ssh_securid_dlg_report_errors(int value);

// String `id` of the table, at most 254 bytes long.
std::string ssh_securid_dlg_load_string(unsigned int id);
// Cuts text to at most max bytes at a character boundary, wiping what is
// cut off.
void ssh_securid_dlg_cut(std::string* text, size_t max);

void ssh_securid_dlg_warn(unsigned int text_id, const std::string& text,
                          const std::string& caption);
bool ssh_securid_dlg_ask_yes_no(unsigned int text_id, const std::string& text,
                                const std::string& caption);

// Dialog 251; true on OK with the passcode (at most 99 bytes).
bool ssh_securid_dlg_ask_passcode(std::string* passcode, int next_code);

// Dialog 252 with 61296 (alphanumeric) or 61297 filled with min and max,
// again after the "do not match" box while the entries differ; Cancel
// empties both.  true when the last run ended with OK.  go_on, when given,
// is asked after every dialog and box: false ends the loop at once (the
// attempt was given up meanwhile) and the function returns false.
bool ssh_securid_dlg_ask_new_pin(std::string* pin, std::string* confirm, bool alphanumeric,
                                 uint32_t min, uint32_t max,
                                 const std::function<bool()>& go_on = nullptr);

// Question 61299; true for Yes.
bool ssh_securid_dlg_accept_system_pin();
// Box 61300 with the PIN (cut to 99 bytes).
void ssh_securid_dlg_show_new_pin(const std::string& pin);
// Box 61301.
void ssh_securid_dlg_new_pin_mode();
// Question 61302; true for Yes.
bool ssh_securid_dlg_ask_create_pin();
