// The Printing page's rules apart from its window: the script list a face
// offers, the members saved into a store, and the scripts and TrueType mark
// the installed fonts report.  (The margin fields' check is the pages' data
// exchange, driven through the page's window in pagesetup_gui_test.cc.)
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settingsdlg/fontfaces.h"
#include "client/settingsdlg/printingpage.h"

namespace {

std::vector<std::string> Names(const std::vector<ScriptEntry>& list) {
  std::vector<std::string> names;
  for (const ScriptEntry& e : list) names.push_back(e.name);
  return names;
}

TEST(PrintingPageScripts, FirstScriptThenOemThenTheRestUpToARepeat) {
  struct Case {
    std::vector<int> face;
    int wanted;
    std::vector<std::string> names;
    int selection;
  };
  const Case cases[] = {
      {{0, 238, 204}, 0, {"Western", "OEM/DOS", "Central Europe", "Cyrillic"}, 0},
      {{0, 238, 204}, 204, {"Western", "OEM/DOS", "Central Europe", "Cyrillic"}, 3},
      {{0, 238}, 255, {"Western", "OEM/DOS", "Central Europe"}, 1},
      // A script the face lacks selects the first entry.
      {{204, 161}, 0, {"Cyrillic", "OEM/DOS", "Greek"}, 0},
      // An unnamed character set matches any entry: the list ends there.
      {{0, 999, 238}, 238, {"Western", "OEM/DOS"}, 0},
      // A repeated script ends the list.
      {{0, 161, 0, 204}, 204, {"Western", "OEM/DOS", "Greek"}, 0},
      // A face that reports OEM/DOS itself gets it once.
      {{255, 0}, 0, {"OEM/DOS", "Western"}, 1},
      {{}, 0, {}, -1},
  };
  for (const Case& c : cases) {
    int selection = -2;
    std::vector<ScriptEntry> list = BuildScriptList(c.face, c.wanted, &selection);
    EXPECT_EQ(c.names, Names(list)) << "wanted " << c.wanted;
    EXPECT_EQ(c.selection, selection) << "wanted " << c.wanted;
    for (const ScriptEntry& e : list) EXPECT_EQ(e.name, ScriptName(e.charset));
  }
}

TEST(PrintingPageScripts, EveryNamedCharSetHasItsNameAndOthersNone) {
  EXPECT_EQ(18u, NamedCharSets().size());
  for (int charset : NamedCharSets()) EXPECT_FALSE(ScriptName(charset).empty()) << charset;
  EXPECT_EQ("OEM/DOS", ScriptName(255));
  EXPECT_EQ("CHINESE_BIG5", ScriptName(136));
  EXPECT_EQ("", ScriptName(1));
  EXPECT_EQ("", ScriptName(-1));
}

class PrintingPageStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GetSettings()) InitDefaultSettings();
    store_.reset(new CConfig(*GetSettings()));
  }
  std::unique_ptr<CConfig> store_;
};

TEST_F(PrintingPageStore, LoadsTheRegisteredDefaults) {
  PrintingPageSettings page;
  page.Load(*store_);
  EXPECT_EQ("Courier New", page.face);
  EXPECT_EQ("9", page.size);
  EXPECT_EQ(10, page.top);
  EXPECT_EQ(10, page.bottom);
  EXPECT_EQ(10, page.left);
  EXPECT_EQ(10, page.right);
  EXPECT_TRUE(page.title && page.date && page.page_number);
  EXPECT_EQ(0, page.charset);
  EXPECT_EQ(-1, page.chosen_script);
}

TEST_F(PrintingPageStore, SavesTheMembersAndTheScriptTakenOnConfirmation) {
  struct Case {
    const char* size;
    int chosen;
    int selected;
    int want_size;
    int want_charset;
  };
  const Case cases[] = {
      {"13", 255, 0, 13, 255},   // taken on confirmation wins
      {"10", -1, 238, 10, 238},  // else the selection read at saving
      {"abc", -1, -1, 0, 0},     // no number, no selection
  };
  for (const Case& c : cases) {
    PrintingPageSettings page;
    page.face = "Liberation Mono";
    page.size = c.size;
    page.top = 0;
    page.bottom = 100;
    page.left = 3;
    page.right = 4;
    page.title = false;
    page.date = true;
    page.page_number = false;
    page.chosen_script = c.chosen;
    page.Save(store_.get(), c.selected);
    EXPECT_EQ("Liberation Mono", store_->GetCString(setting::kPrinterFontName));
    EXPECT_EQ(c.want_size, store_->GetInt(setting::kPrinterFontSize));
    EXPECT_EQ(c.want_charset, store_->GetInt(setting::kPrinterCharSet));
    EXPECT_EQ(0, store_->GetInt(setting::kPrinterTop));
    EXPECT_EQ(100, store_->GetInt(setting::kPrinterBottom));
    EXPECT_EQ(3, store_->GetInt(setting::kPrinterLeft));
    EXPECT_EQ(4, store_->GetInt(setting::kPrinterRight));
    EXPECT_FALSE(store_->GetBool(setting::kPrinterTitle));
    EXPECT_TRUE(store_->GetBool(setting::kPrinterDate));
    EXPECT_FALSE(store_->GetBool(setting::kPrinterPageNum));
    PrintingPageSettings back;
    back.Load(*store_);
    EXPECT_EQ(std::to_string(c.want_size), back.size);
    EXPECT_EQ(c.want_charset, back.charset);
  }
}

// The installed fonts as fontconfig knows them (fonts-liberation is among
// the build's packages).
TEST(PrintingPageFonts, InstalledFacesReportTheirScripts) {
  std::vector<int> mono = FaceCharSets("Liberation Mono");
  ASSERT_FALSE(mono.empty());
  EXPECT_EQ(0, mono.front());  // Western first
  for (int charset : {238, 204, 161})
    EXPECT_NE(mono.end(), std::find(mono.begin(), mono.end(), charset)) << charset;
  // No hiragana in a Latin face.
  EXPECT_EQ(mono.end(), std::find(mono.begin(), mono.end(), 128));
  EXPECT_TRUE(FaceIsTrueType("Liberation Mono"));
  EXPECT_TRUE(FaceCharSets("No Such Face Installed").empty());
  EXPECT_FALSE(FaceIsTrueType("No Such Face Installed"));
  // fontconfig keeps its configuration until it is told to let go; the
  // leak check at exit would count it.
  FcFini();
}

}  // namespace
