// The key generation wizard's model: the pages' steps on the shared record,
// the worker runs (a cancelled run's late report changes nothing), the
// noise and comment texts, the proposed name and the writing of the pair.
#include "client/keys/keygen.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/settings/sshkeyfile.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/client/keys/key_ui_recorder.h"
#include "tests/fixtures/private_home.h"

namespace {

const int kWaitMs = 60000;

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void Touch(const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  fputs("x", f);
  fclose(f);
}

class KeygenTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC", 1);
    home_.Enter();
    // The test's own key folder (the user folder is looked up once per
    // process).
    dir_ = home_.file("keys");
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    ShutdownKeyGeneration();
    *GetKeygenState() = KeygenWizardState();
  }
  void TearDown() override {
    ShutdownKeyGeneration();
    SetKeygenThreadFailureForTest(0);
    GetKeygenState()->FreeKey();
  }

  // The wizard's walk up to a generated key of the length and type.
  SshPrivateKey WalkToGeneratedKey(int bits, bool is_rsa) {
    KeygenTakeProperties(bits, is_rsa);
    if (KeygenBeginGenerationVisit()) {
      KeygenNotice notice = GenerateKeyAndWait(KeygenKeyType(is_rsa, false), bits, kWaitMs);
      EXPECT_EQ(notice.kind, KeygenNotice::kDone);
    }
    return GetKeygenState()->key;
  }

  kvtest::PrivateHome home_;
  std::string dir_;
};

// ---- the walk through the pages --------------------------------------------

TEST_F(KeygenTest, BackAndNextKeepTheKeyAndAChangeOfTypeOrLengthGeneratesAnew) {
  struct Step {
    const char* what;
    int bits;
    bool is_rsa;
    bool new_key;  // the generation page makes a new key
  };
  const Step steps[] = {
      {"first visit", 768, false, true},
      {"back to the properties and on, unchanged", 768, false, false},
      {"the type changed", 768, true, true},
      {"back and on again", 768, true, false},
      {"the length changed", 1024, true, true},
      {"same again", 1024, true, false},
      {"back to the first choice", 768, false, true},
  };
  KeygenStartPageShown();
  SshPrivateKey previous = nullptr;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    SshPrivateKey key = WalkToGeneratedKey(step.bits, step.is_rsa);
    ASSERT_NE(key, nullptr);
    if (step.new_key)
      EXPECT_NE(key, previous);
    else
      EXPECT_EQ(key, previous);
    unsigned int bits = 0;
    ASSERT_EQ(ssh_private_key_get_info(key, SSH_PKF_SIZE, &bits, SSH_PKF_END), SSH_CRYPTO_OK);
    EXPECT_EQ(static_cast<int>(bits), step.bits);
    previous = key;
  }
  // The start page shown again (a new run) asks for a new key.
  KeygenStartPageShown();
  EXPECT_NE(WalkToGeneratedKey(768, false), previous);
}

