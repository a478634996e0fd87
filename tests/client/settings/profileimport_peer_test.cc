// The profile import end to end without a display: the import driver lists
// and imports the old client's address book from the user's registry tree
// (a key the Index marks badly gets its box and is left out), and the
// connection driver logs in to OpenSSH's sshd with the profile it wrote,
// asking for the password the profile's method list names.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/client/settings/legacy_fixture.h"
#include "tests/fixtures/program_path.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/tools/driver_output.h"

namespace {

using kvdriver::Lines;
using kvtest::LegacyText;

std::string Tool(const char* name) { return kvtest::ProgramFolder() + "/../../tools/" + name; }

TEST(ProfileImportPeerTest, ImportedEntryLogsInWithThePasswordItsProfileAsksFor) {
  const std::string import_driver = Tool("kv_import_driver");
  const std::string connect_driver = Tool("kv_connect_driver");
  ASSERT_EQ(access(import_driver.c_str(), X_OK), 0) << "build kv_import_driver";
  ASSERT_EQ(access(connect_driver.c_str(), X_OK), 0) << "build kv_connect_driver";
  kvtest::TestSshd sshd;
  ASSERT_TRUE(sshd.Start()) << sshd.log();
  const std::string port = std::to_string(sshd.port());

  // The old client's entry, written into the registry tree the drivers
  // find under their XDG_CONFIG_HOME.
  kvtest::TempDir home;
  const std::vector<std::string> env = {"HOME=" + home.path(), "SSHUSERDIR=" + home.file("user"),
                                        "XDG_CONFIG_HOME=" + home.file("config"), "SFTPTEMP="};
  {
    kvtest::LegacyTree tree;
    platform::SetRegistryRoot(home.file("config") + "/kelvarin/registry");
    ASSERT_TRUE(tree.Write({
        LegacyText("AddressBook\\Defaults", "_Entries", "1"),
        LegacyText("AddressBook\\Index", "web", "#"),
        LegacyText("AddressBook\\Index", "stale", "x"),
        LegacyText("AddressBook\\web", "HostAddress", "127.0.0.1"),
        LegacyText("AddressBook\\web", "UserID", kvtest::TestUser()),
        LegacyText("AddressBook\\web", "Password", "Ab-Secret-88"),
        LegacyText("AddressBook\\web", "Port", port),
        LegacyText("AddressBook\\web", "SecurityType", "3"),
        LegacyText("AddressBook\\web", "SSHAuthMethod", "0"),
        LegacyText("KVFTP.INI\\Firewall", "Password", "Gy0Wjiym}7BC"),  // scrambled
    }));
  }

  kvtest::CommandResult listed =
      kvtest::RunCommand({import_driver, "--all", "--debug", "99"}, env, "", 30);
  ASSERT_EQ(listed.status, 0) << listed.output;
  EXPECT_EQ(Lines(listed.output, "ENTRY "),
            std::vector<std::string>{"ENTRY web (sftp2 " + kvtest::TestUser() + "@127.0.0.1:" +
                                     port + ")"});
  EXPECT_EQ(Lines(listed.output, "BOX "),
            std::vector<std::string>{"BOX   Error in database structure : key 'stale'\\n"});
  std::vector<std::string> wrote = Lines(listed.output, "WROTE ");
  ASSERT_EQ(wrote.size(), 1u) << listed.output;
  const std::string profile = wrote[0].substr(6);
  EXPECT_EQ(profile, home.file("user") + "/web.ssh");
  // Neither password, clear or as stored, in the output (debug lines
  // included) or the profile.
  EXPECT_NE(listed.output.find("winProfileImport: Entry 'web' imported"), std::string::npos);
  for (const char* secret : {"Ab-Secret-88", "Fw-Secret-77", "Gy0Wjiym}7BC"}) {
    EXPECT_EQ(listed.output.find(secret), std::string::npos) << secret;
    EXPECT_EQ(kvtest::ReadTextFile(profile).find(secret), std::string::npos) << secret;
  }

  kvtest::CommandResult login = kvtest::RunCommand(
      {connect_driver, "--profile", profile, "--password", kvtest::TestPassword(), "--hostkey",
       "yes", "--exec", "echo ok"},
      env, "", 60);
  EXPECT_EQ(login.status, 0) << login.output;
  const size_t prompt = login.output.find("PROMPT password ");
  ASSERT_NE(prompt, std::string::npos) << login.output;
  EXPECT_NE(login.output.find("ok\n", prompt), std::string::npos) << login.output;
  EXPECT_TRUE(Lines(login.output, "PROMPT kbd").empty()) << login.output;
  EXPECT_EQ(login.output.find("Sanitizer"), std::string::npos) << login.output;
}

}  // namespace
