// The stored host keys: the known-hosts reader and import, the list rows,
// the file-name split, delete, export and the import of chosen files.
#include "client/keys/hostkeys.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "client/session/sshhostkey.h"
#include "client/settings/sshkeyfile.h"
#include "client/settings/userdirs.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshkeyblob.h"
#include "qsh32/crypto/sshpkblob.h"
#include "tests/client/keys/key_ui_recorder.h"
#include "tests/client/keys/user_keys_suite.h"
#include "tests/fixtures/text_file.h"

namespace {

// The modulus of a 1024-bit RSA key, in decimal.
const char kModulus[] =
    "14225905551111704944084529958735531690054849334120328519167913517910759408087910522738087697"
    "23899668253772607878599071153086256234301602539134468597230780514660411026655068549201769253"
    "46052347162854653452500959941603179832582560301664889928936134705988226503053583105995186468"
    "425032371494197151833693015058193";

// No line end is added. Tests that go through a file append "\n" themselves, because an
// unterminated last line is not read.
std::string Key(const std::string& host) { return host + " 1024 35 " + kModulus; }

// "bits e n" of an ssh-rsa blob.
std::string Ssh1Text(const std::vector<unsigned char>& blob) {
  // The decoder hands back text that must go back through ssh_xfree. A null result becomes "", so
  // a blob that cannot be decoded shows up as a failed comparison and not as a crash.
  char* text = ssh_decode_pubkeyblob_ssh1_style(blob.data(), blob.size(), nullptr);
  std::string out = text ? text : "";
  ssh_xfree(text);
  return out;
}

// Each test works on the two stored-key folders, a scratch folder for its input files and one
// recorder for the message boxes. Expected keys come from the same fixed modulus, so files differ
// by name and key comment and not by key.
class HostKeysTest : public kvtest::UserKeysSuite {
 protected:
  // Some tests call this again in mid-test to get empty folders. It does not touch ui_ or
  // scratch_, so recorded boxes and source files outlive such a call and a test that counts boxes
  // must clear ui_.shown itself.
  void SetUp() override {
    kvtest::UserKeysSuite::SetUp();
    // The folders are the process's; each test starts with them empty.
    ssh2_ = GetUserDirectory(kUserDirHostKeys);
    ssh1_ = GetUserDirectory(kUserDirSsh1HostKeys);
    for (const std::string& folder : {ssh2_, ssh1_}) {
      for (const std::string& name : Names(folder)) {
        std::string path = folder + "/" + name;
        // unlink fails on a folder, and one test puts a folder where a key file should go. rmdir
        // then removes it, provided it is empty.
        if (unlink(path.c_str()) != 0) rmdir(path.c_str());
      }
    }
  }

  // The set sorts the names, so the expected lists in the tests must be written in byte order.
  static std::vector<std::string> Names(const std::string& folder) {
    std::set<std::string> names = kvtest::FolderNames(folder);
    return {names.begin(), names.end()};
  }
  static int FileMode(const std::string& path) { return kvtest::FileMode(path); }

  // Writes text as a file of the test's own folder and returns its path.
  std::string Source(const std::string& name, const std::string& text) {
    std::string path = scratch_.file(name);
    kvtest::WriteTextFile(path, text);
    return path;
  }
  // Writes an SSH2 public key file of the fixed key.
  void WriteHostKey(const std::string& path) {
    // The blob is taken from a parsed known-hosts line and the host name is thrown away. The file
    // gets the comment "c", which differs from the comment an import writes, so an overwritten
    // file can be told from an untouched one although the key is the same.
    std::string host;
    std::vector<unsigned char> blob;
    // A failing ASSERT leaves only this helper. The calling test carries on without the file.
    ASSERT_TRUE(ParseKnownHostsLine(Key("h"), &host, &blob));
    ASSERT_EQ(0, ssh_key_blob_write(nullptr, path.c_str(), 0600, SSH_KEY_MAGIC_PUBLIC, "c",
                                    blob.data(), blob.size(), 0));
  }