TEST_F(KeygenTest, FilesExistOnlyAfterThePassphrasePageAndBackFromTheFinishPageDeletesBoth) {
  KeygenStartPageShown();
  ASSERT_NE(WalkToGeneratedKey(768, true), nullptr);
  std::string name = DefaultKeyFileName(dir_);
  EXPECT_EQ(name, "MyKey1");
  std::string path = GeneratedKeyPath(dir_, name);
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(Exists(path + ".pub"));

  kvtest::RecordingKeyUi ui;
  ASSERT_TRUE(WriteGeneratedKey(dir_, name, "a comment", "secret", ui));
  EXPECT_TRUE(ui.shown.empty());
  EXPECT_TRUE(Exists(path));
  EXPECT_TRUE(Exists(path + ".pub"));
  EXPECT_EQ(GetKeygenState()->key_file_name, name);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((path + ".pub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // The private file opens with the passphrase and holds the key.
  SshPrivateKey read = nullptr;
  char* comment = nullptr;
  ASSERT_EQ(ssh_privkey_read(nullptr, path.c_str(), "secret", &comment, &read), 0);
  EXPECT_STREQ(comment, "a comment");
  SshPublicKey a = ssh_private_key_derive_public_key(read);
  SshPublicKey b = ssh_private_key_derive_public_key(GetKeygenState()->key);
  EXPECT_TRUE(ssh_public_key_equal(a, b));
  ssh_public_key_free(a);
  ssh_public_key_free(b);
  ssh_private_key_free(read);
  ssh_xfree(comment);

  // Back from the finish page, then Next on the passphrase page again.
  DeleteGeneratedKeyFiles(dir_, GetKeygenState()->key_file_name);
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(Exists(path + ".pub"));
  ASSERT_TRUE(WriteGeneratedKey(dir_, name, "a comment", "secret", ui));
  EXPECT_TRUE(Exists(path));

  KeygenFinished();
  EXPECT_EQ(GetKeygenState()->key, nullptr);
  EXPECT_TRUE(GetKeygenState()->key_file_name.empty());
  EXPECT_EQ(GetKeygenState()->regenerate, 1);
}

TEST_F(KeygenTest, ThePassphrasePageRefusesAndAsksAsItShould) {
  KeygenStartPageShown();
  ASSERT_NE(WalkToGeneratedKey(768, false), nullptr);
  std::string path = GeneratedKeyPath(dir_, "K");

  // An empty passphrase asks 33221; No writes nothing.
  kvtest::RecordingKeyUi no;
  no.answers = {IDNO};
  EXPECT_FALSE(WriteGeneratedKey(dir_, "K", "c", "", no));
  ASSERT_EQ(no.shown.size(), 1u);
  EXPECT_EQ(no.shown[0].caption, "Empty Passphrase");
  EXPECT_EQ(no.shown[0].buttons, static_cast<unsigned>(MB_YESNO));
  EXPECT_FALSE(Exists(path));

  // Yes writes an unencrypted pair.
  kvtest::RecordingKeyUi yes;
  EXPECT_TRUE(WriteGeneratedKey(dir_, "K", "c", "", yes));
  EXPECT_TRUE(Exists(path));

  // An existing file: Cancel keeps both files as they are.
  Touch(path + ".pub");
  kvtest::RecordingKeyUi cancel;
  cancel.answers = {IDCANCEL};
  EXPECT_FALSE(WriteGeneratedKey(dir_, "K", "c", "pw", cancel));
  ASSERT_EQ(cancel.shown.size(), 1u);
  EXPECT_EQ(cancel.shown[0].text, "File \"" + path + "\" already exists.\nPlease change the file name.");
  EXPECT_EQ(cancel.shown[0].caption, "File Already Exists");
  struct stat st;
  ASSERT_EQ(stat((path + ".pub").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1);

  // OK replaces both.
  kvtest::RecordingKeyUi ok;
  EXPECT_TRUE(WriteGeneratedKey(dir_, "K", "c", "pw", ok));
  ASSERT_EQ(stat((path + ".pub").c_str(), &st), 0);
  EXPECT_GT(st.st_size, 100);

  // A folder that cannot be written: 33225 with the path, the key stays.
  kvtest::RecordingKeyUi fail;
  EXPECT_FALSE(WriteGeneratedKey(dir_ + "/missing/folder", "K", "c", "pw", fail));
  ASSERT_EQ(fail.shown.size(), 1u);
  EXPECT_EQ(fail.shown[0].text,
            "Failed to write private key into \"" + dir_ + "/missing/folder/K\".");
  EXPECT_EQ(fail.shown[0].caption, "Write Error");
  EXPECT_NE(GetKeygenState()->key, nullptr);
}

TEST_F(KeygenTest, FileNamesAndPassphrasesDecideNext) {
  struct Case {
    const char* name;
    const char* passphrase;
    const char* again;
    bool next;
  };
  const Case cases[] = {
      {"MyKey1", "pw", "pw", true},   {"MyKey1", "", "", true},
      {"MyKey1", "pw", "pW", false},  {"", "pw", "pw", false},
      {"my.key", "", "", false},      {"a:b", "", "", false},
      {"a<b", "", "", false},         {"a>b", "", "", false},
      {"a\\b", "", "", false},        {"a/b", "", "", false},
      {"a?b", "", "", false},         {"a*b", "", "", false},
      {"a\"b", "", "", false},        {"with blank", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KeygenPassphrasePageComplete(c.name, c.passphrase, c.again), c.next);
  }
}

TEST_F(KeygenTest, TheProposedNameSkipsNamesThatExist) {
  EXPECT_EQ(DefaultKeyFileName(dir_), "MyKey1");
  Touch(dir_ + "/MyKey1");
  Touch(dir_ + "/MyKey2");
  EXPECT_EQ(DefaultKeyFileName(dir_), "MyKey3");
  // A lone public file does not take the name; a folder does.
  Touch(dir_ + "/MyKey3.pub");
  EXPECT_EQ(DefaultKeyFileName(dir_), "MyKey3");
  ASSERT_EQ(mkdir((dir_ + "/MyKey3").c_str(), 0700), 0);
  EXPECT_EQ(DefaultKeyFileName(dir_), "MyKey4");
}

// An enrolled pair moves to UserCertificates at Finish and its certificate is
// written there before: a name already taken there (key or certificate) is
// not proposed, and one typed in replaces nothing unless the user says so.
TEST_F(KeygenTest, AnEnrolledPairNeverReplacesAnEarlierOneUnasked) {
  std::string certs = home_.file("certs");
  ASSERT_EQ(mkdir(certs.c_str(), 0700), 0);
  Touch(certs + "/MyKey1");
  Touch(certs + "/MyKey2.crt");
  EXPECT_EQ(DefaultKeyFileName(dir_, certs), "MyKey3");
  EXPECT_EQ(DefaultKeyFileName(dir_), "MyKey1");

  struct Case {
    const char* name;
    int answer;
    bool go_on;
    const char* asked_about;  // "" when nothing is asked
  } cases[] = {
      {"MyKey1", IDCANCEL, false, "/MyKey1"},
      {"MyKey2", IDCANCEL, false, "/MyKey2.crt"},
      {"MyKey1", IDOK, true, "/MyKey1"},
      {"MyKey9", IDCANCEL, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::RecordingKeyUi ui;
    ui.answers.push_back(c.answer);
    EXPECT_EQ(ConfirmReplacingEnrolledPair(certs, c.name, ui), c.go_on);
    if (*c.asked_about == '\0') {
      EXPECT_TRUE(ui.shown.empty());
    } else {
      ASSERT_EQ(ui.shown.size(), 1u);
      EXPECT_NE(ui.shown[0].text.find(certs + c.asked_about), std::string::npos)
          << ui.shown[0].text;
      EXPECT_EQ(ui.shown[0].buttons & MB_TYPEMASK, static_cast<unsigned>(MB_OKCANCEL));
    }
  }
  // Asking removes nothing.
  EXPECT_TRUE(Exists(certs + "/MyKey1"));
  EXPECT_TRUE(Exists(certs + "/MyKey2.crt"));
}

// ---- the worker ---------------------------------------------------------------

TEST_F(KeygenTest, ACancelledRunThatReportsLateChangesNothingOfTheNextRun) {
  // Run A ends before it is cancelled, but its end is handled only after
  // run B started: A's key is freed, its reports are stale.
  KeygenPostQueue queue_a;
  KeygenRunId a = 0;
  ASSERT_EQ(StartKeyGeneration(KeygenKeyType(true, false), 768, queue_a.Poster(), &a), 0);
  std::vector<KeygenRunId> a_posts;
  KeygenRunId id = 0;
  // Unhandled, A reports one progress notice and then its end.
  while (a_posts.size() < 2) {
    ASSERT_TRUE(queue_a.Wait(&id, kWaitMs));
    EXPECT_EQ(id, a);
    a_posts.push_back(id);
  }

  // Run C: cancelled while it still runs (a long key); it may report
  // progress until it notices.
  KeygenPostQueue queue_c;
  KeygenRunId c = 0;
  ASSERT_EQ(StartKeyGeneration(KeygenKeyType(true, false), 8192, queue_c.Poster(), &c), 0);
  ASSERT_NE(c, a);
  CancelKeyGeneration();
  EXPECT_FALSE(KeyGenerationRunning());

  KeygenPostQueue queue_b;
  KeygenRunId b = 0;
  ASSERT_EQ(StartKeyGeneration(KeygenKeyType(false, false), 1024, queue_b.Poster(), &b), 0);
  EXPECT_TRUE(KeyGenerationRunning());

  for (KeygenRunId late : a_posts) EXPECT_EQ(HandleKeygenPost(late).kind, KeygenNotice::kStale);
  while (queue_c.Wait(&id, 50)) EXPECT_EQ(HandleKeygenPost(id).kind, KeygenNotice::kStale);
  EXPECT_EQ(GetKeygenState()->key, nullptr);
  EXPECT_TRUE(KeyGenerationRunning());

  KeygenNotice end;
  while (end.kind == KeygenNotice::kStale || end.kind == KeygenNotice::kRunning) {
    ASSERT_TRUE(queue_b.Wait(&id, kWaitMs));
    EXPECT_EQ(id, b);
    end = HandleKeygenPost(id);
  }
  EXPECT_EQ(end.kind, KeygenNotice::kDone);
  ASSERT_NE(GetKeygenState()->key, nullptr);
  const char* family = nullptr;
  ASSERT_EQ(ssh_private_key_get_info(GetKeygenState()->key, SSH_PKF_KEY_TYPE, &family, SSH_PKF_END),
            SSH_CRYPTO_OK);
  EXPECT_STREQ(family, "dl-modp");
  // Whatever comes of A and C now changes nothing.
  SshPrivateKey kept = GetKeygenState()->key;
  ShutdownKeyGeneration();
  while (queue_c.Wait(&id, 0)) EXPECT_EQ(HandleKeygenPost(id).kind, KeygenNotice::kStale);
  EXPECT_EQ(GetKeygenState()->key, kept);
}

TEST_F(KeygenTest, ProgressIsReportedAndAFailureEndsTheRun) {
  int progress = 0;
  KeygenNotice done = GenerateKeyAndWait(KeygenKeyType(true, false), 1024, kWaitMs, &progress);
  EXPECT_EQ(done.kind, KeygenNotice::kDone);
  EXPECT_GT(progress, 0);
  EXPECT_FALSE(KeyGenerationRunning());

  KeygenNotice failed = GenerateKeyAndWait("no-such-family", 1024, kWaitMs);
  EXPECT_EQ(failed.kind, KeygenNotice::kFailed);
  EXPECT_NE(failed.result, 0);
  EXPECT_NE(GetKeygenState()->key, nullptr) << "a failed run leaves the earlier key alone";
}

TEST_F(KeygenTest, WithoutAThreadTheKeyIsMadeAtOnceAndItsEndPostedOnce) {
  SetKeygenThreadFailureForTest(EAGAIN);
  KeygenPostQueue queue;
  KeygenRunId run = 0;
  testing::internal::CaptureStdout();
  int result = StartKeyGeneration(KeygenKeyType(false, false), 1024, queue.Poster(), &run);
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_EQ(result, 0);
  EXPECT_EQ(printed, "Failed to create worker thread for key creation; error code " +
                         std::to_string(EAGAIN) + "\n");
  KeygenRunId id = 0;
  ASSERT_TRUE(queue.Wait(&id, 0)) << "posted before the start returned";
  EXPECT_EQ(id, run);
  EXPECT_FALSE(queue.Wait(&id, 0)) << "no progress without a thread";
  EXPECT_EQ(HandleKeygenPost(run).kind, KeygenNotice::kDone);
  EXPECT_NE(GetKeygenState()->key, nullptr);

  // A failure is returned, nothing posted.
  testing::internal::CaptureStdout();
  EXPECT_NE(StartKeyGeneration("no-such-family", 1024, queue.Poster(), &run), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(queue.Wait(&id, 0));
  EXPECT_FALSE(KeyGenerationRunning());
}

// ---- texts ------------------------------------------------------------------

TEST_F(KeygenTest, TheNoiseIsFiveLinesOfDigitsEachEndedByCrLf) {
  int n = 0;
  std::string text = KeygenNoiseText([&n] { return n++; });
  ASSERT_EQ(text.size(), 201u);
  int digit = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    SCOPED_TRACE(i);
    if (i % 40 == 39) {
      EXPECT_EQ(text[i], '\r');
    } else if (i % 40 == 0 && i > 0) {
      EXPECT_EQ(text[i], '\n');
    } else {
      EXPECT_EQ(text[i], '0' + digit % 10);
      ++digit;
    }
  }
  // rand() by default: digits change from call to call.
  EXPECT_NE(KeygenNoiseText(), KeygenNoiseText());
}

TEST_F(KeygenTest, TheCommentNamesLengthTypeUserHostAndTime) {
  EXPECT_EQ(KeygenComment(2048, true, "alice", "box", "Thu Jan 01 00:00:00 1970"),
            "[2048-bit rsa, alice@box, Thu Jan 01 00:00:00 1970]");
  EXPECT_EQ(KeygenComment(1024, false, std::string(250, 'u'), std::string(300, 'h'), "T"),
            "[1024-bit dsa, " + std::string(200, 'u') + "@" + std::string(200, 'h') + ", T]");
  std::string now = KeygenCommentNow(3072, true);
  EXPECT_EQ(now.rfind("[3072-bit rsa, ", 0), 0u) << now;
  EXPECT_NE(now.find("@"), std::string::npos);
}

}  // namespace
