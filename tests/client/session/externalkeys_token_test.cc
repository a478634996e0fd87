// The client's external-key layer with token providers: which entries of
// "Providers" become providers, the state without a layer, the key list
// with certificates, PIN requests, the decisions an event makes (status,
// disconnect, reconnect) and how they reach the shell, and the certificate
// viewer and public-key export with their temporary files.  The token
// provider is a test type that "PKCS #11" entries are handed to.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "client/session/externalkeys.h"
#include "client/session/sshprotocolclient.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "platform/shellopen.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "tests/qsh32/crypto/openssl_util.h"
#include "tests/qsh32/net/net_test_support.h"

namespace {

using Strings = std::vector<std::string>;

// --- A token provider of the test -----------------------------------------

struct FakeKey {
  // Last part of the key's path: PathOf turns id "01" on provider "testtoken" into "testtoken/01".
  std::string id;
  std::string label;
  unsigned int usage;
  std::string certificate;  // DER, or ""
};

class FakeToken;
// The constructor adds and the destructor removes, so an empty list after EkDestroy shows that the
// layer really deleted its providers. The pointers are borrowed; the layer owns the objects.
std::vector<FakeToken*> g_tokens;  // the live providers, in the order made
// Copied by the constructor: a test must fill this before EkInitialize, and later changes reach
// only tokens made afterwards.
std::vector<FakeKey> g_keys;       // what every new token holds
std::string g_token_label = "kvtest";

// Holds its keys in memory and answers by full key path. It lists keys, labels and public keys,
// but refuses the calls that would hand out a key pair or certificate for login.
class FakeToken : public SshExternalKeyProvider {
 public:
  FakeToken(std::string name, std::string init) : name_(std::move(name)), init_(std::move(init)) {
    keys_ = g_keys;
    label_ = g_token_label;
    g_tokens.push_back(this);
  }
  // Removes this object by its address, since several tokens may share a label or keys. The break
  // is needed because erase invalidates the iterator the loop would advance next.
  ~FakeToken() override {
    for (auto it = g_tokens.begin(); it != g_tokens.end(); ++it)
      if (*it == this) {
        g_tokens.erase(it);
        break;
      }
  }
  const std::string& name() const { return name_; }
  const std::string& init() const { return init_; }
  // The one place where a path is built; GetKeyInfo publishes it and Owns compares against it, so
  // both sides agree on the form.
  std::string PathOf(const FakeKey& key) const { return name_ + "/" + key.id; }

  bool WaitingForKeys() override { return false; }
  // Refuses whatever the index, so the keys stay visible in the key list without ever counting as
  // usable for login.
  bool GetKeyPair(unsigned int, SshPublicKey*, SshPrivateKey*) override { return false; }
  bool GetCertificate(unsigned int, std::string*, SshPrivateKey*, std::string*) override {
    return false;
  }
  std::string KeyPathOf(SshPrivateKey) override { return ""; }
  bool IsAgentKeyPath(const std::string&) override { return false; }
  std::string LabelOf(SshPrivateKey) override { return ""; }
  // Follows the provider's switch and ignores the path, so one SetEnabled call changes the answer
  // for all keys together.
  bool PrivateKeyAvailable(const std::string&) override { return enabled_; }
  bool GetKeyInfo(unsigned int index, SshEkKeyInfo* info) override {
    // Refusing the first index past the end is how a caller that counts upwards learns that the
    // keys have run out; with five keys, index 5 fails and info stays untouched.
    if (index >= keys_.size()) return false;
    info->key_path = PathOf(keys_[index]);
    info->label = keys_[index].label;
    info->usage = keys_[index].usage;
    info->certificate = keys_[index].certificate;
    return true;
  }
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  // An empty answer stands both for a key of another provider and for a token whose label is
  // empty; the PIN test expects the prompt to say "Unknown" in both cases.
  std::string ProviderLabelOf(const std::string& key_path) override {
    return Owns(key_path) ? label_ : "";
  }
  SshPublicKey PublicKeyOf(const std::string& key_path) override {
    // All keys of a token share one RSA key, so the public half says nothing about which path was
    // asked for. A path the token doesn't own gives null, which the export test relies on for
    // "testtoken/99".
    return Owns(key_path) ? ssh_private_key_derive_public_key(cryptotest::SharedRsaKey()) : nullptr;
  }

