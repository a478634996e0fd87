// The public-key upload without a server: the authorization file's merge in
// both forms, the editor's newlines, the name check of the dialog's first
// field, the fields a dialog opens with, and the upload chain run against
// our in-process SFTP server (serving a scratch folder as the home) with
// transfers that copy locally.
#include "client/keys/uploadkey.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/sftp/sshfileserver.h"
#include "tests/client/keys/key_ui_recorder.h"
#include "tests/fixtures/private_home.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/text_file.h"

namespace {

// Checks the text helpers against tables of input and expected output, then drives KeyUploadChain
// objects through UploadChainTest, which is both the gtest fixture and the KeyUploadView a chain
// reports to. LocalSftpHost stands for the SSH session and LocalTransfers for the file copies;
// both normally report through zero-delay timeouts, so a chain moves on when Spin turns the event
// loop. A chain test arranges the remote folder, calls Start, runs the loop until the end and then
// compares remote files, recorded boxes, counters and the transfer-mode setting. A chain borrows
// the fixture's members by pointer, so it has to be destroyed before they are.
struct MergeCase {
  const char* name;
  std::string text;
  std::string expected;
};

TEST(AuthorizationMerge, KeyLineGoesInFrontUnlessALineStartsWithIt) {
  const std::string k = "key K.pub";
  // Where the expected text equals the input, the line was found and nothing is added. The first
  // occurrence decides: in "xkey K.pub\nkey K.pub\n" it sits behind an x, so the line is put in
  // front although a later line matches. A missing final LF is left as it is, and the comparison
  // respects case.
  const MergeCase cases[] = {
      {"empty file", "", k + "\n"},
      {"line at the start", k + "\nkey L.pub\n", k + "\nkey L.pub\n"},
      {"line after an LF", "key L.pub\n" + k + "\n", "key L.pub\n" + k + "\n"},
      {"last line without LF", "key L.pub\n" + k, "key L.pub\n" + k},
      {"inside a line", "# key K.pub\n", k + "\n# key K.pub\n"},
      {"first inside a line, later at a start", "x" + k + "\n" + k + "\n",
       k + "\nx" + k + "\n" + k + "\n"},
      {"CR LF from the editor", "key L.pub\r\n" + k + "\r\n", "key L.pub\r\n" + k + "\r\n"},
      {"other key only", "key L.pub", k + "\nkey L.pub"},
      {"name differs in case", "key k.pub\n", k + "\nkey k.pub\n"},
  };
  // The null third argument selects the form whose line is built from the name, so "K" gives "key
  // K.pub".
  for (const MergeCase& c : cases)
    EXPECT_EQ(MergeAuthorizationText(c.text, "K", nullptr), c.expected) << c.name;
}

TEST(AuthorizationMerge, OpenSshLineGoesInFrontUnlessALineHoldsTheSameBlob) {
  const std::string line = "ssh-rsa AAAAB3NzaKEY mykey";
  // A match needs the same key type and the same whole blob, as the entry's own fields. Comments,
  // leading blanks and options before the type are ignored, so an entry behind from= and command=
  // still counts. The blob AAAAB3NzaKEYX does not match AAAAB3NzaKEY, and text inside an option's
  // quotes is not taken for a key.
  const MergeCase cases[] = {
      {"empty file", "", line + "\n"},
      {"same key, other comment", "ssh-rsa AAAAB3NzaKEY old\n", "ssh-rsa AAAAB3NzaKEY old\n"},
      {"same key after options",
       "ssh-dss AAAAother x\nfrom=\"10.0.0.1\",command=\"echo a b\" ssh-rsa AAAAB3NzaKEY\n",
       "ssh-dss AAAAother x\nfrom=\"10.0.0.1\",command=\"echo a b\" ssh-rsa AAAAB3NzaKEY\n"},
      {"CR LF from the editor", "ssh-dss AAAAother\r\nssh-rsa AAAAB3NzaKEY\r\n",
       "ssh-dss AAAAother\r\nssh-rsa AAAAB3NzaKEY\r\n"},
      {"indented", "  ssh-rsa AAAAB3NzaKEY", "  ssh-rsa AAAAB3NzaKEY"},
      {"other blob", "ssh-rsa AAAAB3NzaOTHER c\n", line + "\nssh-rsa AAAAB3NzaOTHER c\n"},
      {"blob is a prefix", "ssh-rsa AAAAB3NzaKEYX c\n", line + "\nssh-rsa AAAAB3NzaKEYX c\n"},
      {"other type", "ssh-dss AAAAB3NzaKEY c\n", line + "\nssh-dss AAAAB3NzaKEY c\n"},
      {"commented out", "# ssh-rsa AAAAB3NzaKEY c\n", line + "\n# ssh-rsa AAAAB3NzaKEY c\n"},
      {"inside a line", "xssh-rsa AAAAB3NzaKEY c\n", line + "\nxssh-rsa AAAAB3NzaKEY c\n"},
      {"inside an option's quotes", "command=\"ssh-rsa AAAAB3NzaKEY\" ssh-dss AAAAother\n",
       line + "\ncommand=\"ssh-rsa AAAAB3NzaKEY\" ssh-dss AAAAother\n"},
      {"the other form's line", "key K.pub\n", line + "\nkey K.pub\n"},
  };
  // With a line given, that line is inserted as it stands; the name "K" is still passed but
  // appears in none of the expected results.
  for (const MergeCase& c : cases)
    EXPECT_EQ(MergeAuthorizationText(c.text, "K", &line), c.expected) << c.name;
}

TEST(AuthorizationEditor, ShowsCrLfAndGivesBackLf) {
  EXPECT_EQ(AuthorizationTextForEditor("key K.pub\nkey L.pub\n"), "key K.pub\r\nkey L.pub\r\n");
  EXPECT_EQ(AuthorizationTextFromEditor("key K.pub\r\nkey L.pub\r\n"), "key K.pub\nkey L.pub\n");
  // Conversion from the editor touches just the pair CR LF. A lone CR, or an LF followed by a CR,
  // is content and stays.
  EXPECT_EQ(AuthorizationTextFromEditor("a\rb\n\r"), "a\rb\n\r");
  // A file that had CR LF lines comes back as it was.
  const std::string crlf = "key K.pub\r\nx\r\n";
  // For this to hold, an existing CR LF must gain a second CR on the way into the editor and lose
  // one on the way back. If it were shown unchanged, the return conversion would turn it into a
  // bare LF.
  EXPECT_EQ(AuthorizationTextFromEditor(AuthorizationTextForEditor(crlf)), crlf);
  EXPECT_EQ(AuthorizationTextForEditor(""), "");
}

TEST(UploadKeyName, ControlCharactersAndBlanksKeepUploadDisabled) {
  // The name ends up inside a "key NAME.pub" line, so a line break in it would split one entry
  // into two. Bytes of 0x80 and above pass, which keeps UTF-8 names usable; a check on signed
  // chars could mistake them for control characters. The NUL case needs the explicit length 3,
  // since a plain literal would be cut to "a".
  const struct {
    std::string name;
    bool allowed;
  } cases[] = {
      {"MyKey1", true},      {"k\xc3\xa9y", true},  {"", false},         {"a b", false},
      {"a\tb", false},       {"a\nkey x", false},   {"a\rb", false},     {std::string("a\0b", 3), false},
      {"a\x7f", false},      {" lead", false},      {"trail ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUploadKeyNameAllowed(c.name), c.allowed) << c.name;
}

TEST(UploadKeyFields, OpenSshServersGetTheirFolderAndFile) {
  EXPECT_TRUE(IsOpenSshAuthorizationFile("authorized_keys"));
  EXPECT_TRUE(IsOpenSshAuthorizationFile("authorized_keys2"));
  // The match is exact: a capital letter, a suffix or an empty name makes it a file of the other
  // form.
  for (const char* other : {"authorization", "Authorized_keys", "authorized_keys.old", ""})
    EXPECT_FALSE(IsOpenSshAuthorizationFile(other)) << other;

  // The server's version string picks the folder and file, and the public key's name is the last
  // component of the key path.
  KeyUploadFields openssh = DefaultKeyUploadFields("/h/UserKeys/MyKey1", "SSH-2.0-OpenSSH_9.2p1 Debian-2");
  EXPECT_EQ(openssh.key_path, "/h/UserKeys/MyKey1");
  EXPECT_EQ(openssh.pubkey_name, "MyKey1");
  EXPECT_EQ(openssh.folder, ".ssh");
  EXPECT_EQ(openssh.auth_file, "authorized_keys");
  EXPECT_FALSE(openssh.view);
  KeyUploadFields other = DefaultKeyUploadFields("/h/UserKeys/MyKey1", "SSH-2.0-3.2.9 SSH Secure Shell");
  EXPECT_EQ(other.pubkey_name, "MyKey1");
  EXPECT_EQ(other.folder, ".ssh2");
  EXPECT_EQ(other.auth_file, "authorization");
}

TEST(UploadCheck, NeedsAConnection) {
  kvtest::RecordingKeyUi ui;
  // A null host counts as no connection, so the check must answer before it uses the pointer.
  EXPECT_FALSE(CheckKeyUploadAllowed(nullptr, ui));
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].text,
            "Please first connect to the remote host with password\nauthentication and then "
            "upload your public key.");
  EXPECT_EQ(ui.shown[0].caption, "");
  EXPECT_EQ(ui.shown[0].icon, static_cast<unsigned>(MB_ICONEXCLAMATION));
}

// --- The chain against the in-process server -------------------------------------

// Sessions whose far end is our SFTP server on the local file system; the
// channel comes up and closes from zero-delay timeouts, as a real one.
class LocalSftpHost : public SftpSessionHost {
 public:
  // The queued callbacks hold a bare pointer to this object, so they have to be cancelled before
  // it goes away.
  ~LocalSftpHost() override { ssh_cancel_timeouts(SSH_ALL_CALLBACKS, this); }
  bool HasConnection() override { return connected; }
  bool IsSsh2() override { return true; }
  bool IsDisconnectRequested() override { return false; }
  bool IsDisconnected() override { return false; }
  std::string HostName() override { return "127.0.0.1"; }
  // Returns 0 even for a refused session, because the refusal is reported later by CBUp. A chain
  // therefore sees the failure from the event loop and not as a failed call.
  int OpenSftpSession(SshStream stream, SftpSessionEvents* events) override {
    events_ = events;
    opened++;
    // The stream is handed over in each branch: it is destroyed for a refusal, or wrapped by a
    // file server that can be told to fail one numbered request. A fail_request of 0 means the
    // plain server.
    if (refuse)
      ssh_stream_destroy(stream);
    else if (options.fail_request != 0)
      ssh_file_server_wrap_with_options(stream, &options);
    else
      ssh_file_server_wrap(stream);
    // Reporting from a timeout lets the caller finish its own setup before OnSftpSessionUp
    // arrives.
    ssh_register_timeout(0, 0, CBUp, this);
    return 0;
  }
  // Counts the request now and the close itself later, in CBClosed, so tests can tell a close that
  // was asked for from one that was delivered.
  void CloseChannel() override {
    close_asked++;
    ssh_register_timeout(0, 0, CBClosed, this);
  }
  // The comparison keeps a late Detach from an earlier chain from silencing the chain that has
  // since taken its place.
  void Detach(SftpSessionEvents* events) override {
    if (events_ == events) events_ = nullptr;
  }

