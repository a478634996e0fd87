// The connection object end to end against OpenSSH's sshd on loopback,
// through the headless driver: host keys, password and
// keyboard-interactive logins, the banner, failure boxes, Disconnect,
// rekeying and keep-alive on a live connection, and a command run with
// its input and output streams (--exec).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/settings/sshkeyfile.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshbase64.h"
#include "tests/fixtures/poll_until.h"
#include "tests/fixtures/program_path.h"
#include "tests/client/session/sshauthpubkey_test_support.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/tools/driver_output.h"

namespace {

using cryptotest::Base64Of;
using kvdriver::Lines;
using kvtest::RunCommand;
using kvtest::TempDir;
using kvtest::TestSshd;

std::string DriverPath() {
  std::string dir = kvtest::ProgramFolder();
  return dir.empty() ? "" : dir + "/../../tools/kv_connect_driver";
}

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
  return n;
}

// The key blob of an OpenSSH one-line public key file.
std::string BlobOfOpenSshPub(const std::string& path) {
  std::istringstream in(kvtest::ReadTextFile(path));
  std::string type, base64;
  in >> type >> base64;
  size_t len = 0;
  unsigned char* data = ssh_base64_to_buf(reinterpret_cast<const unsigned char*>(base64.data()),
                                          base64.size(), &len);
  std::string blob(reinterpret_cast<const char*>(data), data ? len : 0);
  ssh_xfree(data);
  return blob;
}

// The blob of a stored host-key file.
std::string BlobOfStoredKey(const std::string& path) {
  unsigned char* blob = nullptr;
  size_t blob_len = 0;
  if (ssh_key_blob_read(nullptr, path.c_str(), 0, nullptr, &blob, &blob_len, 0) ==
      SSH_KEY_MAGIC_FAIL)
    return "";
  std::string stored(reinterpret_cast<const char*>(blob), blob_len);
  ssh_xfree(blob);
  return stored;
}

class ConnectPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = DriverPath();
    ASSERT_EQ(access(driver_.c_str(), X_OK), 0) << "build kv_connect_driver: " << driver_;
  }

  bool StartSshd(const std::vector<std::string>& extra = {}) {
    sshd_.reset(new TestSshd(extra));
    bool up = sshd_->Start();
    EXPECT_TRUE(up) << sshd_->log();
    return up;
  }

  std::string Port() const { return std::to_string(sshd_->port()); }

  // Runs the driver against the server with the test account.
  kvtest::CommandResult Drive(std::vector<std::string> args, int timeout_s = 40) {
    std::vector<std::string> argv = {driver_, "--host", "127.0.0.1", "--user", kvtest::TestUser()};
    if (sshd_) argv.insert(argv.end(), {"--port", Port()});
    argv.insert(argv.end(), args.begin(), args.end());
    kvtest::CommandResult r = RunCommand(
        argv, {"XDG_CONFIG_HOME=" + home_.path(), "HOME=" + home_.path(), "SFTPTEMP="}, "",
        timeout_s);
    last_ = r.output;
    // Under the sanitizer build the driver reports every error and leak.
    EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
    return r;
  }

  std::string HostKeyDir() const {
    std::vector<std::string> dirs = Lines(last_, "DIR hostkeys ");
    return dirs.empty() ? "" : dirs[0].substr(strlen("DIR hostkeys "));
  }
  std::string HostKeyFile() const {
    return HostKeyDir() + "/key_" + Port() + "_127.0.0.1.pub";
  }

  std::string driver_;
  TempDir home_;
  std::unique_ptr<TestSshd> sshd_;
  std::string last_;
};