  kvtest::TempDir scratch_;
  std::string ssh2_, ssh1_;
  kvtest::RecordingKeyUi ui_;
};

TEST(KnownHostsLine, AcceptsHostBitsExponentModulusAndIgnoresWhatFollows) {
  struct Case {
    std::string line;
    bool accepted;
    std::string host;
  };
  const std::string n = kModulus;
  // Blanks and tabs, singly or in runs, separate the fields. A '#' makes the line a comment even
  // behind leading blanks, and "0x23", "x1024" and a minus sign show that the numbers must be
  // plain decimal digits. A host list is kept whole here and is split later by the file import.
  const Case cases[] = {
      {Key("host"), true, "host"},
      {Key("host") + " a comment here", true, "host"},
      {Key("host") + "\r", true, "host"},
      {" \t " + Key("host"), true, "host"},
      {"host\t1024\t35\t" + n, true, "host"},
      {"host 1024   35\t \t" + n + "\t", true, "host"},
      {Key("a,b"), true, "a,b"},
      {Key("../x"), true, "../x"},
      {"", false, ""},
      {" \t ", false, ""},
      {"\n", false, ""},
      {"# " + Key("host"), false, ""},
      {"  #" + Key("host"), false, ""},
      {"host", false, ""},
      {"host 1024", false, ""},
      {"host 1024 35", false, ""},
      {"host 1024 35 ", false, ""},
      {"host x1024 35 " + n, false, ""},
      {"host 1024 0x23 " + n, false, ""},
      {"host 1024 35 -" + n, false, ""},
      {"host\r 1024 35", false, ""},
      // Numbers that make no key the library reads back: nothing is stored.
      {"host 1024 65537 0000", false, ""},
  };
  for (const Case& c : cases) {
    std::string host = "unchanged";
    std::vector<unsigned char> blob;
    EXPECT_EQ(c.accepted, ParseKnownHostsLine(c.line, &host, &blob)) << c.line;
    // What the outputs hold after a refused line is not checked, so callers should not rely on it.
    if (!c.accepted) continue;
    EXPECT_EQ(c.host, host) << c.line;
    // The blob holds e and n (the bits are those of n, whatever the line says).
    EXPECT_EQ("1024 35 " + n, Ssh1Text(blob)) << c.line;
  }
}

TEST(KnownHostsLine, TheNumberOfBitsIsNotTakenFromTheLine) {
  std::string host;
  std::vector<unsigned char> blob;
  // The line claims 7 bits, yet the blob reads back as 1024, the length of the modulus. The
  // exponent 65537 does come from the line.
  ASSERT_TRUE(ParseKnownHostsLine(std::string("h 7 65537 ") + kModulus, &host, &blob));
  EXPECT_EQ(std::string("1024 65537 ") + kModulus, Ssh1Text(blob));
}

// The file names carry port 22 although the known-hosts lines hold no port. Escaping puts the host
// in lower case and turns special characters into '_' and three octal digits: '/' is 057, so
// "../x" gives ".._057x", and '_' is 137, so "Host_1" gives "host_137" followed by "1".
TEST_F(HostKeysTest, KnownHostsFileBecomesOneFilePerHostUnderTheCheckOwnNames) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"one host", Key("host") + "\n", {"key_22_host.pub"}},
      {"comment, blank and missing number skipped",
       "# " + Key("c") + "\n\n   \n" + "short 1024 35\n" + Key("host2") + " # comment\n",
       {"key_22_host2.pub"}},
      {"CR before LF", Key("host") + "\r\n", {"key_22_host.pub"}},
      {"last line without LF not read", Key("a") + "\n" + Key("b"), {"key_22_a.pub"}},
      {"host list split at commas",
       Key("a,b,,c") + "\n",
       {"key_22_a.pub", "key_22_b.pub", "key_22_c.pub"}},
      {"host escaped as the check escapes it",
       Key("../x") + "\n" + Key("Host_1") + "\n",
       {"key_22_.._057x.pub", "key_22_host_1371.pub"}},
  };
  for (const Case& c : cases) {
    // Empties the folders left over from the case before. The recorder is not emptied, so the
    // check after the loop covers the boxes of all cases.
    SetUp();
    std::string path = Source("known_hosts", c.text);
    // The result counts files written, not lines read: the single line "a,b,,c" gives 3, and the
    // empty name between the two commas gives no file.
    EXPECT_EQ(static_cast<int>(c.files.size()), ImportKnownHostsFile(path, ui_)) << c.what;
    EXPECT_EQ(c.files, Names(ssh1_)) << c.what;
    EXPECT_TRUE(Names(ssh2_).empty()) << c.what;
  }
  EXPECT_TRUE(ui_.shown.empty());
  // Nothing was written beside the folder ("../x").
  std::vector<std::string> user = Names(GetUserDirectory(kUserDirBase));
  // An unescaped slash would split the name into "key_22_.." and "x.pub", so both pieces are
  // looked for.
  EXPECT_EQ(user.end(), std::find(user.begin(), user.end(), "x.pub"));
  EXPECT_EQ(user.end(), std::find(user.begin(), user.end(), "key_22_.."));
}

