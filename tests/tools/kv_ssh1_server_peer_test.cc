// The SSH-1 server role proved against PuTTY's plink -1 and pscp -1 on
// loopback: ciphers, password and RSA logins, compression, file copies
// through scp, local and remote forwards and X11 forwarding.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "qsh32/crypto/sshhash.h"
#include "tests/fixtures/child_fds.h"
#include "tests/fixtures/ssh1_server_process.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/text_file.h"

namespace {

// Runs PuTTY's command-line tools as child processes against a server process started inside each
// test, and checks both ends: the tool's output and exit status, and the events the server
// reported. The fixture holds a temporary folder that serves as the tools' HOME, with the password
// file in it, and the server, whose port and fingerprint go into the command lines, so StartServer
// has to come before Plink or Pscp. RunApart waits for a tool to finish, while BackgroundPlink
// keeps one running so that the test can push bytes through its forwards. Loopback peers stand at
// the far end of those forwards, and large transfers are compared by hash.
struct PeerRun {
  int status = -1;  // exit status; -1 killed or not started
  std::string out;
  std::string err;
};

// Runs argv with HOME set (and the extra "NAME=value" entries), stdin
// from /dev/null, stdout and stderr apart; killed after timeout_s.
PeerRun RunApart(const std::vector<std::string>& argv, const std::string& home, int timeout_s = 60,
                 const std::vector<std::string>& extra_env = {}) {
  PeerRun run;
  int out[2], err[2];
  // Close-on-exec drops the original pipe ends in the child at exec; the copies that dup2 makes on
  // 1 and 2 do not carry the flag and stay. Other children started by the test do not keep a write
  // end open either, which would hold back the end of file awaited below.
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  if (pipe2(err, O_CLOEXEC) != 0) return run;
  // The child gets a fresh environment, not the caller's, so settings such as an SSH_AUTH_SOCK of
  // the user running the tests cannot change the result. DISPLAY is the one variable passed on
  // when it is set.
  std::vector<std::string> env = {"HOME=" + home, "PATH=/usr/local/bin:/usr/bin:/bin"};
  if (const char* display = getenv("DISPLAY")) env.push_back(std::string("DISPLAY=") + display);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  // The pointer arrays are built before the fork: in a process with several threads another one
  // may hold the heap lock at that moment, and a child that allocates could hang. They point into
  // args and env, which must not change from here on.
  std::vector<char*> cargv, cenv;
  std::vector<std::string> args = argv;
  for (std::string& a : args) cargv.push_back(&a[0]);
  cargv.push_back(nullptr);
  for (std::string& e : env) cenv.push_back(&e[0]);
  cenv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execvpe(cargv[0], cargv.data(), cenv.data());
    // Reached only when exec fails; 127 is the shell's status for a command not found. _exit skips
    // the exit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  // The parent must drop its write ends, or the reads below would not see end of file after the
  // child has gone.
  close(out[1]);
  close(err[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  bool out_open = true, err_open = true;
  // Both pipes are drained in one loop, as a child blocked on a full stderr pipe would stop
  // writing stdout too. The loop ends at end of file on both, not at the child's exit, so a
  // descendant that still holds one of them keeps it going until the deadline.
  while (out_open || err_open) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                   deadline - std::chrono::steady_clock::now())
                   .count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    // A timeout (0) or an interrupted call (-1) goes back to the top, where the time left is
    // worked out again.
    if (poll(fds, 2, left) <= 0) continue;
    for (int i = 0; i < 2; i++) {
      // A pipe whose writer has closed with nothing left to read may report POLLHUP alone; the
      // read then returns 0 and marks that stream as ended.
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
        fds[i].fd = -1;
      } else {
        (i == 0 ? run.out : run.err).append(buf, (size_t)n);
      }
    }
    if (!out_open) out[0] = -1;
    if (!err_open) err[0] = -1;
  }
  close(out[0] < 0 ? -1 : out[0]);
  close(err[0] < 0 ? -1 : err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed at the deadline ended by a signal, so WIFEXITED is false and status stays -1;
  // what it had written until then is still in out and err.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Sha256(const std::string& data) {
  unsigned char digest[32];
  ssh_hash_of_buffer("sha256", data.data(), data.size(), digest);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  // Each byte becomes two lower-case digits, high half first: 0x3f gives "3" and then "f". The 32
  // bytes of the digest make 64 characters.
  for (unsigned char c : digest) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // A linear congruential generator in 32-bit wrapping arithmetic: the same seed gives the same
  // bytes in every run, so a failure can be repeated. The + 1 keeps seed 0 from starting at 0.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    x = x * 1664525u + 1013904223u;
    // Takes the top 8 bits, because the low bits of such a generator repeat after very short
    // periods; the lowest one merely alternates.
    s[i] = (char)(x >> 24);
  }
  return s;
}

int ListenLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // sin_port is still 0 here, so the kernel picks a free port, and getsockname writes it back into
  // the same structure. *port is set only when all three calls succeed.
  if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, (sockaddr*)&a, &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// A free loopback port (taken, then given back).
int FreePort() {
  int port = 0;
  int fd = ListenLoopback(&port);
  // A listener that accepted no connection leaves nothing in TIME_WAIT, so plink or the server can
  // bind the number straight away. The tests need it beforehand because it is written into the -L
  // and -R options.
  close(fd);
  return port;
}

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)port);
  if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Connects until a listener answers (a forward that plink or the server
// sets up after the login), within timeout_ms.
int ConnectWhenListening(int port, int timeout_ms) {
  // Each failed try counts as 50 ms, so a timeout_ms of 10000 allows 200 tries. Every try uses a
  // new socket, since the state of a socket after a failed connect is unspecified.
  for (int waited = 0; waited < timeout_ms; waited += 50) {
    int fd = ConnectLoopback(port);
    if (fd >= 0) return fd;
    usleep(50000);
  }
  return -1;
}

// Sends data and reads until the far side ends: what came back.
std::string Exchange(int fd, const std::string& data, bool close_after_send) {
  std::string got;
  size_t sent = 0;
  bool shut = false;
  // Sending and receiving share one loop because an echoing peer answers while data is still going
  // out. Sending 2 MiB first and reading afterwards could fill the buffers in both directions and
  // stall both sides.
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (sent < data.size()) p.events |= POLLOUT;
    // The 20 s limit restarts with every event, so it bounds silence and not the whole transfer.
    // On a timeout the caller gets what has arrived so far, and its hash comparison fails.
    if (poll(&p, 1, 20000) <= 0) break;
    if (p.revents & POLLOUT) {
      ssize_t n =
          send(fd, data.data() + sent, std::min<size_t>(65536, data.size() - sent), MSG_NOSIGNAL);
      if (n > 0) sent += (size_t)n;
    }
    if (sent == data.size() && close_after_send && !shut) {
      // Closes only the sending half: the peer sees the end of its input while its remaining
      // answer can still be read. With empty data this happens in the first round.
      shutdown(fd, SHUT_WR);
      shut = true;
    }
    if (p.revents & (POLLIN | POLLHUP)) {
      char buf[65536];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, (size_t)n);
    }
  }
  close(fd);
  return got;
}

// A loopback peer: "echo" writes back what it reads and closes after the
// end of its input; "talk" sends a fixed text and closes at once, whatever
// comes in (the far side closes first).
class LoopbackPeer {
 public:
  LoopbackPeer(bool echo, std::string text = "") : echo_(echo), text_(std::move(text)) {
    // The listener has to exist before the thread starts, as Serve uses fd_ at once and the test
    // reads port() right after construction.
    fd_ = ListenLoopback(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackPeer() {
    // stop_ is set first so that the join can finish, and fd_ is closed only after the accept loop
    // has ended, so that loop does not poll a closed descriptor.
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      // Waking every 100 ms lets the loop notice stop_; a plain blocking accept would leave the
      // destructor waiting for one more connection.
      if (poll(&p, 1, 100) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::thread([this, c] {
        if (echo_) {
          char buf[65536];
          for (;;) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            for (ssize_t done = 0; done < n;) {
              // send may take only part of the buffer, hence the inner loop. MSG_NOSIGNAL turns a
              // write to a closed connection into an error; the SIGPIPE raised otherwise would end
              // the whole test program.
              ssize_t w = send(c, buf + done, (size_t)(n - done), MSG_NOSIGNAL);
              if (w <= 0) break;
              done += w;
            }
          }
        } else {
          for (size_t done = 0; done < text_.size();) {
            ssize_t w = send(c, text_.data() + done, text_.size() - done, MSG_NOSIGNAL);
            if (w <= 0) break;
            done += (size_t)w;
          }
        }
        close(c);
      }).detach();
    }
  }
  bool echo_;
  std::string text_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class PlinkAgainstServerRole : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a machine without the tools
    // reports this message and not a row of failed logins.
    ASSERT_TRUE(platform::ProgramExists("plink") && platform::ProgramExists("pscp"))
        << "putty-tools is not installed (scripts/packages.txt)";
    // The same password that StartServer gives to the server. Plink and Pscp pass the file's path,
    // so a test can rewrite the file to log in with another one.
    kvtest::WriteTextFile(home_.file("pw"), "Pass-Word 1");
  }
  // Runs after the locals of the test body are destroyed, so a BackgroundPlink has already been
  // killed when the server stops.
  void TearDown() override { server_.Stop(); }

