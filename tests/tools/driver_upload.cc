// The public-key upload of kv_connect_driver (see driver_upload.h).
#include "tests/tools/driver_upload.h"

#include <string.h>

#include <memory>
#include <vector>

#include "client/filecopy/filetransferwin.h"
#include "client/keys/uploadkey.h"
#include "client/res/resstrings.h"
#include "client/settings/settingids.h"
#include "qsh32/core/ssheloop.h"
#include "tests/tools/driver_script.h"

namespace kvdriver {
namespace {

// Runs the public-key upload chain without a user interface and prints each step. Options gather
// in g_upload, and StartKeyUpload turns them into fields and creates an Upload, which holds the
// session host, the copy driver, the box answers and the chain that uses them. The chain calls
// back into these objects, and their work continues in event-loop callbacks. When the chain
// reports its end, the Upload deletes itself from a timeout and then calls the caller's done. A
// lost connection is passed on through the flag in g_upload, which the session host reads.
struct UploadRun {
  bool wanted = false;
  std::string key;
  std::vector<std::pair<std::string, std::string>> sets;
  bool disconnected = false;
};
UploadRun g_upload;

// The boxes as lines, answered from the --box queue.
class PrintingKeyUi : public KeyUi {
 public:
  // The queue stays the caller's and is used up box by box. It may be null: the answer is then
  // empty, which counts as yes or ok.
  explicit PrintingKeyUi(std::deque<std::string>* answers) : answers_(answers) {}
  int Box(const KeyBox& box) override {
    bool had = false;
    std::string answer = answers_ ? Take(answers_, &had) : std::string();
    // The buttons value also carries icon and default-button bits. MB_YESNO | MB_ICONQUESTION is
    // 0x24, and masking with 0xF leaves 4, which is MB_YESNO.
    unsigned int set = box.buttons & MB_TYPEMASK;
    bool yes_no = set == MB_YESNO || set == MB_YESNOCANCEL;
    int result;
    if (answer == "no")
      result = yes_no ? IDNO : IDCANCEL;
    else if (answer == "cancel")
      result = IDCANCEL;
    else
      result = yes_no ? IDYES : IDOK;
    const char* name = result == IDYES ? "yes" : result == IDNO ? "no" : result == IDOK ? "ok" : "cancel";
    std::string caption = box.caption_id ? LoadResString(box.caption_id) : box.caption;
    Print("BOX " + std::to_string(box.buttons) + " " + std::to_string(box.icon) + " | " +
          Flat(caption) + " | " + Flat(box.text) + " -> " + name);
    return result;
  }

 private:
  std::deque<std::string>* answers_;
};

// The session channel over the driver's connection.
class DriverSftpHost : public SftpSessionHost {
 public:
  explicit DriverSftpHost(CSshProtocolClient* connection) : connection_(connection) {}
  // The Session can outlive the host, because the connection still holds it as callback context.
  // Clearing owner keeps CBOpened and CBClosed away from the destroyed host and its listener;
  // CBClosed still frees the Session.
  ~DriverSftpHost() override {
    if (session_) session_->owner = nullptr;
  }

  bool HasConnection() override { return connection_ != nullptr && !g_upload.disconnected; }
  bool IsSsh2() override { return connection_ && connection_->IsSsh2(); }
  bool IsDisconnectRequested() override {
    return connection_ && connection_->IsDisconnectRequested();
  }
  bool IsDisconnected() override { return g_upload.disconnected; }
  std::string HostName() override { return "127.0.0.1"; }
  // Allows one session at a time and returns 0 or -1. The stream is taken over in either case: a
  // failure destroys it here, and after a success CBClosed does.
  int OpenSftpSession(SshStream stream, SftpSessionEvents* events) override {
    if (!HasConnection() || session_) {
      ssh_stream_destroy(stream);
      return -1;
    }
    auto* s = new Session{this, events, stream, nullptr, false};
    SessionChannel channel = connection_->OpenSftpSession(stream, CBOpened, CBClosed, s);
    if (!channel) {
      delete s;
      ssh_stream_destroy(stream);
      return -1;
    }
    s->channel = channel;
    session_ = s;
    return 0;
  }
  void CloseChannel() override {
    // Asks for the close at most once. session_ stays set until CBClosed runs, so a new session
    // cannot be opened in between.
    if (!session_ || session_->close_asked || !session_->channel || !HasConnection()) return;
    session_->close_asked = true;
    connection_->CloseChannel(session_->channel);
  }
  void Detach(SftpSessionEvents* events) override {
    // Only the listener of the current session can detach itself. The channel stays open, and its
    // later callbacks just have nobody to tell.
    if (session_ && session_->events == events) session_->events = nullptr;
  }

