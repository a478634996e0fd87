// The client's external-key layer: which configured providers are added
// (a token provider that refuses its string has its box), the agent always
// last, the handle's life, the indicators that
// the layer's events set, and how the agent's window is asked for.
#include "client/session/externalkeys.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "platform/userinfo.h"
#include "qsh32/agent/sshagentkeys.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/net/net_test_support.h"

namespace {

std::vector<std::string> g_boxes;

void RecordBox(const std::string& text, const std::string& caption) {
  g_boxes.push_back(caption + " | " + text);
}

class ExternalKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GetSettings()) InitDefaultSettings();
    ClearProviders();
    g_boxes.clear();
    EkSetMessageBoxProc(RecordBox);
  }
  void TearDown() override {
    EkDestroy();
    ClearProviders();
    EkSetMessageBoxProc(nullptr);
  }

  // A runtime folder without an agent.
  kvtest::TempDir runtime_;
  kvtest::EnvScope env_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
};

std::vector<std::string> ProviderNames(SshExternalKeys layer) {
  std::vector<std::string> names;
  std::string name, text;
  for (unsigned int i = 0; ssh_client_ek_get_provider(layer, i, &name, &text); ++i)
    names.push_back(name);
  return names;
}

TEST_F(ExternalKeysTest, WithoutAHandleNothingIsThere) {
  EXPECT_EQ(EkGetHandle(), nullptr);
  EkDestroy();  // harmless without a handle
  EXPECT_EQ(EkGetHandle(), nullptr);
}

TEST_F(ExternalKeysTest, EnabledTokenEntriesAreRefusedWithTheirBoxAndTheAgentIsAddedLast) {
  struct Entry {
    const char* type;
    const char* init;
    bool enabled;
  } entries[] = {
      {"PKCS #11", "/usr/lib/disabled.so", false},
      {"PKCS #11", "/usr/lib/token.so", true},
      {"pkcs #11", "/usr/lib/other-case.so", true},
      {"Other", "/usr/lib/other.so", true},
  };
  for (const Entry& e : entries) AddProvider(e.type, e.init, e.enabled);
  EkInitialize();
  SshExternalKeys layer = EkGetHandle();
  ASSERT_NE(layer, nullptr);
  // Only the enabled entry of type "PKCS #11" was tried; the token provider
  // refuses a string without its "dll(...)" part, and the layer said so once.
  EXPECT_EQ(g_boxes, (std::vector<std::string>{
                         "Adding PKCS #11 Provider Failed | Adding PKCS #11 provider with "
                         "initialization string '/usr/lib/token.so' failed."}));
  EXPECT_EQ(ProviderNames(layer), (std::vector<std::string>{"cadrelle"}));
  std::string name, text;
  ASSERT_TRUE(ssh_client_ek_get_provider(layer, 0, &name, &text));
  EXPECT_TRUE(ssh_client_ek_is_gafp_provider(layer, text.c_str()));

  // Starting again replaces the layer; destroying leaves none.
  EkInitialize();
  EXPECT_NE(EkGetHandle(), nullptr);
  EXPECT_EQ(ProviderNames(EkGetHandle()), (std::vector<std::string>{"cadrelle"}));
  EkDestroy();
  EXPECT_EQ(EkGetHandle(), nullptr);
}

TEST_F(ExternalKeysTest, AnEntryWithoutItsThirdFieldEndsTheReading) {
  if (CConfig* store = GetSettings()) {
    store->ListAdd(setting::kProviders, "PKCS #11=/usr/lib/first.so");
  }
  AddProvider("PKCS #11", "/usr/lib/after.so", true);
  EkInitialize();
  EXPECT_TRUE(g_boxes.empty()) << g_boxes[0];
  EXPECT_EQ(ProviderNames(EkGetHandle()), (std::vector<std::string>{"cadrelle"}));
}

TEST_F(ExternalKeysTest, NoAgentIsAvailableWithoutItsSocketAndLock) {
  EXPECT_FALSE(IsAgentAvailable());
}

using Updates = std::vector<std::pair<int, int>>;

