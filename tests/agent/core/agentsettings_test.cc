// The agent's settings: defaults, the registry form both ways, a save that
// fails midway, and the crypto module's description; and the registry key
// wrapper's bounded, typed reads.
#include "agent/core/agentsettings.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/core/agentregkey.h"
#include "agent/res/agentstrings.h"
#include "pytra/pytra.h"
#include "tests/agent/core/agent_test_env.h"

namespace {

using agenttest::AgentTestEnv;
using agenttest::FailRegistryWrites;

// Puts raw bytes into the registry, lets the settings or the key wrapper read them, and does the
// reverse for saving. PutValue and GetValue go around the code under test by using the key's
// handle directly, so type and length are exactly what a test says. Settings must be registered
// before they are loaded or saved, since registration brings the ids, their order and their
// defaults. The module tests need no registry: they format hand-made descriptions and, at the end,
// query the real module.
std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Writes a raw value into the agent's key.
void PutValue(const std::string& name, uint32_t type, const std::string& data) {
  // The second argument asks for the key to be created if it is missing; GetValue passes false and
  // so creates nothing.
  CAgentRegKey key(kAgentRegistryPath, true);
  // The size is taken from the data, so a text value must bring its own terminating NUL. A failure
  // here ends the helper but not the test that called it.
  ASSERT_EQ(key.GetHandle().SetValue(name, type, data.data(), data.size()), platform::kRegOk);
}

// A value of the agent's key as {type, bytes}; type 0 and "" when missing.
std::pair<uint32_t, std::string> GetValue(const std::string& name) {
  CAgentRegKey key(kAgentRegistryPath, false);
  std::vector<uint8_t> data;
  uint32_t type = 0;
  if (key.GetHandle().QueryBinary(name, &data, &type) != platform::kRegOk) return {0, ""};
  return {type, std::string(data.begin(), data.end())};
}

class AgentSettingsTest : public ::testing::Test {
 protected:
  // Registering fills in the defaults, so a test can read or save settings without calling Load
  // first.
  void SetUp() override { RegisterAgentSettings(&settings_); }
  AgentTestEnv env_;
  CAgentSettings settings_;
};

// The number is what GetInt gives. The text setting has 0 there, and its real default, the empty
// string, is checked apart from the table.
struct Default {
  unsigned int id;
  const char* name;
  int kind;
  int32_t number;
};

TEST_F(AgentSettingsTest, WithoutValuesTheSettingsAreTheTablesDefaultsInTableOrder) {
  const Default table[] = {
      {kSetFipsMode, "FipsMode", kAgentSettingBool, 0},
      {kSetAllowSSH1Access, "AllowSSH1Access", kAgentSettingBool, 1},
      {kSetAllowAgentADD, "AllowAgentADD", kAgentSettingBool, 1},
      {kSetAllowAgentREMOVE, "AllowAgentREMOVE", kAgentSettingBool, 0},
      {kSetAskBeforeAgentOp, "AskBeforeAgentOp", kAgentSettingBool, 0},
      {kSetLogOps, "LogOps", kAgentSettingBool, 1},
      {kSetLogAdd, "LogAdd", kAgentSettingBool, 1},
      {kSetLogDelete, "LogDelete", kAgentSettingBool, 1},
      {kSetLogList, "LogList", kAgentSettingBool, 0},
      {kSetLogLock, "LogLock", kAgentSettingBool, 1},
      {kSetLogInfo, "LogInfo", kAgentSettingBool, 1},
      {kSetLogError, "LogError", kAgentSettingBool, 1},
      {kSetLogToFile, "LogToFile", kAgentSettingString, 0},
      {kSetUnlockOnStartup, "UnlockOnStartup", kAgentSettingBool, 0},
      {kSetUnlockOnAccess, "UnlockOnAccess", kAgentSettingBool, 1},
      {kSetAutoLockCheck, "AutoLockCheck", kAgentSettingBool, 1},
      {kSetAutoLockMinutes, "AutoLockMinutes", kAgentSettingInt, 5},
  };
  settings_.Load();
  // Must be fatal: the loop below runs over the registered ids and would read past the end of the
  // table if there were more of them.
  ASSERT_EQ(settings_.Ids().size(), sizeof table / sizeof table[0]);
  for (size_t i = 0; i < settings_.Ids().size(); ++i) {
    const Default& d = table[i];
    SCOPED_TRACE(d.name);
    // The order is part of what is promised, because Save writes in it and a save that fails
    // midway leaves the earlier settings written.
    EXPECT_EQ(settings_.Ids()[i], d.id);
    // A setting's id is also the id of the string that holds its registry name.
    EXPECT_EQ(LoadAgentString(d.id), d.name);
    EXPECT_EQ(settings_.GetInt(d.id), d.number);
    EXPECT_EQ(settings_.GetBool(d.id), d.number != 0);
  }
  EXPECT_EQ(settings_.GetString(kSetLogToFile), "");
}

struct StoredValue {
  const char* what;
  const char* name;
  uint32_t type;
  std::string data;
  unsigned int id;
  int32_t number;    // for numbers: the value read
  const char* text;  // for texts: the value read
};

// GoogleTest finds this overload by the argument's type and prints the row's description instead
// of the bytes of the struct.
void PrintTo(const StoredValue& c, std::ostream* os) { *os << c.what; }

class SettingsLoad : public AgentSettingsTest, public ::testing::WithParamInterface<StoredValue> {};

TEST_P(SettingsLoad, AValueIsTakenOnlyInItsRegistryForm) {
  const StoredValue& c = GetParam();
  PutValue(c.name, c.type, c.data);
  settings_.Load();
  // A row with a text is about a string setting; a null text means that the number is compared.
  if (c.text) {
    EXPECT_EQ(settings_.GetString(c.id), c.text);
  } else {
    EXPECT_EQ(settings_.GetInt(c.id), c.number);
  }
}

// A value in the wrong form leaves the default, so the ignored rows expect 1 for LogOps, 0 for
// LogList and "" for LogToFile. Numbers must be 4 bytes, least significant first: 2c 01 00 00 is
// 44 + 256 = 300. The text limit of 260 bytes includes the NUL, so 259 letters are taken and 260
// are not.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsLoad,
    ::testing::Values(
        StoredValue{"boolean as 4-byte binary", "LogOps", platform::kRegBinary,
                    std::string("\0\0\0\0", 4), kSetLogOps, 0, nullptr},
        StoredValue{"boolean as 4-byte DWORD", "LogOps", platform::kRegDword,
                    std::string("\0\0\0\0", 4), kSetLogOps, 0, nullptr},
        StoredValue{"boolean of one byte ignored", "LogOps", platform::kRegBinary,
                    std::string("\0", 1), kSetLogOps, 1, nullptr},
        StoredValue{"boolean of 8 bytes ignored", "LogList", platform::kRegBinary,
                    std::string("\1\0\0\0\0\0\0\0", 8), kSetLogList, 0, nullptr},
        StoredValue{"name matched without regard to case", "autolockminutes", platform::kRegBinary,
                    std::string("\x2c\x01\0\0", 4), kSetAutoLockMinutes, 300, nullptr},
        StoredValue{"negative integer", "AutoLockMinutes", platform::kRegBinary,
                    std::string("\xff\xff\xff\xff", 4), kSetAutoLockMinutes, -1, nullptr},
        StoredValue{"text as REG_SZ", "LogToFile", platform::kRegSz,
                    std::string("/var/log/agent.log\0", 19), kSetLogToFile, 0,
                    "/var/log/agent.log"},
        StoredValue{"text as REG_EXPAND_SZ ignored", "LogToFile", platform::kRegExpandSz,
                    std::string("/tmp/x.log\0", 11), kSetLogToFile, 0, ""},
        StoredValue{"text as binary ignored", "LogToFile", platform::kRegBinary,
                    std::string("/tmp/x.log"), kSetLogToFile, 0, ""},
        StoredValue{"text of 260 bytes taken", "LogToFile", platform::kRegSz,
                    std::string(259, 'a') + std::string(1, '\0'), kSetLogToFile, 0,
                    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                    "aaaaaaaaaaaaaaaaaaaaaaaaa"},
        StoredValue{"text over 260 bytes ignored", "LogToFile", platform::kRegSz,
                    std::string(260, 'a') + std::string(1, '\0'), kSetLogToFile, 0, ""}));

