// The Keys page's commands on a real key store with scripted dialogs: which
// private key file goes with a public one, the import's passphrase rounds,
// export to files that the client and ssh-keygen read, delete, and the
// reasons each command gives for an unlock.
#include "agent/ui/keysflows.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/core/agentregkey.h"
#include "agent/core/agentservices.h"
#include "qsh32/util/sshbase64.h"
#include "tests/agent/ui/keys_test_support.h"

namespace {

using keystest::AgentWorld;
using keystest::kAgentPassphrase;

// The page's side, scripted: the file dialogs answer with a path (none:
// Cancel), the key passphrase prompt from a script, the list is a copy of
// the store that the flows rebuild.
class ScriptedHost : public KeysPageHost {
 public:
  explicit ScriptedHost(CKeyStore& store) : store_(store) {}

  std::optional<std::string> import_path, export_path;
  std::deque<std::optional<std::string>> key_passphrases;  // nullopt: Cancel
  std::vector<std::string> asked;                          // "name|comment" per prompt
  bool wizard_finishes = false;
  std::vector<std::string> calls;
  std::optional<KeysListRow> selected;
  std::vector<std::string> rows;  // the names, as of the last rebuild
  int front = 0;
  // Runs inside the next key passphrase prompt.
  std::function<void()> inside_prompt;

  bool ChooseImportFile(std::string* path) override { return Choose("import", import_path, path); }
  bool ChooseExportFile(std::string* path) override { return Choose("export", export_path, path); }
  bool AskKeyPassphrase(const std::string& name, const std::string& comment,
                        std::string* passphrase) override {
    asked.push_back(name + "|" + comment);
    if (inside_prompt) std::exchange(inside_prompt, nullptr)();
    if (key_passphrases.empty()) return false;
    std::optional<std::string> answer = key_passphrases.front();
    key_passphrases.pop_front();
    if (!answer) return false;
    *passphrase = *answer;
    return true;
  }
  bool RunKeyGenWizard() override {
    calls.push_back("wizard");
    return wizard_finishes;
  }
  void RunKeyProperties(int index) override { calls.push_back("properties " + std::to_string(index)); }
  bool SelectedRow(KeysListRow* row) override {
    if (!selected) return false;
    *row = *selected;
    return true;
  }
  void RefreshKeyList() override {
    calls.push_back("refresh");
    rows.clear();
    KeyStorePosition position;
    const CAgentKey* key = nullptr;
    for (bool more = store_.First(&position, &key); more; more = store_.Next(&position, &key))
      rows.push_back(key->GetName());
  }
  void BringModalToFront() override { ++front; }

 private:
  bool Choose(const char* which, const std::optional<std::string>& answer, std::string* path) {
    calls.push_back(which);
    if (!answer) return false;
    *path = *answer;
    return true;
  }

  CKeyStore& store_;
};

class KeysFlows : public ::testing::Test {
 protected:
  KeysFlows() : host_(world_.store()), flows_(world_.app(), host_) {}

  void SetUp() override { ASSERT_TRUE(world_.unlocked()); }

  // The client writes id_rsa.pub and id_rsa into a folder of the test.
  std::string ClientPair(const std::string& passphrase, const std::string& name = "id_rsa") {
    const std::string pub = world_.file(name + ".pub");
    EXPECT_TRUE(keystest::WriteClientKeyPair(pytratest::SharedRsaKey(), pub, world_.file(name),
                                             passphrase, "ann@box"));
    return pub;
  }
  // True when the stored key `name` opens under the agent passphrase and
  // is the shared RSA key.
  bool StoredAndUsable(const std::string& name) {
    CKeyStore& store = world_.store();
    for (size_t i = 0; i < store.Count(); ++i) {
      const CAgentKey* key = store.KeyAt(i);
      if (key->GetName() != name) continue;
      std::unique_ptr<CAgentPrivateKey> priv;
      return key->GetBlob() == keystest::AgentBlob(pytratest::SharedRsaKey()) &&
             store.ReadPrivateKey(key->GetIndex(), &priv) &&
             VerifyKeyPair(*priv, kAgentPassphrase, *key);
    }
    return false;
  }
  // Imports the shared RSA key as a stored pair and selects its row.
  int StoredPair(const std::string& name = "id_rsa") {
    host_.import_path = ClientPair("", name);
    flows_.Import();
    const int index = static_cast<int>(world_.store().Count()) > 0
                          ? world_.store().KeyAt(world_.store().Count() - 1)->GetIndex()
                          : -1;
    host_.selected = KeysListRow{index, name};
    world_.ui.boxes.clear();
    world_.ui.log.clear();
    host_.calls.clear();
    host_.front = 0;
    return index;
  }

