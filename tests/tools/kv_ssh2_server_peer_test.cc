// kv_ssh2_server as a real server on loopback: our client's headless
// driver and OpenSSH's ssh log in to it by password, keyboard-interactive
// and publickey, its AUTH lines tell what each method answered, its shell
// echoes and ends with the status of "exit N", and SIGTERM ends it with
// the scripts' stats.  Its start-up errors end it with a status and an
// ERROR line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/program_path.h"
#include "tests/fixtures/ssh2_server_process.h"
#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/text_file.h"
#include "tests/tools/driver_output.h"

namespace {

using kvdriver::Lines;
using kvtest::CommandResult;
using kvtest::Ssh2ServerProcess;

// Each test starts scripted servers, sends clients at them through Drive or Ssh, and compares the
// client's exit status and output with the AUTH lines the server wrote. StopCleanly then ends a
// server and checks its own result. gtest builds a new fixture for each test, so the home folder
// is shared by the Drive calls of one test and not between tests.
class Ssh2ServerPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = kvtest::AgentToolPath("kv_connect_driver");
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty
    // program path.
    ASSERT_FALSE(driver_.empty()) << "build kv_connect_driver";
  }

  // kv_connect_driver against the server as `user`, in a private home.
  CommandResult Drive(const Ssh2ServerProcess& server, const std::string& user,
                      const std::vector<std::string>& args) {
    std::vector<std::string> argv = {driver_,  "--host",    "127.0.0.1", "--port",
                                     server.port_text(), "--user", user, "--hostkey", "yes",
                                     "--timeout", "30"};
    // The caller's options follow the fixed ones, so a test names just the methods, answers and
    // commands it is about.
    argv.insert(argv.end(), args.begin(), args.end());
    // Both variables point into the fixture's temporary folder, which keeps the driver away from
    // the settings of whoever runs the tests.
    CommandResult r =
        kvtest::RunCommand(argv, {"XDG_CONFIG_HOME=" + home_.path(), "HOME=" + home_.path()}, "", 40);
    // This has to be an EXPECT: gtest's ASSERT macros return without a value and do not compile in
    // a function that returns one. The result reaches the caller even when the check fails.
    EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
    return r;
  }

  // OpenSSH's ssh against the server: no configuration, no known hosts.
  CommandResult Ssh(const Ssh2ServerProcess& server, const std::vector<std::string>& options,
                    const std::vector<std::string>& env, const std::string& command,
                    const std::string& input = "") {
    // With one password prompt ssh gives up after the first refusal instead of asking the askpass
    // program again. -T asks for no terminal, so the text given as input reaches the shell through
    // a plain pipe.
    std::vector<std::string> argv = {"ssh", "-F", "/dev/null", "-T", "-p", server.port_text(),
                                     "-o", "StrictHostKeyChecking=no",
                                     "-o", "UserKnownHostsFile=/dev/null",
                                     "-o", "NumberOfPasswordPrompts=1",
                                     "-o", "ConnectTimeout=20"};
    // ssh keeps the first value it meets for an option, so callers can add options here but cannot
    // override the fixed ones above.
    argv.insert(argv.end(), options.begin(), options.end());
    // The login name is fixed, so a server started with --user must name tester to let this client
    // in. The destination has to stand after the options and before the command.
    argv.push_back("tester@127.0.0.1");
    // Without a command ssh opens a shell, and the shell reads the input text; the publickey login
    // below depends on that.
    if (!command.empty()) argv.push_back(command);
    return kvtest::RunCommand(argv, env, input, 40);
  }

  // Stops the server: exit 0, and nothing reported by a sanitizer.
  void StopCleanly(Ssh2ServerProcess& server) {
    // The server is stopped before its text is searched, because a sanitizer may report only while
    // the process ends, as it does with leaks.
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.DebugText().find("Sanitizer"), std::string::npos) << server.DebugText();
  }

  std::string driver_;
  kvtest::TempDir home_;
};

