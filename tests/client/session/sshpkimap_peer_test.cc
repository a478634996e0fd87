// User certificates over TCP: the headless driver offers the key and
// certificate pair of its UserCertificates folder (PubKeyMethods 3, the
// key's passphrase answered) to kv_ssh2_server, whose --config file maps
// certificates to accounts (PKI, MapFile); a certificate of another CA is
// refused with the mapping's message.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/fixtures/program_path.h"
#include "tests/fixtures/ssh2_server_process.h"
#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/text_file.h"
#include "tests/tools/driver_output.h"

namespace {

using kvtest::CommandResult;
using kvtest::TestPki;

const char kPassphrase[] = "cert pass 7";

std::string Word(const std::string& line, int n) {
  size_t start = 0;
  for (int i = 0; i < n; ++i) start = line.find(' ', start) + 1;
  return line.substr(start, line.find(' ', start) - start);
}

std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

class CertificateLoginPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = kvtest::AgentToolPath("kv_connect_driver");
    ASSERT_FALSE(driver_.empty()) << "build kv_connect_driver";
    ASSERT_TRUE(pki_.ok()) << pki_.error();
  }

  std::vector<std::string> Env() const {
    return {"HOME=" + home_.path(), "SSHUSERDIR=" + home_.file("user"),
            "XDG_CONFIG_HOME=" + home_.file("config"), "XDG_RUNTIME_DIR=" + home_.path(),
            "LC_ALL=C", "TZ=UTC"};
  }

  // A key pair made by the driver under the passphrase, moved with a
  // certificate for it from `issuer` into UserCertificates as name and
  // name.crt.
  void MakeUserCertificate(TestPki& issuer, const std::string& name,
                           const std::string& subject) {
    CommandResult made = kvtest::RunCommand(
        {driver_, "--generate-key", "rsa:2048:" + name, "--passphrase", kPassphrase}, Env(), "",
        300);
    ASSERT_EQ(made.status, 0) << made.output;
    std::vector<std::string> keys = kvdriver::Lines(made.output, "KEY ");
    ASSERT_EQ(keys.size(), 1u) << made.output;
    const std::string key = Word(keys[0], 1);
    const std::string certs = Parent(Parent(key)) + "/UserCertificates";
    ASSERT_EQ(0, kvtest::RunCommand({"mkdir", "-p", certs}).status);
    const std::string pem = home_.file(name + "-pub.pem");
    // The public key as PEM, through OpenSSH's one-line form.
    CommandResult line = kvtest::RunCommand({"ssh-keygen", "-i", "-f", key + ".pub"});
    ASSERT_EQ(line.status, 0) << line.output;
    kvtest::WriteTextFile(home_.file(name + "-line.pub"), line.output);
    CommandResult exported = kvtest::RunCommand(
        {"ssh-keygen", "-e", "-m", "PKCS8", "-f", home_.file(name + "-line.pub")});
    ASSERT_EQ(exported.status, 0) << exported.output;
    kvtest::WriteTextFile(pem, exported.output);
    TestPki::IssueOptions options;
    options.subject = subject;
    options.public_key_file = pem;
    TestPki::Issued issued;
    ASSERT_TRUE(issuer.Issue(name, options, &issued)) << issuer.error();
    ASSERT_EQ(0, rename(key.c_str(), (certs + "/" + name).c_str()));
    unlink((key + ".pub").c_str());
    kvtest::WriteTextFile(certs + "/" + name + ".crt", kvtest::ReadTextFile(issued.cert));
  }

  // The server with one PKI block of the test root: rules from map, or
  // the mapper program when one is given.
  bool StartServer(kvtest::Ssh2ServerProcess* server, const std::string& map,
                   const std::string& mapper = "") {
    kvtest::WriteTextFile(server->file("users.map"), map);
    kvtest::WriteTextFile(server->file("server.conf"),
                          "PKI " + pki_.RootCert() + "\n" +
                              (mapper.empty() ? "MapFile " + server->file("users.map")
                                              : "ExternalMapper " + mapper) +
                              "\nPKIDisableCrls yes\n");
    return server->Start("publickey certificates\n",
                         {"--user", "tester", "--config", server->file("server.conf")});
  }

  CommandResult Login(const kvtest::Ssh2ServerProcess& server,
                      const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv = {driver_, "--host", "127.0.0.1", "--port", server.port_text(),
                                     "--user", "tester", "--hostkey", "yes", "--methods",
                                     "publickey", "--set", "PubKeyMethods=3", "--passphrase",
                                     kPassphrase, "--timeout", "60"};
    argv.insert(argv.end(), more.begin(), more.end());
    CommandResult r = kvtest::RunCommand(argv, Env(), "", 90);
    EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
    return r;
  }

  void StopCleanly(kvtest::Ssh2ServerProcess& server) {
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.DebugText().find("Sanitizer"), std::string::npos) << server.DebugText();
  }

  std::string driver_;
  kvtest::TempDir home_;
  TestPki pki_;
};

