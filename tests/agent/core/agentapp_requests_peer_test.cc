// The real agent program (kv_agent_headless) serving real clients
// (kv_agent_client): a locked agent still lists and answers an operation
// with the id alone, or prompts when UnlockOnAccess allows it and signs
// after the unlock (checked with openssl); the log file of an operation
// forwarded over one host; passphrases never reach any output or file; a
// client of another user is refused.
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atomicfile.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/text_file.h"

namespace {

// Upper bound for the WaitForLine calls of this suite. Their result is asserted, so an expected
// line that does not appear ends the test instead of letting later steps run against an agent in
// the wrong state.
constexpr int kWaitMs = 20000;
// Must stay the part of kKeyComment before the colon. An add request sends the comment, and the
// prompt and log lines below are expected to show this shorter name.
const char kKeyName[] = "mykey";
const char kKeyComment[] = "mykey: test key";
// Sent by Sign and expected back word for word in the agent's prompt and log lines. Its sha1 has
// to agree with the -sha1 that Verifies passes to openssl.
const char kOperation[] = "hash-and-sign[pkcs1,sha1]";

// Binary mode matters for signatures, which hold arbitrary bytes. An existing file is truncated,
// so Verifies can reuse the same two file names for each check.
bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

using kvtest::FromHex;
using kvtest::OutputLinesWith;
using kvtest::ToHex;

// One RSA key pair for the whole suite: the PEM file, its public half for
// openssl, the SSH wire blob and the unencrypted PKCS #8 body an add
// request carries.
class AgentRequestsPeer : public ::testing::Test {
 protected:
  // Runs once for the suite because generating an RSA key is slow. MakeAgentTestKey returns an
  // error text, so the empty string means success; the 2048 bits fix the signature length checked
  // later.
  static void SetUpTestSuite() {
    keys_ = new kvtest::TempDir;
    ASSERT_EQ(kvtest::MakeAgentTestKey(keys_->path(), 2048), "");
  }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }

  // Runs the client to its end and returns its output, so it cannot be used while an answer has to
  // wait for something the test does later. The environment from dirs is what leads the client to
  // the agent started on the same dirs. args is a copy, so putting the program path in front
  // leaves the caller's vector alone.
  static kvtest::CommandResult Client(const kvtest::AgentDirs& dirs,
                                      std::vector<std::string> args) {
    args.insert(args.begin(), kvtest::AgentToolPath("kv_agent_client"));
    return kvtest::RunCommand(args, dirs.EnvEntries(), "", 30);
  }
  // An argument with a leading @ names a file to read. The -1 after the comment is where the
  // expiry test passes 1; with -1 the key is still in the store when a later agent opens it.
  static kvtest::CommandResult AddKey(const kvtest::AgentDirs& dirs) {
    return Client(dirs, {"add", "@" + keys_->file("key.blob"), kKeyComment, "-1", "1",
                         "@" + keys_->file("key.p8")});
  }
  // Options have to come before the op command, so the command is appended to them: {"--id", "77"}
  // becomes --id 77 op and so on. The data travels as hex, "x" as 78. The result is returned
  // unchecked because a locked agent's answer is a valid outcome for some callers.
  static kvtest::CommandResult Sign(const kvtest::AgentDirs& dirs, const std::string& data,
                                    std::vector<std::string> options = {}) {
    options.insert(options.end(), {"op", kOperation, "@" + keys_->file("key.blob"), ToHex(data)});
    return Client(dirs, options);
  }
  // openssl's verdict on an RSA SHA-1 signature of data.
  static bool Verifies(const std::string& data, const std::string& signature) {
    // Both files live in the suite's key folder and are overwritten by each call.
    WriteFile(keys_->file("data"), data);
    WriteFile(keys_->file("sig"), signature);
    kvtest::CommandResult check =
        kvtest::RunCommand({"openssl", "dgst", "-sha1", "-verify", keys_->file("pub.pem"),
                            "-signature", keys_->file("sig"), keys_->file("data")});
    // The exit status and the text must both agree, so a failed openssl run cannot count as a
    // valid signature.
    return check.status == 0 && check.output.find("Verified OK") != std::string::npos;
  }
  // An agent home whose store holds the key under the agent passphrase.
  static void StoreKey(const kvtest::AgentDirs& dirs, const std::string& passphrase) {
    // On fresh dirs this is the agent's first use, so the scripted passphrase becomes the one that
    // protects the store. The ASSERT macros leave just this helper, which is why callers wrap it
    // in ASSERT_NO_FATAL_FAILURE.
    kvtest::AgentProcess agent(dirs, {"--passphrase", passphrase});
    ASSERT_TRUE(agent.WaitForLine("READY", kWaitMs));
    kvtest::CommandResult added = AddKey(dirs);
    ASSERT_EQ(added.status, 0) << added.output;
    // The STATUS line is the agent's own verdict, checked in addition to the exit status of the
    // client program.
    ASSERT_EQ(OutputLinesWith(added.output, "STATUS"), std::vector<std::string>{"STATUS 0"})
        << added.output;
    // The agent must be gone before the caller starts another on the same dirs; what that one
    // knows of the key then comes from the store.
    ASSERT_EQ(agent.Stop(), 0);
  }

