// The client's record for a connection: what comes from the settings
// store, what from the connection, and the algorithms set afterwards.
#include "client/session/sshclientconfig.h"

#include <gtest/gtest.h>

#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "tests/client/session/config_test_support.h"

namespace {

using configtest::ConfigPtr;

// Supplies the connection half of the record, with a password and all three forwarding switches
// on, so that a test only has to change what it wants different. The other half comes from a
// CConfig, which needs its defaults registered before values are set and the record is built.
// Ciphers and compression can be replaced later on the finished record.
SshClientConfigSource Source() {
  SshClientConfigSource source;
  source.host = "server.example";
  source.user = "ann";
  source.port = "2222";
  source.password = "preset secret";
  source.forward_x11 = true;
  source.forward_agent = true;
  source.forward_agent_ssh1 = true;
  return source;
}

// The stored numbers differ from one another, so a value landing in the wrong field shows. Agent
// forwarding for SSH1 is recorded as 2, unlike the plain switches, which become 1.
TEST(ClientConfig, SettingsAndConnectionFillTheRecord) {
  CConfig store;
  RegisterDefaultSettings(&store);
  store.SetInt(setting::kX11Display, 3);
  store.SetBool(setting::kStrict, true);
  store.SetBool(setting::kSendNoopPackets, true);
  store.SetInt(setting::kNoOpInterval, 45);
  store.SetInt(setting::kRekeyInterval, 120);
  ConfigPtr config(ssh_client_config_from_settings(store, Source()));
  EXPECT_EQ(1, config->client);
  EXPECT_EQ(3, config->x11_display);
  EXPECT_EQ(1, config->StrictHostkeyChecking);
  EXPECT_EQ(1, config->send_noop);
  EXPECT_EQ(45, config->NoOpTimeout);
  EXPECT_EQ(120u, config->RekeyIntervalSeconds);
  EXPECT_EQ(nullptr, config->IdentityFile);
  EXPECT_STREQ("server.example", config->Host);
  EXPECT_STREQ("ann", config->User);
  EXPECT_STREQ("2222", config->Port);
  EXPECT_STREQ("preset secret", config->preset_password);
  EXPECT_EQ(1, config->ForwardX11);
  EXPECT_EQ(1, config->ForwardAgent);
  EXPECT_EQ(2, config->Ssh1AgentCompatibility);
  EXPECT_EQ(0, config->Batchmode);
  EXPECT_EQ(0, config->GatewayPorts);
  ASSERT_NE(nullptr, config->MACs);
  ASSERT_NE(nullptr, config->Ciphers);
}

TEST(ClientConfig, StrictOffAndNoPasswordAndNoForwarding) {
  CConfig store;
  RegisterDefaultSettings(&store);
  store.SetBool(setting::kStrict, false);
  SshClientConfigSource source = Source();
  // An empty password must become a null pointer, not an empty string, so that no preset password
  // appears to exist.
  source.password.clear();
  source.forward_x11 = source.forward_agent = source.forward_agent_ssh1 = false;
  ConfigPtr config(ssh_client_config_from_settings(store, source));
  EXPECT_EQ(0, config->StrictHostkeyChecking);
  EXPECT_EQ(nullptr, config->preset_password);
  EXPECT_EQ(0, config->ForwardX11);
  EXPECT_EQ(0, config->ForwardAgent);
  EXPECT_EQ(0, config->Ssh1AgentCompatibility);
}

TEST(ClientConfig, AlgorithmsAfterTheLayersExist) {
  // Compression is on only when the first name in the list is zlib, in either case; a later zlib,
  // a partial name or no list leaves it off.
  const struct {
    const char* compression;
    int on;
  } cases[] = {{"zlib,none", 1}, {"ZLIB,none", 1}, {"none,zlib", 0}, {"zli", 0}, {nullptr, 0}};
  CConfig store;
  RegisterDefaultSettings(&store);
  // One record serves all rows, so those expecting 0 also prove that an earlier 1 is cleared.
  ConfigPtr config(ssh_client_config_from_settings(store, Source()));
  for (const auto& c : cases) {
    ssh_client_config_set_algorithms(config.get(), "3des-cbc,aes128-cbc", c.compression);
    EXPECT_EQ(c.on, config->Compression) << (c.compression ? c.compression : "(none)");
    EXPECT_STREQ("3des-cbc,aes128-cbc", config->Ciphers);
  }
}

}  // namespace
