// The host-key check: key file names, the fingerprint against ssh-keygen,
// the decisions for unknown, known and changed keys with scripted answers,
// the files written, and the rekey rule.
#include "client/session/sshhostkey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "client/settings/sshkeyfile.h"
#include "client/settings/sshuser.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshbase64.h"
#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/net/net_test_support.h"

namespace {

using Blob = std::vector<unsigned char>;

// Answers the questions from a script and records every question and box
// as "m<kind>" or "b<text id>".
class ScriptedPrompts : public HostKeyPrompts {
 public:
  explicit ScriptedPrompts(std::vector<int> answers = {}) : answers_(std::move(answers)) {}
  // The entry goes into the log before the script is checked, so a question beyond the script
  // still shows up in Log(). Running out of answers fails the test without stopping it. The Cancel
  // returned then lets the checker finish its decision.
  int HostKeyMessage(int kind, const std::string& first, const std::string& second) override {
    log_.push_back("m" + std::to_string(kind));
    args_.push_back(first + "|" + second);
    if (next_ >= answers_.size()) {
      ADD_FAILURE() << "unexpected question of kind " << kind;
      return kHostKeyButtonCancel;
    }
    return answers_[next_++];
  }
  // A box is only recorded and consumes no scripted answer, so a script needs entries for
  // HostKeyMessage questions alone.
  void HostKeyBox(int text_id, const std::string& argument) override {
    log_.push_back("b" + std::to_string(text_id));
    args_.push_back(argument);
  }
  // Replaces the answers and rewinds to the first of them. The log stays as it is, so a test that
  // wants to see only the later questions calls Clear() too.
  void Script(std::vector<int> answers) {
    answers_ = std::move(answers);
    next_ = 0;
  }
  // Joins the entries with single spaces, so a question of kind 3 followed by one of kind 4 reads
  // "m3 m4". The result is empty when nothing was asked or shown.
  std::string Log() const {
    std::string all;
    for (const std::string& entry : log_) all += (all.empty() ? "" : " ") + entry;
    return all;
  }
  const std::vector<std::string>& args() const { return args_; }
  // Forgets what was recorded but leaves the script and its position alone.
  void Clear() {
    log_.clear();
    args_.clear();
  }

 private:
  std::vector<int> answers_;
  // Index of the next unused answer.
  size_t next_ = 0;
  std::vector<std::string> log_;
  // Runs parallel to log_: entry i holds the arguments of the question or box in log_[i], and a
  // question's two strings are joined by "|".
  std::vector<std::string> args_;
};

// Deleter that lets a unique_ptr own the user record the key blob functions need.
struct UserFree {
  void operator()(SshUserRec* user) const { ssh_user_free(user, false); }
};

// Returns -1 when stat fails, which Stored() takes as a missing file. The mask drops the file type
// bits, so a regular file with st_mode 0100600 gives 0600. A directory yields its mode as well, so
// a result of 0 or more does not prove that the path is a regular file.
int ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// A real RSA public key made by ssh-keygen: its blob and what ssh-keygen
// says its SHA-1 Bubble Babble fingerprint is.
struct GeneratedKey {
  Blob blob;
  std::string babble;
};

// Uses EXPECT rather than ASSERT because ASSERT can only be used in functions returning void.
// After a failed command the key may therefore come back with an empty blob or fingerprint.
GeneratedKey MakeKey(const kvtest::TempDir& dir, const std::string& name) {
  GeneratedKey key;
  std::string path = dir.file(name);
  kvtest::CommandResult made = kvtest::RunCommand(
      {"ssh-keygen", "-q", "-t", "rsa", "-b", "1024", "-N", "", "-C", "c", "-f", path});
  EXPECT_EQ(0, made.status) << made.output;
  // The .pub file is one line of type, base64 data and comment. Only the first two words are read,
  // and the type is dropped since the blob carries it again.
  std::istringstream pub(kvtest::ReadTextFile(path + ".pub"));
  std::string type, base64;
  pub >> type >> base64;
  size_t len = 0;
  unsigned char* decoded = ssh_base64_to_buf(reinterpret_cast<const unsigned char*>(base64.data()),
                                             base64.size(), &len);
  EXPECT_NE(nullptr, decoded);
  // The blob is copied so that the decoder's buffer can be released here with the library's own
  // ssh_xfree.
  if (decoded) key.blob.assign(decoded, decoded + len);
  ssh_xfree(decoded);
  kvtest::CommandResult babble = kvtest::RunCommand({"ssh-keygen", "-B", "-f", path + ".pub"});
  EXPECT_EQ(0, babble.status) << babble.output;
  // The output starts with the key size in bits, and the fingerprint is the second word.
  std::istringstream words(babble.output);
  std::string bits;
  words >> bits >> key.babble;
  return key;
}

class HostKeyTest : public ::testing::Test {
 protected:
  // The two keys are made once and shared by the tests of the suite, so tests must treat them as
  // read-only. The directory has to live as long as the keys, because one test reads first.pub
  // from it again.
  static void SetUpTestSuite() {
    keys_ = new kvtest::TempDir;
    first_ = new GeneratedKey(MakeKey(*keys_, "first"));
    second_ = new GeneratedKey(MakeKey(*keys_, "second"));
  }
  static void TearDownTestSuite() {
    delete first_;
    delete second_;
    delete keys_;
  }

