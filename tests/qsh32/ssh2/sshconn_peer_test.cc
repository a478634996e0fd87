// The authentication and connection layers on the real transport against
// real peers on loopback: the client role logs in to OpenSSH's sshd with
// scripted methods and runs a command on a session channel; the server
// role takes OpenSSH's ssh client through password and publickey logins
// and answers its command with output and an exit status.
#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qsh32/crypto/sshkeyblob.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/net/sshtcp.h"
#include "qsh32/ssh2/sshauthscript.h"
#include "qsh32/ssh2/sshtransport.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "tests/qsh32/net/net_test_support.h"
#include "tests/qsh32/ssh2/ssh2_sshd_link.h"
#include "tests/qsh32/ssh2/ssh2_test_server.h"
#include "tests/qsh32/ssh2/ssh2_test_session.h"
#include "tests/qsh32/ssh2/ssh2_test_stack.h"

namespace ssh2test {
namespace {

// The blob of an OpenSSH one-line public key file.
std::string OpenSshBlob(const std::string& path) {
  std::string line = kvtest::ReadTextFile(path);
  unsigned char* blob = nullptr;
  size_t len = 0;
  // The decoder allocates the blob it hands back, so its bytes are copied into a string before
  // ssh_xfree releases them. Callers own nothing that needs freeing.
  ssh2_key_blob_decode(reinterpret_cast<const unsigned char*>(line.data()), line.size(), 1,
                       nullptr, nullptr, &blob, &len);
  std::string out(reinterpret_cast<const char*>(blob), len);
  ssh_xfree(blob);
  return out;
}

// ---------------------------------------------------------------------------
// Client role against sshd

class SshdLogin {
 public:
  explicit SshdLogin(const kvtest::TestSshd& sshd) : tcp_(sshd) {}
  // The connection goes first, while rec, client and tcp_ are still alive: members are destroyed
  // after this body, and rec is the context of the connection's callbacks. Settle runs here for
  // the same reason, before the socket and the recorder disappear.
  ~SshdLogin() {
    if (conn) ssh_conn_destroy(conn);
    Settle(100);
  }

  // Builds the three layers on the connection and waits for the login.
  bool LogIn(const std::vector<AuthMethodEntry>& methods) {
    // Each layer takes the stream below it, TCP under transport under authentication, and the
    // connection layer ends up on top. The lower streams stay locals and only conn is kept, so the
    // destructor has one handle to release.
    SshStream tcp = tcp_.Wait();
    // Without a TCP stream conn stays null, which the destructor checks for.
    if (!tcp) return false;
    SshStream transport = SshdClientTransport(tcp);
    SshStream auth = ssh_auth_client_wrap(transport, kvtest::TestUser().c_str(), "ssh-connection",
                                          MethodTable(methods), &client, nullptr, nullptr,
                                          ReleaseTable, nullptr);
    // Both tables consist of a single all-null entry, so this client offers no channel types and
    // handles no global requests. Channels are opened from this side only.
    SshConnChannelTypeStruct none = {nullptr, nullptr, nullptr};
    SshConnGlobalRequestStruct no_requests = {nullptr, nullptr, nullptr};
    conn = ssh_conn_wrap(auth, "ssh-connection", &no_requests, &none, ConnRecorder::OnDisconnect,
                         ConnRecorder::OnDebug, ConnRecorder::OnSpecial, nullptr, &rec);
    // A disconnect ends the wait as well, so a refused login need not use up the 20 seconds.
    // RunUntil then returns true for either outcome, and the last condition tells a login from a
    // refusal.
    return RunUntil([&] { return rec.authenticated || !rec.disconnects.empty(); }, 20000) &&
           rec.authenticated;
  }

  TestClient client;
  ConnRecorder rec;
  SshConn conn = nullptr;

 private:
  SshdTcp tcp_;
};

TEST(ClientRoleAgainstSshd, ScriptedMethodsLogInAndTheSessionReturnsTheExitStatus) {
  // One key serves both ends: its public blob goes into sshd's authorized keys here, and the pair
  // goes to the scripted client in the loop below.
  SshPrivateKey key = cryptotest::SharedRsaKey();
  std::string blob = BlobOf(key);
  gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(blob.data()), blob.size());
  kvtest::TestSshd sshd;
  // This puts together a line in authorized_keys form: type, base64 blob, comment. The string
  // holds its own copy, so the buffer from g_base64_encode can be freed right after.
  sshd.AuthorizeKey(std::string("ssh-rsa ") + base64 + " peer-test");
  g_free(base64);
  ASSERT_TRUE(sshd.Start()) << sshd.log();