  AgentWorld world_;
  ScriptedHost host_;
  CKeysFlows flows_;
};

TEST(KeysPrivateKeyPath, FollowsTheNameExportGivesAPrivateKeyFile) {
  struct Case {
    const char* public_path;
    const char* private_path;
  } cases[] = {
      {"/k/id_dsa.pub", "/k/id_dsa"},
      {"/k/Work.PUB", "/k/Work"},
      {"/k/mykey.txt", "/k/mykey.txt.prv"},
      {"/k/mykey", "/k/mykey.prv"},
      // A dot in a folder's name is no extension of the file.
      {"/home/a.b/key", "/home/a.b/key.prv"},
      {"/home/a.b/key.pub", "/home/a.b/key"},
      // ".pub" alone is the whole name, not an ending.
      {"/k/.pub", "/k/.pub.prv"},
      {"/k/x.pub.pub", "/k/x.pub"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrivateKeyPathFor(c.public_path), c.private_path);
}

TEST(KeysImport, AsksForTheFilesPassphraseUntilItOpensAtMostThreeTimes) {
  using P = std::optional<std::string>;
  const std::string kInvalid = "Invalid passphrase";
  struct Case {
    const char* name;
    std::string file_passphrase;
    std::deque<P> typed;
    size_t prompts;
    std::vector<unsigned int> boxes;  // 0: the composed text of 32806
    bool stored;
  } cases[] = {
      {"no passphrase: no prompt", "", {}, 0, {163}, true},
      {"right at once", "file pw", {P("file pw")}, 1, {163}, true},
      {"wrong, then right", "file pw", {P("nope"), P("file pw")}, 2, {32802, 163}, true},
      {"Cancel counts as an attempt", "file pw", {P(), P("file pw")}, 2, {32802, 163}, true},
      {"right at the third", "file pw", {P("a"), P(), P("file pw")}, 3, {32802, 32802, 163}, true},
      {"three wrong", "file pw", {P("a"), P("b"), P("c"), P("file pw")}, 3,
       {32802, 32802, 32802, 0}, false},
      {"three Cancels", "file pw", {P(), P(), P()}, 3, {32802, 32802, 32802, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentWorld world;
    ASSERT_TRUE(world.unlocked());
    ScriptedHost host(world.store());
    CKeysFlows flows(world.app(), host);
    const std::string pub = world.file("id_rsa.pub");
    ASSERT_TRUE(keystest::WriteClientKeyPair(pytratest::SharedRsaKey(), pub,
                                             world.file("id_rsa"), c.file_passphrase, "ann@box"));
    host.import_path = pub;
    host.key_passphrases = c.typed;

    flows.Import();

    EXPECT_EQ(host.asked, std::vector<std::string>(c.prompts, "id_rsa|ann@box"));
    EXPECT_EQ(world.ui.BoxIds(), c.boxes);
    if (!c.stored) {
      EXPECT_EQ(world.ui.boxes.back().text, kInvalid + "\n" + pub);
      EXPECT_EQ(world.ui.boxes.back().flags, unsigned{kAgentBoxIconWarning});
    }
    EXPECT_EQ(world.store().Count(), c.stored ? 1u : 0u);
    EXPECT_EQ(world.Logged(kAgentLogAdd, "Imported private keypair (id_rsa)"), c.stored);
    EXPECT_GE(host.front, 1);
    if (c.stored) {
      EXPECT_EQ(host.rows, std::vector<std::string>{"id_rsa"});
      EXPECT_EQ(world.store().KeyAt(0)->GetComment(), "ann@box");
      std::unique_ptr<CAgentPrivateKey> priv;
      ASSERT_TRUE(world.store().ReadPrivateKey(world.store().KeyAt(0)->GetIndex(), &priv));
      // Kept under the agent passphrase, not the file's.
      EXPECT_TRUE(VerifyKeyPair(*priv, kAgentPassphrase, *world.store().KeyAt(0)));
      EXPECT_FALSE(!c.file_passphrase.empty() && priv->TestPassphrase(c.file_passphrase));
    }
  }
}

TEST_F(KeysFlows, ImportNamesTheFileItCouldNotLoad) {
  // A public key file without its private key file beside it, and a
  // missing public key file.
  const std::string pub = ClientPair("");
  ASSERT_EQ(unlink(world_.file("id_rsa").c_str()), 0);
  struct Case {
    std::string chosen;
    std::string shown;
  } cases[] = {
      {pub, "Error loading private key\n" + world_.file("id_rsa")},
      {world_.file("nothing.pub"), "Error loading public key\n" + world_.file("nothing.pub")},
      // Without a dot the private key file is the name with ".prv".
      {world_.file("mykey"), "Error loading public key\n" + world_.file("mykey")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    world_.ui.boxes.clear();
    host_.import_path = c.chosen;
    flows_.Import();
    ASSERT_EQ(world_.ui.boxes.size(), 1u);
    EXPECT_EQ(world_.ui.boxes[0].text, c.shown);
    EXPECT_EQ(world_.ui.boxes[0].flags, unsigned{kAgentBoxIconError});
    EXPECT_TRUE(host_.asked.empty());
    EXPECT_EQ(world_.store().Count(), 0u);
  }

  // A public key file without a dot finds its private key file as "<name>.prv".
  ASSERT_EQ(rename(pub.c_str(), world_.file("mykey").c_str()), 0);
  world_.ui.boxes.clear();
  host_.import_path = world_.file("mykey");
  flows_.Import();
  ASSERT_EQ(world_.ui.boxes.size(), 1u);
  EXPECT_EQ(world_.ui.boxes[0].text, "Error loading private key\n" + world_.file("mykey.prv"));
  keystest::WriteClientKeyPair(pytratest::SharedRsaKey(), world_.file("other.pub"),
                               world_.file("mykey.prv"), "", "ann@box");
  world_.ui.boxes.clear();
  flows_.Import();
  EXPECT_EQ(world_.ui.BoxIds(), std::vector<unsigned int>{163});
  EXPECT_TRUE(StoredAndUsable("mykey"));
}

TEST_F(KeysFlows, ACancelledFileDialogImportsNothing) {
  host_.import_path.reset();
  flows_.Import();
  EXPECT_EQ(host_.calls, std::vector<std::string>{"import"});
  EXPECT_TRUE(world_.ui.boxes.empty());
  EXPECT_EQ(host_.front, 1);
  EXPECT_EQ(world_.store().Count(), 0u);
}

TEST_F(KeysFlows, AStoreLockedDuringThePromptCannotTakeTheKey) {
  host_.import_path = ClientPair("file pw");
  host_.key_passphrases = {std::string("file pw")};
  host_.inside_prompt = [this] { world_.app().Lock(); };
  flows_.Import();
  EXPECT_TRUE(world_.Logged(kAgentLogError, "Cannot change passphrase for private key"));
  EXPECT_TRUE(world_.Logged(kAgentLogError, "Could not import private keypair (id_rsa)"));
  EXPECT_EQ(world_.ui.BoxIds(), (std::vector<unsigned int>{161, 165}));
  EXPECT_EQ(world_.store().Count(), 0u);
}

TEST_F(KeysFlows, ImportingTheSamePairAgainKeepsOneKey) {
  host_.import_path = ClientPair("");
  flows_.Import();
  flows_.Import();
  EXPECT_EQ(world_.ui.BoxIds(), (std::vector<unsigned int>{163, 163}));
  EXPECT_EQ(world_.store().Count(), 1u);
  EXPECT_TRUE(StoredAndUsable("id_rsa"));
}

// The RFC 4716 public key file as ssh-keygen reads it: the blob of the
// OpenSSH line it prints.
std::vector<unsigned char> BlobByKeygen(const std::string& public_path) {
  kvtest::CommandResult r =
      kvtest::RunCommand({"ssh-keygen", "-i", "-m", "RFC4716", "-f", public_path}, {}, "", 30);
  if (r.status != 0) return {};
  std::istringstream line(r.output);
  std::string type, base64;
  line >> type >> base64;
  size_t len = 0;
  unsigned char* data = ssh_base64_to_buf(reinterpret_cast<const unsigned char*>(base64.data()),
                                          base64.size(), &len);
  std::vector<unsigned char> blob(data, data + (data ? len : 0));
  ssh_xfree(data);
  return blob;
}

// The comment of the private key file as the client's reader opens it with
// `passphrase`, or "<refused>".
std::string ClientReads(const std::string& path, const std::string& passphrase) {
  std::unique_ptr<SshUserRec, keystest::UserFree> user(ssh_user_initialize("keys", false));
  char* comment = nullptr;
  SshPrivateKey read = nullptr;
  const int rc = ssh_privkey_read(user.get(), path.c_str(), passphrase.c_str(), &comment, &read);
  keystest::LibPrivate owner(read);
  std::string result = rc == 0 && read && comment ? comment : "<refused>";
  ssh_xfree(comment);
  return result;
}

TEST_F(KeysFlows, ExportWritesFilesThatSshKeygenAndTheClientRead) {
  using P = std::optional<std::string>;
  struct Case {
    const char* chosen;
    const char* private_name;
    P passphrase;
  } cases[] = {
      {"mykey.pub", "mykey", P("export pw")},
      {"mykey.txt", "mykey.txt.prv", P("export pw")},
      {"plain.pub", "plain", P("")},
  };
  const int index = StoredPair();
  ASSERT_GT(index, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    world_.ui.boxes.clear();
    world_.ui.prompts.clear();
    const std::string pub = world_.file(c.chosen), prv = world_.file(c.private_name);
    host_.export_path = pub;
    world_.ui.passphrases = {c.passphrase};

    flows_.Export();

    ASSERT_EQ(world_.ui.prompts.size(), 1u);
    EXPECT_EQ(world_.ui.prompts[0].kind, "new");
    EXPECT_EQ(world_.ui.prompts[0].text, "Please choose a passphrase to protect this keypair.");
    EXPECT_EQ(world_.ui.BoxIds(), std::vector<unsigned int>{172});
    EXPECT_TRUE(world_.Logged(kAgentLogInfo, "Exported keypair \"id_rsa\" : private key to \"" +
                                                 prv + "\", public key to \"" + pub + "\""));
    EXPECT_EQ(BlobByKeygen(pub), keystest::AgentBlob(pytratest::SharedRsaKey()));
    EXPECT_EQ(keystest::FileMode(prv), 0600);
    // The client's reader opens the private key file with the passphrase.
    EXPECT_EQ(ClientReads(prv, *c.passphrase), "ann@box");
    if (!c.passphrase->empty()) {
      EXPECT_EQ(ClientReads(prv, ""), "<refused>");
    }
  }
  // And the agent imports what it exported, under either name.
  for (const char* chosen : {"mykey.txt", "mykey.pub"}) {
    AgentWorld other;
    ScriptedHost host(other.store());
    CKeysFlows flows(other.app(), host);
    host.import_path = world_.file(chosen);
    host.key_passphrases = {std::string("export pw")};
    flows.Import();
    EXPECT_EQ(other.ui.BoxIds(), std::vector<unsigned int>{163}) << chosen;
  }
}

TEST_F(KeysFlows, ExportThatCannotWriteOrReadReportsIt) {
  const int index = StoredPair();
  // Into a folder that does not exist.
  const std::string pub = world_.file("missing/k.pub"), prv = world_.file("missing/k");
  host_.export_path = pub;
  world_.ui.passphrases = {std::string("pw")};
  flows_.Export();
  EXPECT_EQ(world_.ui.BoxIds(), std::vector<unsigned int>{173});
  EXPECT_TRUE(world_.Logged(kAgentLogError, "Exporting keypair \"id_rsa\" failed (private key to \"" +
                                                prv + "\", public key to \"" + pub + "\" )"));

  // A key gone from the store: nothing asked, nothing written.
  world_.ui.boxes.clear();
  world_.ui.prompts.clear();
  host_.selected = KeysListRow{index + 5, "gone"};
  host_.export_path = world_.file("gone.pub");
  flows_.Export();
  EXPECT_EQ(world_.ui.BoxIds(), std::vector<unsigned int>{169});
  EXPECT_TRUE(world_.ui.prompts.empty());
  EXPECT_EQ(keystest::FileMode(world_.file("gone.pub")), -1);

  // Cancel at the passphrase: nothing written, nothing logged.
  world_.ui.boxes.clear();
  host_.selected = KeysListRow{index, "id_rsa"};
  world_.ui.passphrases = {std::nullopt};
  host_.export_path = world_.file("cancel.pub");
  flows_.Export();
  EXPECT_TRUE(world_.ui.boxes.empty());
  EXPECT_EQ(keystest::FileMode(world_.file("cancel.pub")), -1);
  EXPECT_EQ(host_.front, 3);

  // Without a selected row Export does nothing at all.
  host_.selected.reset();
  host_.calls.clear();
  flows_.Export();
  EXPECT_TRUE(host_.calls.empty());
}

TEST_F(KeysFlows, DeleteAsksFirstAndRemovesTheSelectedKey) {
  const int index = StoredPair();
  // No: the key stays.
  world_.ui.answers = {kAgentIdNo};
  flows_.Delete();
  ASSERT_EQ(world_.ui.boxes.size(), 1u);
  EXPECT_EQ(world_.ui.boxes[0].id, 32779u);
  EXPECT_EQ(world_.ui.boxes[0].flags, unsigned{kAgentBoxYesNo | kAgentBoxIconQuestion});
  EXPECT_EQ(world_.store().Count(), 1u);
  EXPECT_TRUE(host_.calls.empty());

  // Yes: gone from the store and the registry, logged, the list rebuilt.
  world_.ui.boxes.clear();
  world_.ui.answers = {kAgentIdYes};
  const uint64_t trigger = world_.app().TriggerCount();
  flows_.Delete();
  EXPECT_EQ(world_.ui.BoxIds(), std::vector<unsigned int>{32779});
  EXPECT_EQ(world_.store().Count(), 0u);
  EXPECT_FALSE(CAgentRegKey(std::string(kAgentRegistryPath) + "\\KeyPairs\\Key" +
                                std::to_string(index),
                            false)
                   .IsOpen());
  EXPECT_TRUE(world_.Logged(kAgentLogDelete, "Deleted private keypair \"id_rsa\""));
  EXPECT_EQ(world_.app().TriggerCount(), trigger + 1);
  EXPECT_EQ(host_.calls, std::vector<std::string>{"refresh"});
  EXPECT_TRUE(host_.rows.empty());

  // Yes again: the selected row's key is gone.
  world_.ui.boxes.clear();
  world_.ui.answers = {kAgentIdYes};
  flows_.Delete();
  EXPECT_EQ(world_.ui.BoxIds(), (std::vector<unsigned int>{32779, 32780}));
}

TEST_F(KeysFlows, ADeleteTheRegistryRefusesIsReported) {
  const int index = StoredPair();
  // A key below the pair's record: the record cannot be deleted alone.
  CAgentRegKey child(std::string(kAgentRegistryPath) + "\\KeyPairs\\Key" + std::to_string(index) +
                         "\\child",
                     true);
  ASSERT_TRUE(child.IsOpen());
  world_.ui.answers = {kAgentIdYes};
  flows_.Delete();
  EXPECT_EQ(world_.ui.BoxIds(), (std::vector<unsigned int>{32779, 167}));
  EXPECT_TRUE(world_.Logged(kAgentLogError, "Cannot delete private keypair \"id_rsa\""));
}

TEST_F(KeysFlows, EachCommandGivesItsReasonForTheUnlockAndStopsWhenRefused) {
  StoredPair();
  struct Case {
    const char* name;
    void (CKeysFlows::*run)();
    const char* reason;
  } cases[] = {
      {"import", &CKeysFlows::Import, "Import key command"},
      {"export", &CKeysFlows::Export, "Export key command"},
      {"delete", &CKeysFlows::Delete, "Delete key command"},
      {"generate", &CKeysFlows::Generate, "Generate key command"},
      {"properties", &CKeysFlows::Properties, "View key command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_.app().Lock();
    world_.ui.prompts.clear();
    world_.ui.boxes.clear();
    world_.ui.passphrases = {std::nullopt};  // Cancel
    host_.calls.clear();
    (flows_.*c.run)();
    ASSERT_EQ(world_.ui.prompts.size(), 1u);
    EXPECT_EQ(world_.ui.prompts[0].kind, "unlock");
    EXPECT_EQ(world_.ui.prompts[0].text, c.reason);
    EXPECT_TRUE(host_.calls.empty());
    EXPECT_TRUE(world_.ui.boxes.empty());
    EXPECT_EQ(world_.store().Count(), 1u);
  }
}

TEST_F(KeysFlows, GenerateRebuildsAfterFinishAndPropertiesAfterItsDialog) {
  const int index = StoredPair();
  struct Case {
    bool finished;
    std::vector<std::string> calls;
  } cases[] = {
      {false, {"wizard"}},
      {true, {"wizard", "refresh"}},
  };
  for (const Case& c : cases) {
    host_.wizard_finishes = c.finished;
    host_.calls.clear();
    host_.front = 0;
    const uint64_t trigger = world_.app().TriggerCount();
    flows_.Generate();
    EXPECT_EQ(host_.calls, c.calls);
    EXPECT_EQ(world_.app().TriggerCount(), trigger + 1) << "Generate always notifies";
    EXPECT_EQ(host_.front, 1);
  }
  host_.calls.clear();
  flows_.Properties();
  EXPECT_EQ(host_.calls,
            (std::vector<std::string>{"properties " + std::to_string(index), "refresh"}));
  // Properties of a key no longer stored opens nothing.
  host_.selected = KeysListRow{index + 1, "gone"};
  host_.calls.clear();
  flows_.Properties();
  EXPECT_TRUE(host_.calls.empty());
}

}  // namespace
