// The shared windows' texts: what the program's text source gives, and what
// they show where the source has nothing (no text; the toolkit's own button
// labels).
#include "wxcommon/texts.h"

#include <gtest/gtest.h>
#include <wx/debug.h>
#include <wx/string.h>

#include <map>
#include <string>
#include <vector>

#include "tests/fixtures/recording_backends.h"
#include "wxcommon/hyperlink.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/messagedlg.h"

namespace {

// A program of its own: a few strings and one button of its own wording.
const std::map<unsigned, std::string> kStrings = {
    {33208, "Fehler"},
    {57344, "Pellwode"},
    {3011, "Profil '%s' sichern?"},
    {35610, "Verweis nicht zu öffnen:\n\n"},
    {35612, "Datei fehlt."},
    {4711, "Schlüssel geladen."},
};

// The toolkit's assertions while a case runs (a window program would stop
// on one with a dialog).
std::vector<std::string> g_asserts;

void RecordAssert(const wxString& file, int line, const wxString&, const wxString& cond,
                  const wxString&) {
  g_asserts.push_back(file.ToStdString() + ":" + std::to_string(line) + " " + cond.ToStdString());
}

std::string Lookup(unsigned id) {
  auto it = kStrings.find(id);
  return it == kStrings.end() ? std::string() : it->second;
}

class TextSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_asserts.clear();
    previous_assert_ = wxSetAssertHandler(&RecordAssert);
  }
  void TearDown() override {
    wxSetAssertHandler(previous_assert_);
    SetTextSource(saved_);
    EXPECT_EQ(g_asserts, std::vector<std::string>{});
  }
  wxAssertHandler_t previous_assert_ = nullptr;
  // The text source of the program under test, set for the case.
  TextSource saved_ = SetTextSource({});
};

TEST_F(TextSourceTest, TextsComeFromTheSourceTheProgramSet) {
  SetTextSource({&Lookup, [](int answer) { return answer == IDNO ? std::string("&Nein") : ""; }});
  EXPECT_EQ(LoadText(4711), "Schlüssel geladen.");
  EXPECT_EQ(LoadText(4712), "");

  kvtest::RecordingMessageBoxes boxes;
  ShowMessageBox("text", nullptr, MB_OK, MB_ICONERROR, 1);
  EXPECT_EQ(boxes.shown.back().request.caption, "Fehler");
  ShowMessageBox("text", nullptr, MB_OK, MB_ICONQUESTION, 1);
  EXPECT_EQ(boxes.shown.back().request.caption, "Pellwode");
  ShowMessageBoxById(4711, 0, MB_OK, MB_ICONASTERISK, 1);
  EXPECT_EQ(boxes.shown.back().request.text, "Schlüssel geladen.");
  EXPECT_EQ(boxes.shown.back().request.caption, "Pellwode");

  EXPECT_EQ(LinkOpenErrorText(2), "Verweis nicht zu öffnen:\n\nDatei fehlt.");
  EXPECT_EQ(FindRememberableAnswer("Profil 'büro' sichern?"), 2);
  EXPECT_EQ(FindRememberableAnswer("Save changes to profile 'office.ssh'?"), -1);

  // A button the program words itself; the others keep the toolkit's.
  EXPECT_EQ(MessageDialogButtonLabel(IDNO), "&Nein");
  EXPECT_EQ(MessageDialogButtonLabel(IDYES), "&Yes");
}

TEST_F(TextSourceTest, WithoutASourceTextsAreEmptyAndButtonsTheToolkits) {
  const struct {
    int answer;
    const char* label;
  } buttons[] = {
      {IDOK, "OK"},         {IDCANCEL, "Cancel"}, {IDABORT, "&Abort"}, {IDRETRY, "&Retry"},
      {IDIGNORE, "&Ignore"}, {IDYES, "&Yes"},      {IDNO, "&No"},       {IDHELP, "Help"},
      {0, ""},              {8, ""},
  };
  for (const auto& b : buttons) {
    EXPECT_EQ(ButtonLabel(b.answer), b.label) << b.answer;
    EXPECT_EQ(StockButtonLabel(b.answer), b.label) << b.answer;
  }
  EXPECT_EQ(LoadText(33208), "");

  kvtest::RecordingMessageBoxes boxes;
  ShowMessageBox("text", nullptr, MB_OK, MB_ICONERROR, 1);
  EXPECT_EQ(boxes.shown.back().request.caption, "");
  EXPECT_EQ(boxes.shown.back().request.text, "text");
  // Without the question's text no answer can be remembered, not even
  // that of an empty question.
  EXPECT_EQ(FindRememberableAnswer(""), -1);
  EXPECT_EQ(FindRememberableAnswer("Save changes to profile 'a'?"), -1);
}

TEST_F(TextSourceTest, SettingReturnsThePreviousSource) {
  SetTextSource({&Lookup, nullptr});
  TextSource previous = SetTextSource({[](unsigned) { return std::string("x"); }, nullptr});
  EXPECT_EQ(LoadText(1), "x");
  SetTextSource(previous);
  EXPECT_EQ(LoadText(33208), "Fehler");
}

}  // namespace
