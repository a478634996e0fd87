// What a connection shows to the user and asks of the user: the boxes for a
// failed connect, a disconnection, an SSH1 session that ended badly and a
// failed authentication, the protocol-1 policy, the SSH1 prompts, and the
// prompt callbacks that the authentication methods reach through SshClient.
//
// The module draws nothing itself: every box and prompt goes to an
// SshReportSink, which the application implements with its message boxes
// and dialogs (and tests and the headless driver with recorders).  Failure
// boxes are governed by the connection's report switch (reportErrors): they
// appear only while it is set, a cancelled prompt clears it, and one
// connection shows at most one failure box.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <utility>

class CConfig;

// Buttons, pictures and answers of the boxes, with the customary values of
// the program's message-box helpers.
enum : unsigned int {
  kSshBoxOk = 0x0,
  kSshBoxOkCancel = 0x1,
  kSshBoxIconStop = 0x10,
  kSshBoxIconWarning = 0x30,
};
enum : int {
  kSshAnswerOk = 1,
  kSshAnswerCancel = 2,
};

// String-table ids of the texts and captions used here.
enum : unsigned int {
  kSshTextHostUnknown = 33013,
  kSshTextHostUnreachable = 33015,
  kSshTextConnectionRefused = 33016,
  kSshTextConnectTimedOut = 33017,
  kSshTextConnectFailed = 33018,
  kSshTextDisconnectFirst = 33019,    // reason 1; reasons 1 to 11 follow in order
  kSshTextDisconnectOther = 33031,
  kSshTextAuthFailed = 33030,         // also reason 12 with the old numbering
  kSshTextReservedCode = 33317,       // reason 4 without the old numbering
  kSshTextTooManyConnections = 33313, // reason 12 without the old numbering
  kSshTextNoMoreMethods = 33315,      // reason 14
  kSshTextIllegalUserName = 33316,    // reason 15
  kSshTextServerResponded = 33278,    // "Server responded ..." around a reason text
  kSshTextSsh1ExitStatus = 33279,
  kSshTextSsh1Fips = 3220,
  kSshTextSsh1Denied = 33319,
  kSshTextSsh1Ask = 33320,
  kSshTextSsh1PassphrasePrompt = 33250,
  kSshTextWrongPassphrase = 33252,
  kSshTextPassphrasePrompt = 33298,
  kSshTextPublicKeyRead = 33300,
  kSshTextPublicKeyUse = 33301,
  kSshTextSigningFailed = 33372,
  kSshCaptionConnectionFailure = 33275,
  kSshCaptionDisconnection = 33276,
  kSshCaptionAuthFailure = 33277,
  kSshCaptionSsh1 = 33318,
  kSshCaptionWrongPassphrase = 33251,
  kSshCaptionPublicKey = 33299,
  kSshCaptionSigningFailed = 33373,
  kSshCaptionServerMessage = 3123,
};

// Help contexts of the boxes.
enum : int {
  kSshHelpConnectError = 4004,
  kSshHelpAuthFailure = 4005,
  kSshHelpSsh1 = 4009,
  kSshHelpWrongPassphrase = 4012,
  kSshHelpDisconnect = 5003,
};

// One box, with its text already formatted.
struct SshReportBox {
  unsigned int text_id = 0;     // the reason or message text's id
  unsigned int wrapper_id = 0;  // kSshTextServerResponded when the server's message wraps it
  std::string text;
  unsigned int caption_id = 0;
  std::string caption;
  unsigned int buttons = kSshBoxOk;
  unsigned int icon = kSshBoxIconStop;
  int help_context = 0;  // 0: no Help button
};

// Where boxes and prompts go.  Every call is modal: the library's event
// loop may run inside it (SshConnectionReports::PromptOpen() holds then).
class SshReportSink {
 public:
  virtual ~SshReportSink() = default;
  // Shows the box; returns kSshAnswerOk or kSshAnswerCancel.
  virtual int ShowBox(const SshReportBox& box) = 0;
  // The server's authentication banner, in the banner dialog.
  virtual void ShowBanner(const std::string& text) = 0;
  // The password dialog; false on Cancel.
  virtual bool AskPassword(std::string* password) = 0;
  // The passphrase dialog with its caption (the prompt) and the key's
  // comment; the field comes in empty.  false on Cancel.
  virtual bool AskPassphrase(const std::string& prompt, const std::string& comment,
                             std::string* passphrase) = 0;
  // The PAM prompt dialog; echo shows the answer as typed.  false on Cancel.
  virtual bool AskPam(const std::string& prompt, bool echo, std::string* answer) = 0;
};

// One entry of an identity list: a private key file (kind 0) or the key
// file beside a user certificate (kind 1).  A list ends with an entry whose
// path is NULL.
struct UserKeyFileEntry {
  char* path;
  int32_t kind;
};
// Frees a list and its paths (NULL is ignored).
void ssh_user_key_file_list_free(UserKeyFileEntry* list);

