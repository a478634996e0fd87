// Shared by the request protocol's tests: the application's services with
// the unlock prompt and the confirmation scripted, generated test keys and
// request builders.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/core/agentclock.h"
#include "agent/core/agentkey.h"
#include "agent/core/agentrequests.h"
#include "agent/core/agentservices.h"
#include "agent/core/agentsettings.h"
#include "agent/core/keystore.h"
#include "platform/registry.h"
#include "pytra/pytra.h"
#include "pytra/pytra_testing.h"
#include "tests/fixtures/test_sshd.h"

namespace agenttest {

// The fixture unlocks the store with this and the scripted prompt answers with it, so both must
// use the same text.
inline const char kAgentPassphrase[] = "agent passphrase";

// has_chain tells a call without a source chain from one with an empty chain, since chain holds a
// default value in both cases.
struct LogLine {
  int level;
  std::string text;
  bool has_chain;
  AgentSourceChain chain;
};

// The application's services as the handlers use them, with the unlock
// prompt and the confirmation scripted.
class FakeServices : public AgentServices {
 public:
  FakeServices() { RegisterAgentSettings(&settings); }

  void LogEvent(int level, const std::string& text, const AgentSourceChain* chain) override {
    log.push_back({level, text, chain != nullptr, chain ? *chain : AgentSourceChain()});
  }
  CAgentSettings& Settings() override { return settings; }
  bool ConfirmPrivateKeyOp(const CAgentKey& key, const std::string& operation,
                           const std::string& source) override {
    // Recorded as name|operation|source, before the hook runs. Because the answer is read after
    // the hook, the hook can still change allow.
    confirmations.push_back(key.GetName() + "|" + operation + "|" + source);
    RunOnce(&during_confirmation);
    return allow;
  }
  void NotifyStoreChanged(int hint) override { notified.push_back(hint); }
  int MessageBoxText(const std::string&, unsigned) override { return kAgentIdOk; }
  int MessageBoxId(unsigned int, unsigned) override { return kAgentIdOk; }
  bool RequestUnlock(const std::string& reason, bool from_client) override {
    // The handlers act for clients, so a prompt that claims another origin is a failure.
    EXPECT_TRUE(from_client);
    reasons.push_back(reason);
    // The hook runs before the lock is looked at, so it can unlock the store itself. The call then
    // succeeds without counting a prompt.
    RunOnce(&during_prompt);
    if (!store->IsLocked()) return true;
    if (!unlock_on_access) return false;
    // Counts only prompts that were answered with the passphrase; reasons has an entry for each
    // call, refused ones included.
    ++prompts;
    return store->UnlockStore(kAgentPassphrase);
  }

  static void RunOnce(std::function<void()>* action) {
    // The hook is moved out and cleared before it runs. A hook that causes another prompt or
    // confirmation therefore does not start itself again, and it may set a new hook for later.
    std::function<void()> run = std::move(*action);
    *action = nullptr;
    if (run) run();
  }

  // The level and text of every entry a request made, for comparing (the
  // store's own lock and unlock entries left out).
  std::vector<std::pair<int, std::string>> Entries() const {
    std::vector<std::pair<int, std::string>> out;
    for (const LogLine& line : log) {
      if (line.level != kAgentLogLock && line.level != kAgentLogUnlock)
        out.emplace_back(line.level, line.text);
    }
    return out;
  }