 private:
  // Compares whole paths, never just the start: provider names can be prefixes of one another, and
  // a prefix match would let one token claim another's keys.
  bool Owns(const std::string& key_path) const {
    for (const FakeKey& key : keys_)
      if (PathOf(key) == key_path) return true;
    return false;
  }
  std::string name_, init_, label_;
  std::vector<FakeKey> keys_;
  bool enabled_ = true;
};

// Initialization strings beginning with "bad" are refused.
SshExternalKeyProvider* MakeFakeToken(const char* init, SshEkProviderSite* site) {
  // A null init string is treated as empty, since building a std::string from a null pointer is
  // undefined.
  const std::string text = init ? init : "";
  // A string shorter than three characters compares unequal and is accepted; "bad one" is refused.
  // The null return is what makes the layer show its failure box.
  if (text.compare(0, 3, "bad") == 0) return nullptr;
  // This text comes back from EkGetProviders and in the events, so the tests can tell tokens apart
  // by init string: "one" becomes "Test token (one)".
  site->text = "Test token (" + text + ")";
  // The name comes from the caller, not from the test, so tests read it from the token or from
  // EkGetProviders when there is more than one provider.
  return new FakeToken(site->name, text);
}

// Message boxes in the order shown, each flattened to "caption | text" so that a case can compare
// whole lists, including the empty one.
Strings g_boxes;
void RecordBox(const std::string& text, const std::string& caption) {
  g_boxes.push_back(caption + " | " + text);
}

// Each indicator update as (provider, agent); -2 in one half means that this half is left as it
// was.
std::vector<std::pair<int, int>> g_status;
void RecordStatus(int provider, int agent) { g_status.emplace_back(provider, agent); }

// Gives each test an empty provider list, recording hooks and its own folders. A test fills g_keys
// and the settings first and calls EkInitialize after that, because tokens are built from what is
// there at that moment.
class TokenLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings object outlives a single test, so it is created only once; whatever a test
    // changes in it has to be put back by hand.
    if (!GetSettings()) InitDefaultSettings();
    ClearProviders();
    g_boxes.clear();
    g_status.clear();
    g_keys.clear();
    g_token_label = "kvtest";
    EkSetMessageBoxProc(RecordBox);
    EkSetStatusProc(RecordStatus);
    // The type must be known before "PKCS #11" entries are pointed to it, and both must be done
    // before a test calls EkInitialize.
    ssh_client_ek_register_type("testtoken", MakeFakeToken, false);
    EkSetTokenProviderTypeForTesting("testtoken");
  }
  void TearDown() override {
    // Goes first, so that the tokens are destroyed while their type and the recording hooks are
    // still in place.
    EkDestroy();
    ClearProviders();
    EkSetMessageBoxProc(nullptr);
    EkSetStatusProc(nullptr);
    EkSetPinPromptProc(nullptr);
    EkSetShellProcs(EkShellProcs());
    EkSetEventObserverForTesting(nullptr);
    EkSetUploadKeyProcs(nullptr, nullptr);
    CSshProtocolClient::AuthenticatedKeyPath().clear();
    CSshProtocolClient::SetCurrentConnection(nullptr);
    // These settings would otherwise carry over to the next test through the shared settings
    // object and turn its key events into disconnects.
    for (int id : {setting::kDisconnectOnRemove, setting::kReconnectOnInsert})
      GetSettings()->SetBool(id, false);
    GetSettings()->SetInt(setting::kSecondsToWaitBeforeDisconnecting, 0);
    EkSetTokenProviderTypeForTesting(nullptr);
    ssh_client_ek_register_type("testtoken", nullptr, false);
    // The condition is never true, so this runs the event loop for the full 50 ms. Callbacks still
    // queued get their turn here and not in the middle of the next test.
    nettest::RunUntil([] { return false; }, 50);
  }

  // A runtime folder without an agent, a home and a temporary base of the
  // test's own; the temporary base's name holds a blank and a quote.
  kvtest::TempDir runtime_;
  // Must stay above temp_base_ and user_dir_, which are built from it, as members are initialized
  // in the order they are declared.
  kvtest::TempDir home_;
  std::string temp_base_ = home_.file("temp \"base\"");
  std::string user_dir_ = home_.file("user");
  // Declared last because it takes pointers into the strings above. Being last, it is also
  // destroyed first, before those strings and the folders go.
  kvtest::EnvScope env_{{{"XDG_RUNTIME_DIR", runtime_.path().c_str()},
                         {"HOME", home_.path().c_str()},
                         {"SSHUSERDIR", user_dir_.c_str()},
                         {"SFTPTEMP", temp_base_.c_str()}}};
};

// A file that can't be opened reads as "", so a caller that must tell missing from empty has to
// ask Exists. Binary mode keeps DER bytes unchanged.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat doesn't follow links, so a link whose target is gone still counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// --- Which entries become providers ----------------------------------------

TEST_F(TokenLayerTest, EnabledPkcs11EntriesBecomeTokenProvidersInOrderAndTheAgentComesLast) {
  struct Case {
    const char* what;
    // The form is type=init=flag. "PKCS #11=dll(/b.so) slots(1 2) extra=1" gives the init string
    // "dll(/b.so) slots(1 2) extra" and the flag "1".
    Strings entries;            // raw "Providers" entries
    Strings made;               // init strings handed to the token type
    Strings boxes;
  } cases[] = {
      {"no entries", {}, {}, {}},
      {"the disabled one of two is skipped, the other passes unchanged",
       {"PKCS #11=dll(/a.so) slots(0) =0", "PKCS #11=dll(/b.so) slots(1 2) extra=1"},
       {"dll(/b.so) slots(1 2) extra"},
       {}},
      {"two enabled, in order", {"PKCS #11=one=1", "PKCS #11=two=1"}, {"one", "two"}, {}},
      {"type compared exactly, case included",
       {"pkcs #11=a=1", "PKCS#11=b=1", "PKCS #11 =c=1", "Other=d=1", "PKCS #11=e=1"},
       {"e"},
       {}},
      {"any flag but 0 enables", {"PKCS #11=a=yes", "PKCS #11=b=00"}, {"a", "b"}, {}},
      {"an entry without its third field ends the reading",
       {"PKCS #11=a=1", "PKCS #11=b", "PKCS #11=c=1"},
       {"a"},
       {}},
      {"a refused string has its box, the rest is still added",
       {"PKCS #11=bad one=1", "PKCS #11=good=1"},
       {"good"},
       {"Adding PKCS #11 Provider Failed | Adding PKCS #11 provider with initialization string "
        "'bad one' failed."}},
  };
  for (const Case& c : cases) {
    // Entries are appended to the list, so without this a case would also see those of the cases
    // before it.
    ClearProviders();
    for (const std::string& entry : c.entries) GetSettings()->ListAdd(setting::kProviders, entry.c_str());
    g_boxes.clear();
    EkInitialize();
    Strings made;
    // Tokens record themselves as they are made, so this order is the order in which the layer
    // read the entries.
    for (FakeToken* token : g_tokens) made.push_back(token->init());
    EXPECT_EQ(made, c.made) << c.what;
    EXPECT_EQ(g_boxes, c.boxes) << c.what;
    Strings names, texts;
    EkGetProviders(&names, &texts);
    // Has to be an ASSERT: the loop below uses the same index for names, g_tokens and c.made.
    ASSERT_EQ(names.size(), c.made.size()) << c.what;
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(names[i], g_tokens[i]->name()) << c.what;
      EXPECT_EQ(texts[i], "Test token (" + c.made[i] + ")") << c.what;
    }
    // The agent is the layer's last provider, and never listed here.
    std::string name, text;
    // Positions count from 0, so with two tokens they sit at 0 and 1 and the agent at 2; position
    // 3 must then fail.
    ASSERT_TRUE(ssh_client_ek_get_provider(EkGetHandle(), c.made.size(), &name, &text));
    EXPECT_EQ(name, "cadrelle") << c.what;
    EXPECT_FALSE(ssh_client_ek_get_provider(EkGetHandle(), c.made.size() + 1, &name, &text));
    // Ends the layer before the next case, so that g_tokens starts empty and holds only that
    // case's tokens.
    EkDestroy();
    EXPECT_TRUE(g_tokens.empty()) << c.what;
  }
}

