/*
 * Puts passcode and PIN prompts, yes/no questions and warnings to one registered prompter, and
 * forwards report values to the setter of one registered connection. Both registrations are
 * process-wide, and a new one replaces the old. Without a prompter, warnings are dropped and
 * questions and prompts answer false. Texts are loaded from the string table and cut to byte
 * limits before display, while typed entries are cut after the prompter returns them. Entries are
 * wiped before each prompt and again when it is cancelled.
 */
#include "client/session/sshsecuriddlg.h"

#include <utility>

#include "client/res/resstrings.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"

namespace {

// Entries and the PIN shown are read into 100-byte buffers, the new-PIN
// message into 200 and texts into 255 (each with its terminator).
constexpr size_t kEntryMax = 99;
constexpr size_t kMessageMax = 199;
constexpr size_t kStringMax = 254;

SecurIdPrompter* g_prompter = nullptr;

// connection serves only as an identity to compare and is never dereferenced here.
struct ReportFlag {
  const void* connection = nullptr;
  std::function<void(int)> setter;
};

// A function-local static is built on first use, so registration works even during static
// initialisation.
ReportFlag& Registered() {
  static ReportFlag flag;
  return flag;
}

}  // namespace

// Returns the previous prompter, so that a caller can put it back later.
SecurIdPrompter* ssh_securid_dlg_set_prompter(SecurIdPrompter* prompter) {
  return std::exchange(g_prompter, prompter);
}

void ssh_securid_dlg_set_window(void* owner, void*) {
  if (g_prompter) g_prompter->SetOwner(owner);
}

void ssh_securid_dlg_set_report_flag(const void* connection, std::function<void(int)> setter) {
  Registered().connection = connection;
  Registered().setter = std::move(setter);
}

// Only the connection that registered last can clear the setter; one that ends after a newer one
// has registered leaves the newer setter in place.
void ssh_securid_dlg_clear_report_flag(const void* connection) {
  if (Registered().connection != connection) return;
  Registered().connection = nullptr;
  Registered().setter = nullptr;
}

void ssh_securid_dlg_report_errors(int value) {
  if (Registered().setter) Registered().setter(value);
}

// Shortens text to at most max bytes without splitting a UTF-8 character. With max 99 and a
// two-byte character at bytes 98 and 99, byte 99 is a continuation byte, so keep drops to 98 and
// the whole character goes.
void ssh_securid_dlg_cut(std::string* text, size_t max) {
  if (text->size() <= max) return;
  size_t keep = max;
  while (keep > 0 && (static_cast<unsigned char>((*text)[keep]) & 0xC0) == 0x80) --keep;
  // resize alone would leave the cut bytes, possibly part of a PIN, in the string's buffer.
  ssh_memzero(&(*text)[keep], text->size() - keep);
  text->resize(keep);
}

std::string ssh_securid_dlg_load_string(unsigned int id) {
  std::string text = LoadResString(id);
  ssh_securid_dlg_cut(&text, kStringMax);
  return text;
}

void ssh_securid_dlg_warn(unsigned int text_id, const std::string& text,
                          const std::string& caption) {
  if (g_prompter) g_prompter->Warn(text_id, text, caption);
}

bool ssh_securid_dlg_ask_yes_no(unsigned int text_id, const std::string& text,
                                const std::string& caption) {
  return g_prompter && g_prompter->AskYesNo(text_id, text, caption);
}

// On false the passcode is empty. On true it may be empty too, if the prompter accepted an empty
// entry.
bool ssh_securid_dlg_ask_passcode(std::string* passcode, int next_code) {
  ssh_wipe_string(passcode);
  if (!g_prompter || !g_prompter->AskPasscode(next_code != 0, passcode)) {
    ssh_wipe_string(passcode);
    return false;
  }
  ssh_securid_dlg_cut(passcode, kEntryMax);
  return true;
}

// Repeats the prompt until both entries match, or until the prompter or go_on ends it. min and max
// only fill the message; the entries are not compared with them here.
bool ssh_securid_dlg_ask_new_pin(std::string* pin, std::string* confirm, bool alphanumeric,
                                 uint32_t min, uint32_t max,
                                 const std::function<bool()>& go_on) {
  const unsigned int id = alphanumeric ? kStrSecurIdPinAlphanumeric : kStrSecurIdPinDigits;
  std::string message = FillResString(ssh_securid_dlg_load_string(id), {min, max});
  ssh_securid_dlg_cut(&message, kMessageMax);
  for (;;) {
    ssh_wipe_string(pin);
    ssh_wipe_string(confirm);
    bool ok = g_prompter && g_prompter->AskNewPin(message, pin, confirm);
    // Asked even after a successful prompt, since things may have changed while the dialog was
    // open; a false answer discards the accepted entries.
    if (go_on && !go_on()) ok = false;
    if (!ok) {
      // Cancel leaves both entries empty, so they match.
      ssh_wipe_string(pin);
      ssh_wipe_string(confirm);
      return false;
    }
    // Both are cut before the comparison, so entries that differ only beyond the limit count as
    // equal.
    ssh_securid_dlg_cut(pin, kEntryMax);
    ssh_securid_dlg_cut(confirm, kEntryMax);
    if (*pin == *confirm) return true;
    ssh_securid_dlg_warn(kStrSecurIdPinMismatch,
                         ssh_securid_dlg_load_string(kStrSecurIdPinMismatch),
                         ssh_securid_dlg_load_string(kStrSecurIdMismatchCaption));
    // Checked again after the mismatch box, before another prompt opens.
    if (go_on && !go_on()) {
      ssh_wipe_string(pin);
      ssh_wipe_string(confirm);
      return false;
    }
  }
}

bool ssh_securid_dlg_accept_system_pin() {
  return ssh_securid_dlg_ask_yes_no(kStrSecurIdAcceptPin,
                                    ssh_securid_dlg_load_string(kStrSecurIdAcceptPin),
                                    ssh_securid_dlg_load_string(kStrSecurIdAcceptPinCaption));
}

void ssh_securid_dlg_show_new_pin(const std::string& pin) {
  // Works on a copy, so the caller's PIN keeps its full length.
  std::string shown = pin;
  ssh_securid_dlg_cut(&shown, kEntryMax);
  std::string text = FillResString(ssh_securid_dlg_load_string(kStrSecurIdShowPin), {shown});
  ssh_securid_dlg_warn(kStrSecurIdShowPin, text,
                       ssh_securid_dlg_load_string(kStrSecurIdShowPinCaption));
  // The filled text contains the PIN as well, so both strings are wiped.
  ssh_wipe_string(&text);
  ssh_wipe_string(&shown);
}

void ssh_securid_dlg_new_pin_mode() {
  ssh_securid_dlg_warn(kStrSecurIdNewPinMode, ssh_securid_dlg_load_string(kStrSecurIdNewPinMode),
                       ssh_securid_dlg_load_string(kStrSecurIdNewPinModeCaption));
}

bool ssh_securid_dlg_ask_create_pin() {
  return ssh_securid_dlg_ask_yes_no(kStrSecurIdCreatePin,
                                    ssh_securid_dlg_load_string(kStrSecurIdCreatePin),
                                    ssh_securid_dlg_load_string(kStrSecurIdCreatePinCaption));
}
