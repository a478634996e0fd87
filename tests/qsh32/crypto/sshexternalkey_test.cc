// The external-key layer: provider types, the layer as one provider over
// several, the agent's keys told apart, events passed on, and key handles
// without private material.
#include "qsh32/crypto/sshexternalkey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qsh32/crypto/sshpkblob.h"
#include "tests/qsh32/crypto/crypto_test_util.h"

namespace {

// A provider with fixed keys whose paths are its name and a number.
class FakeProvider : public SshExternalKeyProvider {
 public:
  FakeProvider(const SshEkProviderSite& site, int keys, bool sha2) : site_(site), sha2_(sha2) {
    for (int i = 0; i < keys; ++i) {
      SshPublicKey pub = ssh_private_key_derive_public_key(cryptotest::SharedRsaKey());
      publics_.push_back(pub);
      handles_.push_back(ssh_ek_private_key_handle(pub));
    }
  }
  ~FakeProvider() override {
    for (SshPublicKey k : publics_) ssh_public_key_free(k);
    for (SshPrivateKey k : handles_) ssh_private_key_free(k);
    destroyed++;
  }
  bool WaitingForKeys() override { return waiting; }
  bool GetKeyPair(unsigned int index, SshPublicKey* pub, SshPrivateKey* prv) override {
    if (index >= handles_.size()) return false;
    *pub = publics_[index];
    *prv = handles_[index];
    return true;
  }
  bool GetCertificate(unsigned int, std::string*, SshPrivateKey*, std::string*) override {
    return false;
  }
  std::string KeyPathOf(SshPrivateKey key) override {
    for (size_t i = 0; i < handles_.size(); ++i)
      if (handles_[i] == key) return site_.name + std::to_string(i);
    return "";
  }
  bool IsAgentKeyPath(const std::string&) override { return false; }
  std::string LabelOf(SshPrivateKey key) override { return "label of " + KeyPathOf(key); }
  bool PrivateKeyAvailable(const std::string& path) override { return path != gone; }
  bool CanSignRsaSha2(SshPrivateKey) override { return sha2_; }
  SshOperationHandle SignAsync(SshPrivateKey key, const unsigned char*, size_t, SshPrivateKeySignCB,
                               void*) override {
    signed_with.push_back(KeyPathOf(key));
    return nullptr;
  }

  static int destroyed;
  bool waiting = false;
  std::string gone;
  std::vector<std::string> signed_with;

 private:
  SshEkProviderSite site_;
  bool sha2_;
  std::vector<SshPublicKey> publics_;
  std::vector<SshPrivateKey> handles_;
};
int FakeProvider::destroyed = 0;

std::vector<FakeProvider*> g_made;

SshExternalKeyProvider* MakeTwoKeys(const char* init, SshEkProviderSite* site) {
  if (init && std::string(init) == "refuse") return nullptr;
  site->text = std::string("tokens ") + (init ? init : "");
  g_made.push_back(new FakeProvider(*site, 2, true));
  return g_made.back();
}
SshExternalKeyProvider* MakeAgent(const char*, SshEkProviderSite* site) {
  site->text = "the agent";
  g_made.push_back(new FakeProvider(*site, 1, false));
  return g_made.back();
}

struct Events {
  std::vector<std::string> seen;
};
void Notify(int event, const char* provider, const char* key_path, void* ctx) {
  static_cast<Events*>(ctx)->seen.push_back(std::to_string(event) + " " + provider + " " +
                                            key_path);
}

class ExternalKeyLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_made.clear();
    FakeProvider::destroyed = 0;
    ssh_client_ek_register_type("test-tokens", MakeTwoKeys, false);
    ssh_client_ek_register_type("test-agent", MakeAgent, true);
    ASSERT_EQ(
        0, ssh_client_ek_initialize([](SshExternalKeys layer,
                                       void* ctx) { *static_cast<SshExternalKeys*>(ctx) = layer; },
                                    nullptr, nullptr, &layer_, 0));
    ASSERT_NE(layer_, nullptr);
  }
  void TearDown() override { ssh_client_ek_destroy(layer_); }

  SshExternalKeys layer_ = nullptr;
};

TEST_F(ExternalKeyLayerTest, OnlyRegisteredTypesAreAddedAndARefusedStringAddsNothing) {
  struct Case {
    const char* type;
    const char* init;
    bool added;
  } cases[] = {
      {"test-tokens", "lib.so", true},    {"test-tokens", "refuse", false},
      {"unknown", nullptr, false},        {"PKCS #11", "lib.so", false},
      {"pkcs11-not-yet", nullptr, false}, {"test-agent", nullptr, true},
  };
  unsigned int expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(ssh_client_ek_add_provider(layer_, c.type, c.init) == 0, c.added);
    expected += c.added;
  }
  std::string name, text;
  unsigned int n = 0;
  while (ssh_client_ek_get_provider(layer_, n, &name, &text)) ++n;
  EXPECT_EQ(n, expected);
  ASSERT_TRUE(ssh_client_ek_get_provider(layer_, 0, &name, &text));
  EXPECT_EQ(name, "test-tokens");
  EXPECT_EQ(text, "tokens lib.so");
  EXPECT_TRUE(ssh_client_ek_is_gafp_provider(layer_, "the agent"));
  EXPECT_FALSE(ssh_client_ek_is_gafp_provider(layer_, "tokens lib.so"));
  EXPECT_EQ(ssh_client_ek_add_provider(nullptr, "test-tokens", nullptr), 1);
}

