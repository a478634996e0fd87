// Opening a hyperlink's target: what is opened, by which program, with
// which argument, and the text of each failure.
#include "wxcommon/hyperlink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shellopen.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/recording_opener.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using kvtest::RecordingOpener;

// Checks the opening of link targets without any window: which strings count as addresses, which
// program receives a target and as what argument, and which code and message a failure gives. A
// recorder takes the place of the opener program and keeps the arguments it was started with. The
// program setting and PATH belong to the whole process, so tests that change them have to do so
// before they call OpenLinkTarget, and the fixture resets the program afterwards.
struct AddressCase {
  const char* target;
  bool accepted;
};

TEST(HyperlinkTargets, OnlyWebAndMailAddressesOfUrlCharactersAreAddresses) {
  // The scheme is matched in any case, and something has to follow it. The refused rows have a
  // scheme alone, another scheme, no scheme, or a character that may not stand in a URL, such as a
  // blank, a quote, a control character, an angle bracket or a byte beyond ASCII.
  const AddressCase cases[] = {
      {"http://example.org/", true},
      {"HTTPS://example.org/a?b=c&d=%20#top", true},
      {"ftp://ftp.example.org/pub/", true},
      {"mailto:someone@example.org", true},
      {"http://[::1]:8080/x;y=(1)*+,!$'~", true},
      {"http://", false},
      {"mailto:", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"example.org", false},
      {"http://example.org/a b", false},
      {"http://example.org/\"quoted\"", false},
      {"http://example.org/\x01", false},
      {"http://example.org/\n--flag", false},
      {"http://example.org/<script>", false},
      {"http://ex\xc3\xa4mple.org/", false},
  };
  for (const AddressCase& c : cases) EXPECT_EQ(IsLinkAddress(c.target), c.accepted) << c.target;
}

class HyperlinkOpen : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetShellOpenProgram(opener_.program()); }
  void TearDown() override { platform::SetShellOpenProgram(""); }
  RecordingOpener opener_;
  kvtest::TempDir files_;
};

TEST_F(HyperlinkOpen, AcceptedTargetsReachTheHandlerAsOneArgument) {
  // Full of characters that a shell would expand or split at. If the path passed through one
  // unquoted, the recorded argument would differ from the name.
  const std::string odd_file = files_.file("report \"$HOME\" `id`;.htm");
  kvtest::WriteTextFile(odd_file, "<p>x</p>");
  // 19 characters of prefix and 1981 of padding make exactly 2000, the longest address shown here
  // to be opened.
  const std::string longest = "http://example.org/" + std::string(2000 - 19, 'a');
  // The last two are not addresses at all. They are accepted because an existing file or folder is
  // a target too.
  const std::string cases[] = {"https://example.org/a?b=c&d=e", longest, odd_file, files_.path()};
  for (const std::string& target : cases) {
    // A new recorder for each target, so that its list holds the arguments of one call only.
    RecordingOpener opener;
    platform::SetShellOpenProgram(opener.program());
    EXPECT_EQ(OpenLinkTarget(target), kLinkOpened) << target;
    EXPECT_EQ(opener.Arguments(), std::vector<std::string>{target}) << target;
  }
}

TEST_F(HyperlinkOpen, RefusedTargetsStartNothing) {
  struct Case {
    std::string target;
    int code;
  };
  // The over-long address has a code of its own, while a missing file, an unsuitable address and
  // an empty target share one.
  const Case cases[] = {
      {"http://example.org/" + std::string(2001 - 19, 'a'), kLinkTooLong},
      {files_.file("missing.htm"), kLinkRefused},
      {"http://example.org/\"; touch pwned; \"", kLinkRefused},
      {"javascript:alert(1)", kLinkRefused},
      {"", kLinkRefused},
  };
  for (const Case& c : cases) EXPECT_EQ(OpenLinkTarget(c.target), c.code) << c.target;
  // Asked once after all the cases, as they share the fixture's recorder and none may have reached
  // it.
  EXPECT_TRUE(opener_.Arguments(200).empty());
}

TEST_F(HyperlinkOpen, WithoutTheHandlerTheFallbackBrowserGetsTheTarget) {
  // Recorded under the name of the fallback browser, so that a search along PATH finds it.
  RecordingOpener browser(kFallbackBrowser);
  platform::SetShellOpenProgram(files_.file("no-such-handler"));
  // PATH holds just the recorder's folder, which keeps a browser installed on the machine from
  // being started.
  kvtest::EnvScope path("PATH", browser.folder().c_str());
  EXPECT_EQ(OpenLinkTarget("mailto:someone@example.org"), kLinkOpened);
  EXPECT_EQ(browser.Arguments(), std::vector<std::string>{"mailto:someone@example.org"});
}

TEST_F(HyperlinkOpen, WithNeitherProgramTheCodeIsNoApplication) {
  platform::SetShellOpenProgram(files_.file("no-such-handler"));
  // Nothing has been written to this folder, so the search for the fallback browser finds no
  // program either.
  kvtest::EnvScope path("PATH", files_.path().c_str());
  EXPECT_EQ(OpenLinkTarget("http://example.org/"), kLinkNoHandler);
}

TEST(HyperlinkTargets, FailureTextsNameTheCode) {
  struct Case {
    int code;
    const char* text;
  };
  // Codes without a text of their own, here 1 and -7, are named by their decimal number with its
  // sign. The blank at the end of the sharing violation text is part of what is compared.
  const Case cases[] = {
      {0, "The operating system is out\nof memory or resources."},
      {2, "The specified file was not found."},
      {26, "A sharing violation occurred. "},
      {31, "There is no application associated\nwith the given filename extension."},
      {32, "The specified dynamic-link library was not found."},
      {1, "Unknown Error (1) occurred."},
      {-7, "Unknown Error (-7) occurred."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LinkOpenErrorText(c.code), std::string("Unable to open hyperlink:\n\n") + c.text);
}

}  // namespace
