// Key files: the result codes of reading private keys, the kinds and modes
// of written files, and what a failed write leaves behind.
#include "client/settings/sshkeyfile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/crypto/sshpkexport.h"
#include "qsh32/crypto/sshssh1key.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/crypto/crypto_test_util.h"

namespace {

using namespace cryptotest;
using kvtest::ReadTextFile;
using kvtest::TempDir;
using kvtest::WriteTextFile;

// Writes and reads key files in a temporary folder and checks the result codes, the comments
// handed back, the file modes and the bytes on disk. The base fixture holds the folder and the
// user and offers a writer for each kind of file; a derived one makes the file a table row names
// and then reads it. Warnings arrive through the library's debug callback, so a recorder has to
// exist before the call it observes. The callback, the umask, the file size limit and a signal
// handler are process-wide, so these tests must not run in parallel threads of one process.
struct UserDeleter {
  void operator()(SshUserRec* user) const { ssh_user_free(user, false); }
};
using UserPtr = std::unique_ptr<SshUserRec, UserDeleter>;

// Keeps the set-id and sticky bits along with the permissions, so a stray one fails an exact
// comparison. A failed stat gives -1, which no real mode can equal.
int ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Mode 0 still counts as existing, hence the comparison with 0 instead of a plain truth test.
bool Exists(const std::string& path) { return ModeOf(path) >= 0; }

// Records the library's warnings while it lives.
class WarningRecorder {
 public:
  // Registers its own address as the context, so the recorder must stay in place while registered.
  WarningRecorder() { ssh_debug_register_callback(Record, this); }
  // Clears the callback instead of putting back an earlier one, so recorders cannot be nested.
  // Without this, a later warning would be stored in a destroyed object.
  ~WarningRecorder() { ssh_debug_register_callback(nullptr, nullptr); }
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  // Static because the library takes a plain function; the object comes back through context. The
  // text is copied into a string, so it need not outlive the call.
  static void Record(const SshDebugMessage* m, void* context) {
    if (m->kind == SSH_DEBUG_KIND_WARNING)
      static_cast<WarningRecorder*>(context)->warnings_.push_back(m->text);
  }
  std::vector<std::string> warnings_;
};

class KeyFileTest : public ::testing::Test {
 protected:
  KeyFileTest() : user_(ssh_user_initialize("ann", false)) {}
  std::string Path(const std::string& name) const { return dir_.file(name); }
  SshUser user() const { return user_.get(); }

  // Without a key this and WritePublic both fall back to the shared RSA key, so files written by
  // the two form a pair.
  void WritePrivate(const std::string& name, const char* pass, SshPrivateKey key = nullptr) {
    ASSERT_EQ(0, ssh_privkey_write(user(), Path(name).c_str(), pass, "k",
                                   key ? key : SharedRsaKey(), 0));
  }
  void WritePublic(const std::string& name, SshPrivateKey key = nullptr) {
    PublicKey pub(ssh_private_key_derive_public_key(key ? key : SharedRsaKey()));
    ASSERT_EQ(0, ssh_pubkey_write(user(), Path(name).c_str(), "k", pub.key, 0));
  }
  // An envelope of kind with any blob.
  void WriteEnvelope(const std::string& name, SshKeyBlobMagic kind,
                     const std::vector<unsigned char>& blob, const char* comment = "k") {
    ASSERT_EQ(0, ssh_key_blob_write(user(), Path(name).c_str(), 0600, kind, comment, blob.data(),
                                    blob.size(), 0));
  }
  // The encoder yields a complete SSH-1 file, so the bytes are written as they are and not wrapped
  // in an envelope.
  void WriteSsh1(const std::string& name, const char* pass) {
    unsigned char* file = nullptr;
    size_t len = 0;
    ASSERT_EQ(SSH_CRYPTO_OK, ssh1_encode_privkeyblob(SharedRsaKey(), pass, "ssh1 key", &file, &len));
    std::vector<unsigned char> bytes = Take(file, len);
    ASSERT_EQ(0, ssh_key_file_write(user(), Path(name).c_str(), 0600, bytes.data(), bytes.size(), 0));
  }