  // Static because the suite hooks and the helpers are static; valid from SetUpTestSuite to
  // TearDownTestSuite.
  static kvtest::TempDir* keys_;
};

kvtest::TempDir* AgentRequestsPeer::keys_ = nullptr;

TEST_F(AgentRequestsPeer, ALockedAgentListsAndAnswersAnOperationWithTheIdAlone) {
  kvtest::AgentDirs dirs;
  ASSERT_NO_FATAL_FAILURE(StoreKey(dirs, "agent pass"));
  // The passphrase answers the start-up unlock, and the agent locks itself shortly afterwards.
  // UnlockOnAccess=0 then forbids a prompt on behalf of a client.
  kvtest::AgentProcess agent(dirs, {"--passphrase", "agent pass", "--set", "UnlockOnStartup=1",
                                    "--set", "UnlockOnAccess=0", "--lock-after", "0.2"});
  // Both lines are awaited in turn, so the requests below meet an agent that has been unlocked and
  // is locked again, not one that is still starting.
  ASSERT_TRUE(agent.WaitForLine("STATE\tunlocked", kWaitMs));
  ASSERT_TRUE(agent.WaitForLine("LOG\t5\tLocked", kWaitMs));

  // Listing needs no passphrase: the count and the public blob are available while the private key
  // is not.
  kvtest::CommandResult list = Client(dirs, {"list"});
  EXPECT_EQ(list.status, 0) << list.output;
  EXPECT_EQ(OutputLinesWith(list.output, "COUNT"), std::vector<std::string>{"COUNT 1"});
  const std::vector<std::string> keys = OutputLinesWith(list.output, "KEY ");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_NE(keys[0].find("blob=" + ToHex(kvtest::ReadTextFile(keys_->file("key.blob")))), std::string::npos);

  // An id chosen here, 77, shows that the answer echoes the request's id rather than a default.
  // The refusal is a LOCKED line with no RESULT.
  kvtest::CommandResult op = Sign(dirs, "locked data", {"--id", "77"});
  EXPECT_EQ(OutputLinesWith(op.output, "ID"), std::vector<std::string>{"ID 77"}) << op.output;
  EXPECT_EQ(OutputLinesWith(op.output, "LOCKED").size(), 1u) << op.output;
  EXPECT_TRUE(OutputLinesWith(op.output, "RESULT").empty());
  // The reason text is part of the pattern because the start-up unlock also prompts, with another
  // reason; a search for any unlock prompt would find that one.
  EXPECT_TRUE(agent.LinesWith("PROMPT\tunlock\tRequest to perform").empty());
  // The refusal is silent for the user's screen but leaves exactly one event-log row naming the
  // operation.
  EXPECT_EQ(agent
                .LinesWith("LOG\t1\tIgnoring private key operation (" + std::string(kOperation) +
                           ") - agent locked")
                .size(),
            1u);
  EXPECT_EQ(agent.Stop(), 0);
}