// The callbacks that SshClient carries for the authentication methods;
// context is the connection's SshConnectionReports.
//   identity list (NULL when empty; freed with ssh_user_key_file_list_free)
typedef UserKeyFileEntry* (*SshClientListKeyFilesProc)(void* context);
//   passphrase: *out gets a heap copy (wipe and free with ssh_xfree_secret)
//   or NULL on Cancel
typedef void (*SshClientAskPassphraseProc)(const char* key_path, const char* comment, char** out,
                                           void* context);
//   PAM prompt: *out as above
typedef void (*SshClientPamPromptProc)(const char* prompt, int echo, char** out, void* context);
//   public-key error box of kind 0 to 3
typedef void (*SshClientPublicKeyErrorProc)(int kind, const char* name, void* context);
//   key-source digit at index, or -1 past the end
typedef int (*SshClientPubKeyMethodProc)(int index, void* context);

// The reports of one connection.
class SshConnectionReports {
 public:
  // settings: the store that FIPSMode, Ssh1WarningLevel and PubKeyMethods
  // are read from (normally GetSettings()); both must outlive the object.
  SshConnectionReports(SshReportSink* sink, const CConfig* settings);
  // Cancels a scheduled authentication-failure box.
  ~SshConnectionReports();
  SshConnectionReports(const SshConnectionReports&) = delete;
  SshConnectionReports& operator=(const SshConnectionReports&) = delete;

  // The host named in the connect-error boxes.
  void SetHost(const std::string& host) { host_ = host; }
  // The application's debug-text callback, which also gets the banner.
  void SetDebugCallback(std::function<void(int always_display, const std::string& text)> cb) {
    on_debug_ = std::move(cb);
  }
  // ListUserKeyFiles adds the certificate keys only for an SSH2 connection.
  void SetSsh2(bool ssh2) { ssh2_ = ssh2; }

  // The report switch (starts at 1).
  int report_errors() const { return report_errors_; }
  void SetReportErrors(int flag) { report_errors_ = flag; }

  // True while a box or prompt of this object is open (the library runs
  // inside it): the owner must not free the connection meanwhile.
  bool PromptOpen() const { return prompts_open_ > 0; }

  // A failed TCP connect, by the library's connect error code (0: none).
  void ReportConnectError(int code);
  // A disconnection; message is the server's text (NULL or "" for none).
  // old_numbering is the transport's old-numbering compatibility flag.
  // Clears the report switch before its box appears, so that nothing
  // scheduled earlier (the authentication-failure box) follows it.
  void ReportDisconnect(int reason, const char* message, bool old_numbering);
  // An SSH1 session that ended with a negative status, with the library's
  // last warning text (NULL: taken from the library).
  void ReportSsh1ExitStatus(int status, const char* last_warning);
  // Result of user authentication: a failure schedules the box once per
  // connection, shown from a zero-delay timeout.
  void ReportAuthenticationFailure(int result);
  // The protocol-1 policy for a server that speaks only protocol 1.
  bool CheckSsh1Allowed(const char* version);

  // The SSH1 prompts: 1 go on, 0 cancelled.  *out gets a heap copy or
  // NULL (wipe and free with ssh_xfree_secret).
  int Ssh1AskPassword(char** out);
  int Ssh1AskPassphrase(char** out, const char* key_path, const char* comment);

  // The SshClient callbacks (see the typedefs above).
  UserKeyFileEntry* ListUserKeyFiles();
  void AskPassphrase(const char* key_path, const char* comment, char** out);
  void PamPrompt(const char* prompt, int echo, char** out);
  void PublicKeyError(int kind, const char* name);
  int PubKeyMethodDigit(int index);
  // The server's banner: to the debug callback (always display), then shown.
  void AuthBanner(const char* text);

 private:
  int Show(SshReportBox box);
  // Runs one prompt; Cancel wipes what was typed and turns the switch off.
  bool Ask(const std::function<bool(std::string*)>& ask, std::string* answer);
  bool AskPassphraseOf(const std::string& prompt, const char* comment, std::string* passphrase);
  static void ShowAuthFailureBox(void* context);

  SshReportSink* sink_;
  const CConfig* settings_;
  std::string host_;
  std::function<void(int, const std::string&)> on_debug_;
  bool ssh2_ = true;
  int report_errors_ = 1;
  bool auth_failure_shown_ = false;
  int prompts_open_ = 0;
};

// C-style entry points with the connection's SshConnectionReports as
// context, for SshClient, the SSH1 client and the authentication layer.
UserKeyFileEntry* ListUserKeyFiles(void* context);
void CBAskPassphrase(const char* key_path, const char* comment, char** out, void* context);
void CBPamPrompt(const char* prompt, int echo, char** out, void* context);
void CBPublicKeyError(int kind, const char* name, void* context);
int CBPubKeyMethodDigit(int index, void* context);
void CBAuthBanner(const char* text, void* context);
int CBSSH1AskPassword(char** out, void* context);
int CBSSH1AskPassphrase(char** out, const char* key_path, const char* comment, void* context);