  bool connected = true;
  bool refuse = false;
  // Zero-initialised, so no request fails unless a test sets fail_request before the session
  // opens.
  SshFileServerTestOptions options{};
  int opened = 0;
  int close_asked = 0;
  int closed = 0;

 private:
  static void CBUp(void* context) {
    auto* self = static_cast<LocalSftpHost*>(context);
    // The listener may have detached while the timeout was queued, hence the null check. The
    // refuse flag is read here, at delivery, so it must keep its value until then.
    if (self->events_) self->events_->OnSftpSessionUp(!self->refuse, std::string());
  }
  static void CBClosed(void* context) {
    auto* self = static_cast<LocalSftpHost*>(context);
    // Counted before the listener check, so a close is recorded even when nobody is listening any
    // more.
    self->closed++;
    if (self->events_) self->events_->OnSftpSessionClosed(0);
  }
  SftpSessionEvents* events_ = nullptr;
};

// Copies on the local file system (the server's paths are ours), reported
// later from the event loop.
class LocalTransfers : public KeyUploadTransfers {
 public:
  // The SFTP client is ignored: local and remote paths lie on the same file system. As a result,
  // the copies do not count among the server's numbered requests.
  bool Upload(SshFileClient, const std::string& local, const std::string& remote,
              Done done) override {
    return Copy(local, remote, std::move(done));
  }
  bool Download(SshFileClient, const std::string& remote, const std::string& local,
                Done done) override {
    return Copy(remote, local, std::move(done));
  }
  // One "from -> to" entry per attempted copy, added before the source is checked, so failed
  // attempts are listed too.
  std::vector<std::string> copied;