 private:
  struct Session {
    DriverSftpHost* owner;
    SftpSessionEvents* events;
    SshStream stream;
    SessionChannel channel;
    bool close_asked;
  };
  static void CBOpened(int success, SessionChannel channel, void* context) {
    Session* s = static_cast<Session*>(context);
    if (success) s->channel = channel;
    Print(std::string("EVENT upload-session ") + (success ? "up" : "refused"));
    if (s->owner && s->events) s->events->OnSftpSessionUp(success != 0, std::string());
  }
  static void CBClosed(uint32_t exit_value, void* context) {
    Session* s = static_cast<Session*>(context);
    // The listener is picked out before the Session is deleted and called as the very last step.
    // By then session_ is null, so the listener may open another session or destroy the host.
    SftpSessionEvents* events = s->owner ? s->events : nullptr;
    if (s->owner && s->owner->session_ == s) s->owner->session_ = nullptr;
    ssh_stream_destroy(s->stream);
    delete s;
    Print("EVENT upload-session closed " + std::to_string(exit_value));
    if (events) events->OnSftpSessionClosed(exit_value);
  }

  CSshProtocolClient* connection_;
  Session* session_ = nullptr;
};

// One file over the lent SFTP client with the copy engine's driver.
class EngineTransfers : public KeyUploadTransfers {
 public:
  bool Upload(SshFileClient client, const std::string& local_path, const std::string& remote_path,
              Done done) override {
    return Run(client, true, local_path, remote_path, std::move(done));
  }
  bool Download(SshFileClient client, const std::string& remote_path,
                const std::string& local_path, Done done) override {
    return Run(client, false, remote_path, local_path, std::move(done));
  }

 private:
  struct Copy {
    Done done;
    bool errors = false;
  };
  static void CBError(SshFileCopyError, const char* message, void* context) {
    static_cast<Copy*>(context)->errors = true;
    Print("EVENT upload-copy-error " + Flat(message ? message : ""));
  }
  static void CBDone(SshFileCopyError error, const char*, void* context) {
    // Takes back the Copy that Run allocated, so it is freed on return. An error reported along
    // the way makes the result false even when the final code is SSH_FC_OK.
    std::unique_ptr<Copy> copy(static_cast<Copy*>(context));
    if (copy->done) copy->done(error == SSH_FC_OK && !copy->errors);
  }
  // False means that nothing was started and done will not be called; "/tmp/a*b" ends this way.
  // After true, the result is left to CBDone.
  static bool Run(SshFileClient client, bool upload, const std::string& source,
                  const std::string& target, Done done) {
    // A location is a pattern: this driver copies plain names only.
    if (source.find_first_of("*?[](){}|#\\") != std::string::npos) return false;
    SshFileCopyTransferAttrsStruct attrs;
    file_transfer_default_attributes(&attrs);
    attrs.dest_must_be_dir = false;
    attrs.recurse = false;
    auto* copy = new Copy{std::move(done)};
    SshADTContainer locations = ssh_adt_create_generic(SSH_ADT_LIST, nullptr, nullptr, nullptr);
    ssh_adt_insert(locations, const_cast<char*>(source.c_str()));
    file_transfer_start(client, upload, locations, target.c_str(), &attrs, CBDone, CBError,
                        nullptr, nullptr, copy);
    ssh_adt_destroy(locations);
    return true;
  }
};

// The run: the chain and what it was handed.
class Upload : public KeyUploadView {
 public:
  Upload(CSshProtocolClient* connection, CConfig* settings, std::deque<std::string>* answers,
         std::function<void()> done)
      : host_(connection), ui_(answers), settings_(settings), done_(std::move(done)),
        windows_(connection && connection->IsWindowsServer()) {
    // The chain gets pointers to host_ and transfers_, so it is made once the members exist.
    chain_ = std::make_unique<KeyUploadChain>(&host_, &transfers_, settings, this);
  }
  KeyUploadChain& chain() { return *chain_; }

  KeyUi& Ui() override { return ui_; }
  bool EditAuthorization(std::string* text) override {
    Print("EDIT | " + Flat(*text));
    return true;
  }
  // Answered from the value read in the constructor, so the connection is not needed for it later.
  bool IsWindowsServer() override { return windows_; }
  void ChainEnded() override {
    if (!chain_->temp_path().empty()) Print("TEMP " + chain_->temp_path());
    // The chain may not be destroyed from inside its own call.
    ssh_register_timeout(0, 0, CBEnd, this);
  }

