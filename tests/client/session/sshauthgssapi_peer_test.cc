// gssapi-with-mic end to end: OpenSSH's sshd with GSSAPI on, a private MIT
// KDC, and the system's GSS-API library loaded at run time.  Through the
// headless driver: a ticket logs in without a prompt; no ticket, or a host
// name without a principal, falls back to the password with the matching
// warning; the configured order decides which method runs first.  In
// process: a missing library is logged once however often a connection
// tries.
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "client/session/sshauthgssapi.h"
#include "client/session/sshconnectprep.h"
#include "client/session/sshgssapi.h"
#include "client/session/sshprotocolclient.h"
#include "client/settings/config.h"
#include "client/settings/settingscatalogue.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "tests/client/session/config_test_support.h"
#include "tests/client/session/userdir_test_support.h"
#include "tests/fixtures/program_path.h"
#include "tests/fixtures/test_kdc.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/ssh2/ssh2_sshd_link.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"
#include "tests/qsh32/ssh2/ssh2_test_methods.h"
#include "tests/qsh32/ssh2/ssh2_test_session.h"
#include "tests/tools/driver_output.h"

namespace {

using kvdriver::Lines;
using kvtest::CommandResult;
using kvtest::RunCommand;

// The path is relative to the test program's own folder, so the current directory does not matter.
// If that folder is unknown the result is empty, and the access check in SetUp then fails with the
// build hint.
std::string DriverPath() {
  std::string dir = kvtest::ProgramFolder();
  return dir.empty() ? "" : dir + "/../../tools/kv_connect_driver";
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Where `first` stands before `second` in text (both present).
bool Before(const std::string& text, const std::string& first, const std::string& second) {
  // Each find gives the first occurrence. The npos checks matter because npos is the largest
  // size_t: without them a missing `second` would count as standing after `first`.
  size_t a = text.find(first), b = text.find(second);
  return a != std::string::npos && b != std::string::npos && a < b;
}

// With the strict acceptor check off, sshd may use any key in its keytab and not just the one for
// the machine's own host name, so a ticket for localhost can be accepted.
const std::vector<std::string> kGssapiSshd = {"GSSAPIAuthentication yes",
                                              "GSSAPIStrictAcceptorCheck no"};

// Starts a fresh realm and sshd for each test and runs the driver as a separate process against
// them. sshd_ is declared after kdc_, so it is destroyed before the realm that its environment
// refers to.
class GssapiPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = DriverPath();
    // Checked before any server starts, so a driver that was not built shows up as just that and
    // not as a failed login.
    ASSERT_EQ(access(driver_.c_str(), X_OK), 0) << "build kv_connect_driver: " << driver_;
    ASSERT_TRUE(kdc_.Start()) << kdc_.log();
    // The order is fixed: the realm must be running before its environment is asked for, and a
    // process takes its environment at launch, so it has to be set before Start.
    sshd_.set_environment(kdc_.ServerEnvironment());
    ASSERT_TRUE(sshd_.Start()) << sshd_.log();
  }

  // The driver as the test account, with the realm's configuration and
  // cache; unknown host keys are accepted.
  CommandResult Drive(const std::string& host, const std::string& methods,
                      std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {driver_, "--host", host, "--port",
                                     std::to_string(sshd_.port()), "--user", kvtest::TestUser(),
                                     "--methods", methods, "--hostkey", "yes", "--timeout", "30"};
    // The extra arguments follow the fixed ones, so a test can add options such as --exec without
    // repeating the connection settings.
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<std::string> env = kdc_.ClientEnvironment();
    // HOME and XDG_CONFIG_HOME both point at an empty temporary folder, so neither the settings
    // nor the known host keys of the person running the tests can change the result.
    env.insert(env.end(), {"XDG_CONFIG_HOME=" + home_.path(), "HOME=" + home_.path()});
    CommandResult r = RunCommand(argv, env, "", 60);
    // A report from AddressSanitizer or a relative contains this word, so a memory error in the
    // driver fails the test even if the login itself went well.
    EXPECT_FALSE(Has(r.output, "Sanitizer")) << r.output;
    return r;
  }