  CAgentSettings settings;
  // Not owned. It must be set before the first RequestUnlock, which uses it without a check.
  CKeyStore* store = nullptr;
  bool unlock_on_access = true;
  bool allow = true;
  int prompts = 0;
  // Each runs once, inside the next prompt or confirmation (as a request
  // served by the prompt's loop would).
  std::function<void()> during_prompt;
  std::function<void()> during_confirmation;
  std::vector<std::string> reasons;
  std::vector<std::string> confirmations;
  std::vector<LogLine> log;
  std::vector<int> notified;
};

// One generated RSA key: its public blob and plain private blob.
struct TestKey {
  std::string blob;
  std::string private_blob;
};

inline std::string Export(PytraPublicKey key) {
  // The first call has no buffer and is expected to fail, leaving the needed size in len. The
  // second fills the buffer, and the string is then cut to the length actually written.
  unsigned int len = 0;
  EXPECT_EQ(pytra_PublicKeyExport(key, PYTRA_FORMAT_PUBLIC_BLOB, 0, nullptr, &len, 0),
            PYTRA_ERROR_BUFFER_TOO_SMALL);
  std::string out(len, '\0');
  EXPECT_EQ(pytra_PublicKeyExport(key, PYTRA_FORMAT_PUBLIC_BLOB, 0,
                                  reinterpret_cast<unsigned char*>(&out[0]), &len, 0),
            0);
  out.resize(len);
  return out;
}

inline TestKey MakeKey() {
  PytraRsaKeyParams params{};
  // The size is set before the library's init call, which is handed the structure with it already
  // filled in.
  params.size = sizeof params;
  EXPECT_EQ(pytra_RSAKeyStructInit(PYTRA_BLOCK_RSA_KEY, &params), 0);
  params.bits = 1024;
  PytraPrivateKey key = nullptr;
  EXPECT_EQ(pytra_PrivateKeyGenerate(&key, PYTRA_ALGORITHM_RSA, PYTRA_BLOCK_RSA_KEY, &params, 0,
                                     nullptr, nullptr),
            0);
  PytraPublicKey pub = nullptr;
  EXPECT_EQ(pytra_PrivateKeyDerivePublic(&pub, key, 0), 0);
  TestKey out;
  out.blob = Export(pub);
  unsigned int len = 0;
  EXPECT_EQ(pytra_PrivateKeyExport(key, PYTRA_FORMAT_PRIVATE_BLOB, 0, nullptr, 1, nullptr, &len, 0),
            PYTRA_ERROR_BUFFER_TOO_SMALL);
  out.private_blob.assign(len, '\0');
  EXPECT_EQ(pytra_PrivateKeyExport(key, PYTRA_FORMAT_PRIVATE_BLOB, 0, nullptr, 1,
                                   reinterpret_cast<unsigned char*>(&out.private_blob[0]), &len, 0),
            0);
  out.private_blob.resize(len);
  // Both exports are copies held in strings, so the handles can go.
  pytra_PublicKeyFree(pub, 0);
  pytra_PrivateKeyFree(key, 0);
  return out;
}

// Two keys for the whole program (generation is slow).
inline const TestKey& KeyA() {
  // Made on first use and kept until the program ends, so the reference stays valid in each test.
  // KeyB has its own static and thus a different key.
  static const TestKey key = MakeKey();
  return key;
}
inline const TestKey& KeyB() {
  static const TestKey key = MakeKey();
  return key;
}

// ---- building requests ----

inline std::string Frame(int32_t id, const std::vector<std::string>& hosts,
                         const std::function<void(AgentBuffer&)>& body = nullptr) {
  // Each request starts with its id and the source chain of hosts; the body adds its own fields
  // after them. Without a body the request ends after the chain.
  AgentBuffer b;
  b.AppendIntField(id);
  WriteSourceChain(b, hosts);
  if (body) body(b);
  return b.ToString();
}

inline std::string OpRequest(const std::string& operation, const std::string& blob,
                             const std::string& data, const std::vector<std::string>& hosts = {}) {
  // The builders use different ids, 11 here, 12 for adding and 13 for deleting, so the id in a
  // reply shows which request it answers. The order of the fields is part of the protocol.
  return Frame(11, hosts, [&](AgentBuffer& b) {
    b.AppendBytesField(operation);
    b.AppendBytesField(blob);
    b.AppendBytesField(data);
  });
}

inline std::string AddRequest(const TestKey& key, const std::string& comment, int32_t lifetime = -1,
                              const std::vector<std::string>& hosts = {}) {
  return Frame(12, hosts, [&](AgentBuffer& b) {
    AgentKeyEntry entry;
    entry.blob.assign(key.blob.begin(), key.blob.end());
    entry.comment = comment;
    entry.lifetime = lifetime;
    entry.ssh1 = 1;
    WriteKeyEntry(b, entry);
    b.AppendBytesField(key.private_blob);
  });
}

inline std::string DeleteRequest(const std::string& target, const std::string* name = nullptr) {
  return Frame(13, {}, [&](AgentBuffer& b) {
    b.AppendBytesField(target);
    // A null name leaves the field out altogether, which is a different request from one with an
    // empty name.
    if (name) b.AppendBytesField(*name);
  });
}

// A reply's fields after the id.
struct Reply {
  uint32_t code = 0;
  int32_t id = 0;
  bool id_alone = false;
  // The start value marks a status that was never read, as in a reply that holds only its id.
  int32_t status = -100;
  std::string rest;  // the undecoded fields after the status
};

inline Reply Parse(const AgentResponse& response) {
  Reply r;
  r.code = response.code;
  AgentBuffer b(response.data);
  EXPECT_TRUE(b.ReadIntField(&r.id));
  // Reading uses up the buffer, so nothing left after the id means that the reply has no status.
  // Whatever follows the status ends up undecoded in rest.
  r.id_alone = b.length() == 0;
  if (!r.id_alone) {
    EXPECT_TRUE(b.ReadIntField(&r.status));
  }
  r.rest = b.ToString();
  return r;
}

// A key store in a private registry, unlocked under kAgentPassphrase, with
// the request handlers over it; the agent's clock stands at now_.
class RequestsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry root must be set before the store is made, because the store loads its keys
    // from there.
    platform::SetRegistryRoot(dir_.file("registry"));
    pytra_SetVerifierRoundsForTesting(1000);
    // The clock reads now_ at each call, so a test moves time by changing that member.
    SetAgentClockForTesting([this] { return now_; });
    store_ = std::make_unique<CKeyStore>(services_);
    services_.store = store_.get();
    ASSERT_TRUE(store_->UnlockStore(kAgentPassphrase));
    // Removes the entry of the fixture's own unlock, so the log starts empty for the test.
    services_.log.clear();
    requests_ = std::make_unique<CAgentRequests>(services_, *store_);
  }
  void TearDown() override {
    // Goes first because the handlers refer to the store. The clock is reset last of the users of
    // this object, since its lambda refers to the fixture.
    requests_.reset();
    store_.reset();
    SetAgentClockForTesting(nullptr);
    pytra_SetVerifierRoundsForTesting(0);
  }

  Reply Send(uint32_t code, const std::string& data) {
    AgentResponse response = requests_->Dispatch(code, data);
    // Meant for requests that are answered at once; a test expecting another kind of response has
    // to call Dispatch itself.
    EXPECT_EQ(response.kind, AgentResponse::kReply);
    return Parse(response);
  }
  // Adds a key through a request and checks that it was stored.
  void Add(const TestKey& key, const std::string& comment, int32_t lifetime = -1) {
    Reply r = Send(kAgentRequestAdd, AddRequest(key, comment, lifetime));
    // A failed ASSERT here leaves only this helper, and the calling test goes on.
    ASSERT_EQ(r.code, kAgentRequestAdd);
    ASSERT_EQ(r.status, kAgentStatusOk);
  }
  std::vector<std::string> StoredNames() const {
    std::vector<std::string> names;
    for (size_t i = 0; i < store_->Count(); ++i) names.push_back(store_->KeyAt(i)->GetName());
    return names;
  }

  // Members are destroyed in reverse order, so the directory outlives the store working in it, and
  // services_ outlives the store and the handlers that refer to it.
  kvtest::TempDir dir_;
  uint64_t now_ = AgentFileTimeFromUnix(1800000000);
  FakeServices services_;
  std::unique_ptr<CKeyStore> store_;
  std::unique_ptr<CAgentRequests> requests_;
};

}  // namespace agenttest
