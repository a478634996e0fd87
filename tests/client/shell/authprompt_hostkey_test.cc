// The host-key questions as message boxes: each kind shows its text with
// the host, path and fingerprint filled in, its caption, buttons, picture,
// default button and help topic, and returns the button values the key
// check expects; the changed-key question combines its two boxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/shell/authprompt_hostkey.h"
#include "client/shell/authprompt_text.h"
#include "tests/fixtures/recording_backends.h"

namespace {

// Runs the prompts against a recorder that keeps the request of each box and answers it without a
// user. A test sets the answer, calls prompts_, then compares both the returned button and the
// entries in boxes_.shown. Members are constructed in declaration order, so boxes_ exists before
// prompts_ and outlives it.
class HostKeyBoxesTest : public ::testing::Test {
 protected:
  // The boxes answer with `answers` in turn.
  void AnswerWith(std::vector<int> answers) {
    answers_ = std::move(answers);
    // Starts again at the first answer, so one test can call this once per case.
    next_ = 0;
    // The hook sets the answer as each box opens, so successive boxes can get different ones. When
    // the list is used up it answers IDCANCEL instead of reading past the end; with {IDNO}, a
    // second box would get IDCANCEL.
    boxes_.on_modal = [this](const MessageBoxRequest&) {
      boxes_.answer = next_ < answers_.size() ? answers_[next_++] : IDCANCEL;
    };
  }

  kvtest::RecordingMessageBoxes boxes_;
  MessageBoxHostKeyPrompts prompts_;
  std::vector<int> answers_;
  // Index into answers_ of the answer the next box will get.
  size_t next_ = 0;
};

struct KindCase {
  int kind;
  // The two strings handed to HostKeyMessage. Their meaning depends on the kind: first is a host
  // name for the unknown-key box but a file path for the write-failed box.
  const char* first;
  const char* second;
  const char* text_start;     // the box text begins with this
  const char* text_contains;  // and holds this ("" for none)
  unsigned int style;         // buttons | icon | default button
  int help_context;
};

TEST_F(HostKeyBoxesTest, EachKindShowsItsBoxAndReturnsTheButton) {
  const KindCase cases[] = {
      {kHostKeyMessageEmptyName, "", "", "Host identification failed!\nHost name provided",
       "will be canceled.", MB_OK | MB_ICONSTOP, 0},
      {kHostKeyMessageNoDatabase, "", "", "Host identification failed!\nCan't access host",
       "Do you want to continue?", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, 0},
      {kHostKeyMessageUnknown, "build.example", "xubeb-fingerprint",
       "You are connecting to the host \"build.example\" for the first time.",
       "is:\n\"xubeb-fingerprint\"\n\nYou can save",
       MB_YESNOCANCEL | MB_ICONINFORMATION | MB_HELP, 4000},
      {kHostKeyMessageWriteFailed, "/home/u/HostKeys/key_22_h.pub", "",
       "Can't write the new host key to the file\n\"/home/u/HostKeys/key_22_h.pub\".",
       "Press OK to continue", MB_OK | MB_ICONWARNING, 0},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.kind);
    // Tries all four answers even where the box has only an OK button, to show that the box's
    // value is returned unchanged.
    for (int answer : {IDOK, IDYES, IDNO, IDCANCEL}) {
      boxes_.shown.clear();
      // A hook left in place could overwrite the fixed answer set on the next line.
      boxes_.on_modal = nullptr;
      boxes_.answer = answer;
      EXPECT_EQ(prompts_.HostKeyMessage(c.kind, c.first, c.second), answer);
      ASSERT_EQ(boxes_.shown.size(), 1u);
      const MessageBoxRequest& box = boxes_.shown[0].request;
      // rfind with position 0 can match only at the start of the text, so this is a prefix test.
      EXPECT_EQ(box.text.rfind(c.text_start, 0), 0u) << box.text;
      EXPECT_NE(box.text.find(c.text_contains), std::string::npos) << box.text;
      // A '%' left in the text would mean a placeholder was not filled in. This works because no
      // sample value contains one.
      EXPECT_EQ(box.text.find('%'), std::string::npos) << box.text;
      EXPECT_EQ(box.caption, "Host Identification");
      EXPECT_EQ(box.style, c.style);
      EXPECT_EQ(box.help_context, c.help_context);
    }
  }
}

