// The public-key upload: the checks, the authorization file's merge and
// the chain of SFTP requests and transfer jobs (see uploadkey.h).
#include "client/keys/uploadkey.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "client/res/resstrings.h"
#include "client/session/sshprotocolclient.h"
#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "client/settings/sshkeyfile.h"
#include "client/settings/userdirs.h"
#include "platform/pathutil.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshtime.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/util/sshbase64.h"
#include "qsh32/util/sshfileio.h"

namespace {

const unsigned int kTextNotSsh2 = 61215;
const unsigned int kCaptionSsh1 = 33318;
const unsigned int kTextNotConnected = 61212;
const unsigned int kTextNoHome = 61213;
const unsigned int kTextKeyExists = 3183;
const unsigned int kCaptionUploadKey = 3184;
const unsigned int kTextDownloadFailed = 61208;
const unsigned int kTextAuthorization = 61232;
const unsigned int kTextUploadFailed = 61209;
const unsigned int kTextModesFailed = 61211;
const unsigned int kTextNoSession = 33163;
const unsigned int kTextNoFolder = 33171;

int Warn(KeyUi& ui, const std::string& text, unsigned int caption_id = 0) {
  KeyBox box;
  box.text = text;
  box.caption_id = caption_id;
  box.buttons = MB_OK;
  box.icon = MB_ICONEXCLAMATION;
  return ui.Box(box);
}

// The words of one line of an OpenSSH authorization file: blanks separate
// them, except inside double quotes (an option's value), where a backslash
// keeps the next character.
std::vector<std::string> SplitKeyLine(const std::string& line) {
  // The quotes stay in the words: command="a b" ssh-rsa AAAA gives the three words command="a b",
  // ssh-rsa and AAAA.
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, in_word = false;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    word += c;
    // The character after the backslash is taken here, so an escaped quote does not reach the test
    // below and end the quoted part.
    if (quoted && c == '\\' && i + 1 < line.size()) {
      word += line[++i];
    } else if (c == '"') {
      quoted = !quoted;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// A line of the text holds the key type followed by the same Base64 blob
// (after any options; commented lines do not count).
bool HoldsOpenSshKey(const std::string& text, const std::string& type, const std::string& blob) {
  // The last line ends at text.size(), which puts start one past it and ends the loop. An empty
  // text is one empty line and matches nothing.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // In a text with CR LF line ends the CR would otherwise stick to the last word, and a blob
    // there would not compare equal.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] != '#') {
      std::vector<std::string> words = SplitKeyLine(line);
      // Trying each neighbouring pair steps over any options in front of the type. The comment
      // after the blob is not compared, so the same key under another comment counts as present.
      for (size_t i = 0; i + 1 < words.size(); i++)
        if (words[i] == type && words[i + 1] == blob) return true;
    }
    start = end + 1;
  }
  return false;
}

// Live chains by their number: what every callback's context names.
std::map<uint64_t, KeyUploadChain*>& Registry() {
  // The map does not own the chains: the constructor enters each one and the destructor takes it
  // out.
  static std::map<uint64_t, KeyUploadChain*> chains;
  return chains;
}
// Raised before use, so the first chain is 1. A number is not handed out again, so a late callback
// cannot reach a newer chain that happens to sit at the same address.
uint64_t g_next_chain = 0;

uint64_t IdOf(void* context) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(context)); }

// The temporary file and its work folder.
void RemoveTemporaryFile(const std::string& path) {
  // The path is empty until CBReady sets it, and a run may end before that.
  if (path.empty()) return;
  unlink(path.c_str());
  std::string folder;
  // rmdir takes only an empty folder, so one that holds other files stays. Results are ignored
  // because Finish, EndRun and the destructor may each come here for the same path.
  if (SplitPath(path, &folder, nullptr)) rmdir(folder.c_str());
}

}  // namespace