  kvtest::TestKdc kdc_;
  kvtest::TestSshd sshd_{kGssapiSshd};
  kvtest::TempDir home_;
  std::string driver_;
};

TEST_F(GssapiPeerTest, ATicketLogsInWithoutAPromptAndDelegatesNothingByDefault) {
  ASSERT_TRUE(kdc_.Kinit()) << kdc_.log();
  CommandResult r = Drive("localhost", "gssapi-with-mic,password",
                          {"--exec", "echo \"cache=[$KRB5CCNAME]\""});
  EXPECT_EQ(0, r.status) << r.output << sshd_.log();
  EXPECT_TRUE(Lines(r.output, "PROMPT").empty()) << r.output;
  // The shell on the server expands $KRB5CCNAME. sshd sets that variable when it has stored a
  // delegated ticket, so the empty brackets show that none was handed over.
  EXPECT_TRUE(Has(r.output, "cache=[]")) << r.output;
  std::string log = sshd_.log();
  EXPECT_TRUE(Has(log, "Accepted gssapi-with-mic for " + kvtest::TestUser())) << log;
  EXPECT_TRUE(Has(log, kdc_.UserPrincipal())) << log;
  EXPECT_FALSE(Has(r.output, "warning:")) << r.output;
}

// No Kinit here, so the client's cache holds no ticket and acquiring credentials fails before a
// token is made.
TEST_F(GssapiPeerTest, WithoutATicketTheMechanismIsNotSupportedAndThePasswordFollows) {
  CommandResult r = Drive("localhost", "gssapi-with-mic,password",
                          {"--password", kvtest::TestPassword(), "--disconnect-after", "0"});
  EXPECT_EQ(0, r.status) << r.output;
  // The order in the output is the proof: the warning comes first, so GSSAPI was tried and given
  // up before the user was asked for anything.
  EXPECT_TRUE(Before(r.output,
                     "warning: GSSAPI mechanism Kerberos is not supported on this system.",
                     "PROMPT password"))
      << r.output;
  EXPECT_TRUE(Has(sshd_.log(), "Accepted password for " + kvtest::TestUser())) << sshd_.log();
}

TEST_F(GssapiPeerTest, AHostWithoutAPrincipalFailsInitAndThePasswordFollows) {
  ASSERT_TRUE(kdc_.Kinit()) << kdc_.log();
  // At the highest debug level, which must not show the password.
  CommandResult r = Drive("127.0.0.1", "gssapi-with-mic,password",
                          {"--password", kvtest::TestPassword(), "--disconnect-after", "0",
                           "--debug", "99"});
  EXPECT_EQ(0, r.status) << r.output;
  // d0000 is GSS_S_FAILURE: routine errors sit in the bits from 16 up, and 13 << 16 is 0xd0000.
  EXPECT_TRUE(Before(r.output, "init sec context error d0000", "PROMPT password")) << r.output;
  EXPECT_TRUE(Has(r.output, "InitializeSecurityContext error")) << r.output;
  EXPECT_TRUE(Has(r.output, "host/127.0.0.1@KV.TEST")) << r.output;
  EXPECT_FALSE(Has(r.output, kvtest::TestPassword())) << r.output;
  EXPECT_TRUE(Has(sshd_.log(), "Accepted password for " + kvtest::TestUser())) << sshd_.log();
}

// The ticket is valid, so GSSAPI would succeed if it were tried. Its absence from sshd's log
// therefore shows that the order decided, not a failure.
TEST_F(GssapiPeerTest, TheConfiguredOrderPutsThePasswordFirst) {
  ASSERT_TRUE(kdc_.Kinit()) << kdc_.log();
  CommandResult r = Drive("localhost", "password,gssapi-with-mic",
                          {"--password", kvtest::TestPassword(), "--disconnect-after", "0"});
  EXPECT_EQ(0, r.status) << r.output;
  // Exactly one prompt: the first password was accepted and no second round was needed.
  EXPECT_EQ(1u, Lines(r.output, "PROMPT password").size()) << r.output;
  std::string log = sshd_.log();
  EXPECT_TRUE(Has(log, "Accepted password for " + kvtest::TestUser())) << log;
  EXPECT_FALSE(Has(log, "Accepted gssapi-with-mic")) << log;
}