  // Runs anew for each test, so each starts with an empty key directory. Strict and lazy keep the
  // defaults of HostKeyCheckSettings unless a test sets them.
  HostKeyTest() {
    settings_.directory = dir_.file("HostKeys");
    settings_.port = "22";
    settings_.login_user = "ann";
    mkdir(settings_.directory.c_str(), 0700);
  }

  // Depends on the current directory, port and lazy flag. Change those settings before calling
  // this, StoreKey or Stored, or the test and the checker will look at different files.
  std::string PathOf(const std::string& host) const {
    return ssh_client_host_key_path(settings_.directory, settings_.port, host, settings_.lazy);
  }
  // Puts a key in place as if from an earlier connection. The kind parameter allows a well-formed
  // key file that is not a public key. A failed ASSERT leaves only this helper, and the calling
  // test goes on.
  void StoreKey(const std::string& host, const Blob& blob,
                SshKeyBlobMagic kind = SSH_KEY_MAGIC_PUBLIC) {
    std::unique_ptr<SshUserRec, UserFree> user(ssh_user_initialize("ann", false));
    ASSERT_EQ(0, ssh_key_blob_write(user.get(), PathOf(host).c_str(), 0600, kind, "old",
                                    blob.data(), blob.size(), 0));
  }
  // The blob stored for host, or "absent" / "unreadable".
  std::string Stored(const std::string& host) const {
    std::string path = PathOf(host);
    // Checked before reading, because a failed read alone could not tell a missing file from a
    // damaged one.
    if (ModeOf(path) < 0) return "absent";
    std::unique_ptr<SshUserRec, UserFree> user(ssh_user_initialize("ann", false));
    unsigned char* blob = nullptr;
    size_t len = 0;
    SshKeyBlobMagic kind = ssh_key_blob_read(user.get(), path.c_str(), 0, nullptr, &blob, &len, 0);
    // The kind is judged first, so the blob is compared only after a successful read of a public
    // key. "?" stands for a public key that is neither of the two generated ones.
    std::string result = kind == SSH_KEY_MAGIC_FAIL ? "unreadable"
                         : kind != SSH_KEY_MAGIC_PUBLIC
                             ? "other kind"
                             : Blob(blob, blob + len) == first_->blob
                                   ? "first"
                                   : Blob(blob, blob + len) == second_->blob ? "second" : "?";
    ssh_xfree(blob);
    return result;
  }

