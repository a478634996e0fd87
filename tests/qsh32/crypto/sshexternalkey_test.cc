// The external-key layer: provider types, the layer as one provider over
// several, the agent's keys told apart, events passed on, and key handles
// without private material.
#include "qsh32/crypto/sshexternalkey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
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
  // The first key carries `certificate` when it is set.
  bool GetCertificate(unsigned int index, std::string* cert, SshPrivateKey* prv,
                      std::string* path) override {
    if (index > 0 || certificate.empty() || handles_.empty()) return false;
    *cert = certificate;
    *prv = handles_[0];
    *path = KeyPathOf(handles_[0]);
    return true;
  }
  void SetEnabled(bool enabled) override { switched.push_back(enabled); }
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
  std::string certificate;
  std::vector<std::string> signed_with;
  std::vector<bool> switched;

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

TEST_F(ExternalKeyLayerTest, AKeyPathBelongsToTheProviderWithTheLongestNameThatBeginsIt) {
  // "test-tokens" begins "test-tokens.1:0" too: the second provider's keys
  // are still its own.
  ASSERT_EQ(0, ssh_client_ek_add_provider(layer_, "test-tokens", "a"));
  ASSERT_EQ(0, ssh_client_ek_add_provider(layer_, "test-tokens", "b"));
  SshExternalKeyProvider* all = ssh_client_ek_provider(layer_);
  ASSERT_EQ(g_made.size(), 2u);
  g_made[1]->gone = "test-tokens.1:0";
  EXPECT_FALSE(all->PrivateKeyAvailable("test-tokens.1:0"));
  EXPECT_TRUE(all->PrivateKeyAvailable("test-tokens.1:1"));
  std::string text;
  ASSERT_TRUE(ssh_client_ek_get_labels(layer_, "test-tokens.1:1", nullptr, &text, nullptr));
  EXPECT_EQ(text, "tokens b");
  ASSERT_TRUE(ssh_client_ek_get_labels(layer_, "test-tokens1", nullptr, &text, nullptr));
  EXPECT_EQ(text, "tokens a");
}

TEST_F(ExternalKeyLayerTest, ADisabledProviderKeepsItsKeysListedButOffersNoneToLogIn) {
  ASSERT_EQ(0, ssh_client_ek_add_provider(layer_, "test-tokens", "a"));
  ASSERT_EQ(0, ssh_client_ek_add_provider(layer_, "test-agent", nullptr));
  SshExternalKeyProvider* all = ssh_client_ek_provider(layer_);
  EXPECT_TRUE(ssh_client_ek_provider_enabled(layer_, "test-tokens"));
  EXPECT_FALSE(ssh_client_ek_provider_enabled(layer_, "nobody"));
  EXPECT_NE(ssh_client_ek_enable_provider(layer_, "nobody", false), 0);

  // Disabling all switches the token provider, never the agent's.
  ASSERT_EQ(0, ssh_client_ek_enable_providers(layer_, false));
  EXPECT_FALSE(ssh_client_ek_provider_enabled(layer_, "test-tokens"));
  EXPECT_TRUE(ssh_client_ek_provider_enabled(layer_, "test-agent"));
  EXPECT_EQ(g_made[0]->switched, std::vector<bool>{false});
  EXPECT_TRUE(g_made[1]->switched.empty());
  EXPECT_EQ(ssh_client_ek_get_available_key_count(layer_), 1u);
  EXPECT_FALSE(all->PrivateKeyAvailable("test-tokens0"));
  g_made[0]->waiting = true;
  EXPECT_FALSE(all->WaitingForKeys());
  SshPublicKey pub = nullptr;
  SshPrivateKey prv = nullptr;
  ASSERT_TRUE(all->GetKeyPair(0, &pub, &prv));
  EXPECT_EQ(all->KeyPathOf(prv), "test-agent0");
  EXPECT_FALSE(all->GetKeyPair(1, &pub, &prv));
  std::string path;
  for (unsigned int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(ssh_client_ek_get_key(layer_, i, &path, nullptr, nullptr));
  }
  EXPECT_FALSE(ssh_client_ek_get_key(layer_, 3, &path, nullptr, nullptr));

  // Enabling again, once: a repeated call switches nothing.
  ASSERT_EQ(0, ssh_client_ek_enable_provider(layer_, "test-tokens", true));
  ASSERT_EQ(0, ssh_client_ek_enable_provider(layer_, "test-tokens", true));
  EXPECT_EQ(g_made[0]->switched, (std::vector<bool>{false, true}));
  EXPECT_EQ(ssh_client_ek_get_available_key_count(layer_), 3u);
  EXPECT_TRUE(all->WaitingForKeys());
}

