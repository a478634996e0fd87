// The key viewer's model: the file's text in both line-end forms, the
// open and read failures, and what Copy does for each kind of file.
#include "client/keys/viewkey.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "tests/client/keys/key_ui_recorder.h"
#include "tests/client/keys/user_keys_suite.h"
#include "tests/fixtures/text_file.h"

namespace {

// Runs the key viewer's functions on real files in a temporary folder, with keys made by
// ssh-keygen and puttygen instead of stored samples. Reading is checked through the returned texts
// and through the messages caught by the recording UI, which the cases of a test share. Copying
// takes two steps: PlanViewKeyCopy classifies the file at a path, then ViewKeyClipboardText turns
// that plan into text for protocol 1 or 2.
class ViewKeyModelTest : public kvtest::UserKeysSuite {
 protected:
  // ssh-keygen's key of the type: its OpenSSH line file, and its SSH2
  // public key file.
  void MakeKey(const std::string& type, std::string* openssh, std::string* ssh2) {
    std::string base = dir_.file(type);
    // The comment c and the 1024 bits come back in the clipboard checks below; 1024 is also the
    // one size ssh-keygen takes for dsa. The empty -N keeps it from prompting for a passphrase.
    kvtest::CommandResult made = kvtest::RunCommand(
        {"ssh-keygen", "-q", "-t", type, "-b", "1024", "-N", "", "-C", "c", "-f", base});
    ASSERT_EQ(0, made.status) << made.output;
    kvtest::CommandResult exported = kvtest::RunCommand({"ssh-keygen", "-e", "-f", base + ".pub"});
    ASSERT_EQ(0, exported.status) << exported.output;
    *openssh = base + ".pub";
    *ssh2 = base + "-ssh2.pub";
    kvtest::WriteTextFile(*ssh2, exported.output, 0644);
  }

  kvtest::TempDir dir_;
  kvtest::RecordingKeyUi ui_;
};

TEST_F(ViewKeyModelTest, TextIsTheFileAndItsCrLfForm) {
  struct Case {
    std::string bytes, crlf;
  };
  // A \n gains a \r whatever stands before it, so a\r\nb grows to a\r\r\nb. The nul case passes
  // its lengths, 9 and 10 bytes, because a plain literal would end at the nul.
  const Case cases[] = {
      {"", ""},
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\r\nb", "a\r\r\nb"},
      {std::string("nul\0byte\n", 9), std::string("nul\0byte\r\n", 10)},
  };
  for (const Case& c : cases) {
    std::string path = dir_.file("f");
    kvtest::WriteTextFile(path, c.bytes);
    ViewKeyFile file = ReadViewKeyFile(path, ui_);
    EXPECT_TRUE(file.opened);
    EXPECT_EQ(c.bytes, file.lf_text);
    EXPECT_EQ(c.crlf, file.crlf_text);
  }
  EXPECT_TRUE(ui_.shown.empty());
}

TEST_F(ViewKeyModelTest, FileThatCannotBeOpenedOrReadIsReportedWithItsCause) {
  struct Case {
    std::string path;
    int cause;
  };
  // The last name has 300 characters, over the 255 bytes that common file systems allow for one
  // name, so opening fails although the folder exists.
  const Case cases[] = {
      {dir_.file("absent"), 2},
      {dir_.path(), 1},  // a folder opens, but does not read
      {dir_.file("absent/below"), 2},
      {dir_.path() + "/" + std::string(300, 'n'), 3},
  };
  for (const Case& c : cases) {
    // The recorder outlives a case, so without this the count of one message would fail from the
    // second case on.
    ui_.shown.clear();
    ViewKeyFile file = ReadViewKeyFile(c.path, ui_);
    EXPECT_FALSE(file.opened) << c.path;
    EXPECT_EQ("", file.lf_text);
    ASSERT_EQ(1u, ui_.shown.size()) << c.path;
    EXPECT_EQ("Error opening file \"" + c.path + "\" for reading.(" + std::to_string(c.cause) + ")",
              ui_.shown[0].text);
    EXPECT_EQ("File Open Error", ui_.shown[0].caption);
    EXPECT_EQ(static_cast<unsigned>(MB_ICONEXCLAMATION), ui_.shown[0].icon);
  }
}

TEST_F(ViewKeyModelTest, CopyAsksTheProtocolForRsaOnlyAndNothingForOtherFiles) {
  std::string rsa_line, rsa, dsa_line, dsa;
  MakeKey("rsa", &rsa_line, &rsa);
  MakeKey("dsa", &dsa_line, &dsa);
  std::string ssh1_private = dir_.file("ssh1");
  ASSERT_EQ(0, kvtest::RunCommand({"puttygen", "-t", "rsa1", "-b", "1024", "-o", ssh1_private,
                                   "--new-passphrase", "/dev/null"})
                   .status);
  std::string corrupt = dir_.file("corrupt.pub");
  kvtest::WriteTextFile(corrupt, "---- BEGIN SSH2 PUBLIC KEY ----\nAAAA\n");
  struct Case {
    std::string path;
    ViewKeyCopyKind kind;
  };
  const Case cases[] = {
      {rsa, ViewKeyCopyKind::kAskProtocol},
      {rsa_line, ViewKeyCopyKind::kAskProtocol},
      {dsa, ViewKeyCopyKind::kSsh2},
      {dsa_line, ViewKeyCopyKind::kSsh2},
      {dir_.file("rsa"), ViewKeyCopyKind::kNothing},  // the private key
      {ssh1_private, ViewKeyCopyKind::kNothing},
      {corrupt, ViewKeyCopyKind::kNothing},
      {dir_.file("absent"), ViewKeyCopyKind::kNothing},
  };
  for (const Case& c : cases) {
    ViewKeyCopy copy = PlanViewKeyCopy(c.path);
    EXPECT_EQ(static_cast<int>(c.kind), static_cast<int>(copy.kind)) << c.path;
    if (c.kind == ViewKeyCopyKind::kNothing) {
      EXPECT_EQ("", ViewKeyClipboardText(copy, 2)) << c.path;
      EXPECT_TRUE(copy.blob.empty()) << c.path;
    }
  }
}

TEST_F(ViewKeyModelTest, Ssh2TextNamesTheUserAsSubjectAndKeepsTheComment) {
  std::string line, ssh2;
  MakeKey("rsa", &line, &ssh2);
  ViewKeyCopy copy = PlanViewKeyCopy(line);
  ASSERT_EQ(ViewKeyCopyKind::kAskProtocol, copy.kind);
  ASSERT_FALSE(copy.subject.empty());
  std::string text = ViewKeyClipboardText(copy, 2);
  // The inner find locates the Comment header and the outer one its line end; adding 1 keeps that
  // newline, so the header is compared exactly and the key data left out.
  EXPECT_EQ("---- BEGIN SSH2 PUBLIC KEY ----\nSubject: " + copy.subject + "\nComment: \"c\"\n",
            text.substr(0, text.find('\n', text.find("Comment")) + 1));
  EXPECT_EQ("---- END SSH2 PUBLIC KEY ----\n", text.substr(text.size() - 30));
  std::string ssh1 = ViewKeyClipboardText(copy, 1);
  // Position 0 means the text begins with the bit count and the exponent. The comment ends it,
  // unquoted and without a newline, unlike in the SSH2 form.
  EXPECT_EQ(0u, ssh1.find("1024 65537 ")) << ssh1;
  EXPECT_EQ(" c", ssh1.substr(ssh1.size() - 2));
}

}  // namespace
