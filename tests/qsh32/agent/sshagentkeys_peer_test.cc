// The agent's external-key provider against the real agent
// (kv_agent_headless): the key list at start and after the agent's store
// changes, key paths and labels, signatures in the scheme selected on the
// handle, an aborted signature, a key deleted while its handle is held,
// and no agent at all.
#include "qsh32/agent/sshagentkeys.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "qsh32/agent/sshagentconnect.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/crypto/sshhash.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/crypto/sshpkexport.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/env_scope.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "tests/qsh32/net/net_test_support.h"

namespace {

using nettest::RunUntil;

std::string BlobOf(SshPrivateKey key) {
  SshPublicKey pub = ssh_private_key_derive_public_key(key);
  unsigned char* blob = nullptr;
  size_t len = ssh_encode_pubkeyblob(pub, &blob);
  std::string out(reinterpret_cast<const char*>(blob), len);
  ssh_xfree(blob);
  ssh_public_key_free(pub);
  return out;
}

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string Sha1Hex(const std::string& bytes) {
  unsigned char digest[20];
  EXPECT_EQ(SSH_CRYPTO_OK, ssh_hash_of_buffer("sha1", bytes.data(), bytes.size(), digest));
  return Hex(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Hands a key pair to the agent as the client's key pages do.
int AddToAgent(SshPrivateKey key, const std::string& comment) {
  unsigned char* prv = nullptr;
  size_t prv_len = 0;
  if (ssh_private_key_export(key, "none", nullptr, 0, &prv, &prv_len) != SSH_CRYPTO_OK) return -3;
  std::string blob = BlobOf(key);
  PellwodeKeyEntry entry = {
      1, -1, 1, comment.c_str(), reinterpret_cast<const unsigned char*>(blob.data()), blob.size()};
  struct Done {
    bool done = false;
    int status = -2;
  } done;
  PellwodeHandle handle = PELLWODE_Available(0, 0);
  int started = handle ? PELLWODE_AddKeyPair(
                             handle, -1,
                             [](int status, void* ctx) {
                               static_cast<Done*>(ctx)->status = status;
                               static_cast<Done*>(ctx)->done = true;
                             },
                             &done, &entry, prv, prv_len)
                       : -1;
  ssh_memzero(prv, prv_len);
  ssh_xfree(prv);
  if (started != 0) return -4;
  RunUntil([&done] { return done.done; }, 20000);
  return done.status;
}

struct Signature {
  bool done = false;
  SshCryptoStatus status = SSH_CRYPTO_UNSUPPORTED;
  std::string bytes;
};

void SignDone(SshCryptoStatus status, const unsigned char* sig, size_t len, void* ctx) {
  Signature* s = static_cast<Signature*>(ctx);
  s->status = status;
  if (sig) s->bytes.assign(reinterpret_cast<const char*>(sig), len);
  s->done = true;
}

class AgentKeysPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kvtest::AgentToolPath("kv_agent_headless").empty()) << "build kv_agent_headless";
    env_.reset(new kvtest::EnvScope(dirs_.EnvVars()));
    ssh_event_loop_initialize();
    ssh_agent_ek_register();
  }
  void TearDown() override {
    if (layer_) ssh_client_ek_destroy(layer_);
    // Connections still being made or ended finish from the loop.
    RunUntil([] { return false; }, 200);
    env_.reset();
  }

  void StartLayer() {
    ASSERT_EQ(
        0, ssh_client_ek_initialize(
               [](SshExternalKeys l, void* c) { static_cast<AgentKeysPeerTest*>(c)->layer_ = l; },
               [](int event, const char*, const char* key_path, void* c) {
                 static_cast<AgentKeysPeerTest*>(c)->events_.push_back(std::to_string(event) + " " +
                                                                       key_path);
               },
               nullptr, this, 0));
    ASSERT_EQ(0, ssh_client_ek_add_provider(layer_, SSH_AGENT_EK_TYPE, nullptr));
    keys_ = ssh_client_ek_provider(layer_);
  }

  unsigned int KeyCount() { return ssh_client_ek_get_available_gafp_key_count(layer_); }

