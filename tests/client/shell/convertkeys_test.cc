// The start-up offer to convert the user's keys: every branch with a
// scripted prompt, and the real key checks and registry flag behind it.
#include "client/shell/convertkeys.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "client/session/sshuserkeys.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/convertkeys_wx.h"
#include "platform/registry.h"
#include "qsh32/util/sshprofile.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/test_sshd.h"

namespace {

// Scripted answers for the offer, with a log of the steps it took. The callbacks built by Ops()
// hold a pointer to this object, so it has to outlive them, and ops taken from one Script keep
// writing to that one even after it is copied.
struct Script {
  bool fips = false;
  bool nothing = false;
  int answer = IDOK;
  bool converts = true;
  std::vector<std::string> calls;

  // Only ask, convert and mark are logged. The two checks answer silently, so an empty log means
  // the user was not asked, whichever check decided it.
  KeyConversionOps Ops() {
    KeyConversionOps ops;
    ops.fips_mode = [this] { return fips; };
    ops.nothing_to_convert = [this] { return nothing; };
    ops.ask = [this] {
      calls.push_back("ask");
      return answer;
    };
    ops.convert = [this] {
      calls.push_back("convert");
      return converts;
    };
    ops.mark_converted = [this] { calls.push_back("mark"); };
    return ops;
  }
};

TEST(KeyConversionOffer, EveryBranch) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    bool fips, nothing;
    int answer;
    bool converts;
    KeyConversionOutcome outcome;
    V calls;
    bool box;
  } cases[] = {
      {"FIPS mode", true, false, IDOK, true, KeyConversionOutcome::kNotAsked, V{}, false},
      {"nothing to convert", false, true, IDOK, true, KeyConversionOutcome::kNotAsked, V{}, false},
      {"yes, all converted", false, false, IDOK, true, KeyConversionOutcome::kConverted,
       V{"ask", "convert", "mark"}, true},
      {"yes, some left", false, false, IDOK, false, KeyConversionOutcome::kIncomplete,
       V{"ask", "convert"}, false},
      {"later", false, false, kConvertKeysLater, true, KeyConversionOutcome::kLater, V{"ask"},
       false},
      {"don't ask again", false, false, IDCANCEL, true, KeyConversionOutcome::kNeverAsk,
       V{"ask", "mark"}, false},
  };
  // Each row gets its own recorder and script, so the box count and call log start empty and a
  // failure in one row cannot spill into the next.
  for (const Case& c : cases) {
    kvtest::RecordingMessageBoxes boxes;
    Script script;
    script.fips = c.fips;
    script.nothing = c.nothing;
    script.answer = c.answer;
    script.converts = c.converts;
    EXPECT_EQ(c.outcome, RunKeyConversionOffer(script.Ops())) << c.what;
    EXPECT_EQ(c.calls, script.calls) << c.what;
    // This has to be an ASSERT, because the lines below index shown[0] and must not run on an
    // empty list.
    ASSERT_EQ(c.box ? 1u : 0u, boxes.shown.size()) << c.what;
    if (c.box) {
      EXPECT_EQ("All keys were converted.", boxes.shown[0].request.text);
      // The style word carries other bits besides the icon, so the mask picks out the icon before
      // comparing.
      EXPECT_EQ(static_cast<unsigned>(MB_ICONEXCLAMATION),
                boxes.shown[0].request.style & MB_ICONMASK);
    }
  }
}

// The real checks: a user directory whose UserKeys folder holds a file that
// is not a PKCS #8 key.
class KeyConversionWiring : public ::testing::Test {
 protected:
  // The user directory and registry root both point into the scratch folder before the profile is
  // opened, so the tests neither read nor change the real user's keys and settings.
  void SetUp() override {
    setenv("SSHUSERDIR", dir_.path().c_str(), 1);
    platform::SetRegistryRoot(dir_.file("registry"));
    ASSERT_TRUE(ProfileInitialize(1, PROFILE_HKEY_CURRENT_USER, "Software\\Test\\Client\\", 1));
    InitDefaultSettings();
    // The result is not checked here. If the folder is missing, opening the file inside it fails
    // and the ASSERT below stops the test.
    mkdir(dir_.file("UserKeys").c_str(), 0700);
    FILE* f = fopen(dir_.file("UserKeys/oldkey").c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs("not a key in the new form\n", f);
    fclose(f);
  }
  // Undoes SetUp in reverse order. The environment variable, registry root, profile and settings
  // belong to the whole process and would otherwise reach later tests.
  void TearDown() override {
    FreeGlobalSettings();
    ProfileUninitialize();
    platform::SetRegistryRoot("");
    unsetenv("SSHUSERDIR");
  }

  kvtest::TempDir dir_;
  kvtest::RecordingMessageBoxes boxes_;
};

TEST_F(KeyConversionWiring, LaterAsksAgainAndDontAskAgainIsRemembered) {
  // Counts how often the prompt really ran. Two "later" answers make 2 and the refusal makes 3.
  // The fourth offer must leave it at 3, although its prompt would have said yes.
  int asked = 0;
  auto answer = [&asked](int a) {
    return [&asked, a] {
      ++asked;
      return a;
    };
  };
  EXPECT_EQ(KeyConversionOutcome::kLater, OfferKeyConversion(answer(kConvertKeysLater)));
  EXPECT_EQ(KeyConversionOutcome::kLater, OfferKeyConversion(answer(kConvertKeysLater)));
  EXPECT_EQ(2, asked);
  EXPECT_EQ(KeyConversionOutcome::kNeverAsk, OfferKeyConversion(answer(IDCANCEL)));
  EXPECT_EQ(KeyConversionOutcome::kNotAsked, OfferKeyConversion(answer(IDOK)));
  EXPECT_EQ(3, asked);
  // Starts as false, so the true checked below can only have been read from the profile.
  bool converted = false;
  EXPECT_TRUE(ProfileGetBool("Settings", "KeysConvertedPKCS8", &converted));
  EXPECT_TRUE(converted);
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(KeyConversionWiring, FipsModeNeverAsks) {
  // The old key file from SetUp is still in place, so without this setting the user would be
  // asked.
  GetSettings()->SetBool(setting::kFIPSMode, true);
  bool asked = false;
  EXPECT_EQ(KeyConversionOutcome::kNotAsked, OfferKeyConversion([&asked] {
              asked = true;
              return IDOK;
            }));
  EXPECT_FALSE(asked);
}

TEST_F(KeyConversionWiring, YesWithAKeyThatCannotBeConvertedAsksAgainNextTime) {
  // The unreadable file cannot be converted: nothing is marked, no box.
  EXPECT_EQ(KeyConversionOutcome::kIncomplete, OfferKeyConversion([] { return IDOK; }));
  EXPECT_TRUE(boxes_.shown.empty());
  // Getting kLater shows that the prompt ran again. Had the failed conversion been marked as done,
  // the outcome would be kNotAsked.
  EXPECT_EQ(KeyConversionOutcome::kLater, OfferKeyConversion([] { return kConvertKeysLater; }));
}

TEST_F(KeyConversionWiring, EmptyKeyFolderNeverAsks) {
  // With its only file gone the folder is empty, and the scripted yes is never used.
  remove(dir_.file("UserKeys/oldkey").c_str());
  EXPECT_EQ(KeyConversionOutcome::kNotAsked, OfferKeyConversion([] { return IDOK; }));
}

}  // namespace