// The second provider's name begins with the first's; each still owns its
// own keys (labels, public keys), and enabling works one by one.
TEST_F(TokenLayerTest, TwoTokenProvidersEachOwnTheirKeysAndAreSwitchedOneByOne) {
  // All three tokens get a key with the same id, so only the provider name in front can keep the
  // paths apart.
  g_keys = {{"01", "k", 5, ""}};
  g_token_label = "first";
  AddProvider("PKCS #11", "one", true);
  AddProvider("PKCS #11", "two", true);
  // Written as a raw entry beside the two AddProvider calls, so both ways of configuring a
  // provider must end up in the same list.
  GetSettings()->ListAdd(setting::kProviders, "PKCS #11=three=1");
  EkInitialize();
  ASSERT_EQ(g_tokens.size(), 3u);
  Strings names;
  EkGetProviders(&names, nullptr);
  ASSERT_EQ(names.size(), 3u);
  // Give each token its own label after the fact through the layer's view.
  Strings paths, labels;
  std::vector<const unsigned char*> certs;
  std::vector<size_t> lengths;
  Strings subjects;
  EkGetKeys(&paths, &labels, nullptr, &certs, &lengths, &subjects);
  ASSERT_EQ(paths.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // Keys are listed provider by provider: with one key each, path i belongs to provider i.
    EXPECT_EQ(paths[i], names[i] + "/01");
    std::string provider_text;
    // Outputs that aren't wanted are passed as null. The provider text found through the key path
    // must carry the init string of the token that owns the key.
    ASSERT_TRUE(ssh_client_ek_get_labels(EkGetHandle(), paths[i].c_str(), nullptr,
                                         &provider_text, nullptr));
    EXPECT_EQ(provider_text, "Test token (" + g_tokens[i]->init() + ")") << paths[i];
  }

  EXPECT_TRUE(EkAllProvidersEnabled());
  EXPECT_FALSE(EkAllProvidersDisabled());
  // With one of three switched off, neither "all enabled" nor "all disabled" may hold; the two
  // aren't opposites of each other.
  EkEnableProvider(names[1], false);
  EXPECT_TRUE(EkIsProviderEnabled(names[0]));
  EXPECT_FALSE(EkIsProviderEnabled(names[1]));
  EXPECT_TRUE(EkIsProviderEnabled(names[2]));
  EXPECT_FALSE(EkAllProvidersEnabled());
  EXPECT_FALSE(EkAllProvidersDisabled());
  EkEnableProviders(false);
  EXPECT_TRUE(EkAllProvidersDisabled());
  EXPECT_FALSE(EkAllProvidersEnabled());
  // A disabled provider's keys are still listed.
  paths.clear();
  EkGetKeys(&paths, &labels, nullptr, &certs, &lengths, &subjects);
  EXPECT_EQ(paths.size(), 3u);
  EkEnableProviders(true);
  EXPECT_TRUE(EkAllProvidersEnabled());
  // An unknown name counts as not enabled, even while all real providers are on.
  EXPECT_FALSE(EkIsProviderEnabled("no such provider"));
}

// Without a layer, before the first start and after the last destroy.
TEST_F(TokenLayerTest, WithoutALayerEnumerationsAreEmptyAndSwitchesDoNothing) {
  // An entry is configured from the start, so the empty results below come from the missing layer
  // and not from missing settings.
  AddProvider("PKCS #11", "one", true);
  g_keys = {{"01", "k", 1, ""}};
  for (const char* when : {"before the start", "after destroy"}) {
    // The second round builds a real layer with one token and destroys it again, to show that
    // nothing of it lingers in the answers.
    if (std::string(when) == "after destroy") {
      EkInitialize();
      ASSERT_EQ(g_tokens.size(), 1u);
      EkDestroy();
    }
    EXPECT_EQ(EkGetHandle(), nullptr) << when;
    Strings names, texts, paths, labels, subjects;
    std::vector<unsigned int> usages;
    std::vector<const unsigned char*> certs;
    std::vector<size_t> lengths;
    EkGetProviders(&names, &texts);
    EkGetKeys(&paths, &labels, &usages, &certs, &lengths, &subjects);
    EXPECT_TRUE(names.empty() && texts.empty() && paths.empty() && certs.empty()) << when;
    // Neither switch may be remembered: the EkInitialize at the end of the test must find the
    // provider enabled.
    EkEnableProviders(false);
    EkEnableProvider("testtoken", false);
    // With no layer a single provider counts as not enabled, yet "all enabled" is true and "all
    // disabled" is false. Callers can't derive one answer from another.
    EXPECT_FALSE(EkIsProviderEnabled("testtoken")) << when;
    EXPECT_TRUE(EkAllProvidersEnabled()) << when;
    EXPECT_FALSE(EkAllProvidersDisabled()) << when;
    EXPECT_TRUE(g_tokens.empty()) << when;
  }
  // A start then sees the providers as they are configured.
  EkInitialize();
  EXPECT_TRUE(EkIsProviderEnabled("testtoken"));
  EXPECT_TRUE(EkAllProvidersEnabled());
  EXPECT_FALSE(EkAllProvidersDisabled());
}

