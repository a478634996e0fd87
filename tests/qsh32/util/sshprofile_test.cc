// The registry profile store: flags, recent lists and sections below the
// key the store was pointed at.
#include "qsh32/util/sshprofile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/fixtures/test_sshd.h"

namespace {

// Drives the profile store through its public calls against a registry tree kept in a temporary
// directory. The store is process-wide state: the calls take no handle and act on whichever key
// the last successful ProfileInitialize chose, so the order of calls within a test matters. The
// fixture opens the store on this key before each test and closes it afterwards. One test also
// reads a value back through the registry layer, to pin down the stored form and not just the
// round trip.
const char kKey[] = "Software\\Kelvarin\\Kelvarin SSH Client\\";

class ProfileStoreTest : public ::testing::Test {
 protected:
  ProfileStoreTest() {
    // The registry root is redirected first, so that the key created by the next call lands in the
    // temporary tree.
    platform::SetRegistryRoot(dir_.file("registry"));
    EXPECT_TRUE(ProfileInitialize(1, PROFILE_HKEY_CURRENT_USER, kKey, 1));
  }
  ~ProfileStoreTest() override {
    // The store is closed while its tree still exists. The directory member is destroyed after
    // this body has run.
    ProfileUninitialize();
    platform::SetRegistryRoot("");
  }

  std::vector<std::string> List(const char* section, const char* entry) {
    std::vector<std::string> out;
    int n = ProfileGetListCount(section, entry);
    // List positions count from 1, so the last valid one equals the count.
    for (int i = 1; i <= n; ++i) {
      char buf[257];
      EXPECT_TRUE(ProfileGetFromList(section, entry, i, buf, sizeof buf));
      out.push_back(buf);
    }
    return out;
  }