TEST_F(AgentRequestsPeer, ALockedAgentPromptsWithUnlockOnAccessAndSignsAfterTheUnlock) {
  kvtest::AgentDirs dirs;
  ASSERT_NO_FATAL_FAILURE(StoreKey(dirs, "agent pass"));
  // Two passphrases are scripted: the first answers the start-up unlock, the second the prompt
  // raised by the operation. UnlockOnAccess is left at its default, which allows that prompt.
  kvtest::AgentProcess agent(dirs, {"--passphrase", "agent pass", "--passphrase", "agent pass",
                                    "--set", "UnlockOnStartup=1", "--lock-after", "0.2"});
  ASSERT_TRUE(agent.WaitForLine("STATE\tunlocked", kWaitMs));
  ASSERT_TRUE(agent.WaitForLine("LOG\t5\tLocked", kWaitMs));

  const std::string data = "data the server wants signed";
  // Returns once the client has its answer, so the prompt, the unlock and the signing all happen
  // inside this call.
  kvtest::CommandResult op = Sign(dirs, data);
  ASSERT_EQ(op.status, 0) << op.output;
  std::string prompt;
  ASSERT_TRUE(agent.WaitForLine("PROMPT\tunlock\tRequest to perform operation", kWaitMs, &prompt));
  // The whole line is compared: reason, operation, key name and, as the last tab-separated field,
  // the ok that the scripted answer gave.
  EXPECT_EQ(prompt, "PROMPT\tunlock\tRequest to perform operation (" + std::string(kOperation) +
                        ") with private key (" + kKeyName + ")\tok");
  EXPECT_EQ(OutputLinesWith(op.output, "STATUS"), std::vector<std::string>{"STATUS 0"});
  const std::vector<std::string> result = OutputLinesWith(op.output, "RESULT ");
  ASSERT_EQ(result.size(), 1u) << op.output;
  // "RESULT " is 7 characters long, so the hex starts at index 7. A 2048-bit RSA signature has
  // 2048 / 8 = 256 bytes.
  const std::string signature = FromHex(result[0].substr(7));
  EXPECT_EQ(signature.size(), 256u);
  EXPECT_TRUE(Verifies(data, signature));
  EXPECT_EQ(agent.Stop(), 0);
}

TEST_F(AgentRequestsPeer, AForwardedOperationWritesThreeLinesToTheLogFile) {
  kvtest::AgentDirs dirs;
  ASSERT_NO_FATAL_FAILURE(StoreKey(dirs, "agent pass"));
  const std::string log = dirs.file("agent.log");
  // No --lock-after here: the agent stays unlocked, so no unlock rows mix with the three lines
  // under test.
  kvtest::AgentProcess agent(dirs, {"--passphrase", "agent pass", "--set", "UnlockOnStartup=1",
                                    "--set", "LogToFile=" + log});
  ASSERT_TRUE(agent.WaitForLine("READY", kWaitMs));
  // Start-up writes to the log as well. This snapshot lets the test cut those lines off and look
  // at what the operation alone added.
  const std::string before = kvtest::ReadTextFile(log);
  ASSERT_FALSE(before.empty()) << "start-up wrote no line";

  const std::string data = "forwarded data";
  // Names one forwarding host, which should appear in the log as a source of its own ahead of the
  // local client.
  kvtest::CommandResult op = Sign(dirs, data, {"--chain", "build-host"});
  const std::vector<std::string> result = OutputLinesWith(op.output, "RESULT ");
  ASSERT_EQ(result.size(), 1u) << op.output;
  EXPECT_TRUE(Verifies(data, FromHex(result[0].substr(7))));
  // The client's end does not prove that the agent has finished logging, so the last of the three
  // rows is awaited before the file is read.
  ASSERT_TRUE(agent.WaitForLine("LOG\t8\t from : local client", kWaitMs));

  const std::string after = kvtest::ReadTextFile(log);
  ASSERT_GT(after.size(), before.size());
  // The old content must be an exact prefix of the new one; a rewritten or truncated file fails
  // here even if it has grown.
  ASSERT_EQ(after.compare(0, before.size(), before), 0) << "the file was not appended to";
  const std::string added = after.substr(before.size());
  // Line ends are a bare newline, without a carriage return.
  EXPECT_EQ(added.find('\r'), std::string::npos);
  std::vector<std::string> lines;
  std::istringstream in(added);
  // getline accepts a last line without a newline, so three lines alone would not prove that the
  // file ends in one; added.back() is checked for that.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << added;
  EXPECT_EQ(added.back(), '\n');
  const std::string first_tail = " Operation:Private key operation (" + std::string(kOperation) +
                                 ") with public key (" + kKeyName + ")";
  // Guards the subtraction below, which would wrap around for a line shorter than the tail.
  // Strictly greater, because the date has to stand in front.
  ASSERT_GT(lines[0].size(), first_tail.size());
  EXPECT_EQ(lines[0].substr(lines[0].size() - first_tail.size()), first_tail);
  EXPECT_NE(lines[0][0], ' ') << "the first line starts with the date";
  // The source lines begin with a space and run from the forwarding host to the local client.
  EXPECT_EQ(lines[1], " from : build-host");
  EXPECT_EQ(lines[2], " from : local client");

  struct stat st;
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: readable and writable by the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(agent.Stop(), 0);
}