TEST_F(AgentSettingsTest, SaveWritesNumbersAsFourByteBinaryAndTextsAsStrings) {
  settings_.SetBool(kSetLogList, true);
  settings_.SetBool(kSetLogOps, false);
  settings_.SetString(kSetLogToFile, "/tmp/agent.log");
  // Nothing was loaded, so AutoLockMinutes is written from its registered default of 5. Values
  // that were never changed are saved too.
  ASSERT_TRUE(settings_.Save());
  EXPECT_EQ(GetValue("LogList"),
            std::make_pair(uint32_t{platform::kRegBinary}, std::string("\1\0\0\0", 4)));
  EXPECT_EQ(GetValue("LogOps"),
            std::make_pair(uint32_t{platform::kRegBinary}, std::string("\0\0\0\0", 4)));
  EXPECT_EQ(GetValue("AutoLockMinutes"),
            std::make_pair(uint32_t{platform::kRegBinary}, std::string("\5\0\0\0", 4)));
  EXPECT_EQ(GetValue("LogToFile"),
            std::make_pair(uint32_t{platform::kRegSz}, std::string("/tmp/agent.log\0", 15)));
  // Every setting is written, and a fresh object reads back what was saved.
  for (unsigned int id : settings_.Ids()) EXPECT_NE(GetValue(LoadAgentString(id)).first, 0u) << id;
  // Reads both forms of each id, so a number that came back as text, or the reverse, would be
  // noticed as well.
  CAgentSettings again;
  RegisterAgentSettings(&again);
  again.Load();
  for (unsigned int id : settings_.Ids()) {
    EXPECT_EQ(again.GetInt(id), settings_.GetInt(id)) << id;
    EXPECT_EQ(again.GetString(id), settings_.GetString(id)) << id;
  }
}