TEST_F(ExternalKeyLayerTest, TheLayerOffersEveryProvidersKeysInTurnAndRoutesEachKeyToItsOwner) {
  ASSERT_EQ(0, ssh_client_ek_add_provider(layer_, "test-tokens", "a"));
  ASSERT_EQ(0, ssh_client_ek_add_provider(layer_, "test-agent", nullptr));
  ASSERT_EQ(0, ssh_client_ek_add_provider(layer_, "test-tokens", "b"));
  SshExternalKeyProvider* all = ssh_client_ek_provider(layer_);
  ASSERT_NE(all, nullptr);

  std::vector<std::string> paths;
  SshPublicKey pub = nullptr;
  SshPrivateKey prv = nullptr;
  for (unsigned int i = 0; all->GetKeyPair(i, &pub, &prv); ++i)
    paths.push_back(all->KeyPathOf(prv));
  // A second provider of a type gets its own name, so its paths differ.
  EXPECT_EQ(paths, (std::vector<std::string>{"test-tokens0", "test-tokens1", "test-agent0",
                                             "test-tokens.1:0", "test-tokens.1:1"}));
  EXPECT_EQ(ssh_client_ek_get_available_key_count(layer_), 5u);
  EXPECT_EQ(ssh_client_ek_get_available_gafp_key_count(layer_), 1u);
  EXPECT_TRUE(ssh_client_ek_is_gafp_key(layer_, "test-agent0"));
  EXPECT_FALSE(ssh_client_ek_is_gafp_key(layer_, "test-tokens0"));
  EXPECT_FALSE(ssh_client_ek_is_gafp_key(layer_, "elsewhere"));

  ASSERT_TRUE(all->GetKeyPair(2, &pub, &prv));
  EXPECT_EQ(all->LabelOf(prv), "label of test-agent0");
  EXPECT_FALSE(all->CanSignRsaSha2(prv));
  all->SignAsync(prv, nullptr, 0, nullptr, nullptr);
  ASSERT_TRUE(all->GetKeyPair(4, &pub, &prv));
  EXPECT_TRUE(all->CanSignRsaSha2(prv));
  all->SignAsync(prv, nullptr, 0, nullptr, nullptr);
  ASSERT_EQ(g_made.size(), 3u);
  EXPECT_EQ(g_made[1]->signed_with, std::vector<std::string>{"test-agent0"});
  EXPECT_EQ(g_made[2]->signed_with, std::vector<std::string>{"test-tokens.1:1"});
  EXPECT_TRUE(g_made[0]->signed_with.empty());

  g_made[0]->gone = "test-tokens1";
  EXPECT_FALSE(all->PrivateKeyAvailable("test-tokens1"));
  EXPECT_TRUE(all->PrivateKeyAvailable("test-tokens0"));
  EXPECT_FALSE(all->PrivateKeyAvailable("nobody's key"));

  EXPECT_FALSE(all->WaitingForKeys());
  g_made[1]->waiting = true;
  EXPECT_TRUE(all->WaitingForKeys());

  ssh_client_ek_destroy(layer_);
  layer_ = nullptr;
  EXPECT_EQ(FakeProvider::destroyed, 3);
}

TEST(ExternalKeyEvents, ProviderEventsReachTheNotifyCallbackWithTheLayersContext) {
  struct Ctx {
    SshExternalKeys layer = nullptr;
    Events events;
  } ctx;
  ASSERT_EQ(0, ssh_client_ek_initialize(
                   [](SshExternalKeys l, void* c) { static_cast<Ctx*>(c)->layer = l; },
                   [](int event, const char* provider, const char* key_path, void* c) {
                     Notify(event, provider, key_path, &static_cast<Ctx*>(c)->events);
                   },
                   nullptr, &ctx, 0));
  ASSERT_NE(ctx.layer, nullptr);
  ssh_client_ek_notify(ctx.layer, SSH_EK_EVENT_KEY_AVAILABLE, "p", "p0");
  ssh_client_ek_notify(ctx.layer, SSH_EK_EVENT_KEY_UNAVAILABLE, nullptr, nullptr);
  ssh_client_ek_destroy(ctx.layer);
  ssh_client_ek_notify(nullptr, SSH_EK_EVENT_KEY_AVAILABLE, "p", "p0");  // no layer: nothing
  EXPECT_EQ(ctx.events.seen, (std::vector<std::string>{"3 p p0", "4  "}));
}

TEST(ExternalKeyHandle, AHandleCarriesThePublicHalfAndItsSchemeButCannotSign) {
  SshPublicKey pub = ssh_private_key_derive_public_key(cryptotest::SharedRsaKey());
  SshPrivateKey handle = ssh_ek_private_key_handle(pub);
  ASSERT_NE(handle, nullptr);
  SshPublicKey back = ssh_private_key_derive_public_key(handle);
  EXPECT_TRUE(ssh_public_key_equal(back, pub));
  ssh_public_key_free(back);
  const char* scheme = nullptr;
  ASSERT_EQ(SSH_CRYPTO_OK, ssh_compat_rsa_private_key_change_scheme(handle, 0));
  ssh_private_key_get_info(handle, SSH_PKF_SIGN, &scheme, SSH_PKF_END);
  EXPECT_STREQ(scheme, "rsa-pkcs1-md5");
  unsigned char* sig = nullptr;
  size_t sig_len = 0;
  EXPECT_NE(SSH_CRYPTO_OK, ssh_private_key_sign(handle, reinterpret_cast<const unsigned char*>("x"),
                                                1, &sig, &sig_len));
  ssh_private_key_free(handle);
  ssh_public_key_free(pub);
  EXPECT_EQ(ssh_ek_private_key_handle(nullptr), nullptr);
}

}  // namespace