// --- The key list ------------------------------------------------------------

// A self-signed certificate for the shared RSA key; subject entries as
// given (none gives an empty subject name).
std::string Certificate(const std::vector<std::pair<const char*, const char*>>& subject) {
  // The EVP_PKEY belongs to this function and is released at its end, apart from the certificate.
  EVP_PKEY* pkey = cryptotest::PkeyOf(cryptotest::SharedRsaKey());
  X509* cert = X509_new();
  // The version field counts from zero, so 2 means an X.509 v3 certificate.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 3);
  // Valid from now for 3600 seconds, so the result differs from run to run; tests compare against
  // the string returned here and not against fixed bytes.
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, pkey);
  // Points into the certificate: entries added to it change the certificate directly, and it must
  // not be freed or used after X509_free.
  X509_NAME* name = X509_get_subject_name(cert);
  // Position -1 with set 0 appends each entry as a name component of its own, so the order given
  // is the order stored.
  for (const auto& entry : subject)
    X509_NAME_add_entry_by_txt(name, entry.first, MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(entry.second), -1, -1, 0);
  // Copies the subject, so it has to come after the entries are added; subject and issuer being
  // equal is what makes the certificate self-signed.
  X509_set_issuer_name(cert, name);
  // The signature covers all fields set above, so nothing may be changed after it.
  X509_sign(cert, pkey, EVP_sha256());
  std::vector<unsigned char> der = cryptotest::DerOf(cert, i2d_X509);
  X509_free(cert);
  EVP_PKEY_free(pkey);
  // Built from iterators because DER may hold zero bytes, at which a C string would end.
  return std::string(der.begin(), der.end());
}

TEST_F(TokenLayerTest, TheKeyListCarriesLabelsUsagesCertificatesAndSubjects) {
  // RFC 4514 text starts from the last name entry.
  const std::string bob = Certificate({{"C", "FI"}, {"O", "Acme"}, {"CN", "Bob"}});
  // This one decodes properly but has no name entries; its subject text must be empty, without the
  // "X509 Certificate: " prefix.
  const std::string nameless = Certificate({});
  g_keys = {
      {"01", "Card: key [1]", 7, ""},
      {"02", "dsakey", 0, ""},
      {"03", "certkey", 5, bob},
      {"04", "nameless", 1, nameless},
      {"05", "garbage", 1, std::string("\x30\x03\x02\x01\x05", 5)},
  };
  AddProvider("PKCS #11", "one", true);
  EkInitialize();
  Strings paths, labels, subjects;
  std::vector<unsigned int> usages;
  std::vector<const unsigned char*> certs;
  std::vector<size_t> lengths;
  // The five lists run in parallel: index i describes the same key in each, with "" or null where
  // a key has no certificate.
  EkGetKeys(&paths, &labels, &usages, &certs, &lengths, &subjects);
  EXPECT_EQ(paths, (Strings{"testtoken/01", "testtoken/02", "testtoken/03", "testtoken/04", "testtoken/05"}));
  EXPECT_EQ(labels, (Strings{"Card: key [1]", "dsakey", "certkey", "nameless", "garbage"}));
  EXPECT_EQ(usages, (std::vector<unsigned int>{7, 0, 5, 1, 1}));
  EXPECT_EQ(subjects, (Strings{"", "", "X509 Certificate: CN=Bob,O=Acme,C=FI", "", ""}));
  // Guards the direct indexing below; a short list would otherwise be read past its end.
  ASSERT_EQ(certs.size(), 5u);
  EXPECT_EQ(certs[0], nullptr);
  EXPECT_EQ(lengths[0], 0u);
  ASSERT_NE(certs[2], nullptr);
  // Certificates are handed out as pointer and length, so the comparison must use the length and
  // can't look for a terminating zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(certs[2]), lengths[2]), bob);
  // The bytes of a certificate that cannot be decoded are still handed on.
  EXPECT_EQ(lengths[4], 5u);
  // Appended to, and usages may be left out.
  Strings more_paths = {"kept"}, more_labels, more_subjects;
  std::vector<const unsigned char*> more_certs;
  std::vector<size_t> more_lengths;
  EkGetKeys(&more_paths, &more_labels, nullptr, &more_certs, &more_lengths, &more_subjects);
  // One entry that was there before plus the token's five keys.
  EXPECT_EQ(more_paths.size(), 6u);
  EXPECT_EQ(more_paths[0], "kept");
}

// --- PIN requests --------------------------------------------------------------

struct PinAnswer {
  // What the prompt returns: false stands for the user cancelling.
  bool answer;
  std::string pin;
};
std::vector<PinAnswer> g_pin_answers;
Strings g_pin_prompts;

// Plays the user: records what was shown and takes the next answer from the front of the queue.
// With an empty queue it cancels, so an unexpected second request can't pass as answered.
bool AnswerPin(const std::string& provider_label, const std::string& prompt, std::string* pin) {
  g_pin_prompts.push_back(provider_label + " | " + prompt);
  if (g_pin_answers.empty()) return false;
  PinAnswer a = g_pin_answers.front();
  g_pin_answers.erase(g_pin_answers.begin());
  *pin = a.pin;
  // The PIN is written even when the answer is false; the "cancelled" case uses this to check that
  // the layer goes by the return value and ignores the text.
  return a.answer;
}

