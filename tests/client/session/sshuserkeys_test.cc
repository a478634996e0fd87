// The user's private keys: which files are listed, which need the PKCS #8
// conversion, the conversion's answers (passphrase, skip, delete, cancel),
// a failed write, and the registry flag that ends the question.
#include "client/session/sshuserkeys.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "client/settings/sshkeyfile.h"
#include "platform/atomicfile.h"
#include "platform/registry.h"
#include "qsh32/crypto/sshpkexport.h"
#include "qsh32/util/sshprofile.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "tests/qsh32/crypto/openssl_util.h"

namespace {

using cryptotest::SharedRsaKey;
using cryptotest::Take;
using kvtest::ReadTextFile;
using kvtest::TempDir;
using kvtest::WriteTextFile;

// Exercises the listing of a user's key files and their conversion to PKCS #8 on real files in a
// temporary user directory, with the registry kept there too. The fixture writes one shared RSA
// key in several file forms, and scripted callbacks play the passphrase prompt and the start-up
// question while recording what was asked. A test runs the conversion and then compares the files,
// the recorded questions and the registry flag. Converted keys are opened with OpenSSL directly,
// so a mistake shared by the program's own writer and reader would still show.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The forms a key file can be in.
enum class Form { kPkcs8, kPkcs8Empty, kPkcs1Plain, kPkcs1Encrypted, kGarbage };

// One scripted answer of the key passphrase prompt.
struct Answer {
  int code;
  // Null leaves the prompt's output buffer untouched, as for skip, delete and cancel.
  const char* passphrase;
};

// Answers are used up one per question, in order; the number of paths recorded so far is the
// position in the script.
struct PromptScript {
  std::vector<Answer> answers;
  std::vector<std::string> asked;  // the paths, in order
  std::vector<std::string> comments;

  static int Ask(const char* path, const char* comment, char* out, size_t size, void* context) {
    PromptScript* s = static_cast<PromptScript*>(context);
    s->asked.push_back(path);
    s->comments.push_back(comment);
    // The path is recorded first, so the size already counts this question. With one answer
    // scripted, the second question makes 2 > 1 and is cancelled: a conversion that keeps asking
    // comes to an end, and the extra question still shows in the count.
    if (s->asked.size() > s->answers.size()) return SSH_ASK_KEY_PASSPHRASE_CANCEL;
    const Answer& a = s->answers[s->asked.size() - 1];
    if (a.passphrase) snprintf(out, size, "%s", a.passphrase);
    return a.code;
  }
};

class UserKeysTest : public ::testing::Test {
 protected:
  UserKeysTest() {
    // Set before the profile is opened, so that the settings are read and written below the test's
    // directory.
    platform::SetRegistryRoot(dir_.file("registry"));
    EXPECT_TRUE(ProfileInitialize(1, PROFILE_HKEY_CURRENT_USER, "Software\\Test\\Client\\", 1));
    // The members are built before this body runs, so SSHUSERDIR already names the temporary
    // directory here.
    user_ = ssh_user_initialize(nullptr, true);
    mkdir(dir_.file("UserKeys").c_str(), 0700);
    mkdir(dir_.file("UserCertificates").c_str(), 0700);
    // The prompt keeps the address of prompt_, which is why tests assign a fresh script to that
    // member and do not register another object.
    ssh_user_keys_set_passphrase_prompt(PromptScript::Ask, &prompt_);
  }
  ~UserKeysTest() override {
    // The prompt, the write hook and the registry root are process-wide and would reach into the
    // next test. The prompt also points at a member that is about to be destroyed.
    ssh_user_keys_set_passphrase_prompt(nullptr, nullptr);
    platform::SetAtomicWriteHookForTesting(nullptr);
    ssh_user_free(user_, true);
    ProfileUninitialize();
    platform::SetRegistryRoot("");
  }

  std::string Key(const std::string& name) const { return dir_.file("UserKeys/" + name); }

  // The shared key as unencrypted PKCS #8 bytes, from which both PKCS #1 forms are made.
  static std::vector<unsigned char> Pkcs8Plain() {
    unsigned char* p8 = nullptr;
    size_t len = 0;
    EXPECT_EQ(SSH_CRYPTO_OK, ssh_private_key_export(SharedRsaKey(), "none", nullptr, 0, &p8, &len));
    return Take(p8, len);
  }

