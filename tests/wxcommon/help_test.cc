// Help by help id with recording backends: the book's id map, the viewer and
// the browser fallback, the missing book, and the help context around it.
#include "wxcommon/help.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <set>

#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/test_sshd.h"
#include "wxcommon/messagebox.h"

namespace {

// Calls ShowHelp with help ids while recorders stand in for the viewer, the browser and the
// message boxes, then compares what each was asked for. The browser test and the viewer test walk
// the same table of ids and pages, and expected paths are built on the book's folder in the source
// tree. The help context is global and takes the place of a requested id, so the fixture sets it
// to 0 around each test. The last two tests read map files directly, first the real book's and
// then a small one written for the purpose.
const std::string kBookDir = KV_SOURCE_DIR "/client/res/help";

// Lists names without their folder, in whatever order readdir gives them. A folder that cannot be
// opened yields an empty list, the same as an empty folder.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      // Testing the first character drops "." and ".." along with hidden files.
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

class HelpTest : public ::testing::Test {
 protected:
  // A context left over from another test would replace the id that this one passes to ShowHelp.
  void SetUp() override { SetHelpContext(0); }
  void TearDown() override { SetHelpContext(0); }

  // As a fixture member it exists before the test body runs and outlives the help recorder, which
  // is a local there.
  kvtest::RecordingMessageBoxes boxes_;
};

// The page is a bare file name. "index.htm" marks the ids that end at the default topic, which the
// browser and the viewer are asked for in different ways.
struct TopicCase {
  int help_id;
  const char* page;
};

// Rows of the book's map, the last row winning for 4005, and ids without a row.
const TopicCase kTopics[] = {
    {4005, "disconnected.authenticationerror.htm"},
    {4002, "confirmdisconnect.htm"},
    {4012, "wrongpassphrase.htm"},
    {5003, "disconnection.htm"},
    {155, "remotetunnelingproperties.htm"},
    {225, "remotetunnelingproperties.htm"},
    {33007, "toolbar2.htm"},
    {189, "generatinganewkeypair.htm"},
    {3071, "authenticationproperties.htm"},
    {31337, "index.htm"},
    {0, "index.htm"},
};

TEST_F(HelpTest, BrowserFallbackOpensTheTopicPageOfEachId) {
  kvtest::RecordingHelp help(kBookDir);  // the viewer cannot show the book
  for (const TopicCase& c : kTopics) {
    // Emptied for each id, so that the count of 1 below belongs to this call alone.
    help.browser.clear();
    ShowHelp(c.help_id);
    // Fatal, because the next line indexes the first element.
    ASSERT_EQ(help.browser.size(), 1u) << c.help_id;
    EXPECT_EQ(help.browser[0], kBookDir + "/" + c.page) << c.help_id;
  }
  EXPECT_TRUE(help.book_pages.empty());
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(HelpTest, ViewerShowsTheMappedPageOrTheDefaultTopic) {
  kvtest::RecordingHelp help(kBookDir);
  help.viewer_works = true;
  for (const TopicCase& c : kTopics) {
    help.book_pages.clear();
    ShowHelp(c.help_id);
    // The viewer is asked for the default topic by an empty page name, where the browser gets
    // index.htm. So 31337, which has no row, expects "", and 4002 expects "confirmdisconnect.htm".
    std::string expected = std::string(c.page) == "index.htm" ? "" : c.page;
    EXPECT_EQ(help.book_pages, std::vector<std::string>{expected}) << c.help_id;
  }
  EXPECT_TRUE(help.browser.empty());
  EXPECT_TRUE(boxes_.shown.empty());
  // Whether the viewer works is decided once.
  EXPECT_EQ(help.loaded, std::vector<std::string>{kBookDir + "/qshhelp.hhp"});
}

TEST_F(HelpTest, PageTheViewerCannotShowFallsBackToTheDefaultTopic) {
  kvtest::RecordingHelp help(kBookDir);
  help.viewer_works = true;
  // Only this page fails. The second request, for the default topic, succeeds, and so no question
  // is asked.
  help.failing_pages["confirmdisconnect.htm"] = 5;
  ShowHelp(4002);
  EXPECT_EQ(help.book_pages, (std::vector<std::string>{"confirmdisconnect.htm", ""}));
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(HelpTest, ViewerFailureAsksAndOpensTheBrowserOnlyOnYes) {
  kvtest::RecordingHelp help(kBookDir);
  help.viewer_works = true;
  help.failing_pages["confirmdisconnect.htm"] = 0x2a;
  // The default topic has to fail as well, otherwise the fallback would succeed and the question
  // would not come up.
  help.failing_pages[""] = 0x2a;

  boxes_.answer = IDYES;
  ShowHelp(4002);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  const MessageBoxRequest& question = boxes_.shown[0].request;
  EXPECT_EQ(question.caption, "HTML Help Engine Error");
  EXPECT_EQ(question.style, MB_YESNO | MB_ICONEXCLAMATION);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // leaves the rest of the question unchecked. The code 0x2a appears in the text as upper-case hex
  // without a prefix, "2A".
  EXPECT_EQ(question.text.rfind("Error 2A launching HTML Help engine with file \n\"" + kBookDir +
                                    "/qshhelp.hhp\".\n\n",
                                0),
            0u)
      << question.text;
  // The browser gets the page of the requested id, although the default topic was the last one to
  // fail in the viewer.
  EXPECT_EQ(help.browser, std::vector<std::string>{kBookDir + "/confirmdisconnect.htm"});

  boxes_.answer = IDNO;
  help.browser.clear();
  ShowHelp(4002);
  EXPECT_EQ(LaunchHtmlHelp(4002, kBookDir + "/qshhelp.hhp"), kHelpFailed);
  EXPECT_TRUE(help.browser.empty());
}

TEST_F(HelpTest, MissingBookSaysHelpIsNotInstalledEvenWhenPagesExist) {
  kvtest::TempDir dir;
  // Copies every page but leaves out the project file, so that its absence alone makes the book
  // count as missing. Finding index.htm in the folder must not be enough.
  for (const std::string& name : FilesIn(kBookDir)) {
    if (name != "qshhelp.hhp") {
      kvtest::WriteTextFile(dir.file(name), kvtest::ReadTextFile(kBookDir + "/" + name), 0644);
    }
  }
  kvtest::RecordingHelp help(dir.path());
  help.viewer_works = true;
  // Set to a value other than 0, so that the last check can tell a kept context from a cleared
  // one.
  SetHelpContext(4002);

  ShowHelp(0);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  const MessageBoxRequest& box = boxes_.shown[0].request;
  EXPECT_EQ(box.text, "Local help files have not been installed.");
  EXPECT_EQ(box.caption, "Help Not Found");
  EXPECT_EQ(box.style, MB_OK | MB_ICONEXCLAMATION);  // no Help button on it
  EXPECT_TRUE(help.browser.empty());
  EXPECT_TRUE(help.book_pages.empty());
  // The viewer is not even asked to load the book, although it is set to work.
  EXPECT_TRUE(help.loaded.empty());
  EXPECT_EQ(GetHelpContext(), 4002);
}

TEST_F(HelpTest, HelpContextTakesThePlaceOfTheIdAndIsTheSameAfterwards) {
  kvtest::RecordingHelp help(kBookDir);
  // Neither an ordinary id nor 0 matters while a context is set: each of these must lead to the
  // page of 4002.
  const int requested[] = {204, 0, 128, 174};
  for (int id : requested) {
    help.browser.clear();
    SetHelpContext(4002);
    ShowHelp(id);
    EXPECT_EQ(help.browser, std::vector<std::string>{kBookDir + "/confirmdisconnect.htm"}) << id;
    EXPECT_EQ(GetHelpContext(), 4002);
  }
  // Also after the engine question, whose box clears the context.
  help.viewer_works = true;
  SetHelpBackend(&help);  // decides availability again
  // With both the default topic and the page of 4002 failing, ShowHelp(0) must reach the question.
  help.failing_pages[""] = 1;
  help.failing_pages["confirmdisconnect.htm"] = 1;
  boxes_.answer = IDNO;
  ShowHelp(0);
  EXPECT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(GetHelpContext(), 4002);
}

TEST_F(HelpTest, BookMapNamesOnlyPagesThatExist) {
  std::vector<HelpMapRow> rows;
  ASSERT_TRUE(ReadHelpIdMap(kBookDir + "/qshhelp.hhp", &rows));
  // Counts rows and not distinct ids, as 4005 has two. A row added to or removed from the book's
  // map changes this number.
  EXPECT_EQ(rows.size(), 70u);
  std::vector<std::string> files = FilesIn(kBookDir);
  std::set<std::string> present(files.begin(), files.end());
  EXPECT_TRUE(present.count("index.htm"));
  for (const HelpMapRow& row : rows) EXPECT_TRUE(present.count(row.page)) << row.page;
  // 4005 appears twice; the later row is the one that counts.
  EXPECT_EQ(FindHelpTopic(rows, 4005), "disconnected.authenticationerror.htm");
}

TEST_F(HelpTest, IdMapReaderTakesOnlyWellFormedRowsOfItsSection) {
  kvtest::TempDir dir;
  // Two rows survive, both for id 7. The others fall outside the section, are a comment, name a
  // page with a folder in it (8 and 9), have an id that is not a plain number (x and -3), lack a
  // page (10) or have no equals sign.
  kvtest::WriteTextFile(dir.file("book.hhp"),
                        "[OPTIONS]\n"
                        "7=outside.htm\n"
                        "[IDMAP]\n"
                        "; a comment\n"
                        " 7 = seven.htm \r\n"
                        "8=../escape.htm\n"
                        "9=sub/page.htm\n"
                        "x=letters.htm\n"
                        "-3=negative.htm\n"
                        "10=\n"
                        "no equals sign\n"
                        "7=seven-again.htm\n"
                        "[ALIAS]\n"
                        "11=after.htm\n");
  std::vector<HelpMapRow> rows;
  ASSERT_TRUE(ReadHelpIdMap(dir.file("book.hhp"), &rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, 7);
  // The blanks around the id and the page are gone, and so is the carriage return at the end of
  // the line.
  EXPECT_EQ(rows[0].page, "seven.htm");
  // The reader keeps duplicates in file order, and it is the lookup that lets the last one win.
  EXPECT_EQ(FindHelpTopic(rows, 7), "seven-again.htm");
  EXPECT_EQ(FindHelpTopic(rows, 8), "");
  // The vector still holds the two rows from the read above. A failed read must empty it and not
  // leave them there.
  EXPECT_FALSE(ReadHelpIdMap(dir.file("missing.hhp"), &rows));
  EXPECT_TRUE(rows.empty());
}

}  // namespace