// The second box appears only after Yes in the first. Its No and Cancel come back crossed: IDNO
// gives kHostKeyButtonCancel, while IDCANCEL gives kHostKeyButtonNo.
TEST_F(HostKeyBoxesTest, ChangedKeyCombinesItsTwoBoxes) {
  struct Case {
    std::vector<int> answers;
    int result;
    size_t boxes;
  } cases[] = {
      {{IDNO}, kHostKeyButtonNo, 1},
      {{IDCANCEL}, kHostKeyButtonNo, 1},  // the close box of the warning
      {{IDYES, IDYES}, kHostKeyButtonYes, 2},
      {{IDYES, IDNO}, kHostKeyButtonCancel, 2},
      {{IDYES, IDCANCEL}, kHostKeyButtonNo, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.answers));
    boxes_.shown.clear();
    AnswerWith(c.answers);
    EXPECT_EQ(prompts_.HostKeyMessage(kHostKeyMessageChanged, "/k/key_22_h.pub", "xoval-fp"),
              c.result);
    // Stops the test here on a wrong count, because the entries are indexed below.
    ASSERT_EQ(boxes_.shown.size(), c.boxes);
    const MessageBoxRequest& warning = boxes_.shown[0].request;
    EXPECT_EQ(warning.text.rfind("WARNING: HOST IDENTIFICATION HAS CHANGED!\n", 0), 0u);
    EXPECT_NE(warning.text.find("is:\n\"xoval-fp\"\n\nDo you want to continue"),
              std::string::npos);
    EXPECT_EQ(warning.caption, "HOST IDENTIFICATION HAS CHANGED");
    // MB_DEFBUTTON2 makes No the default, so pressing Enter does not accept a changed key.
    EXPECT_EQ(warning.style, MB_YESNO | MB_ICONSTOP | MB_DEFBUTTON2 | MB_HELP);
    EXPECT_EQ(warning.help_context, 4001);
    if (c.boxes == 2) {
      const MessageBoxRequest& save = boxes_.shown[1].request;
      EXPECT_EQ(save.text.rfind("You can save the new host key", 0), 0u);
      EXPECT_EQ(save.caption, "HOST IDENTIFICATION HAS CHANGED");
      EXPECT_EQ(save.style, MB_YESNOCANCEL | MB_ICONINFORMATION);
      EXPECT_EQ(save.help_context, 0);
    }
  }
}

// A kind without a box must still give the caller a definite result, and that result is cancel.
TEST_F(HostKeyBoxesTest, UnknownKindShowsNothingAndCancels) {
  EXPECT_EQ(prompts_.HostKeyMessage(9, "a", "b"), kHostKeyButtonCancel);
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(HostKeyBoxesTest, PlainBoxesOfTheCheck) {
  // Longer than the 200 characters of the host name that the box is expected to show.
  const std::string long_host(300, 'h');
  prompts_.HostKeyBox(kHostKeyTextStrictUnknown, long_host);
  prompts_.HostKeyBox(kHostKeyTextCertInvalid, "");
  prompts_.HostKeyBox(kHostKeyTextCertWrongName, "build.example");
  ASSERT_EQ(boxes_.shown.size(), 3u);

  const MessageBoxRequest& strict = boxes_.shown[0].request;
  // Only the name is cut, from 300 to 200 characters; the sentence after it must still be
  // complete.
  EXPECT_EQ(strict.text, "No host key is known for " + long_host.substr(0, 200) +
                             " and you have requested strict host key checking");
  EXPECT_EQ(strict.caption, "Kelvarin SSH Client");
  EXPECT_EQ(strict.style, MB_OK | MB_ICONWARNING | MB_HELP);
  EXPECT_EQ(strict.help_context, 5002);

  EXPECT_EQ(boxes_.shown[1].request.text, "Received host certificate is not valid.");
  EXPECT_EQ(boxes_.shown[1].request.caption, "Error");
  EXPECT_EQ(boxes_.shown[1].request.style, MB_OK | MB_ICONWARNING);
  EXPECT_EQ(boxes_.shown[2].request.text,
            "Host certificate signed by a trusted CA, but does not contain\nvalid DNS name "
            "extension for the server build.example, rejecting");
  EXPECT_EQ(boxes_.shown[2].request.caption, "Error");
}

}  // namespace