  // A key pair file in the form, with its ".pub" beside it.
  void WriteKey(const std::string& path, Form form, const char* passphrase = "pw") {
    // Stays empty for the forms whose case writes the file itself. Only the two PKCS #1 forms fill
    // it and go on to the blob write after the switch.
    std::vector<unsigned char> body;
    // Fits the encrypted PKCS #1 form; the plain one replaces it, because the kind written to the
    // file has to match the body.
    SshKeyBlobMagic kind = SSH_KEY_MAGIC_PRIVATE_ENCRYPTED;
    switch (form) {
      case Form::kPkcs8:
        ASSERT_EQ(0, ssh_privkey_write(user_, path.c_str(), passphrase, "kc", SharedRsaKey(), 0));
        break;
      case Form::kPkcs8Empty:
        ASSERT_EQ(0, ssh_privkey_write(user_, path.c_str(), "", "kc", SharedRsaKey(), 0));
        break;
      case Form::kPkcs1Plain:
        body = cryptotest::OldPlainFromPkcs8(Pkcs8Plain());
        kind = SSH_KEY_MAGIC_PRIVATE;
        break;
      case Form::kPkcs1Encrypted:
        body = cryptotest::OldEncryptedFromPkcs8(Pkcs8Plain(), passphrase);
        break;
      case Form::kGarbage:
        WriteTextFile(path, "not a key at all\n");
        break;
    }
    if (!body.empty()) {
      ASSERT_EQ(0, ssh_key_blob_write(user_, path.c_str(), 0600, kind, "kc", body.data(),
                                      body.size(), 0));
    }
    // Every form gets a genuine public key, even the garbage one, so each case starts with a
    // complete pair.
    SshPublicKey pub = ssh_private_key_derive_public_key(SharedRsaKey());
    ASSERT_EQ(0, ssh_pubkey_write(user_, (path + ".pub").c_str(), "kc", pub, 0));
    ssh_public_key_free(pub);
  }

  // The file's body checked by OpenSSL: a PKCS #8 EncryptedPrivateKeyInfo
  // that opens with the passphrase and holds our key.
  void ExpectPkcs8Body(const std::string& path, const std::string& passphrase) {
    unsigned char* blob = nullptr;
    size_t len = 0;
    ASSERT_EQ(SSH_KEY_MAGIC_PRIVATE_ENCRYPTED,
              ssh_key_blob_read(user_, path.c_str(), 0, nullptr, &blob, &len, 0));
    std::vector<unsigned char> der = Take(blob, len);
    // The parser moves this pointer past what it has read, so it is kept apart from the buffer.
    // Ending exactly at the buffer's end shows that no bytes trail the structure.
    const unsigned char* p = der.data();
    X509_SIG* sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(nullptr, sig) << "not an EncryptedPrivateKeyInfo";
    EXPECT_EQ(der.data() + der.size(), p);
    PKCS8_PRIV_KEY_INFO* info =
        PKCS8_decrypt(sig, passphrase.c_str(), static_cast<int>(passphrase.size()));
    // Freed before the assertion, which leaves the function when it fails.
    X509_SIG_free(sig);
    ASSERT_NE(nullptr, info) << "the passphrase does not open it";
    EVP_PKEY* got = EVP_PKCS82PKEY(info);
    PKCS8_PRIV_KEY_INFO_free(info);
    EVP_PKEY* want = cryptotest::PkeyOf(SharedRsaKey());
    // OpenSSL returns 1 only for equal keys; 0 and the negative results all mean no match, so the
    // value itself is compared.
    EXPECT_EQ(1, EVP_PKEY_eq(got, want));
    EVP_PKEY_free(got);
    EVP_PKEY_free(want);
  }