bool CheckKeyUploadAllowed(const CSshProtocolClient* connection, KeyUi& ui) {
  if (connection == nullptr) {
    Warn(ui, LoadResString(kTextNotConnected));
    return false;
  }
  if (!connection->IsSsh2()) {
    Warn(ui, LoadResString(kTextNotSsh2), kCaptionSsh1);
    return false;
  }
  return true;
}

bool CheckKeyUploadAllowed(KeyUi& ui) {
  return CheckKeyUploadAllowed(CSshProtocolClient::GetCurrentConnection(), ui);
}

bool IsUploadKeyNameAllowed(const std::string& name) {
  if (name.empty()) return false;
  // The unsigned type matters: bytes from 0x80 up, as in UTF-8 names, would be negative in a
  // signed char and fail the first test. Blanks and control characters are refused because the
  // name becomes part of a line in the authorization file.
  for (unsigned char c : name)
    if (c <= ' ' || c == 0x7f) return false;
  return true;
}

// The answer picks the form of the entry: these two files get the whole key line, others a "key
// <name>.pub" line.
bool IsOpenSshAuthorizationFile(const std::string& auth_file_name) {
  return auth_file_name == "authorized_keys" || auth_file_name == "authorized_keys2";
}

bool MakeOpenSshKeyLine(const std::string& pub_path, std::string* line) {
  char* comment = nullptr;
  unsigned char* blob = nullptr;
  size_t len = 0;
  SshKeyBlobMagic kind = ssh_key_blob_read(nullptr, pub_path.c_str(), 1, &comment, &blob, &len, 0);
  // The type stays null for anything but a public key blob, so the one test below covers an
  // unreadable file as well as a key type that is not supported. In both cases *line is left as it
  // was.
  char* type = kind == SSH_KEY_MAGIC_PUBLIC ? ssh_pubkeyblob_type(blob, len) : nullptr;
  bool ok = type != nullptr && (strcmp(type, "ssh-rsa") == 0 || strcmp(type, "ssh-dss") == 0);
  if (ok) {
    char* base64 = ssh_buf_to_base64(blob, len);
    *line = std::string(type) + " " + base64;
    ssh_xfree(base64);
    // The comment ends the line: nothing in it may start another.
    std::string text = comment ? comment : "";
    // A comment of a tab and "me" becomes " me" here; the leading blank is then skipped and one
    // blank is put before it. A comment of nothing but blanks adds nothing to the line.
    for (char& c : text)
      if (static_cast<unsigned char>(c) < ' ' || c == 0x7f) c = ' ';
    size_t first = text.find_first_not_of(' ');
    if (first != std::string::npos) *line += " " + text.substr(first);
  }
  ssh_xfree(type);
  ssh_xfree(blob);
  ssh_xfree(comment);
  return ok;
}

std::string MergeAuthorizationText(const std::string& text, const std::string& pubkey_name,
                                   const std::string* openssh_line) {
  if (openssh_line != nullptr) {
    std::vector<std::string> words = SplitKeyLine(*openssh_line);
    // With a type and a blob the search goes by the key itself, whatever options or comment stand
    // around it. A line of fewer than two words can only be looked for as plain text.
    bool present = words.size() >= 2 ? HoldsOpenSshKey(text, words[0], words[1])
                                     : text.find(*openssh_line) != std::string::npos;
    return present ? text : *openssh_line + "\n" + text;
  }
  std::string line = "key " + pubkey_name + ".pub";
  size_t at = text.find(line);
  // An entry counts only at the start of a line: with the name "id", the text "# key id.pub" has
  // the match at 2 after a blank, so the new line is still put in front.
  if (at == std::string::npos || (at != 0 && text[at - 1] != '\n')) return line + "\n" + text;
  return text;
}

