// The Add Profile rules without a window: which names are refused with
// which message, where an accepted name is saved, the blink schedule.
#include "client/shell/addprofile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/test_sshd.h"

namespace {

// Checks the naming rules, the saving and the blinking of Add Profile without opening a window.
// The name table calls CheckNewProfileName directly with a list of existing files, while the
// AddProfileSave fixture goes through AddCurrentConnectionAsProfile and replaces its services with
// lambdas that record the saved paths and count the menu rebuilds. Those services are global, so
// each set installed is swapped back for the one it replaced. The blink schedule is stepped by
// calling Tick by hand, with no timer.
TEST(AddProfileName, EachRuleOfTheNameTable) {
  const std::vector<std::string> files = {"Office.ssh", "lab.SSH", "default.ssh"};
  struct Case {
    const char* name;
    ProfileNameCheck expected;
  } cases[] = {
      {"", ProfileNameCheck::kEmpty},
      {"my.host", ProfileNameCheck::kIllegalCharacter},
      {"a\\b", ProfileNameCheck::kIllegalCharacter},
      {"a/b", ProfileNameCheck::kIllegalCharacter},
      {"c:", ProfileNameCheck::kIllegalCharacter},
      {"x*", ProfileNameCheck::kIllegalCharacter},
      {"x?", ProfileNameCheck::kIllegalCharacter},
      {"say \"hi\"", ProfileNameCheck::kIllegalCharacter},
      {"<a>", ProfileNameCheck::kIllegalCharacter},
      {"a|b", ProfileNameCheck::kIllegalCharacter},
      {"..", ProfileNameCheck::kIllegalCharacter},
      {"OFFICE", ProfileNameCheck::kTaken},  // letter case does not count
      {"Lab", ProfileNameCheck::kTaken},
      {"Office2", ProfileNameCheck::kOk},
      {"Profile Name", ProfileNameCheck::kOk},
      {"twenty characters!!", ProfileNameCheck::kOk},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, CheckNewProfileName(c.name, files)) << '"' << c.name << '"';
}

TEST(AddProfileName, RefusalMessagesAreTheTableTexts) {
  EXPECT_EQ("Name cannot be empty",
            LoadResString(ProfileNameMessageId(ProfileNameCheck::kEmpty)));
  EXPECT_EQ("Profile name cannot contain any of the\nfollowing characters: \\ / : * ? \" < > | .",
            LoadResString(ProfileNameMessageId(ProfileNameCheck::kIllegalCharacter)));
  EXPECT_EQ("The name is already taken. Choose another name",
            LoadResString(ProfileNameMessageId(ProfileNameCheck::kTaken)));
  // An accepted name has no message, and 0 stands for that.
  EXPECT_EQ(0u, ProfileNameMessageId(ProfileNameCheck::kOk));
  EXPECT_EQ("Illegal Name", LoadResString(kIllegalProfileNameCaption));
}

class AddProfileSave : public ::testing::Test {
 protected:
  void SetUp() override {
    AddProfileServices services;
    services.profile_files = [this] { return files; };
    services.user_base_directory = [this] { return dir_.path(); };
    services.save_profile_as = [this](const std::string& path) { saved.push_back(path); };
    services.rebuild_profiles_menu = [this] { ++rebuilds; };
    // The call hands back the services that were in place. They must be restored in TearDown,
    // because the lambdas above hold this fixture's address and would outlive it.
    previous_ = SetAddProfileServices(services);
  }
  void TearDown() override { SetAddProfileServices(previous_); }

  kvtest::TempDir dir_;
  // Records the message boxes for as long as the fixture lives, so a test can read a refusal's
  // text, caption and style.
  kvtest::RecordingMessageBoxes boxes;
  std::vector<std::string> files = {"office.ssh"};
  std::vector<std::string> saved;
  int rebuilds = 0;
  AddProfileServices previous_;
};

TEST_F(AddProfileSave, RefusedNamesShowTheirBoxAndSaveNothing) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"", "Name cannot be empty"},
      {"my.host", "Profile name cannot contain any of the\nfollowing characters: \\ / : * ? \" < > | ."},
      {"Office", "The name is already taken. Choose another name"},
  };
  for (const Case& c : cases) {
    // The recorder adds to its list, so it is emptied to let each case expect exactly one box.
    boxes.shown.clear();
    // "Office" is refused although the fixture's file is "office.ssh": the extension and the
    // letter case are left out of the comparison.
    EXPECT_NE(ProfileNameCheck::kOk, AddCurrentConnectionAsProfile(c.name));
    ASSERT_EQ(1u, boxes.shown.size()) << c.name;
    EXPECT_EQ(c.text, boxes.shown[0].request.text);
    EXPECT_EQ("Illegal Name", boxes.shown[0].request.caption);
    // The masks keep just the button and icon bits, so other style flags do not affect the check.
    EXPECT_EQ(static_cast<unsigned>(MB_OK | MB_ICONEXCLAMATION),
              boxes.shown[0].request.style & (MB_TYPEMASK | MB_ICONMASK));
  }
  EXPECT_TRUE(saved.empty());
  EXPECT_EQ(0, rebuilds);
}

TEST_F(AddProfileSave, AcceptedNameIsSavedInTheUserBaseDirectory) {
  EXPECT_EQ(ProfileNameCheck::kOk, AddCurrentConnectionAsProfile("Profile Name"));
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ((std::vector<std::string>{dir_.path() + "/Profile Name.ssh"}), saved);
  EXPECT_EQ(1, rebuilds);
}

TEST_F(AddProfileSave, WithoutASaveServiceTheGlobalStoreIsWrittenToTheProfile) {
  InitDefaultSettings();
  AddProfileServices services;
  services.profile_files = [] { return std::vector<std::string>(); };
  services.user_base_directory = [this] { return dir_.path(); };
  // save_profile_as stays unset here, which selects the direct write of the global settings. The
  // fixture's own services are held in mine and put back before the assertions, since a failing
  // ASSERT leaves the test at once.
  AddProfileServices mine = SetAddProfileServices(services);
  EXPECT_EQ(ProfileNameCheck::kOk, AddCurrentConnectionAsProfile("lab"));
  SetAddProfileServices(mine);
  FreeGlobalSettings();
  struct stat st;
  ASSERT_EQ(0, stat(dir_.file("lab.ssh").c_str(), &st));
  EXPECT_GT(st.st_size, 0);
}

TEST(AddProfileBlinkSchedule, TenColourChangesThenClose) {
  AddProfileBlink blink;
  blink.Start();
  std::vector<AddProfileBlink::Step> steps;
  for (int i = 0; i < 11; ++i) steps.push_back(blink.Tick());
  // Ticks alternate from the highlight: i = 0 highlights, i = 1 is normal, and i = 9 is normal
  // again, so the colours are back to normal before the eleventh tick closes.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(i % 2 == 0 ? AddProfileBlink::Step::kHighlight : AddProfileBlink::Step::kNormal,
              steps[i])
        << "tick " << i + 1;
  }
  EXPECT_EQ(AddProfileBlink::Step::kClose, steps[10]);
  blink.Start();  // a new run begins at the first tick again
  EXPECT_EQ(AddProfileBlink::Step::kHighlight, blink.Tick());
  // Start also resets the counter: after eleven earlier ticks a single new one reads 1, not 12.
  EXPECT_EQ(1, blink.count());
}

}  // namespace