TEST_F(ExternalKeyLayerTest, KeysAreListedWithTheirLabelsCertificatesAndPublicKeys) {
  ASSERT_EQ(0, ssh_client_ek_add_provider(layer_, "test-agent", nullptr));
  ASSERT_EQ(0, ssh_client_ek_add_provider(layer_, "test-tokens", "a"));
  g_made[1]->certificate = std::string("\x30\x03\x02\x01\x00", 5);

  struct Row {
    unsigned int index;
    const char* path;
    const char* label;
    bool has_certificate;
  } rows[] = {{0, "test-agent0", "label of test-agent0", false},
              {1, "test-tokens0", "label of test-tokens0", true},
              {2, "test-tokens1", "label of test-tokens1", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    std::string path, label;
    unsigned int usage = 99;
    ASSERT_TRUE(ssh_client_ek_get_key(layer_, r.index, &path, &label, &usage));
    EXPECT_EQ(path, r.path);
    EXPECT_EQ(label, r.label);
    EXPECT_EQ(usage, 0u);
    const unsigned char* der = nullptr;
    size_t len = 0;
    std::string cert_path;
    EXPECT_EQ(ssh_client_ek_get_certificate(layer_, r.index, &der, &len, &cert_path),
              r.has_certificate);
    if (r.has_certificate) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(der), len), g_made[1]->certificate);
      EXPECT_EQ(cert_path, r.path);
      // The bytes stay where they are while the layer lives.
      const unsigned char* again = nullptr;
      ASSERT_TRUE(ssh_client_ek_get_certificate(layer_, r.index, &again, &len, nullptr));
      EXPECT_EQ(again, der);
    }
    SshPublicKey key = nullptr;
    ASSERT_TRUE(ssh_client_ek_get_pubkey(layer_, r.path, &key));
    SshPublicKey shared = ssh_private_key_derive_public_key(cryptotest::SharedRsaKey());
    EXPECT_TRUE(ssh_public_key_equal(key, shared));
    ssh_public_key_free(shared);
    ssh_public_key_free(key);
    std::string provider_label = "x", key_label;
    ASSERT_TRUE(ssh_client_ek_get_labels(layer_, r.path, &provider_label, nullptr, &key_label));
    EXPECT_EQ(provider_label, "");
    EXPECT_EQ(key_label, r.label);
  }
  SshPublicKey key = nullptr;
  EXPECT_FALSE(ssh_client_ek_get_pubkey(layer_, "test-tokens7", &key));
  EXPECT_FALSE(ssh_client_ek_get_pubkey(layer_, "elsewhere", &key));
  EXPECT_FALSE(ssh_client_ek_get_labels(layer_, "elsewhere", nullptr, nullptr, nullptr));
  EXPECT_FALSE(ssh_client_ek_get_key(nullptr, 0, nullptr, nullptr, nullptr));
}

TEST(ExternalKeyPin, ProvidersAskThePinThroughTheLayersCallback) {
  struct Ctx {
    SshExternalKeys layer = nullptr;
    std::vector<std::string> asked;
  } ctx;
  ASSERT_EQ(0, ssh_client_ek_initialize(
                   [](SshExternalKeys l, void* c) { static_cast<Ctx*>(c)->layer = l; }, nullptr,
                   [](const char* key_path, const char* prompt, void* c) -> char* {
                     static_cast<Ctx*>(c)->asked.push_back(std::string(key_path) + " " +
                                                           (prompt ? prompt : "(none)"));
                     return prompt ? nullptr : ssh_xstrdup("1234");
                   },
                   &ctx, 0));
  char* pin = ssh_client_ek_ask_pin(ctx.layer, "p0", nullptr);
  ASSERT_NE(pin, nullptr);
  EXPECT_STREQ(pin, "1234");
  ssh_xfree_secret(pin);
  EXPECT_EQ(ssh_client_ek_ask_pin(ctx.layer, "p0", "Wrong PIN, enter PIN again"), nullptr);
  EXPECT_EQ(ctx.asked, (std::vector<std::string>{"p0 (none)", "p0 Wrong PIN, enter PIN again"}));
  ssh_client_ek_destroy(ctx.layer);
  EXPECT_EQ(ssh_client_ek_ask_pin(nullptr, "p0", nullptr), nullptr);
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