// Each LF gets a CR in front, even one that has a CR already. AuthorizationTextFromEditor takes
// away just one CR per LF, so a file with CR LF line ends comes back unchanged.
std::string AuthorizationTextForEditor(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string AuthorizationTextFromEditor(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    // A CR that is not directly before an LF belongs to the text and is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

KeyUploadFields DefaultKeyUploadFields(const std::string& key_path,
                                       const std::string& remote_version) {
  KeyUploadFields fields;
  fields.key_path = key_path;
  std::string name;
  // A path that SplitPath cannot split is taken as the bare file name.
  if (!SplitPath(key_path, nullptr, &name)) name = key_path;
  fields.pubkey_name = name;
  // For other servers the folder and the authorization file keep the defaults of KeyUploadFields.
  if (remote_version.find("OpenSSH") != std::string::npos) {
    fields.folder = ".ssh";
    fields.auth_file = "authorized_keys";
  }
  return fields;
}

// --- The chain ---------------------------------------------------------------

const char* KeyUploadChain::StepName(Step step) {
  // There is no default case, so a compiler can warn when a new step has no name here.
  switch (step) {
    case Step::kIdle: return "idle";
    case Step::kOpening: return "opening";
    case Step::kConnecting: return "connecting";
    case Step::kRealPath: return "real-path";
    case Step::kStatPublicKey: return "stat-public-key";
    case Step::kStatAuthorization: return "stat-authorization";
    case Step::kDownload: return "download";
    case Step::kMakeText: return "make-text";
    case Step::kStatFolder: return "stat-folder";
    case Step::kMakeFolder: return "make-folder";
    case Step::kUploadKey: return "upload-key";
    case Step::kUploadAuthorization: return "upload-authorization";
    case Step::kSetModes: return "set-modes";
    case Step::kClosing: return "closing";
    case Step::kEnded: return "ended";
  }
  return "?";
}

KeyUploadChain::KeyUploadChain(SftpSessionHost* session, KeyUploadTransfers* transfers,
                               CConfig* settings, KeyUploadView* view)
    : id_(++g_next_chain), session_(session), transfers_(transfers), settings_(settings),
      view_(view) {
  Registry()[id_] = this;
  // The setting is changed from construction on, not from Start, so every end of the chain has to
  // pass through RestoreTransferMode, the destructor included.
  saved_transfer_mode_ = settings_->GetInt(setting::kTransferMode);
  settings_->SetInt(setting::kTransferMode, 1);
}

KeyUploadChain::~KeyUploadChain() {
  // Out of the registry first: a callback set off by the cleanup below then finds no chain instead
  // of one half taken down.
  Registry().erase(id_);
  ssh_cancel_timeouts(CBNext, Context());
  // The pending request belongs to the client, so it is aborted before the client is destroyed.
  if (operation_) ssh_operation_abort(operation_);
  operation_ = nullptr;
  if (client_) ssh_file_client_destroy(client_);
  client_ = nullptr;
  if (session_asked_ && channel_open_) session_->CloseChannel();
  session_->Detach(this);
  RemoveTemporaryFile(temp_path_);
  RestoreTransferMode();
}

KeyUploadChain* KeyUploadChain::Live(uint64_t id) {
  auto it = Registry().find(id);
  return it == Registry().end() ? nullptr : it->second;
}

// The context is the number and not the pointer, so a callback that outlives the chain looks it up
// through Live and gets null.
void* KeyUploadChain::Context() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(id_)); }

void KeyUploadChain::RestoreTransferMode() {
  // Several ends call this in one run. Only the first writes, so a later call cannot undo a change
  // made to the setting in between.
  if (transfer_mode_restored_) return;
  transfer_mode_restored_ = true;
  settings_->SetInt(setting::kTransferMode, saved_transfer_mode_);
}