TEST_F(ConnectPeerTest, FirstConnectStoresTheHostKeySecondIsSilentChangedKeyAsks) {
  ASSERT_TRUE(StartSshd());
  const std::string pw = kvtest::TestPassword();
  kvtest::CommandResult first = Drive({"--methods", "password", "--preset-password", pw,
                                       "--hostkey", "yes", "--disconnect-after", "0"});
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(Lines(first.output, "HOSTKEY 3 ").size(), 1u) << first.output;
  EXPECT_EQ(Lines(first.output, "EVENT authenticated 1").size(), 1u) << first.output;

  // Stored with mode 0600, holding exactly the server's key (we propose
  // ssh-dss first).
  struct stat st;
  ASSERT_EQ(stat(HostKeyFile().c_str(), &st), 0) << first.output;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  unsigned char* blob = nullptr;
  size_t blob_len = 0;
  ASSERT_NE(ssh_key_blob_read(nullptr, HostKeyFile().c_str(), 0, nullptr, &blob, &blob_len, 0),
            SSH_KEY_MAGIC_FAIL);
  std::string stored(reinterpret_cast<const char*>(blob), blob_len);
  ssh_xfree(blob);
  EXPECT_EQ(stored, BlobOfOpenSshPub(sshd_->dsa_host_key_pub()));

  kvtest::CommandResult second = Drive(
      {"--methods", "password", "--preset-password", pw, "--disconnect-after", "0"});
  EXPECT_EQ(Lines(second.output, "HOSTKEY").size(), 0u) << second.output;
  EXPECT_EQ(Lines(second.output, "EVENT authenticated 1").size(), 1u) << second.output;

  // Another server's key under this server's name: the changed-key
  // question; No connects nothing and shows nothing more.
  std::string path = HostKeyFile();
  TestSshd other;
  ASSERT_TRUE(other.Start());
  std::string other_blob = BlobOfOpenSshPub(other.dsa_host_key_pub());
  ASSERT_EQ(ssh_key_blob_write(nullptr, path.c_str(), 0600, SSH_KEY_MAGIC_PUBLIC, "other",
                               reinterpret_cast<const unsigned char*>(other_blob.data()),
                               other_blob.size(), 0),
            0);
  kvtest::CommandResult changed = Drive(
      {"--methods", "password", "--preset-password", pw, "--hostkey", "no"});
  EXPECT_EQ(Lines(changed.output, "HOSTKEY 5 ").size(), 1u) << changed.output;
  EXPECT_EQ(Lines(changed.output, "EVENT authenticated 1").size(), 0u) << changed.output;
  EXPECT_EQ(Lines(changed.output, "BOX").size(), 0u) << changed.output;
  EXPECT_EQ(Lines(changed.output, "EXIT 5").size(), 1u) << changed.output;
  EXPECT_EQ(changed.status, 5) << changed.output;
}

// The suite's sshd holds a DSA and an RSA key: the client keeps getting
// the DSA key it stored, and the key exchange is Curve25519 now.
TEST_F(ConnectPeerTest, TheLegacyServerKeepsItsDsaHostKeyAndNegotiatesCurve25519) {
  ASSERT_TRUE(StartSshd());
  kvtest::CommandResult r = Drive({"--methods", "password", "--preset-password",
                                   kvtest::TestPassword(), "--hostkey", "yes",
                                   "--disconnect-after", "0"});
  std::vector<std::string> transport = Lines(r.output, "TRANSPORT ");
  ASSERT_EQ(transport.size(), 1u) << r.output;
  EXPECT_EQ(transport[0].rfind("TRANSPORT curve25519-sha256 ssh-dss ", 0), 0u) << transport[0];
}