// SetInt keeps a number as it is and GetBool takes anything but 0 as true. Passing that result to
// SetBool turns the 7 into 1.
TEST_F(AgentSettingsTest, SetBoolStoresZeroOrOne) {
  settings_.SetInt(kSetLogList, 7);
  EXPECT_TRUE(settings_.GetBool(kSetLogList));
  settings_.SetBool(kSetLogList, settings_.GetBool(kSetLogList));
  EXPECT_EQ(settings_.GetInt(kSetLogList), 1);
}

TEST_F(AgentSettingsTest, AFailedSaveStopsAtTheFailingValueAndKeepsTheRest) {
  // Without this first save, a value that the failed save did not reach would be missing, and
  // could not be seen to have kept its old content.
  ASSERT_TRUE(settings_.Save());  // every value present with its default
  settings_.SetBool(kSetFipsMode, true);
  settings_.SetBool(kSetAllowSSH1Access, false);
  settings_.SetBool(kSetAllowAgentADD, false);
  settings_.SetInt(kSetAutoLockMinutes, 9);
  {
    // The first two writes go through, the third fails.
    FailRegistryWrites fail(env_.KeyFolder(kAgentRegistryPath), 2);
    EXPECT_FALSE(settings_.Save());
    // One refusal means that Save gave up at once. Had it gone on to the remaining settings, more
    // writes would have been refused.
    EXPECT_EQ(FailRegistryWrites::refused(), 1);
  }
  // There is no rollback. The registry now holds a mixture: two new values, then the old 1 for
  // AllowAgentADD and the old 5 for AutoLockMinutes.
  EXPECT_EQ(GetValue("FipsMode").second, std::string("\1\0\0\0", 4));
  EXPECT_EQ(GetValue("AllowSSH1Access").second, std::string("\0\0\0\0", 4));
  EXPECT_EQ(GetValue("AllowAgentADD").second, std::string("\1\0\0\0", 4));
  EXPECT_EQ(GetValue("AutoLockMinutes").second, std::string("\5\0\0\0", 4));
  // The settings in memory are not touched by the failure.
  EXPECT_EQ(settings_.GetInt(kSetAutoLockMinutes), 9);
}