bool KeyUploadChain::Start(const KeyUploadFields& fields) {
  // false means that nothing was started and no ChainEnded follows. A session that cannot be
  // opened returns true, because that failure goes through Fail like any later one.
  if (step_ != Step::kIdle || !session_->HasConnection()) return false;
  if (!IsUploadKeyNameAllowed(fields.pubkey_name)) return false;
  fields_ = fields;
  cancelled_ = false;
  SshStream ours = nullptr, theirs = nullptr;
  // The file client talks on one end of the pair while the session gets the other to connect to
  // the server.
  ssh_stream_pair_create(&ours, &theirs);
  client_ = ssh_file_client_wrap(ours, CBReady, Context());
  // Set before the session is asked, since OnSftpSessionUp moves the run on only from kOpening.
  step_ = Step::kOpening;
  if (session_->OpenSftpSession(theirs, this) != 0) {
    // Restored before the box and not just in Finish, so the changed setting is not in force while
    // the box waits for its answer.
    RestoreTransferMode();
    Fail(LoadResString(kTextNoSession));
    return true;
  }
  session_asked_ = true;
  return true;
}

void KeyUploadChain::Cancel() {
  if (step_ == Step::kClosing || step_ == Step::kEnded) return;
  // With no connection or no client there is no later step that would notice the flag, so the run
  // ends here.
  if (step_ == Step::kIdle || !session_->HasConnection() || client_ == nullptr) {
    Finish();
    return;
  }
  // The request or transfer under way is not broken off. RunStep looks at the flag before it
  // starts the next step.
  cancelled_ = true;
}

bool KeyUploadChain::Checked() {
  if (!cancelled_) return false;
  // After true the caller must return without touching the chain, as the run may be over.
  Finish();
  return true;
}

void KeyUploadChain::Next(Step step) {
  next_ = step;
  // The zero timeout starts the step from the event loop, not from inside the callback that chose
  // it. Until then step_ keeps its old value and the choice waits in next_.
  ssh_register_timeout(0, 0, CBNext, Context());
}

void KeyUploadChain::CBNext(void* context) {
  KeyUploadChain* chain = Live(IdOf(context));
  // A step queued before the run ended must not overwrite kClosing or kEnded with next_.
  if (chain == nullptr || chain->step_ == Step::kClosing || chain->step_ == Step::kEnded) return;
  chain->step_ = chain->next_;
  chain->RunStep();
}

void KeyUploadChain::Fail(const std::string& text) {
  // A copy on the stack: after the box id_ itself may be gone, so Live is asked with the copy
  // before any member is read.
  uint64_t id = id_;
  Warn(view_->Ui(), text);
  // The box ran the event loop: the run may have ended, the chain gone.
  if (Live(id) == nullptr || step_ == Step::kClosing || step_ == Step::kEnded) return;
  Finish();
}

void KeyUploadChain::Finish() {
  // An end already under way is left alone, so Finish may be called twice.
  if (step_ == Step::kClosing || step_ == Step::kEnded) return;
  RestoreTransferMode();
  RemoveTemporaryFile(temp_path_);
  if (operation_) ssh_operation_abort(operation_);
  operation_ = nullptr;
  if (session_asked_ && session_->HasConnection() && channel_open_) {
    // The channel-closed report ends the run.
    step_ = Step::kClosing;
    // kClosing is set before this call: should the closed report come from inside it, EndRun sets
    // kEnded, and that must stay the last word.
    session_->CloseChannel();
    return;
  }
  if (session_asked_ && step_ == Step::kOpening && !channel_open_) {
    // The channel's answer is still to come: it is closed once it is up.
    step_ = Step::kClosing;
    // OnSftpSessionUp finds kClosing and closes the channel, or ends the run at once when the open
    // failed.
    return;
  }
  // No report is left to wait for: the session was refused, the connection is gone or the channel
  // is not open.
  EndRun();
}

void KeyUploadChain::EndRun() {
  // Set first, so that callbacks set off by the cleanup find the run ended.
  step_ = Step::kEnded;
  // Also when the server closed the session in the middle of the run.
  RemoveTemporaryFile(temp_path_);
  if (operation_) ssh_operation_abort(operation_);
  operation_ = nullptr;
  if (client_) ssh_file_client_destroy(client_);
  client_ = nullptr;
  RestoreTransferMode();
  // This call comes last and nothing reads a member after it. Callers of Finish and Fail return at
  // once too, in case the view drops the chain here.
  view_->ChainEnded();
}