  void StartServer(std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"--user", "alice", "--password", "Pass-Word 1"};
    args.insert(args.end(), options.begin(), options.end());
    ASSERT_TRUE(server_.Start(args, true)) << server_.error();
  }

  // plink -1 in batch mode with the password file and the host key of
  // the READY line; extra options before the host, command after it.
  PeerRun Plink(const std::vector<std::string>& options, const std::string& command,
                bool with_password = true, int timeout_s = 60) {
    // -batch makes plink fail where it would otherwise ask a question, -hostkey accepts just this
    // server's key, and -noagent keeps keys of a running agent out of the login.
    std::vector<std::string> argv = {"plink",    "-1",
                                     "-batch",   "-noagent",
                                     "-P",       server_.port_text(),
                                     "-hostkey", server_.fingerprint(),
                                     "-l",       "alice"};
    // Without the password file a key given in options has to carry the login by itself;
    // PlinkRsaLogin depends on this.
    if (with_password) {
      argv.push_back("-pwfile");
      argv.push_back(home_.file("pw"));
    }
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("127.0.0.1");
    if (!command.empty()) argv.push_back(command);
    return RunApart(argv, home_.path(), timeout_s);
  }

  PeerRun Pscp(const std::string& from, const std::string& to) {
    return RunApart({"pscp", "-1", "-batch", "-noagent", "-q", "-P", server_.port_text(),
                     "-hostkey", server_.fingerprint(), "-pwfile", home_.file("pw"), from, to},
                    home_.path());
  }

  // A saved session whose cipher list puts `cipher` first and everything
  // else below the warning line.
  void SaveSession(const std::string& name, const std::string& cipher) {
    // The results are not checked, because a second session saved by the same test finds both
    // folders already there.
    mkdir(home_.file(".putty").c_str(), 0700);
    mkdir(home_.file(".putty/sessions").c_str(), 0700);
    // For "des" the line begins "Cipher=des,WARN,aes". A connection that settled on a cipher after
    // WARN would call for a confirmation, which -batch refuses, so the test cannot pass on another
    // cipher unnoticed.
    kvtest::WriteTextFile(home_.file(".putty/sessions/" + name),
                          "Cipher=" + cipher + ",WARN,aes,chacha20,3des,des,blowfish,arcfour\n");
  }

  kvtest::TempDir home_;
  kvtest::Ssh1ServerProcess server_;
};