  kvtest::TempDir dir_;
  HostKeyCheckSettings settings_;
  static kvtest::TempDir* keys_;
  static GeneratedKey* first_;
  static GeneratedKey* second_;
};
kvtest::TempDir* HostKeyTest::keys_ = nullptr;
GeneratedKey* HostKeyTest::first_ = nullptr;
GeneratedKey* HostKeyTest::second_ = nullptr;

TEST(HostKeyPath, FileNamesEscapeTheHost) {
  // Letters become lower case, while digits, dots and hyphens stay. Other bytes turn into an
  // underscore and three octal digits: a colon is 072, so "fe80::1" gives "fe80_072_0721", where
  // the last 1 is the host's own. The underscore must be escaped too, or the host "a_040b" would
  // share a file with "a b". Escaping the slash keeps "../../etc/x" a single name inside the
  // directory.
  const struct {
    const char* port;
    // A std::string because one host contains a zero byte, at which a plain C string would end.
    std::string host;
    bool lazy;
    const char* expected;
  } cases[] = {
      {"22", "Build.Example-1", false, "/d/key_22_build.example-1.pub"},
      {"2222", "Build.Example-1", false, "/d/key_2222_build.example-1.pub"},
      {"22", "Build.Example-1", true, "/d/key_build.example-1.pub"},
      {"22", "a_b", false, "/d/key_22_a_137b.pub"},
      {"22", "\xe9t", false, "/d/key_22__351t.pub"},
      {"22", "fe80::1", false, "/d/key_22_fe80_072_0721.pub"},
      {"22", "../../etc/x", false, "/d/key_22_.._057.._057etc_057x.pub"},
      {"22", "a b", false, "/d/key_22_a_040b.pub"},
      {"22", std::string("a\0b", 3), false, "/d/key_22_a_000b.pub"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, ssh_client_host_key_path("/d", c.port, c.host, c.lazy)) << c.host;
}

TEST(HostKeyPath, LongNamesStayWithin1023Characters) {
  const std::string dir(990, 'd');
  const std::string host(300, 'h');
  std::string path = ssh_client_host_key_path(dir, "22", host, false);
  // Without shortening, the path would have 990 + 8 + 300 + 4 = 1302 characters.
  EXPECT_LE(path.size(), 1023u);
  // The port prefix and the suffix must survive, so it is the host part that gives way. Here 1023
  // - 998 - 4 = 21 characters remain for it.
  EXPECT_EQ(dir + "/key_22_", path.substr(0, dir.size() + 8));
  EXPECT_EQ(".pub", path.substr(path.size() - 4));

  // Escaped bytes add four characters each and still fit.
  std::string escaped = ssh_client_host_key_path(dir, "22", std::string(300, '_'), false);
  // Each underscore becomes "_137", so 300 of them would need 1200 characters.
  EXPECT_LE(escaped.size(), 1023u);

  // A directory that is itself too long is cut at 1003 characters.
  std::string cut = ssh_client_host_key_path(std::string(1100, 'x'), "22", "host", false);
  // With the directory cut to 1003 characters, "/key_22_", "host" and ".pub" bring the path to
  // 1019, which is within the limit.
  EXPECT_EQ(std::string(1003, 'x'), cut.substr(0, 1003));
  EXPECT_LE(cut.size(), 1023u);
}

TEST_F(HostKeyTest, FingerprintIsTheSha1BubbleBabbleOfSshKeygen) {
  // Stops here if ssh-keygen gave no fingerprint, since the comparisons below would then say
  // nothing about the function.
  ASSERT_FALSE(first_->babble.empty());
  EXPECT_EQ(first_->babble, keycheck_make_fingerprint(first_->blob.data(), first_->blob.size()));
  // A different blob must give a different fingerprint, which rules out a result that ignores its
  // input.
  EXPECT_NE(first_->babble,
            keycheck_make_fingerprint(second_->blob.data(), second_->blob.size()));
}

// One row per situation: what is stored, the settings, the host, the
// answers, and the result, questions, stored key and reportErrors.
TEST_F(HostKeyTest, DecisionTable) {
  // What is on disk before the check. The key presented is first_ in each row, so kSame stores
  // first_ and kOther stores second_. kCorrupt is a key file whose body cannot be decoded, and
  // kBlockedFile is a directory at the path where the key file belongs.
  enum Setup { kNothing, kSame, kOther, kCorrupt, kOtherKind, kNoDirectory, kBlockedFile };
  const struct {
    const char* what;
    Setup setup;
    bool strict;
    bool lazy;
    const char* host;
    // One row presents the known blob as "ssh-dss" and it still counts as known, so the name alone
    // does not make a key look changed.
    const char* algorithm;
    // No and Cancel swap their meaning between the two main questions. For an unknown key, Yes
    // stores it, No accepts it once and Cancel refuses. For a changed key, Yes replaces the stored
    // one, Cancel accepts without storing and No refuses.
    std::vector<int> answers;
    int result;
    // In the rows below, m1 follows an empty host name, m2 a missing key directory, m3 an unknown
    // key, m4 a failed write and m5 a changed key. The box b20030 reports an unknown key refused
    // in strict mode.
    const char* questions;
    // What Stored() must return afterwards. It is empty for the blocked file, where no comparison
    // is made.
    const char* stored;
  } cases[] = {
      {"unknown, save", kNothing, false, false, "h", "ssh-rsa", {kHostKeyButtonYes}, 1, "m3",
       "first"},
      {"unknown, accept once", kNothing, false, false, "h", "ssh-rsa", {kHostKeyButtonNo}, 1,
       "m3", "absent"},
      {"unknown, cancel", kNothing, false, false, "h", "ssh-rsa", {kHostKeyButtonCancel}, 0,
       "m3", "absent"},
      {"unknown, strict", kNothing, true, false, "h", "ssh-rsa", {}, 0, "b20030", "absent"},
      {"unknown localhost, lazy", kNothing, false, true, "LocalHost", "ssh-rsa", {}, 1, "",
       "first"},
      {"unknown 127.0.0.1, lazy", kNothing, false, true, "127.0.0.1", "ssh-rsa", {}, 1, "",
       "first"},
      {"unknown other host, lazy", kNothing, false, true, "h", "ssh-rsa", {kHostKeyButtonYes}, 1,
       "m3", "first"},
      {"known", kSame, false, false, "h", "ssh-dss", {}, 1, "", "first"},
      {"known, strict", kSame, true, false, "h", "ssh-rsa", {}, 1, "", "first"},
      {"changed, No", kOther, false, false, "h", "ssh-rsa", {kHostKeyButtonNo}, 0, "m5",
       "second"},
      {"changed, Yes then Yes", kOther, false, false, "h", "ssh-rsa", {kHostKeyButtonYes}, 1,
       "m5", "first"},
      {"changed, Yes then No", kOther, false, false, "h", "ssh-rsa", {kHostKeyButtonCancel}, 1,
       "m5", "second"},
      {"changed localhost, lazy", kOther, false, true, "localhost", "ssh-rsa", {}, 1, "",
       "first"},
      {"stored file of another kind", kOtherKind, false, false, "h", "ssh-rsa",
       {kHostKeyButtonNo}, 0, "m5", "other kind"},
      {"corrupt stored file", kCorrupt, false, false, "h", "ssh-rsa", {kHostKeyButtonYes}, 1,
       "m3", "first"},
      {"no host-key directory, continue", kNoDirectory, false, false, "h", "ssh-rsa",
       {kHostKeyButtonYes}, 1, "m2", "absent"},
      {"no host-key directory, cancel", kNoDirectory, false, false, "h", "ssh-rsa",
       {kHostKeyButtonNo}, 0, "m2", "absent"},
      {"key file cannot be written", kBlockedFile, false, false, "h", "ssh-rsa",
       {kHostKeyButtonYes, kHostKeyButtonOk}, 1, "m3 m4", ""},
      {"empty host name", kNothing, false, false, "", "ssh-rsa", {kHostKeyButtonOk}, 0, "m1",
       "absent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each row, because a key stored by one row would make the next row's host
    // known.
    kvtest::TempDir dir;
    settings_.directory = dir.file("HostKeys");
    if (c.setup != kNoDirectory) mkdir(settings_.directory.c_str(), 0700);
    settings_.strict = c.strict;
    settings_.lazy = c.lazy;
    // Comes after the settings are in place, since StoreKey and PathOf build the file name from
    // them.
    switch (c.setup) {
      case kSame: StoreKey(c.host, first_->blob); break;
      case kOther: StoreKey(c.host, second_->blob); break;
      // A readable file of the wrong kind counts as a changed key and leads to m5, whereas the
      // corrupt file below counts as no key at all and leads to m3.
      case kOtherKind: StoreKey(c.host, second_->blob, SSH_KEY_MAGIC_PRIVATE); break;
      case kCorrupt: kvtest::WriteTextFile(PathOf(c.host), "---- BEGIN SSH2 PUBLIC KEY ----\n@@\n");
        break;
      // A directory at this path makes the write fail. The key is still accepted, so the result
      // depends on the user's answer and not on the file being saved.
      case kBlockedFile: mkdir(PathOf(c.host).c_str(), 0700); break;
      default: break;
    }
    ScriptedPrompts prompts(c.answers);
    HostKeyChecker checker(&prompts);
    // Starts at -1 so that a check which never sets the flag cannot pass for a 0 or a 1.
    int report_errors = -1;
    EXPECT_EQ(c.result, checker.Check(settings_, c.host, first_->blob.data(), first_->blob.size(),
                                      c.algorithm, false, &report_errors));
    EXPECT_EQ(c.questions, prompts.Log());
    EXPECT_EQ(c.result, report_errors);
    if (c.setup != kBlockedFile) {
      EXPECT_EQ(c.stored, Stored(c.host));
    }
    // Covers new files and replaced ones alike: a key file must be readable and writable by its
    // owner only.
    if (std::string(c.stored) == "first") {
      EXPECT_EQ(0600, ModeOf(PathOf(c.host)));
    }
  }
}

// An unknown key is asked about by host name, spelled as the caller gave it and not in the lower
// case of the file name. A changed key is asked about by the path of the stored file. Both show
// the fingerprint of the presented key, not of the stored one.
TEST_F(HostKeyTest, QuestionsShowHostPathAndFingerprint) {
  StoreKey("changed.example", second_->blob);
  ScriptedPrompts prompts({kHostKeyButtonNo, kHostKeyButtonYes});
  HostKeyChecker checker(&prompts);
  int report = 0;
  checker.Check(settings_, "New.Example", first_->blob.data(), first_->blob.size(), "ssh-rsa",
                false, &report);
  checker.Check(settings_, "changed.example", first_->blob.data(), first_->blob.size(),
                "ssh-rsa", false, &report);
  ASSERT_EQ(2u, prompts.args().size());
  EXPECT_EQ("New.Example|" + first_->babble, prompts.args()[0]);
  EXPECT_EQ(PathOf("changed.example") + "|" + first_->babble, prompts.args()[1]);

  // Has no answers, so a question in strict mode would fail the test; only the box is expected.
  ScriptedPrompts strict;
  settings_.strict = true;
  HostKeyChecker strict_checker(&strict);
  strict_checker.Check(settings_, "Other.Example", first_->blob.data(), first_->blob.size(),
                       "ssh-rsa", false, &report);
  EXPECT_EQ((std::vector<std::string>{"Other.Example"}), strict.args());
}

TEST_F(HostKeyTest, StoredFileHoldsThePresentedBlobWithMode0600AndAComment) {
  ScriptedPrompts prompts({kHostKeyButtonYes});
  HostKeyChecker checker(&prompts);
  int report = 0;
  ASSERT_EQ(1, checker.Check(settings_, "Server.Example", first_->blob.data(),
                             first_->blob.size(), "ssh-rsa", false, &report));
  // Spelled out rather than taken from PathOf, so the test also pins down the name on disk.
  const std::string path = settings_.directory + "/key_22_server.example.pub";
  EXPECT_EQ(0600, ModeOf(path));
  std::unique_ptr<SshUserRec, UserFree> user(ssh_user_initialize("ann", false));
  char* comment = nullptr;
  unsigned char* blob = nullptr;
  size_t len = 0;
  EXPECT_EQ(SSH_KEY_MAGIC_PUBLIC,
            ssh_key_blob_read(user.get(), path.c_str(), 0, &comment, &blob, &len, 0));
  EXPECT_EQ(first_->blob, Blob(blob, blob + len));
  ASSERT_NE(nullptr, comment);
  // Finding the text at position 0 makes it a prefix; whatever follows the user name is left
  // unchecked.
  EXPECT_EQ(0u, std::string(comment).find("host key for Server.Example, accepted by ann "));
  ssh_xfree(comment);
  ssh_xfree(blob);
  // ssh-keygen reads the file as the same key.
  kvtest::CommandResult imported =
      kvtest::RunCommand({"ssh-keygen", "-i", "-m", "RFC4716", "-f", path});
  EXPECT_EQ(0, imported.status) << imported.output;
  // The import prints the key without its comment. A 1024-bit RSA blob of 151 bytes takes 204
  // base64 characters, 212 with "ssh-rsa " in front, so the first 200 lie within the key and
  // neither comment nor line end affects the comparison.
  EXPECT_EQ(kvtest::ReadTextFile(keys_->file("first.pub")).substr(0, 200),
            (imported.output + " c\n").substr(0, 200));
}

// The second key meets no stored one, as port 2222 has its own file, so it is asked about as
// unknown and does not replace the first.
TEST_F(HostKeyTest, SamePortsAndHostsKeepSeparateFilesUnlessLazy) {
  ScriptedPrompts prompts({kHostKeyButtonYes, kHostKeyButtonYes});
  HostKeyChecker checker(&prompts);
  int report = 0;
  checker.Check(settings_, "h", first_->blob.data(), first_->blob.size(), "ssh-rsa", false,
                &report);
  settings_.port = "2222";
  checker.Check(settings_, "h", second_->blob.data(), second_->blob.size(), "ssh-rsa", false,
                &report);
  EXPECT_EQ(0600, ModeOf(settings_.directory + "/key_22_h.pub"));
  EXPECT_EQ(0600, ModeOf(settings_.directory + "/key_2222_h.pub"));
  // Lazy names leave out the port, so neither existing file is found under the new name. As "h" is
  // not the local host, the key is asked about once more and saved as key_h.pub.
  settings_.lazy = true;
  ScriptedPrompts lazy({kHostKeyButtonYes});
  HostKeyChecker lazy_checker(&lazy);
  lazy_checker.Check(settings_, "h", first_->blob.data(), first_->blob.size(), "ssh-rsa", false,
                     &report);
  EXPECT_EQ(0600, ModeOf(settings_.directory + "/key_h.pub"));
}

// A key accepted without storing comes back at a re-exchange: no question.
// A different key at a re-exchange is asked about.
TEST_F(HostKeyTest, RekeyRule) {
  const struct {
    const char* what;
    Blob stored;             // empty: nothing stored
    int first_answer;        // answer at the first exchange
    // The last row needs a third key because second_ is the one on disk there, and presenting it
    // would simply match the stored file.
    const GeneratedKey* rekey_key;  // presented at the re-exchange (NULL: a third key)
    std::vector<int> rekey_answers;
    int rekey_result;
    const char* rekey_questions;
  } cases[] = {
      {"unknown, accepted once, same key", {}, kHostKeyButtonNo, first_, {}, 1, ""},
      {"unknown, accepted once, other key", {}, kHostKeyButtonNo, second_, {kHostKeyButtonCancel},
       0, "m3"},
      {"changed, Yes then No, same key", second_->blob, kHostKeyButtonCancel, first_, {}, 1, ""},
      {"changed, Yes then No, third key", second_->blob, kHostKeyButtonCancel, nullptr,
       {kHostKeyButtonNo}, 0, "m5"},
  };
  // Starts like a public key blob, with the length 7 and "ssh-rsa", but is no complete key. It
  // only has to differ from both generated ones.
  const Blob third = {0, 0, 0, 7, 's', 's', 'h', '-', 'r', 's', 'a', 1, 2, 3};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kvtest::TempDir dir;
    settings_.directory = dir.file("HostKeys");
    mkdir(settings_.directory.c_str(), 0700);
    if (!c.stored.empty()) StoreKey("h", c.stored);
    ScriptedPrompts prompts({c.first_answer});
    // One checker must serve both exchanges: an accepted key that was not stored is remembered in
    // this object and nowhere on disk.
    HostKeyChecker checker(&prompts);
    int report = 0;
    // An ASSERT, because the re-exchange below only means something after the first key was
    // accepted.
    ASSERT_EQ(1, checker.Check(settings_, "h", first_->blob.data(), first_->blob.size(),
                               "ssh-rsa", false, &report));
    // Leaves only the questions of the re-exchange in the log. The rows with the same key get an
    // empty script, so being asked again would fail them.
    prompts.Clear();
    prompts.Script(c.rekey_answers);
    const Blob& key = c.rekey_key ? c.rekey_key->blob : third;
    EXPECT_EQ(c.rekey_result,
              checker.Check(settings_, "h", key.data(), key.size(), "ssh-rsa", true, &report));
    EXPECT_EQ(c.rekey_questions, prompts.Log());
  }
}

// The counterpart of the rekey rule: with the rekey argument false, the same checker does not
// reuse its earlier acceptance. Nothing was stored either, so the same key is unknown both times.
TEST_F(HostKeyTest, ANewExchangeThatIsNoRekeyAsksAgain) {
  ScriptedPrompts prompts({kHostKeyButtonNo, kHostKeyButtonNo});
  HostKeyChecker checker(&prompts);
  int report = 0;
  EXPECT_EQ(1, checker.Check(settings_, "h", first_->blob.data(), first_->blob.size(), "ssh-rsa",
                             false, &report));
  EXPECT_EQ(1, checker.Check(settings_, "h", first_->blob.data(), first_->blob.size(), "ssh-rsa",
                             false, &report));
  EXPECT_EQ("m3 m3", prompts.Log());
}

// The connection object's side of the transport's callback.
class FakeOwner : public HostKeyCheckOwner {
 public:
  FakeOwner(HostKeyPrompts* prompts, HostKeyCheckSettings settings)
      : checker_(prompts), settings_(std::move(settings)) {}
  // Hands out the same checker on each call, so a key accepted in one callback is still known to
  // the next.
  HostKeyChecker& GetHostKeyChecker() override { return checker_; }
  HostKeyCheckSettings GetHostKeyCheckSettings() override { return settings_; }
  bool IsRekeyInProgress() override { return rekey; }
  // Keeps each value instead of the last one, so a test can also see how often the flag was set.
  void SetReportErrors(int flag) override { report_errors.push_back(flag); }
  SshPki GetHostPki() override { return pki; }
  bool rekey = false;
  std::vector<int> report_errors;
  // Null unless a test sets it; plain keys are decided without it.
  SshPki pki = nullptr;

 private:
  HostKeyChecker checker_;
  HostKeyCheckSettings settings_;
};

TEST_F(HostKeyTest, TransportCallbackAnswersOnceAndSetsReportErrors) {
  // Two answers for three callbacks: the first accepts the key once, the same key at the rekey
  // needs none, and the other key takes the Cancel and is refused.
  ScriptedPrompts prompts({kHostKeyButtonNo, kHostKeyButtonCancel});
  FakeOwner owner(&prompts, settings_);
  std::vector<int> answers;
  auto done = [](int result, void* context) {
    static_cast<std::vector<int>*>(context)->push_back(result);
  };
  ssh_client_key_check("h", first_->blob.data(), first_->blob.size(), "ssh-rsa", done, &answers,
                       static_cast<HostKeyCheckOwner*>(&owner));
  owner.rekey = true;
  ssh_client_key_check("h", first_->blob.data(), first_->blob.size(), "ssh-rsa", done, &answers,
                       static_cast<HostKeyCheckOwner*>(&owner));
  ssh_client_key_check("h", second_->blob.data(), second_->blob.size(), "ssh-rsa", done,
                       &answers, static_cast<HostKeyCheckOwner*>(&owner));
  // The event loop is not run before this point, so a plain key has been answered by the time
  // ssh_client_key_check returns. Three entries for three calls show that each was answered
  // exactly once.
  EXPECT_EQ((std::vector<int>{1, 1, 0}), answers);
  EXPECT_EQ((std::vector<int>{1, 1, 0}), owner.report_errors);
  EXPECT_EQ("m3 m3", prompts.Log());
}

// --- host certificates ------------------------------------------------------------

// A PKI with the root trusted (no CRLs) and host certificates of it.
class HostCertificateTest : public HostKeyTest {
 protected:
  // Hides the base class's static function of the same name, so the shared keys exist only because
  // it is called explicitly. The event loop is set up here as certificate checks finish through
  // it.
  static void SetUpTestSuite() {
    HostKeyTest::SetUpTestSuite();
    ssh_event_loop_initialize();
    pki_ = new kvtest::TestPki;
    ASSERT_TRUE(pki_->ok()) << pki_->error();
    const struct {
      const char* name;
      const char* extensions;
      // A negative value gives a certificate that has already run out when the tests use it.
      int days;
    } certs[] = {
        {"localhost", "subjectAltName=DNS:other.example,DNS:localhost", 365},
        {"other", "subjectAltName=DNS:other.example", 365},
        {"ip-only", "subjectAltName=IP:127.0.0.1", 365},
        {"no-san", "", 365},
        {"expired", "subjectAltName=DNS:localhost", -1},
    };
    for (const auto& c : certs) {
      kvtest::TestPki::IssueOptions o;
      o.extensions = c.extensions;
      o.days = c.days;
      kvtest::TestPki::Issued issued;
      ASSERT_TRUE(pki_->Issue(c.name, o, &issued)) << pki_->error();
      (*ders_)[c.name] = issued.der;
    }
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
    HostKeyTest::TearDownTestSuite();
  }
  // Each test gets its own PKI object. It is freed in TearDown, after the test body's local owners
  // and their checkers are gone.
  void SetUp() override {
    ASSERT_EQ(ssh_pki_create(&pki), 0);
    std::string root = pki_->CertDer(pki_->RootCert());
    ASSERT_EQ(ssh_pki_add_ca_certificate(
                  pki, reinterpret_cast<const unsigned char*>(root.data()), root.size(), 1),
              0);
  }
  void TearDown() override { ssh_pki_free(pki); }

  // The name must be one issued in SetUpTestSuite, since operator[] answers an unknown one with an
  // empty string.
  static const std::string& DerOf(const std::string& name) { return (*ders_)[name]; }

  SshPki pki = nullptr;
  static kvtest::TestPki* pki_;
  static std::map<std::string, std::string>* ders_;
};
kvtest::TestPki* HostCertificateTest::pki_ = nullptr;
std::map<std::string, std::string>* HostCertificateTest::ders_ =
    new std::map<std::string, std::string>;

// Appends instead of overwriting, so a second answer to the same check becomes visible.
void RecordAnswer(int result, void* context) {
  static_cast<std::vector<int>*>(context)->push_back(result);
}

// The certificate decides: no question, no key file, the answer later.
TEST_F(HostCertificateTest, TheCertificateDecidesWithoutAQuestionOrAFile) {
  const struct {
    const char* what;
    const char* cert;
    const char* algorithm;
    bool with_pki;
    int result;
    const char* boxes;
    std::vector<std::string> arguments;
  } cases[] = {
      {"valid, names the host", "localhost", "x509v3-sign-rsa", true, 1, "", {}},
      {"valid, dss name", "localhost", "x509v3-sign-dss", true, 1, "", {}},
      {"valid, another DNS name", "other", "x509v3-sign-rsa", true, 0, "b33377", {"localhost"}},
      {"valid, an IP name only", "ip-only", "x509v3-sign-rsa", true, 0, "b33377", {"localhost"}},
      {"valid, no alternative names", "no-san", "x509v3-sign-rsa", true, 0, "b33377",
       {"localhost"}},
      {"expired", "expired", "x509v3-sign-rsa", true, 0, "b33376", {""}},
      {"no PKI object", "localhost", "x509v3-sign-rsa", false, 0, "b33376", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty script, so any question about a certificate fails the row.
    ScriptedPrompts prompts;
    FakeOwner owner(&prompts, settings_);
    owner.pki = c.with_pki ? pki : nullptr;
    std::vector<int> answers;
    const std::string& der = DerOf(c.cert);
    ssh_client_key_check("localhost", reinterpret_cast<const unsigned char*>(der.data()),
                         der.size(), c.algorithm, RecordAnswer, &answers,
                         static_cast<HostKeyCheckOwner*>(&owner));
    // Validation runs through the event loop: right after the call there must be no answer yet,
    // only a running check.
    if (c.with_pki) {
      EXPECT_TRUE(answers.empty());
      EXPECT_TRUE(owner.GetHostKeyChecker().CertificateCheckRunning());
    }
    ASSERT_TRUE(nettest::RunUntil([&] { return !answers.empty(); }));
    // Lets events still queued run after the first answer, so a duplicate would show up in the
    // comparisons below.
    nettest::RunPending();
    EXPECT_EQ(answers, std::vector<int>{c.result});
    EXPECT_EQ(owner.report_errors, std::vector<int>{c.result});
    EXPECT_EQ(prompts.Log(), c.boxes);
    EXPECT_EQ(prompts.args(), c.arguments);
    EXPECT_FALSE(owner.GetHostKeyChecker().CertificateCheckRunning());
    EXPECT_EQ(Stored("localhost"), "absent");
  }
}

// A connection that goes aborts its check: nothing answers it later.
TEST_F(HostCertificateTest, ACheckAbortedOrOfAConnectionThatWentNeverAnswers) {
  const std::string& der = DerOf("localhost");
  ScriptedPrompts prompts;
  std::vector<int> answers;
  {
    // Destroyed at the end of this block with its check still running. The prompts and the answers
    // outlive it, so a late answer would be recorded.
    FakeOwner owner(&prompts, settings_);
    owner.pki = pki;
    ssh_client_key_check("localhost", reinterpret_cast<const unsigned char*>(der.data()),
                         der.size(), "x509v3-sign-rsa", RecordAnswer, &answers,
                         static_cast<HostKeyCheckOwner*>(&owner));
    ASSERT_TRUE(owner.GetHostKeyChecker().CertificateCheckRunning());
  }
  FakeOwner aborting(&prompts, settings_);
  aborting.pki = pki;
  ssh_client_key_check("localhost", reinterpret_cast<const unsigned char*>(der.data()),
                       der.size(), "x509v3-sign-rsa", RecordAnswer, &answers,
                       static_cast<HostKeyCheckOwner*>(&aborting));
  aborting.GetHostKeyChecker().AbortCertificateCheck();
  EXPECT_FALSE(aborting.GetHostKeyChecker().CertificateCheckRunning());
  // The condition is never true, so the loop runs for its full time limit and gives both dropped
  // checks the chance to answer. The result is false by design and is ignored.
  nettest::RunUntil([] { return false; }, 300);
  // Both checks were given the same vector, so this covers the destroyed owner as well as the
  // aborted one.
  EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(aborting.report_errors.empty());
  EXPECT_EQ(prompts.Log(), "");

  // The same connection checks again afterwards and is answered.
  ssh_client_key_check("localhost", reinterpret_cast<const unsigned char*>(der.data()),
                       der.size(), "x509v3-sign-rsa", RecordAnswer, &answers,
                       static_cast<HostKeyCheckOwner*>(&aborting));
  ASSERT_TRUE(nettest::RunUntil([&] { return !answers.empty(); }));
  EXPECT_EQ(answers, std::vector<int>{1});
}

// An empty host name is refused before the certificate is looked at.
TEST_F(HostCertificateTest, AnEmptyHostNameIsRefusedAtOnce) {
  ScriptedPrompts prompts({kHostKeyButtonOk});
  FakeOwner owner(&prompts, settings_);
  owner.pki = pki;
  std::vector<int> answers;
  const std::string& der = DerOf("localhost");
  ssh_client_key_check("", reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                       "x509v3-sign-rsa", RecordAnswer, &answers,
                       static_cast<HostKeyCheckOwner*>(&owner));
  // Checked without running the event loop: although a PKI object is present, the refusal arrives
  // before the call returns.
  EXPECT_EQ(answers, std::vector<int>{0});
  EXPECT_EQ(prompts.Log(), "m1");
}

TEST(HostKeySettings, StrictAndLazyComeFromTheStore) {
  CConfig store;
  // The settings read below get their default values from this registration, and both flags are
  // off by default.
  RegisterDefaultSettings(&store);
  HostKeyCheckSettings defaults = HostKeyCheckSettingsFromStore(store, "/d", "22", "ann");
  EXPECT_FALSE(defaults.strict);
  EXPECT_FALSE(defaults.lazy);
  store.SetBool(setting::kStrict, true);
  store.SetBool(setting::kLazyHostKeyCheck, true);
  HostKeyCheckSettings set = HostKeyCheckSettingsFromStore(store, "/d", "2222", "ann");
  EXPECT_TRUE(set.strict);
  EXPECT_TRUE(set.lazy);
  // Directory, port and user are passed through from the arguments; just the two flags are read
  // from the store.
  EXPECT_EQ("/d", set.directory);
  EXPECT_EQ("2222", set.port);
  EXPECT_EQ("ann", set.login_user);
}

}  // namespace
