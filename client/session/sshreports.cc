// The connection's boxes and prompts: texts from the string table, the
// report switch, the once-per-connection authentication-failure box, the
// protocol-1 policy, the SSH1 prompts and the SshClient callbacks.
#include "client/session/sshreports.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "platform/pathutil.h"
#include "client/settings/settingids.h"
#include "client/settings/sshkeyfile.h"
#include "client/settings/sshuser.h"
#include "client/settings/userdirs.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/crypto/sshpk.h"

// Turns connection events into boxes and prompts shown by a sink, and prompt answers into heap
// strings for the callers. Show and Ask are the gateways: both count open prompts and cope with a
// missing sink. The report switch links the rest: a cancelled prompt, a disconnection or the
// authentication-failure box turns it off so that one failure is not reported twice, and a
// passphrase entered later turns it on again. The free functions at the end unpack the context
// pointer and call the matching method.
#define SSH_DEBUG_MODULE "winProtClient"

namespace {

// A string-table text formatted with printf arguments.
std::string FormatText(const char* format, ...) {
  // Formats twice, first to measure and then to write. The first pass uses up its argument list,
  // so it gets the copy.
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // The measured length leaves out the terminating zero, so one byte is added for vsnprintf and
    // cut off again. "Port %d" with 22 measures 7, is written into 8 bytes and ends as 7. A
    // formatting error gives an empty string.
    out.resize(static_cast<size_t>(n) + 1);
    vsnprintf(&out[0], out.size(), format, ap);
    out.resize(static_cast<size_t>(n));
  }
#pragma GCC diagnostic pop
  va_end(ap);
  return out;
}

// True when the passphrase opens the private key file.
bool PassphraseOpensKey(const char* key_path, const std::string& passphrase) {
  // The key is read only as a test and freed at once; the result tells whether the read succeeded,
  // so an unreadable file counts like a wrong passphrase.
  SshUser user = ssh_user_initialize(nullptr, false);
  SshPrivateKey key = nullptr;
  char* comment = nullptr;
  int failed = ssh_privkey_read(user, key_path, passphrase.c_str(), &comment, &key);
  ssh_xfree(comment);
  if (key) ssh_private_key_free(key);
  ssh_user_free(user, false);
  return failed == 0;
}

// The last component of a key path.
std::string FileNamePart(const char* path) {
  std::string name = path ? path : "";
  SplitPath(name, nullptr, &name);
  return name;
}

// A heap copy of a secret typed into a prompt; the typed text is wiped.
char* TakeSecret(std::string* secret) {
  char* copy = ssh_xstrdup(secret->c_str());
  ssh_wipe_string(secret);
  return copy;
}

// Codes without a text of their own, such as 1 or 3, get the general connection failure.
unsigned int ConnectErrorText(int code) {
  switch (code) {
    case 2: return kSshTextHostUnknown;
    case 4: return kSshTextHostUnreachable;
    case 5: return kSshTextConnectionRefused;
    case 6: return kSshTextConnectTimedOut;
    default: return kSshTextConnectFailed;
  }
}

// The text of a disconnection reason; 0 for reason 13, which has none.
unsigned int DisconnectText(int reason, bool old_numbering) {
  // Reasons 1 to 11 map onto consecutive texts, so reason 7 is the first text plus 6. Reasons 4
  // and 12 mean different things in the two numberings and are picked out first. Values outside
  // the table, such as 0 or 16, get the general text.
  switch (reason) {
    case 4: return old_numbering ? kSshTextDisconnectFirst + 3 : kSshTextReservedCode;
    case 12: return old_numbering ? kSshTextAuthFailed : kSshTextTooManyConnections;
    case 13: return 0;
    case 14: return kSshTextNoMoreMethods;
    case 15: return kSshTextIllegalUserName;
    default:
      if (reason >= 1 && reason <= 11) return kSshTextDisconnectFirst + (reason - 1);
      return kSshTextDisconnectOther;
  }
}

// Fills in the caption's id only; Show loads the caption text, so a caller may set one of its own
// beforehand.
SshReportBox Box(unsigned int text_id, std::string text, unsigned int caption_id,
                 unsigned int icon, int help_context) {
  SshReportBox box;
  box.text_id = text_id;
  box.text = std::move(text);
  box.caption_id = caption_id;
  box.icon = icon;
  box.help_context = help_context;
  return box;
}

// Counts an open box or prompt for PromptOpen().
class PromptScope {
 public:
  // A counter and not a flag, because a box can run the event loop and another may open on top of
  // it. The destructor takes the count back on every way out.
  explicit PromptScope(int* open) : open_(open) { ++*open_; }
  ~PromptScope() { --*open_; }
  PromptScope(const PromptScope&) = delete;
  PromptScope& operator=(const PromptScope&) = delete;

 private:
  int* open_;
};