  TempDir dir_;
  UserPtr user_;
};

struct ReadCase {
  const char* label;
  const char* file;        // made by Prepare
  const char* passphrase;
  // In the table, 0 means the key was read, 1 that the file could not be read as a key file at
  // all, and 2 that it was recognised but gave no private key, as with a public key or a wrong
  // passphrase.
  int result;
  const char* comment;     // "<null>" for none; "<path>" for the file's path
  // Whether a warning that starts with "ssh_privkey_read: " is expected.
  bool warns;
};

// After a wrong passphrase an envelope file still gives its comment, which is stored beside the
// encrypted body, while the SSH-1 file gives none.
const ReadCase kReadCases[] = {
    {"public key file", "pub", "", 2, "<null>", false},
    {"missing file", "missing", "", 1, "<null>", false},
    {"encrypted, right passphrase", "enc", "pw", 0, "k", false},
    {"encrypted, wrong passphrase", "enc", "nope", 2, "k", false},
    {"encrypted under empty passphrase", "enc-empty", "", 0, "k", false},
    {"unencrypted envelope", "plain", "ignored", 0, "k", false},
    {"unencrypted envelope the library refuses", "plain-bad", "", 2, "k", true},
    {"ssh1 encrypted, right passphrase", "ssh1-enc", "pw", 0, "ssh1 key", false},
    {"ssh1 encrypted, wrong passphrase", "ssh1-enc", "nope", 2, "<null>", false},
    {"ssh1 unencrypted", "ssh1-plain", "", 0, "ssh1 key", false},
    {"not a key file", "text", "", 1, "<null>", false},
    {"empty file", "empty", "", 1, "<null>", false},
    {"a directory", "dir", "", 1, "<null>", false},
    {"larger than the limit", "huge", "", 1, "<null>", false},
};

// Test names show the case, not its bytes.
void PrintTo(const ReadCase& v, std::ostream* os) { *os << v.label; }

class PrivateKeyRead : public KeyFileTest, public ::testing::WithParamInterface<ReadCase> {
 protected:
  // Makes only the file that was asked for. "missing" matches no branch, so nothing is created and
  // the read meets an absent path.
  void Prepare(const std::string& which) {
    if (which == "pub") WritePublic("pub");
    if (which == "enc") WritePrivate("enc", "pw");
    if (which == "enc-empty") WritePrivate("enc-empty", "");
    if (which == "plain") {
      unsigned char* p8 = nullptr;
      size_t len = 0;
      // The body is exported unencrypted by hand because ssh_privkey_write marks its files as
      // encrypted even for an empty passphrase.
      ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_export(SharedRsaKey(), "none", nullptr, 0, &p8, &len));
      WriteEnvelope("plain", SSH_KEY_MAGIC_PRIVATE, Take(p8, len));
    }
    // The envelope itself is well formed, so its comment can be read; the failure comes only when
    // the body is taken as a key.
    if (which == "plain-bad") WriteEnvelope("plain-bad", SSH_KEY_MAGIC_PRIVATE, Bytes("not der"));
    if (which == "ssh1-enc") WriteSsh1("ssh1-enc", "pw");
    if (which == "ssh1-plain") WriteSsh1("ssh1-plain", "");
    if (which == "text") WriteTextFile(Path("text"), "hello\nworld\n");
    if (which == "empty") WriteTextFile(Path("empty"), "");
    if (which == "dir") {
      ASSERT_EQ(0, mkdir(Path("dir").c_str(), 0700));
    }
    if (which == "huge") {
      // A valid key followed by enough blank lines to pass the limit.
      WritePrivate("huge", "");
      std::string text = ReadTextFile(Path("huge"));
      // The padding alone is as long as the limit, so the key text in front of it puts the file
      // over, whatever the value of the constant. As the key is valid, size is the one reason to
      // refuse it.
      WriteTextFile(Path("huge"), text + std::string(SSH_KEY_FILE_MAX_SIZE, '\n'));
    }
  }
};

TEST_P(PrivateKeyRead, ResultCodeKeyCommentAndWarning) {
  const ReadCase& c = GetParam();
  Prepare(c.file);
  // Created after Prepare, so warnings from writing the file are not counted.
  WarningRecorder warnings;
  PrivateKey key;
  char* comment = nullptr;
  std::string path = Path(c.file);
  EXPECT_EQ(c.result, ssh_privkey_read(user(), path.c_str(), c.passphrase, &comment, key.out()));
  // The key must be set exactly when the result is 0.
  EXPECT_EQ(c.result == 0, key.key != nullptr);
  std::string expected = std::string(c.comment) == "<path>" ? path : c.comment;
  std::string got = comment ? comment : "<null>";
  ssh_xfree(comment);
  EXPECT_EQ(expected, got);
  bool warned = false;
  // Comparing find with 0 accepts the prefix only at the start of the text; warnings from other
  // functions are ignored.
  for (const std::string& w : warnings.warnings())
    warned = warned || w.find("ssh_privkey_read: ") == 0;
  EXPECT_EQ(c.warns, warned);
  if (c.result == 0) {
    // The private keys are compared through the public keys derived from them.
    PublicKey a(ssh_private_key_derive_public_key(SharedRsaKey())),
        b(ssh_private_key_derive_public_key(key.key));
    EXPECT_TRUE(ssh_public_key_equal(a.key, b.key));
  }
}