// A current sshd with its stock settings: password, keyboard-interactive
// and RSA-key logins negotiate Curve25519, rsa-sha2-512 and counter mode
// (the transport statistics and sshd's log agree), and the host key is
// stored as the ssh-rsa key it is.
TEST_F(ConnectPeerTest, StockServerLogsInWithTheCurrentForms) {
  sshd_.reset(new TestSshd({}, kvtest::SshdConfig::kStock));
  ASSERT_TRUE(sshd_->Start()) << sshd_->log();
  const std::string pw = kvtest::TestPassword();
  // Learn the user-key folder, then put an RSA key pair there.
  Drive({"--methods", "password", "--preset-password", pw, "--hostkey", "yes",
         "--disconnect-after", "0"});
  std::vector<std::string> dirs = Lines(last_, "DIR userkeys ");
  ASSERT_EQ(dirs.size(), 1u) << last_;
  std::string key_dir = dirs[0].substr(strlen("DIR userkeys "));
  ASSERT_EQ(0, RunCommand({"mkdir", "-p", key_dir}).status);
  SshUser user = ssh_user_initialize("kv", false);
  pubkeytest::WriteKeyPair(user, key_dir + "/id_rsa", cryptotest::SharedRsaKey(), "key pass",
                           "stock key");
  ssh_user_free(user, false);
  sshd_->AuthorizeKey("ssh-rsa " + Base64Of(pubkeytest::BlobOf(cryptotest::SharedRsaKey())) +
                      " stock");
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"password", {"--methods", "password", "--preset-password", pw}},
      {"keyboard-interactive", {"--methods", "keyboard-interactive", "--kbd", pw}},
      {"RSA key", {"--methods", "publickey", "--passphrase", "key pass"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--hostkey", "yes", "--disconnect-after", "0"});
    kvtest::CommandResult r = Drive(args);
    EXPECT_EQ(Lines(r.output, "EVENT authenticated 1").size(), 1u) << r.output << sshd_->log();
    EXPECT_EQ(Lines(r.output, "TRANSPORT curve25519-sha256 rsa-sha2-512 aes128-ctr hmac-sha1 "
                              "aes128-ctr hmac-sha1")
                  .size(),
              1u)
        << r.output;
    EXPECT_EQ(Lines(r.output, "HOSTKEY").size(), 0u) << "the stored key is known: " << r.output;
  }
  std::string log = sshd_->log();
  EXPECT_GE(Count(log, "kex: algorithm: curve25519-sha256"), 4u) << log;
  EXPECT_GE(Count(log, "kex: host key algorithm: rsa-sha2-512"), 4u) << log;
  EXPECT_GE(Count(log, "kex: client->server cipher: aes128-ctr MAC: hmac-sha1"), 4u) << log;
  EXPECT_NE(log.find("Accepted publickey for " + kvtest::TestUser()), std::string::npos) << log;
  EXPECT_NE(log.find("Accepted keyboard-interactive/pam for " + kvtest::TestUser()),
            std::string::npos)
      << log;
  EXPECT_EQ(BlobOfStoredKey(HostKeyFile()), BlobOfOpenSshPub(sshd_->rsa_host_key_pub()));
}

TEST_F(ConnectPeerTest, KeyAcceptedWithoutStoringIsAcceptedSilentlyAtARekey) {
  ASSERT_TRUE(StartSshd());
  kvtest::CommandResult r = Drive({"--methods", "password", "--preset-password",
                                   kvtest::TestPassword(), "--hostkey", "no", "--set",
                                   "RekeyInterval=1", "--disconnect-after", "3.5", "--debug",
                                   "4"});
  EXPECT_EQ(Lines(r.output, "HOSTKEY 3 ").size(), 1u) << r.output;
  EXPECT_GE(Count(r.output, "Sending rekey request..."), 2u) << r.output;
  EXPECT_EQ(Lines(r.output, "EVENT disconnect-requested").size(), 1u) << r.output;
  struct stat st;
  EXPECT_NE(stat(HostKeyFile().c_str(), &st), 0);
}

TEST_F(ConnectPeerTest, PasswordLogins) {
  ASSERT_TRUE(StartSshd());
  const std::string pw = kvtest::TestPassword();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    size_t prompts;
    bool logged_in;
    size_t boxes;
    const char* exit_line;
  } cases[] = {
      {"preset password used once", {"--preset-password", pw}, 0, true, 0, "EXIT 0"},
      {"wrong preset, then the dialog", {"--preset-password", "wrong", "--password", pw}, 1, true,
       0, "EXIT 0"},
      {"two wrong answers then the right one",
       {"--password", "bad1", "--password", "bad2", "--password", pw},
       3,
       true,
       0,
       "EXIT 0"},
      {"three wrong answers", {"--password", "bad1", "--password", "bad2", "--password", "bad3"},
       3, false, 1, "EXIT 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--methods", "password", "--hostkey", "yes",
                                     "--disconnect-after", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    kvtest::CommandResult r = Drive(args);
    EXPECT_EQ(Lines(r.output, "PROMPT password").size(), c.prompts) << r.output;
    EXPECT_EQ(Lines(r.output, "EVENT authenticated 1").size(), c.logged_in ? 1u : 0u)
        << r.output;
    EXPECT_EQ(Lines(r.output, "BOX").size(), c.boxes) << r.output;
    EXPECT_EQ(Lines(r.output, c.exit_line).size(), 1u) << r.output;
  }
}

