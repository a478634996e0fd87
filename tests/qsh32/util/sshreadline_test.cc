// Console line reading over a pseudo-terminal: the prompt is shown, a
// hidden line is not echoed while it is read, and the terminal's mode is
// the same afterwards on every path.
#include "qsh32/util/sshreadline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Runs the console line reader on the slave side of a pseudo-terminal while the test plays the
// user on the master side, typing keys and collecting what would be on screen. The fixture records
// the terminal mode before any read, so each test can check that it came back. Hidden reads need a
// second thread, because the reader blocks until a line arrives and typing must wait until echo is
// off.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    ASSERT_NE(before_.c_lflag & ECHO, 0u) << "a new terminal echoes";
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  // Waits until the terminal's echo is off (the reader is waiting).
  bool WaitForEchoOff() {
    // Gives up after 500 tries of 10 ms, about five seconds, so a reader that never turns echo off
    // fails the test instead of hanging it.
    for (int i = 0; i < 500; ++i) {
      struct termios t;
      if (tcgetattr(slave_, &t) == 0 && !(t.c_lflag & ECHO)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void Type(const std::string& text) {
    ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Everything the terminal has shown so far.
  std::string Screen() {
    std::string out;
    char buf[256];
    struct pollfd p = {master_, POLLIN, 0};
    // Stops after 100 ms without output. Reading consumes the output, so a second call returns
    // just what appeared since.
    while (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, n);
    }
    return out;
  }

  void ExpectModeRestored() {
    struct termios after;
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_lflag, before_.c_lflag);
    EXPECT_EQ(after.c_iflag, before_.c_iflag);
    EXPECT_EQ(after.c_oflag, before_.c_oflag);
    EXPECT_EQ(0, std::memcmp(after.c_cc, before_.c_cc, sizeof after.c_cc));
  }

  // Reads a hidden line on another thread, typing `typed` once echo is off.
  int ReadHidden(const std::string& typed, char* buf, size_t size) {
    int result = -2;
    std::thread reader([&]() { result = ssh_read_line_fd(slave_, "Password: ", false, buf, size); });
    bool quiet = WaitForEchoOff();
    // The terminal echoes characters as they arrive, not when they are read, so typing too early
    // would put the hidden text on screen.
    Type(quiet ? typed : "\n");  // a newline at least lets the reader finish
    // The result and the buffer belong to the reader thread until it has been joined.
    reader.join();
    EXPECT_TRUE(quiet) << "echo was never switched off";
    return result;
  }

  // The -1 values let TearDown skip descriptors that were never opened.
  int master_ = -1, slave_ = -1;
  struct termios before_;
};

TEST_F(PtyTest, HiddenLineIsNotEchoedAndTheModeComesBack) {
  char buf[64];
  // Eleven characters: the newline is neither counted nor stored.
  EXPECT_EQ(ReadHidden("s3cret pass\n", buf, sizeof buf), 11);
  EXPECT_STREQ(buf, "s3cret pass");
  std::string screen = Screen();
  EXPECT_NE(screen.find("Password: "), std::string::npos);
  EXPECT_EQ(screen.find("s3cret"), std::string::npos) << screen;
  ExpectModeRestored();
}

TEST_F(PtyTest, HiddenReadThatEndsAtOnceFailsAndRestoresTheMode) {
  char buf[64];
  // The end-of-file key is taken from the terminal's own settings. Typed on an empty line it ends
  // the read with no data, which is reported as -1 and not as an empty line of length 0.
  std::string eof(1, static_cast<char>(before_.c_cc[VEOF]));
  EXPECT_EQ(ReadHidden(eof, buf, sizeof buf), -1);
  ExpectModeRestored();
}

TEST_F(PtyTest, EchoedLineIsShown) {
  Type("hello\n");
  char buf[64];
  EXPECT_EQ(ssh_read_line_fd(slave_, "Name: ", true, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "hello");
  std::string screen = Screen();
  EXPECT_NE(screen.find("Name: "), std::string::npos);
  EXPECT_NE(screen.find("hello"), std::string::npos);
  ExpectModeRestored();
}

TEST_F(PtyTest, LongLineIsCutAndItsRestDropped) {
  Type("abcdefgh\nnext\n");
  char buf[4];
  // Four bytes hold abc and the terminator. The rest of the line must be thrown away, or the next
  // call would return def instead of the start of the second line.
  EXPECT_EQ(ssh_read_line_fd(slave_, nullptr, true, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(ssh_read_line_fd(slave_, nullptr, true, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "nex");
}

TEST(ReadLineTest, DescriptorThatIsNoTerminalIsReadAsItIs) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "piped\r\n", 7), 7);
  // With the write end closed, the second read below meets the end of the data and returns -1
  // instead of blocking.
  close(p[1]);
  char buf[16];
  // Seven bytes were written and five are returned, so the carriage return is removed along with
  // the newline.
  EXPECT_EQ(ssh_read_line_fd(p[0], nullptr, false, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "piped");
  EXPECT_EQ(ssh_read_line_fd(p[0], nullptr, false, buf, sizeof buf), -1);
  close(p[0]);
}

}  // namespace
