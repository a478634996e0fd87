// The token's certificate as a login key: the public-key method with the
// real external-key layer over SoftHSM2 (a token of the test's own holding
// a key and its X.509 certificate) against our SSH2 server role in process,
// whose publickey check knows the certificate's DER bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/session/externalkeys.h"
#include "client/session/sshauthpubkey.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingscatalogue.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/crypto/sshexternalkey.h"
#include "qsh32/ssh2/sshauthscript.h"
#include "tests/client/session/sshauthpubkey_test_support.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/test_token.h"
#include "tests/qsh32/ssh2/ssh2_test_stack.h"

namespace {

std::string g_pin;
std::vector<std::string> g_prompts;

bool AnswerPin(const std::string& provider_label, const std::string& prompt, std::string* pin) {
  g_prompts.push_back(provider_label + " | " + prompt);
  *pin = g_pin;
  return true;
}

// The signed publickey requests the client sent with `algorithm` and
// `blob` in them.
size_t Requests(const std::vector<std::string>& messages, const std::string& algorithm,
                const std::string& blob, bool signed_request) {
  size_t n = 0;
  for (const std::string& m : messages) {
    size_t at = m.find("publickey");
    if (m.empty() || static_cast<unsigned char>(m[0]) != SSH_MSG_USERAUTH_REQUEST ||
        at == std::string::npos || at + 9 >= m.size())
      continue;
    if ((m[at + 9] != 0) == signed_request && m.find(algorithm) != std::string::npos &&
        m.find(blob) != std::string::npos)
      ++n;
  }
  return n;
}

// Source 5 offers the certificate in its x509v3 form and signs with the
// token key behind it after one PIN; source 4 offers only the plain key,
// which this server does not know.
TEST(TokenCertificateLogin, SourceFiveOffersTheTokensCertificateAndItIsAccepted) {
  kvtest::AgentDirs dirs;  // no agent runs there
  kvtest::EnvScope env(dirs.EnvVars());
  kvtest::TestToken token;
  ASSERT_TRUE(token.ok());
  ASSERT_TRUE(token.AddCertKey());
  const std::string der = token.CertificateDer(3);
  ASSERT_FALSE(der.empty());

  ssh_event_loop_initialize();
  if (GetSettings() == nullptr) InitDefaultSettings();
  ClearProviders();
  AddProvider("PKCS #11", (std::string("dll(") + kvtest::TestToken::Module() + ") slots(0) ").c_str(),
              true);
  g_pin = token.Pin();
  g_prompts.clear();
  EkSetPinPromptProc(AnswerPin);
  EkInitialize();
  ASSERT_NE(EkGetHandle(), nullptr);

  struct Case {
    const char* digits;
    bool accepted;
  } cases[] = {{"5", true}, {"4", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digits);
    ssh2test::BareConnPair pair;
    pubkeytest::ScriptedPubKeyClient scripted;
    SshTransportCompatFlagsStruct compat = {};
    scripted.client.compat_flags = &compat;
    scripted.client.ek_handle = ssh_client_ek_provider(EkGetHandle());
    scripted.methods = c.digits;
    SshAuthScriptStats stats = {};
    const unsigned char* keys[] = {reinterpret_cast<const unsigned char*>(der.data())};
    size_t lens[] = {der.size()};
    SshAuthScriptPublicKeyStruct script = {};
    script.user = "alice";
    script.keys = keys;
    script.key_lens = lens;
    script.num_keys = 1;
    script.stats = &stats;
    std::vector<SshAuthServerMethodStruct> server_methods(1);
    ssh_auth_script_publickey(&script, &server_methods[0]);
    pair.Join({{"publickey", ssh_client_auth_pubkey}}, &scripted.client, server_methods);
    pair.RunUntilLoginSettled(40000);
    EXPECT_EQ(pair.client_rec.authenticated, c.accepted);
    EXPECT_EQ(Requests(pair.transport.from_client, "x509v3-sign-rsa", der, true),
              c.accepted ? 1u : 0u);
    if (c.accepted) {
      EXPECT_EQ(Requests(pair.transport.from_client, "x509v3-sign-rsa", der, false), 1u);
      EXPECT_EQ(scripted.client.auth_key_path, "pkcs11" + token.Serial() + "/03");
      EXPECT_EQ(g_prompts, std::vector<std::string>{"kvtest | PIN:"});
    } else {
      EXPECT_EQ(Requests(pair.transport.from_client, "x509v3-sign-rsa", der, false), 0u);
      EXPECT_TRUE(scripted.client.auth_key_path.empty());
    }
    EXPECT_TRUE(scripted.errors.empty());
    pair.Close();
  }
  EkDestroy();
  EkSetPinPromptProc(nullptr);
  ClearProviders();
}

}  // namespace