TEST_F(TokenLayerTest, PinRequestsNameTheTokenAndPromptAndHandTheLibraryItsOwnCopy) {
  g_keys = {{"01", "Card: key [1]", 7, ""}};
  AddProvider("PKCS #11", "one", true);
  EkInitialize();
  SshExternalKeys layer = EkGetHandle();
  CSshProtocolClient connection;
  // The layer sets the error-report flag on the current connection, so one must be in place for
  // the flag to be checked.
  CSshProtocolClient::SetCurrentConnection(&connection);
  EkSetPinPromptProc(AnswerPin);
  struct Case {
    const char* what;
    std::string token_label;  // of the token made for the case
    const char* key_path;
    const char* prompt;
    PinAnswer answer;
    std::string seen;
    const char* result;  // NULL: cancelled
    // The connection's flag after the request: 1 once a PIN was given, 0 after a cancel.
    int report_errors;
  } cases[] = {
      {"no prompt given", "kvtest", "testtoken/01", nullptr, {true, "1234"}, "kvtest | PIN:", "1234", 1},
      {"the provider's prompt", "kvtest", "testtoken/01", "Wrong PIN, enter PIN again",
       {true, "5678"}, "kvtest | Wrong PIN, enter PIN again:", "5678", 1},
      {"cancelled", "kvtest", "testtoken/01", nullptr, {false, "ignored"}, "kvtest | PIN:", nullptr, 0},
      {"a key nobody owns", "kvtest", "elsewhere/01", "PIN", {true, "1"}, "Unknown | PIN:", "1", 1},
      {"a token without a label", "", "testtoken/01", nullptr, {true, ""}, "Unknown | PIN:", "", 1},
  };
  for (const Case& c : cases) {
    // Tokens copy the label when they are made, so the layer is started again to get one with this
    // case's label, and its handle is fetched anew.
    g_token_label = c.token_label;
    EkInitialize();
    layer = EkGetHandle();
    g_pin_prompts.clear();
    g_pin_answers = {c.answer};
    // Starts from the opposite of the expected value: a case that expects 1 begins with 0. The
    // check below then passes only if the request itself set the flag.
    connection.SetReportErrors(c.report_errors ? 0 : 1);
    char* pin = ssh_client_ek_ask_pin(layer, c.key_path, c.prompt);
    // The layer adds the colon: "PIN" and a missing prompt both show as "PIN:".
    EXPECT_EQ(g_pin_prompts, Strings{c.seen}) << c.what;
    if (c.result) {
      ASSERT_NE(pin, nullptr) << c.what;
      // An empty PIN comes back as an empty string, not as null, since null is reserved for a
      // cancelled request.
      EXPECT_STREQ(pin, c.result) << c.what;
    } else {
      EXPECT_EQ(pin, nullptr) << c.what;
    }
    EXPECT_EQ(connection.GetReportErrors(), c.report_errors) << c.what;
    // The caller owns the returned copy and releases it with the library's function for secrets,
    // not with free.
    if (pin) ssh_xfree_secret(pin);
  }
  // Without a prompt every request is cancelled.
  EkSetPinPromptProc(nullptr);
  g_pin_prompts.clear();
  EXPECT_EQ(ssh_client_ek_ask_pin(layer, "testtoken/01", nullptr), nullptr);
  EXPECT_TRUE(g_pin_prompts.empty());
  // The connection is a local object, so the global pointer to it must be cleared before it goes
  // out of scope.
  CSshProtocolClient::SetCurrentConnection(nullptr);
}

// --- What an event makes the layer do ----------------------------------------

TEST(ExternalKeyEventDecisions, OnlyTheAuthenticatedKeysEventsDisconnectOrReconnectAsTheSettingsSay) {
  // Stands in an update for the half that isn't touched, so {2, kSame} changes only the provider's
  // indicator and {kSame, 0} only the agent's.
  const int kSame = -2;
  using Updates = std::vector<std::pair<int, int>>;
  struct Case {
    const char* what;
    EkEventFacts facts;  // event, agent provider, agent key, agent keys, other keys, agent up
    // The last number is the wait in seconds, which counts only when the authenticated key goes.
    EkConnectionFacts connection;  // authenticated key, 832, 835, 834
    // The provider's update comes before the agent's. With one other key left and the agent up the
    // pair is {2, kSame}, {kSame, 0}; with the agent down the second becomes {kSame, -1}. An agent
    // key coming back gives the single update {kSame, 1}.
    Updates status;
    // A returning key cancels a pending disconnect only when 832 is on, and connects only when 835
    // is on as well; 835 alone does nothing. A departing key schedules only with 832.
    bool cancel, connect, schedule;
    // A negative wait is raised to zero: -5 gives a disconnect scheduled at 0 seconds. Where
    // nothing is scheduled the value is 0 too.
    long seconds;
  } cases[] = {
      {"key back, authenticated, 832 and 835", {3, false, false, 0, 1, true}, {true, true, true, 30},
       {{2, kSame}, {kSame, 0}}, true, true, false, 0},
      {"key back, authenticated, 832 only", {3, false, false, 0, 1, true}, {true, true, false, 30},
       {{2, kSame}, {kSame, 0}}, true, false, false, 0},
      {"key back, authenticated, 835 without 832", {3, false, false, 0, 1, false},
       {true, false, true, 30}, {{2, kSame}, {kSame, -1}}, false, false, false, 0},
      {"key back, another key", {3, false, false, 0, 2, true}, {false, true, true, 30},
       {{2, kSame}, {kSame, 0}}, false, false, false, 0},
      {"agent key back, authenticated", {3, false, true, 1, 0, true}, {true, true, true, 0},
       {{kSame, 1}}, true, true, false, 0},
      {"key gone, authenticated, 30 s", {4, false, false, 0, 0, true}, {true, true, false, 30},
       {{0, kSame}, {kSame, 0}}, false, false, true, 30},
      {"key gone, authenticated, 0 s", {4, false, false, 0, 1, true}, {true, true, true, 0},
       {{2, kSame}, {kSame, 0}}, false, false, true, 0},
      {"key gone, authenticated, negative wait", {4, false, false, 0, 0, true},
       {true, true, false, -5}, {{0, kSame}, {kSame, 0}}, false, false, true, 0},
      {"key gone, authenticated, 832 off", {4, false, false, 0, 0, true}, {true, false, true, 30},
       {{0, kSame}, {kSame, 0}}, false, false, false, 0},
      {"key gone, another key", {4, false, false, 0, 0, true}, {false, true, true, 30},
       {{0, kSame}, {kSame, 0}}, false, false, false, 0},
      {"agent key gone, authenticated", {4, false, true, 0, 0, true}, {true, true, false, 3},
       {{0, kSame}, {kSame, 0}}, false, false, true, 3},
      {"token gone, authenticated facts", {2, false, false, 0, 0, true}, {true, true, true, 30},
       {{0, kSame}, {kSame, 0}}, false, false, false, 0},
      {"token in, authenticated facts", {1, false, false, 0, 0, true}, {true, true, true, 30},
       {{1, kSame}, {kSame, 0}}, false, false, false, 0},
      {"provider disabled", {5, false, false, 0, 0, true}, {true, true, true, 30},
       {{0, kSame}, {kSame, 0}}, false, false, false, 0},
      {"provider added", {6, false, false, 0, 0, true}, {true, true, true, 30},
       {{0, kSame}, {kSame, 0}}, false, false, false, 0},
  };
  for (const Case& c : cases) {
    // The decision depends on these two sets of facts alone, so the table needs no layer, settings
    // or event loop.
    const EkEventActions a = EkEventDecide(c.facts, c.connection);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.cancel_disconnects, c.cancel) << c.what;
    EXPECT_EQ(a.connect, c.connect) << c.what;
    EXPECT_EQ(a.schedule_disconnect, c.schedule) << c.what;
    EXPECT_EQ(a.disconnect_seconds, c.seconds) << c.what;
  }
}