// Test names may hold only letters, digits and underscores, so each other character becomes an
// underscore: "encrypted, right passphrase" turns into "encrypted__right_passphrase". Names must
// be unique, so labels may not differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(EdgeCases, PrivateKeyRead, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                           std::string n;
                           for (const char* p = info.param.label; *p; ++p)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// The blob reader reports the path here, although the file was written with the comment "ssh1
// key", which ssh_privkey_read does return.
TEST_F(KeyFileTest, Ssh1PrivateKeyBlobReadGivesThePathAsComment) {
  WriteSsh1("id1", "pw");
  char* comment = nullptr;
  unsigned char* blob = nullptr;
  size_t len = 0;
  EXPECT_EQ(SSH_KEY_MAGIC_SSH1_PRIVATE_ENCRYPTED,
            ssh_key_blob_read(user(), Path("id1").c_str(), 0, &comment, &blob, &len, 0));
  EXPECT_EQ(Path("id1"), TakeText(comment));
  ssh_xfree(blob);
}

TEST_F(KeyFileTest, WrittenFilesHaveTheirKindSubjectAndMode) {
  mode_t old = umask(0);  // the mode must not depend on the umask
  WritePrivate("id", "");
  WritePublic("id.pub");
  // This mask would reduce a file created with 0644 to 0600, so the public file's mode holds only
  // if the writer sets it explicitly.
  umask(077);
  WritePrivate("id2", "pw");
  WritePublic("id2.pub");
  umask(old);
  for (const char* name : {"id", "id2"}) {
    EXPECT_EQ(0600, ModeOf(Path(name))) << name;
    EXPECT_EQ(0644, ModeOf(Path(std::string(name) + ".pub"))) << name;
    unsigned char* blob = nullptr;
    size_t len = 0;
    // Encrypted kind even with the empty passphrase.
    EXPECT_EQ(SSH_KEY_MAGIC_PRIVATE_ENCRYPTED,
              ssh_key_blob_read(user(), Path(name).c_str(), 0, nullptr, &blob, &len, 0));
    ssh_xfree(blob);
    EXPECT_EQ(SSH_KEY_MAGIC_PUBLIC, ssh_key_blob_read(user(), Path(std::string(name) + ".pub").c_str(),
                                                      0, nullptr, &blob, &len, 0));
    ssh_xfree(blob);
  }
  // Pins the order of the headers and the quotes around the comment.
  EXPECT_NE(std::string::npos, ReadTextFile(Path("id.pub")).find("\nSubject: ann\nComment: \"k\"\n"));
}

TEST_F(KeyFileTest, AnExisting0666FileEndsWithTheKeysMode) {
  for (const char* name : {"old", "old.pub"}) {
    WriteTextFile(Path(name), "previous contents\n", 0666);
    // The umask may have cut the mode at creation. With 022, 0666 becomes 0644, and the public
    // file would pass even if the writer left its mode alone.
    ASSERT_EQ(0, chmod(Path(name).c_str(), 0666));
  }
  WritePrivate("old", "pw");
  WritePublic("old.pub");
  EXPECT_EQ(0600, ModeOf(Path("old")));
  EXPECT_EQ(0644, ModeOf(Path("old.pub")));
}

TEST_F(KeyFileTest, AFailedWriteLeavesTheOldKeyByteIdentical) {
  WritePrivate("id", "pw");
  std::string before = ReadTextFile(Path("id"));
  // Writes fail past a small file size limit (root is bound by it too).
  struct rlimit old_limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old_limit));
  struct rlimit small = old_limit;
  // Only the soft limit is lowered, so the process can raise it again without privileges. A key
  // file is longer than 100 bytes, so the write fails partway.
  small.rlim_cur = 100;
  // By default this signal ends the process; when it is ignored, the write returns an error that
  // the code can handle.
  sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  PrivateKey other;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_copy(SharedDsaKey(), other.out()));
  int result = ssh_privkey_write(user(), Path("id").c_str(), "new", "other", other.key, 0);
  // Restored before the checks, so that test output going to a file is not cut off by the limit.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(1, result);
  EXPECT_EQ(before, ReadTextFile(Path("id")));
  EXPECT_EQ(0600, ModeOf(Path("id")));
  // No temporary file is left beside it.
  kvtest::CommandResult ls = kvtest::RunCommand({"/bin/ls", "-A", dir_.path()});
  // The -A option lists dot files as well, so a hidden temporary file would show up here.
  EXPECT_EQ("id\n", ls.output);
}