  struct Case {
    const char* name;
    AuthMethodEntry method;
  };
  const Case cases[] = {
      {"password", {"password", PasswordMethod}},
      {"keyboard-interactive", {"keyboard-interactive", KbdMethod}},
      {"publickey", {"publickey", PublicKeyMethod}},
  };
  // One sshd serves all the cases, but each case gets a new SshdLogin and so an empty recorder and
  // unused answers. LogIn is given a single method, so a login proves that very method, although
  // the client also holds the credentials for the other two.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SshdLogin login(sshd);
    login.client.passwords = {kvtest::TestPassword()};
    // sshd ends its PAM conversation with a request without prompts.
    login.client.kbd_answers = {{kvtest::TestPassword()}, {}};
    login.client.keys = {{key, blob, "ssh-rsa"}};
    ASSERT_TRUE(login.LogIn({c.method})) << sshd.log();
    EXPECT_EQ(kvtest::TestUser(), login.rec.authenticated_user);

    ClientSession s;
    ASSERT_GE(s.Open(login.conn), 0);
    // open_result is negative until the peer has answered the open. Waiting for any answer and
    // then comparing lets a refusal fail at once with its code instead of as a timeout.
    ASSERT_TRUE(RunUntil([&] { return s.open_result >= 0; }, 10000));
    ASSERT_EQ(SSH_OPEN_OK, s.open_result);
    ASSERT_TRUE(s.Exec("echo hello from sshd; echo to stderr >&2; exit 3"));
    // The checks wait for the end of the channel, because output, error output and exit status
    // arrive as separate messages and are complete only then.
    ASSERT_TRUE(RunUntil([&] { return s.destroyed > 0; }, 20000)) << sshd.log();
    // Exactly one reply, a success: the answer to the exec request.
    EXPECT_EQ(std::vector<int>{1}, s.replies);
    EXPECT_EQ("hello from sshd\n", s.app->received);
    EXPECT_EQ("to stderr\n", s.err->received);
    EXPECT_TRUE(s.has_exit_status);
    EXPECT_EQ(3u, s.exit_status);
    // The final count covers both streams together: 16 bytes of output and 10 of error output make
    // 26.
    EXPECT_EQ(s.app->received.size() + s.err->received.size(), s.final_received);
  }

  // Our disconnect shows in sshd's log with its reason.
  SshdLogin login(sshd);
  login.client.passwords = {kvtest::TestPassword()};
  ASSERT_TRUE(login.LogIn({{"password", PasswordMethod}}));
  ssh_conn_send_disconnect(login.conn, 11, "Disconnect requested by Windows SSH Client.");
  ASSERT_TRUE(RunUntil([&] { return !login.rec.disconnects.empty(); }, 10000));
  EXPECT_EQ(11, login.rec.disconnects[0].reason);
  // sshd is another process and writes its log in its own time, so our own disconnect callback
  // says nothing about the log yet. The text is polled for before the form with the reason number
  // is checked.
  ASSERT_TRUE(RunUntil(
      [&] {
        return sshd.log().find("Disconnect requested by Windows SSH Client.") != std::string::npos;
      },
      10000))
      << sshd.log();
  EXPECT_NE(std::string::npos, sshd.log().find(":11: Disconnect requested"));
}

TEST(ClientRoleAgainstSshd, ThePasswordNeverReachesTheDebugOutputOfTheWholeStack) {
  kvtest::TestSshd sshd;
  ASSERT_TRUE(sshd.Start()) << sshd.log();
  // The capture starts before the login and is read after the inner block has destroyed it, so the
  // output of the handshake, the authentication, the command and the teardown all falls inside.
  DebugCapture capture;
  {
    SshdLogin login(sshd);
    login.client.passwords = {kvtest::TestPassword()};
    ASSERT_TRUE(login.LogIn({{"password", PasswordMethod}})) << sshd.log();
    ClientSession s;
    ASSERT_GE(s.Open(login.conn), 0);
    ASSERT_TRUE(RunUntil([&] { return s.open_result >= 0; }, 10000));
    ASSERT_TRUE(s.Exec("echo done"));
    ASSERT_TRUE(RunUntil([&] { return s.destroyed > 0; }, 20000));
  }
  // Proves that the capture caught something. With an empty text the two searches for the password
  // below would pass without showing anything.
  ASSERT_NE(std::string::npos, capture.text().find("authenticated"));
  // A hex dump puts spaces between its bytes, so 70 77 would not match the joined form 7077.
  // Without the spaces, a password that was dumped as bytes is found too.
  std::string compact;
  for (char ch : capture.text())
    if (ch != ' ') compact += ch;
  EXPECT_EQ(std::string::npos, capture.text().find(kvtest::TestPassword()));
  EXPECT_EQ(std::string::npos, compact.find(HexOf(kvtest::TestPassword())));
}