TEST_F(Ssh2ServerPeerTest, TheDriverLogsInByPasswordAndKeyboardInteractiveAsTheScriptSays) {
  // The status is checked twice, as the driver's exit status and in its EXIT line. The AUTH lines
  // are compared as a whole list, so an extra, missing or reordered attempt fails the case.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> auth;
  };
  // In these cases status 0 goes with a last line of "ok success", and 6 with a login that never
  // got one. Each --kbd value answers one round, with "|" between the answers. The script's first
  // round asks for 1234 and 77 and its second for again, so the two-round case shows two packets
  // 60, one for each round, before the success.
  const std::vector<Case> cases = {
      {"right password",
       {"--methods", "password", "--preset-password", "pw-one"},
       0,
       {"AUTH tester password ok success"}},
      {"wrong password",
       {"--methods", "password", "--password", "bad-1", "--password", "bad-2", "--password",
        "bad-3"},
       6,
       {"AUTH tester password refused failure", "AUTH tester password refused failure",
        "AUTH tester password refused failure"}},
      {"keyboard-interactive, two rounds",
       {"--methods", "keyboard-interactive", "--kbd", "1234|77", "--kbd", "again"},
       0,
       {"AUTH tester keyboard-interactive sent packet 60",
        "AUTH tester keyboard-interactive sent packet 60",
        "AUTH tester keyboard-interactive ok success"}},
      {"keyboard-interactive, a wrong answer",
       {"--methods", "keyboard-interactive", "--kbd", "1234|78"},
       6,
       // The client asks again; no answer is left, so the dialog is
       // cancelled.
       {"AUTH tester keyboard-interactive sent packet 60",
        "AUTH tester keyboard-interactive refused failure",
        "AUTH tester keyboard-interactive sent packet 60"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case keeps AuthLines free of the attempts of the case before.
    Ssh2ServerProcess server;
    ASSERT_TRUE(server.Start("# both offered; the driver picks by --methods\n"
                             "password pw-one\n"
                             "keyboard-interactive Code:=1234|PIN:=77;Once more:=again\n",
                             {"--user", "tester"}))
        << server.error();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--disconnect-after", "0"});
    CommandResult r = Drive(server, "tester", args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_EQ(Lines(r.output, "EXIT " + std::to_string(c.status)).size(), 1u) << r.output;
    EXPECT_EQ(server.AuthLines(), c.auth) << r.output;
    StopCleanly(server);
  }
}

// Both servers get the same user name and password, so the different outcomes can come only from
// the --user option.
TEST_F(Ssh2ServerPeerTest, AnotherUserIsRefusedAndAnyUserGoesWithoutUser) {
  Ssh2ServerProcess only_tester, anyone;
  ASSERT_TRUE(only_tester.Start("password pw-one\n", {"--user", "tester"})) << only_tester.error();
  ASSERT_TRUE(anyone.Start("password pw-one\n")) << anyone.error();
  CommandResult refused = Drive(only_tester, "mallory",
                                {"--methods", "password", "--preset-password", "pw-one",
                                 "--disconnect-after", "0"});
  EXPECT_EQ(refused.status, 6) << refused.output;
  // The check guards the index on the next line. Only the first line is compared, so the test does
  // not depend on how often the driver tries again after a refusal.
  ASSERT_FALSE(only_tester.AuthLines().empty());
  EXPECT_EQ(only_tester.AuthLines()[0], "AUTH mallory password refused failure");
  CommandResult in = Drive(anyone, "mallory",
                           {"--methods", "password", "--preset-password", "pw-one",
                            "--disconnect-after", "0"});
  EXPECT_EQ(in.status, 0) << in.output;
  EXPECT_EQ(anyone.AuthLines(), std::vector<std::string>{"AUTH mallory password ok success"});
  StopCleanly(only_tester);
  StopCleanly(anyone);
}

// Two logins go to one server process, because the counters have to add up over connections: each
// login is one accepted password request, which gives requests=2 and accepted=2.
TEST_F(Ssh2ServerPeerTest, CommandsRunAndSigtermPrintsTheStats) {
  Ssh2ServerProcess server;
  ASSERT_TRUE(server.Start("password pw-one\nkeyboard-interactive Code:=1\n",
                           {"--banner", "Scripted test server"}))
      << server.error();
  CommandResult echo = Drive(server, "tester",
                             {"--methods", "password", "--preset-password", "pw-one", "--exec",
                              "echo hello there"});
  EXPECT_EQ(echo.status, 0) << echo.output;
  EXPECT_NE(echo.output.find("hello there\n"), std::string::npos) << echo.output;
  EXPECT_EQ(Lines(echo.output, "BANNER Scripted test server").size(), 1u) << echo.output;
  CommandResult fail = Drive(server, "tester",
                             {"--methods", "password", "--preset-password", "pw-one", "--exec",
                              "fail 5"});
  // The argument of "fail" comes back as the command's exit status, and the driver ends with that
  // same status.
  EXPECT_EQ(fail.status, 5) << fail.output;
  StopCleanly(server);
  // The counters are printed when the server is told to end, so they are read after StopCleanly. A
  // method that is in the script but was never tried still gets its line, with zeros.
  EXPECT_EQ(server.StatsLines(),
            (std::vector<std::string>{
                "STATS password requests=2 packets=0 accepted=2 rejected=0",
                "STATS keyboard-interactive requests=0 packets=0 accepted=0 rejected=0"}));
}

// Three logins share one server, so its AUTH lines pile up: one after the password login, three
// after the key login and one more for the wrong password. The checks below index into that
// growing list, so their order matters.
TEST_F(Ssh2ServerPeerTest, OpenSshLogsInByPasswordAndPublicKeyAndTheShellEndsOnExit) {
  kvtest::TempDir dir;
  std::string askpass = dir.file("askpass.sh");
  // ssh runs this file as a program and takes what it prints as the password, hence the execute
  // permission in mode 0700.
  kvtest::WriteTextFile(askpass, "#!/bin/sh\necho pw-one\n", 0700);
  Ssh2ServerProcess server;
  // The key pair must exist before Start, since the script's publickey line names id_rsa.pub
  // without a folder and a missing key file is a start-up error. The empty passphrase lets ssh use
  // the key under BatchMode, which forbids prompts.
  CommandResult made = kvtest::RunCommand(
      {"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", "", "-f", server.file("id_rsa")});
  ASSERT_EQ(made.status, 0) << made.output;
  ASSERT_TRUE(server.Start("publickey id_rsa.pub\npassword pw-one\n", {"--user", "tester"}))
      << server.error();

  // Password through an askpass program; the command's output and status.
  CommandResult by_password =
      Ssh(server, {"-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no"},
          {"SSH_ASKPASS=" + askpass, "SSH_ASKPASS_REQUIRE=force", "DISPLAY=:none"}, "fail 3");
  // ssh ends with the status of the remote command, so 3 shows that the status went through the
  // channel to the client.
  EXPECT_EQ(by_password.status, 3) << by_password.output;
  EXPECT_NE(by_password.output.find("failing\n"), std::string::npos) << by_password.output;
  EXPECT_EQ(server.AuthLines(), std::vector<std::string>{"AUTH tester password ok success"});

  // The key: the query, then the signed request; the shell echoes its
  // input and ends with the status of "exit N".
  CommandResult by_key = Ssh(server,
                             {"-o", "BatchMode=yes", "-o", "PreferredAuthentications=publickey",
                              "-o", "IdentitiesOnly=yes", "-i", server.file("id_rsa")},
                             {}, "", "first line\nexit 42\nnever read\n");
  EXPECT_EQ(by_key.status, 42) << by_key.output;
  // The line "exit 42" is itself echoed before the shell ends.
  EXPECT_NE(by_key.output.find("first line\nexit 42\n"), std::string::npos) << by_key.output;
  std::vector<std::string> auth = server.AuthLines();
  // One line is left from the password login and the key adds two. The size is asserted because
  // the lines below index the list.
  ASSERT_EQ(auth.size(), 3u);
  // Message 60 depends on the method: for publickey it tells the client that the key is
  // acceptable, while for keyboard-interactive it carries the prompts.
  EXPECT_EQ(auth[1], "AUTH tester publickey sent packet 60");
  EXPECT_EQ(auth[2], "AUTH tester publickey ok success");

  // A wrong password is refused.
  kvtest::WriteTextFile(askpass, "#!/bin/sh\necho not-it\n", 0700);
  CommandResult wrong =
      Ssh(server, {"-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no"},
          {"SSH_ASKPASS=" + askpass, "SSH_ASKPASS_REQUIRE=force", "DISPLAY=:none"}, "echo never");
  // ssh uses 255 for its own failures, which sets a refused login apart from a command that ended
  // with an error.
  EXPECT_EQ(wrong.status, 255) << wrong.output;
  EXPECT_NE(wrong.output.find("Permission denied"), std::string::npos) << wrong.output;
  EXPECT_EQ(server.AuthLines().back(), "AUTH tester password refused failure");
  StopCleanly(server);
}

// Our unencrypted private key file (PKCS #8 DER in the SSH2 armour) made
// with openssl: ssh-keyscan sees exactly its public half.
TEST_F(Ssh2ServerPeerTest, TheHostKeyOfAKeyFileIsTheOneTheServerShows) {
  kvtest::TempDir dir;
  CommandResult made =
      kvtest::RunCommand({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                          "rsa_keygen_bits:2048", "-outform", "DER", "-out", dir.file("key.der")});
  ASSERT_EQ(made.status, 0) << made.output;
  // The DER bytes become base64 lines of 64 characters, ready to be put between the BEGIN and END
  // lines.
  CommandResult body = kvtest::RunCommand({"base64", "-w", "64", dir.file("key.der")});
  ASSERT_EQ(body.status, 0) << body.output;
  kvtest::WriteTextFile(dir.file("host_key"), "---- BEGIN SSH2 PRIVATE KEY ----\n"
                                              "Comment: \"host key\"\n" +
                                                  body.output + "---- END SSH2 PRIVATE KEY ----\n");
  // The expected public key is worked out by openssl and ssh-keygen alone, so the comparison does
  // not lean on the code under test.
  ASSERT_EQ(kvtest::RunCommand({"openssl", "pkey", "-inform", "DER", "-in", dir.file("key.der"),
                                "-pubout", "-out", dir.file("pub.pem")})
                .status,
            0);
  CommandResult openssh = kvtest::RunCommand({"ssh-keygen", "-i", "-m", "PKCS8", "-f", dir.file("pub.pem")});
  ASSERT_EQ(openssh.status, 0) << openssh.output;
  // "ssh-rsa " is 8 characters long, so a search from index 8 skips the blank after the type and
  // stops at the blank or newline after the base64 text. What remains is the type and the key
  // without a comment.
  std::string key = openssh.output.substr(0, openssh.output.find_first_of(" \n", 8));
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  ASSERT_EQ(key.rfind("ssh-rsa AAAA", 0), 0u) << openssh.output;

  Ssh2ServerProcess server;
  ASSERT_TRUE(server.Start("password pw\n", {"--host-key", dir.file("host_key")}))
      << server.error();
  CommandResult scan = kvtest::RunCommand(
      {"ssh-keyscan", "-t", "rsa", "-p", server.port_text(), "127.0.0.1"}, {}, "", 30);
  // ssh-keyscan writes "[address]:port type key" for a port other than 22. The newline in the
  // wanted text makes the key match to its end and not just as a prefix.
  EXPECT_NE(scan.output.find("]:" + server.port_text() + " " + key + "\n"), std::string::npos)
      << scan.output << "\nwanted: " << key;
  StopCleanly(server);
}

// PEM keys as OpenSSL writes them: ssh-keyscan sees their public half on
// 127.0.0.1 and on ::1 (one port for both).  With a certificate the server
// offers only the certificate's x509v3 name, which OpenSSH does not speak.
TEST_F(Ssh2ServerPeerTest, PemHostKeysServeBothLoopbackAddressesAndCertificatesGoAsX509) {
  kvtest::TestPki pki;
  ASSERT_TRUE(pki.ok()) << pki.error();
  kvtest::TestPki::Issued rsa, dsa;
  ASSERT_TRUE(pki.Issue("rsa-host", {}, &rsa)) << pki.error();
  kvtest::TestPki::IssueOptions dsa_options;
  dsa_options.key_type = "dsa";
  ASSERT_TRUE(pki.Issue("dsa-host", dsa_options, &dsa)) << pki.error();
  // The -traditional option makes OpenSSL write the older PKCS #1 form of the key, a second PEM
  // format for the loop below.
  const std::string traditional = pki.file("traditional.key");
  ASSERT_TRUE(pki.OpenSsl({"genrsa", "-traditional", "-out", traditional, "2048"}))
      << pki.error();

  // ssh-keygen -y works out the public key from the private one; the cut from index 8 then drops a
  // comment, as in the test above.
  auto public_half = [](const std::string& key_file) {
    CommandResult pub = kvtest::RunCommand({"ssh-keygen", "-y", "-f", key_file});
    EXPECT_EQ(pub.status, 0) << pub.output;
    return pub.output.substr(0, pub.output.find_first_of(" \n", 8));
  };
  for (const std::string& key_file : {rsa.key, traditional}) {
    SCOPED_TRACE(key_file);
    // The file has to begin with a PEM header, or the case would not test what it is meant to.
    ASSERT_EQ(kvtest::ReadTextFile(key_file).find("-----BEGIN "), 0u);
    const std::string key = public_half(key_file);
    ASSERT_EQ(key.rfind("ssh-rsa AAAA", 0), 0u) << key;
    Ssh2ServerProcess server;
    ASSERT_TRUE(server.Start("password pw\n", {"--host-key", key_file})) << server.error();
    for (const char* address : {"127.0.0.1", "::1"}) {
      CommandResult scan = kvtest::RunCommand(
          {"ssh-keyscan", "-t", "rsa", "-p", server.port_text(), address}, {}, "", 30);
      EXPECT_NE(scan.output.find("]:" + server.port_text() + " " + key + "\n"),
                std::string::npos)
          << address << ": " << scan.output << "\nwanted: " << key;
    }
    StopCleanly(server);
  }

  struct Offer {
    const kvtest::TestPki::Issued* issued;
    const char* algorithm;
  };
  for (const Offer& o : {Offer{&rsa, "x509v3-sign-rsa"}, Offer{&dsa, "x509v3-sign-dss"}}) {
    SCOPED_TRACE(o.algorithm);
    // The same certificate is given once as the cert file and once as its DER file, and the server
    // has to make the same offer from both.
    for (const std::string& cert : {o.issued->cert, o.issued->der_file}) {
      Ssh2ServerProcess server;
      ASSERT_TRUE(server.Start("password pw\n",
                               {"--host-key", o.issued->key, "--host-cert", cert}))
          << server.error();
      // Client and server share no host key algorithm, so ssh fails before any login and the
      // command never runs.
      CommandResult ssh = Ssh(server, {"-o", "BatchMode=yes"}, {}, "echo never");
      EXPECT_EQ(ssh.status, 255) << ssh.output;
      size_t at = ssh.output.find("Their offer: ");
      ASSERT_NE(at, std::string::npos) << ssh.output;
      // "Their offer: " is 13 characters long, so the rest starts with the first algorithm name.
      std::string offer = ssh.output.substr(at + 13);
      // The whole rest of the line must equal one name; a second algorithm after a comma would
      // fail here.
      EXPECT_EQ(offer.substr(0, offer.find_first_of("\r\n")), o.algorithm) << ssh.output;
      StopCleanly(server);
    }
  }
}

TEST_F(Ssh2ServerPeerTest, AGivenPortIsUsedAndStartUpErrorsEndTheServer) {
  int free_port = kvtest::FreeLoopbackPort();
  // This server runs until the end of the test, because the "port taken" case needs its port to be
  // in use.
  Ssh2ServerProcess on_port;
  ASSERT_TRUE(on_port.Start("password pw\n", {"--port", std::to_string(free_port)}))
      << on_port.error();
  EXPECT_EQ(on_port.port(), free_port);
  kvtest::TestPki pki;
  ASSERT_TRUE(pki.ok()) << pki.error();
  kvtest::TestPki::Issued host, other;
  ASSERT_TRUE(pki.Issue("host", {}, &host)) << pki.error();
  ASSERT_TRUE(pki.Issue("other", {}, &other)) << pki.error();

  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> options;
    int status;
    // This is the start of the expected message, not all of it: "no public key in ", for one,
    // stops before a path that changes with each run.
    std::string error;
  };
  const std::vector<Case> cases = {
      {"port taken", "password pw\n", {"--port", std::to_string(free_port)}, 1,
       "ERROR cannot listen on 127.0.0.1 port " + std::to_string(free_port)},
      {"bad script", "password pw\nsecurid next=1\n", {}, 2,
       "ERROR line 2: securid needs passcode="},
      {"missing key file", "publickey absent.pub\n", {}, 2, "ERROR line 1: no public key in "},
      {"unknown option", "password pw\n", {"--colour", "red"}, 2, "ERROR unknown option --colour"},
      {"host key not a private key", "password pw\n", {"--host-key", "/dev/null"}, 2,
       "ERROR no unencrypted private key in /dev/null"},
      {"certificate without its key", "password pw\n", {"--host-cert", host.cert}, 2,
       "ERROR --host-cert needs --host-key"},
      {"certificate of another key", "password pw\n",
       {"--host-key", other.key, "--host-cert", host.cert}, 2,
       "ERROR " + host.cert + " does not certify the key of " + other.key},
      {"certificate not a certificate", "password pw\n",
       {"--host-key", host.key, "--host-cert", host.key}, 2,
       "ERROR no certificate in " + host.key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ssh2ServerProcess server;
    // An EXPECT lets the remaining cases run when one server starts against expectation.
    EXPECT_FALSE(server.Start(c.script, c.options));
    EXPECT_EQ(server.error().rfind(c.error, 0), 0u) << server.error();
    // The server has ended by itself here, and Stop still yields the exit status it ended with.
    EXPECT_EQ(server.Stop(), c.status);
  }
  StopCleanly(on_port);
}

}  // namespace