TEST_F(ConnectPeerTest, KeyboardInteractiveThroughPam) {
  ASSERT_TRUE(StartSshd());
  // The preset password is for the password method; it is wiped and freed
  // unused.
  kvtest::CommandResult r = Drive({"--methods", "keyboard-interactive", "--hostkey", "yes",
                                   "--preset-password", "not-for-kbd", "--kbd",
                                   kvtest::TestPassword(), "--disconnect-after", "0"});
  // PAM's password prompt is answered; a round without prompts may follow
  // (the driver confirms it).
  std::vector<std::string> answered;
  for (const std::string& p : Lines(r.output, "PROMPT kbd"))
    if (p.find("-> answer") != std::string::npos) answered.push_back(p);
  ASSERT_EQ(answered.size(), 1u) << r.output;
  EXPECT_NE(answered[0].find("assword"), std::string::npos) << answered[0];
  EXPECT_EQ(Lines(r.output, "EVENT authenticated 1").size(), 1u) << r.output;
}

TEST_F(ConnectPeerTest, TheServersBannerIsShown) {
  TempDir banner_dir;
  kvtest::WriteTextFile(banner_dir.file("banner"), "Authorised use only\n", 0644);
  ASSERT_TRUE(StartSshd({"Banner " + banner_dir.file("banner")}));
  kvtest::CommandResult r = Drive({"--methods", "password", "--preset-password",
                                   kvtest::TestPassword(), "--hostkey", "yes",
                                   "--disconnect-after", "0"});
  std::vector<std::string> banners = Lines(r.output, "BANNER ");
  ASSERT_EQ(banners.size(), 1u) << r.output;
  EXPECT_NE(banners[0].find("Authorised use only"), std::string::npos);
}

// The banner comes in reply to the first request, which names no method:
// it is shown before anything is asked, and the first prompt is still that
// of the first method of the setting.
TEST_F(ConnectPeerTest, TheBannerComesBeforeTheFirstPrompt) {
  TempDir banner_dir;
  kvtest::WriteTextFile(banner_dir.file("banner"), "Authorised use only\n", 0644);
  ASSERT_TRUE(StartSshd({"Banner " + banner_dir.file("banner")}));
  const std::string pw = kvtest::TestPassword();
  struct Case {
    const char* methods;
    const char* first_prompt;
  } cases[] = {
      {"password,keyboard-interactive", "PROMPT password "},
      {"keyboard-interactive,password", "PROMPT kbd "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.methods);
    kvtest::CommandResult r = Drive({"--methods", c.methods, "--password", pw, "--kbd", pw,
                                     "--hostkey", "yes", "--disconnect-after", "0"});
    std::vector<std::string> seen;
    for (const std::string& line : Lines(r.output, ""))
      if (line.compare(0, 7, "BANNER ") == 0 || line.compare(0, 7, "PROMPT ") == 0)
        seen.push_back(line);
    ASSERT_GE(seen.size(), 2u) << r.output;
    EXPECT_NE(seen[0].find("BANNER Authorised use only"), std::string::npos) << r.output;
    EXPECT_EQ(seen[1].compare(0, strlen(c.first_prompt), c.first_prompt), 0) << r.output;
    EXPECT_EQ(Lines(r.output, "BANNER ").size(), 1u) << r.output;
    EXPECT_EQ(Lines(r.output, "EVENT authenticated 1").size(), 1u) << r.output;
  }
}

TEST_F(ConnectPeerTest, AllMethodsExhaustedShowsOnlyTheNoMoreMethodsBox) {
  ASSERT_TRUE(StartSshd());
  kvtest::CommandResult r = Drive({"--methods", "publickey", "--hostkey", "yes"});
  std::vector<std::string> boxes = Lines(r.output, "BOX");
  ASSERT_EQ(boxes.size(), 1u) << r.output;
  EXPECT_EQ(boxes[0].compare(0, 10, "BOX 33315 "), 0) << boxes[0];
  EXPECT_EQ(Lines(r.output, "EVENT authenticated 0").size(), 1u) << r.output;
  EXPECT_EQ(Lines(r.output, "EVENT destroyed").size(), 1u) << r.output;
}