TEST_F(KeyFileTest, FailedEncodingsWriteNoFile) {
  std::vector<unsigned char> blob = Bytes("blob");
  // Three refusals that give 1: an unknown kind, a blob of length zero and a null public key.
  EXPECT_EQ(1, ssh_key_blob_write(user(), Path("a").c_str(), 0600, 0x12345678u, "c", blob.data(),
                                  blob.size(), 0));
  EXPECT_EQ(1, ssh_key_blob_write(user(), Path("b").c_str(), 0600, SSH_KEY_MAGIC_PUBLIC, "c",
                                  blob.data(), 0, 0));
  EXPECT_EQ(1, ssh_pubkey_write(user(), Path("c.pub").c_str(), "c", nullptr, 0));
  // Starts only here, so the count of exactly one warning leaves out the failures above.
  WarningRecorder warnings;
  // A null private key gives the crypto library's own code, not the 1 of the other writers.
  EXPECT_EQ(SSH_CRYPTO_INVALID_ARGUMENT, ssh_privkey_write(user(), Path("d").c_str(), "", "c", nullptr, 0));
  ASSERT_EQ(1u, warnings.warnings().size());
  EXPECT_EQ("ssh_privkey_write: invalid argument.", warnings.warnings()[0]);
  for (const char* name : {"a", "b", "c.pub", "d"}) EXPECT_FALSE(Exists(Path(name))) << name;
  // Missing parent folders are not created; the write fails.
  EXPECT_EQ(1, ssh_key_file_write(user(), Path("no/such/dir/key").c_str(), 0600, blob.data(),
                                  blob.size(), 0));
}

TEST_F(KeyFileTest, RsaAndDsaKeyPairsRoundTripWithoutAUser) {
  for (SshPrivateKey key : {SharedRsaKey(), SharedDsaKey()}) {
    PublicKey pub(ssh_private_key_derive_public_key(key));
    // Both rounds use the same two names, so the DSA pair replaces the RSA pair.
    ASSERT_EQ(0, ssh_privkey_write(nullptr, Path("pair").c_str(), "pass phrase", "the comment", key, 0));
    ASSERT_EQ(0, ssh_pubkey_write(nullptr, Path("pair.pub").c_str(), "the comment", pub.key, 0));
    EXPECT_EQ(std::string::npos, ReadTextFile(Path("pair.pub")).find("Subject:"));
    PrivateKey back;
    char* comment = nullptr;
    ASSERT_EQ(0, ssh_privkey_read(nullptr, Path("pair").c_str(), "pass phrase", &comment, back.out()));
    EXPECT_EQ("the comment", TakeText(comment));
    PublicKey pub_back(ssh_pubkey_read(nullptr, Path("pair.pub").c_str(), &comment, 0));
    EXPECT_EQ("the comment", TakeText(comment));
    PublicKey derived(ssh_private_key_derive_public_key(back.key));
    EXPECT_TRUE(ssh_public_key_equal(pub.key, pub_back.key));
    // The public file and the private file are each traced back to the original public key, so an
    // error in either one shows.
    EXPECT_TRUE(ssh_public_key_equal(pub.key, derived.key));
  }
}

TEST_F(KeyFileTest, Base64FilesAndFingerprints) {
  // The body is split over two lines: "aGVs" decodes to "hel" and "bG8=" to "lo", so the lines
  // must be joined to give "hello".
  WriteTextFile(Path("cert.crt"), "-----BEGIN CERTIFICATE-----\naGVs\nbG8=\n-----END CERTIFICATE-----\n");
  unsigned char* data = nullptr;
  size_t len = 0;
  ASSERT_EQ(0, ssh_key_file_read_base64(user(), Path("cert.crt").c_str(), &data, &len, 0));
  EXPECT_EQ("hello", std::string(reinterpret_cast<char*>(data), len));
  ssh_xfree(data);
  // The same data without the BEGIN and END lines is refused.
  WriteTextFile(Path("plain.txt"), "aGVsbG8=\n");
  EXPECT_EQ(1, ssh_key_file_read_base64(user(), Path("plain.txt").c_str(), &data, &len, 0));
  std::vector<unsigned char> abc = Bytes("abc");
  EXPECT_EQ("c a9993e364706816aba3e25717850c26c9cd0d89d",
            TakeText(ssh_key_fingerprint_string("c", abc.data(), abc.size())));
  EXPECT_EQ("??? a9993e364706816aba3e25717850c26c9cd0d89d",
            TakeText(ssh_key_fingerprint_string(nullptr, abc.data(), abc.size())));
}

}  // namespace