TEST(GssapiLinkPeerTest, TheLibraryIsNotLinkedIntoTheClient) {
  std::string dir = kvtest::ProgramFolder();
  std::vector<std::string> programs = {DriverPath(), dir + "/../../../client/tarnwick"};
  int checked = 0;
  for (const std::string& program : programs) {
    // A program that was not built is skipped, so the test also works in a partial build; the
    // count at the end keeps it from passing with nothing checked.
    if (access(program.c_str(), X_OK) != 0) continue;
    CommandResult r = RunCommand({"ldd", program});
    ASSERT_EQ(0, r.status) << r.output;
    // A dynamically linked program lists libc, so this shows that ldd gave a real list. Without
    // it, empty output would pass the libgssapi check below.
    EXPECT_TRUE(Has(r.output, "libc.so")) << r.output;
    EXPECT_FALSE(Has(r.output, "libgssapi")) << program << "\n" << r.output;
    checked++;
  }
  EXPECT_GE(checked, 1);
}

// In process: one connection through the settings to its end, answering
// the password prompt and accepting the unknown host key unstored.
struct Connection : public SshReportSink, public SshAuthPrompter, public HostKeyPrompts {
  // The connection is built on the address of store. The destructor body deletes the connection
  // before the members go, so store outlives it.
  CConfig store;
  // Owned by this struct. Normally OnDestroyed deletes it and sets it to null; the destructor
  // deletes it only if that callback has not run.
  CSshProtocolClient* connection = nullptr;
  bool authenticated = false, destroyed = false;
  int password_prompts = 0;

  Connection() { RegisterDefaultSettings(&store); }
  ~Connection() {
    // A disconnect that is still queued holds a pointer to this object, so it is cancelled first,
    // before the early return, whichever way the run ended.
    ssh_cancel_timeouts(DisconnectNow, this);
    if (connection == nullptr) return;
    // Reached when the run timed out. The static pointer is cleared before the delete so that it
    // does not dangle, and the loop then runs briefly for any work the delete left queued.
    CSshProtocolClient::SetCurrentConnection(nullptr);
    delete connection;
    ssh2test::Settle(50);
  }

  void Run(int port) {
    connection = new CSshProtocolClient(&store);
    // One object fills all three roles, so whichever part of the client has a question, the answer
    // comes from the overrides below.
    connection->SetUserInterface(SshConnectionUi{this, this, this});
    ASSERT_TRUE(PrepareConnection(connection, store, this));
    // GSSAPI comes first in the method list, so the password prompt is reached only after GSSAPI
    // has given up. `this` is the context that the static callbacks cast back.
    connection->Connect("127.0.0.1", kvtest::TestUser().c_str(), "", std::to_string(port).c_str(),
                        "", nullptr, "gssapi-with-mic,password", 10, [](int, void*) {},
                        [](int, int, const char*, void*) {}, OnAuthenticated, OnDestroyed,
                        nullptr, nullptr, this);
    // Waits for the end of the connection, not for the login: OnAuthenticated queues
    // DisconnectNow, which disconnects, and OnDestroyed then sets the flag.
    ssh2test::RunUntil([this] { return destroyed; }, 30000);
  }

  int ShowBox(const SshReportBox&) override { return kSshAnswerOk; }
  void ShowBanner(const std::string&) override {}
  // Two AskPassword overloads come in through the interfaces. This one refuses; the one that also
  // takes a caption answers and counts, so password_prompts counts just the prompts of that kind.
  bool AskPassword(std::string*) override { return false; }
  bool AskPassphrase(const std::string&, const std::string&, std::string*) override {
    return false;
  }
  bool AskPam(const std::string&, bool, std::string*) override { return false; }
  bool AskPassword(const std::string&, std::string* password) override {
    password_prompts++;
    *password = kvtest::TestPassword();
    return true;
  }
  bool AskPasswordChange(const std::string&, std::string*, std::string*, std::string*) override {
    return false;
  }
  void ShowPasswordMismatch() override {}
  bool AskKbdInteractive(const std::string&, const std::string&,
                         const std::vector<SshAuthKbdPrompt>&,
                         std::vector<std::string>*) override {
    return false;
  }
  int HostKeyMessage(int, const std::string&, const std::string&) override {
    return kHostKeyButtonNo;
  }
  void HostKeyBox(int, const std::string&) override {}

