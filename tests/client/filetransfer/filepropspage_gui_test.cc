// The remote Properties page in its sheet on a display of its own, driven
// by real clicks and keys: exact mode for one entry (the boxes and the
// permission field follow each other), mask mode for several entries or a
// folder with its contents (three-state boxes, the set and clear fields),
// digits above 7 refused, and the masks handed back.
#include "client/filetransfer/filepropspage_wx.h"

#include <gtest/gtest.h>
#include <wx/bookctrl.h>
#include <wx/checkbox.h>
#include <wx/propdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "tests/client/filetransfer/filepropstest_support.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using propstest::Pattern;

// The page's entries carry the type text the remote list gives them.
CFileEntry Entry(const std::string& name, uint32_t mode, uint64_t size = 0) {
  return propstest::Entry(name, mode, size, (mode & kModeTypeMask) == kModeFolder ? "Folder" : "");
}

class FilePropsPageGui : public kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 1024, 768> {
 protected:
  void SetUp() override { InitDefaultSettings(); }
  void TearDown() override {
    if (sheet_) sheet_->Destroy();
    kvtest::PumpUntil([] { return false; }, 50);
    FreeGlobalSettings();
  }

  // The sheet as the window makes it, shown (not modal) and active.
  void Open(const std::vector<CFileEntry>& entries) {
    std::vector<const CFileEntry*> pointers;
    for (const CFileEntry& entry : entries) pointers.push_back(&entry);
    FilePropertiesData data = DescribeFileProperties(pointers, "/home/tester/work");
    sheet_ = new wxPropertySheetDialog(nullptr, wxID_ANY, "Properties for " + data.name);
    sheet_->CreateButtons(wxOK | wxCANCEL);
    page_ = new CPageFileProperties(sheet_->GetBookCtrl(), data);
    sheet_->GetBookCtrl()->AddPage(page_, "General");
    sheet_->LayoutDialog();
    sheet_->Show();
    sheet_->Raise();
    ASSERT_TRUE(kvtest::PumpUntil([&] { return sheet_->IsShownOnScreen() && sheet_->IsActive(); }));
    Settle();
  }

  static void Settle(int ms = 150) {
    kvtest::PumpUntil([] { return false; }, ms);
  }
  static void Xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(0, kvtest::RunCommand(argv).status) << args[0];
    Settle();
  }
  void Click(int id) {
    wxWindow* window = sheet_->FindWindow(id);
    ASSERT_NE(window, nullptr) << id;
    ASSERT_TRUE(window->IsShownOnScreen()) << id;
    wxRect r = window->GetScreenRect();
    Xdo({"mousemove", std::to_string(r.x + std::min(r.width / 2, 8)),
         std::to_string(r.y + r.height / 2), "click", "1"});
  }
  // Real typing into a field: focused, all selected, typed over.
  void TypeInto(int id, const std::string& text) {
    wxWindow* field = sheet_->FindWindow(id);
    ASSERT_NE(field, nullptr) << id;
    field->SetFocus();
    ASSERT_TRUE(kvtest::PumpUntil([&] { return wxWindow::FindFocus() == field; })) << id;
    Xdo({"key", "ctrl+a"});
    Xdo({"type", "--delay", "30", text});
  }
  std::string Field(int id) {
    return static_cast<wxTextCtrl*>(sheet_->FindWindow(id))->GetValue().utf8_string();
  }
  std::string Label(int id) {
    return static_cast<wxStaticText*>(sheet_->FindWindow(id))->GetLabel().utf8_string();
  }
  bool Shown(int id) { return sheet_->FindWindow(id)->IsShown(); }
  std::string Boxes() { return Pattern(page_->GetBoxes()); }

  wxPropertySheetDialog* sheet_ = nullptr;
  CPageFileProperties* page_ = nullptr;
};

constexpr int kOwnerExecute = kIdPropsOwnerRead + 2;
constexpr int kGroupWrite = kIdPropsOwnerRead + 4;
constexpr int kOtherRead = kIdPropsOwnerRead + 6;

TEST_F(FilePropsPageGui, OneFileIsShownExactlyAndItsFieldFollowsTheBoxes) {
  ASSERT_NO_FATAL_FAILURE(Open({Entry("notes.txt", kModeRegular | 0644, 1025)}));
  kvtest::SaveScreenshot("sheet");
  EXPECT_EQ("notes.txt", Label(kIdPropsName));
  EXPECT_EQ("/home/tester/work", Label(kIdPropsLocation));
  EXPECT_EQ("1.00KB (1025 Bytes)", Label(kIdPropsSize));
  EXPECT_FALSE(page_->IsMaskMode());
  EXPECT_EQ("rw-r--r--", Boxes());
  EXPECT_EQ("644", Field(kIdPropsPermissionMask));
  EXPECT_TRUE(Shown(kIdPropsPermissionMask));
  for (int id : {kIdPropsSetMask, kIdPropsClearMask, kIdPropsExplanation, kIdPropsSubfolders})
    EXPECT_FALSE(Shown(id)) << id;

  // A click on a box rewrites the field; digits typed set the boxes.
  ASSERT_NO_FATAL_FAILURE(Click(kOwnerExecute));
  EXPECT_EQ("rwxr--r--", Boxes());
  EXPECT_EQ("744", Field(kIdPropsPermissionMask));
  ASSERT_NO_FATAL_FAILURE(TypeInto(kIdPropsPermissionMask, "751"));
  EXPECT_EQ("rwxr-x--x", Boxes());
  // A digit above 7 is not taken: the field comes back from the boxes.
  ASSERT_NO_FATAL_FAILURE(TypeInto(kIdPropsPermissionMask, "8"));
  EXPECT_EQ("751", Field(kIdPropsPermissionMask));
  EXPECT_EQ("rwxr-x--x", Boxes());
  // Letters are not taken at all.
  ASSERT_NO_FATAL_FAILURE(TypeInto(kIdPropsPermissionMask, "5a1"));
  EXPECT_EQ("51", Field(kIdPropsPermissionMask));
  EXPECT_EQ("---r-x--x", Boxes());

  page_->OnOK();
  EXPECT_EQ(051u, page_->GetSetMask());
  EXPECT_EQ(~0726u, page_->GetKeepMask());
  EXPECT_FALSE(page_->GetProcessSubfolders());
}