 private:
  // Runs from the event loop, with no chain call left on the stack. done and settings are copied
  // out first because they are used after the delete, and done comes last, when the whole run is
  // gone.
  static void CBEnd(void* context) {
    Upload* self = static_cast<Upload*>(context);
    std::function<void()> done = std::move(self->done_);
    CConfig* settings = self->settings_;
    delete self;
    Print("UPLOAD done");
    Print("TRANSFERMODE " + std::to_string(settings->GetInt(setting::kTransferMode)));
    if (done) done();
  }

  DriverSftpHost host_;
  EngineTransfers transfers_;
  PrintingKeyUi ui_;
  CConfig* settings_;
  std::function<void()> done_;
  bool windows_;
  // Declared last so that it is destroyed first, while the host, transfers and box answers it
  // works with still exist.
  std::unique_ptr<KeyUploadChain> chain_;
};

}  // namespace

UploadOption TakeUploadOption(const std::string& name, const std::string& value) {
  if (name == "--upload-key") {
    g_upload.wanted = true;
    g_upload.key = value;
    return UploadOption::kTaken;
  }
  if (name != "--upload-set") return UploadOption::kNotMine;
  size_t eq = value.find('=');
  // Only the first "=" splits, so "name=a=b" sets name to "a=b". Without any "=", substr returns
  // the whole text and the npos test below refuses it.
  std::string key = value.substr(0, eq);
  if (eq == std::string::npos ||
      (key != "folder" && key != "auth" && key != "name" && key != "view" && key != "cancel")) {
    fprintf(stderr, "bad --upload-set %s\n", value.c_str());
    return UploadOption::kBad;
  }
  g_upload.sets.emplace_back(key, value.substr(eq + 1));
  return UploadOption::kTaken;
}

bool KeyUploadWanted() { return g_upload.wanted; }

// The flag is not cleared again: from here on each DriverSftpHost reports no connection and
// neither opens nor closes channels.
void KeyUploadConnectionLost() { g_upload.disconnected = true; }

void CheckKeyUploadWithoutConnection(std::deque<std::string>* answers) {
  PrintingKeyUi ui(answers);
  if (!CheckKeyUploadAllowed(nullptr, ui)) Print("UPLOAD refused");
}

// done is called directly when the check refuses, otherwise later from CBEnd. The settings and the
// answer queue must therefore live until done is called.
void StartKeyUpload(CSshProtocolClient* connection, CConfig* settings,
                    std::deque<std::string>* answers, std::function<void()> done) {
  std::deque<std::string>* box_answers = answers;
  PrintingKeyUi check_ui(box_answers);
  if (!CheckKeyUploadAllowed(connection, check_ui)) {
    Print("UPLOAD refused");
    if (done) done();
    return;
  }
  KeyUploadFields fields = DefaultKeyUploadFields(g_upload.key, connection->GetRemoteVersion());
  bool cancel = false;
  // Applied in command-line order over the defaults, so the last of two values for the same field
  // wins.
  for (const auto& set : g_upload.sets) {
    if (set.first == "folder") fields.folder = set.second;
    else if (set.first == "auth") fields.auth_file = set.second;
    else if (set.first == "name") fields.pubkey_name = set.second;
    else if (set.first == "view") fields.view = set.second == "1";
    else if (set.first == "cancel") cancel = set.second == "1";
  }
  // The connection ends with its last channel: it stays for the upload's
  // session, as the terminal's session keeps it in the program.
  connection->AddConnectionHold();
  Print("FIELDS " + Flat(fields.pubkey_name) + " | " + fields.folder + " | " + fields.auth_file);
  // The run owns itself and is deleted in CBEnd, not here. As that happens only from a timeout,
  // run can still be used after a chain call that has already ended the chain.
  auto* run = new Upload(connection, settings, box_answers, std::move(done));
  // Printed before the chain starts and again in CBEnd, so the two values can be compared.
  Print("TRANSFERMODE " + std::to_string(settings->GetInt(setting::kTransferMode)));
  if (cancel) {
    run->chain().Cancel();
    return;
  }
  // done is reached only through ChainEnded, so a chain that did not start is cancelled rather
  // than just deleted.
  if (!run->chain().Start(fields)) {
    Print("UPLOAD not-started");
    run->chain().Cancel();
  }
}

}  // namespace kvdriver