 private:
  // Returns true even when the source cannot be read; that failure reaches the chain as
  // done(false) from the loop.
  bool Copy(const std::string& from, const std::string& to, Done done) {
    copied.push_back(from + " -> " + to);
    bool ok = access(from.c_str(), R_OK) == 0;
    // The 0600 is deliberate for the tests: a remote mode of 0644 afterwards proves that the chain
    // set it with its own request.
    if (ok) kvtest::WriteTextFile(to, kvtest::ReadTextFile(from), 0600);
    // There is a single slot, so a second copy started before the first has reported would replace
    // the first one's report.
    pending_ = [done, ok] { done(ok); };
    if (!hold) ssh_register_timeout(0, 0, CBDone, this);
    return true;
  }

 public:
  // hold: the copies do not report until Release.
  bool hold = false;
  bool Held() const { return hold && pending_ != nullptr; }
  // Reports inside the call, without the event loop. A copy must be pending, because calling an
  // empty std::function throws.
  void Release() { CBDone(this); }

 private:
  static void CBDone(void* context) {
    auto* self = static_cast<LocalTransfers*>(context);
    // The report is moved out before it runs, since it may start the next copy and so store a new
    // function in pending_.
    auto call = std::move(self->pending_);
    call();
  }
  std::function<void()> pending_;
};

// One turn of the event loop.
void Spin() {
  // FALSE means do not block: the loop handles what is ready and stops when nothing is left, so
  // one Spin can carry a chain through several steps.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // The 1 ms pause turns the callers' iteration counts into rough time limits and gives time to
  // work that is not ready yet.
  g_usleep(1000);
}

class UploadChainTest : public ::testing::Test, public KeyUploadView {
 public:
  void SetUp() override {
    ssh_event_loop_initialize();
    home_.Enter();
    RegisterDefaultSettings(&settings_);
    // A chain switches the mode to 1 for its lifetime. Starting from 2 makes it visible whether
    // the earlier value was put back.
    settings_.SetInt(setting::kTransferMode, 2);
    settings_.SetBool(setting::kConfirmOverWrite, true);
    // The server runs in this process, so the working directory is what it resolves as the home.
    // Relative names such as ".ssh2" then land in remote_.
    ASSERT_EQ(chdir(remote_.path().c_str()), 0);
    key_ = local_.file("K");
    // Just K.pub is written. The upload needs no private key file, so key_ itself names a file
    // that does not exist.
    kvtest::WriteTextFile(key_ + ".pub", "public key text\n", 0644);
  }
  void TearDown() override {
    // Steps out of the remote folder so that the process does not keep a temporary folder of this
    // test as its working directory.
    if (chdir("/") != 0) ADD_FAILURE() << "chdir";
  }