int g_connects = 0;
int g_disconnects = 0;
void* g_disconnect_context = nullptr;
Strings g_events;
void CountConnect() { ++g_connects; }
// Keeps the context pointer so that the test can check that it comes back unchanged through the
// timeout.
void CountDisconnect(void* context) {
  ++g_disconnects;
  g_disconnect_context = context;
}
// The agent provider's own state reports (event 7) come when they come.
void RecordEvent(int event, const std::string& provider_text, const std::string& key_path) {
  // Left out because the time of these reports isn't under the test's control, and they would make
  // exact comparisons of g_events fail at random.
  if (event == SSH_EK_EVENT_AGENT_CHANGED) return;
  g_events.push_back(std::to_string(event) + " | " + provider_text + " | " + key_path);
}

// The layer's events as the library sends them: the shell's disconnect is
// registered as a library timeout (never run inside the event), cancelled
// by the key's return, and Connect runs on the return when asked for.
TEST_F(TokenLayerTest, TheAuthenticatedKeysEventsReachTheShellThroughTheLibrarysTimeouts) {
  // Only the first key is made the authenticated one below; the second shows that events of other
  // keys leave the connection alone.
  g_keys = {{"01", "Card: key [1]", 7, ""}, {"02", "other", 7, ""}};
  AddProvider("PKCS #11", "one", true);
  EkInitialize();
  SshExternalKeys layer = EkGetHandle();
  // Only its address matters: the disconnect callback must receive exactly this pointer.
  int context_marker = 0;
  EkShellProcs shell;
  shell.connect = CountConnect;
  shell.disconnect_timeout = CountDisconnect;
  shell.disconnect_context = &context_marker;
  EkSetShellProcs(shell);
  EkSetEventObserverForTesting(RecordEvent);
  g_connects = g_disconnects = 0;
  g_events.clear();
  // Event paths are compared with this one to decide whether the connection is concerned, so it
  // must match PathOf's form exactly.
  CSshProtocolClient::AuthenticatedKeyPath() = "testtoken/01";
  CConfig* store = GetSettings();

  // Off: the key going changes the indicator only.
  ssh_client_ek_notify(layer, 4, "testtoken", "testtoken/01");
  nettest::RunPending();
  EXPECT_EQ(g_disconnects, 0);
  EXPECT_EQ(g_events, Strings{"4 | Test token (one) | testtoken/01"});

  // On with no wait: the disconnect comes on the next pass of the loop,
  // not inside the event.
  store->SetBool(setting::kDisconnectOnRemove, true);
  ssh_client_ek_notify(layer, 4, "testtoken", "testtoken/01");
  // Checked before the loop runs again: even with a wait of zero the disconnect must not have
  // happened by the time the event returns.
  EXPECT_EQ(g_disconnects, 0);
  ASSERT_TRUE(nettest::RunUntil([] { return g_disconnects == 1; }, 2000));
  EXPECT_EQ(g_disconnect_context, &context_marker);

  // Another key going does nothing to the connection.
  ssh_client_ek_notify(layer, 4, "testtoken", "testtoken/02");
  // Gives a wrongly registered timeout 100 ms to show itself; an immediate check would pass
  // whether or not one was pending.
  nettest::RunUntil([] { return false; }, 100);
  EXPECT_EQ(g_disconnects, 1);

  // With a wait, the key's return inside it cancels the disconnect, and
  // with ReconnectOnInsert runs Connect once.
  store->SetInt(setting::kSecondsToWaitBeforeDisconnecting, 1);
  store->SetBool(setting::kReconnectOnInsert, true);
  ssh_client_ek_notify(layer, 4, "testtoken", "testtoken/01");
  ssh_client_ek_notify(layer, 3, "testtoken", "testtoken/02");  // another key: no effect
  EXPECT_EQ(g_connects, 0);
  ssh_client_ek_notify(layer, 3, "testtoken", "testtoken/01");
  // Connect runs inside the event itself, unlike the disconnect, so no pass of the loop is needed
  // before this check.
  EXPECT_EQ(g_connects, 1);
  // Longer than the one-second wait, so a disconnect that was not cancelled would have raised the
  // count to 2 by now.
  nettest::RunUntil([] { return false; }, 1500);
  EXPECT_EQ(g_disconnects, 1);

  // Without the return, the wait runs out.
  const auto start = std::chrono::steady_clock::now();
  ssh_client_ek_notify(layer, 4, "testtoken", "testtoken/01");
  ASSERT_TRUE(nettest::RunUntil([] { return g_disconnects == 2; }, 3000));
  // The wait is 1000 ms; the lower limit of 900 leaves room for timer rounding while still ruling
  // out an immediate disconnect.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(g_connects, 1);
  EXPECT_EQ(g_events.back(), "4 | Test token (one) | testtoken/01");
  // The indicator was set for every event (the test token offers no key
  // to log in with, so "Provider"), the agent's after it.
  ASSERT_GE(g_status.size(), 2u);
  // The last event left two updates: first the provider's, then the agent's, which is -1 because
  // the runtime folder holds no agent.
  EXPECT_EQ(g_status[g_status.size() - 2], std::make_pair(0, -2));
  EXPECT_EQ(g_status.back(), std::make_pair(-2, -1));
}