  kvtest::AgentDirs dirs_;
  std::unique_ptr<kvtest::EnvScope> env_;
  SshExternalKeys layer_ = nullptr;
  SshExternalKeyProvider* keys_ = nullptr;
  std::vector<std::string> events_;
};

TEST_F(AgentKeysPeerTest, KeysFollowTheAgentsStoreAndSignThroughTheAgent) {
  kvtest::AgentProcess agent(dirs_, {"--passphrase", "agent pass", "--set", "AllowAgentREMOVE=1"});
  ASSERT_TRUE(agent.WaitForLine("READY", 20000)) << agent.DebugText();
  StartLayer();
  std::string name, text;
  ASSERT_TRUE(ssh_client_ek_get_provider(layer_, 0, &name, &text));
  EXPECT_EQ(name, "cadrelle");
  EXPECT_TRUE(ssh_client_ek_is_gafp_provider(layer_, text.c_str()));
  EXPECT_TRUE(keys_->WaitingForKeys()) << "the first list is still on its way";
  ASSERT_TRUE(RunUntil([this] { return !keys_->WaitingForKeys(); }));
  EXPECT_EQ(KeyCount(), 0u);
  // The first list tells of the agent as it found it.
  EXPECT_EQ(events_, (std::vector<std::string>{"7 "}));
  events_.clear();

  SshPrivateKey rsa = cryptotest::SharedRsaKey();
  SshPrivateKey dsa = cryptotest::SharedDsaKey();
  ASSERT_EQ(AddToAgent(rsa, "ops: rsa in agent"), 0);
  ASSERT_EQ(AddToAgent(dsa, "dev: dsa in agent"), 0);
  // The agent's trigger file changes; the provider lists again.
  ASSERT_TRUE(RunUntil([this] { return KeyCount() == 2; })) << KeyCount();
  const std::string rsa_path = "cadrelle" + Sha1Hex(BlobOf(rsa));
  const std::string dsa_path = "cadrelle" + Sha1Hex(BlobOf(dsa));
  EXPECT_EQ(events_, (std::vector<std::string>{"3 " + rsa_path, "3 " + dsa_path}));

  SshPublicKey pub = nullptr;
  SshPrivateKey rsa_handle = nullptr, dsa_handle = nullptr;
  ASSERT_TRUE(keys_->GetKeyPair(0, &pub, &rsa_handle));
  SshPublicKey rsa_pub = ssh_private_key_derive_public_key(rsa);
  EXPECT_TRUE(ssh_public_key_equal(pub, rsa_pub));
  ssh_public_key_free(rsa_pub);
  ASSERT_TRUE(keys_->GetKeyPair(1, &pub, &dsa_handle));
  EXPECT_EQ(keys_->KeyPathOf(rsa_handle), rsa_path);
  EXPECT_EQ(keys_->LabelOf(rsa_handle), "rsa in agent");
  EXPECT_EQ(keys_->LabelOf(dsa_handle), "dsa in agent");
  EXPECT_TRUE(keys_->IsAgentKeyPath(rsa_path));
  EXPECT_TRUE(keys_->CanSignRsaSha2(rsa_handle));
  EXPECT_FALSE(keys_->CanSignRsaSha2(dsa_handle));

  const std::string data = "session data to sign";
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.data());
  struct Case {
    const char* name;
    SshPrivateKey key;
    SshPrivateKey handle;
    int use_sha1;  // -1: DSA; 2: the scheme itself is selected
    const char* scheme;
    const char* operation;  // what the agent is asked
  } cases[] = {
      {"rsa sha1", rsa, rsa_handle, 1, "rsa-pkcs1-sha1", "(hash-and-sign[pkcs1,sha1])"},
      {"rsa md5", rsa, rsa_handle, 0, "rsa-pkcs1-md5", "(hash-and-sign[pkcs1,md5])"},
      {"rsa sha256", rsa, rsa_handle, 2, "rsa-pkcs1-sha256", "(hash-and-sign[pkcs1,sha256])"},
      {"rsa sha512", rsa, rsa_handle, 2, "rsa-pkcs1-sha512", "(hash-and-sign[pkcs1,sha512])"},
      {"rsa sha1 after sha512", rsa, rsa_handle, 1, "rsa-pkcs1-sha1",
       "(hash-and-sign[pkcs1,sha1])"},
      {"dsa", dsa, dsa_handle, -1, "dsa-nist-sha1", "(hash-and-sign)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.use_sha1 == 2) {
      ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_select_scheme(c.handle, c.scheme));
    } else if (c.use_sha1 >= 0) {
      ASSERT_EQ(SSH_CRYPTO_OK, ssh_compat_rsa_private_key_change_scheme(c.handle, c.use_sha1));
    }
    Signature s;
    keys_->SignAsync(c.handle, bytes, data.size(), SignDone, &s);
    EXPECT_FALSE(s.done) << "never inside the call";
    ASSERT_TRUE(RunUntil([&s] { return s.done; }));
    ASSERT_EQ(s.status, SSH_CRYPTO_OK);
    SshPublicKey verify = ssh_private_key_derive_public_key(c.key);
    EXPECT_TRUE(ssh_public_key_verify_with_scheme(
        verify, c.scheme, reinterpret_cast<const unsigned char*>(s.bytes.data()), s.bytes.size(),
        bytes, data.size()));
    ssh_public_key_free(verify);
    std::string last_op;
    for (const std::string& line : agent.LinesWith("LOG"))
      if (line.find("Private key operation (") != std::string::npos) last_op = line;
    EXPECT_NE(last_op.find(c.operation), std::string::npos) << last_op;
  }
  EXPECT_TRUE(agent.LinesWith("LOG").size() >= 6u);

  // An aborted signature never reports.
  Signature aborted;
  SshOperationHandle op = keys_->SignAsync(rsa_handle, bytes, data.size(), SignDone, &aborted);
  ASSERT_NE(op, nullptr);
  ssh_operation_abort(op);
  RunUntil([] { return false; }, 500);
  EXPECT_FALSE(aborted.done);

  // The key deleted from the agent: gone from the list, its handle still
  // answers, and it is no longer available.
  kvtest::CommandResult del = kvtest::RunCommand(
      {kvtest::AgentToolPath("kv_agent_client"), "delete", Hex(BlobOf(rsa)), "ops"},
      dirs_.EnvEntries());
  ASSERT_EQ(del.status, 0) << del.output;
  ASSERT_NE(del.output.find("STATUS 0"), std::string::npos) << del.output;
  ASSERT_TRUE(RunUntil([this] { return KeyCount() == 1; })) << KeyCount();
  EXPECT_FALSE(keys_->PrivateKeyAvailable(rsa_path));
  EXPECT_TRUE(keys_->PrivateKeyAvailable(dsa_path));
  EXPECT_EQ(keys_->KeyPathOf(rsa_handle), rsa_path);
  EXPECT_EQ(events_.back(), "4 " + rsa_path);

  // The agent gone: its socket goes, the list fails and no key is left,
  // then the agent's going is reported; a signature with a held handle
  // fails.
  EXPECT_EQ(agent.Stop(), 0);
  ASSERT_TRUE(RunUntil([this] { return KeyCount() == 0 && events_.back() == "7 "; }))
      << KeyCount() << " " << events_.back();
  EXPECT_FALSE(keys_->PrivateKeyAvailable(dsa_path));
  const size_t gone = std::find(events_.begin(), events_.end(), "4 " + dsa_path) - events_.begin();
  const size_t reported = std::find(events_.begin(), events_.end(), "7 ") - events_.begin();
  EXPECT_LT(gone, reported) << "the key goes before the agent's state is reported";
  Signature after;
  keys_->SignAsync(dsa_handle, bytes, data.size(), SignDone, &after);
  ASSERT_TRUE(RunUntil([&after] { return after.done; }));
  EXPECT_NE(after.status, SSH_CRYPTO_OK);
}