// Every regular file below dir, as one text per file.
void CollectFiles(const std::string& dir, std::vector<std::string>* paths) {
  // One path per output line. Paths are appended to the vector, and the caller checks that it is
  // not empty, since a search over no files would prove nothing.
  kvtest::CommandResult found = kvtest::RunCommand({"find", dir, "-type", "f"});
  std::istringstream in(found.output);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) paths->push_back(line);
}

TEST_F(AgentRequestsPeer, PassphrasesReachNoOutputNoLogAndNoFile) {
  kvtest::AgentDirs dirs;
  // Two unusual strings, so a match in some output cannot be a coincidence. The first protects the
  // store; the second is typed as a wrong answer and must stay hidden just the same.
  const std::string first = "Quartz-Zebra-1187";
  const std::string second = "Marble-Otter-5521";
  const std::string log = dirs.file("agent.log");
  {
    // First use with the first passphrase and a key, at the highest debug
    // level.
    kvtest::AgentProcess agent(
        dirs, {"--debug", "99", "--passphrase", first, "--set", "LogToFile=" + log});
    ASSERT_TRUE(agent.WaitForLine("READY", kWaitMs));
    // Adding a key makes the agent use the passphrase for storage, not just for the prompt.
    ASSERT_EQ(AddKey(dirs).status, 0);
    EXPECT_EQ(agent.Stop(), 0);
    // Checked after Stop, so what the agent prints while shutting down is covered as well.
    for (const std::string& line : agent.Lines()) {
      EXPECT_EQ(line.find(first), std::string::npos) << line;
    }
    EXPECT_EQ(agent.DebugText().find(first), std::string::npos);
    // Without any debug output the search above would pass without having tested anything.
    EXPECT_FALSE(agent.DebugText().empty()) << "no debug output at level 99";
  }
  {
    // An unlock on access: a wrong passphrase first, then the right one,
    // and a signature.
    kvtest::AgentProcess agent(dirs, {"--debug", "99", "--passphrase", second, "--passphrase",
                                      first, "--set", "LogToFile=" + log});
    ASSERT_TRUE(agent.WaitForLine("READY", kWaitMs));
    kvtest::CommandResult op = Sign(dirs, "x");
    EXPECT_EQ(OutputLinesWith(op.output, "RESULT").size(), 1u) << op.output;
    // 32802 is the "Invalid passphrase" box. Exactly one shows that the wrong passphrase was
    // really tried before the right one.
    EXPECT_EQ(agent.LinesWith("BOX\t32802\t").size(), 1u);
    EXPECT_EQ(agent.Stop(), 0);
    for (const std::string& secret : {first, second}) {
      for (const std::string& line : agent.Lines()) EXPECT_EQ(line.find(secret), std::string::npos);
      EXPECT_EQ(agent.DebugText().find(secret), std::string::npos);
    }
  }
  std::vector<std::string> files;
  // Both agents have ended, so their files are final. file("") names the folder itself, which
  // takes in the store, the log and whatever else they left.
  CollectFiles(dirs.file(""), &files);
  ASSERT_FALSE(files.empty());
  bool saw_log = false;
  for (const std::string& path : files) {
    // Remembers whether the log was among the scanned files; if it were written elsewhere, the
    // search would miss it and still succeed.
    saw_log |= path == log;
    const std::string bytes = kvtest::ReadTextFile(path);
    for (const std::string& secret : {first, second})
      EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << path;
  }
  EXPECT_TRUE(saw_log);
}