TEST_F(AgentSettingsTest, UnknownIdsReadAsNothingAndAreNotStored) {
  // Setting an unregistered id is silently dropped and does not register it, so the reads give 0
  // and "" and not the 5 and "x" just passed in.
  settings_.SetInt(4242, 5);
  settings_.SetString(4242, "x");
  EXPECT_FALSE(settings_.IsRegistered(4242));
  EXPECT_EQ(settings_.GetInt(4242), 0);
  EXPECT_EQ(settings_.GetString(4242), "");
}

// ---- the crypto module's description ----

struct ModuleCase {
  const char* what;
  AgentModuleInfo info;
  const char* expected;
};

void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.what; }

class ModuleInfoFormat : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(ModuleInfoFormat, FillsVersionCapabilitiesModeAndStatus) {
  const ModuleCase& c = GetParam();
  // The values go in by position: major, minor, build, capabilities, mode, status. The bars keep
  // an empty capability list visible.
  EXPECT_EQ(FormatModuleInfo("%d.%d build %d|%s|%s|%s", c.info), c.expected);
}

// The version is fixed at 1.0 build 34, as the table varies just the flags, the mode and the
// status.
AgentModuleInfo Info(uint32_t flags, int mode, int status) {
  AgentModuleInfo info;
  info.major = 1;
  info.minor = 0;
  info.build = 34;
  info.flags = flags;
  info.mode = mode;
  info.status = status;
  return info;
}

// Capabilities are named from bit 0 up and the first one gets a capital: 0x24 is bits 2 and 5,
// hence "Fips140, rsa", while bit 5 alone gives "Rsa". Bits 6 and 7 have no name and are skipped.
// Modes other than 0 and 1, here 2 and -1, cannot be determined, and a status above 4 is unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, ModuleInfoFormat,
    ::testing::Values(ModuleCase{"fips140 and rsa", Info(0x24, 0, 2),
                                 "1.0 build 34|Fips140, rsa|Non-FIPS mode|ready"},
                      ModuleCase{"no capability", Info(0, 1, 0),
                                 "1.0 build 34||FIPS-140 mode|UNINITIALIZED"},
                      ModuleCase{"one capability", Info(0x8, 2, 1),
                                 "1.0 build 34|Bignum|Cannot determine module mode|SELF_TESTING"},
                      ModuleCase{"every capability in bit order", Info(0x3f, -1, 3),
                                 "1.0 build 34|International, selftest, fips140, bignum, dl, rsa|"
                                 "Cannot determine module mode|UNLOADING"},
                      ModuleCase{"bits above 5 ignored", Info(0xc0 | 0x10, 0, 4),
                                 "1.0 build 34|Dl|Non-FIPS mode|ERROR"},
                      ModuleCase{"unknown status", Info(0x2, 0, 5),
                                 "1.0 build 34|Selftest|Non-FIPS mode|unknown status"}));

TEST(ModuleInfo, TheAboutTextUsesTheFirstFiveValues) {
  // 0x3b has bits 0, 1, 3, 4 and 5 set, so fips140 is missing from the list. The format has no
  // place for a sixth value, and the status "ready" is left out without harm.
  AgentModuleInfo info = Info(0x3b, 0, 2);
  info.major = 3;
  info.minor = 7;
  info.build = 1205;
  EXPECT_EQ(FormatModuleInfo(LoadAgentString(184), info),
            "\nCryptographic library version 3.7 build 1205\n"
            "International, selftest, bignum, dl, rsa\n\nNon-FIPS mode");
}

TEST(ModuleInfo, TheResultIsCutTo299Bytes) {
  // The letters alone pass the limit, so the cut falls within them and nothing of the capabilities
  // is seen.
  std::string text = FormatModuleInfo(std::string(400, 'x') + "%s", Info(0x3f, 0, 2));
  EXPECT_EQ(text, std::string(299, 'x'));
}

