// A PKCS #12 package made by openssl, imported as the certificates page
// imports it, gives a pair that logs in: kv_connect_driver offers the
// user certificate of UserCertificates (PubKeyMethods 3) with the key
// written under the passphrase typed at the import, and kv_ssh2_server
// maps the certificate's subject to the account.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/keys/certstore.h"
#include "tests/client/keys/cert_import_recorder.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/key_file_checks.h"
#include "tests/fixtures/ssh2_server_process.h"
#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/text_file.h"
#include "tests/tools/driver_output.h"

namespace {

// Used three times, and the uses must agree: typed into both fields of the import prompt, which
// encrypts the key file with it, and given to the driver, which has to open that file again.
const char kPassphrase[] = "imported pass 3";

TEST(ImportedPkcs12Pair, LogsInThroughTheUserCertificates) {
  const std::string driver = kvtest::AgentToolPath("kv_connect_driver");
  ASSERT_FALSE(driver.empty()) << "build kv_connect_driver";
  kvtest::TempDir home;
  kvtest::TestPki pki;
  ASSERT_TRUE(pki.ok()) << pki.error();
  kvtest::TestPki::IssueOptions options;
  // The subject goes to openssl in its slash form, country first. The map file below names the
  // same subject from the other end, as CN=Bob, O=Acme, C=FI.
  options.subject = "/C=FI/O=Acme/CN=Bob";
  kvtest::TestPki::Issued bob;
  ASSERT_TRUE(pki.Issue("bob", options, &bob)) << pki.error();
  const std::string pfx = home.file("MyKey1.p12");
  // The root goes into the package beside Bob's pair. The export password pw has to match the one
  // queued for the import prompt below.
  ASSERT_TRUE(pki.OpenSsl({"pkcs12", "-export", "-inkey", bob.key, "-in", bob.cert, "-certfile",
                           pki.RootCert(), "-passout", "pass:pw", "-out", pfx}))
      << pki.error();

  // Both folders lie under home's user directory, which SSHUSERDIR names to the driver further
  // down. That is how the driver comes to find the imported pair.
  CertificateFolders to{home.file("user/UserCertificates"), home.file("user/CACertificates")};
  for (const std::string& dir : {home.file("user"), to.user, to.ca})
    ASSERT_EQ(0, kvtest::RunCommand({"mkdir", "-p", dir}).status);
  kvtest::RecordingCertImportUi ui;
  // One password and one pair of fields are all that the import may ask for: the recorder cancels
  // any further prompt.
  ui.passwords = {"pw"};
  ui.fields = {std::pair{kPassphrase, kPassphrase}};
  ASSERT_TRUE(ImportPkcs12File(pfx, to, ui));
  ASSERT_EQ(std::vector<std::string>{"PKCS #12 file imported successfully."}, ui.Texts());
  ASSERT_EQ((std::set<std::string>{"MyKey1", "MyKey1.crt"}), kvtest::FolderNames(to.user));

  kvtest::Ssh2ServerProcess server;
  // The account named here is the one that the server and the driver get as their user. The login
  // depends on this line matching the subject of the certificate.
  kvtest::WriteTextFile(server.file("users.map"), "tester subject CN=Bob, O=Acme, C=FI\n");
  kvtest::WriteTextFile(
      server.file("server.conf"),
      "PKI " + pki.RootCert() + "\nMapFile " + server.file("users.map") + "\nPKIDisableCrls yes\n");
  ASSERT_TRUE(server.Start("publickey certificates\n",
                           {"--user", "tester", "--config", server.file("server.conf")}))
      << server.error();
  // Home, user, configuration and runtime directories all point into the temporary directory, so
  // that the run does not depend on the settings or keys of whoever starts the test.
  const std::vector<std::string> env = {"HOME=" + home.path(),
                                        "SSHUSERDIR=" + home.file("user"),
                                        "XDG_CONFIG_HOME=" + home.file("config"),
                                        "XDG_RUNTIME_DIR=" + home.path(),
                                        "LC_ALL=C",
                                        "TZ=UTC"};
  kvtest::CommandResult r = kvtest::RunCommand(
      {driver, "--host", "127.0.0.1", "--port", server.port_text(), "--user", "tester", "--hostkey",
       "yes", "--methods", "publickey", "--set", "PubKeyMethods=3", "--passphrase", kPassphrase,
       "--timeout", "60", "--exec", "echo imported"},
      env, "", 90);
  EXPECT_EQ(0, r.status) << r.output << server.DebugText();
  EXPECT_NE(std::string::npos, r.output.find("imported\n")) << r.output;
  // Exactly one prompt shows that the key on disk is encrypted and that the passphrase opened it
  // at the first try.
  EXPECT_EQ(1u, kvdriver::Lines(r.output, "PROMPT passphrase").size()) << r.output;
  // Packet 60 is the SSH server's answer that a key is acceptable; the client then sends its
  // signature and gets the success. The whole list is compared, so an extra attempt, such as one
  // with another key, would fail here.
  EXPECT_EQ((std::vector<std::string>{"AUTH tester publickey sent packet 60",
                                      "AUTH tester publickey ok success"}),
            server.AuthLines());
  EXPECT_EQ(0, server.Stop());
}

}  // namespace