  TempDir dir_;
  // Must be declared after dir_, because members are initialised in the order of declaration and
  // this one uses the directory's path.
  kvtest::EnvScope env_{"SSHUSERDIR", dir_.path().c_str()};  // the user is the test's
  SshUser user_ = nullptr;
  PromptScript prompt_;
};

TEST_F(UserKeysTest, IdentitiesAreTheFilesWithoutADotKeysFirstThenCertificatesEachSorted) {
  // Created out of name order, so that the sorting is really tested. The two names with a dot have
  // to drop out, and so does the folder made below, although its name has no dot.
  for (const char* name : {"id_rsa", "id_rsa.pub", "zeta", "alpha", "notes.txt"})
    WriteTextFile(Key(name), "x");
  mkdir(Key("folder").c_str(), 0700);
  for (const char* name : {"mycert", "mycert.crt"})
    WriteTextFile(dir_.file(std::string("UserCertificates/") + name), "x");

  SshUserIdentity list = ssh_user_list_identities(user_, nullptr, nullptr);
  ASSERT_NE(nullptr, list);
  std::vector<std::pair<std::string, int>> got;
  // A null path ends the list. The paths are copied into strings here because the list is freed
  // before the comparison.
  for (SshUserIdentity e = list; e->path; ++e) got.emplace_back(e->path, e->certificate);
  ssh_user_free_identities(list);
  std::vector<std::pair<std::string, int>> want = {
      {Key("alpha"), 0},
      {Key("id_rsa"), 0},
      {Key("zeta"), 0},
      {dir_.file("UserCertificates/mycert"), 1},
  };
  EXPECT_EQ(want, got);
}

TEST_F(UserKeysTest, AtMost1023IdentitiesAreListedAndTheListStillEnds) {
  // Starting at 10000 gives every name five digits, so name order equals number order. The files
  // run from k10000 to k11029, and the 1023rd is k11022.
  for (int i = 0; i < 1030; ++i) WriteTextFile(Key("k" + std::to_string(10000 + i)), "");
  SshUserIdentity list = ssh_user_list_identities(user_, nullptr, nullptr);
  ASSERT_NE(nullptr, list);
  int n = 0;
  while (list[n].path) n++;
  // One place of the maximum goes to the entry that ends the list.
  EXPECT_EQ(SSH_USER_MAX_IDENTITIES - 1, n);
  EXPECT_EQ(Key("k11022"), list[n - 1].path) << "the first ones in name order";
  ssh_user_free_identities(list);
}

TEST_F(UserKeysTest, TheIdKeyListTakesThePublicKeyFilesOfUserKeys) {
  // The suffix matches in either case, and a file named just ".pub" is left out because nothing
  // remains in front of the suffix. The order goes by byte value, so "B" (66) comes before "a"
  // (97). The values are relative to the user directory and drop the suffix.
  for (const char* name : {"a.pub", "B.PUB", ".pub", "c", "d.pub.bak"}) WriteTextFile(Key(name), "");
  char** variables = nullptr;
  char** values = nullptr;
  int n = ssh_user_list_userkeys(dir_.path().c_str(), &variables, &values);
  ASSERT_EQ(2, n);
  EXPECT_STREQ("IdKey", variables[0]);
  EXPECT_STREQ("UserKeys/B", values[0]);
  EXPECT_STREQ("IdKey", variables[1]);
  EXPECT_STREQ("UserKeys/a", values[1]);
  ssh_user_free_userkeys(n, variables, values);
  // A directory that does not exist gives -1, which a caller can tell apart from an empty list.
  EXPECT_EQ(-1, ssh_user_list_userkeys(dir_.file("nowhere").c_str(), &variables, &values));
}

TEST_F(UserKeysTest, OnlyAReadablePkcs8PrivateKeyNeedsNoConversion) {
  struct Case {
    const char* label;
    Form form;
    int needs;
  };
  const Case cases[] = {
      {"PKCS #8 under a passphrase", Form::kPkcs8, 0},
      {"PKCS #8 under the empty passphrase", Form::kPkcs8Empty, 0},
      {"PKCS #1, plain", Form::kPkcs1Plain, 1},
      {"PKCS #1, encrypted", Form::kPkcs1Encrypted, 1},
      {"not a key file", Form::kGarbage, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteKey(Key("k"), c.form);
    EXPECT_EQ(c.needs, ssh_user_key_needs_pkcs8(user_, Key("k").c_str()));
  }
  // The answer 1 means "not a readable PKCS #8 private key", so it also covers a missing file and
  // a public key. It does not promise that a conversion could succeed.
  EXPECT_EQ(1, ssh_user_key_needs_pkcs8(user_, Key("missing").c_str()));
  EXPECT_EQ(1, ssh_user_key_needs_pkcs8(user_, Key("k.pub").c_str()));
  // The check reaches its answer without a passphrase, even for the encrypted forms.
  EXPECT_TRUE(prompt_.asked.empty());
}

// The result is true only when no key is left unconverted, so skip, delete and cancel all give
// false, although a deleted key leaves nothing behind to convert.
struct ConvertCase {
  const char* label;
  Form form;
  std::vector<Answer> answers;
  bool result;
  size_t prompts;
  enum { kConverted, kUnchanged, kDeleted } after;
  const char* new_passphrase;  // for kConverted
};

TEST_F(UserKeysTest, ConversionAnswersAsATable) {
  const Answer ok = {SSH_ASK_KEY_PASSPHRASE_OK, "pw"};
  const Answer wrong = {SSH_ASK_KEY_PASSPHRASE_OK, "nope"};
  const Answer skip = {SSH_ASK_KEY_PASSPHRASE_SKIP, nullptr};
  const Answer del = {SSH_ASK_KEY_PASSPHRASE_DELETE, nullptr};
  const Answer cancel = {SSH_ASK_KEY_PASSPHRASE_CANCEL, nullptr};
  // In the third case "nope" fails to open the key, the same file is asked about again and "pw"
  // opens it, which makes two prompts. A file that cannot be read at all still leads to a prompt,
  // so the user can skip or delete it.
  const ConvertCase cases[] = {
      {"PKCS #1 plain: no question", Form::kPkcs1Plain, {}, true, 0, ConvertCase::kConverted, ""},
      {"PKCS #1 encrypted, right passphrase", Form::kPkcs1Encrypted, {ok}, true, 1,
       ConvertCase::kConverted, "pw"},
      {"wrong, then right passphrase", Form::kPkcs1Encrypted, {wrong, ok}, true, 2,
       ConvertCase::kConverted, "pw"},
      {"skip", Form::kPkcs1Encrypted, {wrong, skip}, false, 2, ConvertCase::kUnchanged, nullptr},
      {"delete", Form::kPkcs1Encrypted, {del}, false, 1, ConvertCase::kDeleted, nullptr},
      {"cancel", Form::kPkcs1Encrypted, {cancel}, false, 1, ConvertCase::kUnchanged, nullptr},
      {"unreadable file, skipped", Form::kGarbage, {skip}, false, 1, ConvertCase::kUnchanged,
       nullptr},
      {"PKCS #8 already: nothing asked", Form::kPkcs8, {}, true, 0, ConvertCase::kUnchanged,
       nullptr},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the recorded questions of the previous case; the count below would otherwise add up
    // over the table.
    prompt_ = PromptScript();
    prompt_.answers = c.answers;
    WriteKey(Key("id_rsa"), c.form);
    std::string before = ReadTextFile(Key("id_rsa"));

    EXPECT_EQ(c.result, ssh_user_keys_convert_pkcs8(user_, nullptr));
    EXPECT_EQ(c.prompts, prompt_.asked.size());
    for (const std::string& asked : prompt_.asked) EXPECT_EQ(Key("id_rsa"), asked);
    switch (c.after) {
      case ConvertCase::kConverted:
        EXPECT_EQ(0, ssh_user_key_needs_pkcs8(user_, Key("id_rsa").c_str()));
        ExpectPkcs8Body(Key("id_rsa"), c.new_passphrase);
        EXPECT_EQ(1, ssh_pytra_get_pk_export_format());
        break;
      case ConvertCase::kUnchanged:
        EXPECT_EQ(before, ReadTextFile(Key("id_rsa")));
        break;
      case ConvertCase::kDeleted:
        // Deleting removes both halves of the pair, so no public key stays behind without its
        // private key.
        EXPECT_FALSE(Exists(Key("id_rsa")));
        EXPECT_FALSE(Exists(Key("id_rsa.pub")));
        break;
    }
  }
}

TEST_F(UserKeysTest, CancellingStopsTheConversionAndLaterKeysStayAsTheyWere) {
  WriteKey(Key("a"), Form::kPkcs1Encrypted);
  // This key sorts after "a" and needs no passphrase, so a conversion that went on after the
  // cancel would change it without asking. Its unchanged bytes show that the run stopped.
  WriteKey(Key("b"), Form::kPkcs1Plain);
  std::string b_before = ReadTextFile(Key("b"));
  prompt_.answers = {{SSH_ASK_KEY_PASSPHRASE_CANCEL, nullptr}};
  EXPECT_FALSE(ssh_user_keys_convert_pkcs8(user_, nullptr));
  EXPECT_EQ(std::vector<std::string>{Key("a")}, prompt_.asked);
  EXPECT_EQ("kc", prompt_.comments[0]) << "the prompt shows the key's comment";
  EXPECT_EQ(b_before, ReadTextFile(Key("b")));
  // False means that keys are still waiting for conversion, and true that there is nothing to do,
  // the reverse of what the name suggests.
  EXPECT_FALSE(ssh_user_keys_need_pkcs8());
}

TEST_F(UserKeysTest, SkippingOneKeyStillConvertsTheNextButTheResultIsFalse) {
  WriteKey(Key("a"), Form::kPkcs1Encrypted);
  // The different passphrase makes sure that the second answer can only belong to this key.
  WriteKey(Key("b"), Form::kPkcs1Encrypted, "other");
  prompt_.answers = {{SSH_ASK_KEY_PASSPHRASE_SKIP, nullptr}, {SSH_ASK_KEY_PASSPHRASE_OK, "other"}};
  EXPECT_FALSE(ssh_user_keys_convert_pkcs8(user_, nullptr));
  // Unlike cancel, skip gives up one file only: "a" keeps its old form while the loop goes on to
  // "b".
  EXPECT_EQ(1, ssh_user_key_needs_pkcs8(user_, Key("a").c_str()));
  ExpectPkcs8Body(Key("b"), "other");
}

TEST_F(UserKeysTest, AFailedWriteReportsFailureAndLeavesTheKeyFileByteIdentical) {
  WriteKey(Key("id_rsa"), Form::kPkcs1Encrypted);
  // Differs from the 0600 the file was written with, so a failed conversion that replaced the file
  // or reset its mode would show.
  chmod(Key("id_rsa").c_str(), 0640);
  std::string before = ReadTextFile(Key("id_rsa"));
  prompt_.answers = {{SSH_ASK_KEY_PASSPHRASE_OK, "pw"}};
  // Returning false makes the write fail after the passphrase has been accepted, the point at
  // which the old key could be lost.
  platform::SetAtomicWriteHookForTesting([](const std::string&, const std::string&) {
    return false;
  });
  EXPECT_FALSE(ssh_user_keys_convert_pkcs8(user_, nullptr));
  platform::SetAtomicWriteHookForTesting(nullptr);
  EXPECT_EQ(before, ReadTextFile(Key("id_rsa")));
  struct stat st;
  ASSERT_EQ(0, stat(Key("id_rsa").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777u);
  EXPECT_EQ(1, ssh_user_key_needs_pkcs8(user_, Key("id_rsa").c_str()));
  // With the disk healthy again the same key converts.
  prompt_ = PromptScript();
  // The first attempt used up its answer, so the second needs a new script; without one the prompt
  // would cancel.
  prompt_.answers = {{SSH_ASK_KEY_PASSPHRASE_OK, "pw"}};
  EXPECT_TRUE(ssh_user_keys_convert_pkcs8(user_, nullptr));
  ExpectPkcs8Body(Key("id_rsa"), "pw");
}

TEST_F(UserKeysTest, TheStartUpCheckFollowsTheKeysAndTheRegistryFlag) {
  bool flag = false;
  // No keys: nothing to do, and the flag stays unset.
  EXPECT_TRUE(ssh_user_keys_need_pkcs8());
  EXPECT_FALSE(ProfileGetBool("Settings", "KeysConvertedPKCS8", &flag));

  WriteKey(Key("new"), Form::kPkcs8);
  EXPECT_TRUE(ssh_user_keys_need_pkcs8());
  // The certificates folder counts as well, so one unreadable file there turns the answer although
  // the only user key is already PKCS #8.
  WriteTextFile(dir_.file("UserCertificates/cert"), "unreadable certificate key");
  EXPECT_FALSE(ssh_user_keys_need_pkcs8()) << "an unreadable file needs converting";

  ssh_user_keys_mark_converted();
  ASSERT_TRUE(ProfileGetBool("Settings", "KeysConvertedPKCS8", &flag));
  EXPECT_TRUE(flag);
  // The unreadable file is still there. With the flag set the check no longer lets it count.
  EXPECT_TRUE(ssh_user_keys_need_pkcs8());
  EXPECT_TRUE(prompt_.asked.empty());
}

TEST_F(UserKeysTest, AUserWithoutAnSshDirectoryHasNothingToConvertAndTheFlagIsSet) {
  // A regular file used as a parent directory guarantees that nothing can exist at the path below
  // it.
  WriteTextFile(dir_.file("plainfile"), "x");
  // The check takes no user argument, so changing the environment now, after user_ was created,
  // still moves the directory it looks in.
  setenv("SSHUSERDIR", dir_.file("plainfile/below").c_str(), 1);
  EXPECT_TRUE(ssh_user_keys_need_pkcs8());
  bool flag = false;
  // Unlike an existing directory without keys, which leaves the flag unset, a missing directory
  // settles the question for good.
  ASSERT_TRUE(ProfileGetBool("Settings", "KeysConvertedPKCS8", &flag));
  EXPECT_TRUE(flag);
}

// The answer has to stay the first member, because the table test fills it by position and leaves
// both counters at zero.
struct OfferScript {
  int answer;
  int asked = 0;
  int done = 0;
  static int Ask(void* context) {
    OfferScript* s = static_cast<OfferScript*>(context);
    s->asked++;
    return s->answer;
  }
  static void Done(void* context) { static_cast<OfferScript*>(context)->done++; }
};

TEST_F(UserKeysTest, TheStartUpOfferAsATable) {
  struct Case {
    const char* label;
    bool fips;
    bool flag_set;
    int answer;
    std::vector<Answer> passphrases;
    SshConvertOfferResult result;
    bool asked;
    bool converted;
    bool flag_after;
  };
  const Answer ok = {SSH_ASK_KEY_PASSPHRASE_OK, "pw"};
  const Answer skip = {SSH_ASK_KEY_PASSPHRASE_SKIP, nullptr};
  // The flag ends up set after a full conversion or a "never", and stays unset after "later" or a
  // skipped key, so that the question returns at the next start. In FIPS mode the flag is not
  // touched, and the passphrase offered in that row must go unused.
  const Case cases[] = {
      {"FIPS mode: never asked", true, false, SSH_CONVERT_KEYS_YES, {ok},
       SSH_CONVERT_OFFER_NOT_ASKED, false, false, false},
      {"flag set: never asked", false, true, SSH_CONVERT_KEYS_YES, {ok},
       SSH_CONVERT_OFFER_NOT_ASKED, false, false, true},
      {"yes: converted, marked, message", false, false, SSH_CONVERT_KEYS_YES, {ok},
       SSH_CONVERT_OFFER_CONVERTED, true, true, true},
      {"yes, but a key skipped: asked again later", false, false, SSH_CONVERT_KEYS_YES, {skip},
       SSH_CONVERT_OFFER_FAILED, true, false, false},
      {"later", false, false, SSH_CONVERT_KEYS_LATER, {}, SSH_CONVERT_OFFER_POSTPONED, true,
       false, false},
      {"don't ask again", false, false, SSH_CONVERT_KEYS_NEVER, {}, SSH_CONVERT_OFFER_DECLINED,
       true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Earlier rows can leave the flag set, which would suppress the question in later ones. It is
    // cleared first and then set again only where the row asks for it.
    ASSERT_TRUE(ProfileDelSection("Settings", 0));
    if (c.flag_set) ssh_user_keys_mark_converted();
    // Written anew for each row, because the row that converts leaves the file in PKCS #8 form.
    WriteKey(Key("id_rsa"), Form::kPkcs1Encrypted);
    prompt_ = PromptScript();
    prompt_.answers = c.passphrases;
    OfferScript offer{c.answer};
    EXPECT_EQ(c.result, ssh_user_keys_offer_conversion(c.fips, OfferScript::Ask,
                                                       OfferScript::Done, &offer));
    EXPECT_EQ(c.asked ? 1 : 0, offer.asked);
    // The closing message belongs to a complete conversion only; a failed, postponed or declined
    // one must not call it.
    EXPECT_EQ(c.result == SSH_CONVERT_OFFER_CONVERTED ? 1 : 0, offer.done);
    EXPECT_EQ(c.converted ? 0 : 1, ssh_user_key_needs_pkcs8(user_, Key("id_rsa").c_str()));
    bool flag = false;
    // The return value says whether the flag exists and the variable holds its value. A missing
    // flag and a stored false therefore both count as not set.
    EXPECT_EQ(c.flag_after, ProfileGetBool("Settings", "KeysConvertedPKCS8", &flag) && flag);
  }
}

}  // namespace
