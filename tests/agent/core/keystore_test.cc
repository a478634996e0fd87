// The agent's key store: first use, the passphrase verifier and its older
// forms, loading by index, the record's registry form, adding (also when a
// write fails), deleting, expiry, locking, and the passphrase change with
// its all-or-nothing rule.
#include "agent/core/keystore.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/core/agentclock.h"
#include "agent/core/agentkey.h"
#include "agent/core/agentregkey.h"
#include "pytra/pytra.h"
#include "pytra/pytra_testing.h"
#include "tests/agent/core/agent_test_env.h"
#include "tests/pytra/pytra_test_util.h"

namespace {

using agenttest::AgentTestEnv;
using agenttest::FailRegistryWrites;
using agenttest::LoggedEvent;
using agenttest::RecordingServices;

// kOther serves both as a wrong passphrase and as the new one in the change tests, so it must
// differ from kPass.
const std::string kPass = "correct horse";
const std::string kOther = "battery staple";

// RSA keys made once for the whole program (generation is the slow part).
PytraPrivateKey TestKey(size_t i) {
  // The cache grows on demand: TestKey(3) on an empty cache generates four keys, and the same
  // index gives the same key for the rest of the program. The vector keeps ownership, so callers
  // must not free the handle they get.
  static std::vector<pytratest::PrivateKey> keys;
  while (keys.size() <= i) {
    keys.push_back(pytratest::Generate(PYTRA_ALGORITHM_RSA, 1024));
    EXPECT_NE(keys.back(), nullptr);
  }
  return keys[i].get();
}

// A key pair: the public half named and commented, the private half
// exported under `passphrase`.
struct Pair {
  // Both halves stay together because the tests pass them to AddKeyPair side by side, and some
  // combine the private half of one pair with the public half of another.
  CAgentKey key;
  std::unique_ptr<CAgentPrivateKey> private_key;
};

Pair MakePair(size_t which, const std::string& name, const std::string& comment,
              const std::string& passphrase) {
  Pair pair;
  // The derived public handle belongs to this function: the key is filled from it, and then it is
  // freed here. The private handle stays with TestKey's cache.
  PytraPublicKey pub = nullptr;
  EXPECT_EQ(pytra_PrivateKeyDerivePublic(&pub, TestKey(which), 0), PYTRA_OK);
  EXPECT_TRUE(pair.key.SetFromPublicHandle(pub));
  pytra_PublicKeyFree(pub, 0);
  pair.key.SetName(name);
  pair.key.SetComment(comment);
  pair.private_key = std::make_unique<CAgentPrivateKey>(&pair.key);
  EXPECT_TRUE(pair.private_key->SetFromHandle(TestKey(which), passphrase));
  return pair;
}

// SubKey(2) is the key pairs path followed by "\Key2"; the number is the index the store gives the
// pair, counted from 1.
std::string SubKey(int n) { return std::string(kAgentKeyPairsPath) + "\\Key" + std::to_string(n); }

// A value as its bytes; "<missing>" when it cannot be read.
std::string ValueOf(const std::string& key_path, const std::string& name,
                    uint32_t* type = nullptr) {
  // With false the key is opened only if it exists, so looking at a value never creates a subkey
  // whose absence a test may check later.
  CAgentRegKey key(key_path, false);
  std::vector<uint8_t> data;
  if (key.GetHandle().QueryBinary(name, &data, type) != platform::kRegOk) return "<missing>";
  // The bytes come back raw, so a string value still carries its terminating zero. That is why
  // expected strings below are built with an explicit length.
  return std::string(data.begin(), data.end());
}

// Writes straight to the registry, past the store, and creates the key if needed. Tests use it to
// set up old, damaged or foreign records; a store that is already open keeps its entries in memory
// and does not notice.
void PutValue(const std::string& key_path, const std::string& name, uint32_t type,
              const std::string& data) {
  CAgentRegKey key(key_path, true);
  ASSERT_EQ(key.GetHandle().SetValue(name, type, data.data(), data.size()), platform::kRegOk);
}

// Walks the store with First and Next, so the result shows the store's own order as well as its
// content. An empty store gives an empty vector, because First already returns false.
std::vector<int> Indexes(const CKeyStore& store) {
  std::vector<int> out;
  KeyStorePosition position;
  const CAgentKey* key = nullptr;
  for (bool more = store.First(&position, &key); more; more = store.Next(&position, &key))
    out.push_back(key->GetIndex());
  return out;
}

class KeyStoreTest : public ::testing::Test {
 protected:
  // Every unlock runs the verifier's key derivation, so a low round count keeps the many unlocks
  // in these tests quick.
  void SetUp() override { pytra_SetVerifierRoundsForTesting(1000); }
  void TearDown() override {
    // Both overrides reach beyond the fixture and have to be undone here. The clock matters most:
    // the expiry test installs a lambda that refers to a local variable of its own body, which is
    // gone once the test ends.
    pytra_SetVerifierRoundsForTesting(0);
    SetAgentClockForTesting(nullptr);
  }