// SHA-2 is offered for an RSA key only when its modulus holds a PKCS #1
// signature over SHA-512; a smaller key keeps signing with SHA-1.
TEST_F(AgentKeysPeerTest, OnlyAnRsaKeyLargeEnoughForSha512IsOfferedWithSha2) {
  kvtest::AgentProcess agent(dirs_, {"--passphrase", "agent pass"});
  ASSERT_TRUE(agent.WaitForLine("READY", 20000)) << agent.DebugText();
  StartLayer();
  struct Case {
    unsigned int bits;
    bool sha2;
  } cases[] = {{512, false}, {768, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    SshPrivateKey key = nullptr;
    ASSERT_EQ(SSH_CRYPTO_OK, ssh_private_key_generate(&key, cryptotest::kRsaType, SSH_PKF_SIZE,
                                                      c.bits, SSH_PKF_END));
    // Counted before the add: the add turns the loop until the agent has
    // answered, and the new key may already be listed by then.
    const unsigned int index = KeyCount();
    ASSERT_EQ(AddToAgent(key, "size: rsa key"), 0);
    ASSERT_TRUE(RunUntil([this, index] { return KeyCount() == index + 1; })) << KeyCount();
    SshPublicKey pub = nullptr;
    SshPrivateKey handle = nullptr;
    ASSERT_TRUE(keys_->GetKeyPair(index, &pub, &handle));
    EXPECT_EQ(keys_->CanSignRsaSha2(handle), c.sha2);

    const std::string data = "signed with SHA-1";
    Signature s;
    ASSERT_EQ(SSH_CRYPTO_OK, ssh_compat_rsa_private_key_change_scheme(handle, 1));
    keys_->SignAsync(handle, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                     SignDone, &s);
    ASSERT_TRUE(RunUntil([&s] { return s.done; }));
    ASSERT_EQ(s.status, SSH_CRYPTO_OK);
    EXPECT_TRUE(ssh_public_key_verify_with_scheme(
        pub, "rsa-pkcs1-sha1", reinterpret_cast<const unsigned char*>(s.bytes.data()),
        s.bytes.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size()));
    ssh_private_key_free(key);
  }
  EXPECT_EQ(agent.Stop(), 0);
}

TEST_F(AgentKeysPeerTest, WithoutAnAgentTheProviderStopsWaitingAndOffersNothing) {
  StartLayer();
  ASSERT_TRUE(RunUntil([this] { return !keys_->WaitingForKeys(); }, 5000));
  EXPECT_EQ(KeyCount(), 0u);
  EXPECT_NE(ssh_client_ek_add_provider(layer_, SSH_AGENT_EK_TYPE, "an init string"), 0);
}

// An agent that starts or ends without keys makes no key event: its socket
// coming and going is reported as the agent's state, once the list that
// follows is in.
TEST_F(AgentKeysPeerTest, TheAgentsSocketComingAndGoingIsReportedWithoutKeys) {
  StartLayer();
  ASSERT_TRUE(RunUntil([this] { return !events_.empty(); }, 5000));
  EXPECT_EQ(events_, (std::vector<std::string>{"7 "}));
  events_.clear();
  {
    kvtest::AgentProcess agent(dirs_, {"--passphrase", "agent pass"});
    ASSERT_TRUE(agent.WaitForLine("READY", 20000)) << agent.DebugText();
    ASSERT_TRUE(RunUntil([this] { return !events_.empty(); }, 10000)) << "no report of the start";
    EXPECT_EQ(events_.front(), "7 ");
    EXPECT_TRUE(kv_pseudo_gafp_is_agent_available());
    events_.clear();
    EXPECT_EQ(agent.Stop(), 0);
  }
  ASSERT_TRUE(RunUntil([this] { return !events_.empty(); }, 10000)) << "no report of the end";
  EXPECT_EQ(events_.front(), "7 ");
  EXPECT_FALSE(kv_pseudo_gafp_is_agent_available());
  // The trigger file alone (a store change) makes a new list but reports
  // no state.
  RunUntil([] { return false; }, 300);
  events_.clear();
  kvtest::WriteTextFile(dirs_.msgwin() + "/" KV_AGENT_TRIGGER_FILE, "1\n");
  RunUntil([] { return false; }, 500);
  EXPECT_TRUE(events_.empty()) << events_.front();
}

}  // namespace