TEST_F(CertificateLoginPeerTest, AMappedCertificateLogsInAndRunsACommand) {
  MakeUserCertificate(pki_, "MyKey1", "/C=FI/O=Acme/CN=Bob");
  kvtest::Ssh2ServerProcess server;
  ASSERT_TRUE(StartServer(&server, "# Bob's certificate is the tester account\n"
                                   "tester subject CN=Bob, O=Acme, C=FI\n"))
      << server.error();
  CommandResult r = Login(server, {"--exec", "echo mapped"});
  EXPECT_EQ(r.status, 0) << r.output << server.DebugText();
  EXPECT_NE(r.output.find("mapped\n"), std::string::npos) << r.output;
  // One prompt for the key beside the certificate, answered once.
  EXPECT_EQ(kvdriver::Lines(r.output, "PROMPT passphrase").size(), 1u) << r.output;
  EXPECT_EQ(server.AuthLines(),
            (std::vector<std::string>{"AUTH tester publickey sent packet 60",
                                      "AUTH tester publickey ok success"}));
  // Decided for the query and again for the signed request.
  EXPECT_EQ(server.LinesWith("CERT "),
            (std::vector<std::string>{"CERT tester ok", "CERT tester ok"}));
  StopCleanly(server);
}

TEST_F(CertificateLoginPeerTest, ACertificateOfAnotherCaOrAnotherSubjectIsRefused) {
  TestPki other;
  ASSERT_TRUE(other.ok()) << other.error();
  // Bob's name from another CA, and Mallory's certificate from ours.
  MakeUserCertificate(other, "A-Stranger", "/C=FI/O=Acme/CN=Bob");
  MakeUserCertificate(pki_, "B-Mallory", "/C=FI/O=Acme/CN=Mallory");
  kvtest::Ssh2ServerProcess server;
  ASSERT_TRUE(StartServer(&server, "tester subject CN=Bob,O=Acme,C=FI\n")) << server.error();
  CommandResult refused = Login(server, {"--disconnect-after", "0"});
  EXPECT_EQ(refused.status, 6) << refused.output;
  EXPECT_EQ(server.AuthLines(),
            (std::vector<std::string>{"AUTH tester publickey refused failure",
                                      "AUTH tester publickey refused failure"}));
  const std::string refusal =
      "CERT tester refused All Pki blocks examined, no matches for specified username.";
  EXPECT_EQ(server.LinesWith("CERT "), (std::vector<std::string>{refusal, refusal}));
  // A query that is refused asks for no passphrase.
  EXPECT_TRUE(kvdriver::Lines(refused.output, "PROMPT passphrase").empty()) << refused.output;
  StopCleanly(server);
}

TEST_F(CertificateLoginPeerTest, AClientThatLeavesWhileAMapperDecidesEndsTheMapper) {
  MakeUserCertificate(pki_, "MyKey1", "/C=FI/O=Acme/CN=Bob");
  kvtest::Ssh2ServerProcess server;
  const std::string pid_file = server.file("mapper.pid");
  const std::string mapper = server.file("mapper.sh");
  kvtest::WriteTextFile(mapper, "#!/bin/sh\necho $$ > '" + pid_file + "'\nexec sleep 60\n", 0700);
  ASSERT_TRUE(StartServer(&server, "", mapper)) << server.error();
  CommandResult r = Login(server, {"--timeout", "3"});
  EXPECT_EQ(r.status, 3) << r.output;
  // The mapper was asked; the connection went before it answered, so it
  // is ended and nothing is decided.
  std::string pid_text = kvtest::ReadTextFile(pid_file);
  ASSERT_FALSE(pid_text.empty());
  pid_t pid = static_cast<pid_t>(atoi(pid_text.c_str()));
  bool gone = false;
  for (int waited = 0; waited < 5000 && !gone; waited += 50) {
    gone = kill(pid, 0) != 0;
    if (!gone) usleep(50000);
  }
  EXPECT_TRUE(gone) << "mapper " << pid << " still runs";
  EXPECT_TRUE(server.LinesWith("CERT ").empty());
  StopCleanly(server);
}

}  // namespace