// The uid and gid of the second test account; false when it is missing.
bool SecondAccount(uid_t* uid, gid_t* gid) {
  // getpwnam returns a pointer into static storage that a later call may overwrite, so the ids are
  // copied out. On false the outputs are left untouched.
  struct passwd* pw = getpwnam("kvtest2");
  if (!pw) return false;
  *uid = pw->pw_uid;
  *gid = pw->pw_gid;
  return true;
}

TEST_F(AgentRequestsPeer, AClientOfAnotherUserIsRefused) {
  // Changing to another uid needs root, and the test machine may lack the account, so both cases
  // skip instead of failing.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  uid_t uid;
  gid_t gid;
  if (!SecondAccount(&uid, &gid)) GTEST_SKIP() << "no kvtest2 account (make-test-account.sh)";

  kvtest::AgentDirs dirs;
  // Only the agent's own 0700 folder stands in the other user's way.
  chmod(dirs.file("").c_str(), 0711);
  // 0711 lets others pass through a folder without listing it. The parents must be opened this
  // way, or the other user would be stopped before reaching the folder the test is about.
  chmod(dirs.runtime().c_str(), 0711);
  kvtest::AgentProcess agent(dirs, {"--debug", "99", "--passphrase", "p"});
  ASSERT_TRUE(agent.WaitForLine("READY", kWaitMs));
  // Baseline for the check that a refused client adds no event-log row.
  const size_t log_lines = agent.LinesWith("LOG").size();

  // The client, copied where that user can run it.
  kvtest::TempDir bin;
  // Temporary folders are private by default and the build folder may be closed to that user too,
  // hence a copy in a folder open to all.
  chmod(bin.path().c_str(), 0755);
  const std::string client = bin.file("kv_agent_client");
  ASSERT_EQ(kvtest::RunCommand({"cp", kvtest::AgentToolPath("kv_agent_client"), client}).status, 0);
  chmod(client.c_str(), 0755);
  const std::string socket_path = dirs.msgwin() + "/Kelvarin SSH Authentication Agent";

  // Ambient capabilities survive the exec of a program by a non-root user, and one can be made
  // ambient only if it is inheritable, hence both options. With dac_override the folder's mode no
  // longer stops the client, so a refusal has to come from the agent.
  const std::vector<std::string> as_other = {
      "setpriv",        "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
      "--clear-groups", "--inh-caps=+dac_override",       "--ambient-caps=+dac_override"};

  // Our client checks whose socket it reaches, so as that user it finds no
  // agent of its own and sends nothing.
  std::vector<std::string> argv = as_other;
  argv.insert(argv.end(), {client, "--timeout", "5", "list"});
  kvtest::CommandResult own_check = kvtest::RunCommand(argv, dirs.EnvEntries(), "", 30);
  // A FRAME line would show that something was exchanged, so its absence tells a client that
  // stopped by itself from one that was turned away.
  EXPECT_NE(own_check.status, 0) << own_check.output;
  EXPECT_TRUE(OutputLinesWith(own_check.output, "FRAME").empty()) << own_check.output;

  // A client without that check, with the capability to pass the 0700
  // folder: the connection is made, and the agent closes it without
  // reading or answering the list request it carries.
  const char* raw_client =
      "import socket, struct, sys\n"
      "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
      "s.connect(sys.argv[1])\n"
      "print('CONNECTED', flush=True)\n"
      "got = b''\n"
      "s.settimeout(5)\n"
      "try:\n"
      "    s.sendall(struct.pack('<IIIIIiIIi', 0x40D, 1, 24, 0, 4, 1, 0, 4, 0))\n"
      "    while True:\n"
      "        chunk = s.recv(4096)\n"
      "        if not chunk:\n"
      "            break\n"
      "        got += chunk\n"
      "    print('EOF', len(got))\n"
      "except socket.timeout:\n"
      "    print('TIMEOUT', len(got))\n"
      "except (BrokenPipeError, ConnectionResetError):\n"
      "    print('EOF', len(got))\n";
  // The script counts a broken pipe or a reset as the end, because a peer that closes with unread
  // input can show up as either. TIMEOUT would mean that the agent kept the connection open.
  argv = as_other;
  argv.insert(argv.end(), {"/usr/bin/python3", "-c", raw_client, socket_path});
  kvtest::CommandResult refused = kvtest::RunCommand(argv, dirs.EnvEntries(), "", 30);
  EXPECT_EQ(refused.status, 0) << refused.output;
  // CONNECTED proves that the folder was passed; EOF 0 proves that not one byte came back.
  EXPECT_EQ(refused.output, "CONNECTED\nEOF 0\n");
  // One debug line names the uid; no event-log entry.
  const std::string uid_text = "uid " + std::to_string(uid);
  // The client can finish before the agent's debug text arrives here, so it is polled: at most 100
  // times 50 ms, about 5 seconds.
  for (int i = 0; i < 100 && agent.DebugText().find(uid_text) == std::string::npos; ++i)
    usleep(50000);
  std::istringstream debug(agent.DebugText());
  // Counts lines, not occurrences: a single line that named the uid twice would still add 1.
  int naming = 0;
  for (std::string line; std::getline(debug, line);)
    naming += line.find(uid_text) != std::string::npos;
  EXPECT_EQ(naming, 1) << agent.DebugText();
  EXPECT_EQ(agent.LinesWith("LOG").size(), log_lines);

  // Without the capability the folder itself refuses: EACCES.
  pid_t child = fork();
  if (child == 0) {
    // Groups and gid go first, since they can no longer be changed once uid 0 is given up. Giving
    // up all three uids also drops the effective capabilities, so the folder's mode applies to
    // this process.
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0)
      _exit(100);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // addr starts zeroed and one byte is held back, so the path stays terminated.
    strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) _exit(0);
    // The exit code is the child's only report: 13 for the expected EACCES. _exit skips the test
    // program's exit handlers and buffered output, which belong to the parent.
    _exit(errno == EACCES ? 13 : 101);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 13) << "0: connected, 100: could not switch, 101: other errno";

  // Our own uid still lists.
  kvtest::CommandResult ours = Client(dirs, {"list"});
  EXPECT_EQ(OutputLinesWith(ours.output, "COUNT"), std::vector<std::string>{"COUNT 0"})
      << ours.output;
  EXPECT_EQ(agent.Stop(), 0);
}