SshConnectionReports* Reports(void* context) { return static_cast<SshConnectionReports*>(context); }

}  // namespace

void ssh_user_key_file_list_free(UserKeyFileEntry* list) {
  if (!list) return;
  // The list ends at the first entry with a null path, which ListUserKeyFiles provides by
  // allocating one zeroed entry more than it fills.
  for (UserKeyFileEntry* e = list; e->path; ++e) ssh_xfree(e->path);
  ssh_xfree(list);
}

SshConnectionReports::SshConnectionReports(SshReportSink* sink, const CConfig* settings)
    : sink_(sink), settings_(settings) {}

// An authentication-failure box may still be scheduled with this object as its context.
SshConnectionReports::~SshConnectionReports() { ssh_cancel_timeouts(ShowAuthFailureBox, this); }

// Every box goes through here, so that PromptOpen() covers it.
int SshConnectionReports::Show(SshReportBox box) {
  if (box.caption.empty() && box.caption_id) box.caption = LoadResString(box.caption_id);
  // Without a sink a question counts as cancelled, so CheckSsh1Allowed refuses and does not agree
  // on the user's behalf.
  if (!sink_) return kSshAnswerCancel;
  PromptScope scope(&prompts_open_);
  return sink_->ShowBox(box);
}

// The sink is tested here, before the function passed in is called, so the callers' lambdas may
// use it without a check.
bool SshConnectionReports::Ask(const std::function<bool(std::string*)>& ask,
                               std::string* answer) {
  bool ok = false;
  if (sink_) {
    PromptScope scope(&prompts_open_);
    ok = ask(answer);
  }
  if (!ok) {
    // Giving up a prompt wipes whatever was typed and turns reports off, since the failure that
    // follows is the user's own choice and needs no box.
    ssh_wipe_string(answer);
    report_errors_ = 0;
  }
  return ok;
}

bool SshConnectionReports::AskPassphraseOf(const std::string& prompt, const char* comment,
                                           std::string* passphrase) {
  std::string shown = comment ? comment : "";
  return Ask([&](std::string* a) { return sink_->AskPassphrase(prompt, shown, a); }, passphrase);
}

void SshConnectionReports::ReportConnectError(int code) {
  // Code 0 means there was no error. Unlike ReportDisconnect, this leaves the report switch on.
  if (!report_errors_ || code == 0) return;
  unsigned int id = ConnectErrorText(code);
  Show(Box(id, FormatText(LoadResString(id).c_str(), host_.c_str()), kSshCaptionConnectionFailure,
           kSshBoxIconStop, kSshHelpConnectError));
}

void SshConnectionReports::ReportDisconnect(int reason, const char* message, bool old_numbering) {
  if (!report_errors_) return;
  // The switch goes off before the box appears: the box runs the event
  // loop, and an authentication-failure box scheduled just before must not
  // come up on top of it.
  report_errors_ = 0;
  unsigned int id = DisconnectText(reason, old_numbering);
  // Reason 13 shows nothing, but the switch is already off by now, so later reports stay silent as
  // well.
  if (id == 0) return;
  std::string text = LoadResString(id);
  SshReportBox box = Box(id, text, kSshCaptionDisconnection, kSshBoxIconStop, kSshHelpDisconnect);
  // A message from the server does not replace the standard text: both are put into a wrapper
  // text, the server's words first.
  if (message && *message) {
    box.wrapper_id = kSshTextServerResponded;
    box.text = FormatText(LoadResString(kSshTextServerResponded).c_str(), message, text.c_str());
  }
  Show(std::move(box));
}

void SshConnectionReports::ReportSsh1ExitStatus(int status, const char* last_warning) {
  // Only negative statuses are failures of the session; zero and above are ordinary exit codes.
  if (!report_errors_ || status >= 0) return;
  std::string warning;
  if (last_warning) {
    warning = last_warning;
  } else {
    // The library's warning is the fallback when the caller has none. It is a heap string and may
    // be null.
    char* text = ssh_get_last_warning();
    warning = text ? text : "";
    ssh_xfree(text);
  }
  Show(Box(kSshTextSsh1ExitStatus,
           FormatText(LoadResString(kSshTextSsh1ExitStatus).c_str(), status, warning.c_str()),
           kSshCaptionDisconnection, kSshBoxIconStop, 0));
}

void SshConnectionReports::ReportAuthenticationFailure(int result) {
  // Only result 0 is a failure. The shown flag is set when the box is scheduled, not when it
  // appears, so several failures in a row schedule one box.
  if (!report_errors_ || result != 0 || auth_failure_shown_) return;
  auth_failure_shown_ = true;
  // Shown from the event loop so that the caller is not held up inside its own callback while the
  // box is open.
  ssh_register_timeout(0, 0, ShowAuthFailureBox, this);
}