  // A store unlocked under kPass holding the pairs 0 … count-1 (named
  // key0 …).
  std::unique_ptr<CKeyStore> StoreWith(int count) {
    // Names count from 0 and indexes from 1, so key0 is index 1 and key2 is index 3. The check on
    // AddKeyPair holds only when the registry has no pairs yet. Since the registry keeps what was
    // written, a test may drop the returned store and open a new one over the same data.
    auto store = std::make_unique<CKeyStore>(services_);
    EXPECT_TRUE(store->UnlockStore(kPass));
    for (int i = 0; i < count; ++i) {
      Pair pair = MakePair(i, "key" + std::to_string(i), "comment " + std::to_string(i), kPass);
      EXPECT_EQ(store->AddKeyPair(*pair.private_key, pair.key), i + 1);
    }
    // Drops the unlock entry so that tests can compare the whole event list. The notified list is
    // not cleared, so tests that compare it also prove that unlocking and adding send no notice.
    services_.events.clear();
    return store;
  }
  // Whether the stored private half of index n opens under `passphrase`.
  bool Opens(const CKeyStore& store, int n, const std::string& passphrase) {
    // ReadPrivateKey takes "Prv" from the registry at each call, so this tests what is really
    // stored. A half that cannot be read counts as not opening.
    std::unique_ptr<CAgentPrivateKey> private_key;
    return store.ReadPrivateKey(n, &private_key) && private_key->TestPassphrase(passphrase);
  }