  kvtest::TempDir dir_;
};

TEST_F(ProfileStoreTest, AFlagIsAbsentUntilSetAndKeepsItsValueInTheRegistryTree) {
  bool value = true;
  EXPECT_FALSE(ProfileGetBool("Settings", "KeysConvertedPKCS8", &value));
  EXPECT_TRUE(value) << "an absent flag leaves the output alone";

  ASSERT_TRUE(ProfileSetBool("Settings", "KeysConvertedPKCS8", false));
  ASSERT_TRUE(ProfileGetBool("Settings", "KeysConvertedPKCS8", &value));
  EXPECT_FALSE(value);
  ASSERT_TRUE(ProfileSetBool("Settings", "KeysConvertedPKCS8", true));
  // Section and entry names are found whatever their letter case.
  ASSERT_TRUE(ProfileGetBool("settings", "keysconvertedpkcs8", &value));
  EXPECT_TRUE(value);

  // Stored as a number under the store's key, as any registry reader sees it.
  platform::RegKey top, settings;
  // Goes round the profile calls and opens the same key directly, which shows that a flag is a
  // number value with 1 for true.
  ASSERT_EQ(platform::kRegOk, platform::RegKey::OpenCurrentUser(&top));
  ASSERT_EQ(platform::kRegOk,
            top.OpenSubKey("Software\\Kelvarin\\Kelvarin SSH Client\\Settings", &settings));
  uint32_t number = 0;
  ASSERT_EQ(platform::kRegOk, settings.QueryDword("KeysConvertedPKCS8", &number));
  EXPECT_EQ(1u, number);
}

TEST_F(ProfileStoreTest, PointingTheStoreElsewhereSeparatesTheFlagsAndAMissingKeyFails) {
  ASSERT_TRUE(ProfileSetBool("Settings", "KeysImported", true));
  // Slashes are accepted as separators here, and the key is created because the last argument is
  // 1.
  ASSERT_TRUE(ProfileInitialize(1, PROFILE_HKEY_CURRENT_USER, "Software/Old/Product 2.0/", 1));
  bool value = false;
  EXPECT_FALSE(ProfileGetBool("Settings", "KeysImported", &value));
  // Without create a missing key is refused and the store stays where it was.
  EXPECT_FALSE(ProfileInitialize(1, PROFILE_HKEY_CURRENT_USER, "Software\\Nowhere\\", 0));
  // The same key with the same create flag is accepted under the current user root, so it is the
  // root value that gets refused.
  EXPECT_FALSE(ProfileInitialize(1, 0x80000002UL, kKey, 1));
  // Written after the two refused calls. That this flag is missing under kKey below shows that
  // they left the store on the previous key.
  ASSERT_TRUE(ProfileSetBool("Settings", "Here", true));
  // Works without create because the fixture already made this key, and the flag set there before
  // the switch is still present.
  ASSERT_TRUE(ProfileInitialize(1, PROFILE_HKEY_CURRENT_USER, kKey, 0));
  EXPECT_TRUE(ProfileGetBool("Settings", "KeysImported", &value));
  EXPECT_FALSE(ProfileGetBool("Settings", "Here", &value));
  ProfileUninitialize();
  EXPECT_FALSE(ProfileGetBool("Settings", "KeysImported", &value));
  EXPECT_FALSE(ProfileSetBool("Settings", "KeysImported", true));
}

TEST_F(ProfileStoreTest, RecentListsKeepTheNewestFirstWithoutDuplicatesAndAtMostTheLimit) {
  struct Step {
    const char* value;
    std::vector<std::string> expected;
  };
  // Each step works on the list the previous one left, so the rows cannot be reordered. Adding
  // ALPHA to gamma, beta, alpha removes the old spelling and keeps three entries; adding delta
  // then makes four, and beta, the oldest, is dropped.
  const Step steps[] = {
      {"alpha", {"alpha"}},
      {"beta", {"beta", "alpha"}},
      {"gamma", {"gamma", "beta", "alpha"}},
      {"ALPHA", {"ALPHA", "gamma", "beta"}},  // moved up, letter case ignored
      {"delta", {"delta", "ALPHA", "gamma"}},  // the oldest falls off
      {"gamma", {"gamma", "delta", "ALPHA"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.value);
    ASSERT_TRUE(ProfileAddToList("Recent Host List", 0, "Host", step.value, 3));
    EXPECT_EQ(step.expected, List("Recent Host List", "Host"));
  }
  EXPECT_EQ(0, ProfileGetListCount("Recent User List", "User"));

  // A smaller limit cuts the stored list too.
  ASSERT_TRUE(ProfileAddToList("Recent Host List", 0, "Host", "eps", 2));
  // The list was gamma, delta, ALPHA. With eps in front and a limit of 2, just gamma survives from
  // it.
  EXPECT_EQ((std::vector<std::string>{"eps", "gamma"}), List("Recent Host List", "Host"));

  // Filled beforehand, so the empty text after the failed call shows that the buffer was cleared
  // and not merely left alone.
  char buf[4] = "xyz";
  EXPECT_FALSE(ProfileGetFromList("Recent Host List", "Host", 3, buf, sizeof buf));
  EXPECT_STREQ("", buf);
  EXPECT_FALSE(ProfileGetFromList("Recent Host List", "Host", 0, buf, sizeof buf));
  ASSERT_TRUE(ProfileGetFromList("Recent Host List", "Host", 2, buf, sizeof buf));
  // Four bytes hold three characters and the terminator. Unlike a bad position, a cut value still
  // counts as success.
  EXPECT_STREQ("gam", buf) << "cut to the buffer";
}

TEST_F(ProfileStoreTest, DeletingASectionRemovesItsListAndLeavesTheOthers) {
  ASSERT_TRUE(ProfileAddToList("Recent Host List", 0, "Host", "h1", 10));
  ASSERT_TRUE(ProfileAddToList("Recent User List", 0, "User", "u1", 10));
  ASSERT_TRUE(ProfileDelSection("Recent Host List", 0));
  EXPECT_EQ(0, ProfileGetListCount("Recent Host List", "Host"));
  EXPECT_EQ(1, ProfileGetListCount("Recent User List", "User"));
  EXPECT_TRUE(ProfileDelSection("Recent Host List", 0)) << "an absent section is no failure";
  EXPECT_FALSE(ProfileDelSection("", 0));
}

TEST_F(ProfileStoreTest, TextValuesAreReadWholeOrCutToTheBufferWithTheirLength) {
  char buf[8] = "junk";
  // A marker value: when the entry is absent the buffer is emptied, but the length must stay 99.
  size_t length = 99;
  EXPECT_FALSE(ProfileGetString("FrameTerminal-5.4-b34", "Bars", buf, sizeof buf, &length));
  EXPECT_STREQ("", buf) << "an absent value leaves an empty text";
  EXPECT_EQ(99u, length);

  const std::string value = "kvbars1;0;0:with more than eight bytes";
  ASSERT_TRUE(ProfileSetString("FrameTerminal-5.4-b34", "Bars", value.c_str()));
  // The length first, then the whole text.
  ASSERT_TRUE(ProfileGetString("FrameTerminal-5.4-b34", "Bars", nullptr, 0, &length));
  EXPECT_EQ(value.size(), length);
  // The reported length leaves out the terminator, hence the extra byte.
  std::string whole(length + 1, 'x');
  ASSERT_TRUE(ProfileGetString("FrameTerminal-5.4-b34", "Bars", &whole[0], whole.size(), nullptr));
  // Compared as a C string, because whole also holds the terminator as its last character.
  EXPECT_EQ(value, whole.c_str());
  // A small buffer gets the start of it, terminated.
  ASSERT_TRUE(ProfileGetString("FrameTerminal-5.4-b34", "Bars", buf, sizeof buf, &length));
  EXPECT_EQ(value.substr(0, 7), buf);
  // The length is that of the stored value, not of the seven characters copied, so a caller can
  // detect the cut and retry with a larger buffer.
  EXPECT_EQ(value.size(), length);

  // A flag is no text, an empty name or a missing value are refused.
  ASSERT_TRUE(ProfileSetBool("FrameTerminal-5.4-b34", "Flag", true));
  EXPECT_FALSE(ProfileGetString("FrameTerminal-5.4-b34", "Flag", buf, sizeof buf, &length));
  EXPECT_FALSE(ProfileSetString("FrameTerminal-5.4-b34", "", "x"));
  EXPECT_FALSE(ProfileSetString("FrameTerminal-5.4-b34", "Other", nullptr));

  // Overwritten, then gone with its section.
  ASSERT_TRUE(ProfileSetString("FrameTerminal-5.4-b34", "Bars", ""));
  ASSERT_TRUE(ProfileGetString("FrameTerminal-5.4-b34", "Bars", buf, sizeof buf, &length));
  // An empty text is a present value of length 0, unlike the absent one after the section is
  // deleted, where the call fails.
  EXPECT_EQ(0u, length);
  ASSERT_TRUE(ProfileDelSection("FrameTerminal-5.4-b34", 0));
  EXPECT_FALSE(ProfileGetString("FrameTerminal-5.4-b34", "Bars", buf, sizeof buf, &length));

  // Without an open store nothing is read or written.
  ProfileUninitialize();
  EXPECT_FALSE(ProfileSetString("FrameTerminal-5.4-b34", "Bars", "x"));
  EXPECT_FALSE(ProfileGetString("FrameTerminal-5.4-b34", "Bars", buf, sizeof buf, &length));
}

}  // namespace
