// The help book as the program installs it, in the real help viewer under
// X with a window manager: Help Contents and every topic of the book show
// as rendered pages (the page's text, none of its markup), in a help window
// that lies on screen, also on a screen smaller than the window would be.
#include <gtest/gtest.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/html/helpctrl.h>
#include <wx/html/helpfrm.h>
#include <wx/html/helpwnd.h>
#include <wx/html/htmlwin.h>

#include <dirent.h>

#include <map>
#include <string>
#include <vector>

#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/program_path.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"
#include "wxcommon/help.h"
#include "wxcommon/help_wx.h"

namespace {

using kvtest::PumpUntil;

// The book where the build puts it beside the program.
std::string InstalledBookDir() {
  return kvtest::ProgramFolder() + "/../../client/Documentation";
}

// The text between <title> and </title> of a page file.
std::string PageTitle(const std::string& path) {
  std::string text = kvtest::ReadTextFile(path);
  size_t begin = text.find("<title>");
  size_t end = text.find("</title>");
  if (begin == std::string::npos || end == std::string::npos) return std::string();
  begin += 7;
  return text.substr(begin, end - begin);
}

struct Topic {
  int help_id;  // -1: no id of the book's map shows the page
  std::string page;
};

// Every page of the book: the contents (help id 0), the pages that a help
// id shows, and the rest by name.
std::vector<Topic> BookTopics(const std::string& dir) {
  std::vector<HelpMapRow> rows;
  ReadHelpIdMap(dir + "/" + kHelpBookFile, &rows);
  std::map<std::string, int> id_of_page = {{kDefaultHelpPage, 0}};
  for (const HelpMapRow& row : rows) {
    if (FindHelpTopic(rows, row.id) == row.page) id_of_page.emplace(row.page, row.id);
  }
  std::vector<Topic> topics;
  if (DIR* folder = opendir(dir.c_str())) {
    while (dirent* entry = readdir(folder)) {
      std::string name = entry->d_name;
      if (name.size() < 4 || name.compare(name.size() - 4, 4, ".htm") != 0) continue;
      auto id = id_of_page.find(name);
      topics.push_back({id == id_of_page.end() ? -1 : id->second, name});
    }
    closedir(folder);
  }
  return topics;
}

// On a screen smaller than the help window's usual size.
class HelpViewer : public kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 640, 480> {
 protected:

  void SetUp() override {
    SetHelpContext(0);
    previous_ = SetHelpBackend(&help_);
  }
  void TearDown() override {
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    help_.Shutdown();
    SetHelpBackend(previous_);
    PumpUntil([] { return false; }, 100);
  }

  wxHtmlWindow* Page() const {
    wxHtmlHelpController* controller = help_.controller();
    if (!controller || !controller->GetHelpWindow()) return nullptr;
    return controller->GetHelpWindow()->GetHtmlWindow();
  }

  // Asks help for the topic's id (or the viewer for its page); true once
  // the viewer holds the page.
  bool ShowTopic(const Topic& topic) {
    if (topic.help_id >= 0)
      ShowHelp(topic.help_id);
    else
      help_.ShowBookPage(InstalledBookDir() + "/" + kHelpBookFile, topic.page);
    return PumpUntil([&] {
      wxHtmlWindow* page = Page();
      return page && page->GetOpenedPage().EndsWith(wxString::FromUTF8(topic.page));
    });
  }

  WxHelpBackend help_{InstalledBookDir()};
  HelpBackend* previous_ = nullptr;
};

TEST_F(HelpViewer, EveryTopicShowsAsARenderedPage) {
  std::vector<Topic> topics = BookTopics(InstalledBookDir());
  ASSERT_GT(topics.size(), 40u);
  for (const Topic& topic : topics) {
    ASSERT_TRUE(ShowTopic(topic)) << topic.page;
    std::string title = PageTitle(InstalledBookDir() + "/" + topic.page);
    ASSERT_FALSE(title.empty()) << topic.page;
    std::string shown = Page()->ToText().ToStdString(wxConvUTF8);
    // The heading as text, and no markup: neither tags nor the head.
    EXPECT_NE(shown.find(title), std::string::npos) << topic.page << ":\n" << shown;
    EXPECT_EQ(shown.find('<'), std::string::npos) << topic.page << ":\n" << shown;
    EXPECT_EQ(shown.find("charset"), std::string::npos) << topic.page << ":\n" << shown;
  }
}

TEST_F(HelpViewer, ContentsOpenInAWindowOnScreen) {
  ASSERT_TRUE(ShowTopic({0, kDefaultHelpPage}));
  wxHtmlHelpFrame* frame = help_.controller()->GetFrame();
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
  // Once the window manager has placed it and drawn its frame.
  PumpUntil([] { return false; }, 700);
  kvtest::SaveScreenshot("contents");
  wxRect screen = wxDisplay(0u).GetClientArea();
  wxRect window = frame->GetScreenRect();
  EXPECT_TRUE(screen.Contains(window))
      << "window at " << window.x << "," << window.y << " " << window.width << "x"
      << window.height << " on a screen of " << screen.width << "x" << screen.height;
  // The page is named in the title by its own title, read from the page.
  EXPECT_EQ(frame->GetTitle().ToStdString(wxConvUTF8), "Help: Kelvarin SSH Client Help");
}

}  // namespace