TEST(ClientRoleAgainstSshd, AWrongPasswordIsTriedThreeTimesThenNoMethodsAreLeft) {
  kvtest::TestSshd sshd;
  ASSERT_TRUE(sshd.Start()) << sshd.log();
  SshdLogin login(sshd);
  // There is one password more than will be tried, so the end must come from the limit on tries
  // and not from the script running dry.
  login.client.passwords = {"wrong-1", "wrong-2", "wrong-3", "wrong-4"};
  EXPECT_FALSE(login.LogIn({{"password", PasswordMethod}}));
  // LogIn also returns false when its 20 seconds run out, so the disconnect may still be on its
  // way. It has to be there before disconnects[0] is read.
  ASSERT_TRUE(RunUntil([&] { return !login.rec.disconnects.empty(); }, 30000));
  EXPECT_EQ(SSH_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE, login.rec.disconnects[0].reason);
  // The client gave up by itself; the disconnect did not come from sshd.
  EXPECT_TRUE(login.rec.disconnects[0].local);
  // password_next is the index of the next unused password: 3 means that wrong-1 to wrong-3 went
  // out and wrong-4 did not.
  EXPECT_EQ(3u, login.client.password_next);
}

// ---------------------------------------------------------------------------
// Server role against OpenSSH's ssh

