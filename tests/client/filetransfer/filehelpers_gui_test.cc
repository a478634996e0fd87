// The shared image lists of file icons and the properties box, on a
// display.
#include "client/filetransfer/filehelpers_wx.h"

#include <gtest/gtest.h>

#include <wx/dialog.h>
#include <wx/imaglist.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

#include "tests/client/filecopy/filecopy_test_support.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::filecopy::LocalTree;

// Drives the file icon lists and the properties box through real wx windows. The image lists are
// state shared by the whole process, so the icon test frees them at its start and end and leaves
// nothing behind for later tests. The properties test opens a dialog without blocking, pumps
// events until a window with the expected title is shown, and reads its static labels as plain
// strings to compare.
class FileIcons : public kvtest::WxTestSuite {};

TEST_F(FileIcons, ListsAreMadeOnceWithTheFixedImagesAndOneImagePerType) {
  FreeSystemImageLists();  // nothing made yet: nothing to free
  EXPECT_EQ(nullptr, GetSmallSystemImageList());
  ASSERT_TRUE(CreateSystemImageLists());
  wxImageList* small = GetSmallSystemImageList();
  wxImageList* large = GetLargeSystemImageList();
  ASSERT_NE(nullptr, small);
  ASSERT_NE(nullptr, large);
  EXPECT_EQ(wxSize(16, 16), small->GetSize());
  EXPECT_EQ(wxSize(32, 32), large->GetSize());
  EXPECT_EQ(4, small->GetImageCount());
  EXPECT_TRUE(CreateSystemImageLists());
  EXPECT_EQ(small, GetSmallSystemImageList()) << "made once";
  EXPECT_EQ(kFileImageFolder, GetFolderIconIndex());

  // The four fixed images take indexes 0 to 3, so the first image added for a type lands at 4.
  int png = GetFileIconIndex("photo.png");
  EXPECT_GE(png, 4) << "a known type gets its own icon";
  EXPECT_EQ(png, GetFileIconIndex("/else/where/OTHER.PNG")) << "cached per extension";
  EXPECT_EQ(small->GetImageCount(), large->GetImageCount());
  int count = small->GetImageCount();
  // An unknown or absent extension falls back to the plain-file image and adds none, which the
  // unchanged count below confirms.
  EXPECT_EQ(kFileImagePlainFile, GetFileIconIndex("x.zzqqunknown"));
  EXPECT_EQ(kFileImagePlainFile, GetFileIconIndex("noextension"));
  EXPECT_EQ(count, small->GetImageCount());

  EXPECT_NE(std::string::npos, GetFileTypeName("a.png").find("PNG")) << GetFileTypeName("a.png");
  EXPECT_EQ("", GetFileTypeName("a.zzqqunknown"));

  FreeSystemImageLists();
  EXPECT_EQ(nullptr, GetSmallSystemImageList());
  EXPECT_EQ(nullptr, GetLargeSystemImageList());
  // No create call comes first here: asking for an icon makes the lists again by itself. Four
  // fixed images plus the one for png give the count of 5 below.
  EXPECT_EQ(png, GetFileIconIndex("again.png")) << "made afresh after freeing";
  EXPECT_EQ(5, GetSmallSystemImageList()->GetImageCount());
  FreeSystemImageLists();
}

// The texts of a window's static labels, in order.
std::vector<std::string> Labels(wxWindow* window) {
  std::vector<std::string> texts;
  // Looks at direct children only, so a label nested in a panel would not be found.
  for (wxWindow* child : window->GetChildren())
    if (auto* label = dynamic_cast<wxStaticText*>(child)) texts.push_back(label->GetLabel().utf8_string());
  return texts;
}

// Matches shown dialogs only, so one that is closed but not yet deleted counts as gone. Gives null
// when none matches.
wxDialog* FindDialogTitled(const std::string& title) {
  for (wxWindow* window : wxTopLevelWindows)
    if (auto* dialog = dynamic_cast<wxDialog*>(window))
      if (dialog->GetTitle().utf8_string() == title && dialog->IsShown()) return dialog;
  return nullptr;
}

TEST_F(FileIcons, PropertiesShowNameTypeFolderSizeAndModeOfTheFileItself) {
  LocalTree t;
  t.File("report 2024.png", std::string(1234, 'x'), 0640);
  t.Link("link", "report 2024.png");
  ASSERT_TRUE(ShowShellProperties(nullptr, t.path("report 2024.png")));
  wxDialog* dialog = nullptr;
  ASSERT_TRUE(kvtest::PumpUntil([&] { return (dialog = FindDialogTitled("Properties of report 2024.png")); }));
  std::vector<std::string> labels = Labels(dialog);
  // Captures labels by reference, so the same check works on the second dialog once labels is
  // filled again.
  auto has = [&labels](const std::string& text) {
    return std::find(labels.begin(), labels.end(), text) != labels.end();
  };
  EXPECT_TRUE(has("report 2024.png"));
  EXPECT_TRUE(has(t.root()));
  EXPECT_TRUE(has("1,234 bytes"));
  EXPECT_TRUE(has("0640"));
  EXPECT_TRUE(has(GetFileTypeName("a.png")));
  kvtest::SaveScreenshot();
  dialog->Close();
  // The box closes through the event loop, so the test waits until it is gone before opening the
  // next.
  EXPECT_TRUE(kvtest::PumpUntil([] { return !FindDialogTitled("Properties of report 2024.png"); }));

  ASSERT_TRUE(ShowShellProperties(nullptr, t.path("link")));
  ASSERT_TRUE(kvtest::PumpUntil([&] { return (dialog = FindDialogTitled("Properties of link")); }));
  labels = Labels(dialog);
  EXPECT_TRUE(has("Symbolic Link")) << "the link, not its target";
  dialog->Close();
  kvtest::PumpUntil([] { return !FindDialogTitled("Properties of link"); });

  EXPECT_FALSE(ShowShellProperties(nullptr, t.path("absent")));
}

}  // namespace
