// Logging in with keys that live only on a token: the headless driver with
// a PKCS #11 provider over SoftHSM2 (a token of the test's own) against
// OpenSSH's sshd, the PIN answered from the command line.  The on-token RSA
// key and the imported DSA key; the session staying logged in for a second
// login; wrong PINs, three of them and Cancel; the agent's key beside the
// token's by the order of the key sources; the driver's token options.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qsh32/agent/sshagentconnect.h"
#include "tests/client/session/agent_test_support.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/program_path.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/test_token.h"
#include "tests/fixtures/text_file.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "tests/tools/driver_output.h"

namespace {

using cryptotest::Base64Of;
using kvdriver::Lines;

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// "SHA256:..." of an OpenSSH public-key line, as sshd logs the key.
std::string Fingerprint(const std::string& line) {
  kvtest::CommandResult r = kvtest::RunCommand({"ssh-keygen", "-l", "-f", "-"}, {}, line + "\n");
  size_t at = r.output.find("SHA256:");
  return at == std::string::npos ? "no fingerprint: " + r.output
                                 : r.output.substr(at, r.output.find(' ', at) - at);
}

// What one driver run printed and what sshd logged meanwhile.
struct LoginRun {
  kvtest::CommandResult result;
  std::string sshd_log;
  std::vector<std::string> Prompts() const { return Lines(result.output, "PROMPT pin "); }
  size_t Accepted(const std::string& how) const {
    return Count(sshd_log, "Accepted " + how + " for " + kvtest::TestUser());
  }
  // Logins accepted with the key of the OpenSSH line.
  size_t AcceptedKey(const std::string& line) const {
    const std::string fingerprint = Fingerprint(line);
    size_t n = 0;
    for (const std::string& l : Lines(sshd_log, ""))
      if (l.find("Accepted publickey for " + kvtest::TestUser()) != std::string::npos &&
          l.find(fingerprint) != std::string::npos)
        ++n;
    return n;
  }
};

// One legacy sshd for the program (DSA keys are on), logging the key
// queries; every test has its own token, home and settings folders.
class TokenLoginPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sshd_ = new kvtest::TestSshd(
        std::vector<std::string>{"Match User " + kvtest::TestUser(), "  LogLevel DEBUG1"});
    started_ = sshd_->Start();
  }
  static void TearDownTestSuite() {
    delete sshd_;
    sshd_ = nullptr;
  }

  void SetUp() override {
    driver_ = kvtest::ProgramFolder() + "/../../tools/kv_connect_driver";
    ASSERT_EQ(access(driver_.c_str(), X_OK), 0) << "build kv_connect_driver";
    ASSERT_TRUE(started_) << sshd_->log();
    ASSERT_TRUE(token_.ok());
  }

  // The driver logging in once (or 1 + --again times) with publickey and
  // then password, the token's keys only (source 4) unless `extra` sets
  // other sources; `on_line` sees its output as it comes.
  LoginRun Login(const std::vector<std::string>& extra,
            const std::function<void(const std::string&)>& on_line = nullptr) {
    std::vector<std::string> argv = {
        driver_,      "--host",        "127.0.0.1",
        "--port",     std::to_string(sshd_->port()),
        "--user",     kvtest::TestUser(),
        "--methods",  "publickey,password",
        "--set",      "PubKeyMethods=4",
        "--hostkey",  "yes",
        "--provider", std::string("PKCS #11=dll(") + kvtest::TestToken::Module() + ") slots(0) =1",
        "--ek-poll-ms", "200",
        "--disconnect-after", "0",
        "--timeout",  "40"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<std::string> env = dirs_.EnvEntries();
    env.push_back("SSHUSERDIR=" + dirs_.home() + "/user");
    env.push_back("TZ=UTC");
    for (const std::string& e : token_.Env()) env.push_back(e);
    size_t log_before = sshd_->log().size();
    LoginRun run;
    run.result = kvtest::RunCommand(argv, env, "", 120, on_line);
    run.sshd_log = sshd_->log().substr(log_before);
    // The PIN goes nowhere but to the token.
    EXPECT_EQ(run.result.output.find(token_.Pin()), std::string::npos) << run.result.output;
    EXPECT_EQ(run.sshd_log.find(token_.Pin()), std::string::npos);
    EXPECT_EQ(run.result.output.find("Sanitizer"), std::string::npos) << run.result.output;
    return run;
  }

  // The test account's authorised keys become these lines alone (the
  // server's default AuthorizedKeysFile, dir()/authorized_keys/%u).
  void AuthorizeOnly(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) {
      ASSERT_FALSE(l.empty());
      text += l + "\n";
    }
    kvtest::WriteTextFile(sshd_->dir() + "/authorized_keys/" + kvtest::TestUser(), text, 0644);
  }

  std::string WrongPin() const { return token_.Pin() + "7"; }

  static kvtest::TestSshd* sshd_;
  static bool started_;
  std::string driver_;
  kvtest::AgentDirs dirs_;
  kvtest::TestToken token_;
};