TEST_F(HostKeysTest, ImportedKeyIsTheOneTheHostKeyCheckFindsForEachListedHost) {
  ASSERT_EQ(2, ImportKnownHostsFile(Source("kh", Key("alpha.example,10.0.0.7") + "\n"), ui_));
  std::string expected_host, comment;
  std::vector<unsigned char> expected;
  ASSERT_TRUE(ParseKnownHostsLine(Key("h"), &expected_host, &expected));
  for (const char* host : {"alpha.example", "10.0.0.7"}) {
    // The path comes from the function that names host keys for the client, so this fails if the
    // import and the lookup ever build file names differently.
    std::string path = ssh_client_host_key_path(ssh1_, "22", host, false);
    char* read_comment = nullptr;
    unsigned char* blob = nullptr;
    size_t len = 0;
    ASSERT_EQ(SSH_KEY_MAGIC_PUBLIC,
              ssh_key_blob_read(nullptr, path.c_str(), 0, &read_comment, &blob, &len, 0))
        << host;
    // The blob holds no host name, so the one parsed for "h" serves for both hosts.
    EXPECT_EQ(expected, std::vector<unsigned char>(blob, blob + len));
    EXPECT_EQ(std::string("Imported hostkey for host ") + host, read_comment);
    EXPECT_EQ(0600, FileMode(path));
    // The reader allocates both the blob and the comment, and the caller has to release each of
    // them.
    ssh_xfree(blob);
    ssh_xfree(read_comment);
  }
}

TEST_F(HostKeysTest, LongLinesKeepTheirFirst1023CharactersAndACutModulusIsRefused) {
  const std::string key = Key("h");
  const std::string comment_tail(1500, 'c');
  // Exactly 1023 characters, the modulus last: read whole.
  std::string exact = "h" + std::string(1023 - key.size(), ' ') + key.substr(1);
  ASSERT_EQ(1023u, exact.size());
  // One more blank in front: the modulus's last digit lies past the cut.
  std::string cut = "h " + exact.substr(1);
  // The name "cut" is two characters longer than the "h" it replaces, so that line has 1026
  // characters and loses three digits. The first line is cut inside its trailing comment, which
  // does no harm to the key.
  std::string text =
      Key("commented") + " " + comment_tail + "\n" + exact + "\n" + "cut" + cut.substr(1) + "\n";
  // Two keys also means that what lies beyond the cut is not taken for a further line with a key
  // of its own.
  EXPECT_EQ(2, ImportKnownHostsFile(Source("kh", text), ui_));
  EXPECT_EQ((std::vector<std::string>{"key_22_commented.pub", "key_22_h.pub"}), Names(ssh1_));
}