void KeyUploadChain::OnSftpSessionUp(bool success, const std::string&) {
  if (step_ == Step::kEnded) return;
  if (!success) {
    // No channel exists, so Finish must neither close one nor wait for its report.
    session_asked_ = false;
    if (step_ == Step::kClosing) {
      EndRun();
      return;
    }
    RestoreTransferMode();
    Fail(LoadResString(kTextNoSession));
    return;
  }
  channel_open_ = true;
  if (step_ == Step::kClosing) {
    session_->CloseChannel();
    return;
  }
  // Only kOpening moves on: if CBReady came first, its kRealPath stays.
  if (step_ == Step::kOpening) step_ = Step::kConnecting;
}

void KeyUploadChain::OnSftpSessionClosed(uint32_t) {
  // Cleared before anything else, so neither Finish nor the destructor closes the channel a second
  // time.
  channel_open_ = false;
  if (step_ == Step::kEnded) return;
  // The whole connection went: the failing request ends the run.
  if (session_->IsDisconnected()) return;
  EndRun();
}

void KeyUploadChain::CBReady(void* context) {
  KeyUploadChain* chain = Live(IdOf(context));
  if (chain == nullptr || chain->step_ == Step::kClosing || chain->step_ == Step::kEnded) return;
  // The current time names the run's file in the work folder. Once this path is set, every end of
  // the run removes both.
  chain->temp_path_ = GetUserDirectory(kUserDirNewTempWork) + "/" +
                      std::to_string(static_cast<long long>(ssh_time()));
  chain->step_ = Step::kRealPath;
  chain->operation_ = ssh_file_client_realpath(chain->client_, "", CBRealPath, context);
}

void KeyUploadChain::CBRealPath(SshFileClientError status, const char* name, const char*,
                                const SshFileAttributesStruct*, const char*, const char*,
                                void* context) {
  KeyUploadChain* chain = Live(IdOf(context));
  if (chain == nullptr) return;
  // The request has been answered, so the handle is dropped before anything below can lead to
  // Finish, which would abort it.
  chain->operation_ = nullptr;
  if (name == nullptr || status == SSH_FX_EOF || status != SSH_FX_OK) {
    chain->Fail(LoadResString(kTextNoHome));
    return;
  }
  chain->home_ = name;
  bool confirm = chain->settings_->GetBool(setting::kConfirmOverWrite);
  // Without the confirmation setting the server is not asked about the public key, and a file of
  // that name is replaced without a question.
  chain->Next(confirm ? Step::kStatPublicKey : Step::kStatAuthorization);
}

// Remote paths of the run.
namespace {
// With the home "/home/me", the folder ".ssh" and the key "id", two joins give
// "/home/me/.ssh/id.pub".
std::string JoinRemote(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}
}  // namespace

void KeyUploadChain::RunStep() {
  std::string folder = JoinRemote(home_, fields_.folder);
  std::string remote_pub = JoinRemote(folder, fields_.pubkey_name + ".pub");
  std::string remote_auth = JoinRemote(folder, fields_.auth_file);
  // This is where a Cancel takes effect, before the step sends anything.
  if (Checked()) return;
  uint64_t id = id_;
  switch (step_) {
    case Step::kStatPublicKey:
    case Step::kStatAuthorization:
      // Both requests answer to CBStat, and OnStat tells them apart by step_, which therefore must
      // not change while one is pending.
      operation_ = ssh_file_client_stat(client_,
                                        (step_ == Step::kStatPublicKey ? remote_pub : remote_auth).c_str(),
                                        0, CBStat, Context());
      return;
    case Step::kDownload:
      // The job's callback holds the number and not this, since the transfer may end after the
      // chain is gone. A false return means failure here and now.
      if (!transfers_->Download(client_, remote_auth, temp_path_, [id](bool success) {
            if (KeyUploadChain* chain = Live(id)) chain->OnTransferDone(success);
          }))
        Fail(FormatResString(kTextDownloadFailed, {LoadResString(kTextAuthorization)}));
      return;
    case Step::kMakeText:
      MakeText();
      return;
    case Step::kMakeFolder:
      operation_ = ssh_file_client_mkdir(client_, folder.c_str(), nullptr, CBStatus, Context());
      return;
    case Step::kUploadKey:
      if (!transfers_->Upload(client_, fields_.key_path + ".pub", remote_pub, [id](bool success) {
            if (KeyUploadChain* chain = Live(id)) chain->OnTransferDone(success);
          }))
        Fail(FormatResString(kTextUploadFailed, {fields_.pubkey_name}));
      return;
    // The other steps do not come through Next: MakeText starts kStatFolder itself, and
    // OnTransferDone starts kUploadAuthorization and kSetModes.
    default:
      return;
  }
}