TEST_F(FilePropsPageGui, AFolderWithItsContentsSwitchesToMaskModeAndBack) {
  ASSERT_NO_FATAL_FAILURE(Open({Entry("src", kModeFolder | 0750)}));
  EXPECT_FALSE(page_->IsMaskMode());
  EXPECT_EQ("rwxr-x---", Boxes());
  ASSERT_TRUE(Shown(kIdPropsSubfolders));

  ASSERT_NO_FATAL_FAILURE(Click(kIdPropsSubfolders));
  kvtest::SaveScreenshot("mask-mode");
  EXPECT_TRUE(page_->IsMaskMode());
  EXPECT_EQ("*********", Boxes());
  EXPECT_EQ("000", Field(kIdPropsSetMask));
  EXPECT_EQ("000", Field(kIdPropsClearMask));
  EXPECT_FALSE(Shown(kIdPropsPermissionMask));
  EXPECT_TRUE(Shown(kIdPropsExplanation));

  // A mixed box goes to unchecked, then to checked.
  ASSERT_NO_FATAL_FAILURE(Click(kGroupWrite));
  EXPECT_EQ("****-****", Boxes());
  EXPECT_EQ("000", Field(kIdPropsSetMask));
  EXPECT_EQ("020", Field(kIdPropsClearMask));
  ASSERT_NO_FATAL_FAILURE(Click(kGroupWrite));
  EXPECT_EQ("****w****", Boxes());
  EXPECT_EQ("020", Field(kIdPropsSetMask));
  EXPECT_EQ("000", Field(kIdPropsClearMask));

  // Typing 8 into the clear field restores both fields from the boxes.
  ASSERT_NO_FATAL_FAILURE(TypeInto(kIdPropsClearMask, "8"));
  EXPECT_EQ("020", Field(kIdPropsSetMask));
  EXPECT_EQ("000", Field(kIdPropsClearMask));
  EXPECT_EQ("****w****", Boxes());
  // Valid digits set the boxes: other read forced off.
  ASSERT_NO_FATAL_FAILURE(TypeInto(kIdPropsClearMask, "4"));
  EXPECT_EQ("****w*-**", Boxes());

  page_->OnOK();
  EXPECT_EQ(020u, page_->GetSetMask());
  EXPECT_EQ(~04u, page_->GetKeepMask());
  EXPECT_TRUE(page_->GetProcessSubfolders());

  // Unchecked again: exact mode with the folder's own bits.
  ASSERT_NO_FATAL_FAILURE(Click(kIdPropsSubfolders));
  EXPECT_FALSE(page_->IsMaskMode());
  EXPECT_EQ("rwxr-x---", Boxes());
  EXPECT_EQ("750", Field(kIdPropsPermissionMask));
}

TEST_F(FilePropsPageGui, SeveralFilesStartAllMixedAndKeepEverything) {
  ASSERT_NO_FATAL_FAILURE(
      Open({Entry("a", kModeRegular | 0664, 10), Entry("b", kModeRegular | 0644, 20)}));
  EXPECT_EQ("2 Files, 0 Folders", Label(kIdPropsName));
  EXPECT_EQ("Multiple Files", Label(kIdPropsDate));
  EXPECT_EQ("30 Bytes", Label(kIdPropsSize));
  EXPECT_TRUE(page_->IsMaskMode());
  EXPECT_FALSE(Shown(kIdPropsSubfolders));
  EXPECT_EQ("*********", Boxes());
  EXPECT_EQ("000", Field(kIdPropsSetMask));
  EXPECT_EQ("000", Field(kIdPropsClearMask));
  page_->OnOK();
  EXPECT_EQ(0u, page_->GetSetMask());
  EXPECT_EQ(0xFFFFFFFFu, page_->GetKeepMask());
  // Set and clear typed: a bit in both stays mixed.
  ASSERT_NO_FATAL_FAILURE(TypeInto(kIdPropsSetMask, "640"));
  ASSERT_NO_FATAL_FAILURE(TypeInto(kIdPropsClearMask, "104"));
  EXPECT_EQ("rw-r**-**", Boxes());
  ASSERT_NO_FATAL_FAILURE(Click(kOtherRead));  // unchecked -> checked
  EXPECT_EQ("rw-r**r**", Boxes());
  EXPECT_EQ("644", Field(kIdPropsSetMask));
  EXPECT_EQ("100", Field(kIdPropsClearMask));
  page_->OnOK();
  EXPECT_EQ(0644u, page_->GetSetMask());
  EXPECT_EQ(~0100u, page_->GetKeepMask());
}

}  // namespace