TEST_F(HostKeysTest, ExistingFileAsksAndNoSkipsOnlyThatHostCancelEndsTheFile) {
  // Only b exists beforehand, so one queued answer is enough for each import below.
  WriteHostKey(ssh1_ + "/key_22_b.pub");
  std::string before = kvtest::ReadTextFile(ssh1_ + "/key_22_b.pub");
  std::string text = Key("a") + "\n" + Key("b") + "\n" + Key("c") + "\n";

  ui_.answers = {IDNO};
  // No skips b, while a before it and c after it are still written and counted.
  EXPECT_EQ(2, ImportKnownHostsFile(Source("kh", text), ui_));
  EXPECT_EQ((std::vector<std::string>{"key_22_a.pub", "key_22_b.pub", "key_22_c.pub"}),
            Names(ssh1_));
  EXPECT_EQ(before, kvtest::ReadTextFile(ssh1_ + "/key_22_b.pub"));
  ASSERT_EQ(1u, ui_.shown.size());
  // The question gives the bare file name. The copy of a chosen key file asks with the whole path
  // instead.
  EXPECT_EQ("The file 'key_22_b.pub' already exists.\nDo you want to overwrite it?",
            ui_.shown[0].text);
  EXPECT_EQ("File Already Exists", ui_.shown[0].caption);
  EXPECT_EQ(static_cast<unsigned>(MB_YESNOCANCEL), ui_.shown[0].buttons);
  EXPECT_EQ(static_cast<unsigned>(MB_ICONQUESTION), ui_.shown[0].icon);
  EXPECT_EQ(2, ui_.shown[0].default_button);

  SetUp();
  WriteHostKey(ssh1_ + "/key_22_b.pub");
  // SetUp has emptied the folders but not the recorder, so the box of the first import is dropped
  // by hand.
  ui_.shown.clear();
  ui_.answers = {IDCANCEL};
  // The key for a was written before the question and stays. The line for c is not reached.
  EXPECT_EQ(1, ImportKnownHostsFile(Source("kh", text), ui_));
  EXPECT_EQ((std::vector<std::string>{"key_22_a.pub", "key_22_b.pub"}), Names(ssh1_));
  EXPECT_EQ(before, kvtest::ReadTextFile(ssh1_ + "/key_22_b.pub"));

  SetUp();
  WriteHostKey(ssh1_ + "/key_22_b.pub");
  ui_.answers = {IDYES};
  EXPECT_EQ(3, ImportKnownHostsFile(Source("kh", text), ui_));
  // The key is the same as before; the bytes differ through the comment, which the import sets to
  // its own text.
  EXPECT_NE(before, kvtest::ReadTextFile(ssh1_ + "/key_22_b.pub"));
}

TEST_F(HostKeysTest, KeyThatCannotBeWrittenIsReportedAndNotCounted) {
  // A folder under the name of b's key file makes the write fail, whatever rights the test runs
  // with.
  ASSERT_EQ(0, mkdir((ssh1_ + "/key_22_b.pub").c_str(), 0700));
  // The failure for b does not stop the host list, so a and c are written and counted. The folder
  // is not asked about as an existing file either: the one box is the error.
  EXPECT_EQ(2, ImportKnownHostsFile(Source("kh", Key("a,b,c") + "\n"), ui_));
  ASSERT_EQ(1u, ui_.shown.size());
  EXPECT_EQ("Cannot write hostkey to 'key_22_b.pub'", ui_.shown[0].text);
  EXPECT_EQ("", ui_.shown[0].caption);
  EXPECT_EQ(static_cast<unsigned>(MB_ICONEXCLAMATION), ui_.shown[0].icon);
}

TEST_F(HostKeysTest, MissingKnownHostsFileGivesNoKey) {
  // A file that cannot be opened counts as zero keys and brings up no box, so a caller that wants
  // to tell the user must do it on a result of 0.
  EXPECT_EQ(0, ImportKnownHostsFile(scratch_.file("absent"), ui_));
  EXPECT_TRUE(ui_.shown.empty());
}