std::vector<std::string> SshArgs(const TcpServer& server, const std::vector<std::string>& extra,
                                 const std::string& command) {
  // No user configuration or known-hosts file takes part, so the result does not depend on the
  // machine. The algorithms are pinned to one old set, and a single password prompt makes one
  // wrong password give exactly one refusal. The -v output carries some of the lines the tests
  // look for.
  std::vector<std::string> argv = {"ssh", "-v", "-n", "-F", "/dev/null", "-p", server.port(),
                                   "-o", "StrictHostKeyChecking=no",
                                   "-o", "UserKnownHostsFile=/dev/null",
                                   "-o", "HostKeyAlgorithms=ssh-rsa",
                                   "-o", "PubkeyAcceptedAlgorithms=+ssh-rsa",
                                   "-o", "KexAlgorithms=diffie-hellman-group14-sha1",
                                   "-o", "Ciphers=aes128-cbc", "-o", "MACs=hmac-sha1",
                                   "-o", "NumberOfPasswordPrompts=1",
                                   "-o", "ConnectTimeout=20"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  // The destination and the command come last, after the extra options, because ssh takes what
  // follows the host as the remote command.
  argv.insert(argv.end(), {"tester@127.0.0.1", command});
  return argv;
}

TEST(ServerRoleAgainstSsh, OpenSshLogsInAndGetsTheCommandsOutputAndExitStatus) {
  kvtest::TempDir dir;
  // A password through an askpass program, and a key of ssh-keygen's.
  std::string askpass = dir.file("askpass.sh");
  // The mode makes the script executable, since ssh runs it as a program and reads the password
  // from its output.
  kvtest::WriteTextFile(askpass, "#!/bin/sh\necho server-pw-9\n", 0700);
  auto made = kvtest::RunCommand(
      {"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", "", "-f", dir.file("id_rsa")});
  ASSERT_EQ(0, made.status) << made.output;

  struct Case {
    const char* name;
    // Words to put in front of ssh on the command line. With env and its assignments there, the
    // child starts with these variables and this process's own environment stays untouched.
    std::vector<std::string> args;
    bool compression;
  };
  const std::vector<Case> cases = {
      {"password",
       {"env", "SSH_ASKPASS=" + askpass, "SSH_ASKPASS_REQUIRE=force"},
       false},
      {"publickey with compression", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpServer server;
    // The key is authorised in both cases, so the password case switches public keys off on ssh's
    // side to be sure that the password decides.
    server.authorized_blob = OpenSshBlob(dir.file("id_rsa.pub"));
    std::vector<std::string> extra =
        c.compression ? std::vector<std::string>{"-o", "Compression=yes", "-o",
                                                 "PreferredAuthentications=publickey", "-o",
                                                 "IdentitiesOnly=yes", "-i", dir.file("id_rsa")}
                      : std::vector<std::string>{"-o", "PreferredAuthentications=password",
                                                 "-o", "PubkeyAuthentication=no"};
    std::vector<std::string> argv = SshArgs(server, extra, "fail 3");
    argv.insert(argv.begin(), c.args.begin(), c.args.end());
    nettest::Child ssh(argv);
    // The server runs on this process's event loop, so the child is polled from that loop. A
    // blocking wait would stop the server that ssh is waiting for.
    ASSERT_TRUE(RunUntil([&] { return ssh.Poll(); }, 30000)) << ssh.output();
    const std::string& out = ssh.output();
    // ssh exits with the status of the remote command, so the 3 of "fail 3" has travelled as an
    // exit status message and come back as the child's own status.
    EXPECT_EQ(3, ssh.exit_status()) << out;
    EXPECT_NE(std::string::npos, out.find("failing\n")) << out;
    EXPECT_NE(std::string::npos, out.find("oops\n")) << out;
    EXPECT_NE(std::string::npos, out.find("Test server: authorised use only.")) << out;
    EXPECT_EQ(std::vector<std::string>{"fail 3"}, server.commands.commands);
    EXPECT_EQ("tester", server.rec.authenticated_user);
    if (c.compression) {
      EXPECT_NE(std::string::npos, out.find("compression: zlib")) << out;
      EXPECT_EQ(1u, server.publickey_stats.accepted);
      EXPECT_EQ(1u, server.publickey_stats.packets);  // PK_OK for the query
    } else {
      EXPECT_EQ(1u, server.password_stats.accepted);
    }
  }
}

// A current ssh with none of its algorithm settings touched: it speaks
// Curve25519, rsa-sha2-512 and counter mode with our server role, and
// signs with its RSA key as rsa-sha2-512 because our server names that
// form in its "server-sig-algs" (ssh-rsa is off in its defaults).
TEST(ServerRoleAgainstSsh, StockSshLogsInWithTheCurrentFormsAndAnRsaSha2Signature) {
  kvtest::TempDir dir;
  auto made = kvtest::RunCommand(
      {"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", "", "-f", dir.file("id_rsa")});
  ASSERT_EQ(0, made.status) << made.output;
  TcpServer server;
  server.authorized_blob = OpenSshBlob(dir.file("id_rsa.pub"));
  // BatchMode keeps ssh from asking anything, so a refused key ends the run instead of waiting for
  // input. No algorithm option appears here, and -vvv makes ssh print the negotiation that is
  // checked below.
  nettest::Child ssh({"ssh", "-vvv", "-n", "-F", "/dev/null", "-p", server.port(), "-o",
                      "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                      "BatchMode=yes", "-o", "PreferredAuthentications=publickey", "-o",
                      "IdentitiesOnly=yes", "-i", dir.file("id_rsa"), "-o", "ConnectTimeout=20",
                      "tester@127.0.0.1", "fail 3"});
  ASSERT_TRUE(RunUntil([&] { return ssh.Poll(); }, 30000)) << ssh.output();
  const std::string& out = ssh.output();
  EXPECT_EQ(3, ssh.exit_status()) << out;
  EXPECT_NE(std::string::npos, out.find("failing\n")) << out;
  EXPECT_NE(std::string::npos, out.find("kex: algorithm: curve25519-sha256")) << out;
  EXPECT_NE(std::string::npos, out.find("kex: host key algorithm: rsa-sha2-512")) << out;
  EXPECT_NE(std::string::npos, out.find("client->server cipher: aes128-ctr MAC: hmac-sha1"))
      << out;
  // The macro is joined into the literal at compile time, so this check follows the transport's
  // list when that changes.
  EXPECT_NE(std::string::npos, out.find("server-sig-algs=<" SSH_TRANSPORT_SERVER_SIG_ALGS ">"))
      << out;
  EXPECT_NE(std::string::npos, out.find("signing using rsa-sha2-512")) << out;
  EXPECT_EQ(1u, server.publickey_stats.accepted);
  EXPECT_EQ("tester", server.rec.authenticated_user);
}

TEST(ServerRoleAgainstSsh, AWrongPasswordIsRefused) {
  kvtest::TempDir dir;
  std::string askpass = dir.file("askpass.sh");
  kvtest::WriteTextFile(askpass, "#!/bin/sh\necho not-the-password\n", 0700);
  TcpServer server;
  std::vector<std::string> argv =
      SshArgs(server, {"-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no"},
              "echo never");
  argv.insert(argv.begin(), {"env", "SSH_ASKPASS=" + askpass, "SSH_ASKPASS_REQUIRE=force"});
  nettest::Child ssh(argv);
  ASSERT_TRUE(RunUntil([&] { return ssh.Poll(); }, 30000)) << ssh.output();
  // ssh uses 255 for its own failures, which keeps a refused login apart from a remote command
  // that returned an error.
  EXPECT_EQ(255, ssh.exit_status()) << ssh.output();
  EXPECT_NE(std::string::npos, ssh.output().find("Permission denied")) << ssh.output();
  EXPECT_TRUE(server.commands.commands.empty());
  // Exactly one, because SshArgs allows a single password prompt.
  EXPECT_EQ(1u, server.password_stats.rejected);
}

}  // namespace
}  // namespace ssh2test