kvtest::TestSshd* TokenLoginPeerTest::sshd_ = nullptr;
bool TokenLoginPeerTest::started_ = false;

// Each of the token's keys, authorised alone, logs in after one PIN prompt
// that names the token; the key made on the token is never extractable.
TEST_F(TokenLoginPeerTest, EachTokenKeyAuthorisedAloneLogsInAfterOnePin) {
  ASSERT_TRUE(token_.AddRsaKey());
  ASSERT_TRUE(token_.AddDsaKey());
  struct Case {
    const char* name;
    int id;
    int other;
  } cases[] = {{"on-token RSA key", 1, 2}, {"imported DSA key", 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = token_.AuthorizedKeyLine(c.id);
    ASSERT_FALSE(line.empty());
    AuthorizeOnly({line});
    LoginRun run = Login({"--pin", token_.Pin()});
    EXPECT_EQ(run.result.status, 0) << run.result.output << run.sshd_log;
    EXPECT_EQ(run.Prompts(), std::vector<std::string>{"PROMPT pin kvtest | PIN: -> ***"})
        << run.result.output;
    EXPECT_EQ(Lines(run.result.output, "EVENT authenticated 1").size(), 1u);
    EXPECT_EQ(run.AcceptedKey(line), 1u) << run.sshd_log;
    EXPECT_EQ(run.Accepted("password"), 0u);
    // The key path the layer announced is the provider's, the token's
    // serial and the key's id.
    EXPECT_FALSE(Lines(run.result.output, "EK 3 | ").empty()) << run.result.output;
    bool listed = false;
    for (const std::string& ek : Lines(run.result.output, "EK 3 | "))
      listed = listed || ek.find(token_.Serial() + "/" + kvtest::TestToken::KeyId(c.id)) !=
                             std::string::npos;
    EXPECT_TRUE(listed) << run.result.output;
  }
  kvtest::CommandResult objects =
      token_.Pkcs11Tool({"--login", "--pin", token_.Pin(), "--list-objects", "--type", "privkey"});
  size_t rsa = objects.output.find("label:      Card: key [1]");
  ASSERT_NE(rsa, std::string::npos) << objects.output;
  size_t access_line = objects.output.find("Access:", rsa);
  ASSERT_NE(access_line, std::string::npos);
  EXPECT_NE(objects.output.substr(access_line, objects.output.find('\n', access_line) - access_line)
                .find("never extractable"),
            std::string::npos)
      << objects.output;
}

// The token stays logged in: a second login of the same process asks
// nothing.  The library's whole debug output is on: the PIN is not in it.
TEST_F(TokenLoginPeerTest, ASecondLoginInTheSameProcessAsksNoPin) {
  ASSERT_TRUE(token_.AddRsaKey());
  const std::string line = token_.AuthorizedKeyLine(1);
  AuthorizeOnly({line});
  LoginRun run = Login({"--pin", token_.Pin(), "--again", "1", "--debug", "10"});
  EXPECT_NE(run.result.output.find("PIN request for pkcs11"), std::string::npos) << "no debug output";
  EXPECT_EQ(run.result.status, 0) << run.result.output << run.sshd_log;
  EXPECT_EQ(Lines(run.result.output, "RESULT ").size(), 2u) << run.result.output;
  EXPECT_EQ(Lines(run.result.output, "RESULT 1 0").size(), 1u) << run.result.output;
  EXPECT_EQ(run.Prompts().size(), 1u) << run.result.output;
  EXPECT_EQ(run.AcceptedKey(line), 2u) << run.sshd_log;
  EXPECT_EQ(run.Accepted("password"), 0u);
}

// What the PIN answers lead to: a wrong PIN asks again with its own text;
// after a third wrong one the signature fails with its box and the
// password follows; Cancel shows no box and goes on to the password.
TEST_F(TokenLoginPeerTest, WrongPinsAndCancel) {
  ASSERT_TRUE(token_.AddRsaKey());
  AuthorizeOnly({token_.AuthorizedKeyLine(1)});
  const std::string kFirst = "PROMPT pin kvtest | PIN: -> ";
  const std::string kAgain = "PROMPT pin kvtest | Wrong PIN, enter PIN again: -> ";
  struct Case {
    const char* name;
    std::vector<std::string> pins;
    std::vector<std::string> prompts;
    bool box;
    const char* accepted;
  } cases[] = {
      {"one wrong PIN", {WrongPin(), token_.Pin()}, {kFirst + "***", kAgain + "***"}, false,
       "publickey"},
      {"three wrong PINs",
       {WrongPin(), WrongPin(), WrongPin()},
       {kFirst + "***", kAgain + "***", kAgain + "***"},
       true,
       "password"},
      {"cancel", {}, {kFirst + "cancel"}, false, "password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh process: the token is not logged in.
    std::vector<std::string> args = {"--password", kvtest::TestPassword()};
    for (const std::string& pin : c.pins) args.insert(args.end(), {"--pin", pin});
    LoginRun run = Login(args);
    EXPECT_EQ(run.result.status, 0) << run.result.output << run.sshd_log;
    EXPECT_EQ(run.Prompts(), c.prompts) << run.result.output;
    std::vector<std::string> boxes = Lines(run.result.output, "BOX 33372 33373 ");
    if (c.box) {
      ASSERT_EQ(boxes.size(), 1u) << run.result.output;
      EXPECT_NE(boxes[0].find("| Signing with the private key 'Card: key [1]' failed. ->"),
                std::string::npos)
          << boxes[0];
    } else {
      EXPECT_TRUE(boxes.empty()) << run.result.output;
    }
    EXPECT_TRUE(Lines(run.result.output, "BOX ").size() == boxes.size()) << run.result.output;
    EXPECT_EQ(run.Accepted(c.accepted), 1u) << run.sshd_log;
    EXPECT_EQ(run.Accepted(std::string(c.accepted) == "password" ? "publickey" : "password"), 0u);
    EXPECT_EQ(Lines(run.result.output, "PROMPT password ").size(),
              std::string(c.accepted) == "password" ? 1u : 0u)
        << run.result.output;
  }
}

// The token taken out between two logins of one process: the next login
// offers no token key, shows no box and uses the password; with the token
// back the one after that signs on it again, after a new PIN.  The token
// stays away for several polls, so it is seen again only because the
// module is looked at afresh while it is missing.
TEST_F(TokenLoginPeerTest, ATokenTakenOutAndPutBackBetweenLogins) {
  ASSERT_TRUE(token_.AddRsaKey());
  const std::string line = token_.AuthorizedKeyLine(1);
  AuthorizeOnly({line});
  bool removed = false, inserted = false;
  LoginRun run = Login({"--password", kvtest::TestPassword(), "--pin", token_.Pin(), "--pin",
                        token_.Pin(), "--again", "2", "--again-pause", "2"},
                       [&](const std::string& l) {
                         if (l.rfind("RESULT 0 ", 0) == 0) {
                           token_.Remove();
                           removed = true;
                         } else if (l.rfind("RESULT 1 ", 0) == 0) {
                           token_.Insert();
                           inserted = true;
                         }
                       });
  ASSERT_TRUE(removed && inserted) << run.result.output;
  EXPECT_EQ(run.result.status, 0) << run.result.output << run.sshd_log;
  EXPECT_EQ(Lines(run.result.output, "RESULT ").size(), 3u) << run.result.output;
  EXPECT_EQ(run.AcceptedKey(line), 2u) << run.sshd_log;
  EXPECT_EQ(run.Accepted("password"), 1u) << run.sshd_log;
  EXPECT_TRUE(Lines(run.result.output, "BOX ").empty()) << run.result.output;
  EXPECT_EQ(run.Prompts().size(), 2u) << run.result.output;

  // In order: the key and its token went, then came back.
  const std::string key = token_.Serial() + "/" + kvtest::TestToken::KeyId(1);
  std::vector<std::string> order;
  for (const std::string& l : Lines(run.result.output, "")) {
    if (l.rfind("RUN ", 0) == 0) order.push_back(l);
    if (l.rfind("RESULT ", 0) == 0) order.push_back(l.substr(0, l.rfind(' ')));
    if (l.rfind("EK 4 | ", 0) == 0 && l.find(key) != std::string::npos) order.push_back("gone");
    if (l.rfind("EK 2 | ", 0) == 0 && (order.empty() || order.back() != "token gone"))
      order.push_back("token gone");
    if (l.rfind("EK 3 | ", 0) == 0 && l.find(key) != std::string::npos) order.push_back("back");
  }
  std::string seen;
  for (const std::string& o : order) seen += o + "; ";
  const std::vector<std::string> wanted = {"RESULT 0", "gone", "token gone", "RUN 1",
                                           "RESULT 1", "back", "RUN 2"};
  size_t at = 0;
  for (const std::string& o : order)
    if (at < wanted.size() && o == wanted[at]) ++at;
  EXPECT_EQ(at, wanted.size()) << seen << "\n" << run.result.output;
}

// The token options refuse values they cannot use, before anything starts.
TEST_F(TokenLoginPeerTest, TheDriverRefusesBadTokenOptions) {
  const std::vector<std::vector<std::string>> cases = {
      {"--provider", "PKCS #11=dll(x) slots(0) "},
      {"--provider", "PKCS #11"},
      {"--again", "x"},
      {"--again", "-1"},
      {"--again-pause", "soon"},
      {"--ek-poll-ms", "0"},
      {"--ek-poll-ms", "fast"},
      {"--again", "1", "--exec", "true"},
  };
  for (const std::vector<std::string>& c : cases) {
    std::vector<std::string> argv = {driver_, "--host", "127.0.0.1", "--port", "1"};
    argv.insert(argv.end(), c.begin(), c.end());
    kvtest::CommandResult r = kvtest::RunCommand(argv, dirs_.EnvEntries());
    EXPECT_EQ(r.status, 2) << c[0] << " " << c[1] << ": " << r.output;
    EXPECT_TRUE(Lines(r.output, "EXIT").empty()) << r.output;
  }
}

// The agent holds key A and the token key B, both authorised: with the
// default order of the key sources the agent's key signs and the token is
// never asked; with only the token's source B signs.
TEST_F(TokenLoginPeerTest, AgentKeyAndTokenKeyFollowTheOrderOfTheKeySources) {
  ASSERT_FALSE(kvtest::AgentToolPath("kv_agent_headless").empty()) << "build kv_agent_headless";
  ASSERT_TRUE(token_.AddRsaKey());
  const std::string token_line = token_.AuthorizedKeyLine(1);
  const std::string agent_line =
      "ssh-rsa " + Base64Of(agenttest::PublicBlob(cryptotest::SharedRsaKey()));
  AuthorizeOnly({token_line, agent_line});

  kvtest::EnvScope env(dirs_.EnvVars());
  ssh_event_loop_initialize();
  kvtest::AgentProcess agent(dirs_, {"--passphrase", "agent pass"});
  ASSERT_TRUE(agent.WaitForLine("READY", 20000)) << agent.DebugText();
  SshAgent a = agenttest::Open();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(agenttest::Add(a, cryptotest::SharedRsaKey(), "key A"), SSH_AGENT_ERROR_OK);
  ssh_agent_close(a);
  // The closed connection ends its transport's side from the loop.
  agenttest::RunUntil([] { return false; }, 200);

  auto agent_signatures = [&agent] {
    size_t n = 0;
    for (const std::string& l : agent.LinesWith("LOG"))
      if (l.find("Private key operation (") != std::string::npos) ++n;
    return n;
  };
  struct Case {
    const char* methods;
    bool agent_signs;
  } cases[] = {{"0213456", true}, {"4", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.methods);
    size_t before = agent_signatures();
    LoginRun run = Login({"--set", std::string("PubKeyMethods=") + c.methods, "--pin", token_.Pin()});
    EXPECT_EQ(run.result.status, 0) << run.result.output << run.sshd_log;
    EXPECT_EQ(agent_signatures() - before, c.agent_signs ? 1u : 0u) << agent.DebugText();
    EXPECT_EQ(run.AcceptedKey(c.agent_signs ? agent_line : token_line), 1u) << run.sshd_log;
    EXPECT_EQ(run.AcceptedKey(c.agent_signs ? token_line : agent_line), 0u) << run.sshd_log;
    EXPECT_EQ(run.Prompts().size(), c.agent_signs ? 0u : 1u) << run.result.output;
  }
  EXPECT_EQ(agent.Stop(), 0);
  ssh_event_loop_uninitialize();
}

}  // namespace