TEST_F(PlinkAgainstServerRole, CommandOutputErrorsAndExitStatusOverTripleDes) {
  StartServer({"--ciphers", "3des"});
  PeerRun r = Plink({}, "echo hello; echo err >&2; exit 3");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "hello\n");
  // A search and not an equality, as plink may write messages of its own to stderr.
  EXPECT_NE(r.err.find("err\n"), std::string::npos) << r.err;
  EXPECT_TRUE(server_.WaitForEvent("CIPHER 3des", 5000));
  EXPECT_TRUE(server_.WaitForEvent("LOGIN alice password", 5000));
  EXPECT_TRUE(server_.WaitForEvent("EXIT 3", 5000));
  EXPECT_TRUE(server_.WaitForEvent("END 0", 5000)) << "the exit status was not confirmed";
  // The transcript: the session key, plink's IGNORE packets before its
  // password, and the exit status (3) that went out.
  std::vector<kvtest::Ssh1ServerProcess::TranscriptLine> t = server_.Transcript();
  int ignores_before_password = 0;
  bool key = false, password = false, exit_status = false;
  for (const auto& l : t) {
    // An SSH-1 session key has 32 bytes, which the transcript shows as 64 hex digits.
    if (l.event == "session-key") key = l.cipher == "3des" && l.key.size() == 64;
    // Type 32 is SSH_MSG_IGNORE and type 9 SSH_CMSG_AUTH_PASSWORD. The count has to stop at the
    // password, so this check stands before the line that sets the flag; plink sends the extra
    // packets to hide the password's length.
    if (l.dir == "in" && l.type == 32 && !password) ignores_before_password++;
    if (l.dir == "in" && l.type == 9) password = true;
    // The status travels as a 32-bit big-endian number, so 3 appears as 00000003.
    if (l.dir == "out" && l.name == "SSH_SMSG_EXITSTATUS") exit_status = l.data == "00000003";
  }
  EXPECT_TRUE(key);
  EXPECT_TRUE(password);
  EXPECT_GT(ignores_before_password, 0);
  EXPECT_TRUE(exit_status);
}

TEST_F(PlinkAgainstServerRole, DesAndBlowfishThroughSavedSessions) {
  StartServer();
  for (const char* cipher : {"des", "blowfish"}) {
    SCOPED_TRACE(cipher);
    SaveSession(std::string("s-") + cipher, cipher);
    // $0 is expanded by the shell on the server, so "via-/bin/sh" shows which shell ran the
    // command. The 7 is returned only if the echo succeeded.
    PeerRun r = Plink({"-load", std::string("s-") + cipher}, "echo via-$0 && exit 7");
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.out, "via-/bin/sh\n");
    EXPECT_TRUE(server_.WaitForEvent(std::string("CIPHER ") + cipher, 5000));
  }
}

TEST_F(PlinkAgainstServerRole, PtySessionHasTheRequestedSizeAndTerminal) {
  StartServer({"--greeting", "Welcome\r\n"});
  PeerRun r = Plink({"-t"}, "stty size; echo \"term=$TERM\"; tty; exit 5");
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_EQ(r.out.substr(0, 9), "Welcome\r\n") << "the greeting comes first";
  // The lines end in \r\n because the terminal turns each newline into that pair. The size is 24
  // by 80, as plink has no terminal of its own here to take one from.
  EXPECT_NE(r.out.find("24 80\r\nterm=xterm\r\n/dev/pts/"), std::string::npos) << r.out;
  EXPECT_TRUE(server_.WaitForEvent("REQUEST pty xterm 24 80", 5000));
}

TEST_F(PlinkAgainstServerRole, WrongPasswordIsRefused) {
  StartServer({"--max-auth-failures", "1"});
  // Replaces the password file written by SetUp; the server was started with the right password
  // and keeps it.
  kvtest::WriteTextFile(home_.file("pw"), "not it");
  PeerRun r = Plink({}, "echo never");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(server_.WaitForEvent("FAILED alice password", 5000));
  // A short wait is enough to show absence: plink has already ended and the refusal has been
  // reported.
  EXPECT_FALSE(server_.WaitForEvent("LOGIN*", 200));
}

class PlinkRsaLogin : public PlinkAgainstServerRole, public ::testing::WithParamInterface<bool> {};

TEST_P(PlinkRsaLogin, PuttygenKeyOpensWithTheChallengeAnswered) {
  const std::string key = home_.file("id1");
  PeerRun gen =
      RunApart({"puttygen", "-t", "rsa1", "-b", "1024", "-o", key, "--new-passphrase", "/dev/null"},
               home_.path());
  ASSERT_EQ(gen.status, 0) << gen.err;
  PeerRun pub = RunApart({"puttygen", "-O", "public", key}, home_.path());
  ASSERT_EQ(pub.status, 0) << pub.err;
  kvtest::WriteTextFile(home_.file("authorized"), pub.out);
  std::vector<std::string> options = {"--authorized-keys", home_.file("authorized"), "--auth",
                                      "rsa"};
  // The same login runs once without and once with this option. SSH-1 hashes the challenge as a
  // fixed 32 bytes, so a zero byte dropped from its front would change the answer and the login
  // would fail.
  if (GetParam()) options.push_back("--challenge-leading-zero");
  StartServer(options);
  PeerRun r = Plink({"-i", key}, "echo key-login", false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "key-login\n");
  EXPECT_TRUE(server_.WaitForEvent("LOGIN alice publickey", 5000));
}