 private:
  static void OnAuthenticated(int result, void* context) {
    Connection* c = static_cast<Connection*>(context);
    if (result == 0) return;
    c->authenticated = true;
    // The disconnect goes through a zero timeout, so it runs from the event loop and not inside
    // the connection's own callback, where the connection is still in use.
    ssh_register_timeout(0, 0, DisconnectNow, c);
  }
  static void DisconnectNow(void* context) {
    Connection* c = static_cast<Connection*>(context);
    // The connection may have ended by itself between the login and this timeout; OnDestroyed has
    // then set the pointer to null.
    if (c->connection == nullptr) return;
    c->connection->SetReportErrors(0);
    c->connection->Disconnect();
  }
  static void OnDestroyed(void* context) {
    Connection* c = static_cast<Connection*>(context);
    c->destroyed = true;
    // The static pointer is cleared before the delete so that nothing can reach the dead client
    // through it. The null afterwards tells DisconnectNow and the destructor that there is nothing
    // left to do.
    CSshProtocolClient::SetCurrentConnection(nullptr);
    delete c->connection;
    c->connection = nullptr;
  }
};

TEST(GssapiMissingLibraryPeerTest, TheEventIsLoggedOnceOverTwoConnectionsAndThePasswordLogsIn) {
  UsePrivateHomeAndEventLoop();
  kvtest::TestSshd sshd(kGssapiSshd);
  ASSERT_TRUE(sshd.Start()) << sshd.log();
  std::vector<std::string> events;
  ssh_debug_register_callback(
      [](const SshDebugMessage* m, void* context) {
        // The connection's own events (its disconnect) are not ours.
        if (m->kind == SSH_DEBUG_KIND_LOG_EVENT && Has(m->text, "GSSAPI"))
          static_cast<std::vector<std::string>*>(context)->push_back(m->text);
      },
      &events);
  // A path that cannot exist makes the load fail on any machine, whether or not Kerberos is
  // installed.
  ssh_gssapi_set_library_file("/nonexistent/libgssapi_krb5.so.2");
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    Connection c;
    c.Run(sshd.port());
    EXPECT_TRUE(c.authenticated);
    // One prompt per connection shows that the second connection also fell back to the password,
    // although the missing library was not logged again.
    EXPECT_EQ(1, c.password_prompts);
  }
  ssh_gssapi_set_library_file(nullptr);
  // events is a local vector, so the global callback that writes to it must be removed before the
  // test returns.
  ssh_debug_register_callback(nullptr, nullptr);
  // Compares the whole list, so a second copy of the line fails the test just as a missing one
  // does.
  EXPECT_EQ(std::vector<std::string>{"Cannot find /nonexistent/libgssapi_krb5.so.2. GSSAPI "
                                     "disabled."},
            events);
  // sshd's per-connection process may write its line a moment later.
  const std::string accepted = "Accepted password for " + kvtest::TestUser();
  auto accepted_twice = [&] {
    std::string log = sshd.log();
    // The second search starts one character past the first hit, so it cannot find the same line
    // again; both connections must have left a line.
    size_t first = log.find(accepted);
    return first != std::string::npos && log.find(accepted, first + 1) != std::string::npos;
  };
  EXPECT_TRUE(ssh2test::RunUntil(accepted_twice, 10000)) << sshd.log();
}