TEST_F(ConnectPeerTest, ConnectErrorsShowTheirBox) {
  struct Case {
    const char* name;
    std::string host, port;
    const char* box;
    const char* code;
  } cases[] = {
      {"closed port", "127.0.0.1", std::to_string(kvtest::FreeLoopbackPort()), "BOX 33016 ",
       "EVENT connect-done 5"},
      {"unknown host", "no-such-host.invalid", "22", "BOX 33013 ", "EVENT connect-done 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::CommandResult r = Drive({"--host", c.host, "--port", c.port, "--timeout", "25"});
    std::vector<std::string> boxes = Lines(r.output, "BOX");
    ASSERT_EQ(boxes.size(), 1u) << r.output;
    EXPECT_EQ(boxes[0].compare(0, strlen(c.box), c.box), 0) << boxes[0];
    EXPECT_NE(boxes[0].find(c.host), std::string::npos) << boxes[0];
    EXPECT_EQ(Lines(r.output, c.code).size(), 1u) << r.output;
    EXPECT_EQ(Lines(r.output, "EXIT 4").size(), 1u) << r.output;
    EXPECT_EQ(r.status, 4) << r.output;
  }
}

// A loopback port that accepts connections (the kernel completes them)
// and never says anything.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 4) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The driver's exit status tells how the run ended, for scripts that
// only look at it.
TEST_F(ConnectPeerTest, DriverExitStatusSaysHowTheRunEnded) {
  ASSERT_TRUE(StartSshd());
  SilentListener silent;
  ASSERT_GT(silent.port(), 0);
  const std::string pw = kvtest::TestPassword();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      // First, while the host is unknown.
      {"host key refused", {"--preset-password", pw, "--disconnect-after", "0"}, 5},
      {"logged in and disconnected",
       {"--hostkey", "yes", "--preset-password", pw, "--disconnect-after", "0"},
       0},
      {"wrong password", {"--hostkey", "yes", "--preset-password", "wrong"}, 6},
      {"closed port",
       {"--port", std::to_string(kvtest::FreeLoopbackPort()), "--preset-password", pw},
       4},
      {"server that never speaks",
       {"--port", std::to_string(silent.port()), "--timeout", "2"},
       3},
      {"logged in, asked Disconnect not reached in time",
       {"--hostkey", "yes", "--preset-password", pw, "--disconnect-after", "20", "--timeout",
        "2"},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--methods", "password"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    kvtest::CommandResult r = Drive(args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_EQ(Lines(r.output, "EXIT " + std::to_string(c.status)).size(), 1u) << r.output;
  }
}

TEST_F(ConnectPeerTest, DisconnectSendsReason11WithItsText) {
  ASSERT_TRUE(StartSshd());
  kvtest::CommandResult r = Drive({"--methods", "password", "--preset-password",
                                   kvtest::TestPassword(), "--hostkey", "yes",
                                   "--disconnect-after", "0.5"});
  EXPECT_EQ(Lines(r.output, "EVENT authenticated 1").size(), 1u) << r.output;
  EXPECT_EQ(Lines(r.output, "EVENT destroyed").size(), 1u) << r.output;
  // No box for a disconnect the user asked for.
  EXPECT_EQ(Lines(r.output, "BOX").size(), 0u) << r.output;
  std::string log;
  for (int i = 0; i < 50 && log.find("Disconnect requested") == std::string::npos; i++) {
    usleep(50000);
    log = sshd_->log();
  }
  EXPECT_NE(log.find(":11: Disconnect requested by Windows SSH Client."), std::string::npos)
      << log;
}

TEST_F(ConnectPeerTest, RekeyAndKeepAliveOnALiveConnection) {
  ASSERT_TRUE(StartSshd());
  kvtest::CommandResult r = Drive({"--methods", "password", "--preset-password",
                                   kvtest::TestPassword(), "--hostkey", "yes", "--set",
                                   "RekeyInterval=1", "--set", "SendNoopPackets=1", "--set",
                                   "NoOpInterval=1", "--disconnect-after", "4.5", "--debug", "6"});
  // Each request was answered by a completed exchange (the next interval
  // counts from it), and the connection stayed up until we ended it.
  EXPECT_GE(Count(r.output, "Sending rekey request..."), 3u) << r.output;
  EXPECT_GE(Count(r.output, "Received SSH_CROSS_ALGORITHMS"), 4u) << r.output;
  EXPECT_GE(Count(r.output, "Sending IGNORE packet..."), 3u) << r.output;
  EXPECT_EQ(Lines(r.output, "EVENT disconnect-requested").size(), 1u) << r.output;
  EXPECT_EQ(Lines(r.output, "EVENT disconnected 11 1").size(), 1u) << r.output;
  EXPECT_NE(sshd_->log().find(":11: Disconnect requested"), std::string::npos) << sshd_->log();
}

TEST_F(ConnectPeerTest, ServerClosingWhileAPromptIsOpenEndsCleanlyAfterThePrompt) {
  ASSERT_TRUE(StartSshd({"LoginGraceTime 2"}));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* prompt;
  } cases[] = {
      {"host-key question", {"--hostkey", "yes"}, "HOSTKEY 3 "},
      {"password prompt", {"--password", "whatever"}, "PROMPT password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The prompt stays open until sshd has given up on the login (2 s).
    std::vector<std::string> args = {"--methods", "password", "--hold-prompt-until-closed", "4"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    kvtest::CommandResult r = Drive(args);
    size_t prompt = r.output.find(c.prompt);
    size_t destroyed = r.output.find("EVENT destroyed");
    ASSERT_NE(prompt, std::string::npos) << r.output;
    ASSERT_NE(destroyed, std::string::npos) << r.output;
    // The server closed while the prompt was open.
    EXPECT_EQ(Lines(r.output, "HOLD closed").size(), 1u) << r.output;
    // The object went only after the prompt had returned.
    EXPECT_LT(prompt, destroyed) << r.output;
    EXPECT_EQ(Lines(r.output, "EVENT authenticated 1").size(), 0u) << r.output;
    EXPECT_EQ(Lines(r.output, "EXIT 4").size(), 1u) << r.output;
    EXPECT_EQ(r.output.find("AddressSanitizer"), std::string::npos) << r.output;
    EXPECT_EQ(r.status, 4) << r.output;
    // The host key is known for the second case.
    if (std::string(c.name) == "host-key question") {
      kvtest::CommandResult store = Drive({"--methods", "password", "--preset-password",
                                           kvtest::TestPassword(), "--hostkey", "yes",
                                           "--disconnect-after", "0"});
      ASSERT_EQ(Lines(store.output, "EVENT authenticated 1").size(), 1u) << store.output;
    }
  }
}


// --- Running a command (--exec) ---------------------------------------------

struct ExecResult {
  int status = -1;
  std::string out;  // the driver's standard output
  std::string err;  // its standard error
};

class ExecPeerTest : public ConnectPeerTest {
 protected:
  void SetUp() override {
    ConnectPeerTest::SetUp();
    ASSERT_TRUE(StartSshd());
  }

  // Runs the command through the driver, logged in by password, with
  // standard input from `input` (a file; none: /dev/null) and both output
  // streams caught apart.
  ExecResult Exec(const std::string& command, const std::string& input = "/dev/null",
                  const std::vector<std::string>& extra = {}) {
    const std::string out = files_.file("out"), err = files_.file("err");
    std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" <'" + input + "' >'" + out +
                                                     "' 2>'" + err + "'",
                                     "sh", driver_, "--host", "127.0.0.1", "--port", Port(),
                                     "--user", kvtest::TestUser(), "--methods", "password",
                                     "--preset-password", kvtest::TestPassword(), "--hostkey",
                                     "yes", "--exec", command};
    argv.insert(argv.end(), extra.begin(), extra.end());
    kvtest::CommandResult r = RunCommand(
        argv, {"XDG_CONFIG_HOME=" + home_.path(), "HOME=" + home_.path(), "SFTPTEMP="}, "", 60);
    ExecResult e;
    e.status = r.status;
    e.out = kvtest::ReadTextFile(out);
    e.err = kvtest::ReadTextFile(err);
    EXPECT_EQ(e.err.find("Sanitizer"), std::string::npos) << e.err;
    return e;
  }

  std::string Sha256Of(const std::string& path) {
    kvtest::CommandResult r = RunCommand({"sha256sum", path});
    return r.output.substr(0, 64);
  }

  TempDir files_;
};

// Bytes pass both ways unchanged and in order: 5 MB of random bytes fed to
// "cat" come back byte for byte while they are still being sent (both
// windows fill), and a checksum taken on the host matches ours.
TEST_F(ExecPeerTest, BytesPassBothWaysUnchanged) {
  const std::string data = files_.file("random");
  ASSERT_EQ(RunCommand({"sh", "-c", "head -c 5000000 /dev/urandom > '" + data + "'"}).status, 0);
  const std::string sum = Sha256Of(data);
  ASSERT_EQ(sum.size(), 64u);

  ExecResult echo = Exec("cat", data);
  EXPECT_EQ(echo.status, 0) << echo.err;
  EXPECT_EQ(echo.out.size(), 5000000u) << echo.err;
  kvtest::WriteTextFile(files_.file("echo"), echo.out);
  EXPECT_EQ(Sha256Of(files_.file("echo")), sum);
  // The transport's own count covers the data both ways.
  std::vector<std::string> transferred = Lines(echo.err, "TRANSFERRED in ");
  ASSERT_EQ(transferred.size(), 1u) << echo.err;
  unsigned long long in = 0, out = 0;
  ASSERT_EQ(sscanf(transferred[0].c_str(), "TRANSFERRED in %llu out %llu", &in, &out), 2);
  EXPECT_GE(in, 5000000u);
  EXPECT_GE(out, 5000000u);
  EXPECT_LT(in, 5500000u);
  EXPECT_LT(out, 5500000u);

  ExecResult remote = Exec("sha256sum", data);
  EXPECT_EQ(remote.status, 0) << remote.err;
  EXPECT_EQ(remote.out, sum + "  -\n") << remote.err;

  // Without input the command reads its end at once.
  ExecResult none = Exec("wc -c");
  EXPECT_EQ(none.out, "0\n") << none.err;
}

// Standard output carries only the command's output; its standard error
// and the driver's own lines go to standard error.
TEST_F(ExecPeerTest, ErrorOutputAndReportLinesStayOffStandardOutput) {
  ExecResult r = Exec("echo to-out; echo to-err >&2; echo again-out");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "to-out\nagain-out\n") << r.err;
  EXPECT_NE(r.err.find("to-err\n"), std::string::npos) << r.err;
  EXPECT_EQ(Lines(r.err, "EVENT authenticated 1").size(), 1u) << r.err;
  EXPECT_EQ(Lines(r.err, "TRANSPORT ").size(), 1u) << r.err;
  EXPECT_EQ(Lines(r.err, "EVENT exec-started").size(), 1u) << r.err;
  EXPECT_EQ(Lines(r.err, "EVENT exec-ended 0").size(), 1u) << r.err;
  EXPECT_EQ(Lines(r.err, "EXIT 0").size(), 1u) << r.err;
}

