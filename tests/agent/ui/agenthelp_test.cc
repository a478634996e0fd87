// The agent's help book: every context the windows ask for has its page
// beside the program, and a book that does not come up says 260.
#include "agent/ui/agenthelp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/agent/core/agent_test_env.h"
#include "tests/fixtures/program_path.h"
#include "tests/fixtures/recording_backends.h"
#include "wxcommon/help.h"

namespace {

// The book as the build copies it beside the pellwode program.
std::string BuiltDocumentation() { return kvtest::ProgramFolder() + "/../../../agent/Documentation"; }

// Compared with the whole of box_ids, so a failed help call must put up this one box and no other.
constexpr unsigned kStrHelpNotAvailable = 260;

TEST(AgentHelp, EveryContextOfTheWindowsHasItsOwnPageInTheBuiltBook) {
  const std::string book = BuiltDocumentation() + "/" + kAgentHelpBook;
  std::vector<HelpMapRow> rows;
  // Fatal, since without the map's rows each lookup below would fail for the same reason.
  ASSERT_TRUE(ReadHelpIdMap(book, &rows)) << book;
  std::vector<std::string> pages;
  // Zero needs a row of its own here, although ShowAgentHelp names no page when given it.
  for (int context : {0, 131, 133, 135, 138, 143, 148, 150, 151, 183}) {
    const std::string page = FindHelpTopic(rows, context);
    ASSERT_FALSE(page.empty()) << context;
    EXPECT_EQ(access((BuiltDocumentation() + "/" + page).c_str(), R_OK), 0) << page;
    // Compares with the pages of the earlier contexts, so two contexts sharing a page fail at the
    // second one.
    for (const std::string& other : pages) EXPECT_NE(page, other) << context;
    pages.push_back(page);
  }
}

TEST(AgentHelp, AContextShowsItsPageAndZeroOrAnUnmappedOneTheDefaultTopic) {
  struct Case {
    int context;
    // An empty page means the book is opened with no page named; 4242 stands for a context the map
    // lacks.
    const char* page;
  } cases[] = {{131, "agent-status.htm"}, {183, "agent-keys.htm"}, {0, ""}, {4242, ""}};
  for (const Case& c : cases) {
    // Fresh recorders for each case, so the counts and lists below hold one call's traces.
    kvtest::RecordingHelp help(BuiltDocumentation());
    help.viewer_works = true;
    agenttest::RecordingServices services;
    EXPECT_TRUE(ShowAgentHelp(help, services, c.context)) << c.context;
    // Must stop the test on failure, because the next line reads loaded[0].
    ASSERT_EQ(help.loaded.size(), 1u);
    EXPECT_EQ(help.loaded[0], BuiltDocumentation() + "/pellwode.hhp");
    EXPECT_EQ(help.book_pages, std::vector<std::string>{c.page}) << c.context;
    EXPECT_TRUE(services.box_ids.empty()) << c.context;
  }
}

TEST(AgentHelp, ABookThatDoesNotComeUpSays260) {
  struct Case {
    const char* name;
    bool viewer_works;
    bool page_fails;
  } cases[] = {{"no book or viewer", false, false}, {"the page does not show", true, true}};
  for (const Case& c : cases) {
    kvtest::RecordingHelp help(BuiltDocumentation());
    help.viewer_works = c.viewer_works;
    // Context 138 maps to this page, so the failure has to be set under its name to reach the call
    // below.
    if (c.page_fails) help.failing_pages["agent-lock.htm"] = 5;
    agenttest::RecordingServices services;
    EXPECT_FALSE(ShowAgentHelp(help, services, 138)) << c.name;
    EXPECT_EQ(services.box_ids, std::vector<unsigned>{kStrHelpNotAvailable}) << c.name;
  }
}

}  // namespace