void KeyUploadChain::MakeText() {
  uint64_t id = id_;
  std::string text;
  unsigned char* data = nullptr;
  size_t len = 0;
  // When the server had no authorization file the download was skipped, so there is nothing to
  // read and the merged text is the new entry alone.
  if (ssh_read_file(temp_path_.c_str(), &data, &len)) text.assign(reinterpret_cast<char*>(data), len);
  ssh_xfree(data);
  std::string line;
  bool openssh = IsOpenSshAuthorizationFile(fields_.auth_file);
  if (openssh && !MakeOpenSshKeyLine(fields_.key_path + ".pub", &line)) {
    // The key cannot be read: its upload would fail the same way.
    Fail(FormatResString(kTextUploadFailed, {fields_.pubkey_name}));
    return;
  }
  text = MergeAuthorizationText(text, fields_.pubkey_name, openssh ? &line : nullptr);
  if (fields_.view) {
    bool ok = view_->EditAuthorization(&text);
    // The editor may have let events run, so the same order as in Fail applies: first Live, then
    // the step.
    if (Live(id) == nullptr || step_ != Step::kMakeText) return;
    if (!ok) {
      Finish();
      return;
    }
  }
  // The merged text takes the place of the download in the temporary file, which is what
  // kUploadAuthorization sends.
  if (!ssh_write_file(temp_path_.c_str(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size())) {
    Fail(FormatResString(kTextUploadFailed, {LoadResString(kTextAuthorization)}));
    return;
  }
  step_ = Step::kStatFolder;
  std::string folder = JoinRemote(home_, fields_.folder);
  operation_ = ssh_file_client_stat(client_, folder.c_str(), 0, CBStat, Context());
}

void KeyUploadChain::CBStat(SshFileClientError status, const SshFileAttributesStruct* attributes,
                            const char*, const char*, void* context) {
  KeyUploadChain* chain = Live(IdOf(context));
  if (chain == nullptr) return;
  chain->operation_ = nullptr;
  // Any status but SSH_FX_OK counts as missing. A server that sends no permissions with the
  // folder's attributes is taken at its word that it exists.
  bool exists = status == SSH_FX_OK;
  // The folder must be one: a file of its name is "missing", and making
  // the folder then fails with the box that names it.
  if (exists && chain->step_ == Step::kStatFolder && attributes &&
      (attributes->flags & SSH_FILEXFER_ATTR_PERMISSIONS) && !S_ISDIR(attributes->permissions))
    exists = false;
  chain->OnStat(exists);
}

void KeyUploadChain::OnStat(bool exists) {
  switch (step_) {
    case Step::kStatPublicKey: {
      if (exists) {
        uint64_t id = id_;
        KeyBox box;
        box.text = FormatResString(kTextKeyExists, {fields_.pubkey_name + ".pub"});
        box.caption_id = kCaptionUploadKey;
        box.buttons = MB_YESNO;
        box.icon = MB_ICONQUESTION;
        int answer = view_->Ui().Box(box);
        if (Live(id) == nullptr || step_ != Step::kStatPublicKey) return;
        // Any answer but Yes ends the run, and up to here nothing has been written to the server.
        if (answer != IDYES) {
          Finish();
          return;
        }
      }
      Next(Step::kStatAuthorization);
      return;
    }
    case Step::kStatAuthorization:
      // A missing authorization file is no error: the run goes straight to making a new text.
      Next(exists ? Step::kDownload : Step::kMakeText);
      return;
    case Step::kStatFolder:
      Next(exists ? Step::kUploadKey : Step::kMakeFolder);
      return;
    default:
      return;
  }
}

void KeyUploadChain::CBStatus(SshFileClientError status, const char*, const char*,
                              void* context) {
  KeyUploadChain* chain = Live(IdOf(context));
  if (chain == nullptr) return;
  chain->operation_ = nullptr;
  chain->OnStatus(status);
}

void KeyUploadChain::OnStatus(SshFileClientError status) {
  // Creating the folder and setting the modes both answer here, and step_ says which it was.
  if (step_ == Step::kMakeFolder) {
    if (status != SSH_FX_OK) {
      Fail(FormatResString(kTextNoFolder,
                           {JoinRemote(home_, fields_.folder), static_cast<int>(status)}));
      return;
    }
    Next(Step::kUploadKey);
    return;
  }
  if (step_ != Step::kSetModes) return;
  if (status != SSH_FX_OK) {
    // Both files are on the server by now, so only the modes are missing. For a Windows server the
    // run ends without a box.
    if (view_->IsWindowsServer())
      Finish();
    else
      Fail(LoadResString(kTextModesFailed));
    return;
  }
  // The flag is true for the answer about the authorization file and sends the public key's modes
  // next. The second answer finds it false and ends the run.
  if (second_file_) {
    second_file_ = false;
    mode_path_ = JoinRemote(JoinRemote(home_, fields_.folder), fields_.pubkey_name + ".pub");
    SetModes();
    return;
  }
  Finish();
}

void KeyUploadChain::OnTransferDone(bool success) {
  uint64_t id = id_;
  std::string folder = JoinRemote(home_, fields_.folder);
  switch (step_) {
    case Step::kDownload:
      if (success)
        Next(Step::kMakeText);
      else
        Fail(FormatResString(kTextDownloadFailed, {LoadResString(kTextAuthorization)}));
      return;
    case Step::kUploadKey:
      if (!success) {
        Fail(FormatResString(kTextUploadFailed, {fields_.pubkey_name}));
        return;
      }
      // The authorization file goes up only after the key, so a failed key upload leaves the
      // server's list as it was. The step changes before the upload starts because the same
      // callback handles both transfers.
      step_ = Step::kUploadAuthorization;
      if (!transfers_->Upload(client_, temp_path_, JoinRemote(folder, fields_.auth_file),
                              [id](bool ok) {
                                if (KeyUploadChain* chain = Live(id)) chain->OnTransferDone(ok);
                              }))
        Fail(FormatResString(kTextUploadFailed, {LoadResString(kTextAuthorization)}));
      return;
    case Step::kUploadAuthorization:
      if (!success) {
        Fail(FormatResString(kTextUploadFailed, {LoadResString(kTextAuthorization)}));
        return;
      }
      // The authorization file's modes are set first; OnStatus then puts the public key's path
      // here and calls SetModes again.
      mode_path_ = JoinRemote(folder, fields_.auth_file);
      second_file_ = true;
      step_ = Step::kSetModes;
      SetModes();
      return;
    default:
      return;
  }
}

void KeyUploadChain::SetModes() {
  SshFileAttributesStruct attributes = {};
  // The flags name the permissions alone, so the zeroed size, owner and times are not sent as
  // values to set.
  attributes.flags = SSH_FILEXFER_ATTR_PERMISSIONS;
  // Owner may read and write, group and others may only read; both files get the same mode.
  attributes.permissions = 0644;
  operation_ = ssh_file_client_setstat(client_, mode_path_.c_str(), &attributes, CBStatus, Context());
}
