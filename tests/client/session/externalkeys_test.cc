// The client's external-key layer: which configured providers are added
// (token providers are refused with their box until the token support
// exists), the agent always last, and the handle's life.
#include "client/session/externalkeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/test_sshd.h"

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
  // Only the enabled entry of type "PKCS #11" was tried; the library has no
  // token provider type yet, so it refused it and said so once.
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

}  // namespace
