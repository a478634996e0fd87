// Uploading a public key to the loopback sshd through the headless driver
// (a password login, then the upload chain with the copy engine), then
// logging in with the key: the OpenSSH form into ".ssh/authorized_keys",
// the "key NAME.pub" form into ".ssh2/authorization" read through the test
// account's adapter command, and the failures with their one box each.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/settings/sshkeyfile.h"
#include "client/settings/sshuser.h"
#include "client/settings/userdirs.h"
#include "qsh32/crypto/sshpk.h"
#include "tests/fixtures/account_key_folders.h"
#include "tests/fixtures/private_home.h"
#include "tests/fixtures/program_path.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/text_file.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "tests/tools/driver_output.h"

namespace {

using kvdriver::Lines;

const char kAdapter[] = "/usr/local/libexec/kv-test/ssh2-authz";

class UploadKeyPeerTest : public ::testing::Test {
 protected:
  // One home for the program: the program keeps the user folder it finds
  // first for the life of the process, so a home per case would leave the
  // driver (a process of its own) looking for the key in another folder
  // than the one this program wrote it into.  Each case writes the key
  // anew over the last case's.
  static void SetUpTestSuite() {
    home_ = new kvtest::PrivateHome;
    home_->Enter();
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }
  void SetUp() override {
    driver_ = kvtest::ProgramFolder() + "/../../tools/kv_connect_driver";
    ASSERT_EQ(access(driver_.c_str(), X_OK), 0) << "build kv_connect_driver: " << driver_;
    ASSERT_FALSE(folders_.home().empty()) << "the test account is missing";
    key_ = GetUserDirectory(kUserDirUserKeys) + "/K";
    ASSERT_NO_FATAL_FAILURE(WriteKey(key_));
  }

  // An RSA 2048 pair in our own files, without a passphrase.
  static void WriteKey(const std::string& path) {
    SshPrivateKey key = nullptr;
    ssh_private_key_generate(&key, cryptotest::kRsaType, SSH_PKF_SIZE, 2048u, SSH_PKF_END);
    ASSERT_NE(key, nullptr);
    SshPublicKey pub = ssh_private_key_derive_public_key(key);
    SshUser user = ssh_user_initialize(nullptr, false);
    EXPECT_EQ(ssh_privkey_write(user, path.c_str(), "", "upload test", key, 0), 0);
    EXPECT_EQ(ssh_pubkey_write(user, (path + ".pub").c_str(), "upload test", pub, 0), 0);
    ssh_public_key_free(pub);
    ssh_private_key_free(key);
    ssh_user_free(user, false);
  }

  // The driver against sshd as the test account.
  kvtest::CommandResult Drive(const kvtest::TestSshd& sshd, std::vector<std::string> args,
                              const std::string& port = "") {
    std::vector<std::string> argv = {driver_, "--host", "127.0.0.1", "--port",
                                     port.empty() ? std::to_string(sshd.port()) : port,
                                     "--user", kvtest::TestUser(), "--hostkey", "yes"};
    argv.insert(argv.end(), args.begin(), args.end());
    kvtest::CommandResult r = kvtest::RunCommand(argv, {}, "", 90);
    EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
    return r;
  }
  kvtest::CommandResult Upload(const kvtest::TestSshd& sshd, std::vector<std::string> args = {}) {
    std::vector<std::string> all = {"--methods", "password", "--password",
                                    kvtest::TestPassword(), "--upload-key", key_};
    all.insert(all.end(), args.begin(), args.end());
    return Drive(sshd, all);
  }
  // A login with the key only; true when sshd took it.
  bool KeyLogin(const kvtest::TestSshd& sshd) {
    kvtest::CommandResult r = Drive(sshd, {"--methods", "publickey", "--passphrase", "",
                                           "--disconnect-after", "0"});
    return r.status == 0 && !Lines(r.output, "EVENT authenticated 1").empty() &&
           sshd.log().find("Accepted publickey for " + kvtest::TestUser()) != std::string::npos;
  }
  // The run ended, its temporary file is gone and TransferMode is back.
  static void ExpectCleanEnd(const kvtest::CommandResult& r) {
    EXPECT_EQ(Lines(r.output, "UPLOAD done").size(), 1u) << r.output;
    std::vector<std::string> modes = Lines(r.output, "TRANSFERMODE ");
    ASSERT_FALSE(modes.empty()) << r.output;
    EXPECT_EQ(modes.back(), "TRANSFERMODE 2") << r.output;
    for (const std::string& temp : Lines(r.output, "TEMP "))
      EXPECT_NE(access(temp.substr(5).c_str(), F_OK), 0) << temp;
  }
  static std::string Mode(const std::string& path) {
    kvtest::CommandResult r = kvtest::RunCommand({"stat", "-c", "%a", path});
    return r.output.substr(0, r.output.find('\n'));
  }
  // "type base64" of our public key as ssh-keygen reads it.
  std::string OpenSshKey() const {
    kvtest::CommandResult r = kvtest::RunCommand({"ssh-keygen", "-i", "-f", key_ + ".pub"});
    std::string line = r.output.substr(0, r.output.find('\n'));
    return line.substr(0, line.find(' ', line.find(' ') + 1));
  }