TEST(ModuleInfo, AFormatTakesNoConversionsBeyondItsValues) {
  // The format is text, never a printf format: "%n" and extra
  // conversions stay harmless.
  EXPECT_EQ(FormatModuleInfo("%s %s %s %s %n", Info(0x20, 0, 2)), "1 0 34 Rsa %n");
}

TEST(ModuleInfo, TheModuleReportsItselfReadyAndInNonFipsModeHere) {
  AgentModuleInfo info = QueryModuleInfo();
  EXPECT_EQ(info.major, PYTRA_VERSION_MAJOR);
  EXPECT_EQ(info.minor, PYTRA_VERSION_MINOR);
  EXPECT_TRUE(IsModuleReady());
  // The mask leaves out bit 2, fips140, since that one depends on how the module was built. It is
  // compared with IsModuleFipsCapable just below.
  EXPECT_EQ(info.flags & 0x3b, 0x3bu);
  EXPECT_EQ(IsModuleFipsCapable(), (info.flags & PYTRA_CAP_FIPS140) != 0);
  // Mode 0 is always applied; mode 1 only where the module can do it.
  EXPECT_TRUE(SetFipsMode(false));
  EXPECT_FALSE(GetFipsMode());
  // The result tells whether the mode was applied. If the module cannot do it, the call returns
  // false and the old mode stays, so GetFipsMode agrees with the result in both cases.
  bool fips = SetFipsMode(true);
  EXPECT_EQ(fips, IsModuleFipsCapable());
  EXPECT_EQ(GetFipsMode(), fips);
  // The mode belongs to the module and not to an object of this test, so it is set back before the
  // end.
  EXPECT_TRUE(SetFipsMode(false));
  EXPECT_FALSE(GetFipsMode());
}

// ---- the registry key wrapper ----

class AgentRegKeyTest : public ::testing::Test {
 protected:
  AgentTestEnv env_;
};

// The limit counts whole bytes: 21 do not fit in 20 and just fit in 21. A failed read empties the
// output, so "stale" cannot be mistaken for the value.
TEST_F(AgentRegKeyTest, AReadLargerThanItsBufferFailsAndReadsNothing) {
  PutValue("Hash", platform::kRegBinary, std::string(21, 'h'));
  CAgentRegKey key(kAgentRegistryPath, false);
  std::vector<uint8_t> data = Bytes("stale");
  EXPECT_FALSE(key.ReadBinary("Hash", &data, 20));
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(key.LastError(), platform::kRegMoreData);
  ASSERT_TRUE(key.ReadBinary("Hash", &data, 21));
  EXPECT_EQ(data, Bytes(std::string(21, 'h')));
}

// No read converts between types. ReadDword refuses 4 bytes of binary, although the settings
// accept both forms, and ReadString refuses an expandable string.
TEST_F(AgentRegKeyTest, TypedReadsRefuseOtherTypes) {
  PutValue("Text", platform::kRegSz, std::string("abc\0", 4));
  PutValue("Expand", platform::kRegExpandSz, std::string("abc\0", 4));
  PutValue("Number", platform::kRegDword, std::string("\7\0\0\0", 4));
  PutValue("Bin4", platform::kRegBinary, std::string("\7\0\0\0", 4));
  CAgentRegKey key(kAgentRegistryPath, false);
  std::string text = "stale";
  uint32_t number = 99;
  EXPECT_TRUE(key.ReadString("Text", &text, 1024));
  EXPECT_EQ(text, "abc");
  EXPECT_FALSE(key.ReadString("Expand", &text, 1024));
  // After a refusal the outputs are reset, the text to "" and the number to 0, so the old content
  // or the 7 read before does not survive.
  EXPECT_EQ(text, "");
  EXPECT_FALSE(key.ReadString("Number", &text, 1024));
  EXPECT_FALSE(key.ReadString("Text", &text, 3));  // the NUL does not fit
  EXPECT_TRUE(key.ReadDword("Number", &number));
  EXPECT_EQ(number, 7u);
  EXPECT_FALSE(key.ReadDword("Bin4", &number));
  EXPECT_EQ(number, 0u);
  EXPECT_FALSE(key.ReadDword("Missing", &number));
  EXPECT_EQ(key.LastError(), platform::kRegNotFound);
  std::vector<uint8_t> data;
  // An empty name is an invalid parameter for the wrapper, an error distinct from a value that was
  // not found.
  EXPECT_FALSE(key.ReadBinary("", &data, 4));
  EXPECT_EQ(key.LastError(), platform::kRegInvalidParameter);
}

