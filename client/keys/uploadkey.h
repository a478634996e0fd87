// Putting a public key on the server of the current SSH2 connection: the
// check that an upload can be asked for, the merge of the key's line into
// the server's authorization file, and the upload chain that a dialog (or
// the headless driver) runs over its own SFTP session.
//
// The chain, step by step (each "next" is a zero-delay timeout of the
// library's event loop; a "checked" step ends the run instead when Cancel
// was asked meanwhile):
//   Start -> session opened -> SFTP client ready -> home folder (realpath
//   of "") -> [ConfirmOverWrite: stat of the remote .pub, question 3183]
//   -> stat of the authorization file -> [download it] -> merged text
//   [edited] written to the local temporary file -> stat of the folder ->
//   [mkdir] -> upload of the .pub -> upload of the authorization file ->
//   mode 0644 on the authorization file, then on the .pub -> finish.
// Every ending path restores TransferMode (set to 1 while a chain object
// lives), deletes the temporary file and, once a session was asked for,
// closes the channel: the run has ended only when the channel-closed
// report came (or no session was ever asked for).
//
// Lifetime: the chain may be destroyed at any time (the dialog going away
// while the connection closes); every SFTP completion, timeout, session
// report and transfer job's end finds its chain through a registry of live
// chains and does nothing when it has gone.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

#include "client/filetransfer/sftpsessionhost.h"
#include "client/keys/keyui.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/sftp/sshfileclient.h"

class CConfig;
class CSshProtocolClient;

// True when the current connection exists and speaks SSH2; otherwise shows
// 61215 (caption 33318) over SSH1 or 61212 without a connection, and false.
bool CheckKeyUploadAllowed(KeyUi& ui);
// The same for the given connection (none: not connected).
bool CheckKeyUploadAllowed(const CSshProtocolClient* connection, KeyUi& ui);

// The public key file name of field 1250 may be uploaded: not empty and no
// control character or blank (either would put a second line into the
// authorization file).
bool IsUploadKeyNameAllowed(const std::string& name);

// The authorization file takes the key's OpenSSH one-line form (its name
// is "authorized_keys" or "authorized_keys2") rather than "key NAME.pub".
bool IsOpenSshAuthorizationFile(const std::string& auth_file_name);

// The OpenSSH one-line text of a public key file ("ssh-rsa AAAA... comment",
// no newline); false when the file holds no public key we can encode.
bool MakeOpenSshKeyLine(const std::string& pub_path, std::string* line);

// The authorization text with the key in it.  openssh_line null: the line
// "key " + pubkey_name + ".pub", put in front (with an LF) unless the text
// starts with it or holds it right after an LF.  openssh_line given: that
// line, put in front with an LF unless a line of the text already holds the
// same key type and blob (after any options).
std::string MergeAuthorizationText(const std::string& text, const std::string& pubkey_name,
                                   const std::string* openssh_line);

// The editor shows LF as CR LF and gives CR LF back as LF.
std::string AuthorizationTextForEditor(const std::string& text);
std::string AuthorizationTextFromEditor(const std::string& text);

// What the dialog's fields hold when the run starts.
struct KeyUploadFields {
  std::string key_path;              // local key path without ".pub"
  std::string pubkey_name;           // field 1250: the remote name without ".pub"
  std::string folder = ".ssh2";      // field 1150, relative to the home folder
  std::string auth_file = "authorization";  // field 1151
  bool view = false;                 // check box 1152
};

// The fields a dialog opens with for this key and server: the name part
// of the key path; ".ssh"/"authorized_keys" when the server's version line
// contains "OpenSSH", else ".ssh2"/"authorization".
KeyUploadFields DefaultKeyUploadFields(const std::string& key_path,
                                       const std::string& remote_version);

// How the chain copies one file over its SFTP client: the dialog hands it
// window-less transfer jobs, the headless driver the copy engine itself.
class KeyUploadTransfers {
 public:
  virtual ~KeyUploadTransfers() = default;
  // done(success) runs once, later, from the event loop; false when the
  // copy could not start (done never runs then).
  using Done = std::function<void(bool success)>;
  virtual bool Upload(SshFileClient client, const std::string& local_path,
                      const std::string& remote_path, Done done) = 0;
  virtual bool Download(SshFileClient client, const std::string& remote_path,
                        const std::string& local_path, Done done) = 0;
};