// --- Export names ----------------------------------------------------------------

TEST(ExternalKeyExportNames, LabelsBecomeFileNamesByTheCharacterRules) {
  // Slashes, backslashes and colons become dots, blanks become underscores, and brackets, commas,
  // quotes and wildcards are dropped. "Card: key [1]" turns its colon into ".", both blanks into
  // "_" and loses the brackets: "Card._key_1.pub". With no separators left, "../../etc/passwd" is
  // one plain file name.
  struct Case {
    const char* label;
    const char* file;
  } cases[] = {
      {"Card: key [1]", "Card._key_1.pub"},
      {"a/b\\c:d", "a.b.c.d.pub"},
      {"[x],*?\"<y>", "xy.pub"},
      {"two  blanks", "two__blanks.pub"},
      {"../../etc/passwd", "......etc.passwd.pub"},
      {"plain", "plain.pub"},
      {"", ".pub"},
  };
  for (const Case& c : cases) EXPECT_EQ(EkExportFileName(c.label), c.file) << c.label;
}

// --- Certificate files --------------------------------------------------------------

// A stand-in viewer: copies the file it is given and records its arguments.
std::string WriteViewer(const kvtest::TempDir& dir) {
  const std::string script = dir.file("viewer.sh");
  std::ofstream out(script);
  out << "#!/bin/sh\n"
      << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << dir.file("args.tmp") << "'\n"
      << "last=\n"
      << "for a in \"$@\"; do last=$a; done\n"
      << "cp \"$last\" '" << dir.file("copy.tmp") << "'\n"
      << "mv '" << dir.file("args.tmp") << "' '" << dir.file("args") << "'\n"
      << "mv '" << dir.file("copy.tmp") << "' '" << dir.file("copy") << "'\n";
  // Closed before it is used, so that the text is written out in full; Linux also refuses to
  // execute a file that is still open for writing.
  out.close();
  chmod(script.c_str(), 0755);
  return script;
}

TEST_F(TokenLayerTest, SavedCertificatesGoToANewTemporaryFolderEachTime) {
  const std::string der = Certificate({{"CN", "Bob"}});
  const std::string first = EkSaveCertificate(
      reinterpret_cast<const unsigned char*>(der.data()), der.size());
  const std::string second = EkSaveCertificate(
      reinterpret_cast<const unsigned char*>(der.data()), der.size());
  ASSERT_FALSE(first.empty());
  // The added 1 takes in the slash, so a folder whose name merely begins like the base wouldn't
  // pass.
  EXPECT_EQ(first.compare(0, temp_base_.size() + 1, temp_base_ + "/"), 0) << first;
  EXPECT_EQ(first.substr(first.rfind('/')), "/cert_0.crt");
  // The file is named cert_0.crt both times; only the folder differs, which keeps a second save
  // from overwriting one that is still being viewed.
  EXPECT_NE(first.substr(0, first.rfind('/')), second.substr(0, second.rfind('/')));
  EXPECT_EQ(ReadAll(first), der);
  EXPECT_EQ(ReadAll(second), der);
}