  inline static kvtest::PrivateHome* home_ = nullptr;
  kvtest::AccountKeyFolders folders_;
  std::string driver_;
  std::string key_;
};

TEST_F(UploadKeyPeerTest, OpenSshFormGoesToAuthorizedKeysOnceAndTheKeyLogsIn) {
  kvtest::TestSshd sshd;
  sshd.set_authorized_keys_file(".ssh/authorized_keys");
  ASSERT_TRUE(sshd.Start()) << sshd.log();
  EXPECT_FALSE(KeyLogin(sshd));

  kvtest::CommandResult r = Upload(sshd);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Lines(r.output, "FIELDS K | .ssh | authorized_keys").size(), 1u) << r.output;
  EXPECT_EQ(Lines(r.output, "TRANSFERMODE 1").size(), 1u) << r.output;
  EXPECT_TRUE(Lines(r.output, "BOX").empty()) << r.output;
  ExpectCleanEnd(r);
  std::string authorized = kvtest::ReadTextFile(folders_.path(".ssh/authorized_keys"));
  EXPECT_EQ(authorized, OpenSshKey() + " upload test\n");
  EXPECT_EQ(kvtest::ReadTextFile(folders_.path(".ssh/K.pub")), kvtest::ReadTextFile(key_ + ".pub"));
  EXPECT_EQ(Mode(folders_.path(".ssh/authorized_keys")), "644");
  EXPECT_EQ(Mode(folders_.path(".ssh/K.pub")), "644");
  EXPECT_TRUE(KeyLogin(sshd)) << sshd.log();

  // A second upload (the question about the .pub answered Yes) adds no line.
  r = Upload(sshd, {"--box", "yes"});
  EXPECT_EQ(r.status, 0) << r.output;
  ASSERT_EQ(Lines(r.output, "BOX").size(), 1u) << r.output;
  EXPECT_NE(r.output.find("Public key file 'K.pub' alreasy exists on the server."), std::string::npos);
  ExpectCleanEnd(r);
  EXPECT_EQ(kvtest::ReadTextFile(folders_.path(".ssh/authorized_keys")), authorized);
}