INSTANTIATE_TEST_SUITE_P(Challenge, PlinkRsaLogin, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "LeadingZero" : "Plain";
                         });

TEST_F(PlinkAgainstServerRole, CompressedMegabyteArrivesWhole) {
  StartServer();
  // Pseudo-random bytes hardly shrink, so the compressed stream stays about as long as the data
  // and the whole megabyte crosses the connection in many packets.
  const std::string data = RandomBytes(1 << 20, 7);
  kvtest::WriteTextFile(server_.home() + "/mb.bin", data);
  // plink passes $HOME on unexpanded and the server's shell resolves it, so the file is read from
  // the server's home and not from the folder plink uses.
  PeerRun r = Plink({"-C"}, "cat \"$HOME/mb.bin\"");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), data.size());
  // Comparing hashes keeps a megabyte of binary data out of the failure message; the size check
  // before it shows whether bytes are missing or altered.
  EXPECT_EQ(Sha256(r.out), Sha256(data));
  EXPECT_TRUE(server_.WaitForEvent("REQUEST compression 6", 5000));
}

TEST_F(PlinkAgainstServerRole, PscpCopiesThreeMegabytesUpAndDown) {
  // In SSH-1 pscp has no SFTP to use and runs scp on the server's side, so that program is needed
  // as well.
  ASSERT_TRUE(platform::ProgramExists("scp")) << "scp (openssh-client) is missing";
  StartServer();
  const std::string data = RandomBytes(3 << 20, 11);
  kvtest::WriteTextFile(home_.file("up.bin"), data);
  const std::string remote = server_.home() + "/copied.bin";
  PeerRun up = Pscp(home_.file("up.bin"), "alice@127.0.0.1:" + remote);
  // Fatal, because the download below fetches the file that this upload created.
  ASSERT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(Sha256(kvtest::ReadTextFile(remote)), Sha256(data));
  PeerRun down = Pscp("alice@127.0.0.1:" + remote, home_.file("down.bin"));
  ASSERT_EQ(down.status, 0) << down.err;
  EXPECT_EQ(Sha256(kvtest::ReadTextFile(home_.file("down.bin"))), Sha256(data));
}

// The sockets a process holds ("socket:[inode]").
std::set<std::string> ServerSockets(pid_t pid) {
  std::set<std::string> sockets;
  // The inode number in the link text names a socket, so two snapshots can be compared as sets
  // even when descriptor numbers are reused.
  for (const auto& d : kvtest::DescriptorsOf(pid))
    if (d.second.rfind("socket:", 0) == 0) sockets.insert(d.second);
  return sockets;
}