TEST_F(AgentRequestsPeer, WhileTheUnlockPromptIsOpenRequestsAreServedAndASecondUnlockRefused) {
  kvtest::AgentDirs dirs;
  ASSERT_NO_FATAL_FAILURE(StoreKey(dirs, "agent pass"));
  // Without UnlockOnStartup the agent is ready but locked, so the first operation raises the
  // prompt, and the hold keeps it open for the steps below.
  kvtest::AgentProcess agent(dirs,
                             {"--passphrase", "agent pass", "--hold-prompt-until-released", "3"});
  ASSERT_TRUE(agent.WaitForLine("READY", kWaitMs));

  // The first operation opens the prompt, which stays open until we
  // release it.
  const std::string data = "signed after the prompt";
  // Started as a process of its own, because Client would block until the answer, and that comes
  // after the prompt closes.
  kvtest::AgentProcess first(dirs, {"op", kOperation, "@" + keys_->file("key.blob"), ToHex(data)},
                             "kv_agent_client");
  // Once this line is seen, the following requests are certain to arrive while the prompt is open.
  ASSERT_TRUE(agent.WaitForLine("PROMPT\tunlock", kWaitMs));
  // Inside it: a list is answered, a second operation is refused at once.
  kvtest::CommandResult list = Client(dirs, {"list"});
  EXPECT_EQ(OutputLinesWith(list.output, "COUNT"), std::vector<std::string>{"COUNT 1"});
  kvtest::CommandResult second = Sign(dirs, "second", {"--id", "9"});
  EXPECT_EQ(OutputLinesWith(second.output, "LOCKED").size(), 1u) << second.output;
  // Wait(0) does not wait; -1 means that the process is still running.
  EXPECT_EQ(first.Wait(0), -1) << "the first request was answered before its prompt closed";
  // The signal releases the held prompt, which then takes the scripted passphrase and lets the
  // first operation go on.
  ASSERT_EQ(kill(agent.pid(), SIGUSR1), 0);
  ASSERT_TRUE(agent.WaitForLine("HOLD\treleased", kWaitMs));

  std::string result;
  ASSERT_TRUE(first.WaitForLine("RESULT ", kWaitMs, &result));
  EXPECT_TRUE(Verifies(data, FromHex(result.substr(7))));
  EXPECT_EQ(agent.LinesWith("PROMPT").size(), 1u);  // only one prompt was ever shown
  EXPECT_EQ(first.Wait(kWaitMs), 0);
  EXPECT_EQ(agent.Stop(), 0);
}