TEST_F(UploadKeyPeerTest, KeyLineFormCreatesSsh2AndLogsInThroughTheAdapter) {
  ASSERT_EQ(access(kAdapter, X_OK), 0) << "run tests/fixtures/make-test-account.sh";
  kvtest::TestSshd sshd;
  sshd.set_authorized_keys_file("none");
  sshd.set_authorized_keys_command(kAdapter);
  ASSERT_TRUE(sshd.Start()) << sshd.log();
  EXPECT_FALSE(KeyLogin(sshd));

  kvtest::CommandResult r =
      Upload(sshd, {"--upload-set", "folder=.ssh2", "--upload-set", "auth=authorization"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Lines(r.output, "BOX").empty()) << r.output;
  ExpectCleanEnd(r);
  struct stat st;
  ASSERT_EQ(stat(folders_.path(".ssh2").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(kvtest::ReadTextFile(folders_.path(".ssh2/authorization")), "key K.pub\n");
  EXPECT_EQ(Mode(folders_.path(".ssh2/authorization")), "644");
  EXPECT_EQ(Mode(folders_.path(".ssh2/K.pub")), "644");
  EXPECT_TRUE(KeyLogin(sshd)) << sshd.log();

  // A file that holds the line at a line start goes back unchanged.
  const std::string existing = "key Other.pub\r\nkey K.pub\nkey Third.pub";
  kvtest::WriteTextFile(folders_.path(".ssh2/authorization"), existing, 0600);
  ASSERT_TRUE(kvtest::GiveToTestUser(folders_.path(".ssh2")));
  r = Upload(sshd, {"--upload-set", "folder=.ssh2", "--upload-set", "auth=authorization",
                    "--upload-set", "view=1", "--set", "ConfirmOverWrite=no"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Lines(r.output, "EDIT | key Other.pub\\nkey K.pub\\nkey Third.pub").size(), 1u)
      << r.output;
  EXPECT_TRUE(Lines(r.output, "BOX").empty()) << r.output;
  ExpectCleanEnd(r);
  EXPECT_EQ(kvtest::ReadTextFile(folders_.path(".ssh2/authorization")), existing);
  EXPECT_EQ(Mode(folders_.path(".ssh2/authorization")), "644");
}

TEST_F(UploadKeyPeerTest, FailuresShowOneBoxAndUploadNothingFurther) {
  kvtest::TestSshd sshd;
  sshd.set_authorized_keys_file(".ssh/authorized_keys");
  ASSERT_TRUE(sshd.Start()) << sshd.log();
  kvtest::TestSshd no_sftp;
  no_sftp.set_sftp_subsystem("");
  ASSERT_TRUE(no_sftp.Start()) << no_sftp.log();

  // ConfirmOverWrite on, the .pub on the server, No to the question.
  kvtest::RunCommand({"mkdir", "-p", folders_.path(".ssh")});
  kvtest::WriteTextFile(folders_.path(".ssh/K.pub"), "old\n", 0600);
  ASSERT_TRUE(kvtest::GiveToTestUser(folders_.path(".ssh")));
  kvtest::CommandResult r = Upload(sshd, {"--set", "ConfirmOverWrite=yes", "--box", "no"});
  std::vector<std::string> boxes = Lines(r.output, "BOX ");
  ASSERT_EQ(boxes.size(), 1u) << r.output;
  EXPECT_EQ(boxes[0], "BOX 4 32 | Upload public key | Public key file 'K.pub' alreasy exists on "
                      "the server. Continue upload? -> no");
  ExpectCleanEnd(r);
  EXPECT_EQ(kvtest::ReadTextFile(folders_.path(".ssh/K.pub")), "old\n");
  EXPECT_NE(access(folders_.path(".ssh/authorized_keys").c_str(), F_OK), 0);
  EXPECT_EQ(r.status, 0) << r.output;

  // The destination folder is a file.
  kvtest::RunCommand({"rm", "-rf", folders_.path(".ssh")});
  kvtest::WriteTextFile(folders_.path(".ssh"), "a file\n", 0644);
  ASSERT_TRUE(kvtest::GiveToTestUser(folders_.path(".ssh")));
  r = Upload(sshd);
  boxes = Lines(r.output, "BOX ");
  ASSERT_EQ(boxes.size(), 1u) << r.output;
  EXPECT_EQ(boxes[0].rfind("BOX 0 48 |  | Failed to create folder \"" + folders_.path(".ssh") +
                               "\".\\nError ",
                           0),
            0u)
      << boxes[0];
  ExpectCleanEnd(r);
  EXPECT_EQ(kvtest::ReadTextFile(folders_.path(".ssh")), "a file\n");

  // A server without sftp.
  r = Upload(no_sftp);
  boxes = Lines(r.output, "BOX ");
  ASSERT_EQ(boxes.size(), 1u) << r.output;
  EXPECT_EQ(boxes[0], "BOX 0 48 |  | Failed to open a secure file transfer session. -> ok");
  ExpectCleanEnd(r);

  // No connection.
  r = Drive(sshd, {"--methods", "password", "--password", kvtest::TestPassword(), "--upload-key",
                   key_},
            std::to_string(kvtest::FreeLoopbackPort()));
  // The connection's own failure box came first, when it failed.
  boxes = Lines(r.output.substr(r.output.find("EVENT connect-done")), "BOX ");
  ASSERT_EQ(boxes.size(), 1u) << r.output;
  EXPECT_EQ(boxes[0], "BOX 0 48 |  | Please first connect to the remote host with password\\n"
                      "authentication and then upload your public key. -> ok");
  EXPECT_EQ(Lines(r.output, "UPLOAD refused").size(), 1u) << r.output;

  // Cancel before Upload.
  kvtest::RunCommand({"rm", "-f", folders_.path(".ssh")});
  r = Upload(sshd, {"--upload-set", "cancel=1"});
  EXPECT_TRUE(Lines(r.output, "BOX").empty()) << r.output;
  EXPECT_EQ(Lines(r.output, "TRANSFERMODE 1").size(), 1u) << r.output;
  ExpectCleanEnd(r);
  EXPECT_NE(access(folders_.path(".ssh").c_str(), F_OK), 0);
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(UploadKeyPeerTest, ANameWithALineBreakUploadsNothing) {
  kvtest::TestSshd sshd;
  sshd.set_authorized_keys_file(".ssh/authorized_keys");
  ASSERT_TRUE(sshd.Start()) << sshd.log();
  kvtest::CommandResult r = Upload(sshd, {"--upload-set", "name=K\nkey evil"});
  EXPECT_EQ(Lines(r.output, "UPLOAD not-started").size(), 1u) << r.output;
  ExpectCleanEnd(r);
  EXPECT_NE(access(folders_.path(".ssh").c_str(), F_OK), 0);
}

}  // namespace