// plink runs a long command while the test uses its forwards; ended by
// the test.
class BackgroundPlink {
 public:
  BackgroundPlink(const std::vector<std::string>& argv, const std::string& home) {
    std::vector<std::string> env = {"HOME=" + home, "PATH=/usr/bin:/bin"};
    std::vector<char*> cargv, cenv;
    // The pointer arrays refer to the strings in these members, so both copies are complete before
    // the first pointer is taken.
    args_ = argv;
    env_ = env;
    for (std::string& a : args_) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    for (std::string& e : env_) cenv.push_back(&e[0]);
    cenv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      execvpe(cargv[0], cargv.data(), cenv.data());
      _exit(127);
    }
  }
  ~BackgroundPlink() {
    if (pid_ > 0) {
      // The forwards last until this point; waitpid then collects the child so that no zombie
      // remains.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  std::vector<std::string> args_, env_;
  pid_t pid_ = -1;
};

TEST_F(PlinkAgainstServerRole, LocalForwardCarriesBytesBothWaysAndClosesFromEitherSide) {
  StartServer();
  LoopbackPeer echo(true);
  const std::string text = RandomBytes(512 * 1024, 3);
  LoopbackPeer talker(false, text);
  const int echo_port = FreePort(), talk_port = FreePort();
  BackgroundPlink plink(
      {"plink", "-1", "-batch", "-noagent", "-P", server_.port_text(), "-hostkey",
       server_.fingerprint(), "-l", "alice", "-pwfile", home_.file("pw"), "-L",
       std::to_string(echo_port) + ":127.0.0.1:" + std::to_string(echo.port()), "-L",
       std::to_string(talk_port) + ":127.0.0.1:" + std::to_string(talker.port()), "127.0.0.1",
       "sleep 60"},
      home_.path());
  ASSERT_TRUE(server_.WaitForEvent("EXEC sleep 60", 15000));
  // Taken once the command runs, so the sockets of the login and the session are already in it,
  // and before the first connection through a forward. Anything extra later belongs to the
  // forwards.
  const std::set<std::string> sockets_before = ServerSockets(server_.pid());
  // Our side closes first: everything sent comes back before the end.
  int fd = ConnectWhenListening(echo_port, 10000);
  ASSERT_GE(fd, 0);
  const std::string data = RandomBytes(2 << 20, 5);
  EXPECT_EQ(Sha256(Exchange(fd, data, true)), Sha256(data));
  // The far side closes first: its text arrives whole, then the end.
  fd = ConnectWhenListening(talk_port, 10000);
  ASSERT_GE(fd, 0);
  // Nothing is sent and our half stays open, so Exchange can return the text in time only if the
  // talker's close travels back through the forward.
  EXPECT_EQ(Sha256(Exchange(fd, "", false)), Sha256(text));
  EXPECT_TRUE(server_.WaitForEvent("CHANNEL_DONE port", 10000));
  // Both channels done: the server holds no socket that it did not hold
  // before the forwards.
  std::set<std::string> new_sockets;
  // The server may close its sockets a little after it reports the channel, so the comparison is
  // repeated for up to 5 s (100 times 50 ms) before it counts as a leak.
  for (int i = 0; i < 100; i++) {
    new_sockets.clear();
    for (const std::string& socket : ServerSockets(server_.pid()))
      if (!sockets_before.count(socket)) new_sockets.insert(socket);
    if (new_sockets.empty()) break;
    usleep(50000);
  }
  EXPECT_TRUE(new_sockets.empty()) << new_sockets.size() << " sockets left open";
}

TEST_F(PlinkAgainstServerRole, RemoteForwardCarriesBytesBothWays) {
  StartServer();
  LoopbackPeer echo(true);
  const int remote_port = FreePort();
  BackgroundPlink plink({"plink", "-1", "-batch", "-noagent", "-P", server_.port_text(), "-hostkey",
                         server_.fingerprint(), "-l", "alice", "-pwfile", home_.file("pw"), "-R",
                         std::to_string(remote_port) + ":127.0.0.1:" + std::to_string(echo.port()),
                         "127.0.0.1", "sleep 60"},
                        home_.path());
  ASSERT_TRUE(server_.WaitForEvent("EXEC sleep 60", 15000));
  EXPECT_TRUE(server_.WaitForEvent("REQUEST forward " + std::to_string(remote_port) +
                                       " 127.0.0.1 " + std::to_string(echo.port()),
                                   1000));
  // The listener is the server's this time: the bytes go from the server through plink to the echo
  // peer and return the same way.
  int fd = ConnectWhenListening(remote_port, 10000);
  ASSERT_GE(fd, 0);
  const std::string data = RandomBytes(1 << 20, 9);
  EXPECT_EQ(Sha256(Exchange(fd, data, true)), Sha256(data));
  EXPECT_TRUE(server_.WaitForEvent("CHANNEL_DONE port", 10000));
}

TEST_F(PlinkAgainstServerRole, AgentForwardingReachesPlinksAgent) {
  ASSERT_TRUE(platform::ProgramExists("ssh-agent") && platform::ProgramExists("ssh-add"))
      << "ssh-agent (openssh-client) is missing";
  const std::string socket = home_.file("agent.sock");
  // -D keeps ssh-agent in the foreground, so the pid is that of the agent itself and the SIGTERM
  // below reaches it.
  pid_t agent = platform::SpawnProcess({"ssh-agent", "-D", "-a", socket});
  ASSERT_GT(agent, 0);
  // The socket file shows that the agent is up; the wait lasts at most 4 s (200 times 20 ms).
  for (int i = 0; i < 200 && access(socket.c_str(), F_OK) != 0; i++) usleep(20000);
  StartServer();
  // Built by hand and not through Plink, which adds -noagent; here plink must reach the agent
  // named by SSH_AUTH_SOCK.
  std::vector<std::string> argv = {"plink",     "-1",
                                   "-A",        "-batch",
                                   "-P",        server_.port_text(),
                                   "-hostkey",  server_.fingerprint(),
                                   "-l",        "alice",
                                   "-pwfile",   home_.file("pw"),
                                   "127.0.0.1", "ssh-add -l; echo \"listed=$?\""};
  PeerRun r = RunApart(argv, home_.path(), 60, {"SSH_AUTH_SOCK=" + socket});
  kill(agent, SIGTERM);
  platform::WaitProcess(agent);
  EXPECT_EQ(r.status, 0) << r.err;
  // The empty agent answered through the forwarded channel.
  EXPECT_NE(r.out.find("The agent has no identities.\nlisted=1\n"), std::string::npos) << r.out;
  EXPECT_TRUE(server_.WaitForEvent("REQUEST agent", 5000));
  EXPECT_TRUE(server_.WaitForEvent("CHANNEL_DONE agent", 5000));
}

// Xvfb on a display number of its own choosing, without access control.
class TestXvfb {
 public:
  TestXvfb() {
    platform::ChildStreams streams;
    streams.output_to_pipe = true;
    streams.errors_to_null = true;
    // With -displayfd 1 Xvfb writes the number it took and a newline to its stdout once it is
    // ready, so reading that line also waits for the start.
    pid_ = platform::SpawnProcess({"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24",
                                   "-nolisten", "tcp", "-noreset", "-ac"},
                                  &streams);
    if (pid_ <= 0) return;
    output_ = std::move(streams.output);
    std::string line;
    // The line may come in pieces, so reading goes on until the newline; a silent Xvfb is given up
    // after about 10 s. "99\n" makes the name ":99", and without a newline the name stays empty,
    // which the test checks.
    for (int i = 0; i < 100 && line.find('\n') == std::string::npos; i++) {
      pollfd p = {output_.get(), POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[16];
      ssize_t n = read(output_.get(), buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, (size_t)n);
    }
    if (line.find('\n') != std::string::npos) name_ = ":" + line.substr(0, line.find('\n'));
  }
  ~TestXvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      platform::WaitProcess(pid_);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  platform::UniqueFd output_;
  std::string name_;
};

TEST_F(PlinkAgainstServerRole, X11ForwardingReachesTheTestDisplay) {
  ASSERT_TRUE(platform::ProgramExists("Xvfb") && platform::ProgramExists("xdpyinfo"))
      << "Xvfb or xdpyinfo (x11-utils) is missing";
  TestXvfb xvfb;
  ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
  StartServer();
  // env replaces the DISPLAY that RunApart may have copied from the caller. An entry added through
  // extra_env would come second in the list, and a lookup finds the first.
  std::vector<std::string> argv = {"env",
                                   "DISPLAY=" + xvfb.name(),
                                   "plink",
                                   "-1",
                                   "-batch",
                                   "-noagent",
                                   "-P",
                                   server_.port_text(),
                                   "-hostkey",
                                   server_.fingerprint(),
                                   "-l",
                                   "alice",
                                   "-pwfile",
                                   home_.file("pw"),
                                   "-X",
                                   "127.0.0.1",
                                   "echo \"display=$DISPLAY\"; xdpyinfo | grep dimensions"};
  PeerRun r = RunApart(argv, home_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("display=127.0.0.1:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("640x480 pixels"), std::string::npos) << r.out << r.err;
  EXPECT_TRUE(server_.WaitForEvent("X11_OPEN", 5000));
}

}  // namespace