// GSSAPI.DelegateToken has no setting, so the method runs on a record of
// the test's own: the three layers in process against sshd, then klist in a
// session.  sshd takes the delegated ticket only when the flag is on.  (In
// a container sshd may fail to store it even for OpenSSH's own client, so
// its attempt to store it counts too.)
TEST(GssapiDelegationPeerTest, DelegateTokenHandsTheTicketToTheServer) {
  UsePrivateHomeAndEventLoop();
  kvtest::TestKdc kdc;
  ASSERT_TRUE(kdc.Start()) << kdc.log();
  ASSERT_TRUE(kdc.Kinit(true)) << kdc.log();
  kvtest::TestSshd sshd(kGssapiSshd);
  sshd.set_environment(kdc.ServerEnvironment());
  ASSERT_TRUE(sshd.Start()) << sshd.log();
  // The library reads the configuration and cache of this process.
  setenv("KRB5_CONFIG", kdc.krb5_conf().c_str(), 1);
  setenv("KRB5CCNAME", kdc.ccache().c_str(), 1);
  for (int delegate : {0, 1}) {
    SCOPED_TRACE(delegate);
    // The log runs on through both rounds. Remembering its length lets each round search only its
    // own part; otherwise the "Accepted" line of round 0 would satisfy round 1.
    size_t log_start = sshd.log().size();
    configtest::ConfigPtr config = configtest::Client();
    // The target name is taken from Host, not from the TCP connection, so it must be the name that
    // the realm has a principal for.
    ASSERT_EQ(0, configtest::Set(config.get(), "Host", "localhost"));
    config->GSSAPI_DelegateToken = delegate;
    ssh2test::SshdTcp tcp(sshd);
    SshStream stream = tcp.Wait();
    ASSERT_NE(nullptr, stream);
    // The layers are stacked by hand: transport over the TCP stream, authentication over the
    // transport, and the connection layer on top. Later only the top one is destroyed explicitly.
    SshStream auth = ssh_auth_client_wrap(
        ssh2test::SshdClientTransport(stream), kvtest::TestUser().c_str(), "ssh-connection",
        ssh2test::MethodTable({{"gssapi-with-mic", ssh_client_auth_gssapi}}), config.get(),
        nullptr, nullptr, ssh2test::ReleaseTable, nullptr);
    SshConnChannelTypeStruct none = {nullptr, nullptr, nullptr};
    SshConnGlobalRequestStruct no_requests = {nullptr, nullptr, nullptr};
    ssh2test::ConnRecorder rec;
    SshConn conn = ssh_conn_wrap(auth, "ssh-connection", &no_requests, &none,
                                 ssh2test::ConnRecorder::OnDisconnect,
                                 ssh2test::ConnRecorder::OnDebug,
                                 ssh2test::ConnRecorder::OnSpecial, nullptr, &rec);
    // The wait also ends on a disconnect, so a refused login fails at once and does not use up the
    // 20 seconds.
    ASSERT_TRUE(ssh2test::RunUntil([&] { return rec.authenticated || !rec.disconnects.empty(); },
                                   20000));
    ASSERT_TRUE(rec.authenticated) << sshd.log();
    std::string out;
    {
      // The inner scope ends the session before its connection is destroyed. The output is copied
      // out first because it belongs to the session's app.
      ssh2test::ClientSession session;
      ASSERT_GE(session.Open(conn), 0);
      ASSERT_TRUE(ssh2test::RunUntil([&] { return session.open_result >= 0; }, 10000));
      ASSERT_TRUE(session.Exec("klist 2>&1; echo cache=[$KRB5CCNAME]"));
      ASSERT_TRUE(ssh2test::RunUntil([&] { return session.destroyed > 0; }, 20000));
      out = session.app->received;
    }
    ssh_conn_destroy(conn);
    ssh2test::Settle(100);
    std::string log = sshd.log().substr(log_start);
    EXPECT_TRUE(Has(log, "Accepted gssapi-with-mic for " + kvtest::TestUser())) << log;
    // Either sign counts: klist lists the ticket-granting ticket in the session, or sshd's log
    // names the call that stores it. The comparison with the flag checks both rounds, so a ticket
    // that arrives with the flag off fails too.
    bool received = Has(out, "krbtgt/KV.TEST@KV.TEST") || Has(log, "gss_krb5_copy_ccache");
    EXPECT_EQ(delegate == 1, received) << out << log;
    if (delegate == 0) {
      EXPECT_TRUE(Has(out, "cache=[]")) << out;
    }
  }
  unsetenv("KRB5_CONFIG");
  unsetenv("KRB5CCNAME");
}

}  // namespace