void SshConnectionReports::ShowAuthFailureBox(void* context) {
  SshConnectionReports* self = Reports(context);
  // Tested again because a disconnection or a cancelled prompt may have turned reports off since
  // the box was scheduled.
  if (!self->report_errors_) return;
  // This box is the connection's one failure report: the disconnection
  // that may arrive while it is open shows nothing more.
  self->report_errors_ = 0;
  self->Show(Box(kSshTextAuthFailed, LoadResString(kSshTextAuthFailed), kSshCaptionAuthFailure,
                 kSshBoxIconStop, kSshHelpAuthFailure));
}

// Decides whether to go on with a protocol-1 server. FIPS mode refuses before the warning level is
// even read. After that level 0 accepts silently, level 2 refuses with a box, and any other value
// asks, as does a connection without settings.
bool SshConnectionReports::CheckSsh1Allowed(const char* version) {
  SSH_DEBUG(3, ("protocol-1 server '%s'", version ? version : ""));
  if (settings_ && settings_->GetBool(setting::kFIPSMode)) {
    Show(Box(kSshTextSsh1Fips, LoadResString(kSshTextSsh1Fips), kSshCaptionSsh1,
             kSshBoxIconWarning, 0));
    return false;
  }
  int level = settings_ ? settings_->GetInt(setting::kSsh1WarningLevel) : 1;
  if (level == 0) return true;
  if (level == 2) {
    Show(Box(kSshTextSsh1Denied, LoadResString(kSshTextSsh1Denied), kSshCaptionSsh1,
             kSshBoxIconWarning, kSshHelpSsh1));
    return false;
  }
  SshReportBox box = Box(kSshTextSsh1Ask, LoadResString(kSshTextSsh1Ask), kSshCaptionSsh1,
                         kSshBoxIconWarning, kSshHelpSsh1);
  box.buttons = kSshBoxOkCancel;
  // Only OK accepts; closing or cancelling the box refuses the connection.
  return Show(std::move(box)) == kSshAnswerOk;
}

// Returns 1 with a heap copy that the caller owns, or 0 with a null result when the prompt was
// cancelled.
int SshConnectionReports::Ssh1AskPassword(char** out) {
  ssh_debug("winProtSsh1", 5, "CBSSH1AskPassword");
  *out = nullptr;
  std::string password;
  if (!Ask([this](std::string* a) { return sink_->AskPassword(a); }, &password)) return 0;
  *out = TakeSecret(&password);
  return 1;
}

// Gives the user three tries, checking each against the key file. 0 means cancelled and 1 means go
// on; the result may then still be null.
int SshConnectionReports::Ssh1AskPassphrase(char** out, const char* key_path,
                                            const char* comment) {
  ssh_debug("winProtSsh1", 5, "CBSSH1AskPassword");
  *out = nullptr;
  std::string prompt =
      FormatText(LoadResString(kSshTextSsh1PassphrasePrompt).c_str(), FileNamePart(key_path).c_str());
  std::string passphrase;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Removes the previous wrong try before the string is used for the next prompt.
    ssh_wipe_string(&passphrase);
    if (!AskPassphraseOf(prompt, comment, &passphrase)) return 0;
    // An empty entry ends the tries without an error and leaves the result null, which tells it
    // apart from a passphrase that was typed.
    if (passphrase.empty()) return 1;
    if (PassphraseOpensKey(key_path, passphrase)) {
      *out = TakeSecret(&passphrase);
      return 1;
    }
  }
  // Reached after the third wrong try. The last entry is still handed over with result 1, so the
  // caller goes on and meets the failure when it uses the key.
  Show(Box(kSshTextWrongPassphrase, LoadResString(kSshTextWrongPassphrase),
           kSshCaptionWrongPassphrase, kSshBoxIconWarning, kSshHelpWrongPassphrase));
  *out = TakeSecret(&passphrase);
  return 1;
}

// Private key files come first with kind 0, followed for SSH2 by keys that have a certificate,
// with kind 1. A key can therefore appear twice, once for each kind. The result is null when
// nothing is found; otherwise ssh_user_key_file_list_free releases it.
UserKeyFileEntry* SshConnectionReports::ListUserKeyFiles() {
  std::vector<std::pair<std::string, int>> entries;
  std::vector<std::string> files;
  ListUserPrivateKeyFiles(&files);
  for (const std::string& f : files) entries.emplace_back(f, 0);
  if (ssh2_) {
    files.clear();
    ListUserCertificateFiles(&files);
    for (const std::string& f : files) {
      // The key's path is the certificate's path without its last four characters, so 12
      // characters become 8. Shorter names would leave no path at all.
      if (f.size() <= 4) continue;
      std::string key = f.substr(0, f.size() - 4);
      if (FileExists(key)) entries.emplace_back(key, 1);
    }
  }
  if (entries.empty()) return nullptr;
  UserKeyFileEntry* list =
      static_cast<UserKeyFileEntry*>(ssh_xcalloc(entries.size() + 1, sizeof(UserKeyFileEntry)));
  for (size_t i = 0; i < entries.size(); ++i) {
    list[i].path = ssh_xstrdup(entries[i].first.c_str());
    list[i].kind = entries[i].second;
  }
  return list;
}

