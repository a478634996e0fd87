// The file and folder chooser's results through its test seam, and the
// filter it hands the toolkit.
#include "client/filetransfer/filefolderdialog.h"

#include <gtest/gtest.h>

#include "client/res/resstrings.h"
#include "wxcommon/msgbox_compat.h"

namespace {

// Tests the chooser's logic without showing a dialog. SetUp installs a backend that records each
// request in `asked` and replies with `answer`; a test sets the answer, calls DoModal and then
// reads the chooser's getters. The backend is global and the lambda refers to the fixture, so
// TearDown must restore the previous one before the fixture is gone. The filter conversion is
// tested separately and needs no backend.
class ChooserSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetFileFolderDialogBackend([this](const FileFolderRequest& request) {
      asked.push_back(request);
      return answer;
    });
  }
  void TearDown() override { SetFileFolderDialogBackend(previous_); }

  FileFolderAnswer answer;
  std::vector<FileFolderRequest> asked;

 private:
  FileFolderDialogBackend previous_;
};

// The closing bars are dropped and the pattern *.* turns into *, since *.* taken literally would
// miss names without a dot, such as "readme". Labels keep their text, even where it contains *.*.
TEST(ChooserFilter, TheStringTableFilterBecomesTheToolkitsWildcard) {
  const struct {
    const char* filter;
    const char* wildcard;
  } cases[] = {
      {"All Files (*.*)|*.*||", "All Files (*.*)|*"},
      {"Keys (*.pub)|*.pub|All Files (*.*)|*.*||", "Keys (*.pub)|*.pub|All Files (*.*)|*"},
      {"Text|*.txt", "Text|*.txt"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.wildcard, FileDialogWildcard(c.filter)) << c.filter;
  EXPECT_EQ("All Files (*.*)|*", FileDialogWildcard(LoadResString(33148)));
}

TEST_F(ChooserSeam, SeveralFilesComeBackAsBareNamesAndTheFolder) {
  answer = {IDOK, "/home/u/docs", {"a.txt", "b c.bin", "readme"}};
  CFileFolderDialog chooser(true, "", "", kFileDialogMustExist | kFileDialogMultiple,
                            LoadResString(33148), nullptr);
  chooser.SetTitle(LoadResString(33149));
  ASSERT_EQ(IDOK, chooser.DoModal());
  ASSERT_EQ(1u, asked.size());
  EXPECT_TRUE(asked[0].open);
  EXPECT_TRUE(asked[0].multiple);
  EXPECT_TRUE(asked[0].must_exist);
  EXPECT_FALSE(asked[0].folder_mode);
  EXPECT_EQ("Upload - Select Files", asked[0].title);
  EXPECT_EQ("Upload", asked[0].ok_caption);

  std::vector<std::string> names;
  // GetNextPathName advances `pos` itself and sets it to 0 after the last name, so the loop has no
  // step of its own.
  for (size_t pos = chooser.GetStartPosition(); pos != 0;) names.push_back(chooser.GetNextPathName(pos));
  EXPECT_EQ(answer.names, names);
  EXPECT_EQ("/home/u/docs", chooser.GetResolvedPathName());
}

TEST_F(ChooserSeam, FolderModeGivesTheFolderAndNoNames) {
  answer = {IDOK, "/srv/in", {"ignored"}};
  CFileFolderDialog chooser(true, "", "", 0, LoadResString(33148), nullptr);
  chooser.SetFolderMode(true);
  ASSERT_EQ(IDOK, chooser.DoModal());
  EXPECT_TRUE(asked[0].folder_mode);
  // No caption was set, so the mode picks it: "Download" for folders, "Upload" for files.
  EXPECT_EQ("Download", asked[0].ok_caption);
  EXPECT_EQ(0u, chooser.GetStartPosition());
  EXPECT_EQ("/srv/in", chooser.GetResolvedPathName());
}

TEST_F(ChooserSeam, ACaptionOfTwoCharactersOrMoreIsKept) {
  const struct {
    // A single character counts as no caption, so "X" falls back to "Upload" just as the empty
    // string does.
    const char* caption;
    const char* used;
  } cases[] = {{"OK", "OK"}, {"X", "Upload"}, {"", "Upload"}, {"Pick", "Pick"}};
  for (const auto& c : cases) {
    CFileFolderDialog chooser(true, "", "", 0, "", nullptr);
    chooser.SetOkCaption(c.caption);
    chooser.DoModal();
    EXPECT_EQ(c.used, asked.back().ok_caption) << c.caption;
  }
}

TEST_F(ChooserSeam, ACancelKeepsTheLastChosenPath) {
  answer = {IDOK, "/first", {"f"}};
  CFileFolderDialog first(true, "", "", 0, "", nullptr);
  ASSERT_EQ(IDOK, first.DoModal());
  answer = {IDCANCEL, "/second", {"g"}};
  CFileFolderDialog second(true, "", "", 0, "", nullptr);
  EXPECT_EQ(IDCANCEL, second.DoModal());
  EXPECT_EQ(0u, second.GetStartPosition());
  // The last path is shared by all choosers. The cancelled one ignores "/second" and reports
  // "/first", which a different object stored.
  EXPECT_EQ("/first", CFileFolderDialog::LastChosenPath());
  EXPECT_EQ("/first", second.GetResolvedPathName());
}

}  // namespace