TEST_F(AgentRegKeyTest, MultiStringsSplitAtTheirNuls) {
  // The 9 bytes are "one" and "two" with a NUL each, then one more NUL that ends the list and does
  // not count as an empty third text. A single string is refused and empties the output.
  PutValue("Multi", platform::kRegMultiSz, std::string("one\0two\0\0", 9));
  PutValue("Text", platform::kRegSz, std::string("one\0", 4));
  CAgentRegKey key(kAgentRegistryPath, false);
  std::vector<std::string> texts;
  ASSERT_TRUE(key.ReadMultiString("Multi", &texts));
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(key.ReadMultiString("Text", &texts));
  EXPECT_TRUE(texts.empty());
}

TEST_F(AgentRegKeyTest, AKeyThatIsNotThereStaysClosedAndEveryOperationFails) {
  // The constructor does not throw or create anything; the reason is kept in LastError. Calls on
  // the closed key then replace it with an invalid-parameter error, so the cause of the failed
  // open must be read before them.
  CAgentRegKey key("Software\\Nobody\\Here", false);
  EXPECT_FALSE(key.IsOpen());
  EXPECT_EQ(key.LastError(), platform::kRegNotFound);
  std::vector<uint8_t> data;
  std::string name;
  EXPECT_FALSE(key.ReadBinary("Pub", &data, 10));
  EXPECT_FALSE(key.WriteDword("Compat", 1));
  EXPECT_FALSE(key.EnumFirstSubKey(&name));
  EXPECT_FALSE(key.Flush());
  EXPECT_EQ(key.LastError(), platform::kRegInvalidParameter);
  // Nothing was created on the way.
  EXPECT_FALSE(CAgentRegKey("Software\\Nobody", false).IsOpen());
  // Creating the full path also makes the missing parent, in one call.
  EXPECT_TRUE(CreateRegistryKey("Software\\Nobody\\Here"));
  EXPECT_TRUE(CAgentRegKey("Software\\Nobody\\Here", false).IsOpen());
}

TEST_F(AgentRegKeyTest, SubkeysEnumerateOneAfterAnotherAndDelete) {
  // Key2 is created first but enumerated second, so the order asked for here is by name and not by
  // age.
  ASSERT_TRUE(CreateRegistryKey(std::string(kAgentKeyPairsPath) + "\\Key2"));
  ASSERT_TRUE(CreateRegistryKey(std::string(kAgentKeyPairsPath) + "\\Key1"));
  CAgentRegKey pairs(kAgentKeyPairsPath, false);
  std::vector<std::string> names;
  std::string name;
  // EnumFirstSubKey starts over and EnumNextSubKey goes on from there. Both end with false, so
  // LastError is needed to tell the end of the list from a real failure.
  for (bool more = pairs.EnumFirstSubKey(&name); more; more = pairs.EnumNextSubKey(&name))
    names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Key1", "Key2"}));
  EXPECT_EQ(pairs.LastError(), platform::kRegNoMoreItems);
  EXPECT_TRUE(pairs.DeleteSubKey("Key1"));
  // Deleting the same subkey twice fails the second time, so a true result means that something
  // was removed.
  EXPECT_FALSE(pairs.DeleteSubKey("Key1"));
  ASSERT_TRUE(pairs.EnumFirstSubKey(&name));
  EXPECT_EQ(name, "Key2");
  // A key with subkeys of its own is not deleted.
  CAgentRegKey agent(kAgentRegistryPath, false);
  // Key2 is still below KeyPairs, which is why the deletion is refused. Subkeys have to be deleted
  // before their parent.
  EXPECT_FALSE(agent.DeleteSubKey("KeyPairs"));
  EXPECT_EQ(agent.LastError(), platform::kRegAccessDenied);
}

}  // namespace