TEST(HostKeyFileName, PortIsBetweenFirstAndLastUnderscoreHostBetweenLastUnderscoreAndDot) {
  struct Case {
    const char* name;
    const char* host;
    const char* port;
  };
  const Case cases[] = {
      {"key_22_host.pub", "host", "22"},
      {"key_2222_127.0.0.1.pub", "127.0.0.1", "2222"},
      {"key_22_my_host.pub", "host", "22_my"},
      {"key_22_host", "", "22"},
      {"key_22.pub", "", ""},
      {"_22_host.pub", "", ""},
      {"key.x_22_host", "", "22"},
      {"plain.pub", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // The outputs start as "x" to prove that a part that is not found is set to "" and not left
    // alone.
    std::string host = "x", port = "x";
    SplitHostKeyFileName(c.name, &host, &port);
    EXPECT_EQ(c.host, host) << c.name;
    EXPECT_EQ(c.port, port) << c.name;
  }
}

TEST_F(HostKeysTest, RowsListSsh2FilesFirstWithNamePartsAndFingerprints) {
  // The files are made in a different order from the expected rows. Within a folder the rows
  // follow the byte order of the names, where '2' sorts before '_', so "key_2222_" comes ahead of
  // "key_22_".
  WriteHostKey(ssh2_ + "/key_22_my_host.pub");
  WriteHostKey(ssh1_ + "/key_22_alpha.pub");
  WriteHostKey(ssh2_ + "/key_2222_127.0.0.1.pub");
  // A file that holds no key still gets its row, with a fixed text in place of the fingerprint, so
  // the user can see it and delete it.
  kvtest::WriteTextFile(ssh2_ + "/key_22_corrupt.pub", "not a key\n");

  HostKeyFiles files;
  ASSERT_TRUE(ListHostKeyFiles(&files, ui_));
  std::vector<HostKeyRow> rows = MakeHostKeyRows(files);
  ASSERT_EQ(4u, rows.size());
  std::string host;
  std::vector<unsigned char> blob;
  ASSERT_TRUE(ParseKnownHostsLine(Key("h"), &host, &blob));
  const std::string print = keycheck_make_fingerprint(blob.data(), blob.size());
  // An empty fingerprint here would make the comparisons below say nothing.
  ASSERT_FALSE(print.empty());
  struct Row {
    const char *type, *host, *port, *file, *fingerprint;
  };
  const Row expected[] = {
      {"ssh2", "127.0.0.1", "2222", "key_2222_127.0.0.1.pub", print.c_str()},
      {"ssh2", "corrupt", "22", "key_22_corrupt.pub", "< Unable to generate fingerprint >"},
      {"ssh2", "host", "22_my", "key_22_my_host.pub", print.c_str()},
      {"ssh1", "alpha", "22", "key_22_alpha.pub", print.c_str()},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(expected[i].type, rows[i].type) << i;
    EXPECT_EQ(expected[i].host, rows[i].host) << i;
    EXPECT_EQ(expected[i].port, rows[i].port) << i;
    EXPECT_EQ(expected[i].file, rows[i].file_name) << i;
    EXPECT_EQ(expected[i].fingerprint, rows[i].fingerprint) << i;
    // The index runs on across both folders, 0 to 2 for SSH2 and 3 for SSH1, and PathOf takes the
    // same number to find the right folder.
    EXPECT_EQ(i, rows[i].index);
    EXPECT_EQ(files.PathOf(i), (i < 3 ? ssh2_ : ssh1_) + "/" + rows[i].file_name);
  }
  // An index past the last file gives an empty path.
  EXPECT_EQ("", files.PathOf(4));
  EXPECT_TRUE(ui_.shown.empty());
}

TEST_F(HostKeysTest, FingerprintColumnIsTheBubbleBabbleOfTheKeyTools) {
  // An OpenSSH one-line key stored as a host key file is read too.
  std::string key = scratch_.file("k");
  kvtest::CommandResult made =
      kvtest::RunCommand({"ssh-keygen", "-q", "-t", "rsa", "-b", "1024", "-N", "", "-f", key});
  ASSERT_EQ(0, made.status) << made.output;
  std::string line = kvtest::ReadTextFile(key + ".pub");
  // The stored file is the one-line OpenSSH form, not the SSH2 form that WriteHostKey makes, so
  // this also covers the second format.
  kvtest::WriteTextFile(ssh2_ + "/key_22_k.pub", line);
  kvtest::CommandResult babble = kvtest::RunCommand({"ssh-keygen", "-B", "-f", key + ".pub"});
  ASSERT_EQ(0, babble.status) << babble.output;
  // "1024 xubex-... comment (RSA)"
  std::string expected = babble.output.substr(babble.output.find(' ') + 1);
  expected = expected.substr(0, expected.find(' '));

  HostKeyFiles files;
  ASSERT_TRUE(ListHostKeyFiles(&files, ui_));
  std::vector<HostKeyRow> rows = MakeHostKeyRows(files);
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(expected, rows[0].fingerprint);
}

TEST_F(HostKeysTest, FolderThatCannotBeListedIsReported) {
  // A file where the SSH1 folder should be: it can be neither made nor read.
  std::string folder = ssh1_;
  // rmdir works because SetUp has left the folder empty.
  ASSERT_EQ(0, rmdir(folder.c_str()));
  kvtest::WriteTextFile(folder, "x");
  HostKeyFiles files;
  EXPECT_FALSE(ListHostKeyFiles(&files, ui_));
  // This comes before the ASSERT below, which could leave the test early. The folder path is
  // shared by the whole process, and a leftover plain file there would spoil the tests that
  // follow.
  unlink(folder.c_str());
  ASSERT_EQ(1u, ui_.shown.size());
  EXPECT_EQ("Error accessing local database of host keys.", ui_.shown[0].text);
  EXPECT_EQ(static_cast<unsigned>(MB_ICONEXCLAMATION), ui_.shown[0].icon);
}

TEST_F(HostKeysTest, DeleteRemovesTheFileAndReportsOneThatCannotBeDeleted) {
  std::string path = ssh2_ + "/key_22_a.pub";
  WriteHostKey(path);
  EXPECT_TRUE(DeleteHostKeyFile(path, ui_));
  EXPECT_FALSE(FileExists(path));
  EXPECT_TRUE(ui_.shown.empty());

  // The same path again: the file is gone now, so the deletion fails and must be reported.
  EXPECT_FALSE(DeleteHostKeyFile(path, ui_));
  ASSERT_EQ(1u, ui_.shown.size());
  EXPECT_EQ("Error deleting file \"" + path + "\".", ui_.shown[0].text);
  EXPECT_EQ(static_cast<unsigned>(MB_ICONERROR), ui_.shown[0].icon);
}

TEST_F(HostKeysTest, ImportCopiesKeyFilesAndReadsOtherFilesAsKnownHosts) {
  std::string pub = scratch_.file("key_2222_server.pub");
  WriteHostKey(pub);
  std::string ssh1_private = scratch_.file("identity");
  // The passphrase is read from /dev/null and is therefore empty, which keeps puttygen from asking
  // for one.
  kvtest::CommandResult made = kvtest::RunCommand({"puttygen", "-t", "rsa1", "-b", "1024", "-o",
                                                   ssh1_private, "--new-passphrase", "/dev/null"});
  ASSERT_EQ(0, made.status) << made.output;
  std::string known = Source("knwnhsts.txt", Key("h1,h2") + "\n");
  std::string junk = Source("notes.txt", "nothing here\n");
  int refreshed = 0;
  // The result counts keys: two copied files plus the two hosts of the known-hosts file. The junk
  // file adds nothing and does not stop the files after it. The callback ran twice, so it is not
  // called once per key.
  EXPECT_EQ(4, ImportHostKeyFiles({pub, junk, ssh1_private, known}, ui_, [&] { ++refreshed; }));
  EXPECT_EQ(2, refreshed);
  // Copied key files keep their names and go to the SSH2 folder, even the SSH1 private key. Keys
  // read from known-hosts lines go to the SSH1 folder.
  EXPECT_EQ((std::vector<std::string>{"identity", "key_2222_server.pub"}), Names(ssh2_));
  EXPECT_EQ(kvtest::ReadTextFile(pub), kvtest::ReadTextFile(ssh2_ + "/key_2222_server.pub"));
  EXPECT_EQ(kvtest::ReadTextFile(ssh1_private), kvtest::ReadTextFile(ssh2_ + "/identity"));
  // The public source was written with mode 0600, so 0644 shows that the mode follows the kind of
  // key and not the source file.
  EXPECT_EQ(0644, FileMode(ssh2_ + "/key_2222_server.pub"));
  EXPECT_EQ(0600, FileMode(ssh2_ + "/identity"));
  EXPECT_EQ((std::vector<std::string>{"key_22_h1.pub", "key_22_h2.pub"}), Names(ssh1_));
  ASSERT_EQ(1u, ui_.shown.size());
  // A file that is neither a key nor holds a usable host line ends up in this box.
  EXPECT_EQ("Cannot read host key from " + junk, ui_.shown[0].text);
  EXPECT_EQ("", ui_.shown[0].caption);
  EXPECT_EQ(static_cast<unsigned>(MB_ICONEXCLAMATION), ui_.shown[0].icon);
}

TEST_F(HostKeysTest, CancelOfACopyEndsTheImportCancelInKnownHostsOnlyThatFile) {
  std::string first = scratch_.file("key_22_first.pub");
  std::string second = scratch_.file("key_22_second.pub");
  WriteHostKey(first);
  WriteHostKey(second);
  WriteHostKey(ssh1_ + "/key_22_b.pub");
  std::string known = Source("kh", Key("a") + "\n" + Key("b") + "\n" + Key("c") + "\n");
  // Cancel for b ends that file only; the key file after it is copied.
  ui_.answers = {IDCANCEL};
  // One key from the known-hosts file, a, and one copied file make 2. The line for c is lost with
  // the cancelled file.
  EXPECT_EQ(2, ImportHostKeyFiles({known, first}, ui_));
  EXPECT_EQ((std::vector<std::string>{"key_22_a.pub", "key_22_b.pub"}), Names(ssh1_));
  EXPECT_EQ((std::vector<std::string>{"key_22_first.pub"}), Names(ssh2_));

  // The copy of first now asks; Cancel ends the whole import.
  ui_.shown.clear();
  ui_.answers = {IDCANCEL};
  // The result is -1 although second was already copied, and that copy stays. The known-hosts file
  // comes after the cancelled one and is not read, so there is no question about a or b.
  EXPECT_EQ(-1, ImportHostKeyFiles({second, first, known}, ui_));
  EXPECT_EQ((std::vector<std::string>{"key_22_first.pub", "key_22_second.pub"}), Names(ssh2_));
  EXPECT_EQ((std::vector<std::string>{"key_22_a.pub", "key_22_b.pub"}), Names(ssh1_));
  ASSERT_EQ(1u, ui_.shown.size());
  EXPECT_EQ("The file '" + ssh2_ +
                "/key_22_first.pub' already exists.\nDo you want to "
                "overwrite it?",
            ui_.shown[0].text);
}

TEST_F(HostKeysTest, Ssh1PublicKeyLineOfTheKeyToolsImportsToTheSameKey) {
  std::string key = scratch_.file("rsa1");
  ASSERT_EQ(0, kvtest::RunCommand({"puttygen", "-t", "rsa1", "-b", "1024", "-o", key,
                                   "--new-passphrase", "/dev/null"})
                   .status);
  kvtest::CommandResult line =
      kvtest::RunCommand({"puttygen", key, "-O", "public", "-o", key + ".line"});
  ASSERT_EQ(0, line.status) << line.output;
  // The key line went to the file and not to the tool's output, so the output field is reused to
  // hold it.
  line.output = kvtest::ReadTextFile(key + ".line");
  // Putting a host name in front turns the "bits e n comment" line into a known-hosts line.
  EXPECT_EQ(1, ImportHostKeyFiles({Source("known", "server.example " + line.output)}, ui_));
  // From here on outside tools read the stored file: ssh-keygen turns it into an OpenSSH line and
  // then into PEM, and openssl prints the modulus. A mistake shared by this program's own writer
  // and reader would still be noticed.
  kvtest::CommandResult openssh =
      kvtest::RunCommand({"ssh-keygen", "-i", "-f", ssh1_ + "/key_22_server.example.pub"});
  ASSERT_EQ(0, openssh.status) << openssh.output;
  std::string converted = scratch_.file("converted.pub");
  kvtest::WriteTextFile(converted, openssh.output);
  kvtest::CommandResult pem =
      kvtest::RunCommand({"ssh-keygen", "-e", "-m", "PKCS8", "-f", converted});
  ASSERT_EQ(0, pem.status) << pem.output;
  kvtest::CommandResult modulus =
      kvtest::RunCommand({"openssl", "rsa", "-pubin", "-noout", "-modulus"}, {}, pem.output);
  ASSERT_EQ(0, modulus.status) << modulus.output;
  // "bits e n comment": n is the third field.
  std::string n = line.output.substr(line.output.find(' ') + 1);
  n = n.substr(n.find(' ') + 1);
  n = n.substr(0, n.find(' '));
  BIGNUM* bn = nullptr;
  // BN_dec2bn allocates the number because bn is null, and returns 0 if it cannot parse the text.
  ASSERT_GT(BN_dec2bn(&bn, n.c_str()), 0);
  char* hex = BN_bn2hex(bn);
  // openssl prints the modulus as upper-case hex, which is also the form BN_bn2hex gives.
  EXPECT_EQ("Modulus=" + std::string(hex) + "\n", modulus.output);
  OPENSSL_free(hex);
  BN_free(bn);
}

TEST_F(HostKeysTest, ExportCopiesEachFileAndCancelEndsIt) {
  std::string a = ssh2_ + "/key_22_a.pub", b = ssh1_ + "/key_22_b.pub";
  WriteHostKey(a);
  WriteHostKey(b);
  kvtest::TempDir dest;
  EXPECT_TRUE(ExportHostKeyFiles({a, b}, dest.path(), ui_));
  EXPECT_EQ((std::vector<std::string>{"key_22_a.pub", "key_22_b.pub"}), Names(dest.path()));
  EXPECT_EQ(kvtest::ReadTextFile(a), kvtest::ReadTextFile(dest.file("key_22_a.pub")));
  // The stored file has mode 0600, but an exported public key gets 0644.
  EXPECT_EQ(0644, FileMode(dest.file("key_22_b.pub")));
  EXPECT_TRUE(ui_.shown.empty());

  // With b's copy removed, only a meets an existing file. If b is still absent after the Cancel,
  // the export ended there and did not merely skip a.
  ASSERT_EQ(0, unlink(dest.file("key_22_b.pub").c_str()));
  ui_.answers = {IDCANCEL};
  EXPECT_FALSE(ExportHostKeyFiles({a, b}, dest.path(), ui_));
  EXPECT_EQ((std::vector<std::string>{"key_22_a.pub"}), Names(dest.path()));
}

// The string is a row of pairs, shown text and then pattern, separated by '|' and closed by "||".
// Moving a pair changes the number of its filter.
TEST(HostKeyImportFilter, KnownHostsEntryComesSecond) {
  EXPECT_EQ(
      "Public Key Files (*.pub)|*.pub|SSH1 Host Public Key File (knwnhsts.txt)|knwnhsts.txt|"
      "All Files (*.*)|*.*||",
      HostKeyImportFilter());
}

}  // namespace
