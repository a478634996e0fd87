// The user keys model over a UserKeys folder of its own: the rows (RSA and
// DSA pairs, a key under a passphrase, an SSH1 and an OpenSSH one-line
// ".pub", a corrupt ".pub", lone files left out), deleting a pair, the
// export and import plans with their questions, counts and modes, the
// "identification" file byte for byte, and the paths of Add to Agent that
// end before the agent is reached (3207, every prompt answered).
#include "client/keys/userkeys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "client/session/sshhostkey.h"
#include "tests/client/keys/key_ui_recorder.h"
#include "tests/client/keys/user_keys_suite.h"

namespace {

using kvtest::FolderNames;
using kvtest::WriteKeyPair;

// The single text that each failing case of AddUserKeyToAgent below must show. It is compared with
// the whole list of boxes, so a second box fails the test too.
const char kAgentFailed[] = "Cannot add key to Kelvarin SSH Agent.";

// Computes the expected fingerprint straight from the key in memory, without going through a
// ".pub" file, so that it does not depend on how the rows read their files.
std::string Fingerprint(SshPrivateKey key) {
  std::string blob = kvtest::PublicBlobOf(key);
  return keycheck_make_fingerprint(reinterpret_cast<const unsigned char*>(blob.data()),
                                   blob.size());
}

// Flattens the recorded boxes in the order shown, so that one comparison checks their texts, their
// number and their order together.
std::vector<std::string> Texts(const kvtest::RecordingKeyUi& ui) {
  std::vector<std::string> texts;
  for (const auto& shown : ui.shown) texts.push_back(shown.text);
  return texts;
}

class UserKeys : public kvtest::UserKeysSuite {};

// WriteKeyPair makes a sound pair first and the ".pub" is then overwritten where a case needs it.
// The private files stay good, which is why a row can keep its comment while its type or
// fingerprint cannot be told.
TEST_F(UserKeys, RowsShowTypeNameCommentAndFingerprintOfEveryPairOnly) {
  SshPrivateKey rsa = cryptotest::SharedRsaKey();
  SshPrivateKey dsa = cryptotest::SharedDsaKey();
  ASSERT_TRUE(WriteKeyPair(InKeys("alice"), rsa, "", "alice's rsa key"));
  ASSERT_TRUE(WriteKeyPair(InKeys("bob"), dsa, "bob pass", "bob's dsa key"));
  // A corrupt public file beside a good private one.
  ASSERT_TRUE(WriteKeyPair(InKeys("dave"), rsa, "", "dave's key"));
  // The first line is a proper header but the body does not decode and no end line follows. The
  // pair must still be listed, with "?" as its type and a fixed text in place of the fingerprint.
  kvtest::WriteTextFile(InKeys("dave.pub"), "---- BEGIN SSH2 PUBLIC KEY ----\nnot base64\n", 0644);
  // An OpenSSH one-line public file, and an SSH1 one.
  ASSERT_TRUE(WriteKeyPair(InKeys("erin"), rsa, "", "erin's key"));
  // The one-line file carries the comment "e" while the private file says "erin's key". The
  // expected row has the latter, so the comment column comes from the private file.
  std::string blob = kvtest::PublicBlobOf(rsa);
  kvtest::WriteTextFile(InKeys("erin.pub"), "ssh-rsa " + cryptotest::Base64Of(blob) + " e\n", 0644);
  ASSERT_TRUE(WriteKeyPair(InKeys("carol"), rsa, "", "carol's key"));
  std::string ssh1_line = kvtest::Ssh1PublicLine(rsa, "carol ssh1");
  // Stops here if no SSH1 line could be made, since an empty "carol.pub" would test something
  // else.
  ASSERT_FALSE(ssh1_line.empty());
  kvtest::WriteTextFile(InKeys("carol.pub"), ssh1_line, 0644);
  // Lone files of a pair are not listed.
  ASSERT_EQ(0, ssh_privkey_write(nullptr, InKeys("frank").c_str(), "", "lone", rsa, 0));
  // The content is alice's good public file, so gina can be left out only because the private half
  // is missing, not because the file is unreadable.
  kvtest::WriteTextFile(InKeys("gina.pub"), kvtest::ReadTextFile(InKeys("alice.pub")), 0644);

  // Each path names the private file, without ".pub". The pairs were written with carol last, yet
  // the list must come back in name order.
  std::vector<std::string> paths = ListUserKeyPaths();
  ASSERT_EQ((std::vector<std::string>{InKeys("alice"), InKeys("bob"), InKeys("carol"),
                                      InKeys("dave"), InKeys("erin")}),
            paths);
  std::vector<UserKeyRow> rows = MakeUserKeyRows(paths);
  // Must stop the test on a mismatch, because the loop below uses the row's index to read the five
  // entries of want.
  ASSERT_EQ(5u, rows.size());
  // The SSH1 "blob" is the key's line without its line end.
  std::string ssh1_blob = ssh1_line.substr(0, ssh1_line.find_last_not_of("\r\n") + 1);
  // The text itself is hashed here, not a decoded blob. For the trimming above, a line "ab\r\n"
  // has its last other character at 1, so the length kept is 2.
  const std::string ssh1_fingerprint = keycheck_make_fingerprint(
      reinterpret_cast<const unsigned char*>(ssh1_blob.data()), ssh1_blob.size());
  struct Want {
    const char* type;
    const char* name;
    const char* comment;
    std::string fingerprint;
  };
  const Want want[] = {
      {"rsa", "alice", "alice's rsa key", Fingerprint(rsa)},
      // The comment of a locked key comes from its file.
      {"dsa", "bob", "bob's dsa key", Fingerprint(dsa)},
      // The library names no SSH1 algorithm.
      {"?", "carol", "carol's key", ssh1_fingerprint},
      {"?", "dave", "dave's key", "< Unable to generate fingerprint >"},
      {"rsa", "erin", "erin's key", Fingerprint(rsa)},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(want[i].type, rows[i].type) << i;
    EXPECT_EQ(want[i].name, rows[i].file_name) << i;
    EXPECT_EQ(want[i].comment, rows[i].comment) << i;
    EXPECT_EQ(want[i].fingerprint, rows[i].fingerprint) << i;
    // The index is the position in the list of paths handed in, so a row can be traced back to its
    // path.
    EXPECT_EQ(i, rows[i].index);
  }
  // If both keys gave the same fingerprint, the comparisons in the loop could not tell a row that
  // hashed the wrong key.
  EXPECT_NE(Fingerprint(rsa), Fingerprint(dsa));
  EXPECT_FALSE(ssh1_fingerprint.empty());
}

// Checks against an outside tool, since the other tests compute their expected fingerprints with
// the same keycheck function and would not notice a wrong format.
TEST_F(UserKeys, TheFingerprintIsTheBubbleBabbleThatSshKeygenShows) {
  SshPrivateKey rsa = cryptotest::SharedRsaKey();
  ASSERT_TRUE(WriteKeyPair(InKeys("alice"), rsa, "", "alice"));
  std::string line = "ssh-rsa " + cryptotest::Base64Of(kvtest::PublicBlobOf(rsa)) + " alice\n";
  kvtest::TempDir dir;
  kvtest::WriteTextFile(dir.file("id.pub"), line, 0644);
  kvtest::CommandResult shown = kvtest::RunCommand({"ssh-keygen", "-B", "-f", dir.file("id.pub")});
  ASSERT_EQ(0, shown.status) << shown.output;
  // "1024 xabec-... alice (RSA)"
  size_t start = shown.output.find(' ') + 1;
  // With "1024 xabec-... alice (RSA)" the first blank is at 4, so start is 5, and the length is
  // the second blank's position less 5. That leaves the middle field alone.
  std::string babble = shown.output.substr(start, shown.output.find(' ', start) - start);
  std::vector<UserKeyRow> rows = MakeUserKeyRows(ListUserKeyPaths());
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(babble, rows[0].fingerprint);
}

TEST_F(UserKeys, NoPairsGiveNoRows) {
  // The folder is not empty, so the empty list shows that the file was passed over for want of a
  // partner.
  kvtest::WriteTextFile(InKeys("lone.pub"), "x", 0644);
  EXPECT_TRUE(ListUserKeyPaths().empty());
  EXPECT_TRUE(MakeUserKeyRows({}).empty());
}

TEST_F(UserKeys, DeleteAsksOnceAndReportsEachFileThatCannotBeDeleted) {
  // Only Yes counts as consent; No and Cancel give the same result. Each answer gets a fresh
  // recorder, so the count of one box holds for that question alone.
  for (auto [answer, yes] : {std::pair{IDYES, true}, {IDNO, false}, {IDCANCEL, false}}) {
    kvtest::RecordingKeyUi ui;
    ui.answers = {answer};
    EXPECT_EQ(yes, ConfirmDeleteUserKeys(ui));
    ASSERT_EQ(1u, ui.shown.size());
    EXPECT_EQ(
        "Do you want to delete the selected key(s)?\n(Both public and private keys will be "
        "deleted.)",
        ui.shown[0].text);
    EXPECT_EQ("Confirm Delete", ui.shown[0].caption);
    EXPECT_EQ(static_cast<unsigned>(MB_YESNOCANCEL), ui.shown[0].buttons);
    EXPECT_EQ(static_cast<unsigned>(MB_ICONQUESTION), ui.shown[0].icon);
    // The third button of a Yes/No/Cancel box is Cancel, so pressing Enter without reading does
    // not delete anything.
    EXPECT_EQ(3, ui.shown[0].default_button);
  }

  SshPrivateKey rsa = cryptotest::SharedRsaKey();
  ASSERT_TRUE(WriteKeyPair(InKeys("alice"), rsa, "", "a"));
  ASSERT_TRUE(WriteKeyPair(InKeys("bob"), rsa, "", "b"));
  kvtest::RecordingKeyUi ui;
  // DeleteUserKeyPair asks nothing itself: a success shows no box. A caller that wants the user's
  // consent must call ConfirmDeleteUserKeys first.
  EXPECT_TRUE(DeleteUserKeyPair(InKeys("alice"), ui));
  EXPECT_TRUE(ui.shown.empty());
  EXPECT_EQ((std::set<std::string>{"bob", "bob.pub"}), FolderNames(KeysDir()));

  // A folder in the private file's place, and a public file already gone:
  // both reported, the rest deleted.
  ASSERT_EQ(0, unlink(InKeys("bob").c_str()));
  ASSERT_EQ(0, mkdir(InKeys("bob").c_str(), 0700));
  ASSERT_EQ(0, unlink(InKeys("bob.pub").c_str()));
  // The failure on the private file must not stop the attempt on the public one, and the errors
  // come in that order. The recorder is still empty from the success above, so the list holds
  // these two texts only.
  EXPECT_FALSE(DeleteUserKeyPair(InKeys("bob"), ui));
  EXPECT_EQ(
      (std::vector<std::string>{"Error deleting private key file \"" + InKeys("bob") + "\".",
                                "Error deleting public key file \"" + InKeys("bob.pub") + "\"."}),
      Texts(ui));
  for (const auto& shown : ui.shown) {
    EXPECT_EQ(static_cast<unsigned>(MB_ICONERROR), shown.icon);
    EXPECT_EQ("", shown.caption);
  }
  rmdir(InKeys("bob").c_str());
}

// A folder of pairs to import from or export to.
class UserKeyCopies : public UserKeys {
 protected:
  // The import tests call this again for each of their cases, so it must be repeatable. They also
  // count on the base SetUp leaving an empty keys folder, because they compare the folder's whole
  // content.
  void SetUp() override {
    UserKeys::SetUp();
    SshPrivateKey rsa = cryptotest::SharedRsaKey();
    ASSERT_TRUE(WriteKeyPair(other_.file("alice"), rsa, "", "alice"));
    ASSERT_TRUE(WriteKeyPair(other_.file("bob"), rsa, "", "bob"));
    // Sources of any mode: the copies get 0600 and 0644.
    chmod(other_.file("alice").c_str(), 0755);
    chmod(other_.file("alice.pub").c_str(), 0600);
    // The content is no key at all, which shows that the import copies bytes without parsing them.
    kvtest::WriteTextFile(other_.file("lone.pub"), "lone", 0644);
  }
  std::string Other(const std::string& name) { return other_.file(name); }
  // The expected mode follows from the target's name, not from the source: ".../alice.pub" must be
  // 0644 and ".../alice" 0600. The size test comes first because size() - 4 would wrap round for a
  // shorter name and compare() would throw.
  void ExpectCopied(const std::string& from, const std::string& to) {
    EXPECT_EQ(kvtest::ReadTextFile(from), kvtest::ReadTextFile(to)) << to;
    bool is_public = to.size() > 4 && to.compare(to.size() - 4, 4, ".pub") == 0;
    EXPECT_EQ(is_public ? 0644 : 0600, kvtest::FileMode(to)) << to;
  }
  kvtest::TempDir other_;
};

// A chosen name stands for its whole pair, whichever half was picked. Choosing "alice.pub" and
// "bob" therefore copies four files and returns 2, one for each private file.
TEST_F(UserKeyCopies, ImportCopiesEachPairOnceAndCountsThePrivateFilesCopied) {
  struct Case {
    std::vector<std::string> names;
    int count;
    // The complete content expected in the keys folder, so an extra file fails the case as well as
    // a missing one.
    std::set<std::string> files;
    size_t boxes;  // open errors
  };
  const Case cases[] = {
      // Only the ".pub" chosen copies both files.
      {{"alice.pub"}, 1, {"alice", "alice.pub"}, 0},
      // Both chosen copy each once.
      {{"alice", "alice.pub"}, 1, {"alice", "alice.pub"}, 0},
      {{"alice.pub", "bob"}, 2, {"alice", "alice.pub", "bob", "bob.pub"}, 0},
      // A lone public file is copied but counts no pair.
      {{"lone.pub"}, 0, {"lone.pub"}, 1},
      // ".PUB" is not the extension (case counts): "x.PUB" and "x.PUB.pub".
      {{"alice.PUB"}, 0, {}, 2},
  };
  for (const Case& c : cases) {
    // gtest runs SetUp once for the whole test. Without this call the files of one case would
    // still lie in the folder at the next, and the import would ask about replacing them.
    SetUp();
    kvtest::RecordingKeyUi ui;
    EXPECT_EQ(c.count, ImportUserKeyPairs(other_.path(), c.names, ui)) << c.names[0];
    EXPECT_EQ(c.files, FolderNames(KeysDir())) << c.names[0];
    for (const std::string& name : c.files) ExpectCopied(Other(name), InKeys(name));
    EXPECT_EQ(c.boxes, ui.shown.size()) << c.names[0];
  }
  // The source that could not be opened, with its cause.
  kvtest::RecordingKeyUi ui;
  SetUp();
  // The folder has a trailing slash here and none in the loop above; both forms must work, and the
  // message must show the path with no doubled slash. The number is ENOENT, as "lone" does not
  // exist.
  ImportUserKeyPairs(other_.path() + "/", {"lone.pub"}, ui);
  ASSERT_EQ(1u, ui.shown.size());
  EXPECT_EQ("Error opening file \"" + Other("lone") + "\" for reading.(2)", ui.shown[0].text);
  EXPECT_EQ("File Open Error", ui.shown[0].caption);
}

// The two names cover four files, asked about in the order alice, alice.pub, bob, bob.pub. With
// No, Yes, Yes, No the files alice.pub and bob are replaced, and the result is 1 because only bob
// is a private file.
TEST_F(UserKeyCopies, ImportAsksBeforeReplacingNoSkipsOneFileCancelEndsAtOnce) {
  struct Case {
    std::deque<int> answers;
    // Cancel gives -1, which a caller can tell from 0, where each file was declined. Files
    // replaced before the Cancel stay replaced: after Yes and then Cancel, alice is already the
    // new one.
    int count;
    size_t questions;
    std::vector<std::string> replaced;
  };
  const Case cases[] = {
      {{IDYES, IDYES, IDYES, IDYES}, 2, 4, {"alice", "alice.pub", "bob", "bob.pub"}},
      {{IDNO, IDYES, IDYES, IDNO}, 1, 4, {"alice.pub", "bob"}},
      {{IDNO, IDNO, IDNO, IDNO}, 0, 4, {}},
      {{IDYES, IDCANCEL}, -1, 2, {"alice"}},
      {{IDCANCEL}, -1, 1, {}},
  };
  for (const Case& c : cases) {
    SetUp();
    // The old private files are 0644, while ExpectCopied wants 0600 after a replacement.
    // Overwriting must therefore set the mode and not keep that of the file it replaces.
    for (const char* name : {"alice", "alice.pub", "bob", "bob.pub"})
      kvtest::WriteTextFile(InKeys(name), "old", 0644);
    kvtest::RecordingKeyUi ui;
    ui.answers = c.answers;
    EXPECT_EQ(c.count, ImportUserKeyPairs(other_.path(), {"alice", "bob.pub"}, ui));
    ASSERT_EQ(c.questions, ui.shown.size());
    EXPECT_EQ("The file '" + InKeys("alice") + "' already exists.\nDo you want to overwrite it?",
              ui.shown[0].text);
    for (const char* name : {"alice", "alice.pub", "bob", "bob.pub"}) {
      bool replaced = std::find(c.replaced.begin(), c.replaced.end(), name) != c.replaced.end();
      if (replaced)
        ExpectCopied(Other(name), InKeys(name));
      else
        EXPECT_EQ("old", kvtest::ReadTextFile(InKeys(name))) << name;
    }
  }
}

TEST_F(UserKeyCopies, TheImportSummaryNamesTheCountUnderTheApplicationsTitle) {
  kvtest::RecordingKeyUi ui;
  // The summary is a call of its own: ImportUserKeyPairs shows no box after a clean import, so the
  // caller passes the count on.
  ShowKeyImportSummary(2, ui);
  ASSERT_EQ(1u, ui.shown.size());
  EXPECT_EQ("2 key(s) succesfully imported.\n", ui.shown[0].text);
  EXPECT_EQ("Kelvarin SSH Client", ui.shown[0].caption);
  EXPECT_EQ(static_cast<unsigned>(MB_ICONEXCLAMATION), ui.shown[0].icon);
}

TEST_F(UserKeyCopies, ExportCopiesPrivateThenPublicOfEachPairWithTheirModes) {
  kvtest::TempDir dest;
  // 0640 is neither of the two modes expected of the copies, so a copy that took over its source's
  // mode would be caught.
  for (const char* name : {"alice", "alice.pub", "bob", "bob.pub"})
    kvtest::WriteTextFile(InKeys(name), kvtest::ReadTextFile(Other(name)), 0640);
  kvtest::WriteTextFile(dest.file("bob"), "old", 0600);
  kvtest::RecordingKeyUi ui;
  ui.answers = {IDNO};
  // Only "bob" exists at the target, so the one queued No goes to that file. A declined file is
  // not a failure: the result is still true and bob.pub is copied after it.
  EXPECT_TRUE(ExportUserKeyPairs({InKeys("alice"), InKeys("bob")}, dest.path() + "/", ui));
  ASSERT_EQ(1u, ui.shown.size());
  EXPECT_EQ("The file '" + dest.file("bob") + "' already exists.\nDo you want to overwrite it?",
            ui.shown[0].text);
  for (const char* name : {"alice", "alice.pub", "bob.pub"})
    ExpectCopied(InKeys(name), dest.file(name));
  EXPECT_EQ("old", kvtest::ReadTextFile(dest.file("bob")));

  // Cancel ends the export: nothing after it is copied.
  kvtest::TempDir second;
  kvtest::WriteTextFile(second.file("alice.pub"), "old", 0600);
  kvtest::RecordingKeyUi cancel;
  cancel.answers = {IDCANCEL};
  // Here alice goes over without a question, alice.pub raises one, and Cancel ends the run before
  // bob is reached. The copy of alice is not taken back, which also proves that the private file
  // goes first.
  EXPECT_FALSE(ExportUserKeyPairs({InKeys("alice"), InKeys("bob")}, second.path(), cancel));
  EXPECT_EQ((std::set<std::string>{"alice", "alice.pub"}), FolderNames(second.path()));
  EXPECT_EQ("old", kvtest::ReadTextFile(second.file("alice.pub")));

  // A pair whose private file is gone: reported, the public file still goes.
  kvtest::TempDir third;
  unlink(InKeys("alice").c_str());
  kvtest::RecordingKeyUi missing;
  // An error on one file is only reported. The result is false for a Cancel, not for a file that
  // could not be read, so callers must not take true to mean that everything was copied.
  EXPECT_TRUE(ExportUserKeyPairs({InKeys("alice")}, third.path(), missing));
  EXPECT_EQ(
      std::vector<std::string>{"Error opening file \"" + InKeys("alice") + "\" for reading.(2)"},
      Texts(missing));
  EXPECT_EQ(std::set<std::string>{"alice.pub"}, FolderNames(third.path()));
}

// Written out in full so that the comparison covers each byte, including the CR LF line ends and
// the blank line before the first entry.
const char kIdentificationHeader[] =
    "#This file lists the keys that the command line client velterm2.exe offers\r\n"
    "#to the server in public key authentication.\r\n"
    "#This file is only used by velterm2.exe.\r\n"
    "#\r\n"
    "#Format of entries is:\r\n"
    "#  IdKey UserKeys/<my_private_key>\r\n"
    "#  CertKey UserCertificates/<my_private_key>\r\n"
    "\r\n";

TEST_F(UserKeys, TheIdentificationFileListsEveryKeyAfterItsHeader) {
  EXPECT_EQ(kIdentificationHeader, IdentificationFileText({}));
  // This test writes no key files, so the entries come from the paths alone: the folder is cut off
  // and "UserKeys/" put before the file name.
  EXPECT_EQ(std::string(kIdentificationHeader) + "IdKey UserKeys/alice\r\nIdKey UserKeys/bob\r\n",
            IdentificationFileText({InKeys("alice"), InKeys("bob")}));
  EXPECT_EQ(GetUserDirectory(kUserDirBase) + "/identification", IdentificationFilePath());
}

TEST_F(UserKeys, WritingTheIdentificationFileAsksFirstAndReportsTheResult) {
  const std::string question =
      "This command writes the \"identification\" file which is used by the command line "
      "client velterm2.exe, similar to the Unix client. The file lists all the keys that "
      "velterm2.exe offers to the server during public key authentication.\n\nAll the keys "
      "displayed above will be listed in the file. You can exclude some keys by modifying the "
      "file manually.\n\nExisting \"identification\" file in the user settings folder will be "
      "overwritten. Continue?";
  // The three blocks below share this path and run in order: first no file is there, then an older
  // file, then a folder.
  const std::string path = IdentificationFilePath();
  {
    kvtest::RecordingKeyUi ui;
    ui.answers = {IDCANCEL};
    EXPECT_FALSE(WriteIdentificationFile({InKeys("alice")}, ui));
    EXPECT_EQ(std::vector<std::string>{question}, Texts(ui));
    EXPECT_EQ(static_cast<unsigned>(MB_OKCANCEL), ui.shown[0].buttons);
    EXPECT_EQ(static_cast<unsigned>(MB_ICONEXCLAMATION), ui.shown[0].icon);
    EXPECT_EQ("Command line client velterm2.exe keys", ui.shown[0].caption);
    // FileMode gives -1 for a file that does not exist, so this shows that Cancel left nothing
    // behind.
    EXPECT_EQ(-1, kvtest::FileMode(path));
  }
  {
    kvtest::WriteTextFile(path, "an older file that was longer than the new one", 0600);
    kvtest::RecordingKeyUi ui;
    // No answer is queued, yet the write goes ahead: the recorder's reply without one counts as
    // consent here. The two boxes are the question and then the result.
    EXPECT_TRUE(WriteIdentificationFile({InKeys("alice")}, ui));
    EXPECT_EQ((std::vector<std::string>{question,
                                        "The \"identification\" file was written successfully.\n\n"
                                        "You can now try velterm2.exe with public key "
                                        "authentication."}),
              Texts(ui));
    EXPECT_EQ("Command line client velterm2.exe keys", ui.shown[1].caption);
    EXPECT_EQ(std::string(kIdentificationHeader) + "IdKey UserKeys/alice\r\n",
              kvtest::ReadTextFile(path));
  }
  {
    // A folder in the file's place cannot be replaced.
    unlink(path.c_str());
    ASSERT_EQ(0, mkdir(path.c_str(), 0700));
    kvtest::RecordingKeyUi ui;
    // A directory cannot be opened for writing, and that gives the failure. The question still
    // comes first, even with an empty list of keys, so the error is the second box.
    EXPECT_FALSE(WriteIdentificationFile({}, ui));
    ASSERT_EQ(2u, ui.shown.size());
    EXPECT_EQ("Error writing the \"identification\" file.", ui.shown[1].text);
    EXPECT_EQ(static_cast<unsigned>(MB_ICONEXCLAMATION), ui.shown[1].icon);
    rmdir(path.c_str());
  }
}

TEST_F(UserKeys, TheAgentPromptNamesTheFileAndShowsTheComment) {
  ASSERT_TRUE(WriteKeyPair(InKeys("alice"), cryptotest::SharedRsaKey(), "pw", "alice's key"));
  // Only the path is passed in, so the comment of this locked key has to be readable without its
  // passphrase "pw".
  AgentPassphrasePrompt prompt = MakeAgentPassphrasePrompt(InKeys("alice"));
  EXPECT_EQ(
      "Enter a passphrase for private key 'alice' . It will be decrypted and stored in "
      "Kelvarin SSH Agent",
      prompt.message);
  EXPECT_EQ("Enter Passphrase for Private Key \"alice\"", prompt.title);
  EXPECT_EQ("alice's key", prompt.comment);
  // Zero is the only one of the three codes tried that means success; a positive and a negative
  // code both give the refusal text.
  EXPECT_EQ("Key successfully added to Kelvarin SSH Agent.", AgentAddResultBox(0).text);
  EXPECT_EQ("Kelvarin SSH Agent refused to accept this key.", AgentAddResultBox(1).text);
  EXPECT_EQ("Kelvarin SSH Agent refused to accept this key.", AgentAddResultBox(-1).text);
}

// Add to Agent with no agent running (this program's runtime folder has
// none): each way of failing shows 3207 once, asks as the case says, and
// never calls `done`.
TEST_F(UserKeys, AddToAgentFailuresShowOneBoxAndNeverAnswer) {
  SshPrivateKey rsa = cryptotest::SharedRsaKey();
  ASSERT_TRUE(WriteKeyPair(InKeys("plain"), rsa, "", "plain"));
  ASSERT_TRUE(WriteKeyPair(InKeys("locked"), rsa, "right", "locked"));
  ASSERT_TRUE(WriteKeyPair(InKeys("corrupt"), rsa, "", "corrupt"));
  // Only the private half is spoiled. The good "corrupt.pub" lets this case get past the check of
  // the public file that stops "ssh1" and "nopub" before any prompt.
  kvtest::WriteTextFile(InKeys("corrupt"), "not a key", 0600);
  ASSERT_TRUE(WriteKeyPair(InKeys("ssh1"), rsa, "", "ssh1"));
  kvtest::WriteTextFile(InKeys("ssh1.pub"), kvtest::Ssh1PublicLine(rsa, "old"));
  ASSERT_TRUE(WriteKeyPair(InKeys("nopub"), rsa, "", "nopub"));
  unlink(InKeys("nopub.pub").c_str());

  struct Case {
    const char* name;
    std::vector<std::string> typed;  // the passphrases typed; then Cancel
    size_t asked;                    // how often the dialog came up
  };
  // An unreadable private file is treated like a wrong passphrase: "corrupt" is asked with "x",
  // with "y" and a third time, when the dialog is cancelled. For "locked", the right passphrase at
  // the second prompt ends the asking, so no Cancel is needed. "plain" opens without a prompt.
  const Case cases[] = {
      {"ssh1", {}, 0},                    // an SSH1 public key cannot be added
      {"nopub", {}, 0},                   // no public file
      {"corrupt", {"x", "y"}, 3},         // asked until Cancel
      {"locked", {"wrong"}, 2},           // a wrong one, then Cancel
      {"locked", {"wrong", "right"}, 2},  // right: then no agent
      {"plain", {}, 0},                   // no passphrase needed: no agent
  };
  for (const Case& c : cases) {
    kvtest::RecordingKeyUi ui;
    // Both lambdas write to these locals by reference, so the counts must start afresh for each
    // case.
    size_t asked = 0;
    bool answered = false;
    bool handed_empty = true;
    bool ok = AddUserKeyToAgent(
        InKeys(c.name),
        [&](std::string* passphrase) {
          // The field is empty again each time.
          handed_empty = handed_empty && passphrase->empty();
          // Once the typed passphrases are used up, the dialog is cancelled. That call is counted
          // as well, so with one typed passphrase the total is 2.
          if (asked == c.typed.size()) {
            ++asked;
            return false;
          }
          *passphrase = c.typed[asked++];
          return true;
        },
        ui, [&](int) { answered = true; });
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(c.asked, asked) << c.name;
    EXPECT_TRUE(handed_empty) << c.name;
    // One box in all: a wrong passphrase brings the prompt back without a message of its own, and
    // Cancel ends with the same text as the other failures.
    EXPECT_EQ(std::vector<std::string>{kAgentFailed}, Texts(ui)) << c.name;
    // The callback stands for an agent's reply. A failure before that point is told by the return
    // value alone, so a caller must not wait for the callback after false.
    EXPECT_FALSE(answered);
  }
}

}  // namespace