TEST_F(TokenLayerTest, AViewedCertificateReachesTheViewerAsOneArgumentAndGoesTwoSecondsLater) {
  const std::string der = Certificate({{"CN", "Bob"}, {"O", "Acme"}, {"C", "FI"}});
  struct Case {
    const char* what;
    // False points the opener at a program that doesn't exist, so the file can only arrive through
    // the configured application.
    bool desktop_handler;  // else: the desktop's handler is missing
    std::string application;
    Strings args_before_path;
  } cases[] = {
      {"the desktop's handler", true, "", {}},
      {"ApplicationToExecute's words, no shell", false, "VIEWER --flag  two", {"--flag", "two"}},
  };
  for (const Case& c : cases) {
    kvtest::TempDir dir;
    const std::string viewer = WriteViewer(dir);
    std::string application = c.application;
    // Puts the script's path in place of the six characters of "VIEWER", as the folder is known
    // only at run time. The two blanks before "two" stay and must not produce an empty argument.
    if (!application.empty()) application.replace(0, 6, viewer);
    GetSettings()->SetString(setting::kApplicationToExecute, application.c_str());
    platform::SetShellOpenProgram(c.desktop_handler ? viewer : dir.file("no-such-opener"));
    // Taken before the call, so the measured time can't come out shorter than the real delay
    // before deletion.
    const auto start = std::chrono::steady_clock::now();
    EkViewCertificate(reinterpret_cast<const unsigned char*>(der.data()), der.size());
    platform::SetShellOpenProgram("");
    // The viewer runs as a separate process, so its result has to be waited for, here up to five
    // seconds.
    ASSERT_TRUE(nettest::RunUntil([&] { return Exists(dir.file("copy")); }, 5000)) << c.what;
    EXPECT_EQ(ReadAll(dir.file("copy")), der) << c.what;
    std::istringstream args(ReadAll(dir.file("args")));
    Strings argv;
    for (std::string line; std::getline(args, line);) argv.push_back(line);
    // At least the path must be there, or the end() - 1 and back() below would be invalid.
    ASSERT_EQ(argv.size(), c.args_before_path.size() + 1) << c.what;
    EXPECT_EQ(Strings(argv.begin(), argv.end() - 1), c.args_before_path) << c.what;
    const std::string path = argv.back();
    // The folder's blank and quote arrive intact in one argument.
    EXPECT_EQ(path.compare(0, temp_base_.size(), temp_base_), 0) << path;
    // The viewer has finished by now, yet the file must still be there: its removal follows the
    // delay, not the viewer's exit.
    EXPECT_TRUE(Exists(path)) << c.what;
    ASSERT_TRUE(nettest::RunUntil([&] { return !Exists(path); }, 5000)) << c.what;
    const auto waited = std::chrono::steady_clock::now() - start;
    // The delay is two seconds; the limits allow for timer rounding below and for a slow machine
    // above.
    EXPECT_GE(waited, std::chrono::milliseconds(1900)) << c.what;
    EXPECT_LT(waited, std::chrono::milliseconds(4500)) << c.what;
    // The folder stays.
    EXPECT_TRUE(Exists(path.substr(0, path.rfind('/')))) << c.what;
  }
  // TearDown doesn't reset this setting, so the test does it before it ends.
  GetSettings()->SetString(setting::kApplicationToExecute, "");
}

// --- Public-key export ----------------------------------------------------------------

bool g_upload_allowed = true;
Strings g_upload_names;
std::string g_uploaded_file;
bool AllowUpload() { return g_upload_allowed; }
void RecordUpload(const std::string& key_name) {
  g_upload_names.push_back(key_name);
  // The file has to be read inside the callback, because the export deletes it once the dialog
  // returns. The dialog gets the name without ".pub", so the ending is added here.
  g_uploaded_file = ReadAll(key_name + ".pub");
}

TEST_F(TokenLayerTest, AnExportedPublicKeyReachesTheUploadDialogAndItsFileIsAlwaysDeleted) {
  g_keys = {{"01", "Card: key [1]", 7, ""}};
  AddProvider("PKCS #11", "one", true);
  EkInitialize();
  g_upload_names.clear();
  g_uploaded_file.clear();

  // Not registered: nothing runs.
  EkExportPublicKey("testtoken/01", "Card: key [1]");
  // Without registered procedures the export ends silently: no upload and no message box either.
  EXPECT_TRUE(g_upload_names.empty());
  EXPECT_TRUE(g_boxes.empty());

  EkSetUploadKeyProcs(AllowUpload, RecordUpload);
  // The upload refused (no SSH2 connection): nothing further.
  g_upload_allowed = false;
  EkExportPublicKey("testtoken/01", "Card: key [1]");
  EXPECT_TRUE(g_upload_names.empty());
  EXPECT_TRUE(g_boxes.empty());
  g_upload_allowed = true;

  EkExportPublicKey("testtoken/01", "Card: key [1]");
  ASSERT_EQ(g_upload_names.size(), 1u);
  const std::string key_name = g_upload_names[0];
  // The label has passed through the file name rules, and the ending was cut off for the dialog.
  EXPECT_EQ(key_name.substr(key_name.rfind('/')), "/Card._key_1");
  EXPECT_EQ(key_name.compare(0, temp_base_.size(), temp_base_), 0) << key_name;
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test.
  EXPECT_EQ(g_uploaded_file.rfind("---- BEGIN SSH2 PUBLIC KEY ----", 0), 0u) << g_uploaded_file;
  EXPECT_FALSE(Exists(key_name + ".pub"));
  EXPECT_TRUE(g_boxes.empty());

  struct Failure {
    const char* what;
    const char* key_path;
    // The 300 characters of the second case exceed the 255 bytes that common Linux file systems
    // allow for a name, so creating the file fails.
    std::string label;
    const char* box;
  } failures[] = {
      {"unknown key", "testtoken/99", "x", "Public Key Unavailable | Public key is unavailable."},
      {"file not written", "testtoken/01", std::string(300, 'a'), "Error | Error"},
  };
  for (const Failure& f : failures) {
    // Boxes and uploads gather across calls, so both are cleared to compare one failure at a time.
    g_boxes.clear();
    g_upload_names.clear();
    EkExportPublicKey(f.key_path, f.label);
    EXPECT_EQ(g_boxes, Strings{f.box}) << f.what;
    EXPECT_TRUE(g_upload_names.empty()) << f.what;
  }
  // No ".pub" is left anywhere below the temporary base.
  std::string found;
  {
    std::string out;
    // The single quotes keep the shell from splitting the folder's name at its blank or acting on
    // its double quotes.
    FILE* p = popen(("find '" + temp_base_ + "' -name '*.pub'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    found = out;
  }
  EXPECT_EQ(found, "");

  // Without a layer the key is unavailable.
  EkDestroy();
  g_boxes.clear();
  EkExportPublicKey("testtoken/01", "Card: key [1]");
  EXPECT_EQ(g_boxes, Strings{"Public Key Unavailable | Public key is unavailable."});
}

}  // namespace