// The driver ends with the command's status, also where that number is one
// of the driver's own; a signal gives 128 + its number as a shell does.
TEST_F(ExecPeerTest, TheDriverEndsWithTheCommandsStatus) {
  struct Case {
    const char* command;
    int status;
    const char* line;  // expected on standard error
  } cases[] = {
      {"true", 0, "EVENT exec-ended 0"},
      {"exit 7", 7, "EVENT exec-ended 7"},
      {"exit 3", 3, "EVENT exec-ended 3"},
      {"kill -KILL $$", 128 + SIGKILL, "SIGNAL KILL -"},
      {"kill -TERM $$", 128 + SIGTERM, "SIGNAL TERM -"},
      // The connection goes while the command runs.
      {"kill -KILL $PPID; sleep 5", 4, "EXIT 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ExecResult r = Exec(c.command);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(Lines(r.err, c.line).size(), 1u) << r.err;
    EXPECT_EQ(Lines(r.err, "EXIT " + std::to_string(c.status)).size(), 1u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // With --disconnect-after the run has no end of its own to wait for.
  ExecResult both = Exec("true", "/dev/null", {"--disconnect-after", "0"});
  EXPECT_EQ(both.status, 2) << both.err;
}

// Once the command has ended the driver leaves without a pause of its
// own, but only after its last messages went out: the host logs our
// Disconnect (reason 11) for every run, not a connection that just went.
TEST_F(ExecPeerTest, TheLastMessagesLeaveBeforeTheDriverEnds) {
  constexpr int kRuns = 3;
  for (int run = 1; run <= kRuns; run++) {
    ExecResult r = Exec("true");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.err, "EVENT destroyed").size(), 1u) << r.err;
    EXPECT_TRUE(kvtest::PollUntil(
        [&] { return Count(sshd_->log(), ":11: Disconnected by application.") ==
                     static_cast<size_t>(run); },
        5000))
        << sshd_->log();
  }
}

// A server that allows no sessions refuses the command: status 7.
TEST_F(ConnectPeerTest, ExecRefusedByTheServerEndsWithStatus7) {
  ASSERT_TRUE(StartSshd({"MaxSessions 0"}));
  kvtest::CommandResult r = Drive({"--methods", "password", "--preset-password",
                                   kvtest::TestPassword(), "--hostkey", "yes", "--exec", "true"});
  EXPECT_EQ(r.status, 7) << r.output;
  EXPECT_EQ(Lines(r.output, "EVENT exec-failed").size(), 1u) << r.output;
  EXPECT_EQ(Lines(r.output, "EXIT 7").size(), 1u) << r.output;
}

}  // namespace