// Asks once and does not test the passphrase. An empty entry gives an empty string here, not null
// as in Ssh1AskPassphrase; null means that the prompt was cancelled.
void SshConnectionReports::AskPassphrase(const char* key_path, const char* comment, char** out) {
  *out = nullptr;
  std::string prompt =
      FormatText(LoadResString(kSshTextPassphrasePrompt).c_str(), FileNamePart(key_path).c_str());
  std::string passphrase;
  if (!AskPassphraseOf(prompt, comment, &passphrase)) return;
  *out = TakeSecret(&passphrase);
  // An earlier cancelled prompt may have turned reports off; entering a passphrase shows that the
  // user is going on, so failures count again.
  report_errors_ = 1;
}

// The echo flag tells the sink whether the typed answer may be visible. A cancelled prompt leaves
// the result null and turns reports off.
void SshConnectionReports::PamPrompt(const char* prompt, int echo, char** out) {
  *out = nullptr;
  std::string answer;
  std::string text = prompt ? prompt : "";
  if (!Ask([&](std::string* a) { return sink_->AskPam(text, echo != 0, a); }, &answer)) return;
  *out = TakeSecret(&answer);
}

// Kinds 0 to 2 are shown whatever the state of the report switch. A missing name is formatted as
// an empty string.
void SshConnectionReports::PublicKeyError(int kind, const char* name) {
  const char* n = name ? name : "";
  switch (kind) {
    case 0:
    case 1: {
      unsigned int id = kind == 0 ? kSshTextPublicKeyRead : kSshTextPublicKeyUse;
      Show(Box(id, FormatText(LoadResString(id).c_str(), n), kSshCaptionPublicKey, kSshBoxIconWarning, 0));
      break;
    }
    case 2:
      Show(Box(kSshTextWrongPassphrase, LoadResString(kSshTextWrongPassphrase),
               kSshCaptionWrongPassphrase, kSshBoxIconWarning, kSshHelpWrongPassphrase));
      break;
    case 3:
      // A failed signature reports a failure: not after the user gave up
      // (a cancelled PIN prompt of a token key clears the switch).
      if (!report_errors_) break;
      Show(Box(kSshTextSigningFailed, FormatText(LoadResString(kSshTextSigningFailed).c_str(), n),
               kSshCaptionSigningFailed, kSshBoxIconWarning, 0));
      break;
    default:
      SSH_DEBUG(2, ("unknown public-key error kind %d", kind));
      break;
  }
}

// The setting is a string with one digit per position: with "201", index 0 gives 2 and index 2
// gives 1. An index past the end, or a connection without settings, gives -1, so a caller can
// count upwards until it sees that.
int SshConnectionReports::PubKeyMethodDigit(int index) {
  std::string digits = settings_ ? settings_->GetCString(setting::kPubKeyMethods) : std::string();
  if (index < 0 || static_cast<size_t>(index) >= digits.size()) return -1;
  return digits[static_cast<size_t>(index)] - '0';
}

void SshConnectionReports::AuthBanner(const char* text) {
  std::string banner = text ? text : "";
  // The debug listener gets the banner even when there is no sink to display it.
  if (on_debug_) on_debug_(1, banner);
  if (!sink_) return;
  PromptScope scope(&prompts_open_);
  sink_->ShowBanner(banner);
}

// From here on the context must be the SshConnectionReports object itself; Reports casts it
// without a check.
UserKeyFileEntry* ListUserKeyFiles(void* context) { return Reports(context)->ListUserKeyFiles(); }
void CBAskPassphrase(const char* key_path, const char* comment, char** out, void* context) {
  Reports(context)->AskPassphrase(key_path, comment, out);
}
void CBPamPrompt(const char* prompt, int echo, char** out, void* context) {
  Reports(context)->PamPrompt(prompt, echo, out);
}
void CBPublicKeyError(int kind, const char* name, void* context) {
  Reports(context)->PublicKeyError(kind, name);
}
int CBPubKeyMethodDigit(int index, void* context) {
  return Reports(context)->PubKeyMethodDigit(index);
}
void CBAuthBanner(const char* text, void* context) { Reports(context)->AuthBanner(text); }
int CBSSH1AskPassword(char** out, void* context) { return Reports(context)->Ssh1AskPassword(out); }
int CBSSH1AskPassphrase(char** out, const char* key_path, const char* comment, void* context) {
  return Reports(context)->Ssh1AskPassphrase(out, key_path, comment);
}