TEST_F(AgentRequestsPeer, SigtermEndsTheAgentInsideAPrompt) {
  kvtest::AgentDirs dirs;
  ASSERT_NO_FATAL_FAILURE(StoreKey(dirs, "agent pass"));
  // No passphrase is scripted and the prompt is held, so nothing but the signal can end it early.
  kvtest::AgentProcess agent(dirs, {"--hold-prompt", "60", "--set", "UnlockOnStartup=1"});
  ASSERT_TRUE(agent.WaitForLine("PROMPT\tunlock\tStarting agent", kWaitMs));
  // The limit is far below the 60 of the hold, so a clean exit within it shows that the signal got
  // through the dialog's loop.
  EXPECT_EQ(agent.Stop(5000), 0);
  EXPECT_EQ(agent.LinesWith("EXIT").size(), 1u);
}

TEST_F(AgentRequestsPeer,
       KeysExpireAtTheTickLockedOrNotAndAddsCountInTheTriggerFileButExpiryDoesNot) {
  kvtest::AgentDirs dirs;
  const std::string trigger = dirs.msgwin() + "/pellwode.trigger";
  kvtest::AgentProcess agent(dirs, {"--passphrase", "agent pass"});
  ASSERT_TRUE(agent.WaitForLine("READY", kWaitMs));
  // The first use has already written to the store here, yet the counter file is empty: setting
  // the passphrase is not a key change.
  EXPECT_EQ(kvtest::ReadTextFile(trigger), "") << "the first unlock counted";

  // Same request as AddKey, but with 1 in place of -1, which makes the key expire.
  const std::vector<std::string> add_for_a_second = {
      "add", "@" + keys_->file("key.blob"), kKeyComment, "1", "1", "@" + keys_->file("key.p8")};
  // 129 at level Delete.
  const std::string expired = "LOG\t4\tKey \"";
  // The key's name stands between the two pieces, so the row is matched by its start and its end.
  const std::string expired_tail = "\" expired and was deleted";
  std::string line;
  kvtest::CommandResult added = Client(dirs, add_for_a_second);
  ASSERT_EQ(OutputLinesWith(added.output, "STATUS"), std::vector<std::string>{"STATUS 0"})
      << added.output;
  EXPECT_EQ(kvtest::ReadTextFile(trigger), "1\n");
  ASSERT_TRUE(agent.WaitForLine(expired, kWaitMs, &line));  // unlocked
  EXPECT_EQ(line.substr(line.size() - expired_tail.size()), expired_tail);
  // Still 1 after the deletion: the add was counted, the expiry was not.
  EXPECT_EQ(kvtest::ReadTextFile(trigger), "1\n");
  EXPECT_EQ(OutputLinesWith(Client(dirs, {"list"}).output, "COUNT"),
            std::vector<std::string>{"COUNT 0"});

  // Added again and the agent stopped straight away, so the key waits in the store for the next
  // agent to expire it.
  added = Client(dirs, add_for_a_second);
  ASSERT_EQ(OutputLinesWith(added.output, "STATUS"), std::vector<std::string>{"STATUS 0"});
  EXPECT_EQ(kvtest::ReadTextFile(trigger), "2\n");
  EXPECT_EQ(agent.Stop(), 0);

  // Locked from the start: the key still expires.
  kvtest::AgentProcess locked(dirs, {});
  // This agent has no scripted passphrase and so cannot be unlocked. Deleting an expired key must
  // therefore work without the passphrase.
  ASSERT_TRUE(locked.WaitForLine("READY", kWaitMs));
  ASSERT_TRUE(locked.WaitForLine(expired, kWaitMs, &line));
  EXPECT_EQ(line.substr(line.size() - expired_tail.size()), expired_tail);
  EXPECT_TRUE(locked.LinesWith("STATE\tunlocked").empty());
  // The counter carries on from the earlier agent's value and a locked expiry leaves it alone too.
  EXPECT_EQ(kvtest::ReadTextFile(trigger), "2\n");
  EXPECT_EQ(locked.Stop(), 0);
}

}  // namespace