  AgentTestEnv env_;
  RecordingServices services_;
};

// ---- first use and the verifier ----

TEST_F(KeyStoreTest, AFreshProfileIsLockedFirstUseAndTakesTheFirstPassphrase) {
  CKeyStore store(services_);
  EXPECT_TRUE(store.IsLocked());
  EXPECT_TRUE(store.IsFirstUse());
  // A locked store hands out a null pointer, not an empty string, so callers must check before
  // they dereference.
  EXPECT_EQ(store.GetPassphrase(), nullptr);
  ASSERT_TRUE(store.UnlockStore(kPass));
  EXPECT_FALSE(store.IsLocked());
  EXPECT_FALSE(store.IsFirstUse());
  ASSERT_NE(store.GetPassphrase(), nullptr);
  EXPECT_EQ(*store.GetPassphrase(), kPass);
  EXPECT_EQ(services_.events,
            (std::vector<LoggedEvent>{{kAgentLogUnlock, "Unlocked successfully"}}));
  // The stored verifier is the salted record, never a bare digest.
  std::string record = ValueOf(kAgentRegistryPath, "PassphraseHash");
  EXPECT_EQ(record.size(), PYTRA_VERIFIER_LENGTH);
  EXPECT_EQ(record.substr(0, 4), "PWV1");
  // The passphrase must not appear anywhere in the stored record in readable form.
  EXPECT_EQ(record.find(kPass), std::string::npos);

  // After a restart only that passphrase unlocks; a wrong one fails
  // without a log entry.
  services_.events.clear();
  // A second store over the same registry stands for a restart: it has to find the verifier
  // written by the first one.
  CKeyStore again(services_);
  EXPECT_FALSE(again.IsFirstUse());
  EXPECT_FALSE(again.UnlockStore(kOther));
  EXPECT_TRUE(again.IsLocked());
  EXPECT_EQ(again.GetPassphrase(), nullptr);
  EXPECT_TRUE(services_.events.empty());
  EXPECT_TRUE(again.UnlockStore(kPass));
}

// The first value is deleted in between so that the second store is again at first use and writes
// a new verifier. Without that step it would only check the passphrase against the existing
// record, and both reads would return the same bytes.
TEST_F(KeyStoreTest, TwoVerifiersOfOnePassphraseDifferInTheirSalt) {
  { CKeyStore(services_).UnlockStore(kPass); }
  std::string first = ValueOf(kAgentRegistryPath, "PassphraseHash");
  CAgentRegKey(kAgentRegistryPath, false).DeleteValue("PassphraseHash");
  { CKeyStore(services_).UnlockStore(kPass); }
  std::string second = ValueOf(kAgentRegistryPath, "PassphraseHash");
  ASSERT_EQ(first.size(), second.size());
  EXPECT_NE(first, second);
}

// One stored value that must not pass for a verifier; what names the row in a failure message.
struct OldHash {
  const char* what;
  std::string value;
};

TEST_F(KeyStoreTest, AValueThatIsNotAVerifierCountsAsAbsent) {
  // A verifier needs both the right length and the right magic. 4 + 57 = 61 bytes has the magic
  // but is one byte over; 4 + 56 = 60 bytes has the length but the wrong magic. No key pair exists
  // here, so each row leaves the store at first use.
  const OldHash table[] = {
      {"an older 20-byte digest", std::string(20, '\x5a')},
      {"16 bytes", std::string(16, '\x11')},
      {"a verifier one byte too long", "PWV1" + std::string(57, '\0')},
      {"60 bytes of another magic", "PWV2" + std::string(56, '\0')},
      {"empty", ""},
  };
  for (const OldHash& c : table) {
    SCOPED_TRACE(c.what);
    PutValue(kAgentRegistryPath, "PassphraseHash", platform::kRegBinary, c.value);
    // The store is made after the value is written and anew for each row, so that it meets exactly
    // this row's value.
    CKeyStore store(services_);
    EXPECT_TRUE(store.IsFirstUse());
  }
}

TEST_F(KeyStoreTest, AnOlderDigestIsReplacedByAVerifierAtTheUnlockThatOpensTheFirstKey) {
  // The returned store is destroyed at once; only the pair and the verifier it wrote to the
  // registry are needed.
  StoreWith(1);
  // An older store: a bare 20-byte digest in place of the verifier.
  PutValue(kAgentRegistryPath, "PassphraseHash", platform::kRegBinary, std::string(20, '\x5a'));
  CKeyStore store(services_);
  // The digest does not count as a verifier, but a stored pair is enough to end first use.
  // Otherwise any passphrase would be accepted as a new one while Key1 stays encrypted under the
  // old one.
  EXPECT_FALSE(store.IsFirstUse());
  // The first key decides: a passphrase that does not open it fails.
  EXPECT_FALSE(store.UnlockStore(kOther));
  // A failed unlock must leave the old value alone. A verifier written here would make the wrong
  // passphrase the store's own.
  EXPECT_EQ(ValueOf(kAgentRegistryPath, "PassphraseHash"), std::string(20, '\x5a'));
  ASSERT_TRUE(store.UnlockStore(kPass));
  std::string record = ValueOf(kAgentRegistryPath, "PassphraseHash");
  EXPECT_EQ(record.size(), PYTRA_VERIFIER_LENGTH);
  EXPECT_EQ(record.substr(0, 4), "PWV1");
  // From now on the verifier answers.
  CKeyStore again(services_);
  EXPECT_TRUE(again.UnlockStore(kPass));
}

// A valid verifier has the last word: here it belongs to kOther while Key1 opens under kPass, and
// the store must not fall back to the key. Only a value that is no verifier leaves the decision to
// the first key.
TEST_F(KeyStoreTest, APassphraseThatOpensTheFirstKeyButNotTheVerifierFailsSilently) {
  StoreWith(1);
  unsigned char record[PYTRA_VERIFIER_LENGTH];
  // Goes in as the buffer's size and comes back as the number of bytes written, which is the
  // length stored below.
  unsigned int len = sizeof record;
  ASSERT_EQ(pytra_PassphraseVerifierMake(reinterpret_cast<const unsigned char*>(kOther.data()),
                                         kOther.size(), record, &len, 0),
            PYTRA_OK);
  PutValue(kAgentRegistryPath, "PassphraseHash", platform::kRegBinary,
           std::string(reinterpret_cast<char*>(record), len));
  CKeyStore store(services_);
  EXPECT_FALSE(store.UnlockStore(kPass));
  EXPECT_TRUE(store.IsLocked());
  EXPECT_TRUE(services_.events.empty());
}

TEST_F(KeyStoreTest, AVerifierThatCannotBeWrittenLeavesTheStoreLockedAndFirstUse) {
  // The key is created beforehand, so that the refused write is the verifier's value and not
  // something needed to set up the key.
  CreateRegistryKey(kAgentRegistryPath);
  CKeyStore store(services_);
  {
    // The second argument is the number of writes let through before one is refused, so 0 hits the
    // very first. The failure ends with the block, and the checks after it run on a working
    // registry.
    FailRegistryWrites fail(env_.KeyFolder(kAgentRegistryPath), 0);
    EXPECT_FALSE(store.UnlockStore(kPass));
  }
  EXPECT_TRUE(store.IsLocked());
  EXPECT_EQ(store.GetPassphrase(), nullptr);
  EXPECT_TRUE(store.IsFirstUse());
  // A verifier that cannot be stored is logged as an error, unlike a wrong passphrase, which
  // leaves no entry. The store stays at first use, so a later attempt can still set the
  // passphrase.
  EXPECT_EQ(services_.events, (std::vector<LoggedEvent>{{kAgentLogError, "Cannot unlock"}}));
  EXPECT_EQ(ValueOf(kAgentRegistryPath, "PassphraseHash"), "<missing>");
}

TEST_F(KeyStoreTest, LockingDropsThePassphraseNotifiesAndLogs) {
  auto store = StoreWith(0);
  store->LockStore();
  EXPECT_TRUE(store->IsLocked());
  EXPECT_EQ(store->GetPassphrase(), nullptr);
  // Exactly one notice: StoreWith's unlock must not have sent any, since the list was not cleared.
  EXPECT_EQ(services_.notified, std::vector<int>{kAgentStoreLocked});
  EXPECT_EQ(services_.events, (std::vector<LoggedEvent>{{kAgentLogLock, "Locked"}}));
}

// ---- loading ----

TEST_F(KeyStoreTest, KeysLoadByIncreasingNumberWhateverTheRegistrysOrder) {
  // The registry enumerates names, so "Key10" comes before "Key2" there.
  for (int n : {10, 2, 1, 30}) PutValue(SubKey(n), "Pub", platform::kRegBinary, "blob");
  // Four bytes, the terminating zero included, as a registry string is stored; GetName returns it
  // without the zero.
  PutValue(SubKey(2), "Filename", platform::kRegSz, std::string("two\0", 4));
  CKeyStore store(services_);
  EXPECT_EQ(Indexes(store), (std::vector<int>{1, 2, 10, 30}));
  EXPECT_EQ(store.FindByIndex(2)->GetName(), "two");
  // KeyAt takes a position from 0 and FindByIndex takes the key's number. With 1, 2, 10 and 30
  // loaded, position 2 is Key10 and position 4 is past the end, which gives null.
  EXPECT_EQ(store.KeyAt(2), store.FindByIndex(10));
  EXPECT_EQ(store.KeyAt(4), nullptr);
}

TEST_F(KeyStoreTest, TheNextAddedPairAfterIndexes125GetsIndex6) {
  StoreWith(3);
  CAgentRegKey pairs(kAgentKeyPairsPath, false);
  // Key3 becomes Key5.
  {
    CAgentRegKey three(SubKey(3), false);
    // All six values are copied with their types, so Key5 is a complete pair whose private half
    // can still be opened by the unlock below.
    for (const char* name : {"Pub", "Prv", "Comment", "Filename", "Compat", "Expiry"}) {
      std::vector<uint8_t> data;
      uint32_t type = 0;
      ASSERT_EQ(three.GetHandle().QueryBinary(name, &data, &type), platform::kRegOk);
      PutValue(SubKey(5), name, type, std::string(data.begin(), data.end()));
    }
  }
  ASSERT_TRUE(pairs.DeleteSubKey("Key3"));
  CKeyStore store(services_);
  EXPECT_EQ(Indexes(store), (std::vector<int>{1, 2, 5}));
  ASSERT_TRUE(store.UnlockStore(kPass));
  Pair pair = MakePair(3, "key3", "comment 3", kPass);
  // The new index is the highest one plus one, 5 + 1 = 6; the gap at 3 and 4 is not filled.
  EXPECT_EQ(store.AddKeyPair(*pair.private_key, pair.key), 6);
  EXPECT_EQ(Indexes(store), (std::vector<int>{1, 2, 5, 6}));
  EXPECT_TRUE(Opens(store, 6, kPass));
}

TEST_F(KeyStoreTest, ASubkeyWithoutPubStopsTheLoadWhateverFollows) {
  StoreWith(3);
  // Only "Pub" goes; the rest of Key2 stays. Loading in number order takes Key1, stops at Key2 and
  // never reaches the intact Key3.
  ASSERT_TRUE(CAgentRegKey(SubKey(2), false).DeleteValue("Pub"));
  CKeyStore store(services_);
  EXPECT_EQ(Indexes(store), std::vector<int>{1});
  // The records after it stay in the registry.
  EXPECT_NE(ValueOf(SubKey(3), "Pub"), "<missing>");
  // Stopping the load deletes nothing, not even the rest of the broken record.
  EXPECT_NE(ValueOf(SubKey(2), "Prv"), "<missing>");
}

TEST_F(KeyStoreTest, ARecordReadsItsOptionalValuesAndDefaultsTheRest) {
  PutValue(SubKey(1), "Pub", platform::kRegBinary, "blob one");
  PutValue(SubKey(2), "Pub", platform::kRegBinary, "blob two");
  // The 19 bytes include the written zero and the literal's own terminator. On loading, the
  // quotes, the backslash and the control character are dropped, which leaves "a quoted note".
  PutValue(SubKey(2), "Comment", platform::kRegSz, std::string("a \"quoted\"\\ \x01note\0", 19));
  PutValue(SubKey(2), "Filename", platform::kRegSz, std::string("office\0", 7));
  PutValue(SubKey(2), "Compat", platform::kRegDword, std::string("\0\0\0\0", 4));
  PutValue(SubKey(2), "Expiry", platform::kRegBinary,
           std::string("\x00\x01\x02\x03\x04\x05\x06\x07", 8));
  PutValue(SubKey(3), "Pub", platform::kRegBinary, "blob three");
  // Key3 carries values that are present but malformed: four bytes of expiry where eight are
  // needed, and "Compat" with the right size but the wrong type. Both must act as if absent,
  // without stopping the load.
  PutValue(SubKey(3), "Expiry", platform::kRegBinary, std::string("\x00\x01\x02\x03", 4));
  PutValue(SubKey(3), "Compat", platform::kRegBinary, std::string("\0\0\0\0", 4));
  CKeyStore store(services_);
  ASSERT_EQ(Indexes(store), (std::vector<int>{1, 2, 3}));
  const CAgentKey* one = store.FindByIndex(1);
  EXPECT_EQ(one->GetBlob(), std::vector<unsigned char>({'b', 'l', 'o', 'b', ' ', 'o', 'n', 'e'}));
  EXPECT_EQ(one->GetComment(), "");
  EXPECT_EQ(one->GetExpiry(), kAgentTimeNever);
  EXPECT_EQ(one->GetSsh1Permission(), 1);
  const CAgentKey* two = store.FindByIndex(2);
  EXPECT_EQ(two->GetComment(), "a quoted note");
  EXPECT_EQ(two->GetName(), "office");
  EXPECT_EQ(two->GetSsh1Permission(), 0);
  // The eight bytes are read with the lowest first: 00 01 … 07 becomes 0x0706050403020100.
  EXPECT_EQ(two->GetExpiry(), 0x0706050403020100ull);
  const CAgentKey* three = store.FindByIndex(3);
  EXPECT_EQ(three->GetExpiry(), kAgentTimeNever);  // another size: never
  EXPECT_EQ(three->GetSsh1Permission(), 1);        // not a DWORD: left as it was
}

// One value to place in an otherwise good record, with the result expected from the load.
struct BadValue {
  const char* what;
  const char* name;
  uint32_t type;
  std::string data;
  bool loads;  // whether the record still loads
};

TEST_F(KeyStoreTest, OversizedOrMistypedValuesAreBoundedByTheirReads) {
  // The first two rows fix the limit for "Pub": 5000 bytes load and 5001 do not, and without "Pub"
  // there is no record. The comment row has 1024 characters plus the zero, 1025 bytes in all. Bad
  // optional values cost only themselves.
  const BadValue table[] = {
      {"a public blob over 5000 bytes", "Pub", platform::kRegBinary, std::string(5001, 'p'), false},
      {"a public blob of 5000 bytes", "Pub", platform::kRegBinary, std::string(5000, 'p'), true},
      {"a comment over 1024 bytes", "Comment", platform::kRegSz,
       std::string(1024, 'c') + std::string(1, '\0'), true},
      {"a comment stored as binary", "Comment", platform::kRegBinary, "binary", true},
      {"a name stored as an expandable string", "Filename", platform::kRegExpandSz,
       std::string("name\0", 5), true},
      {"an expiry of 9 bytes", "Expiry", platform::kRegBinary, std::string(9, '\1'), true},
  };
  for (const BadValue& c : table) {
    SCOPED_TRACE(c.what);
    // Removing the subkey keeps one row's value from surviving into the next. True creates the
    // parent key, which does not exist yet on the first pass.
    CAgentRegKey(kAgentKeyPairsPath, true).DeleteSubKey("Key1");
    // A good "Pub" first, so that rows damaging another value have a loadable record; the two
    // "Pub" rows overwrite it.
    PutValue(SubKey(1), "Pub", platform::kRegBinary, "blob");
    PutValue(SubKey(1), c.name, c.type, c.data);
    CKeyStore store(services_);
    ASSERT_EQ(store.Count(), c.loads ? 1u : 0u);
    if (!c.loads) continue;
    const CAgentKey* key = store.KeyAt(0);
    // An oversized or mistyped value is dropped whole and not cut to fit, so the default must
    // appear for every row that loads.
    EXPECT_EQ(key->GetComment(), "");
    EXPECT_EQ(key->GetName(), "");
    EXPECT_EQ(key->GetExpiry(), kAgentTimeNever);
  }
}

// ---- adding ----

TEST_F(KeyStoreTest, AnAddedPairIsWrittenInItsRegistryForm) {
  auto store = StoreWith(0);
  Pair pair = MakePair(0, "mykey", "my comment", kPass);
  pair.key.SetSsh1Permission(0);
  // Each byte differs, so the stored form below shows the byte order, and none is zero, so it can
  // be compared with a plain literal.
  pair.key.SetExpiry(0x0102030405060708ull);
  ASSERT_EQ(store->AddKeyPair(*pair.private_key, pair.key), 1);
  uint32_t type = 0;
  const std::vector<unsigned char>& blob = pair.key.GetBlob();
  EXPECT_EQ(ValueOf(SubKey(1), "Pub", &type), std::string(blob.begin(), blob.end()));
  EXPECT_EQ(type, platform::kRegBinary);
  // Ten characters and the terminating zero make eleven bytes.
  EXPECT_EQ(ValueOf(SubKey(1), "Comment", &type), std::string("my comment\0", 11));
  EXPECT_EQ(type, platform::kRegSz);
  EXPECT_EQ(ValueOf(SubKey(1), "Filename", &type), std::string("mykey\0", 6));
  EXPECT_EQ(ValueOf(SubKey(1), "Compat", &type), std::string("\0\0\0\0", 4));
  EXPECT_EQ(type, platform::kRegDword);
  // Lowest byte first: 0x0102030405060708 is stored as 08 07 … 01, the reverse of how the number
  // is written.
  EXPECT_EQ(ValueOf(SubKey(1), "Expiry", &type), "\x08\x07\x06\x05\x04\x03\x02\x01");
  EXPECT_EQ(type, platform::kRegBinary);
  const std::vector<unsigned char>& prv = pair.private_key->GetBlob();
  EXPECT_EQ(ValueOf(SubKey(1), "Prv"), std::string(prv.begin(), prv.end()));
  // A key that never expires stores all bits set.
  Pair never = MakePair(1, "other", "", kPass);
  ASSERT_EQ(store->AddKeyPair(*never.private_key, never.key), 2);
  EXPECT_EQ(ValueOf(SubKey(2), "Expiry"), std::string(8, '\xff'));
  // And everything reads back after a restart.
  CKeyStore again(services_);
  ASSERT_EQ(Indexes(again), (std::vector<int>{1, 2}));
  EXPECT_EQ(again.FindByIndex(1)->GetExpiry(), 0x0102030405060708ull);
  EXPECT_EQ(again.FindByIndex(1)->GetComment(), "my comment");
  EXPECT_EQ(again.FindByIndex(1)->GetSsh1Permission(), 0);
  EXPECT_EQ(again.FindByIndex(2)->GetExpiry(), kAgentTimeNever);
}

TEST_F(KeyStoreTest, AnEqualPairRewritesOnlyItsPrivateHalfWhileAnotherNameAddsOne) {
  auto store = StoreWith(1);
  // Both values are replaced behind the store's back so that a rewrite becomes visible: the stale
  // "Prv" must be replaced, while the odd "Compat" must survive because the record is not written
  // again.
  PutValue(SubKey(1), "Prv", platform::kRegBinary, "stale");
  PutValue(SubKey(1), "Compat", platform::kRegDword, std::string("\7\0\0\0", 4));
  Pair same = MakePair(0, "key0", "comment 0", kPass);
  EXPECT_EQ(store->AddKeyPair(*same.private_key, same.key), 1);
  EXPECT_EQ(store->Count(), 1u);
  EXPECT_TRUE(Opens(*store, 1, kPass));
  EXPECT_EQ(ValueOf(SubKey(1), "Compat"), std::string("\7\0\0\0", 4));  // record untouched
  // The same key material under another name, and below with another comment, is no longer an
  // equal pair, so each gets its own index.
  Pair renamed = MakePair(0, "key0-copy", "comment 0", kPass);
  EXPECT_EQ(store->AddKeyPair(*renamed.private_key, renamed.key), 2);
  Pair recommented = MakePair(0, "key0", "another comment", kPass);
  EXPECT_EQ(store->AddKeyPair(*recommented.private_key, recommented.key), 3);
  EXPECT_EQ(Indexes(*store), (std::vector<int>{1, 2, 3}));
}

TEST_F(KeyStoreTest, APairThatDoesNotMatchIsRefusedWithItsContinuationLine) {
  auto store = StoreWith(0);
  // Both pairs are made under the store's passphrase, so in the first attempt only the mismatch of
  // the halves can be the reason for refusal. The second attempt turns this round: the halves
  // match but the passphrase differs.
  Pair first = MakePair(0, "a", "", kPass);
  Pair second = MakePair(1, "b", "", kPass);
  // The private half of one key with the public half of another.
  CAgentPrivateKey mismatched(&second.key);
  const std::vector<unsigned char>& blob = first.private_key->GetBlob();
  mismatched.SetBlob(blob.data(), blob.size());
  EXPECT_EQ(store->AddKeyPair(mismatched, second.key), -1);
  // A private half under another passphrase does not open.
  Pair foreign = MakePair(1, "b", "", kOther);
  EXPECT_EQ(store->AddKeyPair(*foreign.private_key, foreign.key), -1);
  const LoggedEvent refused{kAgentLogContinuation,
                            " Private key is invalid or does not match the public key."};
  EXPECT_EQ(services_.events, (std::vector<LoggedEvent>{refused, refused}));
  EXPECT_EQ(store->Count(), 0u);
  // The pair is checked before anything is written, so a refusal leaves no subkey behind.
  EXPECT_FALSE(CAgentRegKey(SubKey(1), false).IsOpen());
  // Locked, nothing is added.
  store->LockStore();
  EXPECT_EQ(store->AddKeyPair(*first.private_key, first.key), -1);
  EXPECT_EQ(store->Count(), 0u);
}

TEST_F(KeyStoreTest, AFailedWriteWhileAddingLeavesNeitherSubkeyNorEntry) {
  auto store = StoreWith(1);
  // The failure is aimed at the folder of the key pairs, so it counts writes below it and leaves
  // other registry writes alone.
  const std::string pairs_folder = env_.KeyFolder(kAgentKeyPairsPath);
  // The record is five values and "Prv" the sixth: fail the sixth, then
  // the third.
  for (int allowed : {5, 2}) {
    SCOPED_TRACE(allowed);
    Pair pair = MakePair(1, "new", "new comment", kPass);
    {
      FailRegistryWrites fail(pairs_folder, allowed);
      EXPECT_EQ(store->AddKeyPair(*pair.private_key, pair.key), -1);
      // Confirms that the planned failure was really reached; without it, an add refused for
      // another reason would pass as well.
      EXPECT_EQ(FailRegistryWrites::refused(), 1);
    }
    EXPECT_EQ(Indexes(*store), std::vector<int>{1});
    // A leftover Key2 would be read at the next start: with "Pub" but no "Prv" it would load as a
    // pair that cannot be used.
    EXPECT_FALSE(CAgentRegKey(SubKey(2), false).IsOpen());
  }
  // A restart loads the one good pair, and the next add still works.
  CKeyStore again(services_);
  EXPECT_EQ(Indexes(again), std::vector<int>{1});
  ASSERT_TRUE(again.UnlockStore(kPass));
  Pair pair = MakePair(1, "new", "new comment", kPass);
  // The failed attempts used up no number, so the pair gets index 2.
  EXPECT_EQ(again.AddKeyPair(*pair.private_key, pair.key), 2);
}

TEST_F(KeyStoreTest, AFailedPrivateRewriteOfAnEqualPairFails) {
  auto store = StoreWith(1);
  const std::string before = ValueOf(SubKey(1), "Prv");
  Pair same = MakePair(0, "key0", "comment 0", kPass);
  {
    // For an equal pair, "Prv" is the only value written, so refusing the first write hits it.
    // Unlike a failed new pair, the existing entry and its old private half must both stay.
    FailRegistryWrites fail(env_.KeyFolder(kAgentKeyPairsPath), 0);
    EXPECT_EQ(store->AddKeyPair(*same.private_key, same.key), -1);
  }
  EXPECT_EQ(ValueOf(SubKey(1), "Prv"), before);
  EXPECT_EQ(store->Count(), 1u);
}

// ---- reading, deleting, expiry, names ----

TEST_F(KeyStoreTest, PrivateHalvesAreReadByIndexOnly) {
  auto store = StoreWith(2);
  std::unique_ptr<CAgentPrivateKey> private_key;
  ASSERT_TRUE(store->ReadPrivateKey(2, &private_key));
  // The owner is the store's own entry and not a copy, which ties the private half to that entry.
  EXPECT_EQ(private_key->GetOwner(), store->FindByIndex(2));
  EXPECT_TRUE(private_key->TestPassphrase(kPass));
  EXPECT_FALSE(store->ReadPrivateKey(3, &private_key));
  // The pointer still held Key2's private half from the call before; a failed read must clear it
  // so that a caller cannot go on with the wrong key.
  EXPECT_EQ(private_key, nullptr);
  // The entry for index 1 is still in memory, but the private half is fetched from the registry at
  // each call, so the read fails.
  ASSERT_TRUE(CAgentRegKey(SubKey(1), false).DeleteValue("Prv"));
  EXPECT_FALSE(store->ReadPrivateKey(1, &private_key));
  // The size alone is refused here. Reading does not judge the content: a short value that is no
  // key passes the read and fails only when it is used, as the passphrase change tests show.
  PutValue(SubKey(2), "Prv", platform::kRegBinary, std::string(10001, 'p'));
  EXPECT_FALSE(store->ReadPrivateKey(2, &private_key));
}

TEST_F(KeyStoreTest, DeletingRemovesTheEntryAndItsSubkeyOnly) {
  auto store = StoreWith(3);
  // An unknown index is reported as a failure and touches nothing.
  EXPECT_FALSE(store->DeleteKeyPair(7));
  EXPECT_EQ(Indexes(*store), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(store->DeleteKeyPair(2));
  EXPECT_EQ(Indexes(*store), (std::vector<int>{1, 3}));
  EXPECT_FALSE(CAgentRegKey(SubKey(2), false).IsOpen());
  EXPECT_TRUE(CAgentRegKey(SubKey(3), false).IsOpen());
  EXPECT_EQ(store->FindByIndex(2), nullptr);
  // Indexes of deleted keys are not reused while a higher one exists.
  Pair pair = MakePair(1, "again", "", kPass);
  // Indexes 1 and 3 remain, so the next one is 3 + 1 = 4 and the gap at 2 stays.
  EXPECT_EQ(store->AddKeyPair(*pair.private_key, pair.key), 4);
  EXPECT_TRUE(store->DeleteAllKeyPairs());
  EXPECT_EQ(store->Count(), 0u);
  std::string name;
  EXPECT_FALSE(CAgentRegKey(kAgentKeyPairsPath, false).EnumFirstSubKey(&name));
  // Deleting everything from an already empty store counts as success.
  EXPECT_TRUE(store->DeleteAllKeyPairs());
  EXPECT_TRUE(services_.notified.empty());
}

TEST_F(KeyStoreTest, ExpiredKeysAreDeletedAndNamedWithoutANotice) {
  uint64_t now = AgentFileTimeFromUnix(1797415200);
  // The clock is captured by reference, so adding to now moves the store's time. It has to be
  // installed before the keys get their lifetimes, which count from it.
  SetAgentClockForTesting([&now] { return now; });
  auto store = StoreWith(0);
  // Seconds, with -1 for a key that never expires. The loop gives them indexes 1 to 4 in this
  // order.
  const int64_t lifetimes[] = {10, -1, 5, 20};
  for (int i = 0; i < 4; ++i) {
    Pair pair = MakePair(i, "key" + std::to_string(i), "comment " + std::to_string(i), kPass);
    pair.key.SetLifetime(static_cast<int32_t>(lifetimes[i]));
    ASSERT_EQ(store->AddKeyPair(*pair.private_key, pair.key), i + 1);
  }
  store->ExpireKeys();
  EXPECT_EQ(store->Count(), 4u);
  // Ten seconds on, index 3 (5 s) is past its time and index 1 (10 s) has just reached it, which
  // already counts as expired. Index 4 (20 s) and index 2 (never) stay.
  now += 10 * kAgentTimePerSecond;
  store->ExpireKeys();
  EXPECT_EQ(Indexes(*store), (std::vector<int>{2, 4}));
  // The entries name the comment, not the key's name, and follow the order of the indexes.
  EXPECT_EQ(services_.events, (std::vector<LoggedEvent>{
                                  {kAgentLogDelete, "Key \"comment 0\" expired and was deleted"},
                                  {kAgentLogDelete, "Key \"comment 2\" expired and was deleted"}}));
  EXPECT_FALSE(CAgentRegKey(SubKey(1), false).IsOpen());
  EXPECT_TRUE(services_.notified.empty());
  now += 1000000 * kAgentTimePerSecond;
  store->ExpireKeys();
  EXPECT_EQ(Indexes(*store), std::vector<int>{2});
}

TEST_F(KeyStoreTest, NamesCompareWithoutRegardToCase) {
  auto store = StoreWith(1);
  EXPECT_TRUE(store->NameExists("key0"));
  EXPECT_TRUE(store->NameExists("KEY0"));
  // The whole name has to match: neither a shorter beginning nor a longer name counts.
  EXPECT_FALSE(store->NameExists("key"));
  EXPECT_FALSE(store->NameExists("key00"));
}

TEST_F(KeyStoreTest, UpdatingARecordRewritesItButNotThePrivateHalf) {
  auto store = StoreWith(1);
  const std::string prv = ValueOf(SubKey(1), "Prv");
  // A copy that keeps the entry's index. Changes to it reach neither the store nor the registry
  // until UpdateKeyRecord finds the entry by that index.
  CAgentKey changed = *store->FindByIndex(1);
  changed.SetComment("new comment");
  changed.SetName("renamed");
  ASSERT_TRUE(store->UpdateKeyRecord(changed));
  EXPECT_EQ(store->FindByIndex(1)->GetComment(), "new comment");
  EXPECT_EQ(ValueOf(SubKey(1), "Comment"), std::string("new comment\0", 12));
  EXPECT_EQ(ValueOf(SubKey(1), "Filename"), std::string("renamed\0", 8));
  EXPECT_EQ(ValueOf(SubKey(1), "Prv"), prv);
  // No entry has index 9, so the update fails, and it must not create Key9 on the way.
  changed.SetIndex(9);
  EXPECT_FALSE(store->UpdateKeyRecord(changed));
  EXPECT_FALSE(CAgentRegKey(SubKey(9), false).IsOpen());
}

// ---- changing the passphrase ----

TEST_F(KeyStoreTest, AChangedPassphraseReencryptsEveryKeyAndIsUsedAtOnce) {
  auto store = StoreWith(3);
  ASSERT_TRUE(store->ChangeStorePassphrase(kPass, kOther));
  EXPECT_FALSE(store->IsLocked());
  // The new passphrase is held at once, with no lock and unlock in between.
  EXPECT_EQ(*store->GetPassphrase(), kOther);
  for (int n : {1, 2, 3}) {
    EXPECT_TRUE(Opens(*store, n, kOther)) << n;
    EXPECT_FALSE(Opens(*store, n, kPass)) << n;
  }
  EXPECT_EQ(services_.events,
            (std::vector<LoggedEvent>{{kAgentLogInfo, "Passphrase successfully changed."}}));
  // The success message is shown once; the failing changes below check that this list stays empty.
  EXPECT_EQ(services_.box_ids, std::vector<unsigned int>{183});
  CKeyStore again(services_);
  EXPECT_FALSE(again.UnlockStore(kPass));
  EXPECT_TRUE(again.UnlockStore(kOther));
}

TEST_F(KeyStoreTest, APassphraseChangeIsRefusedWhenLockedOrTheOldOneIsWrong) {
  auto store = StoreWith(1);
  const std::string verifier = ValueOf(kAgentRegistryPath, "PassphraseHash");
  EXPECT_FALSE(store->ChangeStorePassphrase(kOther, "third"));
  store->LockStore();
  // Drops the entries of the wrong passphrase and of the lock, so the comparison sees only the
  // refusal of the locked store, which comes even though the old passphrase is right this time.
  services_.events.clear();
  EXPECT_FALSE(store->ChangeStorePassphrase(kPass, "third"));
  EXPECT_EQ(services_.events,
            (std::vector<LoggedEvent>{{kAgentLogError, "Operation impossible; agent locked"}}));
  // Comparing bytes is a strict test: a verifier made again, even for the same passphrase, would
  // differ in its salt.
  EXPECT_EQ(ValueOf(kAgentRegistryPath, "PassphraseHash"), verifier);
  EXPECT_TRUE(services_.box_ids.empty());
}

TEST_F(KeyStoreTest, AWrongOldPassphraseIsNamedInTheLog) {
  // With no keys there is nothing to decrypt, so the old passphrase must be checked on its own
  // before any change.
  auto store = StoreWith(0);
  EXPECT_FALSE(store->ChangeStorePassphrase(kOther, "third"));
  EXPECT_EQ(services_.events,
            (std::vector<LoggedEvent>{
                {kAgentLogError, "Cannot change passphrase : old passphrase does not match"}}));
}

// What a failed change must leave: every "Prv" as it was, the old verifier,
// the old passphrase held, no success message.
class FailedChange : public KeyStoreTest {
 protected:
  void SetUp() override {
    // The base must run first, since it lowers the verifier rounds before StoreWith unlocks.
    KeyStoreTest::SetUp();
    store_ = StoreWith(3);
    // Key n is kept at before_[n - 1]. A test that damages a "Prv" itself must put the damaged
    // value here too.
    for (int n : {1, 2, 3}) before_.push_back(ValueOf(SubKey(n), "Prv"));
    verifier_ = ValueOf(kAgentRegistryPath, "PassphraseHash");
  }
  void ExpectNothingChanged(const LoggedEvent& reason) {
    // Must come before the unlock at the end, which adds an entry of its own. The list holds just
    // the reason, so a roll-back may not log anything more.
    EXPECT_EQ(services_.events, std::vector<LoggedEvent>{reason});
    for (int n : {1, 2, 3}) EXPECT_EQ(ValueOf(SubKey(n), "Prv"), before_[n - 1]) << n;
    EXPECT_EQ(ValueOf(kAgentRegistryPath, "PassphraseHash"), verifier_);
    EXPECT_EQ(*store_->GetPassphrase(), kPass);
    EXPECT_TRUE(services_.box_ids.empty());
    CKeyStore again(services_);
    EXPECT_TRUE(again.UnlockStore(kPass));
  }
  std::unique_ptr<CKeyStore> store_;
  std::vector<std::string> before_;
  std::string verifier_;
};

TEST_F(FailedChange, OneKeyThatCannotBeReencryptedChangesNothing) {
  // The value can be read but not opened, so the change fails at Key2, after Key1 was already
  // handled. The message names the key: index 2 is key1.
  PutValue(SubKey(2), "Prv", platform::kRegBinary, "not a key");
  before_[1] = "not a key";
  EXPECT_FALSE(store_->ChangeStorePassphrase(kPass, kOther));
  ExpectNothingChanged({kAgentLogError, "Cannot change passphrase for private key (key1)"});
}

TEST_F(FailedChange, OneKeyThatCannotBeReadChangesNothing) {
  // The last key is the bad one, so the two good ones before it must still have their old private
  // halves.
  ASSERT_TRUE(CAgentRegKey(SubKey(3), false).DeleteValue("Prv"));
  before_[2] = "<missing>";
  EXPECT_FALSE(store_->ChangeStorePassphrase(kPass, kOther));
  ExpectNothingChanged({kAgentLogError, "Cannot read private key (key2) during passphrase change"});
}

TEST_F(FailedChange, AFailedWriteRollsBackTheKeysWrittenBeforeIt) {
  {
    // Key1's "Prv" is written, Key2's fails; the roll-back rewrites Key1.
    FailRegistryWrites fail(env_.KeyFolder(kAgentKeyPairsPath), 1);
    EXPECT_FALSE(store_->ChangeStorePassphrase(kPass, kOther));
    // One refusal in all: after the planned failure, the write that puts Key1 back goes through
    // while the block is still active.
    EXPECT_EQ(FailRegistryWrites::refused(), 1);
  }
  ExpectNothingChanged(
      {kAgentLogError, "Cannot write private key (key1) during passphrase change"});
}

TEST_F(FailedChange, AVerifierThatCannotBeStoredRollsBackEveryKey) {
  {
    // Aimed at the agent key's own values, so that the writes of the private halves pass and the
    // refusal meets the verifier.
    FailRegistryWrites fail(env_.KeyFolder(kAgentRegistryPath) + "/.values", 0);
    EXPECT_FALSE(store_->ChangeStorePassphrase(kPass, kOther));
    EXPECT_EQ(FailRegistryWrites::refused(), 1);
  }
  ExpectNothingChanged({kAgentLogError, "Cannot store new passphrase"});
}

}  // namespace