// What the chain asks of the dialog or driver that runs it.
class KeyUploadView {
 public:
  virtual ~KeyUploadView() = default;
  // Every box of the run.
  virtual KeyUi& Ui() = 0;
  // Shows the authorization text for editing (the view flag is set):
  // false on Cancel, else the edited text (LF newlines) in *text.
  virtual bool EditAuthorization(std::string* text) = 0;
  // The server's version names Windows (a failed mode change is then not
  // reported).
  virtual bool IsWindowsServer() = 0;
  // The run has ended (the dialog ends with Cancel).  Called once; the
  // chain may be destroyed from inside.
  virtual void ChainEnded() = 0;
};

class KeyUploadChain : private SftpSessionEvents {
 public:
  enum class Step {
    kIdle,               // fields editable
    kOpening,            // session asked for
    kConnecting,         // SFTP client waiting for the server's version
    kRealPath,           // home folder asked for
    kStatPublicKey,      // ConfirmOverWrite: does the .pub exist?
    kStatAuthorization,  // does the authorization file exist?
    kDownload,           // the authorization file comes down
    kMakeText,           // the merged text
    kStatFolder,         // does the folder exist?
    kMakeFolder,         // mkdir
    kUploadKey,          // the .pub goes up
    kUploadAuthorization,
    kSetModes,           // 0644, authorization file first
    kClosing,            // finished: the channel closes
    kEnded,
  };
  static const char* StepName(Step step);

  // settings: TransferMode (saved and set to 1 now, restored when the run
  // ends or the chain goes) and ConfirmOverWrite; none of the pointers may
  // be null and all must outlive the chain.
  KeyUploadChain(SftpSessionHost* session, KeyUploadTransfers* transfers, CConfig* settings,
                 KeyUploadView* view);
  ~KeyUploadChain() override;
  KeyUploadChain(const KeyUploadChain&) = delete;
  KeyUploadChain& operator=(const KeyUploadChain&) = delete;

  // Upload pressed: false (nothing happens) without a connection, with a
  // name that IsUploadKeyNameAllowed refuses, or when a run was started.
  bool Start(const KeyUploadFields& fields);
  // Cancel or Esc: before Start, and before an SFTP client exists, the run
  // ends at once; otherwise the next checked step ends it.
  void Cancel();

  Step step() const { return step_; }
  bool Running() const { return step_ != Step::kIdle && step_ != Step::kEnded; }
  bool Ended() const { return step_ == Step::kEnded; }
  // The remote home folder and the local temporary file of the run.
  const std::string& home() const { return home_; }
  const std::string& temp_path() const { return temp_path_; }

 private:
  static KeyUploadChain* Live(uint64_t id);
  void* Context() const;

  // SftpSessionEvents
  void OnSftpSessionUp(bool success, const std::string& reason) override;
  void OnSftpSessionClosed(uint32_t exit_value) override;

  void Next(Step step);
  static void CBNext(void* context);
  void RunStep();
  bool Checked();
  void Fail(const std::string& text);
  void Finish();
  void EndRun();
  void RestoreTransferMode();

  static void CBReady(void* context);
  static void CBRealPath(SshFileClientError status, const char* name, const char* long_name,
                         const SshFileAttributesStruct* attributes, const char* error_msg,
                         const char* lang, void* context);
  static void CBStat(SshFileClientError status, const SshFileAttributesStruct* attributes,
                     const char* error_msg, const char* lang, void* context);
  static void CBStatus(SshFileClientError status, const char* error_msg, const char* lang,
                       void* context);
  void OnStat(bool exists);
  void OnStatus(SshFileClientError status);
  void OnTransferDone(bool success);
  void MakeText();
  void SetModes();

  uint64_t id_;
  SftpSessionHost* session_;
  KeyUploadTransfers* transfers_;
  CConfig* settings_;
  KeyUploadView* view_;

  Step step_ = Step::kIdle;
  Step next_ = Step::kIdle;
  KeyUploadFields fields_;
  int saved_transfer_mode_ = 2;
  bool transfer_mode_restored_ = false;
  bool cancelled_ = false;
  bool session_asked_ = false;  // a session was asked for: the end is its close
  bool channel_open_ = false;
  SshFileClient client_ = nullptr;
  SshOperationHandle operation_ = nullptr;
  std::string home_;
  std::string temp_path_;
  std::string mode_path_;  // the remote path whose mode is being set
  bool second_file_ = false;
};