// Each event sets the provider indicator by its own rule, then the agent
// indicator from whether the agent runs and how many keys it offers.
TEST(ExternalKeyEvents, EachEventSetsTheProviderIndicatorByItsRuleAndTheAgentIndicatorLast) {
  const int kSame = -2;
  struct Case {
    const char* what;
    EkEventFacts facts;  // event, agent provider, agent key, agent keys, other keys, agent up
    Updates updates;
  } cases[] = {
      {"token inserted, no key yet", {1, false, false, 0, 0, false}, {{1, kSame}, {kSame, -1}}},
      {"token inserted with keys", {1, false, false, 0, 2, false}, {{2, kSame}, {kSame, -1}}},
      {"token removed, no key left", {2, false, false, 0, 0, true}, {{0, kSame}, {kSame, 0}}},
      {"token removed, keys left", {2, false, false, 1, 1, true}, {{2, kSame}, {kSame, 1}}},
      {"token key available", {3, false, false, 0, 1, false}, {{2, kSame}, {kSame, -1}}},
      {"agent key available", {3, true, true, 1, 0, true}, {{kSame, 1}}},
      {"token key gone, none left", {4, false, false, 0, 0, true}, {{0, kSame}, {kSame, 0}}},
      {"token key gone, one left", {4, false, false, 0, 1, true}, {{2, kSame}, {kSame, 0}}},
      {"agent key gone, no token keys", {4, true, true, 0, 0, true}, {{0, kSame}, {kSame, 0}}},
      {"agent key gone, token keys", {4, true, true, 2, 3, true}, {{2, kSame}, {kSame, 1}}},
      {"provider failed, no keys", {5, false, false, 0, 0, false}, {{0, kSame}, {kSame, -1}}},
      {"provider failed, keys", {5, false, false, 0, 4, false}, {{2, kSame}, {kSame, -1}}},
      {"token provider added", {6, false, false, 0, 3, true}, {{0, kSame}, {kSame, 0}}},
      {"agent provider added", {6, true, false, 1, 0, true}, {{kSame, 1}}},
      {"agent came without keys", {7, true, false, 0, 0, true}, {{kSame, 0}}},
      {"agent went", {7, true, false, 0, 2, false}, {{kSame, -1}}},
      {"keys still listed, agent gone", {0, false, false, 2, 0, false}, {{kSame, -1}}},
      {"unknown event, keys", {-1, false, false, 2, 0, true}, {{kSame, 1}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EkStatusUpdates(c.facts), c.updates) << c.what;
  }
}

// A token provider of a test type in the layer's place, offering as many
// keys as the test says (they are only counted).
unsigned int g_token_keys = 0;

class CountedKeys : public SshExternalKeyProvider {
 public:
  bool WaitingForKeys() override { return false; }
  bool GetKeyPair(unsigned int index, SshPublicKey* pub, SshPrivateKey* prv) override {
    *pub = nullptr;
    *prv = nullptr;
    return index < g_token_keys;
  }
  bool GetCertificate(unsigned int, std::string*, SshPrivateKey*, std::string*) override {
    return false;
  }
  std::string KeyPathOf(SshPrivateKey) override { return ""; }
  bool IsAgentKeyPath(const std::string&) override { return false; }
  std::string LabelOf(SshPrivateKey) override { return ""; }
  bool PrivateKeyAvailable(const std::string&) override { return false; }
};

Updates g_updates;

void RecordStatus(int provider, int agent) { g_updates.emplace_back(provider, agent); }

class ExternalKeyEventsTest : public ExternalKeysTest {
 protected:
  void SetUp() override {
    ExternalKeysTest::SetUp();
    g_token_keys = 0;
    g_updates.clear();
    EkSetTokenProviderTypeForTesting("testtoken");
    ssh_client_ek_register_type(
        "testtoken",
        [](const char*, SshEkProviderSite* site) -> SshExternalKeyProvider* {
          site->text = "Test token";
          return new CountedKeys;
        },
        false);
    EkSetStatusProc(RecordStatus);
  }
  void TearDown() override {
    ExternalKeysTest::TearDown();
    ssh_client_ek_register_type("testtoken", nullptr, false);
    EkSetTokenProviderTypeForTesting(nullptr);
    EkSetStatusProc(nullptr);
    nettest::RunUntil([] { return false; }, 50);
  }
};

TEST_F(ExternalKeyEventsTest, TheLayersEventsReachTheStatusSeamAsTheRulesSay) {
  AddProvider("PKCS #11", "/usr/lib/test-token.so", true);
  EkInitialize();
  SshExternalKeys layer = EkGetHandle();
  ASSERT_NE(layer, nullptr);
  EXPECT_TRUE(g_boxes.empty());
  // The agent provider looks for the agent once and reports what it found.
  ASSERT_TRUE(nettest::RunUntil([] { return !g_updates.empty(); }, 5000));
  EXPECT_EQ(g_updates, (Updates{{-2, -1}}));

  std::string token, agent, text;
  ASSERT_TRUE(ssh_client_ek_get_provider(layer, 0, &token, &text));
  ASSERT_TRUE(ssh_client_ek_get_provider(layer, 1, &agent, &text));
  struct Step {
    const char* what;
    unsigned int token_keys;
    int event;
    std::string provider, key_path;
    Updates updates;
  } steps[] = {
      {"token inserted", 0, 1, token, "", {{1, -2}, {-2, -1}}},
      {"a token with a key inserted", 1, 1, token, "", {{2, -2}, {-2, -1}}},
      {"its key available", 1, 3, token, token + "key1", {{2, -2}, {-2, -1}}},
      {"an agent key available", 1, 3, agent, agent + "00ff", {{-2, -1}}},
      {"the token key gone", 0, 4, token, token + "key1", {{0, -2}, {-2, -1}}},
      {"the token provider added", 0, 6, token, "", {{0, -2}, {-2, -1}}},
      {"the agent provider added", 0, 6, agent, "", {{-2, -1}}},
      {"the agent's state", 0, 7, agent, "", {{-2, -1}}},
  };
  for (const Step& step : steps) {
    g_updates.clear();
    g_token_keys = step.token_keys;
    ssh_client_ek_notify(layer, step.event, step.provider.c_str(), step.key_path.c_str());
    EXPECT_EQ(g_updates, step.updates) << step.what;
  }
  // Without a seam the events go nowhere; without a layer nothing comes.
  EkSetStatusProc(nullptr);
  g_updates.clear();
  ssh_client_ek_notify(layer, 1, token.c_str(), "");
  EXPECT_TRUE(g_updates.empty());
}

std::vector<std::vector<std::string>> g_started;

void RecordStart(const std::vector<std::string>& argv) { g_started.push_back(argv); }

// No agent takes the request for its window: the agent program is started
// from beside this program (or by name), with nothing but its path.
TEST_F(ExternalKeysTest, OpeningTheAgentsWindowWithoutAnAgentStartsTheAgentProgram) {
  g_started.clear();
  EkSetAgentStarterForTesting(RecordStart);
  OpenAgentGui();
  EkSetAgentStarterForTesting(nullptr);
  std::string own = platform::ExecutablePath();
  std::string beside = own.substr(0, own.rfind('/')) + "/pellwode";
  const std::string expected = access(beside.c_str(), X_OK) == 0 ? beside : "pellwode";
  EXPECT_EQ(g_started, (std::vector<std::vector<std::string>>{{expected}}));
}

}  // namespace