  KeyUi& Ui() override { return ui_; }
  // Records the text as the chain offered it, before the change, so tests can check the merge
  // apart from the edit. Returning false stands for a cancelled editor.
  bool EditAuthorization(std::string* text) override {
    edited.push_back(*text);
    if (!edit_ok) return false;
    *text += "# edited\n";
    return true;
  }
  bool IsWindowsServer() override { return windows_server; }
  void ChainEnded() override { ended++; }

  // Folder and authorization file keep the struct's defaults, which the tests see as ".ssh2" and
  // "authorization".
  KeyUploadFields Fields() {
    KeyUploadFields f;
    f.key_path = key_;
    f.pubkey_name = "K";
    return f;
  }
  // Runs the loop until the chain has ended (or 5 seconds went).
  void RunUntilEnded(KeyUploadChain& chain) {
    // Running out of turns is not reported here, so callers assert Ended themselves or check
    // results that depend on it.
    for (int i = 0; i < 5000 && !chain.Ended(); i++) Spin();
  }
  std::string Remote(const std::string& name) { return remote_.file(name); }
  // The empty path is ruled out first because a chain's temp_path may be asked for when no
  // temporary file was made.
  static bool Exists(const std::string& path) { return !path.empty() && access(path.c_str(), F_OK) == 0; }
  static int Mode(const std::string& path) {
    struct stat st;
    // The mask drops the file type and keeps the permission bits; -1 cannot be mistaken for a
    // mode.
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }

  kvtest::PrivateHome home_;
  kvtest::TempDir remote_, local_;
  CConfig settings_;
  kvtest::RecordingKeyUi ui_;
  LocalSftpHost host_;
  LocalTransfers transfers_;
  std::string key_;
  std::vector<std::string> edited;
  bool edit_ok = true;
  bool windows_server = false;
  int ended = 0;
};

TEST_F(UploadChainTest, MissingFolderAndFileAreCreatedWithTheKeyLineAndMode644) {
  KeyUploadChain chain(&host_, &transfers_, &settings_, this);
  // The constructor alone changes the mode, before Start.
  EXPECT_EQ(settings_.GetInt(setting::kTransferMode), 1);
  ASSERT_TRUE(chain.Start(Fields()));
  // A chain that is already running refuses a second Start, and the counts at the end show that
  // the refusal did not disturb the run.
  EXPECT_FALSE(chain.Start(Fields()));
  RunUntilEnded(chain);
  ASSERT_TRUE(chain.Ended()) << KeyUploadChain::StepName(chain.step());
  EXPECT_TRUE(ui_.shown.empty()) << ui_.shown[0].text;
  EXPECT_EQ(kvtest::ReadTextFile(Remote(".ssh2/authorization")), "key K.pub\n");
  EXPECT_EQ(kvtest::ReadTextFile(Remote(".ssh2/K.pub")), "public key text\n");
  // The copy left 0600, so 0644 comes from the chain's own attribute request.
  EXPECT_EQ(Mode(Remote(".ssh2/authorization")), 0644);
  EXPECT_EQ(Mode(Remote(".ssh2/K.pub")), 0644);
  EXPECT_EQ(chain.home(), remote_.path());
  EXPECT_FALSE(Exists(chain.temp_path()));
  EXPECT_EQ(settings_.GetInt(setting::kTransferMode), 2);
  // The run ended through the channel's close, once.
  EXPECT_EQ(host_.close_asked, 1);
  EXPECT_EQ(host_.closed, 1);
  EXPECT_EQ(ended, 1);
}

TEST_F(UploadChainTest, ExistingFileIsMergedEditedAndARenamedKeyNamesTheNewFile) {
  mkdir(Remote(".ssh2").c_str(), 0700);
  kvtest::WriteTextFile(Remote(".ssh2/authorization"), "key Old.pub\n", 0600);
  KeyUploadChain chain(&host_, &transfers_, &settings_, this);
  KeyUploadFields f = Fields();
  // The new name applies to the remote file and to the authorization line, while the source is
  // still the local K.pub.
  f.pubkey_name = "Renamed";
  f.view = true;
  ASSERT_TRUE(chain.Start(f));
  RunUntilEnded(chain);
  ASSERT_EQ(edited.size(), 1u);
  // The editor gets the merged text, with the new line already in front, and what it returns is
  // what goes up.
  EXPECT_EQ(edited[0], "key Renamed.pub\nkey Old.pub\n");
  EXPECT_EQ(kvtest::ReadTextFile(Remote(".ssh2/authorization")),
            "key Renamed.pub\nkey Old.pub\n# edited\n");
  EXPECT_EQ(kvtest::ReadTextFile(Remote(".ssh2/Renamed.pub")), "public key text\n");
  EXPECT_FALSE(Exists(Remote(".ssh2/K.pub")));
  EXPECT_TRUE(ui_.shown.empty());
}

TEST_F(UploadChainTest, NoToTheOverwriteQuestionUploadsNothing) {
  mkdir(Remote(".ssh2").c_str(), 0700);
  kvtest::WriteTextFile(Remote(".ssh2/K.pub"), "old\n", 0600);
  // Queues the answer before the run, because the question is asked from inside the event loop.
  ui_.answers.push_back(IDNO);
  KeyUploadChain chain(&host_, &transfers_, &settings_, this);
  ASSERT_TRUE(chain.Start(Fields()));
  RunUntilEnded(chain);
  ASSERT_EQ(ui_.shown.size(), 1u);
  EXPECT_EQ(ui_.shown[0].text, "Public key file 'K.pub' alreasy exists on the server. Continue upload?");
  EXPECT_EQ(ui_.shown[0].caption, "Upload public key");
  EXPECT_EQ(ui_.shown[0].buttons, static_cast<unsigned>(MB_YESNO));
  EXPECT_EQ(kvtest::ReadTextFile(Remote(".ssh2/K.pub")), "old\n");
  EXPECT_FALSE(Exists(Remote(".ssh2/authorization")));
  // The question comes before the first copy, so a No leaves both remote files as they were.
  EXPECT_TRUE(transfers_.copied.empty());
  EXPECT_EQ(settings_.GetInt(setting::kTransferMode), 2);
  EXPECT_EQ(ended, 1);

  // With ConfirmOverWrite off the key is replaced without a question.
  settings_.SetBool(setting::kConfirmOverWrite, false);
  KeyUploadChain again(&host_, &transfers_, &settings_, this);
  ASSERT_TRUE(again.Start(Fields()));
  RunUntilEnded(again);
  // The list was not cleared, so a count still at 1 means the second run asked nothing.
  EXPECT_EQ(ui_.shown.size(), 1u);
  EXPECT_EQ(kvtest::ReadTextFile(Remote(".ssh2/K.pub")), "public key text\n");
}

TEST_F(UploadChainTest, FailuresShowOneBoxAndEndThroughTheChannelClose) {
  struct Case {
    const char* name;
    // The test is passed as a pointer because the lambdas capture nothing.
    std::function<void(UploadChainTest*, KeyUploadFields*)> arrange;
    std::string box;
  };
  // An empty box text means that the run must end without a message, as after a cancelled editor.
  // In the first case a plain file holds the folder's name, so mkdir fails and the box carries the
  // SFTP status, 4.
  const Case cases[] = {
      {"folder is a file",
       [](UploadChainTest* t, KeyUploadFields*) {
         kvtest::WriteTextFile(t->Remote(".ssh2"), "x", 0600);
       },
       "Failed to create folder \"" + remote_.path() + "/.ssh2\".\nError 4."},
      {"local key missing",
       [](UploadChainTest* t, KeyUploadFields* f) { f->key_path = t->local_.file("none"); },
       "Error uploading K file"},
      {"editor cancelled", [](UploadChainTest* t, KeyUploadFields* f) {
         f->view = true;
         t->edit_ok = false;
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the plain file left by the first case. When .ssh2 is a folder the call fails, and
    // the result is ignored on purpose.
    unlink(Remote(".ssh2").c_str());
    ui_.shown.clear();
    host_.close_asked = host_.closed = ended = 0;
    edit_ok = true;
    KeyUploadFields f = Fields();
    // Runs after the resets, so a case's own changes to the fields or to edit_ok are the ones that
    // count.
    c.arrange(this, &f);
    KeyUploadChain chain(&host_, &transfers_, &settings_, this);
    ASSERT_TRUE(chain.Start(f));
    RunUntilEnded(chain);
    ASSERT_TRUE(chain.Ended());
    if (c.box.empty()) {
      EXPECT_TRUE(ui_.shown.empty());
    } else {
      ASSERT_EQ(ui_.shown.size(), 1u);
      EXPECT_EQ(ui_.shown[0].text, c.box);
    }
    // Whatever the failure, the ending is the same: temporary file gone, mode back to 2, channel
    // closed once and the view told once.
    EXPECT_FALSE(Exists(chain.temp_path()));
    EXPECT_EQ(settings_.GetInt(setting::kTransferMode), 2);
    EXPECT_EQ(host_.closed, 1);
    EXPECT_EQ(ended, 1);
  }
}

TEST_F(UploadChainTest, AFailedModeChangeIsReportedExceptOnAWindowsServer) {
  // Realpath, three stats and mkdir come first: the sixth request is the
  // authorization file's mode.
  host_.options.fail_request = 6;
  host_.options.fail_status = SSH_FX_PERMISSION_DENIED;
  for (bool windows : {false, true}) {
    SCOPED_TRACE(windows ? "windows" : "unix");
    windows_server = windows;
    ui_.shown.clear();
    ended = 0;
    KeyUploadChain chain(&host_, &transfers_, &settings_, this);
    ASSERT_TRUE(chain.Start(Fields()));
    RunUntilEnded(chain);
    ASSERT_TRUE(chain.Ended());
    if (windows) {
      EXPECT_TRUE(ui_.shown.empty());
    } else {
      ASSERT_EQ(ui_.shown.size(), 1u);
      EXPECT_EQ(ui_.shown[0].text,
                "Error writing file attributes.\n(You can ignore this message if the server is "
                "running on Windows)");
    }
    // The files went up; the key's mode was not set after the failure.
    EXPECT_EQ(kvtest::ReadTextFile(Remote(".ssh2/authorization")), "key K.pub\n");
    // 0600 is the mode the local copy gave the file, which shows that no later request changed it.
    EXPECT_EQ(Mode(Remote(".ssh2/K.pub")), 0600);
    EXPECT_EQ(ended, 1);
    // Brings back the starting state for the second round. With the folder in place there would be
    // no mkdir, and the sixth request would be a different one.
    kvtest::RunCommand({"rm", "-rf", Remote(".ssh2")});
  }
}

TEST_F(UploadChainTest, RefusedSessionFailsWith33163) {
  host_.refuse = true;
  KeyUploadChain chain(&host_, &transfers_, &settings_, this);
  ASSERT_TRUE(chain.Start(Fields()));
  RunUntilEnded(chain);
  ASSERT_TRUE(chain.Ended());
  ASSERT_EQ(ui_.shown.size(), 1u);
  EXPECT_EQ(ui_.shown[0].text, "Failed to open a secure file transfer session.");
  EXPECT_EQ(settings_.GetInt(setting::kTransferMode), 2);
  // The channel never came up, so there is nothing to close and the chain ends straight from the
  // failed OnSftpSessionUp.
  EXPECT_EQ(host_.close_asked, 0);
  EXPECT_EQ(ended, 1);
}

TEST_F(UploadChainTest, CancelBeforeUploadEndsAtOnceAndCancelWhileRunningAtTheNextStep) {
  {
    KeyUploadChain chain(&host_, &transfers_, &settings_, this);
    EXPECT_EQ(settings_.GetInt(setting::kTransferMode), 1);
    // Before Start nothing is in flight, so Cancel ends the chain inside the call, with no turn of
    // the event loop.
    chain.Cancel();
    EXPECT_TRUE(chain.Ended());
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(settings_.GetInt(setting::kTransferMode), 2);
    EXPECT_EQ(host_.opened, 0);
    // An ended chain cannot be reused; a new upload needs a new object.
    EXPECT_FALSE(chain.Start(Fields()));
  }
  ended = 0;
  KeyUploadChain chain(&host_, &transfers_, &settings_, this);
  ASSERT_TRUE(chain.Start(Fields()));
  // The session has been requested but is not up yet. Cancel is merely noted, and the chain ends
  // through the channel's close once the loop runs.
  chain.Cancel();
  EXPECT_FALSE(chain.Ended());
  RunUntilEnded(chain);
  ASSERT_TRUE(chain.Ended());
  EXPECT_TRUE(ui_.shown.empty());
  // The cancel is seen before the folder is created, so the remote side stays untouched.
  EXPECT_FALSE(Exists(Remote(".ssh2")));
  EXPECT_EQ(host_.closed, 1);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(settings_.GetInt(setting::kTransferMode), 2);
}

TEST_F(UploadChainTest, ABadNameOrNoConnectionStartsNothing) {
  KeyUploadChain chain(&host_, &transfers_, &settings_, this);
  KeyUploadFields f = Fields();
  // Start checks the name itself and does not rely on the dialog having done so.
  f.pubkey_name = "K\nkey evil";
  EXPECT_FALSE(chain.Start(f));
  host_.connected = false;
  EXPECT_FALSE(chain.Start(Fields()));
  EXPECT_EQ(host_.opened, 0);
  // A refused Start is not an ending: the chain opens no session and stays un-ended.
  EXPECT_FALSE(chain.Ended());
}

TEST_F(UploadChainTest, ASessionTheServerClosesMidRunEndsTheRunQuietly) {
  KeyUploadChain chain(&host_, &transfers_, &settings_, this);
  ASSERT_TRUE(chain.Start(Fields()));
  // Set before the loop turns, so the first copy is already held. With no authorization file to
  // download, that copy is the key's upload.
  transfers_.hold = true;
  for (int i = 0; i < 5000 && !transfers_.Held(); i++) Spin();
  ASSERT_EQ(chain.step(), KeyUploadChain::Step::kUploadKey);
  ASSERT_TRUE(Exists(chain.temp_path()));
  host_.CloseChannel();  // as the server's end of the channel would
  RunUntilEnded(chain);
  // The copy's late report changes nothing.
  transfers_.Release();
  ASSERT_TRUE(chain.Ended());
  EXPECT_TRUE(ui_.shown.empty());
  EXPECT_FALSE(Exists(chain.temp_path()));
  EXPECT_EQ(settings_.GetInt(setting::kTransferMode), 2);
  EXPECT_EQ(ended, 1);
}

TEST_F(UploadChainTest, AChainDestroyedMidRunIsNeverCalledBack) {
  // Cuts the run at a different point in each round, from straight after Start to eleven turns
  // later. The destructor then has to withdraw from the host and from a copy that may be pending.
  for (int steps = 0; steps < 12; steps++) {
    SCOPED_TRACE(steps);
    ended = 0;
    {
      KeyUploadChain chain(&host_, &transfers_, &settings_, this);
      ASSERT_TRUE(chain.Start(Fields()));
      for (int i = 0; i < steps && !chain.Ended(); i++) Spin();
    }
    // The destructor restores the mode even when the run was cut short.
    EXPECT_EQ(settings_.GetInt(setting::kTransferMode), 2);
    // Whatever was in flight comes back to nobody.
    for (int i = 0; i < 50; i++) Spin();
    // A short round is cut before the end and gives 0; a longer one may finish first and give 1.
    EXPECT_LE(ended, 1);
  }
}

}  // namespace
